// The simulator object, its start values and the debugger's view of the
// simulated target.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/message_capture.h"
#include "sim/neighbours.h"
#include "sim/simmain.h"
#include "sim/simobject.h"
#include "sim/sim_fixture.h"

namespace {

// Fixture for the tests of the simulator object and of the entities shown to a debugger. A test
// either calls SimInit and reads the globals it fills, or sets flags and fake operations first and
// then calls BuildAll, because the entity items reflect the state at the time of the build.
class SimObjectTest : public SimStateTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, then the ids. Entity ids outlive a single request, so
        // without the reset a test could see ids handed out in an earlier one.
        SimStateTest::SetUp();
        ResetEntityIds();
    }

    // An entity array released at the end of the scope.
    struct Entities {
        // Copying is deleted because two copies would destroy the same array. The index operator
        // has no bounds check, so tests assert the count before they use fixed indexes.
        TcsEntityArray a;
        Entities() { TcsEntityArrayInit(&a); }
        ~Entities() { TcsEntityArrayDestroy(&a); }
        Entities(const Entities &) = delete;
        Entities &operator=(const Entities &) = delete;
        const TCS_ENTITY &operator[](uint32_t i) const { return a.entities[i]; }
    };

    // The five entities, built fresh.
    static void BuildAll(Entities *out)
    {
        Entities multi;
        // A count of zero with a null list asks for every entity; a non-empty list narrows the
        // result, as WantedIdsSelectTheEntities shows. The call also needs a second array, multi,
        // which is not looked at here and is released on return.
        TcsIdArray wanted = {0, nullptr};
        EXPECT_EQ(CreateEntityList(&multi.a, &wanted, &out->a), 1);
    }

    // Gives the first entity of the type, or null. The pointer leads into the array of all, so it
    // must not be used after that object is gone.
    static const TCS_ENTITY *OfType(const Entities &all, int32_t type)
    {
        for (uint32_t i = 0; i < all.a.count; ++i) {
            if (all[i].getType() == type)
                return &all[i];
        }
        return nullptr;
    }

    // The string item, or null when absent.
    static const char *String(const TCS_ENTITY *entity, const char *name)
    {
        const char *value = nullptr;
        TcsEntityFindString(entity, name, &value, nullptr, nullptr);
        return value;
    }
};

uint32_t FakeTargetId(void) { return 0x00318a25; }
int32_t FakePid(void) { return 4242; }
bool AsyncYes(void) { return true; }

TEST_F(SimObjectTest, InitGivesTheStartValuesAndKeepsByteOrderAndModes)
{
    // Each field gets a value other than its start value, so the checks below can tell a field
    // that SimInit resets from one that it keeps.
    sim_state.byte_order = 1;
    sim_state.cpu.in64mode = true;
    sim_state.alloc_on_access = true;
    sim_state.byte_order_fixed = true;
    sim_state.debugger_connected = true;
    sim_state.text_address = 0x8000;
    SimInit();
    ASSERT_NE(sim_state.simulator, nullptr);
    IndSimulator *first = sim_state.simulator;
    EXPECT_EQ(sim_state.target_name, nullptr);
    EXPECT_EQ(sim_state.cpu.stack_align, -1);
    EXPECT_EQ(sim_state.cpu.ArgType, 0);
    EXPECT_FALSE(sim_state.byte_order_fixed);
    EXPECT_FALSE(sim_state.debugger_connected);
    EXPECT_EQ(sim_state.text_address, 0u);
    EXPECT_EQ(sim_state.byte_order, 1);
    EXPECT_TRUE(sim_state.cpu.in64mode);
    EXPECT_TRUE(sim_state.alloc_on_access);
    EXPECT_NE(sim_state.target.decode32, nullptr);
    // The default decoder can be called, even with a null second argument, and returns 0. Not
    // every operation gets such a default: get_pc64 stays null.
    EXPECT_EQ(sim_state.target.decode32(0x1000, nullptr), 0);
    EXPECT_NE(sim_state.target.syscall_entry32, nullptr);
    EXPECT_EQ(sim_state.target.get_pc64, nullptr);
    EXPECT_EQ(host_link_callbacks.mode_request, SimModeRequestHook);
    EXPECT_EQ(host_link_callbacks.module_load, ReloadModuleHook);
    EXPECT_EQ(host_link_callbacks.profiling, SetProfileEnabledHook);
    // A second call must keep the existing object, since pointers to it may already be held.
    SimInit();
    EXPECT_EQ(sim_state.simulator, first);
}

