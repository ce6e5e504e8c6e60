// The directives of configuration files.
#include "utility/ut_preprocessor.h"

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genhost.h"
#include "base/geninstall.h"
#include "base/gennumber.h"
#include "base/gensafefile.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "base/genviewpath.h"
#include "utility/ut_scan.h"

namespace {

// Marker texts that expand() puts where a text still uses one of the retired directory names. The
// path then spells out the mistake, and no error is reported at that point.
const char kPandoRetired[] = "PANDO_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS";
const char kPandoDefaultsRetired[] =
    "MACRO_PANDO_DEFAULTS_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS";

// Replaces every occurrence of pattern; a replacement is not searched again.
// Built anew, so that many occurrences cost no more than one pass.
void replaceAll(std::string &text, const char *pattern, const char *with)
{
    // A null with removes the pattern. The length of pattern must not be zero, or the search would
    // find the same place for ever.
    const size_t n = strlen(pattern);
    size_t at = text.find(pattern);
    if (at == std::string::npos)
        return;
    std::string out;
    size_t from = 0;
    for (; at != std::string::npos; at = text.find(pattern, from)) {
        out.append(text, from, at - from);
        out += with ? with : "";
        from = at + n;
    }
    out.append(text, from, std::string::npos);
    text.swap(out);
}

char *newText(const std::string &s)
{
    return gen_strndup(s.c_str(), static_cast<int64_t>(s.size()));
}

// The name after blanks (an identifier) and the position after it.
std::string nameAfterBlanks(const char *rest, const char **after)
{
    const char *p = ut_skip_blanks(rest);
    const char *end = ut_scan_ident(p);
    *after = end;
    return std::string(p, static_cast<size_t>(end - p));
}

}  // namespace

// Stores the owner's address in the evaluator's client, so the object must stay where it was
// built. The outer table and the client are borrowed and must outlive it.
simple_preprocessor::simple_preprocessor(char directive, ut_macro_table *outer,
                                         ut_file_parser_client *client)
    : directive_(directive), evaluator_client_(this), evaluator_(&evaluator_client_),
      client_(client), outer_(outer)
{
    own_.create();
}

simple_preprocessor::~simple_preprocessor()
{
    gen_free_hook(include_name_);
    // Only the innermost open conditional is reported, however many are open; the loop below then
    // frees the whole chain.
    if (conditionals_) {
        gen_error("unclosed if or ifdef, opened on line:\n\t\"%s\".",
                  gen_excerpt(conditionals_->line.c_str()).c_str());
    }
    while (conditionals_) {
        Conditional *c = conditionals_;
        conditionals_ = c->enclosing;
        delete c;
    }
    own_.destroy(0);
}

simple_preprocessor *simple_preprocessor_create(char directive, ut_macro_table *outer,
                                                ut_file_parser_client *client)
{
    return new simple_preprocessor(directive, outer, client);
}

void simple_preprocessor::define(const char *name, const char *value)
{
    // Directives change only the own table. The outer table is read by lookup() but is not written
    // here.
    own_.set(name, value, 0);
}

bool simple_preprocessor::is_skipping()
{
    // Looking at the innermost conditional is enough, because settle() has already folded the
    // state of the enclosing ones into effective.
    return conditionals_ && !conditionals_->effective;
}

const char *simple_preprocessor::lookup(const char *name, bool report)
{
    // The own table comes first, so a definition made by a directive hides one of the same name in
    // the outer table or the client. The client is asked for a value only after it has said that
    // the name is defined.
    const char *v = name ? own_.lookup(name) : nullptr;
    if (!v && name && outer_)
        v = outer_->lookup(name);
    if (!v && name && client_ && client_->isDefined &&
        client_->isDefined(client_->context, name) && client_->value)
        v = client_->value(client_->context, name);
    if (!v && report)
        gen_error("macro not defined(%s) ...", gen_excerpt(name).c_str());
    return v;
}

const char *simple_preprocessor::lookup_string(const UTString &name, bool report)
{
    return lookup(name.c_str(), report);
}

const char *simple_preprocessor::evaluator_lookup(const char *name, bool quiet)
{
    // The evaluator says when to be quiet, lookup() when to report, so the flag is turned round.
    return lookup(name, !quiet);
}

