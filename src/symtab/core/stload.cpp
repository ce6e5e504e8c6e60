// Loading program symbol files into a symbol table, attaching and detaching
// them, finding them again, and the search orders over the attached files.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>
#include <cstring>

#include "base/genalloc.h"
#include "base/genpath.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "base/zepho.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stdnm.h"
#include "symtab/files/stoffset.h"
#include "target/records/gadr.h"

namespace {

enum : int32_t {
    OPT_REPORT_DNM_LOADS = 51,
    OPT_REPORT_DNM_ATTACHES = 53,
    OPT_FREE_REPLACED_DNM = 64,
};

// Puts dnm into the first free slot after the highest occupied one (or at
// preferred when that slot exists and is empty), growing by one slot.
int32_t place(STDnm ***slots, int32_t *count, STDnm *dnm, int32_t preferred)
{
    // Only an empty slot below the count is honoured; -1 or an occupied slot falls through to the
    // scan. This is how a replacement gets the slot, and so the index, of the file it replaces.
    if (preferred >= 0 && preferred < *count && (*slots)[preferred] == nullptr) {
        (*slots)[preferred] = dnm;
        return preferred;
    }
    // Holes below the last occupied slot are not refilled: with {A, null, C, null, null} the scan
    // goes from 5 down to 3 and slot 3 is used, while slot 1 stays empty.
    int32_t at = *count;
    while (at > 0 && (*slots)[at - 1] == nullptr)
        --at;
    if (at == *count) {
        *slots = static_cast<STDnm **>(gen_realloc_array(*slots, *count + 1, sizeof(STDnm *)));
        (*slots)[*count] = nullptr;
        ++*count;
    }
    (*slots)[at] = dnm;
    return at;
}

// Slot 0 gets no notifications. The index is read at the time of the call, so on attaching the
// call before placing tests the index the file came with, and the call after it tests the slot it
// was given.
void notify(ST_SymTab *t, STDnm *dnm, int32_t detach, int32_t after)
{
    if (dnm->iDnm != 0)
        STClient_AttachNotify(t, dnm, detach, after);
}

// Has to follow a change of attachedDnms: the search order holds slot numbers and has one row per
// slot, so an old order could name an emptied slot or lack a new one.
void after_change(ST_SymTab *t)
{
    ST_ResetSymTabCaches(t);
    ST_ResetScratchStacks(t);
    ST_ComputeDnmSearchOrder(t);
}

Time file_time(const char *path)
{
    // A missing path and a failed stat both give 0, so two files whose times are not known compare
    // as equally old.
    gen_statbuf st;
    if (!path || gen_stat64(path, &st) != 0)
        return 0;
    return ST_CastTimetToTime(static_cast<time_t>(st.mtime));
}

// Walks the slots upward, so the lowest matching slot wins; empty slots and files without that
// field are passed over. Paths are compared with gen_same_file, magic texts byte for byte.
template <class Field>
STDnm *find_attached(ST_SymTab *t, const char *key, Field field, bool sameFile)
{
    if (!t || !key)
        return nullptr;
    for (int32_t i = 0; i < t->attachedCount; ++i) {
        STDnm *d = t->attachedDnms[i];
        const char *v = d ? field(d) : nullptr;
        if (!v)
            continue;
        if (sameFile ? gen_same_file(v, key) : strcmp(v, key) == 0)
            return d;
    }
    return nullptr;
}

// A decimal attribute value inside [low, high]; false (and the warning)
// otherwise.
bool attribute_number(STDnm *dnm, const char *name, int64_t low, int64_t high, bool *present, int64_t *value)
{
    // Absence is not an error: the result is true, *present is false and *value keeps what the
    // caller put there. gather_wchar depends on that for its default sign of 0.
    const char *text = STDnm_AttributeFromName(dnm, name);
    *present = text != nullptr;
    if (!text)
        return true;
    char *end = nullptr;
    long long v = text && *text ? strtoll(text, &end, 10) : 0;
    // strtoll stops at the first character that is not part of the number, so "32x" leaves end at
    // 'x' and is refused. An empty text is caught before end, still null, would be read. Numbers
    // too large saturate and then fail the range test.
    if (!text || !*text || *end != '\0' || v < low || v > high) {
        ST_Warning("Invalid value for attribute \"%s\": %s\n", name, text ? text : "");
        return false;
    }
    *value = v;
    return true;
}

// The first file that gives a valid size decides for the table; later files can only agree or
// cause a warning. A sign without a size is ignored.
void gather_wchar(ST_SymTab *t, STDnm *dnm)
{
    bool sizePresent = false, signPresent = false;
    int64_t size = 0, sign = 0;
    bool ok = attribute_number(dnm, "scope.wchar_size", 8, 64, &sizePresent, &size);
    if (!sizePresent)
        return;
    // The call stands before "&& ok" so that a bad sign is reported even when the size was already
    // refused.
    ok = attribute_number(dnm, "scope.wchar_signed", 0, 1, &signPresent, &sign) && ok;
    if (!ok)
        return;
    int32_t tableSign = (t->wcharFlags & ST_WCHAR_SIGNED) ? 1 : 0;
    if (size == t->wcharSize && sign == tableSign)
        return;
    if (t->wcharSize == 0) {
        t->wcharSize = static_cast<int32_t>(size);
        if (sign)
            t->wcharFlags |= ST_WCHAR_SIGNED;
        else
            t->wcharFlags &= static_cast<uint8_t>(~ST_WCHAR_SIGNED);
        return;
    }
    ST_Warning("Got inconsistent information for wchar_t: size %d bits vs %d bits, sign %d vs %d\n", t->wcharSize,
               static_cast<int32_t>(size), tableSign, static_cast<int32_t>(sign));
}

}  // namespace

