// Debug information built through the library: the frame of a build, the
// shared strings, the scope stack and its symbols, line stabs in line
// order, and a whole module written as a .dlo and read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/files/stbuild.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stdnm.h"
#include "symtab/files/stxof.h"
#include "symtab/st_files.h"
#include "symtab/st_gadr.h"
#include "symtab/st_messages.h"
#include "symtab/st_testdir.h"
#include "symtab/symbols/stnamespace.h"
#include "symtab/symbols/stvarcodes.h"
#include "symtab/symbols/stxref.h"
#include "target/records/gadr.h"

namespace {

using stv::SC_DATA;
using stv::SC_OPTIMIZED_AWAY;
using stv::SC_TEXT;
using stv::ST_STATIC;

// These numbers index the options that StOption sets for the length of a block. The tests below
// also use a few option numbers as plain literals.
enum : int32_t {
    OPT_REPORT_PERFORMANCE = 7,
    OPT_SKIP_MERGED = 43,
};

// A fresh build of a .dbo with source information.
class BuildTest : public ::testing::Test {
protected:
    // The build runs in 32-bit address mode and has browse information switched on. Without it
    // STDbgBuild_LineStabAdd returns null and source positions are stored as -1, so most checks in
    // this fixture would have nothing to look at.
    void SetUp() override
    {
        // The address mode outlives the test, so the value returned here is kept and TearDown sets
        // it again.
        mode_ = gadr_set_mode(GADR_MODE_32BIT);
        // No existing STDbg is passed in, so the third argument, the update flag, has to be 0: an
        // update without one is refused. The last two arguments, null and -1, mean that no program
        // file shares its strings with this build.
        d_ = STDbg_BuildInit(nullptr, 40, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
        ASSERT_NE(d_, nullptr);
        STDbgBuild_SetBrowseInfo(d_, 1);
    }
    void TearDown() override
    {
        STDbg_Free(d_);
        gadr_set_mode(mode_);
    }
    // Copying into a std::string makes the checks compare characters rather than pointers, and the
    // result stays valid when a later add moves the string table.
    std::string text(ST_Iss h) const { return STDbg_StringFromIss(d_, h); }

    STDbg *d_ = nullptr;
    uint32_t mode_ = 0;
};

}  // namespace

TEST(StDbgBuildLifecycle, VersionsAndTheFirstAux)
{
    // A version that is not accepted falls back to 40: here 0 and 4 lie below the accepted ones
    // and 43 above them, while 5, 41 and 42 are kept as asked.
    const struct {
        uint32_t asked;
        uint32_t built;
    } rows[] = {{0, 40}, {43, 40}, {4, 40}, {5, 5}, {41, 41}, {42, 42}};
    for (const auto &r : rows) {
        STDbg *d = STDbg_BuildInit(nullptr, r.asked, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->version, r.built) << r.asked;
        EXPECT_EQ(d->allocatedByBuild, 1);
        EXPECT_EQ(d->built, 1);
        EXPECT_EQ(d->symsCount, 0);
        // Aux 0 is taken from the start and marked 0xFF, so the first aux that a caller adds gets
        // index 1.
        ASSERT_EQ(d->auxsCount, 1);
        EXPECT_EQ(d->auxTypes[0], 0xFF);
        // Two bytes are taken before any string is added, which is why the first real string gets
        // handle 2 and handle 0 can stand for the empty string.
        EXPECT_EQ(d->stringsCount, 2);
        EXPECT_EQ(d->iSymGlobal, -1);
        EXPECT_EQ(d->compilationHostType, 2);
        // The tag depends on the version built, not the one asked for. For these rows it is 0,
        // since 5 lies below the range and 40, 41 and 42 lie above it.
        EXPECT_EQ(d->tables[STDBG_PROCS].tag_a, r.built >= 7 && r.built <= 25 ? 1 : 0);
        STDbg_Free(d);
    }
    StMessages m;
    // The update flag is 1 but there is no STDbg to update, so the build is refused with a null
    // result and a message.
    EXPECT_EQ(STDbg_BuildInit(nullptr, 40, 1, 0, 1, GADR_MODE_32BIT, nullptr, -1), nullptr);
    EXPECT_EQ(m.last(), "<libst>: [STDbg_BuildInit]: no .dbg file provided for update");
}

TEST_F(BuildTest, AuxiliariesAndUpdateLinks)
{
    StMessages m;
    // The call adds one aux of kind 4, one of kind 0 and then three of kind 7. Together with the
    // reserved aux 0 that makes 1 + 1 + 1 + 3 = 6, and the returned pointer is the first of the
    // five new ones.
    int32_t *first = STDbg_AuxAddNPairs(d_, 4, 0, 3, 7);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, &d_->auxs[1]);
    ASSERT_EQ(d_->auxsCount, 6);
    const uint8_t kinds[] = {0xFF, 4, 0, 7, 7, 7};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(d_->auxTypes[k], kinds[k]) << k;
    // A count of zero is refused before anything is stored, so the table still holds 6 entries
    // afterwards.
    EXPECT_EQ(STDbg_AuxAddNPairs(d_, 4, 0, 0, 7), nullptr);
    EXPECT_EQ(m.last(), "<libst>: [STDbg_AuxAddNPairs]");
    EXPECT_EQ(d_->auxsCount, 6);

    // A wide value takes a second aux only when it needs one.
    STDbg_AuxAddWideValue(d_, -5);
    EXPECT_EQ(d_->auxsCount, 7);
    // 0x123456789 does not fit in 32 bits. Its low half 0x23456789 goes into aux 7 and the
    // remaining 1 into aux 8, which has a kind of its own. The -5 before it fitted in one signed
    // aux.
    STDbg_AuxAddWideValue(d_, 0x123456789LL);
    ASSERT_EQ(d_->auxsCount, 9);
    EXPECT_EQ(d_->auxs[7], 0x23456789);
    EXPECT_EQ(d_->auxTypes[8], 14);
    EXPECT_EQ(d_->auxs[8], 1);

    for (int k = 0; k < 6; ++k)
        STDbgBuild_SymAdd(d_, 11, 9, 0);
    _ST_Sym *five = &d_->syms[5];
    _ST_Sym *two = &d_->syms[2];
    // The link table is indexed by the number of the first symbol. Linking symbol 5 to symbol 2
    // therefore extends it to 6 entries, and the five skipped ones are filled with -1 so that they
    // do not read as links to symbol 0.
    EXPECT_EQ(STDbg_SymCopyForwardUpdateLinkAdd(d_, five, two), 0);
    ASSERT_EQ(d_->symCopyForwardCount, 6);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(d_->symCopyForward[k], -1) << k;
    EXPECT_EQ(d_->symCopyForward[5], 2);
    // The table reserves at least twice the 6 entries it needs, so further links do not each force
    // a new allocation.
    EXPECT_GE(d_->tableMax[STDBG_SYM_COPY_FORWARD], 12);
    // This symbol lives on the stack and not in the symbol table of d_, so no index can be derived
    // from its address and the call fails with -1.
    _ST_Sym stray{};
    EXPECT_EQ(STDbg_SymCopyForwardUpdateLinkAdd(d_, &stray, nullptr), -1);
    EXPECT_EQ(m.last(), "<libst>: [STDbg_SymCopyForwardUpdateLinkAdd]");

    // Six symbols were added, so after the removal 5 are left and the last index is 4. A null
    // STDbg gives a count of -1, which can't be confused with an empty table.
    EXPECT_EQ(STDbg_SymRemoveLast(d_), 0);
    EXPECT_EQ(STDbg_SymCount(d_), 5);
    EXPECT_EQ(STDbg_LastISym(d_), 4);
    EXPECT_EQ(STDbg_SymCount(nullptr), -1);
}

// While a build runs, tables have spare room; the finish cuts them down to what is used. The test
// puts something into several tables first, so that the trimming has real content to keep.
TEST_F(BuildTest, FinishMakesEveryMaxItsCount)
{
    STDbgBuild_FilePush(d_, "a.c", "a.c", "/x/a.c");
    gadr a = adr(0x100), e = adr(0x120);
    STDbgBuild_ProcPush(d_, &a, 0, 0, 3, 3, "f", "f", "f");
    STDbgBuild_LineStabAdd(d_, 3, &a, -1);
    STDbgBuild_ProcPop(d_, &e, 5);
    STDbgBuild_FilePop(d_, 9);
    STDbgBuild_AttributeAdd(d_, "k", "v");
    // During the build the capacity may exceed the count. The strings must have real spare room
    // here, otherwise the equality after the finish would hold without any trimming.
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i)
        EXPECT_GE(d_->tables[i].max, *STDbg_TableCountSlot(d_, i)) << i;
    EXPECT_GT(d_->tables[STDBG_STRINGS].max, d_->stringsCount);
    // The line stabs are finished first, while the build state still exists. STDbg_BuildFinish
    // then drops buildInfo, which holds the scope stack, so pushes and pops have to be done by
    // this point.
    STDbgBuild_LineStabsFinish(d_);
    STDbg_BuildFinish(d_);
    EXPECT_EQ(d_->buildInfo, nullptr);
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i)
        EXPECT_EQ(d_->tables[i].max, *STDbg_TableCountSlot(d_, i)) << i;
}

