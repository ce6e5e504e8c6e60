// Program symbol files and their records seen from the query side: the
// detached list by index, the owned text a client can replace, the name an
// object module is looked up by, the header fields kept for the client, and
// the source locations and source-file handles the queries hand out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "st_dnmkit.h"
#include "st_testdir.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stlookup.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stdnm.h"
#include "symtab/st_messages.h"
#include "symtab/symbols/stdloload.h"
#include "symtab/symbols/stframe.h"

namespace {

class DnmTextsTest : public StTempDirTest {};

}  // namespace

TEST_F(DnmTextsTest, DetachedFilesByIndex)
{
    for (const char *n : {"f1.dnm", "f2.dnm"})
        st_kit::write_dnm({}, file(n));
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    STDnm *f1 = ST_LoadDnmFile(t, nullptr, file("f1.dnm").c_str(), 1, 0);
    STDnm *f2 = ST_LoadDnmFile(t, nullptr, file("f2.dnm").c_str(), 1, 0);
    ASSERT_TRUE(f1 && f2);
    ASSERT_EQ(ST_DetachDnmFile(t, f2, 0), 0);
    ASSERT_EQ(ST_DetachDnmFile(t, f1, 0), 0);
    EXPECT_EQ(ST_DetachedDnmFromIDetachedDnm(t, 0), f2);
    EXPECT_EQ(ST_DetachedDnmFromIDetachedDnm(t, 1), f1);
    // Attached again, its slot of the detached list is emptied.
    ASSERT_EQ(ST_AttachDnmFile(t, f2, 0, 0), 0);
    EXPECT_EQ(ST_DetachedDnmFromIDetachedDnm(t, 0), nullptr);

    StMessages m;
    EXPECT_EQ(ST_DetachedDnmFromIDetachedDnm(t, -1), nullptr);
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(ST_DetachedDnmFromIDetachedDnm(t, 2), nullptr);
    EXPECT_EQ(m.last(), "<libst>: bad iDetachedDnm (2)");
    EXPECT_EQ(ST_DetachedDnmFromIDetachedDnm(t, -2), nullptr);
    EXPECT_EQ(m.last(), "<libst>: bad iDetachedDnm (-2)");
    m.clear();
    EXPECT_EQ(ST_DetachedDnmFromIDetachedDnm(nullptr, 0), nullptr);
    EXPECT_EQ(m.size(), 0u);
    ST_FreeSymTab(t);
}

TEST_F(DnmTextsTest, ReplaceableTextIsOwnedByTheFile)
{
    st_kit::write_dnm({}, file("r.dnm"));
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    STDnm *d = ST_LoadDnmFile(t, nullptr, file("r.dnm").c_str(), 1, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ownedText, nullptr);
    std::string text = "first";
    EXPECT_EQ(STDnm_ReplaceText(d, text.c_str()), 0);
    text = "changed";  // a copy was kept
    EXPECT_STREQ(d->ownedText, "first");
    // The current text itself as the new one.
    EXPECT_EQ(STDnm_ReplaceText(d, d->ownedText), 0);
    EXPECT_STREQ(d->ownedText, "first");
    EXPECT_EQ(STDnm_ReplaceText(d, nullptr), 0);
    ASSERT_NE(d->ownedText, nullptr);
    EXPECT_STREQ(d->ownedText, "");
    EXPECT_EQ(STDnm_ReplaceText(nullptr, "x"), -1);
    EXPECT_EQ(STDnm_ReplaceText(d, "kept until the file is freed"), 0);
    ST_FreeSymTab(t);  // frees the text with the record (the sanitizer checks)
}

TEST_F(DnmTextsTest, ObjectModulesAreLookedUpByBaseName)
{
    st_kit::Dnm desc;
    desc.dloFiles = {{"objs/a.o", 1}, {"a.o", 1}};
    st_kit::write_dnm(desc, file("l.dnm"));
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    STDnm *d = ST_LoadDnmFile(t, nullptr, file("l.dnm").c_str(), 1, 0);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->dloFilesCount, 2);
    // The first module's base name is the second one's name.
    ST_DloFile *first = &d->dloFiles[0];
    first->baseName = d->dloFiles[1].name;
    EXPECT_STREQ(ST_NameFromDloFile(first), "objs/a.o");
    EXPECT_STREQ(ST_LookupNameFromDloFile(first), "a.o");
    EXPECT_EQ(STDnm_DloFileFromBaseName(d, ST_LookupNameFromDloFile(first)), first);
    EXPECT_STREQ(ST_LookupNameFromDloFile(nullptr), "");
    ST_FreeSymTab(t);
}

namespace {

// A kit file whose header fields the kit does not write, set in memory and
// written again by the library's writer, so that reading it back shows
// where the format keeps them.
void write_with_header(const std::string &path, const char *secondMagic, uint8_t d, uint8_t e, uint8_t f,
                       uint32_t s)
{
    st_kit::Dnm desc;
    desc.magic = "the magic";
    st_kit::write_dnm(desc, path);
    STDnm *dnm = STDnm_Read(nullptr, nullptr, path.c_str(), 1);
    ASSERT_NE(dnm, nullptr);
    gen_free_hook(dnm->magic2);
    dnm->magic2 = secondMagic ? gen_strdup(secondMagic) : nullptr;
    dnm->flagByteD = d;
    dnm->flagByteE = e;
    dnm->flagByteF = f;
    dnm->valueS = s;
    ASSERT_EQ(STDnm_Write(dnm), 0);
    STDnm_Free(dnm);
}

}  // namespace

