// The register file of the simulated processor, the processor modes and the
// register and flag helpers that every instruction handler uses.
//
// All architectural state that instructions and the debugger name by number
// lives in one array of 32-bit slots indexed by the debugger's register
// number. Modes do not copy registers: the mode-aware helpers map an
// architectural number to a slot by the current mode (banking by mapping).
//
//   0-14     r0-r14 of User/System; r0-r7 of every mode, r8-r12 except FIQ
//   15       PC: the address of the instruction being executed
//   16-39    FPA F0-F7 (three words each), not stored here
//   40       CPSR; 41 SPSR (mode-mapped), 42-46 SPSR fiq, svc, abt, irq, und
//   47, 48   FPA status and control
//   49-55    r8-r14 fiq; 56/57 svc, 58/59 abt, 60/61 irq, 62/63 und r13/r14
//   168-174  (numbers) User r8-r14 whatever the mode
//   528-531  debugger views of the CPSR
//
// Failures ("Bad register number", "Bad processor mode") are non-fatal
// simulator errors; the access still goes ahead with the slot given.
// Single-threaded.
#pragma once

#include <cstdint>

#include "arm/arm_config.h"
#include "sim/simstate.h"

enum : uint32_t {
    ARM_REGISTER_SLOTS = 17661,
    ARM_REG_SP = 13,
    ARM_REG_LR = 14,
    ARM_REG_PC = 15,
    ARM_REG_CPSR = 40,
    ARM_REG_SPSR = 41,
    ARM_REG_SPSR_FIQ = 42,
    ARM_REG_SPSR_SVC = 43,
    ARM_REG_SPSR_ABT = 44,
    ARM_REG_SPSR_IRQ = 45,
    ARM_REG_SPSR_UND = 46,
    ARM_REG_FPEXC = 279,
    ARM_DEAD_SLOT = 0xdeadbeef,
};

// CPSR fields.
enum : uint32_t {
    ARM_CPSR_N = 0x80000000,
    ARM_CPSR_Z = 0x40000000,
    ARM_CPSR_C = 0x20000000,
    ARM_CPSR_V = 0x10000000,
    ARM_CPSR_Q = 0x08000000,
    ARM_CPSR_IT_MASK = 0x0600FC00,  // IT[1:0] bits 26-25, IT[7:2] bits 15-10
    ARM_CPSR_IT_ACTIVE = 0x06000C00,  // IT[3:0]
    ARM_CPSR_I = 0x80,
    ARM_CPSR_F = 0x40,
    ARM_CPSR_T = 0x20,
    ARM_CPSR_MODE = 0x1F,
};

// Mode table indexes and values.
enum : uint32_t {
    ARM_MODE_USER = 0,
    ARM_MODE_FIQ = 1,
    ARM_MODE_SUPERVISOR = 2,
    ARM_MODE_IRQ = 3,
    ARM_MODE_ABORT = 4,
    ARM_MODE_UNDEFINED = 5,
    ARM_MODE_SYSTEM = 6,
    ARM_MODE_COUNT = 7,
    ARM_MODE_INVALID = 7,
};
extern const uint32_t ArmModeTable[ARM_MODE_COUNT];

extern uint32_t ArmRegisterFile[ARM_REGISTER_SLOTS];

// --- Mapping ----------------------------------------------------------------

uint32_t ArmMapRegister(uint32_t n, uint32_t mode_index);
// Index 0..6 of CPSR[4:0]; 7 after reporting "Bad processor mode".
uint32_t ArmCurrentModeIndex(void);
// Index of a mode value; an unknown value gives ArmCurrentModeIndex().
uint32_t ArmModeIndexOf(uint32_t mode);
// CPSR[4:0] = the table mode of the index (7 or more: assertion).
void ArmSetModeIndex(uint32_t index);
void ArmBadProcessorMode(void);

// The mode-index cache behind ArmPhysicalRegister: the CPSR mode it was
// computed from and the 16-entry bank of that mode (null for an invalid mode).
struct ArmModeCache {
    uint32_t mode;
    uint32_t index;
    const uint8_t *bank;
};
extern ArmModeCache ArmModeCacheState;
uint32_t ArmPhysicalRegisterSlow(uint32_t n);

