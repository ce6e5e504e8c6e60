// The trace-server link's small containers, its statistics trees, its
// traceables document and the debugger's symbol accessor.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "stp/stp_buffer.h"
#include "stp/stp_log.h"
#include "traceserv/ts_lists.h"
#include "traceserv/ts_statistics.h"
#include "traceserv/ts_symbols.h"

namespace {

// Checks how the containers grow, in which order they keep elements and who frees what, then sends
// statistics trees through a buffer and symbol queries through a replaceable callback. Small
// helpers turn linked structures into values that compare easily: a vector for a queue, nested
// text for a tree, a string for log output. The traceables document and the debugger's Query
// pointer are shared by the whole process, so the tests that use them put them back to empty when
// done. Elements popped from a queue are freed by the test, while the rest goes with the
// container's own Destroy or Free call.
std::vector<uint32_t> QueueValues(const TsPointerQueue &q)
{
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < q.count; ++i)
        v.push_back(*q.items[q.start + i]);
    return v;
}

// Growth is triggered by running out of room at the front, not by a full array. Both queues begin
// at start 1, and the first add moves it to 0. The second add therefore grows 3 to 8 with one
// element held: centred gives (8 - 1) / 2 = 3, less one for the new element, so 2; front only
// gives 7, less one, so 6.
TEST(PointerQueue, GrowsAtTheFrontAndHandsOutTheOldestFirst)
{
    struct {
        bool frontOnly;
        std::vector<uint32_t> capacities;  // after each of 6 adds
        std::vector<uint32_t> starts;
    } cases[] = {
        // Centred: (capacity - count) / 2 before the add.
        {false, {3, 8, 8, 8, 18, 18}, {0, 2, 1, 0, 6, 5}},
        // Front only: all new room in front of the elements.
        {true, {3, 8, 8, 8, 8, 8}, {0, 6, 5, 4, 3, 2}},
    };
    for (const auto &c : cases) {
        TsPointerQueue q;
        TsPointerQueueInit(&q, c.frontOnly, true);
        EXPECT_EQ(q.capacity, 3u);
        EXPECT_EQ(q.start, 1u);
        for (uint32_t i = 0; i < 6; ++i) {
            TsPointerQueuePushFront(&q, 100 + i);
            EXPECT_EQ(q.capacity, c.capacities[i]) << c.frontOnly << " add " << i;
            EXPECT_EQ(q.start, c.starts[i]) << c.frontOnly << " add " << i;
        }
        // The newest element sits at start and the oldest at the back, so the values read in the
        // reverse of the order they were added.
        EXPECT_EQ(QueueValues(q), (std::vector<uint32_t>{105, 104, 103, 102, 101, 100}));
        EXPECT_EQ(*TsPointerQueueBack(&q), 100u);
        for (uint32_t want = 100; want < 106; ++want) {
            // A popped element passes to the caller even though this queue owns its elements, so
            // it has to be freed here; Destroy would no longer see it.
            uint32_t *e = TsPointerQueuePopBack(&q);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(*e, want);
            gen_free_hook(e);
        }
        // An emptied queue answers null to both calls, so callers can pop until null.
        EXPECT_EQ(TsPointerQueuePopBack(&q), nullptr);
        EXPECT_EQ(TsPointerQueueBack(&q), nullptr);
        TsPointerQueueDestroy(&q);
    }
}

// A queue that is only ever added to at the front keeps its growth
// amortised: the capacity stays within a small factor of the count.
TEST(PointerQueue, FrontOnlyGrowthStaysProportional)
{
    for (bool frontOnly : {false, true}) {
        TsPointerQueue q;
        TsPointerQueueInit(&q, frontOnly, true);
        for (uint32_t i = 0; i < 1000; ++i)
            TsPointerQueuePushFront(&q, i);
        // Slots behind the elements are never used by adds at the front, so a centred queue grows
        // before it is full: in the table above, capacity 8 is left with only four elements held.
        // The bound of 4000 slots for 1000 elements limits that waste in both modes.
        EXPECT_LE(q.capacity, 4u * 1000u) << frontOnly;
        EXPECT_EQ(*TsPointerQueueBack(&q), 0u);
        EXPECT_EQ(*q.items[q.start], 999u);
        TsPointerQueueDestroy(&q);
    }
}

