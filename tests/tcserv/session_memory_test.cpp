// Live sessions of the debugger's memory, register, loading and process
// requests: the test debugger (dbgrequests.py over dbgclient.py) starts the
// built ostrix against itself, loads the bare memory programs and checks
// the answers. Every run is bounded by the client's time-outs and by
// timeout(1) around the whole session.
//
// The programs keep their data at fixed addresses: the word 0x11223344 at
// 0x30000, 16 scratch bytes at 0x30004, a 32-character string at 0x30014
// (its zero byte at 0x30034) and a read-only table at 0x31000, the page
// after which holds nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tcserv/shell_run.h"

namespace {

// Substitutes from left to right and returns the changed copy; text is taken by value, so the
// caller's string stays as it was. Replace("@P@/a @P@/b", "@P@", "/x") finds a match at 0, goes on
// at 2, finds the next at 5 and returns "/x/a /x/b". The string from must not be empty: an empty
// match is found again after each insertion, and the loop would not end.
std::string Replace(std::string text, const std::string &from, const std::string &to)
{
    // The search goes on behind the inserted text, at + to.size(), and not at the match itself. A
    // replacement that contains the placeholder is therefore not expanded a second time, and the
    // loop ends.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    // A text without the placeholder comes back unchanged, so a script need not use both
    // placeholders.
    return text;
}

// Gives a test a scratch directory of its own and one call that runs a whole debugger session in
// it. SetUp makes the directory, Session writes the script there and starts the client, and
// TearDown removes it. GoogleTest builds a new fixture object for each test, so no session sees
// files or a loaded program left by another.
class MemorySessionTest : public ::testing::Test {
protected:
    // Runs before the test body. A fatal failure here makes GoogleTest skip the body, so Session
    // does not run without a directory.
    void SetUp() override
    {
        // mkdtemp writes the name it chose over the six X characters, so the template has to be a
        // writable array and not a pointer to a string literal. The six X must stay at the end of
        // the name, as mkdtemp requires.
        char dir[] = "/tmp/ostrix_memsession_XXXXXX";
        // ASSERT_NE returns from SetUp at a failure, before dir_ is set; the template does not
        // then name a directory that was made.
        ASSERT_NE(mkdtemp(dir), nullptr);
        // Copied because dir is a local array that ends with SetUp, while Session and TearDown
        // need the path later.
        dir_ = dir;
    }
    // GoogleTest calls this after a failed test too, so the script and whatever the session left
    // in its working directory go as well. The quotes keep the path one shell word.
    void TearDown() override { RunShell("rm -rf '" + dir_ + "'"); }

    // Runs a script in which @P@ names the test programs' directory and
    // @DIR@ the test's scratch directory; $entry is the memory program's
    // entry address.
    SessionRun Session(const std::string &script, const std::string &args = "")
    {
        // The name is fixed within the scratch directory: a second Session call in the same test
        // would overwrite the first script. The tests here call it once each.
        const std::string file = dir_ + "/session.json";
        // @P@ is replaced first and @DIR@ in its result. Names with a dollar sign, such as $pid
        // and $entry, are left for the client to fill in. The stream is a temporary, destroyed at
        // the end of this statement, which flushes and closes the file before the client is
        // started to read it.
        std::ofstream(file) << Replace(Replace(script, "@P@", OSTRIX_ARM_PROGRAMS), "@DIR@",
                                       dir_);
        // Two bounds apply: --timeout 20 is the client's own, and timeout 120 ends a client that
        // hangs as a whole. The entry address is taken from dbg_memory.elf whichever program a
        // script loads, so the big-endian program must have the same entry for its $entry check to
        // hold. What follows the bare -- is meant for the simulator; args stands there unquoted,
        // so the shell splits it into separate options.
        return RunShell("timeout 120 python3 '" + OSTRIX_SOURCE_DIR +
                        "/tests/tcserv/dbgrequests.py' --ostrix '" + OSTRIX_EXE + "' --cwd '" +
                        dir_ + "' --timeout 20 --entry-of '" + OSTRIX_ARM_PROGRAMS +
                        "/dbg_memory.elf' --script '" + file + "' -- " + args);
    }

