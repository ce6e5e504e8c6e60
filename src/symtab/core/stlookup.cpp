/*
 * Answers which section, link label, stub, dlo file or hash define of one loaded symbol file has a
 * given address, name, register or number. Some tables are scanned; for others a binary search
 * runs over an index table of record numbers, and it must compare keys in the order its index was
 * sorted by. STDnm_SortSections sets sectionsOverlap, which decides how STDnm_SortLinkLabelsByAdr
 * splits its index and how address searches treat wantCode, so sections are sorted first. Some
 * searches remember their last result in lookupCaches, so even a lookup can write to the file
 * record.
 */
#include "symtab/core/stlookup.h"

#include <cstring>
#include <initializer_list>

#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stlist.h"
#include "symtab/core/stname.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stdnm.h"
#include "symtab/files/stxof.h"
#include "target/records/gadr.h"

namespace {

enum : int32_t {
    OPT_RESOLVE_INLINED_LINK_LABEL = 88,
    LLC_PROCEDURE = 2,
    LLC_UNDEFINED = 11,
    SC_TEXT = 1,
    SC_REGISTER = 4,
    SC_INFO = 11,
    SC_DATA_IN_TEXT = 16,
    SC_REG_PLUS_OFFSET = 19,
};

bool is_code_sc(uint8_t sc)
{
    return sc == SC_TEXT || sc == SC_DATA_IN_TEXT;
}

const char *text(const STDnm *dnm, ST_Iss h)
{
    const char *s = ST_StringFromTableIss(dnm, h);
    return s ? s : "";
}

// The entries of an index table and their number; null/0 when absent.
const int32_t *index_of(const STDnm *dnm, int32_t table, int32_t *n)
{
    *n = *STDnm_TableCountSlot(const_cast<STDnm *>(dnm), table);
    const int32_t *e = static_cast<const int32_t *>(*STDnm_TablePointerSlot(const_cast<STDnm *>(dnm), table));
    // A count without a table is dropped to 0, so callers that loop or search up to n never touch
    // the null pointer.
    if (!e)
        *n = 0;
    return e;
}

// The record an index entry names, or null when it lies outside the table.
ST_LinkLabel *label_at(STDnm *dnm, int32_t i)
{
    return i >= 0 && i < dnm->linkLabelsCount ? &dnm->linkLabels[i] : nullptr;
}

ST_LinkageStub *stub_at(STDnm *dnm, int32_t i)
{
    return i >= 0 && i < dnm->stubsCount ? &dnm->stubs[i] : nullptr;
}

// The label at position p of an index, or null.
// Binary search over an index table: order(record) is negative when the key
// sorts before the record, positive after, 0 on a hit. An entry outside its
// table ends the search as a miss.
template <class R, class At, class Order>
R *find_in_index(STDnm *d, int32_t table, At at, Order order)
{
    int32_t n;
    const int32_t *index = index_of(d, table, &n);
    int32_t lo = 0, hi = n - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        R *x = at(d, index[mid]);
        if (!x)
            return nullptr;
        // The result is 64 bits wide so that callers may subtract two 32-bit keys: 2000000000 -
        // (-2000000000) would not fit in 32 bits and could send the search the wrong way.
        int64_t r = order(x);
        if (r < 0)
            hi = mid - 1;
        else if (r > 0)
            lo = mid + 1;
        else
            return x;
    }
    return nullptr;
}

ST_LinkLabel *label_in(STDnm *dnm, const int32_t *index, int32_t n, int32_t p)
{
    return p >= 0 && p < n ? label_at(dnm, index[p]) : nullptr;
}

