// The record types: every one through put and get with random contents, the
// print forms, the leaf bodies on the wire, and readers that never take
// more elements than a message carries.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "dbserv_fixture.h"

namespace {

// The generator of these tests. The generated fillers leave the status data
// to DbsTestFillStatus of the generator's type, and the dispatch cases have
// their own for std::mt19937 (dispatch_cases.h): a type of its own keeps
// this one apart from that.
struct RecordRng : std::mt19937 {
    using std::mt19937::mt19937;
};

}  // namespace

// Random status data for the generated fillers: a code of the table (or an
// unknown one) and its member.
template <>
void DbsTestFillStatus<RecordRng>(uint32_t *which, StatusValueData *d, RecordRng &rng)
{
    // The draw covers -1 to 32, and 32 is then replaced by 40. A draw of 0 gives -1, stored as
    // 0xFFFFFFFF, so unknown codes are tried at both ends of the range.
    int32_t code = static_cast<int32_t>(rng() % 34) - 1;
    if (code == 32)
        code = 40;
    *which = static_cast<uint32_t>(code);
    StatusValueDataInit(d);
    switch (code) {
    case StatSysCall:
        // The count is 0 to 5, so an empty argument list is among the cases. The array is
        // allocated for exactly that many values, and the loop below fills each of them.
        d->syscall.count = static_cast<uint16_t>(rng() % 6);
        d->syscall.args = static_cast<uint64_t *>(gen_calloc_hook(d->syscall.count, 8));
        for (uint32_t i = 0; i < d->syscall.count; ++i)
            d->syscall.args[i] = DbsTest64(rng);
        break;
    case StatNewProcess:
        d->new_process = {static_cast<uint32_t>(rng()), DbsTest64(rng), static_cast<uint32_t>(rng()),
                          static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()),
                          static_cast<uint32_t>(rng())};
        break;
    case StatMappingChanged:
        d->mapping_change = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                             static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
        break;
    default:
        // All other codes, unknown ones included, get their random words through the hardbreak
        // member, whatever the code says about the data.
        d->hardbreak = {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()),
                        static_cast<uint32_t>(rng())};
        break;
    }
}

