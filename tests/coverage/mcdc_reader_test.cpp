// The MC/DC table reader over hand-made executables and dump files.
#include <gtest/gtest.h>

#include "coverage/mcdc_files.h"
#include "coverage/mcdc_fixture.h"
#include "coverage/mcdc_reader.h"

namespace {

// Decision 1 "A(X)(X)" at 12:9-12:20 (conditions 12:9-12:10, 12:15-12:20),
// decision 2 "X" at 20:5-20:12 in t.c.
McdcExecutable TwoDecisions(bool big = false)
{
    McdcExecutable e;
    e.big = big;
    // The words go in groups of four: start line, start column, end line, end column. A decision's
    // own group comes first, then one group for each of its conditions, so decision 1 takes 12
    // words and decision 2 takes 8, 20 in all.
    e.positions = {12, 9, 12, 20, 12, 9, 12, 10, 12, 15, 12, 20, 20, 5, 20, 12, 20, 5, 20, 12};
    // Lines alternate between an expression code and the file name it belongs to. The NUL has to
    // be appended by itself, since building a std::string from a literal stops at the literal's
    // first NUL.
    e.codes = std::string("A(X)(X)\nt.c\nX\nt.c\n") + '\0';
    return e;
}

// Keeps the filled table and the message texts after the scratch directory and the capture that
// produced them are gone.
struct ReportRun {
    McdcTable table;
    std::vector<std::string> messages;
};

// The report of exe with one dump file of each kind holding those words
// (none for a kind given no words).
ReportRun Report(const McdcExecutable &exe, const std::vector<uint32_t> &mcdcz,
           const std::vector<uint32_t> &dcz)
{
    ScratchDir dir;
    const std::string path = dir.Write("prog", exe.Build());
    // The dumps are made by the same executable's Words as the section data, so a big-endian case
    // stays big-endian in its counter files too.
    dir.Write("prog.qvmcdcz", exe.Words(mcdcz));
    dir.Write("prog.qvdcz", exe.Words(dcz));
    ReportRun run;
    // Has to exist before McdcReport is called, or the messages of that call would not be
    // collected.
    MessageCapture messages;
    McdcReport(run.table, {path + ".qvmcdcz"}, {path + ".qvdcz"}, path.c_str(), true);
    // Takes each text by value because the loop below edits it. That loop ends because the
    // inserted "DIR" does not contain the directory's path, so each pass removes one occurrence.
    for (std::string text : messages.texts()) {
        // Scratch paths differ from run to run.
        for (size_t at; (at = text.find(dir.path)) != std::string::npos;)
            text.replace(at, dir.path.size(), "DIR");
        run.messages.push_back(text);
    }
    return run;
}

TEST(McdcReader, BothKindsOfDecisionFromEitherByteOrder)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        // 0xB has bits 0, 1 and 3 set, one for each of the three paths through the two-condition
        // decision. In the single-condition word, 2 stands for a true outcome and 1 for a false
        // one, so 3 means both were seen.
        ReportRun run = Report(TwoDecisions(big), {0xB}, {3});
        EXPECT_TRUE(run.messages.empty());
        // An ASSERT, because the operator[] below would quietly add an empty "t.c" entry if the
        // file were absent.
        ASSERT_EQ(run.table.files.size(), 1u);
        const McdcLineTable &lines = run.table.files["t.c"];
        ASSERT_EQ(lines.lines.size(), 2u);
        // Decisions are filed under their start line, in a list because several can start on the
        // same line.
        const Decision &d1 = lines.lines.at(12).at(0);
        EXPECT_EQ(d1.expressionText(), "(C0 && C1)");
        EXPECT_EQ(d1.end_column, 20);
        EXPECT_EQ(d1.conditions[1].start_column, 15);
        // Two conditions give three rows, not four: once C0 is false, && does not evaluate C1,
        // which shows as "*".
        EXPECT_EQ(RowsText(d1), (std::vector<std::string>{"T T T YES", "T F F YES", "F * F YES"}));
        EXPECT_EQ(FlagsText(d1), "TF TF ");
        const Decision &d2 = lines.lines.at(20).at(0);
        EXPECT_EQ(d2.filename, "t.c");
        EXPECT_EQ(d2.conditions[0].end_column, 12);
        EXPECT_EQ(RowsText(d2), (std::vector<std::string>{"T T YES", "F F YES"}));
    }
}

