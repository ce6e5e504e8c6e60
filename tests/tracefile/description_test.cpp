// The description of a trace file: its property table, conversions,
// discard, and the simulator's trace configuration names.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "traceserv/trace_config_desc.h"
#include "tracefile/tracefile_fixture.h"

namespace {

using Description = TraceFileTest;

TEST(TraceFileProperties, TableGivesEveryHeaderBitOnce)
{
    // Byte 3 may use bits 0 to 4 and the other bytes bits 0 to 7. With two full bytes and five
    // bits that makes 8 + 8 + 5 = 21 places, so 21 distinct pairs leave no place empty. A pair
    // listed twice makes the insert return false and names the offending row.
    std::set<std::pair<int, int>> bits;
    int flat = 0;
    for (const TraceFileProperty &p : kTraceFileProperties) {
        EXPECT_TRUE(bits.insert({p.header_byte, p.bit}).second) << p.name;
        EXPECT_LE(p.bit, p.header_byte == 3 ? 4 : 7) << p.name;
        // A null member pointer marks a property without a field in the flat record; 19 of 21 rows
        // have one, so two do not.
        flat += p.flat != nullptr;
    }
    EXPECT_EQ(bits.size(), 21u);
    EXPECT_EQ(flat, 19);
}

TEST(TraceFileProperties, PropertyBytesFollowTheTable)
{
    TraceFileInfo info;
    TraceFileInfoInitWithProperties(&info, 1, 0, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 1, 9);
    // Bits: DataAddresses 0, CycleCounts 3, Addr64 5, ThreadIds 7;
    // VariableLength 0, TimeStamps2 5, Flag2Bit6 6, GuessedTids 7; TimeStamps3 0.
    EXPECT_EQ(TraceFilePropertyByte(&info, 1), 0xA9);
    EXPECT_EQ(TraceFilePropertyByte(&info, 2), 0xE1);
    EXPECT_EQ(TraceFilePropertyByte(&info, 3), 0x01);
    EXPECT_EQ(info.property_word, 9u);

    // Properties without an argument stay off, even after a description
    // that had them on.
    TraceFileSetPropertyByte(&info, 3, 0x1F);
    // Every bit of bytes 2 and 3 is on before the second init call, so the zeros checked after it
    // must come from that call and not from a fresh description.
    TraceFileSetPropertyByte(&info, 2, 0xFF);
    EXPECT_EQ(info.HasAppInfo, 1);
    TraceFileInfoInitWithProperties(&info, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(TraceFilePropertyByte(&info, 3), 0);
    EXPECT_EQ(TraceFilePropertyByte(&info, 2), 0);
}

TEST(TraceFileProperties, FlatRecordRoundTrip)
{
    TraceDataProperties in;
    // The fill makes each flag byte 0xA5, which is nonzero but not 1. The conversion has to reduce
    // it to 1, as the CycleCounts check and the final loop expect.
    memset(&in, 0xA5, sizeof in);  // untouched fields too
    in.trigger_packet = 0x123456789ull;
    in.property_word = 0xCAFE;
    in.Flag3Bit3 = 0;
    in.DataValues = 0;
    TraceFileInfo info;
    TraceFileInfoInit(&info);
    info.TimeStamps2 = 1;
    info.HasAppInfo = 1;
    TraceFileInfoFromProperties(&info, &in);
    EXPECT_EQ(info.TimeStamps2, 1);  // left alone
    EXPECT_EQ(info.HasAppInfo, 0);
    EXPECT_EQ(info.CycleCounts, 1);
    EXPECT_EQ(info.DataValues, 0);

    // Left uninitialised on purpose of the checks below: the reserved fields read as zero only if
    // the conversion writes them itself.
    TraceDataProperties out;
    TraceFileInfoToProperties(&out, &info);
    EXPECT_EQ(out.reserved_head, 0u);
    EXPECT_EQ(out.reserved_byte, 0);
    EXPECT_EQ(out.reserved_tail, 0u);
    EXPECT_EQ(out.trigger_packet, in.trigger_packet);
    EXPECT_EQ(out.property_word, in.property_word);
    for (const TraceFileProperty &p : kTraceFileProperties) {
        // Rows with a null member pointer must be skipped, since applying it to a record is
        // undefined.
        if (p.flat) {
            EXPECT_EQ(out.*p.flat, in.*p.flat ? 1 : 0) << p.name;
        }
    }
}

TEST_F(Description, DiscardDeletesTheFileOnlyWhenAsked)
{
    for (uint8_t del : {1, 0}) {
        std::string name = path("d" + std::to_string(del));
        FILE *f = fopen(name.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        TraceFileInfo info;
        TraceFileInfoInit(&info);
        // Discard leaves both pointers null, so the path is kept in the local string for the
        // existence check afterwards.
        info.file_name = gen_strdup(name.c_str());
        info.packet_index = static_cast<uint64_t *>(gen_calloc_hook(2, 8));
        info.delete_on_discard = del;
        EXPECT_EQ(TraceFileInfoDiscard(&info), 1);
        EXPECT_EQ(info.file_name, nullptr);
        EXPECT_EQ(info.packet_index, nullptr);
        EXPECT_EQ(std::filesystem::exists(name), del == 0);
    }
}

TEST(TraceFileConfigNames, SixRowsInOrder)
{
    // Zeroed rows keep a null name when the call does not fill them, and the string comparison
    // then fails instead of reading garbage.
    TraceConfigItemDesc rows[6] = {};
    TraceFileInitSimConfigNames(rows);
    const char *want[] = {"Buffer Size", "Cycle Counts", "Has Variable Length Instructions",
                          "Sychronize Timetag", "64 bits", "Supports new retrieve method"};
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(rows[i].name, want[i]);
}

}  // namespace
