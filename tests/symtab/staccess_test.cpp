/*
 * Checks how string handles, indexes and names resolve in a program record (STDnm) and a module
 * record (STDbg) that are built by hand in memory. The fixture links the two records to each other
 * and gives each a string table; a test then fills the further tables it needs and calls one group
 * of lookups. StMessages collects what the library reports, so a lookup is judged by its result
 * and also by whether it stayed silent. The last two tests do without the fixture: one sizes
 * tables by number, the other changes the process-wide marking bits and restores them through
 * MarkingPair.
 */
#include "symtab/core/staccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/core/stconfig.h"
#include "symtab/symbols/stvocab.h"
#include "symtab/st_messages.h"

namespace {

// A .dnm and one .dbg of its first object module, built in memory.
class Files : public ::testing::Test {
protected:
    // Strings are added before the records that name them. With "main" at offset 2 and its
    // terminator at 6, "a.o" lands at 7 and the table ends at 11 bytes.
    void SetUp() override
    {
        dnm = static_cast<STDnm *>(gen_calloc_hook(1, sizeof(STDnm)));
        STDnm_InitFields(dnm);
        dnmA = add_string(dnm, "main");      // also the shared text of the .dbg
        dnmB = add_string(dnm, "a.o");
        // Two modules, but only module 0 gets a name and a .dbg. Module 1 stays bare for the tests
        // that need a valid index with nothing behind it.
        ASSERT_EQ(STDnm_TableSizeTo(dnm, STDNM_DLO_FILES, 2), 0);
        for (int i = 0; i < 2; ++i)
            dnm->dloFiles[i].dnm = dnm;
        dnm->dloFiles[0].name = dnmB;
        dnm->dloFiles[0].iLibrary = -1;
        ASSERT_EQ(STDnm_TableSizeTo(dnm, STDNM_LABELS, 1), 0);
        dnm->linkLabels[0] = {};
        dnm->linkLabels[0].dnm = dnm;
        // Ties the label to module 0; the label's module and language are found through this
        // index.
        dnm->linkLabels[0].iDbg = 0;

        dbg = STDbg_New();
        dbg->dnm = dnm;
        dbg->iDlo = 0;
        dnm->dloFiles[0].dbg = dbg;
        // Offsets 0 and 1 hold empty texts, "x" is at 2 and "y_mangled" at 4. The array's own
        // terminator closes the last name, giving 14 bytes.
        const char own[] = "\0\0x\0y_mangled";
        ASSERT_EQ(STDbg_TableSizeTo(dbg, STDBG_STRINGS, sizeof own), 0);
        memcpy(dbg->strings, own, sizeof own);
        // Handles from 0x10000 up mean the .dnm's table, so 0x10000 + 2 reads "main". The count is
        // taken after the last add_string; taken earlier it would not cover all the names.
        dbg->dnmStringBase = 0x10000;
        dbg->numDnmStrings = static_cast<uint32_t>(dnm->stringsCount);
    }
    void TearDown() override
    {
        // The .dbg goes first, while the .dnm it points to still exists.
        STDbg_Free(dbg);
        STDnm_FreeTables(dnm);
        gen_free_hook(dnm);
    }
    // Appends the text with its terminator and answers its offset, which serves as the handle.
    static ST_Iss add_string(STDnm *d, const char *text)
    {
        // Two bytes are set aside before the first text, so no added string gets handle 0, which
        // stands for no name.
        if (d->stringsCount == 0) {
            STDnm_TableSizeTo(d, STDNM_STRINGS, 2);
        }
        // The old count is the new string's offset, so it must be read before the table grows. The
        // check below is an EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        int32_t at = d->stringsCount;
        int32_t len = static_cast<int32_t>(strlen(text)) + 1;
        EXPECT_EQ(STDnm_TableSizeTo(d, STDNM_STRINGS, at + len), 0);
        // Reads d->strings again after the resize, since growing the table may move it.
        memcpy(d->strings + at, text, static_cast<size_t>(len));
        return static_cast<ST_Iss>(at);
    }

