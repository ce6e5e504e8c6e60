// Per-file lookups over kit-written files, the re-sorting of address
// indexes, section overlaps, and lookups over damaged index tables.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/gendir.h"
#include "base/gentemp.h"
#include "st_dnmkit.h"
#include "st_testdir.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stlist.h"
#include "symtab/files/stdnm.h"
#include "symtab/core/stlookup.h"
#include "symtab/files/stxof.h"
#include "symtab/core/stsymtab.h"
#include "symtab/st_gadr.h"
#include "symtab/st_messages.h"
#include "target/records/gadr.h"

namespace {

// Keeps the files that load() reads until the test ends. Tests may use the returned pointers
// freely but must not free them.
class LookupTest : public StTempDirTest {
protected:
    void TearDown() override
    {
        // The files go before the base class tears down, while what it set up is still in place.
        for (STDnm *d : read_)
            STDnm_Free(d);
        StTempDirTest::TearDown();
    }

    // Writes the description and reads it back.
    STDnm *load(const st_kit::Dnm &desc, const std::string &name = "prog.dnm")
    {
        std::string path = dir_ + "/" + name;
        // A failed write or read is recorded without ending the test, and load() can then return
        // null. Callers that use the file therefore assert on the pointer first.
        EXPECT_EQ(st_kit::Writer(desc).write(path), 0);
        STDnm *d = STDnm_Read(nullptr, nullptr, path.c_str(), 1);
        EXPECT_NE(d, nullptr);
        if (d)
            read_.push_back(d);
        return d;
    }

    std::vector<STDnm *> read_;
};

// Turns a missing label into "(none)", so a failed string comparison prints something readable and
// no null reaches the name lookup.
const char *label_name(const ST_LinkLabel *l)
{
    return l ? ST_UseNameFromLinkLabel(l) : "(none)";
}

}  // namespace

TEST_F(LookupTest, UseNameTieBreakAndImmediateMatch)
{
    st_kit::Dnm desc;
    desc.labels = {{"Foo", 0x100}, {"foo", 0x200}, {"bar", 0x300}, {"ext", 0, 0, 6, 11, 0, 8}};
    STDnm *d = load(desc);
    ASSERT_NE(d, nullptr);
    // The third argument decides whether case is ignored. With 0, "foo" must pick the label at
    // 0x200 although "Foo" differs only in case; with 1, "FOO" finds a label too.
    ST_LinkLabel *l = STDnm_LinkLabelFromUseName(d, "foo", 0, 2);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->address.lo, 0x200u);
    l = STDnm_LinkLabelFromUseName(d, "Foo", 0, 2);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->address.lo, 0x100u);
    EXPECT_NE(STDnm_LinkLabelFromUseName(d, "FOO", 1, 2), nullptr);
    EXPECT_EQ(STDnm_LinkLabelFromUseName(d, "FOO", 0, 2), nullptr);
    EXPECT_EQ(STDnm_LinkLabelFromUseName(d, "bar", 0, 1), nullptr);  // another class
    // The Undefined label with the immediate-match bit answers any class.
    for (int32_t llc : {0, 1, 2, 11, 20})
        EXPECT_STREQ(label_name(STDnm_LinkLabelFromUseName(d, "ext", 0, llc)), "ext") << llc;
    EXPECT_EQ(STDnm_LinkLabelFromUseName(d, "", 0, 2), nullptr);
    EXPECT_STREQ(label_name(STDnm_LinkLabelFromLinkName(d, "bar")), "bar");
    // Starts past the last of the four labels, whose indexes run from 0 to 3. The lookup must
    // still find "bar".
    int32_t position = 5;
    EXPECT_STREQ(label_name(STDnm_LinkLabelFromMangledNameWithIndex(d, "bar", 0, 2, &position, 0)), "bar");
    // The prefix is matched without regard to case: "Foo" at index 2 is the first entry to begin
    // with "fo". A prefix that nothing begins with gives -1.
    EXPECT_EQ(STDnm_LinkLabelIndexFromUseNamePrefix(d, "fo"), 2);  // bar, ext, Foo, foo
    EXPECT_EQ(STDnm_LinkLabelIndexFromUseNamePrefix(d, "zz"), -1);
    // Equal names and classes are marked in the third flag byte.
    EXPECT_EQ(d->linkLabels[0].flagsC & ST_LL_C_SAME_USE, 0);
}