void simple_preprocessor::settle(Conditional *c)
{
    // Call this after each change of condition. Only the innermost conditional changes, so the
    // enclosing state read here holds until this one is closed. taken stays set once a branch was
    // chosen: for if 0, elif 1, else, condition runs 0, 1, 0 and taken runs 0, 1, 1.
    c->effective = c->condition && (!c->enclosing || c->enclosing->effective);
    c->taken = c->taken || c->condition;
}

void simple_preprocessor::push(bool condition, const char *line)
{
    // A conditional is pushed even inside a skipped branch, so that its own endif closes it and
    // not the outer one. The line is kept for the destructor's report.
    Conditional *c = new Conditional{condition, false, false, false, conditionals_, UTString(line)};
    settle(c);
    conditionals_ = c;
}

bool simple_preprocessor::trailing_check(const char *rest)
{
    // Both callers ignore the result: an ifdef or undef with extra words is reported and still
    // carried out on its name.
    const char *p = ut_skip_blanks(rest);
    if (*p) {
        gen_error("Unexpected token(s): %s\n", gen_excerpt(p).c_str());
        return false;
    }
    return true;
}

bool simple_preprocessor::process_line(const char *line)
{
    // Both flags describe the latest line only, so the reader must act on an include before it
    // hands over the next directive.
    include_pending_ = false;
    include_many_ = false;
    if (!line || line[0] != directive_) {
        gen_error("illegal directive: \"%s\"", gen_excerpt(line).c_str());
        return false;
    }
    const char *wordEnd = nullptr;
    // wordEnd points into line, not into the extracted copy, so it stays usable after that copy is
    // freed.
    char *wordText = ut_extract_ident(ut_skip_blanks(line + 1), &wordEnd);
    std::string word = wordText;
    gen_free_hook(wordText);
    std::string rest(wordEnd, static_cast<size_t>(ut_trim_end(wordEnd) - wordEnd));
    // Taken before the directive changes the stack. For an if it is therefore the state of the
    // surrounding text, which decides how the new condition is evaluated.
    bool skipping = is_skipping();

    if (word == "include" || word == "include_many") {
        // Angle brackets are tried only when the rest holds no quote at all. For a rest of '
        // "a.cfg"' open is 1 and end is 7, so the five characters from position 2 are the name.
        size_t open = rest.find('"');
        char close = '"';
        if (open == std::string::npos) {
            open = rest.find('<');
            close = '>';
        }
        size_t end = open == std::string::npos ? open : rest.find(close, open + 1);
        // The test for a missing end comes first, since open + 1 means nothing when no opening
        // mark was found. An empty name is refused too.
        if (end == std::string::npos || end == open + 1) {
            gen_error("illegal directive: \"%s\"", gen_excerpt(line).c_str());
            return false;
        }
        // The text given out by include_name() lives until the next well-formed include or the
        // destructor. An illegal include keeps the old name but leaves include_pending_ false.
        gen_free_hook(include_name_);
        include_name_ = expand_directories(rest.substr(open + 1, end - open - 1).c_str());
        // A name whose expansion passed a bound (reported) includes nothing.
        include_pending_ = include_name_ != nullptr;
        include_many_ = word == "include_many";
    } else if (word == "if") {
        push(ut_simple_integer_evaluator_evaluate(&evaluator_, rest.c_str(), skipping) != 0, line);
    } else if (word == "ifdef") {
        const char *after = nullptr;
        std::string name = nameAfterBlanks(rest.c_str(), &after);
        trailing_check(after);
        push(lookup(name.c_str(), false) != nullptr, line);
    } else if (word == "elif" || word == "elsif" || word == "elseif") {
        Conditional *c = conditionals_;
        // The value of skipping cannot serve here: after a false if it is true, yet the elif must
        // be evaluated. Only an enclosing branch that is off, or an earlier branch already chosen,
        // makes this expression irrelevant.
        bool skip = c && ((c->enclosing && !c->enclosing->effective) || c->taken);
        int64_t v = ut_simple_integer_evaluator_evaluate(&evaluator_, rest.c_str(), skip);
        if (!c) {
            gen_error("unexpected directive: elif");
        } else {
            // With an earlier branch taken the condition is false whatever the expression gave, so
            // at most one branch of a chain is chosen.
            c->condition = v != 0 && !c->taken;
            settle(c);
        }
    } else if (word == "else") {
        Conditional *c = conditionals_;
        // A second else is reported and leaves the conditional as the first one set it.
        if (!c || c->else_seen) {
            gen_error("unexpected directive: else");
        } else {
            // After settle() taken is true in either case, so no later elif of this conditional
            // can open another branch.
            c->condition = !c->taken;
            c->else_seen = true;
            settle(c);
        }
    } else if (word == "endif") {
        if (!conditionals_) {
            gen_error("unexpected directive: endif");
        } else {
            Conditional *c = conditionals_;
            // The enclosing conditional becomes the innermost again, with its effective state
            // unchanged.
            conditionals_ = c->enclosing;
            delete c;
        }
    } else if (word == "define" || word == "eval") {
        if (!skipping) {
            // The comment is cut before the name is read, so a define whose value is only a
            // comment gets no text from it.
            std::string text(rest.c_str(), static_cast<size_t>(ut_comment_start(rest.c_str()) - rest.c_str()));
            const char *after = nullptr;
            std::string name = nameAfterBlanks(text.c_str(), &after);
            // With nothing behind the name this is an empty text, not null.
            const char *value = ut_skip_blanks(after);
            if (word == "define") {
                define(name.c_str(), value);
            } else {
                int64_t v = ut_simple_integer_evaluator_evaluate(&evaluator_, value, false);
                // The result is stored as hexadecimal text, so 16 becomes "0x10". The functions
                // that read numbers use base 0 and take the prefix back.
                char *printed = gen_sprintf_alloc("0x%I64x", v);
                define(name.c_str(), printed);
                gen_free_hook(printed);
            }
        }
    } else if (word == "undef") {
        if (!skipping) {
            const char *after = nullptr;
            std::string name = nameAfterBlanks(rest.c_str(), &after);
            trailing_check(after);
            // Only the own definition goes. A name that the outer table or the client also knows
            // is still found by lookup() afterwards.
            own_.remove(name.c_str());
        }
    } else if (word == "info" || word == "echo") {
        // The text is the file's own: it reaches the terminal or the
        // debugger as every repeated outside text does.
        if (!skipping)
            gen_info("%s", gen_excerpt(rest).c_str());
    } else if (word == "warning") {
        if (!skipping)
            gen_warning("%s", gen_excerpt(rest).c_str());
    } else if (word == "error") {
        if (!skipping)
            gen_error("%s", gen_excerpt(rest).c_str());
    } else {
        gen_error("illegal directive: \"%s\"", gen_excerpt(line).c_str());
        return false;
    }
    return true;
}

