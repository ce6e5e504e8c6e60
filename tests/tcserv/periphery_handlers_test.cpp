// The host link's periphery in process: register-definition lookup,
// entity-change batching under a test clock, buffered print data fed
// through the serial-output path, and the trace service through its seams.
// The link sits on an in-process transport whose peer is numbered like this
// side; what it sends is read from its send log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "sim/dbservhooks.h"
#include "sim/hostlink.h"
#include "sim/printbuffer.h"
#include "stp/spec_fixture.h"
#include "tcserv/tcs_calls.h"
#include "tcserv/tcs_entitychanges.h"
#include "tcserv/tcs_hostlink.h"
#include "tcserv/tcs_regdefs.h"
#include "tcserv/tcs_traceseams.h"
#include "utility/ut_idle.h"

namespace {

// ---- Register definitions ----------------------------------------------------------

TEST(RegisterDefinitions, FileAndDefinitionsFromTheTargetId)
{
    // A null file means that neither string may come back. A null definitions with a file present
    // only asks that some string came back, so just the first two rows pin its exact text.
    const struct {
        uint32_t target_id;
        int32_t os, minor_os;
        const char *file;
        const char *definitions;
    } table[] = {
        // Variant key 37 = 0x25: bits 0-3 = 5, bits 16-19 = 2.
        {0x21805, 0, 0, "registers2/arm-ARM_CORTEXM3.grd",
         "_TARGET_COPROCESSOR=\"0\",_TARGET_OS=\"0\",_TARGET_MINOR_OS=\"0\""},
        // Key 129 from bits 0-3 = 1 and bits 16-19 = 8; coprocessor 3.
        {0x81831, 2, -1, "registers2/arm-ARM_CORTEXRV8.grd",
         "_TARGET_COPROCESSOR=\"3\",_TARGET_OS=\"2\",_TARGET_MINOR_OS=\"-1\""},
        // Key 40 repeats in the mips table; the first entry answers.
        {0x20a08, 0, 0, "registers2/mips-MIPS32.grd", nullptr},
        {0x1800, 0, 0, "registers2/arm-ARM_7.grd", nullptr},
        {0x3241, 0, 0, "registers2/arm64-ARM64_V8.grd", nullptr},
        {0x0300, 0, 0, "registers2/68k-68000.grd", nullptr},
        // fr and m32r have no file; an unknown family or variant neither.
        {0x1500, 0, 0, nullptr, nullptr},
        {0x2600, 0, 0, nullptr, nullptr},
        {0x9900, 0, 0, nullptr, nullptr},
        {0xf180f, 0, 0, nullptr, nullptr},   // arm key 255
        {0x0600, 0, 0, nullptr, nullptr},    // sparc has no key 0
    };
    for (const auto &c : table) {
        // The trace prints the id in decimal: a failure in the row for 0x21805 shows up as 137221.
        SCOPED_TRACE(c.target_id);
        // Starts at null, so the check in the rows without a file holds whether the lookup clears
        // the pointer or leaves it untouched.
        char *definitions = nullptr;
        char *file = TcsRegisterDefinitionFile(c.target_id, c.os, c.minor_os, &definitions);
        if (!c.file) {
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(definitions, nullptr);
            continue;
        }
        ASSERT_NE(file, nullptr);
        EXPECT_STREQ(file, c.file);
        ASSERT_NE(definitions, nullptr);
        if (c.definitions) {
            EXPECT_STREQ(definitions, c.definitions);
        }
        // Both strings belong to the caller and go back through gen_free_hook. The rows without a
        // file got nothing, so they leave the loop before this point.
        gen_free_hook(file);
        gen_free_hook(definitions);
    }
}

TEST(RegisterDefinitions, ItemsGoOnTheCpuEntityOnlyWhenAFileAnswers)
{
    TCS_ENTITY cpu;
    TcsEntityInit(&cpu, TcsIdMake(3, TCS_ENTITY_TYPE_CPU, 0, false), TCS_ID_INVALID, false,
                  false);
    // 0x1500 is one of the ids without a file. The count of 0 shows that neither item is added,
    // not even one with an empty value.
    SetRegisterDefinitionItems(&cpu, 0x1500, 0, 0);
    EXPECT_EQ(TcsEntityItemCount(&cpu), 0u);
    // The minor version is signed: -1 has to appear in the predefines as "-1" and not as a large
    // unsigned number.
    SetRegisterDefinitionItems(&cpu, 0x21805, 0, -1);
    const char *file = nullptr;
    const char *definitions = nullptr;
    EXPECT_TRUE(TcsEntityFindString(&cpu, "CPU_TargetNameForRegDefs", &file, nullptr, nullptr));
    EXPECT_TRUE(TcsEntityFindString(&cpu, "CPU_RegisterDefinitionPredefines", &definitions,
                                    nullptr, nullptr));
    EXPECT_STREQ(file, "registers2/arm-ARM_CORTEXM3.grd");
    EXPECT_STREQ(definitions,
                 "_TARGET_COPROCESSOR=\"0\",_TARGET_OS=\"0\",_TARGET_MINOR_OS=\"-1\"");
    // Exactly the two items looked up above. The earlier call for 0x1500 left nothing behind on
    // the same entity.
    EXPECT_EQ(TcsEntityItemCount(&cpu), 2u);
    TcsEntityDestroy(&cpu);
}

// ---- Entity builders ----------------------------------------------------------------

bool BoolItem(const TCS_ENTITY *e, const char *name)
{
    // The lookup itself is expected to succeed, so EXPECT_FALSE(BoolItem(...)) tells an item that
    // is present and false from one that is missing. The item's name is added to the failure
    // message because the line reported is the one in here.
    bool v = false;
    EXPECT_TRUE(TcsEntityFindBool(e, name, &v, false, false)) << name;
    return v;
}

TEST(EntityBuilders, ServerEntityRestatesTheServerInformation)
{
    ServerInfo si;
    std::memcpy(si.prompt, "ostrix% 0123456", sizeof si.prompt);  // no terminator
    si.does_io = 1;
    si.os_type = 3;
    si.advanced_hbp_info = 0x21;  // bits 0 and 5
    si.does_hw_reset = 0x4;       // bit 2
    TCS_ENTITY e;
    TcsMakeServerEntity(&e, si, "Board", TcsIdMake(1, TCS_ENTITY_TYPE_REMOTE, 0, false));
    const char *prompt = nullptr;
    EXPECT_TRUE(TcsEntityFindString(&e, "RMT_TargetWindowPrompt", &prompt, nullptr, nullptr));
    // All 15 characters must come back as a terminated string, although the server's field was
    // filled to its last byte.
    EXPECT_STREQ(prompt, "ostrix% 0123456");
    EXPECT_TRUE(BoolItem(&e, "RMT_Visible"));
    EXPECT_TRUE(BoolItem(&e, "RMT_SupportsIO"));
    EXPECT_FALSE(BoolItem(&e, "RMT_MultiProc"));
    // Two set bits in advanced_hbp_info give two true items, while RMT_SupportsCountHWBP stays
    // false. Treating the whole field as one flag would make all three true.
    EXPECT_TRUE(BoolItem(&e, "RMT_SupportsAdvancedHWBPInfo"));
    EXPECT_FALSE(BoolItem(&e, "RMT_SupportsCountHWBP"));
    EXPECT_TRUE(BoolItem(&e, "RMT_SupportsRangeHWBP"));
    // With only bit 2 set, reset-and-halt is offered and the plain reset is not, so the one does
    // not imply the other.
    EXPECT_TRUE(BoolItem(&e, "RMT_SupportsHWResetAndHalt"));
    EXPECT_FALSE(BoolItem(&e, "RMT_SupportsHWReset"));
    uint32_t os = 0;
    EXPECT_TRUE(TcsEntityFindU32(&e, "RMT_OsType", &os, 0, 0));
    EXPECT_EQ(os, 3u);
    TcsEntityDestroy(&e);
}

TEST(EntityBuilders, CpuEntityWithAndWithoutRegisterDefinitions)
{
    ServerInfo si;
    // An id that has a register file, so whether the register items appear depends only on the
    // flag passed to TcsMakeCpuEntity.
    si.target_id = 0x21805;
    // 0x6 is binary 110: bit 0 is clear and bits 1 and 2 are set, which matches one false
    // annotation item and two true ones below.
    si.does_address_annotation = 0x6;
    // 0 is little-endian, 1 is big-endian and 255 leaves the order unknown. The same value drives
    // the register-definition flag (order != 1), so the loop also covers that flag both ways.
    for (uint8_t order : {0, 1, 255}) {
        SCOPED_TRACE(order);
        si.bigendian_target = order;
        TCS_ENTITY e;
        TcsMakeCpuEntity(&e, si, TcsIdMake(1, TCS_ENTITY_TYPE_REMOTE, 0, false), true, "Core",
                         TcsIdMake(2, TCS_ENTITY_TYPE_CPU, 0, false), order != 1, "0");
        EXPECT_FALSE(BoolItem(&e, "CPU_DoesPipelineAnnotation"));
        EXPECT_TRUE(BoolItem(&e, "CPU_DoesICacheAnnotation"));
        EXPECT_TRUE(BoolItem(&e, "CPU_DoesDCacheAnnotation"));
        EXPECT_TRUE(BoolItem(&e, "CPU_DynamicNumberOfAdrSpaces"));
        bool big = false;
        // For 255 the item has to be absent, not false. The value then stays at the default false,
        // which the next check accepts because 255 is not 1.
        EXPECT_EQ(TcsEntityFindBool(&e, "CPU_BigEndian", &big, false, false), order != 255);
        EXPECT_EQ(big, order == 1);
        const char *file = nullptr;
        // The register file is present for 0 and 255 and absent for 1, following the flag and not
        // the byte order as such.
        EXPECT_EQ(TcsEntityFindString(&e, "CPU_TargetNameForRegDefs", &file, nullptr, nullptr),
                  order != 1);
        TcsEntityDestroy(&e);
    }
}

// ---- A link the tests can read ------------------------------------------------------

struct LiveLink {
    // Members are destroyed in reverse order after the destructor body has run. The log, the
    // transport and the partner therefore outlive the link, which is released in that body. The
    // link holds pointers to the first two.
    LineLog sendLog;
    TransportRef t;
    FakePartner partner;
    TCS_HostLink *link;

