// The address computation of the single loads and stores, which the
// coprocessor, FPA, vector-extension and VFP transfers share: base register,
// offset, pre- or post-indexing and the base write-back, and the reversal of
// that write-back after a failed memory access.
//
// Single-threaded; everything goes through the register helpers.
#pragma once

#include <cstdint>

#include "disasm/arm_decoded.h"

// The access address of a load or store record (base `op2`, offset `op3` or
// the shifted register `op3`, `preindex`, `writeback`, `updown`); performs
// the base write-back. align_pc: a PC base reads word-aligned (as it always
// does for a 16-bit Thumb instruction). Called a second time with undo set
// after the base was written back, it writes back the base value from
// before the instruction. A PC offset register, or write-back into the PC,
// raises the undefined-instruction exception; when that exception is
// entered nothing is written and the caller stops (ArmUndefinedRaised).
uint32_t ArmLoadStoreAddress(const ArmDecodedInstruction *inst, bool undo, bool align_pc);

// ArmLoadStoreAddress with align_pc set.
uint32_t ArmLoadStoreAddressAligned(const ArmDecodedInstruction *inst, bool undo);

// ArmLoadStoreAddressAligned for the single loads and stores, which first
// reject a write-back into the transferred register or into the offset
// register (undefined-instruction exception; nothing is computed or written
// when it is entered).
uint32_t ArmLoadStoreAddressChecked(const ArmDecodedInstruction *inst, bool undo);

// The data-address hook between the address computation and the access;
// addresses pass unchanged.
uint32_t ArmTranslateDataAddress(uint32_t address, uint32_t size);

// LDRD (load) or STRD on the register pair (first, second); false when an
// access failed or the undefined-instruction exception was taken.
// exclusive_alignment: the alignment of LDREXD and STREXD (8), which fault
// on any other address; 0 for LDRD and STRD.
bool ArmDoublewordTransfer(ArmDecodedInstruction *inst, bool load, uint32_t first, uint32_t second,
                           uint32_t exclusive_alignment);

// The local exclusive monitor: opened by a load-exclusive, closed by a
// store-exclusive, CLREX, the register reset and, on the microcontroller,
// every exception's entry and return (ArmTakeException). Addresses are not
// compared: for memory no other observer shares, the architecture leaves
// that to the implementation.
extern bool ArmExclusiveMonitorOpen;