// ---- finders ----

const char *STDnm_AttributeFromName(STDnm *dnm, const char *name)
{
    if (!dnm || !name)
        return nullptr;
    for (int32_t k = 0; k < dnm->attributesCount; ++k) {
        const char *n = ST_StringFromTableIss(dnm, dnm->attributes[k].name);
        if (n && strcmp(n, name) == 0)
            return ST_StringFromTableIss(dnm, dnm->attributes[k].value);
    }
    return nullptr;
}

namespace {

// Slot i of a list of files: -1 is none, quietly; any other index outside
// the list is reported as a bad "what".
STDnm *slot_at(STDnm *const *slots, int32_t count, int32_t i, const char *what)
{
    if (i == -1)
        return nullptr;
    if (i < 0 || i >= count) {
        ST_Error("bad %s (%d)", what, i);
        return nullptr;
    }
    return slots[i];
}

}  // namespace

STDnm *ST_DnmFromIDnm(ST_SymTab *t, int32_t iDnm)
{
    return t ? slot_at(t->attachedDnms, t->attachedCount, iDnm, "iDnm") : nullptr;
}

STDnm *ST_DetachedDnmFromIDetachedDnm(ST_SymTab *t, int32_t iDetachedDnm)
{
    return t ? slot_at(t->detachedDnms, t->detachedCount, iDetachedDnm, "iDetachedDnm") : nullptr;
}

STDnm *ST_DnmFromDnmName(ST_SymTab *t, const char *path)
{
    return find_attached(t, path, [](STDnm *d) { return d->path; }, true);
}

STDnm *ST_DnmFromExecName(ST_SymTab *t, const char *path)
{
    return find_attached(t, path, [](STDnm *d) { return d->execName; }, true);
}

STDnm *ST_DnmFromSecondExecName(ST_SymTab *t, const char *path)
{
    return find_attached(t, path, [](STDnm *d) { return d->execName2; }, true);
}

STDnm *ST_DnmFromArchiveName(ST_SymTab *t, const char *path)
{
    return find_attached(t, path, [](STDnm *d) { return d->dlaName; }, true);
}