    // Builds a link that needs no real connection: the transport is shared by the partner and the
    // link, and the send log is installed before a test makes its first call, so sent() sees all
    // of a test's traffic.
    LiveLink()
    {
        partner.attach(t.get());
        link = TCS_sim::createConnecting("localhost", 1);
        link->attachTransport(t.get(), 0, 0, 0);
        link->installRetryHandler(new TimeoutSTPRetryHandler(t.get(), 20000));
        link->setSendLog(&sendLog);
        link->useLocalNumbering();
    }
    ~LiveLink()
    {
        // The transport is taken away before the release, so the link no longer refers to an
        // object that this struct is about to destroy.
        link->attachTransport(nullptr, 0, 0, 0);
        link->release();
    }
    // The send-log lines of one message.
    std::vector<std::string> sent(const std::string &message)
    {
        std::vector<std::string> out;
        for (const std::string &line : sendLog.lines) {
            // rfind with position 0 tests for a prefix only. The colon after the name keeps a
            // message whose name merely begins with the same letters from being counted.
            if (line.rfind("SEND: " + message + ":", 0) == 0)
                out.push_back(line);
        }
        return out;
    }
};

// Counts overlapping matches too, since each search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
size_t Occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// ---- Entity-change batching -----------------------------------------------------------

uint32_t test_tick = 0;
// Replaces ut_tick_source, so time moves only when a test writes test_tick and the delays are
// exact without sleeping.
uint32_t TestTick()
{
    return test_tick;
}

// The ids the simulator's entity list was asked for, and one entity for
// each id it knows (numbers below 100).
std::vector<TCS_ID> asked_ids;
// The value of the one item each fake entity carries. A test changes it to make entities differ
// from what was reported before.
uint32_t fake_major_type = 0x18;
// Stands in for the simulator's entity list. The ids are recorded exactly as they arrive,
// duplicates included, but each known id yields one entity however often it was asked for. Ids
// from 100 up get none, which lets a test provoke a death report.
int32_t FakeEntityList(TcsEntityArray *, TcsIdArray *ids, TcsEntityArray *out)
{
    asked_ids.assign(ids->data, ids->data + ids->count);
    for (const TCS_ID &id : asked_ids) {
        if (id.num >= 100 || TcsEntityArrayFind(out, id))
            continue;
        TCS_ENTITY e;
        TcsEntityInit(&e, id, TCS_ID_INVALID, false, false);
        TcsEntitySetU32(&e, "CPU_MajorType", fake_major_type);
        TcsEntityArrayAppend(out, &e);
        TcsEntityDestroy(&e);
    }
    return 1;
}

TCS_ID Cpu(uint64_t n)
{
    return TcsIdMake64(n, TCS_ENTITY_TYPE_CPU, 0, false);
}

// The batch, the announced ids, the target connection, the callback table and the tick source are
// process-wide. SetUp puts them in a known state and TearDown undoes that, or one test's notes
// would leak into the next.
class EntityChangesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedTick_ = ut_tick_source;
        ut_tick_source = TestTick;
        // The base that At() counts from: At(1000) means tick 6000.
        test_tick = 5000;
        savedList_ = host_link_callbacks.entity_list;
        host_link_callbacks.entity_list = FakeEntityList;
        // Without a target connection a note is accepted but not recorded, so the batching tests
        // need this before their first note.
        TcsSetTargetConnection(l_.link);
        TcsClearAnnouncedIds();
        // Drops a batch that may be left over. Deleting a null pointer does nothing, so the usual
        // case of no batch needs no test.
        delete TcsPendingEntityChanges();
    }
    void TearDown() override
    {
        // The batch goes first, while the test clock and the connection it was noted under are
        // still in place. The link itself lives on until the fixture is destroyed.
        delete TcsPendingEntityChanges();
        TcsClearAnnouncedIds();
        TcsSetPushEntityChanges(false);
        TcsPushFilterHook = nullptr;
        TcsSetTargetConnection(nullptr);
        host_link_callbacks.entity_list = savedList_;
        ut_tick_source = savedTick_;
    }
    // One pass over all due timers at now + ms.
    void At(uint32_t ms)
    {
        // Sets the time absolutely, not on top of the last call: At(990) followed by At(1000)
        // moves on by 10 ms. A smaller argument turns the clock back.
        test_tick = 5000 + ms;
        IdleNotifier::instance()->notifyTimers(false);
    }
    // Counts over the whole test, which is why the expected numbers grow from step to step.
    size_t InfoChanged() { return l_.sent("InfoChanged").size(); }
    // A GetTargetInformation for ids (none: every entity); the caller
    // destroys the reply.
    void Request(const std::vector<TCS_ID> &ids, TcsEntityArray *reply)
    {
        TcsEntityArray debugger;
        TcsEntityArrayInit(&debugger);
        TcsIdArray request;
        TcsIdArrayInit(&request);
        request.count = static_cast<uint32_t>(ids.size());
        // One element more than asked for keeps the allocation from having size zero when the
        // request is empty. The count still says 0, which stands for every entity.
        request.data = static_cast<TCS_ID *>(gen_calloc_hook(ids.size() + 1, sizeof(TCS_ID)));
        for (size_t i = 0; i < ids.size(); ++i)
            request.data[i] = ids[i];
        TcsEntityArrayInit(reply);
        uint32_t result = 0;
        uint8_t supported = 0;
        l_.link->GetTargetInformation(debugger, request, result, supported, *reply);
        TcsIdArrayFree(&request);
    }
    // For tests that care about the side effects of a request: it keeps the size of the reply, and
    // FakeEntityList keeps the ids.
    void Ask(const std::vector<TCS_ID> &ids)
    {
        TcsEntityArray reply;
        Request(ids, &reply);
        replyCount_ = reply.count;
        TcsEntityArrayDestroy(&reply);
    }

    LiveLink l_;
    uint32_t replyCount_ = 0;
    ut_tick_fn savedTick_ = nullptr;
    int32_t (*savedList_)(TcsEntityArray *, TcsIdArray *, TcsEntityArray *) = nullptr;
};

