// The analyzer's lookups over a program whose .dnm and .dla the symbol-table
// kit writes: label nodes and the label choice at one address, unique names,
// name and type prefixes, file#function forms, node names, address texts
// and frame sizes from the debug files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genout.h"
#include "cga_testkit.h"
#include "symtab/dlakit/st_dlakit.h"
#include "stackuse/cganalyzer.h"
#include "symtab/st_testdir.h"
#include "symtab/core/staccess.h"
#include "symtab/files/stbuild.h"
#include "symtab/symbols/stdloload.h"
#include "symtab/symbols/stframe.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsearch.h"
#include "symtab/core/stsymtab.h"
#include "utility/ut_stringlist.h"

namespace {

using st_kit::Module;
using st_kit::Proc;
using st_kit::Program;

// Two modules laid out so that names and addresses collide: each defines a file-local f (0x8040
// and 0x8100), zero and big both start at 0x8200, and s16 and s24 both start at 0x8300. The tests
// repeat these addresses, sizes and frame sizes as literals, so a change here has to be carried
// into them.
Program test_program()
{
    Program p;
    p.sections = {{".text", 0x8000, 0x9000, 1}};
    Module a{"a.o", "src/a.c", 1};
    Proc mainProc{"main", 0x8000, 0x8040, {{10, 0}, {12, 8}}};
    mainProc.frameSize = 16;
    mainProc.saveMask = 0x4070;
    mainProc.calls = {"f"};
    Proc fa{"f", 0x8040, 0x8060, {{30, 0}}};
    fa.local = true;
    fa.frameSize = 8;
    Proc s16{"s16", 0x8300, 0x8310, {{40, 0}}};
    // An explicit 0 still counts as a frame entry: the frame test expects 4 for s16 (0 plus the
    // return address), but -1 for the f of module 1, whose frameSize is left unset.
    s16.frameSize = 0;
    a.procs = {mainProc, fa, s16};
    Module b{"b.o", "src/b.c", 1};
    Proc fb{"f", 0x8100, 0x8120, {{5, 0}}};
    fb.local = true;  // no frame entry
    // Begin equals end, so the label has size 0; big at the same address has 0x8218 - 0x8200 = 24
    // bytes.
    Proc zero{"zero", 0x8200, 0x8200, {{6, 0}}};
    Proc big{"big", 0x8200, 0x8218, {{7, 0}}};
    big.frameSize = 4;
    Proc s24{"s24", 0x8300, 0x8318, {{8, 0}}};
    b.procs = {fb, zero, big, s24};
    // The order fixes the module numbers: a.o becomes module 0 and b.o module 1, which is what
    // label("f", 0), label("f", 1) and the dloFiles indexes rely on.
    p.modules = {a, b};
    return p;
}

// Each test gets its own freshly written and loaded table, so a test may change labels, flags or
// debug files without affecting the next. The fixture holds one reference to the table and every
// analyzer takes another.
class LookupTest : public StTempDirTest {
protected:
    void SetUp() override
    {
        StTempDirTest::SetUp();
        std::string error;
        ASSERT_EQ(0, st_kit::WriteProgram(test_program(), file("prog"), &error)) << error;
        t_ = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, t_);
        dnm_ = ST_LoadDnmFile(t_, nullptr, file("prog.dnm").c_str(), 1, 0);
        ASSERT_NE(nullptr, dnm_);
    }
    void TearDown() override
    {
        // Gives back the fixture's reference only. Analyzers created in a test body are destroyed
        // before this runs, because their unique_ptr goes out of scope there.
        ST_UnrefSymTab(t_);
        StTempDirTest::TearDown();
    }

    // An ARM analyzer over the loaded table with the given options on.
    CallGraphAnalyzer *analyzer(std::initializer_list<int32_t> options = {})
    {
        // The caller owns the result and puts it in a unique_ptr or deletes it.
        CallGraphAnalyzer *a = new CallGraphAnalyzer(CgaMessages::Handler, nullptr);
        // The analyzer gets a reference of its own, which goes away with it: the leak test expects
        // a count of 1 after deleting its analyzers.
        a->symTab = ST_RefSymTab(t_);
        ST_InitScope(&a->scope, t_);
        a->machine = CGA_MACHINE_ARM;
        for (int32_t n : options)
            a->options[n] = 1;
        return a;
    }

