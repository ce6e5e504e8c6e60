// The interface as the generated tables give it: message counts and kinds,
// the sorted field names, signatures and labels.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "dbserv/dbserv1_iface.h"
#include "dbserv_fixture.h"

namespace {

TEST(InterfaceTable, MessageCountsAndKinds)
{
    EXPECT_EQ(DBS1_RECV_COUNT, 94);
    EXPECT_EQ(DBS1_SEND_COUNT, 25);
    int oneWay = 0;
    // Requests are of kind 1, which is answered, or kind 2, which is one-way. The comparison adds
    // 1 for each one-way row, and the two rows found are named by index below.
    for (const STPMessageEntry &e : DBServ1_target_msgTable) {
        EXPECT_TRUE(e.kind == 1 || e.kind == 2) << e.name;
        oneWay += e.kind == 2;
    }
    EXPECT_EQ(oneWay, 2);
    EXPECT_EQ(DBServ1_target_msgTable[21].kind, 2u);  // ExecutableVerified
    EXPECT_EQ(DBServ1_target_msgTable[86].kind, 2u);  // UserVisibleHalt
    // A message's number is its row in the table. The tests look rows up by message number, so a
    // row out of place would pair a handler with the wrong signature.
    for (int32_t i = 0; i < DBS1_RECV_COUNT; ++i)
        EXPECT_EQ(DBServ1_target_msgTable[i].number, static_cast<uint32_t>(i));
    // Sends use the values 17 and 18 besides 1 and 2, so the whole list is compared row by row. If
    // the count grew, the entries not filled in here would be zero.
    const uint32_t sendKinds[DBS1_SEND_COUNT] = {2, 2, 2, 1, 1, 1, 1, 2, 1, 2, 1, 1, 18,
                                                 17, 1, 1, 2, 2, 18, 2, 18, 2, 18, 18, 1};
    for (int32_t i = 0; i < DBS1_SEND_COUNT; ++i)
        EXPECT_EQ(DBServ1_target_sendTable[i].kind, sendKinds[i]) << i;
}

// The table the code is generated from gives 65 handlers that do nothing and
// 29 that every link must provide (the recording double overrides them all).
TEST(InterfaceTable, HandlerDefaults)
{
    // The table is read from the source tree when the test runs, so that tree has to be present;
    // the assertion below stops the test if the file cannot be opened.
    std::ifstream table(std::string(OSTRIX_SOURCE_DIR) + "/src/dbserv/dbserv1.table");
    ASSERT_TRUE(table.good());
    int noop = 0;
    int abstract = 0;
    for (std::string line; std::getline(table, line);) {
        // Only lines that begin with "recv " describe requests. The two totals, 65 and 29, add up
        // to the 94 requests of the interface.
        if (line.rfind("recv ", 0) != 0)
            continue;
        noop += line.find(" noop |") != std::string::npos;
        abstract += line.find(" abstract |") != std::string::npos;
    }
    EXPECT_EQ(noop, 65);
    EXPECT_EQ(abstract, 29);
}

TEST(InterfaceTable, FieldNamesAreSortedInByteOrder)
{
    // Field ids are positions in this sorted list, so a new name shifts the id of each name after
    // it, and the fixed numbers below may need to change with it.
    ASSERT_EQ(DBS1_FIELD_COUNT, 383);
    // The first difference between these two names is "E" against "e". In byte order 0x45 comes
    // before 0x65, which puts bigEndian at 22 and bigendian_target at 23.
    EXPECT_STREQ(DBServ1FieldNames[22], "bigEndian");
    EXPECT_STREQ(DBServ1FieldNames[23], "bigendian_target");
    EXPECT_EQ(DBS1_F_bigEndian, 22);
    EXPECT_EQ(DBS1_F_bigendian_target, 23);
    // Upper case sorts before lower case.
    EXPECT_STREQ(DBServ1FieldNames[0], "CHL_can_read_from_target");
    // A strict less-than between neighbours also rules out duplicates, so a name leads to one id
    // only.
    for (int32_t i = 1; i < DBS1_FIELD_COUNT; ++i)
        EXPECT_LT(strcmp(DBServ1FieldNames[i - 1], DBServ1FieldNames[i]), 0) << i;
}

TEST(InterfaceTable, Signatures)
{
    // The rows cover the forms a signature can take here: no fields at all, reply fields only (28
    // starts with the bar), a one-way message without a bar (21), number arrays as %dar%, record
    // arrays as *(count)[...], and a union. The spaces matter, since the dispatch tests split
    // signatures at them.
    struct Case {
        const STPMessageEntry *row;
        const char *signature;
    } cases[] = {
        {&DBServ1_target_msgTable[2],
         "pid:%u4% tcs_id:{} type:%u4% | result:%u4% val:{type:%u4% opt:%u4% numInt:%u4% "
         "iArgs:%dar%(numInt, %u4%) } "},
        {&DBServ1_target_msgTable[0], ""},
        {&DBServ1_target_msgTable[28],
         "| result:%u4% list:{count:%u4% list:*(count)[{name:%str% imageName:%str% desc:%str% "
         "targetId:%u4% bigEndian:%u4% processId:%u4% doesMultiProc:%u4% osType:%u4% "
         "extra1:%u4% extra2:%u4% extra3:%u4% extra4:%u4% }] } "},
        {&DBServ1_target_msgTable[5],
         "tcs_id:{} relative_target_depth:%u4% num_ranges:%u4% "
         "ranges:*(num_ranges)[{start:{} end:{} }] stop_in_callee:%u1% stop_at_range_start:%u1% "
         "| result:%u4% "},
        {&DBServ1_target_msgTable[63],
         "pid:%u4% tcs_id:{} space:%u4% addr:{} value:{} | result:%u4% error_message:%str% "
         "rvalue:{} info:{speculative:%u1% } "},
        {&DBServ1_target_msgTable[21], "tcs_id:{} verification:%u4% executable:%str% "},
        {&DBServ1_target_sendTable[18],
         "pid:%u4% cacheValue:%u1% xtra:{which:%u4% data:{??union??} minor:%u4% haveMinor:%u1% "
         "callDepthChange:%u4% haveCallDepthChange:%u1% serial:%u8% haveSerial:%u1% } "
         "reg_value_pairs:{count:%u4% data:%dar%(count, %u4%) } statuses:{count:%u4% "
         "data:*(count)[{tcs_id:{} cacheValue:%u1% xtra:{which:%u4% data:{??union??} minor:%u4% "
         "haveMinor:%u1% callDepthChange:%u4% haveCallDepthChange:%u1% serial:%u8% "
         "haveSerial:%u1% } reg_value_pairs:{count:%u4% data:%dar%(count, %u4%) } }] } "},
        {&DBServ1_target_sendTable[14], ""},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.row->signature, c.signature) << c.row->name;
}

TEST(InterfaceTable, TheObjectCarriesTheTablesAndLabels)
{
    Recorder link;
    EXPECT_STREQ(link->groupName(), "DBServ1");
    EXPECT_EQ(link->messageCount(), 94);
    EXPECT_EQ(link->sendCount(), 25);
    // Labels join the group name with a prefix that tells the direction: msg_ for requests that
    // come in, send_ for messages that go out.
    EXPECT_STREQ(link->messageLabel(59), "DBServ1[?,?]::msg_Quit");
    EXPECT_STREQ(link->sendLabel(0), "DBServ1[?,?]::send_Abort");
    // No peer has described its fields to this object yet, so each lookup gives -1.
    for (int32_t i = 0; i < DBS1_FIELD_COUNT; ++i)
        EXPECT_EQ(link->peerFieldId(i), -1);
    EXPECT_EQ(link->defaultLocalRN(), 1);
    EXPECT_EQ(link->defaultRemoteRN(), 2);
}

}  // namespace
