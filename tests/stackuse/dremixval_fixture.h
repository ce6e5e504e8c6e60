// The run-time stack-usage validation's test fixture: a program written by
// the symbol-table kit (ValProgram, ExceptionProgram), the code the
// validator reads where it looks, its messages captured, and steps that
// stand for calls, returns, exceptions and stack changes.
#ifndef OSTRIX_TESTS_STACKUSE_DREMIXVAL_FIXTURE_H
#define OSTRIX_TESTS_STACKUSE_DREMIXVAL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/genout.h"
#include "objfile/elf_builder.h"
#include "stackuse/dremixval.h"
#include "symtab/dlakit/st_dlakit.h"
#include "symtab/st_testdir.h"

uint64_t DremixValSearchSteps(void);
uint64_t DremixValStepsDecided(void);
uint64_t DremixValContextsKept(void);

namespace dremixval_fixture {

using st_kit::Module;
using st_kit::Proc;
using st_kit::Program;

inline constexpr uint64_t kMain = 0x8000, kMid = 0x8040, kLeaf = 0x8060, kFact = 0x8080, kSys = 0x80a0;
inline constexpr uint64_t kLongjmp = 0x80d0, kNoLabel = 0x8f00;
inline constexpr uint64_t kSp = 0x20000;

// main calls mid, fact (recursive) and the system-call entry; mid calls
// leaf, which calls longjmp. With leafIncomplete, leaf's frame has a
// run-time size. Nothing is labelled from 0x80e0 to the end of .text.
inline Program ValProgram(bool leafIncomplete = false)
{
    Program p;
    p.sections = {{".text", 0x8000, 0x9000, 1}};
    p.attributes.push_back({"machine", "ARM"});
    Module m{"prog.o", "prog.c", 1};
    Proc mainProc{"main", 0x8000, 0x8040, {{1, 0}}};
    mainProc.frameSize = 16;
    mainProc.calls = {"mid", "fact", "__dotsyscall"};
    Proc mid{"mid", 0x8040, 0x8060, {{2, 0}}};
    mid.frameSize = 8;
    mid.calls = {"leaf"};
    Proc leaf{"leaf", 0x8060, 0x8080, {{3, 0}}};
    leaf.frameSize = 16;
    leaf.incompleteStack = leafIncomplete;
    Proc fact{"fact", 0x8080, 0x80a0, {{4, 0}}};
    fact.frameSize = 8;
    fact.calls = {"fact"};
    Proc sys{"__dotsyscall", 0x80a0, 0x80c0, {{5, 0}}};
    sys.frameSize = 0;
    Proc log{"__qvx_log_fee_p", 0x80c0, 0x80d0, {{6, 0}}};
    log.frameSize = 0;
    Proc jump{"longjmp", 0x80d0, 0x80e0, {{7, 0}}};
    jump.frameSize = 0;
    leaf.calls = {"longjmp"};
    m.procs = {mainProc, mid, leaf, fact, sys, log, jump};
    p.modules = {m};
    return p;
}

// ValProgram with exception vectors at 0 (_vectors, whose code goes on
// past the FIQ vector), an IRQ handler irq (frame 24, calls leaf and fact),
// an FIQ handler fiq (frame 16) and a task's entry (frame 8, calls leaf).
inline constexpr uint64_t kIrq = 0x8200, kFiq = 0x8240, kTask = 0x8260;
inline constexpr uint64_t kIrqSp = 0x10000, kFiqSp = 0x11000, kTaskSp = 0x30000;

inline Program ExceptionProgram()
{
    Program p = ValProgram();
    p.sections.push_back({".vectors", 0, 0x40, 1});
    Proc vectors{"_vectors", 0, 0x40, {{30, 0}}};
    vectors.frameSize = 0;
    Proc irq{"irq", kIrq, kIrq + 0x40, {{31, 0}}};
    irq.frameSize = 24;
    irq.calls = {"leaf", "fact"};
    Proc fiq{"fiq", kFiq, kFiq + 0x20, {{32, 0}}};
    fiq.frameSize = 16;
    Proc task{"task", kTask, kTask + 0x20, {{33, 0}}};
    task.frameSize = 8;
    task.calls = {"leaf"};
    std::vector<Proc> &procs = p.modules[0].procs;
    procs.insert(procs.end(), {vectors, irq, fiq, task});
    return p;
}

// The code the validator reads where it looks (dremixval_host.read_code):
// 0, none, but at the addresses given; Thumb state where fakeThumb says.
inline std::map<uint64_t, uint32_t> fakeCode;
inline bool fakeThumb = false;

inline uint32_t FakeCode(uint64_t address, bool)
{
    auto it = fakeCode.find(address);
    return it == fakeCode.end() ? 0 : it->second;
}

inline bool FakeThumbState(void)
{
    return fakeThumb;
}

inline std::string captured;

inline void Capture(const char *format, va_list args)
{
    char buf[4096];
    vsnprintf(buf, sizeof buf, format, args);
    captured += buf;
}

class DremixValTest : public StTempDirTest {
protected:
    void SetUp() override
    {
        StTempDirTest::SetUp();
        std::string error;
        ASSERT_EQ(0, st_kit::WriteProgram(ValProgram(), file("prog"), &error)) << error;
        ASSERT_TRUE(WriteFile("prog.elf", "not an executable\n"));
        saved_ = gen_eprintf_hook;
        gen_eprintf_hook = Capture;
        captured.clear();
    }
    void TearDown() override
    {
        DremixValDestroyAll();
        dremixval_host.read_code = nullptr;
        dremixval_host.thumb_state = nullptr;
        dremixval_host.read_register = nullptr;
        fakeCode.clear();
        fakeThumb = false;
        gen_eprintf_hook = saved_;
        StTempDirTest::TearDown();
    }
    void Create(int32_t debug = 0, const char *sysval = nullptr)
    {
        DremixValCreate(file("prog.elf").c_str(), 1, debug, 0, kMain, kSp, 0, 0, sysval, nullptr);
        captured.clear();
    }
    // One instruction starting at pc with sp (the state the previous one
    // left); flags are the branch kind the previous instruction noted
    // ('b' a plain branch).
    void Step(uint64_t pc, uint64_t sp, char flag = 0, uint64_t value = 0)
    {
        if (flag == 'c')
            DremixValNoteCall();
        else if (flag == 'r')
            DremixValNoteReturn();
        else if (flag == 'b')
            DremixValNoteBranch();
        DremixValStep(pc, sp, value, 4);
    }
    // main allocates its frame, then calls callee (mid) from main+8 (era
    // main+12).
    void IntoMid(uint64_t callee = kMid)
    {
        Step(kMain, kSp);
        Step(kMain + 4, kSp - 16);
        Step(kMain + 8, kSp - 16);
        Step(callee, kSp - 16, 'c');
    }
    // Replaces prog.elf (the symbol files stay) with the ELF file of b.
    void WriteElf(ElfBuilder &b)
    {
        ASSERT_TRUE(WriteFile("prog.elf", b.build()));
    }
    // mid calls leaf from mid + 4 with sp.
    void IntoLeafFromMid(uint64_t sp)
    {
        Step(kMid + 4, sp);
        Step(kLeaf, sp, 'c');
    }
    // Writes the symbol files of p in place of ValProgram's.
    void WriteProgram(const Program &p)
    {
        std::string error;
        ASSERT_EQ(0, st_kit::WriteProgram(p, file("prog"), &error)) << error;
    }
    // Reads the code where fakeCode gives it.
    static void UseFakeCode()
    {
        dremixval_host.read_code = FakeCode;
        dremixval_host.thumb_state = FakeThumbState;
    }
    // The core entering exception kind through its vector (kind x 4) where
    // the interrupted code, with sp, goes on at resume; the vector's branch
    // leads to handler, which starts with handlerSp.
    void Interrupt(uint32_t kind, uint64_t resume, uint64_t sp, uint64_t handlerSp, uint64_t handler)
    {
        DremixValExceptionEntry(kind, sp, handlerSp, resume, kind * 4);
        Step(kind * 4, handlerSp);
        Step(handler, handlerSp, 'b');
    }
    // An exception return by "ldm sp!, {..., pc}^" to pc with sp.
    void ReturnTo(uint64_t pc, uint64_t sp)
    {
        DremixValNoteReturn();
        DremixValExceptionReturn();
        DremixValStep(pc, sp, 0, 4);
    }
    // The validator's errors in text, one line each without the prefix.
    static std::vector<std::string> Errors(const std::string &text)
    {
        std::vector<std::string> out;
        const std::string prefix = "dremixval: error: ";
        for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
            out.push_back(text.substr(at + prefix.size(), text.find('\n', at) - at - prefix.size()));
        return out;
    }
    static size_t Count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    gen_eprintf_fn saved_ = nullptr;
};

}  // namespace dremixval_fixture

#endif
