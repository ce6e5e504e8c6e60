// Program symbol files and their debug files moved to where the program is
// loaded: offset sets, load and attach offsets, init-fixup, run-time
// relocation with "<LABOFF:" and "<LABEL:" names.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/sthandle.h"
#include "symtab/core/stlookup.h"
#include "symtab/core/stsymtab.h"
#include "symtab/dlakit/st_dlakit.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stdnm.h"
#include "symtab/files/stoffset.h"
#include "symtab/st_gadr.h"
#include "symtab/st_messages.h"
#include "symtab/st_testdir.h"
#include "symtab/symbols/stvocab.h"
#include "target/records/gadr.h"

namespace {

using st_kit::Dnm;
using st_kit::Label;
using st_kit::Section;

// As a class offset this means "not given"; as a label address it is the invalid address.
const uint32_t kNone = ~0u;
const int32_t OPT_REPORT_DNM_OFFSETS = 52;

uint32_t lo(const gadr &g)
{
    return g.lo;
}

// Zero is passed through as a real offset here, so a class that should inherit has to be given as
// kNone. The kind defaults to 0.
ST_OffsetSet classes(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, int32_t kind = 0)
{
    ST_OffsetSet s = {};
    const uint32_t c[4] = {c0, c1, c2, c3};
    ST_OffsetSetInitFrom32(&s, c, kind, 0);
    return s;
}

// Frees a set at the end of a scope.
struct SetGuard {
    // Not owned storage: the set must outlive the guard, which is why each guard is declared after
    // its set.
    ST_OffsetSet *set;
    ~SetGuard() { ST_OffsetSetFree(set); }
};

// Counts messages, not occurrences, so a message containing the text twice adds one.
int32_t count_messages(const StMessages &m, const std::string &text)
{
    int32_t n = 0;
    for (const StMessage &x : m.all())
        n += x.text.find(text) != std::string::npos;
    return n;
}

// Files returned by read() belong to the fixture until a test hands them to a symbol table. Such a
// test must remove the file from read_, or it would be released twice.
class StOffsetTest : public StTempDirTest {
protected:
    void TearDown() override
    {
        for (STDnm *d : read_)
            STDnm_DetachFrom(d);
        StTempDirTest::TearDown();
    }
    // Writes the description and reads it back (unattached, freed at the
    // end of the test).
    STDnm *read(const Dnm &desc, const std::string &name = "prog.dnm")
    {
        std::string path = file(name);
        EXPECT_EQ(st_kit::Writer(desc).write(path), 0);
        STDnm *d = STDnm_Read(nullptr, nullptr, path.c_str(), 1);
        EXPECT_NE(d, nullptr);
        // A failed read is reported but not recorded, so TearDown never gets a null pointer.
        if (d)
            read_.push_back(d);
        return d;
    }
    // Returns a pointer into the file's label array, or null if no name matches exactly. The tests
    // dereference the result directly, so the name they pass must exist.
    static ST_LinkLabel *label(STDnm *d, const char *name)
    {
        for (int32_t k = 0; k < d->linkLabelsCount; ++k)
            if (strcmp(ST_MangledNameFromLinkLabel(&d->linkLabels[k]), name) == 0)
                return &d->linkLabels[k];
        return nullptr;
    }
    static ST_Section *section(STDnm *d, const char *name) { return STDnm_SectionFromName(d, name); }
    static bool address_index_sorted(STDnm *d)
    {
        // Walks neighbours through the index, not the label array itself. Equal addresses are
        // accepted, and an index with fewer than two entries counts as sorted.
        for (int32_t p = 0; p + 1 < d->labelsByAdrCount; ++p) {
            const gadr &a = d->linkLabels[d->labelsByAdr[p]].address, &b = d->linkLabels[d->labelsByAdr[p + 1]].address;
            if (gadr_less(b, a))
                return false;
        }
        return true;
    }

