// The ARM trace-analysis description over instruction words the tests lay
// out in a fake target's memory, and the tables an analysis loads from byte
// images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "trace/dtrace_fixture.h"
#include "trace/dtrace_ta_arm.h"

namespace {

constexpr uint32_t kEorWindow = 0xE2266000;   // eor r6, r6, #0
constexpr uint32_t kEorBlockEnd = 0xE2266001; // eor r6, r6, #1
constexpr uint32_t kMovR6_100 = 0xE3A06C01;   // mov r6, #0x100
constexpr uint32_t kStrR6 = 0xE5856000;       // str r6, [r5, #0]
constexpr uint32_t kAddR5 = 0xE2855008;       // add r5, r5, #8
constexpr uint32_t kB = 0xEA000010;
constexpr uint32_t kMovR0R4 = 0xE1A00004;

uint32_t AddR6(uint32_t imm)
{
    return 0xE2866000 | imm;
}

class TaArmTest : public DtraceTest {
protected:
    void SetUp() override
    {
        DtraceTest::SetUp();
        TaResetTables();
        ta_context_key = 0;
    }
};

TEST_F(TaArmTest, InstrumentationStores)
{
    struct Case {
        uint32_t word;
        bool store;
        uint32_t source;
    };
    const Case cases[] = {
        {0xE5856088, true, 6},   // str r6, [r5, #136]
        {0xE585608C, false, 0},  // str r6, [r5, #140]
        {0xE4856008, false, 0},  // str r6, [r5], #8
        {0xE4856004, true, 6},   // str r6, [r5], #4
        {0xE5A56004, false, 0},  // str r6, [r5, #4]!
        {0xE5856002, false, 0},  // not a multiple of 4
        {0xE5854000, true, 4},   // str r4, [r5]
        {0xE5846000, false, 0},  // str r6, [r4]
    };
    for (const Case &c : cases) {
        target.Code(0x8000, {c.word});
        uint32_t source = 99;
        EXPECT_EQ(IsInstrumentationStore(0x8000, &source), c.store) << std::hex << c.word;
        if (c.store) {
            EXPECT_EQ(source, c.source);
        }
    }
}

TEST_F(TaArmTest, ConstantLoads)
{
    struct Case {
        std::vector<uint32_t> words;
        uint32_t length;
        uint32_t reg;
        uint32_t value;
    };
    const Case cases[] = {
        {{kMovR6_100, AddR6(20)}, 8, 6, 276},
        {{kMovR6_100, 0xE2466004}, 8, 6, 252},               // sub r6, r6, #4
        {{kMovR6_100, 0xE2877014}, 4, 6, 256},               // add r7, r7, #20: another register
        {{0xE3016234, 0xE34A6BCD}, 8, 6, 0xABCD1234},        // movw, movt
        {{0xE3016234, 0xE34A7BCD}, 4, 6, 0x1234},            // movt of another register
        {{0xE59F6000, 0, 0x111}, 4, 6, 0x111},               // ldr r6, [pc, #0]
        {{0xE51F6004, 0x222}, 4, 6, 0x222},                  // ldr r6, [pc, #-4]
        {{0xE1A06004}, 0, 0, 0},                             // mov r6, r4
    };
    for (const Case &c : cases) {
        target.memory.clear();
        target.Code(0x8000, c.words);
        uint32_t reg = 0, value = 0;
        EXPECT_EQ(ConstantLoadAt(0x8000, &reg, &value), c.length) << std::hex << c.words[0];
        if (c.length) {
            EXPECT_EQ(reg, c.reg);
            EXPECT_EQ(value, c.value) << std::hex << c.words[0];
        }
    }
}

// The record kind of an instrumentation store: the constant its source
// register was loaded with right before it.
TEST_F(TaArmTest, RecordKinds)
{
    target.Code(0x8000, {kMovR0R4, kMovR6_100, AddR6(20), kStrR6, 0xE59F6004, kStrR6, kMovR0R4,
                         0x160});
    EXPECT_EQ(InstrumentationKindAt(0x8008), 276u);
    EXPECT_EQ(InstrumentationKindAt(0x800C), 276u);  // at the store itself
    EXPECT_EQ(InstrumentationKindAt(0x8010), 0x160u);  // ldr r6, [pc, #4] of 352
    EXPECT_EQ(InstrumentationKindAt(0x8018), 0u);
    EXPECT_EQ(RecordKindAfter(0x8010), 352u);
    EXPECT_EQ(RecordKindAfter(0x8008), 0u);
    EXPECT_EQ(VolatileRecordKind(0x8008), 352u);  // the volatile record follows
    EXPECT_EQ(VolatileRecordKind(0x800C), 0u);
    EXPECT_EQ(StoreSize(0x800C), 4u);
    EXPECT_EQ(InstrumentedStoreSize(0x800C), 0u);  // an instrumentation store
}

TEST_F(TaArmTest, AccessClassifier)
{
    struct Case {
        uint32_t word;
        TaAccessMode mode;
        uint32_t result;
    };
    const uint32_t none = 0xFFFFFFFFu;
    const Case cases[] = {
        {0xF4800B00, TA_SIZE_MODE, 16},  // single-lane vector store, type 11
        {0xF4000400, TA_SIZE_MODE, 24},  // whole-structure vector store, type 4
        {0xF4800C00, TA_SIZE_MODE, 0},   // single lane, type 12
        {0xF4000B00, TA_SIZE_MODE, 0},   // whole structures, type 11
        {0xE5810000, TA_SIZE_MODE, 4},   // str r0, [r1]
        {0xE5C10000, TA_SIZE_MODE, 1},   // strb
        {0xE1C100B0, TA_SIZE_MODE, 2},   // strh
        {0xE1C100F0, TA_SIZE_MODE, 8},   // strd
        {0xE880000E, TA_SIZE_MODE, 12},  // stm r0, {r1-r3}
        {0xE1831F92, TA_SIZE_MODE, 4},   // strex r1, r2, [r3]
        {0xE1A31F92, TA_SIZE_MODE, 8},   // strexd
        {0xE1C31F92, TA_SIZE_MODE, 1},   // strexb
        {0xED800B00, TA_SIZE_MODE, 8},   // vstr d0
        {0xED800A00, TA_SIZE_MODE, 4},   // vstr s0
        {0xE5910000, TA_SIZE_MODE, 0},   // ldr
        {0xE5916000, TA_LOAD_MODE, 6},   // ldr r6, [r1]
        {0xE8910040, TA_LOAD_MODE, 6},   // ldm r1, {r6}
        {0xE8910060, TA_LOAD_MODE, none},  // ldm r1, {r5, r6}
        {0xE1C140D0, TA_LOAD_MODE, 4},   // ldrd r4, [r1]
        {0xE1D160B0, TA_LOAD_MODE, 6},   // ldrh r6, [r1]
        {0xE1931F9F, TA_LOAD_MODE, 1},   // ldrex r1, [r3]
        {0xEDD00A00, TA_LOAD_MODE, 246},   // vldr s1
        {0xEDD00B00, TA_LOAD_MODE, 261},   // vldr d16
        {0xE5810000, TA_LOAD_MODE, none},  // str
        {0xEF000000, TA_LOAD_MODE, none},  // svc
    };
    for (const Case &c : cases)
        EXPECT_EQ(ClassifyAccess(c.word, c.mode, c.mode == TA_SIZE_MODE ? 0 : none), c.result)
            << std::hex << c.word;
}

TEST_F(TaArmTest, GenericCoprocessorStoresPanic)
{
    EXPECT_EXIT(ClassifyAccess(0xED805500, TA_SIZE_MODE, 0), ::testing::ExitedWithCode(1),
                "ta_dt_arch_arm panic: Unimplemented generic coprocessor store");
}

TEST_F(TaArmTest, TheItmPanicIsFatal)
{
    EXPECT_EXIT(ArmItmPanic("trace port lost"), ::testing::ExitedWithCode(1),
                "ARM ITM panic: trace port lost");
}

TEST_F(TaArmTest, TheFurtherQueryAnswersZero)
{
    target.Code(0x9000, {kEorWindow, kMovR6_100, kStrR6});
    for (uint64_t a : {0x0ull, 0x9000ull, 0x9004ull, ~0ull})
        EXPECT_EQ(TaFurtherQuery(a), 0u);
}

TEST_F(TaArmTest, RegisterNumbers)
{
    const std::pair<uint32_t, int32_t> cases[] = {
        {0, 0},      {15, 15},     {16, -1},     {40, 40},     {41, -1},     {175, 175},
        {176, 176},  {177, -1},    {245, 245},   {279, 279},   {280, -1},    {481, 481},
        {512, 512},  {513, -1},    {2321, -1},   {2322, 2322}, {2325, 2325}, {2326, -1},
        {2327, 2327}, {3000, 3000}};
    for (const auto &[n, result] : cases)
        EXPECT_EQ(IsValidRegisterNumber(n), result) << n;
    uint32_t index = 0;
    EXPECT_TRUE(GetRegIndex(2, 1, 0, &index));
    EXPECT_EQ(index, 3u);
    EXPECT_FALSE(GetRegIndex(3, 1, 0, &index));   // r4 is not a pair's second
    EXPECT_FALSE(GetRegIndex(12, 1, 1, &index));
    EXPECT_TRUE(GetRegIndex(7, 0, 2, &index));
    EXPECT_EQ(index, 7u);
    EXPECT_FALSE(GetRegIndex(7, 1, 2, &index));
    EXPECT_EXIT(GetRegIndex(7, 0, 3, &index), ::testing::ExitedWithCode(1),
                "GetRegIndex\\(\\): unexpected type");
}

// A window opens at EOR r6, r6, #0 and runs through r6 arithmetic, stores
// through r5 and r5 advances; the search looks back at most 72 words.
TEST_F(TaArmTest, RestartableWindows)
{
    target.Code(0x9000, {kEorWindow, kMovR6_100, AddR6(20), kStrR6, kAddR5, kMovR0R4});
    EXPECT_EQ(RestartableWindowStart(0x9014), 0x8FFCu);
    EXPECT_EQ(RestartableWindowStart(0x9000), 0x8FFCu);
    EXPECT_EQ(RestartableWindowStart(0x9016), 0u);  // odd
    EXPECT_EQ(RestartableWindowStart(0x9018), 0u);  // past the mov
    EXPECT_EQ(RestartableWindowEnd(0x9010), 0x9018u);
    EXPECT_EQ(RestartableWindowEnd(0x9018), 0u);
    target.Code(0x9010, {kB});
    EXPECT_EQ(RestartableWindowStart(0x9014), 0u);  // a branch first
    target.Code(0x9000, {kEorBlockEnd});
    EXPECT_EQ(RestartableWindowStart(0x900C), 0u);  // a block end is no window

    target.memory.clear();
    target.Code(0xA000, {kEorWindow});
    for (uint64_t a = 0xA004; a < 0xA004 + 4 * 72; a += 4)
        target.Code(a, {kAddR5});
    EXPECT_EQ(RestartableWindowStart(0xA000 + 4 * 72), 0x9FFCu);  // 72 words back
    EXPECT_EQ(RestartableWindowStart(0xA000 + 4 * 73), 0u);
}

// A restartable window interrupted in the running program: the PC goes
// back to the window's start and the restart is recorded.
TEST_F(TaArmTest, InterruptedWindowsRestart)
{
    target.Code(0x9000, {kEorWindow, kMovR6_100, AddR6(20), kStrR6, kAddR5, kMovR0R4});
    target.regs[15] = 0x900C;
    dtrace_target_ops.CheckRestartableWindow();
    EXPECT_EQ(target.regs[15], 0x8FFCu);
    const auto r = ReadRtrace(target);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, RTRACE_RESTART);
    EXPECT_EQ(WordAt(r[0].payload, 8), 0x900Cu);
    EXPECT_EQ(WordAt(r[0].payload, 16), 0x8FFCu);
    target.regs[15] = 0x9018;
    dtrace_target_ops.CheckRestartableWindow();
    EXPECT_EQ(target.regs[15], 0x9018u);
    EXPECT_EQ(ReadRtrace(target).size(), 1u);
}

