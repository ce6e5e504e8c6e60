// The symbol table object: the special .dnm, reference counts, the default
// host callbacks, the architecture record, loading and attaching .dnm files
// with their slots, wchar_t facts, address modes and search orders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/gendir.h"
#include "base/gentemp.h"
#include "st_attachlog.h"
#include "st_dnmkit.h"
#include "st_testdir.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stdnmrefs.h"
#include "symtab/core/stconfig.h"
#include "symtab/files/stdnm.h"
#include "symtab/core/stsymtab.h"
#include "symtab/st_messages.h"
#include "target/records/gadr.h"

namespace {

// Counts messages, not occurrences: each comparison adds 0 or 1, so a message that holds the text
// twice still counts once. Tests use it where a warning must appear exactly one time.
int32_t count_of(const StMessages &m, const std::string &text)
{
    int32_t n = 0;
    for (const StMessage &x : m.all())
        n += x.text.find(text) != std::string::npos;
    return n;
}

class SymTabTest : public StTempDirTest {};

// Copies row i of the table's search orders, where i is a .dnm slot number. The loop stores a
// value before testing it, so the closing -1 is part of the result and every expected vector must
// end with -1. Neither i nor the row length is checked, so a row without its -1 would be read past
// its end.
std::vector<int32_t> row(const ST_SymTab *t, int32_t i)
{
    std::vector<int32_t> r;
    const int32_t *p = t->searchOrders[i];
    do
        r.push_back(*p);
    while (*p++ != -1);
    return r;
}

}  // namespace

// A table made with no client, no architecture record and no file already has one attached .dnm.
// It sits in slot 0, which is why files loaded later start at slot 1 and why row 0 is {0, -1}.
TEST_F(SymTabTest, NewTableHoldsTheSpecialDnm)
{
    int data = 0;
    ST_SymTab *t = ST_CreateSymTab(nullptr, &data, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->attachedCount, 1);
    EXPECT_EQ(t->searchOrderCount, 1);
    EXPECT_EQ(row(t, 0), (std::vector<int32_t>{0, -1}));
    STDnm *special = ST_SpecialDnmFromSymTab(t);
    ASSERT_NE(special, nullptr);
    EXPECT_STREQ(special->name, "_special.dnm");
    EXPECT_EQ(special->iDnm, 0);
    ST_LinkLabel *l = ST_AddressTakenLinkLabel(t);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(ST_UseNameFromLinkLabel(l), "<<address_taken>>");
    EXPECT_EQ(l->llc, 12);
    ST_DloFile *o = ST_NotLoadedDloFile(t);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(ST_NameFromDloFile(o), "<<shared_object_not_loaded>>");
    EXPECT_EQ(o->status, 2);
    EXPECT_EQ(ST_ClientFromSymTab(t), nullptr);
    EXPECT_EQ(ST_ClientDataFromSymTab(t), &data);
    EXPECT_EQ(t->programLanguage, 31);

    // A new table starts with one reference, owned by its creator. The extra reference takes it to
    // 2, the first release back to 1, and the second release reaches 0 and ends the table, so t
    // must be assigned again before further use.
    ST_RefSymTab(t);
    EXPECT_EQ(ST_RefCountFromSymTab(t), 2u);
    ST_UnrefSymTab(t);
    EXPECT_EQ(ST_RefCountFromSymTab(t), 1u);
    ST_UnrefSymTab(t);  // frees; ASan would see a later use

    // The option has to be set before the table is made, because the special .dnm is built inside
    // ST_CreateSymTab and is not rebuilt later.
    StOption simple(ST_OPT_SIMPLE_SPECIAL_DNM, 1);
    StMessages m;
    t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    // The simple special .dnm has no link labels, so the lookup of label 0 fails its range check:
    // it reports the index and returns null.
    EXPECT_EQ(ST_AddressTakenLinkLabel(t), nullptr);
    EXPECT_TRUE(has_message(m, "bad iLinkLabel (0)")) << m.last();
    ST_FreeSymTab(t);
}