    // The scratch directory's path, without a slash at its end. It holds the session script,
    // replaces @DIR@ in it and is the session's working directory.
    std::string dir_;
};

// Checks the client by itself, without a simulator, so that a fault in its encodings shows here
// and not only as odd answers in the sessions. It needs no scratch directory. The suite has its
// own name because GoogleTest does not let TEST and TEST_F share a suite.
TEST(MemorySessionClient, EncodingsSelfTest)
{
    // No --ostrix and no script are passed, and the bound is 60 seconds in place of a session's
    // 120.
    const SessionRun r = RunShell("timeout 60 python3 '" + OSTRIX_SOURCE_DIR +
                                  "/tests/tcserv/dbgrequests.py' --selftest");
    // The output is added to the message only when the check fails, and then tells which part of
    // the self-test went wrong.
    EXPECT_EQ(r.status, 0) << r.output;
}

// Follows one simulator through a series of loads and checks after them what the debugger is told
// of the process, the entry address and the byte order. The steps build on each other: the reload
// needs the first load's file name, and the last byte order check needs the big-endian program
// loaded before it.
TEST_F(MemorySessionTest, LoadingReloadingAndByteOrder)
{
    // The byte order answer is 255 before a load, 0 after the little-endian program and 1 after
    // the big-endian one. The word at 196608 (0x30000) is overwritten with 1; the load with an
    // empty file name and null arguments then brings back 287454020 (0x11223344), which shows that
    // the image was loaded anew. The missing file gives result 0 but still carries the process and
    // thread ids. LoadUserProgramWithEnv is refused and returns the pid 5 it was sent; the byte
    // order stays 1 afterwards, so the refused request did not replace the program.
    const SessionRun r = Session(R"([
  {"send": "GetServerInfo", "fields": {"protocolRev": 13},
   "expect": {"result": 1, "server_info.bigendian_target": 255}},
  {"send": "LoadUserProgram",
   "fields": {"filename": "@P@/dbg_memory.elf", "args": "a b", "flags": 0,
              "runDirectory": "@DIR@"},
   "expect": {"result": 1, "new_pid": "$pid", "new_tcs_id": ["$pid", 9, 0],
              "entity_array#": 0}},
  {"send": "CheckStatus", "fields": {"pid": "$pid"}, "expect": {"result": 12}},
  {"send": "ReadRegister", "fields": {"pid": "$pid", "regNum": 15},
   "expect": {"result": 1, "value": "$entry"}},
  {"send": "GetServerInfo", "fields": {"protocolRev": 13},
   "expect": {"result": 1, "server_info.bigendian_target": 0}},

  {"send": "WriteMemory", "fields": {"pid": "$pid", "addr": 196608,
                                      "value": {"size": 4, "value": 1}}, "expect": {"result": 1}},
  {"send": "LoadUserProgram", "fields": {"filename": "", "args": null},
   "expect": {"result": 1, "new_pid": "$pid", "new_tcs_id": ["$pid", 9, 0]}},
  {"send": "ReadMemory", "fields": {"pid": "$pid", "addr": 196608, "value": {"size": 4}},
   "expect": {"result": 1, "rvalue.value": 287454020}},

  {"send": "LoadUserProgram", "fields": {"filename": "@DIR@/missing.elf", "args": "x"},
   "expect": {"result": 0, "new_pid": "$pid", "new_tcs_id": ["$pid", 9, 0]}},

  {"send": "LoadUserProgram", "fields": {"filename": "@P@/dbg_nosyscall.elf"},
   "expect": {"result": 1}},
  {"expect_message": "Warning: embedded system call emulation not enabled."},

  {"send": "LoadUserProgram", "fields": {"filename": "@P@/dbg_memory_be.elf", "args": "a b"},
   "expect": {"result": 1, "new_pid": "$pid"}},
  {"send": "GetServerInfo", "fields": {"protocolRev": 13},
   "expect": {"result": 1, "server_info.bigendian_target": 1}},
  {"send": "ReadRegister", "fields": {"pid": "$pid", "regNum": 15},
   "expect": {"result": 1, "value": "$entry"}},

  {"send": "LoadUserProgramWithEnv",
   "fields": {"filename": "@P@/dbg_memory.elf", "pid": 5, "runDirectory": "@DIR@",
              "envKeys": ["A"], "envValues": ["1"]},
   "expect": {"result": 0, "new_pid": 5, "new_tcs_id": [5, 9, 0], "entity_array#": 0}},
  {"send": "GetServerInfo", "fields": {"protocolRev": 13},
   "expect": {"server_info.bigendian_target": 1}},
  {"quit": true}
])");
    // This is the status of the client as passed on by timeout, which reports a status of its own,
    // not zero, when the 120 seconds run out.
    EXPECT_EQ(r.status, 0) << r.output;
}

