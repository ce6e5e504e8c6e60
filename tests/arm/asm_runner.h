// Small ARM sequences written as assembler text, assembled with the
// bare-metal cross toolchain and run two ways: on the core (from the test
// machine of exec_fixture.h, in User mode) and, as the reference, under
// qemu-arm in user mode. Both runs end at the label "done" of the harness,
// which on qemu writes r0-r14 and the CPSR to standard output.
//
// A sequence starts with every register it relies on set by its own code;
// "data" (256 bytes) and "stack_top" (256 bytes below it) are labels of the
// harness in the same writable image. Tests skip when a tool is missing.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "arm/exec_fixture.h"

namespace armtest {

// One sequence and what the architecture says it leaves behind.
struct AsmCase {
    const char *name;
    const char *source;
    RegList expect;        // registers 0..14
    uint32_t flags_mask;   // CPSR bits compared
    uint32_t flags;
};

// Where the image is linked and loaded.
constexpr uint32_t kImageBase = 0x10000;

struct AsmProgram {
    std::string dir;
    std::string elf;
    std::vector<uint8_t> image;
    uint32_t done = 0;
    std::string error;
};

inline bool ToolPresent(const char *tool)
{
    const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

inline bool AsmToolsPresent()
{
    return ToolPresent("arm-none-eabi-as") && ToolPresent("arm-none-eabi-ld") &&
           ToolPresent("arm-none-eabi-objcopy") && ToolPresent("arm-none-eabi-nm");
}

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string HarnessSource(const std::string &sequence)
{
    std::string text =
        ".syntax unified\n.arm\n.section .code,\"awx\",%progbits\n.global _start\n_start:\n";
    text += sequence;
    text += "\ndone:\n";
    for (int r = 0; r <= 14; r++)
        text += "    str r" + std::to_string(r) + ", save+" + std::to_string(4 * r) + "\n";
    text +=
        "    mrs r0, cpsr\n"
        "    str r0, save+60\n"
        "    mov r0, #1\n"
        "    adr r1, save\n"
        "    mov r2, #64\n"
        "    mov r7, #4\n"
        "    svc 0\n"
        "    mov r0, #0\n"
        "    mov r7, #1\n"
        "    svc 0\n"
        "    .ltorg\n"
        "    .balign 8\n"
        "save: .space 64\n"
        "stack: .space 256\n"
        "stack_top:\n"
        "data: .space 256\n";
    return text;
}

// Assembles and links the sequence in a fresh temporary directory.
inline AsmProgram BuildProgram(const std::string &sequence, const std::string &march)
{
    AsmProgram program;
    char dir_template[] = "/tmp/ostrix-asm-XXXXXX";
    if (!mkdtemp(dir_template)) {
        program.error = "no temporary directory";
        return program;
    }
    program.dir = dir_template;
    const std::string source = program.dir + "/seq.s";
    const std::string object = program.dir + "/seq.o";
    program.elf = program.dir + "/seq.elf";
    const std::string binary = program.dir + "/seq.bin";
    const std::string symbols = program.dir + "/seq.sym";
    const std::string log = program.dir + "/log.txt";
    std::ofstream(source) << HarnessSource(sequence);

    const std::string command =
        "arm-none-eabi-as -march=" + march + " -o '" + object + "' '" + source + "' >'" + log +
        "' 2>&1 && arm-none-eabi-ld --section-start=.code=0x10000 -e _start -o '" + program.elf +
        "' '" + object + "' >>'" + log + "' 2>&1 && arm-none-eabi-objcopy -O binary '" +
        program.elf + "' '" + binary + "' >>'" + log + "' 2>&1 && arm-none-eabi-nm '" +
        program.elf + "' >'" + symbols + "' 2>>'" + log + "'";
    if (std::system(command.c_str()) != 0) {
        program.error = "assembling failed:\n" + ReadFile(log);
        return program;
    }
    const std::string bytes = ReadFile(binary);
    program.image.assign(bytes.begin(), bytes.end());
    std::istringstream lines(ReadFile(symbols));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string value, kind, name;
        if (fields >> value >> kind >> name && name == "done")
            program.done = (uint32_t)std::stoul(value, nullptr, 16);
    }
    if (program.done == 0)
        program.error = "no label done";
    return program;
}

inline void RemoveProgram(const AsmProgram &program)
{
    if (!program.dir.empty())
        std::system(("rm -rf '" + program.dir + "'").c_str());
}

// r0-r14 and the CPSR at "done".
struct AsmState {
    uint32_t regs[15] = {};
    uint32_t cpsr = 0;
};

// Runs the image on the core in User mode until the PC reaches "done".
// Needs the test machine set up (ArmExecTest::SetUp).
inline bool RunOnCore(const AsmProgram &program, AsmState *state, std::string *error)
{
    if (kImageBase + program.image.size() > kMemorySize) {
        *error = "image too large";
        return false;
    }
    std::copy(program.image.begin(), program.image.end(), Memory().begin() + kImageBase);
    ArmWriteCpsr(MODE_USR);
    ArmWritePc(kImageBase);
    for (int steps = 0; steps < 100000 && ArmReadPc() != program.done; steps++) {
        ArmStep(nullptr);
        if (ArmUndefinedRaised || sim_process.status == StatException) {
            *error = "stopped at 0x" + std::to_string(ArmLastPc);
            return false;
        }
    }
    if (ArmReadPc() != program.done) {
        *error = "did not reach done";
        return false;
    }
    for (uint32_t r = 0; r < 15; r++)
        state->regs[r] = ArmGetReg(r);
    state->cpsr = ArmReadCpsr();
    return true;
}

inline bool RunOnQemu(const AsmProgram &program, const std::string &cpu, AsmState *state,
                      std::string *error)
{
    const std::string output = program.dir + "/qemu.out";
    // A program that never reaches "done" fails rather than hangs the test.
    const std::string command = "timeout 120 qemu-arm -cpu " + cpu + " '" + program.elf +
                                "' >'" + output + "' 2>&1";
    if (std::system(command.c_str()) != 0) {
        *error = "qemu-arm failed: " + ReadFile(output);
        return false;
    }
    const std::string bytes = ReadFile(output);
    if (bytes.size() != 64) {
        *error = "qemu-arm wrote " + std::to_string(bytes.size()) + " bytes";
        return false;
    }
    auto word = [&](size_t i) {
        uint32_t v = 0;
        for (size_t b = 0; b < 4; b++)
            v |= (uint32_t)(uint8_t)bytes[4 * i + b] << (8 * b);
        return v;
    };
    for (uint32_t r = 0; r < 15; r++)
        state->regs[r] = word(r);
    state->cpsr = word(15);
    return true;
}

inline void ExpectState(const AsmCase &c, const AsmState &state)
{
    for (const auto &[n, v] : c.expect)
        EXPECT_EQ(state.regs[n], v) << "r" << n;
    EXPECT_EQ(state.cpsr & c.flags_mask, c.flags) << "CPSR 0x" << std::hex << state.cpsr;
}

// Runs every case on the core (with the test machine's current model).
inline void RunCasesOnCore(const std::vector<AsmCase> &cases, const std::string &march)
{
    if (!AsmToolsPresent())
        GTEST_SKIP() << "arm-none-eabi binutils not installed";
    for (const AsmCase &c : cases) {
        SCOPED_TRACE(c.name);
        const AsmProgram program = BuildProgram(c.source, march);
        ASSERT_EQ(program.error, "");
        AsmState state;
        std::string error;
        EXPECT_TRUE(RunOnCore(program, &state, &error)) << error;
        if (error.empty())
            ExpectState(c, state);
        RemoveProgram(program);
    }
}

// Runs every case under qemu-arm: checks that the expectations hold on the
// reference.
inline void RunCasesOnQemu(const std::vector<AsmCase> &cases, const std::string &march,
                           const std::string &cpu)
{
    if (!AsmToolsPresent() || !ToolPresent("qemu-arm"))
        GTEST_SKIP() << "arm-none-eabi binutils or qemu-arm not installed";
    for (const AsmCase &c : cases) {
        SCOPED_TRACE(c.name);
        const AsmProgram program = BuildProgram(c.source, march);
        ASSERT_EQ(program.error, "");
        AsmState state;
        std::string error;
        EXPECT_TRUE(RunOnQemu(program, cpu, &state, &error)) << error;
        if (error.empty())
            ExpectState(c, state);
        RemoveProgram(program);
    }
}

} // namespace armtest
