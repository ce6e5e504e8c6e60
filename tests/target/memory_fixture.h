// A fresh simulated process with an empty page store for each test, the
// memory entries in the target-interface slots, every debug flag off and a
// big-endian target; everything the tests change is put back afterwards.
#ifndef OSTRIX_TESTS_TARGET_MEMORY_FIXTURE_H
#define OSTRIX_TESTS_TARGET_MEMORY_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/armcore.h"
#include "sim/simstate.h"
#include "sim/tracehooks.h"
#include "target/pagestore.h"
#include "target/simmemory.h"
#include "target/simprocess.h"

// An address or value as the simulator's lines write it.
inline std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

class MemoryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_state_ = sim_state;
        saved_core_ = arm_core;
        saved_trace_ = sim_trace_ops;
        saved_capture_ = SimTraceCaptureState;
        std::memset(sim_state.debugflags, 0, sizeof sim_state.debugflags);
        sim_state.alloc_on_access = false;
        sim_state.cpu = {false, 32, 3};
        sim_state.stack_low = 0;
        sim_state.stack_high = 0;
        sim_state.stack_read_low = 0;
        sim_state.stack_read_high = 0;
        // Every stack pointer of a watched stack reached: a test of the
        // lowest one sets it.
        sim_state.stack_read_lowest_sp = 0;
        sim_state.hwbp_list = nullptr;
        sim_state.get_sp64 = nullptr;
        sim_state.set_sp64 = nullptr;
        sim_state.set_args64 = nullptr;
        sim_state.target.read_unit32 = SimReadMemory;
        sim_state.target.write_unit32 = SimWriteMemory;
        working_byte_order = 1;
        sim_page_size = 4096;
        DebuggerAccessDepth = 0;
        PeerReadDepth = 0;
        SystemCallReadDepth = 0;
        instruction_executing = false;
        access_kind_filter = 3;
        StackReadMark = 0;
        StackReadPending = 0;
        page_store_devices = {};
        SimTraceCaptureState = {false, false};
        sim_process.pid = 0;
        AllocateProcess(SIM_PROCESS_ID);
        ClearRomRegions();
        ClearImageSections();
    }

    void TearDown() override
    {
        FreeProcess(SIM_PROCESS_ID);
        ClearRomRegions();
        ClearImageSections();
        sim_state = saved_state_;
        arm_core = saved_core_;
        sim_trace_ops = saved_trace_;
        SimTraceCaptureState = saved_capture_;
        working_byte_order = -1;
        sim_page_size = 4096;
        page_store_devices = {};
        DebuggerAccessDepth = 0;
        PeerReadDepth = 0;
        SystemCallReadDepth = 0;
        instruction_executing = false;
        StackReadMark = 0;
        StackReadPending = 0;
    }

    static uint32_t page(void) { return static_cast<uint32_t>(sim_page_size); }

    // The raw byte in host memory, bypassing every station; the page must
    // exist.
    static uint8_t &raw(uint64_t address)
    {
        uint8_t *data = FindPageData(address & ~static_cast<uint64_t>(page() - 1));
        EXPECT_NE(data, nullptr) << "no page at 0x" << std::hex << address;
        static uint8_t dummy;
        return data ? data[address & (page() - 1)] : dummy;
    }

    static std::vector<uint8_t> raw_bytes(uint64_t address, size_t n)
    {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i)
            out.push_back(raw(address + i));
        return out;
    }

    static void fill_page(uint32_t address, uint8_t value)
    {
        uint8_t *data = GetOrAllocatePage(address);
        std::memset(data, value, page());
    }

    static int32_t read64(uint64_t address, uint8_t size, uint64_t *value)
    {
        MemAccessUnit u = {0xDEADBEEFull, size};
        int32_t r = ReadPhysMem64(SIM_PROCESS_ID, address, &u);
        *value = u.value;
        return r;
    }

    static int32_t write64(uint64_t address, uint64_t value, uint8_t size)
    {
        MemAccessUnit u = {value, size};
        return WritePhysMem64(SIM_PROCESS_ID, address, &u);
    }

    // The processor's stack pointer as the memory layer asks for it: set
    // sp and put StackPointerSlot into arm_core.GetStackPointer.
    static uint32_t sp;
    static int32_t StackPointerSlot(uint32_t, uint32_t *out)
    {
        *out = sp;
        return 1;
    }

private:
    SimState saved_state_;
    ArmCoreOps saved_core_;
    SimTraceOps saved_trace_;
    SimTraceCapture saved_capture_;
};

inline uint32_t MemoryFixture::sp = 0;

#endif  // OSTRIX_TESTS_TARGET_MEMORY_FIXTURE_H