STDnm *ST_DnmFromMagic(ST_SymTab *t, const char *text)
{
    return find_attached(t, text, [](STDnm *d) { return d->magic; }, false);
}

STDnm *ST_DnmFromUpdateMagic(ST_SymTab *t, const char *text)
{
    return find_attached(t, text, [](STDnm *d) { return d->updateMagic; }, false);
}

STDnm *ST_DnmFromUpdateOrigMagic(ST_SymTab *t, const char *text)
{
    return find_attached(t, text, [](STDnm *d) { return d->updateOrigMagic; }, false);
}

STDnm *ST_DetachedDnmFromExecName(ST_SymTab *t, const char *path)
{
    if (!t || !path)
        return nullptr;
    for (int32_t i = 0; i < t->detachedCount; ++i) {
        STDnm *d = t->detachedDnms[i];
        if (d && d->execName && gen_same_file(d->execName, path))
            return d;
    }
    return nullptr;
}

int32_t ST_IsDetachedDnm(ST_SymTab *t, const STDnm *dnm)
{
    // ST_DetachDnmFile clears symTab, so a file that still names a table is attached and the list
    // need not be searched. dnm is read here, so it must point to a live file.
    if (!t || !dnm || dnm->symTab)
        return 0;
    for (int32_t i = 0; i < t->detachedCount; ++i)
        if (t->detachedDnms[i] == dnm)
            return 1;
    return 0;
}

int32_t ST_IsSymInDnm(const STDnm *dnm, const _ST_Sym *sym)
{
    return dnm && sym && sym->dbg && sym->dbg->dnm == dnm ? 1 : 0;
}

int32_t ST_IsProcInDnm(const STDnm *dnm, const ST_Proc *proc)
{
    return dnm && proc && proc->dbg && proc->dbg->dnm == dnm ? 1 : 0;
}

int32_t ST_IsFileInDnm(const STDnm *dnm, const ST_File *file)
{
    return dnm && file && file->dbg && file->dbg->dnm == dnm ? 1 : 0;
}

int32_t ST_SameDnmFile(ST_SymTab *, const STDnm *a, const STDnm *b)
{
    if (!a || !b)
        return 0;
    auto same = [](const char *x, const char *y) { return x == y || (x && y && gen_same_file(x, y)); };
    bool offsets = ST_SameDnmOffsets(a, b) != 0;
    // Same paths are not enough: a rebuilt executable (other time stamp) or a file moved by other
    // offsets is a different file, which ST_AttachDnmFile then treats as a replacement and not as
    // a repeat.
    return same(a->path, b->path) && same(a->execName, b->execName) &&
                   a->execFileTimeStamp == b->execFileTimeStamp && offsets
               ? 1
               : 0;
}

int32_t ST_ExecUnchanged(ST_SymTab *, const STDnm *dnm, const char *execName)
{
    if (!dnm || !execName || !dnm->execName || !gen_same_file(dnm->execName, execName))
        return 0;
    // The stat is done here rather than through file_time, whose 0 for a vanished file would match
    // a recorded 0 and pass as unchanged.
    gen_statbuf st;
    if (gen_stat64(execName, &st) != 0)
        return 0;
    return ST_CastTimetToTime(static_cast<time_t>(st.mtime)) == dnm->execFileTimeStamp ? 1 : 0;
}

int32_t ST_SetDnmArchiveOrigin(ST_SymTab *, STDnm *dnm, const char *archivePath, char **extractedFiles, int32_t a,
                               int32_t b, int32_t c)
{
    if (!dnm)
        return -1;
    // With archive "lib.a" and path "x.dnm" this gives "lib.a(x.dnm)". Building from path, not
    // from the old name, keeps a second call from nesting.
    char *display = gen_strconcat4(archivePath, "(", dnm->path, ")");
    gen_free_hook(dnm->name);
    dnm->name = display;
    gen_free_hook(dnm->archiveName);
    dnm->archiveName = archivePath ? gen_strdup(archivePath) : nullptr;
    dnm->extractedFiles = extractedFiles;
    dnm->archiveNumbers[0] = a;
    dnm->archiveNumbers[1] = b;
    dnm->archiveNumbers[2] = c;
    return 0;
}

