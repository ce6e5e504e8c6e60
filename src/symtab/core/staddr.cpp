// Address accessors, host-string markers and the string-pair map.
#include "symtab/core/staddr.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stbuild.h"
#include "target/records/gadr.h"

namespace {

// Hands out link-time and run-time addresses of symbol records, marks variables as host strings,
// and keeps a two-level hash map from string pairs to number pairs. Run-time starts go through the
// symbol table's client, and run-time ends are that translated start plus the link-time extent.
// Host-string marks live in either of two places in a variable, and both setting and testing
// depend on one option. The map hangs on the debug file: the first set creates it, lookups never
// allocate, and the free call returns the file to the state before the first set.
enum : int32_t {
    OPT_HOST_STRING = 127,
    PAIR_BUCKETS = 63,
    PROC_ADDRESS_KIND = 1,
};
enum : uint64_t { NO_LOCATION = 0xFFFFFFFFu };

gadr *invalid(gadr *out)
{
    if (out)
        gadr_set_invalid(*out);
    return out;
}

// The client of the symbol table turns a link-time address into a run-time
// one; without a table the address stays.
gadr *run_time(gadr *out, void *symTab, const gadr &address, int32_t kind)
{
    // The kind is the record's storage class for labels and sections and a fixed 1 for procedures.
    // The client's status is dropped, so callers see the address alone.
    if (symTab)
        STClient_RunTimeAdrFromAdr(static_cast<ST_SymTab *>(symTab), out, &address, kind, 0);
    else
        *out = address;
    return out;
}

void *dnm_table(const STDnm *dnm)
{
    return dnm ? dnm->symTab : nullptr;
}

// A node owns both strings, which are duplicated on insertion and freed with the node, so callers
// may release their own copies after a set.
struct PairNode {
    char *first;
    char *second;
    uint32_t value1;
    uint32_t value2;
    PairNode *next;
};

// Finds the slot holding the head of a chain, not the head itself, so that the caller can insert
// by writing to it. Without create, a missing level gives null and nothing is allocated.
PairNode **chain(const STDbg *dbg, const char *first, const char *second, bool create)
{
    if (!dbg->pairMap)
        return nullptr;
    // The first string picks one of 63 second-level tables and the second string a chain within
    // it: a hash of 130 falls in bucket 4. The reference lets the new table be stored in place.
    void *&level2 = dbg->pairMap[ST_BuildHash(first) % PAIR_BUCKETS];
    if (!level2) {
        if (!create)
            return nullptr;
        level2 = gen_calloc_hook(PAIR_BUCKETS, sizeof(PairNode *));
    }
    return &static_cast<PairNode **>(level2)[ST_BuildHash(second) % PAIR_BUCKETS];
}

bool host_strings_on()
{
    return STConfig_GetOption(OPT_HOST_STRING) != 0;
}

// The first pair lies in the value field (value, marker), the second in the
// symbol copy's two value words; only a descriptor made in memory (no
// cached symbol index) of storage class 0 or PANDO-Local carries them.
bool is_host_string(const ST_Var *var, uint64_t marker)
{
    // The low 32 bits of the marker are enough for a match, though the setters write all 64 as
    // ones. The symbol index must also be -1, seen here as 0xFFFFFFFF, which keeps a symbol read
    // from a file from passing as a host string.
    return host_strings_on() && var && static_cast<uint32_t>(marker) == 0xFFFFFFFFu &&
           static_cast<uint32_t>(var->asym.iSym) == NO_LOCATION && (var->asym.sc == 0 || var->asym.sc == 7);
}

uint64_t value_word(const ST_Var *var, int32_t k)
{
    uint64_t w;
    // Copying bytes avoids any demand on the alignment or type of the value field.
    memcpy(&w, var->value + 8 * k, sizeof w);
    return w;
}

void set_value_word(ST_Var *var, int32_t k, uint64_t w)
{
    memcpy(var->value + 8 * k, &w, sizeof w);
}

uint64_t raw64(const gadr &a)
{
    // The low word goes in the low half: lo 1 and hi 2 give 0x200000001. from_raw64 splits it the
    // same way, so a value survives the round trip.
    return static_cast<uint64_t>(a.lo) | (static_cast<uint64_t>(a.hi) << 32);
}

gadr from_raw64(uint64_t v)
{
    return {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

}  // namespace

gadr *ST_LinkLabelAdr(gadr *out, const ST_LinkLabel *label)
{
    if (!label)
        return invalid(out);
    *out = label->address;
    return out;
}

gadr *ST_LinkLabelRunTimeAdr(gadr *out, const ST_LinkLabel *label)
{
    if (!label)
        return invalid(out);
    return run_time(out, dnm_table(label->dnm), label->address, label->sc);
}

gadr *ST_LinkLabelEndAdr(gadr *out, const ST_LinkLabel *label)
{
    // The start is filled in first; for a null label that call has already made the address
    // invalid, so this returns before the size is read.
    if (!ST_LinkLabelAdr(out, label) || !label)
        return out;
    gadr_add_u64(*out, static_cast<uint64_t>(label->size));
    return out;
}

gadr *ST_LinkLabelRunTimeEndAdr(gadr *out, const ST_LinkLabel *label)
{
    if (!ST_LinkLabelRunTimeAdr(out, label) || !label)
        return out;
    // Only the start is translated, and the size is added afterwards. The result is right as long
    // as the client moves the label as one block.
    gadr_add_u64(*out, static_cast<uint64_t>(label->size));
    return out;
}

gadr *ST_SectionAdr(gadr *out, const ST_Section *section)
{
    if (!section)
        return invalid(out);
    *out = section->start;
    return out;
}

gadr *ST_SectionEndAdr(gadr *out, const ST_Section *section)
{
    if (!section)
        return invalid(out);
    *out = section->end;
    return out;
}

gadr *ST_SectionRunTimeAdr(gadr *out, const ST_Section *section)
{
    if (!section)
        return invalid(out);
    return run_time(out, dnm_table(section->dnm), section->start, section->sc);
}

gadr *ST_SectionRunTimeEndAdr(gadr *out, const ST_Section *section)
{
    if (!ST_SectionRunTimeAdr(out, section) || !section)
        return out;
    // The link-time length is carried over: a section from 0x1000 to 0x1400 that runs at 0x8000
    // ends at 0x8400.
    gadr_add_u64(*out, gadr_difference_u64(section->end, section->start));
    return out;
}

gadr *ST_ProcAdr(gadr *out, const ST_Proc *proc)
{
    if (!proc)
        return invalid(out);
    *out = proc->begin;
    return out;
}

gadr *ST_ProcEndAdr(gadr *out, const ST_Proc *proc)
{
    if (!proc)
        return invalid(out);
    *out = proc->end;
    return out;
}

gadr *ST_ProcRunTimeAdr(gadr *out, const ST_Proc *proc)
{
    if (!proc)
        return invalid(out);
    // A procedure reaches the symbol table through its debug file; with no debug file the
    // link-time address is returned unchanged.
    return run_time(out, proc->dbg ? proc->dbg->symTab : nullptr, proc->begin, PROC_ADDRESS_KIND);
}

gadr *ST_ProcRunTimeEndAdr(gadr *out, const ST_Proc *proc)
{
    if (!ST_ProcRunTimeAdr(out, proc) || !proc)
        return out;
    gadr_add_u64(*out, gadr_difference_u64(proc->end, proc->begin));
    return out;
}

// ---- host strings ----

ST_Var *ST_VarSetHostString(ST_Var *var, uint64_t value)
{
    // With the option off the variable comes back untouched, so the result does not tell whether a
    // mark was made.
    if (var && host_strings_on()) {
        set_value_word(var, 0, value);
        set_value_word(var, 1, ~uint64_t(0));
    }
    return var;
}

ST_Var *ST_SetHostString2(ST_Var *var, uint64_t value)
{
    if (var && host_strings_on()) {
        var->asym.value = from_raw64(value);
        var->asym.value2 = from_raw64(~uint64_t(0));
    }
    return var;
}

bool ST_VarIsHostString(const ST_Var *var)
{
    return var && is_host_string(var, value_word(var, 1));
}

bool ST_VarIsHostString2(const ST_Var *var)
{
    return var && is_host_string(var, raw64(var->asym.value2));
}

bool ST_VarIsAnyHostString(const ST_Var *var)
{
    return ST_VarIsHostString(var) || ST_VarIsHostString2(var);
}

// ---- string-pair map ----

int32_t STDbg_PairMapSet(STDbg *dbg, const char *first, const char *second, uint32_t value1, uint32_t value2)
{
    if (!dbg || !first || !second)
        return -1;
    // The map is created on the first set, and the zeroed top level means that no second-level
    // table exists yet.
    if (!dbg->pairMap) {
        dbg->pairMap = static_cast<void **>(gen_calloc_hook(PAIR_BUCKETS, sizeof(void *)));
        dbg->pairMapBuckets = PAIR_BUCKETS;
    }
    PairNode **head = chain(dbg, first, second, true);
    // A pair already present gets its values overwritten in place, so a pair occurs once and the
    // count does not grow.
    for (PairNode *n = *head; n; n = n->next) {
        if (strcmp(n->first, first) == 0 && strcmp(n->second, second) == 0) {
            n->value1 = value1;
            n->value2 = value2;
            return 0;
        }
    }
    PairNode *n = static_cast<PairNode *>(gen_calloc_hook(1, sizeof(PairNode)));
    n->first = gen_strdup(first);
    n->second = gen_strdup(second);
    n->value1 = value1;
    n->value2 = value2;
    n->next = *head;
    *head = n;
    ++dbg->pairMapCount;
    return 0;
}

uint32_t STDbg_PairMapGet(const STDbg *dbg, const char *first, const char *second, uint32_t *value2)
{
    // Cleared before any check, so a miss or a null argument leaves 0 here too. A stored value 1
    // of 0 cannot be told from a miss by the return value.
    if (value2)
        *value2 = 0;
    if (!dbg || !first || !second)
        return 0;
    PairNode **head = chain(dbg, first, second, false);
    for (PairNode *n = head ? *head : nullptr; n; n = n->next) {
        if (strcmp(n->first, first) == 0 && strcmp(n->second, second) == 0) {
            if (value2)
                *value2 = n->value2;
            return n->value1;
        }
    }
    return 0;
}

uint32_t STDbg_PairMapCount(const STDbg *dbg)
{
    return dbg ? dbg->pairMapCount : 0;
}

void STDbg_PairMapFree(STDbg *dbg)
{
    if (!dbg || !dbg->pairMap)
        return;
    for (int32_t b = 0; b < PAIR_BUCKETS; ++b) {
        PairNode **heads = static_cast<PairNode **>(dbg->pairMap[b]);
        for (int32_t c = 0; heads && c < PAIR_BUCKETS; ++c) {
            for (PairNode *n = heads[c]; n;) {
                // The link is read before the node is freed, as it lies inside that node.
                PairNode *next = n->next;
                gen_free_hook(n->first);
                gen_free_hook(n->second);
                gen_free_hook(n);
                n = next;
            }
        }
        gen_free_hook(heads);
    }
    gen_free_hook(dbg->pairMap);
    // Clearing the pointer makes a second free harmless and lets a later set start a new map.
    dbg->pairMap = nullptr;
    dbg->pairMapBuckets = 0;
    dbg->pairMapCount = 0;
}
