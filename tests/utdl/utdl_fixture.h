// Shared by the trigger-language tests: a symbol accessor answering from a
// table (as the debugger does), captured messages, a tree printer and a
// fake evaluation client over given records.
#ifndef OSTRIX_TESTS_UTDL_FIXTURE_H
#define OSTRIX_TESTS_UTDL_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "trace/utdl/utdl.h"
#include "traceserv/ts_symbols.h"

// Answers symbol queries like the debugger: type 14/7 with the extent,
// 15/8 with the exit address; unknown names get type 0 opt 3 first.
class TableAccessor : public SymbolTableAccessor {
public:
    // Two integers are a 32-bit start and end. Four are the low and high word of each, so {0x100,
    // 0x1, 0x200, 0x2} stands for 0x100000100 to 0x200000200.
    struct Entry {
        std::vector<uint32_t> ints;  // the reply's integers
    };
    std::map<std::string, Entry> extents;
    std::map<std::string, Entry> exits;
    std::vector<uint32_t> asked_types;
    bool connected = true;

    QueryValue query(const QueryValue &request) override
    {
        // Logged before the connection check, so a request answered with opt 5 is recorded too.
        asked_types.push_back(request.type);
        QueryValue reply;
        QueryValueInit(&reply);
        if (!connected) {
            reply.opt = 5;
            return reply;
        }
        const std::string name = request.numStr ? request.sArgs[0] : "";
        const auto &table = (request.type == 15 || request.type == 8) ? exits : extents;
        auto it = table.find(name);
        // A miss on type 14 or 15 carries opt 3, after which the lookup asks again with 7 or 8. A
        // miss on those leaves the reply as initialised.
        if (it == table.end()) {
            if (request.type == 14 || request.type == 15)
                reply.opt = 3;
            return reply;
        }
        reply.type = 1;
        reply.numInt = (uint32_t)it->second.ints.size();
        // One element more than the count, so an entry without integers still asks for a nonzero
        // size.
        reply.iArgs = static_cast<uint32_t *>(gen_calloc_hook(reply.numInt + 1, 4));
        for (uint32_t i = 0; i < reply.numInt; i++)
            reply.iArgs[i] = it->second.ints[i];
        return reply;
    }
};

// The sink is a plain function pointer with no context argument, so the messages go to one static
// list that SetUp empties before each test.
struct UtdlMessages {
    static std::vector<std::string> &lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    static void sink(const char *text) { lines().push_back(text); }
};

class UtdlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UtdlMessages::lines().clear();
        utdl_config_error_sink = UtdlMessages::sink;
    }
    // Symbols, tables and the active flag are global; left in place they would carry over into the
    // next test.
    void TearDown() override
    {
        FreeUtdlSymbols();
        FreeUtdlTables();
        UtdlConditionsActive = 0;
    }
    // Gives 1 for an accepted text and 0 for a rejected one, unless an install hook of the
    // traceable supplies the result.
    int32_t Translate(const char *text, UtdlTraceable *traceable = nullptr)
    {
        return TranslateUtdl(&accessor, traceable, text, UtdlMessages::sink, ResetUtdlState);
    }
    std::vector<std::string> &messages() { return UtdlMessages::lines(); }
    // An index past the end gives null, which Show prints as "null", so a missing condition fails
    // a comparison instead of crashing it.
    static UtdlCondition *Global(uint32_t i)
    {
        UtdlGlobalCondition *table = nullptr;
        const uint32_t n = GetUtdlGlobalConditions(&table);
        return i < n ? table[i].condition : nullptr;
    }

    TableAccessor accessor;
};

// The message a rejected trigger text reports.
inline std::string Err(const std::string &m)
{
    return "Trace Configuration Error: '" + m + "'";
}