// ---- loading, attaching, detaching ----

STDnm *ST_LoadDnmFile(ST_SymTab *t, const char *execName, const char *dnmName, int32_t mode, int32_t replace)
{
    if (!execName && !dnmName)
        return nullptr;
    char *derived = dnmName ? nullptr : gen_replace_suffix(execName, ".dnm");
    const char *name = dnmName ? dnmName : derived;
    if (STConfig_GetOption(OPT_REPORT_DNM_LOADS))
        ST_Report("loading \"%s\"", name);
    ZEPHO_LogPrintf("libst", "ST_LoadDnmFile: %s", name);
    // Corruption found while reading goes to this table's client.
    ST_SymTab *registered = ST_CorruptionReportSymTab();
    // The previous reporter is put back right after the read, so a load nested in another one does
    // not take over its reports. Without a table the current reporter stays.
    ST_SetCorruptionReportSymTab(t ? t : registered);
    STDnm *dnm = STDnm_Read(nullptr, nullptr, name, mode);
    ST_SetCorruptionReportSymTab(registered);
    if (dnm) {
        dnm->execName = execName ? gen_strdup(execName) : nullptr;
        dnm->execName2 = execName ? gen_strdup(execName) : nullptr;
        dnm->execFileTimeStamp = file_time(dnm->execName);
        dnm->dlaTimeStamp = file_time(dnm->dlaName);
        if (t) {
            // The result is not looked at: the file is returned even when the table turned it
            // down, so a non-null result alone does not prove that it is attached.
            ST_AttachDnmFile(t, dnm, replace, 0);
            ST_SetGAdrModeFromSymTab(t);
        }
    }
    gen_free_hook(derived);
    return dnm;
}

// Gives 0 when the file is attached or an equal one already was, 1 for a missing table or file,
// and 7 when another file has the path and replace is 0. When an equal file was there, dnm itself
// is not stored.
int32_t ST_AttachDnmFile(ST_SymTab *t, STDnm *dnm, int32_t replace, int32_t checkOverlaps)
{
    if (checkOverlaps)
        ST_CheckSectionOverlaps(dnm, t, 1);
    if (!t || !dnm)
        return 1;
    int32_t slot = dnm->iDnm;
    if (STDnm *old = ST_DnmFromDnmName(t, dnm->path)) {
        if (old == dnm || ST_SameDnmFile(t, old, dnm))
            return 0;
        if (!replace) {
            ST_Warning("Attempted to attach already loaded .dnm \"%s\"", dnm->path ? dnm->path : "");
            return 7;
        }
        // The slot is read first, since unloading sets iDnm to -1 and may release the old file.
        // The option decides whether old is released or kept on the detached list.
        slot = old->iDnm;
        ST_UnloadDnmFile(t, old, STConfig_GetOption(OPT_FREE_REPLACED_DNM));
    }
    if (STConfig_GetOption(OPT_REPORT_DNM_ATTACHES))
        ST_Report("attaching \"%s\"", dnm->path ? dnm->path : "");
    notify(t, dnm, 0, 0);
    // A file the table held detached is attached again, not held twice (it
    // would be released twice when the table is freed).
    for (int32_t i = 0; i < t->detachedCount; ++i) {
        if (t->detachedDnms[i] == dnm)
            t->detachedDnms[i] = nullptr;
    }
    ST_AttachDnmUpdate(t, dnm, 1);
    dnm->iDnm = place(&t->attachedDnms, &t->attachedCount, dnm, slot);
    dnm->symTab = t;
    after_change(t);
    // Update objects follow the load offsets the file was moved by.
    if (dnm->offsetState[ST_DNM_OFFSET_BY_LOAD])
        ST_ApplyAttachOffsets(dnm, &dnm->offsetSets[ST_DNM_APPLIED_LOAD_OFFSETS]);
    if (dnm->runTimeRelocation && !dnm->offsetState[ST_DNM_RUN_TIME_RELOCATED])
        ST_RunTimeRelocateDnmFile(dnm);
    notify(t, dnm, 0, 1);
    if (t->programLanguage != 3) {
        for (int32_t k = 0; k < dnm->dloFilesCount; ++k) {
            if (dnm->dloFiles[k].language == 3) {
                t->programLanguage = 3;
                break;
            }
        }
    }
    gather_wchar(t, dnm);
    return 0;
}