// The instruction probe's store into the read-only table is the program's
// own and is refused with a report: the big-endian program loaded after it
// does not make ostrix's status clean again when the debugger quits.
TEST_F(MemorySessionTest, UnitsAndBlocksInBothByteOrders)
{
    // Little-endian: 2712847316 (0xA1B2C3D4), 21862 (0x5566) and 119 (0x77), written from 0x30004
    // on, read back as bytes 212, 195, 178, 161, 102, 85, 119. Opcode 3850375168 (0xE5801000) is
    // STR r1, [r0]: the debugger may write at 0x31004, but the probe's store of 153 leaves 0x31008
    // at 3233923779. Big-endian: the halfword at 0x30000 is 4386 (0x1122). Blocks of wider units
    // carry each unit low byte first, so 0x11223344 comes as 68, 51, 34, 17, while size 0 gives
    // the bytes as they lie, 17, 34, 51, 68.
    const SessionRun r = Session(R"([
  {"send": "LoadUserProgram", "fields": {"filename": "@P@/dbg_memory.elf"},
   "expect": {"result": 1}},
  {"send": "ReadMemory", "fields": {"pid": "$pid", "addr": 196608,
                                     "value": {"size": 4, "extra": 77}, "info": {"speculative": 1}},
   "expect": {"result": 1, "rvalue": {"size": 4, "value": 287454020, "extra": 77}}},
  {"send": "ReadMemory", "fields": {"pid": "$pid", "addr": 196608, "value": {"size": 2}},
   "expect": {"result": 1, "rvalue.size": 2, "rvalue.value": 13124}},
  {"send": "WriteMemory", "fields": {"pid": "$pid", "addr": 196612,
                                      "value": {"size": 4, "value": 2712847316}},
   "expect": {"result": 1, "error_message": null}},
  {"send": "WriteMemory", "fields": {"pid": "$pid", "addr": 196616,
                                      "value": {"size": 2, "value": 21862}}, "expect": {"result": 1}},
  {"send": "WriteMemory", "fields": {"pid": "$pid", "tcs_id": ["$pid", 9, 0], "addr": 196618,
                                      "value": {"size": 1, "value": 119}}, "expect": {"result": 1}},
  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196612, "count": 7,
                                    "size": 1},
   "expect": {"result": 1, "data.count": 7, "data.data": [212, 195, 178, 161, 102, 85, 119]}},
  {"send": "WriteBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196612, "count": 2,
                                     "size": 2, "buf": [1, 2, 3, 4]}, "expect": {"result": 1}},
  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196612, "count": 1,
                                    "size": 4},
   "expect": {"result": 1, "data.data": [1, 2, 3, 4]}},

  {"send": "WriteMemory", "fields": {"pid": "$pid", "addr": 200708,
                                      "value": {"size": 4, "value": 305419896}},
   "expect": {"result": 1}},
  {"send": "ReadMemory", "fields": {"pid": "$pid", "addr": 200708, "value": {"size": 4}},
   "expect": {"result": 1, "rvalue.value": 305419896}},
  {"send": "DoTraceservSingleStep",
   "fields": {"pid": "$pid", "pc": 196624, "opcode": 3850375168,
              "wr_reg": [0, 1], "wr_val": [200712, 153], "wr_known": [1, 1], "rd_reg": []}},
  {"send": "ReadMemory", "fields": {"pid": "$pid", "addr": 200712, "value": {"size": 4}},
   "expect": {"result": 1, "rvalue.value": 3233923779}},

  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196608, "count": 0,
                                    "size": 4},
   "expect": {"result": 1, "data.count": 0, "data.data": []}},
  {"send": "RemoteBlockFill", "fields": {"pid": "$pid", "start": 196608, "count": 4,
                                          "value": {"size": 4, "value": 0}},
   "expect": {"result": 0}},
  {"send": "MemoryMap", "expect": {"result": 0, "error_message": null}},

  {"send": "LoadUserProgram", "fields": {"filename": "@P@/dbg_memory_be.elf"},
   "expect": {"result": 1}},
  {"send": "ReadMemory", "fields": {"pid": "$pid", "addr": 196608, "value": {"size": 4}},
   "expect": {"result": 1, "rvalue.value": 287454020}},
  {"send": "ReadMemory", "fields": {"pid": "$pid", "addr": 196608, "value": {"size": 2}},
   "expect": {"result": 1, "rvalue.value": 4386}},
  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196608, "count": 1,
                                    "size": 4},
   "expect": {"result": 1, "data.data": [68, 51, 34, 17]}},
  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196608, "count": 4,
                                    "size": 0},
   "expect": {"result": 1, "data.data": [17, 34, 51, 68]}},
  {"send": "WriteBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196612, "count": 1,
                                     "size": 2, "buf": [1, 2]}, "expect": {"result": 1}},
  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196612, "count": 2,
                                    "size": 1},
   "expect": {"result": 1, "data.data": [2, 1]}},
  {"quit": true, "expect_exit": 1}
])");
    // Two statuses are in play: the script's expect_exit of 1 is what the client demands of
    // ostrix, and the client itself ends with 0 when that and the other answers were as expected.
    EXPECT_EQ(r.status, 0) << r.output;
}

