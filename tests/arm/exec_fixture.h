// A small machine for the instruction-handler tests: the core on its own
// over a flat little-endian test memory, a chosen processor model, and
// helpers that place instruction words and step them through the real step
// (decoder, condition, handler, cycle costs, PC advance).
//
// Simulator errors take the debugger-connected form, so a report goes to
// standard output, stops nothing and never ends the test program; the
// process status shows that one was made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_services.h"
#include "arm/arm_step.h"
#include "disasm/arm_decoded.h"
#include "disasm/disarm.h"
#include "sim/simstate.h"

namespace armtest {

// Memory answers in [0, kMemorySize); every other access fails.
constexpr uint32_t kMemorySize = 0x40000;

inline std::vector<uint8_t> &Memory()
{
    static std::vector<uint8_t> bytes(kMemorySize);
    return bytes;
}

inline bool InMemory(uint32_t address, uint32_t size)
{
    return address < kMemorySize && size <= kMemorySize - address;
}

inline int32_t FlatRead(uint32_t, uint32_t address, MemAccessUnit *unit)
{
    if (!InMemory(address, unit->size))
        return 0;
    uint64_t value = 0;
    for (uint32_t i = 0; i < unit->size; i++)
        value |= (uint64_t)Memory()[address + i] << (8 * i);
    unit->value = value;
    return 1;
}

inline int32_t FlatWrite(uint32_t, uint32_t address, MemAccessUnit *unit)
{
    if (!InMemory(address, unit->size))
        return 0;
    for (uint32_t i = 0; i < unit->size; i++)
        Memory()[address + i] = (uint8_t)(unit->value >> (8 * i));
    return 1;
}

// The record a test wants executed next, for encodings the decoder of this
// build does not produce yet (Thumb).
inline ArmDecodedInstruction &InjectedRecord()
{
    static ArmDecodedInstruction record;
    return record;
}

inline void InjectedFetch(uint32_t, int32_t, char *)
{
    ArmCurrentInstruction = InjectedRecord();
}

inline bool CoreIsThumb(void)
{
    return ArmInThumbState();
}

inline int32_t CoreModel(void)
{
    return (int32_t)ArmProcessorModel;
}

enum : uint32_t {
    MODE_USR = 0x10,
    MODE_FIQ = 0x11,
    MODE_IRQ = 0x12,
    MODE_SVC = 0x13,
    MODE_ABT = 0x17,
    MODE_UND = 0x1B,
    MODE_SYS = 0x1F,
    FLAG_N = 0x80000000,
    FLAG_Z = 0x40000000,
    FLAG_C = 0x20000000,
    FLAG_V = 0x10000000,
    FLAG_Q = 0x08000000,
    FLAG_T = 0x20,
};

// Register values of a table row: {register number, value}.
using RegList = std::vector<std::pair<uint32_t, uint32_t>>;

class ArmExecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::fill(Memory().begin(), Memory().end(), 0);
        ResetArmMemoryPort();
        arm_memory_port.read = FlatRead;
        arm_memory_port.write = FlatWrite;
        arm_memory_port.read_unit = FlatRead;
        arm_memory_port.write_unit = FlatWrite;
        arm_memory_port.write_failed_read_only = nullptr;
        arm_memory_port.allocate_page = [](uint32_t) {};
        ResetArmCoreServices();
        ResetDisasmCoreOps();
        disasm_core.is_thumb_state = CoreIsThumb;
        disasm_core.processor_model = CoreModel;
        sim_state.target.read_unit32 = FlatRead;
        sim_state.target.write_unit32 = FlatWrite;
        std::memset(sim_state.debugflags, 0, sizeof sim_state.debugflags);
        sim_state.debugger_connected = true;
        sim_state.syscall_entry_present = false;
        sim_state.rom_syscall_entry_present = false;
        sim_process.status = StatRunning;
        DebuggerAccessDepth = 0;
        std::memset(ArmRegisterFile, 0, sizeof ArmRegisterFile);
        ArmFeatBanking = 1;
        ArmBankingOff = 0;
        ArmFpuType = ARM_FPU_NONE;
        ArmSemihostFlag = 0;
        ArmTrapNeverFlag = 0;
        ArmNoCondFlag = 0;
        ArmWriteCpsr(MODE_SVC);
        UseModel(2);
        std::memset(ArmCycleCounters, 0, sizeof ArmCycleCounters);
        ArmInterruptPending[0] = ArmInterruptPending[1] = 0;
        ArmInterruptsActive = 0;
        ArmInterruptTimer = nullptr;
    }

    void TearDown() override
    {
        sim_state.debugger_connected = false;
        sim_state.target.read_unit32 = nullptr;
        sim_state.target.write_unit32 = nullptr;
        ResetArmMemoryPort();
        ResetArmCoreServices();
        ResetDisasmCoreOps();
    }

    // Selects a processor model and its feature flags (the models the tests
    // use: 0 arm7, 2 arm7tm, 6 arm9, 11 arm9e, 10 arm11, 44 cortex-a8,
    // 37 cortex-m3, 7 arm10).
    static void UseModel(uint32_t model)
    {
        ArmProcessorModel = model;
        ArmFeatLongMultiply = ArmFeatHalfword = ArmFeatSignedLoads = 0;
        ArmFeatArmV5TE = ArmFeatPcPlus8 = ArmFeatArmV6Media = ArmFeatDivide = 0;
        ArmFeatArmV7 = ArmFeatNoArmState = ArmFeatMicrocontroller = ArmFeatUnaligned = ArmFeatVfpFused = 0;
        ArmFeatVfpSingleOnly = 0;
        const bool v4 = model == 2 || model == 6;
        const bool v5 = model == 11 || model == 7;
        const bool v6 = model == 10;
        const bool v7 = model == 44;
        const bool m3 = model == 37;
        if (v4 || v5 || v6 || v7 || m3) {
            ArmFeatLongMultiply = ArmFeatHalfword = ArmFeatSignedLoads = 1;
        }
        if (v5 || v6 || v7)
            ArmFeatArmV5TE = 1;
        if (v6 || v7 || m3)
            ArmFeatPcPlus8 = ArmFeatUnaligned = 1;
        if (v6 || v7)
            ArmFeatArmV6Media = 1;
        if (v7 || m3)
            ArmFeatDivide = 1;
        if (v7)
            ArmFeatArmV7 = 1;
        if (m3)
            ArmFeatNoArmState = ArmFeatMicrocontroller = 1;
    }

    static void Poke(uint32_t address, uint32_t value, uint32_t size = 4)
    {
        for (uint32_t i = 0; i < size; i++)
            Memory()[address + i] = (uint8_t)(value >> (8 * i));
    }

    static uint32_t Peek(uint32_t address, uint32_t size = 4)
    {
        uint32_t value = 0;
        for (uint32_t i = 0; i < size; i++)
            value |= (uint32_t)Memory()[address + i] << (8 * i);
        return value;
    }

    static uint32_t R(uint32_t n) { return ArmGetReg(n); }
    static void SetR(uint32_t n, uint32_t value) { ArmSetReg(n, value); }
    static uint32_t Cpsr() { return ArmReadCpsr(); }
    static void SetCpsr(uint32_t value) { ArmWriteCpsr(value); }
    static uint32_t Flags() { return ArmReadCpsr() & 0xF8000000; }
    static uint32_t Mode() { return ArmReadCpsr() & 0x1F; }
    static void SetRegs(const RegList &regs)
    {
        for (const auto &[n, v] : regs)
            ArmSetReg(n, v);
    }

    // Places ARM words from `address` on and points the PC at the first.
    static void Load(uint32_t address, std::initializer_list<uint32_t> words)
    {
        uint32_t at = address;
        for (uint32_t word : words) {
            Poke(at, word);
            at += 4;
        }
        ArmWritePc(address);
    }

    static void Step(int count = 1)
    {
        for (int i = 0; i < count; i++)
            ArmStep(nullptr);
    }

    // One ARM instruction word at `address`, stepped once.
    static void Exec(uint32_t word, uint32_t address = 0x1000)
    {
        Load(address, {word});
        Step();
    }

    // A hand-made record (Thumb forms), stepped once at its address.
    static void ExecRecord(const ArmDecodedInstruction &record)
    {
        InjectedRecord() = record;
        arm_services.fetch = InjectedFetch;
        ArmWritePc(record.address);
        Step();
        arm_services.fetch = ArmDirectFetch;
    }

    // A 16-bit Thumb record as the Thumb decoder builds it: the defaults of
    // its entry (condition always, pre-indexed, ascending) and the fields.
    static ArmDecodedInstruction ThumbRecord(uint32_t id, uint32_t address)
    {
        ArmDecodedInstruction record;
        ResetDecodedInstruction(&record);
        record.id = id;
        record.address = address;
        record.cond = 14;
        record.thumb = 1;
        record.preindex = 1;
        record.updown = 1;
        record.length = 2;
        record.mnemonic = "";
        return record;
    }

    // The undefined-instruction exception was entered by the last step.
    static bool TookUndefined()
    {
        return ArmUndefinedRaised != 0 && Mode() == MODE_UND && ArmReadPc() == 4;
    }

    // Reports made through the simulator's error path since the last call.
    static bool ErrorReported()
    {
        const bool reported = sim_process.status == StatException;
        sim_process.status = StatRunning;
        return reported;
    }

    static uint64_t Cycles(uint32_t kind) { return ArmCycleCounters[kind]; }
};

} // namespace armtest
