// The configuration file reader and its preprocessor, over real files in a
// scratch directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/gen_switch.h"
#include "base/message_capture.h"
#include "utility/message_levels.h"
#include "base/scratch.h"
#include "utility/ut_file_parser.h"

namespace {

// Runs the reader over files written to a scratch directory. tokens() reads a file with a new
// reader and flattens it into one string, so a case can state its whole result. Messages gather in
// messages_ until they are cleared, which is why tests with several cases clear it after each one.
class FileParserTest : public ScratchDir {
protected:
    // Every token of the file, lines separated by "|".
    std::string tokens(const std::string &file, ut_macro_table *outer = nullptr,
                       ut_file_parser_client *client = nullptr)
    {
        ut_file_parser parser(false, false, outer, client);
        // A marker instead of an empty string keeps a file that failed to open apart from one
        // without tokens.
        if (!parser.open(file.c_str()))
            return "<not opened>";
        std::string out;
        while (const char *t = parser.next_token()) {
            out += t;
            // at_eol() speaks of the token just handed out, so it is asked after next_token() and
            // decides which separator follows that token.
            out += parser.at_eol() ? "|" : " ";
        }
        return out;
    }

    // Errors alone: what %info, %echo and %warning send does not disturb the comparisons.
    std::vector<std::string> errors() const { return textsAtLevel(messages_, GEN_MSG_ERROR); }