int32_t three_way_u64(uint64_t a, uint64_t b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

int32_t three_way_i64(int64_t a, int64_t b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

// Case-insensitive name order with the llc byte and the exact tie-break;
// sets mark in the third flag byte of two labels that are fully equal.
int32_t labels_by_name(STDnm *d, int32_t a, int32_t b, bool mangled, uint8_t mark)
{
    ST_LinkLabel *x = label_at(d, a), *y = label_at(d, b);
    if (!x || !y)
        return (x != nullptr) - (y != nullptr);
    // The keys are the name without case, then llc, then the exact spelling. by_name walks the
    // index by the same three keys, so a change here needs the same change there.
    int32_t exact = 0;
    int32_t r = ST_StrCaseCmpWithExact(text(d, mangled ? x->mangledName : x->useName),
                                       text(d, mangled ? y->mangledName : y->useName), &exact);
    if (r != 0)
        return r;
    if (x->llc != y->llc)
        return x->llc - y->llc;
    // Comparing has a side effect: while an index is sorted, labels that turn out to share name
    // and llc are marked in their own records, which is why the labels are not const.
    if (exact == 0) {
        x->flagsC |= mark;
        y->flagsC |= mark;
    }
    return exact;
}

int32_t idx(const void *p)
{
    return *static_cast<const int32_t *>(p);
}

STDnm *dnm_of(void *context)
{
    return static_cast<STDnm *>(context);
}

int32_t files_by(STDnm *d, int32_t a, int32_t b, int32_t which)
{
    auto at = [d](int32_t i) { return i >= 0 && i < d->sourceFilesCount ? &d->sourceFiles[i] : nullptr; };
    ST_SourceFile *x = at(a), *y = at(b);
    if (!x || !y)
        return (x != nullptr) - (y != nullptr);
    auto name = [&](ST_SourceFile *f) {
        return text(d, which == 0 ? f->baseName : which == 1 ? f->relName : f->fullName);
    };
    return ST_PathCmp(name(x), name(y));
}

int32_t types_by(STDnm *d, int32_t a, int32_t b, bool mangled)
{
    auto at = [d](int32_t i) { return i >= 0 && i < d->typesCount ? &d->types[i] : nullptr; };
    ST_Type *x = at(a), *y = at(b);
    if (!x || !y)
        return (x != nullptr) - (y != nullptr);
    int32_t exact = 0;
    int32_t r = ST_StrCaseCmpWithExact(text(d, mangled ? x->mangledName : x->useName),
                                       text(d, mangled ? y->mangledName : y->useName), &exact);
    if (r != 0)
        return r;
    if (x->stm != y->stm)
        return x->stm - y->stm;
    return exact;
}

// Despite its name, the field is in use: it is the second sort key of the labels ordered by
// register plus offset.
uint64_t reg_offset(const ST_LinkLabel *l)
{
    return l->unused;
}

void swap_u32(void *a, void *b, uint64_t)
{
    int32_t t = *static_cast<int32_t *>(a);
    *static_cast<int32_t *>(a) = *static_cast<int32_t *>(b);
    *static_cast<int32_t *>(b) = t;
}

// The range helpers give 0 for an address inside the range and not a truth value, hence the
// comparison with 0 here and in the section searches.
bool contains(const gadr &start, int64_t size, const gadr &address)
{
    return gadr_in_range_len64(address, start, static_cast<uint64_t>(size)) == 0;
}

bool label_contains(const ST_LinkLabel *l, const gadr &address)
{
    return contains(l->address, l->size, address);
}

// Binary search over positions [lo, hi] of the address index for a label
// that contains the address; the final probe position goes to *last.
int32_t search_containing(STDnm *d, const int32_t *index, int32_t lo, int32_t hi, const gadr &address,
                          int32_t *last)
{
    // If several labels contain the address, the one the halving meets first is returned; callers
    // that need a fixed answer go on with first_of_run. An entry outside the label table ends the
    // search as a miss.
    int32_t mid = -1;
    while (lo <= hi) {
        mid = lo + (hi - lo) / 2;
        ST_LinkLabel *l = label_at(d, index[mid]);
        if (!l)
            break;
        if (gadr_less(address, l->address))
            hi = mid - 1;
        else if (label_contains(l, address))
            return mid;
        else
            lo = mid + 1;
    }
    // Written on a miss only. It stays -1 when the range was empty, and otherwise names the last
    // position that was probed.
    if (last)
        *last = mid;
    return -1;
}

// Steps back over labels of the same address and size.
int32_t first_of_run(STDnm *d, const int32_t *index, int32_t lo, int32_t p)
{
    // The label at p must exist, as it does after a hit of search_containing. The sort puts labels
    // with ST_LL_A_EQUAL_FIRST at the front of such a run, so stepping back prefers them. lo keeps
    // the walk inside the part that was searched.
    ST_LinkLabel *l = label_at(d, index[p]);
    while (p > lo) {
        ST_LinkLabel *prev = label_at(d, index[p - 1]);
        if (!prev || !gadr_equal(prev->address, l->address) || prev->size != l->size)
            break;
        --p;
    }
    return p;
}

// The address mode is global state: it is switched to that of the file for the life of the object,
// and the destructor restores it on each return path. A file mode above 3 leaves the current mode
// in force.
struct ModeScope {
    explicit ModeScope(const STDnm *d) : old(gadr_set_mode(d->addressMode <= 3 ? d->addressMode : gadr_get_mode())) {}
    ~ModeScope() { gadr_set_mode(old); }
    uint32_t old;
};

}  // namespace

uint8_t STDnm_NoFallback(const STDnm *dnm)
{
    // When set, the address searches give null instead of falling back to a section or label of
    // the other kind (code for data, or data for code).
    return dnm ? dnm->flagByteK : 0;
}

uint8_t STDnm_HashKind(const STDnm *dnm)
{
    return dnm ? dnm->flagByteR : 0;
}

// ---- comparators ----

int32_t STDnm_CompareLinkLabelsByUseName(void *c, const void *a, const void *b)
{
    return labels_by_name(dnm_of(c), idx(a), idx(b), false, ST_LL_C_SAME_USE);
}

int32_t STDnm_CompareLinkLabelsByMangledName(void *c, const void *a, const void *b)
{
    return labels_by_name(dnm_of(c), idx(a), idx(b), true, ST_LL_C_SAME_MANGLED);
}

int32_t STDnm_CompareLinkLabelsByLinkName(void *c, const void *a, const void *b)
{
    STDnm *d = dnm_of(c);
    ST_LinkLabel *x = label_at(d, idx(a)), *y = label_at(d, idx(b));
    if (!x || !y)
        return (x != nullptr) - (y != nullptr);
    return ST_StrCmp(text(d, x->linkName), text(d, y->linkName));
}

int32_t STDnm_CompareStaticLinkLabels(void *c, const void *a, const void *b)
{
    STDnm *d = dnm_of(c);
    ST_LinkLabel *x = label_at(d, idx(a)), *y = label_at(d, idx(b));
    if (!x || !y)
        return (x != nullptr) - (y != nullptr);
    if (x->iDbg != y->iDbg)
        return x->iDbg < y->iDbg ? -1 : 1;
    return x->iSym < y->iSym ? -1 : x->iSym > y->iSym ? 1 : 0;
}

int32_t STDnm_CompareDloFilesByOffset(void *c, const void *a, const void *b)
{
    STDnm *d = dnm_of(c);
    int32_t i = idx(a), j = idx(b);
    bool okA = i >= 0 && i < d->dloFilesCount, okB = j >= 0 && j < d->dloFilesCount;
    if (!okA || !okB)
        return okA - okB;
    return three_way_i64(static_cast<int64_t>(d->dloFiles[i].dlaOffset), static_cast<int64_t>(d->dloFiles[j].dlaOffset));
}

int32_t STDnm_CompareStubsByLinkName(void *c, const void *a, const void *b)
{
    STDnm *d = dnm_of(c);
    ST_LinkageStub *x = stub_at(d, idx(a)), *y = stub_at(d, idx(b));
    if (!x || !y)
        return (x != nullptr) - (y != nullptr);
    return ST_StrCmp(text(d, x->linkName), text(d, y->linkName));
}

int32_t STDnm_CompareTypesByUseName(void *c, const void *a, const void *b)
{
    return types_by(dnm_of(c), idx(a), idx(b), false);
}

int32_t STDnm_CompareTypesByMangledName(void *c, const void *a, const void *b)
{
    return types_by(dnm_of(c), idx(a), idx(b), true);
}

int32_t STDnm_CompareFilesByBaseName(void *c, const void *a, const void *b)
{
    return files_by(dnm_of(c), idx(a), idx(b), 0);
}

int32_t STDnm_CompareFilesByRelName(void *c, const void *a, const void *b)
{
    return files_by(dnm_of(c), idx(a), idx(b), 1);
}

int32_t STDnm_CompareFilesByFullName(void *c, const void *a, const void *b)
{
    return files_by(dnm_of(c), idx(a), idx(b), 2);
}

// For these labels the low part of the address holds a register number, compared as a signed
// 32-bit value just as STDnm_LinkLabelFromReg does.
int32_t STDnm_CompareLinkLabelsByReg(void *c, const void *a, const void *b)
{
    STDnm *d = dnm_of(c);
    ST_LinkLabel *x = label_at(d, idx(a)), *y = label_at(d, idx(b));
    if (!x || !y)
        return (x != nullptr) - (y != nullptr);
    return three_way_i64(static_cast<int32_t>(x->address.lo), static_cast<int32_t>(y->address.lo));
}

int32_t STDnm_CompareLinkLabelsByRegPlusOffset(void *c, const void *a, const void *b)
{
    int32_t r = STDnm_CompareLinkLabelsByReg(c, a, b);
    if (r != 0)
        return r;
    STDnm *d = dnm_of(c);
    ST_LinkLabel *x = label_at(d, idx(a)), *y = label_at(d, idx(b));
    // Only a pair of two missing labels can get this far, because a single missing one already
    // gave a nonzero result above.
    if (!x || !y)
        return 0;
    return three_way_u64(reg_offset(x), reg_offset(y));
}

// Among labels at one address the smaller size comes first, then the one marked
// ST_LL_A_EQUAL_FIRST, then the lower record number. The last key leaves no ties between different
// records, so the order does not depend on how the index was arranged before.
int32_t STDnm_CompareLinkLabelsByAdr(void *c, const void *a, const void *b)
{
    STDnm *d = dnm_of(c);
    int32_t i = idx(a), j = idx(b);
    ST_LinkLabel *x = label_at(d, i), *y = label_at(d, j);
    if (!x || !y)
        return (x != nullptr) - (y != nullptr);
    int32_t r = gadr_compare(x->address, y->address);
    if (r != 0)
        return r;
    r = three_way_i64(x->size, y->size);
    if (r != 0)
        return r;
    bool fx = x->flagsA & ST_LL_A_EQUAL_FIRST, fy = y->flagsA & ST_LL_A_EQUAL_FIRST;
    if (fx != fy)
        return fx ? -1 : 1;
    return i < j ? -1 : i > j ? 1 : 0;
}

// Code labels at 0x100 and 0x300 and data labels at 0x80 and 0x200 are ordered 0x100, 0x300, 0x80,
// 0x200: two runs, each sorted by address, so that a search can be confined to one of them.
int32_t STDnm_CompareLinkLabelsByAdrCodeFirst(void *c, const void *a, const void *b)
{
    STDnm *d = dnm_of(c);
    ST_LinkLabel *x = label_at(d, idx(a)), *y = label_at(d, idx(b));
    if (x && y) {
        bool cx = is_code_sc(x->sc), cy = is_code_sc(y->sc);
        if (cx != cy)
            return cx ? -1 : 1;
    }
    return STDnm_CompareLinkLabelsByAdr(c, a, b);
}

int32_t STDnm_CompareStubsByAdr(void *c, const void *a, const void *b)
{
    STDnm *d = dnm_of(c);
    int32_t i = idx(a), j = idx(b);
    ST_LinkageStub *x = stub_at(d, i), *y = stub_at(d, j);
    if (!x || !y)
        return (x != nullptr) - (y != nullptr);
    int32_t r = gadr_compare(x->address, y->address);
    if (r != 0)
        return r;
    if (x->size != y->size)
        return x->size < y->size ? -1 : 1;
    return i < j ? -1 : i > j ? 1 : 0;
}

// The elements are the section records themselves, not record numbers. An empty section sorts
// before a non-empty one with the same start; the other way round STDnm_SortSections would find
// its start inside its neighbour and set sectionsOverlap.
int32_t STDnm_CompareSections(void *, const void *a, const void *b)
{
    const ST_Section *x = static_cast<const ST_Section *>(a), *y = static_cast<const ST_Section *>(b);
    int32_t r = gadr_compare(x->start, y->start);
    if (r != 0)
        return r;
    bool ex = gadr_equal(x->end, x->start), ey = gadr_equal(y->end, y->start);
    if (ex || ey)
        return ex == ey ? 0 : ex ? -1 : 1;
    return x->sc - y->sc;
}

// ---- re-sorting ----

int32_t STDnm_SortSections(STDnm *d)
{
    if (!d)
        return 0;
    d->sectionsOverlap = 0;
    // The records themselves move, so section pointers and record positions taken before the sort
    // may name another section afterwards.
    ST_Sort(d, d->sections, d->sectionsCount, sizeof(ST_Section), STDnm_CompareSections, nullptr);
    for (int32_t k = 0; k + 1 < d->sectionsCount; ++k) {
        // Neighbours are enough: if a later section starts inside section k, then section k + 1,
        // which starts no later than that one, does so too.
        if (gadr_in_range(d->sections[k + 1].start, d->sections[k].start, d->sections[k].end) == 0) {
            d->sectionsOverlap = 1;
            break;
        }
    }
    return 0;
}

int32_t STDnm_SortLinkLabelsByAdr(STDnm *d)
{
    if (!d)
        return 0;
    int32_t n = d->labelsByAdr ? d->labelsByAdrCount : 0;
    // 0 tells the address searches that the index is one run sorted by address and not split into
    // code and data.
    d->leadingCodeLabels = 0;
    // With overlapping sections a code and a data label can cover the same address, so the code
    // labels are sorted to the front and counted. Four labels of which two are code give 2:
    // positions 0 to 1 are code, 2 to 3 the rest.
    if (d->sectionsOverlap) {
        ST_Sort(d, d->labelsByAdr, n, sizeof(int32_t), STDnm_CompareLinkLabelsByAdrCodeFirst, swap_u32);
        uint32_t leading = 0;
        for (int32_t p = 0; p < n; ++p) {
            ST_LinkLabel *l = label_at(d, d->labelsByAdr[p]);
            if (!l || !is_code_sc(l->sc))
                break;
            ++leading;
        }
        d->leadingCodeLabels = leading;
    } else {
        ST_Sort(d, d->labelsByAdr, n, sizeof(int32_t), STDnm_CompareLinkLabelsByAdr, swap_u32);
    }
    return 0;
}

int32_t STDnm_SortStubsByAdr(STDnm *d)
{
    if (!d)
        return 0;
    int32_t n = d->stubsByAdr ? d->stubsByAdrCount : 0;
    ST_Sort(d, d->stubsByAdr, n, sizeof(int32_t), STDnm_CompareStubsByAdr, swap_u32);
    return 0;
}

// ---- linear scans ----

namespace {

// The first record of a table that matches, in table order.
template <class R, class Match>
R *first_of(R *records, int32_t count, Match match)
{
    for (int32_t k = 0; records && k < count; ++k)
        if (match(records[k]))
            return &records[k];
    return nullptr;
}

}  // namespace

ST_DloFile *STDnm_DloFileFromName(STDnm *d, const char *name)
{
    if (!d || !name || !*name)
        return nullptr;
    return first_of(d->dloFiles, d->dloFilesCount,
                    [d, name](const ST_DloFile &x) { return ST_StrCmp(text(d, x.name), name) == 0; });
}

ST_DloFile *STDnm_DloFileFromBaseName(STDnm *d, const char *name)
{
    if (!d || !name || !*name)
        return nullptr;
    return first_of(d->dloFiles, d->dloFilesCount,
                    [d, name](const ST_DloFile &x) { return ST_StrCmp(text(d, x.baseName), name) == 0; });
}

ST_DloFile *STDnm_DloFileFromOffset(STDnm *d, uint64_t offset)
{
    if (!d)
        return nullptr;
    return first_of(d->dloFiles, d->dloFilesCount, [offset](const ST_DloFile &x) { return x.dlaOffset == offset; });
}

ST_Section *STDnm_SectionFromName(STDnm *d, const char *name)
{
    if (!d || !name || !*name)
        return nullptr;
    return first_of(d->sections, d->sectionsCount,
                    [d, name](const ST_Section &x) { return ST_StrCmp(text(d, x.name), name) == 0; });
}

ST_Section *STDnm_SectionFromNamePrefix(STDnm *d, const char *prefix)
{
    if (!d || !prefix || !*prefix)
        return nullptr;
    return first_of(d->sections, d->sectionsCount,
                    [d, prefix](const ST_Section &x) { return ST_StrHasPrefix(text(d, x.name), prefix) != 0; });
}

ST_DloFile *STDnm_DloFileFromXofName(STDnm *d, const char *name)
{
    if (!d || !name || !*name)
        return nullptr;
    return first_of(d->dloFiles, d->dloFilesCount, [d, name](const ST_DloFile &x) {
        int32_t r = ST_CompareXof(text(d, x.name), name, nullptr, (x.flags0 & 8) != 0, 1, 1);
        return r == 0 || r == 4;
    });
}

ST_DloFile *STDnm_DloFileMatchingXofName(STDnm *d, const char *name)
{
    if (!d || !name || !*name)
        return nullptr;
    return first_of(d->dloFiles, d->dloFilesCount,
                    [d, name](const ST_DloFile &x) { return ST_XofMatchesName(text(d, x.name), name) == 0; });
}

ST_UpdateInfo *STDnm_UpdateFromName(STDnm *d, const char *name)
{
    if (!d || !name || !*name)
        return nullptr;
    // An update has its own file, so its name is looked up in the strings of x.dnm and not in
    // those of d.
    return first_of(d->updates, d->updatesCount, [name](const ST_UpdateInfo &x) {
        return ST_StrCmp(text(x.dnm, x.baseName), name) == 0;
    });
}

// Matches the key and the exact size. exclude is the position of a section to pass over, so that a
// caller can look for the partner of one it already has; -1 excludes none.
ST_Section *STDnm_SectionFromKeyAndSize(STDnm *d, int32_t key, uint64_t size, int32_t exclude)
{
    if (!d)
        return nullptr;
    for (int32_t k = 0; k < d->sectionsCount; ++k) {
        const ST_Section &s = d->sections[k];
        if (k != exclude && s.svalue == key && gadr_to_u64(s.end) - gadr_to_u64(s.start) == size)
            return &d->sections[k];
    }
    return nullptr;
}

// Unlike the search above, size is only tested for 0 here: a non-empty section with the key
// matches whatever its length.
ST_Section *STDnm_SectionFromKeyWithSize(STDnm *d, int32_t key, uint64_t size, int32_t exclude)
{
    if (!d || size == 0)
        return nullptr;
    for (int32_t k = 0; k < d->sectionsCount; ++k) {
        const ST_Section &s = d->sections[k];
        if (k != exclude && s.svalue == key && gadr_to_u64(s.end) != gadr_to_u64(s.start))
            return &d->sections[k];
    }
    return nullptr;
}

// indexB holds a section number, not a position in the table, and which relation it describes
// depends on the flag bit: 128 here, 256 in the function below.
ST_Section *STDnm_LinkedSectionFromSection(const ST_Section *s)
{
    return s && (s->flags & 128) ? STDnm_SectionFromSectionNumber(s->dnm, s->indexB) : nullptr;
}

ST_Section *STDnm_LoadSectionFromSection(const ST_Section *s)
{
    return s && (s->flags & 256) ? STDnm_SectionFromSectionNumber(s->dnm, s->indexB) : nullptr;
}

int32_t STDnm_AttributesFromNamePrefix(STDnm *d, const char *prefix, STList *list)
{
    if (!d || !prefix || !list)
        return 1;
    for (int32_t k = 0; k < d->attributesCount; ++k) {
        if (!ST_StrHasPrefix(text(d, d->attributes[k].name), prefix))
            continue;
        // A list with copySize 0 keeps these very pointers and not copies of the strings. If
        // adding fails, the values added so far stay in the list and the code of the failure is
        // returned.
        int32_t r = STList_DataAdd(list, text(d, d->attributes[k].value));
        if (r != 0)
            return r;
    }
    return 0;
}

ST_Section *STDnm_SectionFromSectionNumber(STDnm *d, int32_t number)
{
    if (!d || number == -1 || number == -2)
        return nullptr;
    // lookupCaches[0..1]: the last number found and its record index.
    int32_t cached = d->lookupCaches[1];
    // The remembered record is checked again, since STDnm_SortSections moves the records and
    // leaves the caches as they are. Only hits are remembered; a number that is not found costs a
    // full scan each time.
    if (d->lookupCaches[0] == number && cached >= 0 && cached < d->sectionsCount &&
        d->sections[cached].iSection == number)
        return &d->sections[cached];
    for (int32_t k = 0; k < d->sectionsCount; ++k) {
        if (d->sections[k].iSection == number) {
            d->lookupCaches[0] = number;
            d->lookupCaches[1] = k;
            return &d->sections[k];
        }
    }
    return nullptr;
}

// ---- searches ----

ST_Section *STDnm_SectionFromAdr(STDnm *d, const gadr &address, int32_t wantCode)
{
    if (!d || d->sectionsCount <= 0)
        return nullptr;
    ModeScope mode(d);
    bool overlap = d->sectionsOverlap != 0;
    // Without overlapping sections both flags are false and wantCode has no effect, because an
    // address then has at most one answer.
    bool want = overlap && wantCode;
    bool avoid = overlap && !wantCode;
    // lookupCaches[2]: the last section found by address.
    int32_t &remembered = d->lookupCaches[2];
    // With overlapping sections the answer also depends on wantCode, which the cache does not
    // record, so it is used only without overlap. A position out of range, such as the
    // sectionsCount stored below, counts as nothing remembered.
    if (!want && !avoid && remembered >= 0 && remembered < d->sectionsCount) {
        ST_Section &s = d->sections[remembered];
        int32_t where = gadr_in_range(address, s.start, s.end);
        if (where == 0)
            return &s;
        if (where < 0 && remembered == 0)
            return nullptr;
    }
    ST_Section *fallback = nullptr;
    for (int32_t k = 0; k < d->sectionsCount; ++k) {
        ST_Section &s = d->sections[k];
        if (s.sc == SC_INFO || gadr_in_range(address, s.start, s.end) != 0)
            continue;
        bool code = is_code_sc(s.sc);
        // With code at [0x100, 0x200) and data at [0x150, 0x250), address 0x160 gives the code
        // section if wantCode is set; if not, code becomes the fallback and the scan goes on to
        // the data. For 0x120 without wantCode the fallback is what remains.
        if ((want && !code) || (avoid && code)) {
            fallback = &s;
            continue;
        }
        remembered = k;
        return &s;
    }
    if (STDnm_NoFallback(d)) {
        remembered = d->sectionsCount;
        return nullptr;
    }
    return fallback;
}

// Finds the section that ends exactly at the address, for addresses one past the last byte, which
// STDnm_SectionFromAdr would give to the following section or to none. Nothing is remembered.
ST_Section *STDnm_SectionFromEndAdr(STDnm *d, const gadr &address, int32_t wantCode)
{
    if (!d || d->sectionsCount <= 0)
        return nullptr;
    ModeScope mode(d);
    bool overlap = d->sectionsOverlap != 0;
    bool want = overlap && wantCode;
    bool avoid = overlap && !wantCode;
    ST_Section *fallback = nullptr;
    for (int32_t k = 0; k < d->sectionsCount; ++k) {
        ST_Section &s = d->sections[k];
        if (s.sc == SC_INFO || !gadr_equal(s.end, address))
            continue;
        bool code = is_code_sc(s.sc);
        if ((want && !code) || (avoid && code)) {
            fallback = &s;
            continue;
        }
        return &s;
    }
    return STDnm_NoFallback(d) ? nullptr : fallback;
}

int32_t STDnm_SectionClassFromAdr(STDnm *d, const gadr &address, int32_t wantCode, int32_t endFirst)
{
    // For address 0x200 between [0x100, 0x200) and [0x200, 0x300), endFirst selects the first
    // section and otherwise the second is taken. 0 means that no section was found.
    ST_Section *s = endFirst ? STDnm_SectionFromEndAdr(d, address, wantCode) : nullptr;
    if (!s)
        s = STDnm_SectionFromAdr(d, address, wantCode);
    return s ? s->sc : 0;
}

ST_LinkLabel *STDnm_LinkLabelFromAdr(STDnm *d, const gadr &address, int32_t wantCode)
{
    if (!d)
        return nullptr;
    int32_t n;
    const int32_t *index = index_of(d, STDNM_LABELS_BY_ADR, &n);
    if (n == 0)
        return nullptr;
    bool overlap = d->sectionsOverlap != 0;
    bool want = overlap && wantCode;
    bool avoid = overlap && !wantCode;
    int32_t leading = static_cast<int32_t>(d->leadingCodeLabels);
    if (leading > n)
        leading = n;
    // lookupCaches[3]: the last position found in "Labels / Adr".
    int32_t &remembered = d->lookupCaches[3];
    // The index is split, so only the part asked for is searched and there is no fallback to the
    // other. If code labels fill the whole index, a search for data gets lo = n and hi = n - 1 and
    // misses at once.
    if (leading > 0) {
        int32_t lo = want ? 0 : leading, hi = want ? leading - 1 : n - 1;
        int32_t p = search_containing(d, index, lo, hi, address, nullptr);
        return p < 0 ? nullptr : label_at(d, index[first_of_run(d, index, lo, p)]);
    }
    if (!overlap && remembered >= 0 && remembered < n) {
        ST_LinkLabel *l = label_at(d, index[remembered]);
        if (l && label_contains(l, address)) {
            ST_LinkLabel *next = label_in(d, index, n, remembered + 1);
            // The shortcut holds only if the next label starts above the address; otherwise that
            // label may cover it too, and the full search decides.
            if (remembered == n - 1 || (next && gadr_less(address, next->address)))
                return label_at(d, index[first_of_run(d, index, 0, remembered)]);
        } else if (l && gadr_less(address, l->address) && remembered == 0) {
            return nullptr;
        } else if (l && !gadr_less(address, l->address) && remembered == n - 1) {
            return nullptr;
        }
    }
    int32_t last = -1;
    int32_t p = search_containing(d, index, 0, n - 1, address, &last);
    if (p < 0) {
        // Remembering the last probe of a miss speeds up the next one: for an address below all
        // labels it is position 0, for one above them n - 1, and the tests above then answer
        // similar addresses without a search.
        remembered = last;
        return nullptr;
    }
    ST_LinkLabel *l = label_at(d, index[p]);
    // Reached only while the index is not split. The hit is of the wrong kind, so the labels after
    // it are tried as long as they still contain the address; they are sorted by address, and the
    // first that does not ends the walk.
    if (want && !is_code_sc(l->sc)) {
        for (int32_t q = p + 1; q < n; ++q) {
            ST_LinkLabel *x = label_at(d, index[q]);
            if (!x || !label_contains(x, address))
                break;
            if (is_code_sc(x->sc))
                return x;
        }
        // Going backwards makes sense only if the address lies in a code section, whose start then
        // bounds the walk. The nearest code label before the hit decides: it contains the address
        // or the search is given up.
        ST_Section *s = STDnm_SectionFromAdr(d, address, 1);
        if (s && is_code_sc(s->sc)) {
            for (int32_t q = p - 1; q >= 0; --q) {
                ST_LinkLabel *x = label_at(d, index[q]);
                if (!x)
                    break;
                if (is_code_sc(x->sc)) {
                    if (label_contains(x, address))
                        return x;
                    break;
                }
                if (gadr_less(x->address, s->start))
                    break;
            }
        }
        return STDnm_NoFallback(d) ? nullptr : l;
    }
    // The reverse case: data is wanted but the hit is a code label, so the labels after it that
    // contain the address are tried for one that is not code.
    if (avoid && is_code_sc(l->sc)) {
        for (int32_t q = p + 1; q < n; ++q) {
            ST_LinkLabel *x = label_at(d, index[q]);
            if (!x || !label_contains(x, address))
                break;
            if (!is_code_sc(x->sc))
                return x;
        }
        ST_Section *s = STDnm_SectionFromAdr(d, address, 1);
        if (s && is_code_sc(s->sc)) {
            for (int32_t q = p - 1; q >= 0; --q) {
                ST_LinkLabel *x = label_at(d, index[q]);
                if (!x)
                    break;
                if (!is_code_sc(x->sc)) {
                    if (label_contains(x, address))
                        return x;
                } else if (gadr_less(x->address, s->start)) {
                    break;
                }
            }
        }
        return STDnm_NoFallback(d) ? nullptr : l;
    }
    p = first_of_run(d, index, 0, p);
    remembered = p;
    return label_at(d, index[p]);
}

// Needs a label that contains the address; an address in a gap gives null even if labels follow.
// From the hit it moves on to the first label that starts above the address, passing over others
// with the same start, and stays within the code or data part when the index is split.
ST_LinkLabel *STDnm_NextLinkLabelFromAdr(STDnm *d, const gadr &address, int32_t codePart)
{
    if (!d)
        return nullptr;
    int32_t n;
    const int32_t *index = index_of(d, STDNM_LABELS_BY_ADR, &n);
    int32_t leading = static_cast<int32_t>(d->leadingCodeLabels);
    if (leading > n)
        leading = n;
    int32_t lo = 0, hi = n - 1;
    if (leading > 0) {
        lo = codePart ? 0 : leading;
        hi = codePart ? leading - 1 : n - 1;
    }
    int32_t p = search_containing(d, index, lo, hi, address, nullptr);
    if (p < 0)
        return nullptr;
    for (int32_t q = p + 1; q <= hi; ++q) {
        ST_LinkLabel *x = label_at(d, index[q]);
        if (!x)
            return nullptr;
        if (gadr_less(address, x->address))
            return x;
    }
    return nullptr;
}

ST_LinkLabel *STDnm_LinkLabelFromReg(STDnm *d, int32_t reg)
{
    if (!d)
        return nullptr;
    return find_in_index<ST_LinkLabel>(d, STDNM_LABELS_BY_REG, label_at, [reg](const ST_LinkLabel *l) {
        return int64_t(reg) - static_cast<int32_t>(l->address.lo);
    });
}

ST_LinkLabel *STDnm_LinkLabelFromRegPlusOffset(STDnm *d, int32_t, uint64_t)
{
    if (d && d->labelsByRegPlusOffsetCount > 0)
        ST_Unimplemented("[STDnm_LinkLabelFromRegPlusOffset]");
    return nullptr;
}

namespace {

ST_LinkLabel *by_name(STDnm *d, const char *name, int32_t ci, int32_t llc, bool mangled, int32_t *position)
{
    // Set before the argument checks, so a caller that reads the position after a failed search
    // finds -1.
    if (position)
        *position = -1;
    if (!d || !name || !*name)
        return nullptr;
    int32_t n;
    const int32_t *index = index_of(d, mangled ? STDNM_LABELS_BY_MANGLED_NAME : STDNM_LABELS_BY_USE_NAME, &n);
    int32_t lo = 0, hi = n - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        ST_LinkLabel *l = label_at(d, index[mid]);
        if (!l)
            return nullptr;
        int32_t exact = 0;
        int32_t r = ST_StrCaseCmpWithExact(name, text(d, mangled ? l->mangledName : l->useName), &exact);
        // These labels are accepted on the name alone, before llc is compared, because their llc
        // is LLC_UNDEFINED whatever kind the caller asked for. This applies to use names and not
        // to mangled ones.
        if (r == 0 && !mangled && (exact == 0 || ci)) {
            if (l->llc == LLC_UNDEFINED && (l->flagsB & ST_LL_B_IMMEDIATE))
                return l;
            if (llc == LLC_PROCEDURE && STConfig_GetOption(OPT_RESOLVE_INLINED_LINK_LABEL) &&
                l->llc == LLC_UNDEFINED && (l->flagsA & ST_LL_A_INLINED) && strstr(name, "::")) {
                ST_DloFile *o = ST_DloFileFromIDloFile(d, l->iDbg);
                if (o && o->language == 3)
                    return l;
            }
        }
        // Follows the keys of labels_by_name: on an equal name llc decides, then the spelling.
        // Looking for "foo" with llc 2, a label "FOO" with llc 11 gives 2 - 11 = -9 and the search
        // goes left. With ci set a matching llc ends it, so "Foo" is accepted for "foo".
        if (r == 0) {
            r = llc - l->llc;
            if (r == 0) {
                if (ci)
                    return position ? (*position = mid, l) : l;
                r = exact;
            }
        }
        if (r < 0) {
            hi = mid - 1;
        } else if (r > 0) {
            lo = mid + 1;
        } else {
            if (position)
                *position = mid;
            return l;
        }
    }
    return nullptr;
}

}  // namespace

