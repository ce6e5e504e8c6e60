// Directory listings, path tests, creation and removal, renaming, copying,
// permission bits and file times.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/scratch.h"

using ::testing::ExitedWithCode;

namespace {

// Adds to the scratch directory what these tests need for listings and for setting and reading
// modification times.
class DirTest : public ScratchDir {
protected:
    // Runs an open iterator to its end, starting from wherever it stands, and leaves closing it to
    // the caller. Names are copied before the next step, so the result doesn't depend on the
    // iterator's own storage.
    std::vector<std::string> listing(gen_dir_iter *it)
    {
        std::vector<std::string> names;
        while (const char *name = gen_dir_next(it))
            names.push_back(name);
        return names;
    }

    void set_mtime(const std::string &p, time_t t)
    {
        // Sets access and modification time to the same value. A failing ASSERT leaves only this
        // helper, not the test that called it.
        struct utimbuf times = {t, t};
        ASSERT_EQ(utime(p.c_str(), &times), 0);
    }

    // Gives 0 for a file that can't be examined, which fails the comparisons with recent times.
    // Links are followed.
    static time_t mtime_of(const std::string &p)
    {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? st.st_mtime : 0;
    }
};

using Names = std::vector<std::string>;

// ---- Listing --------------------------------------------------------------

TEST_F(DirTest, OpeningAFileFailsAndLeavesTheRecordCleared)
{
    std::string file = write("f", "x");
    gen_dir_iter it;
    // Filled with a pattern so that the comparison below proves that the failed open cleared the
    // record, instead of finding zeros that were there before.
    memset(&it, 0x5A, sizeof it);
    EXPECT_EQ(gen_dir_open(&it, file.c_str()), 0);
    gen_dir_iter zero;
    memset(&zero, 0, sizeof zero);
    // Compares the raw bytes, padding included, so the record has to be cleared as a whole and not
    // field by field.
    EXPECT_EQ(memcmp(&it, &zero, sizeof it), 0);
    EXPECT_EQ(gen_dir_open(&it, nullptr), 0);
    // After a failed open the record can still be asked for an entry and simply reports the end.
    EXPECT_EQ(gen_dir_next(&it), nullptr);
}

TEST_F(DirTest, ListingFiltersDotsVersionControlAndSuffixes)
{
    write("tree/b.c", "");
    write("tree/a.h", "");
    write("tree/z.C", "");
    mkdir("tree/CVS");
    mkdir("tree/sub");
    mkdir("tree/.svn");
    std::string tree = path("tree");

    gen_dir_iter it;
    ASSERT_EQ(gen_dir_open(&it, tree.c_str()), 1);
    // Without options only "." and ".." are hidden. The order is by byte value: the dot comes
    // before capitals, and these before small letters, so "z.C" is last.
    EXPECT_EQ(listing(&it), (Names{".svn", "CVS", "a.h", "b.c", "sub", "z.C"}));
    gen_dir_close(&it);

    ASSERT_EQ(gen_dir_open(&it, tree.c_str()), 1);
    // After the iterator come three switches: skip directories, skip the dot entries, skip version
    // control names. They are set after opening and before the first step.
    gen_dir_set_options(&it, 0, 1, 1);
    EXPECT_EQ(listing(&it), (Names{"a.h", "b.c", "sub", "z.C"}));
    gen_dir_close(&it);

    ASSERT_EQ(gen_dir_open(&it, tree.c_str()), 1);
    gen_dir_set_options(&it, 0, 0, 0);
    EXPECT_EQ(listing(&it), (Names{".", "..", ".svn", "CVS", "a.h", "b.c", "sub", "z.C"}));
    gen_dir_close(&it);

    // Skipping files: directories only, whatever the suffix.
    ASSERT_EQ(gen_dir_open(&it, tree.c_str()), 1);
    // The first argument after the iterator skips files. The suffix then has nothing left to
    // filter.
    gen_dir_set_suffix(&it, 1, "c");
    EXPECT_EQ(listing(&it), (Names{".svn", "CVS", "sub"}));
    gen_dir_close(&it);

    // A suffix filters files only (letter case folded) and keeps directories.
    ASSERT_EQ(gen_dir_open(&it, tree.c_str()), 1);
    // With files kept, the suffix ".c" lets "b.c" and "z.C" through and drops "a.h".
    gen_dir_set_suffix(&it, 0, ".c");
    EXPECT_EQ(listing(&it), (Names{".svn", "CVS", "b.c", "sub", "z.C"}));
    gen_dir_close(&it);

    ASSERT_EQ(gen_dir_open(&it, tree.c_str()), 1);
    // Version control names are not filtered here, but ".svn" and "CVS" still disappear because
    // they are directories.
    gen_dir_set_options(&it, 1, 1, 0);
    EXPECT_EQ(listing(&it), (Names{"a.h", "b.c", "z.C"}));
    EXPECT_EQ(gen_dir_next(&it), nullptr);  // stays at the end
    gen_dir_close(&it);
}

TEST_F(DirTest, EachStepGivesTheFullPathAndTheKindOfTheEntry)
{
    write("t/file", "");
    mkdir("t/dir");
    std::string t = path("t");
    gen_dir_iter it;
    ASSERT_EQ(gen_dir_open(&it, t.c_str()), 1);
    ASSERT_STREQ(gen_dir_next(&it), "dir");
    // The path and the kind in the record belong to the entry returned last, so they must be read
    // before the next step.
    EXPECT_EQ(std::string(it.full_path), t + "/dir");
    EXPECT_EQ(it.is_dir, 1);
    ASSERT_STREQ(gen_dir_next(&it), "file");
    EXPECT_EQ(std::string(it.full_path), t + "/file");
    EXPECT_EQ(it.is_dir, 0);
    gen_dir_close(&it);
}

TEST_F(DirTest, ListAndEmptiness)
{
    write("l/one", "");
    write("l/two", "");
    mkdir("l/sub");
    mkdir("empty");
    char **paths = nullptr;
    // Returns the number of entries, directories included, and hands over an array of full paths
    // that ends with a null pointer. Here "sub" sorts between the two files.
    EXPECT_EQ(gen_dir_list(path("l").c_str(), &paths), 3);
    ASSERT_NE(paths, nullptr);
    EXPECT_EQ(std::string(paths[0]), path("l/one"));
    EXPECT_EQ(std::string(paths[1]), path("l/sub"));
    EXPECT_EQ(std::string(paths[2]), path("l/two"));
    EXPECT_EQ(paths[3], nullptr);
    // Each path is an allocation of its own and so is the array; the strings have to go first,
    // since the array is needed to find them.
    for (char **p = paths; *p; p++)
        gen_free_hook(*p);
    gen_free_hook(paths);
    // Without a place for the array the call only counts.
    EXPECT_EQ(gen_dir_list(path("l").c_str(), nullptr), 3);
    // At this point paths still holds the freed array. The call must set it to null even when it
    // finds nothing, or a caller would follow the stale pointer.
    EXPECT_EQ(gen_dir_list(path("missing").c_str(), &paths), 0);
    EXPECT_EQ(paths, nullptr);

    EXPECT_TRUE(gen_dir_is_empty(path("empty").c_str()));
    EXPECT_FALSE(gen_dir_is_empty(path("l").c_str()));
    // Something that is not a directory isn't an empty one either, so false doesn't mean that
    // there are entries.
    EXPECT_FALSE(gen_dir_is_empty(path("l/one").c_str()));
    EXPECT_FALSE(gen_dir_is_empty(nullptr));
}

TEST_F(DirTest, ListGrowsPastItsFirstCapacity)
{
    // Starting at 100 gives all names three digits, so sorting by bytes equals sorting by number
    // and "f169" is certain to be last.
    for (int i = 0; i < 70; i++)
        write("many/f" + std::to_string(100 + i), "");
    char **paths = nullptr;
    ASSERT_EQ(gen_dir_list(path("many").c_str(), &paths), 70);
    EXPECT_EQ(std::string(paths[69]), path("many/f169"));
    // The terminating null takes a slot beyond the 70 entries, which the growth has to allow for.
    EXPECT_EQ(paths[70], nullptr);
    for (char **p = paths; *p; p++)
        gen_free_hook(*p);
    gen_free_hook(paths);
}

TEST_F(DirTest, FindFileInTreeSearchesDepthFirst)
{
    write("top/a/deep/target.txt", "1");
    write("top/b/target.txt", "2");
    // A directory whose name begins like the target: it must neither pass for the file nor be
    // found under its own full name.
    mkdir("top/a/target.txt.d");
    std::string top = path("top");

    // Everything under "a" is searched before "b", so the deeper file wins over the one in "b",
    // which is nearer to the top.
    char *found = gen_find_file_in_tree(top.c_str(), "target.txt", 4, true);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), path("top/a/deep/target.txt"));
    gen_free_hook(found);

    // With the last argument false only the top directory itself is searched, and it holds no such
    // file.
    EXPECT_EQ(gen_find_file_in_tree(top.c_str(), "target.txt", 4, false), nullptr);
    // The name must be a plain file name. A relative path finds nothing, although the file it
    // names exists.
    EXPECT_EQ(gen_find_file_in_tree(top.c_str(), "a/deep/target.txt", 4, true), nullptr);
    // A matching entry has to be a file; this one is a directory.
    EXPECT_EQ(gen_find_file_in_tree(top.c_str(), "target.txt.d", 0, true), nullptr);
    EXPECT_EQ(gen_find_file_in_tree(nullptr, "target.txt", 4, true), nullptr);
}

