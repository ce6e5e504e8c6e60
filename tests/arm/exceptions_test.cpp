// Exception entry, interrupt lines and the undefined-instruction exception.
#include "arm_fixture.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "arm/arm_exceptions.h"
#include "arm/arm_ldst.h"
#include "arm/arm_options.h"
#include "arm/arm_services.h"
#include "sim/simexec.h"
#include "sim/simstate.h"

namespace {

class ExceptionTest : public ArmCoreTest {};

TEST_F(ExceptionTest, IrqFromUserMode)
{
    ArmWriteCpsr(0x10);
    ArmWritePc(0x8000);
    ArmCurrentPc = 0x8000;
    ArmInterruptPending[0] = 1;
    EXPECT_TRUE(ArmRaiseInterrupt(0));
    EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_IRQ], 0x10u);
    EXPECT_EQ(ArmReadCpsr(), 0x92u);
    EXPECT_EQ(ArmRegisterFile[61], 0x8004u);  // r14_irq
    EXPECT_EQ(ArmReadPc(), 0x18u);
    EXPECT_EQ(ArmPcWritten, 1u);
    EXPECT_EQ(ArmInterruptPending[0], 0u);
}

TEST_F(ExceptionTest, MaskedIrqStaysPending)
{
    ArmWriteCpsr(0x10 | ARM_CPSR_I);
    ArmWritePc(0x8000);
    ArmInterruptPending[0] = 1;
    EXPECT_FALSE(ArmRaiseInterrupt(0));
    EXPECT_EQ(ArmReadCpsr(), 0x90u);
    EXPECT_EQ(ArmReadPc(), 0x8000u);
    EXPECT_EQ(ArmInterruptPending[0], 1u);
}

TEST_F(ExceptionTest, FiqMasksBothLinesAndBanksR8ToR14)
{
    ArmWriteCpsr(0x10 | ARM_CPSR_N);
    ArmWritePc(0x8000);
    ArmInterruptPending[1] = 1;
    EXPECT_TRUE(ArmRaiseInterrupt(1));
    EXPECT_EQ(ArmReadCpsr(), ARM_CPSR_N | 0xD1u);
    EXPECT_EQ(ArmReadPc(), 0x1Cu);
    for (uint32_t r = 8; r <= 14; r++)
        EXPECT_EQ(ArmPhysicalRegister(r), r + 41);
}

TEST_F(ExceptionTest, InterruptWaitsAtTheSystemCallEntry)
{
    ArmWriteCpsr(0x10);
    sim_state.syscall_entry = 0x9000;
    sim_state.syscall_entry_present = true;
    ArmCurrentPc = 0x9000;
    ArmInterruptPending[0] = 1;
    EXPECT_FALSE(ArmRaiseInterrupt(0));
    EXPECT_EQ(Mode(), 0x10u);
    ArmCurrentPc = 0x9004;
    EXPECT_TRUE(ArmRaiseInterrupt(0));
}

TEST_F(ExceptionTest, EntryClearsTheItStateAndTheSpsrKeepsIt)
{
    const uint32_t cpsr = 0x10 | ARM_CPSR_T | 0x0600FC00;
    ArmWriteCpsr(cpsr);
    ArmWritePc(0x8000);
    ArmTakeException(ARM_EXC_UNDEFINED, -1);
    EXPECT_EQ(ArmReadCpsr() & ARM_CPSR_IT_MASK, 0u);
    EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_UND], cpsr);
    EXPECT_EQ(ArmGetReg(14), 0x8002u);  // Thumb: PC + 2
    EXPECT_EQ(ArmReadCpsr() & ARM_CPSR_T, 0u);
}

