// Offset sets and the moving of a program symbol file by load and attach
// offsets.
#include "symtab/files/stoffset.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stlookup.h"
#include "symtab/symbols/stvocab.h"
#include "target/records/gadr.h"

namespace {

enum : int32_t {
    OPT_REPORT_DNM_OFFSETS = 52,
};

// LLC_UNDEFINED shares the value 11 with SC_INFO but is compared with a label's llc, while the SC_
// values are compared with sc.
enum : uint8_t {
    SC_TEXT = 1,
    SC_DATA = 2,
    SC_BSS = 3,
    SC_REGISTER = 4,
    SC_ABSOLUTE = 5,
    SC_INFO = 11,
    SC_DATA_IN_TEXT = 16,
    SC_REG_PLUS_OFFSET = 19,
    SC_OPTIMIZED_AWAY = 20,
    LLC_UNDEFINED = 11,
};

// Labels with this flag move by the attach set, the others by the load set.
const int32_t kLabelFlagAttach = 4;

// Folds A to Z only, so the result does not depend on the locale and bytes above 127 must match
// exactly.
bool ascii_equal_ignoring_case(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

// The first entry wins when a name occurs twice. The pointer leads into the set's array, so it
// must not be kept across ST_OffsetSetAddEntry or ST_OffsetSetFree on that set.
const ST_OffsetEntry *entry_for(const ST_OffsetSet *set, const char *name)
{
    if (!set || !name)
        return nullptr;
    for (int32_t k = 0; k < set->count; ++k) {
        if (set->entries[k].name && ascii_equal_ignoring_case(set->entries[k].name, name))
            return &set->entries[k];
    }
    return nullptr;
}

// With zeroMeansUnset a null address counts as not given, too.
bool unset(const gadr &g, int32_t zeroMeansUnset)
{
    return zeroMeansUnset ? gadr_is_null_or_invalid(g) : gadr_is_invalid(g);
}

void add_if_valid(gadr &address, const gadr &offset)
{
    gadr_add_if_valid(address, offset);
}

// The offset of a section of the file (by its name in the set, else by its
// class); false for a class the rules leave alone or do not know.
bool section_offset(const ST_OffsetSet *set, STDnm *dnm, const ST_Section &s, gadr *out, bool *known)
{
    *known = true;
    // An entry by name outranks the class, so even an absolute section moves when the set names
    // it.
    if (const ST_OffsetEntry *e = entry_for(set, ST_StringFromTableIss(dnm, s.name))) {
        *out = e->offset;
        return true;
    }
    int32_t c = ST_OffsetClassFromSc(s.sc);
    if (c >= 0) {
        *out = set->classOffsets[c];
        return true;
    }
    *known = s.sc == SC_ABSOLUTE || s.sc == SC_INFO;
    // Absolute and info sections stay put quietly; for other classes known is false and the caller
    // warns.
    return false;
}

// The section names of the labels before the sections move: a label's
// section found by address must be found where the label still is.
std::vector<const char *> label_section_names(STDnm *dnm, const ST_OffsetSet *load, const ST_OffsetSet *attach)
{
    std::vector<const char *> names;
    // Section names matter only when a set has named entries. Otherwise the result is empty and
    // the labels move by class.
    bool named = (load && load->count > 0) || (attach && attach->count > 0);
    if (!named || !dnm->linkLabels)
        return names;
    names.resize(static_cast<size_t>(dnm->linkLabelsCount), nullptr);
    for (int32_t k = 0; k < dnm->linkLabelsCount; ++k) {
        const ST_LinkLabel &l = dnm->linkLabels[k];
        // The section is looked up only if the set that will move this label has entries;
        // otherwise the slot stays null.
        const ST_OffsetSet *set = ST_LinkLabelFlag(&l, kLabelFlagAttach) ? attach : load;
        if (!set || set->count == 0 || gadr_is_invalid(l.address))
            continue;
        if (const ST_Section *s = ST_SectionFromLinkLabel(&l))
            names[static_cast<size_t>(k)] = ST_StringFromTableIss(dnm, s->name);
    }
    return names;
}

// Moves one label by its section's named entry, else by its class. A null set leaves it in place,
// which is how a call of ST_OffsetDnm with only a load set keeps the attach labels still.
void offset_label(ST_LinkLabel &l, const ST_OffsetSet *set, const char *sectionName)
{
    if (!set || l.sc == SC_OPTIMIZED_AWAY || l.sc == SC_REGISTER || l.sc == SC_REG_PLUS_OFFSET ||
        gadr_is_invalid(l.address))
        return;
    if (const ST_OffsetEntry *e = entry_for(set, sectionName)) {
        add_if_valid(l.address, e->offset);
        return;
    }
    int32_t c = ST_OffsetClassFromSc(l.sc);
    if (c >= 0) {
        add_if_valid(l.address, set->classOffsets[c]);
        return;
    }
    // These labels have no class offset to move by and stay where they are without a warning.
    if (l.sc == SC_ABSOLUTE || (l.sc == 0 && l.llc == LLC_UNDEFINED))
        return;
    ST_Warning("[ST_OffsetDnm]: bad llc->sc (%s,%s)", ST_MangledNameFromLinkLabel(&l), ST_SbFSc(l.sc));
}

// Only fills in the base set; the value takes effect once establish_base has copied it.
void set_base_class(STDnm *dnm, int32_t c, const gadr &value)
{
    dnm->offsetSets[ST_DNM_BASE_OFFSETS].classOffsets[c] = value;
}

// The first offsets of a program relocated at run time: where its own
// .text, .data and .bss were linked.
void init_fixup(STDnm *dnm, const ST_OffsetSet *load)
{
    // Sections are taken by position, so the array must hold .text, .data and .bss in that order,
    // or .text and .bss alone. A section of another class is reported and sets no base.
    int32_t n = dnm->sectionsCount;
    const ST_Section *s = dnm->sections;
    if (n >= 3) {
        if (n > 3)
            ST_Report("[ST_OffsetDnmFile]: too many sections for init-fixup");
        if (s[2].sc == SC_BSS)
            set_base_class(dnm, 3, s[2].start);
        else
            ST_Report("[ST_OffsetDnmFile]: sec 2 is not .bss");
    }
    if (n >= 2) {
        if (s[1].sc == SC_DATA)
            set_base_class(dnm, 2, s[1].start);
        else if (s[1].sc == SC_BSS)
            set_base_class(dnm, 3, s[1].start);
        else
            ST_Report("[ST_OffsetDnmFile]: sec 1 is not .data or .bss");
    }
    if (n >= 1) {
        if (s[0].sc == SC_TEXT)
            set_base_class(dnm, 0, s[0].start);
        else
            ST_Report("[ST_OffsetDnmFile]: sec 0 is not .text");
    }
    // An empty .data says nothing about where data begins: .bss is then
    // reached from the end of .data.
    if (dnm->objectModuleFormat == 1 && load->kind == 2 && n == 3 && s[1].sc == SC_DATA && s[2].sc == SC_BSS &&
        gadr_is_usable(s[1].start) && gadr_is_usable(s[2].start) && gadr_equal(s[1].start, s[1].end) &&
        !gadr_equal(s[2].start, s[1].end))
        set_base_class(dnm, 3, s[1].end);
}

void establish_base(STDnm *dnm)
{
    ST_OffsetSetCopy(&dnm->offsetSets[ST_DNM_APPLIED_LOAD_OFFSETS], &dnm->offsetSets[ST_DNM_BASE_OFFSETS]);
    dnm->offsetState[ST_DNM_BASE_ESTABLISHED] = 1;
}

void clear_class_offsets(ST_OffsetSet *set)
{
    for (gadr &g : set->classOffsets)
        gadr_clear(g);
}

}  // namespace

// ---- offset sets ----

int32_t ST_OffsetClassFromSc(int32_t sc)
{
    // The result is an index into classOffsets, so callers must test for -1 before using it.
    switch (sc) {
    case SC_TEXT:
        return 0;
    case SC_DATA_IN_TEXT:
        return 1;
    case SC_DATA:
        return 2;
    case SC_BSS:
        return 3;
    default:
        return -1;
    }
}

// Frees the entries and their names, not the set itself, whose class offsets and kind stay. The
// cleared fields let the set be filled or freed again.
void ST_OffsetSetFree(ST_OffsetSet *set)
{
    if (!set)
        return;
    for (int32_t k = 0; k < set->count && set->entries; ++k)
        gen_free_hook(set->entries[k].name);
    gen_free_hook(set->entries);
    set->entries = nullptr;
    set->count = 0;
}

// Fills the classes not given from related ones and notes in given, bit k for class k, which
// values were not inherited. With text at 0x1000 and the others invalid, all four become 0x1000
// and given is 1. An unset class with nothing usable to inherit also gets its bit and ends up
// cleared.
int32_t ST_OffsetSetNormalise(ST_OffsetSet *set, int32_t kind, int32_t zeroMeansUnset)
{
    if (!set)
        return -1;
    set->given = 0;
    set->kind = static_cast<uint8_t>(kind & 15);
    set->kindWord = static_cast<uint16_t>(kind);
    gadr *c = set->classOffsets;
    bool usable0 = gadr_is_usable(c[0]);
    if (usable0)
        set->given |= 1;
    // The order matters: data is settled before bss, so bss can inherit a value that data has just
    // taken from text.
    for (int32_t k = 1; k <= 3; ++k) {
        // Data-in-text and data inherit from text, bss from data.
        const gadr &from = k == 3 ? c[2] : c[0];
        bool fromUsable = k == 3 ? gadr_is_usable(c[2]) : usable0;
        if (!unset(c[k], zeroMeansUnset))
            set->given |= static_cast<uint8_t>(1u << k);
        else if (fromUsable)
            c[k] = from;
        else
            set->given |= static_cast<uint8_t>(1u << k);
    }
    // This comes last because the inheritance above must still tell an invalid offset from a zero
    // one.
    for (gadr &g : set->classOffsets) {
        if (gadr_is_invalid(g))
            gadr_clear(g);
    }
    return 0;
}

// The old entries are freed first, so the set must be zeroed or already in use, never raw memory.
// The new set starts with no named entries.
int32_t ST_OffsetSetInit(ST_OffsetSet *set, const gadr classOffsets[4], int32_t kind, int32_t zeroMeansUnset)
{
    if (!set)
        return -1;
    ST_OffsetSetFree(set);
    for (int32_t k = 0; k < 4; ++k)
        set->classOffsets[k] = classOffsets[k];
    return ST_OffsetSetNormalise(set, kind, zeroMeansUnset);
}

int32_t ST_OffsetSetInitFrom32(ST_OffsetSet *set, const uint32_t classOffsets[4], int32_t kind,
                               int32_t zeroMeansUnset)
{
    gadr c[4];
    for (int32_t k = 0; k < 4; ++k) {
        // All ones in 32 bits marks an offset that is not given. It becomes an invalid address, so
        // that ST_OffsetSetNormalise can inherit over it.
        if (classOffsets[k] == ~0u)
            gadr_set_invalid(c[k]);
        else
            gadr_from_u32(c[k], classOffsets[k]);
    }
    return ST_OffsetSetInit(set, c, kind, zeroMeansUnset);
}

// The set owns its copy of the name. Duplicates are not refused, but entry_for stops at the first
// one, so a later entry of the same name has no effect.
int32_t ST_OffsetSetAddEntry(ST_OffsetSet *set, const char *section, const gadr &offset)
{
    if (!set || !section)
        return -1;
    set->entries =
        static_cast<ST_OffsetEntry *>(gen_realloc_array(set->entries, set->count + 1, sizeof(ST_OffsetEntry)));
    set->entries[set->count].name = gen_strdup(section);
    set->entries[set->count].offset = offset;
    ++set->count;
    return 0;
}

int32_t ST_OffsetSetCopy(ST_OffsetSet *dst, const ST_OffsetSet *src)
{
    // Copying a set onto itself must stop here, because freeing dst would destroy the source.
    if (!dst || !src || dst == src)
        return 0;
    ST_OffsetSetFree(dst);
    *dst = *src;
    // The assignment also copied the pointer to src's entries; it is dropped before dst gets its
    // own array, or both sets would free the same memory.
    dst->entries = nullptr;
    dst->count = 0;
    if (src->count > 0) {
        dst->entries = static_cast<ST_OffsetEntry *>(gen_calloc_hook(src->count, sizeof(ST_OffsetEntry)));
        for (int32_t k = 0; k < src->count; ++k) {
            dst->entries[k].name = src->entries[k].name ? gen_strdup(src->entries[k].name) : nullptr;
            dst->entries[k].offset = src->entries[k].offset;
        }
        dst->count = src->count;
    }
    return 0;
}

// A null set counts as zero. Named entries are tested as well as classes, since one section may
// move while the class offsets are all zero.
int32_t ST_OffsetSetIsZero(const ST_OffsetSet *set)
{
    if (!set)
        return 1;
    for (int32_t k = 0; k < set->count; ++k) {
        if (!gadr_is_zero(set->entries[k].offset))
            return 0;
    }
    for (const gadr &g : set->classOffsets) {
        if (!gadr_is_zero(g))
            return 0;
    }
    return 1;
}

// Entries are matched by name, so their order does not matter; kind and given are not compared. A
// null set equals only another null set.
int32_t ST_OffsetSetEqual(const ST_OffsetSet *a, const ST_OffsetSet *b)
{
    if (!a || !b)
        return a == b;
    if (a->count != b->count)
        return 0;
    for (int32_t k = 0; k < a->count; ++k) {
        gadr other;
        // Without a file the lookup sees named entries only, so an entry never equals a mere class
        // offset.
        if (ST_OffsetSetLookup(b, a->entries[k].name, &other, nullptr) != 0 ||
            !gadr_equal(other, a->entries[k].offset))
            return 0;
    }
    for (int32_t k = 0; k < 4; ++k) {
        if (!gadr_equal(a->classOffsets[k], b->classOffsets[k]))
            return 0;
    }
    return 1;
}

// Returns 0 when an offset is found and 1 when not. In the second case out is cleared, so
// ST_OffsetSetDifference can ignore the result and count a missing offset as zero.
int32_t ST_OffsetSetLookup(const ST_OffsetSet *set, const char *section, gadr *out, STDnm *dnm)
{
    gadr scratch;
    gadr *o = out ? out : &scratch;
    gadr_clear(*o);
    if (!set)
        return 1;
    if (const ST_OffsetEntry *e = entry_for(set, section)) {
        *o = e->offset;
        return 0;
    }
    // The fallback from a name to its class needs the file's section table; without a file only
    // named entries are found.
    if (!dnm)
        return 1;
    // Entries name sections without regard to case, so the file's section
    // is found the same way once no section has exactly that name: the
    // difference of two sets must see the offset the section really got.
    const ST_Section *s = STDnm_SectionFromName(dnm, section);
    for (int32_t k = 0; !s && section && k < dnm->sectionsCount; ++k) {
        const char *name = ST_StringFromTableIss(dnm, dnm->sections[k].name);
        if (name && ascii_equal_ignoring_case(name, section))
            s = &dnm->sections[k];
    }
    int32_t c = s ? ST_OffsetClassFromSc(s->sc) : -1;
    if (c < 0)
        return 1;
    *o = set->classOffsets[c];
    return 0;
}

// Gives newer minus older, with a null set counting as zero. out is overwritten without being
// freed, so it must own nothing on entry; the caller frees it afterwards.
int32_t ST_OffsetSetDifference(ST_OffsetSet *out, const ST_OffsetSet *newer, const ST_OffsetSet *older, STDnm *dnm)
{
    if (!out)
        return -1;
    static const ST_OffsetSet kEmpty = {};
    const ST_OffsetSet *n = newer ? newer : &kEmpty, *o = older ? older : &kEmpty;
    memset(out, 0, sizeof *out);
    // This is the upper limit: a name found in both sets takes one entry, because the second loop
    // skips it.
    int32_t room = n->count + o->count;
    if (room > 0)
        out->entries = static_cast<ST_OffsetEntry *>(gen_calloc_hook(room, sizeof(ST_OffsetEntry)));
    for (int32_t k = 0; k < n->count; ++k) {
        gadr before;
        // A section that older does not name was moved by its class. If that was 0x1000 and newer
        // names the section with 0x3000, only 0x2000 is left to move.
        ST_OffsetSetLookup(o, n->entries[k].name, &before, dnm);
        ST_OffsetEntry &e = out->entries[out->count++];
        e.name = n->entries[k].name ? gen_strdup(n->entries[k].name) : nullptr;
        gadr_difference(e.offset, n->entries[k].offset, before);
    }
    for (int32_t k = 0; k < o->count; ++k) {
        if (entry_for(n, o->entries[k].name))
            continue;
        gadr now;
        // The reverse case: a section no longer named goes over to its class offset in the newer
        // set.
        ST_OffsetSetLookup(n, o->entries[k].name, &now, dnm);
        ST_OffsetEntry &e = out->entries[out->count++];
        e.name = o->entries[k].name ? gen_strdup(o->entries[k].name) : nullptr;
        gadr_difference(e.offset, now, o->entries[k].offset);
    }
    for (int32_t k = 0; k < 4; ++k)
        gadr_difference(out->classOffsets[k], n->classOffsets[k], o->classOffsets[k]);
    return 0;
}

// Turns a wanted total into the step still to be made. On true the caller owns difference and must
// free it; on false nothing has to move and it is already freed.
bool ST_OffsetSetTakeDifference(ST_OffsetSet *difference, const ST_OffsetSet *given, ST_OffsetSet *applied,
                                STDnm *dnm)
{
    static const ST_OffsetSet kEmpty = {};
    const ST_OffsetSet *g = given ? given : &kEmpty;
    ST_OffsetSetDifference(difference, g, applied, dnm);
    if (ST_OffsetSetIsZero(difference)) {
        ST_OffsetSetFree(difference);
        return false;
    }
    // The new total is recorded before anything moves, so the caller must go on to apply the
    // difference, or the record and the addresses no longer agree.
    ST_OffsetSetCopy(applied, g);
    return true;
}

// Compares the load offsets only; attach offsets may differ.
int32_t ST_SameDnmOffsets(const STDnm *a, const STDnm *b)
{
    if (!a || !b)
        return a == b;
    return ST_OffsetSetEqual(&a->offsetSets[ST_DNM_APPLIED_LOAD_OFFSETS], &b->offsetSets[ST_DNM_APPLIED_LOAD_OFFSETS]);
}

// ---- moving a program symbol file ----

int32_t ST_OffsetDnm(STDnm *dnm, const ST_OffsetSet *load, const ST_OffsetSet *attach)
{
    // Adds the given sets to the present addresses, so they must be differences and not totals:
    // the same set passed twice moves the file twice. A null set leaves everything that depends on
    // it in place.
    if (!dnm)
        return 0;
    if (load)
        dnm->offsetState[ST_DNM_OFFSET_BY_LOAD] = 1;
    if (attach)
        dnm->offsetState[ST_DNM_OFFSET_BY_ATTACH] = 1;
    // This must run before the section loop, since it finds sections by the labels' old addresses.
    std::vector<const char *> labelSections = label_section_names(dnm, load, attach);
    if (load) {
        add_if_valid(dnm->firstAddress, load->classOffsets[0]);
        add_if_valid(dnm->secondAddress, load->classOffsets[0]);
        for (int32_t k = 0; k < dnm->sectionsCount; ++k) {
            ST_Section &s = dnm->sections[k];
            gadr offset;
            bool known = true;
            if (section_offset(load, dnm, s, &offset, &known)) {
                add_if_valid(s.start, offset);
                add_if_valid(s.end, offset);
            } else if (!known) {
                ST_Warning("[ST_OffsetDnm]: bad sec->sc");
            }
        }
        // Sections moved by different amounts may have changed places, and cached lookups may
        // still go by the old addresses.
        STDnm_SortSections(dnm);
        STDnm_ClearLookupCaches(dnm);
        for (int32_t k = 0; k < dnm->stubsCount; ++k) {
            ST_LinkageStub &stub = dnm->stubs[k];
            const ST_Section *s = STDnm_SectionFromSectionNumber(dnm, stub.iSection);
            // A stub follows the named entry of its section, else the text offset; the class of
            // its section is not asked.
            const ST_OffsetEntry *e = s ? entry_for(load, ST_StringFromTableIss(dnm, s->name)) : nullptr;
            add_if_valid(stub.address, e ? e->offset : load->classOffsets[0]);
        }
        // Stubs of different sections may have moved apart.
        STDnm_SortStubsByAdr(dnm);
    }
    for (int32_t k = 0; k < dnm->linkLabelsCount; ++k) {
        ST_LinkLabel &l = dnm->linkLabels[k];
        const ST_OffsetSet *set = ST_LinkLabelFlag(&l, kLabelFlagAttach) ? attach : load;
        offset_label(l, set, labelSections.empty() ? nullptr : labelSections[static_cast<size_t>(k)]);
    }
    if (load) {
        for (int32_t k = 0; k < dnm->traceRegionsCount; ++k)
            add_if_valid(dnm->traceRegions[k].address, load->classOffsets[0]);
    }
    // The load and attach labels may have moved by different amounts, so the address order is
    // restored at the end.
    STDnm_SortLinkLabelsByAdr(dnm);
    return 0;
}

// Takes the total load offsets and moves the file by what has changed since the last call, so
// repeating a set does nothing. Before that, files whose offsets do not count from zero get a
// base, once. The three cases below differ in where it comes from.
int32_t ST_OffsetDnmFile(STDnm *dnm, const ST_OffsetSet *load)
{
    if (!dnm)
        return 0;
    static const ST_OffsetSet kEmpty = {};
    const ST_OffsetSet *L = load ? load : &kEmpty;
    ST_OffsetSet &base = dnm->offsetSets[ST_DNM_BASE_OFFSETS];
    bool established = dnm->offsetState[ST_DNM_BASE_ESTABLISHED] != 0;
    uint8_t format = dnm->objectModuleFormat, type = dnm->objectModuleType;
    // Here the load values are the final places of the sections, so the base is where they were
    // linked.
    if (!established && (format == 1 || format == 2) && dnm->runTimeRelocation) {
        init_fixup(dnm, L);
        establish_base(dnm);
    } else if (!established && format == 3 && type == 1 && (L->kind == 4 || dnm->allowKind4Offsets) &&
               gadr_equal(L->classOffsets[3], L->classOffsets[2])) {
        // Data and bss share one offset here, and bss has to land behind the data. If the last
        // data section ends at 0x2400 and both offsets are 0x10000, the bss base is -0x2400 and
        // bss moves by 0x12400, to the moved end of data.
        clear_class_offsets(&base);
        gadr lastDataEnd;
        gadr_clear(lastDataEnd);
        for (int32_t k = 0; k < dnm->sectionsCount; ++k) {
            if (dnm->sections[k].sc == SC_DATA)
                lastDataEnd = dnm->sections[k].end;
        }
        gadr zero;
        gadr_clear(zero);
        gadr_difference(base.classOffsets[3], zero, lastDataEnd);
        establish_base(dnm);
    } else if (!established && !dnm->offsetState[ST_DNM_OFFSET_BY_LOAD] && format == 3 && type == 3) {
        // The base is the 4096-byte page of the first section that is not info: a start of
        // 0x400238 gives 0x400000, so a load value of 0x500000 moves the file by 0x100000.
        const ST_Section *first = nullptr;
        for (int32_t k = 0; k < dnm->sectionsCount && !first; ++k) {
            if (dnm->sections[k].sc != SC_INFO)
                first = &dnm->sections[k];
        }
        if (first) {
            gadr page = first->start;
            gadr_align_down(page, 4096);
            // A file linked at page zero needs no base. With zero offsets the choice stays open,
            // so a later call with real ones can still make it.
            if (!gadr_is_zero(page) && !ST_OffsetSetIsZero(L)) {
                for (gadr &g : base.classOffsets)
                    g = page;
                establish_base(dnm);
            }
        }
    }
    ST_OffsetSet d;
    if (!ST_OffsetSetTakeDifference(&d, L, &dnm->offsetSets[ST_DNM_APPLIED_LOAD_OFFSETS], dnm))
        return 0;
    if (STConfig_GetOption(OPT_REPORT_DNM_OFFSETS))
        ST_Report("offsetting \"%s\"", dnm->path ? dnm->path : "");
    int32_t r = ST_OffsetDnm(dnm, &d, nullptr);
    ST_OffsetSetFree(&d);
    // The debug files get the total offsets, not the difference. They are reached only when the
    // program's own offsets have changed.
    for (int32_t k = 0; k < dnm->dloFilesCount; ++k) {
        if (dnm->dloFiles[k].dbg)
            STDbg_ApplyLoadOffsets(dnm->dloFiles[k].dbg, L);
    }
    return r;
}

// Works like ST_OffsetDnmFile but against its own record of attach offsets, and with no base. A
// null set takes earlier attach offsets back.
int32_t ST_ApplyAttachOffsets(STDnm *dnm, const ST_OffsetSet *attach)
{
    if (!dnm)
        return 0;
    static const ST_OffsetSet kEmpty = {};
    const ST_OffsetSet *A = attach ? attach : &kEmpty;
    ST_OffsetSet d;
    if (!ST_OffsetSetTakeDifference(&d, A, &dnm->offsetSets[ST_DNM_APPLIED_ATTACH_OFFSETS], dnm))
        return 0;
    // With no load set only the labels flagged for attach move; sections, stubs and trace regions
    // stay.
    int32_t r = ST_OffsetDnm(dnm, nullptr, &d);
    ST_OffsetSetFree(&d);
    for (int32_t k = 0; k < dnm->dloFilesCount; ++k) {
        if (dnm->dloFiles[k].dbg)
            STDbg_ApplyAttachOffsets(dnm->dloFiles[k].dbg, A);
    }
    // ST_OffsetDnm clears the caches only for a load set, so it is done here for the moved labels.
    STDnm_ClearLookupCaches(dnm);
    return r;
}

// Expects an address that has not been moved yet and adds the load offset of the section's class.
// Named entries of the set are not consulted.
gadr ST_OffsetAddressBySection(const ST_Section *section, const gadr &address)
{
    gadr result = address;
    const STDnm *dnm = section ? section->dnm : nullptr;
    // Once a base is established the applied set includes it and is no longer the distance moved:
    // with .text linked at 0x1000 and now at 0x5000, adding 0x5000 would go 0x1000 too far.
    if (!dnm || gadr_is_invalid(address) || dnm->offsetState[ST_DNM_BASE_ESTABLISHED])
        return result;
    int32_t c = ST_OffsetClassFromSc(section->sc);
    if (c >= 0)
        gadr_add(result, dnm->offsetSets[ST_DNM_APPLIED_LOAD_OFFSETS].classOffsets[c]);
    return result;
}
