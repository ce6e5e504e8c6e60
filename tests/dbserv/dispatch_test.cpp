// The dispatcher: requests that a peer writes field by field reach the
// handlers with their values, are logged, and are answered with every reply
// field.
#include <gtest/gtest.h>

#include <string>

#include "base/genstr.h"
#include "base/message_capture.h"
#include "dbserv_fixture.h"

namespace {

using DispatchTest = StpTest;

// The top-level field names of a signature part ("a:%u4% b:{...} ").
std::vector<std::string> top_level_names(const std::string &part)
{
    std::vector<std::string> out;
    // Only text outside all brackets can name a field: in "val:{type:%u4% } " the inner type is at
    // depth 1 and is passed over. Round brackets count too, because "%dar%(numInt, %u4%)" holds a
    // space that would otherwise look like the end of a field.
    int depth = 0;
    size_t start = 0;
    bool inName = true;
    for (size_t i = 0; i < part.size(); ++i) {
        char c = part[i];
        if (c == '{' || c == '[' || c == '(')
            ++depth;
        else if (c == '}' || c == ']' || c == ')')
            --depth;
        else if (depth == 0 && c == ':' && inName) {
            // For "pid:%u4% " the colon is at i = 3 with start 0, which gives "pid". Clearing
            // inName keeps a later colon in the same field from adding a second name.
            out.push_back(part.substr(start, i - start));
            inName = false;
        } else if (depth == 0 && c == ' ') {
            // The space that ends the last field moves start to the end of the string. No colon
            // follows it, so no empty name is added.
            start = i + 1;
            inName = true;
        }
    }
    return out;
}

// Gives the names a reply must carry, in signature order, from the part after "| ". AddressInfo
// yields result and val; a signature without a bar yields an empty list.
std::vector<std::string> reply_names(int32_t index)
{
    std::string sig = DBServ1_target_msgTable[index].signature;
    size_t bar = sig.find("| ");
    if (bar == std::string::npos)
        return {};
    // The + 2 steps over the bar and its space, and a signature that starts with the bar works
    // too. For index 63 the part lists result, error_message, rvalue and info; info stands last
    // there, which is what lets pop_back remove it.
    std::vector<std::string> names = top_level_names(sig.substr(bar + 2));
    // info of ReadBlock and ReadMemory is a request field.
    if (index == 60 || index == 63)
        names.pop_back();
    return names;
}

// The log text of an invalid entity id, which is also what an absent tcs_id is logged as.
const char kRoot[] = "(Root node/INVALID ENTITY)";

TEST_F(DispatchTest, AddressInfoIsReadLoggedAndAnswered)
{
    DbsLink l;
    uint32_t pid = 0;
    uint32_t type = 0;
    // Starts as a valid CPU id, so the later comparison with TCS_ID_INVALID can only hold if the
    // handler was given the invalid id for the field left out of the request.
    TCS_ID id = TcsIdMake(1, TCS_ENTITY_TYPE_CPU, 0, false);
    l.link->on_AddressInfo = [&](uint32_t p, TCS_ID i, uint32_t t, uint32_t &result,
                                 AddressInfoValue &val) {
        pid = p;
        id = i;
        type = t;
        result = 1;
        // numInt is the length that the log and the reply use for iArgs, so it must match the
        // number of elements allocated. The zeroed allocation supplies element 0, hence "0x0,
        // 0x33, " in the log.
        val.numInt = 2;
        val.iArgs = static_cast<uint32_t *>(gen_calloc_hook(2, 4));
        val.iArgs[1] = 0x33;
    };
    Msg m;
    m.u32(DBS1_F_pid, 17).u32(DBS1_F_type, 2);
    // 2 is the table index of AddressInfo. The reply comes back as parsed fields, while the log
    // lines are checked separately, so the wire form and the print form are both covered.
    std::vector<Got> reply = l.reply(2, m);
    EXPECT_EQ(pid, 17u);
    EXPECT_EQ(type, 2u);
    EXPECT_TRUE(TcsIdEquals(id, TCS_ID_INVALID));
    ASSERT_EQ(l.recvLog.lines.size(), 1u);
    EXPECT_EQ(l.recvLog.lines[0],
              std::string("RECV: AddressInfo: pid:0x11, tcs_id:") + kRoot + ", type:0x2\n");
    ASSERT_EQ(l.sendLog.lines.size(), 1u);
    EXPECT_EQ(l.sendLog.lines[0],
              "REPLY: AddressInfo: result:0x1, val:{type:0x0 opt:0x0 numInt:0x2 "
              "iArgs:0x0, 0x33, }\n");
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0].id, DBS1_F_result);
    EXPECT_EQ(reply[0].u32(), 1u);
    EXPECT_EQ(reply[1].id, DBS1_F_val);
    ASSERT_EQ(reply[1].members.size(), 4u);
    EXPECT_EQ(reply[1].members[3].id, DBS1_F_iArgs);
    EXPECT_EQ(reply[1].members[3].word(2), 0x33u);  // count, 0, 0x33
}

