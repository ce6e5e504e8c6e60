// Defaults of the neighbouring services the core calls.
#include "arm/arm_services.h"

#include "arm/arm_fpa.h"
#include "arm/arm_regs.h"
#include "disasm/disarm.h"
#include "sim/dbprofile.h"

namespace {

ArmCoreServices DefaultServices(void)
{
    // Value-initialisation nulls every slot not set below, so those services count as absent, and
    // leaves heap_start and entry at 0.
    ArmCoreServices services = {};
    services.fetch = ArmDirectFetch;
    services.fpa_read_word = ArmFpaReadDebugWord;
    services.fpa_write_word = ArmFpaWriteDebugWord;
    services.pc_sample = SimPcSample;
    return services;
}

// Must stay defined above arm_services, which copies it: dynamic initialisation within one source
// file runs in order of definition.
const ArmCoreServices kDefaultServices = DefaultServices();

} // namespace

ArmCoreServices arm_services = kDefaultServices;
ArmStackQuiet arm_stack_quiet;

void ResetArmCoreServices(void)
{
    // Overwrites the whole structure, so the loader's heap_start, entry and command_line go too,
    // not just the hooks.
    arm_services = kDefaultServices;
    arm_stack_quiet = {};
}

void ArmDirectFetch(uint32_t address, int32_t want_text, char *text)
{
    if (DecodeInstruction(address, want_text, text, 0) >= 0)
        return;
    ResetDecodedInstruction(&ArmCurrentInstruction);
    ArmCurrentInstruction.address = address;
    // Condition 14 passes the step's condition test whatever the flags are.
    ArmCurrentInstruction.cond = 14;
    ArmCurrentInstruction.thumb = ArmInThumbState() ? 1 : 0;
    ArmCurrentInstruction.length = ArmInThumbState() ? 2 : 4;
}
