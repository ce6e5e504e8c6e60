// The room an initial stack pointer leaves a semihosting program: the
// sp_room program (a table of 8 KiB in .data with its checksum, and a block
// from malloc) in ARM and Thumb code on arm7tm and cortexa8, started with
// stack pointers computed from its own sections, either runs as without -sp
// or is refused with one line that names -sp before the run; without its
// symbol table, where its start-up cannot be told from one of its own, the
// same line is a warning at its SYS_HEAPINFO call and the run goes on. A
// recursion from its initial stack ends at the stack area's bottom, short
// of the heap's top and the program, whatever the heap took, and a section
// of the program above the stack pointer changes nothing of that. A
// program without newlib's start-up runs with any stack pointer, stripped
// or not, and one whose stack is its .stack section runs on it. Every run
// is bounded by timeout(1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/run_ostrix.h"

namespace {

const ArmProgramBuild kRoomBuilds[] = {
    {"sp_room_arm", "-cpu=arm7tm"},
    {"sp_room_arm", "-cpu=cortexa8"},
    {"sp_room_thumb", "-cpu=arm7tm"},
    {"sp_room_thumb", "-cpu=cortexa8"},
    {"sp_room_stripped", "-cpu=arm7tm"},
};

// The least room with pages of 4 KiB, as documented: above the image 36 KiB
// of stack area (newlib's 20 KiB of mode stacks, 8 for main, a page and a
// guard page) and 8 KiB of heap; below it, or in a gap, 28 KiB of stack area
// above a guard page over the page boundary at the section below.
constexpr uint32_t kLeastRoomAbove = 44u << 10;
constexpr uint32_t kLeastRoomBelow = 32u << 10;

struct RoomImage {
    uint32_t low = 0, high = 0;
    // The widest gap between two sections: [gap_low, gap_high).
    uint32_t gap_low = 0, gap_high = 0;
};

RoomImage RoomImageOf(const std::string &program)
{
    RoomImage image;
    const std::vector<SectionBounds> sections = ArmProgramImage(program);
    if (sections.empty())
        return image;
    image.low = sections.front().start;
    uint32_t reached = sections.front().end;
    for (const SectionBounds &s : sections) {
        if (s.start > reached && s.start - reached > image.gap_high - image.gap_low) {
            image.gap_low = reached;
            image.gap_high = s.start;
        }
        reached = std::max(reached, s.end);
    }
    image.high = reached;
    return image;
}

bool EndsWithRoomLine(const std::string &text, const std::string &line)
{
    return text.size() >= line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0;
}

// Runs ostrix with args: its status and standard output, and its standard
// error empty, or ending with line.
void ExpectRoomRun(const std::vector<std::string> &args, int status, const std::string &out,
                   const std::string &line)
{
    const RunResult r = RunOstrixBounded(args);
    EXPECT_EQ(r.exit_code, status) << r.err;
    EXPECT_EQ(r.out, out);
    if (line.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_TRUE(EndsWithRoomLine(r.err, line)) << r.err << "\nnot:\n" << line;
}

// A build without a symbol table: its start-up cannot be seen.
bool RoomBuildStripped(const ArmProgramBuild &b)
{
    return std::string(b.program).find("stripped") != std::string::npos;
}

enum class RoomOutcome { kRuns, kRunsWithoutHeap, kRefused, kFails, kChangesItsData };

struct RoomCase {
    std::string what;
    uint32_t sp;  // 0: the default
    RoomOutcome outcome;
    std::string line;  // the refusal, or the line that says malloc finds no heap
    // Without a symbol table, where the outcome is kRefused: how the run
    // that the warning lets go on ends (newlib's start-up runs its stacks
    // 20 KiB below the stack pointer, into the code where it is closer).
    RoomOutcome unseen = RoomOutcome::kRefused;
};

// A refusal's line as the warning that a program without a symbol table
// gets at its SYS_HEAPINFO call instead.
std::string RoomWarning(const std::string &refusal)
{
    return "sim:: warning: t" + refusal.substr(1) +
           "; the program has no symbol table to show its start-up, which may be its own: the "
           "run goes on with the stack area and the heap that the room allows\n";
}

// The cases for one build, from its sections. The heap's base is the
// image's end, 8-aligned; a stack pointer that works above the image is
// the base and the least room.
std::vector<RoomCase> RoomCases(const RoomImage &image)
{
    const uint32_t base = (image.high + 7) & ~7u;
    const std::string extent = HexText(image.low) + "-" + HexText(image.high);
    const std::string works = HexText(base + kLeastRoomAbove);
    auto above = [&](uint32_t sp) {
        return "The initial stack pointer " + HexText(sp) + " leaves " + std::to_string(sp - base) +
               " bytes above the program's image at " + extent + ", less than the " +
               std::to_string(kLeastRoomAbove) +
               " that newlib's start-up needs for its stacks, the program's own and a heap; -sp "
               "<address> sets one with room enough, such as " + works;
    };
    // The gap below the data, too narrow for the start-up's stacks: the
    // stack pointer at (or just below) the data's start, the block below it
    // in the gap.
    const uint32_t gap_sp = image.gap_high & ~7u;
    const uint32_t gap_need = ((image.gap_low + 4095) & ~4095u) - image.gap_low + kLeastRoomBelow;
    const uint32_t below_short = image.low - 0x1000;
    return {
        {"the default", 0, RoomOutcome::kRuns, ""},
        {"the least room above the image", base + kLeastRoomAbove, RoomOutcome::kRuns, ""},
        {"16 KiB more", base + kLeastRoomAbove + 0x4000, RoomOutcome::kRuns, ""},
        {"8 bytes short of the least room", base + kLeastRoomAbove - 8, RoomOutcome::kRefused,
         above(base + kLeastRoomAbove - 8), RoomOutcome::kRuns},
        {"36 KiB above the image", base + 0x9000, RoomOutcome::kRefused, above(base + 0x9000),
         RoomOutcome::kRunsWithoutHeap},
        {"16 KiB above the image", base + 0x4000, RoomOutcome::kRefused, above(base + 0x4000),
         RoomOutcome::kChangesItsData},
        {"2 KiB above the image", base + 0x800, RoomOutcome::kRefused, above(base + 0x800),
         RoomOutcome::kFails},
        {"in the gap below the data", gap_sp, RoomOutcome::kRefused,
         "The initial stack pointer " + HexText(gap_sp) + " leaves " +
             std::to_string(gap_sp - image.gap_low) +
             " bytes down to the program's section that ends at " + HexText(image.gap_low) +
             ", in a gap of the program's image at " + extent + ", less than the " +
             std::to_string(gap_need) +
             " that newlib's start-up needs for its stacks and the program's own; -sp <address> "
             "sets one with room enough, such as " + works,
         RoomOutcome::kFails},
        {"at the image's start, 32 KiB above address 0", image.low, RoomOutcome::kRunsWithoutHeap,
         "sim:: the initial stack pointer " + HexText(image.low) + " lies below the program's image at " +
             extent +
             ": its stack runs down from there, but newlib's malloc, which takes memory above the "
             "image and never past the stack pointer, will return NULL; -sp <address> above the "
             "image, such as " + works + ", gives the program a heap"},
        {"4 KiB below the image", below_short, RoomOutcome::kRefused,
         "The initial stack pointer " + HexText(below_short) + " leaves " +
             std::to_string(below_short) + " bytes down to address 0, below the program's image at " +
             extent + ", less than the " + std::to_string(kLeastRoomBelow) +
             " that newlib's start-up needs for its stacks and the program's own; -sp <address> "
             "sets one with room enough, such as " + HexText(kLeastRoomBelow),
         RoomOutcome::kRunsWithoutHeap},
    };
}

// Each stack pointer either runs the program as the default does (its table
// whole, its malloc served, status 0) or is refused with one line that
// names -sp, the image's extent, the room left and one that works, and
// status 1, before the run; one below the image runs with a line that says
// that malloc finds no heap there, where newlib's start-up once ran the
// stack into the data, the code, or an overflow at its own first push.
// Where the program has no symbol table to show its start-up (which may
// then be one of its own, with its stack where it wants it), the refusal's
// line is a warning at the start-up's first call, and the run goes on: it
// ends as the stack really goes, with status 0 where newlib's stacks fit
// (with no heap where they take its room), and fails where they run into
// the code; a refusal there ended such programs that ran. Where newlib's
// start-up puts main's stack into the program's data, nothing ends the
// run, which changes its own table: the warning, which once said that the
// run ends if the stack runs below its area, promises no such end.
TEST(StackRoom, EachStackPointerRunsOrIsNamedBeforeMain)
{
    for (const ArmProgramBuild &b : kRoomBuilds) {
        const std::string program = ArmProgramPath(b.program);
        const RoomImage image = RoomImageOf(program);
        ASSERT_EQ(image.low, 0x8000u) << program;
        ASSERT_GE(image.gap_high - image.gap_low, 0x100u) << program;
        ASSERT_LT(image.gap_high, image.high) << program;
        for (const RoomCase &c : RoomCases(image)) {
            SCOPED_TRACE(std::string(b.program) + " " + b.cpu + ", -sp " + HexText(c.sp) + ", " + c.what);
            std::vector<std::string> args = {"-semihost", b.cpu};
            if (c.sp != 0)
                args.insert(args.end(), {"-sp", HexText(c.sp)});
            args.push_back(program);
            const RunResult r = RunOstrixBounded(args);
            const bool warned = c.outcome == RoomOutcome::kRefused && RoomBuildStripped(b);
            const std::string warning = warned ? RoomWarning(c.line) : std::string();
            switch (warned ? c.unseen : c.outcome) {
            case RoomOutcome::kRuns:
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_EQ(r.out, "table whole\nheap ok\n");
                EXPECT_EQ(r.err, warning);
                break;
            case RoomOutcome::kRunsWithoutHeap:
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_EQ(r.out, "table whole\nheap none\n");
                EXPECT_EQ(r.err, warned ? warning : c.line + "\n");
                break;
            case RoomOutcome::kRefused:
                EXPECT_EQ(r.exit_code, 1) << r.err;
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
                EXPECT_TRUE(EndsWithRoomLine(r.err, c.line + "\n")) << r.err << "\nnot:\n" << c.line;
                break;
            case RoomOutcome::kFails:
                EXPECT_EQ(r.exit_code, 1) << r.err;
                EXPECT_EQ(r.err.compare(0, warning.size(), warning), 0) << r.err;
                break;
            case RoomOutcome::kChangesItsData:
                // newlib's start-up runs main 20 KiB below the stack
                // pointer, in the program's data: nothing ends the run
                // there, and the warning says no such thing.
                EXPECT_EQ(r.exit_code, 1) << r.err;
                EXPECT_EQ(r.out, "table changed\nheap none\n");
                EXPECT_EQ(r.err, warning);
                break;
            }
        }
    }
}

// A recursion that runs from the stack newlib's start-up gave main down
// towards the heap and the table, after the program took every byte of its
// heap (so that no page stands to be made between the heap and the table),
// ends at the first frame below the stack area: one line that reports the
// stack overflow, names the image and -sp, and status 1; the access lies
// above the image, which the frames never reached. With translation on and
// off.
TEST(StackRoom, FramesFromTheInitialStackStopShortOfTheProgram)
{
    for (const ArmProgramBuild &b : kRoomBuilds) {
        const std::string program = ArmProgramPath(b.program);
        const RoomImage image = RoomImageOf(program);
        const uint32_t base = (image.high + 7) & ~7u;
        const uint32_t sp = base + kLeastRoomAbove + 0x4000;
        for (const char *translation : {"-QVXXArmTranslation", "-QVXZArmTranslation"}) {
            SCOPED_TRACE(std::string(b.program) + " " + b.cpu + " " + translation);
            const RunResult r = RunOstrixBounded(
                {"-semihost", b.cpu, translation, "-sp", HexText(sp), program, "deep"}, "60");
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            const std::string write = ", Memory access violation: write to address 0x";
            const std::string bottom = " has run below the stack area's bottom 0x";
            const size_t at = r.err.find(write);
            const size_t bottom_at = r.err.find(bottom);
            ASSERT_NE(at, std::string::npos) << r.err;
            ASSERT_NE(bottom_at, std::string::npos) << r.err;
            const unsigned long address = std::strtoul(r.err.c_str() + at + write.size(), nullptr, 16);
            const unsigned long area_bottom =
                std::strtoul(r.err.c_str() + bottom_at + bottom.size(), nullptr, 16);
            EXPECT_TRUE(Has(r.err, " (stack overflow: the stack pointer 0x")) << r.err;
            EXPECT_TRUE(EndsWithRoomLine(
                r.err, ", towards the heap and the program's image at " + HexText(image.low) + "-" +
                           HexText(image.high) +
                           "; -sp <address> sets an initial stack pointer with more room above "
                           "the image)\n"))
                << r.err;
            EXPECT_LT(address, area_bottom) << r.err;
            EXPECT_GE(address, image.high) << r.err;
            EXPECT_LE(area_bottom + (28u << 10), sp) << r.err;
        }
    }
}

// A semihosting program without newlib's start-up runs with any stack
// pointer that holds its frames, with its symbol table and without one:
// its stack is its own, as without -semihost. One that never asks for
// SYS_HEAPINFO (a vector table at 0, code at 0x8000) runs with its stack
// pointer below its code, between its sections or just above it: such
// stack pointers were refused for the room that newlib's start-up needs.
// One that asks, whose .stack section of 4 KiB lies just above its .bss,
// runs with its stack pointer at the section's top: its frames in the
// section, and a page made on touch below it, are its own, not a stack
// that has run below its area. Without its symbol table it runs alike,
// told at its call that the room would be too little for newlib's
// start-up: it was refused there with status 1.
TEST(StackRoom, AProgramWithoutNewlibsStartUpRunsWithAnyStackPointer)
{
    const std::vector<const char *> anywhere = {"0x10000", "0x8000", "0x4000", "0x1000"};
    const std::string own_short =
        "sim:: warning: the initial stack pointer 0x21000 leaves 8128 bytes above the program's "
        "image at 0x8000-0x1f040, less than the 45056 that newlib's start-up needs for its "
        "stacks, the program's own and a heap; -sp <address> sets one with room enough, such as "
        "0x2a040; the program has no symbol table to show its start-up, which may be its own: "
        "the run goes on with the stack area and the heap that the room allows\n";
    const struct {
        const char *name;
        std::vector<const char *> sps;
        const char *out;
        std::string line;
    } cases[] = {
        {"bare_semihost_sp", anywhere, "bare semihosting program ran\n", ""},
        {"bare_semihost_sp_stripped", anywhere, "bare semihosting program ran\n", ""},
        {"own_stack_section", {"0x21000"}, "own start-up ran\n", ""},
        {"own_stack_section_stripped", {"0x21000"}, "own start-up ran\n", own_short},
    };
    ASSERT_EQ(ArmProgramSection(ArmProgramPath("bare_semihost_sp"), ".vectors").start, 0u);
    const SectionBounds stack = ArmProgramSection(ArmProgramPath("own_stack_section"), ".stack");
    ASSERT_EQ(stack.start, 0x20000u);
    ASSERT_EQ(stack.end, 0x21000u);
    ASSERT_EQ(ArmProgramSection(ArmProgramPath("own_stack_section_stripped"), ".symtab").end, 0u);
    for (const auto &c : cases) {
        const std::string program = ArmProgramPath(c.name);
        for (const char *sp : c.sps) {
            SCOPED_TRACE(std::string(c.name) + ", -sp " + sp);
            const RunResult r = RunOstrixBounded({"-semihost", "-sp", sp, program});
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.line);
        }
    }
}

// Without a symbol table, a stack pointer short of the room newlib's
// start-up needs (8 bytes short) is told, and the run goes on under the
// guard below the stack area: it runs as with room enough, and a recursion
// without end stops at the guard with the stack-overflow line that names
// -sp, with translation on and off.
TEST(StackRoom, AStrippedProgramShortOfRoomRunsOnUnderTheGuard)
{
    const std::string program = ArmProgramPath("sp_room_stripped");
    const RoomImage image = RoomImageOf(program);
    const uint32_t base = (image.high + 7) & ~7u;
    const uint32_t sp = base + kLeastRoomAbove - 8;
    const std::string warning =
        RoomWarning("The initial stack pointer " + HexText(sp) + " leaves " +
                    std::to_string(sp - base) + " bytes above the program's image at " +
                    HexText(image.low) + "-" + HexText(image.high) + ", less than the " +
                    std::to_string(kLeastRoomAbove) +
                    " that newlib's start-up needs for its stacks, the program's own and a heap; "
                    "-sp <address> sets one with room enough, such as " +
                    HexText(base + kLeastRoomAbove));
    for (const char *translation : {"-QVXXArmTranslation", "-QVXZArmTranslation"}) {
        SCOPED_TRACE(translation);
        const RunResult r = RunOstrixBounded(
            {"-semihost", "-cpu=arm7tm", translation, "-sp", HexText(sp), program, "deep"}, "60");
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(r.err.compare(0, warning.size(), warning), 0) << r.err;
        const std::string overflow = r.err.substr(warning.size());
        EXPECT_EQ(std::count(overflow.begin(), overflow.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(Has(overflow, " (stack overflow: the stack pointer 0x")) << r.err;
        EXPECT_TRUE(EndsWithRoomLine(
            overflow, "; -sp <address> sets an initial stack pointer with more room above the "
                      "image)\n"))
            << r.err;
    }
}

// The sp_room program with one more section of data at 0xb0000000, above
// every stack pointer it is given, with its symbol table and without: the
// heap's base, the room and the stack area are what they are without that
// section, so each run ends as the same program's without it, line for
// line. A recursion without end stops at the guard below the stack area
// with the line that names -sp (with the section counted into the heap's
// base it ran down through the heap, .bss and .data into the code); a
// stack pointer that leaves too little room is refused (or, without the
// symbol table, told) as without the section, not taken for one in a gap;
// and the value that the refusal, or the line that tells a stack pointer
// below the image that malloc finds no heap, suggests is the one suggested
// without the section, and runs the program.
TEST(StackRoom, ASectionAboveTheStackPointerChangesNothing)
{
    const struct {
        const char *with, *without;
    } builds[] = {
        {"sp_room_far", "sp_room_arm"},
        {"sp_room_far_stripped", "sp_room_stripped"},
    };
    const struct {
        const char *sp;
        bool deep;
    } runs[] = {
        {"0x40000", true}, {"0x40000", false}, {"0x1f000", false}, {"0x1c000", false}, {nullptr, false},
    };
    for (const auto &b : builds) {
        const std::string program = ArmProgramPath(b.with);
        ASSERT_EQ(ArmProgramSection(program, ".far_data").start, 0xb0000000u) << program;
        for (const auto &run : runs) {
            SCOPED_TRACE(std::string(b.with) + ", -sp " + (run.sp ? run.sp : "default") +
                         (run.deep ? " deep" : ""));
            auto args = [&](const std::string &path) {
                std::vector<std::string> a = {"-semihost", "-cpu=arm7tm"};
                if (run.sp)
                    a.insert(a.end(), {"-sp", run.sp});
                a.push_back(path);
                if (run.deep)
                    a.push_back("deep");
                return a;
            };
            const RunResult want = RunOstrixBounded(args(ArmProgramPath(b.without)), "60");
            const RunResult got = RunOstrixBounded(args(program), "60");
            EXPECT_EQ(got.exit_code, want.exit_code) << got.err;
            EXPECT_EQ(got.out, want.out);
            EXPECT_EQ(got.err, want.err);
            if (run.deep) {
                EXPECT_EQ(got.exit_code, 1);
                EXPECT_TRUE(Has(got.err, " (stack overflow: the stack pointer 0x")) << got.err;
                EXPECT_TRUE(Has(got.err, "; -sp <address> sets an initial stack pointer")) << got.err;
            }
        }
        // The stack pointer suggested by the refusal (or the warning) of
        // one with too little room, and by the line that tells one below
        // the image that malloc finds no heap, is the one suggested
        // without the section, and runs the program: its recursion stops
        // at the guard. Below the image the suggestion once lay above the
        // section, where newlib's heap, which starts at the end of .bss,
        // ran from there over the section and past the heap's ceiling
        // until simulated memory ran out.
        for (const char *sp : {"0x1c000", "0x8000"}) {
            auto suggested = [&](const std::string &path) {
                const RunResult r = RunOstrixBounded({"-semihost", "-cpu=arm7tm", "-sp", sp, path});
                const size_t at = r.err.find("such as 0x");
                return at == std::string::npos
                           ? std::string()
                           : HexText(std::strtoul(r.err.c_str() + at + 8, nullptr, 16));
            };
            const std::string works = suggested(program);
            SCOPED_TRACE(std::string(b.with) + ", -sp " + sp + ", the suggested -sp " + works);
            ASSERT_FALSE(works.empty());
            EXPECT_EQ(works, suggested(ArmProgramPath(b.without)));
            if (std::string(sp) == "0x8000") {
                // Below the image, whose sections reach 0xb0000000: the
                // suggestion lies above .bss, not above the image.
                const RunResult below = RunOstrixBounded({"-semihost", "-cpu=arm7tm", "-sp", sp, program});
                EXPECT_TRUE(Has(below.err, "newlib's malloc, which takes memory above the end of "
                                           ".bss and never past the stack pointer, will return "
                                           "NULL; -sp <address> above the end of .bss, such as " +
                                               works + ", gives the program a heap\n"))
                    << below.err;
            }
            ExpectRoomRun({"-semihost", "-cpu=arm7tm", "-sp", works, program}, 0,
                          "table whole\nheap ok\n", "");
            const RunResult deep =
                RunOstrixBounded({"-semihost", "-cpu=arm7tm", "-sp", works, program, "deep"}, "60");
            EXPECT_EQ(deep.exit_code, 1) << deep.err;
            EXPECT_TRUE(Has(deep.err, " (stack overflow: the stack pointer 0x")) << deep.err;
        }
    }
}

// A program whose stack is its own .stack section (64 KiB at 0x80000, far
// above its .bss): a stack pointer at the section's top or within it runs
// main on the section, and malloc serves it from a heap that ends below the
// section, even where the program takes every byte of the heap; the
// default stack pointer runs it as ever. A stack pointer with too little
// room above the image is refused with the room measured from the end of
// .bss, where newlib's heap starts, not from the section's end: the top of
// the section was refused as "0 bytes above the program's image".
TEST(StackRoom, AStackSectionIsTheProgramsOwnStack)
{
    const std::string program = ArmProgramPath("sp_stack_section");
    const SectionBounds stack = ArmProgramSection(program, ".stack");
    const SectionBounds bss = ArmProgramSection(program, ".bss");
    ASSERT_EQ(stack.start, 0x80000u);
    ASSERT_EQ(stack.end, 0x90000u);
    ASSERT_LT(bss.end + 0x10000, stack.start);
    const uint32_t base = (bss.end + 7) & ~7u;
    const uint32_t short_sp = base + 0x9000;
    const std::string ran = "frame in .stack\nheap ok\nheap ends below .stack\n";
    struct Case {
        uint32_t sp;  // 0: the default
        bool all;     // the program takes its whole heap
        std::string out, line;
        int status;
    };
    const Case cases[] = {
        {stack.end, true, ran, "", 0},
        {stack.start + 0x8000, true, ran, "", 0},
        {0, false, "frame elsewhere\nheap ok\n", "", 0},
        {short_sp, false, "",
         "The initial stack pointer " + HexText(short_sp) + " leaves 36864 bytes above the "
         "program's image at 0x8000-" + HexText(bss.end) + ", less than the 45056 that newlib's "
         "start-up needs for its stacks, the program's own and a heap; -sp <address> sets one "
         "with room enough, such as " + HexText(base + 0xB000) + "\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("-sp " + HexText(c.sp));
        std::vector<std::string> args = {"-semihost", "-cpu=arm7tm"};
        if (c.sp != 0)
            args.insert(args.end(), {"-sp", HexText(c.sp)});
        args.push_back(program);
        if (c.all)
            args.push_back("all");
        ExpectRoomRun(args, c.status, c.out, c.line);
    }
}

// The same program with its .stack section close above its .bss: a
// stack pointer low in the section leaves newlib's start-up too little room
// above the program's data and is refused as any other would be, before
// main runs; at the section's top the frames and the heap keep apart, the
// heap ending a guard below the frames' area.
TEST(StackRoom, AStackSectionCloseToTheDataNeedsTheRoomOfAnyStack)
{
    const std::string program = ArmProgramPath("sp_stack_low");
    const SectionBounds stack = ArmProgramSection(program, ".stack");
    const SectionBounds bss = ArmProgramSection(program, ".bss");
    ASSERT_EQ(stack.start, 0x1a000u);
    ASSERT_EQ(stack.end, 0x2a000u);
    const uint32_t base = (bss.end + 7) & ~7u;
    const uint32_t low_sp = stack.start + 0x4000;
    ASSERT_LT(bss.end, stack.start);
    ASSERT_LT(low_sp - base, 45056u);
    ASSERT_GE(stack.end - base, 45056u);
    struct Case {
        uint32_t sp;
        std::string out, line;
        int status;
    };
    const Case cases[] = {
        {stack.end, "frame in .stack\nheap ok\nheap ends below .stack\n", "", 0},
        {low_sp, "",
         "The initial stack pointer " + HexText(low_sp) + " leaves " +
             std::to_string(low_sp - base) + " bytes above the program's image at 0x8000-" +
             HexText(bss.end) + ", less than the 45056 that newlib's start-up needs for its "
             "stacks, the program's own and a heap; -sp <address> sets one with room enough, "
             "such as " + HexText(base + 0xB000) + "\n",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("-sp " + HexText(c.sp));
        ExpectRoomRun({"-semihost", "-cpu=arm7tm", "-sp", HexText(c.sp), program, "all"},
                      c.status, c.out, c.line);
    }
}

// A program whose 64 KiB .stack section lies right after .bss, where
// newlib's malloc starts, in ARM, Thumb and Thumb-2 code and without a
// symbol table: with the stack pointer at the section's top the heap shares
// the section with the stack, as on a board, and runs up to a guard page
// below the 28 KiB of stack area that newlib's start-up needs. That leaves
// the heap less than the 40 blocks of 1000 bytes the program takes: one
// line (before the run, or at the stripped program's SYS_HEAPINFO call)
// says what heap it has and names -sp and a stack pointer above the
// section, with which the program gets all 40, as it does with the
// default. The heap had only its least 8 KiB and the guard below the
// section's top 52 KiB, and nothing named -sp: 9 blocks and the program's
// status 2. A recursion without end from the start-up's stack, after the
// program took its whole heap, ends at the guard with the stack-overflow
// line that names -sp, the access above the heap's top, with translation on
// and off: it ran on through the heap, .bss and .data into the code, the
// pages of the zero-filled section below the stack area made on touch.
TEST(StackRoom, AStackSectionRightAfterBssHoldsTheHeapAsWell)
{
    const ArmProgramBuild builds[] = {
        {"sp_section_heap_arm", "-cpu=arm7tm"},
        {"sp_section_heap_thumb", "-cpu=arm7tm"},
        {"sp_section_heap_thumb2", "-cpu=cortexa8"},
        {"sp_section_heap_stripped", "-cpu=arm7tm"},
    };
    const std::string all = "40 of 40 blocks, whole\n";
    for (const ArmProgramBuild &b : builds) {
        const std::string program = ArmProgramPath(b.program);
        const SectionBounds stack = ArmProgramSection(program, ".stack");
        const SectionBounds bss = ArmProgramSection(program, ".bss");
        const uint32_t base = (bss.end + 7) & ~7u;
        ASSERT_EQ(stack.start, bss.end) << program;
        ASSERT_EQ(stack.end - stack.start, 0x10000u) << program;
        const uint32_t sp = stack.end, area_bottom = sp - (28u << 10);
        const uint32_t heap_top = (area_bottom & ~0xFFFu) - 0x1000;
        const std::string told =
            "sim:: the initial stack pointer " + HexText(sp) + " lies in the program's .stack "
            "section at " + HexText(stack.start) + "-" + HexText(stack.end) +
            ", which newlib's heap shares with the stack: its malloc, which takes memory from " +
            HexText(base) + " up, gets " + std::to_string(heap_top - base) +
            " bytes, up to a guard below the 28672 bytes of stack area that its start-up needs; "
            "-sp <address> above the section, such as 0x";
        SCOPED_TRACE(std::string(b.program) + " " + b.cpu);

        const RunResult top = RunOstrixBounded({"-semihost", b.cpu, "-sp", HexText(sp), program});
        // The heap the line names is the program's, up to malloc's steps
        // of 4 KiB, but less than the 40 blocks need.
        const int got = std::atoi(top.out.c_str());
        EXPECT_EQ(top.exit_code, 2) << top.err;
        EXPECT_EQ(top.out, std::to_string(got) + " of 40 blocks, whole\n");
        EXPECT_GT(got * 1008 + 8192, static_cast<int>(heap_top - base)) << top.out;
        ASSERT_EQ(top.err.compare(0, told.size(), told), 0) << top.err << "\nnot:\n" << told;
        const unsigned long works = std::strtoul(top.err.c_str() + told.size(), nullptr, 16);
        EXPECT_EQ(top.err, told + HexText(works).substr(2) + ", gives the heap all of it\n");
        EXPECT_GT(works, stack.end);
        ExpectRoomRun({"-semihost", b.cpu, "-sp", HexText(works), program}, 0, all, "");
        ExpectRoomRun({"-semihost", b.cpu, program}, 0, all, "");

        for (const char *translation : {"-QVXXArmTranslation", "-QVXZArmTranslation"}) {
            SCOPED_TRACE(translation);
            const RunResult r = RunOstrixBounded(
                {"-semihost", b.cpu, translation, "-sp", HexText(sp), program, "deep"}, "60");
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_EQ(r.out, "");
            ASSERT_EQ(r.err.compare(0, told.size(), told), 0) << r.err;
            const std::string overflow = r.err.substr(r.err.find('\n') + 1);
            EXPECT_EQ(std::count(overflow.begin(), overflow.end(), '\n'), 1) << r.err;
            const std::string write = ", Memory access violation: write to address 0x";
            const size_t at = overflow.find(write);
            ASSERT_NE(at, std::string::npos) << r.err;
            const unsigned long address =
                std::strtoul(overflow.c_str() + at + write.size(), nullptr, 16);
            EXPECT_TRUE(Has(overflow, " (stack overflow: the stack pointer 0x")) << r.err;
            EXPECT_TRUE(Has(overflow, " has run below the stack area's bottom " +
                                          HexText(area_bottom) + ", ")) << r.err;
            EXPECT_TRUE(EndsWithRoomLine(
                overflow, "; -sp <address> sets an initial stack pointer with more room above "
                          "the image)\n"))
                << r.err;
            EXPECT_LT(address, area_bottom) << r.err;
            EXPECT_GE(address, heap_top) << r.err;
        }
    }
}

}  // namespace
