/*
 * Checks where the library looks for its installation, user configuration and tool directories,
 * and in which order it searches them for a file. Most cases work in two halves: the parent builds
 * a scratch tree holding just the files that matter, then starts a child scenario that receives
 * one path through scenario_arg(), calls the getters and reports key=value lines. The parent turns
 * those lines into a map and compares them with paths in its own tree. The last group calls its
 * functions directly in the test process, since they give a fresh answer on each call.
 */
#include "base/geninstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genhost.h"
#include "base/genout.h"
#include "child_scenario.h"
#include "owned_text.h"
#include "scratch.h"

// Every answer here is cached for the life of the process, so the cases
// that depend on the program directory or the user's directories run in
// processes of their own.

namespace {

// Makes a null result printable and distinct from an empty one; building a std::string straight
// from a null pointer would be undefined.
std::string shown(const char *s)
{
    return s ? s : "(null)";
}

// For results the caller owns: the text is copied before the buffer goes back through
// gen_free_hook, so the pointer passed in must not be used afterwards. Strings that are only
// borrowed go through report_dir instead, which frees nothing.
std::string shown_new(char *s)
{
    std::string out = shown(s);
    gen_free_hook(s);
    return out;
}

void report_dir(const char *key, const char *value)
{
    report("%s=%s", key, shown(value).c_str());
}

// Splits each line at its first '=', so a value may contain further '=' signs: "ide=1" becomes key
// "ide" with value "1". A line without '=' becomes a key as a whole, and a repeated key keeps its
// last value. Looking up a key that was never reported yields a default string rather than an
// error, so a lost line shows up as a failed comparison.
std::map<std::string, std::string> as_map(const std::vector<std::string> &lines)
{
    std::map<std::string, std::string> out;
    for (const std::string &line : lines) {
        size_t eq = line.find('=');
        out[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
    }
    return out;
}

// Any kind of file counts, not just directories, which is why a plain file standing where a
// directory was wanted still reads as existing. A null path counts as missing.
bool exists_now(const char *p)
{
    struct stat st;
    return p && stat(p, &st) == 0;
}

}  // namespace

// ---- Installation directories ----------------------------------------------

CHILD_SCENARIO(InstallLayout)
{
    // The program directory, path and name have to be set before the first getter runs, because
    // the first answer is the one that stays cached.
    std::string bin = scenario_arg();
    gen_setprogdir(bin.c_str());
    gen_setprogpath((bin + "/ostrix").c_str());
    gen_setprogname("ostrix");
    report_dir("install2", gen_getinstalldir(2));
    report_dir("install3", gen_getinstalldir(3));
    report_dir("install4", gen_getinstalldir(4));
    report_dir("config2", gen_getinstallconfigdir(2));
    report_dir("config4", gen_getinstallconfigdir(4));
    report_dir("internal", gen_getinternalconfigdir());
    report_dir("site2", gen_getsitedefaultconfigdir(2));
    report_dir("site4", gen_getsitedefaultconfigdir(4));
    report_dir("target", gen_gettargetdir());
    report("varkothen=%d", gen_rtos_is_varkothen());
    report("ide=%d", gen_has_ide_sequence());
    // gen_progdir_join returns a string the caller must free, unlike the directory getters around
    // it, hence shown_new here.
    report("join=%s", shown_new(gen_progdir_join("x.cfg")).c_str());
    report_dir("progname", gen_progdir_progname());
    return 0;
}

// Fixture for everything that starts from a program directory. Relative names given to mkdir and
// write land below the scratch root, and both hand back the full path.
class InstallDirs : public ScratchDir {
protected:
    // A program directory with an executable "ostrix" in it.
    std::string program_dir(const std::string &name)
    {
        std::string bin = mkdir(name);
        write(name + "/ostrix", "");
        // Needs the full path, since chmod would resolve a relative one against the working
        // directory of the test process.
        chmod((bin + "/ostrix").c_str(), 0755);
        return bin;
    }
    // Runs InstallLayout with bin as its argument and returns what it reported. A bad exit code is
    // recorded with the child's error output, but the map is still returned, so the comparisons in
    // the caller run as well.
    std::map<std::string, std::string> layout_of(const std::string &bin)
    {
        ScenarioOptions options;
        options.arg = bin;
        ScenarioResult r = run_scenario("InstallLayout", options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return as_map(r.lines);
    }
};

TEST_F(InstallDirs, ReleaseLayout)
{
    // Everything lies directly below the program directory, so each install type resolves to that
    // directory itself and the others to its subdirectories.
    std::string bin = program_dir("rel");
    mkdir("rel/target");
    mkdir("rel/defaults");
    mkdir("rel/config");
    // This marker file is what separates the "ide" answer of 1 here from the 0 in BuildTree, which
    // has no such file.
    write("rel/defaults/.ide_sequence", "1\n");
    auto got = layout_of(bin);
    EXPECT_EQ(got["install2"], bin);
    EXPECT_EQ(got["install3"], bin);
    EXPECT_EQ(got["install4"], bin);
    EXPECT_EQ(got["config2"], bin + "/config");
    EXPECT_EQ(got["config4"], bin + "/config");
    EXPECT_EQ(got["internal"], bin + "/config");
    EXPECT_EQ(got["site2"], bin + "/defaults");
    EXPECT_EQ(got["site4"], bin + "/defaults");
    EXPECT_EQ(got["target"], bin + "/target");
    EXPECT_EQ(got["varkothen"], "0");
    EXPECT_EQ(got["ide"], "1");
    EXPECT_EQ(got["join"], bin + "/x.cfg");
    EXPECT_EQ(got["progname"], bin + "/ostrix");
}

TEST_F(InstallDirs, BuildTree)
{
    // The program directory has no target or defaults of its own; they sit in a sibling "src"
    // tree, and the answers must come from there while the installation directory stays the
    // program directory.
    std::string bin = program_dir("build");
    mkdir("src/target");
    mkdir("src/configuration/defaults");
    auto got = layout_of(bin);
    EXPECT_EQ(got["install2"], bin);
    EXPECT_EQ(got["target"], root_ + "/src/target");
    EXPECT_EQ(got["site2"], root_ + "/src/configuration/defaults");
    // This directory is never created by the test, so the path is expected whether or not it
    // exists.
    EXPECT_EQ(got["config4"], root_ + "/src/configuration/qvx_internal");
    EXPECT_EQ(got["ide"], "0");
}

TEST_F(InstallDirs, RedirectedInstallation)
{
    std::string bin = program_dir("bin");
    // The redirect is relative to the directory holding the file. "../other" read from <root>/bin
    // has to come out as <root>/other, with the trailing newline dropped and the ".." resolved.
    write("bin/.redirect_host32", "../other\n");
    std::string other = mkdir("other");
    mkdir("other/target");
    auto got = layout_of(bin);
    EXPECT_EQ(got["install2"], other);
    EXPECT_EQ(got["install3"], other);
    EXPECT_EQ(got["install4"], other);
    EXPECT_EQ(got["target"], other + "/target");
    // No config directory exists below "other", yet the path is still built on the redirected
    // installation.
    EXPECT_EQ(got["config4"], other + "/config");
}

CHILD_SCENARIO(InstallVarkothen)
{
    std::string bin = scenario_arg();
    gen_setprogdir(bin.c_str());
    report("varkothen=%d", gen_rtos_is_varkothen());
    // Asked before the move on purpose: the answer is then already cached, and the "after" line
    // proves that a successful move replaces it.
    report_dir("before", gen_getinstalldir(2));
    // Keeps the ".." in the path so that the parent can see which getters return it as given and
    // which resolve it.
    std::string chosen = bin + "/../chosen";
    report("set=%d", gen_setinstalldir_rtos(chosen.c_str()));
    report_dir("after", gen_getinstalldir(2));
    report_dir("site2", gen_getsitedefaultconfigdir(2));
    // Repeating the directory already chosen succeeds, while a different one or null is refused
    // from then on.
    report("same=%d", gen_setinstalldir_rtos(chosen.c_str()));
    report("other=%d", gen_setinstalldir_rtos("/elsewhere"));
    report("null=%d", gen_setinstalldir_rtos(nullptr));
    return 0;
}

TEST_F(InstallDirs, VarkothenInstallationMayBeMovedOnce)
{
    std::string bin = program_dir("bin");
    // Marks the installation as one that may be moved; without this file gen_setinstalldir_rtos
    // returns 0, as InstallNotMarked shows.
    write("bin/.rtos_is_varkothen", "yes\n");
    std::string chosen = mkdir("chosen");
    ScenarioOptions options;
    options.arg = bin;
    ScenarioResult r = run_scenario("InstallVarkothen", options);
    EXPECT_EQ(r.exit_code, 0);
    auto got = as_map(r.lines);
    EXPECT_EQ(got["varkothen"], "1");
    EXPECT_EQ(got["before"], bin);
    EXPECT_EQ(got["set"], "1");
    // The installation directory comes back exactly as it was set, ".." included, whereas the
    // defaults path on the next line is expected in resolved form, <root>/chosen/defaults.
    EXPECT_EQ(got["after"], bin + "/../chosen");
    EXPECT_EQ(got["site2"], chosen + "/defaults");
    EXPECT_EQ(got["same"], "1");
    EXPECT_EQ(got["other"], "0");
    EXPECT_EQ(got["null"], "0");
}

CHILD_SCENARIO(InstallNotMarked)
{
    std::string bin = scenario_arg();
    gen_setprogdir(bin.c_str());
    report("set=%d", gen_setinstalldir_rtos("/elsewhere"));
    // Asked after the refused move, to show that the refusal left the program directory in force.
    report_dir("install2", gen_getinstalldir(2));
    return 0;
}

TEST_F(InstallDirs, OnlyAVarkothenInstallationMayBeMoved)
{
    std::string bin = program_dir("bin");
    ScenarioOptions options;
    options.arg = bin;
    ScenarioResult r = run_scenario("InstallNotMarked", options);
    // Compares the raw lines rather than a map, which also fixes their number and order.
    EXPECT_EQ(r.lines, (std::vector<std::string>{"set=0", "install2=" + bin}));
}

CHILD_SCENARIO(InstallWarnings)
{
    // No program directory is set here, so even the supported type 4 has nothing to resolve to.
    // Types 1, 9 and 0 are unsupported by the getters they are passed to. The second pass repeats
    // every failing call to show that its warning is not printed again.
    for (int i = 0; i < 2; ++i) {
        report_dir("unsupported", gen_getinstalldir(1));
        report_dir("config", gen_getinstallconfigdir(9));
        report_dir("site", gen_getsitedefaultconfigdir(0));
        report_dir("unknown", gen_getinstalldir(4));
        report_dir("target", gen_gettargetdir());
    }
    return 0;
}

TEST(InstallWarnings, OnePerOperationAndProcess)
{
    ScenarioResult r = run_scenario("InstallWarnings");
    EXPECT_EQ(r.exit_code, 0);
    // Cuts off the key and requires a null result on each line, from both passes.
    for (const std::string &line : r.lines)
        EXPECT_EQ(line.substr(line.find('=')), "=(null)") << line;
    // Counts occurrences in the child's error output, moving one character past each hit so the
    // search always advances.
    auto count = [&](const std::string &text) {
        size_t n = 0;
        for (size_t at = r.err.find(text); at != std::string::npos;
             at = r.err.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("gen_getinstalldir(): Unsupported install type"), 1u);
    EXPECT_EQ(count("gen_getinstallconfigdir(): Unsupported install type"), 1u);
    EXPECT_EQ(count("gen_getsitedefaultconfigdir(): Unsupported install type"), 1u);
    // gen_getinstalldir has two separate warnings, one for an unsupported type and one for an
    // unknown program directory. Each is allowed once, so the first does not silence the second.
    EXPECT_EQ(count("gen_getinstalldir(): for (null) returns NULL\n\tmost likely "
                    "gen_init() was not called with the correct argv[0] value"),
              1u);
}

// ---- User configuration directories ----------------------------------------

CHILD_SCENARIO(InstallUserDirs)
{
    std::string root = scenario_arg();
    // With false the path is only worked out, not created, which is what the "made early" line
    // checks.
    const char *user = gen_getuserconfigdir(false, nullptr);
    report_dir("user", user);
    report("made early=%d", exists_now(user));
    // Starts as a non-null junk address so that a "(null)" report proves the call stored null on
    // success. It must be overwritten before shown_new reads and frees it.
    char *error = reinterpret_cast<char *>(1);
    user = gen_getuserconfigdir(true, &error);
    report("made=%d", exists_now(user));
    report("error=%s", shown_new(error).c_str());
    // The earlier value of error has already been released by shown_new, so this call must store a
    // new one before the next shown_new.
    const char *version = gen_getuserversionconfigdir(true, &error);
    report_dir("version", version);
    report("version made=%d", exists_now(version));
    report("version error=%s", shown_new(error).c_str());
    gen_setuserconfigdir("");
    report_dir("after empty", gen_getuserconfigdir(false, nullptr));
    std::string other = root + "/other";
    // Set after the directory has been looked up several times: the new value must still win, and
    // the version directory must follow it.
    gen_setuserconfigdir(other.c_str());
    report_dir("after set", gen_getuserconfigdir(false, nullptr));
    report_dir("version after set", gen_getuserversionconfigdir(false, nullptr));
    return 0;
}

// Fixture that runs InstallUserDirs under a chosen environment and returns its report.
class UserDirs : public ScratchDir {
protected:
    std::map<std::string, std::string> run(
        const std::vector<std::pair<std::string, std::string>> &env)
    {
        ScenarioOptions options;
        options.arg = root_;
        options.env = env;
        // Points HOME into the scratch tree, so that a lookup based on it stays inside the test's
        // own files.
        options.env.push_back({"HOME", root_});
        ScenarioResult r = run_scenario("InstallUserDirs", options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return as_map(r.lines);
    }
};

TEST_F(UserDirs, BelowTheApplicationDataDirectory)
{
    std::string appdata = mkdir("appdata");
    auto got = run({{"APPDATA", appdata}, {"QVX_VAL_CFG_DIR", ""}});
    EXPECT_EQ(got["user"], appdata + "/QVX");
    EXPECT_EQ(got["made early"], "0");
    EXPECT_EQ(got["made"], "1");
    EXPECT_EQ(got["error"], "(null)");
    // The version directory is the user directory with "v7" below it, and it follows the user
    // directory in every case here, including after gen_setuserconfigdir.
    EXPECT_EQ(got["version"], appdata + "/QVX/v7");
    EXPECT_EQ(got["version made"], "1");
    EXPECT_EQ(got["version error"], "(null)");
    EXPECT_EQ(got["after empty"], appdata + "/QVX");
    EXPECT_EQ(got["after set"], root_ + "/other");
    EXPECT_EQ(got["version after set"], root_ + "/other/v7");
}

TEST_F(UserDirs, NamedByTheEnvironment)
{
    std::string appdata = mkdir("appdata");
    // Not created by the test, so made=1 below means the child created it.
    std::string named = root_ + "/named";
    auto got = run({{"APPDATA", appdata}, {"QVX_VAL_CFG_DIR", named}});
    EXPECT_EQ(got["user"], named);
    EXPECT_EQ(got["made"], "1");
    EXPECT_EQ(got["version"], named + "/v7");
    // The application data directory is available too, but must be left untouched when the
    // environment names a directory.
    EXPECT_FALSE(exists(appdata + "/QVX"));
}

TEST_F(UserDirs, CreationFailureIsReportedThroughTheErrorText)
{
    std::string appdata = mkdir("blocked");
    // A plain file where the directory should go makes creation fail, both for the directory
    // itself and for "v7" below it.
    write("blocked/QVX", "a file in the way");
    auto got = run({{"APPDATA", appdata}});
    // A failed creation does not turn the result into null; the path is still returned and the
    // failure travels only through the error text.
    EXPECT_EQ(got["user"], appdata + "/QVX");
    EXPECT_EQ(got["made"], "1");  // the file that is in the way
    EXPECT_EQ(got["error"], "Couldn't create user config directory: " + appdata + "/QVX");
    EXPECT_EQ(got["version"], appdata + "/QVX/v7");
    EXPECT_EQ(got["version error"],
              "Couldn't create user config directory: " + appdata + "/QVX/v7");
}

// ---- Configuration file searches -------------------------------------------

CHILD_SCENARIO(InstallSearch)
{
    std::string root = scenario_arg();
    gen_setprogdir((root + "/bin").c_str());
    // Lists of install types end with 0, and the directory lists below end with a null pointer.
    const int32_t config_types[] = {4, 0};
    const int32_t tool_types[] = {2, 4, 0};
    const std::string extra = root + "/extra";
    const std::string first_dir = root + "/first";
    const std::string last_dir = root + "/last";
    // These pointers borrow from the strings above, which therefore have to outlive every search
    // that uses the arrays.
    const char *first[] = {first_dir.c_str(), nullptr};
    const char *last[] = {last_dir.c_str(), nullptr};
    auto find = [&](const char *name, bool skip) {
        return shown_new(gen_find_config_file(config_types, skip, name, 4));
    };
    report("a=%s", find("a.cfg", false).c_str());
    report("a skip=%s", find("a.cfg", true).c_str());
    report("u=%s", find("u.cfg", false).c_str());
    report("b=%s", find("b.cfg", false).c_str());
    report("b skip=%s", find("b.cfg", true).c_str());
    report("none=%s", find("none.cfg", false).c_str());
    report("abs=%s", find((root + "/abs.cfg").c_str(), true).c_str());
    report("abs dir=%s", find((root + "/first").c_str(), true).c_str());
    report("e=%s", shown_new(gen_find_config_file_in(config_types, extra.c_str(), false,
                                                     "e.cfg", 4)).c_str());
    report("e skip=%s", shown_new(gen_find_config_file_in(config_types, extra.c_str(),
                                                          true, "e.cfg", 4)).c_str());
    // Junk address again: the first search below must reset it to null, or the "ex error" line
    // would read through it.
    char *error = reinterpret_cast<char *>(1);
    auto ex = [&](const char *name, bool skip) {
        return shown_new(gen_find_config_file_ex(name, 4, skip, first, last, &error));
    };
    report("ex f=%s", ex("f.cfg", false).c_str());
    // Uses shown rather than shown_new, since the same variable is passed to the searches that
    // follow and is not released here.
    report("ex error=%s", shown(error).c_str());
    report("ex l=%s", ex("l.cfg", false).c_str());
    report("ex l2=%s", ex("l2.cfg", false).c_str());
    report("ex d=%s", ex("d.cfg", false).c_str());
    report("ex a skip=%s", ex("a.cfg", true).c_str());
    report("ex b skip=%s", ex("b.cfg", true).c_str());
    report("tool=%s", shown_new(gen_find_in_install_dirs(tool_types, "tool", 1)).c_str());
    report("no tool=%s", shown_new(gen_find_in_install_dirs(tool_types, "b.cfg", 1)).c_str());
    return 0;
}

TEST_F(InstallDirs, ConfigurationSearchOrder)
{
    std::string bin = program_dir("bin");
    mkdir("bin/target");
    mkdir("bin/config");
    mkdir("bin/defaults");
    mkdir("user/v7");
    mkdir("extra");
    mkdir("first");
    mkdir("last");
    // Pairs of files with the same name settle the order. a.cfg is in the user's version directory
    // and in the defaults, and the first wins unless the user's directories are skipped. In the
    // same way the extra and "first" directories beat the defaults, and the defaults beat "last".
    write("user/v7/a.cfg", "");
    write("bin/defaults/a.cfg", "");
    // Exists only one level above "v7", so finding it shows that the plain user directory is
    // searched too.
    write("user/u.cfg", "");
    write("bin/config/b.cfg", "");
    write("abs.cfg", "");
    write("extra/e.cfg", "");
    write("bin/defaults/e.cfg", "");
    write("first/f.cfg", "");
    write("bin/defaults/f.cfg", "");
    write("last/l.cfg", "");
    write("bin/defaults/l2.cfg", "");
    write("last/l2.cfg", "");
    // A directory with the wanted name is no match. The search has to pass over it and go on to
    // the file in the defaults.
    mkdir("user/v7/d.cfg");
    write("bin/defaults/d.cfg", "");
    write("bin/tool", "");
    chmod(path("bin/tool").c_str(), 0755);

    ScenarioOptions options;
    options.arg = root_;
    options.env = {{"QVX_VAL_CFG_DIR", root_ + "/user"}, {"HOME", root_}};
    ScenarioResult r = run_scenario("InstallSearch", options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto got = as_map(r.lines);
    EXPECT_EQ(got["a"], root_ + "/user/v7/a.cfg");
    EXPECT_EQ(got["a skip"], bin + "/defaults/a.cfg");
    EXPECT_EQ(got["u"], root_ + "/user/u.cfg");
    EXPECT_EQ(got["b"], bin + "/config/b.cfg");
    EXPECT_EQ(got["b skip"], "(null)");  // the installation configuration is skipped too
    EXPECT_EQ(got["none"], "(null)");
    EXPECT_EQ(got["abs"], root_ + "/abs.cfg");
    // An absolute name skips the search order but not the check for a directory.
    EXPECT_EQ(got["abs dir"], "(null)");
    EXPECT_EQ(got["e"], root_ + "/extra/e.cfg");
    // The skip flag leaves the extra directory in the search; it drops the user's and the
    // installation's configuration.
    EXPECT_EQ(got["e skip"], root_ + "/extra/e.cfg");
    EXPECT_EQ(got["ex f"], root_ + "/first/f.cfg");
    EXPECT_EQ(got["ex error"], "(null)");
    EXPECT_EQ(got["ex l"], root_ + "/last/l.cfg");
    EXPECT_EQ(got["ex l2"], bin + "/defaults/l2.cfg");
    EXPECT_EQ(got["ex d"], bin + "/defaults/d.cfg");
    EXPECT_EQ(got["ex a skip"], bin + "/defaults/a.cfg");
    EXPECT_EQ(got["ex b skip"], "(null)");
    EXPECT_EQ(got["tool"], bin + "/tool");
    // b.cfg lies in bin/config, and gen_find_in_install_dirs looks in the installation directories
    // themselves, not below them.
    EXPECT_EQ(got["no tool"], "(null)");
}

// ---- Functions without caches ------------------------------------------------

TEST_F(InstallDirs, ConfigFilePathPrefersOverrideThenQvxCfg)
{
    std::string dir = mkdir("cfg");
    // The requested name is always "board.txt"; the results show its extension replaced, giving
    // "board.cfg".
    auto path_of = [&](bool fall_back, bool check_override) {
        return shown_new(gen_config_file_path(dir.c_str(), "board.txt", fall_back,
                                              check_override));
    };
    // Neither file exists yet, so fall_back decides: true gives the name derived from the request,
    // false gives qvx.cfg. Once qvx.cfg exists it is chosen with fall_back set as well.
    EXPECT_EQ(path_of(true, true), dir + "/board.cfg");
    EXPECT_EQ(path_of(false, false), dir + "/qvx.cfg");  // even when missing
    write("cfg/qvx.cfg", "");
    EXPECT_EQ(path_of(true, false), dir + "/qvx.cfg");
    // No mkdir comes first, so write has to create the override directory too. The file counts
    // only when check_override is true.
    write("cfg/override/board.cfg", "");
    EXPECT_EQ(path_of(true, true), dir + "/override/board.cfg");
    EXPECT_EQ(path_of(true, false), dir + "/qvx.cfg");
}

TEST_F(InstallDirs, RedirectToolsDirectory)
{
    std::string dir = mkdir("bin");
    EXPECT_EQ(shown_new(gen_getredirecttoolsdir(dir.c_str(), false)), "(null)");
    write("bin/.redirect_tools", "../tools\n");
    // Clears whatever the test runner's environment holds, so the next answer can only come from
    // the file.
    unsetenv(gen_redirect_tools_env_name());
    // "../tools" is taken relative to the directory passed in, giving <root>/tools.
    EXPECT_EQ(shown_new(gen_getredirecttoolsdir(dir.c_str(), false)), root_ + "/tools");
    setenv("QVX_REDIRECT_TOOLS_PATH", "/opt/tools", 1);
    EXPECT_EQ(shown_new(gen_getredirecttoolsdir(dir.c_str(), false)), "/opt/tools");
    // The second argument set to true ignores the variable and goes back to the file.
    EXPECT_EQ(shown_new(gen_getredirecttoolsdir(dir.c_str(), true)), root_ + "/tools");
    setenv("QVX_REDIRECT_TOOLS_PATH", "", 1);
    EXPECT_EQ(shown_new(gen_getredirecttoolsdir(dir.c_str(), false)), root_ + "/tools");
    // The variable belongs to the whole test process, so it is removed before other tests can see
    // it.
    unsetenv("QVX_REDIRECT_TOOLS_PATH");
    EXPECT_EQ(shown_new(gen_getredirecttoolsdir(nullptr, false)), "(null)");
}

TEST_F(InstallDirs, HostProgramsPreferThe64BitDirectory)
{
    std::string dir = mkdir("inst");
    // Nothing named "tool" exists yet, and the plain path is returned all the same: a result does
    // not prove that the program is there.
    EXPECT_EQ(shown_new(gen_find_host_program("tool", dir.c_str(), true)), dir + "/tool");
    write("inst/host64/tool", "");
    chmod(path("inst/host64/tool").c_str(), 0755);
    EXPECT_EQ(shown_new(gen_find_host_program("tool", dir.c_str(), true)),
              dir + "/host64/tool");
    // With the last argument false the host64 copy is passed over, although it is the only one
    // that exists.
    EXPECT_EQ(shown_new(gen_find_host_program("tool", dir.c_str(), false)), dir + "/tool");
}

TEST_F(InstallDirs, ConfigAccess)
{
    std::string file = write("plain", "");
    EXPECT_TRUE(gen_config_access_ok(file.c_str(), 4));
    // Mode 0 passes for an existing file and fails for a missing one, so it still tests for
    // existence.
    EXPECT_TRUE(gen_config_access_ok(file.c_str(), 0));
    EXPECT_FALSE(gen_config_access_ok(path("missing").c_str(), 0));
    EXPECT_FALSE(gen_config_access_ok(nullptr, 0));
    EXPECT_STREQ(gen_host_platform_name(), "win64");
    EXPECT_TRUE(gen_host_is_64bit());
}