    // The label of a name in module iDbg (-1: the first of that name).
    ST_LinkLabel *label(const char *name, int32_t iDbg = -1)
    {
        // Scans in table order and returns a pointer into the table itself, so a caller that
        // writes through it changes the label for every analyzer of the test. A miss records a
        // failure without stopping the test and returns null.
        for (int32_t i = 0; i < dnm_->linkLabelsCount; ++i) {
            ST_LinkLabel *l = &dnm_->linkLabels[i];
            if (std::string(ST_UseNameFromLinkLabel(l)) == name && (iDbg < 0 || l->iDbg == iDbg))
                return l;
        }
        ADD_FAILURE() << "no label " << name;
        return nullptr;
    }

    // Every procedure label of the program made a node.
    static void make_all_nodes(CallGraphAnalyzer *a, STDnm *dnm)
    {
        // Labels are offered in table order and those of another class are skipped. Where two
        // labels share an address, the second call meets the node made by the first, so with
        // CGA_OPT_USE_ACTUAL_CALLS this loop itself raises the s16/s24 warning.
        for (int32_t i = 0; i < dnm->linkLabelsCount; ++i)
            if (dnm->linkLabels[i].llc == 2)
                a->LabelNode(&dnm->linkLabels[i]);
    }

    ST_SymTab *t_ = nullptr;
    STDnm *dnm_ = nullptr;
};

// The second LabelNode call at an address must return the node of the first; what varies is which
// label the node keeps and whether a message appears. The collector m sees the messages of all the
// analyzers in the test, though it is never passed to them.
TEST_F(LookupTest, TwoLabelsAtOneAddress)
{
    CgaMessages m;
    {
        // Sizes 0 and 24: the sized label is kept, either order, quietly.
        std::unique_ptr<CallGraphAnalyzer> a(analyzer({CGA_OPT_USE_ACTUAL_CALLS}));
        STX_CallNode *n = a->LabelNode(label("zero"));
        EXPECT_EQ(n, a->LabelNode(label("big")));
        EXPECT_EQ(label("big"), n->value.label);
        // A new analyzer has no nodes yet, so the same pair can be offered in the opposite order.
        std::unique_ptr<CallGraphAnalyzer> b(analyzer({CGA_OPT_USE_ACTUAL_CALLS}));
        STX_CallNode *nb = b->LabelNode(label("big"));
        EXPECT_EQ(nb, b->LabelNode(label("zero")));
        EXPECT_EQ(label("big"), nb->value.label);
        EXPECT_TRUE(m.all.empty());
    }
    {
        // Sizes 16 and 24: a warning, the first label stays.
        std::unique_ptr<CallGraphAnalyzer> a(analyzer({CGA_OPT_USE_ACTUAL_CALLS}));
        // 0x8310 - 0x8300 = 16 and 0x8318 - 0x8300 = 24: neither size is zero, so size cannot
        // settle the choice as it did for zero and big.
        STX_CallNode *n = a->LabelNode(label("s16"));
        EXPECT_EQ(n, a->LabelNode(label("s24")));
        EXPECT_EQ(label("s16"), n->value.label);
        ASSERT_EQ(1u, m.all.size());
        EXPECT_EQ("found two labels, s16 (size 16) and s24 (size 24), at the same address 0x8300\n", m.last());
        // 0x08 goes with a warning, counted in warningCount; the errors in FunctionAndTypePrefixes
        // carry 0x04 and are counted in errorCount.
        EXPECT_EQ(0x08u, m.last_flags());
        EXPECT_EQ(1u, a->warningCount);
        // An Undefined label at the address changes nothing.
        ST_LinkLabel undefined = CgaLabel("u", 0x8300, 40);
        // The size of 40 differs from the 16 of s16, yet the class keeps this label out of the
        // comparison: no second warning and no change of label.
        undefined.llc = 11;
        EXPECT_EQ(n, a->LabelNode(&undefined));
        EXPECT_EQ(label("s16"), n->value.label);
        EXPECT_EQ(1u, m.all.size());
    }
    // Drops the warning of the previous block, so the empty check below covers only the
    // dummy-module case.
    m.all.clear();
    {
        // A label of a dummy module gives way to one of a real module...
        dnm_->dloFiles[0].flags0 |= 1;
        // Bit 0 of flags0 makes module 0, the home of s16, a dummy, so s24 from module 1 replaces
        // it without a warning although their sizes differ.
        std::unique_ptr<CallGraphAnalyzer> a(analyzer({CGA_OPT_USE_ACTUAL_CALLS}));
        STX_CallNode *n = a->LabelNode(label("s16"));
        a->LabelNode(label("s24"));
        EXPECT_EQ(label("s24"), n->value.label);
        EXPECT_TRUE(m.all.empty());
        // ...unless option 40 says otherwise.
        std::unique_ptr<CallGraphAnalyzer> b(
            analyzer({CGA_OPT_USE_ACTUAL_CALLS, CGA_OPT_DONT_CHOOSE_LABEL_BASED_ON_DUMMY_DLO}));
        // With the dummy rule switched off the size rule applies again: 16 against 24 warns and
        // the first label stays.
        STX_CallNode *nb = b->LabelNode(label("s16"));
        b->LabelNode(label("s24"));
        EXPECT_EQ(label("s16"), nb->value.label);
        EXPECT_EQ(1u, m.all.size());
        // The flag lives in the shared table, not in an analyzer, so it must be cleared before the
        // next block treats module 0 as real again.
        dnm_->dloFiles[0].flags0 &= ~1;
    }
    {
        // Without actual calls each address is still one node (one key),
        // given a fresh record by the second label.
        std::unique_ptr<CallGraphAnalyzer> a(analyzer());
        // The empty addressMap shows that the shared node was not found through that map, which
        // stays unused without CGA_OPT_USE_ACTUAL_CALLS.
        STX_CallNode *n = a->LabelNode(label("s16"));
        EXPECT_EQ(n, a->LabelNode(label("s24")));
        EXPECT_EQ(label("s16"), n->value.label);
        EXPECT_TRUE(a->addressMap.empty());
    }
}

