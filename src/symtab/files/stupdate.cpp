// Update files: chaining an update .dnm behind its original and marking
// what it replaces as deprecated, and undoing both when it is detached.
#include <cstring>
#include <vector>

#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stlookup.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsearch.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stdnm.h"
#include "symtab/files/stoffset.h"
#include "target/records/gadr.h"

namespace {

enum : int32_t {
    OPT_ATTEMPT_TO_ALLOW_RECURSIVE_UPDATES = 36,
};

// The LABEL_ values are bit numbers for ST_LinkLabelFlag and the DLO_ values bit numbers for
// ST_DloFileFlag, so equal numbers such as 3 in both groups do not clash. LLC_LABEL is no bit
// number: it is compared with a label's llc.
enum : int32_t {
    LABEL_STATIC = 0,
    LABEL_REPLACES = 3,
    LABEL_ATTACH = 4,
    LABEL_DEPRECATED = 7,
    LABEL_REPLACED_BY_ATTACH = 8,
    DLO_REPLACES = 3,
    DLO_DEPRECATED = 4,
    LLC_LABEL = 5,
};

// Chains are built here and never longer than the modules attached; the
// bound only keeps a damaged chain from looping.
const int32_t kMaxChainSteps = 1 << 20;

STDnm *link_of(const STDnm *dnm, int32_t which)
{
    return static_cast<STDnm *>(dnm->updateLinks[which]);
}

// Overwrites the slot without releasing what it held, so the slot must be empty. The link taken
// here through STDnm_AttachTo is given back by STDnm_DetachFrom, either in drop_link or by hand in
// ST_DetachDnmUpdate.
void set_link(STDnm *dnm, int32_t which, STDnm *to)
{
    dnm->updateLinks[which] = to ? STDnm_AttachTo(to) : nullptr;
}

// The slot is cleared before the detach, so it no longer points at the target while
// STDnm_DetachFrom runs.
void drop_link(STDnm *dnm, int32_t which)
{
    STDnm *to = link_of(dnm, which);
    dnm->updateLinks[which] = nullptr;
    if (to)
        STDnm_DetachFrom(to);
}

const char *path_of(const STDnm *dnm)
{
    return dnm && dnm->path ? dnm->path : "";
}

// Turns a missing string into "", because the result goes straight into strcmp.
const char *magic_of(const ST_DloFile &dlo)
{
    const char *m = ST_StringFromTableIss(dlo.dnm, dlo.magic);
    return m ? m : "";
}

const char *replaced_magic_of(const ST_DloFile &dlo)
{
    const char *m = ST_StringFromTableIss(dlo.dnm, dlo.replacedMagic);
    return m ? m : "";
}

// The result points into the dloFiles array of dnm and lives no longer than that array. When
// several modules match, the one with the lowest index wins.
template <class Pred>
ST_DloFile *first_dlo(STDnm *dnm, Pred pred)
{
    if (!dnm || !dnm->dloFiles)
        return nullptr;
    for (int32_t k = 0; k < dnm->dloFilesCount; ++k) {
        if (pred(dnm->dloFiles[k]))
            return &dnm->dloFiles[k];
    }
    return nullptr;
}

// The files an undo may have to reach: the original and the updates
// chained before this one, also once they are no longer attached (a table
// detaches its files in slot order, originals first).
std::vector<STDnm *> chain_before(STDnm *update)
{
    // For an original O with updates U1, U2 and U3, chain_before(U2) gives O, U1. Without an
    // original link, as for a pure self update, the list is empty.
    std::vector<STDnm *> files;
    STDnm *d = link_of(update, ST_DNM_UPDATE_ORIGINAL);
    for (int32_t steps = 0; d && d != update && steps < kMaxChainSteps; ++steps) {
        files.push_back(d);
        d = link_of(d, ST_DNM_UPDATE_NEXT);
    }
    return files;
}

ST_LinkLabel *old_label(ST_SymTab *t, STDnm *update, const ST_LinkLabel &l, bool undo)
{
    const char *mangled = ST_MangledNameFromLinkLabel(&l);
    ST_LinkLabel *o = ST_LinkLabelFromMangledName(t, nullptr, mangled, l.llc);
    // Labels of class LLC_LABEL get a second try by link name when the mangled name finds nothing;
    // other classes do not.
    if (!o && l.llc == LLC_LABEL)
        o = ST_LinkLabelFromLinkName(t, nullptr, ST_LinkNameFromLinkLabel(&l));
    if (o || !undo)
        return o;
    // Only an undo gets here: the old label may sit in a file that has already left t. Files still
    // in t are skipped, since the lookups above went through the table.
    for (STDnm *d : chain_before(update)) {
        if (d->symTab == t)
            continue;
        o = STDnm_LinkLabelFromMangledName(d, mangled, 0, l.llc);
        if (!o && l.llc == LLC_LABEL)
            o = STDnm_LinkLabelFromLinkName(d, ST_LinkNameFromLinkLabel(&l));
        if (o)
            return o;
    }
    return nullptr;
}

// A static label of a module that this update replaced.
void mark_static_label(ST_LinkLabel &x, STDnm *update, bool undo)
{
    if (!ST_LinkLabelFlag(&x, LABEL_STATIC))
        return;
    // The label counts only if the direct successor of its module belongs to this update. This
    // test reads the DLO_DEPRECATED flag and the nextUpdate link set by ST_DeprecateDloFiles, so
    // both must be in place on apply and on undo.
    const ST_DloFile *d = ST_DloFileFromLinkLabel(&x);
    if (!d || !ST_DloFileFlag(d, DLO_DEPRECATED) || !d->nextUpdate || d->nextUpdate->dnm != update)
        return;
    const char *mangled = ST_MangledNameFromLinkLabel(&x);
    bool deprecated = ST_LinkLabelFlag(&x, LABEL_DEPRECATED);
    if (undo) {
        if (!deprecated) {
            ST_Warning("update mismatch for \"%s\" in \"%s\"", mangled, path_of(update));
            return;
        }
        ST_SetLinkLabelFlag(&x, LABEL_DEPRECATED, 0);
        ST_SetLinkLabelFlag(&x, LABEL_REPLACED_BY_ATTACH, 0);
        return;
    }
    if (deprecated) {
        ST_Warning("update collision for \"%s\" in \"%s\"", mangled, path_of(update));
        return;
    }
    // Static labels are paired by address, not by name. Whatever the lookup returns counts only if
    // it lies exactly at x.address; otherwise x is still deprecated, but with
    // LABEL_REPLACED_BY_ATTACH at 0.
    const ST_LinkLabel *y = STDnm_LinkLabelFromAdr(update, x.address, 0);
    if (y && !gadr_equal(y->address, x.address))
        y = nullptr;
    ST_SetLinkLabelFlag(&x, LABEL_DEPRECATED, 1);
    ST_SetLinkLabelFlag(&x, LABEL_REPLACED_BY_ATTACH, y ? ST_LinkLabelFlag(y, LABEL_ATTACH) : 0);
}

}  // namespace