TEST_F(BuildTest, HashDefinesChainWithinTheirBucket)
{
    // The bucket hash: rotate left by 7 and XOR each byte; "A" and the
    // character 61 places further fall into one bucket.
    const char second[] = {static_cast<char>('A' + 61), 0};
    // The two characters have the codes 65 and 126, and both leave 4 when divided by 61. The
    // assertion makes sure that the chain checks below really run on a shared bucket.
    ASSERT_EQ(ST_BuildHash("A") % 61, ST_BuildHash(second) % 61);
    ST_DbgHashDefine *a = STDbgBuild_HashDefineAdd(d_, "A", "1", 0, 1, 2);
    ASSERT_NE(a, nullptr);
    // The bucket array has its full 61 entries as soon as one definition has been added.
    EXPECT_EQ(d_->hashDefineHashsCount, 61);
    EXPECT_EQ(d_->tables[STDBG_HASH_DEFINE_HASHS].tag_a, 1);
    // An iPrev of -1 ends the chain.
    EXPECT_EQ(d_->hashDefines[0].iPrev, -1);
    STDbgBuild_HashDefineAdd(d_, second, "2", 0, 3, 2);
    // A new definition goes to the front of its chain: the bucket now holds index 1, entry 1 leads
    // back to entry 0, and entry 0 ends the chain. A lookup therefore meets the newest definition
    // first.
    EXPECT_EQ(d_->hashDefines[1].iPrev, 0);
    EXPECT_EQ(d_->hashDefineHashs[ST_BuildHash("A") % 61], 1);

    const char *params[] = {"a", "b"};
    // A macro is stored in the same table as a plain definition. Its parameter names are folded
    // into the value string ahead of the body, so the record needs no field for them.
    ST_DbgHashDefine *mac = STDbgBuild_MacroAdd(d_, "MAX", 2, params, "a>b?a:b", 0, 4, 1);
    ASSERT_NE(mac, nullptr);
    EXPECT_EQ(text(mac->value), "<MACRO>(a,b)</MACRO> a>b?a:b");
    // With no parameters the name array may be null. The empty parentheses remain in the text,
    // which still tells a macro without parameters from a plain definition.
    EXPECT_EQ(text(STDbgBuild_MacroAddNoPos(d_, "NIL", 0, nullptr, "0")->value), "<MACRO>()</MACRO> 0");

    // Without source information the position is dropped.
    STDbgBuild_SetBrowseInfo(d_, 0);
    // The definition itself is still stored; file, line and column all become -1 although 0, 7 and
    // 7 were passed.
    ST_DbgHashDefine *n = STDbgBuild_HashDefineAdd(d_, "N", "3", 0, 7, 7);
    EXPECT_EQ(n->iFile, -1);
    EXPECT_EQ(n->iLine, -1);
    EXPECT_EQ(n->iCol, -1);
}

