// Evaluation over the records of one instruction at a time, through a fake
// client: state moves, counters, resources of every type.
#include "utdl_fixture.h"

namespace {

class EvalTest : public UtdlTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the evaluator exists only in
        // between.
        UtdlTest::SetUp();
        client = new FakeClient;
        evaluator = new UtdlEvaluator(client);
    }
    void TearDown() override
    {
        // Only the evaluator is deleted; the client was handed to its constructor.
        delete evaluator;
        UtdlTest::TearDown();
    }
    // The value of global condition "t" after each of n evaluations at pc.
    std::string Run(const char *text, int n, uint64_t pc = 0x8000)
    {
        EXPECT_EQ(Translate(text), 1) << text << (messages().empty() ? "" : messages()[0]);
        std::string out;
        // Set once, so the n evaluations see the same instruction and differ only by the states
        // and counters carried over from round to round.
        client->Instruction(pc);
        for (int i = 0; i < n; i++) {
            // Without this, the values of earlier rounds would be added to the output again.
            client->results.clear();
            EvaluateUtdl(evaluator, false);
            for (auto &[name, value] : client->results)
                if (name == "t")
                    out += value ? '1' : '0';
        }
        return out;
    }

    FakeClient *client;
    UtdlEvaluator *evaluator;
};

TEST_F(EvalTest, StatesCountersAndOrder)
{
    struct {
        const char *text;
        const char *values;  // "t" over six evaluations
    } cases[] = {
        {"state m : a = b on = c on :t = state(m) == a", "111111"},  // two true: stays
        {"state m : a = b on state m : b = a on :t = state(m) == b", "101010"},
        {"state m : a = b on :t = state(m) == b", "111111"},  // sees the new value
        {":t = state(m) == a state m : a = b on", "000000"},  // b is m's first value
        {"state m : a = b on = c count on > 0 :t = state(m) == a", "111111"},
        {":t = count on >= 3", "001111"},
        {":t = count on == 3", "001000"},
        {":t = count on != 2", "101111"},
        {":t = count on < 2", "100000"},
        {":t = count on <= 2", "110000"},
        {":t = off & count on > 2", "000000"},
        {":t = on | count on > 2", "111111"},
        {":t = ~(off | count off > 0)", "111111"},
    };
    // A run starts from a fresh translation. Transitions and counters move before "t" is read:
    // with a and b swapping, the first evaluation already sees b, hence 101010, and "count on >=
    // 3" turns true at the third evaluation, hence 001111. A transition's own counter is up to
    // date as well: "count on > 0" holds at once, so two transitions compete and m stays in a.
    for (const auto &c : cases)
        EXPECT_EQ(Run(c.text, 6), c.values) << c.text;
}

TEST_F(EvalTest, CounterInsideALosingTransitionStillCounts)
{
    // Three transitions out of a, two of them true: m stays, and the
    // counter in the false one counts all the same.
    ASSERT_EQ(Translate("state m : a = b on = c count on > 100 = a on :t = state(m) == a"), 1);
    client->Instruction(0x8000);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(EvaluateUtdl(evaluator, false));
    UtdlCounter **counters = nullptr;
    ASSERT_EQ(GetUtdlCounters(&counters), 1u);
    // One step for each of the three evaluations, although its comparison with 100 never held.
    EXPECT_EQ(counters[0]->count, 3u);
    ResetUtdlState();
    // The reset clears the counter in place, so the table fetched before it still serves.
    EXPECT_EQ(counters[0]->count, 0u);
}

TEST_F(EvalTest, EveryGlobalConditionIsReportedInOrder)
{
    ASSERT_EQ(Translate(":a = on :b = off :a = $execute 0x8000"), 1);
    client->Instruction(0x8000);
    EXPECT_TRUE(EvaluateUtdl(evaluator, false));
    EXPECT_EQ(client->results, (std::vector<std::pair<std::string, bool>>{
                                   {"a", true}, {"b", false}, {"a", true}}));
    client->results.clear();
    // With true as the second argument, evaluation ends once a condition holds; "a" comes first
    // and is true, so "b" and the second "a" go unreported.
    EXPECT_TRUE(EvaluateUtdl(evaluator, true));
    EXPECT_EQ(client->results.size(), 1u);
}

struct ResourceCase {
    const char *condition;
    bool expected;
};