// Counts and sizes come from the peer: impossible ones are refused with
// result 0, the memory layer never sees a unit it does not serve (it would
// stop the process) and no product of count and unit wraps past the checks.
// After all the refusals the program's own store into the read-only table
// (STR r1, [r0], run by the instruction probe) is still refused: no refusal
// left the debugger's marking on, and the program stopped on it makes ostrix
// exit with status 1 when the debugger quits.
TEST_F(MemorySessionTest, LimitsSizesAndStrings)
{
    // In 32 bits, 1073741825 units of 4 bytes would wrap to 4 bytes and 2147483648 of 2 to none;
    // the messages show the full 4294967300 and 4294967296. The read of 16 bytes at 204792
    // (0x31FF8) crosses the page end at 0x32000: result 0, yet 16 bytes come back, the last 8
    // zero. "ABCD" in the page's last word has no zero byte after it, so that string read fails,
    // while one at the zero byte itself succeeds with length 0. Seven bytes for two 4-byte units
    // are refused, and 0x30000 keeps its value.
    const SessionRun r = Session(R"([
  {"send": "LoadUserProgram", "fields": {"filename": "@P@/dbg_memory.elf"},
   "expect": {"result": 1}},
  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196608,
                                    "count": 1073741825, "size": 1},
   "expect": {"result": 0, "data.count": 0, "data.data": [],
              "error_message": "Error: ReadBlock attempted to read 1073741825 bytes."}},
  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196608,
                                    "count": 536870912, "size": 4},
   "expect": {"result": 0, "data.count": 0,
              "error_message": "Error: ReadBlock attempted to read -2147483648 bytes."}},
  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196608,
                                    "count": 1073741825, "size": 4},
   "expect": {"result": 0, "data.count": 0,
              "error_message": "Error: ReadBlock attempted to read 4294967300 bytes."}},
  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196608,
                                    "count": 2147483648, "size": 2},
   "expect": {"result": 0, "data.count": 0,
              "error_message": "Error: ReadBlock attempted to read 4294967296 bytes."}},

  {"send": "WriteBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 204792, "count": 2,
                                     "size": 4, "buf": [1, 2, 3, 4, 5, 6, 7, 8]},
   "expect": {"result": 1}},
  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 204792, "count": 4,
                                    "size": 4},
   "expect": {"result": 0, "error_message": null, "data.count": 16,
              "data.data": [1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0]}},

  {"send": "ReadCString", "fields": {"pid": "$pid", "addr": 196628},
   "expect": {"result": 1, "cstr": "0123456789abcdefghijklmnopqrstuv", "len": 32}},
  {"send": "ReadCString", "fields": {"tcs_id": ["$pid", 9, 0], "addr": 196630},
   "expect": {"result": 1, "cstr": "23456789abcdefghijklmnopqrstuv", "len": 30}},
  {"send": "ReadCString", "fields": {"pid": "$pid", "addr": 196660},
   "expect": {"result": 1, "cstr": "", "len": 0}},
  {"send": "WriteBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 204796, "count": 1,
                                     "size": 4, "buf": [65, 66, 67, 68]},
   "expect": {"result": 1}},
  {"send": "ReadCString", "fields": {"pid": "$pid", "addr": 204796},
   "expect": {"result": 0, "cstr": null, "len": 0}},

  {"send": "ReadMemory", "fields": {"pid": "$pid", "addr": 196608,
                                     "value": {"size": 3, "value": 5, "extra": 9}},
   "expect": {"result": 0, "rvalue": {"size": 3, "value": 5, "extra": 9}}},
  {"send": "ReadMemory", "fields": {"pid": "$pid", "addr": 196608, "value": {"size": 8}},
   "expect": {"result": 0}},
  {"send": "WriteMemory", "fields": {"pid": "$pid", "addr": 196608,
                                      "value": {"size": 3, "value": 0}}, "expect": {"result": 0}},
  {"send": "WriteMemory", "fields": {"pid": "$pid", "addr": 196608,
                                      "value": {"size": 8, "value": 0}}, "expect": {"result": 0}},
  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196608, "count": 1,
                                    "size": 3}, "expect": {"result": 0, "data.count": 0}},
  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196608, "count": 1,
                                    "size": 8}, "expect": {"result": 0, "data.count": 0}},
  {"send": "WriteBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196608, "count": 1,
                                     "size": 3, "buf": [0, 0, 0]}, "expect": {"result": 0}},
  {"send": "WriteBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196608, "count": 2,
                                     "size": 4, "buf": [0, 0, 0, 0, 0, 0, 0]},
   "expect": {"result": 0}},
  {"send": "ReadMemory", "fields": {"pid": "$pid", "addr": 196608, "value": {"size": 4}},
   "expect": {"result": 1, "rvalue.value": 287454020}},
  {"send": "CheckStatus", "fields": {"pid": "$pid"}, "expect": {"result": 12}},
  {"send": "DoTraceservSingleStep",
   "fields": {"pid": "$pid", "pc": 196624, "opcode": 3850375168,
              "wr_reg": [0, 1], "wr_val": [200712, 153], "wr_known": [1, 1], "rd_reg": []}},
  {"send": "ReadMemory", "fields": {"pid": "$pid", "addr": 200712, "value": {"size": 4}},
   "expect": {"result": 1, "rvalue.value": 3233923779}},
  {"send": "CheckStatus", "fields": {"pid": "$pid"}, "expect": {"result": 3}},
  {"quit": true, "expect_exit": 1}
])");
    // CheckStatus gives 12 after the refusals and 3 only after the probe's store, so the exit
    // status 1 checked in the script comes from that store and not from a refused request.
    EXPECT_EQ(r.status, 0) << r.output;
}