char *simple_preprocessor::expand_directories(const char *text)
{
    // The count starts anew for each outer call and not in the recursion, so one bound covers all
    // levels of a single expansion. The result belongs to the caller, who releases it with
    // gen_free_hook; null text counts as empty.
    expanded_bytes_ = 0;
    std::string out;
    if (!expand(text ? text : "", out))
        return nullptr;
    return newText(out);
}

char *ut_expansion_bound_text(bool nesting, const char *name)
{
    // The caller frees the text, as overBound() does after reporting it.
    if (nesting)
        return gen_sprintf_alloc("definitions nested deeper than %d: \"%s\"", kMaxExpansionDepth,
                                 gen_excerpt(name).c_str());
    return gen_sprintf_alloc("expansion longer than %d bytes: \"%s\"", kMaxExpansionBytes,
                             gen_excerpt(name).c_str());
}

bool simple_preprocessor::overBound(bool nesting, const std::string &name)
{
    // The result is false in every case so that expand() can report and give up in one return. A
    // reporter gets the message only for the length of its call.
    char *message = ut_expansion_bound_text(nesting, name.c_str());
    if (report_)
        report_(report_context_, message);
    else
        gen_error("%s", message);
    gen_free_hook(message);
    return false;
}

bool simple_preprocessor::expand(const std::string &input, std::string &out)
{
    std::string text = input;
    // A cheap test first: all the built-in names handled in this block contain _DIR, so other
    // texts skip the lookups. Nested values pass through here as well, so a definition may itself
    // use ${__DIR__}.
    if (text.find("_DIR") != std::string::npos) {
        const char *dir = lookup("__DIR__", false);
        // Without a definition the current working directory stands in.
        replaceAll(text, "${__DIR__}", dir ? dir : gen_getcwd());
        if (const char *os = lookup("__OS_DIR__", false))
            replaceAll(text, "${__OS_DIR__}", os);
        if (text.find("_PANDO") != std::string::npos) {
            const char *target = lookup("__PANDO_TARGET_DIR__", false);
            replaceAll(text, "${__PANDO_TARGET_DIR__}", target ? target : gen_gettargetdir());
            // The forms in braces must go before the bare _PANDO_DIR, which is also part of
            // ${__PANDO_DIR__} and ${_PANDO_DIR}. Done the other way round, the braces would be
            // left in the path.
            replaceAll(text, "${__PANDO_DEFAULTS_DIR__}", kPandoDefaultsRetired);
            replaceAll(text, "${__PANDO_DIR__}", kPandoRetired);
            replaceAll(text, "${_PANDO_DIR}", kPandoRetired);
            replaceAll(text, "_PANDO_DIR", kPandoRetired);
        } else if (text.find("_TOOLS") != std::string::npos) {
            const char *defaults = lookup("__TOOLS_DEFAULTS_DIR__", false);
            replaceAll(text, "${__TOOLS_DEFAULTS_DIR__}",
                       defaults ? defaults : gen_getsitedefaultconfigdir(2));
            const char *tools = lookup("__TOOLS_DIR__", false);
            replaceAll(text, "${__TOOLS_DIR__}", tools ? tools : gen_getinstalldir(2));
        }
        // This one has no fallback: undefined, the reference stays in the text.
        if (const char *target = lookup("__TARGET_DIR__", false))
            replaceAll(text, "${__TARGET_DIR__}", target);
    }

    // One pass from the start: each reference to a defined name is replaced
    // by the name's value, itself expanded, and the scan goes on behind the
    // replacement, which is not searched again. Each name is expanded once
    // at this level and its result used for every reference to it. An
    // undefined reference stays, and the scan moves on by one character.
    std::map<std::string, std::string> done;
    size_t at = 0;
    // Everything before copied is already in out. When a reference is left alone only at moves,
    // and the characters passed over are appended later in one piece.
    size_t copied = 0;
    while ((at = text.find("${", at)) != std::string::npos) {
        // Without a closing brace no later reference can be complete either, so the rest is kept
        // as it stands.
        size_t close = text.find('}', at + 2);
        if (close == std::string::npos)
            break;
        // The name runs to the first closing brace. In "${a${b}}" it is "a${b" at first; that
        // being undefined, the scan finds "${b}" at 3. With b as "x" the result is "${ax}", which
        // is not searched again.
        std::string name = text.substr(at + 2, close - at - 2);
        auto known = done.find(name);
        if (known == done.end()) {
            const char *value = lookup(name.c_str(), false);
            if (!value) {
                ++at;
                continue;
            }
            // The name is being expanded further up, so going on would never end. The reference
            // stays in the text and the expansion continues; only a passed bound makes it fail.
            if (expanding_.find(name.c_str())) {
                gen_error("macro recursion detected for: \"%s\"",
                          gen_excerpt(name).c_str());
                ++at;
                continue;
            }
            // The list holds one entry for each open level: with 64 names open, a further one is
            // refused.
            if (expanding_.count() >= kMaxExpansionDepth)
                return overBound(true, name);
            // The extra one makes empty values count too. Since done serves only its own level,
            // the same value may be read again at others, and this sum is what limits that work.
            expanded_bytes_ += strlen(value) + 1;
            if (expanded_bytes_ > uint64_t(kMaxExpansionBytes))
                return overBound(false, name);
            std::string copy = value;  // the lookups below may change the table
            std::string expanded;
            StringListNode *guard = expanding_.pushFrontCStr(name.c_str());
            bool ok = expand(copy, expanded);
            // Removed before ok is tested: the list outlives this call, and a name left in it
            // would be taken for a recursion in the next expansion.
            expanding_.remove(guard);
            if (!ok)
                return false;
            known = done.emplace(name, std::move(expanded)).first;
        }
        out.append(text, copied, at - copied);
        out += known->second;
        // Reuse through done adds nothing to the bytes read, so the result needs its own check. A
        // value of 1000 bytes counts 1001 once, but its 1049th reference brings out to 1049000,
        // over the limit of 1048576.
        if (out.size() > size_t(kMaxExpansionBytes))
            return overBound(false, name);
        at = copied = close + 1;
    }
    out.append(text, copied, std::string::npos);
    return true;
}

