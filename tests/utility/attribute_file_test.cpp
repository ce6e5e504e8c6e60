// Attribute files read from and written to real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/message_capture.h"
#include "utility/message_levels.h"
#include "base/scratch.h"
#include "utility/ut_attribute_file.h"

namespace {

// Tests write their input into the scratch directory, read it with an AttributeFile and compare
// values, messages or rewritten text. Messages are captured for the whole life of a test, so a
// test that checks several texts has to clear them in between.
class AttributeFileTest : public ScratchDir {
protected:
    std::vector<std::string> errors() const { return textsAtLevel(messages_, GEN_MSG_ERROR); }

    // The error text after "<location>: parse error: ", or "" when none.
    std::string parseError() const
    {
        // The first error with the marker decides. The marker is 15 characters long, so the
        // substring starts at the text behind it.
        for (const std::string &e : errors()) {
            size_t at = e.find(": parse error: ");
            if (at != std::string::npos)
                return e.substr(at + 15);
        }
        // Distinct from an empty text, because some parse errors have nothing after the marker: "v
        // = open" gives "".
        return "<none>";
    }

    // Each call replaces out.cfg, and the file stays there for tests that read it again. The check
    // is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    std::string written(AttributeFile &f)
    {
        std::string p = path("out.cfg");
        EXPECT_TRUE(f.write(p.c_str()));
        return read(p);
    }

    MessageCapture messages_;
};

TEST_F(AttributeFileTest, ZoneFileRoundTrip)
{
    std::string zone = write("zone.cfg", "Port = 4000\nPid = 1234\n");
    AttributeFile in("Service Router", nullptr, false);
    ASSERT_TRUE(in.read(zone.c_str()));
    EXPECT_FALSE(in.hasErrors());
    EXPECT_EQ(2u, in.root()->attributeCount());
    // A number that fits in 32 bits is stored as a 32-bit attribute.
    EXPECT_EQ(ATTR_INT32, in.findAttribute("Port")->type);
    EXPECT_EQ(4000, in.getInt("Port", -1));
    EXPECT_EQ(1234, in.getInt("Pid", -1));

    // A file built only through calls must give the same text as the one read above, in the order
    // the attributes were added.
    AttributeFile out("Service Router", nullptr, false);
    out.addInt("Port", 4000);
    out.addInt("Pid", 1234);
    EXPECT_EQ("Port = 4000\nPid = 1234\n", written(out));
    EXPECT_TRUE(errors().empty());

    AttributeNode *a = in.addChild("a");
    // With true the name starts with the path of the file that was read, followed by a colon and
    // the dotted node names. The string belongs to the caller, who releases it with gen_free_hook.
    char *full = a->addChild("b")->fullName(true);
    EXPECT_EQ(zone + ":a.b", std::string(full));
    gen_free_hook(full);
}

TEST_F(AttributeFileTest, ScopesAndBlocks)
{
    // After ';' the scope of the dotted name still holds, so the first d lands in a.b. A new line
    // returns to the enclosing scope, so the second d belongs to the root. += joins strings and
    // extends lists.
    std::string f = write("c.cfg",
                          "a.b.c = 1 ; d = 2\n"
                          "d = 3\n"
                          "x { y = \"\\t\"\n"
                          "  \"two words\" { }\n"
                          "}\n"
                          "s = \"a\" ; s += \"b\"\n"
                          "l = { \"a\", \"b\" }\n"
                          "l += { \"c\" }\n");
    AttributeFile file("t", nullptr, false);
    ASSERT_TRUE(file.read(f.c_str()));
    EXPECT_EQ(1, file.findChild("a", "b")->getInt("c", 0));
    EXPECT_EQ(2, file.findChild("a", "b")->getInt("d", 0));
    EXPECT_EQ(3, file.getInt("d", 0));
    // The file holds a backslash and a t, which the reader turns into one tab character.
    EXPECT_STREQ("\t", file.findChild("x")->getString("y", nullptr));
    EXPECT_NE(nullptr, file.findChild("x", "two words"));
    EXPECT_STREQ("ab", file.getString("s", nullptr));
    std::vector<std::string> list;
    for (auto *e = file.getStringList("l"); e; e = e->next)
        list.push_back(e->text);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), list);
    EXPECT_TRUE(errors().empty());

    // Attributes of a node come before its children, wherever they stood in the input. Dotted
    // names become nested blocks, and an empty block is kept.
    EXPECT_EQ("d = 3\n"
              "s = \"ab\"\n"
              "l = { \"a\", \"b\", \"c\" }\n"
              "a {\n"
              "    b {\n"
              "        c = 1\n"
              "        d = 2\n"
              "    }\n"
              "}\n"
              "x {\n"
              "    y = \"\\t\"\n"
              "    \"two words\" {\n"
              "    }\n"
              "}\n",
              written(file));

    // What was written reads back to the same text.
    AttributeFile again("t", nullptr, false);
    ASSERT_TRUE(again.read(path("out.cfg").c_str()));
    // Has to be read before written() is called again, since that call overwrites the same
    // out.cfg.
    std::string first = read(path("out.cfg"));
    EXPECT_EQ(first, written(again));

    // In flat format each attribute takes one line with its dotted path. A list is shortened to
    // "...", a tab is written raw, and the empty block "two words" leaves no line.
    file.setFlatFormat(true);
    // The shift is done in 64 bits; an int could not hold the result. The value is written in
    // hexadecimal, 0x200000000.
    file.addInt64("big", int64_t(1) << 33);
    EXPECT_EQ("d=3\ns=\"ab\"\nl=...\nbig=0x200000000\na.b.c=1\na.b.d=2\nx.y=\"\t\"\n", written(file));
}