// ---- flags ----

int32_t ST_LinkLabelFlag(const ST_LinkLabel *l, int32_t k)
{
    // Flags 0 to 7 are in flagsA, 8 to 15 in flagsB, 16 to 23 in flagsC, and flag 24 is bit 0 of
    // moreFlags. Flag 18, for example, is bit 2 of flagsC. A null label or a number outside the
    // range reads as 0.
    if (!l || k < 0 || k > 24)
        return 0;
    if (k < 8)
        return (l->flagsA >> k) & 1;
    if (k < 16)
        return (l->flagsB >> (k - 8)) & 1;
    if (k < 24)
        return (l->flagsC >> (k - 16)) & 1;
    return l->moreFlags & 1;
}

void ST_SetLinkLabelFlag(ST_LinkLabel *l, int32_t k, int32_t on)
{
    if (!l || k < 0 || k > 24)
        return;
    // Must pick the same byte as ST_LinkLabelFlag. The bit is k % 8 throughout, which also gives
    // bit 0 for flag 24; the other bits of the byte are kept.
    uint8_t *byte = k < 8 ? &l->flagsA : k < 16 ? &l->flagsB : k < 24 ? &l->flagsC : &l->moreFlags;
    uint8_t bit = static_cast<uint8_t>(1u << (k % 8));
    *byte = static_cast<uint8_t>(on ? (*byte | bit) : (*byte & ~bit));
}

