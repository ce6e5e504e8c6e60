// The ARM side of dtrace validation over a fake target: the rtrace record
// layout in both byte orders, its bounds, the stop distance, the simulated
// interrupt and the branch classification.
#include <gtest/gtest.h>

#include "base/genalloc.h"
#include "trace/dtrace_fixture.h"
#include "trace/dtrace_ta_arm.h"

namespace {

using Records = std::vector<RtraceRecord>;

TEST_F(DtraceTest, MemoryImagesArePaddedAndBounded)
{
    struct Case {
        uint32_t length;
        uint32_t pad;
    };
    for (Case c : {Case{5, 3}, Case{256, 0}, Case{1, 3}, Case{4, 0}}) {
        SCOPED_TRACE(c.length);
        dtrace_shared.rtrace_pointer = kMid;
        for (uint32_t i = 0; i < c.length; i++)
            target.memory[0x9000 + i] = (uint8_t)(i + 1);
        target.regs[15] = 0x8000;
        dtrace_target_ops.WriteMemoryImage(0x9000, c.length, 1);
        const Records r = ReadRtrace(target);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].kind, RTRACE_MEMORY_IMAGE);
        EXPECT_EQ(r[0].form, 3u);
        const auto &p = r[0].payload;
        ASSERT_EQ(p.size(), 56 + c.length + c.pad);
        EXPECT_EQ(WordAt(p, 0), 8u);
        EXPECT_EQ(WordAt(p, 4), 56 + c.length + c.pad);
        EXPECT_EQ(WordAt(p, 8), 0x8004u);  // the PC after the instruction
        EXPECT_EQ(WordAt(p, 24), 1u);
        EXPECT_EQ(WordAt(p, 32), 0x9000u);
        EXPECT_EQ(WordAt(p, 40), 0x9000u);
        EXPECT_EQ(WordAt(p, 48), c.length);
        for (uint32_t i = 0; i < c.length; i++)
            ASSERT_EQ(p[56 + i], (uint8_t)(i + 1));
        for (uint32_t i = 0; i < c.pad; i++)
            EXPECT_EQ(p[56 + c.length + i], 0);
    }
    dtrace_shared.rtrace_pointer = kMid;
    EXPECT_THROW(
        {
            try {
                dtrace_target_ops.WriteMemoryImage(0x9000, 257, 1);
            } catch (const DtracePanic &e) {
                EXPECT_STREQ(e.what(), "rtrace image payload too large");
                throw;
            }
        },
        DtracePanic);
    EXPECT_EQ(dtrace_shared.rtrace_pointer, kMid);
}

TEST_F(DtraceTest, StackImagesHaveNoPc)
{
    target.regs[13] = 0x7000;
    target.regs[15] = 0x8000;
    dtrace_target_ops.WriteStackImage();
    const Records r = ReadRtrace(target);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(WordAt(r[0].payload, 8), 0u);
    EXPECT_EQ(WordAt(r[0].payload, 32), 0x7000u);
    EXPECT_EQ(WordAt(r[0].payload, 48), 20u);
}

