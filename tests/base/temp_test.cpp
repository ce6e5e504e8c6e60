// Temporary directory choice, unique names and exclusive creation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "base/gentemp.h"
#include "base/owned_text.h"
#include "base/scratch.h"

using ::testing::ExitedWithCode;

namespace {

// Digit set of base 32: the index of a character is its five-bit value, so '0' is 0, 'a' is 10 and
// 'v' is 31. Encoding and decoding below both rely on this order.
const char kLetters[] = "0123456789abcdefghijklmnopqrstuv";

// Writes the process id as seven base-32 letters, highest first and with leading zeros kept, so
// its width is fixed. Pid 1000 is 31 * 32 + 8 and gives "00000v8". The first letter carries just
// the top two bits of the 32.
std::string pid_letters()
{
    uint32_t pid = (uint32_t)getpid();
    std::string out;
    for (int shift = 30; shift >= 0; shift -= 5)
        out += kLetters[(pid >> shift) & 31];
    return out;
}

// Writes the low 20 bits of the counter in one to four letters. Leading zeros are dropped but
// inner ones stay, so 1024 gives "100"; the shift > 0 test lets 0 itself come out as "0" instead
// of an empty string.
std::string counter_letters(int32_t counter)
{
    std::string out;
    for (int shift = 15; shift >= 0; shift -= 5) {
        int letter = (counter >> shift) & 31;
        if (out.empty() && letter == 0 && shift > 0)
            continue;
        out += kLetters[letter];
    }
    return out;
}

// The temporary directory of the tests below; the hook is what every
// operation asks.
std::string scratch_tmpdir;

// The returned pointer goes into scratch_tmpdir, so it holds only until that string is next
// changed.
const char *scratch_hook(const char *)
{
    return scratch_tmpdir.c_str();
}

// Fixture that points gen_tmpdir_hook at the scratch directory for one test and puts the earlier
// hook back afterwards, so the expected paths can be built from root_.
class TempTest : public ScratchDir {
protected:
    void SetUp() override
    {
        // The base set-up runs first because root_ is read on the next line.
        ScratchDir::SetUp();
        scratch_tmpdir = root_;
        saved_hook_ = gen_tmpdir_hook;
        gen_tmpdir_hook = scratch_hook;
        // A value inherited from the environment would be tried ahead of the counted names and
        // upset the expectations on them.
        unsetenv("BUILDER_TEMPORARY_NAME");
    }

    void TearDown() override
    {
        gen_tmpdir_hook = saved_hook_;
        unsetenv("BUILDER_TEMPORARY_NAME");
        ScratchDir::TearDown();
    }

    // The counter value that a name made here carries.
    static int32_t counter_of(const std::string &name)
    {
        // With no slash, rfind gives npos and adding 1 wraps to 0, so a bare file name is taken
        // whole.
        std::string base = name.substr(name.rfind('/') + 1);
        // Ten characters precede the counter: "qv_" and the seven pid letters. For
        // "qv_00000v810.tmp" this leaves "10", which decodes to 32.
        std::string letters = base.substr(10, base.find('.') - 10);
        int32_t value = 0;
        for (char c : letters)
            value = value * 32 + (int32_t)(strchr(kLetters, c) - kLetters);
        return value;
    }

