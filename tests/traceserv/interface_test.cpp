// The trace collector's interface as the generated tables give it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "traceserv/traceserv1_iface.h"

namespace {

// Compares the generated message and field tables with literal values written out here, so a
// change in order, count, kind or signature text shows up as a failed expectation. The tests only
// read the tables; no packet or transport is involved. One test covers the field names and their
// ids. The other goes through the kinds of both message directions and then the exact signatures
// of eight chosen messages.
TEST(TraceInterfaceTable, FieldNamesInByteOrder)
{
    ASSERT_EQ(TS1_FIELD_COUNT, 274);
    EXPECT_STREQ(TraceServ1FieldNames[0], "ETMConfig");
    EXPECT_STREQ(TraceServ1FieldNames[TS1_FIELD_COUNT - 1], "value");
    // Byte order puts capitals before the underscore ('A' is 0x41, 'T' is 0x54, '_' is 0x5F), so
    // dataAddrBits and dataTrace both sort ahead of data_is_valid. A sort that ignores case or
    // follows a locale could give other ids.
    EXPECT_LT(TS1_F_dataAddrBits, TS1_F_data_is_valid);
    EXPECT_EQ(TS1_F_data_is_valid, TS1_F_dataTrace + 1);
    // The strict comparison also rules out a name that appears twice. It starts at 1 because each
    // name is compared with the one before it.
    for (int32_t i = 1; i < TS1_FIELD_COUNT; ++i)
        EXPECT_LT(strcmp(TraceServ1FieldNames[i - 1], TraceServ1FieldNames[i]), 0) << i;
}

TEST(TraceInterfaceTable, MessagesKindsAndSignatures)
{
    ASSERT_EQ(TS1_RECV_COUNT, 22);
    ASSERT_EQ(TS1_SEND_COUNT, 11);
    // The position in the list is the message number. Of the messages whose signatures are
    // compared below, those of kind 1 have a reply part after the bar, and the one of kind 2 has
    // none.
    const uint32_t recvKinds[TS1_RECV_COUNT] = {1, 1, 2, 2, 1, 1, 1, 1, 1, 2, 6,
                                                1, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1};
    for (int32_t i = 0; i < TS1_RECV_COUNT; ++i) {
        EXPECT_EQ(TraceServ1_dbserver_msgTable[i].kind, recvKinds[i]) << i;
        // Number and index must agree, because a message number is used directly as an index into
        // the table.
        EXPECT_EQ(TraceServ1_dbserver_msgTable[i].number, static_cast<uint32_t>(i));
    }
    EXPECT_STREQ(TraceServ1_dbserver_msgTable[10].name, "TraceSessionEnding");
    const uint32_t sendKinds[TS1_SEND_COUNT] = {2, 2, 1, 2, 6, 1, 2, 1, 2, 6, 1};
    for (int32_t i = 0; i < TS1_SEND_COUNT; ++i)
        EXPECT_EQ(TraceServ1_dbserver_sendTable[i].kind, sendKinds[i]) << i;

    // The entry is a reference, so each case looks at the table itself. In a signature the request
    // fields stand before the bar and the reply fields after it, and an array names its count
    // field, as in data:%dar%(length, %u1%). The trailing space belongs to the text.
    struct {
        const STPMessageEntry &entry;
        const char *name;
        const char *signature;
    } cases[] = {
        {TraceServ1_dbserver_msgTable[0], "ReadMemory64",
         "pid:%u4% addr:%u8% | retcode:%u1% value:%u8% "},
        {TraceServ1_dbserver_msgTable[7], "TraceGetOpcodes",
         "id:%u4% space:%u4% address:%u4% address64:%u8% | start:%u4% start64:%u8% "
         "length:%u4% data:%dar%(length, %u1%) "},
        {TraceServ1_dbserver_msgTable[14], "TraceSetTargetData",
         "id:%u4% data:{arch:%u4% u:{??union??} collect_when_target_halts:%u1% "
         "collect_when_buffer_fills:%u1% } traceserv_supports_generic_config:%u1% | "
         "result:%u4% "},
        {TraceServ1_dbserver_msgTable[21], "TraceVMGetRegisters",
         "id:%u4% packet:%u4% | reg_nums:{count:%u4% data:%dar%(count, %u4%) } "
         "reg_vals:{count:%u4% data:%dar%(count, %u4%) } "},
        {TraceServ1_dbserver_sendTable[0], "TraceBufferStatus", "id:%u4% percent:%u4% "},
        {TraceServ1_dbserver_sendTable[2], "TraceCreateSynchronizer",
         "syncarch:%u4% | id:%u4% "},
        {TraceServ1_dbserver_msgTable[4], "TraceGetConfigItems",
         "id:%u4% | result:%u4% items:{num:%u4% items:*(num)[{type:%u4% hidden:%u1% "
         "temporary:%u1% disabled:%u1% name:%str% config_name:%str% help_key:%str% "
         "parent:%str% requires_name:%str% requires_value:%str% default_value:%str% "
         "value:%str% num_choices:%u4% choices:*(num_choices)[%str%] num_choice_ints:%u4% "
         "choice_ints:%dar%(num_choice_ints, %u4%) scope:%u4% }] gui_label:%str% "
         "config_file_child_tree_name:%str% help_key:%str% } "},
        {TraceServ1_dbserver_msgTable[6], "TraceGetHardwareCaps",
         "id:%u4% supports_generic_config:%u1% | result:%u4% data:{arch:%u4% "
         "data_is_valid:%u1% buffer_size_bytes:%u1% buffer_size_configurable:%u1% "
         "buffer_size_known:%u1% supports_generic_config:%u1% supports_retrieve_more:%u1% "
         "supports_collect_while_retrieving:%u1% supports_enable_without_clearing:%u1% "
         "can_disable_incremental_retrieve:%u1% uses_new_backward_retrieval_method:%u1% "
         "has_dbserv_packet_size:%u1% dbserv_packet_size:%u4% min_raw_trace_alignment:%u4% "
         "buffer_size_max:%u4% buffer_size_max_64:%u8% identifier:%ar%(32, %u1%) "
         "u:{??union??} } "},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(c.entry.name, c.name);
        EXPECT_STREQ(c.entry.signature, c.signature) << c.name;
    }
}

}  // namespace
