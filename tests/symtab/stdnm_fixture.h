// Program symbol file records filled with random but consistent values
// (handles inside the Strings table, indexes inside their tables), and what
// a reader must give back for them at a given format version.
#ifndef OSTRIX_TESTS_SYMTAB_STDNM_FIXTURE_H
#define OSTRIX_TESTS_SYMTAB_STDNM_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/files/stdnm.h"
#include "target/records/gadr.h"

namespace stdnm_fixture {

// A record as the writer takes it: allocated, named by path.
inline STDnm *new_record(uint32_t version, const std::string &path)
{
    // The memory is zeroed, so table pointers and counts start out empty. The caller owns the
    // record.
    STDnm *d = static_cast<STDnm *>(gen_calloc_hook(1, sizeof(STDnm)));
    d->allocated = 1;
    d->refCount = 1;
    d->version = version;
    // Path and name get separate copies even though the text is equal, because the record owns
    // each string on its own.
    d->path = gen_strdup(path.c_str());
    d->name = gen_strdup(path.c_str());
    d->addressMode = GADR_MODE_32BIT;
    d->textUnitBytes = d->dataUnitBytes = 1;
    // All ones, not zero, is the value these two fields have when nothing is stored;
    // apply_version_defaults uses the same for versions before 31. The invalid second address
    // likewise matches the default before version 13.
    d->valueS = d->valueT = ~0u;
    gadr_set_invalid(d->secondAddress);
    STDnm_InitFields(d);
    STDnm_ClearLookupCaches(d);
    return d;
}

// Sizes a table by its number and returns its storage as T. Nothing checks T against the table
// number, so the caller has to pair them correctly. The count is set as well, which the index
// tables at the end of random_record depend on.
template <class T>
T *size_table(STDnm *d, int32_t table, int32_t n)
{
    EXPECT_EQ(STDnm_TableSizeTo(d, table, n), 0);
    return static_cast<T *>(*STDnm_TablePointerSlot(d, table));
}

// Fills every table with random values that pass the checks.
inline STDnm *random_record(uint32_t version, uint32_t seed, const std::string &path)
{
    std::mt19937 rng(seed);
    // Both ends are included, so a range over indexes has to end at count - 1. The int64_t type
    // lets the full unsigned 32-bit range be drawn without overflow.
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    STDnm *d = new_record(version, path);
    d->magic = gen_strdup("prog.o:1234");
    d->magic2 = gen_strdup("second");
    d->updateMagic = gen_strdup("upd");
    d->updateOrigMagic = gen_strdup("orig");
    d->endianFlag = static_cast<uint8_t>(pick(0, 1));
    d->runTimeRelocation = static_cast<uint8_t>(pick(0, 3));
    d->flagByteA = static_cast<uint8_t>(pick(0, 255));
    d->updateFlag = static_cast<uint8_t>(pick(0, 1));
    d->selfUpdate = static_cast<uint8_t>(pick(0, 1));
    gadr_from_u32(d->firstAddress, static_cast<uint32_t>(pick(0, 0x7FFFFFFF)));
    gadr_from_u32(d->secondAddress, static_cast<uint32_t>(pick(0, 0x7FFFFFFF)));
    d->flagByteD = static_cast<uint8_t>(pick(0, 255));
    d->objectModuleFormat = static_cast<uint8_t>(pick(0, 3));
    d->objectModuleType = static_cast<uint8_t>(pick(0, 3));
    d->flagByteE = static_cast<uint8_t>(pick(0, 255));
    d->headerSectionsOverlap = static_cast<uint8_t>(pick(0, 1));
    d->flagByteF = static_cast<uint8_t>(pick(0, 255));
    d->flagByteG = static_cast<uint8_t>(pick(0, 255));
    d->labelsCarrySection = static_cast<uint8_t>(pick(0, 1));
    // A unit of 2 bytes matters beyond its own field: for versions 25 to 28 apply_version_defaults
    // derives flagByteK from it.
    const uint8_t units[3] = {1, 2, 4};
    d->textUnitBytes = units[pick(0, 2)];
    d->dataUnitBytes = units[pick(0, 2)];
    d->flagByteH = static_cast<uint8_t>(pick(0, 255));
    d->flagByteI = static_cast<uint8_t>(pick(0, 255));
    d->flagByteJ = static_cast<uint8_t>(pick(0, 255));
    d->flagByteK = static_cast<uint8_t>(pick(0, 255));
    d->cppAbiStyle = static_cast<uint8_t>(pick(0, 7));
    d->cppMangleStyle = static_cast<uint8_t>(pick(0, 6));
    d->flagByteL = static_cast<uint8_t>(pick(0, 255));
    d->execTimeStamp = static_cast<uint32_t>(pick(0, 0x7FFFFFFF));
    d->iLinkLabelUpdateLinkBase = static_cast<int32_t>(pick(0, 100));
    d->iDloFileUpdateLinkBase = static_cast<int32_t>(pick(0, 100));
    d->headerLeadingCodeLabels = static_cast<uint32_t>(pick(0, 5));
    d->encodingType = static_cast<uint8_t>(pick(0, 1));
    d->headerFlags = static_cast<uint8_t>(pick(0, 0x7F));
    d->flagByteQ = static_cast<uint8_t>(pick(0, 255));
    d->flagByteR = static_cast<uint8_t>(pick(0, 255));
    d->valueS = static_cast<uint32_t>(pick(0, 0xFFFFFFFF));
    d->valueT = static_cast<uint32_t>(pick(0, 0xFFFFFFFF));

    // Strings: names at known offsets, the rest zeros.
    const int32_t nStrings = 256;
    char *s = size_table<char>(d, STDNM_STRINGS, nStrings);
    // Offset 0 is left as a zero byte, so handle 0 is the empty string.
    int32_t at = 1;
    // A name has at most ten letters. The last possible start is 243, which puts its final letter
    // at 252 and its terminator at 253, inside the 256 bytes.
    while (at + 12 < nStrings) {
        int32_t len = static_cast<int32_t>(pick(1, 10));
        for (int32_t k = 0; k < len; ++k)
            s[at + k] = static_cast<char>('a' + pick(0, 25));
        at += len + 1;
    }
    // A handle may fall in the middle of a name or on a zero byte. Either way it reads as a
    // terminated string, because the end of the table is zero.
    auto iss = [&] { return static_cast<ST_Iss>(pick(0, nStrings - 1)); };
    auto u32 = [&] { return static_cast<uint32_t>(pick(0, 0xFFFFFFFF)); };
    auto u8 = [&] { return static_cast<uint8_t>(pick(0, 255)); };
    // The upper limit for time stamps is the current time, so they can differ between two runs
    // with the same seed.
    const int64_t now = static_cast<int64_t>(time(nullptr));
    // Includes 31 and 255, the defaults that older versions give to modules and to source files,
    // so stored and defaulted values can coincide.
    const uint8_t languages[] = {0, 3, 16, 30, 31, 255};
    auto lang = [&] { return languages[pick(0, 5)]; };

    // The counts are drawn before any table is filled, because records refer to tables that come
    // later: modules, for example, index files and libraries. None is zero, so a range such as 0
    // to count - 1 is valid.
    const int32_t nSections = static_cast<int32_t>(pick(2, 5)), nDlo = static_cast<int32_t>(pick(2, 5)),
                  nFiles = static_cast<int32_t>(pick(2, 5)), nLabels = static_cast<int32_t>(pick(3, 7)),
                  nTypes = static_cast<int32_t>(pick(2, 5)), nLibs = static_cast<int32_t>(pick(1, 3)),
                  nStubs = static_cast<int32_t>(pick(1, 4)), nHash = static_cast<int32_t>(pick(1, 4));

    ST_Section *sec = size_table<ST_Section>(d, STDNM_SECTIONS, nSections);
    // Sections ascend and do not overlap. With a drawn length of 0x200 the first runs from 0x1000
    // to 0x1200 and the next starts at 0x1210.
    uint32_t start = 0x1000;
    for (int32_t k = 0; k < nSections; ++k) {
        ST_Section &x = sec[k];
        x.name = iss();
        x.name2 = iss();
        gadr_from_u32(x.start, start);
        start += static_cast<uint32_t>(pick(0x10, 0x1000));
        gadr_from_u32(x.end, start);
        start += 0x10;
        // The random upper half shows whether a reader cuts the value: versions before 40 keep the
        // lower 32 bits of value1.
        x.value1 = (static_cast<uint64_t>(u32()) << 32) | u32();
        x.value2 = (static_cast<uint64_t>(u32()) << 32) | u32();
        x.svalue = static_cast<int32_t>(u32());
        x.uvalue = u32();
        x.iSection = static_cast<int32_t>(pick(-1, 50));
        x.indexB = static_cast<int32_t>(pick(-1, 50));
        x.indexC = static_cast<int32_t>(pick(-1, 50));
        x.sc = static_cast<uint8_t>(pick(0, 42));
        x.flags = static_cast<uint16_t>(pick(0, 0x3FF));
        // Records carry a pointer back to the file record that owns them. It differs between two
        // equal files, so expect_same_records adjusts it before comparing.
        x.dnm = d;
    }
    ST_DloFile *dlo = size_table<ST_DloFile>(d, STDNM_DLO_FILES, nDlo);
    for (int32_t k = 0; k < nDlo; ++k) {
        ST_DloFile &x = dlo[k];
        x.name = iss();
        x.baseName = iss();
        x.path = iss();
        x.magic = iss();
        x.replacedMagic = iss();
        // References are either -1 for none or an index inside the target table.
        x.iTopLevelSourceFile = static_cast<int32_t>(pick(-1, nFiles - 1));
        x.iLibrary = static_cast<int32_t>(pick(-1, nLibs - 1));
        x.objectFileBaseName = iss();
        x.timeStamp = static_cast<int32_t>(pick(0, now));
        // Offsets reach past 4 GB, with up to 3 in the upper half, so that the cut to 32 bits
        // before version 40 makes a difference.
        x.dlaOffset = (static_cast<uint64_t>(pick(0, 3)) << 32) | u32();
        x.language = lang();
        // The twelve flag bits include bits 32 and 512, which apply_version_defaults recomputes
        // from other bits for older versions.
        STDnm_SetDloFileFlags(&x, static_cast<uint32_t>(pick(0, 0xFFF)));
        x.dnm = d;
    }
    ST_SourceFile *files = size_table<ST_SourceFile>(d, STDNM_FILES, nFiles);
    for (int32_t k = 0; k < nFiles; ++k) {
        ST_SourceFile &x = files[k];
        x.baseName = iss();
        x.relName = iss();
        x.fullName = iss();
        x.index = static_cast<int32_t>(pick(-1, 100));
        x.value = static_cast<int32_t>(u32());
        x.iDbg = static_cast<int32_t>(pick(-1, nDlo - 1));
        x.iFile = static_cast<int32_t>(pick(-1, 20));
        x.language = lang();
        x.byte2 = u8();
        x.flags = static_cast<uint8_t>(pick(0, 15));
        x.dnm = d;
    }
    ST_LinkLabel *labels = size_table<ST_LinkLabel>(d, STDNM_LABELS, nLabels);
    for (int32_t k = 0; k < nLabels; ++k) {
        ST_LinkLabel &x = labels[k];
        x.useName = iss();
        x.mangledName = iss();
        x.linkName = iss();
        x.iDbg = static_cast<int32_t>(pick(-1, nDlo - 1));
        x.iSym = static_cast<int32_t>(pick(-1, 1000));
        x.iSourceFile = static_cast<int32_t>(pick(-1, nFiles - 1));
        x.iSection = static_cast<int32_t>(pick(-1, nSections - 1));
        gadr_from_u32(x.address, u32());
        x.size = pick(0, 0x7FFFFFFF);
        x.sc = static_cast<uint8_t>(pick(0, 42));
        x.llc = static_cast<uint8_t>(pick(0, 22));
        x.byte3 = u8();
        // Twenty-five flag bits are drawn; versions before 16 keep the lower eight.
        STDnm_SetLinkLabelFlags(&x, static_cast<uint32_t>(pick(0, 0x1FFFFFF)));
        x.dnm = d;
    }
    ST_Type *types = size_table<ST_Type>(d, STDNM_TYPES, nTypes);
    for (int32_t k = 0; k < nTypes; ++k) {
        ST_Type &x = types[k];
        x.useName = iss();
        x.mangledName = iss();
        // The range is 0 to nDlo here and for header symbols, while files and labels use -1 to
        // nDlo - 1.
        x.iDbg = static_cast<int32_t>(pick(0, nDlo));
        x.iSym = static_cast<int32_t>(pick(0, 1000));
        x.size = pick(0, 0x7FFFFFFF);
        x.stm = static_cast<uint8_t>(pick(0, 28));
        x.flags = static_cast<uint8_t>(pick(0, 15));
        x.dnm = d;
    }
    ST_UnqualifiedMember *um = size_table<ST_UnqualifiedMember>(d, STDNM_UNQUALIFIED_MEMBERS, 3);
    for (int32_t k = 0; k < 3; ++k) {
        um[k].useName = iss();
        um[k].iUserType = static_cast<int32_t>(pick(0, nTypes - 1));
        // The field is 16 bits wide and signed, so the upper bound has to stay below 32768.
        um[k].iSymMember = static_cast<int16_t>(pick(0, 30000));
        um[k].dnm = d;
    }
    ST_Library *libs = size_table<ST_Library>(d, STDNM_LIBRARIES, nLibs);
    for (int32_t k = 0; k < nLibs; ++k) {
        libs[k].name = iss();
        libs[k].baseName = iss();
        libs[k].dnm = d;
    }
    ST_UpdateInfo *up = size_table<ST_UpdateInfo>(d, STDNM_UPDATES, 2);
    for (int32_t k = 0; k < 2; ++k) {
        up[k].baseName = iss();
        up[k].magic = iss();
        up[k].updateMagic = iss();
        up[k].updateOrigMagic = iss();
        up[k].modificationTime = static_cast<int32_t>(pick(0, now));
        up[k].iDloFileBase = static_cast<int32_t>(pick(0, nDlo - 1));
        up[k].iLinkLabelBase = static_cast<int32_t>(pick(0, nLabels - 1));
        up[k].iLibraryBase = static_cast<int32_t>(pick(0, nLibs - 1));
        up[k].dnm = d;
    }
    ST_LinkAgainst *la = size_table<ST_LinkAgainst>(d, STDNM_LINKED_AGAINSTS, 2);
    for (int32_t k = 0; k < 2; ++k) {
        la[k].execBaseName = iss();
        la[k].execRelName = iss();
        la[k].execFullName = iss();
        la[k].magic = iss();
        la[k].dnm = d;
    }
    ST_LinkageStub *stubs = size_table<ST_LinkageStub>(d, STDNM_STUBS, nStubs);
    for (int32_t k = 0; k < nStubs; ++k) {
        stubs[k].linkName = iss();
        stubs[k].iSection = static_cast<int32_t>(pick(-1, nSections - 1));
        gadr_from_u32(stubs[k].address, u32());
        stubs[k].size = static_cast<int32_t>(pick(0, 1000));
        stubs[k].dnm = d;
    }
    ST_Attribute *attr = size_table<ST_Attribute>(d, STDNM_ATTRIBUTES, 3);
    for (int32_t k = 0; k < 3; ++k) {
        attr[k].name = iss();
        attr[k].value = iss();
    }
    // A bucket holds the index of a define to start from, or -1 when it is empty.
    int32_t *buckets = size_table<int32_t>(d, STDNM_HASH_DEFINE_HASHS, 4);
    for (int32_t k = 0; k < 4; ++k)
        buckets[k] = static_cast<int32_t>(pick(-1, nHash - 1));
    ST_HashDefine *hd = size_table<ST_HashDefine>(d, STDNM_HASH_DEFINES, nHash);
    for (int32_t k = 0; k < nHash; ++k) {
        hd[k].name = iss();
        hd[k].value = iss();
        hd[k].iFile = static_cast<int32_t>(pick(-1, 20));
        hd[k].iLine = static_cast<int32_t>(pick(-1, 2000));
        hd[k].iCol = static_cast<int32_t>(pick(-1, 80));
        // iPrev is smaller than the record's own index, and record 0 can get only -1. Following
        // the links therefore goes steadily down and ends; a cycle cannot arise.
        hd[k].iPrev = static_cast<int32_t>(pick(-1, k - 1));
        hd[k].dnm = d;
    }
    ST_TraceRegion *tr = size_table<ST_TraceRegion>(d, STDNM_TRACE_REGIONS, 2);
    for (int32_t k = 0; k < 2; ++k) {
        gadr_from_u32(tr[k].address, static_cast<uint32_t>(pick(0, 0x7FFFFFFF)));
        tr[k].size = static_cast<int32_t>(pick(0, 1000));
        tr[k].kind = static_cast<uint8_t>(pick(0, 10));
    }
    ST_HeaderSymbol *hs = size_table<ST_HeaderSymbol>(d, STDNM_HEADER_SYMBOLS, 2);
    for (int32_t k = 0; k < 2; ++k) {
        hs[k].iSourceFile = static_cast<int32_t>(pick(0, nFiles - 1));
        hs[k].iLine = static_cast<int32_t>(pick(0, 1000));
        hs[k].iDbg = static_cast<int32_t>(pick(0, nDlo));
    }
    // Index tables: permutations of their base tables.
    struct Index {
        int32_t table;
        int32_t base;
    };
    // Each pair gives an index table and the table it orders: {4, 3} makes table 4 a permutation
    // of the records of table 3.
    const Index indexes[] = {{4, 3}, {5, 3}, {6, 3}, {8, 7}, {9, 7}, {10, 7}, {11, 7}, {13, 12}, {16, 7}, {17, 2},
                             {18, 2}, {19, 7}, {21, 7}, {22, 7}, {23, 7}, {25, 24}, {26, 24}, {28, 12}, {29, 1}};
    for (const Index &ix : indexes) {
        // The size comes from the base table's count, so this loop has to run after the base
        // tables are filled.
        int32_t n = *STDnm_TableCountSlot(d, ix.base);
        int32_t *e = size_table<int32_t>(d, ix.table, n);
        for (int32_t k = 0; k < n; ++k)
            e[k] = k;
        // Filling with 0 to n - 1 and then shuffling keeps each index valid and present once, in
        // an order that a reader cannot get right by rebuilding it in sequence.
        std::shuffle(e, e + n, rng);
    }
    return d;
}

// The record a reader gives back for d written at its version: fields and
// tables the version does not store take their defaults. Changes d.
inline void apply_version_defaults(STDnm *d)
{
    // The steps below depend on their order: a default taken from another field is set after that
    // field has received its own. Moving a block can change the result for old versions.
    const uint32_t v = d->version;
    auto drop = [&](char *&s) { gen_free_and_clear(&s); };
    if (v < 16) {
        drop(d->magic);
        drop(d->updateMagic);
        d->selfUpdate = 0;
    }
    // magic2 falls back to a copy of magic, which the block above has already dropped for versions
    // before 16. Version 18 thus gives "prog.o:1234" and version 15 gives null. It is a copy
    // because both strings are freed separately.
    if (v < 20) {
        drop(d->magic2);
        d->magic2 = d->magic ? gen_strdup(d->magic) : nullptr;
    }
    // Same pattern as magic2: version 20 gives a copy of updateMagic, "upd", and version 15 gives
    // null.
    if (v < 21) {
        drop(d->updateOrigMagic);
        d->updateOrigMagic = d->updateMagic ? gen_strdup(d->updateMagic) : nullptr;
    }
    if (v < 13)
        gadr_set_invalid(d->secondAddress);
    if (v < 19)
        d->flagByteD = d->objectModuleFormat = d->objectModuleType = d->flagByteE = 0;
    if (v < 25) {
        d->headerSectionsOverlap = d->flagByteF = d->flagByteG = d->labelsCarrySection = 0;
        d->flagByteH = d->flagByteI = d->flagByteJ = 0;
        d->textUnitBytes = d->dataUnitBytes = 1;
    }
    if (v < 29) {
        // Has to follow the version 25 block. Before version 25 the unit was just reset to 1, so
        // the result is 0; for versions 25 to 28 a stored unit of 2 gives 1.
        d->flagByteK = d->textUnitBytes == 2 ? 1 : 0;
        d->cppAbiStyle = d->cppMangleStyle = d->flagByteL = 0;
    }
    if (v < 22)
        d->iLinkLabelUpdateLinkBase = d->iDloFileUpdateLinkBase = 0;
    if (v < 31) {
        d->headerLeadingCodeLabels = 0;
        d->encodingType = 0;
        d->headerFlags = 0;
        d->flagByteQ = d->flagByteR = 0;
        d->valueS = d->valueT = ~0u;
    }
    // The expected count is the full number of tables, even for a version that stores fewer. The
    // field lies in the byte range that expect_same_records compares.
    d->numTables = ST_DNM_NUM_TABLES;
    d->sectionsOverlap = v >= 25 ? d->headerSectionsOverlap : 0;
    d->leadingCodeLabels = v >= 31 ? d->headerLeadingCodeLabels : 0;
    for (int32_t i = 0; i < ST_DNM_NUM_TABLES; ++i) {
        // Header symbols need version 42 at least, whatever first version the table list gives for
        // them.
        bool stored = v >= STDnm_TableFirstVersion(i) && !(i == STDNM_HEADER_SYMBOLS && v < 42);
        if (!stored)
            STDnm_FreeTable(d, i);
    }
    // Keeps what a 32-bit field can hold: 0x200001000 becomes 0x1000.
    auto low32 = [](uint64_t x) { return x & 0xFFFFFFFFull; };
    for (int32_t k = 0; k < d->sectionsCount; ++k) {
        ST_Section &x = d->sections[k];
        if (v < 40)
            x.value1 = low32(x.value1);
        if (v < 24)
            x.iSection = x.indexB = -1;
        // The cut to eight flag bits comes before the version 23 step, which rebuilds some of
        // these bits.
        if (v < 30) {
            x.indexC = -1;
            x.flags &= 0xFF;
        }
        // value2 has three cases: zero before version 34, the lower half for versions 34 to 39,
        // and the full value from 40 on.
        if (v < 34) {
            x.value2 = 0;
            x.uvalue = 0;
        } else if (v < 40) {
            x.value2 = low32(x.value2);
        }
        if (v < 23) {
            bool f1 = x.flags & 2;
            // Clears bits 8, 16, 32 and 64, which are then worked out from sc. Bit 2 is not among
            // them and feeds bit 16 when sc is 1. For example, sc 1 with flags 2 gives 2 + 8 + 16
            // + 32 = 58, sc 5 with flags 0 gives 16 + 64 = 80, and sc 16 with flags 0 gives 32.
            uint16_t f = x.flags & ~0x78u;
            if (x.sc == 1)
                f |= 8;
            if (x.sc == 16 ? false : x.sc == 1 ? f1 : true)
                f |= 16;
            if (x.sc != 3 && x.sc != 5)
                f |= 32;
            if (x.sc == 5)
                f |= 64;
            x.flags = f;
        }
    }
    for (int32_t k = 0; k < d->dloFilesCount; ++k) {
        ST_DloFile &x = d->dloFiles[k];
        if (v < 11) {
            // The default here is 0, not the -1 that means no reference in other index fields.
            x.iTopLevelSourceFile = 0;
            x.objectFileBaseName = 0;
        }
        if (v < 40)
            x.dlaOffset = low32(x.dlaOffset);
        if (v < 19)
            x.language = 31;
        // The three steps on w build on each other. Before version 13 all bits are cleared first;
        // bit 32 then becomes the inverse of bit 1 and bit 512 a copy of bit 256, so the result is
        // 32. At version 20 only the last step applies, and 0x100 becomes 0x300.
        uint32_t w = STDnm_DloFileFlags(&x);
        if (v < 13) {
            x.iLibrary = -1;
            w = 0;
        }
        if (v < 17)
            w = (w & ~32u) | ((~w & 1u) << 5);
        if (v < 43)
            w = (w & ~512u) | (((w >> 8) & 1u) << 9);
        STDnm_SetDloFileFlags(&x, w);
    }
    for (int32_t k = 0; k < d->sourceFilesCount; ++k) {
        ST_SourceFile &x = d->sourceFiles[k];
        if (v < 15) {
            x.language = 255;
            x.byte2 = 0;
        }
        if (v < 17)
            x.flags = 0;
    }
    for (int32_t k = 0; k < d->linkLabelsCount; ++k) {
        ST_LinkLabel &x = d->linkLabels[k];
        // A label's section survives only when the version is 25 or later and the header says that
        // labels carry one; both conditions are needed.
        if (!(v >= 25 && d->labelsCarrySection))
            x.iSection = -1;
        if (v < 14)
            x.iSourceFile = -1;
        if (v < 16)
            STDnm_SetLinkLabelFlags(&x, STDnm_LinkLabelFlags(&x) & 0xFF);
    }
    for (int32_t k = 0; k < d->typesCount; ++k) {
        ST_Type &x = d->types[k];
        if (v < 33)
            x.size = 0;
        if (v < 18)
            x.flags = 0;
    }
    for (int32_t k = 0; k < d->updatesCount; ++k)
        if (v < 21)
            d->updates[k].updateOrigMagic = d->updates[k].updateMagic;
    for (int32_t k = 0; k < d->hashDefinesCount; ++k)
        d->hashDefines[k].fromDnm = 1;
}

// Field-by-field equality of two records' headers and tables; the back
// pointers are compared as "set to their own record".
inline void expect_same_records(STDnm *want, STDnm *got)
{
    EXPECT_EQ(got->version, want->version);
    // These strings are compared by content, since each record owns its own copies. EXPECT_STREQ
    // accepts two nulls as equal and reports a null against a string, which the older versions
    // need.
    EXPECT_STREQ(got->magic, want->magic);
    EXPECT_STREQ(got->magic2, want->magic2);
    EXPECT_STREQ(got->updateMagic, want->updateMagic);
    EXPECT_STREQ(got->updateOrigMagic, want->updateOrigMagic);
    // The header's bytes from the address mode to numTables.
    const size_t from = offsetof(STDnm, addressMode), to = offsetof(STDnm, tables);
    EXPECT_EQ(memcmp(reinterpret_cast<const char *>(want) + from, reinterpret_cast<const char *>(got) + from,
                     to - from),
              0);
    EXPECT_EQ(got->sectionsOverlap, want->sectionsOverlap);
    EXPECT_EQ(got->leadingCodeLabels, want->leadingCodeLabels);
    for (int32_t i = 0; i < ST_DNM_NUM_TABLES; ++i) {
        SCOPED_TRACE(STDnm_TableName(nullptr, i));
        int32_t n = *STDnm_TableCountSlot(want, i);
        // ASSERT leaves the function on unequal counts, because the record loop would otherwise
        // read past the end of the shorter table.
        ASSERT_EQ(*STDnm_TableCountSlot(got, i), n);
        // An empty table may have no storage, so its pointers are not touched.
        if (n == 0)
            continue;
        size_t size = static_cast<size_t>(STDnm_TableEntrySize(nullptr, i));
        char *a = static_cast<char *>(*STDnm_TablePointerSlot(want, i));
        char *b = static_cast<char *>(*STDnm_TablePointerSlot(got, i));
        for (int32_t k = 0; k < n; ++k) {
            // A copy of the expected record, so that adjusting its back pointers does not alter
            // want.
            std::vector<char> x(a + k * size, a + (k + 1) * size);
            // Back pointers: whatever the record type, they point at their
            // record; make the expected copy say so.
            for (size_t off = 0; off + sizeof(STDnm *) <= size; off += alignof(STDnm *)) {
                STDnm *p;
                memcpy(&p, x.data() + off, sizeof p);
                // Pointers to want are replaced by got before the comparison. A record in got
                // whose back pointer is null or names another file record therefore still shows up
                // as a difference.
                if (p == want)
                    memcpy(x.data() + off, &got, sizeof got);
            }
            EXPECT_EQ(memcmp(x.data(), b + k * size, size), 0) << "record " << k;
        }
    }
}

}  // namespace stdnm_fixture

#endif  // OSTRIX_TESTS_SYMTAB_STDNM_FIXTURE_H
