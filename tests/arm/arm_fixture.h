// A flat test memory behind the core's memory port and a fixture that puts
// the core into a known state: memory empty, target interface installed,
// processor selected, registers reset, no hooks.
//
// Simulator errors are routed as under a debugger (a message on standard
// output, the process status set to StatException) so that tests can read
// them and the standalone error limit never ends the test run.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>

#include "arm/arm_config.h"
#include "arm/arm_cycles.h"
#include "arm/arm_memory.h"
#include "arm/arm_options.h"
#include "arm/arm_regs.h"
#include "arm/arm_semihost.h"
#include "arm/arm_services.h"
#include "arm/arm_step.h"
#include "arm/arm_target.h"
#include "sim/simstate.h"

// Little-endian bytes in 4 KB pages, created by the first write to them.
// Addresses in `read_only` pages refuse writes.
class FlatMemory {
public:
    static FlatMemory &Get()
    {
        static FlatMemory memory;
        return memory;
    }

    void Clear()
    {
        pages_.clear();
        read_only_.clear();
        reads = 0;
        writes = 0;
    }

    void MakeReadOnly(uint32_t address) { read_only_[address >> 12] = true; }

    bool Read(uint32_t address, uint8_t *byte) const
    {
        auto it = pages_.find(address >> 12);
        if (it == pages_.end())
            return false;
        *byte = it->second[address & 0xFFF];
        return true;
    }

    bool Write(uint32_t address, uint8_t byte)
    {
        if (read_only_.count(address >> 12))
            return false;
        pages_[address >> 12][address & 0xFFF] = byte;
        return true;
    }

    void Put(uint32_t address, const void *data, size_t size)
    {
        const uint8_t *bytes = static_cast<const uint8_t *>(data);
        for (size_t i = 0; i < size; i++)
            pages_[(address + (uint32_t)i) >> 12][(address + i) & 0xFFF] = bytes[i];
    }

    void Put32(uint32_t address, uint32_t word)
    {
        uint8_t bytes[4] = {(uint8_t)word, (uint8_t)(word >> 8), (uint8_t)(word >> 16),
                            (uint8_t)(word >> 24)};
        Put(address, bytes, 4);
    }

    void Put16(uint32_t address, uint16_t half)
    {
        uint8_t bytes[2] = {(uint8_t)half, (uint8_t)(half >> 8)};
        Put(address, bytes, 2);
    }

    void PutWords(uint32_t address, std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words) {
            Put32(address, w);
            address += 4;
        }
    }

    void PutString(uint32_t address, const std::string &text)
    {
        Put(address, text.c_str(), text.size() + 1);
    }

    uint32_t Get32(uint32_t address) const
    {
        uint32_t word = 0;
        for (int i = 3; i >= 0; i--) {
            uint8_t b = 0;
            Read(address + (uint32_t)i, &b);
            word = (word << 8) | b;
        }
        return word;
    }

    std::string GetString(uint32_t address) const
    {
        std::string s;
        uint8_t b = 0;
        while (Read(address + (uint32_t)s.size(), &b) && b != 0)
            s.push_back((char)b);
        return s;
    }

    static int32_t ReadUnit(uint32_t, uint32_t address, MemAccessUnit *unit)
    {
        FlatMemory &m = Get();
        m.reads++;
        uint64_t value = 0;
        for (int i = unit->size - 1; i >= 0; i--) {
            uint8_t b = 0;
            if (!m.Read(address + (uint32_t)i, &b))
                return 0;
            value = (value << 8) | b;
        }
        unit->value = value;
        return 1;
    }

    static int32_t WriteUnit(uint32_t, uint32_t address, MemAccessUnit *unit)
    {
        FlatMemory &m = Get();
        m.writes++;
        for (int i = 0; i < unit->size; i++) {
            if (m.read_only_.count((address + (uint32_t)i) >> 12))
                return 0;
        }
        for (int i = 0; i < unit->size; i++)
            m.Write(address + (uint32_t)i, (uint8_t)(unit->value >> (8 * i)));
        return 1;
    }

    static void AllocatePage(uint32_t) {}

    int reads = 0;
    int writes = 0;

private:
    std::map<uint32_t, std::array<uint8_t, 4096>> pages_;
    std::map<uint32_t, bool> read_only_;
};

class ArmCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FlatMemory::Get().Clear();
        ResetArmMemoryPort();
        arm_memory_port.read = FlatMemory::ReadUnit;
        arm_memory_port.write = FlatMemory::WriteUnit;
        arm_memory_port.allocate_page = FlatMemory::AllocatePage;
        ResetArmCoreServices();
        for (uint8_t &flag : sim_state.debugflags)
            flag = 0;
        sim_state.opts = {};
        sim_state.reset_start = false;
        sim_state.use_entry = false;
        sim_state.alloc_on_access = false;
        sim_state.data_address = 0;
        sim_state.lowest_stack = 0;
        sim_state.syscall_entry_present = false;
        sim_state.rom_syscall_entry_present = false;
        sim_state.exit_code = 0;
        sim_state.exception_status = 0;
        // A case's reports would otherwise fail the exit of the next.
        sim_state.memory_violations = 0;
        sim_state.reported_faults = 0;
        sim_state.debugger_connected = true;
        sim_process.status = 0;
        DebuggerAccessDepth = 0;
        InitializeTarget();
        ArmResetOptions();
        ArmInterruptTimer = nullptr;
        // Left set by a case before that raised Undefined, it would stop
        // the handlers a case calls directly, as a step clears it first.
        ArmUndefinedRaised = 0;
        armcycle(0);
        Select(ARM_MODEL_7TM);
    }

    void TearDown() override
    {
        ResetArmMemoryPort();
        ResetArmCoreServices();
        sim_state.debugger_connected = false;
    }

    // Selects a processor as "-cpu=" would and resets the registers; the
    // program starts at `entry` in Supervisor mode with interrupts enabled.
    void Select(uint32_t model, uint32_t entry = 0x8000)
    {
        ArmProcessorModel = model;
        ArmOptions.cpu_specified = 1;
        arm_services.entry = entry;
        SelectProcessorType();
    }

    FlatMemory &memory() { return FlatMemory::Get(); }

    // One step from the PC register.
    void Step() { ArmStep(nullptr); }

    void Steps(int n)
    {
        for (int i = 0; i < n; i++)
            Step();
    }

    uint32_t Mode() const { return ArmReadCpsr() & ARM_CPSR_MODE; }
};

// Starts capturing standard output; Take() returns what was printed.
class StdoutCapture {
public:
    StdoutCapture() { ::testing::internal::CaptureStdout(); }
    std::string Take()
    {
        taken_ = true;
        return ::testing::internal::GetCapturedStdout();
    }
    ~StdoutCapture()
    {
        if (!taken_)
            ::testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};