int32_t ST_DetachDnmFile(ST_SymTab *t, STDnm *dnm, int32_t release)
{
    if (!t || !dnm || dnm->symTab != t || dnm->iDnm < 0 || dnm->iDnm >= t->attachedCount ||
        t->attachedDnms[dnm->iDnm] != dnm)
        return -1;
    if (STConfig_GetOption(OPT_REPORT_DNM_ATTACHES))
        ST_Report("detaching \"%s\"", dnm->path ? dnm->path : "");
    notify(t, dnm, 1, 0);
    ST_UnloadTempDloFilesOfDnm(t, dnm);
    int32_t was = dnm->iDnm;
    t->attachedDnms[was] = nullptr;
    dnm->iDnm = -1;
    dnm->symTab = nullptr;
    // The position on the detached list is not stored; iDnm stays -1 while the file is detached.
    // With release set the file goes on no list and disposing of it is left to the caller.
    if (!release)
        place(&t->detachedDnms, &t->detachedCount, dnm, -1);
    after_change(t);
    ST_DetachDnmUpdate(t, dnm, 1);
    // The notification is about the file that was at that slot.
    if (was != 0)
        STClient_AttachNotify(t, dnm, 1, 1);
    return 0;
}

int32_t ST_UnloadDnmFile(ST_SymTab *t, STDnm *dnm, int32_t release)
{
    ST_DetachDnmFile(t, dnm, release);
    if (release) {
        if (STConfig_GetOption(OPT_REPORT_DNM_LOADS))
            ST_Report("unloading \"%s\"", dnm && dnm->path ? dnm->path : "");
        STDnm_DetachFrom(dnm);
    }
    return 0;
}

namespace {

enum class Offsets { Kept, Moved, GivenUp };

// Whether a candidate serves with the requested load offsets: already moved
// by them (or they do not matter), moved now, or not to be moved.
Offsets reuse_offsets(STDnm *dnm, const ST_OffsetSet *offsets, int32_t allowReoffset, int32_t ignoreOffsets)
{
    // No offsets from the caller means the same as a set of zeros, so a file that was never moved
    // then counts as Kept.
    static const ST_OffsetSet kNone = {};
    const ST_OffsetSet *wanted = offsets ? offsets : &kNone;
    if (ignoreOffsets || ST_OffsetSetEqual(&dnm->offsetSets[ST_DNM_APPLIED_LOAD_OFFSETS], wanted))
        return Offsets::Kept;
    return allowReoffset ? Offsets::Moved : Offsets::GivenUp;
}

}  // namespace