// A condition tree as text; a resource shows its type letter and range
// start ("x1" for "$execute 1"), "on"/"off" for the constants.
inline std::string Show(const UtdlCondition *c)
{
    if (!c)
        return "null";
    switch (c->kind) {
    case UTDL_COND_BOP:
        // Each binary node gets its own parentheses, so the text shows how the parser grouped:
        // "$execute 1 | $execute 2 & $execute 3" prints as "((x1 | x2) & x3)".
        return "(" + Show(c->left) + (c->op == 0 ? " & " : " | ") + Show(c->right) + ")";
    case UTDL_COND_UOP:
        return "~" + Show(c->left);
    case UTDL_COND_COUNT: {
        // The order follows the numbering of op, so 3 prints ">=". The remainder keeps a larger
        // number inside the table.
        static const char *ops[] = {"<", "<=", ">", ">=", "!=", "=="};
        return "count(" + Show(c->counter->condition) + " " + ops[c->counter->op % 6] + " " +
               std::to_string(c->counter->limit) + ")";
    }
    case UTDL_COND_RESOURCE: {
        const UtdlResource *r = c->resource;
        // The constants return here, before the range is read.
        if (r->type == UTDL_ON)
            return "on";
        if (r->type == UTDL_OFF)
            return "off";
        static const char letters[] = "rwxaEeXm";
        std::string s(1, letters[r->type % 8]);
        s += std::to_string(r->range->start);
        if (r->range->kind != UTDL_RANGE_ONE)
            s += "-" + std::to_string(r->range->end);
        return s;
    }
    case UTDL_COND_STATE:
        return std::string("state(") + c->state_value->state->name + ")" +
               (c->equal ? "==" : "!=") + c->state_value->name;
    // Only the name is printed; the condition behind it is not followed.
    case UTDL_COND_NAMED:
        return std::string("<") + c->name + ">";
    default:
        return "?";
    }
}

// The evaluation client of the tests: the records of one instruction, the
// results it was told.
class FakeClient : public EvalUTDLClient {
public:
    std::vector<SimTracePacket> records;
    std::vector<std::pair<std::string, bool>> results;
    std::vector<std::string> errors;

    const SimTracePacket *firstRecord() override
    {
        return records.empty() ? nullptr : &records[0];
    }
    // The cursor is advanced before the first look, so starting at 0 skips the instruction record.
    // With instruction, data and event records, a search for an event from 0 stops at 2; the next
    // search returns null and leaves the cursor at 3.
    const SimTracePacket *nextRecordOfType(uint64_t *cursor, uint8_t type) override
    {
        for (++*cursor; *cursor < records.size(); ++*cursor)
            if (records[*cursor].type == type)
                return &records[*cursor];
        return nullptr;
    }
    void setState(const char *name, bool value, uint32_t) override
    {
        results.emplace_back(name, value);
    }
    bool matchEventKind4(int32_t) override { return false; }
    bool matchEventKind5(int32_t) override { return false; }
    void reportError(const char *text) override { errors.emplace_back(text); }

    // Starts a new record list, so it has to be called before Data and Event, which append to it.
    // Pointers handed out earlier by the record methods are no longer valid afterwards.
    void Instruction(uint64_t pc, uint8_t mark = 0)
    {
        records.clear();
        SimTracePacket p{};
        p.type = SIM_TRACE_INSTRUCTION;
        p.mark = mark;
        p.inst.pc = pc;
        records.push_back(p);
    }
    void Data(uint64_t address, uint64_t value, uint8_t access, uint8_t size)
    {
        SimTracePacket p{};
        p.type = SIM_TRACE_DATA;
        p.data.address = address;
        p.data.value = value;
        p.data.access = access;
        p.data.value_size = size;
        records.push_back(p);
    }
    void Event(uint32_t code)
    {
        SimTracePacket p{};
        p.type = SIM_TRACE_EVENT;
        p.event.code = code;
        records.push_back(p);
    }
};

#endif  // OSTRIX_TESTS_UTDL_FIXTURE_H