TEST_F(ExceptionTest, ThumbSwiWithoutSemihosting)
{
    ArmWriteCpsr(0x10 | ARM_CPSR_T);
    ArmWritePc(0x8000);
    memory().Put16(0x8000, 0xDFAB);
    ArmTakeException(ARM_EXC_SWI, 2);
    EXPECT_EQ(Mode(), 0x13u);
    EXPECT_EQ(ArmGetReg(14), 0x8002u);
    EXPECT_EQ(ArmReadCpsr() & ARM_CPSR_T, 0u);
    EXPECT_EQ(ArmRegisterFile[ARM_REG_SPSR_SVC], 0x10u | ARM_CPSR_T);
    EXPECT_EQ(ArmReadPc(), 8u);
}

// In Thumb state, with PRIMASK as it was: the entry masks nothing there.
TEST_F(ExceptionTest, ThumbOnlyProcessorsStayInThumbState)
{
    Select(37);
    ArmWriteCpsr(0x10 | ARM_CPSR_T);
    ArmWritePc(0x8000);
    memory().Put16(0x8000, 0xDF01);
    ArmTakeException(ARM_EXC_SWI, 2);
    EXPECT_EQ(ArmReadCpsr(), 0x13u | ARM_CPSR_T);
}

// The processors that run Thumb code only take every exception in Thumb
// state, also from ARM state, where a program gone astray raises the
// undefined-instruction exception at once: the handler sees the return
// address of an instruction in ARM state and the saved status with T clear,
// as the state the exception came from.
TEST_F(ExceptionTest, ThumbOnlyProcessorsTakeEveryExceptionInThumbState)
{
    struct Case {
        uint32_t kind;
        uint32_t mode;
        uint32_t spsr_slot;
        uint32_t lr;  // from 0x8000
    };
    const Case cases[] = {
        {ARM_EXC_UNDEFINED, 0x1B, ARM_REG_SPSR_UND, 0x8004},
        {ARM_EXC_SWI, 0x13, ARM_REG_SPSR_SVC, 0x8004},
        {ARM_EXC_IRQ, 0x12, ARM_REG_SPSR_IRQ, 0x8004},
        {ARM_EXC_FIQ, 0x11, ARM_REG_SPSR_FIQ, 0x8004},
    };
    for (const uint32_t model : {37u, 54u, 68u}) {
        for (const Case &c : cases) {
            SCOPED_TRACE("model " + std::to_string(model) + ", " + ArmExceptionName(c.kind));
            Select(model);
            const uint32_t from = ARM_CPSR_Z | 0x10;  // User mode, ARM state
            ArmWriteCpsr(from);
            ArmWritePc(0x8000);
            memory().Put32(0x8000, 0xEF000001);  // SVC in ARM state
            if (c.kind == ARM_EXC_IRQ || c.kind == ARM_EXC_FIQ) {
                ArmCurrentPc = 0x8000;
                ArmInterruptPending[c.kind == ARM_EXC_FIQ] = 1;
                EXPECT_TRUE(ArmRaiseInterrupt(c.kind == ARM_EXC_FIQ));
            } else {
                ArmTakeException(c.kind, -1);
            }
            EXPECT_EQ(ArmReadCpsr() & (ARM_CPSR_T | ARM_CPSR_MODE), ARM_CPSR_T | c.mode);
            EXPECT_EQ(ArmRegisterFile[c.spsr_slot], from);
            EXPECT_EQ(ArmGetReg(14), c.lr);
            EXPECT_EQ(ArmReadPc(), c.kind * 4);
        }
    }
    // A processor with ARM state takes them in ARM state.
    Select(ARM_MODEL_7TM);
    ArmWriteCpsr(0x10 | ARM_CPSR_T);
    ArmWritePc(0x8000);
    ArmTakeException(ARM_EXC_UNDEFINED, -1);
    EXPECT_EQ(ArmReadCpsr() & ARM_CPSR_T, 0u);
}