    std::vector<STDnm *> read_;
};

// A program with one section of each class, labels in each, a stub and
// two records the rules do not cover.
Dnm offset_program()
{
    Dnm d;
    // The last number is the storage class: 1, 16, 2 and 3 map to offset classes 0 to 3, while 5
    // and 7 have no offset class.
    d.sections = {{".text", 0x1000, 0x2000, 1},  {".dit", 0x2000, 0x2100, 16}, {".data", 0x3000, 0x3100, 2},
                  {".bss", 0x3100, 0x3200, 3},   {".abs", 0x10, 0x20, 5},      {".odd", 0x7000, 0x7100, 7}};
    // The extra 16 on "patch" sets it apart: load offsets applied to an unattached file leave it
    // alone, and attach offsets move it.
    d.labels = {{"main", 0x1000, 4, 1, 2},  {"table", 0x2000, 4, 16, 1}, {"var", 0x3000, 4, 2, 1},
                {"buf", 0x3100, 4, 3, 1},   {"absval", 0x15, 4, 5, 1},   {"odd", 0x7000, 4, 7, 1},
                {"reg", 3, 4, 4, 1},        {"patch", 0x1100, 4, 1, 2, 16}};
    d.stubs = {{"stub", 0x1800}};
    return d;
}

// ---- offset sets ----

TEST_F(StOffsetTest, ClassOffsetsInheritAndLookUpIgnoringCase)
{
    struct Case {
        uint32_t c[4];
        // When set, a zero is treated like kNone and inherits, which turns {0x1000, 0, 0, 0} into
        // 0x1000 for all four classes.
        int32_t zeroMeansUnset;
        uint32_t want[4];
        // Bit k stands for class k. In the last row the zero for class 0 is not counted, while
        // classes 1 and 2, having nothing to inherit, are; with class 3 that makes 2 | 4 | 8.
        uint8_t given;
    } cases[] = {
        // Text alone moves everything; bss follows data.
        {{0x1000, kNone, kNone, kNone}, 0, {0x1000, 0x1000, 0x1000, 0x1000}, 1},
        {{0x1000, kNone, 0x20000, kNone}, 0, {0x1000, 0x1000, 0x20000, 0x20000}, 1 | 4},
        {{0x1000, 0, 0, 0}, 0, {0x1000, 0, 0, 0}, 15},
        {{0x1000, 0, 0, 0}, 1, {0x1000, 0x1000, 0x1000, 0x1000}, 1},
        // Nothing to inherit: the class offset counts as given, and is 0.
        {{kNone, kNone, 0x40, kNone}, 0, {0, 0, 0x40, 0x40}, 2 | 4},
        {{0, kNone, kNone, 0x80}, 0, {0, 0, 0, 0x80}, 2 | 4 | 8},
    };
    for (const Case &c : cases) {
        ST_OffsetSet s = {};
        ST_OffsetSetInitFrom32(&s, c.c, 0x23, c.zeroMeansUnset);
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_EQ(lo(s.classOffsets[k]), c.want[k]) << c.c[0] << " class " << k;
        EXPECT_EQ(s.given, c.given) << c.c[0];
        // The kind keeps only the low part of 0x23, while kindWord keeps the full value.
        EXPECT_EQ(s.kind, 3);
        EXPECT_EQ(s.kindWord, 0x23);
        ST_OffsetSetFree(&s);
    }

    STDnm *d = read(offset_program());
    ST_OffsetSet s = classes(0x100, 0x200, 0x300, 0x400);
    SetGuard g{&s};
    // A named entry wins over the class offset, so .text resolves to 0x999 and not 0x100.
    ST_OffsetSetAddEntry(&s, ".Text", adr(0x999));
    // Starts at a nonzero value so that the failed lookup below can be seen to clear it.
    gadr out = adr(7);
    EXPECT_EQ(ST_OffsetSetLookup(&s, ".TEXT", &out, nullptr), 0);
    EXPECT_EQ(lo(out), 0x999u);
    EXPECT_EQ(ST_OffsetSetLookup(&s, ".data", &out, nullptr), 1);
    EXPECT_EQ(lo(out), 0u);
    // Through the file: the section's class, names compared exactly.
    EXPECT_EQ(ST_OffsetSetLookup(&s, ".data", &out, d), 0);
    EXPECT_EQ(lo(out), 0x300u);
    // Storage class 16 uses the second class offset, not the text one.
    EXPECT_EQ(ST_OffsetSetLookup(&s, ".dit", &out, d), 0);
    EXPECT_EQ(lo(out), 0x200u);
    // No section has exactly that name: the one equal but for case.
    EXPECT_EQ(ST_OffsetSetLookup(&s, ".DATA", &out, d), 0);
    EXPECT_EQ(lo(out), 0x300u);
    EXPECT_EQ(ST_OffsetSetLookup(&s, ".nothing", &out, d), 1);
    // The section exists, but its class has no offset, so the lookup fails just as for an unknown
    // name.
    EXPECT_EQ(ST_OffsetSetLookup(&s, ".abs", &out, d), 1);

    // Difference: named entries of both sides, class offsets one by one.
    ST_OffsetSet old = classes(0x100, 0x100, 0x100, 0x100);
    SetGuard go{&old};
    ST_OffsetSetAddEntry(&old, ".data", adr(0x50));
    ST_OffsetSet diff = {};
    SetGuard gd{&diff};
    // The file is needed because each name is listed on one side only; the other side's value is
    // then found through the section's class.
    ST_OffsetSetDifference(&diff, &s, &old, d);
    ASSERT_EQ(diff.count, 2);
    EXPECT_STREQ(diff.entries[0].name, ".Text");
    EXPECT_EQ(lo(diff.entries[0].offset), 0x999u - 0x100u);  // old gives .text its class offset
    EXPECT_STREQ(diff.entries[1].name, ".data");
    // The new set has no entry for .data and supplies its class offset 0x300, the old one supplies
    // its named 0x50, so the difference is 0x2b0.
    EXPECT_EQ(lo(diff.entries[1].offset), 0x300u - 0x50u);
    EXPECT_EQ(lo(diff.classOffsets[3]), 0x300u);

    ST_OffsetSet copy = {};
    SetGuard gc{&copy};
    ST_OffsetSetCopy(&copy, &s);
    EXPECT_TRUE(ST_OffsetSetEqual(&copy, &s));
    // The copy has its own name strings, so each set can be freed independently.
    EXPECT_NE(copy.entries[0].name, s.entries[0].name);
    copy.entries[0].offset = adr(1);
    EXPECT_FALSE(ST_OffsetSetEqual(&copy, &s));
    EXPECT_FALSE(ST_OffsetSetEqual(&old, &s));
    EXPECT_FALSE(ST_OffsetSetIsZero(&s));
    ST_OffsetSet zero = classes(0, 0, 0, 0);
    ST_OffsetSetAddEntry(&zero, ".text", adr(0));
    // Named entries are examined too, and one whose offset is zero does not make the set nonzero.
    EXPECT_TRUE(ST_OffsetSetIsZero(&zero));
    ST_OffsetSetFree(&zero);
}

// ---- moving a .dnm ----

TEST_F(StOffsetTest, LoadOffsetsMoveEveryClassOnceAndKeepTheIndexSorted)
{
    STDnm *d = read(offset_program());
    StOption report(OPT_REPORT_DNM_OFFSETS, 1);
    StMessages m;
    // Only text is given, so the other three classes inherit 0x1000.
    ST_OffsetSet L = classes(0x1000, kNone, kNone, kNone);
    SetGuard g{&L};
    EXPECT_EQ(ST_OffsetDnmFile(d, &L), 0);
    struct Want {
        const char *name;
        uint32_t address;
    } labels[] = {{"main", 0x2000}, {"table", 0x3000}, {"var", 0x4000}, {"buf", 0x4100},
                  {"absval", 0x15}, {"odd", 0x7000}, {"reg", 3},        {"patch", 0x1100}};
    // "absval" and "reg" have classes that never move, "odd" has an unknown class and is reported,
    // and "patch" waits for attach offsets.
    for (const Want &w : labels)
        EXPECT_EQ(lo(label(d, w.name)->address), w.address) << w.name;
    EXPECT_EQ(lo(section(d, ".text")->start), 0x2000u);
    EXPECT_EQ(lo(section(d, ".dit")->end), 0x3100u);
    EXPECT_EQ(lo(section(d, ".bss")->start), 0x4100u);
    EXPECT_EQ(lo(section(d, ".abs")->start), 0x10u);
    EXPECT_EQ(lo(section(d, ".odd")->start), 0x7000u);
    EXPECT_EQ(lo(d->stubs[0].address), 0x2800u);
    EXPECT_EQ(lo(d->firstAddress), 0x1000u);
    EXPECT_TRUE(gadr_is_invalid(d->secondAddress));
    // .abs stays put silently; only .odd, whose class is unknown, produces the message.
    EXPECT_EQ(count_messages(m, "[ST_OffsetDnm]: bad sec->sc"), 1);
    EXPECT_TRUE(has_message(m, std::string("[ST_OffsetDnm]: bad llc->sc (odd,") + ST_SbFSc(7) + ")"));
    EXPECT_EQ(count_messages(m, "offsetting \"" + file("prog.dnm") + "\""), 1);
    EXPECT_TRUE(d->offsetState[ST_DNM_OFFSET_BY_LOAD]);
    EXPECT_FALSE(d->offsetState[ST_DNM_OFFSET_BY_ATTACH]);

    // The same offsets again move nothing and report nothing.
    m.clear();
    EXPECT_EQ(ST_OffsetDnmFile(d, &L), 0);
    EXPECT_EQ(lo(label(d, "main")->address), 0x2000u);
    EXPECT_EQ(m.size(), 0u);

    // New offsets move by the difference; a named section goes its own way
    // and the address index follows.
    ST_OffsetSet L2 = classes(0x3000, kNone, kNone, kNone);
    SetGuard g2{&L2};
    ST_OffsetSetAddEntry(&L2, ".TEXT", adr(0x60000));
    // Each item moves by new minus applied. For .text that is 0x60000 - 0x1000 = 0x5f000, taking
    // main from 0x2000 to 0x61000; var moves by 0x3000 - 0x1000, from 0x4000 to 0x6000.
    ST_OffsetDnmFile(d, &L2);
    EXPECT_EQ(lo(label(d, "main")->address), 0x61000u);
    EXPECT_EQ(lo(section(d, ".text")->start), 0x61000u);
    EXPECT_EQ(lo(label(d, "var")->address), 0x6000u);
    EXPECT_EQ(lo(d->stubs[0].address), 0x4800u);  // in no section: class offset 0
    // main jumped from the lowest code address past every other label, so the index is only
    // correct if it is sorted again after the move.
    EXPECT_TRUE(address_index_sorted(d));
    // The section array itself is reordered, with .text now last. A section pointer taken before
    // offsetting may therefore describe another section afterwards, which is why the test looks
    // sections up again by name.
    EXPECT_EQ(d->sections[d->sectionsCount - 1].start.lo, 0x61000u);

    // Attach offsets move only the labels that take them.
    ST_OffsetSet A = classes(0x5, kNone, kNone, kNone);
    SetGuard ga{&A};
    // 0x1100 + 5 = 0x1105. The second call below finds the same offsets already applied and adds
    // nothing.
    EXPECT_EQ(ST_ApplyAttachOffsets(d, &A), 0);
    EXPECT_EQ(lo(label(d, "patch")->address), 0x1105u);
    EXPECT_EQ(lo(label(d, "main")->address), 0x61000u);
    EXPECT_EQ(ST_ApplyAttachOffsets(d, &A), 0);
    EXPECT_EQ(lo(label(d, "patch")->address), 0x1105u);
    EXPECT_TRUE(d->offsetState[ST_DNM_OFFSET_BY_ATTACH]);
}

TEST_F(StOffsetTest, SameDnmOffsetsComparesTheAppliedLoadOffsets)
{
    StMessages m;
    STDnm *a = read(offset_program(), "a.dnm");
    STDnm *b = read(offset_program(), "b.dnm");
    // Two files that have not been offset count as having the same offsets.
    EXPECT_TRUE(ST_SameDnmOffsets(a, b));
    ST_OffsetSet L = classes(0x1000, kNone, kNone, kNone);
    SetGuard g{&L};
    ST_OffsetDnmFile(a, &L);
    EXPECT_FALSE(ST_SameDnmOffsets(a, b));
    ST_OffsetDnmFile(b, &L);
    EXPECT_TRUE(ST_SameDnmOffsets(a, b));
    // The given address is shifted by the load offset applied to the section: 0x10 + 0x1000. A
    // section whose class does not move, or a null section, returns the address unchanged.
    EXPECT_EQ(lo(ST_OffsetAddressBySection(section(a, ".data"), adr(0x10))), 0x1010u);
    EXPECT_EQ(lo(ST_OffsetAddressBySection(section(a, ".abs"), adr(0x10))), 0x10u);
    EXPECT_EQ(lo(ST_OffsetAddressBySection(nullptr, adr(0x10))), 0x10u);
}

// The first offsets of a program relocated while it runs come from its own
// sections.
TEST_F(StOffsetTest, InitFixupTakesTheBaseFromTheSections)
{
    struct Case {
        std::vector<Section> sections;
        // Null means that no message at all may appear.
        const char *message;
        // The offsets at which the file was linked. Where a section is rejected, the classes
        // handled before it keep their base: the row with a second class 2 section still has 0x100
        // for data, but 0 for bss.
        uint32_t base[4];
    } cases[] = {
        // .data empty and .bss elsewhere: bss is reached from the end of .data.
        {{{".text", 0x0, 0x100, 1}, {".data", 0x100, 0x100, 2}, {".bss", 0x200, 0x300, 3}}, nullptr,
         {0, 0, 0x100, 0x100}},
        {{{".text", 0x0, 0x100, 1}, {".data", 0x100, 0x180, 2}, {".bss", 0x200, 0x300, 3}}, nullptr,
         {0, 0, 0x100, 0x200}},
        {{{".text", 0x0, 0x100, 1}, {".data", 0x100, 0x180, 2}, {".bss", 0x200, 0x300, 3}, {".x", 0x400, 0x500, 3}},
         "[ST_OffsetDnmFile]: too many sections for init-fixup", {0, 0, 0x100, 0x200}},
        {{{".text", 0x0, 0x100, 1}, {".rodata", 0x100, 0x180, 1}}, "[ST_OffsetDnmFile]: sec 1 is not .data or .bss",
         {0, 0, 0, 0}},
        {{{".text", 0x0, 0x100, 1}, {".data", 0x100, 0x180, 2}, {".more", 0x200, 0x300, 2}},
         "[ST_OffsetDnmFile]: sec 2 is not .bss", {0, 0, 0x100, 0}},
        {{{".data", 0x40, 0x80, 2}}, "[ST_OffsetDnmFile]: sec 0 is not .text", {0, 0, 0, 0}},
    };
    int32_t n = 0;
    for (const Case &c : cases) {
        Dnm desc;
        desc.sections = c.sections;
        desc.objectModuleFormat = 1;
        desc.runTimeRelocation = 1;
        desc.labels = {{"code", 0x10, 4, 1, 2}, {"zero", 0x210, 4, 3, 1}};
        // Each case gets its own file name. The increment happens here, so n is already 1 during
        // the first case in the checks below.
        STDnm *d = read(desc, "fix" + std::to_string(n++) + ".dnm");
        StMessages m;
        // Bss is not given and inherits 0x8000, which the check on "zero" below relies on.
        ST_OffsetSet L = classes(0x8000, kNone, kNone, kNone, 2);
        SetGuard g{&L};
        ST_OffsetDnmFile(d, &L);
        const ST_OffsetSet &base = d->offsetSets[ST_DNM_BASE_OFFSETS];
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_EQ(lo(base.classOffsets[k]), c.base[k]) << n << " class " << k;
        // The base counts as established even after a complaint about the sections.
        EXPECT_TRUE(d->offsetState[ST_DNM_BASE_ESTABLISHED]);
        if (c.message)
            EXPECT_TRUE(has_message(m, c.message)) << n;
        else
            EXPECT_EQ(m.size(), 0u) << m.last();
        // Labels move from their link-time base to the load offsets.
        EXPECT_EQ(lo(label(d, "code")->address), 0x8010u) << n;
        if (n == 1) {
            // "zero" lies in .bss, whose base is 0x100 in the first case, so it ends at 0x210 +
            // 0x8000 - 0x100 = 0x8110.
            EXPECT_EQ(lo(label(d, "zero")->address), 0x210u + 0x8000u - 0x100u);
        }
    }
}

// ---- run-time relocation ----

TEST(StLabelOffsetName, ParsesWithinTheNameAndRefusesWhatDoesNotFit)
{
    struct Case {
        const char *text;
        int32_t result;
        // The index must be non-negative and fit in 32 signed bits. 4294967299 is 2^32 + 3 and
        // would become a valid-looking 3 if it were simply truncated, so it has to be refused.
        int32_t index;
        // A missing or unreadable offset counts as 0 and the name is still accepted, but an offset
        // that is too large rejects the whole name.
        int32_t offset;
    } cases[] = {
        {"3+16", 0, 3, 16},
        {"0x10,-8", 0, 16, -8},
        {"017 5", 0, 15, 5},
        {"3", 0, 3, 0},
        {"3+", 0, 3, 0},
        {"3+0x", 0, 3, 0},
        {"3+x", 0, 3, 0},
        {"2147483647+-2147483648", 0, INT32_MAX, INT32_MIN},
        {"", -1, -1, 0},
        {"x", -1, -1, 0},
        {"+", -1, -1, 0},
        {"-1", -1, -1, 0},
        {"2147483648", -1, -1, 0},
        {"4294967299", -1, -1, 0},
        {"99999999999999999999999", -1, -1, 0},
        {"3+2147483648", -1, -1, 0},
        {"3+-0x8000000000000000", -1, -1, 0},
        {"3+99999999999999999999999", -1, -1, 0},
    };
    for (const Case &c : cases) {
        // Exactly as long as the name, so a read past its end is caught.
        size_t n = strlen(c.text) + 1;
        std::unique_ptr<char[]> exact(new char[n]);
        memcpy(exact.get(), c.text, n);
        // Nonzero starting values show that a refused name still writes both outputs, -1 and 0.
        int32_t index = 7, offset = 7;
        EXPECT_EQ(ST_ParseLabelOffsetName(exact.get(), &index, &offset), c.result) << c.text;
        EXPECT_EQ(index, c.index) << c.text;
        EXPECT_EQ(offset, c.offset) << c.text;
    }
}

// Stands behind the client callbacks: the data pointer given to the symbol table is this log, and
// each call appends a line so that tests can check both which calls were made and their order.
struct RelocationLog {
    std::vector<std::string> calls;
    int32_t endResult = 0;
    static int32_t begin(void *data, STDnm *)
    {
        static_cast<RelocationLog *>(data)->calls.push_back("begin");
        // Zero lets the relocation go on to the labels.
        return 0;
    }
    static int32_t label(void *data, gadr *out, STDnm *, const char *name)
    {
        static_cast<RelocationLog *>(data)->calls.push_back(std::string("label ") + name);
        // The same address is given for any name, so a label at 0x4000 must have been resolved by
        // the client.
        gadr_from_u32(*out, 0x4000);
        return 0;
    }
    static int32_t end(void *data, STDnm *)
    {
        auto *log = static_cast<RelocationLog *>(data);
        log->calls.push_back("end");
        return log->endResult;
    }
};

// Runs relocation with a client that records its calls. The client and the log are members because
// the symbol table is given their addresses and is freed in TearDown while they still exist.
class StRelocationTest : public StOffsetTest {
protected:
    void SetUp() override
    {
        StOffsetTest::SetUp();
        // Starting from the default client keeps its other callbacks usable; only the three
        // relocation ones are replaced.
        client_ = *ST_DefaultClient();
        client_.runTimeRelocateBegin = RelocationLog::begin;
        client_.labelOffsetAdr = RelocationLog::label;
        client_.runTimeRelocateEnd = RelocationLog::end;
        t_ = ST_CreateSymTab(&client_, &log_, nullptr, nullptr);
        ASSERT_NE(t_, nullptr);
    }
    void TearDown() override
    {
        // Files handed to the table go with it; the base class then releases those still in read_.
        ST_FreeSymTab(t_);
        StOffsetTest::TearDown();
    }
    // Twenty labels l0..l19 at 0x100 * (k + 1), then the ones to relocate.
    static Dnm relocated(const std::vector<Label> &extra)
    {
        Dnm desc;
        desc.runTimeRelocation = 1;
        desc.sections = {{".text", 0x100, 0x10000, 1}};
        for (uint32_t k = 0; k < 20; ++k)
            desc.labels.push_back({"l" + std::to_string(k), 0x100 * (k + 1), 4, 1, 2});
        // The extra labels come after the twenty known ones, so indices 0 to 19 in a "<LABOFF:"
        // name refer to l0 to l19.
        desc.labels.insert(desc.labels.end(), extra.begin(), extra.end());
        return desc;
    }
    STDnm *attach(const Dnm &desc)
    {
        STDnm *d = read(desc);
        read_.pop_back();  // the table holds it now
        // Attaching is what triggers the run-time relocation, so the tests do not call it
        // themselves for the first pass.
        EXPECT_EQ(ST_AttachDnmFile(t_, d, 0, 0), 0);
        return d;
    }
    static Label unresolved(const std::string &name, const std::string &link, uint8_t llc = 2, uint8_t sc = 1)
    {
        // The invalid address marks the label as needing relocation; the link name says where its
        // address comes from.
        Label l{name, kNone, 4, sc, llc};
        l.linkName = link;
        return l;
    }