TEST_F(LookupTest, OverlappingSectionsSearchTheCodePart)
{
    st_kit::Dnm desc;
    // The two sections share 0x1800 up to 0x2000, so an address there does not settle which label
    // or section is meant. The last argument of the lookups decides: 1 asks for code.
    desc.sections = {{".text", 0x1000, 0x2000, 1}, {".data", 0x1800, 0x2800, 2}};
    desc.labels = {{"code", 0x1800, 0x100, 1}, {"data", 0x1800, 0x100, 2}, {"late", 0x1900, 0x10, 2}};
    STDnm *d = load(desc);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sectionsOverlap, 1);
    // With overlapping sections the address index puts the code labels first, and this count says
    // where that part ends. Here it holds the single label "code".
    EXPECT_EQ(d->leadingCodeLabels, 1u);
    EXPECT_STREQ(label_name(STDnm_LinkLabelFromAdr(d, adr(0x1810), 1)), "code");
    EXPECT_STREQ(label_name(STDnm_LinkLabelFromAdr(d, adr(0x1810), 0)), "data");
    EXPECT_EQ(STDnm_LinkLabelFromAdr(d, adr(0x1950), 1), nullptr);  // only the code labels
    ST_Section *s = STDnm_SectionFromAdr(d, adr(0x1900), 1);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(ST_StringFromTableIss(d, s->name), ".text");
    s = STDnm_SectionFromAdr(d, adr(0x1900), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(ST_StringFromTableIss(d, s->name), ".data");
    EXPECT_EQ(gadr_get_mode(), GADR_MODE_32BIT);  // the lookup put the mode back

    // Without leading code labels a want-code lookup that lands on a data
    // label takes a code label covering the address that follows it.
    st_kit::Dnm plain;
    plain.sections = desc.sections;
    plain.labels = {{"data", 0x1800, 0x100, 2}, {"code", 0x1800, 0x200, 1}};
    STDnm *p = load(plain, "plain.dnm");
    ASSERT_NE(p, nullptr);
    // Undoes by hand what loading set up: no leading code part, and the data label ahead of the
    // code label. The lookup for 0x1810 then lands on "data" first and has to go on to "code",
    // which covers 0x1800 up to 0x1a00.
    p->leadingCodeLabels = 0;
    p->labelsByAdr[0] = 0;
    p->labelsByAdr[1] = 1;
    EXPECT_STREQ(label_name(STDnm_LinkLabelFromAdr(p, adr(0x1810), 1)), "code");
    EXPECT_STREQ(label_name(STDnm_LinkLabelFromAdr(p, adr(0x1810), 0)), "data");
}