    STDnm *dnm = nullptr;
    STDbg *dbg = nullptr;
    ST_Iss dnmA = 0, dnmB = 0;
};

TEST_F(Files, MemoryResidentHandles)
{
    StMessages msgs;
    static const char text[] = "memory text";
    ST_Iss h = ST_IssFromMemoryString(text);
    // A memory handle is the address of the text with the top bit set. The checks below compare
    // pointers, not characters: the very same text must come back.
    EXPECT_EQ(h, reinterpret_cast<uintptr_t>(text) | 0x8000000000000000ull);
    EXPECT_EQ(ST_StringFromIss(dnm, h), text);
    // A marked handle carries its own address, so it resolves even without a .dnm.
    EXPECT_EQ(ST_StringFromIss(nullptr, h), text);
    EXPECT_EQ(STDbg_StringFromIss(dbg, h), text);
    EXPECT_EQ(ST_StringFromMemoryIss(h), text);
    // Empty and null texts both collapse to handle 0, which reads back as an empty string and not
    // as null.
    EXPECT_EQ(ST_IssFromMemoryString(""), 0u);
    EXPECT_EQ(ST_IssFromMemoryString(nullptr), 0u);
    EXPECT_STREQ(ST_StringFromMemoryIss(0), "");
    EXPECT_EQ(STDnm_IssFromMemoryString(dnm, text), h);
    EXPECT_EQ(msgs.size(), 0u);

    // An unmarked value past the table collides.
    EXPECT_STREQ(ST_StringFromIss(dnm, static_cast<ST_Iss>(dnm->stringsCount)), "<BAD_ISS>");
    EXPECT_EQ(msgs.size(), 1u);
    EXPECT_NE(msgs.last().find("memory string collides with memoryResidentStringBits ("),
              std::string::npos);
    EXPECT_EQ(msgs.last().back(), '!');
    EXPECT_EQ(msgs.last_level(), 3u);
}

TEST_F(Files, DbgHandlesResolveInTheirTable)
{
    StMessages msgs;
    EXPECT_STREQ(STDbg_StringFromIss(dbg, 2), "x");
    EXPECT_STREQ(STDbg_StringFromIss(dbg, 4), "y_mangled");
    // The byte after the table is the empty text, not read.
    EXPECT_STREQ(STDbg_StringFromIss(dbg, static_cast<ST_Iss>(dbg->stringsCount)), "");
    EXPECT_STREQ(STDbg_StringFromIss(dbg, 0x10000 + dnmA), "main");
    // With the .dnm detached, a handle in its range gets a text of its own and no message, unlike
    // the bad handle further down.
    dbg->dnm = nullptr;
    EXPECT_STREQ(STDbg_StringFromIss(dbg, 0x10000 + dnmA), "<DBG_BAD_ISS_DNM_NOT_LOADED>");
    dbg->dnm = dnm;
    EXPECT_EQ(msgs.size(), 0u);
    // 0x5000 lies past the 14 bytes of the .dbg's table and below 0x10000, where the .dnm's
    // handles begin, so neither table owns it.
    EXPECT_STREQ(STDbg_StringFromIss(dbg, 0x5000), "<BAD_ISS>");
    EXPECT_EQ(msgs.size(), 1u);

    // The first old table has 5 bytes with "old" at offset 1. Until a second table is set, 0x100
    // is out of range.
    const char old1[] = "\0old", old2[] = "two";
    dbg->oldStrings = old1;
    dbg->oldStringsSize = sizeof old1;
    EXPECT_STREQ(STDbg_OldStringFromIss(dbg, 1), "old");
    EXPECT_STREQ(STDbg_OldStringFromIss(dbg, 0x100), "<DBG_BAD_OLD_ISS>");
    dbg->oldStrings2 = old2;
    // The second table covers 0x100 to 0x103, the 4 bytes of "two" with its terminator. The checks
    // that follow probe one handle past its end (0x104) and one just below its base (0xFF).
    dbg->oldStrings2Base = 0x100;
    dbg->oldStrings2Size = sizeof old2;
    EXPECT_STREQ(STDbg_OldStringFromIss(dbg, 0x100), "two");
    EXPECT_STREQ(STDbg_OldStringFromIss(dbg, 0x100 + sizeof old2), "<DBG_BAD_OLD_ISS>");
    EXPECT_STREQ(STDbg_OldStringFromIss(dbg, 0xFF), "<DBG_BAD_OLD_ISS>");
    // Both pointers refer to arrays local to this test, so they are cleared before TearDown frees
    // the .dbg.
    dbg->oldStrings = dbg->oldStrings2 = nullptr;
}

TEST_F(Files, SymbolsBuiltInMemoryResolveTheirNames)
{
    static const char memoryName[] = "in_memory";
    // The three names of this symbol take two routes: offsets 2 and 4 are in the .dbg's own table,
    // the link name is in the .dnm's.
    _ST_Sym *a = STDbg_SymAdd(dbg, 1, 6, 3);
    a->useName = 2;
    a->mangledName = 4;
    a->linkName = 0x10000 + dnmA;
    _ST_Sym *b = STDbg_SymAdd(dbg, 2, 2, 0);
    b->useName = ST_IssFromMemoryString(memoryName);
    // Forces the symbol table to grow. The pointers a and b must be fetched again by index
    // afterwards, as the old ones may dangle.
    for (int i = 0; i < 40; ++i)
        STDbg_SymAdd(dbg, 0, 4, 0);
    a = STDbg_SymFromISym(dbg, 0);  // the table has moved
    b = STDbg_SymFromISym(dbg, 1);
    ASSERT_EQ(dbg->symsCount, 42);
    EXPECT_STREQ(STDbg_StringFromIss(dbg, a->useName), "x");
    EXPECT_STREQ(STDbg_StringFromIss(dbg, a->mangledName), "y_mangled");
    EXPECT_STREQ(STDbg_StringFromIss(dbg, a->linkName), "main");
    EXPECT_STREQ(STDbg_StringFromIss(dbg, b->useName), "in_memory");
    // A fresh symbol has -1, not 0, in its index fields, because 0 is a valid index.
    EXPECT_EQ(b->index, -1);
    EXPECT_EQ(b->lifeTimeIAux, -1);
    EXPECT_EQ(b->iSym, -1);
    EXPECT_EQ(b->packPosition, 0);
    EXPECT_EQ(b->dbg, dbg);
    EXPECT_EQ(b->sc, 2);
    EXPECT_EQ(b->st, 2);
    EXPECT_EQ(STDbg_ISymFromSym(dbg, b), 1);
    EXPECT_STREQ(ST_SbFStAndStm(a->st, a->stm), "Procedure-Begin");
}

TEST_F(Files, IndexAccessorsReportBadIndexes)
{
    StMessages msgs;
    for (int i = 0; i < 3; ++i)
        STDbg_SymAdd(dbg, 0, 4, 0);
    // -1 is the ordinary "none" and gives null silently; other negative values, such as -2, are
    // reported.
    EXPECT_EQ(ST_DloFileFromIDloFile(dnm, -1), nullptr);
    EXPECT_EQ(msgs.size(), 0u);
    EXPECT_EQ(ST_DloFileFromIDloFile(dnm, -2), nullptr);
    EXPECT_EQ(msgs.last(), "<libst>: bad iDloFile (-2)");
    EXPECT_EQ(ST_DloFileFromIDloFile(dnm, 1), &dnm->dloFiles[1]);
    EXPECT_EQ(ST_DbgFromIDbg(dnm, 0), dbg);
    // Index 1 is a valid module, but no .dbg was attached to it.
    EXPECT_EQ(ST_DbgFromIDbg(dnm, 1), nullptr);
    EXPECT_EQ(ST_LinkLabelFromILinkLabel(dnm, 1), nullptr);
    EXPECT_EQ(msgs.last(), "<libst>: bad iLinkLabel (1)");

    // A skip index may equal the symbol count, because a scope that closes the table ends one past
    // the last symbol. With 3 symbols, 3 is accepted here and refused as a plain symbol index; 4
    // is refused by both.
    EXPECT_EQ(STDbg_SymSkipFromISymSkip(dbg, 3), &dbg->syms[3]);
    msgs.clear();
    EXPECT_EQ(STDbg_SymFromISym(dbg, 3), nullptr);
    EXPECT_EQ(msgs.last(), "<libst>: bad iSym (3)");
    EXPECT_EQ(STDbg_SymSkipFromISymSkip(dbg, 4), nullptr);
    EXPECT_EQ(msgs.last(), "<libst>: bad iSym (4)");
    EXPECT_EQ(STDbg_SymFromISym(nullptr, 0), nullptr);
    EXPECT_EQ(msgs.last(), "<libst>: [STDbg_SymFromISym]: null dbg!");
    msgs.clear();
    // Not every miss is reported: a line stab index outside the empty table and tree index -1 give
    // null in silence, while tree index 0 in an empty table leaves a message.
    EXPECT_EQ(STDbg_LineStabFromILineStab(dbg, 5), nullptr);
    EXPECT_EQ(STDbg_TreeFromITree(dbg, -1), nullptr);
    EXPECT_EQ(msgs.size(), 0u);
    EXPECT_EQ(STDbg_TreeFromITree(dbg, 0), nullptr);
    EXPECT_EQ(msgs.last(), "<libst>: bad iTree (0)");
    // This symbol is not an element of the table, so no index can be worked out from its address.
    _ST_Sym outside{};
    outside.iSym = -1;
    EXPECT_EQ(STDbg_ISymFromSym(dbg, &outside), -1);
    EXPECT_EQ(msgs.last(), "<libst>: bad sym");
    EXPECT_EQ(STDbg_ISymFromSym(dbg, nullptr), -1);
}

TEST_F(Files, ScopesAndAuxEntries)
{
    StMessages msgs;
    // 0 File-Begin (skip 4), 1 Proc-Begin (aux 0 -> Isym 3), 2 local, 3 End.
    _ST_Sym *s = STDbg_SymAdd(dbg, 0, ST_ST_FILE, 1);
    // For a file scope, index is itself the skip index: 4, one past the End symbol.
    s->index = 4;
    s = STDbg_SymAdd(dbg, 1, ST_ST_PROC, 3);
    // For a procedure, index is an auxiliary entry instead. Entry 0 holds 3, so the skip index
    // needs one more step than for a file.
    s->index = 0;
    STDbg_SymAdd(dbg, 0, 4, 0);
    STDbg_SymAdd(dbg, 0, ST_ST_END, 3)->index = 1;
    // Values and kinds live in two parallel tables, which must be grown together: auxTypes[i]
    // tells how auxs[i] is to be read.
    ASSERT_EQ(STDbg_TableSizeTo(dbg, STDBG_AUXS, 3), 0);
    ASSERT_EQ(STDbg_TableSizeTo(dbg, STDBG_AUX_TYPES, 3), 0);
    dbg->auxs[0] = 3;
    dbg->auxTypes[0] = ST_AT_ISYM;
    dbg->auxs[1] = 5;
    dbg->auxTypes[1] = ST_AT_DN;
    dbg->auxs[2] = 1;
    dbg->auxTypes[2] = ST_AT_DN_HIGH32;

    EXPECT_EQ(STDbg_ISymSkipFromSym(dbg, &dbg->syms[0]), 4);
    EXPECT_EQ(ST_SymAfterScopeFromSym(dbg, &dbg->syms[0]), &dbg->syms[4]);
    // The scope's last symbol is the one before the skip index: 4 - 1 = 3.
    EXPECT_EQ(ST_ScopeEndSymFromSym(dbg, &dbg->syms[0]), &dbg->syms[3]);
    EXPECT_EQ(STDbg_ISymSkipFromSym(dbg, &dbg->syms[1]), 3);
    // A symbol that opens no scope is followed simply by its neighbour.
    EXPECT_EQ(ST_SymAfterScopeFromSym(dbg, &dbg->syms[2]), &dbg->syms[3]);
    EXPECT_EQ(STDbg_BeginISymFromEndSym(dbg, &dbg->syms[3]), 1);
    EXPECT_EQ(msgs.size(), 0u);

    // Entry 1 is a Dn, not the Isym asked for. The mismatch is reported, yet the entry is still
    // returned, so null cannot be used to detect a wrong kind.
    EXPECT_EQ(STDbg_AuxFromIAux(dbg, 1, ST_AT_ISYM), &dbg->auxs[1]);
    EXPECT_EQ(msgs.last(), "<libst>: bad real aux type request (1, 4)");
    EXPECT_EQ(msgs.last_level(), 4u);
    msgs.clear();
    EXPECT_EQ(STDbg_RealIAuxFromIAux(dbg, 3), -1);
    EXPECT_EQ(msgs.last(), "<libst>: bad iAux (3)");

    int64_t v = 0;
    // At version 36 the value spans two entries, low half first: 5 and 1 give 1 * 2^32 + 5 =
    // 0x100000005. The result points at the last entry used, so a caller can go on from there.
    dbg->version = 36;
    EXPECT_EQ(STDbg_AuxDnValFromIAux(dbg, 1, &v, 1), &dbg->auxs[2]);
    EXPECT_EQ(v, 0x100000005ll);
    // At version 30 one 32-bit entry is the whole value. The last argument picks the extension: -2
    // becomes 0xFFFFFFFE with 0 and stays -2 with 1.
    dbg->version = 30;
    dbg->auxs[1] = -2;
    EXPECT_EQ(STDbg_AuxDnValFromIAux(dbg, 1, &v, 0), &dbg->auxs[1]);
    EXPECT_EQ(v, 0xFFFFFFFEll);
    EXPECT_EQ(STDbg_AuxDnValFromIAux(dbg, 1, &v, 1), &dbg->auxs[1]);
    EXPECT_EQ(v, -2);
    msgs.clear();
    // Entry 0 is an Isym, so there is no value to read: the result is null and v is set to -1
    // rather than left as it was.
    EXPECT_EQ(STDbg_AuxDnValFromIAux(dbg, 0, &v, 1), nullptr);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(msgs.last(), "<libst>: bad iAux for atDn val (0)");

    // An index map in front of the entries.
    ASSERT_EQ(STDbg_TableSizeTo(dbg, STDBG_IAUX_INDIRECTS, 1), 0);
    // Once the map exists, indexes go through it and its size is the limit. Index 0 leads to entry
    // 2, and index 1 is bad although three entries exist.
    dbg->iAuxIndirects[0] = 2;
    EXPECT_EQ(STDbg_AuxKindFromIAux(dbg, 0), ST_AT_DN_HIGH32);
    EXPECT_EQ(STDbg_RealIAuxFromIAux(dbg, 1), -1);
}

TEST_F(Files, ProceduresByISym)
{
    StMessages msgs;
    ASSERT_EQ(STDbg_TableSizeTo(dbg, STDBG_PROCS, 3), 0);
    // The lookup must also work when the procedures are not in symbol order. State 2 records that
    // finding, and lastIProc keeps the last hit as a starting point.
    int32_t unsorted[] = {5, 3, 9};
    for (int i = 0; i < 3; ++i)
        dbg->procs[i].iSym = unsorted[i];
    EXPECT_EQ(STDbg_ProcFromProcISym(dbg, 3), &dbg->procs[1]);
    EXPECT_EQ(dbg->procsSortedState, 2);
    EXPECT_EQ(dbg->lastIProc, 1);
    EXPECT_EQ(STDbg_ProcFromProcISym(dbg, 9), &dbg->procs[2]);  // the neighbour
    EXPECT_EQ(STDbg_ProcFromProcISym(dbg, -1), nullptr);
    EXPECT_EQ(msgs.size(), 0u);

    int32_t sorted[] = {3, 5, 9};
    for (int i = 0; i < 3; ++i)
        dbg->procs[i].iSym = sorted[i];
    // Both cached values describe the old order and must be reset after the table is edited by
    // hand. The next lookup then checks the order again and records state 1.
    dbg->procsSortedState = 0;
    dbg->lastIProc = -1;
    EXPECT_EQ(STDbg_ProcFromProcISym(dbg, 9), &dbg->procs[2]);
    EXPECT_EQ(dbg->procsSortedState, 1);
    EXPECT_EQ(STDbg_ProcFromProcISym(dbg, 4), nullptr);
    EXPECT_EQ(msgs.last(), "<libst>: bad proc iSym (4)");
}

TEST_F(Files, LineStabsAndFilesOfSymbols)
{
    StMessages msgs;
    ASSERT_EQ(STDbg_TableSizeTo(dbg, STDBG_LINES, 3), 0);
    for (int i = 0; i < 3; ++i) {
        // Gives each stab different links, so the records are distinct: stab 2 gets 3 and -2.
        dbg->lines[i].nextByILine = static_cast<int16_t>(i + 1);
        dbg->lines[i].prevByILine = static_cast<int16_t>(-i);
    }
    ST_Proc proc{};
    // The range begins at stab 1, so stab 0 does not belong to this procedure and its magic must
    // not match below.
    proc.iLineStab = 1;
    proc.iLineStabMax = 3;
    int32_t magic = ST_LineStabMagic(&dbg->lines[2]);
    EXPECT_EQ(STDbg_LineStabFromProcAndILineStabMagic(dbg, &proc, 0, magic), &dbg->lines[2]);
    // The terminating stab is reachable as index count.
    EXPECT_EQ(STDbg_LineStabFromILineStab(dbg, 3), &dbg->lines[3]);
    EXPECT_EQ(msgs.size(), 0u);
    // With 1 as the third argument a miss is silent; with 0, as in the next lookup, it is
    // reported.
    EXPECT_EQ(STDbg_LineStabFromProcAndILineStabMagic(dbg, &proc, 1, ST_LineStabMagic(&dbg->lines[0])),
              nullptr);
    EXPECT_EQ(msgs.size(), 0u);
    dbg->name = gen_strdup("a.dbo");
    EXPECT_EQ(STDbg_LineStabFromProcAndILineStabMagic(dbg, &proc, 0, 12345), nullptr);
    EXPECT_EQ(msgs.last(), "<libst>: bad iLineStabMagic (12345) for \"a.dbo\"");

    ASSERT_EQ(STDbg_TableSizeTo(dbg, STDBG_FILES, 2), 0);
    // A file is found by its name: symbol 0 has handle 4, like file 1, while handle 2 of symbol 1
    // matches no file.
    dbg->files[1].relName = 4;
    STDbg_SymAdd(dbg, 0, ST_ST_FILE, 1)->useName = 4;
    STDbg_SymAdd(dbg, 0, ST_ST_FILE, 1)->useName = 2;
    EXPECT_EQ(STDbg_FileFromFileISym(dbg, 0), &dbg->files[1]);
    EXPECT_EQ(STDbg_FileFromFileISym(dbg, 1), nullptr);
    EXPECT_EQ(msgs.last(), "<libst>: bad file iSym (1)");
}

TEST_F(Files, NamesAndLanguages)
{
    StMessages msgs;
    ST_DloFile *dlo = &dnm->dloFiles[0];
    EXPECT_STREQ(ST_NameFromDloFile(dlo), "a.o");
    EXPECT_STREQ(ST_NameFromDbg(dbg), "a.o");
    EXPECT_STREQ(ST_NameFromDloFile(nullptr), "");
    EXPECT_EQ(ST_DloFileFromDbg(dbg), dlo);
    EXPECT_EQ(ST_LibraryFromDloFile(dlo), nullptr);

    ST_LinkLabel *label = &dnm->linkLabels[0];
    // The two names differ on purpose, both to show which is preferred and because the language
    // checks compare them. The link name wins once set; before that the mangled name does.
    label->useName = dnmA;
    label->mangledName = dnmB;
    EXPECT_STREQ(ST_PreferredNameFromLinkLabel(label), "a.o");
    label->linkName = dnmA;
    EXPECT_STREQ(ST_PreferredNameFromLinkLabel(label), "main");
    EXPECT_EQ(ST_DloFileFromLinkLabel(label), dlo);

    dlo->language = ST_LC_C;
    EXPECT_EQ(ST_LanguageFromLinkLabel(label), ST_LC_C);
    // With this flag the names decide: a mangled name that differs from the use name means C++,
    // equal names mean C.
    dlo->flags0 = 1;
    EXPECT_EQ(ST_LanguageFromLinkLabel(label), ST_LC_CPP);
    label->mangledName = label->useName;
    EXPECT_EQ(ST_LanguageFromLinkLabel(label), ST_LC_C);

    dbg->language = ST_LC_CPP;
    ASSERT_EQ(STDbg_TableSizeTo(dbg, STDBG_PROCS, 1), 0);
    ST_Proc *proc = &dbg->procs[0];
    proc->dbg = dbg;
    proc->iFile = -1;
    proc->useName = proc->mangledName = 2;
    EXPECT_EQ(ST_LanguageFromProc(proc), ST_LC_C);  // C++ module flagged as C names
    dlo->flags0 = 0;
    EXPECT_EQ(ST_LanguageFromProc(proc), ST_LC_CPP);
    ASSERT_EQ(STDbg_TableSizeTo(dbg, STDBG_FILES, 2), 0);
    // When the .dbg has files, their language overrides its own. A procedure uses its own file,
    // and with iFile at -1 the first file answers, hence Fortran and not the C++ set above.
    dbg->files[0].language = ST_LC_FORTRAN;
    dbg->files[1].language = ST_LC_ADA;
    proc->iFile = 1;
    EXPECT_EQ(ST_FileFromProc(proc), &dbg->files[1]);
    EXPECT_EQ(ST_LanguageFromProc(proc), ST_LC_ADA);
    proc->iFile = -1;
    EXPECT_EQ(ST_LanguageFromProc(proc), ST_LC_FORTRAN);
    EXPECT_EQ(ST_LanguageFromDbg(dbg), ST_LC_FORTRAN);
    EXPECT_EQ(ST_LanguageFromSym(STDbg_SymAdd(dbg, 0, 4, 0)), ST_LC_FORTRAN);
    EXPECT_EQ(msgs.size(), 0u);

    // Only codes 1 and 4 are checked as insensitive; 99 shows that a high code counts as
    // case-sensitive.
    for (int32_t lc : {0, 3, 7, 30, 99})
        EXPECT_EQ(ST_IsCaseSensitiveLanguage(lc), 1) << lc;
    EXPECT_EQ(ST_IsCaseSensitiveLanguage(1), 0);
    EXPECT_EQ(ST_IsCaseSensitiveLanguage(4), 0);
}

// Marker and section names come from files unchecked: a value with the
// memory mark there must not be followed as an address.
TEST_F(Files, MarkerNameHandlesAreTableOffsetsOnly)
{
    StMessages msgs;
    ST_DloFile *dlo = &dnm->dloFiles[0];
    dlo->magic = dnmB;
    EXPECT_STREQ(ST_MarkerNameFromDloFile(dlo), "a.o");
    // Other lookups would take this for a marked address and follow it to 0x1000. Here it must
    // yield the bad-handle text.
    dlo->magic = 0x8000000000001000ull;
    EXPECT_STREQ(ST_MarkerNameFromDloFile(dlo), "<BAD_ISS>");
    // The offset just past the table is refused too, while STDbg_StringFromIss answers an empty
    // text at the end of its own table.
    dlo->magic = static_cast<ST_Iss>(dnm->stringsCount);
    EXPECT_STREQ(ST_MarkerNameFromDloFile(dlo), "<BAD_ISS>");
    dlo->magic = 0;
    EXPECT_STREQ(ST_MarkerNameFromDloFile(dlo), "");
}

TEST_F(Files, UpdateLinks)
{
    StMessages msgs;
    // Version 21 gives no link. Version 22 gives one only once the table is present, so both
    // reasons for -1 are tried before the real value 7.
    dnm->version = 21;
    EXPECT_EQ(ST_ILinkLabelUpdateLinkFromLinkLabel(dnm, &dnm->linkLabels[0]), -1);
    dnm->version = 22;
    EXPECT_EQ(ST_ILinkLabelUpdateLinkFromLinkLabel(dnm, &dnm->linkLabels[0]), -1);
    ASSERT_EQ(STDnm_TableSizeTo(dnm, STDNM_LABEL_UPDATE_LINKS, 1), 0);
    dnm->labelUpdateLinks[0] = 7;
    EXPECT_EQ(ST_ILinkLabelUpdateLinkFromLinkLabel(dnm, &dnm->linkLabels[0]), 7);
    EXPECT_EQ(msgs.size(), 0u);
    // The base is subtracted from the module's index: 0 - 5 = -5, which is out of range.
    dnm->iDloFileUpdateLinkBase = 5;
    EXPECT_EQ(ST_IDloFileUpdateLinkFromDloFile(dnm, &dnm->dloFiles[0]), -1);
    EXPECT_EQ(msgs.last(), "<libst>: bad iDloFileUpdateLink (-5)");
    EXPECT_EQ(ST_LastUpdateFromDnm(dnm), nullptr);
}

TEST(StRecords, TableSchema)
{
    STDnm *dnm = static_cast<STDnm *>(gen_calloc_hook(1, sizeof(STDnm)));
    // Zeroed memory alone is not enough, since some fields, such as iDnm, must start at -1.
    STDnm_InitFields(dnm);
    EXPECT_EQ(dnm->iDnm, -1);
    EXPECT_STREQ(STDnm_TableName(dnm, 7), "Labels");
    // Number 36 names no table. Name, entry size and resize each refuse it in their own way,
    // without touching the record.
    EXPECT_STREQ(STDnm_TableName(dnm, 36), "Unknown");
    EXPECT_EQ(STDnm_TableEntrySize(dnm, 36), -1);
    EXPECT_EQ(STDnm_TableEntrySize(dnm, 0), 1);
    EXPECT_EQ(STDnm_TableEntrySize(dnm, 33), 8);
    EXPECT_EQ(STDnm_TableCountSlot(dnm, 7), &dnm->linkLabelsCount);
    EXPECT_EQ(STDnm_TablePointerSlot(dnm, 19), reinterpret_cast<void **>(&dnm->labelUpdateLinks));
    EXPECT_EQ(STDnm_TableSizeTo(dnm, 36, 1), -1);
    EXPECT_EQ(STDnm_TableSizeTo(dnm, 9, 3), 0);
    // A mark in the last of 3 entries shows that growing to 100 keeps old contents, and entry 99
    // shows that new ones are zeroed.
    dnm->labelsByUseName[2] = 11;
    EXPECT_EQ(STDnm_TableSizeTo(dnm, 9, 100), 0);
    EXPECT_EQ(dnm->labelsByUseName[2], 11);
    EXPECT_EQ(dnm->labelsByUseName[99], 0);
    EXPECT_EQ(dnm->labelsByUseNameCount, 100);
    STDnm_FreeTables(dnm);
    gen_free_hook(dnm);
}

}  // namespace