TEST_F(SimObjectTest, CyclesAreSummedIn64Bits)
{
    SimInit();
    sim_state.simulator->cycles = 0;
    // The sum is 2 * 0xffffffff + 2 = 0x200000000. A 32-bit counter would wrap to exactly 0 here.
    SimAddCycles(0xffffffffu);
    SimAddCycles(0xffffffffu);
    SimAddCycles(2);
    EXPECT_EQ(sim_state.simulator->cycles, 0x200000000ULL);
}

TEST_F(SimObjectTest, EntityIdsAreKeptAcrossRequests)
{
    sim_target_ops.SimGetPid = FakePid;
    Entities a, b;
    BuildAll(&a);
    // The second request must give the same ids and equal entities, with neither the update nor
    // the death mark set.
    BuildAll(&b);
    ASSERT_EQ(a.a.count, 5u);
    ASSERT_EQ(b.a.count, 5u);
    // The order matters: the entities form a chain in which each is the parent of the next, from
    // the remote down to the thread. The first has no predecessor, so its invalid parent id is
    // checked after the loop.
    const int32_t types[] = {TCS_ENTITY_TYPE_REMOTE, TCS_ENTITY_TYPE_CPU,
                             TCS_ENTITY_TYPE_APPLICATION, TCS_ENTITY_TYPE_ADDRESS_SPACE,
                             TCS_ENTITY_TYPE_THREAD};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(a[i].getType(), types[i]);
        EXPECT_TRUE(TcsIdEquals(a[i].tcs_id, b[i].tcs_id)) << i;
        EXPECT_TRUE(TcsEntityEquals(&a[i], &b[i])) << i;
        EXPECT_FALSE(a[i].update || a[i].death) << i;
        if (i > 0) {
            EXPECT_TRUE(TcsIdEquals(a[i].parent_tcs_id, a[i - 1].tcs_id)) << i;
        }
    }
    EXPECT_TRUE(TcsIdEquals(a[0].parent_tcs_id, TCS_ID_INVALID));
    // The number in the thread's id is the process id that FakePid returns.
    EXPECT_EQ(a[4].tcs_id.num, 4242u);
}

TEST_F(SimObjectTest, WantedIdsSelectTheEntities)
{
    Entities all;
    BuildAll(&all);
    // This id comes from an earlier request and still selects the thread in the next one. Only the
    // thread itself comes back, without its parents.
    TCS_ID thread = all[4].tcs_id;
    Entities multi, out;
    TcsIdArray wanted = {1, &thread};
    CreateEntityList(&multi.a, &wanted, &out.a);
    ASSERT_EQ(out.a.count, 1u);
    EXPECT_EQ(out[0].getType(), TCS_ENTITY_TYPE_THREAD);
    EXPECT_STREQ(String(&out[0], "THR_VisibleName"), "Simulated Thread of Execution");
}

