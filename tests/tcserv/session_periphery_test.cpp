// Live sessions of the debugger's command, session-mode, console, print,
// trace-service, tracepoint, cache-view and profile requests: the test
// debugger (dbgperiphery.py over dbgrequests.py and dbgclient.py) starts the
// built ostrix against itself and checks the answers and what the target
// sends meanwhile. Every run is bounded by the client's time-outs and by
// timeout(1) around the whole session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "tcserv/shell_run.h"

namespace {

// Fixture for scripted sessions. A script is a JSON array of steps: "send" names a request,
// "fields" fills it, "expect" lists values its answer must have, and "$pid" stands for the process
// id. Names with @ are steps of the client itself: @seen hands over the texts received since the
// @seen before it, so a count or an exact text covers just that stretch. "show" puts an answer
// into the output, where the C++ checks can search it.
class PeripherySessionTest : public SessionDirTest {
protected:
    // Runs one script in a session of its own; args are extra simulator options, none by default.
    // The status that comes back is the client's verdict on the script, not the simulator's exit
    // status, which a script checks itself with "expect_exit". A test can therefore expect the
    // simulator to exit with 1 and still require status 0 here.
    SessionRun Session(const std::string &script, const std::string &args = "")
    {
        return RunClient("dbgperiphery.py", script, args);
    }
};

// The result says whether the command's name was found, not whether it did its work: "cycles foo"
// is refused in words yet answers 1, while "HELP" and "stats" answer 0. Names are case-sensitive,
// leading blanks are skipped and an empty command counts as not found. The response field stays
// null, since a command's words arrive separately.
TEST_F(PeripherySessionTest, CommandsAnswerByWhetherTheyRan)
{
    // The first @seen has no expectation: it takes the help text out of the way, so that the exact
    // comparison after "cycles foo" sees one line. That comparison also shows that "cycles reset"
    // printed nothing. The requests from SpecialCommand on are ones the simulator answers with 0
    // and does not act on; the clean quit shows that they leave the session intact.
    const SessionRun r = Session(R"([
  {"send": "DirectCommand", "fields": {"pid": "$pid", "command": "help"},
   "expect": {"result": 1, "response": null}},
  {"send": "@seen", "fields": {"responses": 1}},
  {"send": "DirectCommand", "fields": {"command": "   cycles reset"}, "expect": {"result": 1}},
  {"send": "DirectCommand", "fields": {"command": "cycles foo"}, "expect": {"result": 1}},
  {"send": "@seen", "fields": {"responses": 1},
   "expect": {"responses": "ARM: Illegal argument \"foo\" to cycles command.\n"}},
  {"send": "DirectCommand", "fields": {"command": "HELP"},
   "expect": {"result": 0, "response": null}},
  {"send": "@seen", "fields": {"responses": 1}, "expect": {"responses": "No command \"HELP\"\n"}},
  {"send": "DirectCommand", "fields": {"command": "stats"}, "expect": {"result": 0}},
  {"send": "@seen", "fields": {"responses": 1}, "expect": {"responses": "No command \"stats\"\n"}},
  {"send": "DirectCommand", "fields": {"command": ""}, "expect": {"result": 0}},
  {"send": "SpecialCommand", "fields": {"code": 2, "length": 3, "data": "abc"},
   "expect": {"result": 0}},
  {"send": "SaveState", "fields": {"fname": "state.bin"}, "expect": {"result": 0}},
  {"send": "GotConsoleInput", "fields": {"arg": 1, "len": 2, "data": "hi"},
   "expect": {"result": 0}},
  {"send": "ActOnGroup", "fields": {"groupNames": ["g"], "groupCodes": [1], "type": 1},
   "expect": {"result": 0}},
  {"send": "ManipulateGroup", "fields": {"name": "g", "ids": [1, 2], "tcs_ids": [[1, 9, 0]]},
   "expect": {"result": 0}},
  {"send": "KVDemux", "fields": {"destination_dir": "/tmp", "start_demuxing": 1},
   "expect": {"KV_support_present": 0, "KV_init_error": 0, "KV_init_error_str": null}},
  {"send": "KVDemuxAbort"},
  {"send": "BeginSetupScript"},
  {"send": "EndSetupScript"},
  {"quit": true, "expect_exit": 0}
])");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(PeripherySessionTest, HelpListsTheCommands)
{
    // The help text is long and likely to change, so the script only shows it and the test
    // searches the output for two fragments: its heading and the timer's syntax.
    const SessionRun r = Session(R"([
  {"send": "DirectCommand", "fields": {"command": "help"}, "expect": {"result": 1}},
  {"send": "@seen", "fields": {"responses": 1, "settle": 0.2}, "show": true},
  {"quit": true, "expect_exit": 0}
])");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Available commands are:"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("timer <count> irq"), std::string::npos) << r.output;
}

