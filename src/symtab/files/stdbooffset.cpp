// Moving a loaded debug file with its program symbol file: load and attach
// offsets, run-time relocation through the relocated link labels, and the
// link label an update's label replaced.
#include <cstring>

#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stlookup.h"
#include "symtab/core/stscope.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stoffset.h"
#include "symtab/symbols/stframe.h"
#include "target/records/gadr.h"

namespace {

// Moves the addresses in a loaded debug file when its program is placed elsewhere. The load and
// attach entry points work out the difference to what was applied before and pass it to
// STDbg_ApplyOffsets, which walks the procedures and then the symbols. ST_RunTimeRelocateDloFile
// instead replaces symbol values with the addresses of matching link labels, so those labels must
// be relocated first. The last function searches older modules or other symbol files for the label
// that an update's label took over from.
enum : uint8_t {
    SC_TEXT = 1,
    SC_REGISTER = 4,
    SC_REG_PLUS_OFFSET = 19,
    SC_OPTIMIZED_AWAY = 20,
    ST_PROC_BEGIN = 6,
    ST_BLOCK_BEGIN = 7,
    ST_BLOCK_END = 8,
};

// Procedures inlined (bit 1) or with bit 2 have no addresses of their own.
const uint32_t kProcKeepsAddresses = (1u << 1) | (1u << 2);

const char kLabelPrefix[] = "<LABEL:";

// Update objects (an update link in Sym Copy Forward) move by the attach
// offsets, all others by the load offsets.
const ST_OffsetSet *set_for(STDbg *dbg, const _ST_Sym *sym, const ST_OffsetSet *load, const ST_OffsetSet *attach)
{
    // Either set may be null, which means that this kind of object is not to move now; callers
    // skip the symbol then.
    bool update = dbg->symCopyForwardCount > 0 && sym && STDbg_ISymCopyForwardUpdateLinkFromSym(dbg, sym) != -1;
    return update ? attach : load;
}

// The set's entry for the section of a link label; the lookup is made only
// when the set names sections at all.
bool section_entry(const ST_OffsetSet *set, const ST_LinkLabel *label, gadr *out)
{
    // The early exits leave out untouched, so callers put the class offset in it beforehand as the
    // fallback.
    if (set->count == 0 || !label)
        return false;
    const ST_Section *s = ST_SectionFromLinkLabel(label);
    if (!s)
        return false;
    return ST_OffsetSetLookup(set, ST_StringFromTableIss(s->dnm, s->name), out, nullptr) == 0;
}

_ST_Sym *sym_at(STDbg *dbg, int32_t i)
{
    return dbg->syms && i >= 0 && i < dbg->symsCount ? &dbg->syms[i] : nullptr;
}

int32_t apply(STDbg *dbg, ST_OffsetSet *applied, const ST_OffsetSet *offsets, bool attach)
{
    ST_OffsetSet d;
    // A false result means there is nothing to move, and no set is left to free on that path.
    if (!ST_OffsetSetTakeDifference(&d, offsets, applied, dbg->dnm))
        return 0;
    // Exactly one of the two sets is passed, so an attach move leaves ordinary symbols alone and a
    // load move leaves update symbols alone.
    STDbg_ApplyOffsets(dbg, attach ? nullptr : &d, attach ? &d : nullptr);
    ST_OffsetSetFree(&d);
    return 0;
}

bool static_label(const ST_LinkLabel *l)
{
    return ST_LinkLabelFlag(l, 0) != 0;
}

bool procedural_static(const ST_LinkLabel *l)
{
    return static_label(l) && ST_LinkLabelFlag(l, 1);
}

}  // namespace

int32_t STDbg_ApplyLoadOffsets(STDbg *dbg, const ST_OffsetSet *offsets)
{
    if (!dbg)
        return 0;
    STDnm *dnm = dbg->dnm;
    // Once the .dnm has a base, the record takes that base as already applied, and the difference
    // is counted from there. This happens once per record and has to precede apply, or the base
    // would be ignored.
    if (dnm && dnm->offsetState[ST_DNM_BASE_ESTABLISHED] && !dbg->tookBaseOffsets) {
        ST_OffsetSetCopy(&dbg->appliedLoadOffsets, &dnm->offsetSets[ST_DNM_BASE_OFFSETS]);
        dbg->tookBaseOffsets = 1;
    }
    return apply(dbg, &dbg->appliedLoadOffsets, offsets, false);
}

