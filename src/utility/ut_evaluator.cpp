// The integer expression evaluator of the configuration language.
#include "utility/ut_evaluator.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "utility/ut_scan.h"
#include "utility/ut_stringlist.h"

namespace {

// Evaluates one expression by recursive descent over its text. Evaluation::evaluate reads an
// operand, then folds infix operators into it while they bind at least as tightly as its caller
// asks, calling itself for each right operand. Names go through nameValue, which evaluates the
// client's text for them with the same method, and calls go through call. Operands that cannot
// matter are still parsed, with skipping set, so that the text position stays right. One
// Evaluation object carries the nesting depth, the bytes of values used and the recursion guard
// across all these calls, so it serves a single expression.
enum Kind {
    TK_END,
    TK_INVALID,
    TK_IDENT,
    TK_STRING,
    TK_NUMBER,
    TK_OPEN,
    TK_CLOSE,
    TK_COMMA,
    TK_COLON,
    TK_QUESTION,
    TK_LOR,
    TK_LAND,
    TK_BOR,
    TK_BXOR,
    TK_BAND,
    TK_COMPARE,
    TK_SHIFT,
    TK_ADD,
    TK_TIMES,
    TK_NOT,
};

// A thirteenth argument is an error. The array in call has one slot more than this, so the texts
// passed to the client are always followed by a NULL entry.
const int32_t kMaxArguments = 12;
// Parentheses, prefix operators, each operator of a chain (they group to
// the right) and each name whose value is an expression nest one level;
// the bound keeps a file's expression from exhausting the stack.
const uint32_t kMaxNesting = 1000;
// The bytes of name values one expression may evaluate: names whose values
// name others twice over would otherwise take time doubling with each.
const uint64_t kMaxValueBytes = 1 << 20;

// Where an evaluation gave up at a bound, as its error shows it: the first
// 40 bytes from there, escaped (base/genexcerpt.h).
std::string boundNear(const char *at)
{
    const char *text = at ? at : "";
    return gen_excerpt(std::string_view(text, strnlen(text, 40)));
}

// Owns its text, hence no copying. readToken resets the token before filling it, so one object can
// be read into repeatedly; whoever wants to keep the text must take it and null the field first.
struct Token {
    Kind kind = TK_END;
    uint32_t precedence = 0;
    uint64_t value = 0;
    char *text = nullptr;       // identifiers and strings; owned
    int8_t accept[2] = {0, 0};  // comparisons: the orders that give 1
    bool flag = false;          // shift: left; additive: minus
    const char *start = nullptr;