TEST_F(LookupTest, StubsDefinesAndRegisters)
{
    st_kit::Dnm desc;
    // Listed against address order, so the address lookup has to go through its sorted index while
    // d->stubs keeps the order of the description.
    desc.stubs = {{"s1", 0x400, 8}, {"s2", 0x100, 8}};
    desc.hashDefines = {{"MAX", "10"}, {"MIN", "0"}, {"LEN", "3"}, {"W", "8"}, {"H", "9"}};
    // Five names in two buckets put at least three into one of them, so some lookups must follow
    // the iPrev chain.
    desc.hashBuckets = 2;
    STDnm *d = load(desc);
    ASSERT_NE(d, nullptr);
    ST_LinkageStub *s = STDnm_StubFromAdr(d, adr(0x404));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(ST_LinkNameFromStub(s), "s1");
    // The stub covers 0x400 up to 0x408, and its end is exclusive.
    EXPECT_EQ(STDnm_StubFromAdr(d, adr(0x408)), nullptr);
    EXPECT_EQ(STDnm_StubFromLinkName(d, "s2"), &d->stubs[1]);
    for (const auto &h : desc.hashDefines) {
        ST_HashDefine *x = STDnm_HashDefineFromName(d, h.name.c_str());
        ASSERT_NE(x, nullptr) << h.name;
        EXPECT_STREQ(ST_StringFromTableIss(d, x->value), h.value.c_str());
    }
    EXPECT_EQ(STDnm_HashDefineFromName(d, "NONE"), nullptr);

    // A chain that loops back is a miss, not an endless walk.
    for (int32_t k = 0; k < d->hashDefinesCount; ++k)
        d->hashDefines[k].iPrev = (k + 1) % d->hashDefinesCount;
    EXPECT_EQ(STDnm_HashDefineFromName(d, "NONE"), nullptr);

    STDnm *plain = load({}, "plain.dnm");
    EXPECT_EQ(STDnm_HashDefineFromName(plain, "MAX"), nullptr);
    // Register-plus-offset labels are not looked up.
    ASSERT_EQ(STDnm_TableSizeTo(plain, STDNM_LABELS_BY_REG_PLUS_OFFSET, 1), 0);
    StMessages m;
    EXPECT_EQ(STDnm_LinkLabelFromRegPlusOffset(plain, 3, 0), nullptr);
    EXPECT_EQ(m.last(), "<libst>: unimplemented: [STDnm_LinkLabelFromRegPlusOffset]");
}