int32_t STDbg_ApplyAttachOffsets(STDbg *dbg, const ST_OffsetSet *offsets)
{
    if (!dbg)
        return 0;
    apply(dbg, &dbg->appliedAttachOffsets, offsets, true);
    // Procedure addresses may have changed, so results cached from them are discarded.
    STDbg_ResetProcCache(dbg);
    return 0;
}

int32_t STDbg_ApplyOffsets(STDbg *dbg, const ST_OffsetSet *load, const ST_OffsetSet *attach)
{
    if (!dbg)
        return 0;
    if (load)
        dbg->loadOffsetsApplied = 1;
    if (attach)
        dbg->attachOffsetsApplied = 1;
    for (int32_t k = 0; k < dbg->procsCount && dbg->procs; ++k) {
        ST_Proc &p = dbg->procs[k];
        if (p.flags & kProcKeepsAddresses)
            continue;
        const ST_OffsetSet *set = set_for(dbg, sym_at(dbg, p.iSym), load, attach);
        if (!set)
            continue;
        // Procedures use the offset of class 0 unless the set has an entry for the section of
        // their link label.
        gadr offset = set->classOffsets[0];
        if (set->count > 0)
            section_entry(set, ST_LinkLabelFromProc(&p), &offset);
        gadr_add_if_valid(p.begin, offset);
        gadr_add_if_valid(p.end, offset);
    }
    // Begin and End symbols inside a procedure follow the offset that moved
    // the procedure's own symbol.
    gadr procOffset;
    gadr_set_invalid(procOffset);
    // An invalid procOffset means that no procedure is open; procISym names the symbol whose End
    // closes the open one.
    int32_t procISym = -1;
    for (int32_t i = 0; i < dbg->symsCount && dbg->syms; ++i) {
        _ST_Sym &s = dbg->syms[i];
        const ST_OffsetSet *set = set_for(dbg, &s, load, attach);
        // A negative class marks storage whose value is not moved. Invalid values stay invalid.
        int32_t c = ST_OffsetClassFromSc(s.sc);
        if (!set || c < 0 || gadr_is_invalid(s.value))
            continue;
        if (gadr_is_valid(procOffset) && s.sc == SC_TEXT && (s.st == ST_BLOCK_BEGIN || s.st == ST_BLOCK_END)) {
            gadr_add(s.value, procOffset);
            // The End symbol that names the procedure's own index closes it. With the procedure at
            // symbol 10, an End with index 12 belongs to an inner block and leaves it open, while
            // index 10 ends it.
            if (s.st == ST_BLOCK_END && s.index == procISym) {
                gadr_set_invalid(procOffset);
                procISym = -1;
            }
            continue;
        }
        gadr offset = set->classOffsets[c];
        bool byEntry = set->count > 0 && section_entry(set, ST_LinkLabelFromDbgSym(&s), &offset);
        gadr_add(s.value, offset);
        // A procedure opens only while none is open, so a nested one does not replace the offset
        // of the outer one.
        if ((byEntry || c == 0) && gadr_is_valid(offset) && gadr_is_invalid(procOffset) && s.sc == SC_TEXT &&
            s.st == ST_PROC_BEGIN) {
            procOffset = offset;
            procISym = i;
        }
    }
    return 0;
}

