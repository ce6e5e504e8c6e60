// Archive member headers: reading every form the readers know, the walker
// over real archives, and writing headers and long-name tables that the
// cross toolchain's archiver reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genformat.h"
#include "objfile/ar_member.h"
#include "objfile/arm_build.h"
#include "objfile/elf_builder.h"
#include "objfile/objkind.h"
#include "objfile/test_hooks.h"

namespace {

// Tests archive member headers from both sides. For reading, Header makes a header as text,
// ReadAll walks the bytes with ar_next_member, and the test compares the copies it collects. For
// writing, the module's output is compared byte by byte and also listed by the cross toolchain.
// Whole-file walks go through objfile_process_read, with callbacks that log the members in
// g_walked. The archive code keeps settings between calls, so the fixture resets them before and
// after each test.
class ArTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ar_reset();
        ar_set_forms(false, false);
    }
    void TearDown() override
    {
        ar_reset();
        ar_set_forms(false, false);
        ar_set_exit_on_error(true);
    }
    MessageCapture capture_;
};


// A 60-byte header: the name field as given (padded), the size, the end
// marker.
std::string Header(const std::string &name, int64_t size, const char *fmag = "`\n")
{
    char h[61];
    // The widths add up to the fixed header size: 16 + 12 + 6 + 6 + 8 + 10 and the 2-byte end
    // marker make 60.
    gen_snprintf(h, sizeof h, "%-16s%-12d%-6d%-6d%-8o%-10I64d%s", name.c_str(), 0, 0, 0, 0644,
                 size, fmag);
    return std::string(h, 60);
}

// The stream is rewound, so reading starts at the first byte given. The caller closes it.
FILE *Stream(const std::string &bytes)
{
    FILE *f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

struct Read {
    std::string name;
    bool slash, symbol_table;
    int64_t size;
};

// Walks bytes that start directly with a member header, without the archive's magic string. The
// walk ends when ar_next_member returns null or after a member of negative size.
std::vector<Read> ReadAll(const std::string &bytes)
{
    FILE *f = Stream(bytes);
    std::vector<Read> out;
    while (ar_member *m = ar_next_member(f, "test.a")) {
        out.push_back({m->name, m->slash, m->symbol_table, m->size});
        if (m->size < 0)
            break;
        // Contents are padded to an even length, so the seek rounds up: a size of 3 skips 4 bytes,
        // a size of 24 skips 24.
        std::fseek(f, (m->size + 1) & ~1, SEEK_CUR);
    }
    std::fclose(f);
    return out;
}

TEST_F(ArTest, MemberNamesOfTheCommonForm)
{
    // The table is 27 bytes long, so a newline pads it below. The walker uses it up itself: six
    // headers go in and five members come out.
    const std::string table = "a_very_long_member_name.o/\n";
    std::string bytes = Header("/", 4) + "abcd" + Header("// ", int64_t(table.size())) + table + "\n" +
                        Header("hello.o/", 3) + "xyz" + "\n" + Header("/0", 2) + "hi" +
                        Header("/999", 0) + Header("__.SYMDEF", 0);
    std::vector<Read> got = ReadAll(bytes);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_TRUE(got[0].symbol_table);
    EXPECT_EQ(got[1].name, "hello.o");
    EXPECT_TRUE(got[1].slash);
    EXPECT_EQ(got[1].size, 3);
    EXPECT_EQ(got[2].name, "a_very_long_member_name.o");
    EXPECT_TRUE(got[2].slash);
    EXPECT_FALSE(got[2].symbol_table);
    // Offset 999 lies outside the 27-byte table, so the name stays as it was written.
    EXPECT_EQ(got[3].name, "/999");
    EXPECT_FALSE(got[3].slash);
    EXPECT_TRUE(got[4].symbol_table);
}

TEST_F(ArTest, ElfArchiveFormNames)
{
    ar_set_forms(true, false);
    const std::string name = "a_very_long_member_nam.o/";  // 25 characters
    std::string field = name + std::string(28 - name.size(), ' ');
    // Dropping the 16-byte name field leaves the 44 bytes from the date to the end marker. They
    // can then follow names of other widths: 28, 16 and 512 bytes here.
    std::string rest = Header("x", 2).substr(16);
    // Filling the whole name buffer without a '/' still gives a name.
    std::string endless(512, 'n');
    std::string bytes = field + rest + "ok" + std::string("/") + std::string(15, ' ') + rest +
                        "ok" + endless + rest;
    std::vector<Read> got = ReadAll(bytes);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name, "a_very_long_member_nam.o");
    EXPECT_TRUE(got[1].symbol_table);
    EXPECT_EQ(got[2].name, endless);
}

