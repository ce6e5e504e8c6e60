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
  {"send": "LoadUserProgram", "fields": {"filename": ")" +
               file + R"(", "args": "", "flags": 0}, "expect": {"result": 1}},
  {"run": {"resume": true}, "expect": {"result": 5, "xtra.data.exit_status": 9},
   "expect_output": {"1": ")" +
               std::string(line, std::string(line).size() - 1) + R"(\n"}},)";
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

}  // namespace
