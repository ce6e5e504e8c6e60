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
#include "symtab/st_messages.h"
#include "symtab/staccess.h"
#include "symtab/stdloload.h"
#include "symtab/stdnm.h"
#include "symtab/stframe.h"
#include "symtab/stlookup.h"
#include "symtab/stscope.h"
#include "symtab/stsymtab.h"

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