TEST_F(LookupTest, UniqueNamesAndDisambiguation)
{
    CgaMessages m;
    std::unique_ptr<CallGraphAnalyzer> a(analyzer({CGA_OPT_USE_ACTUAL_CALLS, CGA_OPT_PRINT_UNIQUE_FUNC_NAMES}));
    make_all_nodes(a.get(), dnm_);
    ASSERT_EQ(1u, m.all.size());  // s16 and s24 share an address
    m.all.clear();
    STX_CallNode *fa = a->NodeOfLabel(label("f", 0));
    STX_CallNode *fb = a->NodeOfLabel(label("f", 1));
    STX_CallNode *mainNode = a->NodeOfLabel(label("main"));
    ASSERT_NE(nullptr, fa);
    ASSERT_NE(nullptr, fb);
    ASSERT_NE(fa, fb);
    // A name claimed by two nodes keeps its entry with a null value. That tells "ambiguous" apart
    // from "unknown", where findOrNull itself returns null, and it is why both f nodes print with
    // an address below.
    auto *e = a->uniqueNames.findOrNull(UTString("f"));
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(nullptr, e->value);
    EXPECT_EQ(mainNode, a->uniqueNames.findOrNull(UTString("main"))->value);

    EXPECT_EQ("main", std::string(a->NodeName(mainNode, true).c_str()));
    EXPECT_EQ("f (0x00008040)", std::string(a->NodeName(fa, false).c_str()));
    EXPECT_EQ("f (0x00008100)", std::string(a->NodeName(fb, false).c_str()));
    // The address text finds the node back.
    EXPECT_EQ(fb, a->FindFunctionNode("0x00008100", false));
    // 33024 is 0x8100 in decimal, so both spellings lead to the second f.
    EXPECT_EQ(fb, a->FindFunctionNode("33024", false));
    // Option 59 shows the address even for a unique name; option 49 the
    // link name instead of the address.
    a->options[CGA_OPT_SHOW_DISAMB] = 1;
    // The options are switched on one after another and stay on, so each step also shows
    // precedence: the link name replaces the address, and CGA_OPT_LINK_NAMES_ONLY then suppresses
    // the suffix altogether.
    EXPECT_EQ("main (0x00008000)", std::string(a->NodeName(mainNode, false).c_str()));
    a->options[CGA_OPT_USE_LINK_NAMES_FOR_DISAMB] = 1;
    EXPECT_EQ("main (main)", std::string(a->NodeName(mainNode, false).c_str()));
    a->options[CGA_OPT_LINK_NAMES_ONLY] = 1;
    EXPECT_EQ("main", std::string(a->NodeName(mainNode, false).c_str()));
    EXPECT_TRUE(m.all.empty());

    // Option 38: no map at all.
    std::unique_ptr<CallGraphAnalyzer> b(analyzer({CGA_OPT_NO_UNIQUE_FUNC_NAME_MAP}));
    make_all_nodes(b.get(), dnm_);
    EXPECT_TRUE(b->uniqueNames.empty());
    // Lookup by name does not depend on the map: main is still found while uniqueNames is empty.
    EXPECT_EQ(b->NodeOfLabel(label("main")), b->FindFunctionNode("main", false));
}

