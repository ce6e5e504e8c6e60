// The ARM option pass, processor selection and feature levels.
#include "arm/arm_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "arm/arm_config.h"
#include "arm/arm_exceptions.h"
#include "arm/arm_memory.h"
#include "arm/arm_regs.h"
#include "arm/arm_semihost.h"
#include "arm/arm_services.h"
#include "arm/arm_step.h"
#include "arm/cpumap.h"
#include "base/genexcerpt.h"
#include "base/genexit.h"
#include "base/gennumber.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "sim/hostlink.h"
#include "sim/loaderops.h"
#include "sim/simcommands.h"
#include "sim/simstate.h"

// Turns the command line and what the executable records about itself into one settled ARM
// processor: model, FPU type and feature flags. ArmParseOptions writes the user's choices into
// ArmOptions and the globals here, with "specified" marks that tell a choice from a default.
// SettleProcessorType then weighs those marks against ArmExecutable and derives the ArmFeat flags
// from the model through FeatureSet and ApplyFeatureSet. SelectProcessorType runs that step and
// sets up registers, entry point and interrupt state, so the options have to be parsed before it
// is called. The last functions serve a debugger connection: they record its feature level and
// translate target IDs into models and names it can use.
uint32_t ArmProcessorModel = ARM_MODEL_7TM;
uint32_t ArmFpuType = ARM_FPU_NONE;
int32_t ArmCoreId;
uint32_t ArmFeatLongMultiply;
uint32_t ArmFeatHalfword;
uint32_t ArmFeatSignedLoads;
uint32_t ArmFeatArmV5TE;
uint32_t ArmFeatPcPlus8;
uint32_t ArmFeatArmV6Media;
uint32_t ArmFeatDivide;
uint32_t ArmFeatArmV7;
uint32_t ArmFeatNoArmState;
uint32_t ArmFeatMicrocontroller;
uint32_t ArmFeatThumb2;
uint32_t ArmFeatBe8;
uint32_t ArmFeatUnaligned;
uint32_t ArmFeatBanking;
uint32_t ArmFeatVfpFused;
uint32_t ArmFeatVfpSingleOnly;
uint32_t ArmSemihostFlag;
uint32_t ArmNoCondFlag;
uint32_t ArmTrapNeverFlag;
uint32_t ArmDebugCpuType;
uint32_t ArmBankingOff;

// A cpu_type of -1 and an fpu_type of 0 mean that nothing is recorded; SettleProcessorType then
// fills in the type selected by option or default.
ArmExecutableInfo ArmExecutable = {-1, 0, 0};
ArmFeatureLevel ArmFeatureLevelRecord;
// Holds the -playdead loop of ArmParseOptions until it becomes 0. It is volatile because the loop
// never writes it: the change comes from outside, for example from an attached debugger, and each
// pass has to read memory again.
volatile int32_t ArmPlayDead = 1;

namespace {

const uint64_t kDefaultStack = 0xA0020000;

// The values are positional, so they have to follow the field order of ArmOptionState.
// ArmResetOptions copies the same constant, which keeps the state at start-up and after a reset
// alike.
const ArmOptionState kInitialOptions = {1, 0, 0, 0, 0, kDefaultStack, false, 0};

} // namespace

ArmOptionState ArmOptions = kInitialOptions;

// Puts back the start values of the option state and of the globals that options set directly.
// Most ArmFeat flags need no reset, since ApplyFeatureSet assigns them afresh whenever a processor
// is settled.
void ArmResetOptions(void)
{
    ArmOptions = kInitialOptions;
    ArmProcessorModel = ARM_MODEL_7TM;
    ArmFpuType = ARM_FPU_NONE;
    ArmSemihostFlag = 0;
    ArmNoCondFlag = 0;
    ArmTrapNeverFlag = 0;
    ArmDebugCpuType = 0;
    // ApplyFeatureSet does not touch this flag and SettleProcessorType only ever raises it, so
    // without this line it would carry over into the next run.
    ArmFeatThumb2 = 0;
    ArmExecutable = {-1, 0, 0};
}

