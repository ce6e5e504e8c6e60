// The symbol table object: creation with the special .dnm, release,
// reference counting, address modes and the scratch stacks.
#include "symtab/core/stsymtab.h"

#include <cstring>
#include <initializer_list>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stlist.h"
#include "symtab/files/starchive.h"
#include "symtab/files/stdnm.h"
#include "symtab/files/stoffset.h"
#include "target/records/gadr.h"

namespace {

const char kSpecialName[] = "_special.dnm";
const char kAddressTaken[] = "<<address_taken>>";
const char kNotLoaded[] = "<<shared_object_not_loaded>>";

// The table holds this block through a void pointer, so its layout is known only to the three
// methods below.
struct ScratchStacks {
    ST_MemStack small;
    ST_MemStack large;
};

void init_stacks(ScratchStacks *s)
{
    ST_MemStackInit(&s->small, 8, 510);
    ST_MemStackInit(&s->large, 8, 126);
}

}  // namespace

// ---- scratch stacks ----

int32_t ST_InitScratchStacks(ST_SymTab *t)
{
    if (!t)
        return -1;
    // A repeated call leaves existing stacks and their contents alone.
    if (!t->scratch) {
        auto *s = static_cast<ScratchStacks *>(gen_calloc_hook(1, sizeof(ScratchStacks)));
        init_stacks(s);
        t->scratch = s;
    }
    return 0;
}

void ST_FreeScratchStacks(ST_SymTab *t)
{
    if (!t || !t->scratch)
        return;
    auto *s = static_cast<ScratchStacks *>(t->scratch);
    ST_MemStackFree(&s->small);
    ST_MemStackFree(&s->large);
    gen_free_hook(s);
    t->scratch = nullptr;
}

void ST_ResetScratchStacks(ST_SymTab *t)
{
    if (!t || !t->scratch)
        return;
    auto *s = static_cast<ScratchStacks *>(t->scratch);
    // The block itself stays, so t->scratch remains valid, but pointers into memory taken from the
    // stacks must not be used after this.
    ST_MemStackFree(&s->small);
    ST_MemStackFree(&s->large);
    init_stacks(s);
}

// ---- the table ----

STDnm *ST_CreateSpecialDnm(ST_SymTab *t)
{
    if (!t)
        return nullptr;
    STDnm *d = static_cast<STDnm *>(gen_calloc_hook(1, sizeof(STDnm)));
    if (!d)
        return nullptr;
    d->allocated = 1;
    d->name = gen_strdup(kSpecialName);
    d->path = gen_strdup(kSpecialName);
    d->execName = gen_strdup(kSpecialName);
    d->execName2 = gen_strdup(kSpecialName);
    d->refCount = 1;
    d->mapHandle = -1;
    d->mapBase = -1;
    d->version = STDNM_NEWEST_VERSION;
    // The mode is copied from the global setting at creation and says nothing about a program,
    // which is why ST_GAdrModeFromDnms skips this file.
    d->addressMode = static_cast<uint8_t>(gadr_get_mode());
    STDnm_InitFields(d);
    STDnm_ClearLookupCaches(d);
    // With the option set, the placeholder label and object file are not made, though both table
    // indexes are still 0 from the zeroed allocation.
    if (!STConfig_GetOption(ST_OPT_SIMPLE_SPECIAL_DNM)) {
        STDnm_TableSizeTo(d, STDNM_STRINGS, 128);
        // The handles used below are these byte offsets. The first text takes 18 bytes with its
        // terminator and fills 2 to 19, so the second starts at 20 and ends at 48, within the 128
        // reserved. Changing either text means checking the offsets again.
        memcpy(d->strings + 2, kAddressTaken, sizeof kAddressTaken);
        memcpy(d->strings + 20, kNotLoaded, sizeof kNotLoaded);
        STDnm_TableSizeTo(d, STDNM_LABELS, 1);
        for (int32_t i : {9, 10, 11})
            STDnm_TableSizeTo(d, i, 1);
        STDnm_TableSizeTo(d, STDNM_DLO_FILES, 1);
        ST_LinkLabel &l = d->linkLabels[0];
        l.useName = l.mangledName = l.linkName = 2;
        // Zero is a valid index, so -1 has to mark that the label belongs to no debug file,
        // symbol, source file or section.
        l.iDbg = l.iSym = l.iSourceFile = -1;
        l.iSection = -1;
        gadr_set_invalid(l.address);
        l.llc = 12;
        l.dnm = d;
        ST_DloFile &o = d->dloFiles[0];
        o.name = o.baseName = 20;
        o.dnm = d;
        o.dlaOffset = ~uint64_t(0);
        o.iTopLevelSourceFile = -1;
        o.iLibrary = -1;
        o.status = 2;
        o.flags0 |= 1;
        t->iAddressTakenLabel = 0;
        t->iNotLoadedDloFile = 0;
    }
    d->iDnm = 0;
    // Until the attach succeeds the file belongs to this method, which therefore frees it on
    // failure.
    if (ST_AttachDnmFile(t, d, 0, 0) != 0) {
        STDnm_Free(d);
        return nullptr;
    }
    return d;
}