TEST(PointerQueue, CompactKeepsTheElementsInOrder)
{
    for (bool frontOnly : {false, true}) {
        TsPointerQueue q;
        TsPointerQueueInit(&q, frontOnly, true);
        for (uint32_t i = 0; i < 20; ++i)
            TsPointerQueuePushFront(&q, i);
        // Removes the oldest values, 0 to 16, which leaves 17, 18 and 19 near the front of a
        // mostly empty array.
        for (uint32_t i = 0; i < 17; ++i)
            gen_free_hook(TsPointerQueuePopBack(&q));
        uint32_t before = q.capacity;
        TsPointerQueueCompact(&q);
        // One call halves the capacity, rounding down; it does not shrink straight to the element
        // count.
        EXPECT_EQ(q.capacity, before / 2) << frontOnly;
        EXPECT_EQ(QueueValues(q), (std::vector<uint32_t>{19, 18, 17})) << frontOnly;
        // The loop ends only because each call lowers the capacity while it is above 3. The three
        // elements must survive every move.
        while (q.capacity > 3)
            TsPointerQueueCompact(&q);
        EXPECT_EQ(QueueValues(q), (std::vector<uint32_t>{19, 18, 17})) << frontOnly;
        // Full to the brim: the next add grows again.
        TsPointerQueuePushFront(&q, 20);
        EXPECT_EQ(QueueValues(q), (std::vector<uint32_t>{20, 19, 18, 17})) << frontOnly;
        TsPointerQueueDestroy(&q);
    }
}

TEST(PointerQueue, ElementsItDoesNotOwnStayWithTheCaller)
{
    TsPointerQueue q;
    TsPointerQueueInit(&q, false, false);
    // The add returns the address of the stored value. With ownership switched off at Init, this
    // pointer is what the caller later frees.
    uint32_t *a = TsPointerQueuePushFront(&q, 1);
    uint32_t *b = TsPointerQueuePushFront(&q, 2);
    TsPointerQueueDestroy(&q);
    // Destroy still releases the array and resets the fields; only the elements are left alone.
    EXPECT_EQ(q.items, nullptr);
    EXPECT_EQ(q.count, 0u);
    // Still ours (the sanitizer reports a use after free otherwise).
    EXPECT_EQ(*a + *b, 3u);
    gen_free_hook(a);
    gen_free_hook(b);
}

TEST(NamedRecordList, GrowsFromFiveAndStopsAtItsLimit)
{
    TsNamedRecordList list;
    std::vector<int32_t> capacities;
    // Eleven adds are just enough to see two growths: the sixth finds 5 slots full and doubles to
    // 10, the eleventh finds 10 full and doubles to 20.
    for (int32_t i = 0; i < 11; ++i) {
        std::string name = "r" + std::to_string(i);
        TsNamedRecord *r = TsNamedRecordListAdd(&list, name.c_str(), 1000u + i);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->index, -1);
        EXPECT_EQ(r->flags, 0);
        EXPECT_EQ(r->extra, 0u);
        capacities.push_back(list.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{5, 5, 5, 5, 5, 10, 10, 10, 10, 10, 20}));
    // Record 7 was stored at capacity 10, so it has been through the growth to 20. It is read
    // through list.records because growth may move the array and leave pointers from earlier adds
    // stale.
    EXPECT_STREQ(list.records[7].name, "r7");
    EXPECT_EQ(list.records[7].value, 1007u);
    EXPECT_EQ(TsNamedRecordListAdd(&list, nullptr, 5)->name, nullptr);
    TsNamedRecordListFree(&list);
    EXPECT_EQ(list.count, 0);

    // The same list is filled again after Free, so Free has to leave it ready for use.
    for (int32_t i = 0; i < TS_NAMED_RECORD_LIMIT; ++i)
        TsNamedRecordListAdd(&list, nullptr, static_cast<uint64_t>(i));
    // At the limit an add returns null and leaves both the count and the last record as they were,
    // so callers must check the result.
    EXPECT_EQ(TsNamedRecordListAdd(&list, "one too many", 1), nullptr);
    EXPECT_EQ(list.count, TS_NAMED_RECORD_LIMIT);
    EXPECT_EQ(list.records[TS_NAMED_RECORD_LIMIT - 1].value,
              static_cast<uint64_t>(TS_NAMED_RECORD_LIMIT - 1));
    TsNamedRecordListFree(&list);
}

TEST(ConfigDescription, EntriesStartAtFifteenAndValuesKeepTheirTexts)
{
    TsConfigDescription d;
    TsConfigDescEntry *e = TsConfigDescriptionAddEntry(&d);
    EXPECT_EQ(e->name, nullptr);
    EXPECT_EQ(e->kind, 0);
    EXPECT_EQ(e->low, 15u);
    EXPECT_EQ(e->high, 15u);
    // The entry is filled in before the next AddEntry, which may move the array and make e stale.
    // The text is a gen_strdup copy that the description releases in its Free.
    e->name = gen_strdup("Port Size");
    TsConfigDescriptionAddEntry(&d)->help = gen_strdup("help");
    TsConfigDescriptionAddValue(&d, "4 bits", 4);
    TsConfigDescriptionAddValue(&d, "8 bits", 8);
    ASSERT_EQ(d.numEntries, 2u);
    ASSERT_EQ(d.numValues, 2u);
    EXPECT_STREQ(d.entries[0].name, "Port Size");
    EXPECT_STREQ(d.entries[1].help, "help");
    EXPECT_STREQ(d.values[1].name, "8 bits");
    EXPECT_EQ(d.values[1].value, 8u);
    TsConfigDescriptionFree(&d);
    EXPECT_EQ(d.entries, nullptr);
    EXPECT_EQ(d.numValues, 0u);
}