TEST_F(DnmTextsTest, HeaderFieldsKeptForTheClient)
{
    write_with_header(file("h1.dnm"), "second", 7, 9, 0, 0x12345678u);
    write_with_header(file("h2.dnm"), nullptr, 1, 2, 3, 4);
    ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
    // Only the special file: nothing to report.
    EXPECT_EQ(ST_HeaderByteAFromDnms(t), 0);
    EXPECT_EQ(ST_HeaderByteBFromDnms(t), 0);
    EXPECT_EQ(ST_HeaderWordFromDnms(t), 0u);
    EXPECT_EQ(ST_AnyDnmHasHeaderByteC(t), 0);

    STDnm *h1 = ST_LoadDnmFile(t, nullptr, file("h1.dnm").c_str(), 1, 0);
    ASSERT_NE(h1, nullptr);
    EXPECT_STREQ(ST_FourthHeaderTextFromDnm(h1), "second");
    EXPECT_STREQ(ST_MagicFromDnm(h1), "the magic");
    EXPECT_EQ(ST_HeaderByteAFromDnms(t), 7);
    EXPECT_EQ(ST_HeaderByteBFromDnms(t), 9);
    EXPECT_EQ(ST_HeaderWordFromDnms(t), 0x12345678u);
    EXPECT_EQ(ST_AnyDnmHasHeaderByteC(t), 0);

    // The second file: the first one still answers, except for byte C,
    // which any file may have.
    STDnm *h2 = ST_LoadDnmFile(t, nullptr, file("h2.dnm").c_str(), 1, 0);
    ASSERT_NE(h2, nullptr);
    EXPECT_STREQ(ST_FourthHeaderTextFromDnm(h2), "");
    EXPECT_EQ(ST_HeaderByteAFromDnms(t), 7);
    EXPECT_EQ(ST_HeaderWordFromDnms(t), 0x12345678u);
    EXPECT_EQ(ST_AnyDnmHasHeaderByteC(t), 1);
    EXPECT_STREQ(ST_FourthHeaderTextFromDnm(nullptr), "");
    EXPECT_EQ(ST_HeaderByteAFromDnms(nullptr), 0);
    EXPECT_EQ(ST_AnyDnmHasHeaderByteC(nullptr), 0);
    ST_FreeSymTab(t);
}

namespace {

// One .dnm with two source files and a debug file of its first module whose
// file record names the second source file.
class SourceFilesTest : public DnmTextsTest {
protected:
    void SetUp() override
    {
        DnmTextsTest::SetUp();
        st_kit::Dnm desc;
        desc.dloFiles = {{"objs/m.o", 1}, {"m.o", 1}};
        desc.sourceFiles = {{"a.c", "src/a.c", "/w/src/a.c", 1, 0, 0}, {"b.h", "inc/b.h", "/w/inc/b.h", 1, 0, 1}};
        st_kit::write_dnm(desc, file("s.dnm"));
        t_ = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
        d_ = ST_LoadDnmFile(t_, nullptr, file("s.dnm").c_str(), 1, 0);
        ASSERT_NE(d_, nullptr);
        ASSERT_EQ(d_->sourceFilesCount, 2);
        d_->dloFiles[0].baseName = d_->dloFiles[1].name;
        dbg_ = STDbg_New();
        dbg_->dnm = d_;
        dbg_->iDlo = 0;
        dbgFile_ = {};
        dbgFile_.dbg = dbg_;
        dbgFile_.iSourceFile = 1;
    }
    void TearDown() override
    {
        STDbg_Free(dbg_);
        ST_FreeSymTab(t_);
        DnmTextsTest::TearDown();
    }

    ST_SymTab *t_ = nullptr;
    STDnm *d_ = nullptr;
    STDbg *dbg_ = nullptr;
    ST_File dbgFile_ = {};
};

}  // namespace

TEST_F(SourceFilesTest, DebugFilesAreLookedUpByTheirModulesBaseName)
{
    EXPECT_STREQ(ST_LookupNameFromDbg(dbg_), "m.o");
    EXPECT_STREQ(ST_NameFromDbg(dbg_), "objs/m.o");
    dbg_->dnm = nullptr;
    EXPECT_STREQ(ST_LookupNameFromDbg(dbg_), "");
    EXPECT_STREQ(ST_LookupNameFromDbg(nullptr), "");
}