namespace {

// Processor names of "-cpu=": model and, where the processor has one, its
// FPU (FPU type 1: FPA).
struct CpuName {
    // Compared with strcmp, so the spelling has to match exactly, case included.
    const char *name;
    uint32_t model;
    // 0 leaves ArmFpuType as it was; it does not clear it.
    uint32_t fpu;
};

// Order matters where two names share a model, because ArmModelName returns the first match: model
// 2 is reported as arm7tm, not microRAD, and model 9 as xscale, not strongarm2.
const CpuName kCpuNames[] = {
    {"arm6", 5, 0},       {"arm7", 0, 0},       {"arm7500fe", 0, 1}, {"arm7m", 1, 0},
    {"arm7tm", 2, 0},     {"microRAD", 2, 1},   {"arm8", 3, 0},      {"arm9", 6, 0},
    {"arm9e", 11, 0},     {"arm10", 7, 0},      {"strongarm", 4, 0}, {"xscale", 9, 0},
    {"strongarm2", 9, 0}, {"arm11", 10, 0},     {"arm11t2", 31, 0},  {"cortexm3", 37, 0},
    {"cortexm4", 54, 0},  {"cortexm4f", 68, 0}, {"cortexa8", 44, 0}, {"cortexa9", 48, 0},
    {"cortexr4", 45, 0},  {"cortexr4f", 69, 0}, {"feroceon", 41, 0}, {"pj4", 51, 0},
    {"pj4v6", 52, 0},
};

// Naming an FPU type also counts as asking for an FPU. With both marks set, a later -cpu= does not
// clear fpu_present, and a target ID does not replace the type. A later -nofpu still wins on
// presence, as it overwrites fpu_presence_value.
void SetFpuTypeOption(uint32_t type)
{
    ArmOptions.fpu_present = 1;
    ArmOptions.fpu_type_specified = 1;
    ArmOptions.fpu_presence_specified = 1;
    ArmOptions.fpu_presence_value = 1;
    ArmFpuType = type;
}

// "__qvx_targetID_<n>": model from bits 3-0 and 19-16, FPU from bits 7-4.
bool SelectByTargetId(const char *digits)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(digits, &end, 10);
    // An empty string, trailing characters, a value that overflows strtoull (seen through errno,
    // which is why it is cleared first) and anything wider than 32 bits are refused before a
    // global changes.
    if (!*digits || *end || errno || n > 0xFFFFFFFFull)
        return false;
    // The model number is split into two nibbles. For example 137221 is 0x21805: bits 3-0 give 5
    // and bits 19-16 give 2, so the model is 0x25, or 37, and the FPU field is 0. Bits 15-8 are
    // not looked at here.
    ArmProcessorModel = (uint32_t)((n & 0xF) | ((n >> 16) & 0xF) << 4);
    const uint32_t fpu = (uint32_t)((n >> 4) & 0xF);
    if (fpu != 0) {
        // Type and presence are guarded separately: after -nofpu the ID may still supply the type,
        // but it does not switch the FPU back on.
        if (!ArmOptions.fpu_type_specified)
            ArmFpuType = fpu;
        if (!ArmOptions.fpu_presence_specified)
            ArmOptions.fpu_present = 1;
    }
    return true;
}

// Returns false with model and FPU untouched when nothing matches; ArmParseOptions then reports
// the argument.
bool SelectByName(const char *name)
{
    static const char kTargetIdPrefix[] = "__qvx_targetID_";
    // sizeof counts the terminating NUL, so the - 1 makes the pointer land on the first digit
    // after the prefix.
    if (gen_strcaseprefix(name, kTargetIdPrefix))
        return SelectByTargetId(name + sizeof kTargetIdPrefix - 1);
    for (const CpuName &c : kCpuNames) {
        if (std::strcmp(c.name, name) != 0)
            continue;
        ArmProcessorModel = c.model;
        if (c.fpu) {
            ArmFpuType = c.fpu;
            // ArmParseOptions has just cleared fpu_present for this -cpu=, so a processor with its
            // own FPU has to switch it on again, unless -fpu or -nofpu has already decided.
            if (!ArmOptions.fpu_presence_specified)
                ArmOptions.fpu_present = 1;
        }
        return true;
    }
    return false;
}

} // namespace

// Returns the first table name of a model, or null for a model that -cpu= has no name for, such as
// 55. The string is a literal of the table, so the caller must not free it.
const char *ArmModelName(uint32_t model)
{
    for (const CpuName &c : kCpuNames) {
        if (c.model == model)
            return c.name;
    }
    return nullptr;
}

namespace {

// A numeric option argument, read as the simulator commands read theirs
// (base from its prefix); false when absent or not wholly a number. A value
// beyond 64 bits gives the nearest 64-bit limit, which every option's range
// then refuses.
bool NumberArgument(const char *text, uint64_t *out)
{
    int64_t v = 0;
    // A clamped value counts as success here, so callers have to check their own range. A negative
    // number does not slip through either: -1 becomes 0xFFFFFFFFFFFFFFFF after the cast, above
    // each option's upper limit. The output is written only on success.
    if (gen_arg_number(text, INT64_MIN, INT64_MAX, &v) == GEN_ARG_NOT_A_NUMBER)
        return false;
    *out = (uint64_t)v;
    return true;
}

// -timer read a period with a leading 0 as octal (010 was 8) before it
// took the timer command's reader, which reads it as decimal (010 is 10):
// a run that counted on the octal one is told which it gets, and how to
// write the one it had.
void TellTimerOctalGone(const char *arg, const char *text)
{
    const char *digits = text[0] == '+' ? text + 1 : text;
    // Only a 0 followed by nothing but octal digits could have been read as octal. A lone 0, "08"
    // and "0x10" all return here without a message.
    if (digits[0] != '0' || digits[1] == '\0' || digits[std::strspn(digits, "01234567")] != '\0')
        return;
    // The two conversions below are only a probe, so the caller's errno is put back after them.
    const int saved_errno = errno;
    errno = 0;
    const unsigned long long octal = std::strtoull(digits, nullptr, 8);
    const unsigned long long decimal = std::strtoull(digits, nullptr, 10);
    const bool fits = errno == 0;
    errno = saved_errno;
    // Nothing to tell when both readings agree, as for 007, or when either overflows. For 010 the
    // readings are 8 and 10, and the warning suggests writing 8.
    if (!fits || octal == decimal)
        return;
    gen_warning("%s %s is read as %llu cycles (decimal; a leading 0 is padding), no longer as "
                "octal %llu; write %s %llu for %llu",
                arg, gen_excerpt_word(text).c_str(), decimal, octal, arg, octal, octal);
}

} // namespace

