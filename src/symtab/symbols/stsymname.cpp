/*
 * Searches a debug file's symbol array by name or kind, matches names against wildcard patterns,
 * and rewrites C++ names with uniform spacing. A search starts with ST_InitSymSearchFromDbg; the
 * next functions then move the position kept in ST_SymSearch and return one hit per call, so
 * repeating the call with the same search yields further hits until null. The by-name searches
 * filter the symbols the walk arrives at by kind and address before they compare text. The
 * wildcard entry points share one backtracking matcher and differ in its rules for letter case,
 * path separators and C++ names.
 */
#include "symtab/symbols/stsymname.h"

#include <cctype>
#include <cstring>

#include "base/gen_switch.h"
#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stname.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/symbols/stcppname.h"
#include "symtab/symbols/stvocab.h"
#include "target/records/gadr.h"

// With the switch set, ST_CanonicalizeCppName puts no blank before a nested parenthesis unless it
// starts an "(instance N" suffix.
GSWITCH_DECLARE(NoSpaceBeforeNestedParentheses, 1);

namespace {

// The ST_ values are compared with a symbol's st field and the STM_ values with its stm field. The
// two number ranges overlap, 2 being both ST_STATIC and STM_NAMESPACE, so an stm value means
// nothing until st has been checked. The last entry is a bit of headerFlags, not a symbol number.
enum : int32_t {
    ST_EXTERN = 1,
    ST_STATIC = 2,
    ST_MEMBER = 9,
    ST_TYPEDEF = 10,
    ST_NAMESPACE_USING = 27,
    ST_NAMESPACE_USING_ID = 28,
    ST_KIND_30 = 30,
    ST_PROC_DECL = 35,
    ST_CONSTANT = 36,
    ST_DOUBLE_CONSTANT = 38,
    ST_THREAD_LOCAL = 39,
    STM_NAMESPACE = 2,
    STM_SCOPE = 4,
    STM_STRUCT = 5,
    STM_CLASS = 6,
    STM_UNION = 7,
    STM_ENUM = 8,
    STM_TRY_SCOPE = 12,
    STM_CATCH_SCOPE = 13,
    STM_LAMBDA_CLASS = 20,
    DBG_TYPE_BLOCKS_NAMED = 1u << 5,
};

bool is_lexical_block(const _ST_Sym *s)
{
    return s->st == ST_ST_BLOCK && (s->stm == STM_SCOPE || s->stm == STM_TRY_SCOPE || s->stm == STM_CATCH_SCOPE);
}

// Takes in any block that is not lexical, enums included; advance gives enums their own entry
// rule.
bool is_type_block(const _ST_Sym *s)
{
    return (s->st == ST_ST_BLOCK && !is_lexical_block(s)) || s->st == ST_ST_UNKNOWN_SPACE;
}

bool is_aggregate_or_enum(int32_t stm)
{
    return stm == STM_STRUCT || stm == STM_CLASS || stm == STM_UNION || stm == STM_ENUM || stm == STM_LAMBDA_CLASS;
}

bool opens_scope(const _ST_Sym *s)
{
    return s->st == ST_ST_PROC || s->st == ST_ST_BLOCK || s->st == ST_ST_COMMON || s->st == ST_ST_VARIANT ||
           s->st == ST_ST_UNKNOWN_SPACE;
}

// The symbol after sym's scope, or null (ending the walk) when the file's
// skip index does not lead past sym or the walk's end.
_ST_Sym *after_scope(ST_SymSearch *s, _ST_Sym *sym)
{
    _ST_Sym *after = ST_SymAfterScopeFromSym(s->dbg, sym);
    // A skip index that led back to sym or before it would make the walk loop forever, so it ends
    // the walk here instead.
    if (!after || after <= sym || after > s->end)
        return nullptr;
    return after;
}

// Where the walk goes on from sym: into its scope or past it.
_ST_Sym *advance(ST_SymSearch *s, _ST_Sym *sym, bool enterTypes)
{
    bool enter;
    switch (sym->st) {
    case ST_ST_FILE:
        enter = true;
        break;
    case ST_ST_PROC:
        enter = s->fAll;
        break;
    case ST_ST_COMMON:
        enter = s->fEnterCommons || s->fAll;
        break;
    default:
        if (is_lexical_block(sym))
            enter = true;  // reached only with fAll
        else if (is_type_block(sym))
            enter = sym->stm == STM_ENUM ? (s->fEnterEnums || s->fAll) : (enterTypes || s->fAll);
        else
            enter = true;
        break;
    }
    if (enter)
        return sym + 1 < s->end ? sym + 1 : nullptr;
    return after_scope(s, sym);
}

// The next symbol the walk arrives at, or null at its end (current then
// null). A lexical block ends the walk unless fAll.
_ST_Sym *arrive(ST_SymSearch *s, bool enterTypes)
{
    if (!s->current || !s->dbg)
        return nullptr;
    // The first call returns the starting symbol itself; later calls first leave the symbol
    // returned last. Without the started flag the first symbol of the array would never be
    // examined.
    _ST_Sym *next = s->started ? advance(s, s->current, enterTypes) : s->current;
    s->started = 1;
    // after_scope lets a result equal to end through, and that is one past the last symbol, so it
    // is turned into null before anything reads it.
    if (next && next >= s->end)
        next = nullptr;
    if (next && is_lexical_block(next) && !s->fAll)
        next = nullptr;
    // Storing null makes the end permanent: further calls return null at the test on top.
    s->current = next;
    return next;
}

bool accepted_kind(const ST_SymSearch *s, const _ST_Sym *sym)
{
    switch (sym->st) {
    case ST_TYPEDEF:
    case ST_THREAD_LOCAL:
    case ST_STATIC:
    case ST_EXTERN:
    case ST_ST_PROC:
    case ST_MEMBER:
    case ST_DOUBLE_CONSTANT:
        return true;
    case ST_ST_UNKNOWN_SPACE:
        return sym->stm == STM_NAMESPACE;
    case ST_ST_BLOCK:
        // Aggregates and enums count as named symbols just for files whose header has the
        // type-block bit; in other files a by-name search ignores them, though the walk may still
        // enter them.
        return is_aggregate_or_enum(sym->stm) && (s->dbg->headerFlags & DBG_TYPE_BLOCKS_NAMED);
    case ST_CONSTANT:
        return STConfig_GetOption(ST_OPT_FIX_INT_TEMPLATE) != 0;
    case ST_PROC_DECL:
        return s->fProcDecls || s->fAll;
    default:
        return false;
    }
}

bool passed_over_extern(const ST_SymSearch *s, const _ST_Sym *sym)
{
    if (sym->st != ST_EXTERN && sym->st != ST_THREAD_LOCAL)
        return false;
    // fSkipExterns drops externs and thread locals whatever their address; the weaker flag drops
    // those whose value is not a valid address.
    return s->fSkipExterns || (s->fSkipExternsWithoutAdr && !gadr_is_valid(sym->value));
}

// Accepts name as the whole text or as the part before a parameter list: "foo" matches "foo" and
// "foo(int)" but not "foobar". If that fails, alt must be the very end of the text, so alt "::foo"
// matches "ns::foo".
bool text_matches(const char *text, const char *name, const char *alt, bool ci)
{
    size_t n = strlen(text), m = strlen(name);
    if (n >= m && (ci ? gen_strncasecmp(text, name, static_cast<int64_t>(m)) == 0 : strncmp(text, name, m) == 0) &&
        (n == m || text[m] == '('))
        return true;
    if (!alt)
        return false;
    size_t a = strlen(alt);
    if (a > n)
        return false;
    return ci ? gen_strncasecmp(text + n - a, alt, static_cast<int64_t>(a)) == 0 : strcmp(text + n - a, alt) == 0;
}

bool sym_name_matches(const ST_SymSearch *s, const _ST_Sym *sym, const char *name, int32_t kind, const char *alt)
{
    if (!name)
        return true;
    const char *text = ST_NameFromSym(sym, kind);
    bool ci = s->fCaseInsensitive;
    if (text_matches(text, name, alt, ci))
        return true;
    // Under fAll a plain-name search gets a second try with the instance suffix removed, so a
    // symbol carrying such a suffix is also found by its bare name. ST_NameWithoutInstanceSuffix
    // hands over a string that is freed here.
    if (!s->fAll || kind != 0)
        return false;
    int32_t instance;
    char *plain = ST_NameWithoutInstanceSuffix(text, &instance);
    if (!plain)
        return false;
    bool r = text_matches(plain, name, alt, ci);
    gen_free_hook(plain);
    return r;
}

_ST_Sym *next_by_name(ST_SymSearch *s, const char *name, int32_t kind)
{
    if (!s || !s->dbg)
        return nullptr;
    // alt is built just for plain names in C++ files under fCppSuffix, and not when the caller's
    // name already has a qualifier. Its presence also decides whether the walk enters type blocks.
    char *alt = nullptr;
    if (kind == 0 && s->fCppSuffix && s->dbg->language == ST_LC_CPP && name && !strstr(name, "::"))
        alt = gen_strconcat("::", name);
    _ST_Sym *found = nullptr;
    while (_ST_Sym *sym = arrive(s, alt != nullptr)) {
        if (passed_over_extern(s, sym) || !accepted_kind(s, sym))
            continue;
        if (sym_name_matches(s, sym, name, kind, alt)) {
            found = sym;
            break;
        }
    }
    gen_free_hook(alt);
    return found;
}

bool word_char(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool starts_instance(const char *p)
{
    return strncmp(p, "(instance ", 10) == 0 && isdigit(static_cast<unsigned char>(p[10]));
}

// Takes an end pointer because ST_CanonicalizeCppName calls it on output that has no terminating
// null yet.
bool ends_with_text(const char *begin, const char *end, const char *tail)
{
    size_t n = static_cast<size_t>(end - begin), m = strlen(tail);
    return n >= m && memcmp(end - m, tail, m) == 0;
}

// ---- wildcards ----

constexpr int32_t kMaxWildDepth = 256;

bool chars_match(char p, char t, int32_t caseBit, bool path)
{
    if (p == t)
        return true;
    // A caseBit of 32 makes the cases equal, as 'A' is 65 and 65 | 32 is 97, 'a'; with 0 just
    // identical letters pass. The isalpha tests keep other pairs 32 apart, such as '[' and '{',
    // from matching.
    if (isalpha(static_cast<unsigned char>(p)) && isalpha(static_cast<unsigned char>(t)) && (p | caseBit) == (t | caseBit))
        return true;
    if (path && (p == '/' || p == '\\') && (t == '/' || t == '\\') && STConfig_GetOption(ST_OPT_FIX_ANY_HOST_PATH))
        return true;
    return false;
}

// The rules stay fixed through the recursion. patternStart is kept because wild moves pat forward,
// while ST_IsOperatorAt has to look back from it towards the start of the pattern.
struct WildRules {
    int32_t caseBit;
    bool path;
    bool cpp;
    const char *patternStart;
};

int32_t wild(const WildRules &r, const char *pat, const char *text, int64_t len, int32_t depth);

bool tail_is_const(const char *text, int64_t len)
{
    return len == 6 && gen_strncasecmp(text, " const", 6) == 0;
}

// Byte 2: the name ends here, before a parameter list.
bool end_of_name(const char *text, int64_t len)
{
    if (len == 0 || *text == '(')
        return true;
    // Under the option, template arguments followed by a parameter list also end the name. For
    // "<b<c>>(int)" the depth goes 1, 2, 1, 0 and the next character is '(', so the answer is yes;
    // "<int>::f" gives no.
    if (*text != '<' || !STConfig_GetOption(ST_OPT_FIX_TEMPLATE_FUNC))
        return false;
    int32_t depth = 0;
    for (int64_t i = 0; i < len; ++i) {
        if (text[i] == '<')
            ++depth;
        else if (text[i] == '>' && --depth == 0)
            return i + 1 < len && text[i + 1] == '(';
    }
    return false;
}

// Tries the rest of the pattern at successive text positions, the shortest skip first. For "*c"
// against "bc", k = 0 compares "c" with "bc" and fails, k = 1 compares it with "c" and succeeds. k
// reaches len so that a star at the end of the pattern can take the whole text.
int32_t star(const WildRules &r, const char *pat, const char *text, int64_t len, int32_t depth)
{
    while (*pat == '*' || *pat == '@')
        ++pat;
    for (int64_t k = 0; k <= len; ++k)
        if (wild(r, pat, text + k, len - k, depth + 1))
            return 1;
    return 0;
}

int32_t wild(const WildRules &r, const char *pat, const char *text, int64_t len, int32_t depth)
{
    // Depth grows by one for a star or an optional-qualifier byte, not for single characters,
    // which the loop handles. Beyond the limit the answer is no match, which bounds the stack.
    if (depth > kMaxWildDepth)
        return 0;
    for (;;) {
        char pc = *pat;
        // The text must be used up too, except that a C++ pattern may leave a closing " const"
        // unmatched.
        if (!pc)
            return len == 0 || (r.cpp && tail_is_const(text, len));
        if (r.cpp && pc == ST_WILD_END_OF_NAME) {
            if (!end_of_name(text, len))
                return 0;
            ++pat;
            // A pattern that stops at this byte accepts the name whatever parameter list follows;
            // otherwise matching goes on from the same text position.
            if (!*pat)
                return 1;
            continue;
        }
        if (r.cpp && pc == ST_WILD_OPTIONAL_QUALIFIERS) {
            ++pat;
            // The case without further qualifiers is tried first, before the copy is made. The
            // copy ends at len, which text itself may not, and ST_NameAfterQualifiers takes no
            // length; offsets into the copy are carried back to text. The loop leaves by break so
            // that the copy is freed.
            if (wild(r, pat, text, len, depth + 1))
                return 1;
            // After each further top-level qualifier of the text.
            char *copy = gen_strndup(text, len);
            const char *q = copy;
            int32_t result = 0;
            while ((q = ST_NameAfterQualifiers(nullptr, q, 1)) != nullptr)
                if (wild(r, pat, text + (q - copy), len - (q - copy), depth + 1)) {
                    result = 1;
                    break;
                }
            gen_free_hook(copy);
            return result;
        }
        // This must precede the star test: in a C++ pattern that test rejects the star of an
        // operator name, so "operator *" could not match itself if the equal characters were not
        // consumed here.
        if (len > 0 && chars_match(pc, *text, r.caseBit, r.path)) {
            ++pat;
            ++text;
            --len;
            continue;
        }
        if (pc == '*' || pc == '@') {
            if (r.cpp && ST_IsOperatorAt(r.patternStart, pat))
                return 0;  // a literal star of an operator name, and the text differs
            return star(r, pat, text, len, depth);
        }
        if (r.cpp && (strncmp(pat, "::", 2) == 0 || pc == ']')) {
            // Lets a pattern leave out the text's instance suffix. With "f::x" against "f
            // (instance 2)::x", the pattern stands at "::" and the text at the blank; the 13
            // characters of the suffix are skipped and matching resumes at "::x". Each skip
            // shortens the text, so the loop cannot stall.
            const char *after = ST_SkipInstanceSuffix(text, len);
            if (!after || !(strncmp(after, "::", 2) == 0 || *after == ']'))
                return 0;
            len -= after - text;
            text = after;
            continue;
        }
        if (len > 0 && pc == '?') {
            ++pat;
            ++text;
            --len;
            continue;
        }
        return 0;
    }
}

int32_t wild_entry(const char *pattern, const char *text, int64_t length, int32_t caseBit, bool path, bool cpp)
{
    if (!pattern || !text)
        return 0;
    int64_t real = static_cast<int64_t>(strlen(text));
    // A negative length asks for the whole string, and one beyond its end is cut back so that the
    // matcher stays inside text.
    if (length < 0 || length > real)
        length = real;
    WildRules r{caseBit, path, cpp, pattern};
    return wild(r, pattern, text, length, 0);
}

}  // namespace

// Returns 0 when the search is ready. After a failure with a non-null search, dbg is still null,
// and the next functions then return null. Flags of the caller's own must be set after this call,
// because it clears the whole structure.
int32_t ST_InitSymSearchFromDbg(ST_SymSearch *search, STDbg *dbg)
{
    if (!search)
        return 1;
    memset(search, 0, sizeof *search);
    search->fEnterEnums = 1;
    search->fSkipExternsWithoutAdr = 1;
    if (!dbg || !dbg->syms || dbg->symsCount <= 0)
        return 1;
    search->dbg = dbg;
    search->fCaseInsensitive = !ST_IsCaseSensitiveLanguage(ST_LanguageFromDbg(dbg));
    search->start = search->current = dbg->syms;
    search->end = dbg->syms + dbg->symsCount;
    if (dbg->dnm && dbg->dnm->updateLinks[0]) {
        search->fSkipExterns = 1;
        // An iSymGlobal outside 0 to symsCount is ignored and the walk keeps the end of the array
        // as its limit.
        if (dbg->iSymGlobal >= 0 && dbg->iSymGlobal <= dbg->symsCount)
            search->end = dbg->syms + dbg->iSymGlobal;
    }
    return 0;
}

_ST_Sym *ST_NextSymByName(ST_SymSearch *search, const char *name)
{
    return next_by_name(search, name, 0);
}

_ST_Sym *ST_NextSymByMangledName(ST_SymSearch *search, const char *name)
{
    // Kind 1 selects the other name from ST_NameFromSym and turns off both the "::name" ending and
    // the second try without an instance suffix.
    return next_by_name(search, name, 1);
}

// Unlike the by-name walk, this ignores the search's flags and does not enter procedures, blocks
// or namespaces, so it finds symbols at the file's outer level; a namespace nested in another is
// not returned.
_ST_Sym *ST_NextSymOfType(ST_SymSearch *search, int32_t st)
{
    if (!search || !search->dbg)
        return nullptr;
    // The file's own scope is entered, every other scope stepped over.
    while (_ST_Sym *sym = search->current) {
        _ST_Sym *next = sym;
        if (search->started)
            next = (sym->st == ST_ST_FILE || !opens_scope(sym)) ? (sym + 1 < search->end ? sym + 1 : nullptr)
                                                                 : after_scope(search, sym);
        search->started = 1;
        search->current = next;
        if (next && next->st == st)
            return next;
    }
    return nullptr;
}

_ST_Sym *ST_NextNamespaceSymInDbg(ST_SymSearch *search)
{
    while (_ST_Sym *sym = ST_NextSymOfType(search, ST_ST_UNKNOWN_SPACE))
        if (sym->stm == STM_NAMESPACE)
            return sym;
    return nullptr;
}

_ST_Sym *ST_NextUsingIdSymInDbg(ST_SymSearch *search)
{
    return ST_NextSymOfType(search, ST_NAMESPACE_USING_ID);
}

_ST_Sym *ST_NextUsingSymInDbg(ST_SymSearch *search)
{
    return ST_NextSymOfType(search, ST_NAMESPACE_USING);
}

_ST_Sym *ST_NextSymOfKind30InDbg(ST_SymSearch *search)
{
    return ST_NextSymOfType(search, ST_KIND_30);
}

_ST_Sym *ST_NextCommonSymInDbg(ST_SymSearch *search)
{
    return ST_NextSymOfType(search, ST_ST_COMMON);
}

_ST_Sym *ST_FindSymByNameInDbg(STDbg *dbg, const char *name)
{
    ST_SymSearch s;
    if (ST_InitSymSearchFromDbg(&s, dbg) != 0)
        return nullptr;
    // fAll makes the walk go into procedures and lexical blocks, so the first match in array order
    // may be a local symbol. Externs without a valid address are still passed over, as set by the
    // initialization.
    s.fAll = 1;
    return ST_NextSymByName(&s, name);
}

// True when "operator " stands directly before p, as for the star in "A::operator *", or when the
// text itself begins with "operator ". The distance test keeps the look back from reading before
// start.
int32_t ST_IsOperatorAt(const char *start, const char *p)
{
    if (!start || !p)
        return 0;
    if (p - start >= 9 && memcmp(p - 9, "operator ", 9) == 0)
        return 1;
    return strncmp(start, "operator ", 9) == 0;
}

// Builds the result in one pass, deciding on blanks from the last character written and the next
// one read. The result can be longer than src, as "f(a,b)" becomes "f(a, b)", and no size is
// passed, so the caller must provide the room and must not let dst overlap src.
void ST_CanonicalizeCppName(char *dst, const char *src, int32_t fKeepStarSpacing)
{
    if (!dst)
        return;
    if (!src) {
        *dst = '\0';
        return;
    }
    char *w = dst;
    int32_t depth = 0;
    bool fixSquare = STConfig_GetOption(ST_OPT_FIX_SQUARE_BRACKET_IN_CANONICAL_NAME) != 0;
    for (size_t i = 0; src[i]; ++i) {
        char c = src[i];
        char prev = w > dst ? w[-1] : '\0';
        char next = src[i + 1];
        if (c == ' ') {
            // A run of blanks is judged as one, by the characters on either side. "unsigned  int"
            // keeps one blank because two words would otherwise merge, while "a < b" becomes
            // "a<b". Setting i to j - 1 resumes at the first character after the run.
            size_t j = i;
            while (src[j] == ' ')
                ++j;
            next = src[j];
            bool blank = false;
            if (prev != ' ' && next != ',') {
                blank = (fKeepStarSpacing && next == '*') || prev == ',' ||
                        (word_char(prev) && (word_char(next) || (next == '(' && src[j + 1] == '*'))) ||
                        (prev == '>' && next != '>' && next != ')' && next != ',' && next != '(') ||
                        (prev && !word_char(prev) && prev != '<' && starts_instance(src + j));
            }
            if (blank)
                *w++ = ' ';
            i = j - 1;
            continue;
        }
        switch (c) {
        case ',':
            *w++ = ',';
            // The comma of "operator ," is no separator and gets no blank. The test reads the
            // output, where the 'r' case has already put one blank after "operator", even for a
            // source of "operator,".
            if (!ST_IsOperatorAt(dst, w - 1))
                *w++ = ' ';
            break;
        case '(':
            if (prev != ' ' && prev != '<') {
                // With the switch off, "f(g(x))" becomes "f(g (x))": the first parenthesis is at
                // depth 0 and stays attached, the second is at depth 1 and gets a blank.
                if (!GSWITCH(NoSpaceBeforeNestedParentheses) && depth > 0 && prev != '(' && prev != ')' &&
                    !(w - dst >= 7 && memcmp(w - 7, "[lambda", 7) == 0)) {
                    *w++ = ' ';
                } else if (starts_instance(src + i)) {
                    *w++ = ' ';
                }
            }
            *w++ = '(';
            ++depth;
            break;
        case ')': {
            *w++ = ')';
            // Source blanks after the parenthesis are dropped and one is put back just before the
            // listed words, so "f(int)const" and "f(int)  const" both become "f(int) const".
            size_t j = i + 1;
            while (src[j] == ' ')
                ++j;
            if (strncmp(src + j, "[w", 2) == 0 || strncmp(src + j, "const", 5) == 0 ||
                strncmp(src + j, "noexcept", 8) == 0)
                *w++ = ' ';
            i = j - 1;
            --depth;
            break;
        }
        case '*':
        case '&':
            // A star or ampersand that ends the name stays attached, so "int *" becomes "int*",
            // while "int*p" becomes "int *p". Under fKeepStarSpacing no blank is added between a
            // word and a star; the source's own spacing there is kept by the blank handling above.
            if (next) {
                if (word_char(prev) && !(c == '*' && fKeepStarSpacing))
                    *w++ = ' ';
                else if (prev == '>')
                    *w++ = ' ';
            }
            *w++ = c;
            break;
        case '[':
            // The tests on the output keep array forms such as "operator new[]" in one piece.
            // Otherwise, under the option, "int[2][3]" becomes "int [2][3]": the second bracket
            // follows ']' and gets no blank.
            if (strncmp(src + i, "[lambda", 7) == 0 || ends_with_text(dst, w, "operator new") ||
                ends_with_text(dst, w, "operator delete")) {
                // stays attached
            } else if ((fixSquare && prev && prev != ' ' && prev != ']' && prev != ')') ||
                       (prev == ')' && depth == 0 && strncmp(src + i, "[with ", 6) == 0)) {
                *w++ = ' ';
            }
            *w++ = '[';
            break;
        case 'r':
            // Recognizes the end of the whole word "operator" before a non-word character and
            // writes exactly one blank, so "operator==" and "operator  ==" come out alike. A
            // longer word such as "myoperator" is copied unchanged.
            if (i >= 7 && memcmp(src + i - 7, "operato", 7) == 0 && (i == 7 || !word_char(src[i - 8])) && next &&
                !word_char(next)) {
                size_t j = i + 1;
                while (src[j] == ' ')
                    ++j;
                *w++ = 'r';
                *w++ = ' ';
                i = j - 1;
                break;
            }
            *w++ = c;
            break;
        default:
            *w++ = c;
            break;
        }
    }
    // A blank can be left at the end, for example after a closing '>' followed by blanks in the
    // source.
    if (w > dst && w[-1] == ' ')
        --w;
    *w = '\0';
}

// Returns the offset just past the bracket that brings the depth to 0: "(a(b))c" with depth 0
// gives 6. A caller already inside a bracket passes 1, and "b)c" then gives 2. The result is -1
// when a bracket stays open, -2 when a closing one comes first at depth 0, and 0 when there is
// nothing to match.
int32_t ST_MatchingBracketOffset(const char *text, char open, char close, int32_t depth)
{
    if (!text || !open || !close)
        return 0;
    int32_t d = depth;
    for (int32_t i = 0; text[i]; ++i) {
        if (text[i] == open) {
            ++d;
        } else if (text[i] == close) {
            if (d <= 0)
                return -2;
            if (--d == 0)
                return i + 1;
        }
    }
    return d > 0 ? -1 : 0;
}

namespace {

// Whether the rest of a longer name, past plain characters and balanced
// angle-bracket groups, goes on with "::".
bool continues_nested(const char *p)
{
    while (*p) {
        char c = *p;
        if (c == ':')
            return p[1] == ':';
        if (c == '[' || c == '(')
            return false;
        if (c == '<') {
            int32_t off = ST_MatchingBracketOffset(p, '<', '>', 0);
            if (off <= 0)
                return false;
            p += off;
            continue;
        }
        ++p;
    }
    return false;
}

}  // namespace

// Returns 2 when b extends a, 1 when a extends b, and 0 for equal, unrelated or null names. For
// "ns::A" and "ns::A<int>::f" the rest is "<int>::f"; the bracket group is skipped by offset 5,
// "::" follows, and the result is 2.
int32_t ST_NestedNameRelation(const char *a, const char *b)
{
    if (!a || !b)
        return 0;
    size_t na = strlen(a), nb = strlen(b);
    if (nb > na && strncmp(a, b, na) == 0)
        return continues_nested(b + na) ? 2 : 0;
    if (na > nb && strncmp(a, b, nb) == 0)
        return continues_nested(a + nb) ? 1 : 0;
    return 0;
}

const char *ST_SkipInstanceSuffix(const char *text, int64_t length)
{
    // The fixed part takes 11 characters and at least one digit must follow, so 12 is the least
    // length that makes text[11] readable.
    if (!text || length < 12 || strncmp(text, " (instance ", 11) != 0)
        return nullptr;
    int64_t i = 11;
    if (!isdigit(static_cast<unsigned char>(text[i])))
        return nullptr;
    while (i < length && isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    if (i >= length || text[i] != ')')
        return nullptr;
    ++i;
    // The suffix counts just in the middle of a name, before "::" or ']'. One at the very end of
    // the text gives null.
    if ((i + 1 < length && text[i] == ':' && text[i + 1] == ':') || (i < length && text[i] == ']'))
        return text + i;
    return nullptr;
}

int32_t ST_WildMatch(const char *pattern, const char *text, int64_t length, int32_t caseBit)
{
    // A length of -1 from the text variants below stands for the whole string, and their caseBit
    // of 32 makes letters match in either case.
    return wild_entry(pattern, text, length, caseBit, true, false);
}

int32_t ST_WildMatchPlain(const char *pattern, const char *text, int64_t length, int32_t caseBit)
{
    return wild_entry(pattern, text, length, caseBit, false, false);
}

int32_t ST_CppWildMatch(const char *pattern, const char *text, int64_t length, int32_t caseBit)
{
    return wild_entry(pattern, text, length, caseBit, false, true);
}

int32_t ST_WildMatchText(const char *pattern, const char *text)
{
    return ST_WildMatch(pattern, text, -1, 0);
}

int32_t ST_WildMatchTextNoCase(const char *pattern, const char *text)
{
    return ST_WildMatch(pattern, text, -1, 32);
}

int32_t ST_WildMatchPlainText(const char *pattern, const char *text)
{
    return ST_WildMatchPlain(pattern, text, -1, 0);
}

int32_t ST_WildMatchPlainTextNoCase(const char *pattern, const char *text)
{
    return ST_WildMatchPlain(pattern, text, -1, 32);
}

int32_t ST_CppWildMatchText(const char *pattern, const char *text)
{
    return ST_CppWildMatch(pattern, text, -1, 0);
}

int32_t ST_CppWildMatchTextNoCase(const char *pattern, const char *text)
{
    return ST_CppWildMatch(pattern, text, -1, 32);
}
