// What to try when an exception led a run to memory without a vector.
#include "arm/arm_hints.h"

#include <cstddef>

#include "arm/arm_config.h"
#include "arm/arm_options.h"
#include "arm/arm_semihost.h"
#include "arm/arm_vfp.h"
#include "base/genformat.h"
#include "disasm/disarm.h"
#include "sim/loaderops.h"
#include "sim/simerror.h"
#include "sim/simstate.h"

namespace {

bool IsThumbPair(const ArmExceptionEntry &e, uint32_t word)
{
    return e.from_thumb && word > 0xFFFF;
}

// Words that are undefined on every processor (UDF) or stop for a debugger
// (BKPT): the model is not to blame.
bool IsUndefinedEverywhere(const ArmExceptionEntry &e, uint32_t word)
{
    if (!e.from_thumb)
        return (word & 0x0FF000F0) == 0x07F000F0 || (word & 0x0FF000F0) == 0x01200070;
    if (IsThumbPair(e, word))
        return (word & 0xFFF0F000) == 0xF7F0A000;
    return (word & 0xFF00) == 0xDE00 || (word & 0xFF00) == 0xBE00;
}

// Advanced SIMD data processing, element and structure loads and stores,
// and VDUP from a core register.
bool IsAdvancedSimd(const ArmExceptionEntry &e, uint32_t word)
{
    if (!e.from_thumb)
        return (word & 0xFE000000) == 0xF2000000 || (word & 0xFF100000) == 0xF4000000 ||
               ((word & 0x0F900F5F) == 0x0E800B10 && (word >> 28) != 0xF);
    if (!IsThumbPair(e, word))
        return false;
    return (word & 0xEF000000) == 0xEF000000 || (word & 0xFF100000) == 0xF9000000 ||
           (word & 0xFF900F5F) == 0xEE800B10;
}

// A coprocessor instruction for coprocessor 10 or 11: the VFP.
bool IsVfp(const ArmExceptionEntry &e, uint32_t word)
{
    const uint32_t coprocessor = (word >> 8) & 0xF;
    if (coprocessor != 10 && coprocessor != 11)
        return false;
    if (!e.from_thumb)
        return (word >> 28) != 0xF && (((word >> 25) & 7) == 6 || ((word >> 24) & 0xF) == 0xE);
    return IsThumbPair(e, word) && ((word >> 16) & 0xEC00) == 0xEC00;
}

// VFMA, VFMS, VFNMA or VFNMS: VFPv4's fused multiply-adds, in either
// precision (a Thumb pair is the ARM word with condition 14).
bool IsFusedMultiplyAdd(const ArmExceptionEntry &e, uint32_t word)
{
    if (e.from_thumb ? !IsThumbPair(e, word) : (word >> 28) == 0xF)
        return false;
    const uint32_t form = (word & 0x0FB00E10) | 0xE0000000;
    return form == 0xEEA00A00 || form == 0xEE900A00;
}

// A VFP instruction that computes in double precision (a Thumb pair is the
// ARM word with condition 14), which a VFP of single precision only lacks.
bool IsDoublePrecisionVfp(const ArmExceptionEntry &e, uint32_t word)
{
    if (!IsVfp(e, word))
        return false;
    ArmDecodedInstruction record{};
    const uint32_t arm_word = e.from_thumb ? (word & 0x0FFFFFFF) | 0xE0000000 : word;
    record.id = (uint32_t)DecodeArmInstruction(arm_word).id;
    return ArmVfpNeedsDoubleUnit(&record);
}

// BKPT 0xAB in Thumb state: the semihosting call of the processors that run
// Thumb code only.
bool IsThumbOnlySemihostingCall(const ArmExceptionEntry &e, uint32_t word)
{
    return e.from_thumb && word == 0xBEAB;
}

// The selected model as a hint names it.
void DescribeModel(char *model, size_t size)
{
    const char *name = ArmModelName(ArmProcessorModel);
    if (!name)
        gen_snprintf(model, size, "processor model %u", ArmProcessorModel);
    else if (ArmOptions.cpu_specified)
        gen_snprintf(model, size, "the %s model (-cpu=%s)", name, name);
    else
        gen_snprintf(model, size, "the %s model (the default without -cpu=)", name);
}

// Whether the address lies in an executable section of the program file.
bool InLoadedCode(uint32_t address)
{
    uint64_t low = 0, high = 0, flags = 0;
    return sim_loader_ops.FindExecutableSectionAt(address - SimPicBase(), &low, &high, &flags);
}

void HintForUndefined(const ArmExceptionEntry &e, uint32_t word)
{
    char model[64];
    DescribeModel(model, sizeof model);
    // A breakpoint, but the call of newlib built for the microcontroller
    // profile: the processor is the wrong one.
    if (IsThumbOnlySemihostingCall(e, word) && !ArmFeatMicrocontroller) {
        SimHint("0x%x is the semihosting call of processors that run Thumb code only, which %s "
                "is not: give -cpu= the processor the program was built for (cortexm3, "
                "cortexm4, or cortexm4f with -vfp for hard float)%s",
                word, model, ArmSemihostFlag ? "" : ", and run the program with -semihost");
        return;
    }
    // A processor without ARM state: the program went there, commonly by
    // an interworking branch to an even address; the model is right.
    if (!e.from_thumb && ArmFeatNoArmState) {
        SimHint("%s runs Thumb code only, and 0x%x ran in ARM state, which it lacks: look for a "
                "branch to an address with bit 0 clear (BX or BLX to a register, a call through a "
                "function pointer, an assembler function without .thumb_func)",
                model, word);
        return;
    }
    if (IsUndefinedEverywhere(e, word))
        return;
    if (IsAdvancedSimd(e, word)) {
        SimHint("0x%x is an Advanced SIMD (NEON) instruction, which no processor model of the "
                "simulator executes: build the program without it (-mfpu=vfpv3-d16 in place of "
                "-mfpu=neon, for instance)",
                word);
        return;
    }
    const bool no_fpu = ArmFpuType == ARM_FPU_NONE;
    if (IsVfp(e, word) && no_fpu) {
        SimHint("0x%x is a VFP instruction and the processor has no VFP: add -vfp", word);
        return;
    }
    // Only the Cortex-M4's FPv4-SP among the models' VFPs that -cpu= names
    // has them (a VFP with them in single precision only gets the hint
    // below).
    if (IsFusedMultiplyAdd(e, word) && ArmFpuType >= ARM_FPU_VFP &&
        ArmFeatVfpFused == ARM_VFP_FUSED_NONE) {
        SimHint("0x%x is a fused multiply-add of VFPv4 (VFMA, VFMS, VFNMA or VFNMS), which the "
                "VFP of %s lacks: give -cpu= a processor whose VFP has them (cortexm4f with -vfp "
                "for -mfpu=fpv4-sp-d16), or build the program with -ffp-contract=off",
                word, model);
        return;
    }
    if (ArmFeatVfpSingleOnly && ArmFpuType >= ARM_FPU_VFP && IsDoublePrecisionVfp(e, word)) {
        SimHint("0x%x computes in double precision, which the single-precision VFP of %s "
                "lacks: build the program for that VFP (-mfpu=fpv4-sp-d16, whose code does its "
                "doubles in software)",
                word, model);
        return;
    }
    SimHint("%s does not execute 0x%x: give -cpu= the processor the program was built for "
            "(ostrix -help lists them)%s",
            model, word, no_fpu ? ", and -vfp if it uses the VFP" : "");
}

} // namespace