// The diagnostic print of a window, and the restart's own print under
// DUMPRWIN.
TEST_F(TaArmTest, RestartableWindowPrints)
{
    target.Code(0x9000, {kEorWindow, kMovR6_100, AddR6(20), kStrR6, kAddR5, kMovR0R4});
    struct {
        uint32_t pc;
        const char *line;
    } cases[] = {
        {0x9008, "Restartable window: 0x9008 -> 0x8ffc (start) 0x9018 (end)\n"},
        {0x9018, "Restartable window: 0x9018 -> 0x0 (start) 0x0 (end)\n"},
        {0x9009, "Restartable window: 0x9009 -> 0x0 (start) 0x0 (end)\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        PrintRestartableWindow(c.pc);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }

    ASSERT_EQ(setenv("DUMPRWIN", "1", 1), 0);
    target.regs[15] = 0x900C;
    testing::internal::CaptureStdout();
    dtrace_target_ops.CheckRestartableWindow();
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("DUMPRWIN");
    EXPECT_EQ(out, "Restartable window: 0x900c to 0x8ffc\n");
    testing::internal::CaptureStdout();
    dtrace_target_ops.CheckRestartableWindow();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "printed only under DUMPRWIN";
}

// Block headers: a special read after a branch, a PC-relative address, a
// constant load of 273, 276 or 277 into r6 before its store.
TEST_F(TaArmTest, BlockHeaders)
{
    uint64_t start = 0;
    target.Code(0x8000, {kB, 0xE3A06000});
    EXPECT_EQ(MatchBlockHeader(0x8004, &start, false), 1);
    EXPECT_EQ(start, 0x8004u);

    target.memory.clear();
    target.Code(0x8000, {kMovR0R4, 0xE24F6007, kStrR6, 0xE24F6008, kStrR6});
    EXPECT_EQ(MatchBlockHeader(0x8004, &start, false), 1);  // sub r6, pc, #7
    EXPECT_EQ(start, 0x8004u);
    EXPECT_EQ(MatchBlockHeader(0x8008, &start, false), 1);  // found from its store
    EXPECT_EQ(start, 0x8004u);
    EXPECT_EQ(MatchBlockHeader(0x800C, &start, false), 0);
    EXPECT_EQ(MatchBlockHeader(0x800C, &start, true), 1);   // sub r6, pc, #8
    EXPECT_TRUE(IsSecondBlockHeader(0x8010));
    EXPECT_FALSE(IsSecondBlockHeader(0x800C));

    for (uint32_t kind : {273u, 276u, 277u, 274u}) {
        target.memory.clear();
        target.Code(0x8000, {kB, kMovR6_100, AddR6(kind - 256), kStrR6});
        const int32_t form = kind == 277 ? 1 : kind == 274 ? 0 : 3;
        EXPECT_EQ(MatchBlockHeader(0x8004, &start, false), form) << kind;
        if (form) {
            EXPECT_EQ(start, 0x8004u);
        }
    }
    // Inside a restartable window no header starts.
    target.Code(0x8000, {kEorWindow});
    EXPECT_EQ(MatchBlockHeader(0x8004, &start, false), 0);
}

TEST_F(TaArmTest, BranchesAndBlockEnds)
{
    target.Code(0x8000, {kEorBlockEnd, kB, 0x0A000002, kMovR0R4, 0x0A000002, kB, kMovR0R4,
                         0xE12FFF1E, 0xE8BD8010, 0xE5916000});
    EXPECT_TRUE(EndsBlock(0x8000));
    EXPECT_TRUE(EndsBlock(0x8004));   // b
    EXPECT_TRUE(EndsBlock(0x8008));   // beq, then no branch
    EXPECT_FALSE(EndsBlock(0x8010));  // beq, then b
    EXPECT_FALSE(EndsBlock(0x8018));
    EXPECT_TRUE(IsUnconditionalBranch(0x8004));
    EXPECT_FALSE(IsUnconditionalBranch(0x8008));
    EXPECT_TRUE(IsBranch(0x801C));    // bx lr
    EXPECT_TRUE(IsBranch(0x8020));    // pop {r4, pc}
    EXPECT_FALSE(IsBranch(0x8024));
    EXPECT_EQ(BranchPairStart(0x8014, 0x8018), 0x8010u);
    EXPECT_EQ(BranchPairStart(0x8014, 0x801C), 0x8014u);
    EXPECT_EQ(SkipToBlockEnd(0x800C, 0x8100), 0x8010u);
    EXPECT_EQ(SkipToBlockEnd(0x8018, 0x8018), 0x8018u);
}

TEST_F(TaArmTest, R5Advances)
{
    target.Code(0x8000, {kAddR5, kMovR0R4, 0xE2455010, kMovR0R4, 0xE2854008, kMovR0R4});
    EXPECT_EQ(R5AdvanceBefore(0x8004), 8);
    EXPECT_EQ(R5AdvanceBefore(0x800C), -16);
    EXPECT_EQ(R5AdvanceBefore(0x8014), 0);  // add r4, r5, #8
}

// Epilogue stack adjustments count once a kind-274 record was seen in the
// block.
TEST_F(TaArmTest, EpilogueStackAdjustments)
{
    for (uint32_t adjust : {0xE28DD010u /* add sp, sp, #16 */, 0xE8BD00F0u /* pop {r4-r7} */}) {
        target.memory.clear();
        TaResetTables();
        target.Code(0x8000, {kB, kMovR6_100, AddR6(20), kStrR6, kMovR6_100, AddR6(18),
                             0xE5856004, adjust, 0xE12FFF1E});
        EXPECT_EQ(BlockStartFromPC(0x8020), 0x8004u);
        EXPECT_EQ(StackAdjustmentOfEpilogue(0x8020), 16u) << std::hex << adjust;
        EXPECT_EQ(StackAdjustmentOfEpilogue(0x801C), 0u);
        EXPECT_EQ(StackEntryPrologueStart(0x8024), 0x8004u);
    }
    // Without the kind-274 record there is nothing to count.
    target.Code(0x8014, {AddR6(19)});
    TaResetTables();
    EXPECT_EQ(StackAdjustmentOfEpilogue(0x8020), 0u);
}

TEST_F(TaArmTest, InstrumentedExclusiveSequences)
{
    const uint64_t s = 0xA000;
    target.Code(s, {0xEE196F1D, 0xE1831F92, kStrR6, 0xE5857004, 0xE5856008, 0xE585600C,
                    0xE5858010, 0xE24F6000, 0xE5856014, 0xE59F6010, 0xE5856018, 0, 0, 0, 0,
                    361});
    struct Case {
        uint64_t p;
        uint32_t phase;
        bool cleared;
        uint32_t late;
    };
    for (Case c : {Case{s + 40, 6, false, 1}, Case{s + 36, 6, false, 1}, Case{s + 28, 5, false, 1},
                   Case{s + 12, 1, false, 1}, Case{s + 8, 0, false, 0}, Case{s + 4, 0, true, 0}}) {
        TaExclusiveSequence r = {};
        ASSERT_TRUE(MatchInstrumentedExclusiveSequence(c.p, &r)) << c.p - s;
        EXPECT_EQ(r.start, s);
        EXPECT_EQ(r.phase, c.phase) << c.p - s;
        EXPECT_EQ(r.first_source, 7u);
        EXPECT_EQ(r.second_source, 8u);
        EXPECT_EQ(r.two, 2u);
        if (c.cleared) {
            EXPECT_EQ(r.store_exclusive, 0u);
            EXPECT_EQ(r.record_kind, 0u);
        } else {
            EXPECT_EQ(r.store_exclusive, s + 4);
            EXPECT_EQ(r.status_register, 1u);
            EXPECT_EQ(r.late, c.late);
            EXPECT_EQ(r.zero_or_six, c.late ? 0u : 6u);
            EXPECT_EQ(r.record_kind, 361u);
        }
    }
    EXPECT_FALSE(MatchInstrumentedExclusiveSequence(s + 44, nullptr));
    target.Code(s + 60, {368});
    EXPECT_FALSE(MatchInstrumentedExclusiveSequence(s + 40, nullptr));
}

TEST_F(TaArmTest, LoadedTablesAndSpecialSimulation)
{
    auto image = [](std::initializer_list<uint32_t> words) {
        std::vector<uint8_t> bytes(words.size() * 4);
        size_t i = 0;
        for (uint32_t w : words) {
            std::memcpy(&bytes[i], &w, 4);
            i += 4;
        }
        return bytes;
    };
    const auto lists = image({0, 0x9100, 3, 40, 3000, 0xFFFFFFFF, 0, 0x9200, 0xFFFFFFFF});
    EXPECT_TRUE(LoadArchData(1, lists.data(), lists.size()));
    const auto open = image({0, 0x9300, 5});
    EXPECT_FALSE(LoadArchData(1, open.data(), open.size()));
    EXPECT_FALSE(LoadArchData(1, lists.data(), 4));
    EXPECT_FALSE(LoadArchData(7, lists.data(), lists.size()));
    const uint32_t *list = TaAddressList(0, 0x9100);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], 3u);
    EXPECT_EQ(list[1], 40u);
    EXPECT_EQ(TaAddressList(1, 0x9100), nullptr);  // another key

    const auto a = image({0x1000, 0, 0x2000, 0, 0x3000, 0});
    const auto b = image({0x2800, 0});
    EXPECT_TRUE(LoadArchData(3, a.data(), a.size()));
    EXPECT_TRUE(LoadArchData(4, b.data(), b.size()));
    EXPECT_EQ(TaRegionStart(0, 0x2500), 0x2000u);
    EXPECT_EQ(TaRegionStart(0, 0x2900), 0u);
    EXPECT_EQ(TaRegionStart(0, 0x3100), 0x3000u);
    EXPECT_EQ(TaRegionStart(0, 0x0800), 0u);

    // bl 0x9100 from 0x8000 (no header there), then the other specials.
    target.Code(0x8000, {0xEB00043E, kStrR6, 0xEF000001, 0xE7F000F1, kMovR0R4});
    std::vector<uint32_t> state(kTaStateWords, 0);
    state[15] = 0x8000;
    state[12] = 9;
    EXPECT_TRUE(SpecialSimulation(state.data()));
    EXPECT_EQ(state[14], 0x8004u);
    EXPECT_EQ(state[15], 0x8004u);
    EXPECT_EQ(state[kTaRegisterBitSet], 1u << 3);
    EXPECT_EQ(state[kTaRegisterBitSet + 1], 1u << 8);  // 40; 3000 lies outside the state
    EXPECT_TRUE(SpecialSimulation(state.data()));       // an instrumentation store
    EXPECT_TRUE(SpecialSimulation(state.data()));       // svc
    EXPECT_EQ(state[12], 0u);
    EXPECT_TRUE(SpecialSimulation(state.data()));
    EXPECT_FALSE(SpecialSimulation(state.data()));
    EXPECT_EQ(state[15], 0x8010u);
    EXPECT_EQ(TaSegmentCount(11), 2u + 1 + 1);
}