    MessageCapture messages_;
};

TEST_F(FileParserTest, LinesCommentsAndTokens)
{
    // A value used outside quotes is split into tokens, so "two words" followed by "." gives
    // three. Inside quotes it stays one token and its tab is written as \t. There a bare $V is
    // replaced too, while the undefined $W stays as it stands. "$ {x}", with a gap, is no
    // reference.
    struct Case {
        const char *text;
        const char *tokens;
    } cases[] = {
        {"a = 1\n\n  b c # comment\n", "a = 1|b c|"},
        {"last line", "last line|"},
        {"s = \"a # not a comment\" # one\n", "s = \"a # not a comment\"|"},
        {"joined \\\nline\n", "joined line|"},
        {"x += 0x1F; y->z\n", "x += 0x1F ; y - > z|"},
        {"a\rb\r\nc\r", "a|b|c|"},            // carriage-return line ends
        {"\"unterminated\n", "\"unterminated|"},
        {"%define V 7 # seven\nv = ${V}\n", "v = 7|"},
        {"%define V two words\nv = ${V}.\n", "v = two words .|"},
        {"%define V a\tb\nv = \"<${V}>\" \"$V$W\"\n", "v = \"<a\\tb>\" \"a\\tb$W\"|"},
        {"%define E\nv = (${E})\n", "v = ( )|"},
        {"v = $ {x}\n", "v = $ { x }|"},
        {"%if 0\nhidden\n%else\nshown\n%endif\n", "shown|"},
    };
    for (const Case &k : cases) {
        std::string f = write("c.cfg", k.text);
        // Lines that are empty or define something add no separator, since the separators follow
        // tokens.
        EXPECT_EQ(k.tokens, tokens(f)) << k.text;
        EXPECT_TRUE(errors().empty()) << k.text;
        messages_.clear();
    }
}

TEST_F(FileParserTest, ContinuationReportsTheFirstLine)
{
    std::string f = write("c.cfg", "one\ntwo \\\nthree\nfour\n");
    ut_file_parser parser(false, false, nullptr, nullptr);
    ASSERT_TRUE(parser.open(f.c_str()));
    EXPECT_STREQ("one", parser.next_token());
    EXPECT_EQ("\"" + f + "\", line 1", parser.location());
    EXPECT_STREQ("two", parser.next_token());
    EXPECT_EQ("\"" + f + "\", line 2", parser.location());
    parser.next_token();
    EXPECT_EQ("\"" + f + "\", line 2", parser.location());
    EXPECT_STREQ("four", parser.next_token());
    EXPECT_EQ("\"" + f + "\", line 4", parser.location());
    parser.error("bad %d", 5);
    ASSERT_EQ(1u, errors().size());
    EXPECT_EQ("\"" + f + "\", line 4: error: bad 5", errors()[0]);
    EXPECT_EQ(nullptr, parser.next_token());
    // Once the input has ended there is no line to name, and the location says so.
    EXPECT_EQ("\"" + f + "\", At end of source", parser.location());
    EXPECT_FALSE(parser.open(f.c_str()));  // one file per reader
}

TEST_F(FileParserTest, UndefinedAndRecursiveReferences)
{
    // An undefined ${NOPE} leaves its bare name and an error, inside quotes or out; "$NOPE" stays
    // as written without one, so three references give two errors. A definition that reaches
    // itself stops at the inner reference: N becomes "1 N 2" as tokens but keeps "${N}" inside
    // quotes. Through B, A gives "< [ A ] >".
    struct Case {
        const char *text;
        const char *tokens;
        std::vector<std::string> errors;
    } cases[] = {
        {"v = ${NOPE} \"${NOPE}\" \"$NOPE\"\n", "v = NOPE \"NOPE\" \"$NOPE\"|",
         {"macro not defined(NOPE) ...", "macro not defined(NOPE) ..."}},
        {"%define N 1 ${N} 2\nv = ${N}\n", "v = 1 N 2|",
         {"\"@\", line 2: error: macro recursion detected for: \"N\""}},
        {"%define N 1 ${N} 2\nv = \"${N}\"\n", "v = \"1 ${N} 2\"|",
         {"\"@\", line 2: error: macro recursion detected for: \"N\""}},
        {"%define A <${B}>\n%define B [${A}]\nv = ${A}\n", "v = < [ A ] >|",
         {"\"@\", line 3: error: macro recursion detected for: \"A\""}},
    };
    for (const Case &k : cases) {
        std::string f = write("c.cfg", k.text);
        EXPECT_EQ(k.tokens, tokens(f)) << k.text;
        std::vector<std::string> want;
        for (std::string e : k.errors) {
            // "@" stands for the path of the file, which is not known until the scratch directory
            // exists. Errors without it are compared as they are.
            size_t at = e.find('@');
            if (at != std::string::npos)
                e.replace(at, 1, f);
            want.push_back(e);
        }
        EXPECT_EQ(want, errors()) << k.text;
        messages_.clear();
    }
}

TEST_F(FileParserTest, TokensSurviveALongExpansionChain)
{
    // Each definition doubles the one before: D12 gives 4096 tokens on one
    // line, far beyond the first reservation, and a quoted one gives a
    // single token of 8192 characters.
    std::string text = "%define D0 ab\n";
    for (int i = 1; i <= 12; ++i)
        text += "%define D" + std::to_string(i) + " ${D" + std::to_string(i - 1) + "} ${D" +
                std::to_string(i - 1) + "}\n";
    text += "first ${D12} \"${D12}\" last\n";
    std::string f = write("c.cfg", text);
    ut_file_parser parser(false, false, nullptr, nullptr);
    ASSERT_TRUE(parser.open(f.c_str()));
    // The pointers are kept without copying, so tokens handed out early must stay valid while the
    // rest of the line is expanded and the storage grows.
    std::vector<const char *> held;
    // The loop tests at the end because at_eol() needs a token to speak of.
    do {
        held.push_back(parser.next_token());
    } while (!parser.at_eol());
    // 4096 tokens from D12 outside quotes, and three more: "first", the quoted one and "last".
    ASSERT_EQ(4096u + 3u, held.size());
    EXPECT_STREQ("first", held[0]);
    for (size_t i = 1; i <= 4096; ++i)
        ASSERT_STREQ("ab", held[i]) << i;
    std::string quoted = held[4097];
    // Two quotes, 4096 times "ab" and the 4095 blanks between them: 12289 characters.
    EXPECT_EQ(2u + 4096u * 2u + 4095u, quoted.size());
    EXPECT_EQ("\"ab ab", quoted.substr(0, 6));
    EXPECT_STREQ("last", held[4098]);
    EXPECT_TRUE(errors().empty());
}

TEST_F(FileParserTest, IncludesResolveAgainstTheIncluder)
{
    write("sub/inner.cfg", "inner \"${__DIR__}\"\n");
    // The second include uses angle brackets and has text after the name; both are accepted
    // without an error.
    std::string top = write("top.cfg",
                            "%include \"sub/inner.cfg\"\n"
                            "after \"${__DIR__}\"\n"
                            "%include <${__DIR__}/sub/inner.cfg> trailing text\n");
    // The second argument is true just here, in the one test that asks for files_read().
    ut_file_parser parser(false, true, nullptr, nullptr);
    ASSERT_TRUE(parser.open(top.c_str()));
    std::vector<std::string> got;
    while (const char *t = parser.next_token())
        got.push_back(t);
    std::string sub = "\"" + root_ + "/sub\"";
    // __DIR__ follows the file being read: root/sub inside the include, and root again once it has
    // ended. The tokens keep their quotes.
    std::vector<std::string> want{"inner", sub, "after", "\"" + root_ + "\"", "inner", sub};
    EXPECT_EQ(want, got);
    EXPECT_TRUE(errors().empty());
    std::vector<std::string> files;
    for (auto *n = parser.files_read()->head(); n; n = n->next)
        files.push_back(n->value.c_str());
    // Files are listed in the order they were opened, the top file first, and one included twice
    // appears twice.
    EXPECT_EQ((std::vector<std::string>{top, root_ + "/sub/inner.cfg", root_ + "/sub/inner.cfg"}),
              files);
}

TEST_F(FileParserTest, AFileNamedWithoutADirectoryIsInTheCurrentOne)
{
    write("sub/inc.cfg", "inner\n");
    write("rel.cfg", "%include \"${__DIR__}/sub/inc.cfg\"\nv = \"${__DIR__}\"\n");
    // With a null buffer getcwd allocates the text, so it is freed below.
    char *saved = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(root_.c_str()));
    std::string got = tokens("rel.cfg");
    // The working directory belongs to the whole process, so it is restored before the results are
    // checked.
    ASSERT_EQ(0, chdir(saved));
    free(saved);
    // Not "/sub/inc.cfg": the directory of "rel.cfg" is ".".
    EXPECT_EQ("inner|v = \".\"|", got);
    EXPECT_TRUE(errors().empty());
}