TEST_F(EntityChangesTest, OneIdNotedThriceGoesOutOnceAfterASecond)
{
    // The three notes must merge into one entry, seen as count 0x1 in the message below. The delay
    // is 1000 ms: a pass at 999 sends nothing, a pass at 1000 does.
    for (int i = 0; i < 3; ++i)
        TcsNoteEntityChangedLater(Cpu(5));
    At(999);
    EXPECT_EQ(InfoChanged(), 0u);
    // Only passes over all timers send it.
    test_tick = 7000;
    // Tick 7000 is well past the due tick 6000, so only the argument true can be what holds the
    // batch back.
    IdleNotifier::instance()->notifyTimers(true);
    EXPECT_EQ(InfoChanged(), 0u);
    At(1000);
    ASSERT_EQ(InfoChanged(), 1u);
    EXPECT_EQ(l_.sent("InfoChanged")[0],
              "SEND: InfoChanged: tcs_id_array:{count:0x1 data:(0x00000005, CPU), }\n");
    // Sending uses up the batch and moves its id to the announced list, where it waits for the
    // debugger's request.
    EXPECT_EQ(TcsPendingEntityChanges(), nullptr);
    EXPECT_EQ(TcsAnnouncedIdList()->count, 1u);
    At(3000);
    EXPECT_EQ(InfoChanged(), 1u);
}