TEST_F(ArTest, DamagedArchivesEndTheWalk)
{
    // With exit on error off, a damaged header ends the walk with a message the test can examine.
    ar_set_exit_on_error(false);
    std::vector<Read> got = ReadAll(Header("bad.o/", 2, "xx") + "ab");
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(MessageCapture::all().size(), 1u);
    // 0x3c is 60, the position just after the header that was read, and octal 170 is the letter x
    // of the wrong end marker.
    EXPECT_NE(MessageCapture::texts()[0].find("Unexpected chars in archive file header 'test.a' at 0x3c "
                                 "'\\170' '\\170'"),
              std::string::npos)
        << MessageCapture::texts()[0];
    MessageCapture::all().clear();
    // Following a size of -60 would seek back to the start of the same header and read it again
    // without end. ReadAll stops there, so after.o is not reached.
    got = ReadAll(Header("neg.o/", -60) + Header("after.o/", 0));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size, -60);
    ASSERT_EQ(MessageCapture::all().size(), 1u);
    EXPECT_EQ(MessageCapture::texts()[0], "neg.o has negative size (-60)");
    // A long-name table larger than the archive is refused before it is
    // allocated.
    MessageCapture::all().clear();
    got = ReadAll(Header("// ", 1000000000) + "x/\n");
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(MessageCapture::all().size(), 1u);
    EXPECT_EQ(MessageCapture::texts()[0], "error reading archive file 'test.a'");
}

TEST_F(ArTest, WritingHeadersAndTables)
{
    FILE *f = std::tmpfile();
    ar_member m = {};
    m.date = 1700000000;
    m.mode = 0644;
    m.size = 1234;
    ar_write_member_header(f, "libx.a", &m, "libfoo.o");
    // A "//" header shows only its size: the date, ids and mode stay blank, while the zero ids of
    // libfoo.o are printed as 0.
    ar_member zero = {};
    zero.size = 24;
    ar_write_member_header(f, "libx.a", &zero, "//");
    char table_text[] = "abcdefghijklmnopqrs/\n";  // 21 bytes
    // The 21 bytes are filled up with zero bytes to 24, and the header gives the padded size. It
    // therefore equals the "//" header written by hand just before.
    ar_long_name_table table = {table_text, 21};
    ar_write_long_name_table(f, "libx.a", &table, 0);
    m.uid = -5;
    ar_write_member_header64(f, "libx.a", &m, "wide.o");
    std::fflush(f);
    // Three 60-byte headers, the padded table, and one wide header of 78 bytes, whose date and
    // size fields take 20 characters each.
    std::string out(60 * 3 + 24 + 78, '\0');
    std::rewind(f);
    ASSERT_EQ(std::fread(&out[0], 1, out.size(), f), out.size());
    std::fclose(f);
    EXPECT_EQ(out.substr(0, 60), "libfoo.o/       1700000000  0     0     644     1234      `\n");
    EXPECT_EQ(out.substr(60, 60), "//                                              24        `\n");
    EXPECT_EQ(out.substr(120, 60), out.substr(60, 60));
    EXPECT_EQ(out.substr(180, 24), std::string(table_text) + std::string(3, '\0'));
    EXPECT_EQ(out.substr(204, 78),
              "wide.o/         1700000000          0     0     644     1234                `\n");
    ASSERT_EQ(MessageCapture::all().size(), 1u);
    EXPECT_EQ(MessageCapture::texts()[0], "wide.o: field uid is negative (-5) changed to 0.");

    // Up to 14 characters a name fits in the header and needs no table space. With 15 it needs 17
    // bytes: the name and the "/\n" that ends it.
    EXPECT_EQ(ar_long_name_length("abcdefghijklmn"), 0);
    EXPECT_EQ(ar_long_name_length("abcdefghijklmno"), 17);
    char buf[32];
    EXPECT_STREQ(ar_long_name_reference(buf, 42), "/42");
    char names[64] = {};
    char *end = ar_append_long_name(names, "first_long_name.o");
    end = ar_append_long_name(end, "second_long_name.o");
    ar_long_name_table t = {names, end - names};
    // The lookup ignores case. The first entry takes 17 + 2 bytes, so the second starts at 19.
    EXPECT_EQ(ar_find_long_name("SECOND_long_name.o", &t), 19);
    EXPECT_EQ(ar_find_long_name("first_long_name.o", &t), 0);
    EXPECT_EQ(ar_find_long_name("third", &t), -1);
    ar_long_name_table empty = {nullptr, 0};
    EXPECT_EQ(ar_find_long_name("x", &empty), -1);
}