TEST_F(FileParserTest, IncludeMany)
{
    write("inc/b.cfg", "b\n");
    write("inc/a.cfg", "a\n");
    write("inc/c.txt", "c\n");
    mkdir("inc/d.cfg");
    std::string f = write("top.cfg", "start\n%include_many \"inc/*.cfg\"\nend\n");
    // The files are written b before a but read in name order. "c.txt" does not match the pattern,
    // and the directory "d.cfg" matches but is passed over.
    EXPECT_EQ("start|a|b|end|", tokens(f));
    EXPECT_TRUE(errors().empty());

    f = write("top.cfg", "start\n%include_many \"inc/*.none\"\nend\n");
    // A pattern without matches is no error, and reading goes on after the directive.
    EXPECT_EQ("start|end|", tokens(f));

    f = write("top.cfg", "start\n%include_many \"inc/conf*.cfg\"\nend\n");
    // Text before the star in the file name is not supported. Unlike an empty match this ends the
    // input, so "end" is missing.
    EXPECT_EQ("start|", tokens(f));
    ASSERT_EQ(1u, errors().size());
    EXPECT_EQ("\"" + f + "\", line 2: error: Unsupported format for include_multi", errors()[0]);
}

TEST_F(FileParserTest, FailedIncludesEndTheInput)
{
    std::string f = write("top.cfg", "before\n%include \"x.cfg\"\nafter\n");
    // The switches are registered before one is looked up by name.
    GSwitch_RegisterAll();
    GSwitch *sw = GSwitch_Find("ShowReasonForFileOpenError");
    ASSERT_NE(nullptr, sw);
    GSwitch_Set(sw, 0, GSW_SOURCE_RUNTIME);
    EXPECT_EQ("before|", tokens(f));
    // Set back before the assertions, because a failed ASSERT leaves the test at once and the
    // switch would stay off for later tests.
    GSwitch_Set(sw, 1, GSW_SOURCE_RUNTIME);
    ASSERT_EQ(1u, errors().size());
    EXPECT_EQ("\"" + f + "\", line 2: error: could not open \"" + root_ + "/x.cfg\" ", errors()[0]);

    messages_.clear();
    // "after" is missing with either setting: the switch changes the wording of the error, not the
    // end of the input.
    EXPECT_EQ("before|", tokens(f));
    ASSERT_EQ(1u, errors().size());
    EXPECT_EQ("\"" + f + "\", line 2: error: could not open \"" + root_ +
                  "/x.cfg\" (errno 2, No such file or directory) ",
              errors()[0]);

    // A file that includes itself stops at the nesting limit, once.
    messages_.clear();
    // Each level gives its "x" before it includes the next one, so the tokens count the levels
    // reached. The refusal at the deepest level ends the whole input, so the outer levels add no
    // errors.
    f = write("self.cfg", "x\n%include \"self.cfg\"\n");
    std::string want;
    for (int i = 0; i < ut_file_parser::kMaxIncludeDepth; ++i)
        want += "x|";
    EXPECT_EQ(want, tokens(f));
    ASSERT_EQ(1u, errors().size());
    EXPECT_NE(std::string::npos, errors()[0].find("nested deeper than 64 files"));
}

// An include, an include list's file or the top file that is no regular
// file (a directory, a named pipe without a writer, a device) is not read:
// an include is refused with its name and ends the input like any include
// that cannot be opened. The alarm ends a test that waits.
TEST_F(FileParserTest, OnlyRegularFilesAreRead)
{
    alarm(20);
    mkdir("dir");
    // Opening a pipe for reading waits until something opens it for writing. Nothing does so here,
    // so a reader that simply opened it would hang.
    ASSERT_EQ(0, mkfifo(path("fifo").c_str(), 0600));
    // A link to a device is refused like the device: what counts is what the name leads to.
    ASSERT_EQ(0, symlink("/dev/zero", path("zero").c_str()));
    write("list/a.cfg", "a\n");
    ASSERT_EQ(0, mkfifo(path("list/b.cfg").c_str(), 0600));
    write("list/c.cfg", "c\n");
    GSwitch_RegisterAll();
    GSwitch *sw = GSwitch_Find("ShowReasonForFileOpenError");
    ASSERT_NE(nullptr, sw);
    const struct {
        const char *include;
        // A relative name is reported with the directory of the including file in front, an
        // absolute one unchanged.
        std::string named;  // as the error names it
        std::string tokens;
    } cases[] = {
        {"%include \"dir\"", root_ + "/dir", "before|"},
        {"%include \"fifo\"", root_ + "/fifo", "before|"},
        {"%include \"zero\"", root_ + "/zero", "before|"},
        {"%include \"/dev/zero\"", "/dev/zero", "before|"},
        {"%include_many \"list/*.cfg\"", root_ + "/list/b.cfg", "before|a|"},
    };
    for (const auto &c : cases) {
        std::string f = write("top.cfg", std::string("before\n") + c.include + "\nafter\n");
        // Goes through both settings and ends with the switch off, which is why it is set to 1
        // again after the cases.
        for (int on = 1; on >= 0; --on) {
            GSwitch_Set(sw, on, GSW_SOURCE_RUNTIME);
            EXPECT_EQ(c.tokens, tokens(f)) << c.include;
            // With the switch on the reason is "not a regular file" instead of an errno text. The
            // tokens are the same either way.
            EXPECT_EQ((std::vector<std::string>{"\"" + f + "\", line 2: error: could not open \"" + c.named +
                                                (on ? "\" (not a regular file) " : "\" ")}),
                      errors())
                << c.include;
            messages_.clear();
        }
    }
    GSwitch_Set(sw, 1, GSW_SOURCE_RUNTIME);
    // The top file: not opened, without a message (the caller tells).
    for (const char *top : {"dir", "fifo", "zero"}) {
        ut_file_parser parser(false, false, nullptr, nullptr);
        EXPECT_FALSE(parser.open(path(top).c_str())) << top;
        EXPECT_TRUE(messages_.all().empty()) << top;
    }
    // fileexists agrees: a file or a directory (what an include list
    // reads), not a pipe or a device.
    write("plain.cfg", "");
    // Five files are probed and two should answer. The last line uses the other spelling,
    // file_exists, which follows the same rule.
    std::string f = write("exists.cfg",
                          "%if fileexists(\"${__DIR__}/plain.cfg\")\nplain\n%endif\n"
                          "%if fileexists(\"${__DIR__}/dir\")\ndir\n%endif\n"
                          "%if fileexists(\"${__DIR__}/fifo\")\nfifo\n%endif\n"
                          "%if fileexists(\"${__DIR__}/zero\")\nzero\n%endif\n"
                          "%if file_exists(\"/dev/null\")\nnull\n%endif\n");
    EXPECT_EQ("plain|dir|", tokens(f));
    EXPECT_TRUE(errors().empty());
    // Cancels the pending alarm; otherwise its signal could end the process during a later test.
    alarm(0);
}