// Prints the list and then ends the run: status 0 is for a list the user asked for, any other
// value is the exit status after a mistake.
void ArmUsage(int32_t status)
{
    gen_message_raw("Usage: ostrix [options] file\n");
    gen_message_raw("options:\n");
    gen_message_raw("    -cpu=arm6           ARM6 simulation mode\n");
    gen_message_raw("    -cpu=arm7           ARM7 simulation mode\n");
    gen_message_raw("    -cpu=arm7m          ARM7M simulation mode\n");
    gen_message_raw("    -cpu=arm7tm         ARM7TM simulation mode\n");
    gen_message_raw("    -cpu=arm8           ARM8 simulation mode\n");
    gen_message_raw("    -cpu=arm9           ARM9 simulation mode\n");
    gen_message_raw("    -cpu=arm9e          ARM9E simulation mode\n");
    gen_message_raw("    -cpu=arm10          ARM10 simulation mode\n");
    gen_message_raw("    -cpu=microRAD       microRAD simulation mode\n");
    gen_message_raw("    -cpu=strongarm      StrongARM simulation mode\n");
    gen_message_raw("    -cpu=xscale         XScale simulation mode\n");
    gen_message_raw("    -cpu=arm11          ARM11 simulation mode\n");
    gen_message_raw("    -cpu=arm11t2        ARM11T2 simulation mode\n");
    gen_message_raw("    -cpu=cortexm3       Cortex-M3 simulation mode\n");
    gen_message_raw("    -cpu=cortexm4       Cortex-M4 simulation mode\n");
    gen_message_raw("    -cpu=cortexm4f      Cortex-M4F simulation mode\n");
    gen_message_raw("    -cpu=cortexr4       Cortex-R4 simulation mode\n");
    gen_message_raw("    -cpu=cortexa8       Cortex-A8 simulation mode\n");
    gen_message_raw("    -cpu=cortexa9       Cortex-A9 simulation mode\n");
    gen_message_raw("    -cpu=feroceon       Feroceon simulation mode\n");
    gen_message_raw("    -cpu=pj4            PJ4 simulation mode\n");
    gen_message_raw("    -cpu=pj4v6          PJ4v6 simulation mode\n");
    gen_message_raw("    -C <cmd> <arg>      Send command to target\n");
    gen_message_raw("    -fpu                Simulate with floating point unit (default)\n");
    gen_message_raw("    -nofpu              Simulate without floating point unit\n");
    gen_message_raw("    -help               Print this list\n");
    gen_message_raw("    -rom                Enable rom mode (base chip simulation)\n");
    gen_message_raw("    -no_stack_read_checks\n"
                    "                        Turn off the stack-read check. On by default, it reports a read of\n"
                    "                        a popped stack frame: below the stack pointer, within the\n"
                    "                        program's .stack section while the stack pointer lies in it, at or\n"
                    "                        above the lowest stack pointer the program has had there\n"
                    "                        (\"Nondeterministic read from stack beyond stack pointer at 0x...\";\n"
                    "                        the run goes on and exits with status 1): an interrupt may push its\n"
                    "                        frame below the stack pointer at any moment, so what such a read\n"
                    "                        finds is chance. Memory below every stack pointer the program has\n"
                    "                        had (a heap that grows up into the section below the stack), of the\n"
                    "                        section while the stack runs elsewhere, or of its part below the\n"
                    "                        stack area that newlib's start-up laid out at its SYS_HEAPINFO call\n"
                    "                        (where its heap lies) is data\n");
    gen_message_raw("    -V                  Print version of simulator\n");
    if (status == 0)
        gen_exit_success();
    else
        gen_exit_hook(status);
}