// ---- Path tests -----------------------------------------------------------

TEST_F(DirTest, IsDirAndExeExists)
{
    std::string dir = mkdir("d");
    std::string file = write("prog", "");
    write("tool.exe", "");
    // The path tests follow links, so this one must be reported as a directory.
    ASSERT_EQ(symlink(dir.c_str(), path("dirlink").c_str()), 0);
    struct Case {
        std::string path;
        // 1 for a directory, 0 for anything else including a missing path, and -1 when there is no
        // path to look at. One trailing slash or backslash is accepted.
        int isdir;
        // 1 for a file, 0 for a directory, -1 when nothing is there. A missing path and an empty
        // one therefore look the same here, but not in the isdir column.
        int exe;
    } cases[] = {
        {dir, 1, 0},
        {dir + "/", 1, 0},
        {dir + "\\", 1, 0},
        {"/", 1, 0},
        {file, 0, 1},
        {path("missing"), 0, -1},
        {path("tool"), 0, -1},  // no suffix is added on this host
        {path("dirlink"), 1, 0},
        {"", -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(gen_isdir(c.path.c_str()), c.isdir);
        EXPECT_EQ(gen_exe_exists(c.path.c_str()), c.exe);
    }
    EXPECT_EQ(gen_isdir(nullptr), -1);
    EXPECT_EQ(gen_exe_exists(nullptr), -1);
    // Takes the directory and the name separately and tests the joined path.
    EXPECT_EQ(gen_isdir_in(root_.c_str(), "d"), 1);
    EXPECT_EQ(gen_isdir_in(root_.c_str(), "prog"), 0);
}

TEST_F(DirTest, ExistsKeepsErrno)
{
    std::string file = write("e", "");
    errno = 1234;
    EXPECT_TRUE(gen_exists(file.c_str()));
    // The failed lookup is the one that matters, since the system call sets errno to ENOENT and
    // the function has to put the old value back.
    EXPECT_FALSE(gen_exists(path("missing").c_str()));
    EXPECT_EQ(errno, 1234);
}

TEST_F(DirTest, VersionControlNames)
{
    // Names are compared whole and with exact letter case, so neither "cvs" nor the longer
    // "mvc.log2" counts.
    for (const char *name : {"CVS", "mvc.log", ".svn"})
        EXPECT_TRUE(gen_is_vcs_name(name)) << name;
    for (const char *name : {"cvs", ".SVN", "mvc.log2", ""})
        EXPECT_FALSE(gen_is_vcs_name(name)) << name;
    EXPECT_FALSE(gen_is_vcs_name(nullptr));
}

TEST_F(DirTest, LinksAreSeenThroughLstat)
{
    std::string target = write("target", "t");
    std::string link = path("link");
    // The link text is relative, which the test of gen_readlink() below relies on.
    ASSERT_EQ(symlink("target", link.c_str()), 0);
    std::string dangling = path("dangling");
    ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);

    EXPECT_EQ(gen_islink(link.c_str()), 1);
    // A link whose target is missing still counts, because the link itself is examined and not
    // what it points to.
    EXPECT_EQ(gen_islink(dangling.c_str()), 1);
    EXPECT_EQ(gen_islink(target.c_str()), 0);
    EXPECT_EQ(gen_islink(path("missing").c_str()), 0);
    EXPECT_EQ(gen_islink(nullptr), 0);

    char buffer[4096];
    EXPECT_EQ(gen_readlink(link.c_str(), buffer, sizeof buffer), 1);
    // The link holds just "target", but the result is the full path: a relative link text is
    // joined to the link's own directory.
    EXPECT_EQ(std::string(buffer), target);
    // Room for five characters and the terminator. A longer result is cut and still reported as
    // success, so callers have to bring a large enough buffer.
    char small[6];
    EXPECT_EQ(gen_readlink(link.c_str(), small, sizeof small), 1);
    EXPECT_EQ(std::string(small), target.substr(0, 5));
    // A path that exists but is not a link is an error, not an answer equal to the path itself.
    EXPECT_EQ(gen_readlink(target.c_str(), buffer, sizeof buffer), -1);
}

