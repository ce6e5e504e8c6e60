// The selected processor: model code, floating-point unit and the feature
// flags that the instruction handlers test. Processor selection
// (SelectProcessorType) clears and sets them; a handler whose feature flag
// is 0 raises the undefined-instruction exception.
//
// Plain globals read on every instruction; single-threaded.
#pragma once

#include <cstdint>

// Processor model code (the numbers of the processor mapping, architecture
// 1). 2 (ARM_7TM) until a selection says otherwise.
extern uint32_t ArmProcessorModel;
// Floating-point unit: 0 none, 1 FPA, 2 VFP.
extern uint32_t ArmFpuType;
// Core number of the selected model in the processor mapping.
extern int32_t ArmCoreId;

enum : uint32_t {
    ARM_MODEL_7TM = 2,
    ARM_MODEL_VE = 8,
    ARM_FPU_NONE = 0,
    ARM_FPU_FPA = 1,
    ARM_FPU_VFP = 2,
};

// Feature flags, each 0 or 1.
extern uint32_t ArmFeatLongMultiply;  // SMULL, SMLAL, UMULL, UMLAL
extern uint32_t ArmFeatHalfword;      // LDRH, STRH, LDRSH
extern uint32_t ArmFeatSignedLoads;   // LDRSB, LDRSH
extern uint32_t ArmFeatArmV5TE;       // DSP instructions, CLZ
extern uint32_t ArmFeatPcPlus8;       // ARMv6 core: PC operands read PC + 8
extern uint32_t ArmFeatArmV6Media;    // ARMv6 SIMD and media
extern uint32_t ArmFeatDivide;        // SDIV, UDIV
extern uint32_t ArmFeatArmV7;         // interworking DP writes to the PC, upper VFP registers
// No ARM state (the microcontroller profile): every instruction in ARM state
// is undefined, and exceptions are taken in Thumb state.
extern uint32_t ArmFeatNoArmState;
// The microcontroller profile's system on this exception model: the I and F
// bits are PRIMASK and FAULTMASK (which masks the IRQ too) and its special
// registers are there, which its reset clears; an exception's entry leaves
// the masks alone, an interrupt is not taken again while its own handler
// runs, and entry and return clear the local exclusive monitor
// (arm_exceptions.h); BKPT 0xAB is the semihosting call, and a table of
// addresses at 0 is recognised.
extern uint32_t ArmFeatMicrocontroller;
extern uint32_t ArmFeatThumb2;        // ARMv6T2/ARMv7 data instructions
extern uint32_t ArmFeatBe8;           // BE-8 executable: fetches in the other byte order
extern uint32_t ArmFeatUnaligned;     // unaligned accesses are plain
extern uint32_t ArmFeatBanking;       // register banking by mode (set by the register reset)
// The fused multiply-accumulates (VFMA, VFMS, VFNMA, VFNMS) of the model's
// VFP, which VFPv4 and later units have and VFPv2 and VFPv3 lack: for
// singles only (a Cortex-M4's FPv4-SP) or for singles and doubles.
extern uint32_t ArmFeatVfpFused;
enum : uint32_t {
    ARM_VFP_FUSED_NONE = 0,
    ARM_VFP_FUSED_SINGLE = 1,
    ARM_VFP_FUSED_DOUBLE = 2,  // and single
};
// The model's VFP is of single precision only with 16 doubleword registers
// (FPv4-SP-D16 of the Cortex-M4, FPv5-SP-D16 of the Cortex-M33 and M35P):
// its double-precision data processing and any instruction that names a
// register past D15 are undefined (ArmVfpUnitHas).
extern uint32_t ArmFeatVfpSingleOnly;

// Option settings of the ARM option pass.
extern uint32_t ArmSemihostFlag;      // "-semihost"
extern uint32_t ArmNoCondFlag;        // "-nocond": report skipped conditional instructions
extern uint32_t ArmTrapNeverFlag;     // "-trap_never": condition 15 raises undefined
extern uint32_t ArmDebugCpuType;      // "-debugcputype": mismatch warnings

// Switches register banking off whatever ArmFeatBanking says (the
// simulator's banking-off switch).
extern uint32_t ArmBankingOff;

// Models with early cores that read a register-shifted PC operand as PC + 12
// unless they have the ARMv5TE rule; used by the operand read.
inline bool ArmModelIsXScaleClass(uint32_t model)
{
    return model == 9 || (model >= 20 && model <= 24);
}