// While the batch step runs (ArmStepBatch), the bank of r0-r15 in the mode
// it is in, kept by the same mode look-ups that keep ArmModeCacheState: mode
// 0xFFFFFFFF (no match) outside batches, and while banking is off or the
// mode is not a valid one, so that the full mapping, with its reports,
// applies then. Banking cannot be switched during a batch.
struct ArmBatchBank {
    uint32_t mode;
    const uint8_t *slots;
    bool active;
};
extern ArmBatchBank ArmBatchBankState;
void ArmBatchBankBegin(void);
void ArmBatchBankEnd(void);

// The slot of core register n (0..15) by the batch's bank; false when it
// does not apply. Such a slot is a plain one (never the dead slots).
inline bool ArmBatchCoreSlot(uint32_t n, uint32_t *slot)
{
    if (n < 16 && (ArmRegisterFile[ARM_REG_CPSR] & ARM_CPSR_MODE) == ArmBatchBankState.mode) {
        *slot = ArmBatchBankState.slots[n];
        return true;
    }
    return false;
}

// The batch's bank (slots of r0-r15) when it applies to the current mode,
// else null.
inline const uint8_t *ArmBatchBankNow(void)
{
    return (ArmRegisterFile[ARM_REG_CPSR] & ARM_CPSR_MODE) == ArmBatchBankState.mode
               ? ArmBatchBankState.slots
               : nullptr;
}

// The slot of an architectural number in the current mode; the identity
// while banking is off.
inline uint32_t ArmPhysicalRegister(uint32_t n)
{
    uint32_t slot;
    if (ArmBatchCoreSlot(n, &slot))
        return slot;
    // The CPSR is one slot in every mode; interworking branches write it
    // on every change of instruction set.
    if (!ArmFeatBanking || ArmBankingOff || n == ARM_REG_CPSR)
        return n;
    if (n < 16 && (ArmRegisterFile[ARM_REG_CPSR] & ARM_CPSR_MODE) == ArmModeCacheState.mode &&
        ArmModeCacheState.bank)
        return ArmModeCacheState.bank[n];
    return ArmPhysicalRegisterSlow(n);
}

// --- Slots ------------------------------------------------------------------

inline bool ArmInThumbState(void)
{
    return (ArmRegisterFile[ARM_REG_CPSR] & ARM_CPSR_T) != 0;
}

// Slots 16-39, 41 and beyond the file read 0xdeadbeef.
inline uint32_t ArmReadRegSlot(uint32_t slot)
{
    if (slot >= ARM_REGISTER_SLOTS || (slot >= 16 && slot <= 39) || slot == ARM_REG_SPSR)
        return ARM_DEAD_SLOT;
    return ArmRegisterFile[slot];
}

// Slots 16-39 and beyond the file ignore writes; the PC drops bit 0 in
// Thumb state.
inline void ArmWriteRegSlot(uint32_t slot, uint32_t value)
{
    if (slot >= ARM_REGISTER_SLOTS || (slot >= 16 && slot <= 39))
        return;
    if (slot == ARM_REG_PC && ArmInThumbState())
        value &= ~1u;
    ArmRegisterFile[slot] = value;
}

// --- Registers ----------------------------------------------------------------

inline uint32_t ArmGetReg(uint32_t n)
{
    uint32_t slot;
    if (ArmBatchCoreSlot(n, &slot))
        return ArmRegisterFile[slot];
    return ArmReadRegSlot(ArmPhysicalRegister(n));
}

// Writing 15 this way does not mark the PC written: the step still adds the
// instruction length afterwards.
inline void ArmSetReg(uint32_t n, uint32_t value)
{
    ArmWriteRegSlot(ArmPhysicalRegister(n), value);
}

// Set when the current instruction writes the PC (arm_step.h).
extern uint32_t ArmPcWritten;

// As ArmSetReg; a write to the PC also sets ArmPcWritten.
inline void ArmSetRegNotePc(uint32_t n, uint32_t value)
{
    uint32_t slot;
    if (ArmBatchCoreSlot(n, &slot) && slot != ARM_REG_PC) {
        ArmRegisterFile[slot] = value;
        return;
    }
    slot = ArmPhysicalRegister(n);
    ArmWriteRegSlot(slot, value);
    if (slot == ARM_REG_PC)
        ArmPcWritten = 1;
}