TEST_F(AttributeFileTest, Values)
{
    // The stored type follows the size of the number: 2147483648 is one more than a signed 32-bit
    // integer can hold and becomes ATTR_INT64. A minus sign may be separated from its digits by a
    // space. Without size suffixes the k of "2k" has no effect, and += on an integer leaves the
    // first value to be found.
    struct Case {
        const char *text;
        uint8_t type;
        int64_t value;
    } cases[] = {
        {"v = off", ATTR_INT32, 0},       {"v = Yes", ATTR_INT32, 1},
        {"v = none", ATTR_INT32, 0},      {"v = FALSE", ATTR_INT32, 0},
        {"v = on", ATTR_INT32, 1},        {"v = true", ATTR_INT32, 1},
        {"v = 0x10", ATTR_INT32, 16},     {"v = 4294967295", ATTR_INT64, 4294967295},
        {"v = 2147483648", ATTR_INT64, 2147483648}, {"v = - 5", ATTR_INT32, -5},
        {"v = -5", ATTR_INT32, -5},       {"v = 010", ATTR_INT32, 8},
        {"v = 2k", ATTR_INT32, 2},        {"v = - 0x100000000", ATTR_INT64, -4294967296},
        {"v = 1\nv += 2", ATTR_INT32, 1},
        // The value may stand on a later line than the name.
        {"v =\n\n  7", ATTR_INT32, 7},
    };
    // A new AttributeFile for each text, so that no attribute of an earlier case can answer the
    // lookup.
    for (const Case &k : cases) {
        std::string f = write("v.cfg", k.text);
        AttributeFile file("t", nullptr, false);
        ASSERT_TRUE(file.read(f.c_str())) << k.text;
        const AttributeRecord *r = file.findAttribute("v");
        ASSERT_NE(nullptr, r) << k.text;
        EXPECT_EQ(k.type, r->type) << k.text;
        // Reads both integer types as 64 bits, so one comparison serves all cases.
        EXPECT_EQ(k.value, AttributeNode::attributeInt64(r)) << k.text;
    }
    std::string f = write("v.cfg", "v = 2k\nw = 3M\n");
    AttributeFile sized("t", nullptr, false);
    // Affects how the text is parsed, so it has to be set before the read. With it 2k is 2 times
    // 1024 and 3M is 3 times 1048576.
    sized.setSizeSuffixes(true);
    ASSERT_TRUE(sized.read(f.c_str()));
    EXPECT_EQ(2048, sized.getInt("v", 0));
    EXPECT_EQ(3 << 20, sized.getInt("w", 0));

    f = write("v.cfg", "l = { 1, - 2, 3 }\n");
    AttributeFile ints("t", nullptr, false);
    // Without this setting the same list is a parse error, as the next test shows.
    ints.setIntegerLists(true);
    ints.setFlatFormat(false);
    ASSERT_TRUE(ints.read(f.c_str()));
    std::vector<int32_t> got;
    for (auto *e = ints.getIntList("l"); e; e = e->next)
        got.push_back(e->value);
    EXPECT_EQ((std::vector<int32_t>{1, -2, 3}), got);

    f = write("v.cfg", "s = word\n");
    AttributeFile flat("t", nullptr, false);
    // Flat format also changes reading: a bare word is taken as a string, where the ordinary
    // format refuses it.
    flat.setFlatFormat(true);
    ASSERT_TRUE(flat.read(f.c_str()));
    EXPECT_STREQ("word", flat.getString("s", nullptr));
    EXPECT_TRUE(errors().empty());
}

