/*
 * Keeps the registry of address spaces, tasks, address mappings and number pairs that belongs to a
 * trace, and answers lookups on it by linear search, where the first match wins. A task refers to
 * its address space by the number of its aid, so changes to spaces must carry the tasks along. The
 * kernel space may be registered under a non-zero number while 0 still stands for it, and several
 * functions treat the two as one. Registries are combined either by dropping what an earlier one
 * knows, by taking over its names and numbers, or by joining both. Lookups return pointers into
 * the vectors, valid only until those change.
 */
#include "tracefile/trace_app_info.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "base/genout.h"
#include "base/genpath.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "base/genviewpath.h"

namespace {

// Wraps a bare number as a typed id, so that it can be compared by TcsIdEquals with the ids held
// in the registry.
TCS_ID AidOf(uint64_t number) { return TcsIdMake64(number, TCS_ENTITY_TYPE_ADDRESS_SPACE, 0, false); }
TCS_ID TidOf(uint64_t number) { return TcsIdMake64(number, TCS_ENTITY_TYPE_THREAD, 0, false); }

// The result points into t and lasts only while t is unchanged; an absent text gives the fallback,
// so it can be passed to %s.
const char *TextOr(const TraceText &t, const char *fallback = "")
{
    return t ? t->c_str() : fallback;
}

bool TextEqualNoCase(const TraceText &a, const TraceText &b)
{
    return gen_strequal(a ? a->c_str() : nullptr, b ? b->c_str() : nullptr);
}

// The part of path after its last '/' or '\'.
const char *FileNamePart(const char *path)
{
    // Without a separator the whole path is the name; "C:\build/lib.so" gives "lib.so", and a path
    // ending in a separator gives an empty name.
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

}  // namespace

TraceAddressSpaceInfo::TraceAddressSpaceInfo()
{
    // All ones rather than 0 tells an address that was never filled in from address 0.
    for (gadr &a : addresses)
        a = {0xFFFFFFFFu, 0xFFFFFFFFu};
}

// ---- Lifecycle ------------------------------------------------------------------

void TraceAppInfoInit(TraceAppInfo *info) { *info = TraceAppInfo(); }
// Assigning a fresh value releases all the lists and leaves the registry ready for use.
void TraceAppInfoClear(TraceAppInfo *info) { *info = TraceAppInfo(); }
// Only the contents are released; the object itself stays the caller's.
void TraceAppInfoDestroy(TraceAppInfo *info) { TraceAppInfoClear(info); }

// The target's former contents are replaced, not merged, and it gets its own copies of the lists.
void TraceAppInfoAssign(TraceAppInfo *target, const TraceAppInfo *source)
{
    if (target != source)
        *target = *source;
}

void TraceTaskInfoAssign(TraceTaskInfo *target, const TraceTaskInfo *source)
{
    if (target != source)
        *target = *source;
}

// Copies everything except that a source without addresses leaves the target's own in place.
void TraceAddressSpaceInfoCopy(TraceAddressSpaceInfo *target, const TraceAddressSpaceInfo *source)
{
    if (target == source)
        return;
    gadr kept[5];
    // Saved beforehand, because the whole-object assignment below overwrites them.
    memcpy(kept, target->addresses, sizeof kept);
    *target = *source;
    if (!source->has_addresses)
        memcpy(target->addresses, kept, sizeof kept);
}

// ---- Lookups ------------------------------------------------------------------------

bool TraceAddressSpaceIsKernel(const TraceAddressSpaceInfo *space)
{
    // Either sign is enough: a space with a non-zero id is still the kernel when user is 0.
    return space->user == 0 || TcsIdEquals(space->id, TsAddressSpaceZeroId);
}

// Warns when there is none, so a missing kernel space is reported on each call, including those
// made while combining registries.
TraceAddressSpaceInfo *TraceAppInfoFindSupervisor(TraceAppInfo *info)
{
    for (TraceAddressSpaceInfo &s : info->spaces)
        if (TraceAddressSpaceIsKernel(&s))
            return &s;
    gen_warning("Cannot find supervisor in Trace App Info!");
    return nullptr;
}

// Number 0 also finds a space with user 0 whose own number is not 0. With a kernel registered as
// 0x80, both 0 and 0x80 lead to it.
TraceAddressSpaceInfo *TraceAppInfoFindAddressSpace(TraceAppInfo *info, uint64_t aid)
{
    for (TraceAddressSpaceInfo &s : info->spaces)
        if (TcsIdGetNumber(s.id) == aid || (aid == 0 && s.user == 0))
            return &s;
    return nullptr;
}

// A number without a registered space is not a kernel one, and that includes 0 when no space
// matches it.
bool TraceAppInfoIsKernelAid(TraceAppInfo *info, uint64_t aid)
{
    TraceAddressSpaceInfo *s = TraceAppInfoFindAddressSpace(info, aid);
    return s && TraceAddressSpaceIsKernel(s);
}

// Compares whole ids, unlike TraceAppInfoAidOfPid, which compares only the process number.
TraceTaskInfo *TraceAppInfoFindTaskByTid(TraceAppInfo *info, const TCS_ID &tid)
{
    for (TraceTaskInfo &t : info->tasks)
        if (TcsIdEquals(t.tid, tid))
            return &t;
    return nullptr;
}

// Several tasks can share an address space; this gives the first in list order.
TraceTaskInfo *TraceAppInfoFindTaskByAid(TraceAppInfo *info, uint64_t aid)
{
    for (TraceTaskInfo &t : info->tasks)
        if (TcsIdGetNumber(t.aid) == aid)
            return &t;
    return nullptr;
}

// NULL when the task is unknown and also when its address space is not registered.
TraceAddressSpaceInfo *TraceAppInfoAddressSpaceOfTid(TraceAppInfo *info, const TCS_ID &tid)
{
    TraceTaskInfo *t = TraceAppInfoFindTaskByTid(info, tid);
    return t ? TraceAppInfoFindAddressSpace(info, TcsIdGetNumber(t->aid)) : nullptr;
}

bool TraceAppInfoAidOfTid(TraceAppInfo *info, const TCS_ID &tid, uint64_t *aid)
{
    TraceTaskInfo *t = TraceAppInfoFindTaskByTid(info, tid);
    // On failure *aid keeps its old value, so the caller must test the result.
    if (!t)
        return false;
    *aid = TcsIdGetNumber(t->aid);
    return true;
}

// Both sides are cut to 32 bits and passed through TcsNumberToPid, so ids that differ only in what
// this drops count as equal. *aid is reduced the same way and stays untouched when nothing
// matches.
bool TraceAppInfoAidOfPid(TraceAppInfo *info, const TCS_ID &id, uint32_t *aid)
{
    uint32_t pid = TcsNumberToPid(static_cast<uint32_t>(TcsIdGetNumber(id)));
    for (TraceTaskInfo &t : info->tasks) {
        if (TcsNumberToPid(static_cast<uint32_t>(TcsIdGetNumber(t.tid))) == pid) {
            *aid = TcsNumberToPid(static_cast<uint32_t>(TcsIdGetNumber(t.aid)));
            return true;
        }
    }
    return false;
}

// Finds the one task whose pid agrees with pattern in the bits of mask. All ones means none or
// more than one: with mask 0xFFFF and pattern 0x1234, pids 0x11234 and 0x21234 both match, so
// neither is returned.
uint32_t TraceAppInfoUniqueTid(TraceAppInfo *info, uint32_t pattern, uint32_t mask)
{
    uint32_t found = 0xFFFFFFFFu;
    int32_t matches = 0;
    for (TraceTaskInfo &t : info->tasks) {
        uint32_t pid = TcsNumberToPid(static_cast<uint32_t>(TcsIdGetNumber(t.tid)));
        if ((pid & mask) == (pattern & mask)) {
            // A second match settles the answer, so the search stops here.
            if (++matches > 1)
                return 0xFFFFFFFFu;
            found = pid;
        }
    }
    return found;
}

bool TraceAddressSpaceInfoInRanges(const TraceAddressSpaceInfo *space, uint64_t address)
{
    // The end is exclusive: a range from 0x1000 to 0x2000 holds 0x1FFF but not 0x2000.
    for (const TraceAddressRange &r : space->ranges)
        if (r.start <= address && address < r.end)
            return true;
    return false;
}

bool TraceAppInfoAddressInRanges(TraceAppInfo *info, uint64_t address, uint64_t aid)
{
    // Goes on after a space that does not hold the address, since more than one space may have
    // this number, as after TraceAppInfoMerge. Number 0 is not widened to the kernel here.
    for (TraceAddressSpaceInfo &s : info->spaces)
        if (TcsIdGetNumber(s.id) == aid && TraceAddressSpaceInfoInRanges(&s, address))
            return true;
    return false;
}

// *aid is written only on success; when indexes repeat, the first space in the list decides.
bool TraceAppInfoFindAddressSpaceByIndex(TraceAppInfo *info, uint32_t index, TCS_ID *aid)
{
    for (TraceAddressSpaceInfo &s : info->spaces) {
        if (s.index == index) {
            *aid = s.id;
            return true;
        }
    }
    return false;
}

// The first pair with the key wins, and *value is left alone when there is none.
bool TraceAppInfoLookupNumberPair(TraceAppInfo *info, uint32_t key, uint32_t *value)
{
    for (TraceNumberPair &p : info->number_pairs) {
        if (p.key == key) {
            *value = p.value;
            return true;
        }
    }
    return false;
}

bool TraceAppInfoHasTasks(const TraceAppInfo *info)
{
    // A single space without tasks does not count; a second space or any task does.
    return info->spaces.size() > 1 || !info->tasks.empty();
}

TraceSectionInfo *TraceAddressSpaceInfoFindSectionWithFlags(TraceAddressSpaceInfo *space,
                                                            uint64_t address, uint32_t mask)
{
    // Subtracting the start instead of adding the size keeps the test right for a section that
    // ends at the top of the address space. All bits of mask must be set in the flags.
    for (TraceSectionInfo &s : space->sections)
        if (s.start <= address && address - s.start < s.size && (s.flags & mask) == mask)
            return &s;
    return nullptr;
}

TraceSectionInfo *TraceAddressSpaceInfoFindSection(TraceAddressSpaceInfo *space, uint64_t address)
{
    // A mask of 0 asks for no flag, so any section holding the address qualifies.
    return TraceAddressSpaceInfoFindSectionWithFlags(space, address, 0);
}

// ---- Tasks ----------------------------------------------------------------------------

void TraceTaskInfoSetIds(TraceTaskInfo *task, const TCS_ID &aid, const TCS_ID &tid,
                         uint32_t sequence, const char *name, uint32_t new_flag)
{
    task->aid = aid;
    task->tid = tid;
    task->sequence = sequence;
    task->new_flag = new_flag;
    // A NULL or empty name is replaced, so the task has a name afterwards in every case.
    if (name && *name) {
        task->name = name;
    } else if (TcsIdEquals(tid, TsNoTaskId)) {
        task->name = "Unnamed Task";
    } else {
        // The longest result is 7 characters, 16 digits and the NUL, 24 bytes in all. Thread 42
        // becomes "Task 0x2a".
        char buffer[40];
        snprintf(buffer, sizeof buffer, "Task 0x%" PRIx64, TcsIdGetNumber(tid));
        task->name = buffer;
    }
}

void TraceTaskInfoSet(TraceTaskInfo *task, uint64_t aid, uint64_t tid, uint32_t sequence,
                      const char *name, uint32_t new_flag)
{
    // Both forms agree: the unknown task is the thread numbered 0xFFFFFFFF.
    TraceTaskInfoSetIds(task, AidOf(aid), TidOf(tid), sequence, name, new_flag);
}

bool TraceTaskInfoEquals(const TraceTaskInfo *a, const TraceTaskInfo *b)
{
    if (a == b)
        return true;
    // Every field set by TraceTaskInfoSetIds takes part, so a different sequence or new_flag alone
    // makes two tasks unequal.
    return TcsIdEquals(a->aid, b->aid) && TcsIdEquals(a->tid, b->tid) &&
           a->sequence == b->sequence && a->new_flag == b->new_flag &&
           TextEqualNoCase(a->name, b->name);
}

void TraceTaskInfoRaiseSequence(TraceTaskInfo *task, uint32_t value)
{
    // The sequence never goes down: 3 raised to 5 becomes 5 and the flag is cleared, while 7 keeps
    // both its value and its flag. An equal value clears the flag too.
    if (task->sequence <= value) {
        task->sequence = value;
        task->new_flag = 0;
    }
}

void TraceTaskInfoMarkAtSequence(TraceTaskInfo *task, uint32_t value)
{
    // Only a task exactly at this sequence is marked; one already past it stays as it is.
    if (task->sequence == value)
        task->new_flag = 1;
}

void TraceTaskInfoClearName(TraceTaskInfo *task) { task->name.reset(); }

// Adds a copy without looking for the same tid; TraceAppInfoFindTaskByTid would go on finding the
// earlier entry.
void TraceAppInfoAddTask(TraceAppInfo *info, const TraceTaskInfo *task)
{
    info->tasks.push_back(*task);
}

// The order counts: the same tasks in another order are not equal.
bool TraceAppInfoTasksEqual(const TraceAppInfo *a, const TraceAppInfo *b)
{
    if (a->tasks.size() != b->tasks.size())
        return false;
    for (size_t i = 0; i < a->tasks.size(); ++i)
        if (!TraceTaskInfoEquals(&a->tasks[i], &b->tasks[i]))
            return false;
    return true;
}

void TraceAddressSpaceInfoAddSections(TraceAddressSpaceInfo *space, const TraceSectionInfo *sections,
                                      int32_t n)
{
    // A count of 0 or less adds nothing. The source array must not lie inside space->sections,
    // because growing the vector may move it.
    for (int32_t i = 0; i < n; ++i)
        space->sections.push_back(sections[i]);
}

// ---- Combining registries ----------------------------------------------------------

namespace {

// A's counterpart in previous: the supervisor for a kernel space, else the
// space of the same number.
TraceAddressSpaceInfo *Counterpart(TraceAppInfo *previous, const TraceAddressSpaceInfo &a)
{
    // The kernel is matched by its role, not its number, because one registry may hold it as 0 and
    // the other under its real number.
    if (TraceAddressSpaceIsKernel(&a))
        return TraceAppInfoFindSupervisor(previous);
    return TraceAppInfoFindAddressSpace(previous, TcsIdGetNumber(a.id));
}

}  // namespace

// Leaves in info only what previous does not have. An entry that clashes with a known one is
// dropped as well, with a warning, so the earlier data stands.
void TraceAppInfoRemoveKnown(TraceAppInfo *info, TraceAppInfo *previous)
{
    if (!previous->tasks.empty()) {
        std::vector<TraceTaskInfo> kept;
        for (TraceTaskInfo &t : info->tasks) {
            TraceTaskInfo *p = TraceAppInfoFindTaskByTid(previous, t.tid);
            if (!p) {
                kept.push_back(t);
            } else if (!TraceTaskInfoEquals(&t, p)) {
                // Reached only when the tid is known but another field differs; an identical task
                // is dropped silently.
                gen_warning("Task \"%s\" has same TID as previously traced task \"%s\".\n",
                            TextOr(t.name), TextOr(p->name));
            }
        }
        info->tasks = std::move(kept);
    }
    if (!previous->spaces.empty()) {
        std::vector<TraceAddressSpaceInfo> kept;
        for (TraceAddressSpaceInfo &a : info->spaces) {
            TraceAddressSpaceInfo *p = Counterpart(previous, a);
            if (!p) {
                kept.push_back(a);
                // New spaces are settled here; those below have a counterpart and are not kept,
                // whatever the checks report.
                continue;
            }
            bool a_kernel = TraceAddressSpaceIsKernel(&a);
            bool p_kernel = TraceAddressSpaceIsKernel(p);
            // A kernel space is paired with the supervisor of previous, so this difference comes
            // from a user space whose number finds the previous kernel.
            if (a_kernel != p_kernel) {
                gen_warning("AID: 0x%" PRIx64 " %s", TcsIdGetNumber(a.id),
                            a_kernel ? "is the kernel AID, but was previously a user space AID"
                                     : "is a user space AID, but was previously the kernel AID");
            } else if (!a_kernel &&
                       (a.index != p->index || strcmp(TextOr(a.name), TextOr(p->name)) != 0)) {
                gen_warning("AddressSpace \"%s\" has same AID as previously traced AddressSpace \"%s\".\n",
                            TextOr(a.name), TextOr(p->name));
            }
        }
        info->spaces = std::move(kept);
    }
}

// Adapts info to an earlier registry without removing anything. The result is true when the kernel
// got a non-zero number or a task was matched to an earlier one with new_flag 0; names and indexes
// taken over for spaces do not affect it.
bool TraceAppInfoSyncWithPrevious(TraceAppInfo *info, TraceAppInfo *previous)
{
    bool changed = false;
    if (!previous->spaces.empty()) {
        TraceAddressSpaceInfo *k = nullptr;
        for (TraceAddressSpaceInfo &s : info->spaces)
            if (TraceAddressSpaceIsKernel(&s))
                k = &s;
        // Only a kernel still numbered 0 takes over the earlier id; one that already has a number
        // keeps it.
        if (k && TcsIdGetNumber(k->id) == 0) {
            TraceAddressSpaceInfo *sup = TraceAppInfoFindSupervisor(previous);
            if (sup) {
                k->id = sup->id;
                k->name = sup->name;
                if (TcsIdGetNumber(k->id) != 0) {
                    changed = true;
                    // Tasks of the kernel pointed to number 0 and must follow it to the new one,
                    // or lookups by their aid would miss the space's new id.
                    for (TraceTaskInfo &t : info->tasks)
                        if (TcsIdGetNumber(t.aid) == 0)
                            t.aid = k->id;
                }
            }
        }
        for (TraceAddressSpaceInfo &a : info->spaces) {
            TraceAddressSpaceInfo *p = Counterpart(previous, a);
            if (!p)
                continue;
            // Only two user spaces are compared here. An index of 0 counts as not known and so
            // does not contradict the earlier one; two different non-zero indexes leave the name
            // alone.
            if (!TraceAddressSpaceIsKernel(&a) && !TraceAddressSpaceIsKernel(p) &&
                (a.index == 0 || a.index == p->index) && !TextEqualNoCase(a.name, p->name)) {
                gen_info("AddressSpace \"%s\" has same AddressSpace ID as previously traced "
                         "AddressSpace \"%s\".\nAssuming they are the same AddressSpace with a new name",
                         TextOr(p->name), TextOr(a.name));
                a.name = p->name;
            }
            // Fills in an index that is missing but does not replace one that is set.
            if (a.index == 0 && p->index != 0)
                a.index = p->index;
        }
    }
    if (!previous->tasks.empty()) {
        for (TraceTaskInfo &t : info->tasks) {
            TraceTaskInfo *p = TraceAppInfoFindTaskByTid(previous, t.tid);
            if (p && p->new_flag == 0) {
                changed = true;
                // The task continues the earlier one: with sequence 2 here and 5 before it becomes
                // 5 and is no longer new, while a sequence already above 5 stays.
                TraceTaskInfoRaiseSequence(&t, p->sequence);
                if (!TextEqualNoCase(t.name, p->name))
                    t.name = p->name;
            } else if (!p && TcsIdGetNumber(t.tid) != 0xFFFFFFFEu) {
                // A task the earlier registry lacks is marked new, except thread 0xFFFFFFFE. One
                // whose earlier entry still has its own new_flag set is left unchanged.
                t.new_flag = 1;
            }
        }
    }
    return changed;
}

void TraceAppInfoMerge(TraceAppInfo *info, const TraceAppInfo *other)
{
    // The entries of other go in front, so lookups prefer them where both registries have the same
    // id. Nothing is removed as a duplicate.
    std::vector<TraceTaskInfo> tasks = other->tasks;
    tasks.insert(tasks.end(), info->tasks.begin(), info->tasks.end());
    info->tasks = std::move(tasks);
    std::vector<TraceAddressSpaceInfo> spaces = other->spaces;
    spaces.insert(spaces.end(), info->spaces.begin(), info->spaces.end());
    info->spaces = std::move(spaces);

    // A mapping of other joins only where it overlaps none of the same
    // address space; ranges touching end to end do not overlap.
    size_t own = info->mappings.size();
    bool added = false;
    for (const TraceAddressMapping &m : other->mappings) {
        uint64_t number = TcsIdGetNumber(m.aid);
        uint64_t end = m.start + m.size;
        bool overlaps = false;
        // The list grows during the outer loop, so a mapping is also tested against those of other
        // that were added before it.
        for (size_t i = 0; i < info->mappings.size() && !overlaps; ++i) {
            const TraceAddressMapping &e = info->mappings[i];
            if (TcsIdGetNumber(e.aid) != number)
                continue;
            uint64_t e_end = e.start + e.size;
            // With an existing range from 0x1000 to 0x2000, one from 0x1800 to 0x2800 overlaps,
            // while one starting at 0x2000 does not and is added.
            overlaps = e.start < end && m.start < e_end;
        }
        if (!overlaps) {
            info->mappings.push_back(m);
            added = true;
        }
    }
    if (added && info->mappings.size() > own) {
        // Orders by address space number, then by start. Without an addition the list is left in
        // the order it had.
        std::stable_sort(info->mappings.begin(), info->mappings.end(),
                         [](const TraceAddressMapping &a, const TraceAddressMapping &b) {
                             uint64_t na = TcsIdGetNumber(a.aid), nb = TcsIdGetNumber(b.aid);
                             return na != nb ? na < nb : a.start < b.start;
                         });
    }
}

// Removes the spaces loaded from any of the files, then the tasks that belonged to them, so that
// no task is left pointing at a removed space.
void TraceAppInfoRemoveFiles(TraceAppInfo *info, const char *const *files, int32_t count)
{
    std::vector<uint64_t> removed;
    std::vector<TraceAddressSpaceInfo> kept;
    for (TraceAddressSpaceInfo &s : info->spaces) {
        bool match = false;
        // Spaces without a path and NULL entries in files match nothing.
        for (int32_t i = 0; i < count && !match; ++i)
            match = s.file_path && files[i] && gen_same_file(s.file_path->c_str(), files[i]);
        if (match)
            removed.push_back(TcsIdGetNumber(s.id));
        else
            kept.push_back(s);
    }
    // Without a match the registry stays untouched.
    if (removed.empty())
        return;
    info->spaces = std::move(kept);
    std::vector<TraceTaskInfo> tasks;
    for (TraceTaskInfo &t : info->tasks)
        if (std::find(removed.begin(), removed.end(), TcsIdGetNumber(t.aid)) == removed.end())
            tasks.push_back(t);
    info->tasks = std::move(tasks);
}

// Tells whether two pairs of address space and task mean the same context. An unknown address
// space, all ones in 32 bits, matches nothing, while an unknown task matches any task of the same
// space.
bool TraceAppInfoSameContext(TraceAppInfo *info, uint64_t a, const TCS_ID &t, uint64_t b,
                             const TCS_ID &u)
{
    if (a == 0xFFFFFFFFu || b == 0xFFFFFFFFu || info->spaces.empty())
        return false;
    if (a != b) {
        if (a != 0 && b != 0)
            return false;
        TraceAddressSpaceInfo *sup = TraceAppInfoFindSupervisor(info);
        // The other number must be the supervisor's: 0 and 0x80 agree when the supervisor is
        // registered as 0x80.
        if (!sup || TcsIdGetNumber(sup->id) != (a == 0 ? b : a))
            return false;
    }
    if (TcsIdEquals(t, TsNoTaskId) || TcsIdEquals(u, TsNoTaskId))
        return true;
    return TcsIdEquals(t, u);
}

TraceText TraceAppInfoRelocateFiles(TraceAppInfo *info, const char *new_file,
                                    const TsStringPairList *map)
{
    // A path map with entries takes precedence, and new_file is then not used at all.
    bool use_map = map && map->count > 0;
    std::string directory;
    bool new_readable = false;
    if (!use_map) {
        if (!new_file || !*new_file)
            return std::nullopt;
        const char *name = FileNamePart(new_file);
        // Keeps the separator at the end, so a file name can be appended directly: "/work/app.elf"
        // gives "/work/".
        directory.assign(new_file, static_cast<size_t>(name - new_file));
        if (directory.empty())
            directory = "./";
        else if (directory.back() == '\\')
            directory.back() = '/';
        // Mode 4 asks for read permission; the answer is kept for the kernel fallback below.
        new_readable = gen_access(new_file, 4) == 0;
    }
    std::vector<std::string> missing;
    auto note_missing = [&](const std::string &path) {
        // A path is listed once, however many spaces and sections refer to it.
        if (std::find(missing.begin(), missing.end(), path) == missing.end())
            missing.push_back(path);
    };
    // True when found.
    auto relocate = [&](TraceText &path, bool kernel_fallback) {
        if (!path)
            return true;
        if (use_map) {
            char *rewritten = nullptr;
            // The rewritten path is taken as it is, without testing whether the file exists. The
            // text belongs to this function, hence the free.
            if (TracePathMapApply(map, path->c_str(), &rewritten) && rewritten) {
                path = std::string(rewritten);
                free(rewritten);
                return true;
            }
            return false;
        }
        // The new directory is tried before the stored path, so a copy there wins even where the
        // old file is still readable. "C:\build\lib.so" with directory "/work/" is tried as
        // "/work/lib.so".
        std::string candidate = directory + FileNamePart(path->c_str());
        if (gen_access(candidate.c_str(), 4) == 0) {
            path = candidate;
            return true;
        }
        if (gen_access(path->c_str(), 4) == 0)
            return true;
        // As a last resort the kernel uses new_file itself, even under a different file name.
        if (kernel_fallback && new_readable) {
            path = std::string(new_file);
            return true;
        }
        return false;
    };
    for (TraceAddressSpaceInfo &s : info->spaces) {
        bool kernel = TraceAddressSpaceIsKernel(&s);
        // relocate may change the path in place, so the original is kept for comparison with the
        // sections' paths.
        TraceText before = s.file_path;
        if (!relocate(s.file_path, kernel))
            note_missing(*s.file_path);
        for (TraceSectionInfo &sec : s.sections) {
            // A kernel section may fall back to new_file only if it came from the same file as the
            // kernel space; one from another file must be found under its own name.
            bool same = kernel && sec.file_path && before && gen_strequal(sec.file_path->c_str(), before->c_str());
            if (!relocate(sec.file_path, same) && !missing.empty())
                note_missing(*sec.file_path);
        }
    }
    // No text means that nothing was noted as missing; otherwise the caller gets one line per
    // path.
    if (missing.empty())
        return std::nullopt;
    std::string text;
    for (const std::string &path : missing)
        text += "Cannot find '" + std::string(FileNamePart(path.c_str())) + "' in directory '" +
                (use_map ? std::string() : directory) + "'\n";
    return text;
}

bool TraceAppInfoTranslateAddress(TraceAppInfo *info, uint64_t address, const TCS_ID &aid,
                                  uint64_t *out)
{
    for (const TraceAddressMapping &m : info->mappings) {
        // The offset is compared with the size, so a mapping reaching the top of the address space
        // needs no end value that could overflow.
        if (!TcsIdEquals(m.aid, aid) || address < m.start || address - m.start >= m.size)
            continue;
        if (m.strided)
            continue;  // no translation is defined for strided mappings
        *out = address - m.start + m.base;
        // The first mapping that fits decides. With start 0x8000, size 0x1000 and base 0x40000,
        // address 0x8010 becomes 0x40010, and 0x9000 is outside. Without a hit *out stays
        // unwritten.
        return true;
    }
    return false;
}