// Register operands that must not be the PC: naming the PC raises the
// undefined-instruction exception. The read still answers the slot; the
// write goes ahead only when the exception was suppressed (debug flag 112
// or a debugger access) and returns whether it wrote. After either call a
// handler stops when ArmUndefinedRaised is set.
uint32_t ArmGetRegNoPcSlow(uint32_t slot);
bool ArmSetRegNoPcSlow(uint32_t slot, uint32_t value);
inline uint32_t ArmGetRegNoPc(uint32_t n)
{
    uint32_t slot;
    if (ArmBatchCoreSlot(n, &slot) && slot != ARM_REG_PC)
        return ArmRegisterFile[slot];
    slot = ArmPhysicalRegister(n);
    if (slot == ARM_REG_PC)
        return ArmGetRegNoPcSlow(slot);
    return ArmReadRegSlot(slot);
}
inline bool ArmSetRegNoPc(uint32_t n, uint32_t value)
{
    uint32_t slot;
    if (ArmBatchCoreSlot(n, &slot) && slot != ARM_REG_PC) {
        ArmRegisterFile[slot] = value;
        return true;
    }
    slot = ArmPhysicalRegister(n);
    if (slot == ARM_REG_PC)
        return ArmSetRegNoPcSlow(slot, value);
    ArmWriteRegSlot(slot, value);
    return true;
}

// A register read as an instruction operand. The PC reads as PC + 4 in
// Thumb state; in ARM state as PC + 8 on ARMv6 cores and the ARMv5TE
// XScale class, otherwise as PC + pc_offset (8, or 12 for the older cores'
// register-shifted operands).
uint32_t ArmReadPcOperand(uint32_t pc_offset);
inline uint32_t ArmReadOperandReg(uint32_t n, uint32_t pc_offset)
{
    uint32_t slot;
    if (ArmBatchCoreSlot(n, &slot) && slot != ARM_REG_PC)
        return ArmRegisterFile[slot];
    slot = ArmPhysicalRegister(n);
    if (slot != ARM_REG_PC)
        return ArmReadRegSlot(slot);
    return ArmReadPcOperand(pc_offset);
}

inline uint32_t ArmReadPc(void)
{
    return ArmRegisterFile[ARM_REG_PC];
}

inline void ArmWritePc(uint32_t value)
{
    ArmWriteRegSlot(ARM_REG_PC, value);
}

inline uint32_t ArmReadCpsr(void)
{
    return ArmRegisterFile[ARM_REG_CPSR];
}

inline void ArmWriteCpsr(uint32_t value)
{
    ArmRegisterFile[ARM_REG_CPSR] = value;
}

inline bool ArmIsThumbState(void)
{
    return ArmInThumbState();
}

// IT[3:0] non-zero: an IT block is in progress.
inline bool ArmInItBlock(void)
{
    return (ArmRegisterFile[ARM_REG_CPSR] & ARM_CPSR_IT_ACTIVE) != 0;
}

// --- Flags ------------------------------------------------------------------

inline uint32_t ArmSetBit(uint32_t word, uint32_t bit, uint32_t v)
{
    return (word & ~(1u << bit)) | (v << bit);
}

inline uint32_t ArmCarryFlag(void)
{
    return (ArmRegisterFile[ARM_REG_CPSR] >> 29) & 1;
}
inline void ArmSetCarryFlag(uint32_t v)
{
    ArmRegisterFile[ARM_REG_CPSR] = ArmSetBit(ArmRegisterFile[ARM_REG_CPSR], 29, v);
}
inline void ArmSetNegativeFlag(uint32_t v)
{
    ArmRegisterFile[ARM_REG_CPSR] = ArmSetBit(ArmRegisterFile[ARM_REG_CPSR], 31, v);
}
inline void ArmSetZeroFlag(uint32_t v)
{
    ArmRegisterFile[ARM_REG_CPSR] = ArmSetBit(ArmRegisterFile[ARM_REG_CPSR], 30, v);
}
inline void ArmSetOverflowFlag(uint32_t v)
{
    ArmRegisterFile[ARM_REG_CPSR] = ArmSetBit(ArmRegisterFile[ARM_REG_CPSR], 28, v);
}

uint32_t ArmStickyOverflow(void);
void ArmSetStickyOverflow(uint32_t v);
// GE[k], k 0..3, is CPSR bit 16 + k.
uint32_t ArmGeFlag(uint32_t k);
void ArmSetGeFlag(uint32_t v, uint32_t k);