TEST_F(AttributeFileTest, ParseErrors)
{
    // An empty error means a parse error without further text, which is what a bare word as value
    // gives. The integer_lists switch changes both what a list may hold and the wording of the
    // message.
    struct Case {
        const char *text;
        bool integer_lists;
        const char *error;
    } cases[] = {
        {"v = falsehood\n", false, ""},
        {"v = open\n", false, ""},
        {"l = { 1, - 2, 3 }\n", false, "expected a string"},
        {"l = { }\n", true, "expected an integer or string"},
        {"l = { 1, x }\n", true, "expected an integer"},
        {"l = { \"a\",\n\"b\" }\n", false, "unexpected end of line"},
        {"l = { \"a\"\n", false, "expected '}'"},
        {"l = {\n", false, "unexpected end of line"},
        {"x {\n y = 1\n", false, "expected '}'"},
        {"}\n", false, "unexpected '}'"},
        {"v\n", false, "unexpected end of line"},
        {"v -\n", false, "unknown operator sequence \"-\" "},
        {"v ! 1\n", false, "unknown operator sequence \"!\" "},
        {"v && 1\n", false, "unknown operator sequence \"&&\" "},
        {"= 1\n", false, "empty attribute name"},
        {"v =\n", false, "empty attribute value"},
    };
    for (const Case &k : cases) {
        std::string f = write("v.cfg", k.text);
        AttributeFile file("t", nullptr, false);
        file.setIntegerLists(k.integer_lists);
        // A syntax error shows in the result of read as well as in hasErrors.
        EXPECT_FALSE(file.read(f.c_str())) << k.text;
        EXPECT_TRUE(file.hasErrors()) << k.text;
        EXPECT_EQ(k.error, parseError()) << k.text;
        // parseError returns the first match, so without this each later case would see the error
        // of the first one.
        messages_.clear();
    }

    // The location names the file and line of the error.
    std::string f = write("v.cfg", "a = 1\n\nb = wrong\n");
    AttributeFile file("t", nullptr, false);
    EXPECT_FALSE(file.read(f.c_str()));
    ASSERT_EQ(1u, errors().size());
    EXPECT_EQ("\"" + f + "\", line 3: parse error: ", errors()[0]);
    // What was parsed before the error stays available.
    EXPECT_EQ(1, file.getInt("a", 0));
}

// The warnings of the typed getters repeat names and values of the file
// cut short and escaped.
TEST_F(AttributeFileTest, GetterWarningsRepeatFileTextEscaped)
{
    // The name is 304 bytes long: an escape sequence of four and 300 letters, enough to have its
    // middle cut out.
    const std::string node = "\x1b[2J" + std::string(300, 'n');
    std::string f = write("w.cfg", "\"" + node + "\" { p = \"C:\x9b\x07\" }\n");
    ASSERT_LT(f.size(), 90u);  // the escape of the node's name is in the head of the cut
    AttributeFile file("t", nullptr, false);
    ASSERT_TRUE(file.read(f.c_str()));
    messages_.clear();  // the first read of a process may note the installation directories
    // Lookup uses the raw name; escaping applies only to the messages.
    AttributeNode *n = file.findChild(node.c_str());
    ASSERT_NE(nullptr, n);
    // The value comes back unchanged, control bytes included, and the warning is given besides.
    EXPECT_STREQ("C:\x9b\x07", n->getFilename("p", nullptr));
    EXPECT_EQ(nullptr, n->getString("absent", nullptr));
    const std::string full = f + ":\\x1b[2J" + std::string(300, 'n');
    // The head is 100 characters of the escaped text, while the number in the middle counts the
    // raw bytes: path, colon and node name. The tail is the last 100 characters, all of them n.
    EXPECT_EQ((std::vector<std::string>{
                  "filename attribute \"p\" appears to not have been backslashed \"C:\\x9b\\x07\"",
                  "\"" + full.substr(0, 100) + "...(" + std::to_string(f.size() + 1 + node.size()) +
                      " bytes)..." + std::string(100, 'n') +
                      "\": is missing required str attribute \"absent\""}),
              textsAtLevel(messages_, GEN_MSG_WARNING));
}

// A write that fails (a full device behind the path) names the path cut
// short and escaped.
TEST_F(AttributeFileTest, AFailedWriteNamesItsPathEscaped)
{
    // The device does not exist on each platform, and without write permission the failure would
    // come from opening it instead of from writing.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full to fill";
    // The file name is 248 bytes, just below the usual limit of 255 for one name, and long enough
    // to be cut in the message.
    const std::string link = path("full\x1b[2J" + std::string(240, 'f'));
    ASSERT_EQ(0, symlink("/dev/full", link.c_str()));
    AttributeFile file("t", nullptr, false);
    // The device accepts being opened and fails once bytes are written, so the file needs some
    // content.
    file.setString("a", "b");
    EXPECT_FALSE(file.write(link.c_str()));
    const std::string shown = path("full\\x1b[2J" + std::string(240, 'f'));
    // The path is shown escaped but its length is counted in raw bytes, so the number comes from
    // link and the text from shown.
    EXPECT_EQ((std::vector<std::string>{"failed when writing " + shown.substr(0, 100) + "...(" +
                                        std::to_string(link.size()) + " bytes)..." +
                                        std::string(100, 'f')}),
              errors());
}

