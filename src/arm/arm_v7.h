// The instructions ARMv6T2 and ARMv7 add to the integer set (IT,
// compare-and-branch, table branches, bit fields, RBIT, MLS, MOVT, ORN, the
// Thumb-2 doubleword transfers), the hardware divides and CRC32/CRC32C.
//
// Single-threaded: everything acts on the one processor's registers.
#pragma once

#include <cstdint>

#include "disasm/arm_decoded.h"

// The CPSR bits of the IT state IT[7:4] = firstcond, IT[3:0] = mask: bits
// 15..10 (IT[7:2]) and 26..25 (IT[1:0]).
inline uint32_t ArmItStateBits(uint32_t mask, uint32_t firstcond)
{
    return ((mask & 0xC) << 8) | ((mask & 3) << 25) | ((firstcond & 0xF) << 12);
}

// Loads the IT state (ArmItStateBits).
void ArmSetItState(uint32_t mask, uint32_t firstcond);

// Inserts the low `op4` bits of value at bit `op3` of Rd (`op1`); a width of
// 32 or more covers everything from the lsb up.
void ArmBitInsert(ArmDecodedInstruction *inst, uint32_t value);

// TBB (size 1) and TBH (size 2): branches forward by twice the table entry
// at Rn + Rm (LSL #1 for TBH). A failed read leaves the PC alone.
void ArmTableBranch(ArmDecodedInstruction *inst, uint32_t size);

uint32_t ArmBitReverse32(uint32_t value);

// One CRC32 (castagnoli clear, polynomial 0x04C11DB7) or CRC32C (set,
// 0x1EDC6F41) update of the accumulator over the low 1 << size_code bytes
// of data, lowest byte first, in the reflected bit order of the ARMv8
// instructions and without initial or final inversion.
uint32_t ArmCrc32(uint32_t accumulator, uint32_t data, uint32_t size_code, bool castagnoli);

// Signed and unsigned 32-bit division as the divide instructions do it: a
// divisor of 0 gives 0, 0x80000000 / -1 gives 0x80000000, otherwise the
// quotient rounded towards zero.
uint32_t ArmSignedDivide(uint32_t dividend, uint32_t divisor);
uint32_t ArmUnsignedDivide(uint32_t dividend, uint32_t divisor);