ST_SymTab *ST_CreateSymTab(const STClient *client, void *clientData, const char *execName, const char *dnmName)
{
    ST_SymTab *t = static_cast<ST_SymTab *>(gen_calloc_hook(1, sizeof(ST_SymTab)));
    if (!t)
        return nullptr;
    t->referenceCount = 1;
    // Slot 0 is a real file, so -1 must stand for "no archive cached".
    t->cachedDlaIDnm = -1;
    t->programLanguage = 31;
    // The special file is attached before the host's callback table is installed. The host's
    // client is set afterwards, but ahead of loading the program, so that it is in place for that
    // load.
    bool ok = ST_SetClient(t, nullptr, nullptr) == 0 && ST_SetArchitectureInfo(t, nullptr) == 0;
    ok = ok && ST_CreateSpecialDnm(t) != nullptr;
    ok = ok && ST_SetClient(t, client, clientData) == 0 && ST_SetArchitectureInfo(t, nullptr) == 0;
    // With both names null nothing is loaded, and a table holding just the special file counts as
    // success.
    if (ok && (execName || dnmName))
        ok = ST_LoadDnmFile(t, execName, dnmName, 0, 0) != nullptr;
    if (!ok) {
        ST_FreeSymTab(t);
        return nullptr;
    }
    return t;
}

// Frees the table whatever its reference count, so holders of a shared reference go through
// ST_UnrefSymTab. The host is notified first, while the attached files and search orders are still
// in place.
int32_t ST_FreeSymTab(ST_SymTab *t)
{
    if (!t)
        return 0;
    STClient_FreeNotify(t);
    ST_FreeScratchStacks(t);
    ST_EndDlaAccess(t);
    for (int32_t i = 0; i < t->attachedCount; ++i) {
        if (t->attachedDnms[i])
            ST_DetachDnmFile(t, t->attachedDnms[i], 0);
    }
    gen_free_and_clear(&t->attachedDnms);
    t->attachedCount = 0;
    for (int32_t i = 0; i < t->detachedCount; ++i) {
        STDnm *d = t->detachedDnms[i];
        if (!d)
            continue;
        // The links back to the table are cut before the file is let go, since it may have other
        // holders and the table is about to be freed.
        d->iDnm = -1;
        d->symTab = nullptr;
        ST_DetachDnmUpdate(t, d, 0);
        STDnm_DetachFrom(d);
    }
    gen_free_and_clear(&t->detachedDnms);
    t->detachedCount = 0;
    ST_CloseCachedDla(t);
    for (int32_t i = 0; i < t->searchOrderCount; ++i)
        gen_free_hook(t->searchOrders[i]);
    gen_free_and_clear(&t->searchOrders);
    t->searchOrderCount = 0;
    ST_CorruptionReportSymTabFreed(t);
    gen_free_hook(t);
    return 0;
}

ST_SymTab *ST_RefSymTab(ST_SymTab *t)
{
    if (t)
        ++t->referenceCount;
    return t;
}

int32_t ST_UnrefSymTab(ST_SymTab *t)
{
    if (!t)
        return 0;
    // The count is unsigned, so testing it before subtracting keeps a count of 0 from wrapping
    // round.
    if (t->referenceCount <= 1)
        return ST_FreeSymTab(t);
    --t->referenceCount;
    return 0;
}

uint32_t ST_RefCountFromSymTab(const ST_SymTab *t)
{
    return t ? t->referenceCount : 0;
}