// Errors that quote a line, a name or a token from the file repeat it cut
// short and escaped; the rest of each message is as it was.
TEST_F(FileParserTest, QuotedFileTextIsCutAndEscaped)
{
    const std::string longName(5000, 'n');
    // The cut form keeps the first and last 100 bytes with the full size between them. In the
    // directive case "%" is one of the first 100, which leaves 99 letters and a size of 5001.
    const std::string cutName = std::string(100, 'n') + "...(5000 bytes)..." + std::string(100, 'n');
    const struct {
        // In the include case the directory and its slash use up part of the first 100 bytes, so
        // that many fewer letters follow, and the size is root_.size() + 1 + 5000. In the last
        // case 1002 parentheses meet the bound of 1000, so the quoted rest begins with the two
        // that remain.
        std::string text;
        std::vector<std::string> errors;  // @ stands for the location
    } cases[] = {
        {"%bogus \x1b[2J\x07\n", {"illegal directive: \"%bogus \\x1b[2J\\x07\""}},
        {"%" + longName + "\n", {"illegal directive: \"%" + std::string(99, 'n') + "...(5001 bytes)..." +
                                  std::string(100, 'n') + "\""}},
        {"%ifdef X \xc3\xa9\\ y\n%endif\n", {"Unexpected token(s): \\xc3\\xa9\\\\ y\n"}},
        {"%if " + longName + "\n%endif\n", {"macro not defined(" + cutName + ") ..."}},
        {"%if " + longName + "(1)\n%endif\n", {"unknown function: " + cutName}},
        {"%if 1 \x01\n%endif\n", {"parse error: near: \"1 \\x01\""}},
        {"%include \"" + longName + "\"\n",
         {"@: error: could not open \"" + root_ + "/" + std::string(100 - root_.size() - 1, 'n') +
          "...(" + std::to_string(root_.size() + 1 + 5000) + " bytes)..." + std::string(100, 'n') +
          "\" (errno 36, File name too long) "}},
        {"%if 1\x7f\n", {"parse error: near: \"1\\x7f\"", "unclosed if or ifdef, opened on line:\n\t\"%if 1\\x7f\"."}},
        {"%if " + std::string(1002, '(') + "\x1b\x9b\n%endif\n",
         {"parse error: expression nested deeper than 1000 levels: near: \"((\\x1b\\x9b\""}},
    };
    for (const auto &k : cases) {
        std::string f = write("c.cfg", k.text);
        tokens(f);
        std::vector<std::string> want;
        for (std::string e : k.errors)
            want.push_back(e[0] == '@' ? "\"" + f + "\", line 1" + e.substr(1) : e);
        EXPECT_EQ(want, errors()) << k.text.substr(0, 40);
        messages_.clear();
    }
    // The reader's own errors quote a token the same way.
    std::string f = write("t.cfg", "\"\x1b\"\n");
    ut_file_parser parser(false, false, nullptr, nullptr);
    ASSERT_TRUE(parser.open(f.c_str()));
    EXPECT_FALSE(parser.expect("x"));
    // The token keeps its own quotes inside those of the message, and its escape byte is written
    // out as \x1b.
    EXPECT_EQ((std::vector<std::string>{"\"" + f + "\", line 1: error: expected \"x\", got \"\"\\x1b\"\""}),
              errors());
}

