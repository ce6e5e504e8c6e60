// The architecture records and the item store: their print forms, what
// they put on the wire, and reading back what was written.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base/genstr.h"
#include "traceserv_fixture.h"

namespace {

// Writes r as field 5, reads it back into a fresh record and returns it.
template <class R>
void put_get(const R &a, R *b, void (*put)(const R *, STPPacket *),
             void (*get)(R *, STPPacket *, const int32_t *), std::vector<Got> *fields = nullptr)
{
    // The record goes out through a real packet, and reread turns what was sent into an incoming
    // one. The identity map keeps field ids unchanged between the two sides. Callers initialise b
    // first, since the reader fills an existing record.
    std::unique_ptr<STPPacket> out(ts_new_message());
    DbsPutRecord(out.get(), 5, &a, put);
    // Field 5 is the only top-level field, so entry 0 is the record and its members are the
    // record's own fields.
    if (fields)
        *fields = parse_fields(sent_payload(out.get()))[0].members;
    std::unique_ptr<STPPacket> in(reread(out.get()));
    DbsGetRecord(in.get(), 5, b, ts_identity_map(), get);
}

// Also serves the capabilities lookup further down, where member names the choice in the other
// union.
struct TargetCase {
    uint32_t arch;
    const char *member;  // selected in TraceTargetData, null for none
};

TEST(TraceRecords, TargetDataMembersByArch)
{
    const TargetCase cases[] = {{0, "etm"},  {8, "etm"},   {3, "sim"},      {4, "ibm"},
                                {11, "nexus"}, {33, nullptr}, {17, "v800_midas_ice"},
                                {18, "v800_iecube"}, {21, "coldfire"}, {22, "sh"},
                                {29, "fr"},  {35, "v850e2r_midas_ice"}, {36, "v850e2r_iecube2"},
                                {42, "v850e2r_iecube2"}, {38, "firefly"}, {46, nullptr},
                                {1, nullptr}};
    for (const TargetCase &c : cases) {
        const char *got = TsTargetMemberName(c.arch);
        EXPECT_STREQ(got ? got : "none", c.member ? c.member : "none") << c.arch;
    }
    // The two unions don't choose alike for the same arch. Arch 33 has no target member but is
    // nexus here, while 22, 29 and 38 have a target member and none here, so one lookup can't
    // replace the other.
    const TargetCase caps[] = {{33, "nexus"}, {46, "v850e2r_iecube2"}, {22, nullptr},
                               {29, nullptr}, {38, nullptr},          {3, "sim"},
                               {14, "etm"},   {32, "etm"},            {5, "ibm"}};
    for (const TargetCase &c : caps) {
        const char *got = TsCapsMemberName(c.arch);
        EXPECT_STREQ(got ? got : "none", c.member ? c.member : "none") << c.arch;
    }
}

TEST(TraceRecords, SimTargetDataIsOneBareField)
{
    TraceTargetData d;
    TraceTargetDataInit(&d);
    d.arch = 3;
    d.u.sim.buffer_size = 0x800000;
    EXPECT_EQ(printed([&](STPLog *l) { TraceTargetDataPrint(&d, l); }),
              "{arch:3 u:{sim.buffer_size:0x800000} collect_when_target_halts:0x0 "
              "collect_when_buffer_fills:0x0}");
    TraceTargetData back;
    TraceTargetDataInit(&back);
    std::vector<Got> fields;
    put_get(d, &back, TraceTargetDataPut, TraceTargetDataGet, &fields);
    // For sim the union holds the value directly under the id sim_buffer_size, with no nested sim
    // record around it. The print form mirrors this with "sim.buffer_size:".
    Got u = ts_field(fields, TS1_F_u);
    ASSERT_EQ(u.members.size(), 1u);
    EXPECT_EQ(u.members[0].id, TS1_F_sim_buffer_size);
    EXPECT_EQ(u.members[0].u32(), 0x800000u);
    EXPECT_EQ(back.u.sim.buffer_size, 0x800000u);
}

TEST(TraceRecords, MemberBytesKeepTheirValue)
{
    TraceTargetData d;
    TraceTargetDataInit(&d);
    // The arch decides which union member is written, so it has to match the member filled in
    // below; 0 selects etm.
    d.arch = 0;
    d.u.etm.port_size = 4;
    d.u.etm.buffer_packets = 0x12345678;
    d.u.etm.etmv3_ts_interleaved_data = 1;
    d.collect_when_buffer_fills = true;
    TraceTargetData back;
    TraceTargetDataInit(&back);
    put_get(d, &back, TraceTargetDataPut, TraceTargetDataGet);
    EXPECT_EQ(back.u.etm.port_size, 4);
    EXPECT_EQ(back.u.etm.buffer_packets, 0x12345678u);
    EXPECT_EQ(back.u.etm.etmv3_ts_interleaved_data, 1);
    EXPECT_TRUE(back.collect_when_buffer_fills);
    EXPECT_EQ(printed([&](STPLog *l) { TraceTargetDataPrint(&back, l); }),
              printed([&](STPLog *l) { TraceTargetDataPrint(&d, l); }));

    // Every member of both unions comes back byte for byte.
    for (uint32_t arch = 0; arch < 48; ++arch) {
        TraceTargetData t;
        TraceTargetDataInit(&t);
        t.arch = arch;
        // Neighbouring bytes differ by 7 and the arch shifts the pattern, so a byte that is
        // dropped or moved changes the result. Values wrap at 256: for arch 3, byte 40 is 283,
        // stored as 27.
        for (size_t i = 0; i < sizeof t.u; ++i)
            reinterpret_cast<uint8_t *>(&t.u)[i] = static_cast<uint8_t>(i * 7 + arch);
        TraceTargetData tb;
        TraceTargetDataInit(&tb);
        put_get(t, &tb, TraceTargetDataPut, TraceTargetDataGet);
        // Compares the printed text and not the raw memory, because only the member selected by
        // the arch travels. Filled bytes outside that member don't reach the copy.
        EXPECT_EQ(printed([&](STPLog *l) { TraceTargetDataPrint(&tb, l); }),
                  printed([&](STPLog *l) { TraceTargetDataPrint(&t, l); }))
            << arch;
        TraceHardwareCaps c;
        TraceHardwareCapsInit(&c);
        c.arch = arch;
        for (size_t i = 0; i < sizeof c.u; ++i)
            reinterpret_cast<uint8_t *>(&c.u)[i] = static_cast<uint8_t>(i * 5 + arch);
        c.identifier[31] = 0xEE;
        // Needs 33 bits; cut to 32 it would become 0x23456789.
        c.buffer_size_max_64 = 0x123456789ull;
        TraceHardwareCaps cb;
        TraceHardwareCapsInit(&cb);
        put_get(c, &cb, TraceHardwareCapsPut, TraceHardwareCapsGet);
        EXPECT_EQ(printed([&](STPLog *l) { TraceHardwareCapsPrint(&cb, l); }),
                  printed([&](STPLog *l) { TraceHardwareCapsPrint(&c, l); }))
            << arch;
    }
}

TEST(TraceRecords, CapsPrintForms)
{
    TraceHardwareCaps c;
    TraceHardwareCapsInit(&c);
    c.arch = 3;
    c.u.sim.cycle_counts = 1;
    c.u.sim.bit64 = 1;
    std::string text = printed([&](STPLog *l) { TraceHardwareCapsPrint(&c, l); });
    // The three closing braces end sim, the union and the record, which also shows that the union
    // is printed last.
    EXPECT_NE(text.find(" u:{sim:{cycle_counts:0x1 has_variable_length_instructions:0x0 "
                        "synchronize_timetag:0x0 bit64:0x1}}}"),
              std::string::npos)
        << text;
    // rfind with position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(text.rfind("{arch:3 data_is_valid:0x0 ", 0), 0u) << text;

    // Moves to an arch without a capabilities member while the sim values are still set, so they
    // must appear neither in print nor on the wire.
    c.arch = 1;
    std::vector<Got> fields;
    TraceHardwareCaps back;
    TraceHardwareCapsInit(&back);
    put_get(c, &back, TraceHardwareCapsPut, TraceHardwareCapsGet, &fields);
    text = printed([&](STPLog *l) { TraceHardwareCapsPrint(&c, l); });
    // Nothing is printed for the union, not even its braces; the one brace here closes the record.
    EXPECT_EQ(text.substr(text.size() - 4), " u:}") << text;
    Got u = ts_field(fields, TS1_F_u);
    EXPECT_EQ(u.type, 0x40u);
    // On the wire the field is still sent, as a record without members, so the layout stays the
    // same for every arch.
    EXPECT_TRUE(u.members.empty());
    // identifier comes before u on the wire.
    EXPECT_EQ(fields[fields.size() - 2].id, TS1_F_identifier);
    EXPECT_EQ(fields.back().id, TS1_F_u);
}

TEST(TraceRecords, StorePrintAndWireForms)
{
    TraceConfigItems empty;
    EXPECT_EQ(printed([&](STPLog *l) { TraceConfigItemsPrint(&empty, l); }),
              "{num:0x0 items: gui_label:\"\" config_file_child_tree_name:\"\" help_key:\"\"}");
    std::vector<Got> fields;
    TraceConfigItems back;
    put_get(empty, &back, TraceConfigItemsPut, TraceConfigItemsGet, &fields);
    // The five fields are num, the array count and the three texts. An empty store sends its count
    // of 0 and no elements, and reading it back allocates no item array.
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[1].id, DBS_ID_ARRAY_COUNT);
    EXPECT_EQ(fields[1].u32(), 0u);
    EXPECT_EQ(back.num, 0);
    EXPECT_EQ(back.items, nullptr);