TEST_F(EntityChangesTest, UrgencyChoosesWhenTheBatchGoesOut)
{
    // Sent by the first pass, with no time gone by since the note.
    TcsNoteEntityChangedNow(Cpu(1));
    At(0);
    EXPECT_EQ(InfoChanged(), 1u);

    TcsNoteEntityChanged(Cpu(2), 2);
    At(990);
    // A more urgent note sets a new due time counted from itself: 990 + 25 = 1015. The older note
    // does not pull that forward, so the passes at 1000 and 1014 still send nothing, and then both
    // ids go out together.
    TcsNoteEntityChangedSoon(Cpu(3));
    At(1000);
    EXPECT_EQ(InfoChanged(), 1u);
    At(1014);
    EXPECT_EQ(InfoChanged(), 1u);
    At(1015);
    ASSERT_EQ(InfoChanged(), 2u);
    EXPECT_EQ(l_.sent("InfoChanged")[1], "SEND: InfoChanged: tcs_id_array:{count:0x2 "
                                         "data:(0x00000002, CPU), (0x00000003, CPU), }\n");

    // A less urgent note does not put a due batch off; any other urgency
    // counts as 2.
    TcsNoteEntityChanged(Cpu(4), 1);
    // The batch was noted at 1015 with urgency 1, so it is due at 1015 + 25 = 1040. The urgency 7
    // note joins it without moving that time.
    TcsNoteEntityChanged(Cpu(5), 7);
    At(1040);
    EXPECT_EQ(InfoChanged(), 3u);

    // A flush sends at once.
    TcsNoteEntityChangedAndFlush(Cpu(6));
    // No timer pass runs between the flush and this check, so the message was sent inside the call
    // itself.
    EXPECT_EQ(InfoChanged(), 4u);
}