// The description of a fake task: 48 header bytes, the name, a second
// string that names the program only for a task with an owner other than 1.
TEST_F(DtraceTest, FakeTaskDescriptions)
{
    target.program = "prog.elf";
    SimTraceOptions.dtv_seed = 1;
    const uint64_t task = dtrace_target_ops.CreateFakeTask(77);
    dtrace_target_ops.CreateFakeSubtask(task, 78);
    dtrace_target_ops.DeleteFakeTask(task, 77);
    const Records r = ReadRtrace(target);
    ASSERT_EQ(r.size(), 3u);
    const auto &top = r[0].payload;
    ASSERT_EQ(top.size(), 64u);
    EXPECT_EQ(top[0], 2);
    EXPECT_EQ(top[1], 2);
    EXPECT_EQ(top[2], 0x7F);
    EXPECT_EQ(WordAt(top, 16), 8u);                  // live
    EXPECT_EQ(WordAt(top, 24), 77u);                 // context
    EXPECT_EQ(WordAt(top, 32), 1u);                  // owner
    EXPECT_EQ(WordAt(top, 40), (uint32_t)task);
    EXPECT_EQ(std::string(top.begin() + 48, top.begin() + 62), "fake_task_name");
    EXPECT_EQ(top[62], 0);
    EXPECT_EQ(top[63], 0);
    const auto &sub = r[1].payload;
    EXPECT_EQ(WordAt(sub, 32), (uint32_t)task);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&sub[63])), "prog.elf");
    EXPECT_EQ(sub.size(), 72u);  // 63 + "prog.elf" and its NUL
    EXPECT_EQ(WordAt(r[2].payload, 16), 0u);     // deleted
}

// In a big-endian target every word is written in its order, and the
// length word keeps the same bytes in memory.
TEST_F(DtraceTest, ByteOrdersKeepTheLengthWordBytes)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        target.memory.clear();
        target.big_endian = big;
        dtrace_shared.rtrace_pointer = kMid;
        dtrace_shared.last_dtrace_offset = 0;
        target.regs[5] = kBase + 0x40;
        dtrace_target_ops.WriteRegisterSnapshot(0, 1);
        dtrace_target_ops.WriteDtraceAdvance();
        const Records r = ReadRtrace(target);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].kind, RTRACE_REGISTERS_AFTER);
        EXPECT_EQ(r[0].payload.size(), 408u);
        EXPECT_EQ(target.Bytes(kMid + 408, 4), (std::vector<uint8_t>{0, 0, 6, 0xD8}));
        EXPECT_EQ(target.Read(kMid + 4, 4), 0u);  // first group: r0
        EXPECT_EQ(target.Read(kMid + 8, 4), 32u);
        EXPECT_EQ(target.Read(kMid + 12, 4), 16u);
        EXPECT_EQ(target.Read(kMid + 416, 4), 835u);
        EXPECT_EQ(target.Read(kMid + 412, 4), 0x23456789u);
        EXPECT_EQ(r[1].kind, RTRACE_DTRACE_ADVANCE);
        EXPECT_EQ(WordAt(r[1].payload, 0, big), 0x40u);
    }
}

TEST_F(DtraceTest, SystemCallRegisters)
{
    for (uint32_t i = 0; i < 16; i++)
        target.regs[i] = 100 + i;
    target.regs[40] = 0x60000010;
    dtrace_target_ops.WriteSystemCallRegisters();
    const Records r = ReadRtrace(target);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, RTRACE_SYSCALL_REGISTERS);
    std::vector<uint32_t> w;
    for (size_t i = 0; i < r[0].payload.size(); i += 4)
        w.push_back(WordAt(r[0].payload, i));
    EXPECT_EQ(w.size(), 29u);  // 116 bytes
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 1, w.end()),
              (std::vector<uint32_t>{0, 32, 4, 100, 101, 102, 103, 11, 32, 2, 111, 112, 40, 32, 1,
                                     0x60000010, 15, 32, 1, 115, 14, 32, 1, 114, 13, 32, 1, 113}));
}