    STClient client_ = {};
    RelocationLog log_;
    ST_SymTab *t_ = nullptr;
};

TEST_F(StRelocationTest, LabelsTakeTheirAddressesOnceFromLabelsOrTheClient)
{
    // Has a link name but also a valid address, so it must keep 0x900 and the client must not be
    // asked about it.
    Label known{"known", 0x900, 4, 1, 2};
    known.linkName = "other";
    StMessages m;
    STDnm *d = attach(relocated({
        unresolved("a", "<LABOFF:3+16"),
        unresolved("b", "<LABOFF:0x10,-8", 1, 2),
        unresolved("c", "<LABOFF:99"),
        unresolved("cut", "<LABOFF:"),
        unresolved("huge", "<LABOFF:4294967299+1"),
        unresolved("self", "<LABOFF:24"),
        unresolved("ext", "ext", 5),
        unresolved("reg", "regname", 2, 4),
        unresolved("undef", "undefname", 11),
        known,
    }));
    // Index 3 is l3 at 0x400, and 16 is added.
    EXPECT_EQ(lo(label(d, "a")->address), 0x400u + 16u);
    // The index is hexadecimal: 0x10 is l16 at 0x1100, less 8.
    EXPECT_EQ(lo(label(d, "b")->address), 0x1100u - 8u);
    EXPECT_EQ(lo(label(d, "ext")->address), 0x4000u);
    EXPECT_EQ(lo(label(d, "known")->address), 0x900u);
    // A failed label keeps its invalid address without stopping the others. "self" refers to a
    // label that has no address itself, and "reg" and "undef" are left out because of their
    // classes.
    for (const char *kept : {"c", "cut", "huge", "self", "reg", "undef"})
        EXPECT_TRUE(gadr_is_invalid(label(d, kept)->address)) << kept;
    EXPECT_TRUE(has_message(m, "[ST_RunTimeRelocateDnmFile]: error for \"<LABOFF:99\""));
    EXPECT_TRUE(has_message(m, "[ST_RunTimeRelocateDnmFile]: error for \"<LABOFF:\""));
    EXPECT_TRUE(has_message(m, "[ST_RunTimeRelocateDnmFile]: error for \"<LABOFF:4294967299+1\""));
    // "ext" is the only name passed to the client; "<LABOFF:" names are worked out from the file's
    // own labels.
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"begin", "label ext", "end"}));
    EXPECT_TRUE(address_index_sorted(d));

    m.clear();
    EXPECT_EQ(ST_RunTimeRelocateDnmFile(d), 0);
    EXPECT_TRUE(has_message(m, "[ST_RunTimeRelocateDnmFile]: already called for"));
    EXPECT_EQ(log_.calls.size(), 3u);
}