// With a null client the table falls back on the default callbacks. The STClient_ wrappers can
// then be called without testing for a client first.
TEST_F(SymTabTest, DefaultClientAnswers)
{
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    gadr in, out;
    gadr_from_u32(in, 0x1234);
    // The output starts out invalid, so the equality below can only hold if the callback really
    // wrote the address. The default translation is the identity: 0x1234 comes back as 0x1234.
    gadr_set_invalid(out);
    EXPECT_EQ(STClient_RunTimeAdrFromAdr(t, &out, &in, 0, 0), 0);
    EXPECT_TRUE(gadr_equal(out, in));
    StMessages m;
    // One failing call leaves two messages in a fixed order: first the default callback says that
    // no client is set, then the wrapper reports the command that failed.
    EXPECT_EQ(STClient_system(t, "cmd", nullptr), -1);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.all()[0].text, "<libst>: [STClient_System] no client set\n");
    EXPECT_EQ(m.all()[1].text, "<libst>: [STClient_system]: \"cmd\" failed");
    // A null table is accepted here and gives the same -1 as a table without a client.
    EXPECT_EQ(STClient_system(nullptr, "cmd", nullptr), -1);
    EXPECT_EQ(STClient_RunTimeRelocateBegin(ST_SpecialDnmFromSymTab(t)), 3);
    // The shared default client refuses to be initialised as if it were a caller's record. The
    // cast is needed only because the accessor returns a const pointer.
    EXPECT_EQ(ST_InitDefaultClient(const_cast<STClient *>(ST_DefaultClient())), -1);
    ST_FreeSymTab(t);
}

TEST_F(SymTabTest, ArchitectureDefaults)
{
    const ST_ArchitectureInfo *host = ST_DefaultArchitectureInfo();
    const ST_ArchitectureInfo *wide = ST_Default64BitArchitectureInfo();
    // The host default takes the mode of its first use: 32-bit in tests.
    EXPECT_EQ(host->addSize, 4);
    EXPECT_EQ(host->sizesA[0], 4);
    EXPECT_EQ(host->sizesA[1], 4);
    EXPECT_EQ(wide->addSize, 8);
    EXPECT_EQ(wide->sizesA[0], 8);
    EXPECT_EQ(host->bitWidths[0], 8);
    EXPECT_EQ(host->ratios[0], 4);

    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    // Changes are made on a copy, since the default record is const and shared by its users.
    ST_ArchitectureInfo a = *host;
    a.addrUnitSize = 2;
    StMessages m;
    // A mismatch is reported but does not reject the record: the call returns 0 and the table then
    // holds the addrUnitSize of 2.
    EXPECT_EQ(ST_SetArchitectureInfo(t, &a), 0);
    EXPECT_EQ(m.last(), "<libst>: [ST_ComputeDerivedArchitectureInfo]: addrUnitSize/charSize mismatch");
    EXPECT_EQ(ST_ArchitectureInfoOfSymTab(t)->addrUnitSize, 2);
    // The copy is reset from the host record, so that sizesA[1] is the one difference in the
    // second trial.
    a = *host;
    a.sizesA[1] = 2;
    EXPECT_EQ(ST_SetArchitectureInfo(t, &a), 0);
    // This field is derived when the record is set; the test never assigns it. Here sizesA[1] is 2
    // while sizesA[0] is still 4, and the smaller second size turns the flag on.
    EXPECT_EQ(ST_ArchitectureInfoOfSymTab(t)->narrowCodePointers, 1);
    ST_FreeSymTab(t);
}