TEST(LabelResort, OverlapFlagCodeFirstAndTieBreaks)
{
    // The mode is global state. The addresses below are 32-bit, and the old mode is put back at
    // the end so that other tests are not affected.
    uint32_t old = gadr_set_mode(GADR_MODE_32BIT);
    // Lives on the stack and starts zeroed, so its tables are released with STDnm_FreeTables and
    // the struct itself is not freed.
    STDnm d{};
    struct Case {
        uint32_t s1, e1, s2, e2;
        uint8_t overlap;
    };
    // Ends are exclusive. [0x100, 0x200) and [0x1ff, 0x300) share one address and overlap; with a
    // start of 0x200 they only touch. In the third case the first section is empty and overlaps
    // nothing.
    for (const Case &c : {Case{0x100, 0x200, 0x1ff, 0x300, 1}, Case{0x100, 0x200, 0x200, 0x300, 0},
                          Case{0x200, 0x200, 0x200, 0x300, 0}}) {
        STDnm_TableSizeTo(&d, STDNM_SECTIONS, 2);
        // The second section goes into slot 0, so in the first two cases the sort has to exchange
        // the records.
        gadr_from_u32(d.sections[0].start, c.s2);
        gadr_from_u32(d.sections[0].end, c.e2);
        gadr_from_u32(d.sections[1].start, c.s1);
        gadr_from_u32(d.sections[1].end, c.e1);
        STDnm_SortSections(&d);
        EXPECT_EQ(d.sections[0].start.lo, c.s1);
        EXPECT_EQ(d.sectionsOverlap, c.overlap) << std::hex << c.s2;
    }
    // Labels: a data label at 0x10, code labels at 0x20 (two of equal range,
    // the second with flag value 4).
    STDnm_TableSizeTo(&d, STDNM_LABELS, 3);
    gadr_from_u32(d.linkLabels[0].address, 0x10);
    d.linkLabels[0].sc = 2;
    for (int32_t k : {1, 2}) {
        gadr_from_u32(d.linkLabels[k].address, 0x20);
        d.linkLabels[k].size = 4;
        d.linkLabels[k].sc = 1;
    }
    d.linkLabels[2].flagsA = ST_LL_A_EQUAL_FIRST;
    STDnm_TableSizeTo(&d, STDNM_LABELS_BY_ADR, 3);
    for (int32_t k = 0; k < 3; ++k)
        d.labelsByAdr[k] = k;
    d.sectionsOverlap = 1;
    STDnm_SortLinkLabelsByAdr(&d);
    // With overlap set, the code labels come first although the data label has the lowest address.
    // Labels 1 and 2 have equal ranges, and the flag on 2 puts it ahead. Without overlap the order
    // is by address alone, 0, 2, 1, and the code count drops to 0.
    EXPECT_EQ(std::vector<int32_t>(d.labelsByAdr, d.labelsByAdr + 3), (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(d.leadingCodeLabels, 2u);
    d.sectionsOverlap = 0;
    STDnm_SortLinkLabelsByAdr(&d);
    EXPECT_EQ(std::vector<int32_t>(d.labelsByAdr, d.labelsByAdr + 3), (std::vector<int32_t>{0, 2, 1}));
    EXPECT_EQ(d.leadingCodeLabels, 0u);
    STDnm_FreeTables(&d);
    gadr_set_mode(old);
}

TEST_F(LookupTest, SectionOverlapsWithinAndAcrossFiles)
{
    st_kit::Dnm one;
    one.sections = {{".a", 0x1000, 0x2000}, {".b", 0x1800, 0x2800}};
    STDnm *d = load(one);
    ASSERT_NE(d, nullptr);
    StMessages m;
    // The result is the number of overlapping pairs. Here that is one, since .a and .b share
    // 0x1800 up to 0x2000.
    EXPECT_EQ(ST_CheckSectionOverlaps(d, nullptr, 1), 1);
    EXPECT_EQ(m.last(), "<libst>: Section \".a\" [0x1000, 0x2000) overlaps with \".b\" [0x1800, 0x2800) (both from " +
                            dir_ + "/prog.dnm)\n");

    st_kit::Dnm other;
    other.sections = {{".c", 0x1f00, 0x2100}};
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    STDnm *o = load(other, "other.dnm");
    // The file is now held by the table as well as by read_, and each lets go of it separately:
    // the table at the end of this test, read_ in TearDown.
    STDnm_AttachTo(o);
    ST_AttachDnmFile(t, o, 0, 0);
    // Three pairs: .a with .b inside the file, and .c at [0x1f00, 0x2100) with each of the two.
    EXPECT_EQ(ST_CheckSectionOverlaps(d, t, 0), 3);
    // The same file as a shared object is not compared with other files.
    STDnm *so = load(one, "app.dnm");
    ASSERT_NE(so, nullptr);
    // The path belongs to the file, so the old string is released and the new one allocated with
    // the matching functions. Only the name changes, and with it the count falls to the one pair
    // inside the file.
    gen_free_hook(so->path);
    so->path = gen_strdup((dir_ + "/app.so.1").c_str());
    EXPECT_EQ(ST_CheckSectionOverlaps(so, t, 0), 1);

    st_kit::Dnm next;
    next.sections = {{".n", 0x2000, 0x3000}};
    st_kit::Dnm left;
    left.sections = {{".l", 0x1000, 0x2000}};
    // A fresh table is needed: .c in the first one covers 0x1f00 up to 0x2100 and would overlap
    // .l. Here .l ends at 0x2000, just where .n starts, and that counts as no overlap.
    ST_SymTab *t2 = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    STDnm *n = load(next, "next.dnm");
    STDnm_AttachTo(n);
    ST_AttachDnmFile(t2, n, 0, 0);
    EXPECT_EQ(ST_CheckSectionOverlaps(load(left, "left.dnm"), t2, 0), 0);
    ST_FreeSymTab(t);
    ST_FreeSymTab(t2);
}

// Over labels whose ranges do not nest, every lookup gives the same answer
// whatever the remembered positions hold.
TEST_F(LookupTest, HintsNeverChangeAnswers)
{
    std::mt19937 rng(5);
    st_kit::Dnm desc;
    desc.sections = {{".text", 0x1000, 0x9000, 1}};
    uint32_t a = 0x1000;
    for (int32_t k = 0; k < 60; ++k) {
        uint32_t size = 4 + rng() % 64;
        desc.labels.push_back({"l" + std::to_string(k), a, size, 1, 2});
        // Each label starts at or after the end of the one before, with a gap of 0 to 15 bytes. No
        // ranges nest, so an address has at most one right answer.
        a += size + rng() % 16;
    }
    STDnm *d = load(desc);
    ASSERT_NE(d, nullptr);
    for (int32_t q = 0; q < 2000; ++q) {
        // Addresses begin 0x100 below the first label and run about as far past the last one, so
        // misses at both ends and in the gaps are covered too.
        gadr where = adr(0x0F00 + rng() % (a - 0x0E00));
        // Clearing both remembered positions gives the reference answers: slot 3 serves labels and
        // slot 2 sections.
        d->lookupCaches[3] = -1;
        d->lookupCaches[2] = -1;
        ST_LinkLabel *cold = STDnm_LinkLabelFromAdr(d, where, 0);
        ST_Section *coldSection = STDnm_SectionFromAdr(d, where, 0);
        // Yields -1 to 60, where valid label positions are 0 to 59. The section slot likewise gets
        // -1 to 1 with one section in the file, so both sometimes hold a position just past the
        // end.
        d->lookupCaches[3] = static_cast<int32_t>(rng() % 62) - 1;
        d->lookupCaches[2] = static_cast<int32_t>(rng() % 3) - 1;
        EXPECT_EQ(STDnm_LinkLabelFromAdr(d, where, 0), cold) << std::hex << where.lo;
        EXPECT_EQ(STDnm_SectionFromAdr(d, where, 0), coldSection);
        // Names from l60 to l69 do not exist. For those, both lookups must agree on null.
        std::string name = "l" + std::to_string(rng() % 70);
        EXPECT_EQ(STDnm_LinkLabelFromUseName(d, name.c_str(), 0, 2),
                  STDnm_LinkLabelFromLinkName(d, name.c_str()));
    }
}

// Index entries that name records outside their tables are never read, and
// damaged record fields are only compared (ASan).
TEST_F(LookupTest, DamagedIndexesAreAbsentNotRead)
{
    std::mt19937 rng(17);
    st_kit::Dnm desc;
    desc.sections = {{".text", 0x1000, 0x2000, 1}, {".data", 0x1800, 0x3000, 2}};
    // Twelve labels, 0x100 apart and 0x80 long, alternate between data and code, so lookups meet
    // both classes and gaps as well.
    for (int32_t k = 0; k < 12; ++k)
        desc.labels.push_back({"n" + std::to_string(k), 0x1000u + 0x100u * k, 0x80, uint8_t(k % 2 ? 1 : 2), 2});
    desc.stubs = {{"s", 0x1000, 8}, {"t", 0x1100, 8}};
    desc.hashDefines = {{"A", "1"}, {"B", "2"}};
    STDnm *d = load(desc);
    ASSERT_NE(d, nullptr);
    const int32_t tables[] = {STDNM_LABELS_BY_ADR, STDNM_LABELS_BY_USE_NAME, STDNM_LABELS_BY_MANGLED_NAME,
                              STDNM_LABELS_BY_LINK_NAME, STDNM_STUBS_BY_ADR, STDNM_STUBS_BY_LINK_NAME,
                              STDNM_HASH_DEFINE_HASHS, STDNM_STATIC_LABELS};
    StMessages m;
    for (int32_t round = 0; round < 300; ++round) {
        int32_t table = tables[rng() % 8];
        int32_t n = *STDnm_TableCountSlot(d, table);
        // The tables are reached by number through generic slots, so one loop can damage them all.
        // An empty one is skipped, since it has no entry to change and the remainder by zero would
        // be undefined.
        int32_t *e = static_cast<int32_t *>(*STDnm_TablePointerSlot(d, table));
        if (n == 0)
            continue;
        int32_t k = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
        // 12 is one past the last label index, the closest wrong value. 3 is a valid label index
        // but lies outside the two stubs and the two defines.
        const int32_t values[] = {-7, -1, 12, 1000000, INT32_MAX, INT32_MIN, 3};
        e[k] = values[rng() % 7];
        // Goes up to 19, beyond the twelve labels, so the stored size of the code part cannot be
        // relied on either.
        d->leadingCodeLabels = rng() % 20;
        d->hashDefines[rng() % 2].iPrev = values[rng() % 7];
        // Record fields the lookups read, as a damaged file could hold them.
        ST_LinkLabel &l = d->linkLabels[rng() % 12];
        l.useName = (static_cast<uint64_t>(rng()) << 32) | rng();
        l.size = static_cast<int64_t>((static_cast<uint64_t>(rng()) << 32) | rng());
        l.sc = static_cast<uint8_t>(rng());
        ST_Section &sec = d->sections[rng() % 2];
        sec.start.lo = rng();
        sec.end.lo = rng();
        sec.sc = static_cast<uint8_t>(rng() % 20);
        d->stubs[rng() % 2].size = static_cast<int32_t>(rng());
        d->sectionsOverlap = rng() % 2;
        // Covers 0x0F00 to 0x30FF, a little beyond both ends of the sections as they were written.
        // The results below are dropped, because with damaged data any answer will do as long as
        // the call returns.
        gadr where = adr(0x0F00 + rng() % 0x2200);
        STDnm_LinkLabelFromAdr(d, where, rng() % 2);
        STDnm_NextLinkLabelFromAdr(d, where, rng() % 2);
        STDnm_LinkLabelFromUseName(d, "n3", rng() % 2, 2);
        STDnm_LinkLabelFromMangledName(d, "n4", 0, 2);
        STDnm_LinkLabelFromLinkName(d, "n5");
        STDnm_LinkLabelIndexFromUseNamePrefix(d, "n");
        STDnm_SameNameLinkLabelFromDbgSym(d, static_cast<int32_t>(rng() % 14) - 1, 0, 0);
        STDnm_StaticLinkLabelFromDbgSym(d, 0, 0);
        STDnm_StubFromAdr(d, where);
        STDnm_StubFromLinkName(d, "t");
        STDnm_HashDefineFromName(d, "A");
        STDnm_HashDefineFromName(d, "Z");
    }
}

TEST_F(LookupTest, ScansAndTheSectionOfALabel)
{
    st_kit::Dnm desc;
    // .info covers all of .data and goes on to 0x5000. Label "v" at 0x3100 lies in both and must
    // get .data, while "gone" at 0x4800 lies in .info alone and gets no section.
    desc.sections = {{".text", 0x1000, 0x2000, 1}, {".data", 0x3000, 0x4000, 2}, {".info", 0x3000, 0x5000, 11}};
    desc.labels = {{"f", 0x1100, 4, 1}, {"v", 0x3100, 4, 2}, {"r", 3, 4, 4}, {"gone", 0x4800, 4, 2}};
    desc.dloFiles = {{"a.o"}, {"b.o"}};
    STDnm *d = load(desc);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(STDnm_DloFileFromName(d, "b.o"), &d->dloFiles[1]);
    EXPECT_EQ(STDnm_DloFileFromBaseName(d, "a.o"), &d->dloFiles[0]);
    EXPECT_EQ(STDnm_DloFileFromName(d, "c.o"), nullptr);
    ST_Section *data = STDnm_SectionFromName(d, ".data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(STDnm_SectionFromNamePrefix(d, ".da"), data);
    EXPECT_EQ(STDnm_SectionFromSectionNumber(d, data->iSection), data);
    EXPECT_EQ(STDnm_SectionFromSectionNumber(d, data->iSection), data);  // from the cache
    EXPECT_EQ(STDnm_SectionFromSectionNumber(d, -1), nullptr);
    auto label = [d](const char *n) { return STDnm_LinkLabelFromLinkName(d, n); };
    EXPECT_EQ(ST_SectionFromLinkLabel(label("v")), data);
    EXPECT_STREQ(ST_StringFromTableIss(d, ST_SectionFromLinkLabel(label("f"))->name), ".text");
    EXPECT_EQ(ST_SectionFromLinkLabel(label("r")), nullptr);     // a register
    EXPECT_EQ(ST_SectionFromLinkLabel(label("gone")), nullptr);  // only an Info section holds it
}

TEST_F(LookupTest, SectionsByEndKeyAndLink)
{
    st_kit::Dnm desc;
    desc.sections = {{".text", 0x1000, 0x2000, 1}, {".data", 0x2000, 0x2400, 2}, {".bss", 0x2400, 0x2800, 3}};
    desc.attributes = {{"scope.a", "1"}, {"scope.b", "2"}, {"other", "3"}};
    char *marker = ST_EncodeXof(1, "x.c", "x.o", 16, 0, '.');
    ASSERT_NE(marker, nullptr);
    desc.dloFiles = {{marker}};
    STDnm *d = load(desc);
    ASSERT_NE(d, nullptr);
    ST_Section *text = STDnm_SectionFromName(d, ".text");
    // 0x2000 is both the end of .text and the start of .data. The lookup by end address picks
    // .text. For the class, the last argument decides: 1 lets the end count and gives 1, and 0
    // gives the class of .data, 2.
    EXPECT_EQ(STDnm_SectionFromEndAdr(d, adr(0x2000), 0), text);
    EXPECT_EQ(STDnm_SectionClassFromAdr(d, adr(0x2000), 0, 1), 1);
    EXPECT_EQ(STDnm_SectionClassFromAdr(d, adr(0x2000), 0, 0), 2);
    EXPECT_EQ(STDnm_SectionClassFromAdr(d, adr(0x9000), 0, 1), 0);
    d->sections[1].svalue = 7;
    d->sections[2].svalue = 7;
    // Both sections now have key 7 and size 0x400, so only the last argument tells them apart: -1
    // picks the first and 1 the last.
    EXPECT_EQ(STDnm_SectionFromKeyAndSize(d, 7, 0x400, -1), &d->sections[1]);
    EXPECT_EQ(STDnm_SectionFromKeyAndSize(d, 7, 0x400, 1), &d->sections[2]);
    EXPECT_EQ(STDnm_SectionFromKeyWithSize(d, 7, 0, -1), nullptr);
    // Size 5 matches a section of 0x400 bytes, so this lookup does not ask for equal sizes. Size 0
    // finds nothing.
    EXPECT_EQ(STDnm_SectionFromKeyWithSize(d, 7, 5, 1), &d->sections[2]);
    d->sections[0].flags |= 128;
    // The link holds the target's section number, not its place in the table. It is followed only
    // when the flag is set, so sections[1] has no linked section.
    d->sections[0].indexB = d->sections[2].iSection;
    EXPECT_EQ(STDnm_LinkedSectionFromSection(&d->sections[0]), &d->sections[2]);
    EXPECT_EQ(STDnm_LinkedSectionFromSection(&d->sections[1]), nullptr);
    EXPECT_EQ(STDnm_LoadSectionFromSection(&d->sections[0]), nullptr);
    STList *list = STList_Create(nullptr);
    // Collects the values, not the names, in the order of the attributes, and leaves out "other".
    // A null prefix is refused with 1.
    EXPECT_EQ(STDnm_AttributesFromNamePrefix(d, "scope.", list), 0);
    ASSERT_EQ(list->count, 2);
    EXPECT_STREQ(static_cast<const char *>(list->elements[0]), "1");
    EXPECT_STREQ(static_cast<const char *>(list->elements[1]), "2");
    EXPECT_EQ(STDnm_AttributesFromNamePrefix(d, nullptr, list), 1);
    STList_Destroy(list);
    // The file's only name is the encoded marker, so searching for "x.c" has to look at the source
    // name inside it. The next lookup is given the whole marker.
    EXPECT_EQ(STDnm_DloFileMatchingXofName(d, "x.c"), &d->dloFiles[0]);
    EXPECT_EQ(STDnm_DloFileFromXofName(d, marker), &d->dloFiles[0]);
    // The file's marker older than the one asked for: equal but for the time.
    char *older = ST_EncodeXof(1, "x.c", "x.o", 20, 0, '.');
    EXPECT_EQ(STDnm_DloFileFromXofName(d, older), &d->dloFiles[0]);
    EXPECT_EQ(STDnm_DloFileMatchingXofName(d, "y.c"), nullptr);
    char *other = ST_EncodeXof(1, "y.c", "y.o", 16, 0, '.');
    EXPECT_EQ(STDnm_DloFileFromXofName(d, other), nullptr);
    // Strings from ST_EncodeXof belong to the caller and are released with the library's own free
    // hook.
    gen_free_hook(marker);
    gen_free_hook(older);
    gen_free_hook(other);
    EXPECT_EQ(STDnm_UpdateFromName(d, "u"), nullptr);
}