TEST_F(StRelocationTest, TheClientsAnswersAreTheResult)
{
    log_.endResult = 5;
    StMessages m;
    STDnm *d = read(relocated({unresolved("ext", "ext")}));
    EXPECT_EQ(ST_RunTimeRelocateDnmFile(d), -1);  // no table: marked, nothing asked
    EXPECT_TRUE(log_.calls.empty());
    // The failed call above already marked the file as relocated, so this one succeeds without
    // doing anything.
    EXPECT_EQ(ST_RunTimeRelocateDnmFile(d), 0);
    STDnm *e = read(relocated({unresolved("ext", "ext")}), "e.dnm");
    // Set by hand instead of attaching, because attaching would run the relocation and its result
    // could not be checked here. It is cleared again before the fixture releases the file.
    e->symTab = t_;
    EXPECT_EQ(ST_RunTimeRelocateDnmFile(e), 5);
    e->symTab = nullptr;
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"begin", "label ext", "end"}));
    // The default client declines at the start.
    ST_SetClient(t_, nullptr, nullptr);
    STDnm *f = read(relocated({unresolved("ext", "ext")}), "f.dnm");
    read_.pop_back();
    ST_AttachDnmFile(t_, f, 0, 0);
    EXPECT_TRUE(gadr_is_invalid(label(f, "ext")->address));
    // The file is marked even though the client declined and no label was resolved.
    EXPECT_TRUE(f->offsetState[ST_DNM_RUN_TIME_RELOCATED]);
}