// Shared by both callbacks, so it has to be cleared before each walk whose members are compared.
std::vector<std::string> g_walked;

// The 7 is an arbitrary mark: getting it back from objfile_process_read shows that the callback's
// result is passed on.
int32_t Note(FILE *, FILE *, ObjWalkContext *context)
{
    g_walked.push_back(context->display_name);
    return 7;
}

TEST_F(ArTest, WrittenArchiveListsWithTheToolchainAndWalks)
{
    const arm_build::Files &files = arm_build::Get();
    ASSERT_TRUE(files.ok);
    std::vector<uint8_t> obj = arm_build::ReadFile(files("obj.o"));
    const std::string path = files("written.a");
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("!<arch>\n", f);
    char names[64] = {};
    char *end = ar_append_long_name(names, "a_very_long_member_name.o");
    ar_long_name_table table = {names, end - names};
    // The table must come before the members that refer to it. The first member is then named
    // "/0", the table offset of its long name.
    ar_write_long_name_table(f, path.c_str(), &table, 0);
    ar_member m = {};
    m.mode = 0644;
    m.size = static_cast<int64_t>(obj.size());
    char ref[24];
    ar_write_member_header(f, path.c_str(), &m, ar_long_name_reference(ref, 0));
    std::fwrite(obj.data(), 1, obj.size(), f);
    // An odd-sized object needs a padding byte, or the next header would not start at an even
    // offset.
    if (obj.size() & 1)
        std::fputc('\n', f);
    ar_write_member_header(f, path.c_str(), &m, "short.o");
    std::fwrite(obj.data(), 1, obj.size(), f);
    std::fclose(f);
    EXPECT_EQ(arm_build::Capture("arm-none-eabi-ar t " + path),
              "a_very_long_member_name.o\nshort.o\n");

    g_walked.clear();
    objfile_set_reader(OBJ_SLOT_ELF, Note);
    EXPECT_EQ(objfile_process_read(path.c_str()), 7);
    EXPECT_EQ(g_walked, (std::vector<std::string>{path + "(a_very_long_member_name.o)",
                                                  path + "(short.o)"}));
    g_walked.clear();
    EXPECT_EQ(objfile_process_read(files("lib.a").c_str()), 7);
    EXPECT_EQ(g_walked, (std::vector<std::string>{files("lib.a") + "(obj.o)",
                                                  files("lib.a") + "(a_very_long_member_name.o)"}));
    g_walked.clear();
    EXPECT_EQ(objfile_process_read(files("obj.o").c_str()), 7);
    EXPECT_EQ(g_walked, (std::vector<std::string>{files("obj.o")}));
    objfile_set_reader(OBJ_SLOT_ELF, nullptr);
    // With no reader in the ELF slot, the same object file gives -1.
    EXPECT_EQ(objfile_process_read(files("obj.o").c_str()), -1);
}