// Handles the ARM options and sets each argv entry it uses to null, so that a later pass over the
// same array finds only what is left; entries already null are skipped. Mistakes are reported as
// they are met but end the run only after the loop, so one run shows them all. A mistake that
// calls for the usage list outranks a refusal, and both outrank -help.
void ArmParseOptions(int32_t argc, char **argv)
{
    // An FPU is the default only as long as no -cpu= is given; see the branch for that option.
    ArmOptions.fpu_present = 1;
    ArmFeatThumb2 = 0;
    SetDebugFlag(93, true);
    bool help = false;
    bool bad = false;
    // A refusal whose line says all there is to say, the forms accepted
    // included: the usage list would bury it.
    bool refused = false;

    for (int32_t i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (!arg || arg[0] != '-')
            continue;
        // Branches that leave an argument for another pass set this back to false.
        bool consumed = true;
        if (gen_strprefix(arg, "-cpu=")) {
            ArmOptions.cpu_specified = 1;
            // A named processor has no FPU unless its table entry, its target ID or an option says
            // so. "-fpu -cpu=arm9" and "-cpu=arm9 -fpu" both keep the FPU, while "-cpu=arm9" alone
            // drops it.
            if (!ArmOptions.fpu_presence_specified)
                ArmOptions.fpu_present = 0;
            if (!SelectByName(arg + 5)) {
                gen_error("%s: no such processor model; the list below names them (-cpu=arm7tm "
                          "for ARMv4T, -cpu=arm9e for ARMv5TE, -cpu=cortexa8 for ARMv7-A)",
                          gen_excerpt(arg).c_str());
                bad = true;
            }
        } else if (!std::strcmp(arg, "-fpu") || !std::strcmp(arg, "-nofpu")) {
            // The second character is f for -fpu and n for -nofpu.
            const uint32_t on = arg[1] == 'f';
            ArmOptions.fpu_present = on;
            ArmOptions.fpu_presence_specified = 1;
            ArmOptions.fpu_presence_value = on;
        } else if (!std::strcmp(arg, "-fpa10")) {
            SetFpuTypeOption(ARM_FPU_FPA);
        } else if (!std::strcmp(arg, "-vfp")) {
            SetFpuTypeOption(ARM_FPU_VFP);
        } else if (!std::strcmp(arg, "-nocond")) {
            ArmNoCondFlag = 1;
        } else if (!std::strcmp(arg, "-debugcputype")) {
            ArmDebugCpuType = 1;
        } else if (!std::strcmp(arg, "-trap_never")) {
            ArmTrapNeverFlag = 1;
        } else if (!std::strcmp(arg, "-thumb2")) {
            ArmFeatThumb2 = 1;
        } else if (!std::strcmp(arg, "-timer")) {
            // The period as the "timer" command reads its own.
            const char *text = i + 1 < argc ? argv[i + 1] : nullptr;
            int64_t period = 0;
            if (text)
                TellTimerOctalGone(arg, text);
            const GenArgNumber got = ReadInterruptPeriod(text, 1, &period);
            if (got == GEN_ARG_NUMBER) {
                ArmSetInterruptTimer((int32_t)period, 0);
            } else {
                if (!text)
                    gen_error("%s needs a number of cycles after it (decimal digits, or 0x and "
                              "hexadecimal ones)",
                              arg);
                else
                    gen_error("%s %s: %s", arg, gen_excerpt_word(text).c_str(),
                              got == GEN_ARG_NOT_A_NUMBER ? kInterruptPeriodSyntax
                                                          : kInterruptPeriodRange);
                refused = true;
            }
            if (text) {
                // This clears the option itself. After the i++ the common step at the end of the
                // loop clears its argument, which is therefore not parsed as an option even if it
                // begins with a dash.
                argv[i] = nullptr;
                i++;
            }
        } else if (!std::strcmp(arg, "-sp") || !std::strcmp(arg, "-page") ||
                   !std::strcmp(arg, "-heap_ceiling") || !std::strcmp(arg, "-memory_ceiling")) {
            uint64_t value = 0;
            const char *text = i + 1 < argc ? argv[i + 1] : nullptr;
            if (!NumberArgument(text, &value)) {
                if (text)
                    gen_error("%s %s: not a number", arg, gen_excerpt_word(text).c_str());
                else
                    gen_error("%s needs a number after it", arg);
                bad = true;
            } else if (arg[1] == 's') {
                // A value cut to 32 bits would start the stack somewhere
                // the user never asked for.
                if (value > 0xFFFFFFFFull) {
                    gen_error("%s %s: a stack address is 0 to 0xFFFFFFFF", arg,
                              gen_excerpt(text).c_str());
                    bad = true;
                } else {
                    // The procedure call standard keeps the stack pointer a
                    // multiple of 8 at every call, and a C library's
                    // start-up takes the stack as given: from an odd one
                    // every doubleword access of the program faults.
                    // Rounded down, "-sp 0xFFFFFFFF" gets what it asks for,
                    // the top of memory, and the stack stays below the
                    // address given. Every user of the value (the argument
                    // block, SYS_HEAPINFO's stack base and the stack area's
                    // bottom, the register at the entry) reads it rounded.
                    ArmOptions.initial_sp = value & ~uint64_t{7};
                    // A separate mark is needed because 0 is a valid stack address and could not
                    // stand for "not given".
                    ArmOptions.initial_sp_given = true;
                    // The user hears of it only when rounding changed something: 0xFFFFFFFF
                    // becomes 0xFFFFFFF8 and warns, 0x20000 passes silently.
                    if (value != ArmOptions.initial_sp)
                        gen_warning("%s %s: rounded down to 0x%llx, as the stack pointer must "
                                    "be a multiple of 8 at each call; -sp <address> with a "
                                    "multiple of 8 starts the stack where given",
                                    arg, gen_excerpt(text).c_str(),
                                    static_cast<unsigned long long>(ArmOptions.initial_sp));
                }
            } else if (arg[1] == 'h' || arg[1] == 'm') {
                // Ceilings in MiB, up to the whole 32-bit address space.
                if (value < 1 || value > 4096) {
                    gen_error("%s %s: a size in MiB from 1 to 4096", arg, gen_excerpt(text).c_str());
                    bad = true;
                } else if (arg[1] == 'h') {
                    // MiB to bytes. The largest size, 4096, gives 0x100000000, which no longer
                    // fits 32 bits, so the shift is done on the 64-bit value.
                    ArmOptions.heap_ceiling = value << 20;
                } else {
                    sim_state.memory_ceiling = value << 20;
                }
            } else if (value < 16 || value > 0x40000000 || (value & (value - 1)) != 0) {
                gen_error("%s %s: a page size is a power of two from 16 to 0x40000000", arg,
                          gen_excerpt(text).c_str());
                bad = true;
            } else {
                sim_page_size = (int32_t)value;
            }
            if (text) {
                argv[i] = nullptr;
                i++;
            }
        } else if (!std::strcmp(arg, "-A7") || gen_strprefix(arg, "-A7 ")) {
            // The -A options set the model without setting cpu_specified, so a processor type
            // recorded in the executable replaces it in SettleProcessorType. A model from -cpu= is
            // kept.
            ArmProcessorModel = 0;
        } else if (!std::strcmp(arg, "-A7M")) {
            ArmProcessorModel = 1;
        } else if (!std::strcmp(arg, "-A7T")) {
            ArmProcessorModel = 2;
        } else if (!std::strcmp(arg, "-A8")) {
            ArmProcessorModel = 3;
        } else if (!std::strcmp(arg, "-ASA")) {
            // Has to stay after the exact -A forms, since it catches every other option that
            // begins with -A.
            ArmProcessorModel = 4;
        } else if (arg[1] == 'A') {
            gen_error("%s: no such processor option (-A7, -A7M, -A7T, -A8 or -ASA)",
                      gen_excerpt(arg).c_str());
            bad = true;
        } else if (!std::strcmp(arg, "-shm")) {
            // Raises only a page size of 4096. Another size from an earlier -page is kept, and a
            // later -page replaces the 64 KiB set here.
            if (sim_page_size == 4096)
                sim_page_size = 0x10000;
            consumed = false;  // the simulator's own pass sees it too
        } else if (!std::strcmp(arg, "-playdead")) {
            while (ArmPlayDead)
                sleep(1);
        } else if (!std::strcmp(arg, "-semihost")) {
            ArmSemihostFlag = 1;
            sim_state.alloc_on_access = true;
        } else if (!std::strcmp(arg, "-help") || !std::strcmp(arg, "-h")) {
            help = true;
        } else {
            consumed = false;
        }
        if (consumed)
            argv[i] = nullptr;
    }

    // A mistake in the processor options is an error (status 1); asking for
    // the list is not.
    if (bad)
        ArmUsage(1);
    else if (refused)
        gen_exit_hook(1);
    else if (help)
        ArmUsage(0);
}