// ---- debug files ----

// A debug file of module 0 built in memory and hung on the .dnm as if
// loaded: procedure f (its label "f" is label 0 of the .dnm) with a block,
// an inlined procedure, a static, a register and an update object.
STDbg *hang_debug_file(STDnm *d)
{
    STDbg *g = STDbg_New();
    g->version = 41;
    // The single reference is the one held by the module's slot in the .dnm, filled in below.
    g->refCount = 1;
    g->dnm = d;
    g->iDlo = 0;
    g->dloFile = &d->dloFiles[0];
    g->name = gen_strdup("m.dlo");
    d->dloFiles[0].dbg = g;
    struct S {
        uint8_t sc, st;
        uint32_t value;
        const char *link;
        // On the End symbol this is the index of its Procedure-Begin; -1 means no partner.
        int32_t index;
    } syms[] = {
        {1, 6, 0x1000, "f", -1},      // 0 Procedure-Begin of f
        {1, 7, 0x1010, nullptr, -1},  // 1 block inside f
        {1, 8, 0x1040, nullptr, 0},   // 2 End of f
        {1, 7, 0x1050, nullptr, -1},  // 3 block outside any procedure
        {2, 2, 0x3000, nullptr, -1},  // 4 static
        {4, 4, 5, nullptr, -1},       // 5 register
        {2, 2, 0x3010, nullptr, -1},  // 6 update object
        {1, 6, 0x1100, nullptr, -1},  // 7 inlined procedure
    };
    for (const S &s : syms) {
        // The pointer is good only until the next symbol is added, since growing the table can
        // move it.
        _ST_Sym *x = STDbg_SymAdd(g, s.sc, s.st, 0);
        gadr_from_u32(x->value, s.value);
        x->index = s.index;
        if (s.link)
            x->linkName = x->mangledName = x->useName = ST_IssFromMemoryString(s.link);
    }
    // The table is sized from the symbol count, so this has to come after the last symbol is
    // added.
    STDbg_TableSizeTo(g, STDBG_SYM_COPY_FORWARD, g->symsCount);
    for (int32_t k = 0; k < g->symsCount; ++k)
        g->symCopyForward[k] = k == 6 ? 0 : -1;
    STDbg_TableSizeTo(g, STDBG_PROCS, 2);
    g->procs[0].begin = adr(0x1000);
    g->procs[0].end = adr(0x1040);
    g->procs[0].iSym = 0;
    g->procs[0].mangledName = g->procs[0].useName = ST_IssFromMemoryString("f");
    g->procs[0].dbg = g;
    g->procs[1].begin = adr(0x1100);
    g->procs[1].end = adr(0x1140);
    g->procs[1].iSym = 7;
    // This bit marks the procedure as inlined, so its address range stays where it is while its
    // symbol still moves.
    g->procs[1].flags = 1u << 1;
    g->procs[1].dbg = g;
    return g;
}