TEST_F(FileParserTest, ClientFiltersAndOpensIncludes)
{
    write("a.cfg", "a\n");
    write("b.cfg", "b\n");
    std::string f = write("top.cfg", "%include \"a.cfg\"\n%include \"b.cfg\"\ntop\n");
    struct Context {
        std::vector<std::string> asked;
        int opened = 0;
        int destroyed = 0;
    } ctx;
    // The callbacks are plain function pointers and cannot capture, so the counters travel through
    // the context pointer given first.
    auto *client = new ut_file_parser_client(
        &ctx, [](void *c) { static_cast<Context *>(c)->destroyed++; }, nullptr, nullptr,
        nullptr,
        [](void *c, const char *including, const char *path, int32_t depth) {
            std::string p = path;
            static_cast<Context *>(c)->asked.push_back(
                std::string(including ? "in " : "top ") + p.substr(p.rfind('/') + 1) + " " +
                std::to_string(depth));
            // Refusing b.cfg makes the reader skip that include without an error and go on with
            // the next line, unlike an include that fails to open.
            return p.find("b.cfg") == std::string::npos;
        },
        [](void *c, const char *path, const char *mode) {
            static_cast<Context *>(c)->opened++;
            return fopen(path, mode[0] == 'r' ? "r" : "w");
        },
        nullptr);
    EXPECT_EQ("a|top|", tokens(f, nullptr, client));
    // Just the two includes are put to the filter, with their includer and at depth 1; the top
    // file is not.
    EXPECT_EQ((std::vector<std::string>{"in a.cfg 1", "in b.cfg 1"}), ctx.asked);
    // The top file and a.cfg are opened through the callback. b.cfg was refused before it came to
    // that.
    EXPECT_EQ(2, ctx.opened);
    // The client outlives the reader made in tokens() and is deleted here, which runs the destroy
    // callback once.
    delete client;
    EXPECT_EQ(1, ctx.destroyed);
}

TEST_F(FileParserTest, ReadingOperations)
{
    std::string f = write("c.cfg", "key: value here ; more\n\"q\\tx\" 12 rest of it\nraw # x\n");
    ut_file_parser parser(false, false, nullptr, nullptr);
    ASSERT_TRUE(parser.open(f.c_str()));
    // token_unless gives the next token when it differs from the text, comparing whole tokens:
    // "ke" does not match "key".
    EXPECT_STREQ("key", parser.token_unless("ke"));  // nothing read yet
    EXPECT_TRUE(parser.peek(":"));
    // A match gives null and leaves the token in place, so the next calls can look at the same ":"
    // until accept_either takes it.
    EXPECT_EQ(nullptr, parser.token_unless(":"));
    EXPECT_EQ(nullptr, parser.token_unless_either(";", ":"));
    EXPECT_EQ(nullptr, parser.token_unless_char(";:"));
    // The result tells which alternative was taken, counted from 1; here it is the second.
    EXPECT_EQ(2, parser.accept_either(";", ":"));
    // Gives the text up to the ";" with its inner blank but without the trailing one, and leaves
    // the ";" to be read.
    EXPECT_STREQ("value here", parser.read_until(";"));
    // When the text is not found on the line nothing is used up: the ";" can still be accepted
    // after this.
    EXPECT_EQ(nullptr, parser.read_until("!"));
    EXPECT_TRUE(parser.accept(";"));
    // Looks at the rest of the line without taking it, so the next call gives the same text and
    // that one ends the line.
    EXPECT_STREQ("more", parser.peek_rest());
    EXPECT_STREQ("more", parser.rest_of_line());
    EXPECT_TRUE(parser.at_eol());
    const char *q = parser.next_token();
    EXPECT_STREQ("q\tx", parser.unquote(q));
    EXPECT_EQ(12, parser.expect_number());
    EXPECT_FALSE(parser.expect("nothing"));
    parser.skip_line();
    // In raw mode blanks and "#" come back as tokens of their own, where normal reading drops
    // blanks and comments.
    EXPECT_TRUE(parser.enter_raw_mode());
    EXPECT_FALSE(parser.enter_raw_mode());
    EXPECT_STREQ("raw", parser.next_token());
    EXPECT_STREQ(" ", parser.next_token());
    EXPECT_STREQ("#", parser.next_token());
    parser.skip_line();
    parser.leave_raw_mode();
    EXPECT_EQ((std::vector<std::string>{"\"" + f + "\", line 2: error: expected \"nothing\", got \"rest\"",
                                        "\"" + f + "\", line 2: error: Already in raw mode"}),
              errors());
    EXPECT_EQ(nullptr, parser.next_token());
}

// ---- Preprocessor ---------------------------------------------------------

