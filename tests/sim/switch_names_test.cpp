// Every run-time switch name of the program is known to the simulator: a
// line of the switch file beside the program may set any of them, including
// the switches that nothing in this program reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim/run_ostrix.h"

namespace {

const char *const kSwitchNames[] = {
    "DelaySvcRouterEnvVarPassing", "DisplayRawNotSticky",
    "ZorelXorCorePIDIntoHighBitsOfHVSTID", "TraceRawPacketsToFile",
    "CHLUnknownTaskChanges", "TrackBytesToEnd", "UseExtraHVSStatus", "ForwardBytestream",
    "TraceResumeDiscontinuity", "FixEscAbortPython", "ETM4TriggerOnHalt", "TraceHTM",
    "CoresightTimestampInterpolator", "SeparateSTMTrace", "ClearNextPacketWithNumProbePackets",
    "SkipTraceSetTargetDataIfSettingUTDL", "SimTraceRetrieveMore", "SimReplayWithTimestamps",
    "QVXSDIncludesDockerContainerID", "TCSFixDeathEntityLeak", "PreventObviouslyWrongReadBlock",
    "RegPlusOffsetOkForHWBP", "SharedHBPBitfieldCode", "HbpExpandsMacros", "CHLUnattachedFixes",
    "LimitHostIOSize", "SupportHexFloatFormat", "ShowReasonForFileOpenErrorInSymTab",
    "FixHostBt", "NoSDReaderForTraceOnlyDsnap", "DSnapNoELFFix", "ArmUseInstructionTable",
    "ExecCoreThreadCleanupFix", "ITMRunZombieFixes", "CheckReenableZephoHistory",
    "HardwareThreadAtExitFixes", "BreakpointSupportFlag", "FixParserForLambda",
    "FixRegValueFromClpcSavedState", "FixMips32BitStructInReg", "SpeedupRefresh",
    "NoCLPCAfterExit", "FixOutOfOrderSTPTagFinding", "RefTransportForDeliver",
    "MakeArgvEscapedOnlyInQuotes", "FixSocketActivityStarvation",
    "FixNotifySocketActivityObjectSignal", "FixFloatExpFormat", "SupportFloatF",
    "ReportQVXLogStats", "ShowReasonForFileOpenError", "NoSpaceBeforeNestedParentheses",
    "FixFloatingValue", "HostProcessorsEnvVariable", "ZephoLogArgsOnStartup", "SampleGSwitch",
};
static_assert(sizeof kSwitchNames / sizeof kSwitchNames[0] == 56);

const std::string kProgram = std::string(OSTRIX_ARM_PROGRAMS) + "/bare_syscall.elf";

// The switch file is the program's own name with ".gsw", so the test runs a
// copy of the simulator in a directory of its own.
TEST(SwitchNames, EveryNameIsTakenFromTheSwitchFile)
{
    namespace fs = std::filesystem;
    const fs::path dir = OstrixCopyInOwnDirectory();
    ASSERT_FALSE(dir.empty());
    const fs::path exe = dir / "ostrix";
    std::error_code ec;
    {
        std::ofstream gsw(dir / "ostrix.gsw");
        for (const char *name : kSwitchNames)
            gsw << name << " 1\n";
        gsw << "NoSuchSwitchHere 0\n";
    }
    RunResult r = RunOstrix({"-cpu=arm7tm", kProgram}, exe.string());
    fs::remove_all(dir, ec);
    EXPECT_EQ(r.exit_code, 42) << r.err;
    EXPECT_NE(r.err.find("Unknown switch specified in .gsw file: NoSuchSwitchHere"),
              std::string::npos)
        << r.err;
    for (const char *name : kSwitchNames)
        EXPECT_EQ(r.err.find(std::string("Unknown switch specified in .gsw file: ") + name +
                             "\n"),
                  std::string::npos)
            << name;
}

}  // namespace