Dnm with_module()
{
    Dnm desc;
    desc.sections = {{".text", 0x1000, 0x2000, 1}, {".data", 0x3000, 0x3100, 2}};
    Label f{"f", 0x1000, 0x40, 1, 2};
    // Ties the label to symbol 0 of debug file 0, the Procedure-Begin that hang_debug_file()
    // creates.
    f.iDbg = 0;
    f.iSym = 0;
    desc.labels = {f};
    // With f as label 0, label k sits at 0x1000 + 0x10 * k for each of the fourteen labels.
    for (uint32_t k = 1; k < 14; ++k)
        desc.labels.push_back({"l" + std::to_string(k), 0x1000 + 0x10 * k, 4, 1, 2});
    desc.dloFiles = {{"m.o"}};
    return desc;
}

TEST_F(StOffsetTest, DebugFilesMoveByTheirSetsAndBlocksFollowTheirProcedure)
{
    STDnm *d = read(with_module());
    STDbg *g = hang_debug_file(d);
    ST_OffsetSet L = classes(0x100, kNone, 0x1000, kNone);
    SetGuard gl{&L};
    // Differs from the text class offset of 0x100 on purpose, to show which symbols are moved by
    // section and which by class.
    ST_OffsetSetAddEntry(&L, ".text", adr(0x200));
    EXPECT_EQ(STDbg_ApplyLoadOffsets(g, &L), 0);
    // f is found in .text through its label and moves by 0x200, and so do its inner block and its
    // End. The outer block and the inlined procedure have no label and use the class offset 0x100.
    // The static moves by 0x1000, while the register and the update object stay.
    uint32_t want[] = {0x1200, 0x1210, 0x1240, 0x1150, 0x4000, 5, 0x3010, 0x1200};
    for (int32_t k = 0; k < g->symsCount; ++k)
        EXPECT_EQ(lo(g->syms[k].value), want[k]) << "sym " << k;
    EXPECT_EQ(lo(g->procs[0].begin), 0x1200u);
    EXPECT_EQ(lo(g->procs[0].end), 0x1240u);
    EXPECT_EQ(lo(g->procs[1].begin), 0x1100u);  // inlined: no addresses of its own
    EXPECT_TRUE(g->loadOffsetsApplied);

    // The same offsets again move nothing; attach offsets move the update
    // object only.
    EXPECT_EQ(STDbg_ApplyLoadOffsets(g, &L), 0);
    EXPECT_EQ(lo(g->syms[0].value), 0x1200u);
    ST_OffsetSet A = classes(0, kNone, 0x50000, kNone);
    SetGuard ga{&A};
    // Applied twice, but symbol 6 moves once: 0x3010 + 0x50000 = 0x53010.
    STDbg_ApplyAttachOffsets(g, &A);
    STDbg_ApplyAttachOffsets(g, &A);
    EXPECT_EQ(lo(g->syms[6].value), 0x53010u);
    EXPECT_EQ(lo(g->syms[4].value), 0x4000u);
    EXPECT_TRUE(g->attachOffsetsApplied);
}