namespace {

// The caller owns the packet; the tests put it into a unique_ptr at once.
inline STPPacket *new_message()
{
    return new STPPacket(1, 2, STP_CLASS_BINARY, 0, 0, 0, 0, 1);
}

// Put r as field 5, read it back into a fresh record, and compare the print
// forms and the bytes the copy writes again.
template <class R>
void round_trip(const char *name, void (*init)(R *), void (*release)(R *),
                void (*print)(const R *, STPLog *), void (*put)(const R *, STPPacket *),
                void (*get)(R *, STPPacket *, const int32_t *))
{
    // The fixed seed makes each run produce the same records, so the round number in a failure
    // message is enough to find the record again.
    RecordRng rng(1234);
    for (int round = 0; round < 40; ++round) {
        R a = {};
        init(&a);
        DbsTestFill(&a, rng);
        std::unique_ptr<STPPacket> out(new_message());
        DbsPutRecord(out.get(), 5, &a, put);
        std::vector<uint8_t> bytes = sent_payload(out.get());
        std::unique_ptr<STPPacket> in(reread(out.get()));
        R b = {};
        init(&b);
        // The identity map stands for a peer with the same field ids as this side, so what is read
        // depends on the record code alone.
        DbsGetRecord(in.get(), 5, &b, identity_map(), get);
        std::unique_ptr<STPPacket> again(new_message());
        DbsPutRecord(again.get(), 5, &b, put);
        // Writing the copy again shows that nothing put on the wire was lost in reading. The print
        // comparison below adds fields that are printed but might not be written.
        EXPECT_EQ(sent_payload(again.get()), bytes) << name << " round " << round;
        EXPECT_EQ(printed([&](STPLog *l) { print(&b, l); }),
                  printed([&](STPLog *l) { print(&a, l); }))
            << name << " round " << round;
        // Some types come without a release function. Where there is one, both records are
        // released, since the copy read from the packet has storage of its own.
        if (release) {
            release(&a);
            release(&b);
        }
    }
}

TEST(Records, EveryTypeRoundTripsWithRandomContents)
{
// The macro is applied to the generated list of records, so a new record type is tested as soon as
// it is in that list. #T supplies the name for failure messages.
#define ROUND_TRIP(T, init, release, print, put, get) \
    round_trip<T>(#T, init, release, print, put, get);
    DBS1_FOR_EACH_RECORD(ROUND_TRIP)
#undef ROUND_TRIP
}

TEST(Records, PrintForms)
{
    // The records in this test point at local arrays instead of allocated ones, so they must not
    // be passed to the release functions.
    U32Array u32s = {};
    uint32_t five_ten[] = {5, 10};
    u32s.count = 2;
    u32s.data = five_ten;
    StringArray none = {};
    ServerInfo info = {};
    // The same byte prints in two ways: multi_proc is sign-extended, so its text starts with
    // 0xffff, while type of the Tracepoint below prints as 0xe9.
    info.multi_proc = 0xE9;
    Tracepoint tp = {};
    tp.type = 0xE9;
    gadr a = {0x00401000, 0};
    MVALUE m8;
    // The size decides the print form: 8 bytes give sixteen hex digits, 3 bytes give six, and a
    // 16-byte value prints just the word MVALUE, which is why m16 needs no contents.
    m8.size = 8;
    m8.value.u64 = 0x1122334455667788ull;
    MVALUE m16;
    m16.size = 16;
    MVALUE m3;
    m3.size = 3;
    m3.value.u32 = 0xABCDEF;
    // The first word of a system call is printed by name if it has one: 0x40000 becomes
    // SYSCALL_READ, while 0x70000 in the next record stays a number. The count is printed without
    // 0x, unlike the counts of other records.
    uint64_t words[] = {0x40000, 3, 0x1000, 64};
    StatusValueData sys;
    sys.syscall = {words, 4};
    uint64_t other[] = {0x70000};
    StatusValueData sys2;
    sys2.syscall = {other, 1};
    QueryValue q = {};
    uint32_t one[] = {1};
    q.numInt = 1;
    q.iArgs = one;
    // Three forms of empty or filled data are compared: code 0 prints "data:{}", StatExecBreak and
    // StatPowerOff print nothing after "data:", and StatHardBreak prints its three members.
    StatusValue running = {};
    StatusValue execBreak = {};
    execBreak.which = StatExecBreak;
    StatusValue hard = {};
    hard.which = StatHardBreak;
    hard.data.hardbreak = {1, 2, 3};
    StatusValue off = {};
    off.which = StatPowerOff;

    // Where a case cuts the output with substr, only the start of the line is under test, and the
    // length must equal that of the expected text.
    struct Case {
        std::string got;
        std::string want;
    } cases[] = {
        {printed([&](STPLog *l) { U32ArrayPrint(&u32s, l); }), "{count:0x2 data:0x5, 0xa, }"},
        {printed([&](STPLog *l) { StringArrayPrint(&none, l); }), "{count:0x0 data:}"},
        {printed([&](STPLog *l) { ServerInfoPrint(&info, l); }).substr(0, 44),
         "{target_id:0x0 version:0x0 multi_proc:0xffff"},
        {printed([&](STPLog *l) { TracepointPrint(&tp, l); }).substr(0, 32),
         "{addr:0000000000000000 type:0xe9"},
        {printed([&](STPLog *l) { GadrPrint(a, l); }), "0000000000401000"},
        {printed([&](STPLog *l) { U64ValuePrint(0x100000002ull, l); }), "0000000100000002"},
        {printed([&](STPLog *l) { MVALUEPrint(m8, l); }), "1122334455667788"},
        {printed([&](STPLog *l) { MVALUEPrint(m16, l); }), "MVALUE"},
        {printed([&](STPLog *l) { MVALUEPrint(m3, l); }), "abcdef"},
        {printed([&](STPLog *l) { StatusValueDataPrint(&sys, StatSysCall, l); }),
         "{syscall:{count:4 args:{SYSCALL_READ, 0x3, 0x1000, 0x40}}}"},
        {printed([&](STPLog *l) { StatusValueDataPrint(&sys2, StatSysCall, l); }),
         "{syscall:{count:1 args:{0x70000}}}"},
        {printed([&](STPLog *l) { QueryValuePrint(&q, l); }),
         "{type:0x0 opt:0x0 numInt:0x1 iArgs:0x1,  numStr:0x0 sArgs:}"},
        {printed([&](STPLog *l) { StatusValuePrint(&running, l); }),
         "{which:0x0 data:{} minor:0x0 haveMinor:0x0 callDepthChange:0x0 "
         "haveCallDepthChange:0x0 serial:0x0 haveSerial:0x0}"},
        {printed([&](STPLog *l) { StatusValuePrint(&execBreak, l); }).substr(0, 27),
         "{which:0x1 data: minor:0x0 "},
        {printed([&](STPLog *l) { StatusValuePrint(&hard, l); }).substr(0, 79),
         "{which:0xa data:{hardbreak.id:0x1 hardbreak.cause:0x2 hardbreak.accessSize:0x3}"},
        {printed([&](STPLog *l) { StatusValuePrint(&off, l); }).substr(0, 28),
         "{which:0x1f data: minor:0x0 "},
        {printed([&](STPLog *l) { TcsIdPrint(TcsIdMake(0x11, TCS_ENTITY_TYPE_THREAD, 3, false), l); }),
         "(0x00000011, Thread, uniquifier: 3)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want);
}

// The bodies of the leaf types: raw words whatever the 64-bit layout says.
TEST(Records, LeafBodiesOnTheWire)
{
    std::unique_ptr<STPPacket> out(new_message());
    MVALUE m8;
    m8.size = 8;
    m8.value.u64 = 0x1122334455667788ull;
    m8.extra = 7;
    DbsPutLeaf(out.get(), 1, m8, MVALUEMarshal);
    DbsPutLeaf(out.get(), 2, static_cast<U64Value>(0x100000002ull), U64ValueMarshal);
    MVALUE m16;
    m16.size = 16;
    // The bytes run from 1 to 16, so that each position can be told apart in the checks below.
    for (int i = 0; i < 16; ++i)
        m16.value.bytes[i] = static_cast<uint8_t>(i + 1);
    DbsPutLeaf(out.get(), 3, m16, MVALUEMarshal);
    std::vector<Got> f = parse_fields(sent_payload(out.get()));
    ASSERT_EQ(f.size(), 3u);
    // size byte, three pad bytes, high word, low word, extra.
    EXPECT_EQ(f[0].value.size(), 16u);
    EXPECT_EQ(f[0].value[0], 8);
    EXPECT_EQ(f[0].word(1), 0x11223344u);
    EXPECT_EQ(f[0].word(2), 0x55667788u);
    EXPECT_EQ(f[0].word(3), 7u);
    // A U64Value goes out low word first, 2 and then 1, the reverse of the 8-byte MVALUE above,
    // whose high word comes first.
    EXPECT_EQ(f[1].word(0), 2u);
    EXPECT_EQ(f[1].word(1), 1u);
    // size byte, the 16 bytes one by one, pad, extra.
    EXPECT_EQ(f[2].value.size(), 24u);
    // No padding stands between the size and the bytes here, so byte i lies at offset i + 1. The
    // total is 1 + 16 + 3 of padding + 4 for extra, which makes 24.
    EXPECT_EQ(f[2].value[1], 1);
    EXPECT_EQ(f[2].value[16], 16);

    // Absent leaves read as zeros.
    std::unique_ptr<STPPacket> in(reread(out.get()));
    gadr g = kDbsInvalidGadr;
    // The packet holds fields 1 to 3 only, so field 9 is absent. The variable starts as the
    // invalid address to show that the reader overwrites it with zeros and does not leave it
    // alone.
    DbsGetLeaf(in.get(), 9, &g, GadrUnmarshal);
    EXPECT_EQ(g.lo, 0u);
    EXPECT_EQ(g.hi, 0u);
    MVALUE none;
    DbsGetLeaf(in.get(), 9, &none, MVALUEUnmarshal);
    EXPECT_EQ(none.size, 0);
    TCS_ID id = TcsIdMake(5, TCS_ENTITY_TYPE_CPU, 0, false);
    DbsGetLeaf(in.get(), 9, &id, TcsIdUnmarshal);
    EXPECT_TRUE(TcsIdEquals(id, TCS_ID_INVALID));
}

TEST(Records, StringsNullEmptyAndBools)
{
    Msg m;
    // Null and empty strings are distinct on the wire: the first reads back as a null pointer, the
    // second as an allocated empty text.
    m.str(DBS1_F_name, nullptr).str(DBS1_F_real_name, "");
    std::unique_ptr<STPPacket> in(received(m.bytes()));
    RegisterAlias alias = {};
    RegisterAliasGet(&alias, in.get(), identity_map());
    EXPECT_EQ(alias.name, nullptr);
    ASSERT_NE(alias.real_name, nullptr);
    EXPECT_STREQ(alias.real_name, "");
    RegisterAliasFree(&alias);

    Msg b;
    // set_sub_cpu is read as a flag, so the 2 becomes 1. The byte modules_were_loaded further down
    // is plain data and keeps its 2.
    b.u8(DBS1_F_set_sub_cpu, 2).u32(DBS1_F_sub_cpu, 1);
    in = received(b.bytes());
    BreakpointInfo info = {};
    BreakpointInfoGet(&info, in.get(), identity_map());
    EXPECT_EQ(info.set_sub_cpu, 1);
    Msg mc;
    mc.begin(DBS1_F_data).u32(DBS_ID_SELECTOR, StatMappingChanged)
        .u8(DBS1_F_mapping_change_modules_were_loaded, 2).end();
    in = received(mc.bytes());
    StatusValue v = {};
    v.which = StatMappingChanged;
    uint64_t saved = 0;
    // The union reader is called directly here, so the test has to enter the data struct itself.
    // The begin call fills saved and the end call takes it back, so the two must be paired on the
    // same variable.
    BMsgGetStructBegin(in.get(), &saved, DBS1_F_data);
    StatusValueDataGet(&v.data, in.get(), identity_map(), StatMappingChanged);
    BMsgGetStructEnd(in.get(), &saved);
    EXPECT_EQ(v.data.mapping_change.modules_were_loaded, 2);
}

// A count that announces more elements than follow allocates only those
// that follow, and the record's count says how many it holds.
TEST(Records, AnnouncedCountsAreBoundedByWhatFollows)
{
    Msg m;
    m.u32(DBS1_F_count, 0x7fffffff).u32(DBS_ID_ARRAY_COUNT, 0x7fffffff);
    m.str(DBS_ID_ARRAY_ELEMENT, "one").str(DBS_ID_ARRAY_ELEMENT, "two");
    std::unique_ptr<STPPacket> in(received(m.bytes()));
    StringArray a = {};
    StringArrayGet(&a, in.get(), identity_map());
    // Asserted, not just expected, because the next line reads element 1.
    ASSERT_EQ(a.count, 2u);
    EXPECT_STREQ(a.data[1], "two");
    EXPECT_EQ(printed([&](STPLog *l) { StringArrayPrint(&a, l); }),
              "{count:0x2 data:\"one\", \"two\", }");
    StringArrayFree(&a);

    // An entity whose first item array announces too many does not take the
    // next array's items.
    Msg e;
    e.u32(DBS1_F_num_bool_items, 9).u32(DBS_ID_ARRAY_COUNT, 9);
    e.begin(DBS_ID_ARRAY_ELEMENT).str(DBS1_F_name, "b").u8(DBS1_F_value, 1).end();
    // Both arrays use the same element id, so the first reader has to stop at this field. If it
    // went on looking for its nine elements, it would take "u" as a second bool item.
    e.u32(DBS1_F_num_uint32_items, 1).u32(DBS_ID_ARRAY_COUNT, 1);
    e.begin(DBS_ID_ARRAY_ELEMENT).str(DBS1_F_name, "u").u32(DBS1_F_value, 7).end();
    in = received(e.bytes());
    TCS_ENTITY entity;
    TcsEntityInitEmpty(&entity);
    TcsEntityGet(&entity, in.get(), identity_map());
    ASSERT_EQ(entity.num_bool_items, 1u);
    EXPECT_STREQ(entity.bool_items[0].name, "b");
    ASSERT_EQ(entity.num_uint32_items, 1u);
    EXPECT_EQ(entity.uint32_items[0].value, 7u);
    // After a read the slot count is 0 although one item is held, so the number of items has to be
    // taken from num_bool_items.
    EXPECT_EQ(entity.bool_item_slots, 0u);
    TcsEntityDestroy(&entity);

    // Numbers: the block's own count, not the count field.
    Msg n;
    n.u32(DBS1_F_count, 1000).u32s(DBS1_F_data, {4, 5, 6});
    in = received(n.bytes());
    U32Array u = {};
    U32ArrayGet(&u, in.get(), identity_map());
    // The count of 1000 from the message is replaced by the 3 values that the block carries, so a
    // loop up to count stays inside data.
    EXPECT_EQ(u.count, 3u);
    EXPECT_EQ(u.data[2], 6u);
    U32ArrayFree(&u);
}

}  // namespace