TEST_F(AttributeFileTest, OpeningWritingAndDefinitions)
{
    AttributeFile missing("t", nullptr, false);
    EXPECT_FALSE(missing.read(path("none.cfg").c_str()));
    EXPECT_TRUE(missing.hasErrors());
    EXPECT_TRUE(messages_.all().empty() || errors().empty());
    // A path that cannot be opened fails quietly with just the result, unlike the failed write in
    // the test above, which logs an error.
    EXPECT_FALSE(missing.write(path("no/such/dir/x.cfg").c_str()));
    EXPECT_TRUE(errors().empty());

    // The included file both uses a definition given from outside and makes one of its own, so the
    // checks below cover both directions.
    std::string inc = write("inc.cfg", "%define FROM_INC 1\ninc = ${GIVEN}\n");
    std::string f = write("top.cfg",
                          "%include \"inc.cfg\"\n"
                          "%if defined(SEEN) && !defined(NOT_SEEN)\n"
                          "top = \"${__PANDO_HOST__}\"\n"
                          "%endif\n");
    AttributeFile file("t", nullptr, false);
    // Definitions are made before the read, because ${GIVEN} and the %if line are evaluated while
    // the text is read.
    file.defineInt("GIVEN", 42);
    // The text is split at the first '=' only, so the value is "yes=really". A name without '=' is
    // defined as an empty string.
    file.defineAssignment("SEEN=yes=really");
    file.defineAssignment("BARE");
    // Set before the read, so that FROM_INC, defined inside the included file, can still be looked
    // up afterwards.
    file.setKeepDefinitions(true);
    ASSERT_TRUE(file.read(f.c_str()));
    EXPECT_EQ(42, file.getInt("inc", 0));
    EXPECT_STREQ("win64", file.getString("top", nullptr));
    EXPECT_STREQ("yes=really", file.lookupDefinition("SEEN", true));
    EXPECT_STREQ("", file.lookupDefinition("BARE", true));
    EXPECT_STREQ("1", file.lookupDefinition("FROM_INC", false));
    // With true an unknown name is also reported as an error, which the next line expects as the
    // only one.
    EXPECT_EQ(nullptr, file.lookupDefinition("NOPE", true));
    EXPECT_EQ((std::vector<std::string>{"macro not defined(NOPE) ..."}), errors());
    ASSERT_EQ(2, file.filesRead()->count());
    // The list grows in the order the files are opened, so the included file comes last.
    EXPECT_EQ(inc, std::string(file.filesRead()->tail()->value.c_str()));

    AttributeFile other("o", nullptr, false);
    other.define("GIVEN", "7");
    other.define("ONLY_OTHER", "x");
    // Existing definitions win: GIVEN stays 42 although the other file says 7, and only the new
    // name is taken over. A null argument changes nothing.
    file.mergeDefinitions(&other);
    file.mergeDefinitions(nullptr);
    EXPECT_STREQ("42", file.lookupDefinition("GIVEN", false));
    EXPECT_STREQ("x", file.lookupDefinition("ONLY_OTHER", false));
    // Turns attributes into definitions. The string top keeps its text, while the integer inc
    // becomes an empty definition.
    file.defineAttributes(&file);
    EXPECT_STREQ("win64", file.lookupDefinition("top", false));
    EXPECT_STREQ("", file.lookupDefinition("inc", false));
}

TEST_F(AttributeFileTest, ClientRecord)
{
    // Declared outside the block, because the callbacks still write to it while the file is being
    // destroyed.
    struct Context {
        int notified = 0;
        int destroyed = 0;
    } ctx;
    std::string f = write("c.cfg", "a { b { } }\n");
    {
        auto *client = new ut_file_parser_client(
            &ctx, [](void *c) { static_cast<Context *>(c)->destroyed++; }, nullptr, nullptr,
            nullptr,
            [](void *, const char *including, const char *path, int32_t depth) {
                return including != nullptr || std::string(path).find("skip") == std::string::npos ||
                       depth != 0;
            },
            nullptr, [](void *c) { static_cast<Context *>(c)->notified++; });
        AttributeFile file("t", client, true);
        // A refusal counts as success. The file was not even created, yet there is no error, so
        // the question is asked before opening.
        EXPECT_TRUE(file.read(path("skip.cfg").c_str()));  // refused: nothing read
        EXPECT_FALSE(file.hasErrors());
        ASSERT_TRUE(file.read(f.c_str()));
        written(file);
        EXPECT_EQ(3, ctx.notified);  // root, a, b
    }
    // Checked after the block, since the destroy callback runs when the file goes out of scope,
    // and it must run exactly once.
    EXPECT_EQ(1, ctx.destroyed);
}

}  // namespace