TEST_F(StOffsetTest, OffsettingTheDnmMovesItsLoadedDebugFiles)
{
    STDnm *d = read(with_module());
    STDbg *g = hang_debug_file(d);
    ST_OffsetSet L = classes(0x100, kNone, kNone, kNone);
    SetGuard gl{&L};
    ST_OffsetDnmFile(d, &L);
    // The repeat must not reach the debug file either, or its symbols would end up 0x200 away
    // instead of 0x100.
    ST_OffsetDnmFile(d, &L);
    EXPECT_EQ(lo(g->syms[0].value), 0x1100u);
    EXPECT_EQ(lo(g->syms[4].value), 0x3100u);
    EXPECT_EQ(lo(label(d, "f")->address), 0x1100u);
}

TEST_F(StRelocationTest, DebugSymbolsTakeTheAddressOfTheirRelocatedLabel)
{
    Dnm desc = with_module();
    desc.runTimeRelocation = 1;
    STDnm *d = read(desc);
    read_.pop_back();
    STDbg *g = hang_debug_file(d);
    // The first two both mean label 12, at 0x10c0. The next four are out of range, empty, negative
    // or too large, and leave the symbol at 0x77. The last is an ordinary name, looked up among
    // the labels.
    const char *links[] = {"<LABEL:12", "<LABEL:0xc", "<LABEL:99", "<LABEL:", "<LABEL:-1", "<LABEL:99999999999999999999", "l3"};
    for (const char *link : links) {
        _ST_Sym *s = STDbg_SymAdd(g, 2, 2, 0);
        s->value = adr(0x77);
        s->linkName = ST_IssFromMemoryString(link);
    }
    // The table may have moved while growing.
    int32_t first = g->symsCount - static_cast<int32_t>(std::size(links));
    StMessages m;
    // The .dnm must be relocated first, since symbols copy addresses from its labels. This refusal
    // does not mark the debug file as done, so the attach below can still relocate it.
    EXPECT_EQ(ST_RunTimeRelocateDloFile(g), -1);
    EXPECT_TRUE(has_message(m, "[ST_RunTimeRelocateDloFile]: .dnm not already relocated for \"m.dlo\""));
    ST_AttachDnmFile(t_, d, 0, 0);
    uint32_t want[] = {0x10c0, 0x10c0, 0x77, 0x77, 0x77, 0x77, 0x1030};
    for (size_t k = 0; k < std::size(want); ++k)
        EXPECT_EQ(lo(g->syms[first + static_cast<int32_t>(k)].value), want[k]) << links[k];
    m.clear();
    // Changed by hand so that a second relocation, which would write 0x10c0 again, could not go
    // unnoticed.
    g->syms[first].value = adr(0x55);
    EXPECT_EQ(ST_RunTimeRelocateDloFile(g), 0);
    EXPECT_TRUE(has_message(m, "[ST_RunTimeRelocateDloFile]: already called for \"m.dlo\""));
    EXPECT_EQ(lo(g->syms[first].value), 0x55u);
}

// A debug file loaded from the archive after its .dnm was offset comes in
// at the offset addresses; one loaded before moves with the .dnm.
TEST_F(StOffsetTest, TheLoaderOffsetsDebugFilesLoadedLater)
{
    st_kit::Program p;
    p.sections = {{".text", 0x8000, 0x9000, 1}};
    for (int32_t k = 0; k < 2; ++k) {
        st_kit::Module mod;
        mod.name = "m" + std::to_string(k) + ".o";
        mod.source = "m" + std::to_string(k) + ".c";
        uint32_t begin = 0x8000 + 0x100 * static_cast<uint32_t>(k);
        mod.procs = {{"f" + std::to_string(k), begin, begin + 0x20, {{1, 0}}}};
        p.modules.push_back(mod);
    }
    std::string error;
    ASSERT_EQ(st_kit::WriteProgram(p, file("prog"), &error), 0) << error;
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    STDnm *d = ST_LoadDnmFile(t, nullptr, file("prog.dnm").c_str(), 1, 0);
    ASSERT_NE(d, nullptr);
    // Loaded at its link addresses, so it depends on the later offset call to move it.
    STDbg *before = ST_LoadDloFile(t, d, 0, 0, 1);
    ASSERT_NE(before, nullptr);
    ST_OffsetSet L = classes(0x10000, kNone, kNone, kNone);
    SetGuard gl{&L};
    ST_OffsetDnmFile(d, &L);
    // Read from the archive at 0x8100 and moved by 0x10000 during loading, without another call to
    // offset the .dnm.
    STDbg *after = ST_LoadDloFile(t, d, 1, 0, 1);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(lo(before->procs[0].begin), 0x18000u);
    EXPECT_EQ(lo(after->procs[0].begin), 0x18100u);
    EXPECT_EQ(lo(after->procs[0].end), 0x18120u);
    // Confirms that the late file was recorded as already offset; otherwise it would move a second
    // time here.
    ST_OffsetDnmFile(d, &L);
    EXPECT_EQ(lo(after->procs[0].begin), 0x18100u);
    ST_FreeSymTab(t);
}