TEST_F(SourceFilesTest, SourceFileHandlesByName)
{
    ST_Scope scope;
    ST_InitScope(&scope, t_);
    struct Case {
        const char *name;
        int32_t result, iDnm, iSourceFile;
    } cases[] = {
        {"src/a.c", 0, 1, 0},      // relative name
        {"b.h", 0, 1, 1},          // base name
        {"/w/inc/b.h", 0, 1, 1},   // full name
        {"c.c", 1, -1, -1},        // none
        {"", 1, -1, -1},
    };
    for (const Case &c : cases) {
        ST_SourceFileHandle h = {7, 7};
        EXPECT_EQ(ST_SourceFileHandleFromLookup(t_, &scope, c.name, &h), c.result) << c.name;
        EXPECT_EQ(h.iDnm, c.iDnm) << c.name;
        EXPECT_EQ(h.iSourceFile, c.iSourceFile) << c.name;
        if (c.result == 0) {
            // The handle names the record again.
            ST_SourceLocation loc;
            ST_InitSourceLocation(&loc);
            loc.iDnm = static_cast<uint32_t>(h.iDnm);
            loc.iSourceFile = h.iSourceFile;
            EXPECT_EQ(ST_SourceFileFromLocation(t_, &loc), &d_->sourceFiles[c.iSourceFile]) << c.name;
        }
    }
    EXPECT_EQ(ST_SourceFileHandleFromLookup(t_, &scope, nullptr, nullptr), 1);
    EXPECT_EQ(ST_SourceFileHandleFromLookup(nullptr, nullptr, "src/a.c", nullptr), 1);
}

TEST_F(SourceFilesTest, LocationsFromCrossReferenceRecords)
{
    ST_XRefRecord direct = {ST_XREF_NAMES_SOURCE_FILE, &d_->sourceFiles[0], &dbgFile_, 12, 3, 4};
    ST_XRefRecord viaDbg = {0, &d_->sourceFiles[0], &dbgFile_, 20, 5, 6};
    struct Case {
        const ST_XRefRecord *record;
        uint32_t iDnm;
        int32_t iSourceFile, iLine, iCol;
        uint32_t refType;
    } cases[] = {
        // The flag decides which of the two the record names.
        {&direct, 1, 0, 12, 3, 4},
        {&viaDbg, 1, 1, 20, 5, 6},
        {nullptr, 0xFFFFFFFFu, -1, -1, -1, 99},
    };
    for (const Case &c : cases) {
        ST_SourceLocation loc;
        memset(&loc, 0x55, sizeof loc);
        loc.refType = 99;
        EXPECT_EQ(ST_SourceLocationFromXRefRecord(&loc, c.record), 0);
        EXPECT_EQ(loc.iDnm, c.iDnm);
        EXPECT_EQ(loc.iSourceFile, c.iSourceFile);
        EXPECT_EQ(loc.iLine, c.iLine);
        EXPECT_EQ(loc.iCol, c.iCol);
        EXPECT_EQ(loc.refType, c.refType);
        EXPECT_EQ(loc.pointer, 0u);
    }
    EXPECT_EQ(ST_SourceLocationFromXRefRecord(nullptr, &direct), 1);
}

TEST_F(SourceFilesTest, ReplaceableTextAndHeaderWordThroughSourceFiles)
{
    const ST_SourceFile *a = &d_->sourceFiles[0];
    EXPECT_STREQ(ST_ReplaceableTextFromDnm(d_), "");
    EXPECT_STREQ(ST_ReplaceableTextFromSourceFile(a), "");
    ASSERT_EQ(STDnm_ReplaceText(d_, "note"), 0);
    EXPECT_STREQ(ST_ReplaceableTextFromDnm(d_), "note");
    EXPECT_STREQ(ST_ReplaceableTextFromSourceFile(a), "note");
    EXPECT_STREQ(ST_ReplaceableTextFromDnm(nullptr), "");
    EXPECT_STREQ(ST_ReplaceableTextFromSourceFile(nullptr), "");

    d_->valueS = 0xCAFEu;
    EXPECT_EQ(ST_DnmValueFromSourceFile(a), 0xCAFEu);
    EXPECT_EQ(ST_HeaderWordFromDnms(t_), 0xCAFEu);
    EXPECT_EQ(ST_DnmValueFromSourceFile(nullptr), 0u);
    ST_SourceFile orphan = *a;
    orphan.dnm = nullptr;
    EXPECT_EQ(ST_DnmValueFromSourceFile(&orphan), 0u);
}

TEST_F(SourceFilesTest, ReplaceableTextOfADebugFilesSourceFile)
{
    EXPECT_STREQ(ST_ReplaceableTextFromFile(&dbgFile_), "");
    ASSERT_EQ(STDnm_ReplaceText(d_, "note"), 0);
    EXPECT_STREQ(ST_ReplaceableTextFromFile(&dbgFile_), "note");
    EXPECT_STREQ(ST_ReplaceableTextFromFile(nullptr), "");
    // A debug file record whose source file is not in its .dnm.
    ST_File lost = dbgFile_;
    lost.iSourceFile = -1;
    EXPECT_STREQ(ST_ReplaceableTextFromFile(&lost), "");
    // One without a debug file.
    lost = dbgFile_;
    lost.dbg = nullptr;
    EXPECT_STREQ(ST_ReplaceableTextFromFile(&lost), "");
}
