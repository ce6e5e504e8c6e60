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
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(RomImageRun, TheStartUpFindsDataAtItsLoadAddressInEveryMode)
{
    const std::vector<std::string> modes[] = {
        {}, {"-rom_use_entry"}, {"-romboot"}, {"-noallocmem"}};
    for (const RomProgram &p : kRomPrograms) {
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

class RomImageSession : public SessionDirTest {};

// The debugger's load stores .data in flash as the standalone load does:
// for each program of a session, for a reload of one that has run (and
// changed its data in RAM), in every instruction set and from either start.
TEST_F(RomImageSession, EveryLoadOfTheSessionStoresDataAtItsLoadAddress)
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
                load_and_run(ArmProgramPath("rom_data_tls_thumb2"), kRomTlsLine) + R"(
  {"quit": true, "expect_exit": 9}
])",
            std::string("-semihost -cpu=cortexa8") + mode);
        EXPECT_EQ(r.status, 0) << r.output;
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