// Registers in the debugger's numbering: CPSR views through their masks,
// refused numbers, arrays of unequal length, the stack grown by a write of
// the stack pointer, and the instruction probe.
TEST_F(MemorySessionTest, Registers)
{
    // 65537 reads register 1, as its low 16 bits are 1. Writing 2147548179 (0x8000FC13) to 528
    // shows as 0xFC00 in 529, 0x80000000 in 530 and 0x13 in 531; writing 0xFFFFFFD3 to 531 then
    // changes only low bits, giving 0x8000FDD3. The block at 0xA0010000 can be read only after
    // register 13 is set to it. Opcode 3785367553 (0xE1A02001) is MOV r2, r1, so r2 takes both the
    // value and the known mark of r1. A register without a matching value is not written: its
    // result or known mark is 0.
    const SessionRun r = Session(R"([
  {"send": "LoadUserProgram", "fields": {"filename": "@P@/dbg_memory.elf"},
   "expect": {"result": 1}},
  {"send": "ReadRegister", "fields": {"pid": "$pid", "regNum": 17661}, "expect": {"result": 0}},
  {"send": "WriteRegister", "fields": {"pid": "$pid", "regNum": 17661, "val": 1},
   "expect": {"result": 0}},
  {"send": "WriteMultipleRegisters", "fields": {"pid": "$pid", "registers": [0, 1],
                                                 "values": [4369, 8738]},
   "expect": {"results.data": [1, 1]}},
  {"send": "ReadMultipleRegisters", "fields": {"pid": "$pid", "registers": [0, 17661, 1]},
   "expect": {"results.data": [1, 0, 1], "values.data": [4369, 0, 8738]}},
  {"send": "ReadMultipleRegisters", "fields": {"pid": "$pid", "registers": [65537]},
   "expect": {"results.data": [1], "values.data": [8738]}},
  {"send": "ReadMultipleRegisters", "fields": {"pid": "$pid", "registers": []},
   "expect": {"results.count": 0, "results.data": [], "values.data": []}},
  {"send": "WriteMultipleRegisters", "fields": {"pid": "$pid", "registers": [2, 3],
                                                 "values": [5]},
   "expect": {"results.data": [1, 0]}},
  {"send": "ReadMultipleRegisters", "fields": {"pid": "$pid", "registers": [2, 3]},
   "expect": {"values.data": [5, 0]}},

  {"send": "WriteRegister", "fields": {"pid": "$pid", "regNum": 528, "val": 2147548179},
   "expect": {"result": 1}},
  {"send": "ReadRegister", "fields": {"pid": "$pid", "regNum": 529},
   "expect": {"result": 1, "value": 64512}},
  {"send": "ReadRegister", "fields": {"pid": "$pid", "regNum": 530},
   "expect": {"result": 1, "value": 2147483648}},
  {"send": "ReadRegister", "fields": {"pid": "$pid", "regNum": 531},
   "expect": {"result": 1, "value": 19}},
  {"send": "WriteRegister", "fields": {"pid": "$pid", "regNum": 531, "val": 4294967251},
   "expect": {"result": 1}},
  {"send": "ReadRegister", "fields": {"pid": "$pid", "regNum": 528},
   "expect": {"result": 1, "value": 2147548627}},
  {"send": "WriteRegister", "fields": {"pid": "$pid", "regNum": 528, "val": 19},
   "expect": {"result": 1}},

  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 2684420096, "count": 1,
                                    "size": 4}, "expect": {"result": 0}},
  {"send": "WriteRegister", "fields": {"pid": "$pid", "regNum": 13, "val": 2684420096},
   "expect": {"result": 1}},
  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 2684420096, "count": 1,
                                    "size": 4}, "expect": {"result": 1}},

  {"send": "GetRegisterList", "fields": {"pid": "$pid"}, "expect": {"result": 0}},
  {"send": "FormatRegister", "fields": {"pid": "$pid", "reg": 1}, "expect": {"text": null}},
  {"send": "ReadThreadRegister", "fields": {"pid": "$pid", "tid": 1, "reg": 1},
   "expect": {"result": 0, "val": 0}},

  {"send": "DoTraceservSingleStep",
   "fields": {"pid": "$pid", "pc": 196624, "opcode": 3785367553, "wr_reg": [1],
              "wr_val": [305419896], "wr_known": [1], "rd_reg": [2, 1, 17661]},
   "expect": {"rd_val.data": [305419896, 305419896, 0], "rd_known.data": [1, 1, 1]}},
  {"send": "DoTraceservSingleStep",
   "fields": {"pid": "$pid", "pc": 0, "pc64": 196624, "opcode": 3785367553, "wr_reg": [1],
              "wr_val": [305419896], "wr_known": [0], "rd_reg": [2]},
   "expect": {"rd_val.data": [0], "rd_known.data": [0]}},
  {"send": "DoTraceservSingleStep",
   "fields": {"pid": "$pid", "pc": 196624, "opcode": 3785367553, "wr_reg": [1, 3],
              "wr_val": [7], "wr_known": [1, 1], "rd_reg": [2, 3]},
   "expect": {"rd_val.data": [7, 0], "rd_known.data": [1, 0]}},
  {"send": "DoTraceservSingleStep",
   "fields": {"pid": "$pid", "pc": 196624, "opcode": 3785367553, "wr_reg": [], "rd_reg": []},
   "expect": {"rd_val.count": 0, "rd_known.count": 0}},
  {"quit": true}
])");
    EXPECT_EQ(r.status, 0) << r.output;
}