uint64_t ArmInitialStackPointer(void)
{
    return ArmOptions.initial_sp_given ? ArmOptions.initial_sp : kDefaultStack;
}

namespace {

// Feature sets of the processor models.
enum : uint32_t {
    F_LONGMUL = 1,
    F_HALF = 2,
    F_SIGNED = 4,
    F_V5TE = 8,
    F_PC8 = 16,
    F_MEDIA = 32,
    F_DIV = 64,
    F_V7 = 128,
    F_NO_ARM_STATE = 256,
    // A VFP of VFPv4 or later, with the fused multiply-accumulates; with
    // F_FUSED_DOUBLE for doubles too, otherwise single precision only.
    F_FUSED = 512,
    // Set together with F_FUSED, not instead of it; ApplyFeatureSet tests this bit first.
    F_FUSED_DOUBLE = 1024,
    // A VFP of single precision only, with D0-D15 (S0-S31) alone.
    F_SINGLE_D16 = 2048,
    F_MICROCONTROLLER = 4096,
    // Returned alone for an unknown model. It cannot be 0, because the empty set is valid: models
    // 0 and 5 have none of these features.
    F_ILLEGAL = 0x80000000,
};

// The microcontroller profile: Thumb code only, with its own system.
const uint32_t kM = F_NO_ARM_STATE | F_MICROCONTROLLER;
// Each level contains the one before: kV4 is 7, kV5 is 15, kV6 is 63 and kV7 is 255. A bit added
// to one level therefore reaches all the later ones.
const uint32_t kV4 = F_SIGNED | F_HALF | F_LONGMUL;
const uint32_t kV5 = F_V5TE | kV4;
const uint32_t kV6 = F_MEDIA | F_PC8 | kV5;
const uint32_t kV7 = F_V7 | F_DIV | kV6;

// Maps a model number to its F_ bits. A model added to kCpuNames needs a case here too, or
// SettleProcessorType falls back to the ARM7TM.
uint32_t FeatureSet(uint32_t model)
{
    switch (model) {
    case 0: case 5:
        return 0;
    case 1:
        return F_LONGMUL;
    case 2: case 3: case 4: case 6: case 12: case 13: case 14: case 16:
        return kV4;
    case 7: case 8: case 9: case 11: case 15: case 17: case 18: case 19: case 20: case 21:
    case 22: case 23: case 24: case 41:
        return kV5;
    case 10: case 31:
        return kV6;
    case 52:
        return F_DIV | kV6;
    // VFPv3 where they have a VFP: Cortex-A8, A9, R4, R5, R7, R8, PJ4 and
    // the generic Cortex-A and Cortex-R.
    case 51: case 44: case 45: case 48: case 58: case 63: case 64: case 65: case 69: case 75:
    case 77: case 78: case 79: case 80: case 83: case 128:
        return kV7;
    // VFPv4 (Cortex-A5, A7, A12, A15, A17) and the floating point of the
    // ARMv8 processors.
    case 55: case 56: case 66: case 70: case 71: case 72: case 73: case 74: case 81: case 82:
    case 91: case 92: case 93: case 95: case 109: case 110: case 111: case 129: case 130:
    case 131: case 132: case 133: case 134: case 135: case 151: case 152:
        return F_FUSED | F_FUSED_DOUBLE | kV7;
    // Single precision only: FPv4-SP of the Cortex-M4 (the only unit it
    // has, with -vfp as for the Cortex-M4F) and FPv5-SP of the Cortex-M33
    // and M35P.
    case 54: case 68: case 90: case 94:
        return kM | F_FUSED | F_SINGLE_D16 | kV7;
    // Cortex-M55 and M85: ARMv8.1-M floating point with doubles.
    case 149: case 150:
        return kM | F_FUSED | F_FUSED_DOUBLE | kV7;
    // The Cortex-M3 starts from kV4 and adds divide and F_PC8 one by one, since kV7 would also
    // bring F_V5TE, F_MEDIA and F_V7.
    case 37:
        return kM | F_DIV | F_PC8 | kV4;
    default:
        return F_ILLEGAL;
    }
}

// Assigns each flag both ways, so nothing of an earlier processor lingers. ArmFeatBe8 and
// ArmFeatUnaligned do not follow from the set; they are cleared here, and SettleProcessorType has
// to work them out after this call.
void ApplyFeatureSet(uint32_t set)
{
    ArmFeatLongMultiply = (set & F_LONGMUL) != 0;
    ArmFeatHalfword = (set & F_HALF) != 0;
    ArmFeatSignedLoads = (set & F_SIGNED) != 0;
    ArmFeatArmV5TE = (set & F_V5TE) != 0;
    ArmFeatPcPlus8 = (set & F_PC8) != 0;
    ArmFeatArmV6Media = (set & F_MEDIA) != 0;
    ArmFeatDivide = (set & F_DIV) != 0;
    ArmFeatArmV7 = (set & F_V7) != 0;
    ArmFeatNoArmState = (set & F_NO_ARM_STATE) != 0;
    ArmFeatMicrocontroller = (set & F_MICROCONTROLLER) != 0;
    // Double has to be tested first: its sets carry F_FUSED as well and would otherwise come out
    // as single precision only.
    ArmFeatVfpFused = (set & F_FUSED_DOUBLE) ? ARM_VFP_FUSED_DOUBLE
                      : (set & F_FUSED)      ? ARM_VFP_FUSED_SINGLE
                                             : ARM_VFP_FUSED_NONE;
    ArmFeatVfpSingleOnly = (set & F_SINGLE_D16) != 0;
    ArmFeatBe8 = 0;
    ArmFeatUnaligned = 0;
}

} // namespace