    Token() = default;
    Token(const Token &) = delete;
    Token &operator=(const Token &) = delete;
    ~Token() { gen_free_hook(text); }
    // Leaves accept and start alone: readToken sets start right afterwards, and accept is read
    // only for comparisons, which set both of its entries.
    void reset()
    {
        gen_free_hook(text);
        text = nullptr;
        kind = TK_END;
        precedence = 0;
        value = 0;
        flag = false;
    }
};

void setOp(Token &t, Kind kind, uint32_t precedence)
{
    t.kind = kind;
    t.precedence = precedence;
}

// The operator is stored as the orders (-1 less, 0 equal, 1 greater) that make it true. "<=" holds
// -1 and 0, "!=" holds -1 and 1, and an operator true for a single order, such as "<", holds it
// twice.
void setCompare(Token &t, int8_t a, int8_t b, uint32_t precedence)
{
    setOp(t, TK_COMPARE, precedence);
    t.accept[0] = a;
    t.accept[1] = b;
}

// Reads the token at *p and moves *p past it (not past an invalid one).
void readToken(const char **p, Token &t)
{
    t.reset();
    const char *s = *p;
    while (*s == ' ' || *s == '\t')
        ++s;
    t.start = s;
    // Assumes a token of one character. The two-character operators add one more, and the scanning
    // helpers set it themselves.
    const char *next = s + 1;
    char c = *s;
    if (c == 0) {
        t.kind = TK_END;
        *p = s;
        return;
    }
    if (ut_is_ident_start(static_cast<unsigned char>(c))) {
        t.kind = TK_IDENT;
        t.text = ut_extract_ident(s, &next);
    } else if (c == '"') {
        t.kind = TK_STRING;
        t.text = ut_extract_quoted(s, &next);
    } else if (ut_is_digit(static_cast<unsigned char>(c))) {
        t.kind = TK_NUMBER;
        t.value = ut_parse_sized_number(s, &next);
    } else {
        char d = s[1];
        switch (c) {
        case '(': setOp(t, TK_OPEN, 0); break;
        case ')': setOp(t, TK_CLOSE, 0); break;
        case ',': setOp(t, TK_COMMA, 1); break;
        case ':': setOp(t, TK_COLON, 2); break;
        case '?': setOp(t, TK_QUESTION, 2); break;
        case '^': setOp(t, TK_BXOR, 6); break;
        case '+': setOp(t, TK_ADD, 11); break;
        case '-': setOp(t, TK_ADD, 11); t.flag = true; break;
        case '*': setOp(t, TK_TIMES, 12); break;
        case '|':
            if (d == '|') { setOp(t, TK_LOR, 3); ++next; }
            else setOp(t, TK_BOR, 5);
            break;
        case '&':
            if (d == '&') { setOp(t, TK_LAND, 4); ++next; }
            else setOp(t, TK_BAND, 7);
            break;
        case '=':
            if (d == '=') { setCompare(t, 0, 0, 8); ++next; }
            else t.kind = TK_INVALID;
            break;
        case '!':
            if (d == '=') { setCompare(t, -1, 1, 8); ++next; }
            else setOp(t, TK_NOT, 14);
            break;
        case '<':
            if (d == '<') { setOp(t, TK_SHIFT, 10); t.flag = true; ++next; }
            else if (d == '=') { setCompare(t, -1, 0, 9); ++next; }
            else setCompare(t, -1, -1, 9);
            break;
        case '>':
            if (d == '>') { setOp(t, TK_SHIFT, 10); ++next; }
            else if (d == '=') { setCompare(t, 1, 0, 9); ++next; }
            else setCompare(t, 1, 1, 9);
            break;
        default:
            t.kind = TK_INVALID;
            break;
        }
    }
    // Leaving the position on the bad character makes the next read meet it again, so an enclosing
    // level cannot mistake what follows for a valid continuation.
    if (t.kind == TK_INVALID) {
        *p = s;
        return;
    }
    *p = next;
}

void peekToken(const char *p, Token &t)
{
    readToken(&p, t);
}

// Relies on the order of Kind: the infix operators lie from TK_COMMA to TK_TIMES, and the colon
// among them only separates the branches of "?". A new operator outside that range would be
// rejected by evaluate.
bool infix(Kind k)
{
    return k >= TK_COMMA && k <= TK_TIMES && k != TK_COLON;
}

class Evaluation {
public:
    Evaluation(ut_simple_integer_evaluator_client_interface *client) : client_(client) {}

    int64_t evaluate(const char **p, uint32_t m, bool skipping);

private:
    int64_t nameValue(const char *name, const char *errorAt, bool skipping, bool *failed);
    int64_t call(const char **p, const char *name, bool skipping, bool *failed);
    // Once the nesting bound is passed, every level gives up silently:
    // one error for the expression, not one per open level.
    int64_t fail(const char *near)
    {
        if (!too_deep_)
            gen_error("parse error: near: \"%s\"", gen_excerpt(near).c_str());
        return 0;
    }