TEST_F(EntityChangesTest, NothingIsRecordedBeforeTheFirstTargetInformation)
{
    TcsSetTargetConnection(nullptr);
    // The note still returns true with no connection; the caller cannot tell from the result that
    // nothing was recorded.
    EXPECT_TRUE(TcsNoteEntityChangedNow(Cpu(1)));
    EXPECT_EQ(TcsPendingEntityChanges(), nullptr);
    TcsSetTargetConnection(l_.link);
    // Setting the connection afterwards does not bring the earlier note back.
    At(0);
    EXPECT_EQ(InfoChanged(), 0u);
}

TEST_F(EntityChangesTest, ForgettingTheLastIdDropsTheBatch)
{
    TcsNoteEntityChangedLater(Cpu(1));
    TcsNoteEntityChangedLater(Cpu(2));
    TcsForgetEntityChange(Cpu(1));
    // Id 2 is still in the batch, so forgetting id 1 must not drop it.
    ASSERT_NE(TcsPendingEntityChanges(), nullptr);
    TcsForgetEntityChange(Cpu(2));
    EXPECT_EQ(TcsPendingEntityChanges(), nullptr);
    // Well past the 1000 ms the two notes would have waited, so a batch still alive would have
    // been sent.
    At(2000);
    EXPECT_EQ(InfoChanged(), 0u);
}