// Label nodes and name nodes are separate kinds that may carry the same name. A .f. or .t. prefix,
// in either case, restricts a lookup to one kind, and a mismatch returns null without a message.
TEST_F(LookupTest, FunctionAndTypePrefixes)
{
    CgaMessages m;
    std::unique_ptr<CallGraphAnalyzer> a(analyzer());
    make_all_nodes(a.get(), dnm_);
    STX_CallNode *type = a->NameNode("__QSORT_CMP_FNC");
    STX_CallNode *mainNode = a->NodeOfLabel(label("main"));
    EXPECT_EQ(type, a->FindTypeNode(".t.__QSORT_CMP_FNC"));
    EXPECT_EQ(type, a->FindTypeNode(".T.__QSORT_CMP_FNC"));
    EXPECT_EQ(type, a->FindTypeNode("__QSORT_CMP_FNC"));
    EXPECT_EQ(nullptr, a->FindTypeNode(".f.__QSORT_CMP_FNC"));
    EXPECT_EQ(nullptr, a->FindFunctionNode(".t.__QSORT_CMP_FNC", false));
    EXPECT_EQ(nullptr, a->FindFunctionNode(".t.main", false));
    EXPECT_EQ(mainNode, a->FindFunctionNode(".f.main", false));
    EXPECT_EQ(mainNode, a->FindFunctionNode(".F.main", false));
    EXPECT_EQ(nullptr, a->FindFunctionNode(".f.__QSORT_CMP_FNC", false));
    EXPECT_TRUE(m.all.empty());

    EXPECT_EQ(type, a->FindNode("__QSORT_CMP_FNC", "callee", false));
    EXPECT_TRUE(m.all.empty());
    // The last argument silences the failure: with false the miss is reported and counted, with
    // true the same miss only returns null.
    EXPECT_EQ(nullptr, a->FindNode("nothing", "caller", false));
    EXPECT_EQ("could not locate specified caller - \"nothing\".", m.last());
    EXPECT_EQ(nullptr, a->FindNode("nothing", "caller", true));
    // Adds a name node beside the existing label node for main. FindNode then reports the
    // ambiguity but still returns the function node.
    a->NameNode("main");
    EXPECT_EQ(mainNode, a->FindNode("main", "callee", false));
    EXPECT_EQ("found both func and type nodes for specified callee \"main\".", m.last());
    EXPECT_EQ(0x04u, m.last_flags());
    // One error for "nothing" and one for the ambiguous main; the quiet lookup added none.
    EXPECT_EQ(2u, a->errorCount);

    // Names of name nodes.
    EXPECT_EQ("(__QSORT_CMP_FNC *)", std::string(a->NodeName(type, true).c_str()));
    // A name node normally prints as "(name *)". The node stored in addressTakenNode prints bare,
    // so it has to be assigned before NodeName is called.
    a->addressTakenNode = a->NameNode("<<address_taken>>");
    EXPECT_EQ("<<address_taken>>", std::string(a->NodeName(a->addressTakenNode, true).c_str()));
    EXPECT_EQ(2u, a->errorCount);
}

