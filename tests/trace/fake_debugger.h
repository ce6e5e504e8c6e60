// A debugger for the trace tests that answers the simulator's symbol
// questions (Query types 1, 14 / 7 and 9) from tables the test fills and
// notes every question. Installed as the debugger link's query operation.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct FakeDebugger {
    std::map<std::string, std::pair<uint64_t, uint64_t>> symbols;  // extents
    std::map<std::string, uint32_t> member_bits;  // "Struct.Member"
    std::vector<std::pair<uint32_t, std::string>> asked;  // type, first name
};

// Null: questions get the answer of a run without a debugger.
void InstallFakeDebugger(FakeDebugger *debugger);