TEST(McdcReader, MissingSectionsAndDumpFiles)
{
    struct Case {
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*change)(McdcExecutable &);
        // Without a position or code section there is nothing to report and no message, while a
        // missing counter section is named. In the last case two words make a section of 8 bytes
        // against dumps of 4, so both files are refused and a third message says that none is
        // left.
        std::vector<std::string> messages;
    } cases[] = {
        {[](McdcExecutable &e) { e.has_mcdca = false; }, {}},
        {[](McdcExecutable &e) { e.has_mcdcsa = false; }, {}},
        {[](McdcExecutable &e) { e.has_dcz = false; },
         {"Executable file (DIR/prog) does not contain a \".qvdcz\" section"}},
        {[](McdcExecutable &e) { e.has_mcdcz = false; },
         {"Executable file (DIR/prog) does not contain a \".qvmcdcz\" section"}},
        {[](McdcExecutable &e) { e.dcz_words = e.mcdcz_words = 2; },
         {".qvmcdcz section dump file (DIR/prog.qvmcdcz) has size 4, which does not match the "
          "size 8 of the section in the ELF file (DIR/prog)",
          ".qvdcz section dump file (DIR/prog.qvdcz) has size 4, which does not match the size 8 "
          "of the section in the ELF file (DIR/prog)",
          "no valid-size .qvmcdcz or .qvdcz section dump files were found"}},
    };
    for (const Case &c : cases) {
        // Built anew for each case, so that one case's change does not carry over into the next.
        McdcExecutable exe = TwoDecisions();
        c.change(exe);
        ReportRun run = Report(exe, {0xB}, {3});
        EXPECT_EQ(run.messages, c.messages);
        EXPECT_TRUE(run.table.empty());
    }
    // With dumps of one kind only, the other kind's decisions stay uncovered.
    McdcExecutable exe = TwoDecisions();
    // Now the .qvdcz section alone is 8 bytes. Its 4-byte dump is refused with one message, while
    // the .qvmcdcz dump still fits and covers decision 1.
    exe.dcz_words = 2;
    ReportRun run = Report(exe, {0xB}, {3});
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(FlagsText(run.table.files["t.c"].lines[12][0]), "TF TF ");
    EXPECT_EQ(RowsText(run.table.files["t.c"].lines[20][0]),
              (std::vector<std::string>{"T T NO", "F F NO"}));
}

TEST(McdcReader, SectionShapeErrors)
{
    struct Case {
        void (*change)(McdcExecutable &);
        std::vector<std::string> messages;
        // How many decisions stay in t.c, as those completed before an error are kept. Cutting the
        // positions to 12 words leaves decision 1 whole; 16 adds the group of decision 2 but not
        // its condition's; 24 appends four zero words that no decision uses. A count that is no
        // multiple of 4 is refused before any decision is read.
        size_t decisions;
    } cases[] = {
        // The file-name line of the last decision is missing.
        {[](McdcExecutable &e) { e.codes = "A(X)(X)\nt.c\nX\n"; },
         {"Unexpectedly encountered end of .qvmcdcsa section in DIR/prog"},
         1},
        {[](McdcExecutable &e) { e.positions.push_back(7); },
         {".qvmcdca section in DIR/prog contains 21 entries; expected a multiple of 4"},
         0},
        {[](McdcExecutable &e) { e.positions.resize(22); },
         {".qvmcdca section in DIR/prog contains 22 entries; expected a multiple of 4"},
         0},
        {[](McdcExecutable &e) { e.positions.resize(12); },
         {"Expected more .qvmcdca entries in DIR/prog"},
         1},
        // The decision that lacks its condition's words is dropped.
        {[](McdcExecutable &e) { e.positions.resize(16); },
         {"Expected more .qvmcdca entries while reading conditions in DIR/prog"},
         1},
        {[](McdcExecutable &e) { e.positions.resize(24); },
         {"Only consumed 20 out of the 24 .qvmcdca entries"},
         2},
        // Pieces ended by NUL bytes join into one text; no ending NUL is
        // needed.
        {[](McdcExecutable &e) {
             // With the NULs taken out this reads "A(X)(X)", "t.c", "X", "t.c" again, although one
             // NUL splits a file name and another stands just before a line end.
             e.codes = std::string("A(X)(X)\nt.") + '\0' + "c\nX" + '\0' + "\nt.c";
         },
         {},
         2},
    };
    for (const Case &c : cases) {
        McdcExecutable exe = TwoDecisions();
        c.change(exe);
        ReportRun run = Report(exe, {0xB}, {3});
        EXPECT_EQ(run.messages, c.messages);
        size_t decisions = 0;
        // For a case that read nothing, operator[] adds an empty entry here and the count stays 0.
        for (const auto &[line, list] : run.table.files["t.c"].lines)
            decisions += list.size();
        EXPECT_EQ(decisions, c.decisions);
    }
    // A code of 2 to 5 conditions with an uninstrumented part stops the run.
    McdcExecutable exe = TwoDecisions();
    exe.codes = "A(X)(O(X)(U))\nt.c\nX\nt.c\n";
    // Turns the fatal exit into a FatalExit exception that the test can catch, so it must be in
    // place before Report runs.
    ThrowOnFatal fatal;
    EXPECT_THROW(Report(exe, {1}, {1}), FatalExit);
}