int64_t simple_preprocessor::call_function(const char *name, int32_t count, char **texts,
                                           bool skipping)
{
    // The arguments arrive as texts and each function decides whether they are names or literals.
    // Whatever cannot be answered gives 0, so the condition reads as false.
    std::string fn = name ? name : "";
    auto fixed = [&](int32_t want) {
        if (count == want)
            return true;
        gen_error("too many arguments %s", gen_excerpt(fn).c_str());
        return false;
    };
    // Base 0 accepts both decimal and prefixed hexadecimal, so definedtoval finds 0x10 and 16
    // equal.
    auto number = [](const char *text) { return gen_strtoull(text, nullptr, 0); };

    if (fn == "defined") {
        return fixed(1) && lookup(texts[0], false) ? 1 : 0;
    }
    if (fn == "definedtoval" || fn == "defined_to_val") {
        if (!fixed(2))
            return 0;
        const char *v = lookup(texts[0], false);
        return v && number(v) == number(texts[1]) ? 1 : 0;
    }
    if (fn == "env") {
        if (!fixed(1) || !client_ || !client_->value)
            return 0;
        // Asks the client alone; definitions in the own and outer tables play no part.
        const char *v = client_->value(client_->context, texts[0]);
        return v && *v ? static_cast<int64_t>(number(v)) : 0;
    }
    if (fn == "eval_cmd") {
        if (!fixed(1) || !client_ || !client_->evalCommand)
            return 0;
        char *v = client_->evalCommand(client_->context, texts[0]);
        int64_t r = v && *v ? static_cast<int64_t>(number(v)) : 0;
        // The command's output is a new text owned here, unlike the value that env borrows from
        // the client.
        gen_free_hook(v);
        return r;
    }
    if (fn == "fileexists" || fn == "file_exists") {
        if (!fixed(1))
            return 0;
        char *path = expand_directories(texts[0]);
        // What an include or an include list reads: a regular file or a
        // directory, not a pipe or a device, which an include refuses.
        gen_statbuf st;
        // A null path, from an expansion over its bound, and a failed stat both give 0. That
        // matches neither kind below, so gen_access is not reached with a null path.
        const uint32_t kind = path && gen_vp_stat(path, &st) == 0 ? st.mode & S_IFMT : 0;
        int64_t r = (kind == S_IFREG || kind == S_IFDIR) && gen_access(path, 4) == 0 ? 1 : 0;
        gen_free_hook(path);
        return r;
    }
    if (fn == "istrue" || fn == "is_true") {
        if (!fixed(1))
            return 0;
        const char *v = lookup(texts[0], false);
        return v && number(v) != 0 ? 1 : 0;
    }
    if (fn == "notempty") {
        if (!fixed(1))
            return 0;
        const char *v = lookup(texts[0], false);
        return v && *v ? 1 : 0;
    }
    if (fn == "streq" || fn == "strpref" || fn == "strprefix" || fn == "strsuffix") {
        if (count < 2) {
            gen_error("too few arguments %s", gen_excerpt(fn).c_str());
            return 0;
        }
        const char *v = lookup(texts[0], !skipping);
        if (!v)
            return 0;
        // Copied because the lookups of the candidates below may change the table that v points
        // into.
        std::string value = v;
        for (int32_t i = 1; i < count; ++i) {
            // A candidate that is itself a defined name stands for its value, otherwise for its
            // own text. One match is enough: with A as "x", streq(A, y, x) gives 1 if neither y
            // nor x is defined.
            const char *named = lookup(texts[i], false);
            const char *candidate = named ? named : texts[i];
            bool hit = fn == "streq"       ? value == candidate
                       : fn == "strsuffix" ? gen_strsuffix(value.c_str(), candidate)
                                           : gen_strprefix(value.c_str(), candidate);
            if (hit)
                return 1;
        }
        return 0;
    }
    gen_error("unknown function: %s", gen_excerpt(fn).c_str());
    return 0;
}
