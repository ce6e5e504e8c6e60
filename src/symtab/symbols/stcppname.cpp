/*
 * Takes C++ names apart by scanning characters: spelled-out names are split at separators outside
 * template arguments and parentheses, encoded names are measured by the decimal lengths before
 * their parts. The mangle style number selects which prefixes and separators count. Getting a
 * class from a virtual-table name undoes the static-name encoding, confirms the prefix, then finds
 * the class bounds and copies them. Symbol matching goes from exact names to qualified endings,
 * then to names without an instance suffix. The one piece of shared state is the last decoded
 * static name, which the next decoding releases.
 */
#include "symtab/symbols/stcppname.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stname.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/symbols/stvocab.h"

namespace {

// Nested template encodings deeper than this are taken as malformed, so a
// hostile name cannot exhaust the stack.
constexpr int32_t kMaxTemplateNesting = 64;

// Compares against the ASCII digits directly, so the result does not depend on the locale and a
// negative char is harmless.
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// An empty string passes, so a bare prefix such as "noname" or "__T" counts as generated just like
// one followed by a number.
bool only_digits(const char *p)
{
    for (; *p; ++p)
        if (!is_digit(*p))
            return false;
    return true;
}

// strncmp stops at the terminator of s, so a name shorter than the prefix simply does not match.
bool prefix(const char *s, const char *p)
{
    return strncmp(s, p, strlen(p)) == 0;
}

// At an "operator" that starts here: the position of its last letter, moved
// over " <", " >", " <<" or " >>" so that those operator names leave the
// template depth alone. Else -1.
int64_t skip_operator(const char *name, int64_t i)
{
    if (name[i] != 'o' || strncmp(name + i, "operator", 8) != 0)
        return -1;
    // Lands on the final "r" rather than after it, because the callers' loops add one before they
    // look at the next character.
    i += 7;
    // For "operator <<" this steps from "r" to the first "<", and the test below takes the second
    // one too. Left to the loop, those brackets would raise the depth and hide later separators.
    if (name[i + 1] == ' ' && (name[i + 2] == '<' || name[i + 2] == '>')) {
        i += 2;
        if (name[i + 1] == name[i])
            ++i;
    }
    return i;
}

// The i > 0 test keeps a leading "::" (global scope) from being taken as a separator with an empty
// qualifier before it. The caller has to check the depth itself.
bool top_level_colons(const char *name, int64_t i)
{
    return i > 0 && name[i] == ':' && name[i + 1] == ':';
}

// A balanced "[...]" group starting at i: the position of its "]" (or of the
// terminator when it never closes).
int64_t skip_square_group(const char *name, int64_t i)
{
    int32_t depth = 0;
    for (; name[i]; ++i) {
        if (name[i] == '[')
            ++depth;
        else if (name[i] == ']' && --depth == 0)
            return i;
    }
    // The last character, not the terminator: the caller's loop increments next and must land
    // exactly on the terminator to stop.
    return i - 1;
}

// Consumes one "<n><n characters>" item, so "3Foo" moves *pos by four. *pos is written only on
// success, which lets callers report or retry from the start of the malformed item.
int32_t length_prefixed(const char **pos)
{
    const char *p = *pos;
    if (!is_digit(*p))
        return 0;
    int64_t n = ST_ParseDecimal(&p);
    // strnlen looks at no more than n characters, so a length larger than the remaining text is
    // refused without reading past the terminator. A length of zero is refused as well.
    if (n <= 0 || static_cast<int64_t>(strnlen(p, static_cast<size_t>(n))) < n)
        return 0;
    *pos = p + n;
    return 1;
}

// Declared ahead because skip_part6 and skip_template call each other.
int32_t skip_template(int32_t style, const char *text, const char **end, int32_t nesting);

// One part of a style-6 qualified name: a template encoding or a
// length-prefixed name.
int32_t skip_part6(int32_t style, const char **pos, int32_t nesting)
{
    // The nesting count goes up here as well, so templates hidden inside a qualified name use up
    // the same limit as directly nested ones.
    if (**pos == 't') {
        const char *e = nullptr;
        if (!skip_template(style, *pos, &e, nesting + 1))
            return 0;
        *pos = e;
        return 1;
    }
    return length_prefixed(pos);
}

// Accepts "t", a run of argument codes, "_" and the length-prefixed template name. In "ti_3Foo"
// the "i" is one argument code, "_" ends the run and "3Foo" closes the encoding. *end stays null
// unless the whole form was read.
int32_t skip_template(int32_t style, const char *text, const char **end, int32_t nesting)
{
    *end = nullptr;
    if (!text || *text != 't' || nesting > kMaxTemplateNesting)
        return 0;
    const char *p = text + 1;
    for (;;) {
        char c = *p;
        if (is_digit(c)) {
            // A named type as argument. The loop continues at the character after the name.
            if (!length_prefixed(&p))
                return 0;
        } else if (c == 't') {
            // This branch must come before the isalpha one, which would otherwise swallow the "t"
            // as a one-letter code and misread the nested encoding.
            const char *e = nullptr;
            if (!skip_template(style, p, &e, nesting + 1))
                return 0;
            p = e;
        } else if (c == 'Q') {
            ++p;
            // The part count is a single digit from 1 to 9, followed directly by the parts:
            // "Q21A1B" holds the two parts "1A" and "1B".
            if (*p < '1' || *p > '9')
                return 0;
            int32_t n = *p++ - '0';
            for (int32_t k = 0; k < n; ++k)
                if (!skip_part6(style, &p, nesting))
                    return 0;
        } else if (isalpha(static_cast<unsigned char>(c))) {
            // Other letters are stepped over one at a time without checking that they form a
            // meaningful type code.
            ++p;
        } else {
            break;
        }
    }
    if (*p != '_')
        return 0;
    ++p;
    if (!length_prefixed(&p))
        return 0;
    *end = p;
    return 1;
}

// Owned by ST_NameFromStaticNameEncoding, which replaces it with each successful decoding. Code
// outside that function must not free the text.
char *g_staticName = nullptr;

// The length test comes first, since s + n - m would point before the string for a tail longer
// than s.
bool ends_with(const char *s, const char *tail, bool ci)
{
    size_t n = strlen(s), m = strlen(tail);
    if (m > n)
        return false;
    return ci ? gen_strncasecmp(s + n - m, tail, static_cast<int64_t>(m)) == 0 : strcmp(s + n - m, tail) == 0;
}

bool names_equal(const char *a, const char *b, bool ci)
{
    return ci ? ST_StrCaseCmp(a, b) == 0 : strcmp(a, b) == 0;
}

}  // namespace