// Entity ids take three paths here: a thread with a uniquifier, a CPU whose number needs 64 bits,
// and a type that does not exist.
TEST_F(DispatchTest, EntityIdsOfRequests)
{
    DbsLink l;
    TCS_ID id;
    l.link->on_AddressInfo = [&](uint32_t, TCS_ID i, uint32_t, uint32_t &, AddressInfoValue &) {
        id = i;
    };
    Msg thread;
    thread.tcsId(DBS1_F_tcs_id, 0x11, TCS_ENTITY_TYPE_THREAD, 3);
    l.reply(2, thread);
    EXPECT_TRUE(TcsIdEquals(id, TcsIdMake(0x11, TCS_ENTITY_TYPE_THREAD, 3, false)));
    EXPECT_EQ(l.recvLog.lines.back(),
              "RECV: AddressInfo: pid:0x0, tcs_id:(0x00000011, Thread, uniquifier: 3), type:0x0\n");
    Msg cpu;
    // An id above 32 bits is logged as two halves, high first: 0x200000007 becomes
    // 0x00000002_00000007. The CPU form has no uniquifier part, unlike the thread form above.
    cpu.tcsId(DBS1_F_tcs_id, 0x200000007ull, TCS_ENTITY_TYPE_CPU, 0);
    l.reply(2, cpu);
    EXPECT_NE(l.recvLog.lines.back().find("(0x00000002_00000007, CPU)"), std::string::npos);

    // Set up just before the bad request, so the single text expected below belongs to that
    // request alone.
    MessageCapture capture;
    Msg bad;
    // The unknown type is reported as a signed number, so 0xFFFFFFFF appears as -1 in the message.
    // The request is still handled, with the id replaced by the invalid one.
    bad.tcsId(DBS1_F_tcs_id, 5, 0xFFFFFFFF, 0);
    l.reply(2, bad);
    EXPECT_TRUE(TcsIdEquals(id, TCS_ID_INVALID));
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_EQ(capture.texts()[0], "Invalid TCS_ENTITY type -1 received.\n");
}

TEST_F(DispatchTest, UnknownIndexesAreOnlyLogged)
{
    // 94 is the first index past the table's 0 to 93 and -1 the last one before it, so both edges
    // of the range check are tried. A new link for each keeps the line and call counts starting at
    // zero.
    for (int32_t index : {94, -1}) {
        DbsLink l;
        std::vector<WirePacket> out = l.request(index, Msg());
        EXPECT_TRUE(l.link->calls.empty());
        ASSERT_EQ(l.recvLog.lines.size(), 1u);
        EXPECT_EQ(l.recvLog.lines[0], "RECV: DBServ1_target_Impl: Received unknown message ID: " +
                                          std::to_string(index) + "\n");
        EXPECT_TRUE(l.sendLog.lines.empty());
        // The peer asked for a reply, so one packet still goes out for an unknown index, but it
        // has no fields and nothing is written to the send log.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(parse_fields(out[0].payload).empty());
    }
}