    TraceConfigItems bare;
    // Null texts print as empty quotes, and empty arrays print nothing after their colon.
    bare.addItem(1, nullptr, nullptr, false);
    EXPECT_EQ(printed([&](STPLog *l) { TraceConfigItemPrint(&bare.items[0], l); }),
              "{type:1 hidden:0x0 temporary:0x0 disabled:0x0 name:\"\" config_name:\"\" "
              "help_key:\"\" parent:\"\" requires_name:\"\" requires_value:\"\" "
              "default_value:\"\" value:\"\" num_choices:0x0 choices: num_choice_ints:0x0 "
              "choice_ints: scope:0}");

    TraceConfigItems s;
    const char *xy[] = {"x", "y"};
    const int32_t ints[] = {1, 2};
    s.addChoice("Mode", 2, xy, "y", ints);
    s.addNum("Buffer Size", 0x800000, true);
    s.gui_label = gen_strdup("Simulator");
    TraceConfigItems got;
    put_get(s, &got, TraceConfigItemsPut, TraceConfigItemsGet, &fields);
    // Entry 0 is num, entry 1 the array count, so entry 2 is the first item, "Mode".
    Got item = fields[2];
    ASSERT_EQ(item.id, DBS_ID_ARRAY_ELEMENT);
    EXPECT_EQ(ts_field(item.members, TS1_F_num_choices).u32(), 2u);
    // This count belongs to the choice texts, which travel as counted elements inside the item.
    // The choice ints are a single array field and need no such count.
    EXPECT_EQ(ts_field(item.members, DBS_ID_ARRAY_COUNT).u32(), 2u);
    EXPECT_EQ(ts_field(item.members, TS1_F_num_choice_ints).u32(), 2u);
    EXPECT_EQ(item.members.back().id, TS1_F_scope);
    EXPECT_EQ(got.num, 2);
    EXPECT_EQ(got.capacity, 0);
    // Equality looks at the content, as the copy's capacity of 0 doesn't matter.
    EXPECT_TRUE(got == s);
    EXPECT_EQ(printed([&](STPLog *l) { TraceConfigItemsPrint(&got, l); }),
              printed([&](STPLog *l) { TraceConfigItemsPrint(&s, l); }));
    // The name is found regardless of case. The chosen text "y" is the second choice, so the
    // second integer, 2, comes back.
    EXPECT_EQ(got.getChoiceInt("mode"), 2);
    // A store read from the wire grows from its own size.
    got.addBool("On", true, false);
    EXPECT_EQ(got.capacity, 4);
}

