// Update program symbol files attached beside their original: the chain of
// updates, the modules and labels they deprecate, and undoing both.
#include <gtest/gtest.h>

#include <string>

#include "symtab/core/staccess.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsymtab.h"
#include "symtab/dlakit/st_dlakit.h"
#include "symtab/files/stdnm.h"
#include "symtab/files/stoffset.h"
#include "symtab/st_messages.h"
#include "symtab/st_testdir.h"

namespace {

using st_kit::Dnm;
using st_kit::Label;

// One test sets this option to 1. The others run without it, and there a second update of the same
// module is reported as a collision.
const int32_t OPT_ATTEMPT_TO_ALLOW_RECURSIVE_UPDATES = 36;

// These are masks for the written file, while the flag functions below take bit numbers: REPLACES,
// 8, is read back as flag 3.
enum : uint8_t {
    STATIC = 1,
    PROC_STATIC = 2,
    REPLACES = 8,
    ATTACH = 16,
};

// iDbg is the index of the label's module in dloFiles, which ties a static label to the module
// whose replacement deprecates it.
Label label(const std::string &name, uint32_t address, uint8_t flags, int32_t iDbg, int32_t iSym = -1)
{
    Label l{name, address, 4, 1, 2, flags};
    l.iDbg = iDbg;
    l.iSym = iSym;
    return l;
}

// The REPLACES flag is set exactly when a replaced magic is given, so the two cannot disagree.
st_kit::DloFile module(const std::string &name, const std::string &magic, const std::string &replaces = "")
{
    st_kit::DloFile d{name};
    d.magic = magic;
    d.replacedMagic = replaces;
    d.flags0 = replaces.empty() ? 0 : REPLACES;
    return d;
}

// Module 0 holds f and the static s, module 1 holds g. Replacing module 0 should therefore leave
// m1.o and g unmarked.
Dnm original()
{
    Dnm d;
    d.magic = "orig";
    d.sections = {{".text", 0x1000, 0x3000, 1}};
    d.dloFiles = {module("m0.o", "m0@1"), module("m1.o", "m1@1")};
    d.labels = {label("f", 0x1000, 0, 0, 0), label("s", 0x1100, STATIC, 0, 1), label("g", 0x1200, 0, 1, 0)};
    return d;
}

// The updateMagic must equal the original's magic, or the file is loaded without being chained.
// Each update built here replaces m0@1, so two of them compete for one module.
Dnm update(const std::string &magic, const std::string &moduleMagic, std::vector<Label> labels)
{
    Dnm d;
    d.magic = magic;
    d.updateMagic = "orig";
    d.updateFlag = 1;
    d.sections = {{".text", 0x1000, 0x3000, 1}};
    d.dloFiles = {module("new-" + moduleMagic + ".o", moduleMagic, "m0@1")};
    d.labels = std::move(labels);
    return d;
}

// The new static s at 0x2100 serves the search for its predecessor, and ps the search that is
// refused for procedural statics.
Dnm first_update()
{
    // f replaces the original's f; s2 lies where the original's static s
    // lay and takes attach offsets.
    return update("upd1", "m0@2",
                  {label("f", 0x2000, REPLACES | ATTACH, 0), label("s2", 0x1100, ATTACH, 0),
                   label("s", 0x2100, STATIC, 0, 1), label("ps", 0x2200, STATIC | PROC_STATIC, 0, 2)});
}

// Its g replaces a label of module 1 although its module replaces module 0, and it has no ATTACH,
// so the old g should get flag 7 without flag 8.
Dnm second_update()
{
    return update("upd2", "m0@3", {label("g", 0x2800, REPLACES, 0)});
}

class StUpdateTest : public StTempDirTest {
protected:
    void SetUp() override
    {
        StTempDirTest::SetUp();
        t_ = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(t_, nullptr);
    }
    // A test that frees the table itself sets t_ to null, which keeps it from being freed twice
    // here.
    void TearDown() override
    {
        if (t_)
            ST_FreeSymTab(t_);
        StTempDirTest::TearDown();
    }
    // The result may be null and callers check it: a fatal assertion is not possible in a function
    // that returns a value.
    STDnm *load(const Dnm &desc, const std::string &name)
    {
        std::string path = file(name);
        EXPECT_EQ(st_kit::Writer(desc).write(path), 0);
        return ST_LoadDnmFile(t_, nullptr, path.c_str(), 1, 0);
    }
    // Gives the first label with that mangled name, as a pointer into the file's own array, or
    // null if there is none.
    static ST_LinkLabel *named(STDnm *d, const char *name)
    {
        for (int32_t k = 0; k < d->linkLabelsCount; ++k)
            if (strcmp(ST_MangledNameFromLinkLabel(&d->linkLabels[k]), name) == 0)
                return &d->linkLabels[k];
        return nullptr;
    }
    static STDnm *link(STDnm *d, int32_t which) { return static_cast<STDnm *>(d->updateLinks[which]); }
    // Searches all messages for a part of the text, since one load can report several things.
    static bool has(const StMessages &m, const std::string &text)
    {
        for (const StMessage &x : m.all())
            if (x.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    ST_SymTab *t_ = nullptr;
};

TEST_F(StUpdateTest, AnUpdateWithoutItsOriginalFailsToChain)
{
    Dnm lost = first_update();
    lost.updateMagic = "nope";
    StMessages m;
    STDnm *d = load(lost, "lost.dnm");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(has(m, "Could not find original .dnm for update \"" + file("lost.dnm") + "\" with updateMagic=\"nope\""));
    EXPECT_EQ(link(d, ST_DNM_UPDATE_ORIGINAL), nullptr);
    // A second try fails too, as the table still holds no file with the magic \"nope\".
    EXPECT_EQ(ST_AttachDnmUpdate(t_, d, 1), 1);
    // Nothing was marked, so its detach takes nothing back.
    m.clear();
    EXPECT_EQ(ST_DetachDnmFile(t_, d, 0), 0);
    EXPECT_EQ(m.size(), 0u) << m.last();
    // The label keeps the replacing flag it was written with, even though it replaced nothing.
    EXPECT_EQ(ST_LinkLabelFlag(named(d, "f"), 3), 1);
}

TEST_F(StUpdateTest, UpdatesChainInTurnAndDeprecateWhatTheyReplace)
{
    StMessages m;
    // The original is loaded first because an update looks for it while being loaded.
    STDnm *o = load(original(), "orig.dnm");
    STDnm *u1 = load(first_update(), "upd1.dnm");
    ASSERT_TRUE(o && u1);
    EXPECT_EQ(link(u1, ST_DNM_UPDATE_ORIGINAL), o);
    EXPECT_EQ(link(u1, ST_DNM_UPDATE_PREVIOUS), o);
    EXPECT_EQ(link(o, ST_DNM_UPDATE_NEXT), u1);
    // One reference for the load and two from the update, whose original and previous links both
    // point here: 1 + 2 = 3.
    EXPECT_EQ(o->refCount, 3);

    // m0 points into the original and is still read after the first update is unloaded; m0new
    // points into that update and is not.
    ST_DloFile *m0 = &o->dloFiles[0], *m0new = &u1->dloFiles[0];
    EXPECT_TRUE(ST_DloFileFlag(m0, 4));
    EXPECT_EQ(m0->nextUpdate, m0new);
    EXPECT_EQ(m0new->prevUpdate, m0);
    EXPECT_FALSE(ST_DloFileFlag(&o->dloFiles[1], 4));
    // The replaced label, with the replacing label's attach flag; the static
    // label of the replaced module, with the flag of the label at its place.
    EXPECT_TRUE(ST_LinkLabelFlag(named(o, "f"), 7));
    EXPECT_TRUE(ST_LinkLabelFlag(named(o, "f"), 8));
    EXPECT_TRUE(ST_LinkLabelFlag(named(o, "s"), 7));
    EXPECT_TRUE(ST_LinkLabelFlag(named(o, "s"), 8));
    EXPECT_FALSE(ST_LinkLabelFlag(named(o, "g"), 7));
    EXPECT_EQ(m.size(), 0u) << m.last();

    // The second update of the same module collides with the first.
    STDnm *u2 = load(second_update(), "upd2.dnm");
    ASSERT_NE(u2, nullptr);
    EXPECT_TRUE(has(m, "update collision for \"new-m0@3.o\" in \"" + file("upd2.dnm") + "\""));
    EXPECT_EQ(link(u1, ST_DNM_UPDATE_NEXT), u2);
    EXPECT_EQ(link(u2, ST_DNM_UPDATE_PREVIOUS), u1);
    EXPECT_EQ(link(u2, ST_DNM_UPDATE_ORIGINAL), o);
    EXPECT_TRUE(ST_LinkLabelFlag(named(o, "g"), 7));
    EXPECT_FALSE(ST_LinkLabelFlag(named(o, "g"), 8));

    // The update label's predecessor: by name for a global, through the
    // replaced module for a static.
    ST_Scope scope;
    ST_InitScope(&scope, t_);
    EXPECT_EQ(ST_OldLinkLabelFromUpdateLinkLabel(&scope, named(u1, "f")), named(o, "f"));
    EXPECT_EQ(ST_OldLinkLabelFromUpdateLinkLabel(&scope, named(u1, "s")), named(o, "s"));
    m.clear();
    EXPECT_EQ(ST_OldLinkLabelFromUpdateLinkLabel(&scope, named(u1, "ps")), nullptr);
    EXPECT_TRUE(has(m, "[ST_OldLinkLabelFromUpdateLinkLabel]: for procedural static"));

    // Detaching the first update closes the chain over it and takes back
    // its marks only.
    m.clear();
    ST_UnloadDnmFile(t_, u1, 1);
    EXPECT_EQ(link(o, ST_DNM_UPDATE_NEXT), u2);
    EXPECT_EQ(link(u2, ST_DNM_UPDATE_PREVIOUS), o);
    // The second update also names m0@1 as replaced, but its collision left no mark of its own, so
    // nothing keeps the module deprecated.
    EXPECT_FALSE(ST_DloFileFlag(m0, 4));
    EXPECT_EQ(m0->nextUpdate, nullptr);
    for (const char *name : {"f", "s"}) {
        EXPECT_FALSE(ST_LinkLabelFlag(named(o, name), 7)) << name;
        EXPECT_FALSE(ST_LinkLabelFlag(named(o, name), 8)) << name;
    }
    EXPECT_TRUE(ST_LinkLabelFlag(named(o, "g"), 7));
    // The first update gives back two references, and the second, whose previous link now leads
    // here, adds one to its original link: again 3.
    EXPECT_EQ(o->refCount, 3);
    EXPECT_EQ(m.size(), 0u) << m.last();

    // Freeing the table detaches the original before its update: the update
    // still takes back its marks, without complaint.
    ST_FreeSymTab(t_);
    t_ = nullptr;
    EXPECT_EQ(m.size(), 0u) << m.last();
}

TEST_F(StUpdateTest, RecursiveUpdatesReplaceTheNewestModule)
{
    // Set before the loads, because modules are matched while an update is being attached.
    StOption recursive(OPT_ATTEMPT_TO_ALLOW_RECURSIVE_UPDATES, 1);
    StMessages m;
    STDnm *o = load(original(), "orig.dnm");
    STDnm *u1 = load(first_update(), "upd1.dnm");
    STDnm *u2 = load(second_update(), "upd2.dnm");
    ASSERT_TRUE(o && u1 && u2);
    EXPECT_TRUE(has(m, "An update containing \"new-m0@3.o\" has already been applied"));
    EXPECT_FALSE(has(m, "update collision"));
    ST_DloFile *m0 = &o->dloFiles[0], *m0new = &u1->dloFiles[0], *m0newer = &u2->dloFiles[0];
    // Both updates name m0@1, yet the second is hung behind the first one's module and not beside
    // it.
    EXPECT_EQ(m0->nextUpdate, m0new);
    EXPECT_EQ(m0new->nextUpdate, m0newer);
    EXPECT_EQ(m0newer->prevUpdate, m0new);
    EXPECT_TRUE(ST_DloFileFlag(m0new, 4));

    // The module stays deprecated while another update still replaces it.
    ST_UnloadDnmFile(t_, u2, 1);
    EXPECT_FALSE(ST_DloFileFlag(m0new, 4));
    EXPECT_TRUE(ST_DloFileFlag(m0, 4));
    ST_UnloadDnmFile(t_, u1, 1);
    EXPECT_FALSE(ST_DloFileFlag(m0, 4));
    EXPECT_EQ(o->refCount, 1);
}

TEST_F(StUpdateTest, ASelfUpdateReplacesItsOwnModulesWithoutCollisions)
{
    // The file is original and update at once: a@2 and a@3 both replace its own a@1, while nothing
    // in it has the magic b@1 that b@2 replaces.
    Dnm self;
    self.magic = "self";
    self.selfUpdate = 1;
    self.dloFiles = {module("a.o", "a@1"), module("a2.o", "a@2", "a@1"), module("a3.o", "a@3", "a@1"),
                     module("b.o", "b@2", "b@1")};
    StMessages m;
    STDnm *d = load(self, "self.dnm");
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(has(m, "update collision"));
    EXPECT_TRUE(has(m, "Could not find old dlo for \"b.o\" in \"" + file("self.dnm") + "\""));
    // A module whose predecessor is not found loses its replacing flag.
    EXPECT_FALSE(ST_DloFileFlag(&d->dloFiles[3], 3));
    EXPECT_TRUE(ST_DloFileFlag(&d->dloFiles[0], 4));
    // The later replacement wins the forward link, whereas the search by replaced magic below
    // gives the first one, a2.o.
    EXPECT_EQ(d->dloFiles[0].nextUpdate, &d->dloFiles[2]);
    EXPECT_EQ(ST_DloFileFromMagic(t_, "a@3"), &d->dloFiles[2]);
    EXPECT_EQ(STDnm_DloFileFromReplacedMagic(d, "a@1"), &d->dloFiles[1]);
    // A magic must match in full; a common beginning is not enough.
    EXPECT_EQ(ST_DloFileFromMagic(t_, "a@"), nullptr);
    // Two replacements of one module cannot both be undone in place.
    m.clear();
    // The forward link of a.o leads to a3.o, so undoing a2.o finds a link that is not its own and
    // reports it.
    ST_FreeSymTab(t_);
    t_ = nullptr;
    EXPECT_TRUE(has(m, "update-prev mismatch for \"a2.o\" in \"" + file("self.dnm") + "\""));
}

TEST_F(StUpdateTest, ClearingTheLastUpdateReportsWhatTheNewFileLacks)
{
    STDnm *o = load(original(), "orig.dnm");
    ASSERT_NE(o, nullptr);
    std::string path = file("upd1.dnm");
    ASSERT_EQ(st_kit::Writer(first_update()).write(path), 0);
    // Read without the table, so no chaining takes place and no marks are made; the loop below
    // sets them by hand.
    STDnm *n = STDnm_Read(nullptr, nullptr, path.c_str(), 1);
    ASSERT_NE(n, nullptr);
    for (const char *name : {"f", "g", "s"}) {
        ST_SetLinkLabelFlag(named(o, name), 7, 1);
        ST_SetLinkLabelFlag(named(o, name), 8, 1);
    }
    ST_SetDloFileFlag(&o->dloFiles[0], 4, 1);
    ST_SetDloFileFlag(&o->dloFiles[1], 4, 1);
    StMessages m;
    // Labels and modules that the new file lacks are reported, but the result is still 0 and their
    // marks are cleared like the others. The module m0.o draws no message because the new file has
    // a replacement for m0@1.
    EXPECT_EQ(ST_ClearLastUpdateDeprecation(o, n), 0);
    EXPECT_TRUE(has(m, "Could not find new label for \"g\" in \"" + path + "\""));
    EXPECT_TRUE(has(m, "Could not find new dlo for \"m1.o\" in \"" + path + "\""));
    EXPECT_EQ(m.size(), 2u);
    for (const char *name : {"f", "g", "s"})
        EXPECT_FALSE(ST_LinkLabelFlag(named(o, name), 7) || ST_LinkLabelFlag(named(o, name), 8)) << name;
    EXPECT_FALSE(ST_DloFileFlag(&o->dloFiles[0], 4) || ST_DloFileFlag(&o->dloFiles[1], 4));
    // The table does not know this file, so the test must release it itself.
    STDnm_DetachFrom(n);
}

}  // namespace