// A count that is no number answers the debugger with the line that
// refuses it, and the session goes on: the next commands act.
TEST_F(PeripherySessionTest, ARefusedCountAnswersTheDebuggerAndTheSessionGoesOn)
{
    // Both timer commands answer 1 because the name was found; only the text tells the refused
    // count from the accepted one. Both @seen steps are shown, so the output holds the words of
    // the whole script.
    const SessionRun r = Session(R"([
  {"send": "DirectCommand", "fields": {"command": "timer 20000abc irq"}, "expect": {"result": 1}},
  {"send": "@seen", "fields": {"responses": 1, "settle": 0.2}, "show": true},
  {"send": "DirectCommand", "fields": {"command": "timer 16 irq"}, "expect": {"result": 1}},
  {"send": "DirectCommand", "fields": {"command": "insts"}, "expect": {"result": 1}},
  {"send": "@seen", "fields": {"responses": 1, "settle": 0.2}, "show": true},
  {"quit": true, "expect_exit": 0}
])");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("timer 20000abc: not a number of cycles (decimal digits, or 0x and "
                            "hexadecimal ones)"),
              std::string::npos)
        << r.output;
    // A refusal repeats the command and its count, as "timer 20000abc:" does above, so "timer 16"
    // would appear here if the good count had been refused too. An accepted timer command says
    // nothing.
    EXPECT_EQ(r.output.find("timer 16"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Instruction profile:"), std::string::npos) << r.output;
}

// From a debugger a command that refuses answers in its own words only, as
// ever, and the session goes on to a clean end: no line of the command
// line's, no failed status. A word after the timer's service is ignored
// and the timer set; its period is read as "-timer" reads its own, 0x
// included.
TEST_F(PeripherySessionTest, RefusedCommandsAnswerTheDebuggerAsEverAndThePeriodIsOneSyntax)
{
    // Seven commands yield four texts, joined in the order sent: the wrong service, the unknown
    // name, the missing service and the profile from "insts". The three timers with 100, 0x10 and
    // 010 are silent, so a refusal of one of them would break the exact match. Only "timr" answers
    // 0, as the one name not found. The total is 0 because no program has run.
    const SessionRun r = Session(R"([
  {"send": "DirectCommand", "fields": {"command": "timer 5000 iqr"}, "expect": {"result": 1}},
  {"send": "DirectCommand", "fields": {"command": "timr 5000 irq"}, "expect": {"result": 0}},
  {"send": "DirectCommand", "fields": {"command": "timer 5000"}, "expect": {"result": 1}},
  {"send": "DirectCommand", "fields": {"command": "timer 100 irq extra"}, "expect": {"result": 1}},
  {"send": "DirectCommand", "fields": {"command": "timer 0x10 irq"}, "expect": {"result": 1}},
  {"send": "DirectCommand", "fields": {"command": "timer 010 fiq"}, "expect": {"result": 1}},
  {"send": "DirectCommand", "fields": {"command": "insts"}, "expect": {"result": 1}},
  {"send": "@seen", "fields": {"responses": 4},
   "expect": {"responses": "Unknown service.  Ignoring command.\nNo command \"timr 5000 irq\"\nToo few arguments.  Ignoring command.\nInstruction profile:\n\tTotal: 0\n"}},
  {"quit": true, "expect_exit": 0}
])");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("-C "), std::string::npos) << r.output;
}