// An exception raised by the instruction at its own vector first thing
// after its entry there raises itself for ever: the run ends with one
// report naming the vector and what first raised it, in ARM and Thumb state
// and by undefined instructions and SVCs alike. The first raise at the
// vector writes its own return address over the program's; the next one
// writes only what stands, and ends the run.
TEST_F(ExceptionTest, AnExceptionThatRaisesItselfAtItsVectorEndsTheRun)
{
    struct Case {
        const char *name;
        uint32_t model;
        bool thumb;        // the program's state
        uint32_t first;    // at 0x8000
        uint32_t vector;   // the vector's instruction
        const char *report;
    };
    const Case cases[] = {
        {"UDF in ARM state", ARM_MODEL_7TM, false, 0xE7F001F1, 0xE7F000F0,
         "sim:: exception loop at the undefined-instruction vector 0x4: the word 0xe7f000f0 "
         "there raises the undefined-instruction exception again, for ever; first raised by the "
         "word 0xe7f001f1 at 0x8000"},
        {"SVC in ARM state", ARM_MODEL_7TM, false, 0xEF000001, 0xEF000002,
         "sim:: exception loop at the software-interrupt vector 0x8: the word 0xef000002 there "
         "raises the software-interrupt exception again, for ever; first raised by the word "
         "0xef000001 at 0x8000"},
        {"UDF in Thumb state", 37, true, 0xDE01, 0xDE00,
         "sim:: exception loop at the undefined-instruction vector 0x4: the Thumb instruction "
         "0xde00 there raises the undefined-instruction exception again, for ever; first raised "
         "by the Thumb instruction 0xde01 at 0x8000"},
        {"SVC in Thumb state", 37, true, 0xDF01, 0xDF02,
         "sim:: exception loop at the software-interrupt vector 0x8: the Thumb instruction 0xdf02 "
         "there raises the software-interrupt exception again, for ever; first raised by the "
         "Thumb instruction 0xdf01 at 0x8000"},
        {"ARM state on a processor without it", 54, false, 0xE1A00000, 0xDE00,
         "sim:: exception loop at the undefined-instruction vector 0x4: the Thumb instruction "
         "0xde00 there raises the undefined-instruction exception again, for ever; first raised "
         "by the word 0xe1a00000 at 0x8000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Select(c.model);
        const bool svc = (c.first & 0x0F000000) == 0x0F000000 || (c.first & 0xFF00) == 0xDF00;
        const uint32_t vector = svc ? 8 : 4;
        if (c.thumb) {
            memory().Put16(0x8000, (uint16_t)c.first);
        } else {
            memory().Put32(0x8000, c.first);
        }
        if (c.vector > 0xFFFF) {
            memory().Put32(vector, c.vector);
        } else {
            memory().Put16(vector, (uint16_t)c.vector);
        }
        ArmWriteCpsr(c.thumb ? 0x10 | ARM_CPSR_T : 0x10);
        ArmWritePc(0x8000);
        sim_state.exception_status = 0;
        sim_process.status = StatRunning;
        StdoutCapture out;
        Step();  // the program's instruction: into the vector
        EXPECT_EQ(ArmReadPc(), vector);
        EXPECT_EQ(sim_state.exception_status, 0);
        Step();  // the vector's own, raising it again
        EXPECT_EQ(sim_state.exception_status, 0);
        Step();  // and again, as the last entry left the processor
        const std::string reports = out.Take();
        EXPECT_EQ(reports.find("sim:: exception loop"), reports.rfind("sim:: exception loop"))
            << reports;
        EXPECT_NE(reports.find(c.report), std::string::npos) << reports;
        EXPECT_EQ(sim_state.exception_status, SIM_STATUS_EXCEPTION_LOOP);
        EXPECT_EQ(sim_process.status, StatException);
        EXPECT_EQ(ArmReadPc(), vector);
    }
}

// The loop is the vector's instruction raising the exception again where
// its entry writes only what already stands (the mode's status, r14 and
// SPSR), right after an entry of its own; an entry that changes the
// processor (r14 written by a debugger meanwhile) or an interrupt taken and
// returned from in between makes it another pass, from whose entry the
// loop is found: the report names the vector as what first raised it.
TEST_F(ExceptionTest, AnExceptionRaisedAtItsVectorAfterAnotherInstructionRanGoesOn)
{
    memory().Put32(0x8000, 0xE7F001F1);
    memory().Put32(0x4, 0xE7F000F0);
    ArmWriteCpsr(0x10);
    ArmWritePc(0x8000);
    StdoutCapture out;
    ArmTakeException(ARM_EXC_UNDEFINED, -1);
    ArmTakeException(ARM_EXC_UNDEFINED, -1);  // r14 is the program's
    EXPECT_EQ(sim_state.exception_status, 0);
    ArmSetReg(14, 0x1234);  // as a debugger writes it
    ArmTakeException(ARM_EXC_UNDEFINED, -1);
    EXPECT_EQ(sim_state.exception_status, 0);
    // An FIQ taken at the vector, which returns there as it was.
    ArmInterruptPending[1] = 1;
    ArmCurrentPc = 4;
    EXPECT_TRUE(ArmRaiseInterrupt(1));
    ArmExceptionReturn(ArmRegisterFile[ARM_REG_SPSR_FIQ]);
    ArmSetReg(15, ArmGetReg(14) - 4);
    ArmTakeException(ARM_EXC_UNDEFINED, -1);
    EXPECT_EQ(sim_state.exception_status, 0);
    // From there on it raises itself.
    ArmTakeException(ARM_EXC_UNDEFINED, -1);
    EXPECT_EQ(sim_state.exception_status, SIM_STATUS_EXCEPTION_LOOP);
    const std::string reports = out.Take();
    EXPECT_NE(reports.find("first raised by the word 0xe7f000f0 at 0x4\n"), std::string::npos)
        << reports;
}

// On a processor that runs Thumb code only the F bit is FAULTMASK, which
// masks the IRQ as well as the FIQ; elsewhere F masks the FIQ alone. The I
// bit, PRIMASK there, masks the IRQ alone everywhere.
TEST_F(ExceptionTest, FaultmaskMasksTheIrqWherePrimaskDoes)
{
    struct Case {
        uint32_t model;
        uint32_t masks;
        bool irq_taken;
        bool fiq_taken;
    };
    const Case cases[] = {
        {37, ARM_CPSR_F, false, false},
        {37, ARM_CPSR_I, false, true},
        {37, 0, true, true},
        {ARM_MODEL_7TM, ARM_CPSR_F, true, false},
        {ARM_MODEL_7TM, ARM_CPSR_I, false, true},
    };
    for (const Case &c : cases) {
        for (int32_t line : {0, 1}) {
            SCOPED_TRACE(std::to_string(c.model) + (line ? " FIQ" : " IRQ") + " under 0x" +
                         std::to_string(c.masks));
            Select(c.model);
            const uint32_t thumb = c.model == 37 ? (uint32_t)ARM_CPSR_T : 0u;
            ArmWriteCpsr(0x13 | thumb | c.masks);
            ArmWritePc(0x8000);
            ArmCurrentPc = 0x8000;
            ArmInterruptPending[0] = ArmInterruptPending[1] = 0;
            ArmInterruptPending[line] = 1;
            const bool taken = line ? c.fiq_taken : c.irq_taken;
            EXPECT_EQ(ArmRaiseInterrupt(line), taken);
            EXPECT_EQ(ArmUnmaskedInterruptPending(), false);
            EXPECT_EQ(ArmReadPc(), taken ? (line ? 0x1Cu : 0x18u) : 0x8000u);
        }
    }
}

// On the microcontroller an exception's entry leaves PRIMASK and FAULTMASK
// as they were, for every kind, and the return restores the status the
// entry saved but for them; the application profile's entry masks as ever
// and its return restores everything.
TEST_F(ExceptionTest, EntryLeavesTheMasksAsTheyWere)
{
    struct Case {
        uint32_t model;
        uint32_t kind;
        uint32_t masks;     // before the entry
        uint32_t expected;  // the masks the handler runs with
    };
    const uint32_t both = ARM_CPSR_I | ARM_CPSR_F;
    const Case cases[] = {
        {37, ARM_EXC_IRQ, 0, 0},
        {37, ARM_EXC_FIQ, 0, 0},
        {37, ARM_EXC_SWI, 0, 0},
        {37, ARM_EXC_SWI, ARM_CPSR_I, ARM_CPSR_I},
        {54, ARM_EXC_UNDEFINED, both, both},
        {68, ARM_EXC_UNDEFINED, ARM_CPSR_F, ARM_CPSR_F},
        {48, ARM_EXC_IRQ, 0, ARM_CPSR_I},
        {48, ARM_EXC_FIQ, 0, both},
        {48, ARM_EXC_SWI, 0, ARM_CPSR_I},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model) + ", " + ArmExceptionName(c.kind) +
                     " from masks 0x" + std::to_string(c.masks));
        Select(c.model);
        const uint32_t thumb = c.model == 48 ? 0u : (uint32_t)ARM_CPSR_T;
        const uint32_t from = 0x1F | thumb | c.masks;  // System mode
        ArmWriteCpsr(from);
        ArmWritePc(0x8000);
        ArmCurrentPc = 0x8000;
        memory().Put32(0x8000, thumb ? 0xDF01DF01 : 0xEF000001);  // SVC
        if (c.kind == ARM_EXC_IRQ || c.kind == ARM_EXC_FIQ) {
            ArmInterruptPending[c.kind == ARM_EXC_FIQ] = 1;
            ASSERT_TRUE(ArmRaiseInterrupt(c.kind == ARM_EXC_FIQ));
        } else {
            ArmTakeException(c.kind, -1);
        }
        EXPECT_EQ(ArmReadCpsr() & both, c.expected);
        if (thumb) {
            uint32_t primask = 2;
            ArmReadDebugRegister(SIM_PROCESS_ID, ARM_REG_PRIMASK, &primask);
            EXPECT_EQ(primask, (c.masks & ARM_CPSR_I) ? 1u : 0u);
        }
        // The return restores the status, but for the microcontroller's
        // masks, which are no part of it: PRIMASK stays as the handler left
        // it, FAULTMASK is cleared.
        ArmExceptionReturn(ArmGetReg(ARM_REG_SPSR));
        EXPECT_EQ(ArmReadCpsr(), thumb ? from & ~uint32_t(ARM_CPSR_F) : from);
    }
}

