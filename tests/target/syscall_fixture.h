// A simulated process with scripted registers behind the system-call layer:
// r0-r3, the carry flag and the PC live here, target memory is the real
// page store (pages at 0x10000-0x2FFFF), and host files go to a scratch
// directory that is removed afterwards.
#ifndef OSTRIX_TESTS_TARGET_SYSCALL_FIXTURE_H
#define OSTRIX_TESTS_TARGET_SYSCALL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "memory_fixture.h"
#include "sim/armcore.h"
#include "sim/hostlink.h"
#include "target/hostio.h"
#include "target/syscall.h"

struct FakeRegisters {
    uint32_t r[4] = {};
    bool carry = false;
    uint32_t pc = 0;
    uint64_t cycles = 0;
};

inline FakeRegisters &Regs()
{
    static FakeRegisters regs;
    return regs;
}

// What the call left: r0/r1 as one value and the carry.
struct CallResult {
    int64_t value;
    bool error;
    uint32_t r0() const { return (uint32_t)value; }
};

class SyscallFixture : public MemoryFixture {
protected:
    static constexpr uint32_t kStrings = 0x10000;  // names the tests hand over
    static constexpr uint32_t kBuffer = 0x20000;   // data blocks (0x10000 bytes)
    static constexpr uint32_t kTrapPc = 0x8004;    // PC after the trapping instruction

    void SetUp() override
    {
        MemoryFixture::SetUp();
        Regs() = FakeRegisters{};
        arm_core.GetSyscallArg = [](int32_t n) { return (int32_t)Regs().r[n - 1]; };
        arm_core.SetSyscallResult = [](int64_t v, bool e) {
            Regs().r[0] = (uint32_t)v;
            Regs().r[1] = (uint32_t)((uint64_t)v >> 32);
            Regs().carry = e;
        };
        arm_core.GetPc = [](uint32_t, uint32_t *pc) {
            *pc = Regs().pc;
            return 1;
        };
        arm_core.SetPc = [](uint32_t, uint32_t pc) {
            Regs().pc = pc;
            return 1;
        };
        arm_core.CurrentInstructionSize = [] { return 4; };
        arm_core.TotalCycles = [] { return Regs().cycles; };
        sim_state.debugger_connected = false;
        sim_state.byte_order = 1;
        sim_state.opts.lynxos = false;
        sim_state.data_address = 0;
        sim_state.reset_start = false;
        sim_state.exit_code = 0;
        sim_state.exception_status = 0;
        saved_link_ = host_link;
        host_link = nullptr;
        sim_process.status = StatRunning;
        ResetSystemCallState();
        for (uint32_t a = 0x10000; a < 0x30000; a += page())
            fill_page(a, 0);
        next_string_ = kStrings;
        char dir[] = "/tmp/ostrix_hostio_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }

    void TearDown() override
    {
        ResetSystemCallState();
        host_link = saved_link_;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        MemoryFixture::TearDown();
    }

    // A call through the software-interrupt entry; the process must run on
    // after the trap when the call completed.
    CallResult Call(uint32_t code, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0)
    {
        FakeRegisters &r = Regs();
        r.r[0] = code;
        r.r[1] = p1;
        r.r[2] = p2;
        r.r[3] = p3;
        r.carry = false;
        r.pc = kTrapPc;
        SoftwareInterruptSyscall();
        return CallResult{(int64_t)(((uint64_t)r.r[1] << 32) | r.r[0]), r.carry};
    }

    // Host I/O call n with the full four-word code.
    CallResult Host(uint32_t n, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0)
    {
        return Call(0x40000 | n, p1, p2, p3);
    }

    // A NUL-terminated text in target memory; its address.
    uint32_t Str(const std::string &text)
    {
        const uint32_t at = next_string_;
        for (size_t i = 0; i <= text.size(); ++i)
            raw(at + i) = i < text.size() ? (uint8_t)text[i] : 0;
        next_string_ += (uint32_t)text.size() + 1;
        return at;
    }

    uint32_t Path(const std::string &name) { return Str(dir_ + "/" + name); }

    void Put(uint32_t address, const std::string &bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            raw(address + i) = (uint8_t)bytes[i];
    }

    std::string Get(uint32_t address, size_t n)
    {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out.push_back((char)raw(address + i));
        return out;
    }

    std::string dir_;

private:
    uint32_t next_string_ = kStrings;
    TCS_HostLink *saved_link_ = nullptr;
};

#endif  // OSTRIX_TESTS_TARGET_SYSCALL_FIXTURE_H