ST_ArchitectureInfo *ST_ArchitectureInfoFromSymTab(ST_SymTab *t)
{
    return t ? &t->archInfo : nullptr;
}

ST_SymTab *ST_SetAddressModeFromDnms(ST_SymTab *t, int32_t on)
{
    if (t) {
        if (on & 1)
            t->flags |= ST_SYMTAB_ADR_MODE_FROM_DNMS;
        else
            t->flags &= static_cast<uint8_t>(~ST_SYMTAB_ADR_MODE_FROM_DNMS);
    }
    return t;
}

// The first real file in search order 0 decides the mode. Later files that differ only draw a
// warning each and do not change the result; without a real file the global mode is returned and
// found stays 0.
uint32_t ST_GAdrModeFromDnms(ST_SymTab *t, int32_t *found)
{
    if (found)
        *found = 0;
    uint32_t mode = gadr_get_mode();
    if (!t || t->searchOrderCount == 0)
        return mode;
    bool seen = false;
    // Each search order is a list of attached slots ended by -1, and slot 0, the special file, is
    // passed over.
    for (const int32_t *p = t->searchOrders[0]; *p != -1; ++p) {
        if (*p == 0)
            continue;
        STDnm *d = t->attachedDnms[*p];
        if (!d)
            continue;
        if (!seen) {
            mode = d->addressMode;
            seen = true;
        } else if (d->addressMode != mode) {
            ST_Warning("Mismatch file address modes...");
        }
    }
    if (found)
        *found = seen ? 1 : 0;
    return mode;
}

uint32_t ST_GAdrModeFromSymTab(ST_SymTab *t)
{
    if (!t)
        return gadr_get_mode();
    int32_t attached = 0;
    for (int32_t i = 0; i < t->attachedCount; ++i)
        attached += t->attachedDnms[i] != nullptr;
    // The special file is counted as well, so 2 means at least one program file besides it. With
    // fewer, or with the flag clear, the architecture record decides.
    if (attached >= 2 && (t->flags & ST_SYMTAB_ADR_MODE_FROM_DNMS))
        return ST_GAdrModeFromDnms(t, nullptr);
    const ST_ArchitectureInfo &a = t->archInfo;
    // Segmented two-byte addresses have a mode of their own, which the lookup by size could not
    // pick because it is not told about segments.
    if (a.addSize == 2 && a.segmented)
        return GADR_MODE_16BIT_16SEG;
    return gadr_get_mode_for_adr_byte_size(a.addSize, 0);
}

int32_t ST_SetGAdrModeFromSymTab(ST_SymTab *t)
{
    if (!t)
        return -1;
    gadr_set_mode(ST_GAdrModeFromSymTab(t));
    return 0;
}

STDnm *ST_SpecialDnmFromSymTab(ST_SymTab *t)
{
    return t && t->attachedCount > 0 ? t->attachedDnms[0] : nullptr;
}

ST_LinkLabel *ST_AddressTakenLinkLabel(ST_SymTab *t)
{
    STDnm *d = ST_SpecialDnmFromSymTab(t);
    return d ? ST_LinkLabelFromILinkLabel(d, t->iAddressTakenLabel) : nullptr;
}

ST_DloFile *ST_NotLoadedDloFile(ST_SymTab *t)
{
    STDnm *d = ST_SpecialDnmFromSymTab(t);
    return d ? ST_DloFileFromIDloFile(d, t->iNotLoadedDloFile) : nullptr;
}

int32_t ST_ResetSymTabCaches(ST_SymTab *t)
{
    if (!t)
        return -1;
    // Zero makes later queries work these answers out again; the attached files are untouched.
    t->hasSourceKnown = 0;
    t->crossReferenceInfo = 0;
    return 0;
}

int32_t ST_RemoveExtractedFilesFromSymTab(ST_SymTab *t)
{
    if (!t)
        return -1;
    for (int32_t i = 0; i < t->attachedCount; ++i)
        if (t->attachedDnms[i])
            ST_RemoveExtractedFiles(t, &t->attachedDnms[i]->extractedFiles);
    // Detached files that are still held keep their own lists of extracted files, so both lists
    // have to be walked.
    for (int32_t i = 0; i < t->detachedCount; ++i)
        if (t->detachedDnms[i])
            ST_RemoveExtractedFiles(t, &t->detachedDnms[i]->extractedFiles);
    ST_EndDlaAccess(t);
    return 0;
}