// Digits beyond the limit are still consumed but no longer added, so *pos ends after the whole run
// even for an absurdly long number.
int64_t ST_ParseDecimal(const char **pos)
{
    if (!pos || !*pos)
        return 0;
    int64_t v = 0;
    const char *p = *pos;
    // The value stops growing once it reaches 2^40. One more step from just below that stays far
    // under the 64-bit limit, so the multiplication cannot overflow, and the result is still
    // larger than a plausible name length.
    for (; is_digit(*p); ++p)
        if (v < (INT64_C(1) << 40))
            v = v * 10 + (*p - '0');
    *pos = p;
    return v;
}

// A count of zero or less succeeds without moving *pos.
int32_t ST_SkipLengthPrefixedNames(const char **pos, int64_t count)
{
    if (!pos || !*pos)
        return 0;
    for (int64_t k = 0; k < count; ++k)
        if (!length_prefixed(pos))
            return 0;
    return 1;
}

// Remembers the last top-level "::" in q and the last top-level "<" in t, then cuts the name at
// one of them. For "A::B<int>" q is 1 and t is 4, so withTemplate gives "A::B" and otherwise "A".
char *ST_QualifierFromName(void *, const char *name, int32_t withTemplate)
{
    if (!name)
        return nullptr;
    // With the option on, parentheses are nesting like angle brackets, so "(anonymous
    // namespace)::f" yields "(anonymous namespace)". With it off, the first top-level "(" ends the
    // scan and the same name yields null.
    bool fix = STConfig_GetOption(ST_OPT_FIX_CPP11) != 0;
    int32_t depth = 0;
    int64_t q = -1, t = -1;
    for (int64_t i = 0; name[i]; ++i) {
        int64_t op = skip_operator(name, i);
        if (op >= 0) {
            i = op;
            continue;
        }
        char c = name[i];
        if (fix && c == '[') {
            // Bracketed text, such as an array bound or a generated label, may contain "<" or "::"
            // that must not affect the scan.
            i = skip_square_group(name, i);
            continue;
        }
        if (c == '(') {
            if (fix) {
                ++depth;
                continue;
            }
            if (depth == 0) {
                // In "A::f<int>(B)" the argument list belongs to a function with parameters, so it
                // is forgotten and the result is "A" even with withTemplate.
                t = -1;
                break;
            }
        } else if (c == ')' && fix) {
            if (depth > 0)
                --depth;
        } else if (c == '<') {
            if (depth == 0 && i > 0 && withTemplate)
                t = i;
            ++depth;
        } else if (c == '>') {
            // Stray closing brackets leave the depth at zero; a negative depth would make the
            // later top-level tests fail.
            if (depth > 0)
                --depth;
        } else if (depth == 0 && top_level_colons(name, i)) {
            q = i;
            // Steps over the second colon so that it is not examined again as a possible
            // separator.
            ++i;
        }
    }
    // The template position counts only when it lies after the last separator. In "A<int>::B" t is
    // 1 and q is 6, so the cut is at the separator and gives "A<int>".
    if (t >= 0 && t > q)
        return gen_strndup(name, t);
    return q >= 0 ? gen_strndup(name, q) : nullptr;
}

