// Populating a store from a description table, and items to and from the
// fields of the interface's records.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "base/message_capture.h"
#include "traceserv/trace_config_desc.h"
#include "traceserv/ts_records.h"

namespace {

// A record with fields of every width for the Choice and Bool rows.
struct Fields {
    uint8_t flag;
    uint8_t small;
    uint16_t mode;
};

// The two arrays run in parallel: index 1 is "Low" with the int 5, index 2 is "High" with -1.
const char *const kModes[] = {"Off", "Low", "High"};
const int32_t kModeInts[] = {0, 5, -1};

// Each row ties an item to a record kind, an offset and a width in bytes. Kind 3 stands for the
// local Fields record, so a call for one of the real records skips those rows. In the Mode row the
// 1 is the index of the default choice ("Low") and the 3 is the number of choices.
const TraceConfigItemDesc kRows[] = {
    {"Buffer Size", "buffer_size", TCI_TYPE_NUM, TCI_RECORD_TARGET_DATA,
     offsetof(TraceTargetData, u.sim.buffer_size), 4, 0x100000, 0, nullptr, nullptr, "Trace",
     false},
    {"Cycle Counts", "cycle_counts", TCI_TYPE_BOOL, TCI_RECORD_HARDWARE_CAPS,
     offsetof(TraceHardwareCaps, u.sim.cycle_counts), 1, 1, 0, nullptr, nullptr, "Trace", false},
    {"Label", "label", TCI_TYPE_STRING, TCI_RECORD_NONE, 0, 0, 0, 0, nullptr, nullptr, nullptr,
     false},
    {"Flag", "flag", TCI_TYPE_BOOL, 3, offsetof(Fields, flag), 1, 0, 0, nullptr, nullptr,
     nullptr, false},
    {"Small", "small", TCI_TYPE_NUM, 3, offsetof(Fields, small), 1, 0, 0, nullptr, nullptr,
     nullptr, false},
    {"Mode", "mode", TCI_TYPE_CHOICE, 3, offsetof(Fields, mode), 2, 1, 3, kModes, kModeInts,
     nullptr, false},
};

const TraceConfigItemsDesc kDesc = {"Simulator", "Sim Config", nullptr, kRows,
                                    sizeof kRows / sizeof kRows[0]};

TEST(TraceConfigDesc, PopulateAddsOnlyWhatIsMissing)
{
    TraceConfigItems s;
    EXPECT_FALSE(TraceConfigItems_Populate(&s, nullptr));
    EXPECT_TRUE(TraceConfigItems_Populate(&s, &kDesc));
    ASSERT_EQ(s.num, 6);
    // Both rows that belong to a real record come out hidden, but only the hardware-caps item is
    // temporary and has no config_name.
    TraceConfigItem *size = s.find("Buffer Size");
    EXPECT_TRUE(size->hidden);
    EXPECT_FALSE(size->temporary);
    EXPECT_STREQ(size->config_name, "buffer_size");
    EXPECT_STREQ(size->value, "0x100000");
    TraceConfigItem *cycles = s.find("Cycle Counts");
    EXPECT_TRUE(cycles->hidden);
    EXPECT_TRUE(cycles->temporary);
    EXPECT_EQ(cycles->config_name, nullptr);
    EXPECT_EQ(s.find("Label")->value, nullptr);
    EXPECT_EQ(s.find("Label")->default_value, nullptr);
    EXPECT_STREQ(s.getString("Mode"), "Low");
    EXPECT_STREQ(s.gui_label, "Simulator");

    // A second Populate must not reset what is already there: the 7 survives the row's default of
    // 0x100000, and the first gui_label survives "Other".
    s.setNum("Buffer Size", 7, false);
    TraceConfigItemsDesc other = kDesc;
    other.gui_label = "Other";
    EXPECT_TRUE(TraceConfigItems_Populate(&s, &other));
    EXPECT_EQ(s.num, 6);
    EXPECT_EQ(s.getNum("Buffer Size"), 7u);
    EXPECT_STREQ(s.gui_label, "Simulator");
}

TEST(TraceConfigDesc, FromAndToRecordFields)
{
    MessageCapture capture;
    TraceConfigItems s;
    TraceConfigItems_Populate(&s, &kDesc);

    TraceTargetData d;
    TraceTargetDataInit(&d);
    d.arch = 3;
    // All bits set shows that a 4-byte field is read as unsigned; a sign extension would give a
    // longer hex text.
    d.u.sim.buffer_size = 0xffffffffu;
    TraceConfigItems_FromStruct(&s, TCI_RECORD_TARGET_DATA, &d, &kDesc);
    EXPECT_STREQ(s.find("Buffer Size")->value, "0xffffffff");
    EXPECT_STREQ(s.find("Cycle Counts")->value, "On");  // another kind: untouched

    // Any nonzero flag byte reads as "On", here 2. The mode 5 is matched against kModeInts, not
    // used as an index, and gives "Low".
    Fields f = {2, 0, 5};
    TraceConfigItems_FromStruct(&s, 3, &f, &kDesc);
    EXPECT_STREQ(s.find("Flag")->value, "On");
    EXPECT_STREQ(s.getString("Mode"), "Low");
    // -1 in a 2-byte field widens to 0xffff, never to the choice int -1.
    f.mode = 0xffff;
    TraceConfigItems_FromStruct(&s, 3, &f, &kDesc);
    EXPECT_STREQ(s.getString("Mode"), "Low");
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_EQ(capture.texts()[0], "Illegal value for \"Mode\"");

    // Only the low bytes that fit the field are written: 0x1ff becomes 0xff in one byte, and
    // High's -1 becomes 0xffff in two. The flag that was read as 2 goes back as 1, since the item
    // keeps only "On". Mode is set with no list and a count of 0, so the choices it got from
    // Populate are used.
    s.setNum("Small", 0x1ff, false);
    s.setChoice("Mode", "High", 0, nullptr, nullptr);
    TraceConfigItems_ToStruct(&s, 3, &f, &kDesc);
    EXPECT_EQ(f.flag, 1);
    EXPECT_EQ(f.small, 0xff);
    EXPECT_EQ(f.mode, 0xffff);

    TraceHardwareCaps caps;
    TraceHardwareCapsInit(&caps);
    TraceConfigItems_ToStruct(&s, TCI_RECORD_HARDWARE_CAPS, &caps, &kDesc);
    EXPECT_EQ(caps.u.sim.cycle_counts, 1);
}

TEST(TraceConfigDesc, ItemsACollectorChangedOrRemoved)
{
    MessageCapture capture;
    TraceConfigItems s;
    TraceConfigItems_Populate(&s, &kDesc);
    s.remove("Flag");
    s.remove("Small");
    s.addString("Small", "text", false);  // replaced with another type
    // The 9s mark bytes that nobody wrote, so a kept field can be told from one set to 0.
    Fields f = {9, 9, 9};
    TraceConfigItems_ToStruct(&s, 3, &f, &kDesc);
    EXPECT_EQ(f.flag, 9);  // missing: bytes kept
    EXPECT_EQ(f.small, 0);  // wrong type: the getter's 0
    // Rows are handled in table order, so the message about Flag comes before the one about Small.
    ASSERT_GE(capture.texts().size(), 2u);
    EXPECT_EQ(capture.texts()[0], "TraceConfigItems_ToStruct: No Config item with the name \"Flag\"");

    capture.clear();
    // A Num row does not overwrite a String item of the same name: the 3 is dropped with a message
    // and "text" stays.
    f.small = 3;
    TraceConfigItems_FromStruct(&s, 3, &f, &kDesc);
    EXPECT_STREQ(s.getString("Small"), "text");
    EXPECT_EQ(capture.texts().at(0), "TraceConfigItems_FromStruct: failed to add item.");
}

TEST(TraceConfigDescDeathTest, ADefaultChoiceOutOfRangeEndsTheProcess)
{
    // With three choices the valid default indexes are 0 to 2, so 3 is the first one out of range.
    // The store is built inside EXPECT_EXIT because Populate ends the process, which must be the
    // child and not the test program.
    const TraceConfigItemDesc bad[] = {{"Mode", "mode", TCI_TYPE_CHOICE, 0, 0, 0, 3, 3, kModes,
                                        kModeInts, nullptr, false}};
    const TraceConfigItemsDesc desc = {nullptr, nullptr, nullptr, bad, 1};
    EXPECT_EXIT(
        {
            TraceConfigItems s;
            TraceConfigItems_Populate(&s, &desc);
        },
        ::testing::ExitedWithCode(1),
        "assertion: TraceConfigItems_Populate: default_value out of range\\.");
}

}  // namespace