// Every message with no fields at all reaches its handler with the absent
// values and is answered with every reply field; one-way ones get nothing.
TEST_F(DispatchTest, EveryMessageWithNothingInIt)
{
    for (int32_t index = 0; index < DBS1_RECV_COUNT; ++index) {
        DbsLink l;
        const STPMessageEntry &row = DBServ1_target_msgTable[index];
        // A reply is asked for only when the kind is 1; kind 2 marks the one-way messages, which
        // the branch below expects to leave both the output and the send log empty.
        std::vector<WirePacket> out = l.request(index, Msg(), row.kind == 1);
        ASSERT_EQ(l.link->calls.size(), 1u) << row.name;
        EXPECT_EQ(l.link->calls[0], row.name);
        if (row.kind == 2) {
            EXPECT_TRUE(out.empty()) << row.name;
            EXPECT_TRUE(l.sendLog.lines.empty()) << row.name;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << row.name;
        std::vector<Got> fields = parse_fields(out[0].payload);
        std::vector<std::string> names = reply_names(index);
        // Equal sizes are asserted first because the loop indexes both lists. Comparing name by
        // name then catches a reply field that is left out, added or put in another order than the
        // signature gives.
        ASSERT_EQ(fields.size(), names.size()) << row.name;
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_STREQ(DBServ1FieldNames[fields[i].id], names[i].c_str()) << row.name;
        ASSERT_EQ(l.sendLog.lines.size(), 1u);
        // rfind with position 0 can match only at the start of the line, so this is a prefix test;
        // the field values after the name are left open.
        EXPECT_EQ(l.sendLog.lines[0].rfind(std::string("REPLY: ") + row.name + ": ", 0), 0u);
    }
}

TEST_F(DispatchTest, AbsentFieldsReachTheHandlerAsAbsentValues)
{
    DbsLink l;
    // The expectations sit inside the handler, so without this flag the test would pass if the
    // handler were never called.
    bool called = false;
    l.link->on_LoadUserProgram =
        [&](const char *filename, const char *args, const gadr &stack_ptr, uint32_t pid,
            TCS_ID tcs_id, const gadr &textbase, const gadr &, uint32_t flags,
            const char *pandoFile, const char *runDirectory, uint32_t &result, uint32_t &new_pid,
            TCS_ID &new_tcs_id, TcsEntityArray &entity_array) {
            called = true;
            EXPECT_EQ(filename, nullptr);
            EXPECT_EQ(args, nullptr);
            EXPECT_EQ(pandoFile, nullptr);
            EXPECT_EQ(runDirectory, nullptr);
            EXPECT_EQ(stack_ptr.lo, 0u);  // an absent address reads as 0
            EXPECT_EQ(textbase.hi, 0u);
            EXPECT_EQ(pid, 0u);
            EXPECT_EQ(flags, 0u);
            EXPECT_TRUE(TcsIdEquals(tcs_id, TCS_ID_INVALID));
            // The output arguments are checked on entry as well: a handler that sets none of them
            // still produces a full reply, made of these starting values.
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(new_pid, 0u);
            EXPECT_TRUE(TcsIdEquals(new_tcs_id, TCS_ID_INVALID));
            EXPECT_EQ(entity_array.count, 0u);
        };
    // 54 is LoadUserProgram. The handler writes nothing to its outputs, so the four reply fields
    // show what untouched results look like on the wire and in the log.
    std::vector<Got> reply = l.reply(54, Msg());
    EXPECT_TRUE(called);
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_EQ(reply[2].value.size(), 16u);  // new_tcs_id: four zero words
    EXPECT_EQ(reply[3].members.size(), 2u);  // entity_array: count and 0 elements
    // The first member is the record's own count field and this second one is the count that heads
    // the array itself. An empty array still carries both.
    EXPECT_EQ(reply[3].members[1].id, DBS_ID_ARRAY_COUNT);
    EXPECT_EQ(l.sendLog.lines[0],
              std::string("REPLY: LoadUserProgram: result:0x0, new_pid:0x0, new_tcs_id:") + kRoot +
                  ", entity_array:{count:0x0 entities:}\n");

    // GetRemoteSymbol answers the invalid address; strings go out empty.
    std::vector<Got> sym = l.reply(39, Msg());
    ASSERT_EQ(sym.size(), 2u);
    // Both words are all ones, whereas an absent address in a request reads as zero, so the two
    // cases stay distinct.
    EXPECT_EQ(sym[1].word(0), 0xFFFFFFFFu);
    EXPECT_EQ(sym[1].word(1), 0xFFFFFFFFu);
    std::vector<Got> dc = l.reply(16, Msg());
    ASSERT_EQ(dc.size(), 2u);
    // The unset response looks different in the two views: text() of the parsed field gives
    // "<null>", while the log line below shows a pair of empty quotes.
    EXPECT_EQ(dc[1].text(), "<null>");
    EXPECT_EQ(l.sendLog.lines.back(), "REPLY: DirectCommand: result:0x0, response:\"\"\n");
}

TEST_F(DispatchTest, RepliesWithoutFieldsAndRequestsWithoutReply)
{
    DbsLink l;
    // AbortCommand has an empty signature, yet a peer that wants a reply gets a packet, and both
    // logs get a line that ends after the name.
    std::vector<WirePacket> out = l.request(0, Msg());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(parse_fields(out[0].payload).empty());
    EXPECT_EQ(l.recvLog.lines.back(), "RECV: AbortCommand: \n");
    EXPECT_EQ(l.sendLog.lines.back(), "REPLY: AbortCommand: \n");

    // Quit without asking for a reply: handled, logged, not answered.
    bool dead = false;
    l.link->on_Quit = [&](bool target_dead, uint32_t &result) {
        dead = target_dead;
        result = 1;
    };
    Msg q;
    // target_dead is a flag, so any nonzero byte counts as true: 5 reaches the handler as true and
    // is logged as 0x1.
    q.u8(DBS1_F_target_dead, 5);
    out = l.request(59, q, false);
    EXPECT_TRUE(dead);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(l.recvLog.lines.back(), "RECV: Quit: target_dead:0x1\n");
    // Still the one line from AbortCommand: a result that is not sent is not logged as a reply
    // either.
    EXPECT_EQ(l.sendLog.lines.size(), 1u);
    std::vector<Got> reply = l.reply(59, q);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].u32(), 1u);
    EXPECT_EQ(l.sendLog.lines.back(), "REPLY: Quit: result:0x1\n");
}