// A record that would pass the end of .tracebuf is not written: the run
// ends through the panic, and the memory after the buffer stays untouched.
TEST_F(DtraceTest, RecordsNeverPassTheEndOfTheBuffer)
{
    Buffer(kBase, 0x40);  // an rtrace half of 32 bytes
    dtrace_shared.rtrace_pointer = sim_loader.tracebuf_mid1;
    dtrace_target_ops.WriteMarker();                  // 8 bytes
    dtrace_target_ops.WriteCycleCount();              // 16 bytes
    EXPECT_EQ(dtrace_shared.rtrace_pointer, kBase + 0x38);
    const size_t written = target.memory.size();
    try {
        dtrace_target_ops.WriteCycleCount();
        FAIL() << "no panic";
    } catch (const DtracePanic &e) {
        EXPECT_STREQ(e.what(), "rtrace record would pass the end of .tracebuf");
    }
    EXPECT_THROW(dtrace_target_ops.WriteRegisterSnapshot(0, 0), DtracePanic);
    dtrace_target_ops.WriteMarker();                  // the last 8 bytes still fit
    EXPECT_THROW(dtrace_target_ops.WriteMarker(), DtracePanic);
    EXPECT_EQ(target.memory.size(), written + 8);
    for (const auto &[address, byte] : target.memory)
        EXPECT_LT(address, kBase + 0x40);
}

TEST_F(DtraceTest, StopDistances)
{
    SimTraceOptions.dtv_stepping = true;
    const uint64_t distance = kSize / 2 - 0x80000;
    target.regs[5] = kBase + distance;
    EXPECT_FALSE(dtrace_target_ops.StopRequested());
    target.regs[5] = kBase + distance + 4;
    EXPECT_TRUE(dtrace_target_ops.StopRequested());
    target.regs[5] = kBase;
    dtrace_shared.rtrace_pointer = kMid + distance + 8;
    EXPECT_TRUE(dtrace_target_ops.StopRequested());
    dtrace_shared.rtrace_pointer = kMid;
    EXPECT_FALSE(dtrace_target_ops.StopRequested());

    // A half of 0x81000 bytes leaves no range for a random distance: the
    // smallest one is taken instead of a division by zero.
    SimTraceOptions.dtv_stepping = false;
    Buffer(kBase, 2 * 0x81000);
    dtrace_shared.rtrace_pointer = sim_loader.tracebuf_mid1;
    target.regs[5] = kBase + 0x200000;
    EXPECT_TRUE(dtrace_target_ops.StopRequested());  // draws under the new settings
    target.regs[5] = kBase + 0x1000;
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(dtrace_target_ops.StopRequested());
    target.regs[5] = kBase + 0x1004;
    EXPECT_TRUE(dtrace_target_ops.StopRequested());
}

TEST_F(DtraceTest, InterruptHandlerEntryAndReturn)
{
    for (uint32_t i = 0; i < 16; i++)
        target.regs[i] = 0x1000 * (i + 1);
    dtrace_shared.handler_start = 0xA000;
    dtrace_shared.handler_end = 0xA040;
    dtrace_target_ops.EnterInterruptHandler(0xA000);
    EXPECT_EQ(target.regs[15], 0xA000u);
    EXPECT_EQ(target.regs[13], 0xE000u - 256);
    for (uint32_t i = 0; i < 15; i++)
        target.regs[i] = 7;
    EXPECT_FALSE(dtrace_target_ops.InterruptHandlerDone(0xA03C));
    EXPECT_TRUE(dtrace_target_ops.InterruptHandlerDone(0xA038));
    dtrace_target_ops.RestoreInterruptedRegisters();
    for (uint32_t i = 0; i < 16; i++)
        EXPECT_EQ(target.regs[i], i == 5 ? 7u : 0x1000 * (i + 1)) << i;
}

// Markers go into the dtrace stream only where r5 leaves room for them in
// its half.
TEST_F(DtraceTest, InsertedMarkersStayInTheDtraceHalf)
{
    target.regs[5] = kBase + 0x10;
    dtrace_target_ops.InsertMarker();
    EXPECT_EQ(target.regs[5], kBase + 0x18);
    EXPECT_EQ(target.Read(kBase + 0x14, 4), 736u);
    for (uint64_t r5 : {kMid - 4, kMid, kBase - 8, (uint64_t)0xFFFFFFFC, (uint64_t)0}) {
        target.memory.clear();
        target.regs[5] = (uint32_t)r5;
        dtrace_target_ops.InsertMarker();
        EXPECT_TRUE(target.memory.empty()) << std::hex << r5;
        EXPECT_EQ(target.regs[5], (uint32_t)r5);
    }
}