TEST_F(SimObjectTest, ServerAndCpuItems)
{
    arm_core.GetTargetId = FakeTargetId;
    Entities all;
    BuildAll(&all);
    const TCS_ENTITY *server = OfType(all, TCS_ENTITY_TYPE_REMOTE);
    const TCS_ENTITY *cpu = OfType(all, TCS_ENTITY_TYPE_CPU);
    ASSERT_TRUE(server && cpu);
    bool v = false;
    EXPECT_STREQ(String(server, "RMT_VisibleName"), "Simulated target");
    // The return value says whether the item exists and v receives its value, so both are tested.
    // For RMT_SupportsRunModeSysCall below, the item must be missing altogether, not merely false.
    EXPECT_TRUE(TcsEntityFindBool(server, "RMT_SupportsHWBP", &v, false, false) && v);
    EXPECT_TRUE(TcsEntityFindBool(server, "RMT_IsSimulator", &v, false, false) && v);
    EXPECT_FALSE(TcsEntityFindBool(server, "RMT_SupportsRunModeSysCall", &v, false, false));
    uint32_t u = 0;
    EXPECT_TRUE(TcsEntityFindU32(cpu, "CPU_CpuTypeBitfield", &u, 0, 0));
    EXPECT_EQ(u, 0x00318a25u);
    TcsEntityFindU32(cpu, "CPU_MajorType", &u, 0, 0);
    // The major type 0x8a is bits 8 to 15 of the id 0x00318a25, but the minor type 0x15 is not
    // simply its low byte, which is 0x25.
    EXPECT_EQ(u, 0x8au);
    TcsEntityFindU32(cpu, "CPU_MinorType", &u, 0, 0);
    EXPECT_EQ(u, 0x15u);
    TcsEntityFindU32(cpu, "CPU_CoprocType", &u, 0, 0);
    EXPECT_EQ(u, 2u);
    // The byte order is not known yet.
    EXPECT_FALSE(TcsEntityFindBool(cpu, "CPU_BigEndian", &v, false, false));
}

TEST_F(SimObjectTest, FlagsShapeTheEntitiesAndTheServerInfo)
{
    SetDebugFlag(77, true);
    SetDebugFlag(141, true);
    working_byte_order = 1;
    // The fixture's address only serves as a non-null link. It is no TCS_HostLink, so nothing
    // reached from here may read through it.
    host_link = reinterpret_cast<TCS_HostLink *>(this);
    host_link_ops.async_status_support = AsyncYes;
    sim_process.runmode_partner_info = const_cast<char *>("partner");
    Entities all;
    BuildAll(&all);
    // The field points to a string literal, which must never be freed, so it is cleared as soon as
    // the entities are built.
    sim_process.runmode_partner_info = nullptr;
    // Both v and the defaults passed below are true, so a false result can only come from the item
    // itself.
    bool v = true;
    EXPECT_TRUE(
        TcsEntityFindBool(OfType(all, TCS_ENTITY_TYPE_REMOTE), "RMT_SupportsHWBP", &v, true, true));
    EXPECT_FALSE(v);
    EXPECT_TRUE(
        TcsEntityFindBool(OfType(all, TCS_ENTITY_TYPE_REMOTE), "RMT_SupportsRunModeSysCall", &v,
                          false, false));
    // Building the entities also sets this global, which is why the test clears it at its end.
    EXPECT_TRUE(async_runmode_syscalls);
    EXPECT_TRUE(
        TcsEntityFindBool(OfType(all, TCS_ENTITY_TYPE_CPU), "CPU_BigEndian", &v, false, false));
    EXPECT_TRUE(v);
    EXPECT_STREQ(String(OfType(all, TCS_ENTITY_TYPE_ADDRESS_SPACE), "ADR_RunModePartnerInfo"),
                 "partner");

    ServerInfo info;
    // The fill pattern makes visible which fields the call writes: poll_me must still read 0x55
    // afterwards.
    std::memset(static_cast<void *>(&info), 0x55, sizeof info);
    EXPECT_EQ(FillTargetCapabilities(&info), 1);
    EXPECT_EQ(info.does_hwbp, 0);
    EXPECT_EQ(info.bigendian_target, 1);
    EXPECT_EQ(info.does_io, 1);
    EXPECT_EQ(info.does_msize_dont_care, 1);
    // Fields the capabilities do not cover are left alone.
    EXPECT_EQ(info.poll_me, 0x55);
    async_runmode_syscalls = false;
}

