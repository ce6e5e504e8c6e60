// The feeders end to end: the test debugger (dbgfeeders.py over the debugger
// link's test client) starts the built ostrix, loads the bare memory program
// (the word 0x11223344 at 0x30000, scratch bytes behind it), takes the
// feeders' ports from the REMOTE entity and reads the same bytes through
// the debugger link, the KV feeder and the system-dump reader.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tcserv/shell_run.h"

namespace {

TEST_F(SessionDirTest, FeedersReadWhatTheDebuggerReads)
{
    const std::string script = R"([
  {"send": "LoadUserProgram", "fields": {"filename": ")" + OSTRIX_ARM_PROGRAMS + R"(/dbg_memory.elf"},
   "expect": {"result": 1}},
  {"send": "GetTargetInformation",
   "fields": {"multi_entity_array": [{"id": [1, 1, 0], "bool": {}}]},
   "expect": {"result": 1, "entity_array[0].id[1]": 2,
              "entity_array[0].bool.RMT_SupportsSnapshotCaps": 1,
              "entity_array[0].bool.RMT_RequiresThreadRead": 0,
              "entity_array[3].id[1]": 8},
   "save": {"kv": "entity_array[0].u32.RMT_KVFeederPort",
            "dump": "entity_array[0].u32.RMT_SystemDumpReaderPort",
            "space": "entity_array[3].id"}},
  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196608, "count": 12,
                                    "size": 1},
   "expect": {"result": 1, "data.count": 12, "data.data[0]": 68, "data.data[3]": 17},
   "save": {"memory": "data.data"}},
  {"send": "@kv", "fields": {"port": "$kv", "space": "$space", "start": 196608, "count": 12},
   "expect": {"count": 12, "data": "$memory"}},
  {"send": "@dump", "fields": {"port": "$dump", "entity": "$space", "address": 196608,
                               "length": 12, "kind": "v", "size": 4},
   "expect": {"count": 12, "data": "$memory"}},
  {"send": "@dump", "fields": {"port": "$dump", "entity": "$space", "address": 196608,
                               "length": 12, "kind": "k", "size": 1},
   "expect": {"count": 12, "data": "$memory"}},
  {"send": "GetTargetInformation",
   "fields": {"multi_entity_array": [{"id": [1, 1, 0], "bool": {}}]},
   "expect": {"result": 1, "entity_array[0].u32.RMT_KVFeederPort": "$kv",
              "entity_array[0].u32.RMT_SystemDumpReaderPort": "$dump"}},
  {"quit": true}
])";
    const std::string file = dir_ + "/session.json";
    std::ofstream(file) << script;
    const SessionRun s = RunShell(
        "timeout 120 python3 '" + OSTRIX_SOURCE_DIR +
        "/tests/coverage/dbgfeeders.py' --ostrix '" + OSTRIX_EXE + "' --cwd '" + dir_ +
        "' --timeout 20 --script '" + file + "'");
    EXPECT_EQ(s.status, 0) << s.output;
}

}  // namespace