TEST_F(DispatchTest, FlagsAndPlainBytes)
{
    DbsLink l;
    bool useCwd = false;
    l.link->on_TraceFindService = [&](uint32_t, TCS_ID, uint32_t, const char *, bool use_cwd,
                                      const char *, uint32_t &) { useCwd = use_cwd; };
    Msg t;
    // A flag and a plain byte are both one byte on the wire but are read differently. Here 2
    // becomes true and is logged as 0x1; the code field of SpecialCommand further down keeps its
    // 2.
    t.u8(DBS1_F_use_cwd, 2);
    l.reply(83, t);
    EXPECT_TRUE(useCwd);
    EXPECT_NE(l.recvLog.lines.back().find("use_cwd:0x1, pando_cwd:\"\""), std::string::npos);
    uint8_t code = 0;
    l.link->on_SpecialCommand = [&](uint32_t, TCS_ID, uint8_t c, uint32_t, const char *,
                                    uint32_t &) { code = c; };
    Msg s;
    s.u8(DBS1_F_code, 2);
    l.reply(81, s);
    EXPECT_EQ(code, 2);
    EXPECT_NE(l.recvLog.lines.back().find("code:0x2,"), std::string::npos);
}

TEST_F(DispatchTest, PasswordsNeverReachTheLog)
{
    DbsLink l;
    std::string password;
    std::string fresh;
    l.link->on_ControlSessionMode = [&](uint32_t, uint32_t, const char *pw, const char *npw,
                                        const char *, uint32_t &, uint32_t &) {
        // The texts are copied inside the handler for the checks after the call. Null is turned
        // into an empty string first, because a std::string must not be built from a null pointer.
        password = pw ? pw : "";
        fresh = npw ? npw : "";
    };
    Msg m;
    m.u32(DBS1_F_type, 1).str(DBS1_F_password, "hunter2").str(DBS1_F_newpassword, "s3cret")
        .str(DBS1_F_username, "ann");
    l.reply(12, m);
    EXPECT_EQ(password, "hunter2");
    EXPECT_EQ(fresh, "s3cret");
    const std::string &line = l.recvLog.lines.back();
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    // The user name from the same request is in the line, which shows that the passwords are held
    // back field by field and the rest is still logged.
    EXPECT_NE(line.find("username:\"ann\""), std::string::npos) << line;
}

TEST_F(DispatchTest, ReadMemoryTakesInfoFromTheRequestOnly)
{
    DbsLink l;
    uint8_t speculative = 0;
    l.link->on_ReadMemory = [&](uint32_t, TCS_ID, uint32_t, const gadr &addr, const MVALUE &value,
                                uint32_t &result, char *&error_message, MVALUE &rvalue,
                                ReadInfo info) {
        speculative = info.speculative;
        EXPECT_EQ(addr.lo, 0x8000u);
        // rvalue comes in with size 4, not with the 2 of the request's value. Assigning value on
        // the next line is what takes over the requested size, and the reply then starts with 2.
        EXPECT_EQ(rvalue.size, 4);
        rvalue = value;
        rvalue.value.u16 = 0xBEEF;
        result = 1;
        error_message = gen_strdup("partly");
    };
    Msg m;
    m.u32(DBS1_F_pid, 17).gadr2(DBS1_F_addr, 0x8000, 0);
    // Only the first word of the body is written. The value bytes that are not there read as zero,
    // so the log shows the two bytes as "value:0000".
    m.begin(DBS1_F_value).raw(2).end();  // size 2
    m.begin(DBS1_F_info).u8(DBS1_F_speculative, 1).end();
    std::vector<Got> reply = l.reply(63, m);
    EXPECT_EQ(speculative, 1);
    // The three fields are result, error_message and rvalue. The signature lists info after the
    // bar too, so the loop below makes sure that it is not sent back.
    ASSERT_EQ(reply.size(), 3u);
    for (const Got &g : reply)
        EXPECT_NE(g.id, DBS1_F_info);
    EXPECT_EQ(reply[1].text(), "partly");
    EXPECT_EQ(reply[2].value[0], 2);  // rvalue of the request's size
    EXPECT_NE(l.recvLog.lines.back().find("value:0000, info:{speculative:0x1}\n"),
              std::string::npos)
        << l.recvLog.lines.back();
    EXPECT_EQ(l.sendLog.lines.back(),
              "REPLY: ReadMemory: result:0x1, error_message:\"partly\", rvalue:beef\n");
}