ST_LinkLabel *STDnm_LinkLabelFromUseName(STDnm *d, const char *name, int32_t ci, int32_t llc)
{
    return by_name(d, name, ci, llc, false, nullptr);
}

// The position refers to the index by mangled name and is what STDnm_SameNameLinkLabelFromDbgSym
// expects as its starting point. The last parameter is ignored.
ST_LinkLabel *STDnm_LinkLabelFromMangledNameWithIndex(STDnm *d, const char *name, int32_t ci, int32_t llc,
                                                       int32_t *position, int32_t)
{
    return by_name(d, name, ci, llc, true, position);
}

ST_LinkLabel *STDnm_LinkLabelFromMangledName(STDnm *d, const char *name, int32_t ci, int32_t llc)
{
    return by_name(d, name, ci, llc, true, nullptr);
}

// Picks, among labels with the same mangled name, the one of a given iDbg and iSym. If none fits,
// the label at position itself is returned, so null means a bad position and not a failed match.
ST_LinkLabel *STDnm_SameNameLinkLabelFromDbgSym(STDnm *d, int32_t position, int32_t iDbg, int32_t iSym)
{
    if (!d)
        return nullptr;
    int32_t n;
    const int32_t *index = index_of(d, STDNM_LABELS_BY_MANGLED_NAME, &n);
    ST_LinkLabel *at = label_in(d, index, n, position);
    if (!at)
        return nullptr;
    if (at->iDbg == iDbg && at->iSym == iSym)
        return at;
    const char *name = text(d, at->mangledName);
    // Equal names lie next to each other in this index, so walking outwards in both directions
    // until the name differs, even in case only, covers the run around position.
    for (int32_t step : {-1, 1}) {
        for (int32_t q = position + step; q >= 0 && q < n; q += step) {
            ST_LinkLabel *x = label_at(d, index[q]);
            if (!x)
                break;
            int32_t exact = 0;
            if (ST_StrCaseCmpWithExact(name, text(d, x->mangledName), &exact) != 0 || exact != 0)
                break;
            if (x->iDbg == iDbg && x->iSym == iSym)
                return x;
        }
    }
    return at;
}

