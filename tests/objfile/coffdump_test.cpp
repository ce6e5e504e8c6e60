// The texts of the COFF and PE header dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "objfile/coffdump.h"

namespace {

// Checks the dump functions by the exact text they write to standard output. Printed captures that
// output around one callback and returns it as a string; the flush makes sure buffered text is
// included before the capture ends. Short outputs are compared whole, while the long header dumps
// are searched for the lines that matter or compared up to a chosen label. Functions that return a
// name are checked directly, without a capture.
std::string Printed(const std::function<void()> &print)
{
    testing::internal::CaptureStdout();
    print();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(CoffDump, FieldsAndFlagNames)
{
    // Values below 10 print in decimal only; from 10 on they print in hex, with the signed decimal
    // in brackets, so 0xFFFFFFFF shows -1. A given suffix follows a space, while a null or empty
    // one ends the line without it.
    struct Case {
        uint32_t value;
        const char *suffix;
        const char *text;
    } cases[] = {
        {7, "\n", "f_nsyms  = 7 \n"},
        {300, "\n", "f_nsyms  = 0x12c (300) \n"},
        {0x80000000u, "\n", "f_nsyms  = 0x80000000 (-2147483648) \n"},
        {9, nullptr, "f_nsyms  = 9\n"},
        {10, "", "f_nsyms  = 0xa (10)\n"},
        {0xFFFFFFFFu, "\n", "f_nsyms  = 0xffffffff (-1) \n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Printed([&] { dump_field("f_nsyms  =", c.value, c.suffix); }), c.text);
    // Names come from the highest bit down, 0x0100 before 0x0002, each on its own line after the
    // prefix. A null prefix adds nothing.
    EXPECT_EQ(Printed([] { coff_flag_names(0x0102, "\t   "); }),
              "\t   32BIT_MACHINE\n\t   EXECUTABLE_IMAGE\n");
    EXPECT_EQ(Printed([] { coff_flag_names(0x8001, nullptr); }),
              "BIG_ENDIAN\nRELOCS_STRIPPED\n");
    EXPECT_EQ(Printed([] { dump_hex64(0x140000000ull); }), "0x140000000\n");
    EXPECT_STREQ(pe_machine_name(0x14C), "I386");
    EXPECT_STREQ(pe_machine_name(0x8664), "x64");
    EXPECT_STREQ(pe_machine_name(0x1234), "UNKNOWN MACHINE");
    EXPECT_STREQ(pe_debug_type_name(2), "CODEVIEW");
    EXPECT_STREQ(pe_debug_type_name(10), "???");
}

TEST(CoffDump, CharacteristicLists)
{
    // DLL flags are listed from the low bit up, section flags from the high bit down. Alignment is
    // a number in bits 20 to 23, not separate flags: 3 gives 1 << 2 = 4 and 5 gives 1 << 4 = 16.
    // With nothing to name, a section prints REG and the others print nothing.
    struct Case {
        void (*print)(uint32_t);
        uint32_t flags;
        const char *text;
    } cases[] = {
        {pe_dll_characteristics_names, 0x8800, "(NOBIND,TERMINAL_SERVER_AWARE)"},
        {pe_dll_characteristics_names, 0x2000, "(WDM_DRIVER)"},
        {pe_dll_characteristics_names, 0, ""},
        {pe_section_characteristics_names, 0x60000020, "(READ_ACCESS,MEM_EXECUTE,CODE)"},
        {pe_section_characteristics_names, 0x00300000, "(ALIGN_4)"},
        {pe_section_characteristics_names, 0xC0500040, "(WRITE_ACCESS,READ_ACCESS,ALIGN_16,DATA)"},
        {pe_section_characteristics_names, 0, "REG"},
        {pe_subsystem_name, 3, "(WINDOWS_CUI)"},
        {pe_subsystem_name, 5, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Printed([&] { c.print(c.flags); }), c.text) << std::hex << c.flags;
}

TEST(CoffDump, Headers)
{
    coff_file_header h = {0x14C, 2, 0, 0, 12, 0, 0x0102};
    std::string out = Printed([&] { coff_dump_file_header(&h); });
    // The comparison stops before the date line. The magic appears in hex and octal: 0x14c is 5 *
    // 64 + 1 * 8 + 4, or 0514.
    EXPECT_EQ(out.substr(0, out.find("f_timdat")),
              "f_magic  = 0x14c = 0514 (I386)\nf_nscns  = 2\n");
    EXPECT_NE(out.find("f_nsyms  = 0xc (12) \nf_opthdr = 0 \nf_flags  = 0x102\n"
                       "\t   32BIT_MACHINE\n\t   EXECUTABLE_IMAGE\n"),
              std::string::npos)
        << out;

    pe_optional_header o = {};
    o.Magic = 267;
    o.MajorLinkerVersion = 14;
    o.SizeOfCode = 0x200;
    // A declared size of 80 ends the dump after the common fields. PE32 has eight lines of them;
    // PE32+, tried next, has seven because it lacks the base of data.
    out = Printed([&] { pe_dump_optional_header(&o, 80); });
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 8);
    EXPECT_EQ(out.substr(0, out.find("Data Size")),
              "Magic         = 0x10b = 0413 (PE32)\nLINK Ver      = 14.0\n"
              "Code Size     = 0x200 (512) \n");
    o.Magic = 523;
    out = Printed([&] { pe_dump_optional_header(&o, 80); });
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7);

    o.NumberOfRvaAndSizes = 17;
    o.DllCharacteristics = 0x8800;
    o.Subsystem = 2;
    // The seventeenth directory comes from the linked list, as the array holds sixteen, and is
    // printed under the title Extra.
    pe_data_directory extra = {0x1234, 8, nullptr};
    o.more = &extra;
    out = Printed([&] { pe_dump_optional_header(&o, 240); });
    EXPECT_NE(out.find("Subsystem     = 2 (WINDOWS_GUI)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DLL flags     = 0x8800 (NOBIND,TERMINAL_SERVER_AWARE)\n"),
              std::string::npos);
    EXPECT_NE(out.find("Directories   = 17\n  Exports\n    Address   = 0x00000000\n"),
              std::string::npos);
    EXPECT_NE(out.find("  Extra\n    Address   = 0x00001234\n    Size      = 0x00000008\n"),
              std::string::npos);

    pe_section_header s = {};
    // The name fills all eight bytes and leaves no room for a terminator, so the dump has to stop
    // at the field's width.
    std::memcpy(s.Name, ".textbss", 8);
    s.Characteristics = 0x60000020;
    out = Printed([&] { pe_dump_section_header(&s); });
    EXPECT_EQ(out.substr(0, 27), "Name             = .textbss");
    EXPECT_NE(out.find("Characteristics       = 0x60000020 (1610612768)\n"
                       "(READ_ACCESS,MEM_EXECUTE,CODE)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(Printed([] { pe_dump_section_header(nullptr); }), "");

    pe_debug_directory d = {0, 0, 1, 2, 2, 0x40, 0x3000, 0x1000};
    out = Printed([&] { pe_dump_debug_directory(&d); });
    EXPECT_NE(out.find("Version             = 1.2\nType                = 2 CODEVIEW\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Size of data        = 0x40 (64) \n"), std::string::npos);
}

}  // namespace
