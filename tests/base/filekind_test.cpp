/*
 * Feeds exact bytes to the helpers that read lines, words and whole files or recognise archives
 * and ELF files, and compares what comes back. Stream readers get their bytes from an in-process
 * temporary stream, path readers from a file in a directory of its own. The line and word readers
 * share one caller-owned buffer and its capacity across calls, so the tests keep the pair
 * together, check its growth and release it at the end. Many cases sit on a boundary: a full
 * buffer, a missing last newline, or a CR LF pair cut by a copy block.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/genfilekind.h"
#include "message_capture.h"
#include "owned_text.h"

namespace {

// A stream over the given bytes.
class MemStream {
public:
    // The rewind is needed before the first read, since writing leaves the position at the end.
    // The temporary file disappears when the stream is closed.
    explicit MemStream(const std::string &bytes) : f_(tmpfile())
    {
        fwrite(bytes.data(), 1, bytes.size(), f_);
        rewind(f_);
    }
    ~MemStream() { fclose(f_); }
    FILE *get() const { return f_; }

private:
    FILE *f_;
};

// A file in a fresh temporary directory, removed afterwards.
class TempFile {
public:
    explicit TempFile(const std::string &bytes)
    {
        // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/ostrix_filekind_XXXXXX";
        dir_ = mkdtemp(dir);
        path_ = dir_ + "/file.txt";
        // Binary mode keeps CR and LF as given, which the line-end tests depend on.
        FILE *f = fopen(path_.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    ~TempFile()
    {
        // The file goes first, because rmdir removes only an empty directory.
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    // Valid as long as the object lives. A temporary TempFile used inside a call lasts until the
    // full expression ends, so the file still exists while the call reads it.
    const char *path() const { return path_.c_str(); }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
    std::string path_;
};

// Every line gen_getline returns, then "<eof>".
std::vector<std::string> all_lines(const std::string &bytes)
{
    // Each line is copied into the result before the next call reuses the buffer, which is
    // released once after the last line.
    MemStream s(bytes);
    std::vector<std::string> out;
    char *buf = nullptr;
    int32_t cap = 0;
    while (const char *line = gen_getline(s.get(), &buf, &cap))
        out.push_back(line);
    out.push_back("<eof>");
    gen_free_hook(buf);
    return out;
}

using Lines = std::vector<std::string>;

}  // namespace

// CR, LF and CR LF each end one line, and a final line end starts no further line. In "x\r\r\ny"
// the first CR ends "x" and the CR LF pair ends an empty line. A stream holding just a CR gives no
// line at all, unlike a single LF of "\n\n".
TEST(LineReading, AllThreeLineEnds)
{
    EXPECT_EQ(all_lines("a\r\nb\nc"), (Lines{"a", "b", "c", "<eof>"}));
    EXPECT_EQ(all_lines("a\rb"), (Lines{"a", "b", "<eof>"}));
    EXPECT_EQ(all_lines("a\r"), (Lines{"a", "<eof>"}));
    EXPECT_EQ(all_lines("\r"), (Lines{"<eof>"}));
    EXPECT_EQ(all_lines("\n\n"), (Lines{"", "", "<eof>"}));
    EXPECT_EQ(all_lines("x\r\r\ny"), (Lines{"x", "", "y", "<eof>"}));
    EXPECT_EQ(all_lines(""), (Lines{"<eof>"}));
}

TEST(LineReading, BufferGrowth)
{
    // With its NUL this line takes 248 bytes, exactly the first capacity. The second line is one
    // letter longer and needs 249, so the buffer grows by 256 to 504.
    std::string line247(247, 'x');
    MemStream s(line247 + "\n" + line247 + "y\n\n");
    char *buf = nullptr;
    int32_t cap = 0;
    ASSERT_NE(gen_getline(s.get(), &buf, &cap), nullptr);
    EXPECT_EQ(cap, 248);
    EXPECT_EQ(std::string(buf), line247);
    ASSERT_NE(gen_getline(s.get(), &buf, &cap), nullptr);
    EXPECT_EQ(cap, 504);
    EXPECT_EQ(strlen(buf), 248u);
    gen_free_hook(buf);

    // An empty line into a null buffer still gives a block.
    buf = nullptr;
    // Pointer and capacity describe one block and are reset together; the old 504 would no longer
    // be true of a null buffer.
    cap = 0;
    char *line = gen_getline(s.get(), &buf, &cap);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(cap, 248);
    gen_free_hook(buf);
}

TEST(LineReading, TrimmedLinesAndComments)
{
    // With both flags set, the blank line and the line holding just a comment are skipped, so
    // "last" follows "key = v" directly. With both clear, the comment stays and the blank line
    // comes back empty, but the ends are still trimmed.
    MemStream s("  key = v # note  \n\t\n# only comment\nlast\t");
    char *buf = nullptr;
    int32_t cap = 0;
    EXPECT_STREQ(gen_getline_trimmed(s.get(), &buf, &cap, true, true), "key = v");
    EXPECT_STREQ(gen_getline_trimmed(s.get(), &buf, &cap, true, true), "last");
    EXPECT_EQ(gen_getline_trimmed(s.get(), &buf, &cap, true, true), nullptr);
    rewind(s.get());
    EXPECT_STREQ(gen_getline_trimmed(s.get(), &buf, &cap, false, false), "key = v # note");
    EXPECT_STREQ(gen_getline_trimmed(s.get(), &buf, &cap, false, false), "");
    gen_free_hook(buf);
}

TEST(LineReading, WordsAndAllocatedLines)
{
    std::string longword(250, 'w');  // exactly fills the first block
    MemStream s("  one\ttwo\n\v " + longword + " ");
    char *buf = nullptr;
    int32_t cap = 0;
    EXPECT_STREQ(gen_getword(s.get(), &buf, &cap), "one");
    EXPECT_STREQ(gen_getword(s.get(), &buf, &cap), "two");
    EXPECT_STREQ(gen_getword(s.get(), &buf, &cap), "\v");  // not blank here
    // EXPECT_EQ takes buf by reference, so it is compared after the call, when the buffer may have
    // moved to a larger block.
    EXPECT_EQ(gen_getword(s.get(), &buf, &cap), buf);
    EXPECT_EQ(std::string(buf), longword);
    // The 250 letters leave no room for the NUL, so the buffer has grown to 500.
    EXPECT_EQ(cap, 500);
    EXPECT_EQ(gen_getword(s.get(), &buf, &cap), nullptr);
    gen_free_hook(buf);

    std::string big(5000, 'z');
    MemStream t("short\n" + big + "\nend");
    // This reader keeps the newline, so "end" without one shows a last line that was cut off by
    // the end of the stream. After that it gives empty text, while a null stream gives null.
    EXPECT_EQ(OwnedText(gen_read_line_alloc(t.get())).str(), "short\n");
    EXPECT_EQ(OwnedText(gen_read_line_alloc(t.get())).str(), big + "\n");
    EXPECT_EQ(OwnedText(gen_read_line_alloc(t.get())).str(), "end");
    EXPECT_EQ(OwnedText(gen_read_line_alloc(t.get())).str(), "");
    EXPECT_TRUE(OwnedText(gen_read_line_alloc(nullptr)).null());
}

TEST(FileKind, ArchiveMagicTable)
{
    struct {
        std::string bytes;
        int32_t kind;
    } cases[] = {
        {"!<arch>\nrest", GEN_ARCHIVE_AR},
        {"<aiaff>\n", GEN_ARCHIVE_BIG},
        {"!<elfa>\n", GEN_ARCHIVE_ELF},
        {"!<arch64>\n", GEN_ARCHIVE_AR64},
        {"!<archive", GEN_ARCHIVE_NONE},
        {"!<a", GEN_ARCHIVE_NONE},
        {"\x7f" "ELF", GEN_ARCHIVE_NONE},
        {"", GEN_ARCHIVE_NONE},
    };
    for (const auto &c : cases) {
        // The two leading bytes put the magic away from the start: it must be read from the
        // current position, and that position must be restored afterwards.
        MemStream s("xx" + c.bytes);
        fseek(s.get(), 2, SEEK_SET);
        EXPECT_EQ(gen_archive_kind(s.get(), "lib.a"), c.kind) << c.bytes;
        EXPECT_EQ(ftell(s.get()), 2) << c.bytes;
    }
    // A null stream has a result of its own, distinct from a stream that holds no archive.
    EXPECT_EQ(gen_archive_kind(nullptr, nullptr), GEN_ARCHIVE_NO_STREAM);
}

// A CR before the newline of a known magic marks a file changed by text-mode transfer. It gives
// one message at level 3, with "<unknown>" in place of the null name, and the position is still
// restored.
TEST(FileKind, DamagedArchivesAreReported)
{
    for (const char *magic : {"!<arch>\r\n", "!<elfa>\r\n", "<aiaff>\r\n", "!<arch64>\r\n"}) {
        MemStream s(magic);
        MessageCapture cap;
        EXPECT_EQ(gen_archive_kind(s.get(), nullptr), GEN_ARCHIVE_DAMAGED) << magic;
        ASSERT_EQ(cap.all().size(), 1u);
        EXPECT_EQ(cap.all()[0].code, 3u);
        // rfind with position 0 can match only at the start, so this checks the beginning of the
        // message and leaves the rest open.
        EXPECT_EQ(cap.all()[0].text.rfind("archive file '<unknown>' has had carriage-returns (\\r)\n"
                                          "\tinserted before new-lines (\\n) and is unusable.\n",
                                          0),
                  0u);
        EXPECT_EQ(ftell(s.get()), 0);
    }
}

TEST(FileKind, ElfMagic)
{
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    MemStream elf("\x7f" "ELF\x01");
    EXPECT_TRUE(gen_is_elf_file(elf.get()));
    EXPECT_EQ(ftell(elf.get()), 0);
    MemStream shortfile("\x7f" "EL");
    EXPECT_FALSE(gen_is_elf_file(shortfile.get()));
    MemStream other("\x7f" "ELG");
    EXPECT_FALSE(gen_is_elf_file(other.get()));
    EXPECT_FALSE(gen_is_elf_file(nullptr));
}

TEST(WholeFile, CountAndFirstLine)
{
    // A last line without a newline still counts, so "a\nb" has two lines and "a\n" one. An empty
    // file and a missing one both give 0.
    EXPECT_EQ(gen_count_lines(TempFile("a\nb").path()), 2);
    EXPECT_EQ(gen_count_lines(TempFile("a\n").path()), 1);
    EXPECT_EQ(gen_count_lines(TempFile("").path()), 0);
    EXPECT_EQ(gen_count_lines("/no/such/file"), 0);

    EXPECT_EQ(OwnedText(gen_read_first_line(TempFile("first\r\nsecond").path())).str(), "first");
    // An empty first line is empty text, whereas a file with no bytes gives null.
    EXPECT_EQ(OwnedText(gen_read_first_line(TempFile("\nx").path())).str(), "");
    EXPECT_TRUE(OwnedText(gen_read_first_line(TempFile("").path())).null());
    EXPECT_TRUE(OwnedText(gen_read_first_line("/no/such/file")).null());
}

TEST(WholeFile, FirstLineInDirectory)
{
    TempFile f("hello\n");
    const std::string &dir = f.dir();
    // Cutting the directory at its last slash lets the same file be reached through two path parts
    // as well as one.
    std::string parent = dir.substr(0, dir.rfind('/'));
    std::string leaf = dir.substr(dir.rfind('/') + 1);
    // Null parts are left out of the path, so with both null the first argument is itself the
    // file. The last argument is what comes back when the file cannot be read, and it may be null.
    EXPECT_EQ(OwnedText(gen_read_first_line_in(dir.c_str(), "file.txt", nullptr, "d")).str(), "hello");
    EXPECT_EQ(OwnedText(gen_read_first_line_in(dir.c_str(), nullptr, "file.txt", "d")).str(), "hello");
    EXPECT_EQ(OwnedText(gen_read_first_line_in(parent.c_str(), leaf.c_str(), "file.txt", "d")).str(),
              "hello");
    EXPECT_EQ(OwnedText(gen_read_first_line_in(f.path(), nullptr, nullptr, "d")).str(), "hello");
    EXPECT_EQ(OwnedText(gen_read_first_line_in(dir.c_str(), "none", nullptr, "d")).str(), "d");
    EXPECT_TRUE(OwnedText(gen_read_first_line_in(dir.c_str(), "none", nullptr, nullptr)).null());
}

TEST(WholeFile, ReadWholeFiles)
{
    // The length is given because the bytes contain a NUL, at which a plain C string would end.
    TempFile f(std::string("ab\0c\r\nd", 7));
    char *data = nullptr;
    int64_t len = -1;
    ASSERT_EQ(gen_read_file(f.path(), &data, &len), 0);
    EXPECT_EQ(len, 7);
    // Comparing eight bytes for a length of seven also checks the NUL stored after the data, which
    // the length does not count.
    EXPECT_EQ(std::string(data, 8), std::string("ab\0c\r\nd\0", 8));
    gen_free_hook(data);
    // A failed read overwrites both outputs, so data no longer points to the block released above.
    EXPECT_EQ(gen_read_file("/no/such/file", &data, &len), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0);

    char small[3];
    // The file has seven bytes; the read stops at the given size and returns the count.
    EXPECT_EQ(gen_read_file_into(f.path(), small, 3), 3);
    EXPECT_LT(gen_read_file_into("/no/such/file", small, 3), 0);

    TempFile t("x\r\ny\rz\r\n");
    EXPECT_EQ(OwnedText(gen_read_file_or_die(t.path())).str(), "x\r\ny\rz\r\n");
    // The text variant turns CR LF into LF but keeps a CR that stands alone.
    EXPECT_EQ(OwnedText(gen_read_text_file_or_die(t.path())).str(), "x\ny\rz\n");
}

TEST(WholeFile, ReadOrDieEndsOnMissingOrEmptyFiles)
{
    EXPECT_EXIT(gen_read_file_or_die("/no/such/file"), testing::ExitedWithCode(1),
                "Cannot open file '/no/such/file'");
    // An empty file ends the process with the same message as a missing one.
    TempFile empty("");
    EXPECT_EXIT(gen_read_text_file_or_die(empty.path()), testing::ExitedWithCode(1),
                "Cannot open file '.*file.txt'");
}

TEST(WholeFile, SplitWords)
{
    // Starts at -1 so that a count of 0 written by the call can be told from one left alone.
    int32_t n = -1;
    // The vertical tab separates words here, whereas gen_getword returns it as a word.
    char **w = gen_split_words("  alpha\tbeta\n\vgamma ", &n);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_STREQ(w[0], "alpha");
    EXPECT_STREQ(w[1], "beta");
    EXPECT_STREQ(w[2], "gamma");
    EXPECT_EQ(w[3], nullptr);
    gen_free_array(w, n);

    EXPECT_EQ(gen_split_words("", &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(gen_split_words(nullptr, &n), nullptr);
    // Text of blanks alone gives an array holding just its null end marker, which must still be
    // released; empty text gives no array.
    w = gen_split_words(" \n ", &n);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(w[0], nullptr);
    gen_free_array(w, n);

    TempFile f("one two\nthree");
    w = gen_read_words_file(f.path(), &n);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_STREQ(w[2], "three");
    gen_free_array(w, n);
    EXPECT_EQ(gen_read_words_file("/no/such/file", &n), nullptr);
    EXPECT_EQ(gen_read_words_file(nullptr, &n), nullptr);
}

TEST(WholeFile, AppendAndCopy)
{
    TempFile f("start\n");
    EXPECT_EQ(gen_append_to_file(f.path(), "%s=%I64d\n", "n", static_cast<int64_t>(1) << 40), 0);
    EXPECT_EQ(OwnedText(gen_read_file_or_die(f.path())).str(), "start\nn=1099511627776\n");
    EXPECT_EQ(gen_append_to_file("/no/such/dir/file", "x"), -1);

    // More than one copy block, with a CR LF split across the blocks.
    std::string body(8191, 'a');
    // The CR is byte 8192 and the LF byte 8193, so the pair can be joined only if the CR is
    // remembered from one block to the next.
    body += "\r\nb\rc";
    TempFile src(body);
    FILE *out = tmpfile();
    ASSERT_EQ(gen_copy_file_to_stream(src.path(), out), 0);
    EXPECT_EQ(ftell(out), static_cast<long>(body.size()));
    rewind(out);
    // The text copy is one byte shorter than the first, 8195 against 8196, so without the
    // truncation an old byte would remain at the end and be read back.
    ASSERT_EQ(ftruncate(fileno(out), 0), 0);
    ASSERT_EQ(gen_copy_text_file_to_stream(src.path(), out), 0);
    rewind(out);
    std::string back(body.size(), '\0');
    // The string starts at the size of the source, the most the copy can need, and shrinks to what
    // was read.
    back.resize(fread(back.data(), 1, back.size(), out));
    EXPECT_EQ(back, std::string(8191, 'a') + "\nb\rc");
    EXPECT_EQ(gen_copy_file_to_stream("/no/such/file", out), -1);
    fclose(out);
}