TEST_F(DispatchTest, BackRunWhileRangesAsTheyArrive)
{
    DbsLink l;
    // Starts at a number that neither request can produce, so the 0 expected first proves that the
    // handler ran.
    uint32_t seen = 99;
    l.link->on_BackRunWhile = [&](TCS_ID, uint32_t, uint32_t num_ranges, const AddressRange *,
                                  bool, bool, uint32_t &) { seen = num_ranges; };
    Msg none;
    none.u32(DBS1_F_num_ranges, 0).u32(DBS_ID_ARRAY_COUNT, 0).u8(DBS1_F_stop_in_callee, 1);
    l.reply(5, none);
    EXPECT_EQ(seen, 0u);
    EXPECT_NE(l.recvLog.lines.back().find("num_ranges:0x0, ranges:, stop_in_callee:0x1"),
              std::string::npos);

    // Five announced, one carried: the one is read, logged and handed over.
    Msg one;
    // The announced number is written twice, as the num_ranges field and as the array's own count.
    // The log keeps the 0x5 that the peer sent, while the handler gets 1, the number of ranges it
    // can read through the pointer.
    one.u32(DBS1_F_num_ranges, 5).u32(DBS_ID_ARRAY_COUNT, 5);
    one.begin(DBS_ID_ARRAY_ELEMENT).gadr2(DBS1_F_start, 0x100, 0).gadr2(DBS1_F_end, 0x200, 0).end();
    l.reply(5, one);
    EXPECT_EQ(seen, 1u);
    EXPECT_NE(l.recvLog.lines.back().find(
                  "num_ranges:0x5, ranges:{start:0000000000000100 end:0000000000000200}, , "
                  "stop_in_callee:0x0"),
              std::string::npos)
        << l.recvLog.lines.back();
}

// Fields are read through the peer's ids: a peer that does not know "pid"
// never gets it read, and the others are found under the peer's numbers.
TEST_F(DispatchTest, FieldsAreReadThroughThePeersIds)
{
    DbsLink l;
    std::string tags;
    int32_t peerId = 0;
    std::map<std::string, int32_t> ids;
    // Numbers the peer's fields from 0 without a gap for pid, so the names sorted after pid get an
    // id one lower than on this side. The two numberings must differ for the test to show that the
    // mapping is used.
    for (int32_t i = 0; i < DBS1_FIELD_COUNT; ++i) {
        if (strcmp(DBServ1FieldNames[i], "pid") == 0)
            continue;
        tags += std::string(DBServ1FieldNames[i]) + " ";
        ids[DBServ1FieldNames[i]] = peerId++;
    }
    std::string description = "name:host vstamp:\"peer\" flags:0x0 tags:(0x" +
                              std::to_string(peerId) + " )[ " + tags + " ] msgs:(0x0 )[  ] ";
    l.negotiate(description);
    ASSERT_TRUE(l.link->isNegotiated());
    // -1 marks a field that the peer did not list.
    EXPECT_EQ(l.link->peerFieldId(DBS1_F_pid), -1);
    EXPECT_EQ(l.link->peerFieldId(DBS1_F_type), ids["type"]);

    uint32_t pid = 1;
    uint32_t type = 0;
    l.link->on_AddressInfo = [&](uint32_t p, TCS_ID, uint32_t t, uint32_t &, AddressInfoValue &) {
        pid = p;
        type = t;
    };
    Msg m;
    // pid is written under this side's number, which in the peer's numbering belongs to the name
    // after pid. The handler must therefore see 0, not 17, while type is found because it is
    // written under the peer's number.
    m.u32(DBS1_F_pid, 17).u32(ids["type"], 2);
    std::vector<Got> reply = l.reply(2, m);
    EXPECT_EQ(pid, 0u);
    EXPECT_EQ(type, 2u);
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0].id, DBS1_F_result);  // written under this side's ids
}

}  // namespace