TEST_F(SimObjectTest, ServerInfoWithUnknownByteOrderAndAPrompt)
{
    SimInit();
    IndSimulator *sim = sim_state.simulator;
    ServerInfo info = {};
    sim->prompt_prefix = const_cast<char *>("armsim");
    sim->supports_trace = true;
    EXPECT_EQ(sim->FillServerInfo(&info), 1);
    // An unknown byte order is given as 0xff, distinct from the 1 of a big-endian target.
    EXPECT_EQ(info.bigendian_target, 0xff);
    EXPECT_STREQ(info.prompt, "armsim% ");
    EXPECT_EQ(info.supports_trace, 1);
    EXPECT_EQ(info.trace_arch, 3);

    TCS_ENTITY remote;
    TcsEntityInit(&remote, {1, TCS_ENTITY_TYPE_REMOTE, 0, 0}, TCS_ID_INVALID, false, false);
    EXPECT_TRUE(sim->FillRemoteEntityInfo(&remote));
    EXPECT_STREQ(String(&remote, "RMT_TargetWindowPrompt"), "armsim% ");
    TcsEntityDestroy(&remote);

    // The prompt is the prefix plus "% ", and the strict comparison keeps room for the terminating
    // zero. "armsim" needs 6 + 2 = 8 and fits; these 13 characters need 15 and must fail the
    // assertion. EXPECT_EXIT runs the statement in a child process, so the test itself goes on.
    sim->prompt_prefix = const_cast<char *>("a_prompt_13ch");
    EXPECT_EXIT(sim->FillServerInfo(&info), ::testing::ExitedWithCode(1),
                "strlen\\(sim->prompt_prefix\\) \\+ 2 < sizeof\\(info->prompt\\)");
    // SimInit reuses an existing object, so what was set on it is taken back here.
    sim->prompt_prefix = nullptr;
    sim->supports_trace = false;
}

TEST_F(SimObjectTest, UnimplementedOperationsAreFailedAssertions)
{
    SimInit();
    EXPECT_EXIT(sim_state.simulator->parse_options(0, nullptr), ::testing::ExitedWithCode(1),
                "parse_options\\(\\) not implemented");
    EXPECT_EXIT(sim_state.simulator->execinst(nullptr), ::testing::ExitedWithCode(1),
                "execinst\\(\\) not implemented");
}

TEST_F(SimObjectTest, ModeRequests)
{
    uint32_t mode = 99;
    // The first number selects the operation: 0 reads the mode, 1 sets it, 2 is refused with 0,
    // and 5 is accepted without effect. After the last two the mode must still be 7, not 9 or 3.
    SimModeRequest query = {0, 0}, set = {1, 7}, refuse = {2, 9}, other = {5, 3};
    EXPECT_EQ(SimModeRequestHook(nullptr, &set, &mode), 1);
    EXPECT_EQ(SimModeRequestHook(nullptr, &query, &mode), 1);
    EXPECT_EQ(mode, 7u);
    EXPECT_EQ(SimModeRequestHook(nullptr, &refuse, &mode), 0);
    EXPECT_EQ(SimModeRequestHook(nullptr, &other, &mode), 1);
    EXPECT_EQ(SimModeRequestHook(nullptr, &query, &mode), 1);
    EXPECT_EQ(mode, 7u);
    // The mode is kept between calls, so it is set back to 0 for later tests.
    SimModeRequest reset = {1, 0};
    SimModeRequestHook(nullptr, &reset, &mode);
}

TEST_F(SimObjectTest, RunModePartnerNeedsFlag141AndALink)
{
    TCS_ID thread = {17, TCS_ENTITY_TYPE_THREAD, 0, 0};
    // The conditions are added one at a time: neither, then the flag alone, then flag and link.
    // Only the last call may succeed and store the text.
    EXPECT_EQ(SetRunModePartnerInfo(thread, "text"), 0);
    SetDebugFlag(141, true);
    EXPECT_EQ(SetRunModePartnerInfo(thread, "text"), 0);
    host_link = reinterpret_cast<TCS_HostLink *>(this);
    EXPECT_EQ(SetRunModePartnerInfo(thread, "text"), 1);
    EXPECT_STREQ(sim_process.runmode_partner_info, "text");
}

TEST(TargetEnvironment, MarkerFirstThenHostEntriesOnRequest)
{
    char a[] = "A=1", b[] = "B=2";
    char *host[] = {a, b, nullptr};
    SetDebugFlag(146, false);
    char **env = BuildTargetEnvironment(host, false);
    EXPECT_STREQ(env[0], "QVX_SIM=1");
    EXPECT_EQ(env[1], nullptr);
    env = BuildTargetEnvironment(host, true);
    EXPECT_STREQ(env[0], "QVX_SIM=1");
    EXPECT_STREQ(env[1], "A=1");
    EXPECT_STREQ(env[2], "B=2");
    EXPECT_EQ(env[3], nullptr);
    // With flag 146 the marker loses its "=1". A null host list is accepted even when host entries
    // are asked for, and leaves just the marker.
    SetDebugFlag(146, true);
    env = BuildTargetEnvironment(nullptr, true);
    EXPECT_STREQ(env[0], "QVX_SIM");
    EXPECT_EQ(env[1], nullptr);
    SetDebugFlag(146, false);
}

