// Symbol archives through a test client whose command callback runs the
// archiver as an argument vector, and a small archiver script: an archive
// is a directory with the member files and a MEMBERS listing.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/gentemp.h"
#include "st_testdir.h"
#include "symtab/files/starchive.h"
#include "symtab/files/stdnm.h"
#include "symtab/core/stsymtab.h"
#include "symtab/st_messages.h"

// POSIX leaves this declaration to the program. The child gets the environment so that the script
// can find cat, cp and basename through PATH.
extern char **environ;

namespace {

// Raised by each call of spawn_system and reset in SetUp; it shows how far an extraction got.
int32_t commands_run;

// Runs "archiver verb archive [path]" without a shell.
int32_t spawn_system(void *, const char *command, const char *outputFile)
{
    // Counted before anything can fail, so a command that does not start counts too.
    ++commands_run;
    // Splits at blanks only and knows no quoting, so no path in the command may contain a blank.
    std::istringstream in(command);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    // These pointers refer to the strings in words, which must not change until the child has been
    // started. That is why this is a second loop.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output to the file without changing the test's own descriptors.
    if (outputFile)
        posix_spawn_file_actions_addopen(&actions, 1, outputFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int r = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0)
        return -1;
    // Waiting here means the output file is complete when the callback returns.
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // Answers 0 only for a normal exit with status 0. The script's exit 2 or a signal gives 1, and
    // a failed start or wait gives -1.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

class ArchiveTest : public StTempDirTest {
protected:
    void SetUp() override
    {
        // Must come first, since it creates the directory that dir_ names.
        StTempDirTest::SetUp();
        archiver_ = dir_ + "/arch";
        std::ofstream s(archiver_);
        // "t" prints the listing. "x" takes the target path as its third word and copies the
        // member with the same base name there, so a target ending in /prog.dnm receives the
        // archive's prog.dnm.
        s << "#!/bin/sh\n"
             "case \"$1\" in\n"
             "t) cat \"$2/MEMBERS\" ;;\n"
             "x) cp \"$2/$(basename \"$3\")\" \"$3\" ;;\n"
             "*) exit 2 ;;\n"
             "esac\n";
        // The script must be flushed and closed before it is run; Linux refuses to execute a file
        // that is still open for writing.
        s.close();
        chmod(archiver_.c_str(), 0700);
        // Fills in the whole client first; the next line then replaces just the command callback.
        ST_InitDefaultClient(&client_);
        client_.system = spawn_system;
        ST_SetClient(&table_, &client_, nullptr);
        commands_run = 0;
    }
    // Builds the archive directory. MEMBERS keeps the order given, and the indexes reported after
    // extraction follow that order.
    std::string archive(const std::vector<std::string> &members)
    {
        std::string a = dir_ + "/prog.ar";
        mkdir(a.c_str(), 0700);
        std::ofstream list(a + "/MEMBERS");
        for (const std::string &m : members) {
            list << m << "\n";
            std::ofstream(a + "/" + m) << "contents of " << m;
        }
        return a;
    }

    std::string archiver_;
    STClient client_;
    ST_SymTab table_{};
};

bool exists(const std::string &p)
{
    return access(p.c_str(), F_OK) == 0;
}

// Cuts at the last slash; a path without one comes back whole.
std::string dir_of(const char *path)
{
    std::string p = path;
    return p.substr(0, p.rfind('/'));
}

}  // namespace

TEST_F(ArchiveTest, MembersAreClassifiedAndRemovedWithTheirDirectory)
{
    std::string a = archive({"prog.exe", "prog.dnm", "prog.dla", "notes.txt"});
    char **list = nullptr;
    int32_t iExec, iDnm, iQfl;
    ASSERT_EQ(ST_ExtractSymbolArchive(&table_, archiver_.c_str(), a.c_str(), &list, &iExec, &iDnm, &iQfl), 0);
    EXPECT_EQ(iExec, 0);
    EXPECT_EQ(iDnm, 1);
    EXPECT_EQ(iQfl, -1);
    ASSERT_NE(list, nullptr);
    std::ifstream f(list[1]);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(text, "contents of prog.dnm");
    // Taken now, because the list no longer belongs to the test once the .dnm is freed.
    std::string where = dir_of(list[0]);
    struct stat st;
    ASSERT_EQ(stat(where.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(commands_run, 5);  // the listing and four extractions

    // Freeing the .dnm that owns them removes the files and the directory.
    STDnm *d = static_cast<STDnm *>(gen_calloc_hook(1, sizeof(STDnm)));
    d->allocated = 1;
    // Hands the list over to the record, so the test does not release it itself.
    d->extractedFiles = list;
    STDnm_Free(d);
    EXPECT_FALSE(exists(where));
}

TEST_F(ArchiveTest, IncompleteArchivesAreRefusedAndCleanedUp)
{
    struct Case {
        std::vector<std::string> members;
    };
    // In turn: two .dnm files, no .dla, and no executable, where the text file must not be
    // mistaken for one.
    const Case cases[] = {
        {{"prog.exe", "a.dnm", "b.dnm", "prog.dla"}},
        {{"prog.exe", "prog.dnm"}},
        {{"prog.dnm", "prog.dla", "readme.txt"}},
    };
    for (const Case &c : cases) {
        // Removes the previous case's archive, so its members cannot linger in the new one.
        gen_rmtree((dir_ + "/prog.ar").c_str());
        std::string a = archive(c.members);
        StMessages m;
        char **list = nullptr;
        // Starting from 5 proves that a refusal sets the indexes to -1 and does not just leave
        // them alone.
        int32_t iExec = 5, iDnm = 5, iQfl = 5;
        EXPECT_EQ(ST_ExtractSymbolArchive(&table_, archiver_.c_str(), a.c_str(), &list, &iExec, &iDnm, &iQfl), 1);
        EXPECT_EQ(m.last(), "<libst>: Expected \"" + a +
                                "\" to contain a .dnm, .dla, an exec, an optional .qfl, and optional .txt files");
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(iExec, -1);
        EXPECT_EQ(iDnm, -1);
        EXPECT_EQ(iQfl, -1);
    }
}

TEST_F(ArchiveTest, MissingArchiverRunsNothing)
{
    std::string a = archive({"prog.exe", "prog.dnm", "prog.dla"});
    StMessages m;
    char **list = nullptr;
    int32_t count = 0;
    // The archiver is checked before the client is asked to run anything, hence a count of 0
    // commands below.
    EXPECT_EQ(ST_ExtractArchive(&table_, (dir_ + "/no-such-archiver").c_str(), a.c_str(), &count, &list), 1);
    EXPECT_NE(m.last().find("Cannot exec \"" + dir_ + "/no-such-archiver\""), std::string::npos) << m.last();
    EXPECT_EQ(commands_run, 0);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(list, nullptr);
}

TEST_F(ArchiveTest, MemberNamesThatAreNotPlainFileNamesAreRefused)
{
    // Covers directory parts, blanks, shell characters, a quote and a leading dash that would read
    // as an option.
    for (const char *bad : {"../escape.dnm", "/etc/passwd", "a b.dnm", "x;rm.dnm", "-rf", "..", "q\"uote"}) {
        EXPECT_FALSE(ST_IsPlainMemberName(bad)) << bad;
    }
    for (const char *good : {"prog.exe", "lib+x_1-2.dla", "a"}) {
        EXPECT_TRUE(ST_IsPlainMemberName(good)) << good;
    }
    std::string a = archive({"prog.exe", "prog.dnm", "prog.dla"});
    // The bad name follows three good ones, so the run count below shows that the whole listing is
    // checked before the first member is extracted.
    std::ofstream(a + "/MEMBERS", std::ios::app) << "../outside.dnm\n";
    StMessages m;
    char **list = nullptr;
    int32_t count = 0;
    EXPECT_EQ(ST_ExtractArchive(&table_, archiver_.c_str(), a.c_str(), &count, &list), 1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(commands_run, 1);  // only the listing ran
    EXPECT_NE(m.last().find("../outside.dnm"), std::string::npos) << m.last();
}

TEST_F(ArchiveTest, DefaultClientRefusesCommands)
{
    ST_SymTab plain{};
    ST_SetClient(&plain, nullptr, nullptr);
    std::string a = archive({"prog.exe", "prog.dnm", "prog.dla"});
    StMessages m;
    char **list = nullptr;
    int32_t count = 0;
    EXPECT_EQ(ST_ExtractArchive(&plain, archiver_.c_str(), a.c_str(), &count, &list), 1);
    // Stops here if a message is missing, as size() - 2 would wrap below zero. The client reports
    // first, then the caller adds the command that failed.
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m.all()[m.size() - 2].text, "<libst>: [STClient_System] no client set\n");
    EXPECT_NE(m.last().find("[STClient_system]: \"" + archiver_ + " t " + a + " > "), std::string::npos)
        << m.last();
    // ST_RemoveExtractedFiles on no list only clears the pointer.
    EXPECT_EQ(ST_RemoveExtractedFiles(&plain, &list), 0);
    EXPECT_EQ(list, nullptr);
}