// Covers the requests that act on the process as a whole. Those the simulator does not serve must
// be answered with a refusal and leave the loaded program alone, and a terminated process must not
// keep the next load from working.
TEST_F(MemorySessionTest, ProcessRequests)
{
    // Attach, detach, both signal requests and the reset get result 0, and CheckStatus still
    // answers 12, as after a load. Process_Terminate succeeds and turns the answer into 6. The
    // load that follows makes it 12 again, in the same simulator and without a new connection step
    // in the script. The order matters: a status check placed after the termination could not show
    // that the refusals changed nothing.
    const SessionRun r = Session(R"([
  {"send": "LoadUserProgram", "fields": {"filename": "@P@/dbg_memory.elf"},
   "expect": {"result": 1}},
  {"send": "AttachProcess", "fields": {"pid": "$pid", "fHalt": 1},
   "expect": {"result": 0, "entity_array#": 0}},
  {"send": "DetachProcess", "fields": {"pid": "$pid", "fCont": 1}, "expect": {"result": 0}},
  {"send": "SendSignal", "fields": {"pid": "$pid", "signal": 9}, "expect": {"result": 0}},
  {"send": "SignalAction", "fields": {"pid": "$pid", "signal": 9, "action": 1},
   "expect": {"result": 0}},
  {"send": "HardwareReset", "fields": {"pid": "$pid", "action": 1, "flags": 1},
   "expect": {"status": 0, "result": 0}},
  {"send": "CheckStatus", "fields": {"pid": "$pid"}, "expect": {"result": 12}},
  {"send": "Process_Terminate", "fields": {"tcs_id": ["$pid", 9, 0]}, "expect": {"result": 1}},
  {"send": "CheckStatus", "fields": {"pid": "$pid"}, "expect": {"result": 6}},
  {"send": "LoadUserProgram", "fields": {"filename": "@P@/dbg_memory.elf"},
   "expect": {"result": 1}},
  {"send": "CheckStatus", "fields": {"pid": "$pid"}, "expect": {"result": 12}},
  {"quit": true}
])");
    EXPECT_EQ(r.status, 0) << r.output;
}