// The answer carries the mode from before the request: type 1 with flags 5 answers 0, and the type
// 0 query after it answers 5. Type 2 fails and leaves 5. Type 9 answers 1 but its flags 7 are not
// taken, as the next query still gives 5. The user name and passwords sent along do not make the
// server report a login.
TEST_F(PeripherySessionTest, SessionModeIsKeptAndReportedBeforeAChange)
{
    const SessionRun r = Session(R"([
  {"send": "ControlSessionMode", "fields": {"type": 1, "flags": 5, "password": "Sesame-1",
     "newpassword": "Sesame-2", "username": "operator"}, "expect": {"result": 1, "mode": 0}},
  {"send": "ControlSessionMode", "fields": {"type": 0}, "expect": {"result": 1, "mode": 5}},
  {"send": "ControlSessionMode", "fields": {"type": 2}, "expect": {"result": 0, "mode": 5}},
  {"send": "ControlSessionMode", "fields": {"type": 9, "flags": 7},
   "expect": {"result": 1, "mode": 5}},
  {"send": "ControlSessionMode", "fields": {"type": 0}, "expect": {"result": 1, "mode": 5}},
  {"send": "GetServerInfo", "expect": {"server_info.does_login": 0}},
  {"quit": true, "expect_exit": 0}
])");
    EXPECT_EQ(r.status, 0) << r.output;
}

// The debugger's description of itself, one element of the multi_entity_array in
// GetTargetInformation. It declares support for buffered print data. The tests splice it between
// pieces of raw string, so it must remain a complete JSON object with no comma after it.
const char kPlainDebugger[] = R"({"id": [1, 1, 0], "bool": {"DBG_SupportsBufferedPrintData": 1}})";

// Each refused read answers 0 with a null string, and the reason arrives as a separate warning.
// The first read comes before the debugger has described itself. The later two show that declaring
// support does not count as a request for the data, and that an id the simulator does not know
// gets a different warning.
TEST_F(PeripherySessionTest, PrintDataRefusalsWarn)
{
    const std::string script = std::string(R"([
  {"send": "GetBufferedPrintData", "fields": {"max_size": 10},
   "expect": {"result": 0, "str": null}},
  {"send": "@seen", "fields": {"messages": 1},
   "expect": {"messages#": 1, "messages[0]":
     "warning: GetBufferedPrintData called, but we never requested it.\n"}},
  {"send": "GetTargetInformation", "fields": {"multi_entity_array": [)") +
                               kPlainDebugger + R"(]}, "expect": {"result": 1}},
  {"send": "GetBufferedPrintData", "fields": {"tcs_id": [5, 9, 0], "max_size": 10},
   "expect": {"result": 0, "str": null}},
  {"send": "GetBufferedPrintData", "fields": {"tcs_id": ["$pid", 9, 0], "max_size": 10},
   "expect": {"result": 0, "str": null}},
  {"send": "@seen", "fields": {"messages": 2}, "expect": {"messages#": 2}, "show": true},
  {"quit": true, "expect_exit": 0}
])";
    const SessionRun r = Session(script);
    EXPECT_EQ(r.status, 0) << r.output;
    // The script has checked that exactly two warnings came; these searches check that there is
    // one of each kind, in either order. The first read's warning cannot stand in for the second,
    // because its @seen is not shown.
    const size_t unknown = r.output.find("GetBufferedPrintData called with unknown TCS_ID.");
    const size_t never = r.output.find("GetBufferedPrintData called, but we never requested it.");
    EXPECT_NE(unknown, std::string::npos) << r.output;
    EXPECT_NE(never, std::string::npos) << r.output;
}

// The same read as the first one in the test above, with the same refusal, but the option passed
// to the simulator silences the warning. A message that must not come cannot be waited for, so
// @seen listens for a settling time before it counts zero.
TEST_F(PeripherySessionTest, WithoutThePrintServiceNothingWarns)
{
    const SessionRun r = Session(R"([
  {"send": "GetBufferedPrintData", "fields": {"max_size": 10},
   "expect": {"result": 0, "str": null}},
  {"send": "@seen", "fields": {"settle": 0.3}, "expect": {"messages#": 0}},
  {"quit": true, "expect_exit": 0}
])", "-X137");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(PeripherySessionTest, TraceServiceAndUnservedViews)
{
    // The @seen after the zone error clears the messages, so that the zero count further down
    // covers only the tracepoint, cache, TLB and annotation requests. These answer 0, with empty
    // data where they return any, and without a message. The last two requests use the same id,
    // which belongs to no thread: SetTraceRegions ignores it silently, while GetTLBData tries to
    // turn it into a pid and complains.
    const SessionRun r = Session(R"([
  {"send": "TraceFindService", "fields": {"pid": "$pid", "id": 4, "use_cwd": 2},
   "expect": {"result": 0}},
  {"send": "TraceFindService", "fields": {"tcs_id": [77, 6, 0], "id": 4},
   "expect": {"result": 1}},
  {"expect_message": "error: Non-IDE app attemp to call zoneNameToFileName"},
  {"send": "@seen", "fields": {"settle": 0.3}},
  {"send": "SetTracepoint", "fields": {"pid": "$pid"}, "expect": {"result": 0, "id": 0}},
  {"send": "GetTracepointList", "fields": {"pid": "$pid"},
   "expect": {"result": 0, "list.count": 0}},
  {"send": "GetTracepointBuffer", "fields": {"pid": "$pid", "count": 64, "offset": 8},
   "expect": {"result": 0, "data.count": 0}},
  {"send": "ControlTracepointBuffer", "fields": {"pid": "$pid", "control": 3},
   "expect": {"result": 0, "size": 0}},
  {"send": "ControlTracepoint", "fields": {"pid": "$pid", "id": 1, "control": 1},
   "expect": {"result": 0}},
  {"send": "GetCacheInfo", "fields": {"pid": "$pid", "cache": 1}, "expect": {"result": 0}},
  {"send": "GetCacheData", "fields": {"pid": "$pid", "num_sets": 4}, "expect": {"result": 0}},
  {"send": "FindCacheEntries", "fields": {"pid": "$pid", "address": 4096},
   "expect": {"result": 0}},
  {"send": "GetTLBInfo", "fields": {"pid": "$pid"}, "expect": {"result": 0}},
  {"send": "GetTLBData", "fields": {"pid": "$pid", "entry_num": 3}, "expect": {"result": 0}},
  {"send": "GetPipelineAnnotation", "fields": {"pid": "$pid"},
   "expect": {"result": 0, "data.count": 0}},
  {"send": "GetICacheAnnotation", "fields": {"pid": "$pid"},
   "expect": {"result": 0, "data.count": 0}},
  {"send": "GetDCacheAnnotation", "fields": {"pid": "$pid"},
   "expect": {"result": 0, "data.count": 0}},
  {"send": "@seen", "fields": {"settle": 0.2}, "expect": {"messages#": 0}},
  {"send": "SetTraceRegions", "fields": {"tcs_id": [3, 6, 0]}, "expect": {"result": 0}},
  {"send": "@seen", "fields": {"settle": 0.2}, "expect": {"messages#": 0}},
  {"send": "GetTLBData", "fields": {"tcs_id": [3, 6, 0]}, "expect": {"result": 0}},
  {"expect_message": "Unable to convert non-thread TCS_ID to a pid."},
  {"quit": true, "expect_exit": 0}
])");
    EXPECT_EQ(r.status, 0) << r.output;
}