// On the microcontroller an interrupt is not taken again while its own
// handler runs, whatever the masks say, from its entry to the exception
// return made in its mode; the FIQ, which ranks above the IRQ, holds the
// IRQ off too while its handler runs, and may come in the IRQ's handler.
// The application profile has only its masks.
TEST_F(ExceptionTest, AnInterruptWaitsForItsOwnHandlersReturn)
{
    Select(37);
    ArmWriteCpsr(0x13 | ARM_CPSR_T);
    ArmWritePc(0x8000);
    ArmCurrentPc = 0x8000;
    ArmInterruptPending[0] = 1;
    ASSERT_TRUE(ArmRaiseInterrupt(0));
    EXPECT_EQ(ArmInterruptsActive, (uint32_t)ARM_ACTIVE_IRQ);
    // The handler unmasks: PRIMASK is 0, and the IRQ comes due again.
    ArmWriteDebugRegister(SIM_PROCESS_ID, ARM_REG_PRIMASK, 0);
    ArmInterruptPending[0] = 1;
    ArmCurrentPc = 0x18;
    EXPECT_FALSE(ArmUnmaskedInterruptPending());
    EXPECT_FALSE(ArmRaiseInterrupt(0));
    EXPECT_EQ(ArmReadPc(), 0x18u);
    EXPECT_EQ(ArmInterruptPending[0], 1u);
    // A mode change inside the handler is no return.
    ArmWriteCpsr((ArmReadCpsr() & ~ARM_CPSR_MODE) | 0x1F);
    EXPECT_FALSE(ArmUnmaskedInterruptPending());
    ArmWriteCpsr((ArmReadCpsr() & ~ARM_CPSR_MODE) | 0x12);
    // The FIQ comes in the IRQ's handler; in its own, neither line does.
    ArmInterruptPending[1] = 1;
    ASSERT_TRUE(ArmRaiseInterrupt(1));
    EXPECT_EQ(ArmInterruptsActive, (uint32_t)(ARM_ACTIVE_IRQ | ARM_ACTIVE_FIQ));
    ArmInterruptPending[1] = 1;
    EXPECT_FALSE(ArmUnmaskedInterruptPending());
    EXPECT_FALSE(ArmRaiseInterrupt(1));
    EXPECT_FALSE(ArmRaiseInterrupt(0));
    // The FIQ's return lets the FIQ in again, not the IRQ.
    ArmExceptionReturn(ArmRegisterFile[ARM_REG_SPSR_FIQ]);
    EXPECT_EQ(Mode(), 0x12u);
    EXPECT_EQ(ArmInterruptsActive, (uint32_t)ARM_ACTIVE_IRQ);
    EXPECT_TRUE(ArmUnmaskedInterruptPending());
    ArmInterruptPending[1] = 0;
    EXPECT_FALSE(ArmUnmaskedInterruptPending());
    // The IRQ's return: the pending IRQ is taken at the next instruction.
    ArmExceptionReturn(ArmRegisterFile[ARM_REG_SPSR_IRQ]);
    EXPECT_EQ(ArmInterruptsActive, 0u);
    EXPECT_EQ(ArmReadCpsr(), 0x13u | ARM_CPSR_T);
    EXPECT_TRUE(ArmUnmaskedInterruptPending());
    ArmWritePc(0x8000);
    ArmCurrentPc = 0x8000;
    EXPECT_TRUE(ArmRaiseInterrupt(0));
    EXPECT_EQ(ArmGetReg(ARM_REG_LR), 0x8004u);

    // The application profile's handler that unmasks is interrupted again.
    Select(48);
    ArmWriteCpsr(0x13);
    ArmWritePc(0x8000);
    ArmCurrentPc = 0x8000;
    ArmInterruptPending[0] = 1;
    ASSERT_TRUE(ArmRaiseInterrupt(0));
    EXPECT_EQ(ArmInterruptsActive, 0u);
    ArmWriteCpsr(ArmReadCpsr() & ~ARM_CPSR_I);
    ArmInterruptPending[0] = 1;
    EXPECT_TRUE(ArmUnmaskedInterruptPending());
    // A new program starts with no handler running.
    Select(37);
    ArmWriteCpsr(0x13 | ARM_CPSR_T);
    ArmInterruptPending[0] = 1;
    ArmCurrentPc = 0x8000;
    ASSERT_TRUE(ArmRaiseInterrupt(0));
    Select(37);
    EXPECT_EQ(ArmInterruptsActive, 0u);
}