TEST_F(LookupTest, FileAndFunctionForms)
{
    std::unique_ptr<CallGraphAnalyzer> a(analyzer());
    make_all_nodes(a.get(), dnm_);
    struct Case {
        const char *name;
        ST_LinkLabel *expected;
    };
    // Either side of # may hold the file, and the file may be a full path, a base name or an
    // object name. 0x8010 is inside main (0x8000 to 0x8040), not at its start, so an address
    // matches the label covering it. 0zz starts like a number but does not parse, and ends as a
    // plain miss.
    const Case cases[] = {
        {"src/a.c#main", label("main")},
        {"main#src/a.c", label("main")},
        {"a.c#main", label("main")},
        {"main#a.c", label("main")},
        {"src/b.c#f", label("f", 1)},
        {"f#src/a.c", label("f", 0)},
        {"b.o#f", label("f", 1)},
        {"f#a.o", label("f", 0)},
        {"src/b.c#main", nullptr},
        {"nowhere.c#main", nullptr},
        {"0x8010", label("main")},
        {"0zz", nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, a->FindLabel(c.name)) << c.name;
        // Only the cases that have a label are passed on to FindFunctionNode, which must then
        // arrive at the node of that same label.
        if (c.expected) {
            EXPECT_EQ(a->NodeOfLabel(c.expected), a->FindFunctionNode(c.name, true)) << c.name;
        }
    }
    EXPECT_EQ(a->NodeOfLabel(label("main")), a->NodeAtAddress(0x8020));
    // 0x100 lies below the .text section, which starts at 0x8000, so no label covers it.
    EXPECT_EQ(nullptr, a->NodeAtAddress(0x100));
    EXPECT_EQ(nullptr, a->NodeOfLabel(nullptr));
}

TEST_F(LookupTest, DisplayNamesOfFileLocalLabels)
{
    std::unique_ptr<CallGraphAnalyzer> a(analyzer());
    make_all_nodes(a.get(), dnm_);
    ST_LinkLabel *fa = label("f", 0);
    // fa points into the loaded table, so the analyzer sees this change at once.
    fa->iSourceFile = 0;  // the kit leaves labels without a source file
    STX_CallNode *na = a->NodeOfLabel(fa);
    STX_CallNode *nb = a->NodeOfLabel(label("f", 1));
    EXPECT_EQ("f#src/a.c (f)", std::string(a->NodeName(na, false).c_str()));
    // Without a source file the object module names the file.
    EXPECT_EQ("f#b.o (f)", std::string(a->NodeName(nb, false).c_str()));
    EXPECT_EQ("main", std::string(a->NodeName(a->NodeOfLabel(label("main")), false).c_str()));
    // Drops the link name in parentheses but keeps the file part that tells the two f apart.
    a->options[CGA_OPT_SKIP_MANGLED_IN_STATIC] = 1;
    EXPECT_EQ("f#src/a.c", std::string(a->NodeName(na, false).c_str()));
    a->options[CGA_OPT_SKIP_MANGLED_IN_STATIC] = 0;
    // Two names in one formatted line are both right.
    char *line = gen_sprintf_alloc("%s calls %s", a->NodeName(na, false).c_str(), a->NodeName(nb, false).c_str());
    // Both names must hold their own text until the line is formatted; a buffer shared between the
    // calls would print the same name twice.
    EXPECT_STREQ("f#src/a.c (f) calls f#b.o (f)", line);
    gen_free_hook(line);
    // The temporary load for the module name went away again.
    EXPECT_EQ(nullptr, dnm_->dloFiles[1].dbg);
    // A debug file that cannot be loaded leaves the use and link names.
    dnm_->dloFiles[1].status |= 1;  // an earlier load failed
    // With the failure bit set there is no module name to show, so the file part disappears and
    // only "f (f)" remains.
    EXPECT_EQ("f (f)", std::string(a->NodeName(nb, false).c_str()));
    dnm_->dloFiles[1].status &= ~1;
    fa->iSourceFile = -1;
}

TEST_F(LookupTest, AddressTexts)
{
    CgaMessages m;
    std::unique_ptr<CallGraphAnalyzer> a(analyzer({CGA_OPT_PRINT_UNIQUE_FUNC_NAMES}));
    ST_LinkLabel high = CgaLabel("high", 0x1000);
    // The upper half of the address makes the text longer: 1 and 0x1000 print as two groups of
    // eight digits joined by an underscore, while an address with a zero upper half prints one
    // group.
    high.address.hi = 1;
    STX_CallNode *n = a->LabelNode(&high);
    STX_CallNode *mainNode = a->LabelNode(label("main"));
    EXPECT_EQ("0x00000001_00001000", std::string(a->AddressText(n, false).c_str()));
    EXPECT_EQ("0x00008000", std::string(a->AddressText(mainNode, false).c_str()));
    EXPECT_EQ("main", std::string(a->AddressText(mainNode, true).c_str()));
    a->options[CGA_OPT_VALIDATE] = 1;
    // With validation on, a fixed word replaces the digits, so the text no longer depends on the
    // address.
    EXPECT_EQ("0xaddress", std::string(a->AddressText(mainNode, false).c_str()));
    EXPECT_TRUE(m.all.empty());

    uint64_t value = 0;
    // Parsing reverses the two-part form: (1 << 32) + 0x1000 = 0x100001000.
    ASSERT_TRUE(a->ParseAddress("0x00000001_00001000", &value));
    EXPECT_EQ(0x100001000ull, value);
}

