// The client's command-line options: which words are taken off the command
// line, what each sets, and the warnings of combinations that mean nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/message_capture.h"
#include "servicerouter/sr_options.h"
#include "servicerouter/sr_proxy.h"

namespace {

// Gives the option parser a command line and compares what is left of it, the warnings and the
// fields set on the proxy. Parse does the work for a table of cases: it builds argv, runs
// ParseServiceRouterOptions on a fresh proxy, copies the results into this struct and then lets
// the case's own check look at the proxy. The last test asks the two query functions, which judge
// words without taking them.
struct Parsed {
    std::vector<std::string> words;
    int32_t argc = 0;
    bool nullAfter = false;
    std::vector<std::string> warnings;
};

// Parses words on a fresh proxy; check looks at the proxy afterwards.
template <class Check>
Parsed Parse(std::vector<std::string> words, Check check)
{
    // The parser rearranges these pointers, while the strings they lead to stay in words, which
    // therefore must not change before the results are copied.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int32_t argc = static_cast<int32_t>(words.size());
    ServiceRouter_Proxy *proxy = new ServiceRouter_Proxy;
    Parsed p;
    {
        // The capture covers the parser alone; it ends before check runs.
        MessageCapture capture;
        ParseServiceRouterOptions(proxy, &argc, argv.data());
        p.warnings = capture.texts();
    }
    p.argc = argc;
    // Copied into strings, since argv leads into the parameter words, which is gone once Parse has
    // returned.
    for (int32_t i = 0; i < argc; ++i)
        p.words.emplace_back(argv[i]);
    // When words are taken off, the closing null has to move down with the rest: with four words
    // cut to two it must stand at argv[2].
    p.nullAfter = argv[argc] == nullptr;
    // Runs before the release, because the proxy may not outlive it.
    check(proxy);
    proxy->release();
    return p;
}

using Words = std::vector<std::string>;

TEST(SrOptions, WordsTakenAndFieldsSet)
{
    const std::string multi = "Not legal to specify multiple types of servicerouter logging. ";
    // in is the command line, out what must be left of it, and check the look at the proxy's
    // fields.
    struct Case {
        Words in;
        Words out;
        std::vector<std::string> warnings;
        std::function<void(ServiceRouter_Proxy *)> check;
    };
    const Case cases[] = {
        {{"prog", "-sr_zone", "z1", "-sr_new", "target", "a"}, {"prog", "target", "a"}, {},
         [](ServiceRouter_Proxy *p) {
             EXPECT_STREQ(p->zoneName(), "z1");
             EXPECT_EQ(p->newRouter, 1);
         }},
        {{"prog", "-sr_log", "-", "-sr_log_all", "x", "target"}, {"prog", "target"},
         {multi + "Ignoring -sr_log_all\n"},
         [](ServiceRouter_Proxy *p) {
             // The first logging option wins: "-" has opened a log, and -sr_log_all is ignored
             // with a warning, though both its words are still taken.
             EXPECT_NE(p->getLog(), nullptr);
             EXPECT_EQ(p->privateRouter, 1);
         }},
        {{"prog", "-sr_log_router", "a", "-sr_log_router", "b", "t"}, {"prog", "t"},
         {multi + "Ignoring -sr_log_router\n"},
         [](ServiceRouter_Proxy *p) {
             // Giving the same option twice also counts as several kinds of logging. The router's
             // log is not the client's, so getLog stays null.
             EXPECT_EQ(p->getLog(), nullptr);
             EXPECT_EQ(p->privateRouter, 1);
         }},
        {{"prog", "-sr_log_all", "a", "-sr_log", "-", "t"}, {"prog", "t"},
         {multi + "Ignoring -sr_log\n"},
         [](ServiceRouter_Proxy *p) { EXPECT_EQ(p->getLog(), nullptr); }},
        // A value option needs its value; "-sr_log_full_message" a next word.
        {{"prog", "target", "-sr_zone"}, {"prog", "target", "-sr_zone"}, {},
         [](ServiceRouter_Proxy *p) { EXPECT_EQ(p->zoneName(), nullptr); }},
        {{"prog", "target", "-sr_log_full_message"}, {"prog", "target", "-sr_log_full_message"},
         {}, [](ServiceRouter_Proxy *) {}},
        {{"prog", "-sr_log_full_message", "target"}, {"prog", "target"}, {},
         [](ServiceRouter_Proxy *) {}},
        {{"prog", "target", "-sr_private"}, {"prog", "target"}, {},
         [](ServiceRouter_Proxy *p) { EXPECT_EQ(p->privateRouter, 1); }},
        {{"prog", "target", "-sr_zone", "z"}, {"prog", "target"}, {},
         [](ServiceRouter_Proxy *p) { EXPECT_STREQ(p->zoneName(), "z"); }},
        {{"prog", "-connect_servicerouter", "0x2000"}, {"prog"}, {},
         [](ServiceRouter_Proxy *p) {
             // The port is read with its C prefix: 0x2000 is hex for 8192.
             EXPECT_EQ(p->routerPort(), 8192);
             EXPECT_TRUE(p->isConnectRequested());
         }},
        {{"prog", "-sr_connect_servicerouter_port", "010", "-sr_connect_servicerouter_host", "h"},
         {"prog"}, {},
         [](ServiceRouter_Proxy *p) {
             // A leading zero means octal, so "010" is 8 and not 10.
             EXPECT_EQ(p->routerPort(), 8);
             EXPECT_STREQ(p->routerHost(), "h");
         }},
        {{"prog", "-sr_client_start_cookie", "12x", "-sr_private", "-sr_shared"}, {"prog"}, {},
         [](ServiceRouter_Proxy *p) {
             // Reading stops at the first character that is no digit, so "12x" counts as 12 and is
             // not refused.
             EXPECT_EQ(p->clientStartCookie, 12);
             EXPECT_EQ(p->haveClientStartCookie, 1);
             // -sr_shared came after -sr_private and undoes it.
             EXPECT_EQ(p->privateRouter, 0);
         }},
        {{"prog", "-sr_debug_format", "a b"}, {"prog"}, {},
         [](ServiceRouter_Proxy *p) {
             // The text is split at the blank into two entries.
             ASSERT_EQ(p->debugFormat.count, 2u);
             EXPECT_STREQ(p->debugFormat.data[0], "a");
             EXPECT_STREQ(p->debugFormat.data[1], "b");
         }},
        {{"prog", "-sr_debug_format", "a b "}, {"prog"}, {},
         [](ServiceRouter_Proxy *p) {
             // A blank at the end opens one more entry, which is empty: "a b " gives "a", "b" and
             // "".
             ASSERT_EQ(p->debugFormat.count, 3u);
             EXPECT_STREQ(p->debugFormat.data[2], "");
         }},
        {{"prog", "-sr_debugger", "p"}, {"prog"},
         {"Must specify -sr_debug for -sr_debugger to have meaning."},
         [](ServiceRouter_Proxy *p) { EXPECT_STREQ(p->debuggerPath, "p"); }},
        {{"prog", "-sr_stop_debug", "x", "-sr_debugger", "p", "-sr_debugger_opts", "o"}, {"prog"},
         {},
         [](ServiceRouter_Proxy *p) {
             // -sr_stop_debug is enough to give the two debugger options a meaning, so this case
             // expects no warning, unlike the one before it.
             EXPECT_STREQ(p->debugPluginName, "x");
             EXPECT_EQ(p->stopDebug, 1);
             EXPECT_EQ(p->privateRouter, 0);
         }},
        {{"prog", "-sr_debug_startup", "-sr_debug_debugger", "d"}, {"prog"},
         {"Must specify both -sr_debug_debugger and -sr_debug_debugger_opts when "
          "-sr_debug_startup is passed."},
         [](ServiceRouter_Proxy *) {}},
        {{"prog", "-sr_debug_debugger_opts", "o"}, {"prog"},
         {"Must specify -sr_debug_startup with -sr_debug_debugger and -sr_debug_debugger_opts."},
         [](ServiceRouter_Proxy *) {}},
        // The program word itself is never an option.
        {{"-sr_new", "-sr_reuse"}, {"-sr_new"}, {},
         [](ServiceRouter_Proxy *p) { EXPECT_EQ(p->newRouter, 0); }},
    };
    for (const Case &c : cases) {
        // Names the command line in a failure message, as the cases share the checks below.
        SCOPED_TRACE(::testing::PrintToString(c.in));
        Parsed p = Parse(c.in, c.check);
        EXPECT_EQ(p.words, c.out);
        EXPECT_EQ(p.argc, static_cast<int32_t>(c.out.size()));
        EXPECT_TRUE(p.nullAfter);
        EXPECT_EQ(p.warnings, c.warnings);
    }
}

TEST(SrOptions, RouterDirectoryIsAFullPath)
{
    Parse({"prog", "-sr_dir", "rel/d"}, [](ServiceRouter_Proxy *p) {
        // Being inside the lambda, a failed ASSERT leaves only the lambda, and Parse still
        // releases the proxy.
        ASSERT_NE(p->routerDir, nullptr);
        EXPECT_EQ(p->routerDir[0], '/');
        // Searched for rather than compared, because the front part depends on the directory the
        // test runs in.
        EXPECT_NE(std::string(p->routerDir).find("rel/d"), std::string::npos);
    });
}

// The first argument is the word count and the third the index asked about. On a yes the number of
// words the option takes is stored in n; on a no n stays as it was.
TEST(SrOptions, OptionQueriesAndTheBrokerRequest)
{
    std::vector<std::string> words = {"prog", "-sr_new", "-sr_zone", "-sr_log_full_message"};
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    int32_t n = 0;
    // -sr_new stands alone, so it takes one word.
    EXPECT_TRUE(IsServiceRouterOption(2, argv.data(), 1, &n));
    EXPECT_EQ(n, 1);
    // A value no answer would give, to show that the refused query below leaves it untouched.
    n = 9;
    // With a count of 3, -sr_zone at index 2 is the last word and lacks its value, so it is no
    // option here.
    EXPECT_FALSE(IsServiceRouterOption(3, argv.data(), 2, &n));
    EXPECT_EQ(n, 9);
    // With a count of 4 the next word serves as the value although it looks like an option itself:
    // two words.
    EXPECT_TRUE(IsServiceRouterOption(4, argv.data(), 2, &n));
    EXPECT_EQ(n, 2);
    // An index equal to the count is past the end and must be refused before argv is read, as this
    // vector has no closing null.
    EXPECT_FALSE(IsServiceRouterOption(4, argv.data(), 4, &n));
    EXPECT_FALSE(IsServiceRouterOption(0, argv.data(), 0, &n));

    // A connect option counts only with a word after it, and that word need not be a number. The
    // program word is looked at too, as the case with "prog.elf" shows, although the parser never
    // takes it.
    struct {
        Words w;
        bool want;
    } const cases[] = {
        {{"prog", "-connect_servicerouter"}, false},
        {{"prog", "-connect_servicerouter", "5"}, true},
        {{"prog", "-sr_connect_servicerouter_host", "x"}, true},
        {{"prog", "-sr_connect_servicerouter_port", "x", "y"}, true},
        {{"-connect_servicerouter", "prog.elf"}, true},
        {{"prog", "-sr_zone", "z"}, false},
    };
    for (const auto &c : cases) {
        // A copy, since the function wants writable words and the cases are const.
        Words w = c.w;
        std::vector<char *> v;
        for (std::string &s : w)
            v.push_back(s.data());
        EXPECT_EQ(WantsServiceRouter(static_cast<int32_t>(v.size()), v.data()), c.want)
            << ::testing::PrintToString(c.w);
    }
}

}  // namespace