int32_t ST_DloFileFlag(const ST_DloFile *d, int32_t k)
{
    // Twelve flags: 0 to 7 in flags0, 8 to 11 in flags1, so flag 9 is bit 1 of flags1. A null
    // module reads as 0, which ST_ClearLastUpdateDeprecation uses for labels whose module is not
    // found.
    if (!d || k < 0 || k > 11)
        return 0;
    return k < 8 ? (d->flags0 >> k) & 1 : (d->flags1 >> (k - 8)) & 1;
}

void ST_SetDloFileFlag(ST_DloFile *d, int32_t k, int32_t on)
{
    if (!d || k < 0 || k > 11)
        return;
    uint8_t *byte = k < 8 ? &d->flags0 : &d->flags1;
    uint8_t bit = static_cast<uint8_t>(1u << (k % 8));
    *byte = static_cast<uint8_t>(on ? (*byte | bit) : (*byte & ~bit));
}

// ---- object modules by marker ----

ST_DloFile *STDnm_DloFileFromMagic(STDnm *dnm, const char *text)
{
    if (!text)
        return nullptr;
    return first_dlo(dnm, [text](const ST_DloFile &d) { return strcmp(magic_of(d), text) == 0; });
}

// The reverse of STDnm_DloFileFromMagic: finds the module that names text as the one it replaces,
// which leads from an old module to its successor.
ST_DloFile *STDnm_DloFileFromReplacedMagic(STDnm *dnm, const char *text)
{
    if (!text)
        return nullptr;
    return first_dlo(dnm, [text](const ST_DloFile &d) { return strcmp(replaced_magic_of(d), text) == 0; });
}

ST_DloFile *ST_DloFileFromMagic(ST_SymTab *t, const char *text)
{
    if (!t || !text)
        return nullptr;
    // Files are searched in slot order, so the first attached file wins if two contain the same
    // marker.
    for (int32_t i = 0; i < t->attachedCount; ++i) {
        if (ST_DloFile *d = STDnm_DloFileFromMagic(t->attachedDnms[i], text))
            return d;
    }
    return nullptr;
}

// ---- chaining ----

int32_t ST_AttachDnmUpdate(ST_SymTab *t, STDnm *dnm, int32_t withLabels)
{
    // A file that is neither an update nor a self update needs no work and counts as success. A
    // self update without updateFlag skips the chaining below and goes straight to the module
    // marks.
    if (!dnm || (!dnm->updateFlag && !dnm->selfUpdate))
        return 0;
    // Chained already (attached again without a detach): nothing to link.
    if (dnm->updateFlag && !link_of(dnm, ST_DNM_UPDATE_ORIGINAL)) {
        STDnm *original = ST_DnmFromMagic(t, dnm->updateMagic ? dnm->updateMagic : "");
        if (!original || original == dnm) {
            ST_Error("Could not find original .dnm for update \"%s\" with updateMagic=\"%s\"", path_of(dnm),
                     dnm->updateMagic ? dnm->updateMagic : "");
            return 1;
        }
        set_link(dnm, ST_DNM_UPDATE_ORIGINAL, original);
        // A further update is appended at the end of the chain, not directly behind the original.
        // With O and U1 chained, attaching U2 sets its original link to O, the next link of U1 to
        // U2 and the previous link of U2 to U1.
        STDnm *last = original;
        for (int32_t steps = 0; link_of(last, ST_DNM_UPDATE_NEXT) && steps < kMaxChainSteps; ++steps)
            last = link_of(last, ST_DNM_UPDATE_NEXT);
        set_link(last, ST_DNM_UPDATE_NEXT, dnm);
        set_link(dnm, ST_DNM_UPDATE_PREVIOUS, last);
    }
    ST_ComputeDeprecation(t, dnm, withLabels, 0);
    return 0;
}