// Looks among the attached files first and then among the detached ones, for a file with this
// executable name whose time stamp still fits. A file that is returned is attached to t; null
// means that none could serve.
STDnm *ST_ReuseDnmFile(ST_SymTab *t, const char *execName, const ST_OffsetSet *offsets, int32_t allowReoffset,
                       int32_t ignoreOffsets)
{
    if (!t || !execName)
        return nullptr;
    STDnm *dnm = ST_DnmFromExecName(t, execName);
    if (dnm && ST_ExecUnchanged(t, dnm, execName)) {
        switch (reuse_offsets(dnm, offsets, allowReoffset, ignoreOffsets)) {
        case Offsets::Kept:
            return dnm;
        case Offsets::Moved: {
            // Clients see the file leave and come back at the same slot, so
            // that whatever they derived from its addresses is made again.
            const int32_t slot = dnm->iDnm;
            // Emptying the slot hides the file from lookups and the search order between the
            // notifications, while iDnm and the slot count stay, so it returns under the same
            // index. Slot 0 is moved without any of this.
            auto inSlot = [&](bool attached) {
                if (slot == 0)
                    return;
                STClient_AttachNotify(t, dnm, !attached, 0);
                t->attachedDnms[slot] = attached ? dnm : nullptr;
                dnm->symTab = attached ? t : nullptr;
                after_change(t);
                STClient_AttachNotify(t, dnm, !attached, 1);
            };
            // The order matters: clients must drop what they derived before the addresses change,
            // and hear of the file again only once the new addresses are in place.
            inSlot(false);
            ST_OffsetDnmFile(dnm, offsets);
            inSlot(true);
            return dnm;
        }
        case Offsets::GivenUp:
            break;
        }
    }
    dnm = ST_DetachedDnmFromExecName(t, execName);
    if (!dnm || !ST_ExecUnchanged(t, dnm, execName))
        return nullptr;
    const Offsets o = reuse_offsets(dnm, offsets, allowReoffset, ignoreOffsets);
    if (o == Offsets::GivenUp)
        return nullptr;
    // Moved before attaching, because ST_AttachDnmFile hands the applied load offsets on to the
    // update objects.
    if (o == Offsets::Moved)
        ST_OffsetDnmFile(dnm, offsets);
    for (int32_t i = 0; i < t->detachedCount; ++i) {
        if (t->detachedDnms[i] == dnm)
            t->detachedDnms[i] = nullptr;
    }
    ST_AttachDnmFile(t, dnm, 1, 0);
    // The attach returns 0 also when an equal file was attached already, so symTab and not the
    // result shows whether this one was taken in.
    if (dnm->symTab != t) {
        // Not taken in: the table keeps holding it.
        place(&t->detachedDnms, &t->detachedCount, dnm, -1);
        return nullptr;
    }
    return dnm;
}

// ---- section overlaps ----