TEST_F(FileParserTest, Directives)
{
    // %eval stores its result in hexadecimal at 64 bits, so 3*5 becomes 0xf and -1 sixteen digits
    // of f. It drops a trailing "# comment", whereas %if, %ifdef, %undef and %error take one as
    // part of their text.
    struct Case {
        // In a chain the first true branch is read and the others skipped. A condition that fails
        // with an error counts as false. Conditions inside a skipped branch are not evaluated, so
        // NOPE there gives no error.
        const char *text;
        // strsuffix holds when one of the suffixes fits: "name.cfg" by the literal, "name.txt" by
        // x. Terms joined with "+" are true when their sum is not 0, so 1 + 1 + 0 for the three
        // prefix and equality tests reads the branch.
        const char *tokens;
        std::vector<std::string> errors;
    } cases[] = {
        {"%  define X 1\nv ${X}\n", "v 1|", {}},
        {"%eval N 3*5 # comment\nv ${N}\n", "v 0xf|", {}},
        {"%eval N -1\nv ${N}\n", "v 0xffffffffffffffff|", {}},
        {"%if 1\na\n%elif 1\nb\n%else\nc\n%endif\n", "a|", {}},
        {"%if 0\na\n%elif 0\nb\n%elseif 1\nc\n%else\nd\n%endif\n", "c|", {}},
        {"%if 0\n%if 1\na\n%endif\n%else\nb\n%endif\n", "b|", {}},
        {"%if 1\na\n%else\nb\n%else\nc\n%endif\n", "a|", {"unexpected directive: else"}},
        {"%endif\n%elif 1\nx\n", "x|", {"unexpected directive: endif", "unexpected directive: elif"}},
        {"%if 1 # c\na\n%endif\nb\n", "b|", {"parse error: near: \"1 # c\""}},
        {"%if\na\n%endif\n", "", {"parse error: near: \"\""}},
        {"%if NOPE\na\n%endif\n%if defined(NOPE)\nb\n%endif\n", "", {"macro not defined(NOPE) ..."}},
        {"%if 0\n%if NOPE\n%endif\n%endif\n", "", {}},
        {"%define X 1\n%ifdef X # c\na\n%endif\n%undef X # c\n%ifdef X\nb\n%endif\n", "a|",
         {"Unexpected token(s): # c\n", "Unexpected token(s): # c\n"}},
        {"%bogus line\n%include\n%include \"\"\nz\n", "z|",
         {"illegal directive: \"%bogus line\"", "illegal directive: \"%include\"",
          "illegal directive: \"%include \"\"\""}},
        {"%error stop # here\n%if 0\n%error hidden\n%endif\n", "", {" stop # here"}},
        {"%if 1\nopen\n", "open|", {"unclosed if or ifdef, opened on line:\n\t\"%if 1\"."}},
        {"%define S name.cfg\n%define x .txt\n%if strsuffix(S, x, \".cfg\")\ny\n%endif\n", "y|", {}},
        {"%define S name.txt\n%define x .txt\n%if strsuffix(S, x, \".cfg\")\ny\n%endif\n", "y|", {}},
        {"%define S name.doc\n%define x .txt\n%if strsuffix(S, x, \".cfg\")\ny\n%endif\n", "", {}},
        {"%define S name.cfg\n%if strsuffix(S, .cfg)\ny\n%endif\n", "", {"parse error: near: \"strsuffix(S, .cfg)\""}},
        {"%define S abc\n%if streq(S, abc) + strprefix(S, \"ab\") + strpref(S, b)\ny\n%endif\n", "y|", {}},
        {"%define T 0x10\n%if definedtoval(T, 16) && istrue(T) && notempty(T) && !notempty(U)\ny\n%endif\n", "y|", {}},
        {"%if defined(a, b) + streq(a) + strange(a) + env(HOME) + eval_cmd(ls)\ny\n%endif\n", "",
         {"too many arguments defined", "too few arguments streq", "unknown function: strange"}},
    };
    for (const Case &k : cases) {
        std::string f = write("c.cfg", k.text);
        EXPECT_EQ(k.tokens, tokens(f)) << k.text;
        // The whole list is compared, so an additional error fails the case as a missing one does.
        // env(HOME) and eval_cmd(ls) add none.
        EXPECT_EQ(k.errors, errors()) << k.text;
        messages_.clear();
    }
}

// What a careless or hostile file writes ends in the reader's error, not
// in a stack overflow or an endless expansion.
TEST_F(FileParserTest, DeepConditionsAndBareHexPrefixesEnd)
{
    const std::string deep = std::string(30000, '(') + "1" + std::string(30000, ')');
    std::string f = write("c.cfg", "%if " + deep + "\na\n%endif\nb\n");
    // The refused condition counts as false: "a" is skipped and reading goes on after %endif.
    EXPECT_EQ("b|", tokens(f));
    ASSERT_EQ(1u, errors().size());
    EXPECT_EQ(0u, errors()[0].rfind("parse error: expression nested deeper than 1000 levels", 0))
        << errors()[0];
    messages_.clear();

    // "0x" without a hexadecimal digit is no number: outside quotes it splits into "0" and "x",
    // and "0xZ" into "0" and "xZ". Inside quotes the text stays whole, also when it comes through
    // a second definition, as with W.
    struct Case {
        const char *text;
        const char *tokens;
    } cases[] = {
        {"%define V 0x\nv = \"${V}\"\n", "v = \"0x\"|"},
        {"%define V 0x 0xZ 10x\nv = \"$V\" ${V}\n", "v = \"0x 0xZ 10x\" 0 x 0 xZ 10 x|"},
        {"%define V (0x)\n%define W \"${V}\"\nw = ${W}\n", "w = \"(0x)\"|"},
    };
    for (const Case &k : cases) {
        f = write("c.cfg", k.text);
        EXPECT_EQ(k.tokens, tokens(f)) << k.text;
        EXPECT_TRUE(errors().empty()) << k.text;
        messages_.clear();
    }
}