namespace {

// What the walk over a qualified name meets at template and parenthesis
// depth 0.
enum class TopLevel { TemplateOpen, ParamList, Colons };

// Walks the name left to right, operator names passed over, and tells the
// visitor of each top-level event with its position; the visitor's false
// ends the walk. A parameter list always ends it.
template <typename Visit>
void walk_top_level(const char *name, Visit &&visit)
{
    // Angle brackets and parentheses are counted separately, and a position is top-level only when
    // both are zero. A "(" inside template arguments therefore does not end the walk.
    int32_t depth = 0, parens = 0;
    for (int64_t i = 0; name[i]; ++i) {
        int64_t op = skip_operator(name, i);
        if (op >= 0) {
            i = op;
            continue;
        }
        char c = name[i];
        bool top = depth == 0 && parens == 0;
        if (c == '<') {
            // A "<" at the very start is not reported, since no name precedes it, but it still
            // raises the depth.
            if (top && i > 0 && !visit(TopLevel::TemplateOpen, i))
                return;
            ++depth;
        } else if (c == '>') {
            if (depth > 0)
                --depth;
        } else if (c == '(') {
            if (top) {
                visit(TopLevel::ParamList, i);
                return;
            }
            ++parens;
        } else if (c == ')') {
            if (parens > 0)
                --parens;
        } else if (top && top_level_colons(name, i)) {
            if (!visit(TopLevel::Colons, i))
                return;
            ++i;
        }
    }
}

}  // namespace

// The result points into name and lives as long as it does. For "A::B::C" and n = 2 it is "C".
const char *ST_NameAfterQualifiers(void *, const char *name, int32_t n)
{
    if (!name || n <= 0)
        return nullptr;
    int32_t found = 0;
    const char *after = nullptr;
    walk_top_level(name, [&](TopLevel what, int64_t i) {
        // The count is raised only for separator events because the first half of the condition is
        // tested first.
        if (what != TopLevel::Colons || ++found < n)
            return true;
        after = name + i + 2;
        return false;
    });
    return after;
}

// With withTemplate, "A<int>::B<int>" counts 4: two names and two argument lists.
// "A<int>::B<int>(C)" counts 3, because the list just before the parameters is taken back. An
// empty name counts as one part, a null one as none.
int32_t ST_CountNameQualifiers(void *, const char *name, int32_t withTemplate)
{
    if (!name)
        return 0;
    // pending holds the argument lists seen since the last separator, the ones a following
    // parameter list cancels.
    int32_t parts = 0, pending = 0;
    walk_top_level(name, [&](TopLevel what, int64_t) {
        switch (what) {
        case TopLevel::TemplateOpen:
            if (withTemplate) {
                ++parts;
                ++pending;
            }
            break;
        case TopLevel::ParamList:
            parts -= pending;
            break;
        case TopLevel::Colons:
            ++parts;
            pending = 0;
            break;
        }
        return true;
    });
    return parts + 1;
}

// After the style's own prefixes, looks for the "__" that joins a function name to its signature.
// "foo__3Bari" is a member because a class length follows, "foo__Fi" is not because "F" starts a
// plain parameter list.
int32_t ST_IsMemberMangledName(int32_t style, const char *name)
{
    if (!name || !*name)
        return 0;
    if (style == 2 && (prefix(name, "__") || prefix(name, "_._") || prefix(name, "_$_")))
        return 1;
    if (style != 2 && style != 5 && prefix(name, "__"))
        return 1;
    for (const char *p = strstr(name, "__"); p; p = strstr(p, "__")) {
        p += 2;
        // Extra underscores belong to the same separator, so "foo___3Bar" is judged by the "3".
        while (*p == '_')
            ++p;
        if (*p == 'F')
            return 0;
        if (*p == 'Q' || is_digit(*p))
            return 1;
    }
    return 0;
}

