// The application-information registry: task names, lookups, the
// supervisor, combining registries with their conflict messages, image
// relocation and address translation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/message_capture.h"
#include "tracefile/trace_app_info.h"
#include "tracefile/tracefile_fixture.h"

namespace {

// Aid and Tid differ in the entity type alone, so the same number gives two different ids. The
// tests can thus use small plain numbers for both.
TCS_ID Aid(uint64_t n) { return TcsIdMake64(n, TCS_ENTITY_TYPE_ADDRESS_SPACE, 0, false); }
TCS_ID Tid(uint64_t n) { return TcsIdMake64(n, TCS_ENTITY_TYPE_THREAD, 0, false); }

// With user false this is a kernel space, the kind the supervisor lookup looks for. A null file
// leaves file_path without a value, which is not the same as an empty path.
TraceAddressSpaceInfo Space(uint64_t aid, bool user, const char *name, const char *file = nullptr,
                            uint32_t index = 0)
{
    TraceAddressSpaceInfo s;
    s.id = Aid(aid);
    s.user = user;
    s.name = name;
    if (file)
        s.file_path = file;
    s.index = index;
    return s;
}

// The address space comes first, then the task number. With no name given, TraceTaskInfoSet makes
// one from the number.
TraceTaskInfo Task(uint64_t aid, uint64_t tid, const char *name = nullptr, uint32_t seq = 0,
                   uint32_t flag = 0)
{
    TraceTaskInfo t;
    TraceTaskInfoSet(&t, aid, tid, seq, name, flag);
    return t;
}

// Covers the addresses from start up to, but not including, start + size. The base is where start
// lands in a translation.
TraceAddressMapping Mapping(uint64_t aid, uint64_t start, uint32_t size, uint64_t base = 0)
{
    TraceAddressMapping m;
    m.aid = Aid(aid);
    m.start = start;
    m.size = size;
    m.base = base;
    return m;
}

TEST(AppInfoRegistry, TaskNamesFromTheirIds)
{
    // 42 is 0x2a. A null name and an empty one both lead to the generated name, while the number
    // 0xFFFFFFFF means no task and gives "Unnamed Task".
    EXPECT_EQ(*Task(1, 42).name, "Task 0x2a");
    EXPECT_EQ(*Task(1, 0xFFFFFFFF).name, "Unnamed Task");
    EXPECT_EQ(*Task(1, 42, "").name, "Task 0x2a");
    EXPECT_EQ(*Task(1, 42, "main").name, "main");
    TraceTaskInfo t;
    TraceTaskInfoSetIds(&t, Aid(1), TsNoTaskId, 0, nullptr, 0);
    EXPECT_EQ(*t.name, "Unnamed Task");
    // A record that was only constructed has no name at all; the generated names come from the set
    // functions.
    TraceTaskInfo fresh;
    EXPECT_TRUE(TcsIdEquals(fresh.tid, TcsThreadZeroId));
    EXPECT_FALSE(fresh.name.has_value());
}

TEST(AppInfoRegistry, LookupsAndTheSupervisor)
{
    TraceAppInfo info;
    info.spaces = {Space(5, true, "app", nullptr, 3), Space(7, false, "kernel")};
    info.tasks = {Task(5, 100), Task(0, 101), Task(7, 102)};
    // Number 0 stands for the kernel space, although that space is numbered 7 here.
    EXPECT_EQ(*TraceAppInfoFindAddressSpace(&info, 0)->name, "kernel");
    EXPECT_EQ(*TraceAppInfoFindSupervisor(&info)->name, "kernel");
    EXPECT_TRUE(TraceAppInfoIsKernelAid(&info, 7));
    EXPECT_FALSE(TraceAppInfoIsKernelAid(&info, 5));
    // A number without a space counts as not kernel.
    EXPECT_FALSE(TraceAppInfoIsKernelAid(&info, 9));
    // Number 0 matches only tasks numbered 0, not those of the kernel space.
    EXPECT_EQ(TcsIdGetNumber(TraceAppInfoFindTaskByAid(&info, 0)->tid), 101u);
    EXPECT_EQ(*TraceAppInfoAddressSpaceOfTid(&info, Tid(100))->name, "app");
    TCS_ID aid;
    ASSERT_TRUE(TraceAppInfoFindAddressSpaceByIndex(&info, 3, &aid));
    EXPECT_EQ(TcsIdGetNumber(aid), 5u);
    EXPECT_EQ(TraceAppInfoUniqueTid(&info, 100, 0xFFFFFFFF), 100u);
    // No task here is numbered 0, and the answer for that is 0xFFFFFFFF, not 0.
    EXPECT_EQ(TraceAppInfoUniqueTid(&info, 0, 0), 0xFFFFFFFFu);
    uint32_t pid_aid = 0;
    ASSERT_TRUE(TraceAppInfoAidOfPid(&info, Tid(102), &pid_aid));
    EXPECT_EQ(pid_aid, 7u);

    TraceAppInfo none;
    // With user spaces only there is no supervisor: the lookup returns null and also reports it.
    // The capture has to exist before the call to catch that message.
    none.spaces = {Space(5, true, "app")};
    MessageCapture capture;
    EXPECT_EQ(TraceAppInfoFindSupervisor(&none), nullptr);
    EXPECT_NE(All(capture).find("Cannot find supervisor in Trace App Info!"), std::string::npos);
}

TEST(AppInfoRegistry, SectionsAndRanges)
{
    TraceAddressSpaceInfo s = Space(1, true, "a");
    TraceSectionInfo secs[2];
    // The two sections cover 0x1000 to 0x10FF and 0x1080 to 0x117F, so they share 0x1080 to
    // 0x10FF.
    secs[0].start = 0x1000;
    secs[0].size = 0x100;
    secs[1].start = 0x1080;
    secs[1].size = 0x100;
    secs[1].flags = 6;
    TraceAddressSpaceInfoAddSections(&s, secs, 2);
    s.ranges = {{0x100, 0x200}};
    // 0x10FF lies in both sections and the first in the list wins; 0x1100 is already past the
    // first. The result points into s.sections, so it is good only until that list changes.
    EXPECT_EQ(TraceAddressSpaceInfoFindSection(&s, 0x10FF), &s.sections[0]);
    EXPECT_EQ(TraceAddressSpaceInfoFindSection(&s, 0x1100), &s.sections[1]);
    // 0x1090 is in both sections too, but only the second has bit 4 set in its flags (6 = 4 + 2),
    // so the first is passed over.
    EXPECT_EQ(TraceAddressSpaceInfoFindSectionWithFlags(&s, 0x1090, 4), &s.sections[1]);
    EXPECT_EQ(TraceAddressSpaceInfoFindSection(&s, 0x1180), nullptr);
    EXPECT_TRUE(TraceAddressSpaceInfoInRanges(&s, 0x1FF));
    // The end of a range is exclusive: 0x1FF is the last address of {0x100, 0x200}.
    EXPECT_FALSE(TraceAddressSpaceInfoInRanges(&s, 0x200));
}

TEST(AppInfoRegistry, RemoveKnownDropsDescribedEntriesAndWarnsOnConflicts)
{
    TraceAppInfo previous;
    previous.spaces = {Space(0, false, "kernel"), Space(5, true, "app", nullptr, 1),
                       Space(6, true, "old", nullptr, 1), Space(8, false, "k8")};
    previous.tasks = {Task(5, 10, "a"), Task(5, 11, "b")};

    TraceAppInfo info;
    info.spaces = {Space(5, true, "app", nullptr, 1), Space(6, true, "new", nullptr, 1),
                   Space(9, true, "fresh")};
    info.tasks = {Task(5, 10, "A"), Task(5, 11, "renamed"), Task(5, 12, "c")};
    MessageCapture capture;
    // Removes from info what previous already describes, matched by id. A different name leads to
    // a warning, but the entry is dropped all the same, so "renamed" and "new" go as well and only
    // task 12 and space 9 remain.
    TraceAppInfoRemoveKnown(&info, &previous);
    ASSERT_EQ(info.tasks.size(), 1u);
    EXPECT_EQ(*info.tasks[0].name, "c");
    ASSERT_EQ(info.spaces.size(), 1u);
    EXPECT_EQ(*info.spaces[0].name, "fresh");
    std::string text = All(capture);
    EXPECT_EQ(text.find("Task \"A\""), std::string::npos);  // names equal ignoring case
    EXPECT_NE(text.find("Task \"renamed\" has same TID as previously traced task \"b\".\n"),
              std::string::npos);
    EXPECT_EQ(text.find("\"app\" has same AID"), std::string::npos);
    EXPECT_NE(text.find("AddressSpace \"new\" has same AID as previously traced AddressSpace \"old\".\n"),
              std::string::npos);

    // A previous registry without tasks keeps every task, duplicates too.
    TraceAppInfo bare;
    bare.spaces = {Space(0, false, "kernel")};
    TraceAppInfo dup;
    dup.tasks = {Task(1, 3), Task(1, 3)};
    TraceAppInfoRemoveKnown(&dup, &bare);
    EXPECT_EQ(dup.tasks.size(), 2u);

    // A kernel space against a user space of the same number.
    TraceAppInfo k;
    k.spaces = {Space(5, false, "kern5")};
    // Drops the messages of the first part, so the search at the end sees only what the calls from
    // here on report.
    capture.clear();
    TraceAppInfoRemoveKnown(&k, &previous);  // counterpart: previous's supervisor (kernel)
    EXPECT_TRUE(k.spaces.empty());
    TraceAppInfo u;
    // Number 8 belongs to the kernel space k8 in previous, so a user space with that number is a
    // conflict.
    u.spaces = {Space(8, true, "user8")};
    TraceAppInfoRemoveKnown(&u, &previous);
    EXPECT_NE(All(capture).find("AID: 0x8 is a user space AID, but was previously the kernel AID"),
              std::string::npos);
}

TEST(AppInfoRegistry, SyncTakesIdsNamesAndSequencesFromPrevious)
{
    TraceAppInfo previous;
    previous.spaces = {Space(3, false, "kernel"), Space(5, true, "app", nullptr, 4)};
    previous.tasks = {Task(5, 10, "worker", 7, 0), Task(5, 11, "fresh", 2, 1)};

    TraceAppInfo info;
    info.spaces = {Space(0, false, "k"), Space(5, true, "APP2", nullptr, 0)};
    info.tasks = {Task(0, 20), Task(5, 10, "Task 0xa", 3, 1), Task(5, 11, "x", 1, 0),
                  Task(5, 12, "new"), Task(0, 0xFFFFFFFE, "System")};
    MessageCapture capture;
    // Changes info in place so that it agrees with previous. The kernel spaces are matched by
    // being kernel, not by number: 0 becomes 3, and the task that pointed at 0 must follow to 3.
    EXPECT_TRUE(TraceAppInfoSyncWithPrevious(&info, &previous));
    EXPECT_EQ(TcsIdGetNumber(info.spaces[0].id), 3u);
    EXPECT_EQ(*info.spaces[0].name, "kernel");
    EXPECT_EQ(TcsIdGetNumber(info.tasks[0].aid), 3u);
    // Space 5 is matched by its number. It takes over the name and the index of previous, and the
    // message names both because "APP2" and "app" differ.
    EXPECT_EQ(*info.spaces[1].name, "app");
    EXPECT_EQ(info.spaces[1].index, 4u);
    EXPECT_NE(All(capture).find("AddressSpace \"app\" has same AddressSpace ID as previously traced "
                                  "AddressSpace \"APP2\".\nAssuming they are the same AddressSpace with a new name"),
              std::string::npos);
    // The earlier record of task 10 is not new, so its sequence 7, flag 0 and name replace 3, 1
    // and the generated "Task 0xa".
    EXPECT_EQ(info.tasks[1].sequence, 7u);
    EXPECT_EQ(info.tasks[1].new_flag, 0u);
    EXPECT_EQ(*info.tasks[1].name, "worker");
    EXPECT_EQ(*info.tasks[2].name, "x");  // previous one is new: untouched
    // Task 12 is unknown to previous and gets marked as new. The system task is unknown there too,
    // yet its flag stays 0.
    EXPECT_EQ(info.tasks[3].new_flag, 1u);
    EXPECT_EQ(info.tasks[4].new_flag, 0u);
}

TEST(AppInfoRegistry, MergeKeepsOwnMappingsAndAddsOnlyDisjointOnes)
{
    TraceAppInfo info;
    info.tasks = {Task(1, 1, "mine")};
    info.mappings = {Mapping(2, 0x2000, 0x100), Mapping(1, 0x1000, 0x100)};
    TraceAppInfo other;
    other.tasks = {Task(1, 2, "theirs")};
    // The own mapping of space 1 covers 0x1000 to 0x10FF. One starting at 0x1100 only touches it,
    // while 0x0F01 + 0x100 = 0x1001 reaches one byte into it. Overlap counts within one address
    // space only.
    other.mappings = {Mapping(1, 0x1100, 0x10),   // touches end to end: added
                      Mapping(1, 0x0F01, 0x100),  // overlaps by one byte: not added
                      Mapping(2, 0x1000, 0x100)}; // another space: added
    TraceAppInfoMerge(&info, &other);
    ASSERT_EQ(info.tasks.size(), 2u);
    // Tasks taken from the other registry are placed before the own ones.
    EXPECT_EQ(*info.tasks[0].name, "theirs");
    ASSERT_EQ(info.mappings.size(), 4u);
    std::vector<std::pair<uint64_t, uint64_t>> got;
    for (auto &m : info.mappings)
        got.emplace_back(TcsIdGetNumber(m.aid), m.start);
    // After an addition the mappings are ordered by address space and then by start, although info
    // began with space 2 in front.
    EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 0x1000}, {1, 0x1100}, {2, 0x1000}, {2, 0x2000}}));

    // Nothing added: the order stays as it was.
    TraceAppInfo same;
    same.mappings = {Mapping(2, 0x2000, 0x100), Mapping(1, 0x1000, 0x100)};
    TraceAppInfo clash;
    // A single byte at 0x1050 lies inside the own mapping of space 1, so it is refused.
    clash.mappings = {Mapping(1, 0x1050, 1)};
    TraceAppInfoMerge(&same, &clash);
    EXPECT_EQ(TcsIdGetNumber(same.mappings[0].aid), 2u);
}

