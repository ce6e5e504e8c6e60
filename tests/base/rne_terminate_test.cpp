// An exception that nothing catches ends the program through the crash
// dump: exit code 1, one RNE file and the notice on standard error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/child_scenario.h"
#include "base/genout.h"
#include "base/rnedump.h"
#include "base/scratch.h"

namespace {

int thrower()
{
    throw std::runtime_error("nobody catches this");
}

}  // namespace

CHILD_SCENARIO(RneUncaughtException)
{
    setenv("QVX_RNE_DUMP_PATH", scenario_arg().c_str(), 1);
    gen_setprogname("ostrix");
    RNEDump_Setup();
    return thrower();
}

namespace {

class RneTerminate : public ScratchDir {};

TEST_F(RneTerminate, UncaughtExceptionDumpsAndExitsWithOne)
{
    std::string dir = mkdir("dumps");
    ScenarioOptions options;
    options.arg = dir;
    // The test framework would catch it otherwise.
    options.env = {{"GTEST_CATCH_EXCEPTIONS", "0"}};
    ScenarioResult r = run_scenario("RneUncaughtException", options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Program \"ostrix\" has caught an unhandled signal. RNE logs of this "
                     "event are in " + dir + "\n");
    int rne_files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::string base = e.path().filename().string();
        if (base.size() > 4 && base.compare(base.size() - 4, 4, ".rne") == 0 &&
            base.find("_map.rne") == std::string::npos)
            ++rne_files;
    }
    EXPECT_EQ(rne_files, 1);
}

}  // namespace