int32_t ST_DetachDnmUpdate(ST_SymTab *t, STDnm *dnm, int32_t withLabels)
{
    if (!dnm)
        return 0;
    // The undo must run before any link is dropped: ST_ComputeDeprecation gives up without the
    // original link, and chain_before starts from it.
    ST_ComputeDeprecation(t, dnm, withLabels, 1);
    drop_link(dnm, ST_DNM_UPDATE_ORIGINAL);
    STDnm *previous = link_of(dnm, ST_DNM_UPDATE_PREVIOUS), *next = link_of(dnm, ST_DNM_UPDATE_NEXT);
    // The neighbours are joined around dnm, so O, U1, U2 without U1 becomes O, U2. Each
    // neighbour's slot held its own link to dnm, hence one STDnm_DetachFrom(dnm) for each slot
    // rewritten.
    if (previous) {
        previous->updateLinks[ST_DNM_UPDATE_NEXT] = next ? STDnm_AttachTo(next) : nullptr;
        STDnm_DetachFrom(dnm);
    }
    if (next) {
        next->updateLinks[ST_DNM_UPDATE_PREVIOUS] = previous ? STDnm_AttachTo(previous) : nullptr;
        STDnm_DetachFrom(dnm);
    }
    // The links from dnm to its neighbours go last, because previous and next are still used
    // above.
    drop_link(dnm, ST_DNM_UPDATE_PREVIOUS);
    drop_link(dnm, ST_DNM_UPDATE_NEXT);
    return 0;
}

// ---- deprecation ----

int32_t ST_ComputeDeprecation(ST_SymTab *t, STDnm *update, int32_t withLabels, int32_t undo)
{
    if (!update)
        return 0;
    ST_InitDebugFlagNames();
    bool labels = withLabels != 0;
    // Old labels are looked up in t by the mangled name of the label that replaces them, so the
    // label pass is left out when the update already belongs to a table. The module pass still
    // runs.
    if (update->symTab) {
        ST_Error("[ST_ComputeDeprecation]: symTab is already set!");
        labels = false;
    }
    // An update that never found its original marked nothing: its detach
    // has nothing to take back either.
    STDnm *original = link_of(update, ST_DNM_UPDATE_ORIGINAL);
    if (update->updateFlag && !original)
        return -1;
    // A file that is only a self update gets module marks but no label marks.
    labels = labels && update->updateFlag;
    // The two orders mirror each other. mark_static_label needs the nextUpdate links between
    // modules, so they are made before the labels are marked and removed only after the labels are
    // restored.
    if (undo) {
        if (labels)
            ST_DeprecateLinkLabels(t, original, update, 1);
        ST_DeprecateDloFiles(t, original, update, 1);
    } else {
        ST_DeprecateDloFiles(t, original, update, 0);
        if (labels)
            ST_DeprecateLinkLabels(t, original, update, 0);
    }
    return 0;
}