// The microcontroller's exception entry and return close the local exclusive
// monitor that a load-exclusive opened, so that the store-exclusive after an
// exception fails; the application profile's leave it to CLREX.
TEST_F(ExceptionTest, EntryAndReturnCloseTheMonitorOnTheMicrocontroller)
{
    for (const uint32_t model : {37u, 68u, 48u}) {
        SCOPED_TRACE("model " + std::to_string(model));
        Select(model);
        const bool micro = model != 48;
        const uint32_t thumb = micro ? (uint32_t)ARM_CPSR_T : 0u;
        for (const uint32_t kind : {ARM_EXC_IRQ, ARM_EXC_SWI, ARM_EXC_UNDEFINED}) {
            SCOPED_TRACE(ArmExceptionName(kind));
            ArmWriteCpsr(0x13 | thumb);
            ArmWritePc(0x8000);
            ArmCurrentPc = 0x8000;
            memory().Put32(0x8000, thumb ? 0xDF01DF01 : 0xEF000001);  // SVC
            ArmExclusiveMonitorOpen = true;
            if (kind == ARM_EXC_IRQ) {
                ArmInterruptPending[0] = 1;
                ASSERT_TRUE(ArmRaiseInterrupt(0));
            } else {
                ArmTakeException(kind, -1);
            }
            EXPECT_EQ(ArmExclusiveMonitorOpen, !micro) << "after the entry";
            // Opened in the handler, closed by its return.
            ArmExclusiveMonitorOpen = true;
            ArmExceptionReturn(ArmGetReg(ARM_REG_SPSR));
            EXPECT_EQ(ArmExclusiveMonitorOpen, !micro) << "after the return";
        }
    }
}