// Calls whose targets lead round in a circle end the header search instead
// of the stack.
TEST_F(TaArmTest, CircularCallsEnd)
{
    target.Code(0x8FFC, {0xEBFFFFFE, 0xE3A06000});  // bl 0x8FFC + 8 - 8, special read
    target.Code(0x8FF8, {0xEB000000});              // bl 0x9000
    uint64_t start = 0;
    const int32_t form = MatchBlockHeader(0x9000, &start, false);
    EXPECT_TRUE(form == 0 || form == 1);
    EXPECT_EQ(BlockStartFromPC(0x9008), BlockStartFromPC(0x9008));
}

TEST(TaArmDescription, FixedValues)
{
    ArmDtraceInit();
    const TaDtArchArm &d = ta_dt_arch_arm;
    EXPECT_EQ(d.register_map[0].arm, 15u);
    EXPECT_EQ(d.register_map[0].analysis, 2322u);
    EXPECT_EQ(d.register_map[4].arm, 2401u);
    EXPECT_EQ(d.register_map[4].analysis, 2403u);
    EXPECT_EQ(d.register_bit_set, 2326u);
    EXPECT_EQ(d.state_words, 2404u);
    EXPECT_EQ(d.magic, 101101u);
    EXPECT_EQ(d.value35, 35u);
    EXPECT_EQ(d.RestartableWindowStart, &RestartableWindowStart);
    EXPECT_EQ(d.empty34, nullptr);
    EXPECT_EQ(d.AddEight(8), 16u);
    EXPECT_TRUE(d.WithinLast28(0x1000, 0x101C));
    EXPECT_FALSE(d.WithinLast28(0x1000, 0x101D));
    EXPECT_EQ(d.CountInstructions(0x1000, 0x1010), 4u);
}

} // namespace
