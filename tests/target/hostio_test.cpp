// Host I/O through the dispatcher in a scratch directory: files, directories,
// descriptors, attributes, listings, the target runtime's flag and error
// numbers, and the bounds on what the target hands over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "platform/plattargetio.h"
#include "syscall_fixture.h"

namespace {

// Call numbers.
enum : uint32_t {
    kRead = 0, kWrite = 1, kOpen = 4, kClose = 5, kCreat = 6, kLseek = 7, kUnlink = 8,
    kRename = 9, kAccess = 11, kModTime = 16, kFcntl = 18, kRemap = 19, kAttr = 24,
    kFsync = 28, kGetdents = 29, kMkdir = 30, kRmdir = 31, kRunMode = 32,
};

// The target runtime's open flags.
const uint32_t O_W_CREAT_TRUNC = TARGET_O_WRONLY | TARGET_O_CREAT | TARGET_O_TRUNC;

class HostIoTest : public SyscallFixture {
protected:
    std::string FileText(const std::string &name)
    {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void MakeFile(const std::string &name, const std::string &text)
    {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    bool Exists(const std::string &name) { return std::filesystem::exists(dir_ + "/" + name); }

    int32_t OpenFile(const std::string &name, uint32_t flags, uint32_t mode = 0644)
    {
        const CallResult r = Host(kOpen, Path(name), flags, mode);
        EXPECT_FALSE(r.error) << name << " errno " << r.value;
        return r.error ? -1 : (int32_t)r.value;
    }

    // Names in the listing of a getdents buffer of n records of r bytes and
    // field width w (big-endian target).
    std::vector<std::pair<uint32_t, std::string>> Records(uint32_t at, uint32_t n, uint32_t w,
                                                          uint32_t r)
    {
        std::vector<std::pair<uint32_t, std::string>> out;
        for (uint32_t i = 0; i < n; ++i) {
            const std::string rec = Get(at + i * r, r);
            uint32_t kind = 0;
            for (uint32_t b = 0; b < w; ++b)
                kind = (kind << 8) | (uint8_t)rec[b];
            out.emplace_back(kind, std::string(rec.c_str() + 2 * w));
        }
        return out;
    }
};

TEST_F(HostIoTest, FilesRoundTrip)
{
    // creat, write, close.
    const CallResult c = Host(kCreat, Path("a.txt"), 0600);
    ASSERT_FALSE(c.error);
    const int32_t fd = (int32_t)c.value;
    Put(kBuffer, "hello, world");
    EXPECT_EQ(Host(kWrite, fd, kBuffer, 12).value, 12);
    EXPECT_EQ(Host(kClose, fd).value, 0);
    EXPECT_EQ(FileText("a.txt"), "hello, world");

    // open for reading, lseek, read.
    const int32_t in = OpenFile("a.txt", TARGET_O_RDONLY | TARGET_O_BINARY);
    EXPECT_EQ(Host(kLseek, in, 7, SEEK_SET).value, 7);
    const CallResult r = Host(kRead, in, kBuffer + 0x100, 100);
    EXPECT_EQ(r.value, 5);
    EXPECT_EQ(Get(kBuffer + 0x100, 5), "world");
    EXPECT_EQ(Host(kRead, in, kBuffer + 0x100, 100).value, 0);  // end of file
    EXPECT_EQ(Host(kLseek, in, (uint32_t)-5, SEEK_END).value, 7);
    EXPECT_EQ(Host(kClose, in).value, 0);
    // Closed: the descriptor is gone for the target.
    const CallResult gone = Host(kRead, in, kBuffer, 1);
    EXPECT_TRUE(gone.error);
    EXPECT_EQ(gone.value, 9);

    // rename and unlink.
    EXPECT_EQ(Host(kRename, Path("a.txt"), Path("b.txt")).value, 0);
    EXPECT_FALSE(Exists("a.txt"));
    EXPECT_EQ(FileText("b.txt"), "hello, world");
    EXPECT_EQ(Host(kUnlink, Path("b.txt")).value, 0);
    EXPECT_FALSE(Exists("b.txt"));

    // mkdir and rmdir.
    EXPECT_EQ(Host(kMkdir, Path("d"), 0755).value, 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/d"));
    EXPECT_EQ(Host(kRmdir, Path("d")).value, 0);
    EXPECT_FALSE(Exists("d"));
}

TEST_F(HostIoTest, OpenFlagsAreTheTargetRuntimes)
{
    // Create, truncate, exclusive, append in the runtime's numbering.
    int32_t fd = OpenFile("f", O_W_CREAT_TRUNC);
    Put(kBuffer, "12345");
    Host(kWrite, fd, kBuffer, 5);
    Host(kClose, fd);
    fd = OpenFile("f", TARGET_O_WRONLY | TARGET_O_APPEND);
    Host(kWrite, fd, kBuffer, 2);
    Host(kClose, fd);
    EXPECT_EQ(FileText("f"), "1234512");
    fd = OpenFile("f", O_W_CREAT_TRUNC | TARGET_O_TEXT);
    Host(kClose, fd);
    EXPECT_EQ(FileText("f"), "");

    const CallResult excl = Host(kOpen, Path("f"), O_W_CREAT_TRUNC | TARGET_O_EXCL, 0644);
    EXPECT_TRUE(excl.error);
    EXPECT_EQ(excl.value, 17);  // EEXIST

    // The mode reaches the host.
    fd = OpenFile("m", TARGET_O_WRONLY | TARGET_O_CREAT, 0640);
    Host(kClose, fd);
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~0u & 0777);

    // The name's length may come in the mode word instead of a NUL.
    Put(kStrings + 0x800, dir_ + "/mXYZ");
    const CallResult by_length =
        Host(kOpen, kStrings + 0x800, TARGET_O_RDONLY, ((uint32_t)dir_.size() + 2) << 16);
    EXPECT_FALSE(by_length.error) << by_length.value;
    Host(kClose, (uint32_t)by_length.value);

    // A shorter form has no mode word: the file is opened as named.
    const CallResult three = Call(0x30004, Path("m"), TARGET_O_RDONLY);
    EXPECT_FALSE(three.error);
    Host(kClose, (uint32_t)three.value);
}

TEST_F(HostIoTest, HostErrorsArriveInTheRuntimesNumbering)
{
    struct Case {
        const char *what;
        std::function<CallResult()> call;
        int64_t error;
    };
    std::filesystem::create_directory(dir_ + "/full");
    MakeFile("full/x", "x");
    const std::vector<Case> cases = {
        {"missing file", [&] { return Host(kOpen, Path("nope"), TARGET_O_RDONLY, 0); }, 2},
        {"directory not empty", [&] { return Host(kRmdir, Path("full")); }, 41},
        {"rename of a missing file", [&] { return Host(kRename, Path("nope"), Path("x")); }, 2},
        {"unknown call", [&] { return Host(2); }, 22},
        {"unknown call above 33", [&] { return Host(40); }, 22},
        {"bad descriptor", [&] { return Host(kWrite, 77, kBuffer, 1); }, 9},
        {"remap", [&] { return Host(kRemap, 1, 2, 3); }, 40},
        {"run mode without a debugger", [&] { return Host(kRunMode, 0, kBuffer, 3); }, 22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CallResult r = c.call();
        EXPECT_TRUE(r.error);
        EXPECT_EQ(r.value, c.error);
    }
}

TEST_F(HostIoTest, StandardDescriptors)
{
    Put(kBuffer, "to stdout\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Host(kWrite, 1, kBuffer, 10).value, 10);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\n");

    // Wrong directions fail with an error number.
    for (const CallResult &r : {Host(kWrite, 0, kBuffer, 1), Host(kRead, 1, kBuffer, 1),
                                Host(kRead, 2, kBuffer, 1)}) {
        EXPECT_TRUE(r.error);
        EXPECT_EQ(r.value, 9);
    }
    // Closing 1 only takes it from the target.
    EXPECT_EQ(Host(kClose, 1).value, 0);
    const CallResult after = Host(kWrite, 1, kBuffer, 1);
    EXPECT_TRUE(after.error);
    EXPECT_EQ(after.value, 9);
    EXPECT_NE(fcntl(1, F_GETFD), -1);
}

TEST_F(HostIoTest, DirectoryDescriptors)
{
    MakeFile("ab", "");
    std::filesystem::create_directory(dir_ + "/sub");
    auto listing = [this] {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir_))
            names.insert(entry.path().filename().string());
        return names;
    };
    const std::set<std::string> before = listing();
    const CallResult o = Host(kOpen, Str(dir_), TARGET_O_RDONLY, 0);
    ASSERT_FALSE(o.error);
    const int32_t fd = (int32_t)o.value;

    const CallResult rd = Host(kRead, fd, kBuffer, 10);
    EXPECT_TRUE(rd.error);
    EXPECT_EQ(rd.value, 21);  // is a directory

    // Four records of 32 bytes, 4-byte fields.
    const uint32_t layout = (32u << 16) | (4u << 8) | 4u;
    const CallResult g = Host(kGetdents, fd, kBuffer, layout);
    EXPECT_EQ(g.value, 4 * 32);
    const auto recs = Records(kBuffer, 4, 4, 32);
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {4, "."}, {4, ".."}, {8, "ab"}, {4, "sub"}};
    EXPECT_EQ(recs, expected);
    EXPECT_EQ(Host(kGetdents, fd, kBuffer, layout).value, 0);