TEST_F(EvalTest, ResourcesAgainstTheRecordsOfOneInstruction)
{
    // One instruction at 0x18 reading 4 bytes (value 0x1234) at 0x100,
    // writing 2 bytes at 0x1ff, a read with bit 2 at 0x300, events 2 and 66.
    const ResourceCase cases[] = {
        {"$execute 0x18", true},
        {"$execute 0x10-0x18", false},
        {"$execute 0x10+0x9", true},
        {"$read 0x100-0x200", true},
        {"$read 0x100+0x10", true},
        {"$read 0x101-0x200", false},
        {"$write 0x100-0x1ff", false},
        {"$write 0x100-0x200", true},
        {"$readwrite 0x1ff", true},
        {"$read 0x300", false},
        {"$readwrite 0x300", false},
        {"$event 2", true},
        {"$event 1", false},
        {"$event 7", true},
        {"$event 4", false},
        {"$event 5", false},
        {"$event 6", false},
        {"$event 8", false},
        {"$exception 5", true},
        {"$exception 4", false},
        {"$exception 14", false},
        {"$external 1", false},
        {"$mmd 1", false},
    };
    // A range written with "-" leaves out its end, so 0x10-0x18 misses 0x18, while "+" gives a
    // length: 0x10+0x9 covers 0x10 to 0x18. Data accesses match by their start address alone: the
    // 4 bytes read at 0x100 do not match 0x101-0x200, although they reach into it.
    for (const ResourceCase &c : cases) {
        std::string text = std::string(":t = ") + c.condition;
        ASSERT_EQ(Translate(text.c_str()), 1) << text;
        // The instruction comes first and its data and event records follow, supplied anew for
        // each row.
        client->Instruction(0x18);
        client->Data(0x100, 0x1234, 1, 4);
        client->Data(0x1ff, 0x55, 2, 2);
        client->Data(0x300, 0x1, 1 | 4, 4);
        client->Event(2);
        client->Event(66);
        client->results.clear();
        EvaluateUtdl(evaluator, false);
        ASSERT_EQ(client->results.size(), 1u);
        EXPECT_EQ(client->results[0].second, c.expected) << c.condition;
    }
}

TEST_F(EvalTest, ValueMaskSizeAndAddressMaskTests)
{
    // A 4-byte read of 0x1234 at the given address; the resource is 0x100.
    const struct {
        // Clauses for the named resource r. The value is masked before the comparison: 0x1234 &
        // 0xFF00 is 0x1200. "~" before a value asks for a different one, but before a mask it
        // complements the mask. Access sizes form a bit set, so 6 admits 2 and 4. The address mask
        // works the same way: 0x7100 & 0xF00 is 0x100, the resource's address.
        const char *attributes;
        uint64_t address;
        bool expected;
    } cases[] = {
        {"", 0x100, true},
        {"r : value = 0x1234", 0x100, true},
        {"r : value = 0x1235", 0x100, false},
        {"r : value = ~0x1235", 0x100, true},
        {"r : value = ~0x1234", 0x100, false},
        {"r : valuebitmask = 0xFF00 r : value = 0x1200", 0x100, true},
        {"r : valuebitmask = 0xFF00", 0x100, false},  // expected value 0
        {"r : valuebitmask = ~0xFFFFFFFFFFFF0000", 0x100, false},
        {"r : accesssize = 2", 0x100, false},
        {"r : accesssize = 6", 0x100, true},
        {"r : accesssize = ~4", 0x100, false},
        {"", 0x7100, false},
        {"r : bitmask = 0xF00", 0x7100, true},
        {"r : bitmask = ~0xF000", 0x7100, true},
    };
    for (const auto &c : cases) {
        std::string text = std::string("$read r = 0x100 ") + c.attributes + " :t = r";
        ASSERT_EQ(Translate(text.c_str()), 1) << text;
        client->Instruction(0x8000);
        client->Data(c.address, 0x1234, 1, 4);
        client->results.clear();
        EvaluateUtdl(evaluator, false);
        ASSERT_EQ(client->results.size(), 1u);
        EXPECT_EQ(client->results[0].second, c.expected) << c.attributes << " @" << c.address;
    }
}

TEST_F(EvalTest, MalformedNodesReportAndAreFalse)
{
    ASSERT_EQ(Translate(":t = on & on"), 1);
    UtdlCondition *c = Global(0);
    // The tree is damaged by hand after a valid translation. Each fault is undone before the next
    // is made, so an evaluation reports one error, and the list below follows that order. The
    // right operand stays "on", so the later false results come from the broken left one alone.
    c->op = 7;
    client->Instruction(0x8000);
    EXPECT_FALSE(EvaluateUtdl(evaluator, false));
    c->op = 0;
    c->left->kind = UTDL_COND_NAMED;
    EXPECT_FALSE(EvaluateUtdl(evaluator, false));
    c->left->kind = UTDL_COND_RESOURCE;
    c->left->resource->type = UTDL_MMD;
    EXPECT_FALSE(EvaluateUtdl(evaluator, false));
    EXPECT_EQ(client->errors,
              (std::vector<std::string>{
                  "Internal Error: Invalid BOP type!!!",
                  "Internal Error: Invalid condition type in eval_trigger_condition()!!!",
                  "Internal Error: Invalid resource type!"}));
}

}  // namespace