TEST(AppInfoRegistry, RemoveFilesTakesTheirTasksAlong)
{
    TraceAppInfo info;
    info.spaces = {Space(1, true, "a", "/x/A.elf"), Space(2, true, "b", "/x/b.elf")};
    info.tasks = {Task(1, 1), Task(2, 2)};
    // A path that matches no space changes nothing; the second call then removes space 2 and with
    // it the task that ran there.
    const char *files[] = {"/y/c.elf"};
    TraceAppInfoRemoveFiles(&info, files, 1);
    EXPECT_EQ(info.spaces.size(), 2u);
    const char *hit[] = {"/x/b.elf"};
    TraceAppInfoRemoveFiles(&info, hit, 1);
    ASSERT_EQ(info.spaces.size(), 1u);
    ASSERT_EQ(info.tasks.size(), 1u);
    EXPECT_EQ(TcsIdGetNumber(info.tasks[0].tid), 1u);
}

TEST(AppInfoRegistry, SameContext)
{
    TraceAppInfo info;
    info.spaces = {Space(4, false, "k"), Space(5, true, "u")};
    // Each row holds two pairs of space number and task number and the expected answer. The task
    // number 0xFFFFFFFF matches any task, as in {5, 0xFFFFFFFF, 5, 2}. Space 0 means the kernel
    // space, here 4, so 0 and 4 agree while 0 and 5 do not. Two spaces numbered 0xFFFFFFFF are not
    // the same context even though the numbers are equal.
    struct Case {
        uint64_t a, t, b, u;
        bool same;
    } cases[] = {
        {5, 1, 5, 1, true},  {5, 1, 5, 2, false}, {5, 0xFFFFFFFF, 5, 2, true},
        {0, 1, 4, 1, true},  {4, 1, 0, 1, true},  {0, 1, 5, 1, false},
        {5, 1, 6, 1, false}, {0xFFFFFFFF, 1, 0xFFFFFFFF, 1, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TraceAppInfoSameContext(&info, c.a, Tid(c.t), c.b, Tid(c.u)), c.same)
            << c.a << " " << c.t << " " << c.b << " " << c.u;
    // Without any spaces even two identical pairs are not the same context.
    TraceAppInfo empty;
    EXPECT_FALSE(TraceAppInfoSameContext(&empty, 1, Tid(1), 1, Tid(1)));
}

TEST(AppInfoRegistry, TranslateSkipsStridedMappings)
{
    TraceAppInfo info;
    TraceAddressMapping strided = Mapping(1, 0x1000, 0x100, 0x9000);
    strided.strided = 1;
    strided.stride = 0x10;
    // Both mappings cover 0x1010 and the strided one comes first. Taking it would give 0x9010; the
    // plain one gives 0x5000 + (0x1010 - 0x1000) = 0x5010.
    info.mappings = {strided, Mapping(1, 0x1000, 0x200, 0x5000)};
    uint64_t out = 0;
    ASSERT_TRUE(TraceAppInfoTranslateAddress(&info, 0x1010, Aid(1), &out));
    EXPECT_EQ(out, 0x5010u);
    // 0x1200 is the first address past the plain mapping, 0x1000 + 0x200.
    EXPECT_FALSE(TraceAppInfoTranslateAddress(&info, 0x1200, Aid(1), &out));
    EXPECT_FALSE(TraceAppInfoTranslateAddress(&info, 0x1010, Aid(2), &out));
}

class AppInfoRelocate : public TraceFileTest {
protected:
    // Creates a small file. The temporary stream closes at the end of the statement, so the file
    // is complete for the next line. It does not create directories, which is why the tests call
    // create_directories first.
    void Touch(const std::string &name) { std::ofstream(path(name)) << "x"; }
};

TEST_F(AppInfoRelocate, KernelImageFallsBackToTheNewFile)
{
    std::filesystem::create_directories(path("new"));
    Touch("new/app.elf");
    Touch("new/main.elf");
    TraceAppInfo info;
    // Images are looked for by bare file name in the directory of the new file, and the backslash
    // path must be split correctly too. app.elf exists there; kernel.elf does not, so the kernel
    // space takes the new file itself.
    info.spaces = {Space(1, false, "k", "/gone/kernel.elf"), Space(2, true, "u", "C:\\old\\app.elf")};
    TraceSectionInfo sec;
    sec.file_path = "/gone/kernel.elf";
    TraceAddressSpaceInfoAddSections(&info.spaces[0], &sec, 1);
    std::string new_file = path("new/main.elf");
    TraceText missing = TraceAppInfoRelocateFiles(&info, new_file.c_str(), nullptr);
    // The text behind << is evaluated only when the check fails, and then missing does hold a
    // value.
    EXPECT_FALSE(missing.has_value()) << *missing;
    EXPECT_EQ(*info.spaces[0].file_path, new_file);
    // Section paths are relocated along with the path of their space.
    EXPECT_EQ(*info.spaces[0].sections[0].file_path, new_file);
    EXPECT_EQ(*info.spaces[1].file_path, path("new/app.elf"));
}

TEST_F(AppInfoRelocate, MissingUserImageIsListed)
{
    std::filesystem::create_directories(path("new"));
    Touch("new/main.elf");
    TraceAppInfo info;
    // Both spaces name the same image, and the report lists it once. These are user spaces, so the
    // new file is not used as a replacement.
    info.spaces = {Space(2, true, "u", "/gone/app.elf"), Space(3, true, "v", "/gone/app.elf")};
    TraceText missing = TraceAppInfoRelocateFiles(&info, path("new/main.elf").c_str(), nullptr);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, "Cannot find 'app.elf' in directory '" + path("new") + "/'\n");
    // With an empty new file and no path map there is nothing to relocate to, and nothing is
    // reported.
    EXPECT_FALSE(TraceAppInfoRelocateFiles(&info, "", nullptr).has_value());
}

TEST_F(AppInfoRelocate, PathMapRewritesOrReportsWithoutDirectory)
{
    TsStringPairList map;
    // The prefix /build is replaced, so /build/a.elf becomes /home/me/build/a.elf. The result is
    // not reported as missing although the test does not create that file.
    TsStringPairListAdd(&map, "/build", "/home/me/build");
    TraceAppInfo info;
    info.spaces = {Space(1, true, "a", "/build/a.elf"), Space(2, true, "b", "/other/b.elf")};
    TraceText missing = TraceAppInfoRelocateFiles(&info, nullptr, &map);
    EXPECT_EQ(*info.spaces[0].file_path, "/home/me/build/a.elf");
    ASSERT_TRUE(missing.has_value());
    // No map entry fits /other/b.elf and no new file supplies a directory, so the image is
    // reported with an empty directory name.
    EXPECT_EQ(*missing, "Cannot find 'b.elf' in directory ''\n");
    TsStringPairListFree(&map);
}

}  // namespace