// Succeeds when a component begins with the marker, whether first or after a "::". An empty name
// also counts, a null one does not.
int32_t ST_NameHasNestedMarker(const char *name)
{
    if (!name)
        return 0;
    if (!*name || prefix(name, "__N"))
        return 1;
    for (const char *p = strstr(name, "::"); p; p = strstr(p + 2, "::"))
        if (prefix(p + 2, "__N"))
            return 1;
    return 0;
}

// A missing or empty name counts as unnamed. "_1" and "_12" match, "_1a" does not.
int32_t ST_IsUnnamedCTypeName(const char *name)
{
    if (!name || !*name)
        return 1;
    if (prefix(name, "_1"))
        return only_digits(name + 2);
    if (prefix(name, "noname"))
        return only_digits(name + 6);
    return 0;
}

int32_t ST_IsUnnamedCppTypeName(const char *name)
{
    if (!name || !*name)
        return 1;
    // Judges the last component alone, so a named type inside an unnamed scope is not reported.
    const char *last = gen_strrstr(name, "::");
    const char *c = last ? last + 2 : name;
    if (prefix(c, "__C"))
        return only_digits(c + 3);
    if (prefix(c, "[unnamed type")) {
        // 13 is the length of "[unnamed type". What follows must be "]" at once or a numbered
        // instance, as in "[unnamed type (instance 3)]"; trailing text makes the name an ordinary
        // one.
        const char *p = c + 13;
        if (strcmp(p, "]") == 0)
            return 1;
        if (!prefix(p, " (instance "))
            return 0;
        p += 11;
        if (!is_digit(*p))
            return 0;
        while (is_digit(*p))
            ++p;
        return strcmp(p, ")]") == 0;
    }
    return prefix(c, "__unnamed_type") || prefix(c, "__anon_union");
}

int32_t ST_IsGeneratedTName(const char *name)
{
    return name && prefix(name, "__T") && only_digits(name + 3);
}

// C++ is judged by the use name and C by the mangled name, matching the name each test is written
// for. Other languages answer 0.
int32_t ST_IsUnnamedTypeSym(const _ST_Sym *sym)
{
    if (!sym)
        return 0;
    int32_t lc = ST_LanguageFromSym(sym);
    if (lc == ST_LC_CPP)
        return ST_IsUnnamedCppTypeName(ST_UseNameFromSym(sym));
    if (lc == ST_LC_C)
        return ST_IsUnnamedCTypeName(ST_MangledNameFromSym(sym));
    return 0;
}

// Starts the nesting count at zero and works on a local end pointer, so end may be null when the
// caller needs just the verdict.
int32_t ST_SkipTemplateEncoding(int32_t style, const char *text, const char **end)
{
    const char *e = nullptr;
    int32_t r = skip_template(style, text, &e, 0);
    if (end)
        *end = r ? e : nullptr;
    return r;
}

const char *ST_NameFromStaticNameEncoding(const char *name)
{
    if (!name || !(prefix(name, "__STF__") || prefix(name, "__STV__")))
        return name;
    // Both accepted prefixes are seven characters long. "__STF__3Foo___x" then gives length 3,
    // "Foo", and the required "___" after it.
    const char *p = name + 7;
    if (!is_digit(*p))
        return name;
    int64_t n = ST_ParseDecimal(&p);
    if (n == 0 || static_cast<int64_t>(strnlen(p, static_cast<size_t>(n))) < n || !prefix(p + n, "___"))
        return name;
    // Copied before the old text is released, because name may itself point into the text kept
    // from the previous decoding.
    char *copy = gen_strndup(p, n);
    gen_free_hook(g_staticName);
    g_staticName = copy;
    return g_staticName;
}