// Settles model and FPU from three sources: an explicit option wins, then what the executable
// records, then the default. Where the executable records nothing, the chosen value is written
// into ArmExecutable. The feature flags are derived only after that, from the final model.
void SettleProcessorType(void)
{
    const uint32_t old_model = ArmProcessorModel;
    const uint32_t old_fpu = ArmFpuType;
    ArmExecutableInfo &exe = ArmExecutable;

    // An executable marked 7 is accepted as one for model 9 when that model is selected. This has
    // to come before the comparison, which would otherwise see a mismatch or, without -cpu=, go
    // back to model 7.
    if (ArmProcessorModel == 9 && exe.cpu_type == 7)
        exe.cpu_type = 9;
    // The comparison is made only with -debugcputype, and model 0 against an executable of type 5
    // is let pass. After the warning both values stay as they were, so the model given by option
    // is the one simulated.
    if (ArmDebugCpuType && ArmOptions.cpu_specified && exe.cpu_type != (int32_t)ArmProcessorModel &&
        !(ArmProcessorModel == 0 && exe.cpu_type == 5)) {
        gen_warning("Mismatched cpu type: %d in executable, %d specified\n", exe.cpu_type,
                    ArmProcessorModel);
    } else if (exe.cpu_type == -1) {
        exe.cpu_type = (int32_t)ArmProcessorModel;
    } else if (!ArmOptions.cpu_specified) {
        ArmProcessorModel = (uint32_t)exe.cpu_type;
    }

    // Applies the last explicit -fpu, -nofpu or FPU type option over whatever a processor name or
    // target ID left in fpu_present.
    if (ArmOptions.fpu_presence_specified)
        ArmOptions.fpu_present = ArmOptions.fpu_presence_value;
    if (ArmDebugCpuType && ArmOptions.fpu_type_specified && ArmFpuType != exe.fpu_type) {
        gen_warning("Mismatched fpu type: %d in executable, %d specified\n", exe.fpu_type,
                    ArmFpuType);
    } else if (exe.fpu_type == 0) {
        exe.fpu_type = ArmFpuType;
    } else if (!ArmOptions.fpu_type_specified) {
        ArmFpuType = exe.fpu_type;
    }
    // Presence decides over type. An FPU that is present but has no type becomes a VFP, and
    // without an FPU the type is dropped, so "-vfp -nofpu" ends with ARM_FPU_NONE.
    if (ArmOptions.fpu_present && ArmFpuType == ARM_FPU_NONE)
        ArmFpuType = ARM_FPU_VFP;
    else if (!ArmOptions.fpu_present)
        ArmFpuType = ARM_FPU_NONE;

    uint32_t set = FeatureSet(ArmProcessorModel);
    if (set == F_ILLEGAL) {
        gen_warning("Illegal processor type: defaulting to ARM_7TM\n");
        ArmProcessorModel = ARM_MODEL_7TM;
        // The set has to be looked up again, or ApplyFeatureSet would be given F_ILLEGAL and clear
        // the features that the fallback model does have.
        set = FeatureSet(ArmProcessorModel);
    }
    ApplyFeatureSet(set);
    if (ArmProcessorModel == ARM_MODEL_VE)
        exe.cpu_type = ARM_MODEL_VE;

    // Looked up only now, so that the core ID belongs to the final model, the fallback included.
    ArmCoreId = CpuMapLookupCore(CPUMAP_ARCH_ARM, (int32_t)ArmProcessorModel);
    // The executable can switch Thumb-2 on but not off, so -thumb2 holds whatever these flags say.
    if (exe.elf_flags & 0x01000000)
        ArmFeatThumb2 = 1;
    // Has to follow ApplyFeatureSet, which clears ArmFeatBe8.
    if (exe.elf_flags & 0x00800000)
        ArmFeatBe8 = 1;
    if (sim_state.opts.w_option || ArmFpuType == ARM_FPU_FPA) {
        SetDebugFlag(90, false);
        SetDebugFlag(91, false);
    }
    // Depends on ArmFeatPcPlus8, so it is possible for the kV6 and kV7 models and the Cortex-M3,
    // unless debug flag 106 turns it off.
    ArmFeatUnaligned = ArmFeatPcPlus8 && !DebugFlag(106);
    // Compared with the values at entry, so a connected debugger is told only when this call
    // really changed the model or FPU type.
    if (sim_state.debugger_connected && (ArmProcessorModel != old_model || ArmFpuType != old_fpu))
        DbservInfoChanged();
}

