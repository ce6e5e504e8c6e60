/*
 * Checks opening, symbol lookup and closing of shared libraries, and what a newly opened library
 * is told about the host's switches. The libraries are small C sources compiled while the tests
 * run, and a test that needs one is skipped when it cannot be built. Reading the loader's error
 * text also clears it, so the order of the checks around it matters. The host settings are tested
 * in a child scenario, which starts with its own switch words and reports lines that the parent
 * test compares.
 */
#include "base/genshlib.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/gen_switchfile.h"
#include "base/genlibinit.h"
#include "child_scenario.h"
#include "message_capture.h"
#include "switch_header.h"

extern char **environ;

// Gives the address of the switch record as this source file sees it. It stands outside the
// unnamed namespace so that other source files can link to it.
GSwitch *shared_header_record_in_shlib_test(void)
{
    return &gsw_SharedHeaderSwitch;
}

namespace {

// A library that offers the switch callback and records what it was given.
const char kPluginSource[] =
    "#include <stdio.h>\n"
    "char plug_seen[8192];\n"
    "int plug_calls;\n"
    "void GSwitch_SORegistrationCallback(const char *path, int argc, char **argv)\n"
    "{\n"
    "    size_t n = 0;\n"
    "    plug_calls++;\n"
    "    n += snprintf(plug_seen + n, sizeof plug_seen - n, \"%s|%d\", path, argc);\n"
    "    for (int i = 0; i < argc && n < sizeof plug_seen; i++)\n"
    "        n += snprintf(plug_seen + n, sizeof plug_seen - n, \"|%s\",\n"
    "                      argv[i] ? argv[i] : \"(null)\");\n"
    "}\n";

// A library without it.
const char kPlainSource[] = "int plain_answer(void) { return 7; }\n";

// Builds a shared library from C source with the host's C compiler; "" when
// there is no compiler.
std::string build_library(const std::string &name, const char *source)
{
    std::string dir = scenario_scratch_dir();
    std::string c_file = dir + "/" + name + ".c";
    std::string so_file = dir + "/lib" + name + ".so";
    // A library built earlier is reused without looking at the source, so one name must stand for
    // one source text.
    if (access(so_file.c_str(), R_OK) == 0)
        return so_file;
    std::ofstream(c_file) << source;
    const char *argv[] = {"cc", "-shared", "-fPIC", "-o", so_file.c_str(), c_file.c_str(),
                          nullptr};
    pid_t pid;
    // posix_spawnp searches PATH and returns an error number, with 0 for success. A compiler that
    // cannot be started may be reported here or as a failing exit status below, and both ways end
    // in "".
    if (posix_spawnp(&pid, "cc", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return "";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "";
    return so_file;
}

std::string test_exe_path()
{
    char buffer[PATH_MAX];
    // readlink writes no terminator; the size less one leaves room to add it at index n.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n < 0)
        return "";
    buffer[n] = '\0';
    return buffer;
}

}  // namespace

TEST(SharedLibraries, MissingLibraryKeepsTheLoaderError)
{
    // The stored text must name both the path and the system's reason, so that a failed open can
    // be understood from it alone.
    EXPECT_EQ(qvx_open_shared_library("/nonexistent/libnothing.so"), nullptr);
    std::string text = qvx_shared_library_error();
    EXPECT_NE(text.find("/nonexistent/libnothing.so"), std::string::npos) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    // Taking the text clears the error.
    EXPECT_STREQ(qvx_shared_library_error(), strerror(0));
    // A null path fails as well and leaves an error text behind.
    EXPECT_EQ(qvx_open_shared_library(nullptr), nullptr);
    EXPECT_STRNE(qvx_shared_library_error(), strerror(0));
}

TEST(SharedLibraries, LookupAndClose)
{
    std::string plain = build_library("plain", kPlainSource);
    if (plain.empty())
        GTEST_SKIP() << "no C compiler to build a test library";
    void *module = qvx_open_shared_library(plain.c_str());
    ASSERT_NE(module, nullptr) << qvx_shared_library_error();
    EXPECT_STREQ(qvx_shared_library_error(), strerror(0));

    typedef int (*AnswerFn)(void);
    AnswerFn answer =
        reinterpret_cast<AnswerFn>(qvx_get_shared_library_func_ptr(module, "plain_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 7);
    // Found symbols leave no error behind.
    EXPECT_STREQ(qvx_shared_library_error(), strerror(0));

    // A failed lookup returns null and leaves the symbol's name in the error text. That text is
    // read here, before the next calls.
    EXPECT_EQ(qvx_get_shared_library_func_ptr(module, "no_such_symbol"), nullptr);
    EXPECT_NE(std::string(qvx_shared_library_error()).find("no_such_symbol"),
              std::string::npos);
    {
        // The require form also returns null, but it reports the failure as a message. The size is
        // asserted first because the checks after it index the first message.
        MessageCapture capture;
        EXPECT_EQ(gen_require_shared_library_func(module, "no_such_symbol"), nullptr);
        ASSERT_EQ(capture.all().size(), 1u);
        EXPECT_EQ(capture.all()[0].code, GEN_MSG_ERROR);
        EXPECT_EQ(capture.all()[0].text, "Could not resolve \"no_such_symbol\"");
    }
    EXPECT_EQ(gen_require_shared_library_func(module, "plain_answer"),
              reinterpret_cast<void *>(answer));

    EXPECT_TRUE(qvx_close_shared_library(module));
    EXPECT_STREQ(qvx_shared_library_error(), strerror(0));
    // Closing a null handle returns false and sets an error, where the successful close above left
    // none.
    EXPECT_FALSE(qvx_close_shared_library(nullptr));
    EXPECT_STRNE(qvx_shared_library_error(), strerror(0));
}

TEST(SharedLibraries, RegisteringWithoutAHandleIsAnError)
{
    // A null handle must give exactly one error message, with the function's name in front.
    MessageCapture capture;
    GSwitch_RegisterSharedLibrary("/some/lib.so", nullptr);
    ASSERT_EQ(capture.all().size(), 1u);
    EXPECT_EQ(capture.all()[0].code, GEN_MSG_ERROR);
    EXPECT_EQ(capture.all()[0].text,
              "GSwitch_RegisterSharedLibrary:No shared object handle passed in.\n");
}

// The host starts with the switch words of the argument, then opens the
// plug-in library and reports what its callback saw.
CHILD_SCENARIO(HostOpensPlugin)
{
    std::string arg = scenario_arg();
    size_t bar = arg.find('|');
    // Without a bar, find returns npos and substr takes the whole argument as the library path.
    // "/x/libplug.so|-W" splits into the path and the switch word "-W".
    std::string library = arg.substr(0, bar);
    std::vector<std::string> words = {"/opt/tools/host"};
    if (bar != std::string::npos)
        words.push_back(arg.substr(bar + 1));
    // The pointers refer to the characters inside words, so words must not be changed while argv
    // is in use.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    // The closing null is not counted: with one switch word argc is 2 and argv has three entries.
    argv.push_back(nullptr);
    int32_t argc = static_cast<int32_t>(words.size());
    // The host's switches are set up before the library is opened, because the callback runs
    // during the open and receives them.
    gen_init(&argc, argv.data(), 0, 2);

    void *module = qvx_open_shared_library(library.c_str());
    if (!module) {
        report("open failed: %s", qvx_shared_library_error());
        return 1;
    }
    // The recorded events are reported before the counters, which fixes the order of lines that
    // the parent test expects.
    report_events("Stack");
    // plug_seen is an array, so the symbol's address is already the text. plug_calls is an int, so
    // its address has to be dereferenced below.
    const char *seen =
        static_cast<const char *>(qvx_get_shared_library_func_ptr(module, "plug_seen"));
    const int *calls =
        static_cast<const int *>(qvx_get_shared_library_func_ptr(module, "plug_calls"));
    report("calls=%d", calls ? *calls : -1);
    report("seen=%s", seen ? seen : "(none)");
    return 0;
}

TEST(SharedLibraries, LibraryReceivesTheHostSettings)
{
    std::string plugin = build_library("plug", kPluginSource);
    if (plugin.empty())
        GTEST_SKIP() << "no C compiler to build a test library";
    // seen is the part of plug_seen after the library path: the argument count, then the
    // arguments. The first one is the real path of the running program, not the "/opt/tools/host"
    // given to gen_init. A word may arrive changed: "-QVXZFixHostBt" becomes "-QVXArgZFixHostBt".
    struct Case {
        std::string word;
        std::string seen;
    } cases[] = {
        {"-QVXZFixHostBt", "|2|" + test_exe_path() + "|-QVXArgZFixHostBt"},
        {"-QVXArgXNotInHost", "|2|" + test_exe_path() + "|-QVXArgXNotInHost"},
        {"", "|1|" + test_exe_path()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        ScenarioOptions options;
        // An empty word leaves out the bar too, so that the host starts with its program name
        // alone.
        options.arg = c.word.empty() ? plugin : plugin + "|" + c.word;
        ScenarioResult r = run_scenario("HostOpensPlugin", options);
        EXPECT_EQ(r.exit_code, 0);
        // Both registrations must be nested at level 2 inside the open at level 1, and the
        // callback must have run once.
        EXPECT_EQ(r.lines, (std::vector<std::string>{
                               "enter 1 qvx_open_shared_library: " + plugin,
                               "enter 2 qvx_open_shared_library: GSwitch_RegisterSharedLibrary",
                               "leave 2 ",
                               "enter 2 qvx_open_shared_library: QVXLog_RegisterSharedLibrary",
                               "leave 2 ",
                               "leave 1 ",
                               "calls=1",
                               "seen=" + plugin + c.seen,
                           }));
        EXPECT_EQ(r.err, "");
    }
}