// Strips the style's lead-in, then measures a qualified name, a length-prefixed name or a template
// encoding. Success can come with an empty range, where begin equals end, so callers must not take
// 0 as proof of a class name.
int32_t ST_ClassRangeFromMangledName(int32_t style, const char *name, const char **begin, const char **end)
{
    if (begin)
        *begin = nullptr;
    if (end)
        *end = nullptr;
    if (!name)
        return 1;
    const char *part;
    if (style == 2) {
        if (*name != '.' && *name != '$' && *name != '_')
            return 1;
        part = name + 1;
    } else if (style == 5) {
        part = name;
    } else {
        if (!prefix(name, "__"))
            return 1;
        part = name + 2;
    }
    const char *b = part, *e = part;
    if (*part == 'Q') {
        // For a qualified class the range begins at the lead-in, not at the "Q": "__Q2_1A1B" in
        // style 3 is returned whole.
        b = name;
        const char *p = part + 1;
        if (style == 6) {
            if (*p < '1' || *p > '9')
                return 1;
            int32_t n = *p++ - '0';
            for (int32_t k = 0; k < n; ++k)
                if (!skip_part6(style, &p, 0))
                    return 1;
        } else {
            // Outside style 6 the count may have several digits and needs a "_" after it to
            // separate it from the first length.
            if (!is_digit(*p))
                return 1;
            int64_t n = ST_ParseDecimal(&p);
            if (*p != '_')
                return 1;
            ++p;
            if (!ST_SkipLengthPrefixedNames(&p, n))
                return 1;
        }
        e = p;
    } else if (is_digit(*part)) {
        const char *p = part;
        if (!length_prefixed(&p))
            return 1;
        e = p;
        // In styles 0 and 1 a further "__" means more parts follow, and the lead-in is kept:
        // "__3Foo__3Bar" gives "__3Foo", while "__3Foo" alone gives "3Foo".
        if ((style == 0 || style == 1) && strstr(part, "__"))
            b = name;
    } else if (style == 6 && *part == 't') {
        if (!ST_SkipTemplateEncoding(style, part, &e))
            return 1;
    } else if (style != 2 && style != 5) {
        // Without a recognised form the part runs up to the next "__"; when there is none the
        // range is empty.
        const char *sep = strstr(part, "__");
        e = sep ? sep : part;
    }
    if (begin)
        *begin = b;
    if (end)
        *end = e;
    return 0;
}

int32_t ST_IsVtableName(int32_t style, const char *name)
{
    if (!name)
        return 0;
    switch (style) {
    case 2:
        // name[3] can be read because the three-character prefix has already matched; at worst it
        // is the terminator.
        return (prefix(name, "_vt") && (name[3] == '.' || name[3] == '$')) || prefix(name, "__vt_");
    case 5:
        return prefix(name, "_ZTV");
    case 6:
        return prefix(name, "__vt__");
    default:
        return prefix(ST_NameFromStaticNameEncoding(name), "__vtbl__");
    }
}

// Returns a new string in encoded form, such as "3Foo" for "_ZTV3Foo" in style 5, or null when the
// name is not a virtual table of that style.
char *ST_ClassNameFromVtableName(int32_t style, const char *name)
{
    const char *s = ST_NameFromStaticNameEncoding(name);
    if (!s || !ST_IsVtableName(style, s))
        return nullptr;
    const char *b = nullptr, *e = nullptr;
    size_t len = strlen(s);
    switch (style) {
    case 2: {
        // Both offsets land on the separator ("_", "." or "$"), which the style 2 class range
        // expects as its first character.
        const char *start = prefix(s, "__vt") ? s + 4 : s + 3;
        if (!*start || ST_ClassRangeFromMangledName(style, start, &b, &e) != 0)
            return nullptr;
        break;
    }
    case 3:
        // Removes "__vtbl" but leaves the following underscores, so "__vtbl__3Foo" becomes
        // "__3Foo".
        b = s + (len < 6 ? len : 6);
        e = s + len;
        break;
    case 5:
        b = s + 4;
        e = s + len;
        break;
    case 6: {
        const char *last = gen_strrstr(s, "__");
        if (!last || ST_ClassRangeFromMangledName(style, last, &b, &e) != 0)
            return nullptr;
        break;
    }
    default: {
        // Walks successive class parts and keeps the last one. In style 0, "__vtbl__3Foo__3Bar"
        // passes "__3Foo" and ends with "3Bar".
        const char *p = s + (len < 6 ? len : 6);
        while (*p) {
            const char *nb = nullptr, *ne = nullptr;
            // The end must lie beyond p, otherwise the loop would make no progress.
            if (ST_ClassRangeFromMangledName(style, p, &nb, &ne) != 0 || ne <= p)
                break;
            b = nb;
            e = ne;
            p = ne;
        }
        if (!b)
            return nullptr;
        break;
    }
    }
    return gen_strndup(b, e - b);
}

int32_t ST_IsVptrMemberName(int32_t style, const char *name)
{
    if (!name || *name != '_')
        return 0;
    if (style == 2 || style == 5)
        return prefix(name, "_vptr") && (name[5] == '.' || name[5] == '$');
    if (style == 6)
        return strcmp(name, "__vftptr") == 0;
    return strcmp(name, "__vptr") == 0;
}