    // A rewind starts the listing again.
    EXPECT_EQ(Host(kLseek, fd, 0, SEEK_SET).value, 0);
    EXPECT_EQ(Host(kGetdents, fd, kBuffer, (32u << 16) | (4u << 8) | 1u).value, 32);
    EXPECT_EQ(Records(kBuffer, 1, 4, 32)[0].second, ".");
    // Only offset 0 is a rewind.
    const CallResult seek = Host(kLseek, fd, 5, SEEK_SET);
    EXPECT_TRUE(seek.error);
    EXPECT_EQ(seek.value, 21);

    // getdents on a file, and on a console descriptor.
    const int32_t file = OpenFile("ab", TARGET_O_RDONLY);
    EXPECT_EQ(Host(kGetdents, file, kBuffer, layout).value, 20);
    EXPECT_EQ(Host(kGetdents, 1, kBuffer, layout).value, 20);  // not a directory either
    Host(kClose, file);

    // Closing removes the placeholder file.
    EXPECT_EQ(Host(kClose, fd).value, 0);
    const std::set<std::string> after = listing();
    EXPECT_EQ(before, after);
}

TEST_F(HostIoTest, GetdentsRecordLayout)
{
    std::filesystem::create_directory(dir_ + "/one");
    MakeFile("one/ab", "");
    const int32_t fd = (int32_t)Host(kOpen, Path("one"), 0, 0).value;
    // Records of 16 bytes, fields of 4 bytes, 2 entries: "." and "..".
    EXPECT_EQ(Host(kGetdents, fd, kBuffer, 0x00100402).value, 32);
    // Then "ab": kind 8, length 3, the name with its NUL in the third field.
    Put(kBuffer, std::string(32, '\x55'));
    EXPECT_EQ(Host(kGetdents, fd, kBuffer, 0x00100402).value, 16);
    EXPECT_EQ(Get(kBuffer, 16), std::string("\0\0\0\x08\0\0\0\x03" "ab\0\0\0\0\0\0", 16));
    // The rest of the buffer (the second record) is written as zeros.
    EXPECT_EQ(Get(kBuffer + 16, 16), std::string(16, '\0'));

    // A name longer than a record keeps what fits, without its NUL.
    std::filesystem::create_directory(dir_ + "/two");
    MakeFile("two/longname", "");
    const int32_t fd2 = (int32_t)Host(kOpen, Path("two"), 0, 0).value;
    Host(kGetdents, fd2, kBuffer, 0x000C0402);  // 12-byte records: 4 name bytes
    Host(kGetdents, fd2, kBuffer, 0x000C0401);
    EXPECT_EQ(Get(kBuffer, 12), std::string("\0\0\0\x08\0\0\0\x04long", 12));

    // Impossible layouts are refused.
    for (uint32_t bad : {0x00100002u, 0x00100902u, 0x00070402u}) {
        const CallResult r = Host(kGetdents, fd, kBuffer, bad);
        EXPECT_TRUE(r.error) << std::hex << bad;
        EXPECT_EQ(r.value, 22);
    }
}

TEST_F(HostIoTest, DescriptorsThatSupportLittle)
{
    const int32_t fd = OpenFile("f", O_W_CREAT_TRUNC);
    const CallResult f = Host(kFcntl, fd);
    EXPECT_TRUE(f.error);
    EXPECT_EQ(f.value, 22);
    EXPECT_EQ(Host(kFsync, fd).value, 0);
    EXPECT_EQ(Host(kAccess, Path("f"), 2).value, 0);
    const CallResult acc = Host(kAccess, Path("none"), 0);
    EXPECT_TRUE(acc.error);
    EXPECT_EQ(acc.value, 2);
    Host(kClose, fd);
}

TEST_F(HostIoTest, AttributesBySelector)
{
    MakeFile("f", "0123456789");
    chmod((dir_ + "/f").c_str(), 0640);
    const int32_t fd = OpenFile("f", TARGET_O_RDWR);

    // Read by descriptor: size then mode, 4 bytes each, big-endian target.
    EXPECT_EQ(Call(0x40018, fd, kBuffer, 0x304).value, 8);
    EXPECT_EQ(Get(kBuffer, 8), std::string("\0\0\0\x0a\0\0\x81\xa0", 8));
    // Read by name, mode only, 2 bytes.
    EXPECT_EQ(Call(0x40019, Path("f"), kBuffer, 0x202).value, 2);
    EXPECT_EQ(Get(kBuffer, 2), std::string("\x81\xa0", 2));
    // A directory's mode carries 0x4000.
    EXPECT_EQ(Call(0x40019, Str(dir_), kBuffer, 0x204).value, 4);
    EXPECT_EQ((uint8_t)Get(kBuffer + 2, 1)[0] & 0xF0, 0x40);

    // Set size by descriptor, mode by name: the result of the change made;
    // with nothing selected, the byte count.
    Put(kBuffer, std::string("\0\0\0\x04", 4));
    EXPECT_EQ(Call(0x4001A, fd, kBuffer, 0x104).value, 0);
    EXPECT_EQ(Call(0x4001A, fd, kBuffer, 0x3).value, 0);
    EXPECT_EQ(Call(0x4001A, fd, kBuffer, 0x403).value, 3);
    EXPECT_EQ(FileText("f"), "0123");
    Put(kBuffer, std::string("\0\0\x01\xed", 4));
    EXPECT_EQ(Call(0x4001B, Path("f"), kBuffer, 0x204).value, 0);
    struct stat st;
    stat((dir_ + "/f").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // A mode by descriptor is refused; so are the console descriptors.
    const CallResult mode_fd = Call(0x4001A, fd, kBuffer, 0x204);
    EXPECT_TRUE(mode_fd.error);
    EXPECT_EQ(mode_fd.value, 22);
    const CallResult console = Call(0x40018, 1, kBuffer, 0x104);
    EXPECT_TRUE(console.error);
    EXPECT_EQ(console.value, 22);
    // A width above 8.
    EXPECT_EQ(Call(0x40018, fd, kBuffer, 0x109).value, 22);
    // A size change that fails is reported even when the mode change works.
    Put(kBuffer, std::string("\xff\xff\xff\xff\0\0\x01\xa4", 8));
    const CallResult both = Call(0x4001B, Path("f"), kBuffer, 0x304);
    EXPECT_TRUE(both.error);
    EXPECT_EQ(both.value, 22);
    Host(kClose, fd);
}

TEST_F(HostIoTest, ModificationTime)
{
    MakeFile("f", "x");
    struct stat st;
    stat((dir_ + "/f").c_str(), &st);
    EXPECT_EQ(Host(kModTime, Path("f")).value, (int64_t)(int32_t)st.st_mtime);
    const CallResult missing = Host(kModTime, Path("none"));
    EXPECT_FALSE(missing.error);
    EXPECT_GE(missing.value, (int64_t)(int32_t)st.st_mtime);
}

TEST_F(HostIoTest, LengthsFromTheTargetAreBounded)
{
    // A name without its NUL within the limit.
    Put(kStrings, std::string(0x5000, 'a'));
    const CallResult long_name = Host(kOpen, kStrings, TARGET_O_RDONLY, 0);
    EXPECT_TRUE(long_name.error);
    EXPECT_EQ(long_name.value, 38);  // ENAMETOOLONG
    // A name in memory that does not exist.
    const CallResult unmapped = Host(kUnlink, 0x7FFF0000);
    EXPECT_TRUE(unmapped.error);
    EXPECT_EQ(unmapped.value, 14);

    // A write of more than the target has: data go out in bounded pieces,
    // and the call reports what went out before memory ran out.
    const int32_t fd = OpenFile("w", O_W_CREAT_TRUNC);
    const CallResult partial = Host(kWrite, fd, kBuffer, 0xFFFFFFFF);  // cut to 0x7FFFFFFF
    EXPECT_FALSE(partial.error);
    EXPECT_EQ(partial.value, 0x10000);
    EXPECT_EQ(FileText("w").size(), 0x10000u);
    // Also where memory runs out within a piece.
    const CallResult tail = Host(kWrite, fd, 0x2FFF0, 0x20);
    EXPECT_FALSE(tail.error);
    EXPECT_EQ(tail.value, 0x10);
    EXPECT_EQ(FileText("w").size(), 0x10010u);
    // Nothing readable at all: an error.
    const CallResult w = Host(kWrite, fd, 0x30000, 0x20);
    EXPECT_TRUE(w.error);
    EXPECT_EQ(w.value, 14);
    Host(kClose, fd);

    // A read into memory that does not exist.
    MakeFile("r", "data");
    const int32_t in = OpenFile("r", TARGET_O_RDONLY);
    const CallResult r = Host(kRead, in, 0x7FFF0000, 4);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(r.value, 14);
    Host(kClose, in);

    // A large file is read in full through the bounded buffer.
    MakeFile("big", std::string(0xC000, 'z') + "END");
    const int32_t big = OpenFile("big", TARGET_O_RDONLY);
    EXPECT_EQ(Host(kRead, big, kBuffer, 0xC003).value, 0xC003);
    EXPECT_EQ(Get(kBuffer + 0xC000, 3), "END");
    Host(kClose, big);
}

// A call reads only the memory the program has. With allocate-on-access
// a write goes out up to the first page that nothing made, and the call
// answers what went out; it makes no page, neither there nor for a
// zero-filled section, whose pages read as its fill.
TEST_F(HostIoTest, AWriteTakesOnlyTheMemoryTheProgramHas)
{
    sim_state.alloc_on_access = true;
    AddZeroFillRange(0x50000000, 0x2000, 0);
    Put(0x2FFF0, "0123456789abcdef");
    const int32_t fd = OpenFile("w", O_W_CREAT_TRUNC);
    const struct {
        uint32_t buffer;
        uint32_t count;
        bool error;
        int64_t value;  // written, or the error number
        size_t file;    // the file's length after it
    } cases[] = {
        {0x2FFF0, 0x10000, false, 0x10, 0x10},         // up to the end of the pages
        {0x2FFF0, 0x7FFFFFFF, false, 0x10, 0x20},      // the same from 2 GiB
        {0x40000000, 0x1000, true, 14, 0x20},          // nothing made there
        {0x50000000, 0x2000, false, 0x2000, 0x2020},   // a zero-filled section
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Hex(c.buffer));
        const CallResult r = Host(kWrite, fd, c.buffer, c.count);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(FileText("w").size(), c.file);
    }
    Host(kClose, fd);
    EXPECT_EQ(FileText("w").substr(0, 32), "0123456789abcdef0123456789abcdef");
    for (uint32_t address : {0x30000u, 0x40000000u, 0x50000000u, 0x50001000u})
        EXPECT_FALSE(IsPageAllocated(address)) << Hex(address);
}

// Memory the program owns but has touched only in part (a block of its
// heap, a local array in its stack area) goes out whole, the untouched
// part as zeros, and no page is made for it; a write that runs past the
// heap's top, within that top's page, goes out to the last byte the
// program owns and answers the rest as not written.
TEST_F(HostIoTest, AWriteTakesTheProgramsMemoryThatItNeverTouched)
{
    sim_state.alloc_on_access = true;
    sim_state.heap_base = 0x60000000;
    sim_state.heap_limit = 0x60020010;
    sim_state.stack_area_bottom = 0x70000000;
    sim_state.stack_area_top = 0x70010000;
    fill_page(0x60000000, 0);
    Put(0x60000000, "heap");
    fill_page(0x7000F000, 0);
    Put(0x7000FFFC, "tops");
    const uint32_t pages = sim_process.page_count32;
    const int32_t fd = OpenFile("w", O_W_CREAT_TRUNC);
    const struct {
        uint32_t buffer;
        uint32_t count;
        int64_t written;
        std::string starts, ends;  // the bytes of the file it added
    } cases[] = {
        {0x60000000, 0x20000, 0x20000, "heap", std::string(4, '\0')},
        {0x60020000, 0x100, 0x10, std::string(4, '\0'), std::string(4, '\0')},
        {0x70000000, 0x10000, 0x10000, std::string(4, '\0'), "tops"},
    };
    size_t length = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(Hex(c.buffer));
        const CallResult r = Host(kWrite, fd, c.buffer, c.count);
        EXPECT_FALSE(r.error);
        EXPECT_EQ(r.value, c.written);
        const std::string file = FileText("w");
        ASSERT_EQ(file.size(), length + (size_t)c.written);
        EXPECT_EQ(file.substr(length, 4), c.starts);
        EXPECT_EQ(file.substr(file.size() - 4), c.ends);
        EXPECT_EQ(file.find_first_not_of('\0', length + 4), c.ends == "tops" ? file.size() - 4
                                                                            : std::string::npos);
        length = file.size();
    }
    // Nothing past the stack area's top.
    const CallResult above = Host(kWrite, fd, 0x70010000, 0x10);
    EXPECT_TRUE(above.error);
    EXPECT_EQ(above.value, 14);
    Host(kClose, fd);
    EXPECT_EQ(sim_process.page_count32, pages);
}