// Counts that claim more than the message delivers never reach past what was read.
TEST(TraceRecords, LyingCountsKeepWhatWasRead)
{
    Msg m;
    // Each count is larger than what follows: 1000 items with one sent, 50 choices with one text,
    // 9 integers with one value. The message also ends without the store's closing texts, so the
    // reader has to cope with absent fields.
    m.u32(TS1_F_num, 1000).u32(DBS_ID_ARRAY_COUNT, 1000).begin(DBS_ID_ARRAY_ELEMENT);
    m.u32(TS1_F_type, 3).str(TS1_F_name, "Mode").u32(TS1_F_num_choices, 50);
    m.u32(DBS_ID_ARRAY_COUNT, 50).str(DBS_ID_ARRAY_ELEMENT, "a");
    m.u32(TS1_F_num_choice_ints, 9).u32s(TS1_F_choice_ints, {7});
    m.end();
    std::unique_ptr<STPPacket> in(received(m.bytes()));
    TraceConfigItems s;
    TraceConfigItemsGet(&s, in.get(), ts_identity_map());
    // The counts are lowered to what arrived. Copying, comparing and printing all loop over them,
    // so a claimed count left in place would send those loops past the arrays.
    ASSERT_EQ(s.num, 1);
    EXPECT_EQ(s.items[0].num_choices, 1);
    EXPECT_EQ(s.items[0].num_choice_ints, 1);
    EXPECT_STREQ(s.items[0].choices[0], "a");
    // The copy and the comparison run over every array by its stored count, so a wrong one would
    // show up here.
    TraceConfigItems copy(s);
    EXPECT_TRUE(copy == s);
    std::string text = printed([&](STPLog *l) { TraceConfigItemsPrint(&s, l); });
    // Each array element is followed by its separator, including the last, hence the comma after a
    // single choice.
    EXPECT_NE(text.find("num_choices:0x1 choices:\"a\",  num_choice_ints:0x1 choice_ints:0x7,  "),
              std::string::npos)
        << text;
}

}  // namespace
