// StatusValue: names, equality, copy, the wire form of its data, and its
// JSON and text forms.
#include <gtest/gtest.h>

#include <string>

#include "base/genalloc.h"
#include "base/message_capture.h"
#include "dbserv_fixture.h"
#include "utility/ut_json.h"

namespace {

// Returns the value's printed form as the last logged line without its final newline, so two
// values can be compared as strings.
std::string print_of(const StatusValue &v)
{
    LineLog log;
    log.logStart(nullptr);
    StatusValuePrint(&v, &log);
    log.logEnd(nullptr);
    std::string line = log.lines.back();
    line.pop_back();
    return line;
}

// A value of code with its member and all three extras filled.
StatusValue sample(int32_t code)
{
    // For StatSysCall the result owns heap words, so the caller must pass it to StatusValueFree;
    // the other codes allocate nothing.
    StatusValue v = {};
    StatusValueInit(&v);
    v.which = static_cast<uint32_t>(code);
    // The extras use large numbers, with the top bit set in minor and a serial wider than 32 bits,
    // so a narrowed or truncated copy shows up as a difference.
    v.minor = 0xFFFFFFFE;
    v.haveMinor = 1;
    v.callDepthChange = 3;
    v.haveCallDepthChange = 1;
    v.serial = 0x123456789ull;
    v.haveSerial = 1;
    switch (code) {
    case StatSysCall: {
        v.data.syscall.count = 3;
        v.data.syscall.args = static_cast<uint64_t *>(gen_calloc_hook(3, 8));
        // The upper half of 0x30004 is the word count, 3, matching count. The second word has bit
        // 63 set to catch any loss of its high half.
        uint64_t words[] = {0x30004, 0x8000000012345678ull, 0x42};
        memcpy(v.data.syscall.args, words, sizeof words);
        break;
    }
    case StatNewProcess:
        v.data.new_process = {17, 0x500000011ull, 9, 2, 1, 0xFFFFFFFF};
        break;
    case StatMappingChanged:
        v.data.mapping_change = {1, 0, 1, 1};
        break;
    default:
        // The members of data share storage, so these numbers also give smaller members such as
        // exit_status and exception a value other than zero.
        v.data.hardbreak = {7, 8, 4};
        break;
    }
    return v;
}

TEST(StatusNames, EveryCodeAndItsName)
{
    // The round trip fails if two codes share a name or if a code has none, since the reverse
    // lookup would then return a different code.
    for (int32_t code = -1; code <= 31; ++code)
        EXPECT_EQ(TcsStatusFromName(TcsStatusName(code)), code);
    EXPECT_STREQ(TcsStatusName(40), "Unknown status 40");
    EXPECT_STREQ(TcsStatusName(13), "StatSysCall");
    EXPECT_EQ(TcsStatusFromName("StatHalted"), StatHalted);
    // Lookup is case-sensitive and needs the full name with its prefix; anything else, null
    // included, gives StatNil.
    EXPECT_EQ(TcsStatusFromName("stathalted"), StatNil);
    EXPECT_EQ(TcsStatusFromName("Halted"), StatNil);
    EXPECT_EQ(TcsStatusFromName(nullptr), StatNil);
}

TEST(StatusValues, Equality)
{
    struct Case {
        const char *what;
        int32_t code;
        // Applied to a copy of the sample. A row that changes a field and still expects true
        // records a field that equality ignores, such as the reason of StatTraceEnd.
        void (*changeB)(StatusValue *);
        bool equal;
    } cases[] = {
        {"same", StatHardBreak, [](StatusValue *) {}, true},
        {"code", StatHalted, [](StatusValue *b) { b->which = StatStepped; }, false},
        {"terminated exception", StatTerminated, [](StatusValue *b) { b->data.exception = 1; }, true},
        {"exited status", StatExited, [](StatusValue *b) { b->data.exit_status = 1; }, false},
        {"exception value", StatException, [](StatusValue *b) { b->data.exception = 1; }, false},
        {"hardbreak cause", StatHardBreak, [](StatusValue *b) { b->data.hardbreak.cause = 0; }, false},
        {"minor", StatHalted, [](StatusValue *b) { b->minor = 0; }, false},
        {"serial without flag", StatHalted,
         [](StatusValue *b) { b->serial = 1; b->haveSerial = 0; }, false},
        {"syscall word", StatSysCall, [](StatusValue *b) { b->data.syscall.args[2] = 1; }, false},
        {"syscall word past n", StatSysCall,
         [](StatusValue *b) { b->data.syscall.args[0] = 0x20004; b->data.syscall.args[2] = 1; },
         false},
        {"new process by id", StatNewProcess,
         [](StatusValue *b) { b->data.new_process.pid = 99; }, true},
        {"new process id number", StatNewProcess,
         [](StatusValue *b) { b->data.new_process.tcs_id_num = 1; }, false},
        {"new process, one without ids", StatNewProcess,
         [](StatusValue *b) { b->data.new_process.tcs_id_type = 0; }, true},
        {"new process, one without ids, other pid", StatNewProcess,
         [](StatusValue *b) {
             // When either side lacks an entity id the comparison falls back to the pid, so 17
             // against 1 differs here, while the row above, with the pid untouched, is equal.
             b->data.new_process.tcs_id_type = 0;
             b->data.new_process.pid = 1;
         },
         false},
        {"mapping flag", StatMappingChanged,
         [](StatusValue *b) { b->data.mapping_change.modules_were_loaded = 2; }, false},
        {"trace end reason", StatTraceEnd, [](StatusValue *b) { b->data.trace_end.reason = 5; }, true},
        {"need check status pid", StatNeedCheckStatus, [](StatusValue *b) { b->data.pid = 5; }, true},
    };
    for (const Case &c : cases) {
        StatusValue a = sample(c.code);
        StatusValue b = {};
        // A deep copy is needed: with shared words, a row that edits args in b would edit a as
        // well, and the two would wrongly compare equal.
        StatusValueCopy(&b, &a);
        c.changeB(&b);
        EXPECT_EQ(StatusValueEqual(&a, &b), c.equal) << c.what;
        StatusValueFree(&a);
        StatusValueFree(&b);
    }

    // Extras that are not present are not compared.
    StatusValue a = sample(StatHalted);
    // Plain assignment is enough here because StatHalted has no heap words; for StatSysCall it
    // would leave two owners of one array.
    StatusValue b = a;
    a.haveSerial = b.haveSerial = 0;
    b.serial = 77;
    a.haveMinor = b.haveMinor = 0;
    b.minor = 1;
    EXPECT_TRUE(StatusValueEqual(&a, &b));
    // New processes without entity ids compare by pid, type and climb level.
    StatusValue p = sample(StatNewProcess);
    p.data.new_process.tcs_id_type = 0;
    StatusValue q = p;
    q.data.new_process.tcs_id_num = 5;
    EXPECT_TRUE(StatusValueEqual(&p, &q));
}

TEST(StatusValues, CopyOwnsItsWords)
{
    StatusValue a = sample(StatSysCall);
    StatusValue b = {};
    StatusValueCopy(&b, &a);
    EXPECT_NE(a.data.syscall.args, b.data.syscall.args);
    // Freeing the source first makes the later read of b a real test of ownership. Free also
    // clears the pointer but leaves the code in place.
    StatusValueFree(&a);
    EXPECT_EQ(a.data.syscall.args, nullptr);
    EXPECT_EQ(a.which, static_cast<uint32_t>(StatSysCall));
    EXPECT_EQ(b.data.syscall.args[1], 0x8000000012345678ull);
    StatusValueFree(&b);
}

TEST(StatusValues, WireFormKeepsEverySysCallBitAndTheSelectorDecides)
{
    StatusValue a = sample(StatSysCall);
    std::unique_ptr<STPPacket> out(new STPPacket(1, 2, STP_CLASS_BINARY, 0, 0, 0, 0, 1));
    // The 4 is just a field id chosen for this test; the read below must ask for the same one.
    DbsPutRecord(out.get(), 4, &a, StatusValuePut);
    std::unique_ptr<STPPacket> in(reread(out.get()));
    StatusValue b = {};
    DbsGetRecord(in.get(), 4, &b, identity_map(), StatusValueGet);
    EXPECT_TRUE(StatusValueEqual(&a, &b));
    EXPECT_EQ(b.data.syscall.args[1], 0x8000000012345678ull);
    EXPECT_EQ(print_of(b), print_of(a));
    StatusValueFree(&a);
    StatusValueFree(&b);

    // The data's own selector decides the member read, whatever the code.
    Msg m;
    m.u32(DBS1_F_which, StatException)
        .begin(DBS1_F_data).u32(DBS_ID_SELECTOR, StatExited).u32(DBS1_F_exit_status, 9).end();
    in = received(m.bytes());
    StatusValue c = {};
    StatusValueGet(&c, in.get(), identity_map());
    // The packet filled exit_status, but the two members overlap, so reading exception shows the
    // same 9.
    EXPECT_EQ(c.data.exception, 9u);

    // A value whose code is StatSysCall but whose data carries another member
    // has no words, and syscall data under another code leaves none behind.
    Msg lie;
    lie.u32(DBS1_F_which, StatSysCall)
        .begin(DBS1_F_data).u32(DBS_ID_SELECTOR, StatNewProcess)
        .u32(DBS1_F_new_process_pid, 0x41414141).u64(DBS1_F_new_process_tcs_id_num, ~0ull).end();
    in = received(lie.bytes());
    StatusValue d = {};
    StatusValueGet(&d, in.get(), identity_map());
    // The pid and id number sent above must not end up being read as a word count and a pointer,
    // so args has to be null before printing and freeing.
    EXPECT_EQ(d.data.syscall.args, nullptr);
    // 45 is the length of the expected text, which stops at the first letter of minor.
    EXPECT_EQ(print_of(d).substr(0, 45), "{which:0xd data:{syscall:{count:0 args:{}}} m");
    StatusValueFree(&d);
    Msg other;
    other.u32(DBS1_F_which, StatHalted)
        .begin(DBS1_F_data).u32(DBS_ID_SELECTOR, StatSysCall)
        .begin(DBS1_F_syscall).raw(0x00010000 | 2).raw(1).raw(2).raw(0).raw(0).end().end();
    in = received(other.bytes());
    StatusValue e = {};
    StatusValueGet(&e, in.get(), identity_map());
    StatusValueFree(&e);  // nothing may leak
}

TEST(StatusValues, LongSysCallsAreCut)
{
    Msg m;
    m.begin(1).raw(500);
    // The field claims 500 but carries only 40 numbers of 32 bits, enough for 20 words of 64 bits.
    for (int i = 0; i < 40; ++i)
        m.raw(static_cast<uint32_t>(i));
    m.end();
    std::unique_ptr<STPPacket> in(received(m.bytes()));
    SysCallArgs a = {};
    DbsGetLeaf(in.get(), 1, &a, SysCallArgsUnmarshal);
    // An ASSERT, because the next line reads the last word and must not run on a shorter array.
    ASSERT_EQ(a.count, SYSCALL_ARGS_MAX_WORDS);
    // All low halves come first, then all high halves: word 19 joins number 19 with number 19 + 20
    // = 39, giving 0x2700000013.
    EXPECT_EQ(a.args[19], 19u | static_cast<uint64_t>(39) << 32);
    SysCallArgsFree(&a);
}

TEST(StatusValues, EveryCodeThroughJsonAndText)
{
    for (int32_t code = -1; code <= 31; ++code) {
        StatusValue a = sample(code);
        JsonValue *json = StatusValueToJson(&a);
        StatusValue b = {};
        StatusValueFromJson(&b, json);
        // The tree is freed before b is looked at, so b may not keep pointers into it.
        JsonFree(json);
        EXPECT_TRUE(StatusValueEqual(&a, &b)) << code;
        // Equality skips some fields, so the printed forms are compared as well.
        EXPECT_EQ(print_of(b), print_of(a)) << code;

        char *text = StatusValueToText(&a);
        StatusValue c = {};
        StatusValueFromText(&c, text);
        EXPECT_TRUE(StatusValueEqual(&a, &c)) << code << " " << text;
        EXPECT_EQ(print_of(c), print_of(a)) << code << " " << text;
        gen_free_hook(text);
        StatusValueFree(&a);
        StatusValueFree(&b);
        StatusValueFree(&c);
    }
    // With no extras present, the text is just the name without its Stat prefix, followed by the
    // member in parentheses.
    StatusValue h = {};
    h.which = StatExited;
    h.data.exit_status = 3;
    char *text = StatusValueToText(&h);
    EXPECT_STREQ(text, "Exited(exit_status=3)");
    gen_free_hook(text);
}

TEST(StatusValues, TextThatDoesNotParseChangesNothing)
{
    StatusValue v = sample(StatHalted);
    // Must exist before the parse, so that the message it reports is collected here.
    MessageCapture capture;
    // The bare name without parentheses is not accepted; the value keeps its code and exactly one
    // message is reported.
    StatusValueFromText(&v, "Halted");
    EXPECT_EQ(v.which, static_cast<uint32_t>(StatHalted));
    ASSERT_EQ(capture.texts().size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // message's prefix and leaves the rest open.
    EXPECT_EQ(capture.texts()[0].rfind("while parsing status: ", 0), 0u) << capture.texts()[0];
}

}  // namespace