// A buffer or a name that runs past the top of the address space is
// refused whole (EFAULT), also where its first bytes would fit: nothing is
// read or written on at address 0, and the file keeps its position.
TEST_F(HostIoTest, ABufferPastTheTopOfTheAddressSpaceIsRefused)
{
    for (uint32_t a = 0xFFFF0000u; a != 0; a += page())
        fill_page(a, 'T');
    fill_page(0, 'Z');
    raw(0x10) = 0;  // where a name wrapped round would end
    MakeFile("r", std::string(64, 'r'));
    const int32_t in = OpenFile("r", TARGET_O_RDONLY);
    const int32_t out = OpenFile("w", O_W_CREAT_TRUNC);
    const struct {
        uint32_t call, p1, p2, p3;
    } cases[] = {
        {kWrite, (uint32_t)out, 0xFFFFFFF0, 64},
        {kWrite, (uint32_t)out, 0xFFFF0000, 0x20000},  // past the top in its second piece
        {kRead, (uint32_t)in, 0xFFFFFFF0, 64},
        {kUnlink, 0xFFFFFFF0, 0, 0},
        {kOpen, 0xFFFFFFF0, TARGET_O_RDONLY, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "call " << c.call << ", " << Hex(c.p1) << ", "
                                        << Hex(c.p2) << ", " << Hex(c.p3));
        const CallResult r = Host(c.call, c.p1, c.p2, c.p3);
        EXPECT_TRUE(r.error);
        EXPECT_EQ(r.value, 14);
    }
    EXPECT_EQ(Get(0xFFFFFFF0, 16), std::string(16, 'T'));
    EXPECT_EQ(Get(0, 0x10), std::string(0x10, 'Z'));
    EXPECT_EQ(Get(0x11, 0x2F), std::string(0x2F, 'Z'));
    EXPECT_EQ(FileText("w").size(), 0u);
    EXPECT_EQ(Host(kRead, in, kBuffer, 64).value, 64);
    EXPECT_EQ(Get(kBuffer, 64), std::string(64, 'r'));
    Host(kClose, in);
    Host(kClose, out);
}

