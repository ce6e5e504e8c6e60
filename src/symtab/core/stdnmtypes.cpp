// Type, class and source-file lookups of one program symbol file.
#include "symtab/core/stdnmtypes.h"

#include <cstring>
#include <initializer_list>

#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stlist.h"
#include "symtab/core/stname.h"
#include "symtab/files/stdnm.h"

namespace {

// Finds types, classes and source files of one .dnm by binary search over its sorted index tables.
// TypeOrder and FileOrder present a table as positions that lead to records, and an index value
// outside the record array reads as null, which ends a binary search. Class lookups probe for a
// name prefix and then look at neighbouring entries to learn whether the answer is ambiguous. The
// lookup by unqualified name uses its own index, ordered from the end of the name, which is built
// on first use and kept in the STDnm. Results point into the STDnm's own arrays.
enum : int32_t { ST_OPT_FIX_CLASS_NAME_SEARCH = 126 };

const char *text(const STDnm *dnm, ST_Iss h)
{
    const char *s = ST_StringFromTableIss(dnm, h);
    return s ? s : "";
}

bool empty(const char *s)
{
    return !s || !*s;
}

// One sorted view of the types: by use name (the index, or the table itself
// for old files) or by mangled name. Entries outside the table read null.
struct TypeOrder {
    STDnm *d;
    bool mangled;