// Style 5 is not recognised here at all, and in style 2 only destructors have a telling prefix, so
// asking for constructors there gives 0.
int32_t ST_IsCtorOrDtorName(int32_t style, const char *name, int32_t wantConstructor, int32_t wantDestructor)
{
    if (!name || style == 5)
        return 0;
    if (style == 2)
        return wantDestructor && prefix(name, "_._");
    return (wantConstructor && prefix(name, "__ct__")) || (wantDestructor && prefix(name, "__dt__"));
}

int32_t ST_IsVirtualParentClassSym(const _ST_Sym *sym)
{
    return sym && sym->st == ST_ST_PARENT_CLASS && ST_IsVirtualFromAttr(sym->attributes) != 0;
}

// Accepts the suffix only at the very end of the name, with optional spaces around the
// parenthesis. "Foo (instance 3)" gives "Foo" and 3; "Foo (instance 3)::x" gives null and leaves
// *instance at -1.
char *ST_NameWithoutInstanceSuffix(const char *name, int32_t *instance)
{
    if (instance)
        *instance = -1;
    if (!name)
        return nullptr;
    const char *at = strstr(name, " (instance ");
    if (!at)
        return nullptr;
    const char *p = at + 11;
    char *after = nullptr;
    // Base 0 also accepts hexadecimal and octal, so "0x10" is instance 16. after equal to p means
    // there was no number.
    long n = strtol(p, &after, 0);
    if (after == p)
        return nullptr;
    p = after;
    while (*p == ' ')
        ++p;
    if (*p != ')')
        return nullptr;
    ++p;
    while (*p == ' ')
        ++p;
    if (*p)
        return nullptr;
    if (instance)
        *instance = static_cast<int32_t>(n);
    const char *stop = at;
    while (stop > name && stop[-1] == ' ')
        --stop;
    return gen_strndup(name, stop - name);
}

// A null search matches whatever the symbol is called, and that is decided before the missing use
// name is refused.
int32_t ST_NameMatches(const char *useName, const char *mangledName, const char *search, int32_t lc,
                       int32_t allowQualified)
{
    if (!search)
        return 1;
    if (!useName)
        return 0;
    bool ci = !ST_IsCaseSensitiveLanguage(lc);
    if (names_equal(search, useName, ci) || (mangledName && names_equal(search, mangledName, ci)))
        return 1;
    if (lc != ST_LC_CPP || !allowQualified)
        return 0;
    if (*search == ':')
        return ends_with(useName, search, ci);
    // The added "::" forces the match to begin at a component: "f" matches "A::f" but not "A::xf".
    // A search that already begins with ":" is compared as it stands.
    char *qualified = gen_strconcat("::", search);
    bool r = ends_with(useName, qualified, ci);
    gen_free_hook(qualified);
    return r;
}

// A null symbol fails even for a null search, unlike in ST_NameMatches.
int32_t ST_SymNameMatches(const _ST_Sym *sym, const char *search, int32_t allowQualified)
{
    if (!sym)
        return 0;
    if (!search)
        return 1;
    int32_t lc = ST_LanguageFromDbg(sym->dbg);
    const char *use = ST_UseNameFromSym(sym);
    const char *mangled = ST_MangledNameFromSym(sym);
    if (ST_NameMatches(use, mangled, search, lc, allowQualified))
        return 1;
    if (lc != ST_LC_CPP)
        return 0;
    int32_t instance;
    // The second attempt lets a search for "Foo" find "Foo (instance 2)". The instance number
    // itself is not used.
    char *plain = ST_NameWithoutInstanceSuffix(use, &instance);
    if (!plain)
        return 0;
    int32_t r = ST_NameMatches(plain, mangled, search, lc, allowQualified);
    gen_free_hook(plain);
    return r;
}

// Tries the search as given, then qualified by the procedure: within "A::f" the search "x" is
// tried again as "A::f::x".
int32_t ST_SymNameMatchesInProc(const ST_Proc *proc, const _ST_Sym *sym, const char *search)
{
    if (ST_SymNameMatches(sym, search, 1))
        return 1;
    if (!proc || !search || ST_LanguageFromProc(proc) != ST_LC_CPP)
        return 0;
    char *qualified = gen_strconcat3(ST_UseNameFromProc(proc), "::", search);
    int32_t r = ST_SymNameMatches(sym, qualified, 1);
    gen_free_hook(qualified);
    return r;
}