// Signed 32-bit sum / difference, saturated to 0x7FFFFFFF or 0x80000000
// with Q set on overflow.
uint32_t ArmSaturatingAdd(uint32_t a, uint32_t b);
uint32_t ArmSaturatingSub(uint32_t a, uint32_t b);

// --- Conditions -------------------------------------------------------------

// For each condition, bit f (f = N Z C V as a 4-bit number) says whether the
// condition holds under those flags.
struct ArmConditionTable {
    uint16_t holds[16];
    constexpr ArmConditionTable() : holds()
    {
        for (uint32_t cond = 0; cond < 16; cond++) {
            for (uint32_t f = 0; f < 16; f++) {
                const bool n = (f & 8) != 0, z = (f & 4) != 0, c = (f & 2) != 0,
                           v = (f & 1) != 0;
                bool r = false;
                switch (cond) {
                case 0: r = z; break;
                case 1: r = !z; break;
                case 2: r = c; break;
                case 3: r = !c; break;
                case 4: r = n; break;
                case 5: r = !n; break;
                case 6: r = v; break;
                case 7: r = !v; break;
                case 8: r = c && !z; break;
                case 9: r = !c || z; break;
                case 10: r = n == v; break;
                case 11: r = n != v; break;
                case 12: r = !z && n == v; break;
                case 13: r = z || n != v; break;
                case 14: r = true; break;
                default: r = false; break;
                }
                if (r)
                    holds[cond] = (uint16_t)(holds[cond] | (1u << f));
            }
        }
    }
};
inline constexpr ArmConditionTable kArmConditions;

// The condition test on the N Z C V bits of a CPSR value, without side
// effects; 15 (NV) never passes.
inline bool ArmConditionHolds(uint32_t cond, uint32_t cpsr)
{
    return cond < 16 && ((kArmConditions.holds[cond] >> (cpsr >> 28)) & 1) != 0;
}

// The condition test of handlers and the step: as ArmConditionHolds on the
// CPSR; 15 with "-trap_never" also raises the undefined-instruction
// exception. A condition above 15 is an assertion failure.
bool ArmConditionPassed(uint32_t cond);

// --- Special registers of the processors that run Thumb code only ------------
//
// By the debugger's numbers, which MRS and MSR reach through their own
// (SYSm). This exception model keeps the other ARM models' banked modes and
// their status word, and the masks are its bits: PRIMASK is the CPSR's I bit
// (what CPSID I sets) and FAULTMASK its F bit (CPSID F), which masks the IRQ
// as well as the FIQ (ArmInterruptMasked), so that exception entry saves
// them with the status and the return restores them. MSP is the stack
// pointer of the mode the processor is in (the handler's in a handler), PSP
// that of User and System mode. BASEPRI keeps 8 bits and CONTROL 2 (3 with
// a floating-point unit): both are kept and change nothing, as this model
// has no priorities and switches no stack.
enum : uint32_t {
    ARM_REG_MSP = 526,
    ARM_REG_PSP = 527,
    ARM_REG_PRIMASK = 687,
    ARM_REG_FAULTMASK = 688,
    ARM_REG_BASEPRI = 689,
    ARM_REG_CONTROL = 690,
};

// Whether n names one of them on this processor (none but on one that runs
// Thumb code only).
bool ArmIsSpecialRegister(uint32_t n);
// The register's value, in the bits it has.
uint32_t ArmReadSpecialRegister(uint32_t n);
// Writes the bits the register has, with their effect (a mask, a stack
// pointer); no privilege test: MSR makes its own.
void ArmWriteSpecialRegister(uint32_t n, uint32_t value);

// --- Debugger access ----------------------------------------------------------

// Register reads and writes in the debugger's numbering (also used by the
// system-call layer and the trace), the special registers of a processor
// that runs Thumb code only as above. False for numbers beyond the file.
bool ArmReadDebugRegister(uint32_t pid, uint32_t n, uint32_t *out);
bool ArmWriteDebugRegister(uint32_t pid, uint32_t n, uint32_t value);

// Every slot 0, CPSR = 0x13 (0xD3 in ROM mode, with the interrupts masked;
// on the microcontroller, whose reset clears PRIMASK and FAULTMASK, 0x13
// in either) plus T on a processor without ARM state or for a Thumb entry,
// banking on, r9 = the static base, FPEXC enabled on a VFP; run by every
// processor selection.
void ResetArmRegisters(void);