int32_t ST_DeprecateDloFiles(ST_SymTab *t, STDnm *, STDnm *update, int32_t undo)
{
    if (!update || !update->dloFiles)
        return 0;
    bool self = update->selfUpdate != 0;
    for (int32_t k = 0; k < update->dloFilesCount; ++k) {
        ST_DloFile &u = update->dloFiles[k];
        const char *base = ST_BaseNameFromDloFile(&u);
        if (undo) {
            // Takes u out of the list of module versions. For A, u, V the neighbours become A and
            // V, and A stays deprecated because V still replaces it; if u was the newest, A loses
            // the flag.
            if (ST_DloFile *o = u.prevUpdate) {
                if (o->nextUpdate == &u) {
                    o->nextUpdate = u.nextUpdate;
                } else {
                    ST_Warning("update-prev mismatch for \"%s\" in \"%s\"", base, path_of(update));
                    o->nextUpdate = nullptr;
                }
                ST_SetDloFileFlag(o, DLO_DEPRECATED, u.nextUpdate != nullptr);
            }
            if (ST_DloFile *n = u.nextUpdate) {
                if (n->prevUpdate == &u) {
                    n->prevUpdate = u.prevUpdate;
                } else {
                    ST_Warning("update-next mismatch for \"%s\" in \"%s\"", base, path_of(update));
                    n->prevUpdate = nullptr;
                }
            }
            // With both links cleared, a second undo finds nothing to change for this module.
            u.nextUpdate = u.prevUpdate = nullptr;
            continue;
        }
        if (!ST_DloFileFlag(&u, DLO_REPLACES))
            continue;
        const char *replaced = replaced_magic_of(u);
        // A self update replaces modules within its own file, so the marker is looked up there;
        // otherwise the whole table is searched.
        ST_DloFile *o = self ? STDnm_DloFileFromMagic(update, replaced) : ST_DloFileFromMagic(t, replaced);
        // A module cannot replace itself.
        if (o == &u)
            o = nullptr;
        // With the option on, a module that was already replaced is followed to its newest
        // version. If B replaced A and u names A as well, o moves from A to B, and u is linked
        // behind B. With the option off, the same case ends in the collision warning and u stays
        // unlinked.
        if (STConfig_GetOption(OPT_ATTEMPT_TO_ALLOW_RECURSIVE_UPDATES) && o && ST_DloFileFlag(o, DLO_DEPRECATED) &&
            !self) {
            ST_Warning("An update containing \"%s\" has already been applied", base);
            for (int32_t steps = 0; o->nextUpdate && o->nextUpdate != &u && steps < kMaxChainSteps; ++steps)
                o = o->nextUpdate;
        }
        if (!o) {
            ST_Warning("Could not find old dlo for \"%s\" in \"%s\"", base, path_of(update));
            // Without the flag, a later pass no longer treats u as replacing something.
            ST_SetDloFileFlag(&u, DLO_REPLACES, 0);
        } else if (!ST_DloFileFlag(o, DLO_DEPRECATED) || self) {
            ST_SetDloFileFlag(o, DLO_DEPRECATED, 1);
            o->nextUpdate = &u;
            u.prevUpdate = o;
        } else {
            ST_Warning("update collision for \"%s\" in \"%s\"", base, path_of(update));
        }
    }
    return 0;
}

int32_t ST_DeprecateLinkLabels(ST_SymTab *t, STDnm *, STDnm *update, int32_t undo)
{
    if (!update)
        return 0;
    for (int32_t k = 0; k < update->linkLabelsCount && update->linkLabels; ++k) {
        ST_LinkLabel &l = update->linkLabels[k];
        // Static labels are left to mark_static_label, which goes by module and address, since
        // this loop pairs labels by name.
        if (!ST_LinkLabelFlag(&l, LABEL_REPLACES) || ST_LinkLabelFlag(&l, LABEL_STATIC))
            continue;
        const char *mangled = ST_MangledNameFromLinkLabel(&l);
        ST_LinkLabel *o = old_label(t, update, l, undo != 0);
        if (!o) {
            ST_Error("Could not find old label for \"%s\" in \"%s\"", mangled, path_of(update));
            // Clearing the flag makes the later undo skip this label instead of reporting it
            // again.
            ST_SetLinkLabelFlag(&l, LABEL_REPLACES, 0);
            continue;
        }
        bool deprecated = ST_LinkLabelFlag(o, LABEL_DEPRECATED);
        if (undo) {
            if (deprecated) {
                ST_SetLinkLabelFlag(o, LABEL_DEPRECATED, 0);
                ST_SetLinkLabelFlag(o, LABEL_REPLACED_BY_ATTACH, 0);
            } else {
                ST_Warning("update mismatch for \"%s\" in \"%s\"", mangled, path_of(update));
            }
        } else if (!deprecated) {
            // The old label also records whether its replacement has LABEL_ATTACH. On a collision
            // neither flag is touched, so the marks of the earlier update stay.
            ST_SetLinkLabelFlag(o, LABEL_DEPRECATED, 1);
            ST_SetLinkLabelFlag(o, LABEL_REPLACED_BY_ATTACH, ST_LinkLabelFlag(&l, LABEL_ATTACH));
        } else {
            ST_Warning("update collision for \"%s\" in \"%s\"", mangled, path_of(update));
        }
    }
    // Static labels follow the deprecation of their module.
    if (t) {
        ST_DnmIter it;
        if (ST_LinkLabelIterInit(&it, t, nullptr) == 0) {
            ST_IterGuard guard(&it, ST_LinkLabelIterFinish);
            while (ST_LinkLabel *x = ST_LinkLabelIterNext(&it))
                mark_static_label(*x, update, undo != 0);
        }
    }
    if (undo) {
        // Restores static labels in chained files that have left t. Files still in t were handled
        // by the iteration above; a second visit would find LABEL_DEPRECATED already cleared and
        // warn of a mismatch.
        for (STDnm *d : chain_before(update)) {
            if (d->symTab == t || !d->linkLabels)
                continue;
            for (int32_t k = 0; k < d->linkLabelsCount; ++k)
                mark_static_label(d->linkLabels[k], update, true);
        }
    }
    return 0;
}