// Left-aligned decimal text filled with spaces. The width must be at least the number of digits,
// since the padding length is an unsigned difference.
std::string Field(int64_t value, int width)
{
    std::string s = std::to_string(value);
    return s + std::string(static_cast<size_t>(width) - s.size(), ' ');
}

// An AIX small archive: file header, then members at the given offsets,
// each chained to the next offset given.
std::string AixMember(const std::string &name, const std::string &contents, int64_t next,
                      int64_t name_length = -1)
{
    // A negative length stands for the real one. Passing another value makes a header whose length
    // field disagrees with its name.
    if (name_length < 0)
        name_length = static_cast<int64_t>(name.size());
    std::string h = Field(static_cast<int64_t>(contents.size()), 12) + Field(next, 12) +
                    Field(0, 12) + Field(0, 12) + Field(0, 12) + Field(0, 12) + Field(644, 12) +
                    Field(name_length, 4) + name;
    // An odd name gets a zero byte so that the end marker starts at an even offset. For one.o that
    // is 88 + 5 + 1 + 2 bytes before the contents.
    if (name.size() & 1)
        h += '\0';
    return h + "`\n" + contents;
}

// Logs the bare member name, where Note logs the archive path with the member in brackets.
int32_t NoteAix(FILE *, FILE *, ObjWalkContext *context)
{
    g_walked.push_back(context->object_name);
    return 1;
}

TEST_F(ArTest, AixMembersAndChainsThatDoNotMoveOn)
{
    // The file header is the 8-byte magic string and five 12-character fields, 68 bytes in all.
    const int64_t first = 68;
    std::string m1 = AixMember("one.o", "1111", 0);
    const int64_t second = first + static_cast<int64_t>(m1.size());
    // The member is built twice because its link needs its own size. Fields have fixed widths, so
    // the size stays 100 and the second member starts at 168.
    m1 = AixMember("one.o", "1111", second);
    std::string m2 = AixMember("two.o", "22", first);  // points back
    std::string file = "<aiaff>\n" + Field(0, 12) + Field(0, 12) + Field(first, 12) +
                       Field(second, 12) + Field(0, 12) + m1 + m2;
    ASSERT_EQ(file.size(), 68 + m1.size() + m2.size());
    TempFile archive(std::vector<uint8_t>(file.begin(), file.end()), "ostrix_aix");
    g_walked.clear();
    // The members hold plain digits and not ELF images, so they go to the default slot.
    objfile_set_reader(OBJ_SLOT_DEFAULT, NoteAix);
    EXPECT_EQ(objfile_process_read(archive.path.c_str()), 1);
    objfile_set_reader(OBJ_SLOT_DEFAULT, nullptr);
    // The second member links back to the first, yet each is visited once: the walk ends when an
    // offset does not move forward.
    EXPECT_EQ(g_walked, (std::vector<std::string>{"one.o", "two.o"}));

    // A name length below the two characters the header holds is refused.
    std::string bad = AixMember("x", "", 0, 1);
    FILE *f = Stream(bad);
    aix_member_header h;
    EXPECT_EQ(aix_read_member(f, 0, &h), nullptr);
    std::fclose(f);
    f = Stream(AixMember("named.o", "abc", 0));
    char *name = aix_read_member(f, 0, &h);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "named.o");
    char contents[4] = {};
    // The call leaves the stream at the contents, past the padding of the 7-character name. The
    // returned name belongs to the caller, who frees it.
    ASSERT_EQ(std::fread(contents, 1, 3, f), 3u);
    EXPECT_STREQ(contents, "abc");
    gen_free_hook(name);
    std::fclose(f);
}

}  // namespace