// Definitions that double one another or chain far: every way a line
// expands them (its tokens, a quoted token, an include name, a fileexists
// argument, an expression) gives up at a bound with one error, the
// reader's naming file and line where it can, and reading goes on with the
// next line.
TEST_F(FileParserTest, ExpansionsEndAtTheirBounds)
{
    // D40 would expand to 2 to the power of 40 times "ab", so this one runs into the bound on
    // bytes.
    auto doubling = [](int n) {
        std::string t = "%define D0 ab\n";
        for (int i = 1; i <= n; ++i)
            t += "%define D" + std::to_string(i) + " ${D" + std::to_string(i - 1) + "} ${D" +
                 std::to_string(i - 1) + "}\n";
        return t;
    };
    // A chain gives a single "c" however long it is, so this one runs into the bound on depth and
    // not the one on bytes.
    auto chain = [](int n) {
        std::string t = "%define C0 c\n";
        for (int i = 1; i <= n; ++i)
            t += "%define C" + std::to_string(i) + " ${C" + std::to_string(i - 1) + "}\n";
        return t;
    };
    const std::string defs = doubling(40) + chain(2000) + "%define E0 1\n";
    // The same doubling as expressions: E40 evaluates E39 twice. This reaches the evaluator's own
    // bound on the bytes of named values, whose error carries no file or line.
    std::string evals;
    for (int i = 1; i <= 40; ++i)
        evals += "%define E" + std::to_string(i) + " E" + std::to_string(i - 1) + "+E" +
                 std::to_string(i - 1) + "\n";
    const int first = 40 + 1 + 2000 + 1 + 1 + 40 + 1;  // the line after the definitions
    struct Case {
        std::string text;
        std::string tokens;  // with "...": the tokens start and end so
        std::string error;   // its start; @ stands for the location
    } cases[] = {
        // The tokens handed out before the bound stay handed out.
        {"v ${D40}\nnext\n", "v ab ab...ab next|", "@1: error: expansion longer than 1048576 bytes: "},
        {"v \"${D40}\"\nnext\n", "v next|", "@1: error: expansion longer than 1048576 bytes: "},
        {"v ${C2000}\nnext\n", "v next|", "@1: error: definitions nested deeper than 64: \"C19"},
        {"v \"$C2000\"\nnext\n", "v next|", "@1: error: definitions nested deeper than 64: \"C19"},
        {"%include \"${D40}\"\nnext\n", "next|", "@1: error: expansion longer than 1048576 bytes: "},
        {"%include \"${C2000}\"\nnext\n", "next|",
         "@1: error: definitions nested deeper than 64: \"C19"},
        {"%if fileexists(\"${D40}\")\nno\n%endif\nnext\n", "next|",
         "@1: error: expansion longer than 1048576 bytes: "},
        {"%if E40\nno\n%endif\nnext\n", "next|",
         "parse error: names evaluate more than 1048576 bytes of values: near: \"E"},
        // Within the bounds: a chain 64 deep, and what fits the bytes.
        {"v ${C63} \"${C63}\" ${D10}\n", "v c \"c\"" + [] {
             std::string t;
             // D10 gives 2 to the power of 10, or 1024, times "ab". C63 passes through C0 to C63,
             // 64 definitions, and so just fits.
             for (int i = 0; i < 1024; ++i)
                 t += " ab";
             return t;
         }() + "|", ""},
    };
    for (const Case &k : cases) {
        std::string f = write("c.cfg", defs + evals + k.text);
        const std::string got = tokens(f);
        const size_t dots = k.tokens.find("...");
        if (dots == std::string::npos) {
            EXPECT_EQ(k.tokens, got) << k.text;
        } else {
            const std::string head = k.tokens.substr(0, dots);
            const std::string tail = k.tokens.substr(dots + 3);
            // The number of tokens before the bound is left open; the start, the end and a limit
            // of 3 MiB are checked. The test for the tail's size comes before the subtraction,
            // which would otherwise wrap around on a short result.
            EXPECT_TRUE(got.size() < (3u << 20) && got.rfind(head, 0) == 0 &&
                        got.size() >= tail.size() &&
                        got.compare(got.size() - tail.size(), tail.size(), tail) == 0)
                << k.text << ": " << got.size() << " characters: " << got.substr(0, 40) << "..."
                << got.substr(got.size() > 40 ? got.size() - 40 : 0);
        }
        std::vector<std::string> e = errors();
        messages_.clear();
        if (k.error.empty()) {
            EXPECT_TRUE(e.empty()) << k.text;
            continue;
        }
        ASSERT_EQ(1u, e.size()) << k.text;
        std::string want = k.error;
        // "@1" is replaced by the file and the computed line number; the two characters are cut
        // off with substr(2).
        if (want[0] == '@')
            want = "\"" + f + "\", line " + std::to_string(first) + want.substr(2);
        // Just the start is compared, as what the message quotes after it depends on where the
        // expansion stopped.
        EXPECT_EQ(0u, e[0].rfind(want, 0)) << e[0] << "\nwanted " << want;
    }
}