namespace {

// Set by SelectProcessorType and never cleared, not even by ArmResetOptions.
bool processor_started = false;

} // namespace

bool ArmProcessorStarted(void)
{
    return processor_started;
}

// Settles the processor and brings the simulated machine to its start state. The registers are
// reset before the program counter and stack pointer are written, so that the reset cannot undo
// the start values.
void SelectProcessorType(void)
{
    SettleProcessorType();
    processor_started = true;
    sim_state.current_pid = SIM_PROCESS_ID;
    const uint32_t sp = (uint32_t)ArmInitialStackPointer();

    ResetArmRegisters();
    ArmSemihostReset();

    // Three ways to start. Normally the stack page is allocated and the program begins at its
    // entry point. With reset_start and use_entry it begins there too, but no stack page is
    // allocated. With reset_start alone execution begins at address 0, and the stack pointer stays
    // as ResetArmRegisters left it.
    if (!sim_state.reset_start || sim_state.use_entry) {
        if (!sim_state.reset_start)
            arm_memory_port.allocate_page(sp);
        // An entry address with bit 0 set starts in Thumb state.
        const uint32_t entry = arm_services.entry + (uint32_t)SimPicBase();
        if (entry & 1)
            ArmWriteCpsr(ArmReadCpsr() | ARM_CPSR_T);
        // Bit 0 selects the state and is not part of the address: an entry of 0x8001 sets the T
        // bit and starts at 0x8000.
        ArmWritePc(entry & ~1u);
        ArmSetReg(ARM_REG_SP, sp);
    } else {
        ArmWritePc(0);
    }

    ArmInterruptPending[0] = 0;
    ArmInterruptPending[1] = 0;
    ArmInterruptsActive = 0;
    ArmEventRegister = false;
    // Instructions lie at even addresses, so this odd value cannot equal the address of a real
    // one.
    ArmLastPc = 0xFFFFFFFF;
    ArmInstructionCount = 0;
}