TEST_F(ExceptionTest, UnreadableSwiWordChangesNothing)
{
    ArmWriteCpsr(0x10);
    ArmWritePc(0x7000);  // no memory there
    ArmTakeException(ARM_EXC_SWI, 4);
    EXPECT_EQ(ArmReadCpsr(), 0x10u);
    EXPECT_EQ(ArmReadPc(), 0x7000u);
}

TEST_F(ExceptionTest, UndefinedIsSuppressedByFlagAndDebuggerAccess)
{
    ArmWriteCpsr(0x13);
    SetDebugFlag(112, true);
    EXPECT_FALSE(ArmUndefinedInstruction());
    SetDebugFlag(112, false);
    DebuggerAccessDepth = 1;
    EXPECT_FALSE(ArmUndefinedInstruction());
    DebuggerAccessDepth = 0;
    EXPECT_EQ(Mode(), 0x13u);
    EXPECT_TRUE(ArmUndefinedInstruction());
    EXPECT_EQ(Mode(), 0x1Bu);
}

TEST_F(ExceptionTest, UnsupportedKindsAreReported)
{
    // Under a debugger the fatal report returns and the entry completes.
    struct Case {
        uint32_t kind;
        const char *text;
        uint32_t mode;
    };
    const Case cases[] = {
        {ARM_EXC_PREFETCH_ABORT, "sim:: Unsupported exception: \"Prefetch Abort\"", 0x17},
        {ARM_EXC_DATA_ABORT, "sim:: Unsupported exception: \"Data Abort\"", 0x17},
        {ARM_EXC_RESET, "Exception to NULL vector", 0x13},
        {ARM_EXC_ADDRESS, "Address exception : attempt to access memory address gt 2^26 - 1",
         0x13},
    };
    for (const Case &c : cases) {
        ArmWriteCpsr(0x10);
        ArmWritePc(0x8000);
        StdoutCapture out;
        ArmTakeException(c.kind, -1);
        EXPECT_NE(out.Take().find(c.text), std::string::npos) << c.kind;
        EXPECT_EQ(Mode(), c.mode);
        EXPECT_EQ(ArmReadPc(), c.kind * 4);
    }
}