    gen_tmpdir_fn saved_hook_ = nullptr;
};

// ---- The temporary directory ----------------------------------------------------

TEST_F(TempTest, TmpIsChosenAndKeptUntilAFallbackIsGiven)
{
    std::string first = mkdir("first");
    std::string second = mkdir("second");
    std::string fallback = mkdir("fallback");
    // EXPECT_EXIT runs this in a child process, so neither the changed variables nor the cached
    // directory reach other tests. Failed expectations inside travel back as exit status 1.
    auto child = [&] {
        setenv("TMP", first.c_str(), 1);
        unsetenv("TEMP");
        EXPECT_EQ(std::string(gen_gettmpdir(nullptr)), first);
        setenv("TMP", second.c_str(), 1);
        EXPECT_EQ(std::string(gen_gettmpdir(nullptr)), first);  // cached
        // Passing a fallback makes the choice afresh, so the new TMP is seen at last. The same
        // call with null still returned the cached directory.
        EXPECT_EQ(std::string(gen_gettmpdir(fallback.c_str())), second);

        // TMP naming a missing directory is passed over and TEMP is used next.
        setenv("TMP", (root_ + "/missing").c_str(), 1);
        setenv("TEMP", first.c_str(), 1);
        EXPECT_EQ(std::string(gen_gettmpdir(fallback.c_str())), first);

        unsetenv("TMP");
        unsetenv("TEMP");
        EXPECT_EQ(std::string(gen_gettmpdir(fallback.c_str())), fallback);
        // The fallback chosen just before has itself become the cached answer.
        EXPECT_EQ(std::string(gen_gettmpdir(nullptr)), fallback);
        EXPECT_EQ(std::string(gen_gettmpdir((root_ + "/missing").c_str())), "/tmp");
        setenv("TMP", "", 1);  // empty counts as unset
        EXPECT_EQ(std::string(gen_gettmpdir(fallback.c_str())), fallback);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    };
    EXPECT_EXIT(child(), ExitedWithCode(0), "");
}

// ---- Names ------------------------------------------------------------------------

TEST_F(TempTest, NamesCarryTheProcessIdAndACountingPart)
{
    // A suffix may come with or without its dot; both calls must end in ".dnm".
    std::string a = take(gen_tmpnam(nullptr, nullptr, ".dnm"));
    std::string b = take(gen_tmpnam(nullptr, nullptr, "dnm"));
    std::string prefix = root_ + "/qv_" + pid_letters();
    ASSERT_EQ(a.substr(0, prefix.size()), prefix);
    ASSERT_EQ(b.substr(0, prefix.size()), prefix);
    // The counter's starting point is not assumed: the first name is decoded, and the later ones
    // are expected at n + 1 and n + 2.
    int32_t n = counter_of(a);
    EXPECT_EQ(a, prefix + counter_letters(n) + ".dnm");
    EXPECT_EQ(b, prefix + counter_letters(n + 1) + ".dnm");

    // Without a suffix the name still ends in the dot.
    std::string bare = take(gen_tmpnam(nullptr, nullptr, nullptr));
    EXPECT_EQ(bare, prefix + counter_letters(n + 2) + ".");
}

TEST_F(TempTest, CounterLetters)
{
    EXPECT_EQ(counter_letters(1), "1");
    EXPECT_EQ(counter_letters(32), "10");
    // Twenty one-bits make four groups of 31, the largest value that four letters can hold.
    EXPECT_EQ(counter_letters(0xFFFFF), "vvvv");
}

TEST_F(TempTest, NamesInUseAreSkipped)
{
    std::string first = take(gen_tmpnam(nullptr, nullptr, "tmp"));
    int32_t n = counter_of(first);
    std::string prefix = root_ + "/qv_" + pid_letters();
    // Occupy the next two names, one by a file and one by a dangling link.
    write(("qv_" + pid_letters() + counter_letters(n + 1) + ".tmp"), "");
    // The link's target does not exist, so a check that follows links would report this name as
    // free. It must count as taken, which moves the next result on to n + 3.
    ASSERT_EQ(symlink("/nonexistent/target",
                      (prefix + counter_letters(n + 2) + ".tmp").c_str()),
              0);
    std::string next = take(gen_tmpnam(nullptr, nullptr, "tmp"));
    EXPECT_EQ(next, prefix + counter_letters(n + 3) + ".tmp");
}

TEST_F(TempTest, CallerBuffersAndCompanionNamesShareOneStem)
{
    std::string other = mkdir("other");
    char buffer[512];
    // With a caller's buffer the result is that buffer, so it is not passed to take().
    char *name = gen_tmpnam(nullptr, buffer, "a");
    ASSERT_EQ(name, buffer);
    int32_t n = counter_of(name);

    // The next stem is taken in the second directory with the second suffix.
    std::string stem = "qv_" + pid_letters() + counter_letters(n + 1) + ".";
    // Only the companion name in the other directory is occupied. The stem n + 1 must be refused
    // for both names, although its ".a" name in root_ is free.
    write("other/" + stem + "b", "");
    // The pair call works in the stack buffer, so take() is given a duplicate instead of that
    // pointer.
    std::string paired = take(gen_strdup(gen_tmpnam_pair(nullptr, buffer, "a", other.c_str(), "b")));
    std::string expected_stem = "qv_" + pid_letters() + counter_letters(n + 2) + ".";
    EXPECT_EQ(paired, root_ + "/" + expected_stem + "a");
    EXPECT_FALSE(exists(other + "/" + expected_stem + "b"));

    // A third name in the same directory must be free too.
    char third[512];
    stem = "qv_" + pid_letters() + counter_letters(n + 3) + ".";
    write(stem + "c", "");
    // The companion name is written to third, while the main name is returned. Both must carry
    // stem n + 4, because n + 3 is blocked by its ".c" file alone.
    char *made = gen_make_temp_name(root_.c_str(), nullptr, "a", nullptr, nullptr,
                                    third, "c");
    std::string one = take(made);
    expected_stem = "qv_" + pid_letters() + counter_letters(n + 4) + ".";
    EXPECT_EQ(one, root_ + "/" + expected_stem + "a");
    EXPECT_EQ(std::string(third), root_ + "/" + expected_stem + "c");
}

TEST_F(TempTest, BuilderNameIsTriedFirst)
{
    setenv("BUILDER_TEMPORARY_NAME", "build", 1);
    std::string first = take(gen_tmpnam(nullptr, nullptr, "x"));
    EXPECT_EQ(first, root_ + "/build.x");
    // Once build.x exists, the fixed name is no longer free and a generated one must follow.
    write("build.x", "");
    std::string next = take(gen_tmpnam(nullptr, nullptr, "x"));
    std::string base = next.substr(root_.size() + 1);
    // Guards the size() - 2 arithmetic below from wrapping on a short name.
    ASSERT_GE(base.size(), 3u);
    EXPECT_EQ(base.substr(base.size() - 2), ".x");
    // The first character outside kLetters must be the dot of ".x". The fallback name therefore
    // has no "qv_" in front, since the underscore is not in the set.
    EXPECT_EQ(base.find_first_not_of(kLetters), base.size() - 2) << base;
}

TEST_F(TempTest, NamesBesideAPath)
{
    // The directory sub is never made, so naming a file beside a path must not depend on that
    // directory being there.
    std::string beside = take(gen_tmpnam_beside((root_ + "/sub/file.c").c_str(), "o"));
    EXPECT_EQ(beside.substr(0, root_.size() + 8), root_ + "/sub/qv_");
    std::string here = take(gen_tmpnam_beside("file.c", "o"));
    EXPECT_EQ(here.substr(0, 5), "./qv_") << here;  // the current directory
    std::string tmp = take(gen_tmpnam_beside(nullptr, "o"));
    EXPECT_EQ(tmp.substr(0, root_.size() + 4), root_ + "/qv_");
    EXPECT_STREQ(gen_curdir_name(), ".");
}

// ---- Directories ---------------------------------------------------------------------

TEST_F(TempTest, DirectoryNamesCountThroughTwoLetters)
{
    char leaf[16];
    // The mask keeps the pid to four hex digits: 0x12345 gives "qv2345".
    snprintf(leaf, sizeof leaf, "qv%04X", (unsigned)(getpid() & 0xFFFF));
    std::string stem = root_ + "/" + leaf;
    EXPECT_EQ(take(gen_make_temp_dir_name(nullptr)), stem + "aa");
    write(std::string(leaf) + "aa", "");
    EXPECT_EQ(take(gen_make_temp_dir_name(nullptr)), stem + "ab");
    // Fills ab to az; aa is taken already. The second letter then runs on into the digits, and
    // after a9 the first letter moves to b.
    for (char c = 'b'; c <= 'z'; c++)
        write(std::string(leaf) + "a" + c, "");
    EXPECT_EQ(take(gen_make_temp_dir_name(nullptr)), stem + "a0");
    for (char c = '0'; c <= '9'; c++)
        write(std::string(leaf) + "a" + c, "");
    EXPECT_EQ(take(gen_make_temp_dir_name(nullptr)), stem + "ba");

    // Occupies all 36 * 36 = 1296 endings; rewriting those already present does no harm. With
    // nothing left the call must return null rather than reuse a name.
    const std::string digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (char first : digits)
        for (char second : digits)
            write(std::string(leaf) + first + second, "");
    EXPECT_EQ(gen_make_temp_dir_name(nullptr), nullptr);
}

TEST_F(TempTest, TemporaryDirectoriesArePrivateAndSkipPlantedLinks)
{
    char leaf[16];
    snprintf(leaf, sizeof leaf, "qv%04X", (unsigned)(getpid() & 0xFFFF));
    std::string victim = mkdir("victim");
    // One link leads to a real directory and the other nowhere. Both names count as taken, so the
    // new directory must end in "ac" and nothing may appear inside victim.
    ASSERT_EQ(symlink(victim.c_str(), path(std::string(leaf) + "aa").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", path(std::string(leaf) + "ab").c_str()), 0);
    // With the umask cleared, the 0700 found below can only come from the function itself, which
    // was asked for 0777.
    mode_t saved = umask(0);
    std::string made = take(gen_make_temp_dir(nullptr, 0777));
    umask(saved);
    EXPECT_EQ(made, path(std::string(leaf) + "ac"));
    EXPECT_EQ(mode_of(made), 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(victim));
}

// ---- Exclusive creation -------------------------------------------------------------

TEST_F(TempTest, MkstempCreatesPrivateFilesUnderFreshNames)
{
    std::set<std::string> names;
    mode_t saved = umask(0);
    for (int i = 0; i < 20; i++) {
        // The template must be writable, as the six X characters are replaced in place.
        std::string tmpl = path("hostio_opendirXXXXXX");
        int32_t fd = gen_mkstemp(tmpl.data());
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_NE(tmpl, path("hostio_opendirXXXXXX"));
        EXPECT_EQ(tmpl.substr(0, tmpl.size() - 6), path("hostio_opendir"));
        EXPECT_EQ(mode_of(tmpl), 0600u);
        names.insert(tmpl);
    }
    umask(saved);
    // The files stay on disk during the loop, and a repeated name would make the set smaller than
    // 20.
    EXPECT_EQ(names.size(), 20u);
}

TEST_F(TempTest, MkstempFailuresRestoreTheTemplate)
{
    std::string in_missing = path("missing/fileXXXXXX");
    // Cleared so that an old ENOENT cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(gen_mkstemp(in_missing.data()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(in_missing, path("missing/fileXXXXXX"));

    // Five X characters are one short of the required six.
    std::string too_few = path("fileXXXXX");
    EXPECT_EQ(gen_mkstemp(too_few.data()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(gen_mkstemp(nullptr), -1);
}

TEST_F(TempTest, MkstempStreamLeavesNothingBehindOnFailure)
{
    std::string tmpl = path("streamXXXXXX");
    FILE *f = gen_mkstemp_stream(tmpl.data(), "w+");
    ASSERT_NE(f, nullptr);
    fputs("data", f);
    fclose(f);
    EXPECT_EQ(read(tmpl), "data");

    // A directory of its own, because root_ already holds the first stream's file and could not be
    // checked for emptiness.
    mkdir("empty");
    std::string bad = path("empty/streamXXXXXX");
    EXPECT_EQ(gen_mkstemp_stream(bad.data(), "not a mode"), nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(path("empty")));
}

}  // namespace

TEST_F(TempTest, PrefixedNamesAreFreeAndDistinct)
{
    std::string a = take(gen_tmpnam_prefix("axl"));
    std::string b = take(gen_tmpnam_prefix("axl"));
    EXPECT_NE(a, b);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(a.rfind(root_ + "/axl", 0), 0u) << a;
    char pid[8];
    // These names carry the low 16 bits of the pid in lower-case hex, right after the slash and
    // the three-letter prefix, hence the offset of 4.
    snprintf(pid, sizeof pid, "%04x", (unsigned)(getpid() & 0xFFFF));
    EXPECT_EQ(a.substr(root_.size() + 4, 4), pid);
    // A name in use is skipped.
    std::string next = take(gen_tmpnam_prefix("axl"));
    int fd = open(next.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    for (int k = 0; k < 40; ++k)
        EXPECT_NE(take(gen_tmpnam_prefix("axl")), next);
    EXPECT_EQ(access(a.c_str(), F_OK), -1);  // only named, never created
}

TEST_F(TempTest, MadeTemporaryDirectoriesArePrivate)
{
    // Unlike the naming calls, this one also creates the directory. That is why the second call at
    // the end must give another path.
    std::string d = take(gen_mktempdir(0777));
    ASSERT_NE(d, "(null)");
    EXPECT_EQ(d.rfind(root_ + "/", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(take(gen_mktempdir(0700)), d);
}