int32_t ST_ClearLastUpdateDeprecation(STDnm *older, STDnm *newer)
{
    if (!older)
        return 0;
    // Only entries added by the last update of older are cleared. With iLinkLabelBase 40 and 50
    // labels, these are labels 40 to 49; without update information, or with a base of 0 or less,
    // all entries are visited.
    const ST_UpdateInfo *last = ST_LastUpdateFromDnm(older);
    int32_t labelBase = last && last->iLinkLabelBase > 0 ? last->iLinkLabelBase : 0;
    int32_t dloBase = last && last->iDloFileBase > 0 ? last->iDloFileBase : 0;
    for (int32_t k = labelBase; k < older->linkLabelsCount && older->linkLabels; ++k) {
        ST_LinkLabel &l = older->linkLabels[k];
        if (!ST_LinkLabelFlag(&l, LABEL_DEPRECATED))
            continue;
        const char *mangled = ST_MangledNameFromLinkLabel(&l);
        // A static label is checked against the flag of its module, so this loop must run before
        // the one below clears DLO_DEPRECATED. The checks only warn: the flags are cleared
        // whatever they find.
        if (ST_LinkLabelFlag(&l, LABEL_STATIC)) {
            if (!ST_DloFileFlag(ST_DloFileFromLinkLabel(&l), DLO_DEPRECATED))
                ST_Warning("Deprecated label \"%s\" not in deprecated dlo ", mangled);
        } else if (!STDnm_LinkLabelFromMangledName(newer, mangled, 0, l.llc)) {
            ST_Warning("Could not find new label for \"%s\" in \"%s\"", mangled, path_of(newer));
        }
        ST_SetLinkLabelFlag(&l, LABEL_DEPRECATED, 0);
        ST_SetLinkLabelFlag(&l, LABEL_REPLACED_BY_ATTACH, 0);
    }
    for (int32_t k = dloBase; k < older->dloFilesCount && older->dloFiles; ++k) {
        ST_DloFile &d = older->dloFiles[k];
        if (!ST_DloFileFlag(&d, DLO_DEPRECATED))
            continue;
        // Here too a missing successor only causes a warning. The nextUpdate and prevUpdate links
        // are left as they are.
        if (!STDnm_DloFileFromReplacedMagic(newer, magic_of(d)))
            ST_Warning("Could not find new dlo for \"%s\" in \"%s\"", ST_BaseNameFromDloFile(&d), path_of(newer));
        ST_SetDloFileFlag(&d, DLO_DEPRECATED, 0);
    }
    return 0;
}