TEST_F(SymTabTest, LoadingAttachesOnceAndRefusesADifferentFileOfTheSameName)
{
    st_kit::write_dnm({.labels = {{"main", 0x100}}}, file("prog.dnm"));
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    // No .dnm name is given, so the path is derived from the executable name by replacing its
    // suffix: prog.elf leads to prog.dnm. The executable itself is never created by the test.
    STDnm *d = ST_LoadDnmFile(t, file("prog.elf").c_str(), nullptr, 1, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->iDnm, 1);
    EXPECT_EQ(d->symTab, t);
    EXPECT_STREQ(d->path, file("prog.dnm").c_str());
    EXPECT_STREQ(d->execName, file("prog.elf").c_str());
    EXPECT_EQ(ST_DnmFromExecName(t, file("prog.elf").c_str()), d);
    EXPECT_EQ(ST_DnmFromDnmName(t, file("prog.dnm").c_str()), d);

    // The same load again: read, but not attached.
    STDnm *again = ST_LoadDnmFile(t, file("prog.elf").c_str(), nullptr, 1, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, d);
    // A file that was read but not attached has slot -1 and belongs to the caller. The count stays
    // at 2, the special .dnm and the first prog.dnm.
    EXPECT_EQ(again->iDnm, -1);
    EXPECT_EQ(t->attachedCount, 2);

    // A file of the same name for another executable.
    StMessages m;
    // Loading with a null table reads the file without attaching it. This gives a second record
    // with the same .dnm path but another executable name, ready for the explicit attach calls
    // below.
    STDnm *other = ST_LoadDnmFile(nullptr, file("other.elf").c_str(), file("prog.dnm").c_str(), 1, 0);
    ASSERT_NE(other, nullptr);
    // The third argument is the replace switch. With 0 the clash is refused with code 7, one
    // message is issued, and a lookup by name still finds the first file.
    EXPECT_EQ(ST_AttachDnmFile(t, other, 0, 0), 7);
    EXPECT_EQ(count_of(m, "Attempted to attach already loaded .dnm \"" + file("prog.dnm") + "\""), 1);
    EXPECT_EQ(ST_DnmFromDnmName(t, file("prog.dnm").c_str()), d);

    // With replace the old one goes to the detached list.
    EXPECT_EQ(ST_AttachDnmFile(t, other, 1, 0), 0);
    // The replacement takes over slot 1 instead of getting a new one, so references by slot number
    // now lead to the new file. The old record stays known to the table as detached.
    EXPECT_EQ(other->iDnm, 1);
    EXPECT_TRUE(ST_IsDetachedDnm(t, d));
    // This record was never attached, so the table knows nothing of it and the test has to free
    // it. The others are left to the table.
    STDnm_Free(again);
    ST_FreeSymTab(t);

    // An executable name without suffix gets ".dnm".
    t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    STDnm *bare = ST_LoadDnmFile(t, file("prog").c_str(), nullptr, 1, 0);
    ASSERT_NE(bare, nullptr);
    EXPECT_STREQ(bare->path, file("prog.dnm").c_str());
    ST_FreeSymTab(t);
}

// The attributes are stored as text in each file, and the first attached file that gives valid
// values fixes them for the whole table.
TEST_F(SymTabTest, WcharAttributes)
{
    struct Case {
        std::string size, sign;
        bool warns;
    };
    st_kit::write_dnm({.attributes = {{"scope.wchar_size", "16"}, {"scope.wchar_signed", "0"}}}, file("a.dnm"));
    st_kit::write_dnm({.attributes = {{"scope.wchar_size", "32"}, {"scope.wchar_signed", "1"}}}, file("b.dnm"));
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(ST_LoadDnmFile(t, nullptr, file("a.dnm").c_str(), 1, 0), nullptr);
    EXPECT_EQ(t->wcharSize, 16);
    EXPECT_EQ(t->wcharFlags & ST_WCHAR_SIGNED, 0);
    StMessages m;
    // A file that disagrees is still loaded. The conflict is only reported, with the table's value
    // before the file's, and the 16-bit unsigned setting from a.dnm stays in force.
    ASSERT_NE(ST_LoadDnmFile(t, nullptr, file("b.dnm").c_str(), 1, 0), nullptr);
    EXPECT_TRUE(has_message(m, "Got inconsistent information for wchar_t: size 16 bits vs 32 bits, sign 0 vs 1"));
    EXPECT_EQ(t->wcharSize, 16);
    EXPECT_EQ(t->wcharFlags & ST_WCHAR_SIGNED, 0);
    ST_FreeSymTab(t);

    // 7 and 65 are well-formed numbers that are refused for their value; 16x is refused although
    // it begins with an accepted one, so the whole text must parse.
    for (const char *bad : {"7", "65", "16x"}) {
        std::string name = file(std::string("bad") + bad + ".dnm");
        st_kit::write_dnm({.attributes = {{"scope.wchar_size", bad}, {"scope.wchar_signed", "0"}}}, name);
        t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
        // The message log lives across the rounds, so it is emptied to make each check depend on
        // this round's load alone.
        m.clear();
        ASSERT_NE(ST_LoadDnmFile(t, nullptr, name.c_str(), 1, 0), nullptr);
        EXPECT_TRUE(has_message(m, std::string("Invalid value for attribute \"scope.wchar_size\": ") + bad)) << bad;
        // A bad size does not fail the load. The table simply keeps the 0 that means no size is
        // known yet, which leaves a later file free to set it.
        EXPECT_EQ(t->wcharSize, 0);
        ST_FreeSymTab(t);
    }
}