namespace {

// Restores the process-wide marking pair.
class MarkingPair {
public:
    // Copies the pair as it is now, so an object must be made before the first change.
    MarkingPair() : mask_(memoryResidentStringBits), check_(memoryResidentCheckBits) {}
    ~MarkingPair() { ST_SetMemoryResidentStringBits(mask_, check_); }

private:
    uint64_t mask_, check_;
};

TEST(StMarking, SampleAddressesKeepTheTopBit)
{
    EXPECT_EQ(ST_InitMemoryResidentStringBits(), 0);
    EXPECT_EQ(memoryResidentStringBits, 0x8000000000000000ull);
    EXPECT_EQ(memoryResidentCheckBits, 0u);

    // Placed after the init call, so what comes back at the end of the test is the standard pair
    // that the other tests rely on.
    MarkingPair restore;
    StMessages msgs;
    static const char text[] = "plain";
    // Without a mask every handle that is not an offset is a plain address.
    ST_SetMemoryResidentStringBits(0, 0);
    ST_Iss h = ST_IssFromMemoryString(text);
    EXPECT_EQ(h, reinterpret_cast<uintptr_t>(text));
    EXPECT_EQ(ST_StringFromIss(nullptr, h), text);
    // With a check pair, an address carrying both bits stays as it is and
    // one carrying the mask alone collides.
    ST_SetMemoryResidentStringBits(0x8000000000000000ull, 0x4000000000000000ull);
    // Only pointer values are compared; the address is made up and must not be read.
    EXPECT_EQ(ST_StringFromMemoryIss(0xC000000000001000ull),
              reinterpret_cast<const char *>(0xC000000000001000ull));
    EXPECT_EQ(msgs.size(), 0u);
    uint64_t marked = 0;
    // Marking sets the mask bit: 0x1000 becomes 0x8000000000001000. An address that already has
    // the mask bit or the check bit is refused, because its handle could not be told from another
    // one.
    EXPECT_TRUE(ST_MarkMemoryAddress(0x1000, &marked));
    EXPECT_EQ(marked, 0x8000000000001000ull);
    EXPECT_FALSE(ST_MarkMemoryAddress(0x8000000000001000ull, &marked));
    EXPECT_FALSE(ST_MarkMemoryAddress(0x4000000000001000ull, &marked));
    EXPECT_STREQ(ST_StringFromMemoryIss(0x4000000000001000ull), "<BAD_ISS>");
    EXPECT_EQ(msgs.size(), 1u);
}

}  // namespace
