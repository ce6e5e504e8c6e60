// ROM images (tests/programs/rom_data): code, constants and the initial
// values of .data in flash, .data run in RAM, and a start-up of the image's
// own that copies .data from its load address in flash and clears .bss.
// Each prints a line built from its initialised data, newlib's state and,
// in C++, a heap string that a constructor made, and exits with 9: in ARM,
// Thumb-2 and ARMv4T Thumb code, run standalone, from the entry in ROM
// mode, from the reset vector at address 0, without memory made on access,
// and loaded by a debugger, again and after another program. One with
// thread-local data keeps its template in flash, where the address of its
// thread-local .bss, which takes no room, is also .data's load address.
// Others run code from RAM that their start-up copies there from flash,
// and rewrite it; a microcontroller image's vector table at address 0 is
// no reset vector to the models that run Thumb code only.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "run_ostrix.h"
#include "tcserv/shell_run.h"

namespace {

struct RomProgram {
    const char *program;
    const char *cpu;
    const char *line;
};

const char kRomCLine[] = "flash in ram: 9 41 818560\n";
const char kRomCxxLine[] = "flash in ram, constructed before main: 9\n";
const char kRomTlsLine[] = "thread-local data beside flash: 42 42 19900\n";

const RomProgram kRomPrograms[] = {
    {"rom_data_arm", "arm7tm", kRomCLine},
    {"rom_data_thumb2", "cortexa8", kRomCLine},
    {"rom_data_v4t", "arm7tm", kRomCLine},
    {"rom_data_cxx_arm", "arm7tm", kRomCxxLine},
    {"rom_data_cxx_thumb2", "cortexa8", kRomCxxLine},
    {"rom_data_cxx_v4t", "arm7tm", kRomCxxLine},
    {"rom_data_tls_arm", "arm7tm", kRomTlsLine},
    {"rom_data_tls_thumb2", "cortexa8", kRomTlsLine},
    {"rom_data_tls_v4t", "arm7tm", kRomTlsLine},
};

// rom_data/ramfunc.c: its RAM code in RAM, the bytes flash holds, the sum
// it computes calling back into flash, and what its rewritten function
// answers as written first, then twice rewritten.
const char kRamCodeLine[] = "ram code in RAM, copied: 2003115559; answers 120 280 200\n";

// .ramfunc as a section of its own, stored in flash after .data's initial
// values: with AT > FLASH and without AT, where the linker gives it that
// load address all the same.
const RomProgram kRamCodePrograms[] = {
    {"rom_ramfunc_arm", "arm7tm", kRamCodeLine},
    {"rom_ramfunc_thumb2", "cortexa8", kRamCodeLine},
    {"rom_ramfunc_v4t", "arm7tm", kRamCodeLine},
    {"rom_ramfunc_v5te", "arm9e", kRamCodeLine},
    {"rom_ramfunc_noat_arm", "arm7tm", kRamCodeLine},
    {"rom_ramfunc_noat_thumb2", "cortexa8", kRamCodeLine},
    {"rom_ramfunc_noat_v4t", "arm7tm", kRamCodeLine},
};

// Each program, standalone, with each of the modes' options: the program's
// line and status 9, nothing on standard error.
void ExpectEveryRunRight(std::span<const RomProgram> programs,
                         std::span<const std::vector<std::string>> modes)
{
    for (const RomProgram &p : programs) {
        for (const std::vector<std::string> &mode : modes) {
            SCOPED_TRACE(std::string(p.program) + (mode.empty() ? "" : " " + mode[0]));
            std::vector<std::string> args = {"-semihost", std::string("-cpu=") + p.cpu};
            args.insert(args.end(), mode.begin(), mode.end());
            args.push_back(ArmProgramPath(p.program));
            // Without its data the C++ program never leaves newlib's
            // allocator: the bound ends such a run.
            const RunResult r = RunOstrixBounded(args, "120");
            EXPECT_EQ(r.exit_code, 9) << r.err;
            EXPECT_EQ(r.out, p.line);
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(RomImageRun, TheStartUpFindsDataAtItsLoadAddressInEveryMode)
{
    const std::vector<std::string> modes[] = {
        {}, {"-rom_use_entry"}, {"-romboot"}, {"-noallocmem"}};
    ExpectEveryRunRight(kRomPrograms, modes);
}

class RomImageSession : public SessionDirTest {};

// The debugger's load stores .data, and RAM code, in flash as the
// standalone load does, and the program's start-up copies and runs them:
// for each program of a session, for a reload of one that has run (and
// changed its data and rewritten its code in RAM), in every instruction
// set and from either start.
TEST_F(RomImageSession, EveryLoadOfTheSessionStoresDataAndCodeAtTheirLoadAddresses)
{
    auto load_and_run = [](const std::string &file, const char *line) {
        return R"(
  {"send": "LoadUserProgram", "fields": {"filename": )" +
               SessionJsonText(file) + R"(, "args": "", "flags": 0}, "expect": {"result": 1}},
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 9},
   "expect_output": {"1": )" +
               SessionJsonText(line) + R"(}},)";
    };
    for (const char *mode : {"", " -romboot"}) {
        SCOPED_TRACE(mode);
        const SessionRun r = RunClient(
            "dbgrequests.py",
            "[" + load_and_run(ArmProgramPath("rom_data_thumb2"), kRomCLine) +
                load_and_run(ArmProgramPath("rom_data_cxx_v4t"), kRomCxxLine) +
                load_and_run("", kRomCxxLine) + load_and_run(ArmProgramPath("rom_data_arm"), kRomCLine) +
                load_and_run("", kRomCLine) +
                load_and_run(ArmProgramPath("rom_data_tls_thumb2"), kRomTlsLine) +
                load_and_run(ArmProgramPath("rom_ramfunc_thumb2"), kRamCodeLine) +
                load_and_run(ArmProgramPath("rom_ramfunc_v4t"), kRamCodeLine) +
                load_and_run("", kRamCodeLine) +
                load_and_run(ArmProgramPath("rom_ramfunc_noat_arm"), kRamCodeLine) + R"(
  {"quit": true, "expect_exit": 9}
])",
            std::string("-semihost -cpu=cortexa8") + mode);
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

// The start-up's copy of the code into RAM is taken as any store into RAM,
// and the code runs there; a store that rewrites it, after its code was
// translated, runs as written. In ARM, Thumb-2 and the Thumb of ARMv4T and
// ARMv5TE, standalone, from address 0 or the entry in ROM mode, without
// memory made on access, and with the decode cache and the translation off.
TEST(RomImageRun, CodeCopiedIntoRamRunsThereAsLastWritten)
{
    const std::vector<std::string> modes[] = {
        {},           {"-rom"},   {"-romboot"}, {"-rom_use_entry"},
        {"-noallocmem"}, {"-nofast"}, {"-QVXZArmTranslation"}};
    ExpectEveryRunRight(kRamCodePrograms, modes);
}

// What the run refuses, one line each, leaving the memory as it was: the
// program's stores into the copies that flash holds (of .ramfunc and of
// .data) and into its code in flash; and the start-up's copy of code
// linked to run where it is loaded (> RAM AT > RAM), code at its load
// address like .text, onto itself: from its first word, until the run
// ends before main after more than ten. Without ROM protection (-Z75) the
// program's stores are taken.
TEST(RomImageRun, StoresIntoFlashAndCodeAtItsLoadAddressAreRefused)
{
    const std::string program = ArmProgramPath("rom_ramfunc_stores_arm");
    const RunResult r = RunOstrixBounded({"-semihost", "-cpu=arm7tm", program}, "60");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string stores = std::string(kRamCodeLine) + "stores into flash at ";
    ASSERT_EQ(r.out.rfind(stores, 0), 0u) << r.out;
    std::istringstream words(r.out.substr(stores.size()));
    std::string refused;
    for (std::string address; words >> address && address.rfind("0x", 0) == 0;)
        refused += ", Memory access violation: write to read only address " + address + "\n";
    EXPECT_TRUE(r.out.ends_with(" refused\n")) << r.out;
    // Each line names the instruction's address first.
    std::string said;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
        said += line.substr(std::min(line.find(", "), line.size())) + "\n";
    EXPECT_EQ(said, refused) << r.err;
    EXPECT_EQ(std::count(refused.begin(), refused.end(), '\n'), 3);

    const RunResult taken = RunOstrixBounded({"-semihost", "-cpu=arm7tm", "-Z75", program}, "60");
    EXPECT_EQ(taken.exit_code, 2) << taken.err;
    EXPECT_TRUE(taken.out.ends_with(" taken\n")) << taken.out;
    EXPECT_EQ(taken.err, "");

    const std::string in_place = ArmProgramPath("rom_ramfunc_inplace_arm");
    const SectionBounds ram_code = ArmProgramSection(in_place, ".ramfunc");
    const RunResult copy = RunOstrixBounded({"-semihost", "-cpu=arm7tm", in_place}, "60");
    EXPECT_EQ(copy.exit_code, 1);
    EXPECT_EQ(copy.out, "");
    const std::string first = ", Memory access violation: write to read only address " +
                              HexText(ram_code.start) + "\n";
    EXPECT_EQ(copy.err.find(", Memory access violation"), copy.err.find(first)) << copy.err;
    EXPECT_TRUE(Has(copy.err, "sim:: Run ended: more than 10 faults were reported.\n"))
        << copy.err;
}

// The ELF entry of a test program.
uint32_t ProgramEntry(const std::string &path)
{
    const std::string file = ReadWholeFile(path);
    uint32_t entry = 0;
    for (int i = 3; i >= 0 && file.size() >= 0x1C; --i)
        entry = entry << 8 | uint8_t(file[0x18 + i]);
    return entry;
}

// A Cortex-M3 image whose vector table at address 0 holds the top of RAM
// and its reset handler's Thumb address: -rom and -romboot, which run the
// table as code on a model that takes exceptions as the other ARM models
// do, say so in one line before the run that names -rom_use_entry, to
// the debugger as well; -rom_use_entry, as no ROM option, runs the image
// from its entry without a word. A ROM image of the ARM models, whose
// reset vector is code, and a program with nothing at address 0, get no
// such line; the latter ends at once with a hint naming -rom_use_entry.
TEST_F(RomImageSession, AVectorTableThatRunsAsCodeNamesRomUseEntry)
{
    const std::string program = ArmProgramPath("rom_vectors_m3");
    const std::string entry = HexText(ProgramEntry(program));
    for (const char *option : {"-rom", "-romboot"}) {
        SCOPED_TRACE(option);
        const std::string line =
            std::string("sim:: warning: ") + option +
            " runs the vector table at address 0 as code: the cortexm3 model takes exceptions "
            "as the other ARM models do, not an initial stack pointer (0x20010000) and a reset "
            "address (" + entry + ") from the table; -rom_use_entry starts the program at its "
            "entry (" + entry + ") instead\n";
        const RunResult r = RunOstrixBounded(
            {"-semihost", "-cpu=cortexm3", "-T1", option, program}, "60");
        EXPECT_EQ(r.err.rfind(line, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find(line, 1), std::string::npos) << r.err;

        const SessionRun session = RunClient("dbgrequests.py", R"([
  {"send": "LoadUserProgram", "fields": {"filename": )" + SessionJsonText(program) + R"(,
   "args": "", "flags": 0}, "expect": {"result": 1}},
  {"expect_message": )" + SessionJsonText(line.substr(0, line.size() - 1)) + R"(},
  {"close": true}
])", std::string("-semihost -cpu=cortexm3 ") + option);
        EXPECT_EQ(session.status, 0) << session.output;
    }
    const std::vector<std::string> quiet[] = {
        {"-cpu=cortexm3", program},
        {"-cpu=cortexm3", "-rom_use_entry", program},
        {"-cpu=cortexm4", "-rom_use_entry", program},
    };
    for (const std::vector<std::string> &args : quiet) {
        SCOPED_TRACE(args[args.size() - 2]);
        std::vector<std::string> run = {"-semihost"};
        run.insert(run.end(), args.begin(), args.end());
        const RunResult r = RunOstrixBounded(run, "60");
        EXPECT_EQ(r.exit_code, 5) << r.err;
        EXPECT_EQ(r.out, "from the reset handler\n");
        EXPECT_EQ(r.err, "");
    }
    for (const char *other : {"rom_data_arm", "m3_hello"}) {
        const RunResult r = RunOstrixBounded(
            {"-semihost", "-cpu=cortexm3", "-T1", "-romboot", ArmProgramPath(other)}, "60");
        EXPECT_FALSE(Has(r.err, "vector table")) << other << ": " << r.err;
    }
    // A program with nothing at address 0 (flash elsewhere) ends at its
    // first fetch there, with a hint that names -rom_use_entry.
    const std::string hello = ArmProgramPath("m3_hello");
    for (const char *option : {"-rom", "-romboot"}) {
        SCOPED_TRACE(option);
        const RunResult r = RunOstrixBounded({"-semihost", "-cpu=cortexm3", "-T1", option, hello}, "60");
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(Has(r.err, "sim:: no instruction at 0x0: nothing was loaded or written there\n")) << r.err;
        EXPECT_TRUE(Has(r.err, std::string("hint: ") + option +
                                   " starts the program at address 0, where it loads nothing; -rom_use_entry "
                                   "starts it at its entry (" +
                                   HexText(ProgramEntry(hello)) + ")\n"))
            << r.err;
    }
}

// Where a ROM image stores .data in flash: its load address follows the
// last of the image's flash sections (those below RAM at 0x20000000).
SectionBounds StoredData(const std::string &program)
{
    uint32_t flash_end = 0;
    for (const SectionBounds &s : ArmProgramImage(program)) {
        if (s.end <= 0x20000000u)
            flash_end = std::max(flash_end, s.end);
    }
    const SectionBounds data = ArmProgramSection(program, ".data");
    return {flash_end, flash_end + (data.end - data.start)};
}

// The initial values of .data in flash are the program's image for the
// argument block below the initial stack pointer, as its code and .data in
// RAM are: a stack pointer within them, or at their end, ends the start-up
// with the line that names -sp and status 1, standalone and at a
// debugger's load, where the arguments overwrote them, and the start-up
// copied what they left to RAM (the run went wrong, a fault after fault).
// One above them runs as ever.
TEST_F(RomImageSession, AStackPointerInTheDataStoredInFlashIsRefused)
{
    for (const RomProgram &p : {kRomPrograms[0], kRomPrograms[5]}) {
        const std::string program = ArmProgramPath(p.program);
        const SectionBounds stored = StoredData(program);
        ASSERT_GT(stored.end - stored.start, 0x100u) << p.program;
        const uint32_t inside = (stored.start + 0x100) & ~7u;
        for (const uint32_t sp : {inside, stored.end & ~7u}) {
            SCOPED_TRACE(std::string(p.program) + " -sp " + HexText(sp));
            const std::vector<std::string> args = {
                "-semihost", std::string("-cpu=") + p.cpu, "-sp", HexText(sp), program, "an argument"};
            const RunResult r = RunOstrixBounded(args, "60");
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_EQ(r.out, "");
            const std::string refused = ": below the initial stack pointer " + HexText(sp) +
                                        " they reach into the program's read-only image; -sp "
                                        "<address> sets a stack pointer outside it\n";
            EXPECT_TRUE(Has(r.err, "The program's arguments cannot be written at 0x")) << r.err;
            EXPECT_TRUE(Has(r.err, refused)) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

            const SessionRun session = RunClient("dbgrequests.py", R"([
  {"send": "LoadUserProgram", "fields": {"filename": )" + SessionJsonText(program) + R"(,
   "args": "an argument", "flags": 0}, "expect": {"result": 0}},
  {"expect_message": )" + SessionJsonText(refused.substr(2, refused.size() - 3)) + R"(},
  {"close": true}
])", args[0] + " " + args[1] + " -sp " + HexText(sp));
            EXPECT_EQ(session.status, 0) << session.output;
        }
        const uint32_t above = (stored.end + 0x1007) & ~7u;
        const RunResult r = RunOstrixBounded(
            {"-semihost", std::string("-cpu=") + p.cpu, "-sp", HexText(above), program}, "60");
        EXPECT_EQ(r.exit_code, 9) << r.err;
        EXPECT_EQ(r.out, p.line);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