// A single module with language 3 is enough to change the table's value from its initial 31, even
// though another module in the same file has language 1.
TEST_F(SymTabTest, CxxObjectModuleMarksTheProgramLanguage)
{
    st_kit::write_dnm({.dloFiles = {{"a.o", 1}, {"b.o", 3}}}, file("cxx.dnm"));
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(ST_LoadDnmFile(t, nullptr, file("cxx.dnm").c_str(), 1, 0), nullptr);
    EXPECT_EQ(t->programLanguage, 3);
    ST_FreeSymTab(t);
}

// Slot numbers of files that stay attached must not move, so a hole in the middle is left open.
// With f1 in slot 1 and f2 in slot 2, detaching f1 sends f3 to slot 3, while detaching f2 frees
// the last slot and f3 gets 2.
TEST_F(SymTabTest, DetachedSlotsAreReusedOnlyAtTheEnd)
{
    for (const char *n : {"f1.dnm", "f2.dnm", "f3.dnm"})
        st_kit::write_dnm({}, file(n));
    for (int32_t detach : {1, 2}) {
        ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
        STDnm *f1 = ST_LoadDnmFile(t, nullptr, file("f1.dnm").c_str(), 1, 0);
        STDnm *f2 = ST_LoadDnmFile(t, nullptr, file("f2.dnm").c_str(), 1, 0);
        ASSERT_EQ(f2->iDnm, 2);
        EXPECT_EQ(ST_DetachDnmFile(t, detach == 1 ? f1 : f2, 0), 0);
        // Detaching the same file twice is an error the caller can see: the second call finds it
        // no longer attached and returns -1.
        EXPECT_EQ(ST_DetachDnmFile(t, detach == 1 ? f1 : f2, 0), -1);
        STDnm *f3 = ST_LoadDnmFile(t, nullptr, file("f3.dnm").c_str(), 1, 0);
        EXPECT_EQ(f3->iDnm, detach == 1 ? 3 : 2);
        ST_FreeSymTab(t);
    }
}

TEST_F(SymTabTest, ClientHearsOfEveryFileButTheSpecialOne)
{
    st_kit::write_dnm({}, file("n.dnm"));
    STClient client;
    // The record is filled with the defaults first and then one callback is replaced. In the
    // opposite order the defaults would overwrite the test's callback.
    ST_InitDefaultClient(&client);
    client.attachNotify = log_attach;
    NotifyLog log;
    // The log is passed as client data, and the table keeps that pointer. It must therefore
    // outlive the table, since a detach can still write to it.
    ST_SymTab *t = ST_CreateSymTab(&client, &log, nullptr, nullptr);
    EXPECT_TRUE(log.lines.empty());
    STDnm *d = ST_LoadDnmFile(t, nullptr, file("n.dnm").c_str(), 1, 0);
    ASSERT_NE(d, nullptr);
    ST_UnloadDnmFile(t, d, 1);
    ST_FreeSymTab(t);
    // The lines are compared after the table is freed, so they also show that tearing down the
    // special .dnm notifies nobody. The slot is -1 before attaching and after detaching, and 1 in
    // between.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"attach before -1", "attach after 1", "detach before 1", "detach after -1"}));
}