TEST_F(HostIoTest, TheRequestNeedsArgumentWords)
{
    TCS_ID thread = TcsIdFromPid(17);
    EXPECT_EQ(HostIoCall(SimHostIoContext(), thread, nullptr, 0), -100);
}

TEST_F(HostIoTest, ContextSetUpAndReset)
{
    HostIoContext ctx;
    InitHostIoContext(&ctx, "/a/./b/../c", 1, 1, 4);
    EXPECT_EQ(ctx.cwd, "/a/c");
    EXPECT_EQ(ctx.stdin_fd, 0);
    EXPECT_EQ(ctx.stderr_fd, 2);
    ASSERT_TRUE(ctx.files);
    EXPECT_EQ(ctx.files->size(), 3u);
    ResetHostIoContext(&ctx);
    EXPECT_EQ(ctx.files->size(), 3u);
    EXPECT_EQ(ctx.stdout_fd, -1);
    EXPECT_EQ(ctx.cwd, "/a/c");
    DestroyHostIoContext(&ctx);
    EXPECT_FALSE(ctx.files);
    EXPECT_EQ(fcntl(0, F_GETFD) != -1, true);

    uint8_t flag = 0;
    SetHostIoNotifyFlag(&flag);
    Host(14);
    EXPECT_EQ(flag, 1);
    ClearHostIoNotifyFlag();
}