// A trace-service request reads the service router's zone file (in the
// temporary directory, here the session's). The file's %error, %warning,
// %info and %echo texts reach the debugger as UserMessages cut short and
// escaped, at the first request and at a second one that reads it again.
// The file's last line, plain text, arrives after them: once it is there,
// each of the others is looked for among the messages already received.
TEST_F(PeripherySessionTest, ZoneFileDirectiveTextsReachTheDebuggerEscaped)
{
    const std::string zone = dir_ + "/svc";
    // The unnamed stream is destroyed at the end of this statement, so the file is complete before
    // the session starts. The literal is split after \x9b because a hex escape takes in all hex
    // digits that follow, and "31" would become part of it. The text "the zone file's end" must
    // stay last, as the script waits for it before looking for the others.
    std::ofstream(zone) << "%error E\x1b[2J\n%warning W\x07\n%info I\x9b" "31m\n%echo " +
                               std::string(20000, 't') + "\n%info the zone file's end\n";
    ASSERT_EQ(chmod(zone.c_str(), 0600), 0);
    // The value is copied because setenv may invalidate what getenv returned; afterwards the
    // pointer only tells whether TMP was set at all. The simulator inherits the changed variable
    // from this process, and so would later tests, so nothing between here and the restoring code
    // may leave the test early.
    const char *outer = getenv("TMP");
    const std::string saved = outer ? outer : "";
    setenv("TMP", dir_.c_str(), 1);
    // These steps are used twice, once after each request. The closing @seen takes away what
    // arrived, so the second round needs fresh messages. The cut of the long text keeps 100 bytes
    // at either end: the blank after %echo counts, so 1 + 20000 gives 20001 bytes, and the head is
    // that blank and 99 letters. An %echo arrives marked "info:".
    const std::string expected = std::string(R"(
  {"expect_message": "info:  the zone file's end\n"},
  {"expect_message": "error:  E\\x1b[2J\n", "wait": false},
  {"expect_message": "warning:  W\\x07\n", "wait": false},
  {"expect_message": "info:  I\\x9b31m\n", "wait": false},
  {"expect_message": "info:  )") + std::string(99, 't') + "...(20001 bytes)..." +
                                 std::string(100, 't') + R"(\n", "wait": false},
  {"send": "@seen", "show": true},)";
    const SessionRun r = Session(R"([
  {"send": "TraceFindService", "fields": {"pid": "$pid", "id": 4, "use_cwd": 2},
   "expect": {"result": 0}},)" + expected + R"(
  {"send": "TraceFindService", "fields": {"pid": "$pid", "id": 5, "use_cwd": 2},
   "expect": {"result": 0}},)" + expected + R"(
  {"quit": true, "expect_exit": 0}
])");
    if (outer)
        setenv("TMP", saved.c_str(), 1);
    else
        unsetenv("TMP");
    EXPECT_EQ(r.status, 0) << r.output.substr(0, 3000);
    // The answers shown are JSON: a raw control byte or one from 0x7f up
    // would show as its \u escape.
    EXPECT_EQ(r.output.find("\\u00"), std::string::npos) << r.output.substr(0, 3000);
}