// Programs of object-module format 3 take their base from the offsets asked
// for (type 1: bss below the end of data) or from their first page (type 3).
TEST_F(StOffsetTest, Format3FilesTakeTheirBaseFromTheirKind)
{
    struct Case {
        uint8_t type;
        int32_t kind;
        // Lets offsets of kind 0 establish the base just as kind 4 does, as the second row shows.
        uint8_t allow;
        uint32_t load[4];
        bool established;
        // For type 1 the bss base is minus the end of the last data section, 0x20180, in wrapping
        // 32-bit arithmetic; it is set only when data and bss are given the same offset. For type
        // 3 the first text address 0x12345 is rounded down to 0x12000 for all classes, unless the
        // offsets are zero.
        uint32_t base[4];
    } cases[] = {
        {1, 4, 0, {0x1000, kNone, 0x5000, 0x5000}, true, {0, 0, 0, 0u - 0x20180u}},
        {1, 0, 1, {0x1000, kNone, 0x5000, 0x5000}, true, {0, 0, 0, 0u - 0x20180u}},
        {1, 4, 0, {0x1000, kNone, 0x5000, 0x6000}, false, {0, 0, 0, 0}},
        {1, 2, 0, {0x1000, kNone, 0x5000, 0x5000}, false, {0, 0, 0, 0}},
        {3, 0, 0, {0x40000, kNone, kNone, kNone}, true, {0x12000, 0x12000, 0x12000, 0x12000}},
        {3, 0, 0, {0, 0, 0, 0}, false, {0, 0, 0, 0}},
    };
    int32_t n = 0;
    for (const Case &c : cases) {
        Dnm desc;
        desc.objectModuleFormat = 3;
        desc.objectModuleType = c.type;
        // .info starts at 0 but must not be taken for the first page. The two data sections show
        // that the end of the last one counts.
        desc.sections = {{".info", 0x0, 0x10, 11}, {".text", 0x12345, 0x13000, 1}, {".data", 0x20000, 0x20080, 2},
                         {".more", 0x20100, 0x20180, 2}};
        desc.labels = {{"code", 0x12345, 4, 1, 2}};
        STDnm *d = read(desc, "f3-" + std::to_string(n++) + ".dnm");
        d->allowKind4Offsets = c.allow;
        ST_OffsetSet L = classes(c.load[0], c.load[1], c.load[2], c.load[3], c.kind);
        SetGuard g{&L};
        ST_OffsetDnmFile(d, &L);
        EXPECT_EQ(d->offsetState[ST_DNM_BASE_ESTABLISHED] != 0, c.established) << n;
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_EQ(lo(d->offsetSets[ST_DNM_BASE_OFFSETS].classOffsets[k]), c.base[k]) << n << " class " << k;
        // The label moves from the base to the offsets asked for.
        EXPECT_EQ(lo(label(d, "code")->address), 0x12345u + c.load[0] - c.base[0]) << n;
    }
}

// A debug file loaded after init-fixup starts from the same base as its
// .dnm.
TEST_F(StOffsetTest, DebugFilesTakeOverTheBaseOffsets)
{
    Dnm desc = with_module();
    desc.objectModuleFormat = 1;
    desc.runTimeRelocation = 1;
    desc.sections = {{".text", 0x1000, 0x2000, 1}, {".data", 0x3000, 0x3100, 2}};
    STDnm *d = read(desc);
    ST_OffsetSet L = classes(0x8000, kNone, 0x9000, kNone, 2);
    SetGuard g{&L};
    ST_OffsetDnmFile(d, &L);
    // The text base is the section's link address 0x1000, so f at 0x1000 lands exactly on the load
    // offset.
    EXPECT_EQ(lo(label(d, "f")->address), 0x8000u);
    // Hung on only after the .dnm has moved, so its symbols still have link addresses while the
    // labels do not.
    STDbg *dbg = hang_debug_file(d);
    // Without the base the symbols would move by the full offset, and f would end at 0x9000. With
    // it, text moves by 0x7000 and data by 0x6000.
    STDbg_ApplyLoadOffsets(dbg, &d->offsetSets[ST_DNM_APPLIED_LOAD_OFFSETS]);
    EXPECT_TRUE(dbg->tookBaseOffsets);
    EXPECT_EQ(lo(dbg->syms[0].value), 0x8000u);
    EXPECT_EQ(lo(dbg->syms[4].value), 0x9000u);
    EXPECT_EQ(lo(dbg->procs[0].end), 0x8040u);
}

// Labels that take attach offsets follow the load offsets a file was
// moved by once it is attached, and only once.
TEST_F(StOffsetTest, AttachingMovesUpdateLabelsByTheAppliedLoadOffsets)
{
    StMessages m;
    STDnm *d = read(offset_program());
    // The table takes over the file below, so the fixture must not release it as well.
    read_.pop_back();
    ST_OffsetSet L = classes(0x1000, kNone, kNone, kNone);
    SetGuard g{&L};
    ST_OffsetDnmFile(d, &L);
    EXPECT_EQ(lo(label(d, "patch")->address), 0x1100u);
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(ST_AttachDnmFile(t, d, 0, 0), 0);
    // Attaching adds the 0x1000 that the other labels received earlier; main already has it and
    // stays.
    EXPECT_EQ(lo(label(d, "patch")->address), 0x2100u);
    EXPECT_EQ(lo(label(d, "main")->address), 0x2000u);
    // Detached (the table holds it), then attached again: held once.
    ASSERT_EQ(ST_DetachDnmFile(t, d, 0), 0);
    EXPECT_TRUE(ST_IsDetachedDnm(t, d));
    ST_AttachDnmFile(t, d, 0, 0);
    EXPECT_FALSE(ST_IsDetachedDnm(t, d));
    // The file remembers that "patch" has been moved, so attaching again does not add another
    // 0x1000.
    EXPECT_EQ(lo(label(d, "patch")->address), 0x2100u);
    ST_FreeSymTab(t);
}

}  // namespace