TEST_F(DirTest, FileTimes)
{
    std::string a = write("a", "");
    std::string b = write("b", "");
    set_mtime(a, 2000000000);
    set_mtime(b, 1000000000);
    EXPECT_EQ(gen_file_newer(a.c_str(), b.c_str()), 1);
    EXPECT_EQ(gen_file_newer(b.c_str(), a.c_str()), 0);
    // The comparison is strict, so equal times don't count as newer and a file is never newer than
    // itself.
    EXPECT_EQ(gen_file_newer(a.c_str(), a.c_str()), 0);
    // The order of the arguments matters when a file is missing: without the first there is no
    // answer and -1 comes back, while a missing second file makes the first one newer.
    EXPECT_EQ(gen_file_newer(path("missing").c_str(), a.c_str()), -1);
    EXPECT_EQ(gen_file_newer(a.c_str(), path("missing").c_str()), 1);
    EXPECT_EQ(gen_file_newer_than_time(a.c_str(), 1999999999), 1);
    EXPECT_EQ(gen_file_newer_than_time(a.c_str(), 2000000000), 0);
    EXPECT_EQ(gen_file_newer_than_time(path("missing").c_str(), 0), -1);

    // This value must survive both the successful copy and the failing one.
    errno = 77;
    EXPECT_EQ(gen_copy_times(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(mtime_of(b), 2000000000);
    EXPECT_EQ(gen_copy_times(path("missing").c_str(), b.c_str()), -1);
    EXPECT_EQ(errno, 77);

    // The second of the two times becomes the modification time.
    EXPECT_EQ(gen_set_times(b.c_str(), 5, 1500000000, false), 0);
    EXPECT_EQ(mtime_of(b), 1500000000);
    // With the last argument true the given times are ignored and the current time is used, which
    // is why the zeros don't show up in the file.
    EXPECT_EQ(gen_set_times(b.c_str(), 0, 0, true), 0);
    EXPECT_GT(mtime_of(b), 1700000000);
}

TEST_F(DirTest, CompareFiles)
{
    std::string empty1 = write("e1", "");
    std::string empty2 = write("e2", "");
    // The large files differ at most in byte 20001, the last one, so a comparison that stops early
    // would call them all equal.
    std::string big1 = write("b1", std::string(20000, 'q') + "x");
    std::string big2 = write("b2", std::string(20000, 'q') + "y");
    std::string big3 = write("b3", std::string(20000, 'q') + "x");
    std::string shorter = write("s", "qqq");
    // 0 means equal, 1 different and -1 that a file could not be read.
    EXPECT_EQ(gen_compare_files(empty1.c_str(), empty2.c_str()), 0);
    EXPECT_EQ(gen_compare_files(big1.c_str(), big3.c_str()), 0);
    EXPECT_EQ(gen_compare_files(big1.c_str(), big2.c_str()), 1);
    // The short file is a prefix of the large one, so running out of data on one side must count
    // as a difference.
    EXPECT_EQ(gen_compare_files(big1.c_str(), shorter.c_str()), 1);

    std::string missing = path("missing");
    // Catches the message about the missing file so that it can be checked; the capture lasts
    // until GetCapturedStderr() is called.
    testing::internal::CaptureStderr();
    EXPECT_EQ(gen_compare_files(big1.c_str(), missing.c_str()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not open file: " + missing),
              std::string::npos);
}

// ---- Creating and removing ----------------------------------------------------

TEST_F(DirTest, MkdirAnswers)
{
    std::string file = write("file", "");
    EXPECT_EQ(gen_mkdir(path("new").c_str(), 0755), 0);
    EXPECT_EQ(gen_isdir(path("new").c_str()), 1);
    // An existing directory is a success, even when the path ends in a slash.
    EXPECT_EQ(gen_mkdir(path("new/").c_str(), 0755), 0);  // already there
    // A file in the way has its own answer, 1, so callers can tell it from other failures.
    EXPECT_EQ(gen_mkdir(file.c_str(), 0755), 1);
    // This function creates only the last part of the path; gen_mkdir_p() makes the parents too.
    EXPECT_EQ(gen_mkdir(path("no/parent").c_str(), 0755), -1);
    EXPECT_EQ(gen_mkdir(nullptr, 0755), -1);
}

TEST_F(DirTest, MkdirWithParentsAndEnsureDir)
{
    EXPECT_EQ(gen_mkdir_p(path("a/b/c").c_str(), 0755), 0);
    EXPECT_EQ(gen_isdir(path("a/b/c").c_str()), 1);
    // Repeating the call succeeds, because directories that already exist are accepted at each
    // level.
    EXPECT_EQ(gen_mkdir_p(path("a/b/c").c_str(), 0755), 0);

    EXPECT_TRUE(gen_ensure_dir(path("x/y").c_str(), 0755));
    EXPECT_EQ(gen_isdir(path("x/y").c_str()), 1);
    // An empty or null path needs no directory and counts as success. This suits a file name that
    // has no directory part, but differs from gen_mkdir(), which refuses null.
    EXPECT_TRUE(gen_ensure_dir("", 0755));
    EXPECT_TRUE(gen_ensure_dir(nullptr, 0755));
    write("plain", "");
    // A plain file as parent can't be turned into a directory, so the call reports failure.
    EXPECT_FALSE(gen_ensure_dir(path("plain/sub").c_str(), 0755));
}

TEST_F(DirTest, ForceUnlinkRemovesFilesButNotDirectories)
{
    std::string ro = write("ro", "x");
    // The file is made read-only because the function has to remove it in spite of that.
    chmod(ro.c_str(), 0444);
    EXPECT_EQ(gen_force_unlink(ro.c_str()), 0);
    EXPECT_FALSE(exists(ro));

    std::string dir = mkdir("dir");
    EXPECT_EQ(gen_force_unlink(dir.c_str()), -1);
    EXPECT_TRUE(exists(dir));
    EXPECT_EQ(gen_force_unlink(""), -1);
    EXPECT_EQ(gen_force_unlink(nullptr), -1);
    EXPECT_EQ(gen_force_unlink(path("missing").c_str()), -1);
}

TEST_F(DirTest, ForceUnlinkOfALinkLeavesWhatItNames)
{
    std::string outside = write("outside/secret", "keep");
    // The unusual mode reveals a chmod() that goes through the link: it would change this file and
    // not the link.
    chmod(outside.c_str(), 0400);
    std::string link = path("tree/link");
    mkdir("tree");
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    // Forcing a removal may involve changing permissions first, and for a link this step must be
    // left out.
    EXPECT_EQ(gen_force_unlink(link.c_str()), 0);
    EXPECT_FALSE(exists(link));
    EXPECT_EQ(read(outside), "keep");
    EXPECT_EQ(mode_of(outside), 0400u);
}

TEST_F(DirTest, RmtreeRemovesTheTreeButNeverFollowsALinkOutOfIt)
{
    std::string outside_file = write("outside/file", "keep");
    std::string outside_dir = mkdir("outside/dir");
    write("outside/dir/inner", "keep too");
    // Shows whether permissions are changed through "tree/filelink" during the removal.
    chmod(outside_file.c_str(), 0400);

    write("tree/a/b/c.txt", "c");
    std::string ro = write("tree/a/ro.txt", "r");
    chmod(ro.c_str(), 0444);
    mkdir("tree/empty");
    // This link must be removed as an entry of the tree. Descending into it would delete "inner",
    // which lies outside.
    ASSERT_EQ(symlink(outside_dir.c_str(), path("tree/a/dirlink").c_str()), 0);
    ASSERT_EQ(symlink(outside_file.c_str(), path("tree/filelink").c_str()), 0);
    // A dangling link is invisible to stat(). If it were taken for missing and left behind, its
    // directory could not be removed.
    ASSERT_EQ(symlink("gone", path("tree/dangling").c_str()), 0);

    EXPECT_EQ(gen_rmtree(path("tree").c_str()), 0);
    EXPECT_FALSE(exists(path("tree")));
    EXPECT_EQ(read(outside_file), "keep");
    EXPECT_EQ(mode_of(outside_file), 0400u);
    EXPECT_EQ(read(path("outside/dir/inner")), "keep too");
    // Nothing is left to remove the second time, and that is an error rather than a silent
    // success.
    EXPECT_EQ(gen_rmtree(path("tree").c_str()), -1);
}

TEST_F(DirTest, RmtreeOfALinkRemovesOnlyTheLink)
{
    write("real/file", "keep");
    std::string link = path("link");
    ASSERT_EQ(symlink(path("real").c_str(), link.c_str()), 0);
    // The argument itself may be a link, and the same rule holds: the directory behind it keeps
    // its contents.
    EXPECT_EQ(gen_rmtree(link.c_str()), 0);
    EXPECT_FALSE(exists(link));
    EXPECT_EQ(read(path("real/file")), "keep");
}

TEST_F(DirTest, BulkRemovals)
{
    write("c/a.o", "");
    write("c/b.o", "");
    write("c/keep.c", "");
    write("c/sub/deep.o", "");
    std::string c = path("c");

    // Works on the files directly in the directory, so "sub/deep.o" stays although its suffix
    // matches.
    EXPECT_EQ(gen_remove_files_with_suffix(c.c_str(), ".o"), 0);
    EXPECT_FALSE(exists(path("c/a.o")));
    EXPECT_FALSE(exists(path("c/b.o")));
    EXPECT_TRUE(exists(path("c/keep.c")));
    EXPECT_TRUE(exists(path("c/sub/deep.o")));

    write("c/1", "");
    write("c/2", "");
    write("c/3", "");
    std::string k1 = path("c/1"), k3 = path("c/3");
    // Up to three full paths can be spared. A null among them is just an unused place and doesn't
    // end the list, so the third one still counts.
    EXPECT_EQ(gen_remove_files_except(c.c_str(), k1.c_str(), nullptr, k3.c_str()), 0);
    EXPECT_TRUE(exists(k1));
    EXPECT_FALSE(exists(path("c/2")));
    EXPECT_TRUE(exists(k3));
    EXPECT_FALSE(exists(path("c/keep.c")));

    // Deletes the files, this time without exceptions, but neither enters nor removes
    // subdirectories.
    EXPECT_EQ(gen_remove_files(c.c_str()), 0);
    EXPECT_FALSE(exists(k1));
    EXPECT_TRUE(exists(path("c/sub/deep.o")));

    // Removes subdirectories as well and leaves only the directory itself, now empty.
    EXPECT_EQ(gen_rmtree_contents(c.c_str()), 0);
    EXPECT_TRUE(exists(c));
    EXPECT_TRUE(gen_dir_is_empty(c.c_str()));
}

// ---- Renaming, moving, copying ----------------------------------------------------

TEST_F(DirTest, RenameReplacesFilesAndRefusesDirectories)
{
    std::string from = write("from", "new");
    std::string to = write("to", "old");
    EXPECT_EQ(gen_rename(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(read(to), "new");
    EXPECT_FALSE(exists(from));

    std::string dir = mkdir("dir");
    // An existing directory is not accepted as a place to move the file into; the target has to be
    // the new name itself.
    EXPECT_EQ(gen_rename(to.c_str(), dir.c_str()), -1);
    // Directories can't be renamed with this function, even when the new name is free.
    EXPECT_EQ(gen_rename(dir.c_str(), path("elsewhere").c_str()), -1);
    EXPECT_EQ(gen_rename(nullptr, to.c_str()), -1);
    EXPECT_EQ(gen_rename("", to.c_str()), -1);
    // After the refused calls the file must still be there under its old name.
    EXPECT_TRUE(exists(to));
}

TEST_F(DirTest, RenameOfAMissingSourceKeepsTheTarget)
{
    std::string to = write("precious", "data");
    // The target may be given up only once the source is known to exist, otherwise this call would
    // destroy the data.
    EXPECT_EQ(gen_rename(path("missing").c_str(), to.c_str()), -1);
    EXPECT_EQ(read(to), "data");
}

TEST_F(DirTest, MoveFileAcrossFileSystemsCopiesAndKeepsTheMode)
{
    struct stat shm, tmp;
    // The system's rename() can't cross file systems, so the copying path runs only when the two
    // device numbers differ. Where they are equal, the test would show nothing and is skipped.
    if (stat("/dev/shm", &shm) != 0 || stat(root_.c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    // Must be a writable array, since mkstemp() replaces the X characters in place.
    char tmpl[] = "/dev/shm/ostrix_move_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // The qualified name is needed because the fixture's own write() hides the system call.
    ASSERT_EQ(::write(fd, "moved", 5), 5);
    close(fd);
    // mkstemp() creates the file with mode 0600. Another mode with execute bits shows that the
    // mode is carried over and not left to a default.
    chmod(tmpl, 0751);
    std::string to = path("moved");
    EXPECT_EQ(gen_move_file(tmpl, to.c_str()), 0);
    EXPECT_FALSE(exists(tmpl));
    EXPECT_EQ(read(to), "moved");
    EXPECT_EQ(mode_of(to), 0751u);
}

TEST_F(DirTest, MoveFilesBySuffixOrAll)
{
    write("src/a.x", "a");
    write("src/b.y", "b");
    write("src/sub/c.x", "c");
    std::string dst = mkdir("dst");
    // The suffix can be given without its dot. Files in subdirectories stay where they are.
    EXPECT_EQ(gen_move_files(path("src").c_str(), dst.c_str(), "x"), 0);
    EXPECT_EQ(read(path("dst/a.x")), "a");
    EXPECT_TRUE(exists(path("src/b.y")));
    EXPECT_TRUE(exists(path("src/sub/c.x")));
    // The star stands for all files, but subdirectories are still left in place.
    EXPECT_EQ(gen_move_files(path("src").c_str(), dst.c_str(), "*"), 0);
    EXPECT_EQ(read(path("dst/b.y")), "b");
    EXPECT_TRUE(exists(path("src/sub")));
}

TEST_F(DirTest, CopiesCarryBytesAndTheChosenMode)
{
    // 24593 bytes: several full blocks of 8192 and a rest of 17, so that both the loop and the
    // short last read are used.
    std::string content(3 * 8192 + 17, '\0');
    // The bytes repeat every 251 positions, which doesn't divide 8192: the second block starts
    // with 160 and not with 0, so a repeated or swapped block would show.
    for (size_t i = 0; i < content.size(); i++)
        content[i] = (char)(i % 251);
    std::string from = write("from", content);
    chmod(from.c_str(), 0751);

    EXPECT_EQ(gen_copy_file(from.c_str(), path("copy").c_str()), 0);
    EXPECT_EQ(read(path("copy")), content);
    EXPECT_EQ(mode_of(path("copy")), 0751u);

    EXPECT_EQ(gen_copy_contents(from.c_str(), path("bytes").c_str()), 0);
    EXPECT_EQ(read(path("bytes")), content);
    // This function copies only the bytes; the new file gets no execute bits although the source
    // has mode 0751.
    EXPECT_EQ(mode_of(path("bytes")) & 0111, 0u);

    EXPECT_EQ(gen_copy_file_keep_mode(from.c_str(), path("kept").c_str()), 0);
    EXPECT_EQ(mode_of(path("kept")), 0751u);

    EXPECT_EQ(gen_copy_file(path("missing").c_str(), path("never").c_str()), -1);
    // The source must be opened before the target is created, or a failed copy would leave an
    // empty file behind.
    EXPECT_FALSE(exists(path("never")));
    EXPECT_EQ(gen_copy_file(from.c_str(), path("no/dir/copy").c_str()), -1);
}

TEST_F(DirTest, CopyForceReplacesAnUnwritableTarget)
{
    std::string from = write("from", "fresh");
    std::string to = write("to", "stale");
    // Without write permission the target can't simply be opened and overwritten by an ordinary
    // user.
    chmod(to.c_str(), 0444);
    EXPECT_EQ(gen_copy_file_force(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(read(to), "fresh");
    // Cleared first, so that the ENOENT below is sure to come from the failed copy and to have
    // reached the caller.
    errno = 0;
    EXPECT_EQ(gen_copy_file_force(path("missing").c_str(), to.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(DirTest, CopyOntoAFullDiskRemovesThePartialTarget)
{
    std::string from = write("from", std::string(50000, 'f'));
    std::string to = path("to");
    // Files may not grow past 20000 bytes in the child: the third block is
    // written short, as on a full disk.
    auto copy_with_limit = [&] {
        // By default this signal ends the process at the size limit. When it is ignored, write()
        // returns an error that the copy function can handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        // With blocks of 8192 bytes, two fit within the limit, 16384 in all, and only 3616 bytes
        // of the third can be written.
        limit.rlim_cur = limit.rlim_max = 20000;
        setrlimit(RLIMIT_FSIZE, &limit);
        int r = gen_copy_contents(from.c_str(), to.c_str());
        // Leaves the child without running destructors, so it doesn't tidy up the scratch
        // directory that the parent still uses. The exit code is 0 only when the copy failed and
        // the target is gone.
        _exit(r == -1 && access(to.c_str(), F_OK) != 0 ? 0 : 2);
    };
    // Runs the lambda in a child process, because the lowered limit would otherwise hold for all
    // later tests.
    EXPECT_EXIT(copy_with_limit(), ExitedWithCode(0), "");
}

TEST_F(DirTest, TouchCreatesOrRefreshesAndKeepsReadOnlyFilesReadOnly)
{
    std::string fresh = path("fresh");
    EXPECT_EQ(gen_touch(fresh.c_str()), 0);
    EXPECT_TRUE(exists(fresh));

    std::string ro = write("ro", "x");
    // Set far back so that the refresh is clearly visible.
    set_mtime(ro, 1000000000);
    chmod(ro.c_str(), 0444);
    EXPECT_EQ(gen_touch(ro.c_str()), 0);
    EXPECT_GT(mtime_of(ro), 1700000000);
    // If the function makes the file writable for a moment, it has to restore the mode afterwards.
    EXPECT_EQ(mode_of(ro), 0444u);
    // Touching creates the file but not its directories.
    EXPECT_EQ(gen_touch(path("no/dir/file").c_str()), -1);
}

// ---- Permission bits --------------------------------------------------------

TEST_F(DirTest, ModeChangesReturnTheOldMode)
{
    struct Case {
        const char *name;
        uint32_t (*change)(const char *, uint32_t);
        // The mode to start from, where 0 means the file's present mode. With 0600 as base,
        // gen_make_readable() gives 0600 | 0440 = 0640 and pays no attention to the 0505 the file
        // has.
        uint32_t base;
        // Making a file owner-writable also takes write permission from group and others: 0666
        // becomes 0644, while 0505 only gains the owner's bit and becomes 0705.
        uint32_t expected;
    } cases[] = {
        {"unreadable", gen_make_unreadable, 0, 0101},
        {"readonly", gen_make_readonly, 0, 0505},
        {"readable", gen_make_readable, 0, 0545},
        {"writable", gen_make_writable, 0, 0725},
        {"read_write", gen_make_read_write, 0, 0765},
        {"owner_writable", gen_make_owner_writable, 0, 0705},
        {"readable from base", gen_make_readable, 0600, 0640},
        {"owner_writable from base", gen_make_owner_writable, 0666, 0644},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = write("m", "");
        // The owner has no write bit, and group and others have different bits, so each function
        // leaves its own trace in the result.
        chmod(file.c_str(), 0505);
        // The answer is the mode the file had, even when a base was given, so a caller can restore
        // it later.
        EXPECT_EQ(c.change(file.c_str(), c.base), 0505u);
        EXPECT_EQ(mode_of(file), c.expected);
        // The next round writes the same file again and needs the owner's write permission for it.
        chmod(file.c_str(), 0600);
    }
    std::string rw = write("rw", "");
    chmod(rw.c_str(), 0666);
    // All write bits go, not only the owner's.
    EXPECT_EQ(gen_make_readonly(rw.c_str(), 0), 0666u);
    EXPECT_EQ(mode_of(rw), 0444u);

    std::string exe = write("exe", "");
    chmod(exe.c_str(), 0644);
    // Execute permission is added for owner and group but not for others: 0644 | 0110 = 0754.
    EXPECT_EQ(gen_make_executable(exe.c_str()), 0644u);
    EXPECT_EQ(mode_of(exe), 0754u);
}

TEST_F(DirTest, FileModeAndCopyMode)
{
    uint32_t base = 0;
    // A missing file has mode 0. The base was 0, meaning not chosen yet, and is filled with a
    // default the caller can go on with.
    EXPECT_EQ(gen_file_mode(path("missing").c_str(), &base), 0u);
    EXPECT_EQ(base, 0664u);
    std::string a = write("a", "");
    chmod(a.c_str(), 0640);
    base = 0700;
    EXPECT_EQ(gen_file_mode(a.c_str(), &base), 0640u);
    EXPECT_EQ(base, 0700u);  // a given base is kept

    std::string b = write("b", "");
    chmod(b.c_str(), 0600);
    // The first file receives the mode of the second, and the return value is the mode that was
    // copied.
    EXPECT_EQ(gen_copy_mode(b.c_str(), a.c_str()), 0640u);
    EXPECT_EQ(mode_of(b), 0640u);
    // Without a source the answer is 0, and that must not be applied as a mode, or the file would
    // lose all its permissions.
    EXPECT_EQ(gen_copy_mode(b.c_str(), path("missing").c_str()), 0u);
    EXPECT_EQ(mode_of(b), 0640u);
}

}  // namespace