    int32_t count() const
    {
        if (mangled)
            return d->typesByMangledNameCount;
        return d->version >= 28 ? d->typesByUseNameCount : d->typesCount;
    }
    ST_Type *at(int32_t p) const
    {
        if (p < 0 || p >= count())
            return nullptr;
        // Two ranges are checked: p against the view, then the value found there against the types
        // array. Before version 28 the use-name position is itself the type index.
        int32_t i = mangled ? d->typesByMangledName[p] : d->version >= 28 ? d->typesByUseName[p] : p;
        return i >= 0 && i < d->typesCount ? &d->types[i] : nullptr;
    }
    const char *name(const ST_Type *t) const { return text(d, mangled ? t->mangledName : t->useName); }
};

bool kind_matches(int32_t want, int32_t kind)
{
    // A wanted kind of 0 accepts whatever is found, and a search for ST_STM_ENUM_VAL also accepts
    // ST_STM_DOUBLE_VAL, but not the reverse.
    return want == 0 || want == kind || (want == ST_STM_ENUM_VAL && kind == ST_STM_DOUBLE_VAL);
}

// Binary search by name and kind with the restart over the equally named
// range for the second and third kinds.
ST_Type *type_by_name(const TypeOrder &o, const char *name, int32_t ci, const int32_t kinds[3])
{
    if (empty(name))
        return nullptr;
    int32_t lo = 0, hi = o.count() - 1;
    bool ranged = false;
    int32_t rangeLo = 0, rangeHi = -1;
    for (int32_t k = 0; k < 3; ++k) {
        int32_t want = kinds[k];
        if (k > 0) {
            // If the first pass met no equal name, another kind cannot help either.
            if (!ranged || want == 0)
                return nullptr;
            lo = rangeLo, hi = rangeHi;
        }
        while (lo <= hi) {
            int32_t mid = lo + (hi - lo) / 2;
            ST_Type *t = o.at(mid);
            if (!t)
                return nullptr;
            int32_t exact = 0;
            int32_t r = ST_StrCaseCmpWithExact(name, o.name(t), &exact);
            if (r == 0) {
                if (!ranged) {
                    ranged = true;
                    // Saved at the first equal name, before kind or case narrows the bounds. Up to
                    // then just unequal names were cut off, so this range still holds all entries
                    // with the name, and the later kinds can start from it.
                    rangeLo = lo, rangeHi = hi;
                }
                if (kind_matches(want, t->stm)) {
                    if (ci || exact == 0)
                        return t;
                    // The right kind but other letter case: the exact comparison now says which
                    // way to go on.
                    r = exact;
                } else {
                    // Equal names are ordered by kind, so the kind decides the direction.
                    r = want < t->stm ? -1 : 1;
                }
            }
            if (r < 0)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
    }
    return nullptr;
}

// Lower bound of a case-insensitive prefix in a sorted view; -1 unless the
// entry there begins with the prefix.
template <class NameAt>
int32_t prefix_position(int32_t n, const char *prefix, NameAt name_at)
{
    if (!prefix || n <= 0)
        return -1;
    int32_t lo = 0, hi = n;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        const char *s = name_at(mid);
        if (!s)
            return -1;
        if (ST_StrCasePrefixCmp(prefix, s, nullptr) > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo equals n when every entry sorts before the prefix, so it must be checked before the name
    // is read.
    const char *s = lo < n ? name_at(lo) : nullptr;
    return s && ST_StrCaseHasPrefix(s, prefix) ? lo : -1;
}

bool has_prefix(const char *s, const char *prefix, int32_t ci)
{
    return ci ? ST_StrCaseHasPrefix(s, prefix) != 0 : ST_StrHasPrefix(s, prefix) != 0;
}

bool same_name(const char *a, const char *b, int32_t ci)
{
    return ci ? ST_StrCaseCmp(a, b) == 0 : strcmp(a, b) == 0;
}

// Binary search for a class: a probe that begins with the name and has the
// wanted kind (and, with depth >= 0, that depth) is the hit; its position.
int32_t class_probe(const TypeOrder &o, const char *name, int32_t ci, const int32_t kinds[3], int32_t depth)
{
    int32_t lo = 0, hi = o.count() - 1;
    bool ranged = false;
    int32_t rangeLo = 0, rangeHi = -1;
    for (int32_t k = 0; k < 3; ++k) {
        int32_t want = kinds[k];
        if (k > 0) {
            if (!ranged || want == 0)
                return -1;
            lo = rangeLo, hi = rangeHi;
        }
        while (lo <= hi) {
            int32_t mid = lo + (hi - lo) / 2;
            ST_Type *t = o.at(mid);
            if (!t)
                return -1;
            const char *s = o.name(t);
            if (has_prefix(s, name, ci) && t->stm == want && (depth < 0 || ST_ClassNameDepth(s) == depth))
                return mid;
            int32_t exact = 0;
            int32_t r = ST_StrCaseCmpWithExact(name, s, &exact);
            if (r == 0) {
                if (!ranged) {
                    ranged = true;
                    rangeLo = lo, rangeHi = hi;
                }
                // The name is equal but the entry was refused: go by kind first, then by exact
                // case when case matters.
                r = want != t->stm ? (want < t->stm ? -1 : 1) : ci ? -1 : exact;
                // A zero would fall through to the upper half below, so it is turned into a step
                // to the lower half.
                if (r == 0)
                    r = -1;
            }
            if (r < 0)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
    }
    return -1;
}

// Looks through the whole run of names with the prefix and keeps those of the name's own depth.
// For "Foo" and the run Foo, Foo::Bar, Foobar the depths are 1, 2 and 1: Foo is the result,
// Foo::Bar is skipped and Foobar makes the answer ambiguous. *ambiguous is only ever set to 1, so
// the caller must clear it first.
ST_Type *class_search(const TypeOrder &o, const char *name, int32_t ci, const int32_t kinds[3],
                      int32_t *ambiguous, STList *list)
{
    int32_t depth = ST_ClassNameDepth(name);
    int32_t m = class_probe(o, name, ci, kinds, -1);
    if (m < 0)
        return nullptr;
    // Widening tests just the name, so the run may also hold entries of kinds that were not asked
    // for.
    int32_t first = m, last = m;
    while (first > 0 && o.at(first - 1) && has_prefix(o.name(o.at(first - 1)), name, ci))
        --first;
    while (o.at(last + 1) && has_prefix(o.name(o.at(last + 1)), name, ci))
        ++last;
    ST_Type *result = nullptr;
    const char *previous = nullptr;
    for (int32_t p = first; p <= last; ++p) {
        ST_Type *t = o.at(p);
        const char *s = o.name(t);
        if (ST_ClassNameDepth(s) != depth)
            continue;
        if (!result) {
            result = t;
            previous = s;
            // With neither a list nor an ambiguity flag to fill, the first match settles the
            // answer.
            if (list)
                STList_DataAdd(list, t);
            else if (!ambiguous)
                return t;
            continue;
        }
        // Several entries may carry one name; a repeat is neither listed nor counted as ambiguous.
        // Comparing with the last kept name is enough because equal names are adjacent.
        if (same_name(s, previous, ci))
            continue;
        if (ambiguous)
            *ambiguous = 1;
        if (!list)
            return result;
        STList_DataAdd(list, t);
        previous = s;
    }
    return result;
}

// The older search: the hit must have the name's depth; a neighbour that
// passes the same test makes the answer ambiguous, unless its name is the
// found one's followed by "::".
ST_Type *old_class_search(const TypeOrder &o, const char *name, int32_t ci, const int32_t kinds[3],
                          int32_t *ambiguous)
{
    int32_t depth = ST_ClassNameDepth(name);
    int32_t m = class_probe(o, name, ci, kinds, depth);
    if (m < 0)
        return nullptr;
    ST_Type *found = o.at(m);
    if (ambiguous) {
        const char *fs = o.name(found);
        size_t fl = strlen(fs);
        // Just the direct neighbours are examined; at() gives null beyond either end of the view.
        for (int32_t p : {m - 1, m + 1}) {
            ST_Type *t = o.at(p);
            if (!t)
                continue;
            const char *s = o.name(t);
            if (!has_prefix(s, name, ci) || t->stm != found->stm || ST_ClassNameDepth(s) != depth)
                continue;
            // The prefix test must come first: it guarantees that s has at least fl characters, so
            // s + fl stays inside the string.
            if (has_prefix(s, fs, ci) && strncmp(s + fl, "::", 2) == 0)
                continue;
            if (!same_name(s, fs, ci))
                *ambiguous = 1;
        }
    }
    return found;
}

// Entries of the reverse-name index: the type index in the low word, the
// name length in the high word.
int32_t rev_type(uint64_t e)
{
    return static_cast<int32_t>(static_cast<uint32_t>(e));
}
int32_t rev_length(uint64_t e)
{
    return static_cast<int32_t>(e >> 32);
}

const char *rev_name(STDnm *d, uint64_t e)
{
    int32_t i = rev_type(e);
    return i >= 0 && i < d->typesCount ? text(d, d->types[i].useName) : nullptr;
}

// The stored lengths give the ends from which the names are compared backwards. Entries without a
// name sort first, and names that differ just in case are ordered by the exact result, which the
// case-sensitive lookup steers by.
int32_t compare_rev(void *context, const void *a, const void *b)
{
    STDnm *d = static_cast<STDnm *>(context);
    uint64_t x = *static_cast<const uint64_t *>(a), y = *static_cast<const uint64_t *>(b);
    const char *s = rev_name(d, x), *t = rev_name(d, y);
    if (!s || !t)
        return (s != nullptr) - (t != nullptr);
    int32_t exact = 0;
    int32_t r = ST_ReverseStrCaseCmp(s, s + rev_length(x), t, t + rev_length(y), &exact);
    return r != 0 ? r : exact;
}

// Swaps one 8-byte entry as two 32-bit halves and ignores the size argument, so it fits this index
// alone.
void swap_rev(void *a, void *b, uint64_t)
{
    uint32_t *x = static_cast<uint32_t *>(a), *y = static_cast<uint32_t *>(b);
    for (int32_t k = 0; k < 2; ++k) {
        uint32_t v = x[k];
        x[k] = y[k];
        y[k] = v;
    }
}

// Whether the entry's name ends with the text (exactly unless ci).
bool rev_ends_with(STDnm *d, uint64_t e, const char *name, int32_t len, int32_t ci)
{
    const char *s = rev_name(d, e);
    int32_t n = rev_length(e);
    // The stored length is checked against the real string, since the tail is located from it. For
    // "ns::Foo" with n 7 and len 3, the tail starts at offset 4.
    if (!s || n < 0 || n < len || static_cast<int32_t>(strlen(s)) < n)
        return false;
    const char *tail = s + n - len;
    return ci ? strncasecmp(tail, name, static_cast<size_t>(len)) == 0
              : strncmp(tail, name, static_cast<size_t>(len)) == 0;
}

struct FileOrder {
    STDnm *d;
    int32_t which;  // 0 base, 1 relative, 2 full name

    int32_t count() const
    {
        return which == 0 ? d->filesByBaseNameCount : which == 1 ? d->filesByRelNameCount : d->filesByFullNameCount;
    }
    ST_SourceFile *at(int32_t p) const
    {
        if (p < 0 || p >= count())
            return nullptr;
        const int32_t *index = which == 0 ? d->filesByBaseName : which == 1 ? d->filesByRelName : d->filesByFullName;
        int32_t i = index[p];
        return i >= 0 && i < d->sourceFilesCount ? &d->sourceFiles[i] : nullptr;
    }
    const char *name(const ST_SourceFile *f) const
    {
        if (which == 0)
            return text(d, f->baseName);
        if (which == 1)
            return text(d, f->relName);
        const char *full = text(d, f->fullName);
        // With bit 2 of headerFlags set, an empty full name is replaced by the relative one.
        // find() compares these same names, so the full-name index has to be ordered with that
        // replacement in mind.
        return !*full && (d->headerFlags & 2) ? text(d, f->relName) : full;
    }
    // Position of an equal entry, or -1.
    int32_t find(const char *key) const
    {
        int32_t lo = 0, hi = count() - 1;
        while (lo <= hi) {
            int32_t mid = lo + (hi - lo) / 2;
            ST_SourceFile *f = at(mid);
            if (!f)
                return -1;
            int32_t r = ST_PathCaseCmp(key, name(f));
            if (r < 0)
                hi = mid - 1;
            else if (r > 0)
                lo = mid + 1;
            else
                return mid;
        }
        return -1;
    }
};

ST_SourceFile *file_by(STDnm *d, const char *name, int32_t which)
{
    if (!d || empty(name))
        return nullptr;
    FileOrder o{d, which};
    // A miss gives position -1, which at() turns into null.
    return o.at(o.find(name));
}

int32_t file_prefix(STDnm *d, const char *prefix, int32_t which)
{
    if (!d)
        return -1;
    FileOrder o{d, which};
    return prefix_position(o.count(), prefix, [&](int32_t p) {
        ST_SourceFile *f = o.at(p);
        return f ? o.name(f) : nullptr;
    });
}

}  // namespace

ST_Type *STDnm_TypeFromUseNameIndex(STDnm *dnm, int32_t position)
{
    // -1, the result of a failed prefix search, is accepted silently; other positions out of range
    // are reported.
    if (!dnm || position == -1)
        return nullptr;
    if (dnm->version < 28)
        return ST_IserTypeFromIIserType(dnm, position);
    if (position < 0 || position >= dnm->typesByUseNameCount) {
        ST_Error("bad iIserType (%d)", position);
        return nullptr;
    }
    return TypeOrder{dnm, false}.at(position);
}

ST_Type *STDnm_TypeFromUseName(STDnm *dnm, const char *name, int32_t ci, int32_t kind, int32_t kind2,
                               int32_t kind3)
{
    const int32_t kinds[3] = {kind, kind2, kind3};
    return dnm ? type_by_name(TypeOrder{dnm, false}, name, ci, kinds) : nullptr;
}

ST_Type *STDnm_TypeFromUseNameAndKind(STDnm *dnm, const char *name, int32_t ci, int32_t kind)
{
    return STDnm_TypeFromUseName(dnm, name, ci, kind, 0, 0);
}

ST_Type *STDnm_TypeFromMangledName(STDnm *dnm, const char *name, int32_t ci, int32_t kind, int32_t kind2,
                                   int32_t kind3)
{
    const int32_t kinds[3] = {kind, kind2, kind3};
    return dnm ? type_by_name(TypeOrder{dnm, true}, name, ci, kinds) : nullptr;
}

ST_Type *STDnm_TypeFromMangledNameAndKind(STDnm *dnm, const char *name, int32_t ci, int32_t kind)
{
    return STDnm_TypeFromMangledName(dnm, name, ci, kind, 0, 0);
}

// The result is a position in the use-name view, not a type index; STDnm_TypeFromUseNameIndex
// turns it into the type.
int32_t STDnm_TypeIndexFromUseNamePrefix(STDnm *dnm, const char *prefix)
{
    if (!dnm)
        return -1;
    TypeOrder o{dnm, false};
    return prefix_position(o.count(), prefix, [&](int32_t p) {
        ST_Type *t = o.at(p);
        return t ? o.name(t) : nullptr;
    });
}

// Counts the levels of a name: one to start with, one for each "::" after the beginning and one
// for each outer template argument list. "std::vector<int>" gives 1 + 1 + 1 = 3. Null gives 0 and
// an empty name 1.
int32_t ST_ClassNameDepth(const char *name)
{
    if (!name)
        return 0;
    int32_t depth = 1, angle = 0, paren = 0, sinceSeparator = 0;
    for (int32_t i = 0; name[i]; ++i) {
        char c = name[i];
        // In "operator <" or "operator >>" the signs belong to the operator's name. They are
        // skipped, one or two at a time, since a "<" taken for a bracket would hide the rest of
        // the name from the count.
        if (c == ' ' && i >= 8 && strncmp(name + i - 8, "operator", 8) == 0 &&
            (name[i + 1] == '<' || name[i + 1] == '>')) {
            i += name[i + 2] == name[i + 1] ? 2 : 1;
            continue;
        }
        if (angle == 0 && paren == 0) {
            if (c == ':' && name[i + 1] == ':') {
                // A leading "::" adds no level.
                if (i > 0) {
                    ++depth;
                    sinceSeparator = 0;
                }
                ++i;
                continue;
            }
            if (c == '(') {
                // An outer "(" starts the parameters and ends the count. Template arguments of the
                // function's own name are taken off again: "a::f<int>(int)" reaches 3 and ends at
                // 2, while in "a<int>::f(int)" the "::" has reset the counter and the result stays
                // 3.
                depth -= sinceSeparator;
                break;
            }
            if (c == '<' && i > 0) {
                ++depth;
                ++sinceSeparator;
            }
        }
        // Nesting is tracked so that "::", "<" and "(" inside template arguments are not counted.
        // paren rises only there, as an outer "(" has already ended the loop.
        if (c == '<')
            ++angle;
        else if (c == '>' && angle > 0)
            --angle;
        else if (c == '(')
            ++paren;
        else if (c == ')' && paren > 0)
            --paren;
    }
    return depth;
}

ST_Type *STDnm_ClassTypeFromNameWithKinds(STDnm *dnm, const char *name, int32_t ci, int32_t kind, int32_t kind2,
                                          int32_t kind3, int32_t *ambiguous, STList *list)
{
    if (!dnm || empty(name))
        return nullptr;
    const int32_t kinds[3] = {kind, kind2, kind3};
    TypeOrder o{dnm, false};
    // class_search fills the list itself, while the older search yields a single type that is
    // added below.
    if (STConfig_GetOption(ST_OPT_FIX_CLASS_NAME_SEARCH))
        return class_search(o, name, ci, kinds, ambiguous, list);
    ST_Type *t = old_class_search(o, name, ci, kinds, ambiguous);
    if (t && list)
        STList_DataAdd(list, t);
    return t;
}

ST_Type *STDnm_ClassTypeFromNameAndKind(STDnm *dnm, const char *name, int32_t ci, int32_t kind,
                                        int32_t *ambiguous, STList *list)
{
    return STDnm_ClassTypeFromNameWithKinds(dnm, name, ci, kind, 0, 0, ambiguous, list);
}

int32_t STDnm_BuildCppTypeRevNameIndex(STDnm *dnm)
{
    if (!dnm)
        return -1;
    // An index that already has entries is kept as it is, and a .dnm without types needs none;
    // both count as success.
    if (dnm->cppTypeRevIndexBuilt || dnm->cppTypesByRevUseNameCount > 0 || dnm->typesCount <= 0)
        return 0;
    // Set before the allocation, so a failed build is not tried again: later calls return 0 and
    // leave the index as it is.
    dnm->cppTypeRevIndexBuilt = 1;
    // Room is made for every type, as the number of qualified names is known only after the loop;
    // the count is then cut to n.
    if (STDnm_TableSizeTo(dnm, STDNM_CPP_TYPES_BY_REV_USE_NAME, dnm->typesCount) != 0)
        return -1;
    int32_t n = 0;
    for (int32_t i = 0; i < dnm->typesCount; ++i) {
        const char *s = text(dnm, dnm->types[i].useName);
        if (!strstr(s, "::"))
            continue;
        uint64_t length = strlen(s);
        dnm->cppTypesByRevUseName[n++] = (length << 32) | static_cast<uint32_t>(i);
    }
    STDnm_TableSetCount(dnm, STDNM_CPP_TYPES_BY_REV_USE_NAME, n);
    ST_Sort(dnm, dnm->cppTypesByRevUseName, n, sizeof(uint64_t), compare_rev, swap_rev);
    return 0;
}

ST_Type *STDnm_CppTypeFromUnqualifiedName(STDnm *dnm, const char *name, int32_t ci, int32_t kind,
                                          int32_t *ambiguous)
{
    if (!dnm || empty(name))
        return nullptr;
    STDnm_BuildCppTypeRevNameIndex(dnm);
    // Read after the build, which may have just created the table.
    const uint64_t *index = dnm->cppTypesByRevUseName;
    int32_t n = dnm->cppTypesByRevUseNameCount;
    int32_t len = static_cast<int32_t>(strlen(name));
    int32_t lo = 0, hi = n - 1, m = -1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        // The table may come from a damaged file: a length beyond the name
        // ends the search.
        const char *s = rev_name(dnm, index[mid]);
        int32_t sl = rev_length(index[mid]);
        if (!s || sl < 0 || static_cast<int32_t>(strlen(s)) < sl)
            return nullptr;
        int32_t exact = 0;
        // Read from the end, the wanted name is a prefix of every name that ends with it, so those
        // names lie together in this index.
        int32_t r = ST_ReverseStrCasePrefixCmp(name, name + len, s, s + sl, &exact);
        if (r == 0 && !ci)
            r = exact;
        if (r < 0)
            hi = mid - 1;
        else if (r > 0)
            lo = mid + 1;
        else {
            m = mid;
            break;
        }
    }
    if (m < 0)
        return nullptr;
    ST_Type *first = nullptr;
    auto examine = [&](int32_t p) -> ST_Type * {
        // The type index needs no check here because rev_ends_with, called before examine in both
        // loops, refuses an entry whose index is out of range.
        ST_Type *t = &dnm->types[rev_type(index[p])];
        const char *s = text(dnm, t->useName);
        int32_t sl = rev_length(index[p]);
        // The tail must be a whole component. For "Foo", "ns::Foo" has "::" at 7 - 3 - 2 = 2 and
        // passes, while "ns::MyFoo" has "My" at 9 - 3 - 2 = 4 and is refused.
        if (t->stm != kind || sl < len + 2 || strncmp(s + sl - len - 2, "::", 2) != 0)
            return nullptr;
        if (!first) {
            first = t;
            return nullptr;
        }
        // A second match ends the search and is itself returned, so an ambiguous answer is simply
        // one of the candidates.
        if (ambiguous)
            *ambiguous = 1;
        return t;
    };
    // The probe may have landed anywhere among the matching names, so both directions are walked
    // from it.
    for (int32_t p = m; p >= 0 && rev_ends_with(dnm, index[p], name, len, ci); --p)
        if (ST_Type *second = examine(p))
            return second;
    for (int32_t p = m + 1; p < n && rev_ends_with(dnm, index[p], name, len, ci); ++p)
        if (ST_Type *second = examine(p))
            return second;
    return first;
}

ST_SourceFile *STDnm_FileFromBaseName(STDnm *dnm, const char *name)
{
    return file_by(dnm, name, 0);
}

ST_SourceFile *STDnm_FileFromRelName(STDnm *dnm, const char *name)
{
    return file_by(dnm, name, 1);
}

ST_SourceFile *STDnm_FileFromFullName(STDnm *dnm, const char *name)
{
    return file_by(dnm, name, 2);
}

ST_SourceFile *STDnm_FileFromPath(STDnm *dnm, const char *path)
{
    if (!dnm || empty(path) || (!strchr(path, '/') && !strchr(path, '\\')))
        return nullptr;
    bool anyHost = STConfig_GetOption(ST_OPT_FIX_ANY_HOST_PATH) != 0;
    const char *key = path;
    // key ends up behind the last separator, so "c:\src\a.c" gives "a.c". A colon counts as a
    // separator just in second place, as after a drive letter, unless the option allows it
    // anywhere.
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\' || (*p == ':' && (anyHost || p == path + 1)))
            key = p + 1;
    FileOrder o{dnm, 0};
    int32_t m = o.find(key);
    if (m < 0)
        return nullptr;
    // The base name only selects candidates; the comparison of the path with the full name decides
    // between files of the same name in different directories.
    auto fits = [&](ST_SourceFile *f) {
        return ST_StrTailEqual(path, -1, text(dnm, f->fullName), -1, -1) != 0;
    };
    // find() may land in the middle of equal base names, so the run is followed upwards from m and
    // then downwards from m - 1.
    for (int32_t p = m;; ++p) {
        ST_SourceFile *f = o.at(p);
        if (!f || ST_PathCaseCmp(key, o.name(f)) != 0)
            break;
        if (fits(f))
            return f;
    }
    for (int32_t p = m - 1;; --p) {
        ST_SourceFile *f = o.at(p);
        if (!f || ST_PathCaseCmp(key, o.name(f)) != 0)
            break;
        if (fits(f))
            return f;
    }
    return nullptr;
}

// Gives a position in filesByBaseName, not a source file index; the entry stored there is the
// index.
int32_t STDnm_FileIndexFromBaseNamePrefix(STDnm *dnm, const char *prefix)
{
    return file_prefix(dnm, prefix, 0);
}

int32_t STDnm_FileIndexFromRelNamePrefix(STDnm *dnm, const char *prefix)
{
    return file_prefix(dnm, prefix, 1);
}