// Writing needs a profile that has been enabled: it answers 0 at first, and still does after a
// request to disable, which succeeds but sets up no file. Once first.dbp is enabled, enabling
// second.dbp also answers 1 but the first name is kept. A write request with neither flag set
// succeeds as well.
TEST_F(PeripherySessionTest, ProfileRequests)
{
    const SessionRun r = Session(R"([
  {"send": "WriteProfileBuffers", "fields": {"pid": "$pid", "fWrite": 1, "fClear": 1},
   "expect": {"result": 0}},
  {"send": "SetProfileEnabled", "fields": {"filename": "prof.dbp", "enabled": 0},
   "expect": {"result": 1}},
  {"send": "WriteProfileBuffers", "fields": {"pid": "$pid", "fWrite": 1},
   "expect": {"result": 0}},
  {"send": "SetProfileEnabled", "fields": {"filename": "first.dbp", "enabled": 2, "hz": 0},
   "expect": {"result": 1}},
  {"send": "SetProfileEnabled", "fields": {"filename": "second.dbp", "enabled": 1, "hz": 1000},
   "expect": {"result": 1}},
  {"send": "WriteProfileBuffers", "fields": {"pid": "$pid"}, "expect": {"result": 1}},
  {"send": "WriteProfileBuffers", "fields": {"pid": "$pid", "fWrite": 5, "fClear": 1},
   "expect": {"result": 1}},
  {"send": "GetProfileData", "fields": {"filename": "first.dbp"}, "expect": {"result": 0}},
  {"send": "SetProfileEnabled", "fields": {"enabled": 0}, "expect": {"result": 1}},
  {"quit": true, "expect_exit": 0}
])");
    EXPECT_EQ(r.status, 0) << r.output;
    struct stat st;
    // The scripts give bare file names, which land in the session's directory. Only the profile
    // that was enabled first leaves a file there.
    EXPECT_EQ(stat((dir_ + "/first.dbp").c_str(), &st), 0);
    EXPECT_NE(stat((dir_ + "/second.dbp").c_str(), &st), 0);
    EXPECT_NE(stat((dir_ + "/prof.dbp").c_str(), &st), 0);
}