TEST(Traceables, DocumentIsMadeOnFirstAddAndDroppedByFree)
{
    // The document outlives a single test, so it is dropped first in case something was added
    // earlier in the process.
    TsTraceablesFree();
    EXPECT_EQ(TsTraceablesText(), nullptr);
    TsTraceablesAdd(17, 3, "sim \"core\" 0");
    // The largest pid must print as 4294967295 and not as -1, and an empty name must still give a
    // pair of quotes.
    TsTraceablesAdd(0xFFFFFFFFu, 4, "");
    char *text = TsTraceablesText();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text,
                 "{ \"traceables\" : [ { \"PID\" : 17, \"TraceArchitecture\" : 3, \"Name\" : "
                 "\"sim \\\"core\\\" 0\" }, { \"PID\" : 4294967295, \"TraceArchitecture\" : 4, "
                 "\"Name\" : \"\" } ] }");
    // The text belongs to the caller and is freed apart from the document itself.
    gen_free_hook(text);
    TsTraceablesFree();
    EXPECT_EQ(TsTraceablesText(), nullptr);
}

// ---- Statistics trees -----------------------------------------------------------------------------

TsStatistics *Node(uint64_t base)
{
    // Every counter gets its own value, base to base + 7, and the bases used for the tree are ten
    // apart. Two swapped fields or nodes therefore can't cancel out: 37 can only be branches_taken
    // of node 30.
    TsStatistics *n = TsStatisticsNew();
    n->counter0 = base;
    n->instructions = base + 1;
    n->instructions_16bit = base + 2;
    n->counter3 = base + 3;
    n->loads = base + 4;
    n->stores = base + 5;
    n->branches = base + 6;
    n->branches_taken = base + 7;
    return n;
}

// The tree in the buffer order: each node's first counter and child count.
std::string Shape(const TsStatistics *n)
{
    // A leaf 20 gives "20()", and a node 10 with children 20 and 30 gives "10(20()30())". It
    // recurses, so it suits only shallow trees.
    std::string s = std::to_string(n->counter0) + "(";
    for (const TsStatistics *c = n->firstChild; c; c = c->nextSibling)
        s += Shape(c);
    return s + ")";
}

// Adds no line break of its own, so the "\n" in the expected text is the one the test appends.
struct CaptureLog : STPLog {
    std::string text;
    void writeLine(const char *t) override { text += t; }
};

TEST(Statistics, TreeRoundTripsDepthFirst)
{
    TsStatistics *root = Node(0);
    TsStatistics *a = Node(10);
    // Adding a child hands it to its parent, and children keep the order in which they were added.
    // Freeing the root later releases all five nodes.
    TsStatisticsAddChild(root, a);
    TsStatisticsAddChild(a, Node(20));
    TsStatisticsAddChild(a, Node(30));
    TsStatisticsAddChild(root, Node(40));
    STPBuffer buffer(0);
    TsStatisticsPut(root, &buffer);
    // Five nodes of eight u64 and a u32 each.
    EXPECT_EQ(buffer.writeOffset(), 5 * 68);
    // Eight u64 counters fill bytes 0 to 63, so the child count is at 64 and the next node starts
    // at 68.
    uint32_t off = 64;
    EXPECT_EQ(buffer.getU32At(off), 2u);  // the root's child count
    off = 68;
    EXPECT_EQ(buffer.getU64At(off), 10u);  // then its first child

    TsStatistics *back = TsStatisticsGet(&buffer);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Shape(back), "0(10(20()30())40())");
    EXPECT_EQ(back->firstChild->firstChild->nextSibling->branches_taken, 37u);
    EXPECT_EQ(back->firstChild->counter3, 13u);

    CaptureLog log;
    log.logStart(nullptr);
    // This is node 40, so instructions is 41, or 0x29. The jump from 0x2a to 0x2c is counter3,
    // which is left out of the print, as is counter0.
    TsStatisticsPrint(back->firstChild->nextSibling, &log);
    STPLogAppendString(&log, "\n");
    log.logEnd(nullptr);
    EXPECT_EQ(log.text,
              "{instructions:0x29 instructions_16bit:0x2a loads:0x2c stores:0x2d branches:0x2e "
              "branches_taken:0x2f}\n");
    TsStatisticsFree(root);
    TsStatisticsFree(back);
}