TEST_F(SymTabTest, AddressModeFromAttachedFiles)
{
    st_kit::write_dnm({.addressMode = GADR_MODE_32BIT}, file("m2.dnm"));
    st_kit::write_dnm({.addressMode = GADR_MODE_64BIT}, file("m3.dnm"));
    // Writing a file sets the process's address mode to the file's; the
    // table's default architecture record follows the mode it is made under.
    gadr_set_mode(GADR_MODE_32BIT);
    StMessages m;
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    // From here on the mode may come from the attached files and not just from the architecture
    // record.
    ST_SetAddressModeFromDnms(t, 1);
    // Only the special .dnm: the architecture record decides.
    EXPECT_EQ(ST_GAdrModeFromSymTab(t), GADR_MODE_32BIT);
    // The 32-bit file goes to slot 1 and the 64-bit file to slot 2. Both stay attached; differing
    // modes do not make a load fail.
    ASSERT_NE(ST_LoadDnmFile(t, nullptr, file("m2.dnm").c_str(), 1, 0), nullptr);
    ASSERT_NE(ST_LoadDnmFile(t, nullptr, file("m3.dnm").c_str(), 1, 0), nullptr);
    m.clear();
    // When the files disagree the answer is still a usable mode, 32-bit here, and the disagreement
    // is reported once for the query. The log was cleared just before, so messages from loading
    // are not counted.
    EXPECT_EQ(ST_GAdrModeFromSymTab(t), GADR_MODE_32BIT);
    EXPECT_EQ(count_of(m, "Mismatch file address modes..."), 1);
    int32_t found = 0;
    // The out parameter tells whether any attached file supplied a mode, which the returned mode
    // alone could not show.
    ST_GAdrModeFromDnms(t, &found);
    EXPECT_EQ(found, 1);
    ST_FreeSymTab(t);
}