TEST_F(FileParserTest, MessageDirectives)
{
    std::string f = write("c.cfg", "%info value # one\n%echo e\n%warning w\n");
    tokens(f);
    ASSERT_EQ(3u, messages_.all().size());
    EXPECT_EQ(5u, messages_.all()[0].code);
    // The text is passed on as it stands after the directive's name, with the leading blank and
    // the "# one".
    EXPECT_EQ(" value # one", messages_.all()[0].text);
    EXPECT_EQ(" e", messages_.all()[1].text);
    EXPECT_EQ(4u, messages_.all()[2].code);
    EXPECT_EQ(" w", messages_.all()[2].text);
}

// The text of a message directive is the file's: it reaches standard error
// (through the default message handler) cut short and escaped, as every
// repeated outside text does, with its level word and nothing raw.
TEST_F(FileParserTest, MessageDirectiveTextsAreCutAndEscaped)
{
    // The word is the level as printed; %echo shares it with %info.
    const struct {
        const char *directive;
        const char *word;
    } directives[] = {{"error", "error"}, {"warning", "warning"}, {"info", "info"}, {"echo", "info"}};
    // The "\x9b" literal is split from "31m" because a hex escape would take in the following
    // digits. The long text counts its leading blank: 20001 bytes, with the blank and 99 letters
    // in the first 100.
    const struct {
        std::string text;
        std::string shown;  // after the directive's blank, which is kept
    } texts[] = {
        {"clear\x1b[2Jscreen", "clear\\x1b[2Jscreen"},
        {"bell\x07", "bell\\x07"},
        {"c1 \x9b" "31m", "c1 \\x9b31m"},
        {std::string(20000, 't'), std::string(99, 't') + "...(20001 bytes)..." + std::string(100, 't')},
    };
    for (const auto &d : directives) {
        for (const auto &t : texts) {
            SCOPED_TRACE(std::string(d.directive) + " " + t.shown.substr(0, 20));
            std::string f = write("c.cfg", "%" + std::string(d.directive) + " " + t.text + "\nv\n");
            const gen_message_fn captured = gen_message_hook;
            // Sends messages to the default handler for this one read, so that what reaches
            // standard error can be checked. The saved hook is put back before the expectations.
            gen_message_hook = DOMESSAGE;
            testing::internal::CaptureStderr();
            const std::string got = tokens(f);
            const std::string err = testing::internal::GetCapturedStderr();
            gen_message_hook = captured;
            EXPECT_EQ("v|", got);
            const std::string line = std::string(d.word) + ":  " + t.shown + "\n";
            EXPECT_NE(std::string::npos, err.find(line)) << err.substr(0, 400);
            // The short total shows that the 20000 letters did not get out by another way.
            EXPECT_LT(err.size(), 400u);
            // Newline and printable ASCII may pass. Where char is signed, bytes from 0x80 up are
            // negative and fail the lower bound; otherwise they fail the upper one.
            for (char c : err)
                EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f))
                    << "byte 0x" << std::hex << (static_cast<unsigned>(c) & 0xff);
        }
    }
}

TEST_F(FileParserTest, OuterDefinitionsAndFileTests)
{
    // Definitions handed in from outside stay in force: %undef X in the file does not remove the
    // outer X, so the line reads "yes 1".
    ut_macro_table outer;
    outer.create();
    outer.set("X", "1", 0);
    outer.set("LOOP", "a/${LOOP}", 0);
    write("there.cfg", "");
    std::string f = write("c.cfg",
                          "%undef X\n"
                          "%if defined(X) && fileexists(\"${__DIR__}/there.cfg\") && !file_exists(\"${__DIR__}/gone\")\n"
                          "yes ${X}\n"
                          "%endif\n"
                          "%include \"${LOOP}\"\n");
    EXPECT_EQ("yes 1|", tokens(f, &outer));
    std::vector<std::string> e = errors();
    ASSERT_EQ(2u, e.size());
    // The definition refers to itself, so its inner reference stays as text and the name becomes
    // "a/${LOOP}". Opening that fails in turn, which gives the second error.
    EXPECT_EQ("macro recursion detected for: \"LOOP\"", e[0]);
    EXPECT_NE(std::string::npos, e[1].find("could not open \"" + root_ + "/a/${LOOP}\""));
}

TEST_F(FileParserTest, RetiredDirectoryNamesCannotBeOpened)
{
    // Drives the preprocessor without a reader: lines are passed in one by one, and a pending
    // include is read back from its state.
    simple_preprocessor pp('%', nullptr, nullptr);
    EXPECT_TRUE(pp.process_line("%include \"${__PANDO_DIR__}/x.cfg\""));
    EXPECT_TRUE(pp.include_pending());
    EXPECT_FALSE(pp.include_many());
    EXPECT_STREQ("PANDO_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS/x.cfg", pp.include_name());
    pp.define("__DIR__", "/d");
    pp.define("SUB", "${__DIR__}/s");
    EXPECT_TRUE(pp.process_line("%include_many \"${SUB}/*.cfg\""));
    EXPECT_TRUE(pp.include_many());
    // The name is expanded through both definitions, SUB and then __DIR__ within it.
    EXPECT_STREQ("/d/s/*.cfg", pp.include_name());
    EXPECT_TRUE(pp.process_line("%define Q 2"));
    // The next directive clears the pending include, so its name has to be used before another
    // line is processed.
    EXPECT_FALSE(pp.include_pending());
}

}  // namespace
