// A fixture for instruction handler tests: runs one ARM word through the
// decoder and the step, or one hand-built record (the Thumb-2 forms, which
// the ARM decoder does not produce) through the step, on the core fixture's
// flat memory.
#pragma once

#include <cstdint>
#include <map>

#include "arm_fixture.h"
#include "disasm/arm_decoded.h"
#include "disasm/arm_ids.h"

class HandlerTest : public ArmCoreTest {
protected:
    static constexpr uint32_t kCode = 0x8000;
    // Processor models the tests select.
    static constexpr uint32_t kArm7tm = 2;
    static constexpr uint32_t kXScale = 9;
    static constexpr uint32_t kArm11 = 10;  // ARMv6: media, no divide
    static constexpr uint32_t kArm9e = 11;  // ARMv5TE: no media instructions
    static constexpr uint32_t kCortexA8 = 44;

    void SetUp() override
    {
        ArmCoreTest::SetUp();
        Records().clear();
        ArmWriteCpsr(0x13);  // Supervisor, ARM state, flags clear
    }

    void TearDown() override
    {
        Records().clear();
        ArmCoreTest::TearDown();
    }

    // Selects the model and leaves Supervisor mode with clear flags.
    void Model(uint32_t model, bool thumb2 = true)
    {
        Select(model);
        ArmFeatThumb2 = thumb2 ? 1 : 0;
        ArmWriteCpsr(0x13);
    }

    void R(uint32_t n, uint32_t value) { ArmSetReg(n, value); }
    uint32_t R(uint32_t n) const { return ArmGetReg(n); }

    // Executes the ARM word at kCode.
    void Exec(uint32_t word)
    {
        memory().Put32(kCode, word);
        ArmWritePc(kCode);
        Step();
    }

    // Puts a record where the step will fetch it.
    void AddRecord(const ArmDecodedInstruction &record)
    {
        Records()[record.address] = record;
        arm_services.fetch = FetchRecord;
    }

    // Executes a record at its own address through the step (Thumb state
    // follows record.thumb).
    void ExecRecord(ArmDecodedInstruction record)
    {
        AddRecord(record);
        uint32_t cpsr = ArmReadCpsr() & ~ARM_CPSR_T;
        if (record.thumb)
            cpsr |= ARM_CPSR_T;
        ArmWriteCpsr(cpsr);
        ArmWritePc(record.address);
        Step();
    }

    // A record with the common fields filled in: condition always, 32-bit
    // Thumb-2 length, at kCode.
    static ArmDecodedInstruction Record(uint32_t id, bool thumb = true)
    {
        ArmDecodedInstruction r;
        ResetDecodedInstruction(&r);
        r.id = id;
        r.format = 0;
        r.address = kCode;
        r.cond = 14;
        r.thumb = thumb ? 1 : 0;
        r.length = 4;
        return r;
    }

    uint32_t Ge() const { return (ArmReadCpsr() >> 16) & 0xF; }
    void SetGe(uint32_t ge) { ArmWriteCpsr((ArmReadCpsr() & ~0x000F0000u) | (ge << 16)); }
    bool Q() const { return (ArmReadCpsr() & ARM_CPSR_Q) != 0; }
    bool InUndefinedMode() const { return (ArmReadCpsr() & ARM_CPSR_MODE) == 0x1B; }

private:
    static std::map<uint32_t, ArmDecodedInstruction> &Records()
    {
        static std::map<uint32_t, ArmDecodedInstruction> records;
        return records;
    }

    static void FetchRecord(uint32_t address, int32_t, char *)
    {
        auto it = Records().find(address);
        if (it == Records().end()) {
            ArmDirectFetch(address, 0, nullptr);
            return;
        }
        ArmCurrentInstruction = it->second;
        DisasmInstructionSize = it->second.length;
    }
};