TEST_F(SimObjectTest, ProgramNameSelectsFlagsAndMachine)
{
    // The directory, with either kind of slash, the extension and the letter case do not matter.
    // Parts of the name act separately: in "ivexarm_fast", "ivex" sets flag 67, "arm" gives
    // machine 40 and "fast" sets flag 99. "qarnx" fails with one message, yet flag 85 stays set.
    struct {
        const char *path;
        bool ok;
        uint32_t machine;
        bool f67, f85, f98, f99;
    } cases[] = {
        {"/opt/bin/ostrix", true, 0, false, false, false, false},
        {"C:\\tools\\ivexarm_fast.exe", true, 40, true, false, false, true},
        {"/x/IVEXMIPS", true, 8, true, false, false, false},
        {"ivexcf", true, 52, true, false, false, false},
        {"ivexbf", true, 106, true, false, false, false},
        {"ivexsh4", true, 42, true, false, false, false},
        {"ivexppc", true, 20, true, false, false, false},
        {"qarnppc_trans", true, 20, false, true, true, false},
        {"/bin/qarnx", false, 0, false, true, false, false},
        {"transfast", true, 0, false, false, true, true},
    };
    for (const auto &c : cases) {
        // Clears the flags and the machine of the previous case, which would otherwise carry over
        // into this one.
        Reset();
        SCOPED_TRACE(c.path);
        MessageCapture messages;
        EXPECT_EQ(ApplyArchitectureFromProgramName(c.path), c.ok);
        EXPECT_EQ(messages.texts().size(), c.ok ? 0u : 1u);
        EXPECT_EQ(sim_state.expected_machine, c.machine);
        EXPECT_EQ(DebugFlag(67), c.f67);
        EXPECT_EQ(DebugFlag(85), c.f85);
        EXPECT_EQ(DebugFlag(98), c.f98);
        EXPECT_EQ(DebugFlag(99), c.f99);
    }
}

} // namespace

namespace {

// One log shared by the three recorders below, so that the order of their calls can be checked as
// well as their arguments.
std::vector<std::string> mcdc_calls;

void *RecordMcdcReport(const char *dump1, const char *dump2, const char *exe, int32_t flag)
{
    mcdc_calls.push_back(std::string("report ") + dump1 + " " + dump2 + " " + exe + " " +
                         std::to_string(flag));
    // The log's own address serves as the report handle. The print and free recorders compare
    // against it and add a "?" to their entry when they are given another pointer.
    return &mcdc_calls;
}
void RecordMcdcPrint(void *report)
{
    mcdc_calls.push_back(report == &mcdc_calls ? "print" : "print?");
}
void RecordMcdcFree(void *report)
{
    mcdc_calls.push_back(report == &mcdc_calls ? "free" : "free?");
}

TEST(McdcAtExit, ReportIsBuiltFromTheTwoDumpsPrintedAndFreed)
{
    CoverageOps saved = coverage_ops;
    coverage_ops.McdcReport = RecordMcdcReport;
    coverage_ops.McdcPrintReport = RecordMcdcPrint;
    coverage_ops.McdcReportFree = RecordMcdcFree;
    WriteMcdcReportAtExit("/w/app.elf");
    // The real operations are put back before the check, so they are restored whether or not it
    // fails.
    coverage_ops = saved;
    // Both dump names are the program's path with a suffix added, and the report must be printed
    // before it is freed.
    EXPECT_EQ(mcdc_calls, (std::vector<std::string>{
                              "report /w/app.elf.qvmcdcz /w/app.elf.qvdcz /w/app.elf 1", "print",
                              "free"}));
}

} // namespace