// The debugger's write hands out the samples taken so far, then its clear
// starts the counts again.
TEST_F(PeripherySessionTest, ProfileWrittenWithItsSamplesThenCleared)
{
    // The file is missing after three steps, so samples stay in memory until a write. The first
    // write saves them before its clear takes effect; the second, with no step in between, must
    // save a total of 0. Both totals are shown, the one with the samples first.
    const std::string script = std::string(R"([
  {"send": "LoadUserProgram", "fields": {"filename": ")") + OSTRIX_ARM_PROGRAMS +
                               R"(/dbg_run.elf", "args": "", "runDirectory": ")" + dir_ +
                               R"("}, "expect": {"result": 1}},
  {"send": "SetProfileEnabled", "fields": {"filename": "run.dbp", "enabled": 1},
   "expect": {"result": 1}},
  {"send": "DoSingleStep", "fields": {"pid": "$pid"}, "expect": {"result": 2}},
  {"send": "DoSingleStep", "fields": {"pid": "$pid"}, "expect": {"result": 2}},
  {"send": "DoSingleStep", "fields": {"pid": "$pid"}, "expect": {"result": 2}},
  {"send": "@dbp", "fields": {"path": "run.dbp"}, "expect": {"missing": 1}},
  {"send": "WriteProfileBuffers", "fields": {"pid": "$pid", "fWrite": 1, "fClear": 1},
   "expect": {"result": 1}},
  {"send": "@dbp", "fields": {"path": "run.dbp"}, "show": true},
  {"send": "WriteProfileBuffers", "fields": {"pid": "$pid", "fWrite": 1},
   "expect": {"result": 1}},
  {"send": "@dbp", "fields": {"path": "run.dbp"}, "expect": {"total": 0}, "show": true},
  {"quit": true, "expect_exit": 0}
])";
    const SessionRun r = Session(script);
    EXPECT_EQ(r.status, 0) << r.output;
    // Three steps of at least one cycle each.
    const size_t at = r.output.find("\"total\": ");
    // This must stop the test when nothing was found, because npos + 9 would wrap round to a small
    // offset. The 9 is the length of the searched text, quotes and blank included, and stoi stops
    // at the first character after the digits.
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_GE(std::stoi(r.output.substr(at + 9)), 3) << r.output;
}

// A profile file that cannot be written is reported to the debugger, and
// the run, which lost it, ends with status 1 when the debugger quits.
TEST_F(PeripherySessionTest, AProfileThatCannotBeWrittenAnswersZero)
{
    // A directory under the profile's name makes opening the file for writing fail whatever the
    // user's rights, which a read-only file would not do for root. Enabling still answers 1, as
    // the name is not tried until the write, and a clear alone succeeds because it touches no
    // file.
    ASSERT_EQ(mkdir((dir_ + "/blocked.dbp").c_str(), 0755), 0);
    const SessionRun r = Session(R"([
  {"send": "SetProfileEnabled", "fields": {"filename": "blocked.dbp", "enabled": 1},
   "expect": {"result": 1}},
  {"send": "WriteProfileBuffers", "fields": {"pid": "$pid", "fWrite": 1},
   "expect": {"result": 0}},
  {"send": "WriteProfileBuffers", "fields": {"pid": "$pid", "fClear": 1},
   "expect": {"result": 1}},
  {"quit": true, "expect_exit": 1}
])");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(PeripherySessionTest, CpuEntityNamesItsRegisterDefinitions)
{
    const std::string script = std::string(R"([
  {"send": "GetTargetInformation", "fields": {"multi_entity_array": [)") + kPlainDebugger +
                               R"(]},
   "expect": {"result": 1, "entity_array[1].id[1]": 6,
     "entity_array[1].string.CPU_RegisterDefinitionPredefines":
       "_TARGET_COPROCESSOR=\"0\",_TARGET_OS=\"0\",_TARGET_MINOR_OS=\"0\""},
   "show": true},
  {"quit": true, "expect_exit": 0}
])";
    // Flags above 147 are set by name only.
    const SessionRun with = Session(script, "-Xsim_gives_grd");
    EXPECT_EQ(with.status, 0) << with.output;
    EXPECT_NE(with.output.find("\"CPU_TargetNameForRegDefs\": \"registers2/arm-"),
              std::string::npos)
        << with.output;
    // The same script is expected to fail here: without the flag its expectation on the predefines
    // does not hold, so the client's status is not 0. The name of the definitions must be absent
    // too.
    const SessionRun without = Session(script);
    EXPECT_NE(without.status, 0);
    EXPECT_EQ(without.output.find("CPU_TargetNameForRegDefs"), std::string::npos)
        << without.output;
}

} // namespace