namespace {

struct OverlapEntry {
    const char *name;
    uint64_t start;
    uint64_t end;
};

bool takes_part(const ST_Section &s)
{
    // stlookup.cpp names these values SC_INFO, SC_TEXT and SC_DATA_IN_TEXT. Empty ranges are left
    // out here, so the checks below can rely on start being less than end.
    if (s.sc == 11 || !gadr_less(s.start, s.end))
        return false;
    return s.sc == 1 || s.sc == 16 || (s.flags & 2) != 0;
}

// Shared objects ("x.so", "x.so.1.2", "x.dll") are not compared with other
// files.
bool shared_object_name(const char *path)
{
    if (!path)
        return false;
    const char *base = gen_basename(path);
    std::string b = base ? base : "";
    auto lower = [](std::string x) {
        for (char &c : x)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return x;
    };
    std::string name = lower(b);
    size_t end = name.size();
    // Trailing version numbers are skipped.
    while (true) {
        // For "x.so.1.2" the parts "2" and "1" are numeric and move end from 8 to 6 and then to 4;
        // the next part, "so", ends the loop with a match.
        size_t dot = name.rfind('.', end ? end - 1 : 0);
        if (dot == std::string::npos || dot + 1 >= end)
            break;
        std::string part = name.substr(dot + 1, end - dot - 1);
        if (part.find_first_not_of("0123456789") == std::string::npos) {
            end = dot;
            continue;
        }
        if (part == "dll" || part == "so")
            return true;
        break;
    }
    // Catches names where something other than a number follows the suffix, such as "x.so.1.dbg",
    // by looking at what comes after the first dot.
    size_t first = name.find('.');
    if (first != std::string::npos) {
        std::string rest = name.substr(first + 1);
        if (rest.rfind("dll", 0) == 0 || rest.rfind("so", 0) == 0)
            return true;
    }
    return false;
}

std::vector<OverlapEntry> overlap_entries(STDnm *d)
{
    std::vector<OverlapEntry> e;
    for (int32_t k = 0; k < d->sectionsCount; ++k) {
        const ST_Section &s = d->sections[k];
        if (takes_part(s))
            e.push_back({ST_StringFromTableIss(d, s.name), gadr_to_u64(s.start), gadr_to_u64(s.end)});
    }
    std::stable_sort(e.begin(), e.end(), [](const OverlapEntry &a, const OverlapEntry &b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    return e;
}

}  // namespace

// Returns 0 for no overlap found, otherwise 1 for an overlap within the file plus 2 for each
// attached file that clashes: one inner overlap and two clashing files give 5. report controls the
// warnings, not the result.
int32_t ST_CheckSectionOverlaps(STDnm *dnm, ST_SymTab *t, int32_t report)
{
    if (!dnm)
        return 0;
    std::vector<OverlapEntry> e = overlap_entries(dnm);
    if (e.empty())
        return 0;
    const char *file = dnm->path ? dnm->path : "";
    int32_t result = 0;
    // STDnm_SortSections sets this flag; without it the inner check is skipped. [0x10, 0x30) and
    // [0x20, 0x40) overlap, while [0x10, 0x20) and [0x20, 0x30) only touch and do not count.
    if (dnm->sectionsOverlap) {
        for (size_t k = 1; k < e.size(); ++k) {
            const OverlapEntry &a = e[k - 1], &b = e[k];
            bool startsInside = a.start <= b.start && b.start < a.end;
            bool endsInside = b.end > b.start && a.start <= b.end && b.end <= a.end;
            if (startsInside || endsInside) {
                result = 1;
                if (report)
                    ST_Warning("Section \"%s\" [0x%I64x, 0x%I64x) overlaps with \"%s\" [0x%I64x, 0x%I64x) (both from %s)\n",
                               a.name ? a.name : "", a.start, a.end, b.name ? b.name : "", b.start, b.end, file);
                break;
            }
        }
    }
    if (shared_object_name(dnm->path) || !t)
        return result;
    for (int32_t i = 0; i < t->attachedCount; ++i) {
        STDnm *other = t->attachedDnms[i];
        if (!other || other == dnm)
            continue;
        for (int32_t k = 0; k < other->sectionsCount; ++k) {
            const ST_Section &s = other->sections[k];
            if (!takes_part(s))
                continue;
            uint64_t ss = gadr_to_u64(s.start), se = gadr_to_u64(s.end);
            // The last entry starting at or below the section, then onwards
            // while entries start below its end.
            size_t lo = 0, hi = e.size();
            while (lo < hi) {
                size_t mid = (lo + hi) / 2;
                if (e[mid].start <= ss)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            size_t from = lo > 0 ? lo - 1 : 0;
            const OverlapEntry *hit = nullptr;
            // The entries up to from are all candidates, since sorting by start says nothing about
            // the ends: an early long section may reach past later short ones.
            for (size_t q = 0; q <= from && !hit; ++q) {
                const OverlapEntry &x = e[q];
                if ((x.start <= ss && ss < x.end) || (x.start < se && se <= x.end))
                    hit = &x;
            }
            for (size_t q = from + 1; q < e.size() && !hit && e[q].start < se; ++q) {
                const OverlapEntry &x = e[q];
                if ((x.start <= ss && ss < x.end) || (x.start < se && se <= x.end))
                    hit = &x;
            }
            if (hit) {
                result += 2;
                if (report)
                    ST_Warning("Section \"%s\" [0x%I64x, 0x%I64x) (from %s) overlaps with \"%s\" [0x%I64x, 0x%I64x) (from %s)\n",
                               hit->name ? hit->name : "", hit->start, hit->end, file,
                               ST_StringFromTableIss(other, s.name), ss, se, other->path ? other->path : "");
                break;
            }
        }
    }
    return result;
}

// ---- search orders ----

uint8_t STDnm_SearchFirst(const STDnm *dnm)
{
    return dnm ? dnm->flagByteJ : 0;
}

uint8_t STDnm_OwnFirst(const STDnm *dnm)
{
    return dnm ? dnm->flagByteQ : 0;
}

// Builds one row per slot: the slots to search, in order, when the search starts from file i,
// ended by -1. An empty slot gets a row too.
int32_t ST_ComputeDnmSearchOrder(ST_SymTab *t)
{
    if (!t)
        return -1;
    // searchOrderCount still has the size of the old array here; it must not be updated before the
    // rows are freed.
    for (int32_t i = 0; i < t->searchOrderCount; ++i)
        gen_free_hook(t->searchOrders[i]);
    gen_free_and_clear(&t->searchOrders);
    int32_t n = t->attachedCount;
    t->searchOrderCount = n;
    if (n == 0)
        return 0;
    int32_t policy = t->searchOrderPolicy;
    if (policy < 0 || policy > 7) {
        ST_Error("[ST_ComputeDnmSearchOrder]: bad dsop=0x%x", policy);
        policy = 3;
    }
    t->searchOrders = static_cast<int32_t **>(gen_calloc_hook(static_cast<size_t>(n), sizeof(int32_t *)));
    for (int32_t i = 0; i < n; ++i) {
        int32_t *row = static_cast<int32_t *>(gen_calloc_hook(static_cast<size_t>(n) + 1, sizeof(int32_t)));
        t->searchOrders[i] = row;
        STDnm **files = t->attachedDnms;
        auto first = [&](int32_t k) { return files[k] && STDnm_SearchFirst(files[k]); };
        bool own;
        switch (policy) {
        case 1: own = files[i] && STDnm_OwnFirst(files[i]); break;
        case 2: own = files[i] && !STDnm_OwnFirst(files[i]); break;
        case 3: case 5: case 7: own = false; break;
        default: own = true; break;
        }
        int32_t m = 0;
        for (int32_t k = n - 1; k >= 0; --k)
            if (first(k))
                row[m++] = k;
        bool ownAdded = own && files[i] && !first(i);
        if (ownAdded)
            row[m++] = i;
        // Together with ownAdded this keeps an attached file to one entry per row, so at most n
        // entries plus the -1 are written and the n + 1 allocated are enough.
        auto add = [&](int32_t k) {
            if (files[k] && !first(k) && !(ownAdded && k == i))
                row[m++] = k;
        };
        // For row 2 of four files, none marked first: policy 4 gives 2, 3, 1, 0; policy 5 gives 3,
        // 2, 1, 0; policy 6 gives 2, 1, 0, 3; policy 0 gives 2, 0, 1, 3; policy 3 gives 0, 1, 2,
        // 3.
        if (policy == 4 || policy == 5) {
            for (int32_t k = n - 1; k >= 0; --k)
                add(k);
        } else if (policy == 6) {
            for (int32_t k = i; k >= 0; --k)
                add(k);
            for (int32_t k = n - 1; k > i; --k)
                add(k);
        } else {
            for (int32_t k = 0; k < n; ++k)
                add(k);
        }
        row[m] = -1;
    }
    return 0;
}

int32_t ST_SetDnmSearchOrderPolicy(ST_SymTab *t, int32_t policy)
{
    if (!t)
        return -1;
    if (t->searchOrderPolicy == policy)
        return 0;
    t->searchOrderPolicy = policy;
    return ST_ComputeDnmSearchOrder(t);
}

int32_t ST_IsFallbackSearchOrder(const ST_SymTab *t)
{
    // Policy 7 orders the rows just as 3 does; this query is what tells them apart.
    return t && t->searchOrderPolicy == 7 ? 1 : 0;
}