// Started for the trace server, the simulator serves no memory reads; the
// reply still carries the unit the debugger sent.
TEST_F(MemorySessionTest, FromTraceservRefusesReads)
{
    // The value sent with the read, 4660 (0x1234), differs from the 0x3344 that the halfword at
    // 0x30000 holds, so the reply shows that the unit was returned and memory was not read. Block
    // and string reads are refused too, but WriteMemory still succeeds: the option shuts off
    // reads, not writes.
    const SessionRun r = Session(R"([
  {"send": "LoadUserProgram", "fields": {"filename": "@P@/dbg_memory.elf"},
   "expect": {"result": 1}},
  {"send": "ReadMemory", "fields": {"pid": "$pid", "addr": 196608,
                                     "value": {"size": 2, "value": 4660, "extra": 5}},
   "expect": {"result": 0, "rvalue": {"size": 2, "value": 4660, "extra": 5}}},
  {"send": "WriteMemory", "fields": {"pid": "$pid", "addr": 196608,
                                      "value": {"size": 4, "value": 1}}, "expect": {"result": 1}},
  {"send": "ReadBlock", "fields": {"tcs_id": ["$pid", 9, 0], "start": 196608, "count": 1,
                                    "size": 4}, "expect": {"result": 0}},
  {"send": "ReadCString", "fields": {"pid": "$pid", "addr": 196628},
   "expect": {"result": 0, "len": 0}},
  {"quit": true}
])", "-from_traceserv");
    // A read that was served by mistake would differ from the refusals in the script, and the
    // output printed here then shows the session.
    EXPECT_EQ(r.status, 0) << r.output;
}

} // namespace