TEST_F(DtraceTest, FinishWritesTheThreeOffsets)
{
    target.regs[5] = kBase + 0x300;
    dtrace_target_ops.FinishVerification();
    const Records r = ReadRtrace(target);
    std::vector<uint32_t> kinds;
    for (const auto &x : r)
        kinds.push_back(x.kind);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{676, 836, 812, 824}));
    EXPECT_EQ(target.Read(kConfig, 4), kSize / 2);
    EXPECT_EQ(target.Read(kConfig + 8, 4), 0x300u);
    EXPECT_EQ(target.Read(kConfig + 16, 4), dtrace_shared.rtrace_pointer - kMid);
    EXPECT_EQ(target.Read(kConfig + 20, 4), 0u);
    EXPECT_EQ(WordAt(r[3].payload, 0), 0x23456789u);
    EXPECT_EQ(WordAt(r[3].payload, 4), 0x1u);
}

// The offsets go only where the section has room for them.
TEST_F(DtraceTest, FinishKeepsToTheConfigurationSpace)
{
    target.regs[5] = kBase + 0x300;
    sim_loader.traceconfigspace_size = 20;
    dtrace_target_ops.FinishVerification();
    EXPECT_EQ(target.Read(kConfig + 8, 4), 0x300u);
    for (uint64_t a = kConfig + 16; a < kConfig + 24; a++)
        EXPECT_EQ(target.memory.count(a), 0u);
    target.memory.clear();
    sim_loader.traceconfigspace = 0;
    dtrace_target_ops.FinishVerification();
    for (const auto &[address, byte] : target.memory)
        EXPECT_GE(address, kMid);
}

TEST(DtraceClassifyBranch, Table)
{
    struct Case {
        uint32_t word;
        uint32_t previous;
        int32_t result;
    };
    const Case cases[] = {
        {0xEA000010, 0x0A000004, 2},  // B after BEQ
        {0xEA000010, 0xEA000004, 1},  // B after B
        {0xE1A0F00E, 0xE1A00000, 1},  // MOV pc, lr after a non-branch
        {0x0A000004, 0xE5910000, 1},  // BEQ after anything
        {0x1A000004, 0x0A000004, 1},  // a conditional one after a conditional one
        {0xE5910000, 0x0A000004, 0},  // LDR r0, [r1]
        {0xEB000100, 0, 1},           // BL
        {0xE12FFF1E, 0, 1},           // BX lr
        {0xE12FFF33, 0, 1},           // BLX r3
        {0xE8BD8010, 0, 1},           // POP {r4, pc}
        {0xE8BD0010, 0, 0},           // POP {r4}
        {0xFA000010, 0x0A000004, 2},  // BLX immediate after BEQ
        {0xF57FF05F, 0, 0},           // DMB
        {0xE59FF004, 0, 0},           // LDR pc, [pc, #4] is not classified a branch
    };
    for (const Case &c : cases)
        EXPECT_EQ(ClassifyBranch(c.word, c.previous), c.result) << std::hex << c.word;
}

TEST_F(DtraceTest, VerifyRegistersFollowTheFloatingPointUnit)
{
    for (int fpu : {0, 1, 2}) {
        target.fpu = fpu;
        int32_t count = 0;
        uint32_t *regs = dtrace_target_ops.GetVerifyRegisters(&count);
        std::vector<uint32_t> list(regs, regs + count);
        std::vector<uint32_t> expect = {0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 14};
        if (fpu == 2) {
            for (uint32_t r = 245; r <= 276; r++)
                expect.push_back(r);
        }
        expect.push_back(40);
        EXPECT_EQ(list, expect);
        EXPECT_EQ(regs[count], 0u);
        gen_free_hook(regs);
    }
}

} // namespace