void ArmHintForStrayException(const ArmExceptionEntry &entry, uint32_t word)
{
    if (!entry.taken)
        return;
    // A semihosting call without -semihost: an SVC, or on processors that
    // run Thumb code only a BKPT, which raises the undefined-instruction
    // exception.
    if (!ArmSemihostFlag && ArmIsSemihostingCall(word, entry.from_thumb)) {
        SimHint("0x%x is a semihosting call (programs linked with rdimon.specs make them): "
                "run the program with -semihost",
                word);
        return;
    }
    if (entry.kind == ARM_EXC_SWI)
        return;
    // Outside the program's own code, or after a memory violation, the word
    // is most likely the program gone astray (data run as code, a return
    // through a lost address), not an instruction the model lacks.
    if (entry.kind == ARM_EXC_UNDEFINED && sim_state.memory_violations == 0 &&
        InLoadedCode(entry.from_pc))
        HintForUndefined(entry, word);
}

void ArmHintForExceptionLoop(uint32_t kind, uint32_t vector, bool thumb)
{
    char model[64];
    DescribeModel(model, sizeof model);
    const char *state = thumb ? "Thumb" : "ARM";
    SimHint("%s takes exceptions in %s state at the vectors from address 0: the %s vector at 0x%x "
            "needs a%s %s instruction that leads to the exception's handler (a branch, or a load "
            "of the PC)",
            model, state, ArmExceptionName(kind), vector, thumb ? "" : "n", state);
}

void ArmHintForAddressTableVector(uint32_t kind, uint32_t vector)
{
    char model[64];
    DescribeModel(model, sizeof model);
    SimHint("%s takes exceptions at the vectors from address 0 as the other ARM models do, not "
            "through a table of addresses: the %s vector at 0x%x needs a Thumb branch to the "
            "exception's handler",
            model, ArmExceptionName(kind), vector);
}