    ut_simple_integer_evaluator_client_interface *client_;
    StringList guard_;
    uint32_t nesting_ = 0;
    uint64_t value_bytes_ = 0;
    bool too_deep_ = false;
};

// A missing or empty value counts as 0, and a value that is wholly a number is returned at once,
// without touching the guard or the byte count. Other values are evaluated as expressions of their
// own, so with A as "1 + 2" the text "A * 2" gives 6, not 5.
int64_t Evaluation::nameValue(const char *name, const char *errorAt, bool skipping, bool *failed)
{
    if (skipping || !client_)
        return 0;
    const char *text = client_->lookup(name, false);
    if (!text || !*text)
        return 0;
    const char *end = text;
    uint64_t number = ut_parse_sized_number(text, &end);
    if (end != text && *end == 0)
        return static_cast<int64_t>(number);
    // The guard holds the value texts now being evaluated. With A as "B" and B as "A", evaluating
    // A enters "B", then "A", and then finds "B" again and stops.
    if (guard_.find(text)) {
        gen_error("parse error: infinite recursion");
        *failed = true;
        return fail(errorAt);
    }
    // Counted at every evaluation, not once per name: a value "A+A" costs 4 bytes each time it is
    // reached. The extra byte makes short values add up as well.
    value_bytes_ += std::strlen(text) + 1;
    if (value_bytes_ > kMaxValueBytes) {
        gen_error("parse error: names evaluate more than %u bytes of values: near: \"%s\"",
                  static_cast<uint32_t>(kMaxValueBytes), boundNear(errorAt).c_str());
        too_deep_ = true;
        return 0;
    }
    // The value may be freed or changed by the nested lookups, and the
    // guard compares texts: keep our own copy in the guard.
    StringListNode *node = guard_.pushFrontCStr(text);
    // The nested evaluation reads from this copy, which must outlive it: q and the error positions
    // point into its text.
    UTString copy = node->value;
    const char *q = copy.c_str();
    int64_t v = evaluate(&q, 0, skipping);
    // Each nested call removes its own node before returning, so the guard lists just the values
    // that enclose the current one.
    guard_.remove(node);
    return v;
}

// Expects *p in front of the opening parenthesis, which evaluate has only peeked at. Arguments are
// single names, strings or numbers, not expressions: "f(1 + 2)" fails at the plus. Without a
// client the arguments are still parsed and the result is 0.
int64_t Evaluation::call(const char **p, const char *name, bool skipping, bool *failed)
{
    Token t;
    readToken(p, t);  // the open
    char *texts[kMaxArguments + 1] = {};
    int32_t count = 0;
    bool ok = true;
    for (;;) {
        peekToken(*p, t);
        if (t.kind != TK_IDENT && t.kind != TK_STRING && t.kind != TK_NUMBER)
            break;
        readToken(p, t);
        if (count == kMaxArguments) {
            gen_error("parse error: too many arguments");
            ok = false;
            break;
        }
        if (t.kind == TK_NUMBER) {
            texts[count++] = gen_sprintf_alloc("%I64d", static_cast<int64_t>(t.value));
        } else {
            // The text moves from the token to the array; nulling the field keeps the next read
            // from freeing it. The loop after the client's call frees all collected texts, on
            // failure too.
            texts[count++] = t.text ? t.text : gen_strdup("");
            t.text = nullptr;
        }
        peekToken(*p, t);
        if (t.kind == TK_COMMA) {
            readToken(p, t);
            // A comma must be followed by another argument, so "f(a,)" is refused, while "f()"
            // passes a count of 0.
            peekToken(*p, t);
            if (t.kind != TK_IDENT && t.kind != TK_STRING && t.kind != TK_NUMBER) {
                ok = false;
                break;
            }
        }
    }
    if (ok) {
        readToken(p, t);
        ok = t.kind == TK_CLOSE;
    }
    int64_t result = 0;
    if (ok && client_)
        result = client_->call_function(name, count, texts, skipping);
    for (int32_t i = 0; i < count; ++i)
        gen_free_hook(texts[i]);
    if (!ok)
        *failed = true;
    return result;
}

// Parameter m is the lowest precedence this level may take: 0 takes everything, while a right
// operand gets the precedence of its operator. On return *p stands before the first token this
// level did not use.
int64_t Evaluation::evaluate(const char **p, uint32_t m, bool skipping)
{
    if (too_deep_)
        return 0;
    // Counts the open levels and undoes the count on every return path.
    struct Level {
        uint32_t &n;
        explicit Level(uint32_t &n_) : n(++n_) {}
        ~Level() { --n; }
    } level(nesting_);
    if (nesting_ > kMaxNesting) {
        gen_error("parse error: expression nested deeper than %u levels: near: \"%s\"",
                  kMaxNesting, boundNear(*p).c_str());
        too_deep_ = true;
        return 0;
    }
    Token t;
    readToken(p, t);
    const char *errorAt = t.start;
    int64_t v = 0;
    bool failed = false;
    switch (t.kind) {
    case TK_NUMBER:
        v = static_cast<int64_t>(t.value);
        break;
    // Precedence starts again at 0 inside parentheses, so even a comma is allowed there. The inner
    // level stops in front of the closing parenthesis and this one consumes it.
    case TK_OPEN: {
        v = evaluate(p, 0, skipping);
        Token close;
        readToken(p, close);
        if (close.kind != TK_CLOSE)
            return fail(errorAt);
        break;
    }
    case TK_IDENT: {
        Token after;
        peekToken(*p, after);
        if (after.kind == TK_OPEN)
            v = call(p, t.text, skipping, &failed);
        else
            v = nameValue(t.text, errorAt, skipping, &failed);
        if (failed)
            return fail(errorAt);
        break;
    }
    case TK_ADD:
        // 13 lies above every infix operator, so the sign takes just its operand: "-2 + 3" is 1,
        // not -5.
        v = evaluate(p, 13, skipping);
        // Negated as unsigned, because negating the smallest signed value would overflow.
        if (t.flag)
            v = static_cast<int64_t>(0 - static_cast<uint64_t>(v));
        break;
    case TK_NOT:
        // 14 is above all infix operators too, so "!a == b" compares the negation of a with b.
        v = evaluate(p, 14, skipping) == 0 ? 1 : 0;
        break;
    default:
        return fail(errorAt);
    }

    for (;;) {
        if (too_deep_)
            return 0;
        Token op;
        // The operator is only peeked at until its precedence is known, since a weaker one belongs
        // to a caller and must stay unread.
        peekToken(*p, op);
        if (op.kind == TK_END || op.kind == TK_CLOSE || op.kind == TK_COLON)
            return v;
        if (!infix(op.kind))
            return fail(errorAt);
        // Equal precedence does not stop the level, and this groups to the right. In 8 - 2 - 1 the
        // right operand is read with m at 11, takes "2 - 1" as 1, and the result is 7.
        if (op.precedence < m)
            return v;
        // Decides before the right side is read whether its value can matter. In "0 && f(1)" the
        // client still gets the call, but with skipping set; a plain name there is not looked up.
        bool skipRight = skipping ||
                         (op.kind == TK_QUESTION && v == 0) ||
                         (op.kind == TK_LOR && v != 0) ||
                         (op.kind == TK_LAND && v == 0);
        readToken(p, op);
        errorAt = op.start;
        int64_t r = evaluate(p, op.precedence, skipRight);
        uint64_t a = static_cast<uint64_t>(v);
        uint64_t b = static_cast<uint64_t>(r);
        switch (op.kind) {
        case TK_COMMA:
            v = r;
            break;
        // The middle part has already been read as the right operand. Only the branch not chosen
        // is skipped: for "1 ? 2 : x" the value is 2 and x is not looked up. Since the last part
        // is read at the same precedence, a further "?" belongs to it.
        case TK_QUESTION: {
            Token colon;
            readToken(p, colon);
            if (colon.kind != TK_COLON)
                return fail(errorAt);
            int64_t third = evaluate(p, op.precedence, skipping || v != 0);
            v = v != 0 ? r : third;
            break;
        }
        case TK_LOR:
            v = (v != 0 || r != 0) ? 1 : 0;
            break;
        case TK_LAND:
            v = (v != 0 && r != 0) ? 1 : 0;
            break;
        case TK_BOR:
            v = static_cast<int64_t>(a | b);
            break;
        case TK_BXOR:
            v = static_cast<int64_t>(a ^ b);
            break;
        case TK_BAND:
            v = static_cast<int64_t>(a & b);
            break;
        case TK_COMPARE: {
            int8_t order = a == b ? 0 : (a < b ? -1 : 1);
            v = (order == op.accept[0] || order == op.accept[1]) ? 1 : 0;
            break;
        }
        case TK_SHIFT:
            // The count is taken modulo 64, because shifting by 64 or more is undefined in C++: 1
            // << 64 is 1. Right shifts work on the unsigned value and fill with zeros, so -1 >> 63
            // is 1.
            v = static_cast<int64_t>(op.flag ? a << (b & 63) : a >> (b & 63));
            break;
        case TK_ADD:
            v = static_cast<int64_t>(op.flag ? a - b : a + b);
            break;
        case TK_TIMES:
            v = static_cast<int64_t>(a * b);
            break;
        default:
            break;
        }
    }
}

}  // namespace

// A NULL evaluator, or one without a client, makes all names and calls 0. A NULL or empty text has
// no operand, so it reports a parse error and gives 0.
int64_t ut_simple_integer_evaluator_evaluate(ut_simple_integer_evaluator *evaluator,
                                             const char *text, bool skipping)
{
    if (!text)
        text = "";
    Evaluation e(evaluator ? evaluator->client() : nullptr);
    const char *p = text;
    return e.evaluate(&p, 0, skipping);
}
