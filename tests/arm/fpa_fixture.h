// A core fixture that runs hand-built decoded records through the step: the
// FPA and vector-extension instructions have ids that no decoder yields.
// Also helpers to build and inspect extended reals.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "arm_fixture.h"
#include "arm/arm_fpa.h"
#include "arm/arm_vecext.h"
#include "arm/real96.h"
#include "disasm/arm_decoded.h"
#include "sim/simstate.h"

inline Real96 R96(double d)
{
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    Real96 r;
    DoubleToReal96(&bits, &r);
    return r;
}

// Built from its fields: exponent field with the sign in bit 15, the 64-bit
// mantissa and the rounding state.
inline Real96 R96Raw(uint16_t sign_exp, uint64_t mant, uint16_t round_state = 0)
{
    Real96 r;
    r.mantLo = (uint32_t)mant;
    r.mantHi = (uint32_t)(mant >> 32);
    r.signExp = sign_exp;
    r.roundState = round_state;
    return r;
}

// The value as a double (to nearest; the value's roundState is not used).
inline double AsDouble(const Real96 &r)
{
    Real96 copy = r;
    copy.roundState = 0;
    uint64_t bits;
    Real96ToDouble(&copy, &bits);
    return std::bit_cast<double>(bits);
}

inline uint64_t Mant(const Real96 &r)
{
    return ((uint64_t)r.mantHi << 32) | r.mantLo;
}

inline bool SameBytes(const Real96 &a, const Real96 &b)
{
    return a.mantLo == b.mantLo && a.mantHi == b.mantHi && a.signExp == b.signExp &&
           a.roundState == b.roundState;
}

class RecordTest : public ArmCoreTest {
protected:
    static constexpr uint32_t kCode = 0x8000;

    void SetUp() override
    {
        ArmCoreTest::SetUp();
        working_byte_order = 0;
        ArmWriteCpsr(0x13);
    }

    void TearDown() override
    {
        working_byte_order = 0;
        ArmCoreTest::TearDown();
    }

    // A record of the id with condition always, ARM length, at kCode.
    static ArmDecodedInstruction Record(uint32_t id)
    {
        ArmDecodedInstruction r;
        ResetDecodedInstruction(&r);
        r.id = id;
        r.format = 0;
        r.address = kCode;
        r.cond = 14;
        r.length = 4;
        return r;
    }

    // Steps the record at kCode.
    void Exec(const ArmDecodedInstruction &record)
    {
        Pending() = record;
        arm_services.fetch = FetchPending;
        ArmWritePc(record.address);
        Step();
    }

    bool TookUndefined() const { return Mode() == 0x1B && ArmReadPc() == 4; }
    // The PC moved on to the next instruction.
    bool RanThrough() const { return Mode() != 0x1B && ArmReadPc() == kCode + 4; }

    uint32_t Nzcv() const { return ArmReadCpsr() >> 28; }

private:
    static ArmDecodedInstruction &Pending()
    {
        static ArmDecodedInstruction record;
        return record;
    }

    static void FetchPending(uint32_t address, int32_t, char *)
    {
        ArmCurrentInstruction = Pending();
        ArmCurrentInstruction.address = address;
        DisasmInstructionSize = Pending().length;
    }
};