TEST(StDbgBuildLifecycle, AnUpdateKeepsTheOldStringsReadable)
{
    StMessages m;
    STDbg *d = STDbg_BuildInit(nullptr, 40, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
    // The marker carries an older object name, "old.o". The update below has to find that name
    // again through the magic string of d.
    char *marker = ST_EncodeXof(1, "m.o", "old.o", 100, 50, '@');
    STDbgBuild_SetMagic(d, marker);
    // The marker is released while d lives on, so nothing after this line may depend on this
    // buffer.
    gen_free_hook(marker);
    // "gone" takes bytes 2 to 6 with its terminator, so "kept" starts at 7. Having a string in
    // front of it makes the handle of "kept" change when it is carried over.
    STDbg_StringAdd(d, "gone");
    const ST_Iss kept = STDbg_StringAdd(d, "kept");
    STDbg_BuildFinish(d);
    const int32_t symbols = d->symsCount;

    // The update works on the STDbg it is given and returns the same pointer. The symbols stay,
    // while the string table starts again with its two reserved bytes and the old strings are set
    // aside.
    ASSERT_EQ(STDbg_BuildInit(d, 0, 1, 0, 1, GADR_MODE_32BIT, nullptr, -1), d);
    EXPECT_EQ(d->version, 40u);
    EXPECT_EQ(d->symsCount, symbols);
    ASSERT_NE(d->buildInfo, nullptr);
    EXPECT_STREQ(d->buildInfo->markerName, "old.o");
    EXPECT_EQ(d->stringsCount, 2);
    // The old handle is resolved in the strings set aside and the text is added to the new table.
    // It lands at 2, because "gone" was never carried over and leaves no gap.
    const ST_Iss now = STDbg_StringAddFromHandle(d, kept);
    EXPECT_EQ(now, 2u);
    EXPECT_STREQ(STDbg_StringFromIss(d, now), "kept");
    // A handle outside the old strings yields a marker text rather than null, so the result can
    // still be printed or compared.
    EXPECT_STREQ(STDbg_OldStringFromIss(d, 9999), "<DBG_BAD_OLD_ISS>");
    // The finish gives up the old strings, so every old handle that is still wanted must be
    // carried over before it.
    STDbg_BuildFinish(d);
    EXPECT_EQ(d->oldStrings, nullptr);
    EXPECT_EQ(m.size(), 0u) << m.last();
    STDbg_Free(d);
}

TEST(StDbgBuildLifecycle, MinimalBuildsAppendWithoutSearching)
{
    StMessages m;
    // A null STDbg is treated like an update without a file: the result is 1, and the message
    // carries the name of STDbg_BuildInit.
    EXPECT_EQ(STDbg_BuildInitMinimal(nullptr, 1), 1);
    EXPECT_EQ(m.last(), "<libst>: [STDbg_BuildInit]: no .dbg file provided for update");
    for (int32_t appending : {0, 1}) {
        m.clear();
        STDbg *d = STDbg_New();
        // STDbg_New is used directly here, so the two reserved string bytes have to be made by
        // hand. That way the first added string starts at 2.
        ASSERT_EQ(STDbg_TableSizeTo(d, STDBG_STRINGS, 2), 0);
        ASSERT_EQ(STDbg_BuildInitMinimal(d, appending), 0);
        // "a" takes two bytes with its terminator. The second add does not look for the first one
        // and stores it again, so the handles are 2 and 4 and the table ends at 6.
        EXPECT_EQ(STDbg_StringAdd(d, "a"), 2u);
        EXPECT_EQ(STDbg_StringAdd(d, "a"), 4u);
        // Without appending enabled, each of the two adds reports a message, yet the strings are
        // stored just the same.
        EXPECT_EQ(m.size(), appending ? 0u : 2u);
        if (!appending) {
            EXPECT_EQ(m.last(), "<libst>: string appending has not been enabled");
        }
        STDbg_BuildFinish(d);
        EXPECT_EQ(d->tables[STDBG_STRINGS].max, 6);
        STDbg_Free(d);
    }
}

// ---- strings ----

TEST_F(BuildTest, StringsAreStoredOnce)
{
    // "main" needs five bytes with its terminator, so the count goes from 2 to 7. The second add
    // finds the first and leaves the count alone.
    EXPECT_EQ(STDbg_StringAdd(d_, "main"), 2u);
    EXPECT_EQ(STDbg_StringAdd(d_, "main"), 2u);
    EXPECT_EQ(d_->stringsCount, 7);
    // Empty and null strings share handle 0 and take no room in the table.
    EXPECT_EQ(STDbg_StringAdd(d_, ""), 0u);
    EXPECT_EQ(STDbg_StringAdd(d_, nullptr), 0u);
    EXPECT_EQ(d_->stringsCount, 7);

    // Equal hashes: a change of bit 4 in the first of five bytes comes back
    // in bit 0 of the fifth.
    ASSERT_EQ(ST_BuildHash("abcde"), ST_BuildHash("qbcdd"));
    const ST_Iss x = STDbg_StringAdd(d_, "abcde");
    const ST_Iss y = STDbg_StringAdd(d_, "qbcdd");
    // With equal hashes the lookup has to compare the text itself; relying on the hash would hand
    // out the handle of "abcde" for "qbcdd".
    EXPECT_NE(x, y);
    EXPECT_EQ(STDbg_StringAdd(d_, "qbcdd"), y);
    EXPECT_EQ(STDbg_StringAdd(d_, "abcde"), x);
    EXPECT_EQ(text(x), "abcde");
    EXPECT_EQ(text(y), "qbcdd");

    // Many strings: the table grows and every handle stays right.
    std::vector<ST_Iss> handles;
    for (int k = 0; k < 3000; ++k)
        handles.push_back(STDbg_StringAdd(d_, ("name" + std::to_string(k)).c_str()));
    for (int k = 0; k < 3000; k += 7) {
        EXPECT_EQ(text(handles[k]), "name" + std::to_string(k));
        // Adding a string again after the growth must still give its first handle, so the lookup
        // structure has to survive the table being enlarged, not just the bytes.
        EXPECT_EQ(STDbg_StringAdd(d_, ("name" + std::to_string(k)).c_str()), handles[k]);
    }
}

TEST(StDbgBuildStrings, SharedWithTheProgramFile)
{
    StMessages m;
    // The program file is set up by hand: cleared memory, initialised fields, and the allocated
    // flag set before it is passed to STDnm_Free at the end.
    STDnm *dnm = static_cast<STDnm *>(gen_calloc_hook(1, sizeof(STDnm)));
    STDnm_InitFields(dnm);
    dnm->allocated = 1;
    // One object-module slot makes 0 the valid index. The index 3 used further down is bad for
    // that reason.
    ASSERT_EQ(STDnm_TableSizeTo(dnm, STDNM_DLO_FILES, 1), 0);
    ASSERT_EQ(STDnm_StringTableInit(dnm, 4), 0);
    EXPECT_EQ(dnm->stringsCount, 2);
    const ST_Iss before = STDnm_StringAdd(dnm, "main");
    EXPECT_EQ(before, 2u);

    STDbg *d = STDbg_BuildInit(nullptr, 40, 0, 1, 1, GADR_MODE_32BIT, dnm, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->dnm, dnm);
    EXPECT_EQ(d->iDlo, 0);
    // Handles from this base upwards refer to the strings of the program file, and those below it
    // to the strings of the STDbg itself. One handle can so name a string in either table.
    EXPECT_EQ(d->dnmStringBase, 65536u);
    // "main" was already in the program file at 2, so the build reuses it and returns 65536 + 2 =
    // 65538.
    EXPECT_EQ(STDbg_StringAdd(d, "main"), 65536u + before);
    const ST_Iss other = STDbg_StringAdd(d, "other");
    // "main" fills bytes 2 to 6 of the shared table, so "other" starts at 7 there and is seen from
    // the build as 65543.
    EXPECT_EQ(other, 65536u + 7);
    EXPECT_EQ(d->stringsCount, 2);  // nothing of its own
    EXPECT_STREQ(STDbg_StringFromIss(d, other), "other");
    EXPECT_EQ(STDbg_SharedHandle(d, nullptr, 7), 65536u + 7);
    // Handle 0 is not moved by the base, so the empty string is 0 in both tables.
    EXPECT_EQ(STDbg_SharedHandle(d, nullptr, 0), 0u);
    STDbg_BuildFinish(d);
    // The finish records the size of the shared table, which gives the upper bound of the shared
    // handles belonging to this build.
    EXPECT_EQ(d->numDnmStrings, static_cast<uint32_t>(dnm->stringsCount));
    EXPECT_FALSE(has_message(m, "mesh overload"));
    STDbg_Free(d);

    // Own strings that reach the shared window are reported at the finish.
    STDbg *over = STDbg_BuildInit(nullptr, 40, 0, 1, 1, GADR_MODE_32BIT, dnm, 0);
    over->name = gen_strdup("m.dlo");
    // The build has two bytes of its own, so a base of 2 makes its strings touch the shared window
    // without first adding 64 KiB of text.
    over->dnmStringBase = 2;
    STDbg_BuildFinish(over);
    EXPECT_EQ(m.last(), "<libst>: [STDbg_StringBuildFinish]: dbg/dnm string mesh overload for \"m.dlo\"");
    STDbg_Free(over);

    // A bad object-module index is reported and links nothing.
    STDbg *bad = STDbg_BuildInit(nullptr, 40, 0, 1, 1, GADR_MODE_32BIT, dnm, 3);
    EXPECT_EQ(m.last(), "<libst>: [STDbg_BuildInit]: bad iDlo(3)");
    EXPECT_EQ(bad->iDlo, -1);
    STDbg_Free(bad);
    // The program file goes last, after the STDbgs that were linked to it.
    STDnm_Free(dnm);
}

TEST(StDbgBuildStrings, ForestStatisticsSpeakAboveOneAndAHalfPerRoot)
{
    StMessages m;
    StOption perf(OPT_REPORT_PERFORMANCE, 1);
    // One and a half times 1023 roots is 1534.5, so 1534 nodes stay silent and 1535 are the first
    // count that is reported.
    for (int32_t nodes : {1534, 1535}) {
        // The pool gets its full size at once, because the trees hold pointers to its elements and
        // a growing vector would move them.
        std::vector<ST_StringNode> pool(static_cast<size_t>(nodes));
        std::vector<ST_StringNode *> roots(1023, nullptr);
        for (int32_t k = 0; k < nodes; ++k) {
            pool[k] = {static_cast<uint32_t>(k), nullptr, nullptr, 0};
            // Nodes are dealt to the roots in turn and hang on the left: nodes 0 to 1022 become
            // roots, and node 1023 goes below node 0. The shape is the flattest possible, so the
            // count decides and not a lopsided tree.
            ST_StringNode **at = &roots[k % 1023];
            while (*at)
                at = &(*at)->left;
            *at = &pool[k];
        }
        m.clear();
        ST_StringTreeStatistics(roots.data(), 1023, "Strings");
        if (nodes == 1534) {
            EXPECT_EQ(m.size(), 0u);
        } else {
            ASSERT_EQ(m.size(), 1u);
            // A search that may match only at position 0 is a prefix test. The figures behind
            // "corr:" are left open.
            EXPECT_EQ(m.last().rfind("<libst>: Strings: size: 1023 num:  1535 corr:", 0), 0u) << m.last();
        }
    }
}

// ---- scopes ----

TEST_F(BuildTest, ScopesPairBeginAndEnd)
{
    // The addresses rise in the order in which the scopes open and close.
    gadr a = adr(0x100), b = adr(0x110), c = adr(0x118), e = adr(0x140);
    ASSERT_NE(STDbgBuild_FilePush(d_, "m.c", "src/m.c", "/w/src/m.c"), nullptr);
    STDbgBuild_ProcPush(d_, &a, 0, 0, 10, 10, "f", "f", "f");
    STDbgBuild_ScopePush(d_, &b, 4, 0);
    STDbgBuild_ScopePop(d_, &c, 0);
    STDbgBuild_ProcPop(d_, &e, 12);
    STDbgBuild_FilePop(d_, 20);
    // Each push and each pop adds one symbol: file 0, procedure 1, block 2, then the ends of
    // block, procedure and file at 3, 4 and 5.
    ASSERT_EQ(d_->symsCount, 6);
    const int st[] = {11, 6, 7, 8, 8, 8};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(d_->syms[k].st, st[k]) << k;
    // Begins point after their End, Ends back at their Begin.
    EXPECT_EQ(d_->syms[0].index, 6);
    EXPECT_EQ(d_->syms[2].index, 4);
    EXPECT_EQ(d_->syms[3].index, 2);
    EXPECT_EQ(d_->syms[4].index, 1);
    EXPECT_EQ(d_->syms[5].index, 0);
    // A procedure keeps its end in an aux.
    EXPECT_EQ(ST_SymAfterScopeFromSym(d_, &d_->syms[1]), &d_->syms[5]);
    EXPECT_EQ(ST_ScopeEndSymFromSym(d_, &d_->syms[0]), &d_->syms[5]);
    ASSERT_EQ(d_->procsCount, 1);
    const ST_Proc &p = d_->procs[0];
    EXPECT_EQ(p.iSym, 1);
    // This bound is exclusive too: the procedure owns symbols 1 to 4.
    EXPECT_EQ(p.iSymMax, 5);
    EXPECT_EQ(p.iFile, 0);
    EXPECT_EQ(p.iLineMax, 12);
    EXPECT_TRUE(gadr_equal(p.end, e));
    EXPECT_EQ(d_->files[0].iProc, 0);
    // The file's procedures are the half-open range 0 to 1. It grows as procedures are added while
    // the file is current.
    EXPECT_EQ(d_->files[0].iProcMax, 1);
    EXPECT_EQ(d_->files[0].iLineMax, 20);
    EXPECT_EQ(text(d_->syms[0].useName), "m.c");
    EXPECT_EQ(text(d_->syms[0].mangledName), "src/m.c");
    EXPECT_EQ(text(d_->files[0].fullName), "/w/src/m.c");
    // With the stack empty again there is no current file or procedure left.
    EXPECT_EQ(STDbgBuild_CurrFile(d_), nullptr);
    EXPECT_EQ(STDbgBuild_CurrProc(d_), nullptr);
}

TEST_F(BuildTest, ProcedureLinesAreCheckedAtTheirPop)
{
    StMessages m;
    gadr a = adr(0x100), b = adr(0x104), e = adr(0x120);
    STDbgBuild_FilePush(d_, "m.c", "m.c", "m.c");
    // First stab above its brace line, last below the procedure's end.
    STDbgBuild_ProcPush(d_, &a, 0, 0, 10, 12, "f", "f_m", "f");
    STDbgBuild_LineStabAdd(d_, 11, &a, -1);
    STDbgBuild_LineStabAdd(d_, 30, &b, -1);
    STDbgBuild_ProcPop(d_, &e, 20);
    // The messages quote the mangled name, which is why it differs from the use name here.
    EXPECT_TRUE(has_message(m, "[STDbgBuild_ProcPop]: questionable iLineFirstLbrac for \"f_m\""));
    EXPECT_TRUE(has_message(m, "[STDbgBuild_ProcPop]: questionable iLineMax for \"f_m\""));
    EXPECT_EQ(d_->procs[0].iLineStabMax, 2);
    m.clear();
    {
        // With option 49 set, the same early first stab, 11 against a brace line of 12, passes
        // without a message.
        StOption quiet(49, 1);
        STDbgBuild_ProcPush(d_, &a, 0, 0, 10, 12, "g", "g", "g");
        STDbgBuild_LineStabAdd(d_, 11, &a, -1);
        STDbgBuild_ProcPop(d_, &e, 20);
        EXPECT_EQ(m.size(), 0u) << m.last();
    }
    // An unset brace line takes the first stab's line, or the procedure's.
    STDbgBuild_ProcPush(d_, &a, 0, 0, 10, -1, "h", "h", "h");
    STDbgBuild_LineStabAdd(d_, 13, &a, -1);
    STDbgBuild_ProcPop(d_, &e, 20);
    EXPECT_EQ(d_->procs[2].iLineFirstLbrac, 13);
    STDbgBuild_ProcPush(d_, &a, 0, 0, 10, -1, "k", "k", "k");
    STDbgBuild_ProcPop(d_, &e, 20);
    EXPECT_EQ(d_->procs[3].iLineFirstLbrac, 10);
    EXPECT_EQ(d_->files[0].iProcMax, 4);
}

TEST_F(BuildTest, StackGrowsAndRefusesTooManyPops)
{
    StMessages m;
    for (int32_t stress : {0, 1}) {
        StOption doubling(ST_OPT_STRESS_TABLE_DOUBLING, stress);
        STDbg *d = STDbg_BuildInit(nullptr, 40, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
        // Exactly 50 pushes fill the first stack. The next one has to grow it, to 100 by doubling
        // or to 56 when the stress option asks for small steps.
        for (int k = 0; k < 50; ++k)
            STDbgBuild_NamespacePush(d, "n", "n");
        EXPECT_EQ(d->buildInfo->stackMax, 50);
        STDbgBuild_NamespacePush(d, "n", "n");
        EXPECT_EQ(d->buildInfo->stackMax, stress ? 56 : 100);
        for (int k = 0; k < 51; ++k)
            EXPECT_NE(STDbgBuild_NamespacePop(d), nullptr);
        // The 51 begins are symbols 0 to 50 and the 51 ends are 51 to 101. The outermost namespace
        // closes last, so its index is 102, one past the final end.
        EXPECT_EQ(d->syms[0].index, 102);
        EXPECT_EQ(d->syms[101].st, 26);
        m.clear();
        // Popping an empty stack returns -1 and reports it. A namespace pop on top of that returns
        // null instead of adding an end symbol without a begin, and adds a message of its own.
        EXPECT_EQ(STDbgBuild_StackPopISym(d, nullptr), -1);
        EXPECT_EQ(m.last(), "<libst>: [STDbgBuild_StackPopISym]: too few scopes");
        EXPECT_EQ(STDbgBuild_NamespacePop(d), nullptr);
        EXPECT_EQ(m.last(), "<libst>: [STDbgBuild_SymAddAndPopFromStack]: pop of sym was NULL");
        STDbg_Free(d);
    }
}

TEST_F(BuildTest, InlineScopesAreOptimizedAway)
{
    StMessages m;
    gadr a = adr(0x200), s = adr(0x204);
    STDbgBuild_FilePush(d_, "m.c", "m.c", "m.c");
    STDbgBuild_ProcPush(d_, &a, 0, 0, 1, 1, "g", "g", "g");
    // An inlined procedure has no address of its own, so its symbol gets the storage class for
    // optimized-away items, and procIsInline records the state for the scopes pushed inside it.
    _ST_Sym *inl = STDbgBuild_InlineProcPush(d_, 0, 2, 2, "h", "h");
    ASSERT_NE(inl, nullptr);
    EXPECT_EQ(inl->sc, SC_OPTIMIZED_AWAY);
    EXPECT_TRUE(d_->buildInfo->procIsInline);
    // The address s is deliberately valid. Inside an inline procedure it is reported and replaced
    // by an invalid one, and the block takes over the optimized-away class.
    _ST_Sym *scope = STDbgBuild_ScopePush(d_, &s, 4, 0);
    EXPECT_EQ(m.last(), "<libst>: [STDbgBuild_ScopePush]: non nil adr for optimized-away or inline scope");
    EXPECT_EQ(scope->sc, SC_OPTIMIZED_AWAY);
    EXPECT_TRUE(gadr_is_invalid(scope->value));
    STDbgBuild_ScopePop(d_, nullptr, 0);
    STDbgBuild_InlineProcPop(d_, 3);
    // Back in the enclosing procedure, which is not inline.
    EXPECT_FALSE(d_->buildInfo->procIsInline);
    EXPECT_EQ(STDbgBuild_CurrProc(d_), &d_->procs[0]);
    // The inline procedure keeps a flag in its own record, so that it can be told apart after
    // procIsInline has been reset.
    EXPECT_EQ(d_->procs[1].flags & 2, 2u);
    m.clear();
    // In an ordinary procedure the rule is the other way round, and a block without an address is
    // reported.
    STDbgBuild_ScopePush(d_, nullptr, 4, 0);
    EXPECT_EQ(m.last(), "<libst>: [STDbgBuild_ScopePush]: adr not set!");
    STDbgBuild_ScopePush(d_, &s, 9, 1);
    EXPECT_TRUE(has_message(m, "[STDbgBuild_ScopePush]: unexpected symbol type("));
}

TEST(StDbgBuildScopes, NestedProcedureMarksItsParentFromVersion40)
{
    for (uint32_t version : {39u, 40u}) {
        // With a block in between, the parent procedure is not directly below the nested one on
        // the stack, so the search has to walk past the block to find it.
        for (bool between : {false, true}) {
            StMessages m;
            STDbg *d = STDbg_BuildInit(nullptr, version, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
            STDbgBuild_SetBrowseInfo(d, 1);
            gadr a = adr(0x100), b = adr(0x110), c = adr(0x120);
            STDbgBuild_FilePush(d, "m.c", "m.c", "m.c");
            STDbgBuild_ProcPush(d, &a, 0, 0, 1, 1, "outer", "outer", "outer");
            if (between)
                STDbgBuild_ScopePush(d, &b, 4, 0);
            STDbgBuild_ProcPush(d, &b, 0, 0, 2, 2, "inner", "inner", "inner");
            EXPECT_EQ(STDbgBuild_CurrProc(d), &d->procs[1]);
            // Bit 17 goes on the enclosing procedure and appears from version 40 on; in a version
            // 39 build it stays 0. The nested procedure never gets it here, since it contains no
            // other.
            EXPECT_EQ((d->procs[0].flags >> 17) & 1, version >= 40 ? 1u : 0u) << version << between;
            EXPECT_EQ(d->procs[1].flags >> 17 & 1, 0u);
            STDbgBuild_ProcPop(d, &c, 3);
            // The pop of the nested procedure makes the outer one current again, even with the
            // block still open.
            EXPECT_EQ(STDbgBuild_CurrProc(d), &d->procs[0]);
            EXPECT_FALSE(has_message(m, "did not find parent")) << m.last();
            STDbg_Free(d);
        }
    }
}

TEST_F(BuildTest, SingleSymbols)
{
    StMessages m;
    STDbgBuild_FilePush(d_, "m.c", "m.c", "m.c");
    const size_t before = static_cast<size_t>(d_->symsCount);
    // Equal bounds take one symbol of type 18. Different bounds take two, where the first has type
    // 19 and holds the lower bound and the last holds the upper one, so 1 to 3 adds two symbols.
    EXPECT_EQ(STDbgBuild_VariantValueAdd(d_, 4, 4)->st, 18);
    EXPECT_EQ(static_cast<size_t>(d_->symsCount), before + 1);
    _ST_Sym *n = STDbgBuild_VariantValueAdd(d_, 1, 3);
    EXPECT_EQ(static_cast<size_t>(d_->symsCount), before + 3);
    EXPECT_EQ(d_->syms[d_->symsCount - 2].st, 19);
    EXPECT_EQ(gadr_to_u64(d_->syms[d_->symsCount - 2].value), 1u);
    EXPECT_EQ(gadr_to_u64(n->value), 3u);

    _ST_Sym *pc = STDbgBuild_ParentClassAdd(d_, 8, 42, 1, 1, 0, 1, 2, 0);
    // The low two bits hold a small number, here 3, and three single-bit flags lie above it,
    // giving 3 + 4 + 8 + 16 = 31.
    EXPECT_EQ(pc->attributes, (3 & 3) | 4 | 8 | 16);
    ASSERT_EQ(d_->auxTypes[pc->index], 0);
    // The symbol's index leads to a pair of auxes. The first packs several fields into one word,
    // with 12 in bits 8 to 14 and 1 in bits 16 to 19, and the second holds the 42 that was passed.
    EXPECT_EQ((d_->auxs[pc->index] >> 8) & 0x7F, 12);
    EXPECT_EQ((d_->auxs[pc->index] >> 16) & 0xF, 1);
    EXPECT_EQ(d_->auxs[pc->index + 1], 42);

    STDbgBuild_TypedefAdd(d_, "T", "T");
    ASSERT_EQ(d_->typedefsCount, 1);
    // A typedef is entered twice, as a symbol and as a row in the typedef table that points back
    // to that symbol.
    EXPECT_EQ(d_->typedefs[0].iSym, d_->symsCount - 1);
    EXPECT_EQ(text(d_->typedefs[0].name), "T");

    // A label without an address is taken as optimized away.
    _ST_Sym *label = STDbgBuild_LabelAdd(d_, nullptr, "L");
    EXPECT_EQ(label->sc, SC_OPTIMIZED_AWAY);
    // The unexpected storage class is reported, but the symbol is still added with its names.
    // Several setters below behave alike: they complain and carry on.
    _ST_Sym *sm = STDbgBuild_StaticMemberAdd(d_, "s", "s", 7, "s_link");
    EXPECT_EQ(m.last(), "<libst>: [STDbgBuild_StaticMemberAdd]: unexpected sc=7");
    EXPECT_EQ(text(sm->linkName), "s_link");
    STDbgBuild_ProcDeclarationAdd(d_, "p", "p", nullptr);
    EXPECT_EQ(m.last(), "<libst>: [STDbgBuild_ProcDeclarationAdd]: linkName is NULL");
    _ST_Sym *alias = STDbgBuild_NamespaceUsingAliasAdd(d_, 3, "a", "a", "target");
    // A namespace alias needs no address, so the value field of its symbol carries the string
    // handle of the target.
    EXPECT_EQ(text(gadr_to_u64(alias->value)), "target");

    // The producer type should be set before its properties. Out of order the call reports it, yet
    // the flag still takes effect.
    STDbgBuild_SetProducerProperty(d_, 33, 1);
    EXPECT_EQ(m.last(), "<libst>: [STDbgBuild_SetProducerProperty]: producerType was not set yet");
    EXPECT_EQ(d_->producerFlags, 2u);
    STDbgBuild_SetSpecialCh(d_, 'x');
    EXPECT_EQ(m.last(), "<libst>: [STDbgBuild_SetSpecialCh]: illegal specialCh (0x78)");
    EXPECT_EQ(d_->headerByte9, 'x');
    // The index 5 is out of range with a single file. The call reports it and returns file 0
    // rather than null.
    EXPECT_EQ(STDbgBuild_SetCurrFile(d_, 5), &d_->files[0]);
    EXPECT_EQ(m.last(), "<libst>: [STDbgBuild_SetCurrFile]: bad iFile");
}

// ---- line stabs ----

namespace {

// The offset counts from the start address of the procedure, 0x1000 in the helper below.
struct Stab {
    int32_t line;
    uint32_t offset;
};

// One procedure of the given size with its line stabs, finished.
STDbg *proc_with_stabs(const std::vector<Stab> &stabs, uint32_t size)
{
    STDbg *d = STDbg_BuildInit(nullptr, 40, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
    STDbgBuild_SetBrowseInfo(d, 1);
    gadr a = adr(0x1000), e = adr(0x1000 + size);
    STDbgBuild_FilePush(d, "m.c", "m.c", "m.c");
    STDbgBuild_ProcPush(d, &a, 0, 0, 1, 1, "f", "f", "f");
    for (const Stab &s : stabs) {
        gadr at = adr(0x1000 + s.offset);
        STDbgBuild_LineStabAdd(d, s.line, &at, -1);
    }
    // The end line is far above any line the tests use, the largest being 40099, so the check for
    // a questionable last line stays silent at the pop.
    STDbgBuild_ProcPop(d, &e, 100000);
    STDbgBuild_FilePop(d, 100000);
    // The links in line order are made here, after the procedure is closed, because they need all
    // of its stabs.
    STDbgBuild_LineStabsFinish(d);
    return d;
}

}  // namespace

TEST(StDbgBuildLines, LineOrderAndLinks)
{
    STDbg *d = proc_with_stabs({{10, 0}, {12, 4}, {11, 8}}, 100);
    const ST_Proc &p = d->procs[0];
    // The stabs of a procedure are the half-open range 0 to 3. The line order starts at a separate
    // index, since the lowest line need not come first.
    EXPECT_EQ(p.iLineStab, 0);
    EXPECT_EQ(p.iLineStabMax, 3);
    EXPECT_EQ(p.iLineStabFirstByILine, 0);
    // Links are distances, not indexes. In line order the stabs are 0, 2, 1: stab 0 goes +2 to
    // stab 2, and stab 2 goes -1 to stab 1. Stab 1 is last, and its +2 leads to 3, the end of the
    // range. Backwards, stab 1 goes +1, stab 2 goes -2, and the first has 0.
    const struct {
        int16_t next, prev;
    } want[] = {{2, 0}, {2, 1}, {-1, -2}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(d->lines[k].nextByILine, want[k].next) << k;
        EXPECT_EQ(d->lines[k].prevByILine, want[k].prev) << k;
        EXPECT_EQ(d->lines[k].flags & (1u << 2), 0u) << k;
    }
    EXPECT_EQ(d->lines[0].dadr, 0);
    // The dadr field holds the distance from the start of the procedure, so 0x1008 is stored as 8.
    EXPECT_EQ(d->lines[2].dadr, 8);
    // Line 12 comes back to a lower address: it is not stepped to in line
    // and address order, and the procedure says so.
    EXPECT_NE(d->lines[0].flags & ST_LS_IN_ILINE_AND_ADDRESS_ORDER, 0u);
    EXPECT_NE(d->lines[2].flags & ST_LS_IN_ILINE_AND_ADDRESS_ORDER, 0u);
    EXPECT_EQ(d->lines[1].flags & ST_LS_IN_ILINE_AND_ADDRESS_ORDER, 0u);
    EXPECT_NE(d->procs[0].flags & (1u << 5), 0u);
    STDbg_Free(d);

    // Equal lines are neighbours in line order.
    d = proc_with_stabs({{10, 0}, {11, 4}, {10, 8}}, 100);
    EXPECT_EQ(d->lines[0].nextByILine, 2);
    EXPECT_EQ(d->lines[2].prevByILine, -2);
    EXPECT_NE(d->lines[0].flags & ST_LS_SAME_ILINE_AS_NEXT, 0u);
    EXPECT_NE(d->lines[2].flags & ST_LS_SAME_ILINE_AS_PREV, 0u);
    EXPECT_EQ(d->lines[2].flags & ST_LS_IN_ILINE_AND_ADDRESS_ORDER, 0u);
    EXPECT_NE(d->lines[1].flags & ST_LS_IN_ILINE_AND_ADDRESS_ORDER, 0u);
    EXPECT_EQ(d->procs[0].flags & (1u << 5), 0u);
    STDbg_Free(d);

    // Two consecutive stabs of one line: only the first stays in the order.
    d = proc_with_stabs({{10, 0}, {10, 4}, {11, 8}}, 100);
    EXPECT_NE(d->lines[1].flags & (1u << 2), 0u);
    EXPECT_EQ(d->lines[1].nextByILine, 0);
    EXPECT_EQ(d->lines[0].nextByILine, 2);
    EXPECT_NE(d->procs[0].flags & (1u << 10), 0u);
    STDbg_Free(d);

    // A single stab at or beyond the procedure's end: no line stabs at all.
    d = proc_with_stabs({{10, 100}}, 100);
    EXPECT_EQ(d->procs[0].iLineStab, -1);
    EXPECT_EQ(d->procs[0].iLineStabMax, -1);
    STDbg_Free(d);
}

TEST(StDbgBuildLines, LeadingMergedAndNonTextStabs)
{
    // These bits belong to the test and choose which marks a stab gets; they are not the flag
    // values stored in a line stab.
    enum : uint32_t { NOT_TEXT = 1, MERGED = 2 };
    struct Row {
        const char *what;
        std::vector<Stab> stabs;
        std::vector<uint32_t> kinds;
        int32_t skipMerged;
        std::vector<int16_t> next;  // nextByILine after finishing
        std::vector<int> out;       // left out of the line order (bit 2)
        int32_t firstByLine;
    };
    // A stab that is left out in front of the body still has a link of 1, and the line order
    // starts behind it. One that is left out inside the body gets 0, and its neighbour jumps over
    // it with 2. Where two stabs share the entry address, the later one leads.
    const Row rows[] = {
        {"non-text stab before the body", {{1, 0}, {11, 4}, {12, 8}}, {NOT_TEXT, 0, 0}, 1, {1, 1, 1}, {0}, 1},
        {"stabs sharing the entry address", {{10, 0}, {11, 0}, {12, 4}}, {0, 0, 0}, 1, {1, 1, 1}, {0}, 1},
        {"merged stab skipped", {{10, 0}, {11, 4}, {12, 8}}, {0, MERGED, 0}, 1, {2, 0, 1}, {1}, 0},
        {"merged stab linked", {{10, 0}, {11, 4}, {12, 8}}, {0, MERGED, 0}, 0, {1, 1, 1}, {}, 0},
        {"non-text stab in the body", {{10, 0}, {11, 4}, {12, 8}}, {0, NOT_TEXT, 0}, 1, {2, 0, 1}, {1}, 0},
    };
    for (const Row &r : rows) {
        // The option has to stay in force until the stabs are finished, so its lifetime is the
        // whole loop body. The same merged stab is left out or linked depending on this value
        // alone.
        StOption merged(OPT_SKIP_MERGED, r.skipMerged);
        STDbg *d = STDbg_BuildInit(nullptr, 40, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
        STDbgBuild_SetBrowseInfo(d, 1);
        gadr a = adr(0x1000), e = adr(0x1000 + 100);
        STDbgBuild_FilePush(d, "m.c", "m.c", "m.c");
        STDbgBuild_ProcPush(d, &a, 0, 0, 1, 1, "f", "f", "f");
        for (size_t k = 0; k < r.stabs.size(); ++k) {
            gadr at = adr(0x1000 + r.stabs[k].offset);
            // The marks are set on the returned record at once, before the next add, which may
            // enlarge the table.
            ST_LineStab *s = STDbgBuild_LineStabAdd(d, r.stabs[k].line, &at, -1);
            if (r.kinds[k] & NOT_TEXT)
                ST_SetLineStabField(s, ST_LS_IS_NOT_TEXT_SHIFT, 3, 1);
            if (r.kinds[k] & MERGED)
                s->flags |= ST_LS_PERCENT;
        }
        STDbgBuild_ProcPop(d, &e, 100);
        STDbgBuild_LineStabsFinish(d);
        std::vector<int16_t> next;
        std::vector<int> out;
        for (int k = 0; k < d->linesCount; ++k) {
            next.push_back(d->lines[k].nextByILine);
            // Bit 2 is collected separately from the links, because a leading stab that is left
            // out has the same link, 1, as one that is in the order.
            if (d->lines[k].flags & (1u << 2))
                out.push_back(k);
        }
        EXPECT_EQ(next, r.next) << r.what;
        EXPECT_EQ(out, r.out) << r.what;
        EXPECT_EQ(d->procs[0].iLineStabFirstByILine, r.firstByLine) << r.what;
        STDbg_Free(d);
    }
}

TEST(StDbgBuildLines, SixteenBitDisplacementsOrNothing)
{
    StMessages m;
    std::vector<Stab> stabs;
    // The last stab has the smallest line: its neighbour in line order lies
    // 40000 records back.
    for (int k = 0; k < 40000; ++k)
        stabs.push_back({100 + k, static_cast<uint32_t>(4 * k)});
    stabs.push_back({50, 4 * 40000});
    STDbg *d = proc_with_stabs(stabs, 4 * 40001);
    EXPECT_TRUE(has_message(m, "displacement between line stabs for \"f\" overflows signed 16 bit limit"));
    // One link that does not fit costs the procedure all its line stabs. A cut-off distance would
    // lead to some other stab, so no partial order is kept.
    EXPECT_EQ(d->procs[0].iLineStab, -1);
    EXPECT_EQ(d->procs[0].iLineStabMax, -1);
    STDbg_Free(d);
}

TEST(StDbgBuildLines, NothingWithoutSourceInformation)
{
    STDbg *d = STDbg_BuildInit(nullptr, 40, 0, 0, 1, GADR_MODE_32BIT, nullptr, -1);
    gadr a = adr(0x100);
    STDbgBuild_FilePush(d, "m.o", "m.o", "/x/m.o");
    STDbgBuild_ProcPush(d, &a, 0, 0, 10, 10, "f", "f", "f");
    // Without browse information the add returns null and stores nothing. Callers that want to
    // mark the returned stab must allow for that.
    EXPECT_EQ(STDbgBuild_LineStabAdd(d, 10, &a, -1), nullptr);
    EXPECT_EQ(d->linesCount, 0);
    // The procedure itself is still recorded, but its line is dropped in the same way.
    EXPECT_EQ(d->procs[0].iLine, -1);
    // The object file's own name is kept, its full name is not.
    EXPECT_STREQ(STDbg_StringFromIss(d, d->files[0].baseName), "m.o");
    EXPECT_EQ(d->files[0].fullName, 0u);
    EXPECT_EQ(STDbgBuild_CrossReferenceAdd(d, 0, 1, 0, 1, 1), nullptr);
    STDbg_Free(d);
}

TEST_F(BuildTest, FramesCallsAndLifetimes)
{
    StMessages m;
    gadr a = adr(0x100), e = adr(0x140);
    STDbgBuild_FilePush(d_, "m.c", "m.c", "m.c");
    // The frame type is checked first and the current procedure second, so the two failures can be
    // told apart by their messages. Both return 1.
    EXPECT_EQ(STDbgBuild_SetFrameInfo(d_, nullptr, 1, 2, 3, 4), 1);
    EXPECT_EQ(m.last(), "<libst>: [STDbgBuild_SetFrameInfo]: frame type not set");
    STDbgBuild_SetFrameKind(d_, 2, 1);
    EXPECT_EQ(d_->tables[STDBG_FRAMES].tag_b & 1, 1);
    EXPECT_EQ(STDbgBuild_SetFrameInfo(d_, nullptr, 1, 2, 3, 4), 1);
    EXPECT_EQ(m.last(), "<libst>: [STDbgBuild_SetFrameInfo]: no current proc");
    STDbgBuild_ProcPush(d_, &a, 0, 0, 1, 1, "f", "f", "f");
    EXPECT_EQ(STDbgBuild_SetFrameInfo(d_, nullptr, 1, 2, 3, 4), 0);
    EXPECT_EQ(d_->procs[0].iFrameInfo, 0);
    // A second call for the same procedure overwrites its frame record and reports it, but still
    // returns 0, and the table keeps one entry.
    EXPECT_EQ(STDbgBuild_SetFrameInfo(d_, nullptr, 5, 6, 7, 8), 0);
    EXPECT_EQ(m.last(), "<libst>: [STDbgBuild_SetFrameInfo]: frame info already set for \"f\"");
    ASSERT_EQ(d_->framesCount, 1);
    EXPECT_EQ(d_->frames[0].a, 5);
    EXPECT_EQ(d_->frames[0].value2, 8u);

    gadr s1 = adr(0x120), s2 = adr(0x110);
    // The stack frames are added out of order, by symbol as well as by address, to give the sort
    // at the finish something to do. They take frame numbers 1 to 3 behind the procedure's own
    // frame 0.
    STDbgBuild_StackFrameAdd(d_, 5, &s1, 1, 1, 1, 1, 3);
    STDbgBuild_StackFrameAdd(d_, 2, &s1, 1, 1, 1, 1, 3);
    STDbgBuild_StackFrameAdd(d_, 5, &s2, 1, 1, 1, 1, 3);
    EXPECT_EQ(d_->framesCount, 4);

    STDbgBuild_StaticCallAddFlagged(d_, "c", 0, 1, 0, 1);
    STDbgBuild_StaticCallAddressTaken(d_);
    STDbgBuild_StaticCallAddUnknown(d_);
    ASSERT_EQ(d_->staticCallsCount, 3);
    EXPECT_EQ(d_->staticCalls[0].flags, 1 | 4 | 16);
    EXPECT_EQ(text(static_cast<ST_Iss>(d_->staticCalls[0].callee)), "c");
    // A taken address is written as a call to a reserved name, while an unknown callee has handle
    // 0 and thus no name.
    EXPECT_EQ(text(static_cast<ST_Iss>(d_->staticCalls[1].callee)), "<<address_taken>>");
    EXPECT_EQ(d_->staticCalls[2].callee, 0);

    // Two target addresses make two records: this call returns 0, and the mark after it gets index
    // 2.
    EXPECT_EQ(STDbgBuild_ActualCallAdd(d_, "t", 0, 1, 1, 0, 1, 0, 0x200, 0x300), 0);
    EXPECT_EQ(STDbgBuild_ActualCallMark(d_), 2);
    EXPECT_EQ(STDbgBuild_ActualCallAddNamed(d_, "n", 0, 0, 1, 0, 1), 3);
    EXPECT_EQ(STDbgBuild_ActualCallAddressTaken(d_), 4);
    const struct {
        uint16_t flags;
        int64_t target;
    } calls[] = {{4 | 64 | (5 << 8), 0x200}, {8 << 8, 0x300}, {4 << 8, -1}, {1 | 8 | 32, -1}, {4 | (4 << 8), 0}};
    ASSERT_EQ(d_->actualCallsCount, 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(d_->actualCalls[k].flags, calls[k].flags) << k;
        EXPECT_EQ(d_->actualCalls[k].value, calls[k].target) << k;
    }
    EXPECT_EQ(STDbg_ActualCallFromICall(d_, -1), nullptr);
    EXPECT_EQ(STDbg_ActualCallFromICall(d_, 5), nullptr);
    EXPECT_EQ(m.last(), "<libst>: bad iCall (5)");

    const int32_t iSym = d_->symsCount - 1;
    EXPECT_EQ(STDbgBuild_LifetimeRangeTableBegin(d_, iSym, 77, 1, 1, 0), 0);
    // The symbol keeps the aux index at which its table begins. The first aux packs the options,
    // here 4 + 16 = 20, and the next one holds the 77 that was passed.
    const int32_t iAux = d_->syms[iSym].lifeTimeIAux;
    ASSERT_GE(iAux, 0);
    EXPECT_EQ(d_->auxTypes[iAux], 10);
    EXPECT_EQ(d_->auxs[iAux], 4 | 16);
    EXPECT_EQ(d_->auxTypes[iAux + 1], 7);
    EXPECT_EQ(d_->auxs[iAux + 1], 77);
    EXPECT_EQ(STDbgBuild_LifetimeRangeTableBegin(d_, 999, 0, 0, 0, 0), 1);
    EXPECT_EQ(m.last(), "<libst>: [STDbgBuild_LifetimeRangeTableBegin]: bad iSym");
    STDbgBuild_IncludeReferenceAddNone(d_);
    ASSERT_EQ(d_->includeReferencesCount, 1);
    // An include reference for nothing is still a row, holding -1, so that the place in the table
    // is taken.
    EXPECT_EQ(d_->includeReferences[0], -1);
    STDbgBuild_ProcPop(d_, &e, 2);
    STDbgBuild_FilePop(d_, 2);

    // Calls need source information when the options say so.
    {
        // With these options set and browse information off, static and actual calls are turned
        // away. The counts stay at 3 and 5 from above, and the actual call returns -1.
        StOption noStatic(55, 1), noActual(60, 1);
        STDbgBuild_SetBrowseInfo(d_, 0);
        STDbgBuild_StaticCallAdd(d_, "x", 0);
        EXPECT_EQ(STDbgBuild_ActualCallAdd(d_, "x", 0, 0, 0, 0, 0, 0, 0, -1), -1);
        EXPECT_EQ(d_->staticCallsCount, 3);
        EXPECT_EQ(d_->actualCallsCount, 5);
    }

    // The finish sorts the stack frames by symbol and then by address: (2, 0x120), (5, 0x110), (5,
    // 0x120). The frame for symbol 2 was the second one added, so it keeps frame number 2.
    STDbg_BuildFinish(d_);
    const int32_t order[] = {2, 5, 5};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(d_->stackFramesByAdr[k].iSym, order[k]) << k;
    EXPECT_TRUE(gadr_equal(d_->stackFramesByAdr[1].address, s2));
    EXPECT_EQ(d_->stackFramesByAdr[0].iFrame, 2);
}

// ---- a whole module ----

namespace {

// The module of the end-to-end test: two source files, nested procedures
// and scopes, a namespace with a struct and a variable, macros, line
// stabs, calls and cross references.
STDbg *build_module(std::vector<std::string> *messages, uint32_t version = 40)
{
    StMessages m;
    STDbg *d = STDbg_BuildInit(nullptr, version, 0, 1, 1, GADR_MODE_32BIT, nullptr, -1);
    STDbgBuild_SetBrowseInfo(d, 1);
    STDbgBuild_SetLanguage(d, 3);
    STDbgBuild_SetMagic(d, "m.o");
    // The producer type comes before its property, as the reverse order is reported.
    STDbgBuild_SetProducerType(d, 2);
    STDbgBuild_SetProducerProperty(d, 3, 1);
    d->name = gen_strdup("m.dlo");
    gadr a0 = adr(0x100), a1 = adr(0x104), a2 = adr(0x108), a3 = adr(0x110), a4 = adr(0x114), a5 = adr(0x118),
         a6 = adr(0x120), a7 = adr(0x140);
    // Up to the end of the namespace the symbols are: file 0, namespace 1, S 2, x 3, end of S 4, y
    // 5, end of namespace 6. The name searches further down expect exactly these numbers.
    STDbgBuild_FilePush(d, "m.cc", "src/m.cc", "/w/src/m.cc");
    STDbgBuild_NamespacePush(d, "ns", "ns");
    STDbgBuild_AggregatePush(d, 5, 8, "S", "S");
    STDbgBuild_MemberAdd(d, 0, "x", "x");
    STDbgBuild_AggregatePop(d);
    _ST_Sym *y = STDbgBuild_SymAdd(d, SC_DATA, ST_STATIC, 0);
    STDbgBuild_SymSetNames(d, y, "y", "_ZN2ns1yE");
    STDbgBuild_NamespacePop(d);
    STDbgBuild_ProcPush(d, &a0, 0, 0, 10, 11, "outer", "_Z5outerv", "_Z5outerv");
    STDbgBuild_LineStabAdd(d, 11, &a0, -1);
    STDbgBuild_LineStabAdd(d, 13, &a1, -1);
    STDbgBuild_LineStabAdd(d, 12, &a2, -1);
    STDbgBuild_ScopePush(d, &a2, 4, 0);
    // The nested procedure starts while the block of "outer" is open. Its first stab has index 3,
    // which is where the range of the outer procedure ends.
    STDbgBuild_ProcPush(d, &a3, 0, 0, 14, 14, "inner", "_Z5innerv", "_Z5innerv");
    STDbgBuild_LineStabAdd(d, 14, &a3, -1);
    STDbgBuild_LineStabAdd(d, 15, &a4, -1);
    STDbgBuild_StaticCallAdd(d, "callee", 0);
    STDbgBuild_ActualCallAdd(d, "callee", 0, 0, 0, 0, 0, 0, 0x200, -1);
    // The scopes close in reverse order, with end lines above the last stab of each procedure, so
    // the checks at the pop have nothing to report.
    STDbgBuild_ProcPop(d, &a5, 16);
    STDbgBuild_ScopePop(d, &a6, 0);
    STDbgBuild_ProcPop(d, &a7, 20);
    STDbgBuild_FileAdd(d, "h.h", "inc/h.h", "/w/inc/h.h", 40);
    const char *params[] = {"a", "b"};
    STDbgBuild_MacroAdd(d, "MAX", 2, params, "a>b?a:b", 1, 3, 9);
    STDbgBuild_HashDefineAdd(d, "ONE", "1", 0, 2, 9);
    STDbgBuild_AttributeAdd(d, "producer", "test");
    for (int line : {21, 10, 15, 19, 20, 12})
        STDbgBuild_CrossReferenceAdd(d, 4, 1, 0, line, 3);
    STDbgBuild_CrossReferenceAdd(d, 4, 2, 1, 12, 1);
    STDbgBuild_FilePop(d, 30);
    STDbgBuild_LineStabsFinish(d);
    STDbg_BuildFinish(d);
    for (const StMessage &x : m.all())
        messages->push_back(x.text);
    return d;
}

// Lines 10 to 19 of file 0, as found.
std::vector<int32_t> lines_found(STDbg *d)
{
    int32_t n = 0;
    const int32_t *first = STDbg_CrossReferencesFind(d, 0, 10, 20, &n);
    std::vector<int32_t> out;
    for (int32_t k = 0; first && k < n; ++k)
        out.push_back(d->crossReferences[first[k]].iLine);
    return out;
}

std::vector<std::string> namespace_finds(STDbg *d)
{
    std::vector<std::string> out;
    for (int32_t k = 0; k < d->symsCount; ++k) {
        if (d->syms[k].st != 25)
            continue;
        ST_NamespaceSearch it;
        EXPECT_EQ(ST_StartNamespaceSearchFromSym(&it, &d->syms[k]), 0);
        for (const char *name : {"S", "x", "y"}) {
            // Each name is looked up with a fresh copy of the iterator, because a search moves it
            // on and the next name might stand before that position.
            ST_NamespaceSearch copy = it;
            _ST_Sym *s = ST_NamespaceSearchNextByName(&copy, name);
            // The result is written as a symbol index, not a pointer, so the lists of two
            // different STDbgs can be compared directly.
            out.push_back(std::string(name) + "=" + (s ? std::to_string(s - d->syms) : "none"));
        }
    }
    return out;
}

}  // namespace

TEST(StDbgBuildModule, WrittenAsDloAndReadBackEqual)
{
    std::vector<std::string> messages;
    STDbg *w = build_module(&messages);
    for (const std::string &x : messages)
        ADD_FAILURE() << x;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->filesCount, 2);
    EXPECT_EQ(w->procsCount, 2);
    EXPECT_EQ(w->linesCount, 5);
    // The outer procedure has three stabs of its own, 0 to 2.
    EXPECT_EQ(w->procs[0].iLineStabMax, 3);  // ended where the nested procedure began

    FILE *f = tmpfile();
    ASSERT_EQ(STDbg_Write(w, f, "m.dlo"), 0);
    std::vector<uint8_t> bytes = st_stream_bytes(f);
    // The file is closed as soon as its bytes are copied. Reading uses a new stream over that
    // copy.
    fclose(f);
    ASSERT_GT(bytes.size(), 20u);
    EXPECT_EQ(bytes[11], STDBG_DLO_FILE_KIND);
    StMessages m;
    FILE *in = st_stream_of(bytes);
    STDbg *r = STDbg_ReadFile(nullptr, in, "m.dlo", 0);
    fclose(in);
    for (const StMessage &x : m.all())
        ADD_FAILURE() << x.text;
    ASSERT_NE(r, nullptr);

    const std::vector<int32_t> want = {10, 12, 15, 19};
    EXPECT_EQ(lines_found(w), want);
    const std::vector<std::string> names = namespace_finds(w);
    // The name x is a member of S and not of the namespace itself, so it is not found there.
    EXPECT_EQ(names, (std::vector<std::string>{"S=2", "x=none", "y=5"}));

    // Owners and cached indexes are the reader's own.
    for (int32_t k = 0; k < w->filesCount; ++k)
        w->files[k].dbg = r;
    for (int32_t k = 0; k < w->procsCount; ++k)
        w->procs[k].dbg = r;
    for (int32_t k = 0; k < w->symsCount; ++k) {
        w->syms[k].dbg = r;
        // The index cached in a symbol is set to its position, which is what the read side is
        // expected to hold.
        w->syms[k].iSym = k;
    }
    for (int32_t k = 0; k < w->hashDefinesCount; ++k)
        w->hashDefines[k].dbg = r;
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i) {
        if (i == STDBG_REFERENCES_BY_LOCATION)
            continue;
        const int32_t n = *STDbg_TableCountSlot(w, i);
        ASSERT_EQ(*STDbg_TableCountSlot(r, i), n) << STDbg_TableName(w, i);
        // Frame records are compared at their size in memory, which is taken from the type and not
        // from the table's entry size.
        const int32_t size = i == STDBG_FRAMES ? static_cast<int32_t>(sizeof(ST_Frame)) : STDbg_TableEntrySize(w, i);
        // Symbols are compared field by field rather than as bytes, with gadr_equal for the two
        // addresses.
        if (i == STDBG_SYMS) {
            // An address is as wide as the file's address mode.
            for (int32_t k = 0; k < n; ++k) {
                const _ST_Sym &a = w->syms[k], &b = r->syms[k];
                EXPECT_TRUE(a.useName == b.useName && a.mangledName == b.mangledName && a.linkName == b.linkName &&
                            gadr_equal(a.value, b.value) && gadr_equal(a.value2, b.value2) && a.index == b.index &&
                            a.lifeTimeIAux == b.lifeTimeIAux && a.sc == b.sc && a.st == b.st && a.stm == b.stm &&
                            a.attributes == b.attributes && a.dbg == b.dbg && a.iSym == b.iSym)
                    << "symbol " << k;
            }
        } else if (n > 0 && i != STDBG_INCLUDE_REFERENCES) {
            // Empty tables are skipped, as their pointers may be null and memcmp must not be given
            // null even for zero bytes.
            EXPECT_EQ(memcmp(*STDbg_TablePointerSlot(w, i), *STDbg_TablePointerSlot(r, i), size_t(n) * size), 0)
                << STDbg_TableName(w, i);
        }
    }
    EXPECT_EQ(r->language, 3);
    EXPECT_EQ(r->producerFlags, w->producerFlags);
    EXPECT_STREQ(r->magic, "m.o");

    // The queries answer alike on both.
    EXPECT_EQ(lines_found(r), want);
    EXPECT_EQ(namespace_finds(r), names);
    // An STDbg that came from STDbg_ReadFile is given up with STDbg_DetachFrom, and a built one
    // with STDbg_Free.
    STDbg_DetachFrom(r);
    STDbg_Free(w);
}

TEST(StDbgBuildModule, AnUpdateOfAReadFileKeepsItsRecords)
{
    std::vector<std::string> messages;
    STDbg *w = build_module(&messages);
    FILE *f = tmpfile();
    ASSERT_EQ(STDbg_Write(w, f, "m.dlo"), 0);
    std::vector<uint8_t> bytes = st_stream_bytes(f);
    fclose(f);
    STDbg_Free(w);
    FILE *in = st_stream_of(bytes);
    STDbg *r = STDbg_ReadFile(nullptr, in, "m.dlo", 0);
    fclose(in);
    ASSERT_NE(r, nullptr);
    // The records are copied before the update, because growing a table may move it and pointers
    // into the old one would then be useless for the comparison.
    const std::vector<_ST_Sym> syms(r->syms, r->syms + r->symsCount);
    const std::vector<ST_Proc> procs(r->procs, r->procs + r->procsCount);
    const std::vector<int32_t> auxs(r->auxs, r->auxs + r->auxsCount);
    const std::vector<ST_CrossReference> refs(r->crossReferences, r->crossReferences + r->crossReferencesCount);
    const ST_Iss old = r->procs[0].useName;

    StMessages m;
    // The update flag is 1 and the STDbg just read is passed in, so new records are appended
    // behind those from the file.
    ASSERT_EQ(STDbg_BuildInit(r, 0, 1, 1, 1, GADR_MODE_32BIT, nullptr, -1), r);
    // No file scope is open after a read. Choosing file 0 gives the procedures and references
    // below a current file to belong to.
    STDbgBuild_SetCurrFile(r, 0);
    // Enough of everything that each table grows past what was read.
    for (int k = 0; k < 3 * static_cast<int>(syms.size()); ++k)
        STDbgBuild_MemberAdd(r, k, "m", "m");
    gadr a = adr(0x400), e = adr(0x420);
    // Adding twice the old count plus one guarantees at least one new record even if the old table
    // was empty.
    for (size_t k = 0; k < 2 * procs.size() + 1; ++k) {
        STDbgBuild_ProcPush(r, &a, 0, 0, 50, 50, "added", "added", "added");
        STDbgBuild_ProcPop(r, &e, 60);
    }
    for (size_t k = 0; k < 2 * refs.size() + 1; ++k)
        STDbgBuild_CrossReferenceAdd(r, 0, 1, 0, 70, 1);
    EXPECT_EQ(m.size(), 0u) << m.last();
    for (size_t k = 0; k < syms.size(); ++k) {
        const _ST_Sym &x = syms[k], &y = r->syms[k];
        EXPECT_TRUE(x.sc == y.sc && x.st == y.st && x.stm == y.stm && x.index == y.index &&
                    x.useName == y.useName && gadr_equal(x.value, y.value))
            << "symbol " << k;
    }
    for (size_t k = 0; k < procs.size(); ++k)
        EXPECT_EQ(memcmp(&procs[k], &r->procs[k], sizeof(ST_Proc)), 0) << "procedure " << k;
    for (size_t k = 0; k < auxs.size(); ++k)
        EXPECT_EQ(auxs[k], r->auxs[k]) << "aux " << k;
    for (size_t k = 0; k < refs.size(); ++k)
        EXPECT_EQ(memcmp(&refs[k], &r->crossReferences[k], sizeof(ST_CrossReference)), 0) << "reference " << k;
    // The old names are carried over by their old handles.
    EXPECT_STREQ(STDbg_StringFromIss(r, STDbg_StringAddFromHandle(r, old)), "outer");
    STDbg_BuildFinish(r);
    STDbg_DetachFrom(r);
}

TEST(StDbgBuildModule, EveryVersionReadsBack)
{
    for (uint32_t version : {41u, 36u, 35u, 32u, 30u, 24u, 19u, 17u, 15u, 12u, 8u}) {
        // Every failure inside the loop body names the version it belongs to, the ones raised in
        // the helpers included.
        SCOPED_TRACE("version " + std::to_string(version));
        std::vector<std::string> messages;
        STDbg *w = build_module(&messages, version);
        for (const std::string &x : messages)
            ADD_FAILURE() << x;
        // The answers of the built module are taken as the reference, so the test asks that
        // writing and reading change nothing, whatever the version.
        const std::vector<std::string> names = namespace_finds(w);
        const std::vector<int32_t> lines = lines_found(w);
        FILE *f = tmpfile();
        ASSERT_EQ(STDbg_Write(w, f, "m.dlo"), 0);
        std::vector<uint8_t> bytes = st_stream_bytes(f);
        fclose(f);
        StMessages m;
        FILE *in = st_stream_of(bytes);
        STDbg *r = STDbg_ReadFile(nullptr, in, "m.dlo", 0);
        fclose(in);
        for (const StMessage &x : m.all())
            ADD_FAILURE() << x.text;
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->version, version);
        EXPECT_EQ(r->symsCount, w->symsCount);
        EXPECT_EQ(r->linesCount, w->linesCount);
        // These are the macro MAX and the definition ONE, which share one table.
        EXPECT_EQ(r->hashDefinesCount, 2);
        EXPECT_EQ(namespace_finds(r), names);
        EXPECT_EQ(lines_found(r), lines);
        STDbg_DetachFrom(r);
        STDbg_Free(w);
    }
}

TEST(StDbgBuildModule, ASharingDloReadsItsNamesFromTheProgramFile)
{
    // This test does not use the fixture, so it saves and restores the address mode itself.
    const uint32_t mode = gadr_set_mode(GADR_MODE_32BIT);
    STDnm *dnm = static_cast<STDnm *>(gen_calloc_hook(1, sizeof(STDnm)));
    STDnm_InitFields(dnm);
    dnm->allocated = 1;
    ASSERT_EQ(STDnm_TableSizeTo(dnm, STDNM_DLO_FILES, 1), 0);
    ASSERT_EQ(STDnm_StringTableInit(dnm, 16), 0);
    STDbg *w = STDbg_BuildInit(nullptr, 40, 0, 1, 1, GADR_MODE_32BIT, dnm, 0);
    STDbgBuild_SetBrowseInfo(w, 1);
    STDbgBuild_SetMagic(w, "s.o");
    gadr a = adr(0x100), e = adr(0x110);
    STDbgBuild_FilePush(w, "s.c", "s.c", "/w/s.c");
    STDbgBuild_ProcPush(w, &a, 0, 0, 1, 1, "shared_proc", "shared_proc", "shared_proc");
    STDbgBuild_ProcPop(w, &e, 2);
    STDbgBuild_FilePop(w, 3);
    STDbg_BuildFinish(w);
    // All the names went into the program file, and the build has just its two reserved bytes. The
    // .dlo written next therefore holds handles without their text.
    EXPECT_EQ(w->stringsCount, 2);

    StMessages m;
    FILE *f = tmpfile();
    ASSERT_EQ(STDbg_Write(w, f, "s.dlo"), 0);
    std::vector<uint8_t> bytes = st_stream_bytes(f);
    fclose(f);
    FILE *in = st_stream_of(bytes);
    STDbg *r = STDbg_ReadFile(nullptr, in, "s.dlo", 0);
    fclose(in);
    ASSERT_NE(r, nullptr) << m.last();
    // The file carries the base and the size of the shared range, so a reader can tell shared
    // handles from its own before the program file is at hand.
    EXPECT_EQ(r->dnmStringBase, 65536u);
    EXPECT_EQ(r->numDnmStrings, static_cast<uint32_t>(dnm->stringsCount));
    // Reading the .dlo alone does not bring in the program file. It must be linked by hand before
    // a shared handle such as the procedure's name is resolved.
    r->dnm = dnm;
    EXPECT_STREQ(STDbg_StringFromIss(r, r->procs[0].useName), "shared_proc");
    EXPECT_STREQ(STDbg_StringFromIss(r, r->files[0].fullName), "/w/s.c");
    STDbg_DetachFrom(r);
    STDbg_Free(w);
    // Both STDbgs refer to the program file, so it is freed after them.
    STDnm_Free(dnm);
    gadr_set_mode(mode);
}