ST_LinkLabel *STDnm_LinkLabelFromLinkName(STDnm *d, const char *name)
{
    if (!d || !name || !*name)
        return nullptr;
    return find_in_index<ST_LinkLabel>(d, STDNM_LABELS_BY_LINK_NAME, label_at, [d, name](const ST_LinkLabel *l) {
        return ST_StrCmp(name, text(d, l->linkName));
    });
}

ST_LinkLabel *STDnm_StaticLinkLabelFromDbgSym(STDnm *d, int32_t iDbg, int32_t iSym)
{
    if (!d)
        return nullptr;
    return find_in_index<ST_LinkLabel>(d, STDNM_STATIC_LABELS, label_at, [iDbg, iSym](const ST_LinkLabel *l) {
        return iDbg != l->iDbg ? int64_t(iDbg) - l->iDbg : int64_t(iSym) - l->iSym;
    });
}

int32_t STDnm_LinkLabelIndexFromUseNamePrefix(STDnm *d, const char *prefix)
{
    if (!d || !prefix)
        return -1;
    int32_t n;
    const int32_t *index = index_of(d, STDNM_LABELS_BY_USE_NAME, &n);
    if (n == 0)
        return -1;
    // Finds the first name that does not sort before the prefix. With "bar", "foobar", "fooz",
    // "gum" and prefix "foo", the probes at 2 and 1 lower hi to 1 and the probe at 0 raises lo to
    // 1. Callers can walk on from there while the prefix still matches.
    int32_t lo = 0, hi = n;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        ST_LinkLabel *l = label_at(d, index[mid]);
        if (!l)
            return -1;
        int32_t exact = 0;
        if (ST_StrCasePrefixCmp(prefix, text(d, l->useName), &exact) > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The position found may be n or a name past the place where the prefix would be, so the match
    // is confirmed before it is returned.
    ST_LinkLabel *l = label_in(d, index, n, lo);
    return l && ST_StrCaseHasPrefix(text(d, l->useName), prefix) ? lo : -1;
}

ST_LinkageStub *STDnm_StubFromAdr(STDnm *d, const gadr &address)
{
    if (!d)
        return nullptr;
    return find_in_index<ST_LinkageStub>(d, STDNM_STUBS_BY_ADR, stub_at, [&address](const ST_LinkageStub *s) {
        // An address at or above the start but beyond the stub's size sends the search to the
        // right; in a gap between stubs it ends as a miss.
        return gadr_less(address, s->address) ? -1 : contains(s->address, s->size, address) ? 0 : 1;
    });
}

ST_LinkageStub *STDnm_StubFromLinkName(STDnm *d, const char *name)
{
    if (!d || !name || !*name)
        return nullptr;
    return find_in_index<ST_LinkageStub>(d, STDNM_STUBS_BY_LINK_NAME, stub_at, [d, name](const ST_LinkageStub *s) {
        return ST_StrCmp(name, text(d, s->linkName));
    });
}

ST_HashDefine *STDnm_HashDefineFromName(STDnm *d, const char *name)
{
    if (!d || !name || !*name)
        return nullptr;
    int32_t buckets;
    const int32_t *heads = index_of(d, STDNM_HASH_DEFINE_HASHS, &buckets);
    if (buckets == 0)
        return nullptr;
    // The file says which hash its table was built with; the other one would lead to the wrong
    // bucket and miss names that are present. The empty table was turned away above, which also
    // keeps the remainder from dividing by zero.
    uint32_t h = STDnm_HashKind(d) ? ST_HashName(name, nullptr) : static_cast<uint32_t>(ST_OldHashDefineHash(name));
    int32_t i = heads[h % static_cast<uint32_t>(buckets)];
    // A chain longer than the table has a cycle: a damaged file.
    for (int32_t steps = 0; i != -1 && steps <= d->hashDefinesCount; ++steps) {
        if (i < 0 || i >= d->hashDefinesCount) {
            ST_Error("bad iHashDefine (%d)", i);
            return nullptr;
        }
        ST_HashDefine &x = d->hashDefines[i];
        if (ST_StrCmp(text(d, x.name), name) == 0)
            return &x;
        i = x.iPrev;
    }
    return nullptr;
}

ST_Section *ST_SectionFromLinkLabel(const ST_LinkLabel *l)
{
    if (!l)
        return nullptr;
    STDnm *d = l->dnm;
    if (!d) {
        ST_Error("[ST_SectionFromLinkLabel]: unattached link label!");
        return nullptr;
    }
    // Such files store the section number in the label, so no address search is needed and the
    // tests below do not apply.
    if (d->labelsCarrySection)
        return STDnm_SectionFromSectionNumber(d, l->iSection);
    // An undefined label without a usable address has no section, but one that has an address goes
    // on to the search.
    if (l->llc == LLC_UNDEFINED && gadr_is_null_or_invalid(l->address))
        return nullptr;
    if ((l->flagsB & (16 | 4)) || (l->flagsA & (8 | 16)))
        return nullptr;
    // The address of such a label holds a register number, as the register comparators read it;
    // searching for it as an address could hit an unrelated section.
    if (l->sc == SC_REGISTER || l->sc == SC_REG_PLUS_OFFSET)
        return nullptr;
    // The label's own class serves as wantCode, so where code and data sections overlap it is
    // matched with a section of its own kind if there is one.
    return STDnm_SectionFromAdr(d, l->address, is_code_sc(l->sc));
}