TEST(Statistics, ReaderTakesOnlyWhatTheBytesHold)
{
    // No node at all.
    STPBuffer empty(0);
    // Four bytes can't hold a 68-byte node, so the result is null rather than a partly filled
    // root.
    empty.putU32(1);
    EXPECT_EQ(TsStatisticsGet(&empty), nullptr);

    // A root claiming 2^32 - 1 children with bytes for two of them.
    STPBuffer lying(0);
    // The reader must stop when the bytes run out and keep the complete children, without trusting
    // the count for a loop or an allocation.
    for (uint64_t base : {0, 10, 20}) {
        for (int i = 0; i < 8; ++i)
            lying.putU64(base + i);
        lying.putU32(base == 0 ? 0xFFFFFFFFu : 0);
    }
    TsStatistics *t = TsStatisticsGet(&lying);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Shape(t), "0(10()20())");
    TsStatisticsFree(t);

    // A chain nested 100000 deep reads and frees without recursion.
    STPBuffer deep(0);
    // Each node claims one child except the last, which claims none.
    for (uint32_t i = 0; i < 100000; ++i) {
        for (int k = 0; k < 8; ++k)
            deep.putU64(i);
        deep.putU32(i + 1 < 100000 ? 1 : 0);
    }
    t = TsStatisticsGet(&deep);
    ASSERT_NE(t, nullptr);
    const TsStatistics *n = t;
    uint32_t depth = 1;
    // Walks down with a loop, as a recursive walk of this depth could exhaust the stack.
    while (n->firstChild) {
        n = n->firstChild;
        ++depth;
    }
    EXPECT_EQ(depth, 100000u);
    EXPECT_EQ(n->branches, 99999u);
    STPBuffer again(0);
    TsStatisticsPut(t, &again);
    EXPECT_EQ(again.writeOffset(), deep.writeOffset());
    TsStatisticsFree(t);

    // Random bytes never read past the buffer.
    std::mt19937 rng(37);
    for (int round = 0; round < 200; ++round) {
        STPBuffer junk(0);
        uint32_t words = rng() % 200;
        for (uint32_t i = 0; i < words; ++i)
            junk.putU32(rng() % 4 ? rng() % 3 : rng());
        TsStatisticsFree(TsStatisticsGet(&junk));
    }
}

// ---- Symbol queries --------------------------------------------------------------------------------

struct QuerySeen {
    uint32_t pid = 0;
    uint32_t type = 0;
    std::string name;
};
// FakeQuery has no parameter for test state, so what it was asked is left here for the test to
// read.
QuerySeen seen;

// Stands in for the debugger and answers with two addresses. The array comes from gen_calloc_hook
// because freeReply releases it, and the name is read only if the request has a string.
void FakeQuery(QueryValue *answer, uint32_t pid, const QueryValue *request)
{
    seen.pid = pid;
    seen.type = request->type;
    seen.name = request->numStr ? request->sArgs[0] : "";
    answer->type = 1;
    answer->numInt = 2;
    answer->iArgs = static_cast<uint32_t *>(gen_calloc_hook(2, sizeof(uint32_t)));
    answer->iArgs[0] = 0x8000;
    answer->iArgs[1] = 0x8040;
}

TEST(SymbolAccessor, AsksTheDebuggerForItsProcess)
{
    char name[] = "main";
    char *names[] = {name};
    QueryValue request;
    QueryValueInit(&request);
    request.type = 14;
    request.opt = 8;
    request.numStr = 1;
    request.sArgs = names;

    SymbolTableAccessor_dbserv accessor(0x11);
    // Querying through the base class shows that the call reaches the derived accessor, which adds
    // the process id 0x11.
    SymbolTableAccessor &generic = accessor;
    // Without a debugger link: the answer of a run without a debugger.
    QueryValue reply = generic.query(request);
    EXPECT_EQ(reply.type, 0u);
    EXPECT_EQ(reply.opt, 5u);
    EXPECT_EQ(reply.numInt, 0u);
    SymbolTableAccessor::freeReply(&reply);

    ts_debugger_ops.Query = FakeQuery;
    reply = generic.query(request);
    // The hook is cleared before the first check, so a failing ASSERT can't leave the fake in
    // place for later tests.
    ts_debugger_ops.Query = nullptr;
    EXPECT_EQ(seen.pid, 0x11u);
    EXPECT_EQ(seen.type, 14u);
    EXPECT_EQ(seen.name, "main");
    ASSERT_EQ(reply.numInt, 2u);
    EXPECT_EQ(reply.iArgs[1], 0x8040u);
    SymbolTableAccessor::freeReply(&reply);
    EXPECT_EQ(reply.iArgs, nullptr);
    EXPECT_EQ(reply.numInt, 0u);
}

}  // namespace