TEST(McdcReader, TrailingZeroWordAndGroupsOfOneFile)
{
    // Nine words, the ninth 0: one decision of one condition, and each dump
    // file holds one word 0 beyond its decisions'.
    McdcExecutable exe;
    exe.positions = {3, 1, 3, 9, 3, 1, 3, 9, 0};
    exe.codes = "X\nu.c\nU:not counted\nu.c\n";
    // Puts the uninstrumented decision's group before the closing 0, which makes 13 words. One
    // word over a multiple of 4 is accepted when it is 0. This decision has no condition groups.
    exe.positions.insert(exe.positions.end() - 1, {3, 12, 3, 20});
    // Two words make 8 bytes, matching the two-word dumps passed to Report; otherwise the size
    // check would refuse them.
    exe.dcz_words = exe.mcdcz_words = 2;
    ReportRun run = Report(exe, {0, 0}, {2, 0});
    EXPECT_TRUE(run.messages.empty());
    // Refers into run.table, so it must not be used once run is assigned again below.
    const std::vector<Decision> &line = run.table.files["u.c"].lines[3];
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(RowsText(line[0]), (std::vector<std::string>{"T T YES", "F F NO"}));
    EXPECT_EQ(line[1].expressionText(), "UNINSTRUMENTED");
    EXPECT_EQ(line[1].start_column, 12);
    // A non-zero ninth word is no trailing word.
    exe.positions.back() = 5;
    run = Report(exe, {0, 0}, {2, 0});
    EXPECT_EQ(run.messages, (std::vector<std::string>{
                                ".qvmcdca section in DIR/prog contains 13 entries; expected a "
                                "multiple of 4"}));
}

TEST(McdcReader, SingleConditionWordsOutOfRange)
{
    // Valid single-condition words run from 0 to 3, so 4 is the first one out of range.
    ReportRun run = Report(TwoDecisions(), {0xB}, {4});
    EXPECT_EQ(run.messages, (std::vector<std::string>{
                                "Unexpected value (0x4) encountered in .qvdcz section dump "
                                "(DIR/prog.qvdcz)"}));
    const Decision &d = run.table.files["t.c"].lines[20][0];
    // The decision stays in the table but is turned into an uninstrumented one, with the reason
    // after "U:".
    EXPECT_EQ(d.expression_code, "U:Invalid Decision Coverage Value");
    EXPECT_FALSE(d.have_full_truth_table);
}

// The dump files given straight to the table reader, as a caller merging
// several runs does: words of a kind are ORed, and every file's size is
// checked against the words its decisions used.
TEST(McdcReader, SeveralDumpFilesOfAKindAreOredAndEachIsChecked)
{
    ScratchDir dir;
    McdcExecutable exe = TwoDecisions();
    const std::vector<uint8_t> mcdca = exe.Words(exe.positions);
    const std::string a = dir.Write("a.qvmcdcz", exe.Words({0x1}));
    const std::string b = dir.Write("b.qvmcdcz", exe.Words({0x8}));
    const std::string d1 = dir.Write("a.qvdcz", exe.Words({1}));
    // The first word still counts, giving 1 | 2 = 3 and both rows YES. The second word makes the
    // file 8 bytes long where the one decision used 4, which is reported after the reading.
    const std::string d2 = dir.Write("b.qvdcz", exe.Words({2, 0}));
    const std::string missing = dir.path + "/none.qvdcz";
    McdcTable table;
    MessageCapture messages;
    McdcReadTables(table, {a, b}, {d1, missing, d2}, mcdca.data(), mcdca.size(),
                   exe.codes.data(), exe.codes.size(), false, false, "prog");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{
                                    "Error opening file " + missing,
                                    ".qvdcz dump file " + missing + " has size -1, expected 4",
                                    ".qvdcz dump file " + d2 + " has size 8, expected 4",
                                }));
    // 0x1 | 0x8 = 0x9 lacks bit 1 of 0xB, the path where C0 is true and C1 false, so C1 was never
    // seen false.
    EXPECT_EQ(FlagsText(table.files["t.c"].lines[12][0]), "TF T- ");
    EXPECT_EQ(RowsText(table.files["t.c"].lines[20][0]),
              (std::vector<std::string>{"T T YES", "F F YES"}));
}

