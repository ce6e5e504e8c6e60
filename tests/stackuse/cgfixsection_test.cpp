// The linker's fix section read from ELF images of both classes and byte
// orders: every record type into the build's maps, padding of names, the
// trailing bytes, unknown types, missing functions, non-ELF files, damaged
// headers, and mutated images under the address sanitizer.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "base/genexit.h"
#include "cga_testkit.h"
#include "objfile/elf_builder.h"
#include "stackuse/cgfixsection.h"
#include "target/records/gadr.h"
#include "testmain/scratch_at_exit.h"

namespace {

// Records of a fix section in one class and byte order.
struct FixWriter {
    // Address width, 32 or 64. Type words, counts and name lengths take four bytes in both
    // classes.
    int bits;
    bool big;
    std::vector<uint8_t> out;

    // Writes the low n bytes of v in the chosen order. With n = 4, the value 0x1234 becomes 00 00
    // 12 34 in big-endian order and 34 12 00 00 in little-endian order.
    void Put(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            out.push_back(uint8_t(v >> (big ? 8 * (n - 1 - i) : 8 * i)));
    }
    void Type(uint32_t t) { Put(t, 4); }
    void Adr(uint64_t a) { Put(a, bits / 8); }
    void Name(const std::string &s)
    {
        // The length word holds the unpadded length. Padding is then counted from the start of the
        // section, which works because the fields before the name are multiples of four bytes:
        // "hello" is stored with length 5 and followed by 3 bytes.
        Put(s.size(), 4);
        out.insert(out.end(), s.begin(), s.end());
        while (out.size() % 4)
            out.push_back(0xEE);  // padding is read and ignored
    }
};

// Each test gets its own temporary directory with one ELF file in it, rewritten as often as the
// test needs, and runs in 32-bit address mode. The expected messages quote the file's path, so it
// is kept as a member.
class FixSectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mode_ = gadr_set_mode(GADR_MODE_32BIT);
        char dir[] = "/tmp/cgfixXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        dir_ = dir;
        path_ = dir_ + "/f.elf";
        // A fatal message ends the process before TearDown can run, so the directory is also
        // registered for removal at exit. TearDown withdraws it after removing it.
        ostrix_test::RemoveScratchAtExit(dir_);
    }
    void TearDown() override
    {
        // The file has to go first, as rmdir only removes an empty directory.
        remove(path_.c_str());
        rmdir(dir_.c_str());
        ostrix_test::ForgetScratch(dir_);
        gadr_set_mode(mode_);
    }

    // An image with .text, .data, then the fix section (index 3).
    void Write(int bits, bool big, const std::vector<uint8_t> &fix, const char *name = ".dremixfix")
    {
        ElfBuilder b;
        b.bits = bits;
        b.big = big;
        b.add(".text", 1, 6, 0x1000, std::vector<uint8_t>(16, 0));
        b.add(".data", 1, 3, 0x8000, std::vector<uint8_t>(8, 0));
        // ELF reserves section index 0, so the third section added is number 3, the number the
        // fatal messages print in parentheses.
        b.add(name, 1, 0, 0, fix);
        WriteBytes(b.build());
    }
    void WriteBytes(const std::vector<uint8_t> &bytes)
    {
        FILE *f = fopen(path_.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    // Label nodes at the addresses, found by address as the build finds them.
    void Functions(CallGraphAnalyzer &a, std::initializer_list<std::pair<const char *, uint32_t>> fns)
    {
        a.options[CGA_OPT_USE_ACTUAL_CALLS] = 1;
        for (const auto &f : fns) {
            // The node is made from the address of the stored label, so labels_ must not move its
            // elements as it grows. A deque keeps them in place on push_back, where a vector could
            // move them.
            labels_.push_back(CgaLabel(f.first, f.second, 16));
            nodes_.push_back(a.LabelNode(&labels_.back()));
        }
    }
    std::string Quote() const { return "\"" + path_ + "\""; }
    void ReadWithTail(const std::vector<uint8_t> &tail, const char *sectionName, CallGraphAnalyzer &a);

    uint32_t mode_ = 0;
    std::string dir_, path_;
    std::deque<ST_LinkLabel> labels_;
    // Nodes in the order given to Functions, so nodes_[0] belongs to the first name and address
    // pair.
    std::vector<STX_CallNode *> nodes_;
};

// Each record type appears at least once, and the types that carry a number appear twice where the
// larger value has to win. The whole section is then read back in all four mixes of class and byte
// order with the same expected result.
TEST_F(FixSectionTest, EveryRecordTypeInBothClassesAndByteOrders)
{
    for (int bits : {32, 64}) {
        for (bool big : {false, true}) {
            // Both lists start afresh in each round, so indexes 0 to 2 mean this round's
            // functions. The analyzer that used the old labels is gone by then.
            labels_.clear();
            nodes_.clear();
            CgaMessages messages;
            CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
            Functions(a, {{"__wrap_malloc", 0x1000}, {"f", 0x2000}, {"g", 0x3000}});
            FixWriter w{bits, big, {}};
            w.Type(0), w.Adr(0x1000);                // wrap: malloc -> __wrap_malloc
            w.Type(0), w.Adr(0x2000);                // wrap: __real_f -> f
            w.Type(4), w.Adr(0x3000), w.Name("hello");  // subst, padded by 3
            w.Type(1), w.Adr(0x2000), w.Put(8, 4);   // veneer caller
            w.Type(1), w.Adr(0x2000), w.Put(4, 4);   // smaller: kept 8
            w.Type(2), w.Adr(0x3000), w.Put(12, 4);  // extra
            // The smaller value comes first here and the larger one first in the veneer caller
            // records, so neither keeping the first nor keeping the last would pass.
            w.Type(5), w.Adr(0x3000), w.Put(4, 4);   // veneer callee
            w.Type(5), w.Adr(0x3000), w.Put(12, 4);
            w.Type(3), w.Adr(0x1000);                // ctor
            w.Type(6), w.Adr(0x2000), w.Adr(0x3000);  // deleted arc
            w.Type(7), w.Adr(0x3000), w.Adr(0x2000);  // added arc
            w.Type(8), w.Adr(0x2000), w.Name("jumper");
            w.Type(0), w.Adr(0);                     // address 0 names nothing
            w.Put(0, 4);                             // trailing zero word
            Write(bits, big, w.out);

            CgaFixMaps maps;
            a.ReadFixSection(path_.c_str(), maps);
            SCOPED_TRACE(std::to_string(bits) + (big ? " big" : " little"));
            EXPECT_TRUE(messages.all.empty()) << messages.last();
            // Four records could name a wrapped symbol, but the one with address 0 adds nothing.
            // The key comes from the function's own name: __wrap_malloc is filed under malloc,
            // while f, which has no such prefix, is filed under __real_f. A subst record brings
            // its key along as text.
            ASSERT_EQ(3u, maps.wrap.size());
            EXPECT_EQ(nodes_[0], maps.wrap["malloc"]);
            EXPECT_EQ(nodes_[1], maps.wrap["__real_f"]);
            EXPECT_EQ(nodes_[2], maps.wrap["hello"]);
            EXPECT_EQ(8, CallGraphAnalyzer::Info(nodes_[1])->veneerStack);
            EXPECT_EQ(12, CallGraphAnalyzer::Info(nodes_[2])->extraStack);
            EXPECT_EQ(12, maps.veneerCallees[nodes_[2]]);
            EXPECT_EQ(1u, maps.ctors.count);
            EXPECT_NE(maps.ctors.end(), maps.ctors.find(nodes_[0]));
            // A deleted arc is only noted, under its caller f with g in the set of callees; no
            // edge is touched while reading.
            ASSERT_EQ(1u, maps.deletedArcs.size());
            EXPECT_NE(maps.deletedArcs[nodes_[1]].end(), maps.deletedArcs[nodes_[1]].find(nodes_[2]));
            // An added arc goes straight into the graph as a call from g to f and is not kept in
            // the maps.
            EXPECT_TRUE(nodes_[2]->hasSuccessor(nodes_[1]));
            ASSERT_EQ(1u, maps.trivialJumps.count("jumper"));
            EXPECT_NE(maps.trivialJumps["jumper"].end(), maps.trivialJumps["jumper"].find(nodes_[1]));
        }
    }
}

// A ctor record for 0x1000 followed by tail bytes; the ctor is read.
void FixSectionTest::ReadWithTail(const std::vector<uint8_t> &tail, const char *sectionName, CallGraphAnalyzer &a)
{
    Functions(a, {{"f", 0x1000}});
    FixWriter w{32, false, {}};
    w.Type(3), w.Adr(0x1000);
    // The tail is appended as raw bytes without padding, so it can break off in the middle of a
    // record. The ctor before it must still be read, and no tail may add a second one.
    w.out.insert(w.out.end(), tail.begin(), tail.end());
    Write(32, false, w.out, sectionName);
    CgaFixMaps maps;
    a.ReadFixSection(path_.c_str(), maps);
    EXPECT_EQ(1u, maps.ctors.count);
}

TEST_F(FixSectionTest, TailsAndNames)
{
    // These tails are all read without a message. The second case shows that the section's name
    // matches in capitals too. In the long name case the record is a subst for address 0x1000
    // whose length word claims 255 bytes when none are left.
    struct Case {
        const char *what;
        std::vector<uint8_t> tail;
        const char *sectionName;
    } cases[] = {
        {"four zero bytes", {0, 0, 0, 0}, ".dremixfix"},
        {"capitals", {0, 0, 0, 0}, ".DREMIXFIX"},
        // A subst name longer than the section: the record ends there.
        {"long name", {4, 0, 0, 0, 0, 0x10, 0, 0, 0xFF, 0, 0, 0}, ".dremixfix"},
        // Too short for its address: only the type word is taken.
        {"short record", {3, 0, 0, 0, 0, 0}, ".dremixfix"},
    };
    for (const Case &c : cases) {
        labels_.clear();
        nodes_.clear();
        CgaMessages messages;
        CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
        ReadWithTail(c.tail, c.sectionName, a);
        EXPECT_TRUE(messages.all.empty()) << c.what << ": " << messages.last();
    }
}

TEST_F(FixSectionTest, FatalFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        // A single left-over byte cannot hold a four-byte type word and is malformed. Eight bytes
        // starting with type 9 are long enough to be read, but no record has that type.
        std::vector<uint8_t> tail;
        // The message is a regular expression, which is why the parentheses are escaped and the
        // directory is matched by a wildcard.
        const char *message;  // the death test's fixture has its own directory
    } cases[] = {
        {{1}, "malformed dremixfix section \\(3\\) in \".*/f.elf\""},
        {{9, 0, 0, 0, 0, 0, 0, 0}, "unrecognized dremixfix type 9 in section \\(3\\) of \".*/f.elf\""},
    };
    for (const auto &c : cases) {
        // The reader exits inside ReadWithTail, so the ctor check after the read is never reached
        // in the child.
        EXPECT_EXIT(
            {
                CallGraphAnalyzer a(nullptr, nullptr);
                ReadWithTail(c.tail, ".dremixfix", a);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(FixSectionTest, MissingFunctions)
{
    CgaMessages messages;
    CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
    Functions(a, {{"f", 0x1000}});
    // Only 0x1000 belongs to a function. Each of the four records points at 0x2000, yet just the
    // ctor record may produce a message.
    FixWriter w{32, false, {}};
    w.Type(1), w.Adr(0x2000), w.Put(8, 4);  // veneer caller: silent
    w.Type(2), w.Adr(0x2000), w.Put(8, 4);  // extra: silent
    w.Type(6), w.Adr(0x2000), w.Adr(0x1000);  // deleted arc, caller missing: silent
    w.Type(3), w.Adr(0x2000);               // ctor: reported
    Write(32, false, w.out);
    CgaFixMaps maps;
    a.ReadFixSection(path_.c_str(), maps);
    ASSERT_EQ(1u, messages.all.size());
    EXPECT_EQ("unable to find func at addr 0x2000 referenced by ctor fix in " + Quote() + "\n", messages.last());
    EXPECT_TRUE(maps.ctors.empty());
    // The deleted arc's callee is known, but without its caller nothing is recorded, not even an
    // empty set.
    EXPECT_TRUE(maps.deletedArcs.empty());
}

TEST_F(FixSectionTest, VeneerTargetsAreReported)
{
    CgaMessages messages;
    CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
    Functions(a, {{"v", 0x1000}});
    // The flag makes the label count as a linker stub, since Functions has turned on
    // CGA_OPT_USE_ACTUAL_CALLS. It is set after the node was made and is still seen when the
    // section is read.
    labels_.back().flagsC = 1;
    FixWriter w{32, false, {}};
    w.Type(3), w.Adr(0x1000);
    Write(32, false, w.out);
    CgaFixMaps maps;
    a.ReadFixSection(path_.c_str(), maps);
    EXPECT_EQ("func at addr 0x1000 referenced by ctor fix in " + Quote() + " is a veneer\n", messages.last());
    // The message is only a notice: the veneer is recorded as a constructor all the same. The
    // option used below silences the message.
    EXPECT_EQ(1u, maps.ctors.count);
    messages.all.clear();
    a.options[CGA_OPT_NO_DREMIXFIX_VENEER_ERROR] = 1;
    a.ReadFixSection(path_.c_str(), maps);
    EXPECT_TRUE(messages.all.empty());
}

TEST_F(FixSectionTest, NonElfFilesAndDamagedHeaders)
{
    {
        CgaMessages messages;
        CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
        // 64 bytes is the size of a 64-bit ELF header, so the file is not turned down just for
        // being short. A file that is not ELF is skipped without a message.
        WriteBytes(std::vector<uint8_t>(64, 'x'));
        CgaFixMaps maps;
        a.ReadFixSection(path_.c_str(), maps);
        EXPECT_TRUE(messages.all.empty()) << messages.last();
    }
}

TEST_F(FixSectionTest, SectionHeadersPastTheEnd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ElfBuilder b;
    b.add(".dremixfix", 1, 0, 0, std::vector<uint8_t>(8, 0));
    std::vector<uint8_t> image = b.build();
    // A section header takes 40 bytes in a 32-bit image and 64 in a 64-bit one, so cutting 20
    // bytes leaves the last one incomplete. This must be caught from the file's size before the
    // header is used.
    image.resize(image.size() - 20);
    WriteBytes(image);
    EXPECT_EXIT(
        {
            CallGraphAnalyzer a(nullptr, nullptr);
            CgaFixMaps maps;
            a.ReadFixSection(path_.c_str(), maps);
        },
        ::testing::ExitedWithCode(1), "malformed ELF section headers in \".*/f.elf\"");
}

// Thrown in place of exiting. As a type of its own, it lets the catch below count fatal ends
// without taking in other exceptions.
struct FatalEnd {};

// Mutated sections and headers: messages are fine, overreads are not.
TEST_F(FixSectionTest, MutatedImages)
{
    // A fatal message ends the read here instead of the process.
    gen_exit_fn previous = gen_exit_hook;
    // The hook is called where the process would end. Throwing from it unwinds the reader back to
    // the current round, so one process can go through all the images.
    gen_exit_hook = [](int32_t) { throw FatalEnd(); };
    int fatal = 0;
    // The fixed seed gives the same mutations on each run, so a failing round can be repeated.
    std::mt19937 random(62);
    for (int bits : {32, 64}) {
        // The two passes cover 32-bit little-endian and 64-bit big-endian. The records are chosen
        // to include names, which carry their own length, and pairs of addresses.
        FixWriter w{bits, bits == 64, {}};
        w.Type(0), w.Adr(0x1000);
        w.Type(4), w.Adr(0x1000), w.Name("abcde");
        w.Type(7), w.Adr(0x1000), w.Adr(0x2000);
        w.Type(8), w.Adr(0x2000), w.Name("xy");
        w.Type(5), w.Adr(0x2000), w.Put(4, 4);
        ElfBuilder b;
        b.bits = bits;
        b.big = bits == 64;
        b.add(".text", 1, 6, 0x1000, std::vector<uint8_t>(16, 0));
        b.add(".dremixfix", 1, 0, 0, w.out);
        const std::vector<uint8_t> image = b.build();
        for (int round = 0; round < 300; ++round) {
            // Each round damages a fresh copy, so the one to six edits of a round do not add up
            // over the rounds.
            std::vector<uint8_t> m = image;
            const int edits = 1 + int(random() % 6);
            for (int e = 0; e < edits; ++e) {
                // Half the edits hit the header and section-header table.
                const size_t at = random() % 2 ? random() % 64 : m.size() - 1 - random() % (m.size() / 2);
                // About a third of the edits write 0xFF, which tends to turn sizes, offsets and
                // counts into very large values.
                m[at] = uint8_t(random() % 3 == 0 ? 0xFF : random());
            }
            // One round in eight also cuts the file at a random length, which may be zero.
            if (random() % 8 == 0)
                m.resize(random() % m.size());
            WriteBytes(m);
            labels_.clear();
            nodes_.clear();
            CgaMessages messages;
            CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
            Functions(a, {{"f", 0x1000}, {"g", 0x2000}});
            CgaFixMaps maps;
            try {
                a.ReadFixSection(path_.c_str(), maps);
            } catch (const FatalEnd &) {
                ++fatal;
            }
        }
    }
    // The hook is global to the process, so it is put back before other tests rely on a fatal
    // message really exiting.
    gen_exit_hook = previous;
    // Most mutations leave a readable section; some are fatal.
    EXPECT_LT(fatal, 600);
}

} // namespace

namespace {

// Callers of the table whose suffix an entry's name continues reach the
// entry; the longest matching table wins.
TEST(LinkTableTest, LongestMatchingTableReachesTheEntries)
{
    uint32_t mode = gadr_set_mode(GADR_MODE_32BIT);
    {
        // The labels are declared before the analyzer and so are destroyed after it, and the deque
        // keeps their addresses valid as more are added.
        std::deque<ST_LinkLabel> labels;
        CgaMessages messages;
        CallGraphAnalyzer a(CgaMessages::Handler, nullptr);
        auto fn = [&](const char *name, uint32_t address) {
            labels.push_back(CgaLabel(name, address, 16));
            return a.LabelNode(&labels.back());
        };
        STX_CallNode *u1 = fn("u1", 0x100), *u2 = fn("u2", 0x200);
        STX_CallNode *eA = fn("__qvxentry_a", 0x300), *eAb = fn("__qvxentry_ab", 0x400);
        STX_CallNode *eAbc = fn("__qvxentry_abc", 0x500);
        // The tables have no label or address; their nodes are made from the name alone.
        STX_CallNode *tAb = a.NameNode("__qvxlgtdt__qvxtable_ab"), *tAbc = a.NameNode("__qvxlgtdt__qvxtable_abc");
        STX_CallGraph::add_edge(u1, tAb);
        STX_CallGraph::add_edge(u2, tAbc);
        STX_CallNodeSet tables;
        tables.insert(tAb);
        tables.insert(tAbc);
        // The first prefix is cut from an entry's name and the second from a table's name, and
        // what remains is compared. Suffix a is shorter than both tables and reaches neither.
        // Suffix ab continues table ab, so its caller u1 gets the entry. Suffix abc continues
        // both, and the longer table abc gives it to u2 alone.
        const char *p = "__qvxentry_", *q = "__qvxlgtdt__qvxtable_";
        for (STX_CallNode *e : {eA, eAb, eAbc})
            a.LinkTableEdges(STX_NodeLinkName(e), e, true, tables, p, strlen(p), q, strlen(q));
        EXPECT_FALSE(u1->hasSuccessor(eA));
        EXPECT_FALSE(u2->hasSuccessor(eA));
        EXPECT_TRUE(u1->hasSuccessor(eAb));
        EXPECT_FALSE(u2->hasSuccessor(eAb));
        EXPECT_TRUE(u2->hasSuccessor(eAbc));
        EXPECT_FALSE(u1->hasSuccessor(eAbc));

        // A linker-generated entry passes its table's callers to its callees.
        STX_CallNode *entry = a.NameNode("__qvxlgtdt__qvxentry_abcx"), *target = fn("target", 0x600);
        STX_CallGraph::add_edge(entry, target);
        // This call leads back to the table's own caller. Passing it on would make u2 call itself,
        // and the check below shows that it is left out.
        STX_CallGraph::add_edge(entry, u2);
        // The suffix abcx continues both tables and abc is the longer, so u2 receives the entry's
        // callees. With false as the third argument the callers are linked to what the entry calls
        // and not to the entry itself.
        a.LinkTableEdges("__qvxlgtdt__qvxentry_abcx", entry, false, tables, "__qvxlgtdt__qvxentry_",
                         strlen("__qvxlgtdt__qvxentry_"), q, strlen(q));
        EXPECT_TRUE(u2->hasSuccessor(target));
        EXPECT_FALSE(u2->hasSuccessor(u2));
        EXPECT_FALSE(u1->hasSuccessor(target));
    }
    // The inner block has ended, so the analyzer was still destroyed in the address mode it was
    // built in.
    gadr_set_mode(mode);
}

} // namespace