// Fills the record from scratch: flags[k] is set when the level reaches kThresholds[k]. Level 5
// sets flags 0 to 4. There is no threshold of 6, so level 6 sets the same flags, and level 7 adds
// flags[5]. The record must not be null.
void SetFeatureLevel(int32_t level, ArmFeatureLevel *record)
{
    static const int32_t kThresholds[12] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13};
    *record = {};
    record->level = (uint32_t)level;
    for (int k = 0; k < 12; k++)
        record->flags[k] = level >= kThresholds[k];
}

namespace {

const uint32_t kArmFamily = 0x18;

} // namespace

// Replaces models 3 to 7 by the ARM7TM for a debugger that is not known to be recent, and returns
// IDs of other families unchanged. The ID holds the model in bits 3-0 and 19-16, the FPU in bits
// 7-4 and the family in bits 15-8. 0x21875 splits into family 0x18, FPU 7 and model 37, and is put
// together again as the same value.
uint32_t ArmAdjustTargetId(uint32_t target_id, const ArmFeatureLevel *flags)
{
    const uint32_t family = (target_id >> 8) & 0xFF;
    if (family != kArmFamily)
        return target_id;
    uint32_t model = (target_id & 0xF) | ((target_id >> 16) & 0xF) << 4;
    const uint32_t fpu = (target_id >> 4) & 0xF;
    // flags[4] means a feature level of at least 5. Null flags or a missing debugger_knows_cpu
    // callback count as not recent, so the replacement is then made.
    const bool modern = flags && flags->flags[4] && arm_services.debugger_knows_cpu &&
                        arm_services.debugger_knows_cpu("ARM_CORTEXR5F");
    if (!modern && model >= 3 && model <= 7)
        model = ARM_MODEL_7TM;
    return (family << 8) | (fpu << 4) | (model & 0xF) | ((model >> 4) & 0xF) << 16;
}

// Turns a target ID into an upper-case name with an ARM_ prefix, after the same adjustment as
// ArmAdjustTargetId. Returns null for another family or a model the CPU map does not name. The
// result lies in a static buffer that the next call overwrites, so a caller that keeps it has to
// copy it.
const char *CpuModelByName(uint32_t target_id, const ArmFeatureLevel *flags)
{
    static char name[64];
    const uint32_t adjusted = ArmAdjustTargetId(target_id, flags);
    if (((adjusted >> 8) & 0xFF) != kArmFamily)
        return nullptr;
    const int32_t model = (int32_t)((adjusted & 0xF) | ((adjusted >> 16) & 0xF) << 4);
    const char *shortname = CpuMapShortName(CPUMAP_ARCH_ARM, model);
    if (!shortname)
        return nullptr;
    // Drops a leading "arm" so that it does not appear twice: arm7tm gives ARM_7TM, while cortexm3
    // gives ARM_CORTEXM3.
    if (gen_strcaseprefix(shortname, "arm"))
        shortname += 3;
    size_t n = 0;
    for (const char *p = "ARM_"; *p; p++)
        name[n++] = *p;
    // n + 1 keeps one byte free for the terminating NUL, so a longer name is cut short. Only a to
    // z are converted, whatever the locale.
    for (const char *p = shortname; *p && n + 1 < sizeof name; p++)
        name[n++] = (char)(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p);
    name[n] = '\0';
    return name;
}