int32_t ST_RunTimeRelocateDloFile(STDbg *dbg)
{
    if (!dbg)
        return 0;
    STDnm *dnm = dbg->dnm;
    if (!dnm)
        return -1;
    const char *name = dbg->name ? dbg->name : "";
    // The values are copied from link labels, which would still hold old addresses at this point.
    if (!dnm->offsetState[ST_DNM_RUN_TIME_RELOCATED]) {
        ST_Warning("[ST_RunTimeRelocateDloFile]: .dnm not already relocated for \"%s\"", name);
        return -1;
    }
    if (dbg->runTimeRelocated) {
        ST_Warning("[ST_RunTimeRelocateDloFile]: already called for \"%s\"", name);
        return 0;
    }
    dbg->runTimeRelocated = 1;
    // The array size counts the closing null, so 1 is taken off: 8 - 1 = 7 characters to compare.
    const size_t prefix = sizeof kLabelPrefix - 1;
    for (int32_t i = 0; i < dbg->symsCount && dbg->syms; ++i) {
        _ST_Sym &s = dbg->syms[i];
        // Symbols in registers or optimized away have no address that a label could supply.
        if (s.sc == SC_OPTIMIZED_AWAY || s.sc == SC_REGISTER || s.sc == SC_REG_PLUS_OFFSET ||
            gadr_is_invalid(s.value))
            continue;
        const char *link = STDbg_StringFromIss(dbg, s.linkName);
        if (!link || !*link)
            continue;
        const ST_LinkLabel *label = nullptr;
        if (strncmp(link, kLabelPrefix, prefix) == 0) {
            // An index from the file that names no label finds none.
            const char *digits = link + prefix;
            int64_t index = -1;
            // The index comes from the file and is checked against the label count: with 12
            // labels, 11 is the highest accepted.
            if (ST_ParsePrefixedNumber(&digits, &index) && index >= 0 && index < dnm->linkLabelsCount &&
                dnm->linkLabels)
                label = &dnm->linkLabels[index];
        } else {
            label = STDnm_LinkLabelFromLinkName(dnm, link);
        }
        // The address is assigned, not added, so earlier offsets do not matter here. A symbol
        // without a matching label keeps its value.
        if (label)
            s.value = label->address;
    }
    return 0;
}

ST_LinkLabel *ST_OldLinkLabelFromUpdateLinkLabel(const ST_Scope *scope, const ST_LinkLabel *label)
{
    if (!label)
        return nullptr;
    if (procedural_static(label)) {
        ST_Unimplemented("[ST_OldLinkLabelFromUpdateLinkLabel]: for procedural static");
        return nullptr;
    }
    const char *mangled = ST_MangledNameFromLinkLabel(label);
    if (!static_label(label)) {
        // The first other label of that name and kind in the search order
        // (the update's own label is not its predecessor).
        ST_DnmIter it;
        if (!scope || ST_DnmIterInit(&it, scope->symTab, scope) != 0)
            return nullptr;
        // The guard finishes the iterator on each way out, including the return from inside the
        // loops.
        ST_IterGuard guard(&it, ST_DnmIterFinish);
        while (STDnm *d = ST_DnmIterNext(&it)) {
            for (int32_t k = 0; k < d->linkLabelsCount; ++k) {
                ST_LinkLabel *l = &d->linkLabels[k];
                if (l != label && l->llc == label->llc && strcmp(ST_MangledNameFromLinkLabel(l), mangled) == 0)
                    return l;
            }
        }
        return nullptr;
    }
    const ST_DloFile *dlo = ST_DloFileFromLinkLabel(label);
    int32_t steps = 0;
    // Follows the chain of replaced modules from newest to oldest. The limit of 1048576 steps ends
    // the walk even if the chain runs in a circle.
    for (const ST_DloFile *older = dlo ? dlo->prevUpdate : nullptr; older && steps < (1 << 20);
         older = older->prevUpdate, ++steps) {
        STDnm *d = older->dnm;
        if (!d || !d->dloFiles)
            continue;
        // Labels name their module by its index in the .dnm, so the record's position is turned
        // into that index.
        int32_t iDlo = static_cast<int32_t>(older - d->dloFiles);
        for (int32_t k = 0; k < d->linkLabelsCount; ++k) {
            ST_LinkLabel *l = &d->linkLabels[k];
            // Static names can repeat across modules, so the label must belong to this older
            // module as well as agree in name and kind.
            if (static_label(l) && !procedural_static(l) && l->llc == label->llc && l->iDbg == iDlo &&
                strcmp(ST_MangledNameFromLinkLabel(l), mangled) == 0)
                return l;
        }
    }
    return nullptr;
}
