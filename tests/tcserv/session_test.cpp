// Live debugger sessions: the test debugger client (dbgclient.py) listens,
// starts the built ostrix against itself and runs a script of requests and
// expected answers. Every run is bounded by the client's own time-outs and
// by timeout(1) around the whole session.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tcserv/shell_run.h"

namespace {

// Checks the connection between ostrix and a debugger: what it announces and answers, and how it
// exits when the debugger quits, vanishes or was never there. The tests on the fixture hand a JSON
// script to Session, which runs it through RunClient in the test's own scratch directory. The
// status they get back is that of the client's command, not ostrix's, so an exit status expected
// of ostrix stands inside the script. The last test needs no client and reads ostrix's own status.
class SessionTest : public SessionDirTest {
protected:
    // args reach the shell unquoted behind the client's "--", so blanks split them into separate
    // options. A second call in one test would overwrite the first one's session.json.
    SessionRun Session(const std::string &script, const std::string &args = "")
    {
        return RunClient("dbgclient.py", script, args);
    }
};

TEST_F(SessionTest, ClientEncodingsSelfTest)
{
    // The self-test takes no script and no ostrix. If it hangs, timeout ends it with 124, which
    // fails the check below as well.
    const SessionRun r =
        RunShell("timeout 60 python3 '" + OSTRIX_SOURCE_DIR + "/tests/tcserv/dbgclient.py' --selftest");
    EXPECT_EQ(r.status, 0) << r.output;
}

// One debugger entity, spliced into the requests below as an array element. Given twice in one
// array, it draws the message about the number of debuggers, while the answer still has result 1
// and 5 entities.
const char kDebugger[] =
    R"({"id": [1, 1, 0], "bool": {"DBG_SupportsRunControlGroups": 1}})";

TEST_F(SessionTest, NegotiationServerInfoTargetInformationAndQuit)
{
    // The steps build on each other: the first GetTargetInformation saves the CPU's id as $cpu,
    // which the next one asks for. That one names three ids, [99, 6, 0] twice, and expects two
    // entities: the repeated id is answered once, as dead and with a zero parent. The all-zero id
    // is also answered as dead, but with a message, which has to be expected before the next
    // request's answer.
    const std::string script = std::string(R"([
  {"expect_negotiation": {"name": "target", "flags": 0, "tags": 383, "msgs": 94,
     "vstamp": "DBServ1: Quorvex Software, Inc STP target connection agent"}},
  {"send": "GetServerInfo", "fields": {"protocolRev": 13},
   "expect": {"result": 1, "server_info.version": 1, "server_info.does_io": 1,
     "server_info.does_hwbp": 1, "server_info.bigendian_target": 255,
     "server_info.does_profile": 1, "server_info.prompt": "ostrix% ",
     "server_info.supports_trace": 1, "server_info.trace_arch": 3,
     "server_info.does_read_write_block_access_sizes": 1,
     "server_info.does_msize_dont_care": 1, "server_info.multi_proc": 0,
     "server_info.does_tracepoint": 0, "server_info.name": "",
     "server_info.target_id": {"mask": 65280, "equals": 6144},
     "tcs_server_info.board_pid": "$pid"}},
  {"send": "GetTargetInformation", "fields": {"multi_entity_array": [)") +
                               kDebugger + R"(]},
   "expect": {"result": 1, "supported": 1, "entity_array#": 5,
     "entity_array[0].string.RMT_VisibleName": "Simulated target",
     "entity_array[0].id[1]": 2,
     "entity_array[1].string.CPU_VisibleName": "Simulated CPU",
     "entity_array[1].id[1]": 6,
     "entity_array[2].id[1]": 7,
     "entity_array[3].string.ADR_VisibleName": "Simulated Address Space",
     "entity_array[4].string.THR_VisibleName": "Simulated Thread of Execution",
     "entity_array[4].id": ["$pid", 9, 0],
     "entity_array[4].death": 0},
   "save": {"cpu": "entity_array[1].id"}},
  {"send": "GetTargetInformation",
   "fields": {"multi_entity_array": [)" + kDebugger + R"(],
              "tcs_id_array": ["$cpu", [99, 6, 0], [99, 6, 0]]},
   "expect": {"result": 1, "entity_array#": 2, "entity_array[0].id": "$cpu",
     "entity_array[0].death": 0, "entity_array[1].id": [99, 6, 0],
     "entity_array[1].death": 1, "entity_array[1].update": 0,
     "entity_array[1].parent": [0, 0, 0]}},
  {"send": "GetTargetInformation",
   "fields": {"multi_entity_array": [)" + kDebugger + R"(], "tcs_id_array": [[0, 0, 0]]},
   "expect": {"result": 1, "entity_array#": 1, "entity_array[0].death": 1}},
  {"expect_message": "Debug server has been asked to provide information for an invalid TCS_ID."},
  {"send": "GetTargetInformation",
   "fields": {"multi_entity_array": [)" + kDebugger + "," + kDebugger + R"(]},
   "expect": {"result": 1, "entity_array#": 5}},
  {"expect_message": "Unexpected number of debuggers!"},
  {"send": "CheckStatus", "fields": {"pid": "$pid"},
   "expect": {"result": 7, "xtra.which": 7, "xtra.selector": 7, "reg_value_pairs.count": 0}},
  {"send": "CheckStatus", "fields": {"tcs_id": ["$pid", 9, 0]}, "expect": {"result": 7}},
  {"send": "GetConnectionErrors", "expect": {"result": 1, "error_strings": null}},
  {"send": "GetTaskList", "fields": {"pid": "$pid"}, "expect": {"result": 0, "count": 0}},
  {"send": "GetRemoteCommands", "expect": {"result": 0, "count": 0, "len": 0}},
  {"send": "GetTargetSymbol", "fields": {"name": "main"}, "expect": {"result": 0, "addr": 0}},
  {"send": "RefreshTarget", "fields": {"pid": "$pid"}, "expect": {"result": 0}},
  {"send": "GetCpuList", "expect": {"result": 0}},
  {"send": "GetProcessList", "expect": {"result": 0}},
  {"quit": true, "expect_exit": 0}
])";
    const SessionRun r = Session(script);
    EXPECT_EQ(r.status, 0) << r.output;
}

// Without the flag the same field is 1, as the negotiation test expects; does_io stays 1 here.
TEST_F(SessionTest, HardwareBreakpointsHiddenByDebugFlag77)
{
    const SessionRun r = Session(R"([
  {"send": "GetServerInfo", "expect": {"result": 1, "server_info.does_hwbp": 0,
     "server_info.does_io": 1}},
  {"quit": true, "expect_exit": 0}
])", "-X77");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(SessionTest, LostConnectionEndsWithFailure)
{
    // The script closes the connection where others quit. A status of 0 below therefore means that
    // the client saw ostrix fail and print the warning.
    const SessionRun r = Session(R"([
  {"send": "GetServerInfo", "expect": {"result": 1}},
  {"close": true, "expect_exit_nonzero": true,
   "expect_stderr": "warning: [handleRead]"}
])");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(SessionStart, UnreachableDebuggerFailsToSynchronize)
{
    // A port that was free a moment ago: nothing listens there.
    const SessionRun port = RunShell("python3 -c 'import socket; s=socket.socket(); "
                               "s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])'");
    // Without this stop, an error text from python3 would be passed on as the port.
    ASSERT_EQ(port.status, 0) << port.output;
    // print ends the number with a newline, so "40123\n" becomes "40123". Left in, the newline
    // would put RunShell's " 2>&1" on a line of its own, and the fatal message checked below would
    // miss the output.
    const std::string p = port.output.substr(0, port.output.find('\n'));
    // timeout passes on ostrix's own exit status, and gives 124 if ostrix is still trying after 60
    // seconds, so waiting forever fails the test too.
    const SessionRun r = RunShell("timeout 60 '" + OSTRIX_EXE + "' localhost " + p);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("fatal: Failed to synchronize, exiting."), std::string::npos)
        << r.output;
}

} // namespace