TEST(McdcReader, TrailingWordMissingFromADumpFile)
{
    ScratchDir dir;
    McdcExecutable exe;
    // The ninth word, a 0, makes the reader look for one more zero word in each dump after the
    // decision's own. The three files below lack it, hold 9 there, and hold the 0.
    exe.positions = {3, 1, 3, 9, 3, 1, 3, 9, 0};
    exe.codes = std::string("X\nu.c\n") + '\0';
    const std::vector<uint8_t> mcdca = exe.Words(exe.positions);
    const std::string shorter = dir.Write("s.qvdcz", exe.Words({2}));
    const std::string nonzero = dir.Write("n.qvdcz", exe.Words({2, 9}));
    const std::string good = dir.Write("g.qvdcz", exe.Words({1, 0}));
    McdcTable table;
    MessageCapture messages;
    McdcReadTables(table, {}, {shorter, nonzero, good}, mcdca.data(), mcdca.size(),
                   exe.codes.data(), exe.codes.size(), false, false, "prog");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{
                                    "Short read from .qvdcz dump file " + shorter,
                                    ".qvdcz dump file " + shorter + " has size 4, expected 4",
                                    ".qvdcz dump file " + nonzero + " has size 8, expected 4",
                                }));
    // A .qvdcz file that ends early is dropped for the decisions after it.
    McdcExecutable two;
    two.positions = {3, 1, 3, 9, 3, 1, 3, 9, 4, 1, 4, 9, 4, 1, 4, 9};
    two.codes = std::string("X\nu.c\nX\nu.c\n") + '\0';
    const std::vector<uint8_t> words = two.Words(two.positions);
    MessageCapture more;
    McdcReadTables(table, {}, {shorter, good}, words.data(), words.size(), two.codes.data(),
                   two.codes.size(), false, false, "prog");
    EXPECT_EQ(more.texts(), (std::vector<std::string>{
                                "Short read from .qvdcz section dump (" + shorter + ")",
                            }));
    EXPECT_EQ(RowsText(table.files["u.c"].lines[4][0]),
              (std::vector<std::string>{"T T NO", "F F NO"}));
}

TEST(McdcReader, RawSectionChecks)
{
    const uint8_t words[4] = {};
    const char unterminated[] = {'X', '\n', 'a'};
    McdcTable table;
    MessageCapture messages;
    // Sizes are in bytes: 3 is no whole word, and the 5 for the codes counts the literal's ending
    // NUL.
    McdcReadTables(table, {}, {}, words, 3, "X\na\n", 5, false, false, "prog");
    McdcReadTables(table, {}, {}, words, 4, unterminated, 3, false, false, "prog");
    // A null code section of size 0 is passed over without a message, so three calls give two
    // messages.
    McdcReadTables(table, {}, {}, words, 4, nullptr, 0, false, false, "prog");
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{
                  "Size of .qvmcdca section in prog is not a multiple of sizeof(uint32_t)",
                  "mcdcsa_pointer is not NULL-terminated"}));
    EXPECT_TRUE(table.empty());

    char text[] = {'a', 0, 0, 'b', 'c', 0, 'd'};
    // The bytes are moved together in place: 7 bytes less 3 NULs leave 4, and a NUL is written
    // after them, which the next check sees by comparing 5 bytes.
    EXPECT_EQ(McdcStripNulBytes(text, sizeof text), 4u);
    EXPECT_EQ(std::string(text, 5), std::string("abcd\0", 5));
    EXPECT_EQ(ByteSwap32(0x11223344u), 0x44332211u);
}

} // namespace