// What the stack-usage validation hears (arm_services' exception hooks).
std::string &Heard()
{
    static std::string heard;
    return heard;
}

void HearEntry(uint32_t kind, uint32_t interrupted_sp, uint32_t handler_sp, uint32_t resume, uint32_t vector)
{
    char text[64];
    std::snprintf(text, sizeof text, "entry %u %x %x %x %x;", kind, interrupted_sp, handler_sp, resume, vector);
    Heard() += text;
}

// The stack-usage validation hears of every exception the core enters
// through its vector, with the kind, the interrupted code's stack pointer
// and the handler's, where the interrupted code goes on (the interrupted
// instruction, or the one after the instruction that raised it) and the
// vector; not of a semihosting call, which the simulator serves. And it
// hears of every exception return, in ARM and Thumb-2 code and by RFE, but
// of no return that restores no status. Without instrumented instructions
// it hears nothing.
TEST_F(ExceptionTest, StackUsageHearsOfEntriesAndReturns)
{
    Select(44);  // Cortex-A8: RFE and Thumb-2
    arm_services.stack_usage_exception_entry = HearEntry;
    arm_services.stack_usage_exception_return = [] { Heard() += "return;"; };
    auto stacks = [] {
        ArmWriteCpsr(0x12);
        ArmSetReg(ARM_REG_SP, 0x6000);
        ArmWriteCpsr(0x1B);
        ArmSetReg(ARM_REG_SP, 0x5000);
        ArmWriteCpsr(0x13);
        ArmSetReg(ARM_REG_SP, 0x7000);
    };
    const struct {
        const char *name;
        std::function<void()> enter;
        const char *heard;
    } entries[] = {
        {"IRQ", [] {
             ArmCurrentPc = 0x8000;
             ArmInterruptPending[0] = 1;
             ArmRaiseInterrupt(0);
         }, "entry 6 7000 6000 8000 18;"},
        {"SVC", [this] {
             memory().Put32(0x8000, 0xEF000001);
             ArmTakeException(ARM_EXC_SWI, -1);
         }, "entry 2 7000 7000 8004 8;"},
        {"semihosting", [this] {
             memory().Put32(0x8000, 0xEF123456);
             ArmSemihostFlag = 1;
             ArmSetReg(0, 0x13);  // SYS_ERRNO
             ArmTakeException(ARM_EXC_SWI, -1);
             ArmSemihostFlag = 0;
         }, ""},
        {"undefined in Thumb", [] {
             ArmWriteCpsr(0x13 | ARM_CPSR_T);
             ArmUndefinedInstruction();
         }, "entry 1 7000 5000 8002 4;"},
    };
    for (bool instrumented : {true, false}) {
        SetDebugFlag(DF_instrumented_insts, instrumented);
        for (const auto &c : entries) {
            SCOPED_TRACE(std::string(c.name) + (instrumented ? "" : ", not instrumented"));
            stacks();
            ArmWritePc(0x8000);
            Heard().clear();
            c.enter();
            EXPECT_EQ(Heard(), instrumented ? c.heard : "");
        }
    }

    const struct {
        const char *name;
        std::vector<uint16_t> code;  // halfwords, in order
        bool thumb;
        uint32_t pc;
        bool returns;
    } returns[] = {
        {"subs pc, lr, #4", {0xF004, 0xE25E}, false, 0x9000, true},
        {"movs pc, lr", {0xF00E, 0xE1B0}, false, 0x9004, true},
        {"ldm sp!, {pc}^", {0x8000, 0xE8FD}, false, 0x9000, true},
        {"rfeia sp!", {0x0A00, 0xF8BD}, false, 0x9000, true},
        {"Thumb-2 subs pc, lr, #4", {0xF3DE, 0x8F04}, true, 0x9000, true},
        {"Thumb-2 rfeia sp!", {0xE9BD, 0xC000}, true, 0x9000, true},
        {"mov pc, lr", {0xF00E, 0xE1A0}, false, 0x9004, false},
        {"ldm sp!, {pc}", {0x8000, 0xE8BD}, false, 0x9000, false},
    };
    for (bool instrumented : {true, false}) {
        SetDebugFlag(DF_instrumented_insts, instrumented);
        for (const auto &c : returns) {
            SCOPED_TRACE(std::string(c.name) + (instrumented ? "" : ", not instrumented"));
            stacks();
            memory().Put16(0x8000, c.code[0]);
            memory().Put16(0x8002, c.code[1]);
            memory().PutWords(0x6000, {0x9000, 0x13});  // the PC and the status popped
            ArmWriteCpsr(c.thumb ? 0x12u | ARM_CPSR_T : 0x12u);
            ArmSetReg(ARM_REG_SPSR, 0x13);
            ArmSetReg(ARM_REG_LR, 0x9004);
            ArmWritePc(0x8000);
            Heard().clear();
            Step();
            EXPECT_EQ(ArmReadPc(), c.pc);
            EXPECT_EQ(Mode(), c.returns ? 0x13u : 0x12u);
            EXPECT_EQ(Heard(), instrumented && c.returns ? "return;" : "");
        }
    }
}

TEST(ExceptionDeath, StandaloneAbortEndsTheRun)
{
    EXPECT_EXIT(
        {
            sim_state.debugger_connected = false;
            ArmWriteCpsr(0x10);
            ArmTakeException(ARM_EXC_DATA_ABORT, -1);
        },
        ::testing::ExitedWithCode(1), "Unsupported exception: \"Data Abort\"");
}

} // namespace