TEST_F(EntityChangesTest, ARequestForSomeIdsTakesTheBatchOver)
{
    // Announced: 1 and 2. Batched: 3, 2, 4.
    TcsNoteEntityChangedNow(Cpu(1));
    TcsNoteEntityChangedNow(Cpu(2));
    At(0);
    ASSERT_EQ(InfoChanged(), 1u);
    TcsNoteEntityChangedLater(Cpu(3));
    TcsNoteEntityChangedLater(Cpu(2));
    TcsNoteEntityChangedLater(Cpu(4));

    Ask({Cpu(4), Cpu(150), Cpu(4)});
    // The ids asked for come first, in their order and with the duplicate kept. Then follow the
    // batched ids not yet listed (3 and 2, as 4 is there already), and last the announced ones not
    // yet listed (only 1, as 2 came in with the batch).
    const std::vector<TCS_ID> want = {Cpu(4), Cpu(150), Cpu(4), Cpu(3), Cpu(2), Cpu(1)};
    ASSERT_EQ(asked_ids.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(TcsIdEquals(asked_ids[i], want[i])) << i;
    // Entities 4, 3, 2, 1 and the death of 150.
    EXPECT_EQ(replyCount_, 5u);
    EXPECT_EQ(TcsPendingEntityChanges(), nullptr);
    // The reply has covered the announced ids as well, so neither list has anything left to tell
    // the debugger.
    EXPECT_EQ(TcsAnnouncedIdList()->count, 0u);
    At(5000);
    EXPECT_EQ(InfoChanged(), 1u);
}

TEST_F(EntityChangesTest, ARequestForEveryEntityDropsTheBatchAndTheAnnouncedIds)
{
    TcsNoteEntityChangedNow(Cpu(1));
    At(0);
    TcsNoteEntityChangedLater(Cpu(2));
    Ask({});
    // The simulator is asked with an empty list. Adding the batched id 2 here would narrow a
    // request for everything down to one entity.
    EXPECT_TRUE(asked_ids.empty());
    EXPECT_EQ(TcsPendingEntityChanges(), nullptr);
    EXPECT_EQ(TcsAnnouncedIdList()->count, 0u);
    At(5000);
    EXPECT_EQ(InfoChanged(), 1u);
}

bool hold_push = false;
// Returning false holds a push back. The batch is kept then and tried again in a later pass.
bool PushFilter(TCS_HostLink *)
{
    return !hold_push;
}

// With per-entity notices the link remembers what it reported: a reply
// carries only what changed since, and an InfoChanged names the entities.
class PerEntityNoticesTest : public EntityChangesTest {
protected:
    void TearDown() override
    {
        // Put back for the tests that follow, since the value lives outside the fixture.
        fake_major_type = 0x18;
        EntityChangesTest::TearDown();
    }
    // The reply to a request for ids, one line per entity: number, update
    // flag, death flag, item count.
    std::vector<std::string> Reply(const std::vector<TCS_ID> &ids)
    {
        TcsEntityArray reply;
        Request(ids, &reply);
        std::vector<std::string> lines;
        for (uint32_t i = 0; i < reply.count; ++i) {
            const TCS_ENTITY &e = reply.entities[i];
            lines.push_back(std::to_string(e.tcs_id.num) + (e.update ? " update" : "") +
                            (e.death ? " death" : "") + " items " +
                            std::to_string(TcsEntityItemCount(&e)));
        }
        // The order is that of the text, not of the numbers: "150 ..." sorts before "2 ...". It
        // frees the expected lists from the order in which the link builds its reply.
        std::sort(lines.begin(), lines.end());
        TcsEntityArrayDestroy(&reply);
        return lines;
    }
};

TEST_F(PerEntityNoticesTest, RepliesCarryOnlyWhatChanged)
{
    using Lines = std::vector<std::string>;
    // Off (the default): every reply is whole, nothing is remembered.
    EXPECT_FALSE(l_.link->hasPerEntityNotices());
    EXPECT_EQ(Reply({Cpu(1)}), Lines{"1 items 1"});
    EXPECT_EQ(Reply({Cpu(1)}), Lines{"1 items 1"});
    EXPECT_EQ(l_.link->getReportedEntities(), nullptr);

    l_.link->setPerEntityNotices(true);
    // The first replies after switching on are whole, because the earlier ones were sent while
    // nothing was remembered.
    EXPECT_EQ(Reply({Cpu(1), Cpu(2)}), (Lines{"1 items 1", "2 items 1"}));
    // Unchanged: empty updates, so that each id is still answered.
    EXPECT_EQ(Reply({Cpu(1), Cpu(2)}), (Lines{"1 update items 0", "2 update items 0"}));
    // Entity 2 was reported with the old value, so its update carries the one changed item. Entity
    // 3 was never reported and comes whole, with no update flag.
    fake_major_type = 0x19;
    EXPECT_EQ(Reply({Cpu(2), Cpu(3)}), (Lines{"2 update items 1", "3 items 1"}));
    // An id that no entity answers is reported dead, whole, and forgotten.
    EXPECT_EQ(Reply({Cpu(150)}), Lines{"150 death items 0"});
    // The same answer again: nothing about 150 was remembered, so the second death is not cut down
    // to an empty update.
    EXPECT_EQ(Reply({Cpu(150)}), Lines{"150 death items 0"});
    ASSERT_NE(l_.link->getReportedEntities(), nullptr);
    EXPECT_EQ(TcsEntityMapLookup(const_cast<TcsEntityMap *>(l_.link->getReportedEntities()),
                                 Cpu(150)),
              nullptr);
}

TEST_F(PerEntityNoticesTest, InfoChangedNamesTheReportedEntitiesOfAnAsynchronousDebugger)
{
    l_.link->setPerEntityNotices(true);
    // Entities 1 and 2 count as reported from here on, 150 does not. The notice below names them
    // in the order of their numbers, not in the order asked.
    Reply({Cpu(2), Cpu(1), Cpu(150)});
    // A debugger without asynchronous status gets the plain notice.
    l_.link->notifyInfoChanged();
    ASSERT_EQ(InfoChanged(), 1u);
    EXPECT_EQ(l_.sent("InfoChanged")[0], "SEND: InfoChanged: tcs_id_array:{count:0x0 data:}\n");

    l_.link->caps.asyncStatusSupport = true;
    l_.link->notifyInfoChanged();
    ASSERT_EQ(InfoChanged(), 2u) << "sent at once";
    EXPECT_EQ(l_.sent("InfoChanged")[1], "SEND: InfoChanged: tcs_id_array:{count:0x2 "
                                         "data:(0x00000001, CPU), (0x00000002, CPU), }\n");
    // The notice went out directly, without passing through the batch or a timer.
    EXPECT_EQ(TcsPendingEntityChanges(), nullptr);

    // Per-entity notices off: the plain notice again, whatever the debugger.
    l_.link->setPerEntityNotices(false);
    l_.link->notifyInfoChanged();
    ASSERT_EQ(InfoChanged(), 3u);
    EXPECT_EQ(l_.sent("InfoChanged")[2], "SEND: InfoChanged: tcs_id_array:{count:0x0 data:}\n");
}

TEST_F(PerEntityNoticesTest, TheLinksOwnOperationsDoNothing)
{
    // Starts at a value other than 0, so the check below proves that extensionOp2 writes its
    // result.
    uint32_t out = 7;
    l_.link->extensionOp1();
    l_.link->extensionOp2(out);
    l_.link->extensionOp3();
    EXPECT_EQ(out, 0u);
    EXPECT_TRUE(l_.sendLog.lines.empty());
}

TEST_F(EntityChangesTest, PushModeSendsTheEntities)
{
    TcsNoteEntityChangedNow(Cpu(1));
    At(0);  // announced: 1
    TcsSetPushEntityChanges(true);
    TcsPushFilterHook = PushFilter;
    // The batch falls due at 25, but the filter refuses it. It has to survive that pass and go out
    // in the one at 50.
    hold_push = true;
    TcsNoteEntityChangedSoon(Cpu(7));
    At(25);
    EXPECT_TRUE(l_.sent("Push").empty());
    ASSERT_NE(TcsPendingEntityChanges(), nullptr);
    hold_push = false;
    At(50);
    ASSERT_EQ(l_.sent("Push").size(), 1u);
    // Still only the notice from before push mode: a pushed batch is not announced as well.
    EXPECT_EQ(InfoChanged(), 1u);
    // The announced id rides along.
    ASSERT_EQ(asked_ids.size(), 2u);
    EXPECT_TRUE(TcsIdEquals(asked_ids[0], Cpu(7)));
    EXPECT_TRUE(TcsIdEquals(asked_ids[1], Cpu(1)));
    // One CPU_MajorType for each of the two entities, which shows that the message carries their
    // contents and not just their ids.
    EXPECT_EQ(Occurrences(l_.sent("Push")[0], "CPU_MajorType"), 2u);
}

// ---- Buffered print data -----------------------------------------------------------------

TEST(BufferedPrintData, HandedOutInPiecesAndAnnouncedAgain)
{
    LiveLink l;
    TCS_HostLink *savedLink = currentHostLink;
    TCS_HostLink *savedHost = host_link;
    const DbservNotifyOps savedNotify = dbserv_notify_ops;
    const HostLinkCallbackTable savedCallbacks = host_link_callbacks;
    currentHostLink = l.link;
    host_link = l.link;
    // Closes the loop in both directions: buffered output makes the link send HasPrintData, and a
    // fetch on the link is answered from the buffer by GetBufferedPrintData.
    dbserv_notify_ops.has_print_data = TcsLinkHasPrintData;
    host_link_callbacks.print_data = GetBufferedPrintData;

    const TCS_ID thread = TcsIdFromPid(42);
    PrintBufferInit(0x200000);
    PrintBufferSetTcsId(thread);
    TcsEntityArray debuggers;
    TcsEntityArrayInit(&debuggers);
    TCS_ENTITY dbg;
    TcsEntityInit(&dbg, TcsIdMake(1, TCS_ENTITY_TYPE_DEBUGGER, 0, false), TCS_ID_INVALID, false,
                  false);
    // Buffering depends on the debugger declaring this item; the assertion after the check makes
    // sure that it is on before characters are fed.
    TcsEntitySetBool(&dbg, "DBG_SupportsBufferedPrintData", true);
    TcsEntityArrayAppend(&debuggers, &dbg);
    TcsEntityDestroy(&dbg);
    PrintBufferCheckDebugger(&debuggers);
    TcsEntityArrayDestroy(&debuggers);
    ASSERT_TRUE(PrintBufferBuffered());

    std::string fed;
    // Running through the alphabet makes a wrong split visible: character 39 is 'N' and character
    // 40, the first of the second piece, is 'O'.
    for (int i = 0; i < 100; ++i)
        fed += static_cast<char>('A' + i % 26);
    for (char c : fed)
        SerialOutputChar(c);
    // A hundred characters cause one notice; another is due only after a fetch.
    EXPECT_EQ(l.sent("HasPrintData").size(), 1u);

    struct Fetch {
        TCS_ID id;
        uint32_t max_size;
        uint32_t result;
        const char *text;         // null: none
        size_t notices;           // HasPrintData sent so far
        const char *warning;      // on standard error, or ""
    };
    const std::string first = fed.substr(0, 40);
    const std::string rest = fed.substr(40);
    // The rows run in order and build on each other. The unknown id takes nothing. Fetching 40 of
    // 100 leaves 60, so a second notice follows. Asking for 100 then returns the 60 and empties
    // the buffer, so no third notice comes and the last fetch is one that nobody announced.
    const Fetch fetches[] = {
        {TcsIdFromPid(7), 40, 0, nullptr, 1, "GetBufferedPrintData called with unknown TCS_ID."},
        {thread, 40, 1, first.c_str(), 2, ""},
        {thread, 100, 1, rest.c_str(), 2, ""},
        {thread, 100, 0, nullptr, 2, "GetBufferedPrintData called, but we never requested it."},
    };
    for (const Fetch &f : fetches) {
        SCOPED_TRACE(f.max_size);
        char *str = nullptr;
        // Neither 0 nor 1, so a call that leaves the result unwritten fails in every row.
        uint32_t result = 7;
        testing::internal::CaptureStderr();
        l.link->GetBufferedPrintData(f.id, f.max_size, str, result);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, f.result);
        if (f.text) {
            ASSERT_NE(str, nullptr);
            EXPECT_EQ(std::string(str), f.text);
        } else {
            EXPECT_EQ(str, nullptr);
        }
        gen_free_hook(str);
        EXPECT_EQ(l.sent("HasPrintData").size(), f.notices);
        if (*f.warning) {
            EXPECT_NE(said.find(f.warning), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
    }

    // A size of 2^31 and more hands out everything.
    SerialOutputChar('x');
    SerialOutputChar('y');
    char *str = nullptr;
    uint32_t result = 0;
    l.link->GetBufferedPrintData(thread, 0x80000000u, str, result);
    EXPECT_EQ(result, 1u);
    ASSERT_NE(str, nullptr);
    EXPECT_STREQ(str, "xy");
    gen_free_hook(str);

    // Without the print service: result 0 and no warning.
    host_link_callbacks.print_data = nullptr;
    SerialOutputChar('z');
    // The old pointer was freed above; without this the null check below would look at a stale
    // address.
    str = nullptr;
    result = 0;
    testing::internal::CaptureStderr();
    l.link->GetBufferedPrintData(thread, 10, str, result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(str, nullptr);

    host_link_callbacks = savedCallbacks;
    dbserv_notify_ops = savedNotify;
    currentHostLink = savedLink;
    host_link = savedHost;
}

// ---- The trace service ---------------------------------------------------------------

int setups = 0;
int connects = 0;
const char *connect_dir = nullptr;
// The operations in place before the test. The counting versions pass their calls on to these.
TcsTraceOps stand_ins;

uint32_t CountingSetup(uint32_t pid, int32_t id)
{
    ++setups;
    return stand_ins.SetupTraceCapture(pid, id);
}

// Checks the arguments that TraceFindService fills in by itself and keeps the directory for the
// test to compare.
bool CountingConnect(int32_t id, int32_t kind, bool use_cwd, const char *dir, uint8_t flag,
                     uint32_t extra)
{
    ++connects;
    connect_dir = dir;
    EXPECT_EQ(kind, 3);
    EXPECT_TRUE(use_cwd);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(extra, 0u);
    return stand_ins.ConnectTraceServer(id, kind, use_cwd, dir, flag, extra);
}

TEST(TraceService, ASecondRequestOnlyMovesTheSession)
{
    TcsTraceStandInReset();
    // Must be saved before the two operations are replaced, or the counting versions would call
    // themselves without end.
    stand_ins = tcs_trace_ops;
    tcs_trace_ops.SetupTraceCapture = CountingSetup;
    tcs_trace_ops.ConnectTraceServer = CountingConnect;
    LiveLink l;

    // No service router reaches the collector: 0, the session stays.
    uint32_t result = 7;
    // The id is invalid, so the process comes from the plain number 17. The result is 0, yet the
    // session 4 exists afterwards.
    l.link->TraceFindService(17, TCS_ID_INVALID, 4, "ignored", true, "/work/dir", result);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(connects, 1);
    EXPECT_STREQ(connect_dir, "/work/dir");
    ASSERT_NE(tcs_trace_ops.FindTraceableById(4), nullptr);
    EXPECT_EQ(tcs_trace_ops.FindTraceableById(4)->target_pid, 17u);

    // Any valid id names the process by its number.
    l.link->TraceFindService(17, TcsIdMake(33, TCS_ENTITY_TYPE_CPU, 0, false), 4, nullptr, true,
                             nullptr, result);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(connects, 1);
    // The id's number 33 wins over the 17 passed beside it. Session 4 was found again, so setup
    // and connect were not repeated and only its process changed.
    EXPECT_EQ(tcs_trace_ops.FindTraceableById(4)->target_pid, 33u);

    tcs_trace_ops = stand_ins;
    TcsTraceStandInReset();
}

} // namespace