TEST(TargetRuntimeNumbers, OpenFlagsMapToTheHost)
{
    struct Case {
        uint32_t target;
        int32_t host;
    };
    const Case cases[] = {
        {TARGET_O_RDONLY, O_RDONLY},
        {TARGET_O_WRONLY, O_WRONLY},
        {TARGET_O_RDWR, O_RDWR},
        {TARGET_O_WRONLY | TARGET_O_APPEND, O_WRONLY | O_APPEND},
        {TARGET_O_RDWR | TARGET_O_CREAT | TARGET_O_TRUNC | TARGET_O_EXCL,
         O_RDWR | O_CREAT | O_TRUNC | O_EXCL},
        {TARGET_O_RDONLY | TARGET_O_TEXT | TARGET_O_BINARY, O_RDONLY},
        // This host's create and exclusive bits mean nothing to the target.
        {O_CREAT | O_EXCL, O_RDONLY},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlatHostOpenFlags(c.target), c.host | O_CLOEXEC) << std::hex << c.target;
}

TEST(TargetRuntimeNumbers, ErrorNumbersMapToTheRuntimes)
{
    struct Case {
        int32_t host;
        int32_t target;
    };
    const Case cases[] = {
        {0, 0},           {ENOENT, 2},      {EBADF, 9},         {EACCES, 13},
        {EEXIST, 17},     {ENOTDIR, 20},    {EISDIR, 21},       {EINVAL, 22},
        {ENOSPC, 28},     {ESPIPE, 29},     {ERANGE, 34},       {EDEADLK, 36},
        {ENAMETOOLONG, 38}, {ENOLCK, 39},   {ENOSYS, 40},       {ENOTEMPTY, 41},
        {EILSEQ, 42},     {ELOOP, 114},     {ECONNREFUSED, 107}, {ETIMEDOUT, 138},
        {EWOULDBLOCK, 11}, {ENOTBLK, 22},   {ETXTBSY, 139},     {EOVERFLOW, 132},
        {EHWPOISON, 22},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlatTargetErrno(c.host), c.target) << c.host;
}

} // namespace