TEST_F(SymTabTest, SearchOrders)
{
    for (const char *n : {"s1.dnm", "s2.dnm"})
        st_kit::write_dnm({}, file(n));
    st_kit::write_dnm({.searchFirst = 1}, file("first.dnm"));
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    ST_LoadDnmFile(t, nullptr, file("s1.dnm").c_str(), 1, 0);
    ST_LoadDnmFile(t, nullptr, file("s2.dnm").c_str(), 1, 0);
    // Each case names a policy, the slot whose row is read, and the full expected row. Slot 0 is
    // the special .dnm, 1 is s1 and 2 is s2. Under policy 0 a file leads its own row and the rest
    // follow in rising order, so slot 2 gives 2, 0, 1. Under policy 5 slot 1 gets 2, 1, 0, falling
    // order without its own file in front.
    struct Case {
        int32_t policy;
        int32_t file;
        std::vector<int32_t> order;
    };
    const Case cases[] = {
        {0, 2, {2, 0, 1, -1}}, {0, 0, {0, 1, 2, -1}}, {4, 2, {2, 1, 0, -1}}, {5, 1, {2, 1, 0, -1}},
        {6, 1, {1, 0, 2, -1}}, {6, 0, {0, 2, 1, -1}}, {3, 2, {0, 1, 2, -1}}, {7, 1, {0, 1, 2, -1}},
        {2, 1, {1, 0, 2, -1}}, {1, 1, {0, 1, 2, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("policy " + std::to_string(c.policy));
        // Setting the policy recomputes the rows of files that are already attached, so one table
        // can serve all the cases.
        ST_SetDnmSearchOrderPolicy(t, c.policy);
        EXPECT_EQ(row(t, c.file), c.order);
    }
    EXPECT_EQ(ST_IsFallbackSearchOrder(t), 0);
    StMessages m;
    // An unknown policy is reported, but the rows stay complete: every slot is listed in rising
    // order.
    ST_SetDnmSearchOrderPolicy(t, 9);
    EXPECT_EQ(m.last(), "<libst>: [ST_ComputeDnmSearchOrder]: bad dsop=0x9");
    EXPECT_EQ(row(t, 2), (std::vector<int32_t>{0, 1, 2, -1}));

    // A search-first file leads every row.
    ST_SetDnmSearchOrderPolicy(t, 0);
    ST_LoadDnmFile(t, nullptr, file("first.dnm").c_str(), 1, 0);
    // There are now four rows, for the special .dnm and three files. The new file has slot 3, and
    // loading it also rewrote the rows that existed before.
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(row(t, i)[0], 3) << i;
    // Behind the leading file, policy 0 still applies: slot 1 comes first in its own row, then 0
    // and 2.
    EXPECT_EQ(row(t, 1), (std::vector<int32_t>{3, 1, 0, 2, -1}));
    ST_FreeSymTab(t);
}

TEST_F(SymTabTest, CorruptFileReachesTheTablesClientOnce)
{
    STClient client;
    ST_InitDefaultClient(&client);
    // The callback is a plain function pointer, so its lambda cannot capture. A static counter can
    // be used without a capture, but it keeps its value between runs and is therefore reset by
    // hand.
    static int32_t reports;
    reports = 0;
    client.message = [](void *, ST_SymTab *, int32_t code, int32_t, const char *) {
        EXPECT_EQ(code, 11);
        ++reports;
        return 0;
    };
    // The -1 in the label makes the file fail while it is being read, although it can be written
    // and opened.
    st_kit::write_dnm({.labels = {{"bad", 0x10, -1}}}, file("bad.dnm"));
    StMessages m;
    ST_SymTab *t = ST_CreateSymTab(&client, nullptr, nullptr, nullptr);
    EXPECT_EQ(ST_LoadDnmFile(t, nullptr, file("bad.dnm").c_str(), 1, 0), nullptr);
    // The second attempt fails in the same way but is silent, because the table remembers that it
    // has already reported this file.
    EXPECT_EQ(ST_LoadDnmFile(t, nullptr, file("bad.dnm").c_str(), 1, 0), nullptr);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(t->attachedCount, 1);
    ST_FreeSymTab(t);
    // A new table hears of it again.
    t = ST_CreateSymTab(&client, nullptr, nullptr, nullptr);
    // One report is left from the first table. This call makes a table of its own, which reports
    // the file and is given up, making 2; the load into t then makes 3. The memory of reported
    // files is thus kept per table, not per process.
    EXPECT_EQ(ST_CreateSymTab(&client, nullptr, nullptr, file("bad.dnm").c_str()), nullptr);
    EXPECT_EQ(ST_LoadDnmFile(t, nullptr, file("bad.dnm").c_str(), 1, 0), nullptr);
    EXPECT_EQ(reports, 3);
    ST_FreeSymTab(t);
}

// Debug information built in memory for the special .dnm is found again by
// the key its maker gave it; the first module that carries the key wins.
TEST_F(SymTabTest, SpecialDbgFromKey)
{
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    STDnm *special = ST_SpecialDnmFromSymTab(t);
    ASSERT_NE(special, nullptr);
    // Keys are compared by address only. All three hold 0, so a comparison by content could not
    // tell them apart.
    int keyA = 0, keyB = 0, keyC = 0;
    EXPECT_EQ(ST_SpecialDbgFromKey(t, &keyA), nullptr) << "nothing loaded";
    // New modules go behind whatever the special .dnm already holds, so its own entries are not
    // overwritten.
    const int32_t first = special->dloFilesCount;
    ASSERT_EQ(STDnm_TableSizeTo(special, STDNM_DLO_FILES, first + 3), 0);
    STDbg *dbgs[3];
    // The same key is given to the second and third module on purpose, to show which one is found.
    const void *keys[3] = {&keyA, &keyB, &keyB};
    // Each module and its debug information point at each other, through dbg one way and dnm with
    // iDlo the other. The module array is reached through special each time, as growing it may
    // have moved it.
    for (int32_t i = 0; i < 3; ++i) {
        special->dloFiles[first + i].dnm = special;
        dbgs[i] = STDbg_New();
        dbgs[i]->dnm = special;
        dbgs[i]->iDlo = first + i;
        dbgs[i]->specialKey = keys[i];
        special->dloFiles[first + i].dbg = dbgs[i];
    }
    EXPECT_EQ(ST_SpecialDbgFromKey(t, &keyA), dbgs[0]);
    EXPECT_EQ(ST_SpecialDbgFromKey(t, &keyB), dbgs[1]);
    EXPECT_EQ(ST_SpecialDbgFromKey(t, &keyC), nullptr);
    EXPECT_EQ(ST_SpecialDbgFromKey(t, nullptr), nullptr) << "a null key matches no field";
    // A module without loaded debug information is passed over.
    special->dloFiles[first + 1].dbg = nullptr;
    EXPECT_EQ(ST_SpecialDbgFromKey(t, &keyB), dbgs[2]);
    // The links are cleared before the records are freed, so that the table finds no dangling
    // pointers when it is freed itself.
    for (int32_t i = 0; i < 3; ++i) {
        special->dloFiles[first + i].dbg = nullptr;
        STDbg_Free(dbgs[i]);
    }
    EXPECT_EQ(ST_SpecialDbgFromKey(nullptr, &keyA), nullptr);
    ST_FreeSymTab(t);
}

TEST_F(SymTabTest, RecordsByReference)
{
    st_kit::write_dnm({.labels = {{"a", 0x10}, {"b", 0x20}}}, file("r.dnm"));
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    STDnm *d = ST_LoadDnmFile(t, nullptr, file("r.dnm").c_str(), 1, 0);
    ASSERT_NE(d, nullptr);
    // A reference is a slot number followed by an index within that file, so (1, 1) is the second
    // label of r.dnm, b.
    EXPECT_EQ(ST_LinkLabelFromRef(t, 1, 1), &d->linkLabels[1]);
    ST_LinkLabelRef pair{0, 0};
    // The pair {0, 0} is the first label of the special .dnm, which is the address-taken label.
    EXPECT_EQ(ST_LinkLabelFromRefPair(t, &pair), ST_AddressTakenLinkLabel(t));
    EXPECT_EQ(ST_LinkLabelFromRefPair(t, nullptr), nullptr);
    StMessages m;
    // Slots 0 and 1 are in use, so 5 is rejected before any label is looked at; the next call has
    // a valid slot and fails on the label index instead.
    EXPECT_EQ(ST_LinkLabelFromRef(t, 5, 0), nullptr);
    EXPECT_EQ(m.last(), "<libst>: bad iDnm (5)");
    EXPECT_EQ(ST_LinkLabelFromRef(t, 1, 7), nullptr);
    EXPECT_NE(m.last().find("bad iLinkLabel (7)"), std::string::npos);
    EXPECT_EQ(ST_DbgFromDloRef(t, {0, 0}), nullptr);  // nothing loaded
    EXPECT_EQ(ST_SpecialDbgOne(t), nullptr);
    // This record names r.dnm as its owner, but no module is made to point to it, so the test
    // frees it.
    STDbg *dbg = STDbg_New();
    dbg->dnm = d;
    dbg->iDlo = 0;
    _ST_Sym *sym = STDbg_SymAdd(dbg, 1, 6, 0);
    // Two symbols are added and the second is kept, so the expected index is 1 and cannot be
    // confused with a zeroed field.
    sym = STDbg_SymAdd(dbg, 1, 6, 0);
    EXPECT_EQ(ST_IsSymInDnm(d, sym), 1);
    EXPECT_EQ(ST_IsSymInDnm(ST_SpecialDnmFromSymTab(t), sym), 0);
    ST_SymRef ref;
    EXPECT_EQ(ST_SymRefFromSym(&ref, sym), d);
    EXPECT_EQ(ref.iDnm, 1);
    EXPECT_EQ(ref.iDloFile, 0);
    EXPECT_EQ(ref.iSym, 1);
    STDbg_Free(dbg);
    // A null symbol also resets the reference to -1, so values from the earlier call cannot be
    // mistaken for a result.
    EXPECT_EQ(ST_SymRefFromSym(&ref, nullptr), nullptr);
    EXPECT_EQ(ref.iDnm, -1);
    EXPECT_EQ(ref.iSym, -1);
    ST_FreeSymTab(t);
}