TEST_F(LookupTest, ParseAddressAndSplitTables)
{
    std::unique_ptr<CallGraphAnalyzer> a(analyzer());
    struct Case {
        const char *text;
        bool ok;
        uint64_t value;
    };
    // Parsing stops at the first character that does not fit, so 12abc gives 12, and an underscore
    // without digits after it leaves the first part, 0x10. A leading 0 means octal: 017 is 1 * 8 +
    // 7 = 15. The failures are 0x and 0zz, where a prefix is followed by nothing usable, while a
    // lone 0 is valid.
    const Case cases[] = {
        {"0x1000", true, 4096},
        {"0x1_00000000", true, 0x100000000ull},
        {"0x00000001_00001000", true, 0x100001000ull},
        {"0", true, 0},
        {"12abc", true, 12},
        {"0zz", false, 0},
        {"0x", false, 0},
        {"017", true, 15},
        {"4096", true, 4096},
        {"0x10_", true, 0x10},
        {"0x10_zz", true, 0x10},
    };
    for (const Case &c : cases) {
        // The preset differs from every expected value, so a success that forgets to store its
        // result is noticed. After a failure the value is not examined.
        uint64_t value = 0xDEAD;
        EXPECT_EQ(c.ok, a->ParseAddress(c.text, &value)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }

    struct Split {
        const char *delimiters;
        const char *text;
        std::vector<std::string> pieces;
    };
    // A double colon is kept as part of the name even when a single colon is the delimiter:
    // A::f:B::g splits once, and :::a reads as "::", a delimiter and "a". Empty pieces are
    // dropped, no delimiters give the whole text as one piece, and empty text gives no pieces.
    const Split splits[] = {
        {":", "A::f:B::g", {"A::f", "B::g"}},
        {",", "a,,b,", {"a", "b"}},
        {"", "x y", {"x y"}},
        {",", "", {}},
        {" ,", "ns::C::m, g", {"ns::C::m", "g"}},
        {":", ":::a", {"::", "a"}},
        {";", "one", {"one"}},
    };
    for (const Split &s : splits) {
        StringList out;
        CallGraphAnalyzer::SplitKeepingScopes(s.delimiters, s.text, &out);
        std::vector<std::string> got;
        for (StringListNode *n = out.head(); n; n = n->next)
            got.push_back(n->value.c_str());
        EXPECT_EQ(s.pieces, got) << s.text;
    }
    EXPECT_STREQ("wrap", FixKindName(0));
    EXPECT_STREQ("veneer callee", FixKindName(5));
    EXPECT_STREQ("trivial jmp", FixKindName(8));
    // Numbers past the last kind, 8, and negative ones get a fixed text instead of an index
    // outside the names.
    EXPECT_STREQ("unrecognized", FixKindName(9));
    EXPECT_STREQ("unrecognized", FixKindName(-1));
}

TEST_F(LookupTest, FrameSizesFromDebugInformation)
{
    std::unique_ptr<CallGraphAnalyzer> a(analyzer());
    EXPECT_EQ(20, a->FrameSizeFromDebugInfo(label("main")));  // 16 + return address
    EXPECT_EQ(12, a->FrameSizeFromDebugInfo(label("f", 0)));
    EXPECT_EQ(4, a->FrameSizeFromDebugInfo(label("s16")));
    // -1 means the size is unknown and must not be confused with a frame of 0 bytes.
    EXPECT_EQ(-1, a->FrameSizeFromDebugInfo(label("f", 1)));  // no frame entry
    a->machine = CGA_MACHINE_UNKNOWN;
    // For an unknown machine no return address is added, which leaves the bare 16.
    EXPECT_EQ(16, a->FrameSizeFromDebugInfo(label("main")));
    a->machine = CGA_MACHINE_X86;
    EXPECT_EQ(20, a->FrameSizeFromDebugInfo(label("main")));
    a->machine = CGA_MACHINE_ARM;
    a->options[CGA_OPT_USE_PARTIAL_DBG_LOADS] = 1;
    EXPECT_EQ(20, a->FrameSizeFromDebugInfo(label("main")));
    a->options[CGA_OPT_USE_PARTIAL_DBG_LOADS] = 0;
    a->options[CGA_OPT_CANONICAL_FRAMES] = 1;
    // Canonical frames give 1 whatever the debug file says, even for the f that has no entry and
    // otherwise yields -1.
    EXPECT_EQ(1, a->FrameSizeFromDebugInfo(label("main")));
    EXPECT_EQ(1, a->FrameSizeFromDebugInfo(label("f", 1)));
    a->options[CGA_OPT_CANONICAL_FRAMES] = 0;

    // The same frame in the second entry layout.
    STDbg *dbg = ST_DbgFromLinkLabelWithLoad(label("main"), 0, 1);
    ASSERT_NE(nullptr, dbg);
    ASSERT_EQ(1, dbg->frameKind);
    // Only the layout number changes while the stored entry stays as it was; reading it as kind 2
    // must still give 16 + 4.
    dbg->frameKind = 2;
    EXPECT_EQ(20, a->FrameSizeFromDebugInfo(label("main")));

    // A procedure without frame entry whose flag 2 is set uses no stack.
    ST_Proc *proc = ST_ProcFromLinkLabelWithLoad(label("f", 1), 0, 1);
    ASSERT_NE(nullptr, proc);
    // Flag 2 is the bit 1 << 2 = 4. Setting it turns the earlier -1 for this procedure into 0.
    proc->flags |= 4;
    EXPECT_EQ(0, a->FrameSizeFromDebugInfo(label("f", 1)));

    // C++ inlined-function labels: a null address uses nothing; one without
    // size or frame takes the frame of the label covering its address.
    ST_LinkLabel inlined = CgaLabel("inl", 0, 0);
    inlined.llc = 11;
    inlined.flagsA = 8;
    EXPECT_EQ(0, a->FrameSizeFromDebugInfo(&inlined));
    // 0x8010 falls inside main, so the label reports the frame of main: 16 + 4 = 20.
    gadr_from_u32(inlined.address, 0x8010);
    EXPECT_EQ(20, a->FrameSizeFromDebugInfo(&inlined));
}

// A debug file built in memory that a stand-in loader hands out for
// module 0: one procedure "px" with a 16-byte frame and the parameters
// int, char and int.
class X86FrameTest : public LookupTest {
protected:
    // The base fixture goes first because label_ and the loader both need the loaded dnm_. The
    // debug file is then built strictly nested, file around procedure around parameters, and it is
    // published through built() before the loader that returns it is installed.
    void SetUp() override
    {
        LookupTest::SetUp();
        dbg_ = STDbg_BuildInit(nullptr, 41, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
        ASSERT_NE(nullptr, dbg_);
        STDbgBuild_SetLanguage(dbg_, 1);
        STDbgBuild_SetFrameKind(dbg_, 1, 0);
        STDbgBuild_FilePush(dbg_, "x.c", "x.c", "/src/x.c");
        gadr begin, end;
        gadr_from_u32(begin, 0x8800);
        gadr_from_u32(end, 0x8840);
        STDbgBuild_ProcPush(dbg_, &begin, 0, 0, 10, 10, "px", "px", "px");
        STDbgBuild_SetFrameInfo(dbg_, nullptr, 16, 0, 0, 0);
        for (int32_t bt : {6, 2, 6}) {  // int, char, int
            _ST_Sym *param = STDbgBuild_SymAdd(dbg_, 0, 3, 0);
            STDbgBuild_SymSetNames(dbg_, param, "p", "p");
            int32_t *word = STDbg_AuxAdd(dbg_, 0);
            *word = bt << 8;
            // The symbol is fetched again by its index after the type word has been added, and
            // then linked to that word. LastIAux names the right word only while it is the latest
            // one, so the link has to be made before the next parameter is added.
            param = &dbg_->syms[STDbg_LastISym(dbg_)];
            param->index = STDbg_LastIAux(dbg_);
        }
        STDbgBuild_ProcPop(dbg_, &end, 12);
        STDbgBuild_FilePop(dbg_, 20);
        STDbgBuild_LineStabsFinish(dbg_);
        STDbg_BuildFinish(dbg_);
        ASSERT_EQ(1, dbg_->procsCount);
        built() = dbg_;
        // Static, because the loader is installed by pointer and has to outlive this method.
        static const ST_DloLoader standIn = {load, unload};
        saved_ = ST_SetDloLoader(&standIn);
        label_ = CgaLabel("px", 0x8800, 0x40);
        label_.dnm = dnm_;
        label_.iDbg = 0;
        label_.iSym = dbg_->procs[0].iSym;
    }
    void TearDown() override
    {
        // The order matters: the former loader comes back and built() is emptied before the debug
        // file is freed, so no load can hand out a dead pointer.
        ST_SetDloLoader(saved_);
        built() = nullptr;
        STDbg_Free(dbg_);
        LookupTest::TearDown();
    }

    // The loader callbacks are static and receive no fixture, so the debug file reaches them
    // through this shared slot.
    static STDbg *&built()
    {
        static STDbg *dbg = nullptr;
        return dbg;
    }
    static STDbg *load(ST_SymTab *, ST_DloFile *dlo, int32_t, int32_t)
    {
        // Any module other than the first of its dnm gets null, as does module 0 once built() has
        // been emptied.
        return dlo && dlo->dnm && dlo == &dlo->dnm->dloFiles[0] ? built() : nullptr;
    }
    // Frees nothing: the fixture owns the debug file and releases it in TearDown.
    static int32_t unload(ST_SymTab *, int32_t) { return 0; }

    STDbg *dbg_ = nullptr;
    const ST_DloLoader *saved_ = nullptr;
    ST_LinkLabel label_;
};

TEST_F(X86FrameTest, ParametersTakeFourByteSlots)
{
    std::unique_ptr<CallGraphAnalyzer> a(analyzer());
    EXPECT_EQ(20, a->FrameSizeFromDebugInfo(&label_));  // ARM: parameters do not count
    a->machine = CGA_MACHINE_X86;
    // Frame 16, return address 4, then 4 for each of the three parameters, the one-byte char
    // included: 32 in all.
    EXPECT_EQ(16 + 4 + 4 + 4 + 4, a->FrameSizeFromDebugInfo(&label_));
    a->machine = CGA_MACHINE_MIPS;
    // On MIPS neither a return address nor the parameters are added, so the frame entry stands
    // alone.
    EXPECT_EQ(16, a->FrameSizeFromDebugInfo(&label_));
}

TEST_F(LookupTest, AnalyzersOverALoadedGraphLeaveNothingBehind)
{
    // Run under LeakSanitizer.
    for (int round = 0; round < 20; ++round) {
        // Even and odd rounds use different options, so both ways of keeping nodes are built up
        // and torn down ten times.
        CallGraphAnalyzer *a = analyzer({round % 2 ? CGA_OPT_USE_ACTUAL_CALLS : CGA_OPT_CHECK_UNIQUE_NAMES});
        make_all_nodes(a, dnm_);
        a->addressTakenNode = a->NameNode("<<address_taken>>");
        STX_CallGraph::add_edge(a->NodeOfLabel(label("main")), a->NodeOfLabel(label("f", 0)));
        STX_CallGraph::add_edge(a->NodeOfLabel(label("main")), a->addressTakenNode);
        a->FrameSizeFromDebugInfo(label("main"));
        // The node is removed while the edge from main still leads to it, so the removal has to
        // deal with that edge as well.
        a->remove_node(a->addressTakenNode->value);
        delete a;
    }
    // Only the fixture's own reference is left, so every analyzer has returned the one it took.
    EXPECT_EQ(1u, ST_RefCountFromSymTab(t_));
}

using LookupDeathTest = LookupTest;

TEST_F(LookupDeathTest, FatalLookups)
{
    // In this style the child process runs the test again from its start, SetUp included, instead
    // of continuing from a fork in the middle.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::unique_ptr<CallGraphAnalyzer> a(analyzer());
    uint64_t value = 0;
    // About 10^20, above the largest 64-bit value of roughly 1.8 * 10^19. Overflow ends the
    // process, as does text without a leading digit, whereas 0zz in the parse table merely returns
    // false.
    EXPECT_EXIT(a->ParseAddress("99999999999999999999", &value), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(a->ParseAddress("abc", &value), ::testing::ExitedWithCode(1), "");
    // A label of the name exists but never became a node.
    EXPECT_EXIT(a->FindFunctionNode("main", false), ::testing::ExitedWithCode(1), "");
    // The same missing node ends the process when the last argument is false and gives null when
    // it is true. No node exists here because make_all_nodes was not called.
    EXPECT_EQ(nullptr, a->FindFunctionNode("main", true));
}

}  // namespace
