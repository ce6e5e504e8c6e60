// Program symbol files: round trips at every format family, version rules,
// reading failures, load configurations, checks, safe writing, growth,
// reference counts and mutated files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/gendir.h"
#include "base/gentemp.h"
#include "st_testdir.h"
#include "stdnm_fixture.h"
#include "symtab/core/stconfig.h"
#include "symtab/files/stdnm.h"
#include "symtab/core/stsymtab.h"
#include "symtab/st_messages.h"

using namespace stdnm_fixture;

namespace {

// Option number given to StOption by the growth test. With it set to 1, STDnm_TableDouble reports
// the old and new maximum of a table that grows.
enum : int32_t { OPT_REPORT_TABLE_DOUBLING = 17 };

// Reads the whole file into memory. A file that cannot be opened gives an empty vector rather than
// an error, so callers that index the result check its size first or rely on a write that has
// succeeded.
std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Replaces the whole file with b. The stream is closed when the function returns, so a reader
// started afterwards sees all the bytes.
void put_bytes(const std::string &path, const std::vector<uint8_t> &b)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Gives each test a directory of its own and one path in it. Most tests build a record for path_,
// write it, perhaps patch the bytes with file_bytes and put_bytes, and read it back. Records to be
// written must carry path_ themselves, since STDnm_Write takes the target from the record while
// the helpers look only at path_.
class DnmFileTest : public StTempDirTest {
protected:
    void SetUp() override
    {
        // The base class comes first because path_ is built from dir_.
        StTempDirTest::SetUp();
        path_ = dir_ + "/p.dnm";
    }
    void TearDown() override
    {
        // One test makes the directory read-only. Write permission is given back before the base
        // class tears down, even when that test stopped early, because entries cannot be removed
        // from a read-only directory.
        chmod(dir_.c_str(), 0700);
        StTempDirTest::TearDown();
    }

    // Writes d (then frees it) and gives the file's bytes.
    std::vector<uint8_t> write_and_free(STDnm *d)
    {
        // A failed write is recorded but does not stop the function: a fatal assertion cannot be
        // used where a value is returned. The record is freed in either case, so the caller must
        // not touch d again, and the bytes returned are then whatever stood at path_ before.
        EXPECT_EQ(STDnm_Write(d), 0);
        STDnm_Free(d);
        return file_bytes(path_);
    }

    // A minimal record with one of everything the checks look at.
    STDnm *small_record(uint32_t version) { return random_record(version, 7, path_); }

    std::string path_;
};

}  // namespace

// Covers 54 combinations: nine versions, three seeds and compression on or off. Each goes through
// three writes and two reads, comparing records after each read and bytes after the last write.
TEST_F(DnmFileTest, RoundTripAtEveryFormatFamily)
{
    for (uint32_t version : {44u, 43u, 40u, 35u, 31u, 25u, 22u, 16u, 10u}) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            for (int32_t compress : {1, 0}) {
                SCOPED_TRACE("version " + std::to_string(version) + " seed " + std::to_string(seed) +
                             " compress " + std::to_string(compress));
                // Stays in scope to the end of the loop body, so the setting covers all the writes
                // and reads of one combination.
                StOption c(ST_OPT_COMPRESS, compress);
                StMessages m;
                STDnm *written = random_record(version, seed, path_);
                ASSERT_EQ(STDnm_Write(written), 0);
                STDnm *got = STDnm_Read(nullptr, nullptr, path_.c_str(), 1);
                ASSERT_NE(got, nullptr) << m.last();
                // Brings the record in memory to what a reader of this version gives back. It must
                // follow the write, so that the file is made from the unadjusted record, and
                // precede the comparison.
                apply_version_defaults(written);
                expect_same_records(written, got);
                EXPECT_EQ(got->refCount, 1);
                EXPECT_EQ(got->iDnm, -1);
                // Written again and read back, the file is stable (the first
                // write may carry bits that the version does not keep).
                ASSERT_EQ(STDnm_Write(got), 0);
                // The bytes must be taken now, because writing the third record below replaces the
                // same file.
                std::vector<uint8_t> second = file_bytes(path_);
                STDnm *again = STDnm_Read(nullptr, nullptr, path_.c_str(), 1);
                ASSERT_NE(again, nullptr);
                expect_same_records(got, again);
                ASSERT_EQ(STDnm_Write(again), 0);
                EXPECT_EQ(file_bytes(path_), second);
                STDnm_Free(again);
                STDnm_Free(written);
                STDnm_Free(got);
            }
        }
    }
}

TEST_F(DnmFileTest, FileStartsWithContainerHeaderAndNoTemporaryRemains)
{
    std::vector<uint8_t> b = write_and_free(small_record(43));
    // Fatal on purpose: std::equal below reads twelve bytes from b without knowing where b ends.
    ASSERT_GE(b.size(), 12u);
    const uint8_t start[12] = {0x7F, 0x51, 0x56, 0x58, 0, 0, 0, 1, 0, 0, 0, 3};
    EXPECT_TRUE(std::equal(start, start + 12, b.begin()));
    char **names = nullptr;
    // The directory was empty before the write, so the single entry must be the symbol file. The
    // caller owns both the name strings and the array, and frees the strings first.
    int32_t n = gen_dir_list(dir_.c_str(), &names);
    EXPECT_EQ(n, 1);
    for (int32_t k = 0; k < n; ++k) {
        std::string name = names[k];
        EXPECT_EQ(name.find(".dnmtmp"), std::string::npos) << name;
        gen_free_hook(names[k]);
    }
    gen_free_hook(names);
}

TEST_F(DnmFileTest, WriteIntoReadOnlyDirectoryKeepsOldFileAndLeavesNoTemporary)
{
    // The superuser can create files in a directory without write permission, so the write would
    // succeed and the test would prove nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    std::vector<uint8_t> old = write_and_free(small_record(43));
    // Mode 0500 still allows the directory to be searched and listed, but no entry can be created
    // in it, which stops the temporary file from being made.
    chmod(dir_.c_str(), 0500);
    StMessages m;
    // A record of another version than the old file, so that an overwrite would show up in the
    // byte comparison below.
    STDnm *d = small_record(40);
    EXPECT_EQ(STDnm_Write(d), 1);
    STDnm_Free(d);
    chmod(dir_.c_str(), 0700);
    // The message names the temporary file, not the target. Only its directory and its ending are
    // checked, because the part between them is not known to the test.
    EXPECT_TRUE(has_message(m, "failed to write \"" + dir_ + "/")) << m.last();
    EXPECT_TRUE(has_message(m, ".dnmtmp\"")) << m.last();
    EXPECT_EQ(file_bytes(path_), old);
    char **names = nullptr;
    int32_t n = gen_dir_list(dir_.c_str(), &names);
    EXPECT_EQ(n, 1);  // the old file
    for (int32_t k = 0; k < n; ++k)
        gen_free_hook(names[k]);
    gen_free_hook(names);
}

TEST_F(DnmFileTest, FailedRenameKeepsTheTargetAndRemovesTheTemporary)
{
    // A directory in the target's place cannot be replaced by the rename.
    std::string target = dir_ + "/busy.dnm";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    STDnm *d = small_record(43);
    // The record owns its path string, so the old one is released and the new one is allocated
    // with gen_strdup rather than pointed at target's buffer.
    gen_free_hook(d->path);
    d->path = gen_strdup(target.c_str());
    StMessages m;
    EXPECT_EQ(STDnm_Write(d), 1);
    STDnm_Free(d);
    EXPECT_TRUE(has_message(m, "failed to write \"" + dir_ + "/")) << m.last();
    EXPECT_TRUE(has_message(m, ".dnmtmp\"")) << m.last();
    EXPECT_EQ(gen_isdir(target.c_str()), 1);
    char **names = nullptr;
    EXPECT_EQ(gen_dir_list(dir_.c_str(), &names), 1);
    // The list ends with a null pointer, so it can be freed without the count. The first test of
    // names covers a listing that failed and left it null.
    for (char **p = names; p && *p; ++p)
        gen_free_hook(*p);
    gen_free_hook(names);
}

TEST_F(DnmFileTest, VersionsOutsideTheReadRangeAreRefused)
{
    std::vector<uint8_t> b = write_and_free(small_record(43));
    const size_t at = GF_HEADER_SIZE + 3;  // low byte of the version
    struct Case {
        uint8_t version;
        const char *message;
        bool reads;
    };
    // The accepted range is 10 to 44. Version 44 is above the 43 that the refusal of 45 names, yet
    // it loads, with a message that it is the development version.
    const Case cases[] = {
        {9, "\"%P\" has version 9, which is no longer supported", false},
        {45, "\"%P\" has version 45, this utility only supports up to version 43", false},
        {44, "\"%P\" has version 44, which is the development version", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        std::vector<uint8_t> x = b;
        // The version is stored with its low byte last, so one byte is enough to turn 43 into 9,
        // 44 or 45. The rest of the file stays a valid version 43 body.
        x[at] = c.version;
        put_bytes(path_, x);
        StMessages m;
        STDnm *d = STDnm_Read(nullptr, nullptr, path_.c_str(), 1);
        std::string want = c.message;
        want.replace(want.find("%P"), 2, path_);
        // The program name, when there is one, takes the place of "this utility", which is 12
        // characters long. Only the version 45 text contains that phrase; for the others find
        // would give npos and replace would throw.
        if (gen_getprogname() && c.version == 45)
            want.replace(want.find("this utility"), 12, gen_getprogname());
        EXPECT_TRUE(has_message(m, want)) << m.last();
        if (c.reads) {
            EXPECT_NE(d, nullptr);
            STDnm_Free(d);
        } else {
            EXPECT_EQ(d, nullptr);
            // The position tells which stage failed: 2 for a refused version, against 1 for a file
            // that cannot be opened and 10 for a damaged end of the labels.
            EXPECT_TRUE(has_message(m, "failed while reading \"" + path_ + "\" (pos 2, errno ")) << m.last();
        }
    }
}

TEST_F(DnmFileTest, MissingFileAndDamagedLabelsReportTheirPosition)
{
    StMessages m;
    EXPECT_EQ(STDnm_Read(nullptr, nullptr, (dir_ + "/none.dnm").c_str(), 1), nullptr);
    EXPECT_TRUE(has_message(m, "(pos 1, errno " + std::to_string(ENOENT) + ")")) << m.last();

    // The end marker of the labels follows its last inline index.
    STDnm *d = small_record(43);
    ASSERT_EQ(STDnm_Write(d), 0);
    STDnm *r = STDnm_Read(nullptr, nullptr, path_.c_str(), 1);
    ASSERT_NE(r, nullptr);
    // The table offset comes from a record that was read back, since that is where the file's
    // directory has been loaded.
    uint64_t end = r->tables[STDNM_TYPES].offset;  // the labels end right before the types
    STDnm_Free(r);
    STDnm_Free(d);
    std::vector<uint8_t> b = file_bytes(path_);
    ASSERT_GT(end, 8u);
    // Inverting all eight bits changes the byte whatever it held, so the end marker can no longer
    // match.
    b[end - 1] ^= 0xFF;
    put_bytes(path_, b);
    m.clear();
    EXPECT_EQ(STDnm_Read(nullptr, nullptr, path_.c_str(), 1), nullptr);
    EXPECT_TRUE(has_message(m, "(pos 10, errno ")) << m.last();
}

// Reads one file under several configurations and compares table counts with the written record,
// which is kept alive until the end for that purpose.
TEST_F(DnmFileTest, LoadConfigurationsChooseTables)
{
    STDnm *w = small_record(43);
    ASSERT_EQ(STDnm_Write(w), 0);
    struct Case {
        int32_t configuration;
        std::vector<int32_t> loaded;
        bool unknown;
    };
    // Each list holds the table indices that must be loaded. An unknown configuration such as 9 is
    // no failure: it gives a message and loads the same two tables as configuration 2.
    const Case cases[] = {
        {4, {0, 30, 2, 17, 18}, false},
        {2, {0, 30}, false},
        {5, {0, 30, 14}, false},
        {9, {0, 30}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.configuration);
        StMessages m;
        STDnm *d = STDnm_Read(nullptr, nullptr, path_.c_str(), c.configuration);
        ASSERT_NE(d, nullptr) << m.last();
        EXPECT_EQ(has_message(m, "Unknown load configuration"), c.unknown);
        for (int32_t i = 0; i < ST_DNM_NUM_TABLES; ++i) {
            bool loaded = std::find(c.loaded.begin(), c.loaded.end(), i) != c.loaded.end();
            // A table left out must have a count of 0, not the count stored in the file, or code
            // walking the table would run over entries that were not loaded.
            EXPECT_EQ(*STDnm_TableCountSlot(d, i), loaded ? *STDnm_TableCountSlot(w, i) : 0) << i;
        }
        // The checks must also accept a record in which most tables are empty, because indices may
        // then refer to tables that are not there.
        EXPECT_EQ(STDnm_CheckSanity(d), 0);
        STDnm_Free(d);
    }
    STDnm_Free(w);
}

TEST_F(DnmFileTest, StoredBytesOfOlderVersions)
{
    // Section flags of a version 22 file come from the storage class.
    struct SectionCase {
        uint8_t sc;
        uint16_t flagsIn;
        uint16_t want;  // flags 3..6
    };
    // The last row shows that flags 3 to 6 are not kept as given: all four go in (0x78), but
    // storage class 3 gives back only flag 4. The two rows for class 1 differ in flag 1, which
    // adds flag 4 to the result.
    const SectionCase sections[] = {
        {5, 0, (1 << 4) | (1 << 6)},
        {16, 0, 1 << 5},
        {1, 2, (1 << 3) | (1 << 4) | (1 << 5)},
        {1, 0, (1 << 3) | (1 << 5)},
        {3, 0x78, 1 << 4},
    };
    for (const SectionCase &c : sections) {
        STDnm *d = small_record(22);
        d->sections[0].sc = c.sc;
        d->sections[0].flags = c.flagsIn;
        write_and_free(d);
        STDnm *r = STDnm_Read(nullptr, nullptr, path_.c_str(), 1);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->sections[0].flags & 0x78, c.want) << int(c.sc);
        STDnm_Free(r);
    }
    // DloFile flag 9 copies flag 8 before version 43.
    for (uint32_t v : {42u, 43u}) {
        STDnm *d = small_record(v);
        // Only flag 8 is set. Version 42 reads back 0x300, flags 8 and 9 together, while version
        // 43 stores flag 9 separately and gives 0x100.
        STDnm_SetDloFileFlags(&d->dloFiles[0], 1u << 8);
        write_and_free(d);
        STDnm *r = STDnm_Read(nullptr, nullptr, path_.c_str(), 1);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(STDnm_DloFileFlags(&r->dloFiles[0]) & 0x300u, v == 42 ? 0x300u : 0x100u);
        STDnm_Free(r);
    }
    // A version 37 #define chain end is stored in 16 bits.
    {
        STDnm *d = small_record(37);
        // In 16 bits the value -1 is 0xFFFF. It has to be widened back to -1; read as 65535 it
        // would look like an index and the chain would not end.
        d->hashDefines[0].iPrev = -1;
        write_and_free(d);
        STDnm *r = STDnm_Read(nullptr, nullptr, path_.c_str(), 1);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->hashDefines[0].iPrev, -1);
        STDnm_Free(r);
    }
    // Header flags: a byte of all ones is flags 0 and 1 before version 43.
    for (uint32_t v : {31u, 43u}) {
        STDnm *d = small_record(v);
        d->headerFlags = 0xFF;
        write_and_free(d);
        STDnm *r = STDnm_Read(nullptr, nullptr, path_.c_str(), 1);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->headerFlags, v == 31 ? 0x03 : 0xFF);
        STDnm_Free(r);
    }
    // Versions 25 to 31 keep both address-unit sizes in one byte.
    struct UnitCase {
        uint8_t text, data, byte;
    };
    // The one byte that differs from a header with both sizes 1.
    auto header = [](uint8_t text, uint8_t data) {
        // Writes just the header to an unnamed temporary file, so that two headers can be compared
        // byte by byte without table data. The path given here is never written to.
        STDnm *d = new_record(26, "h.dnm");
        d->textUnitBytes = text;
        d->dataUnitBytes = data;
        FILE *f = tmpfile();
        GFile g;
        int64_t directory = 0;
        EXPECT_NE(gf_open_write(&g, f, "h", 3, 1, 2, 0, 0), nullptr);
        EXPECT_EQ(STDnm_WriteHeader(&g, d, &directory), 0);
        // Buffered output must reach the file before its size is measured and its content read
        // back.
        fflush(f);
        fseek(f, 0, SEEK_END);
        std::vector<uint8_t> bytes(static_cast<size_t>(ftell(f)));
        fseek(f, 0, SEEK_SET);
        EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());
        gf_close(&g);
        fclose(f);
        STDnm_Free(d);
        return bytes;
    };
    const std::vector<uint8_t> ones = header(1, 1);
    // The text size is in the low four bits and the data size in the high four: 1 and 2 give 0x21,
    // 4 and 1 give 0x14. Equal sizes leave the high bits zero, so 2 and 2 give 0x02, and the
    // baseline 1 and 1 gives 0x01.
    for (const UnitCase &c : {UnitCase{1, 2, 0x21}, UnitCase{2, 2, 0x02}, UnitCase{4, 1, 0x14}}) {
        std::vector<uint8_t> b = header(c.text, c.data);
        ASSERT_EQ(b.size(), ones.size());
        int32_t differ = 0;
        for (size_t k = 0; k < b.size(); ++k) {
            if (b[k] != ones[k]) {
                ++differ;
                EXPECT_EQ(b[k], c.byte);
                EXPECT_EQ(ones[k], 1);
            }
        }
        // Exactly one difference shows that both sizes share a byte and that no other header field
        // depends on them.
        EXPECT_EQ(differ, 1);
        // The same sizes then go through a complete file, which checks that the reader splits the
        // byte again, including the case where the high bits are zero.
        STDnm *d = small_record(26);
        d->textUnitBytes = c.text;
        d->dataUnitBytes = c.data;
        write_and_free(d);
        STDnm *r = STDnm_Read(nullptr, nullptr, path_.c_str(), 1);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->textUnitBytes, c.text);
        EXPECT_EQ(r->dataUnitBytes, c.data);
        STDnm_Free(r);
    }
}

// Same unit sizes as the 0x21 case above, at version 28. Beside the two sizes, flagByteK must come
// back as 0.
TEST_F(DnmFileTest, VersionTwentyEightUnitByte)
{
    STDnm *d = small_record(28);
    d->textUnitBytes = 1;
    d->dataUnitBytes = 2;
    write_and_free(d);
    STDnm *r = STDnm_Read(nullptr, nullptr, path_.c_str(), 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->textUnitBytes, 1);
    EXPECT_EQ(r->dataUnitBytes, 2);
    EXPECT_EQ(r->flagByteK, 0);
    STDnm_Free(r);
}

namespace {

// Stands in for the system time, so that the limit on future modification times falls at the same
// value in each run.
int64_t fixed_clock()
{
    return 1000000000;
}

// One damaged field and the outcome of reading it. damage is a plain function pointer, so the
// lambdas in the table cannot capture anything.
struct CheckCase {
    const char *name;
    void (*damage)(STDnm *);
    const char *message;  // empty: the file reads
};

// Several rows sit on both sides of a limit: iSym -1 passes and -2 is refused, an update 99 days
// ahead passes and 101 days is refused. An iDbg equal to the Dlo Files count is refused in a label
// but accepted in a type. Messages that end at an open bracket or at "0x" leave out a value that
// depends on the record or the clock.
const CheckCase kCheckCases[] = {
    {"label size -1", [](STDnm *d) { d->linkLabels[0].size = -1; },
     "[STDnm_CheckLinkLabelSanity] Invalid link label size (-1)"},
    {"label iSym -2", [](STDnm *d) { d->linkLabels[0].iSym = -2; },
     "[STDnm_CheckLinkLabelSanity] Invalid link label iSym (-2)"},
    {"label iSym -1", [](STDnm *d) { d->linkLabels[0].iSym = -1; }, ""},
    {"label iDbg = Dlo Files max", [](STDnm *d) { d->linkLabels[0].iDbg = d->dloFilesCount; },
     "[STDnm_CheckLinkLabelSanity] Invalid link label iDbg ("},
    {"type iDbg = Dlo Files max", [](STDnm *d) { d->types[0].iDbg = d->dloFilesCount; }, ""},
    {"mangled name = Strings max", [](STDnm *d) { d->linkLabels[0].mangledName = ST_Iss(d->stringsCount); },
     "[STDnm_CheckLinkLabelSanity] Invalid mangleName (0x100)"},
    {"update 101 days ahead",
     [](STDnm *d) { d->updates[0].modificationTime = static_cast<int32_t>(fixed_clock() + 101 * 86400); },
     "[STDnm_CheckUpdateInfoSanity] Invalid modificationTime (0x"},
    {"update 99 days ahead",
     [](STDnm *d) { d->updates[0].modificationTime = static_cast<int32_t>(fixed_clock() + 99 * 86400); }, ""},
    {"dlo language 17", [](STDnm *d) { d->dloFiles[0].language = 17; },
     "[STDnm_CheckDloFileSanity] Invalid dlo file language (17)"},
    {"section sc 43", [](STDnm *d) { d->sections[0].sc = 43; },
     "[STDnm_CheckSectionSanity] Invalid link label sc (43)"},
    {"stub size -3", [](STDnm *d) { d->stubs[0].size = -3; }, "[STDnm_CheckLinkageStubSanity] Invalid size (-3)"},
    {"member type out of range", [](STDnm *d) { d->unqualifiedMembers[0].iUserType = d->typesCount; },
     "[STDnm_CheckUnqualifiedMemberSanity] Invalid user type index ("},
    {"hash define iCol -2", [](STDnm *d) { d->hashDefines[0].iCol = -2; },
     "[STDnm_CheckHashDefineSanity] Invalid iCol (-2)"},
    {"trace region kind 11", [](STDnm *d) { d->traceRegions[0].kind = 11; },
     "[STDnm_CheckTraceRegionSanity] Invalid kind (11)"},
    {"header symbol iLine -1", [](STDnm *d) { d->headerSymbols[0].iLine = -1; },
     "[STDnm_CheckHeaderSymbolSanity] Invalid iLine (-1)"},
    {"source file language 20", [](STDnm *d) { d->sourceFiles[0].language = 20; },
     "[STDnm_CheckSourceFileSanity] Invalid source file language (20)"},
    {"attribute value", [](STDnm *d) { d->attributes[0].value = ST_Iss(5000); },
     "[STDnm_CheckAttribuateSanity] Invalid value (0x1388)"},
    {"library name", [](STDnm *d) { d->libraries[0].name = ST_Iss(-2); },
     "[STDnm_CheckLibrarySanity] Invalid name (0xfffffffffffffffe)"},
    {"link against magic", [](STDnm *d) { d->linkAgainsts[0].magic = ST_Iss(d->stringsCount); },
     "[STDnm_CheckLinkAgainstSanity] Invalid magic (0x100)"},
    {"llc 23", [](STDnm *d) { d->linkLabels[0].llc = 23; }, "[STDnm_CheckLinkLabelSanity] Invalid link label llc (23)"},
    {"address mode", [](STDnm *d) { d->objectModuleType = 4; },
     "[STDnm_CheckHeadSanity] Invalid object module type (4)"},
};

// Counts the corruption reports that reach a client.
int32_t reports;
// Client callback that checks the code and the opening of the text, then counts. The counter is
// global because the callback has no other link to the test, so a test must reset it before use.
int32_t count_reports(void *, ST_SymTab *, int32_t code, int32_t, const char *text)
{
    EXPECT_EQ(code, 11);
    EXPECT_NE(std::string(text).find("Corruption in symbol file is detected:\n"), std::string::npos);
    ++reports;
    return 0;
}

}  // namespace

TEST_F(DnmFileTest, RecordAndHeaderChecks)
{
    STDnm_SetCheckClock(fixed_clock);
    for (const CheckCase &c : kCheckCases) {
        SCOPED_TRACE(c.name);
        STDnm *d = small_record(43);
        // Random times could lie beyond the fixed clock and be refused themselves. They are set to
        // an early value before the damage is applied, so that the damaged field is the only
        // possible cause.
        for (int32_t k = 0; k < d->updatesCount; ++k)
            d->updates[k].modificationTime = 1000;
        for (int32_t k = 0; k < d->dloFilesCount; ++k)
            d->dloFiles[k].timeStamp = 1000;
        c.damage(d);
        // The writer accepts the bad values and returns 0; it is the reader that refuses them.
        write_and_free(d);
        StMessages m;
        STDnm *r = STDnm_Read(nullptr, nullptr, path_.c_str(), 1);
        if (*c.message == 0) {
            EXPECT_NE(r, nullptr) << m.last();
        } else {
            EXPECT_EQ(r, nullptr);
            EXPECT_TRUE(has_message(m, std::string("<libst>: ") + c.message) || has_message(m, c.message)) << m.last();
            EXPECT_TRUE(has_message(m, "failed while reading")) << m.last();
        }
        // r is null for the refused cases, and STDnm_Free is called all the same.
        STDnm_Free(r);
    }
    // The clock is shared by the whole process. The loop uses only non-fatal checks, so this line
    // is reached and later tests get the normal clock back.
    STDnm_SetCheckClock(nullptr);
}

TEST_F(DnmFileTest, HeaderCheckBoundsAndDirectory)
{
    STDnm *d = small_record(44);
    d->numTables = 36;
    EXPECT_EQ(STDnm_CheckHeadSanity(d), 0);
    StMessages m;
    d->numTables = 77;
    EXPECT_EQ(STDnm_CheckHeadSanity(d), 1);
    EXPECT_EQ(m.last(), "<libst>: [STDnm_CheckHeadSanity] Invalid numTables (77)");
    // The count is made valid again so that the table size is the only thing left to refuse.
    d->numTables = 36;
    // The table of labels by address may not have room for more entries than the label table; one
    // more is enough to fail.
    d->tables[STDNM_LABELS_BY_ADR].max = d->tables[STDNM_LABELS].max + 1;
    EXPECT_EQ(STDnm_CheckHeadSanity(d), 1);
    EXPECT_NE(m.last().find("Invalid LinkLabelByAdrs max"), std::string::npos);
    STDnm_Free(d);
}

// A directory of 40 entries: the four beyond the known tables are read and
// dropped, and neither check looks at them.
TEST_F(DnmFileTest, DirectoryEntriesBeyondTheKnownTablesAreDropped)
{
    StOption compress(ST_OPT_COMPRESS, 1);
    STDnm *d = small_record(43);
    FILE *f = tmpfile();
    GFile g;
    int64_t directory = 0;
    // A trial write of the header alone, done to learn where the directory starts. The same record
    // is written in full below, so the offset holds for that file too.
    ASSERT_NE(gf_open_write(&g, f, "h", 3, 1, 2, 0, 1), nullptr);
    ASSERT_EQ(STDnm_WriteHeader(&g, d, &directory), 0);
    gf_close(&g);
    fclose(f);
    std::vector<uint8_t> b = write_and_free(d);
    STDnm *r = STDnm_Read(nullptr, nullptr, path_.c_str(), 1);
    ASSERT_NE(r, nullptr);
    // The directory holds 36 offsets of 8 bytes each, 288 bytes in all, and then the table sizes,
    // which run up to the first table.
    const size_t offsets = static_cast<size_t>(directory), sizes = offsets + 36 * 8;
    const size_t end = static_cast<size_t>(r->tables[STDNM_STRINGS].offset);  // the first table follows
    STDnm_Free(r);
    // The entry count stands right before the offsets. Finding 36 there confirms the computed
    // position before bytes are moved.
    ASSERT_EQ(b[offsets - 1], 36);
    std::vector<uint8_t> x(b.begin(), b.begin() + static_cast<long>(sizes));
    // Four zero offsets add 32 bytes, and the four size entries added below take 16 more, so the
    // table data moves by 48 bytes.
    x.insert(x.end(), 4 * 8, 0);
    x.insert(x.end(), b.begin() + static_cast<long>(sizes), b.begin() + static_cast<long>(end));
    // max 5 with a second count of 30 that the header check would refuse.
    for (int k = 0; k < 4; ++k)
        x.insert(x.end(), {5, 30, 0, 0});
    x.insert(x.end(), b.begin() + static_cast<long>(end), b.end());
    x[offsets - 1] = 40;
    // Moves each stored offset by those 48 bytes. It is put together from the high byte down, and
    // written back from the low byte up: 0x01F0 becomes 0x0220. Offsets of zero stay zero, and the
    // four new entries are not visited.
    for (int i = 0; i < 36; ++i) {
        uint64_t o = 0;
        for (int k = 0; k < 8; ++k)
            o = (o << 8) | x[offsets + 8 * i + k];
        if (o != 0)
            o += 48;
        for (int k = 7; k >= 0; --k, o >>= 8)
            x[offsets + 8 * i + k] = static_cast<uint8_t>(o);
    }
    put_bytes(path_, x);
    StMessages m;
    r = STDnm_Read(nullptr, nullptr, path_.c_str(), 1);
    ASSERT_NE(r, nullptr) << m.last();
    EXPECT_EQ(r->numTables, 40);
    // Labels can only be loaded if the shifted offsets point at the moved tables.
    EXPECT_GT(r->linkLabelsCount, 0);
    STDnm_Free(r);
}

TEST_F(DnmFileTest, NoSanityCheckReadsBadValuesSilently)
{
    STDnm *d = small_record(43);
    // A value far beyond 23, which the label check refuses when checks are on.
    d->linkLabels[0].llc = 200;
    write_and_free(d);
    StOption o(ST_OPT_NO_SANITY_CHECK, 1);
    StMessages m;
    STDnm *r = STDnm_Read(nullptr, nullptr, path_.c_str(), 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->linkLabels[0].llc, 200);
    EXPECT_EQ(m.size(), 0u);
    STDnm_Free(r);
}

TEST_F(DnmFileTest, CorruptionReachesEachClientOnce)
{
    STDnm *d = small_record(43);
    d->linkLabels[0].size = -1;
    write_and_free(d);
    // Both symbol tables share this client, so the counter adds up the reports made for either of
    // them.
    STClient client;
    ST_InitDefaultClient(&client);
    client.message = count_reports;
    ST_SymTab a{}, b{};
    ST_SetClient(&a, &client, nullptr);
    ST_SetClient(&b, &client, nullptr);
    reports = 0;
    StMessages m;
    // The first read reports for a, the second is silent because a was the last one told, b gets
    // its own report, and a is told again because b came between. Only the latest table is
    // remembered.
    for (ST_SymTab *t : {&a, &a, &b, &a}) {
        ST_SetCorruptionReportSymTab(t);
        EXPECT_EQ(STDnm_Read(nullptr, nullptr, path_.c_str(), 1), nullptr);
    }
    // Both tables are local variables. The current table is cleared and each is announced as freed
    // before the test returns, so that later reads are not left with pointers to them.
    ST_SetCorruptionReportSymTab(nullptr);
    EXPECT_EQ(reports, 3);  // a, b, then a again after b
    ST_CorruptionReportSymTabFreed(&a);
    ST_CorruptionReportSymTabFreed(&b);
}

TEST(DnmTables, SchemaAndGrowth)
{
    // Index 36 is the first one past the known tables. Each lookup has its own answer for it: a
    // fixed name, -1, or, for the offset and maximum below, all ones and 0.
    EXPECT_STREQ(STDnm_TableName(nullptr, 36), "Unknown");
    EXPECT_EQ(STDnm_TableEntrySize(nullptr, 36), -1);
    EXPECT_EQ(STDnm_TableCountSlot(nullptr, 3), nullptr);
    EXPECT_STREQ(STDnm_TableName(nullptr, 18), "Dlo File Update Links");
    EXPECT_NE(std::string(STDnm_TableName(nullptr, 12)), STDnm_TableName(nullptr, 28));
    STDnm *d = new_record(43, "g.dnm");
    EXPECT_EQ(STDnm_TableOffset(d, 40), ~uint64_t(0));
    EXPECT_EQ(STDnm_TableMax(d, 40), 0);
    EXPECT_EQ(STDnm_TableDouble(d, 36, 4), -1);
    ASSERT_EQ(STDnm_TableSizeTo(d, STDNM_LABELS, 8), 0);
    EXPECT_EQ(d->tables[STDNM_LABELS].max, 8);
    // All 8 entries are in use, so room for two more makes the table grow, to 12. Only the maximum
    // changes; the count stays 8.
    ASSERT_EQ(STDnm_TableEnsureRoom(d, STDNM_LABELS, 2), 0);
    EXPECT_EQ(d->tables[STDNM_LABELS].max, 12);
    EXPECT_EQ(d->linkLabelsCount, 8);
    // Index 11 is the last entry of the grown table. The value is checked again after the next
    // growth, which has to keep existing entries.
    d->linkLabels[11].iSym = 5;  // the new entries are there
    // Four entries are already free, 12 less 8, so nothing grows.
    ASSERT_EQ(STDnm_TableEnsureRoom(d, STDNM_LABELS, 4), 0);
    EXPECT_EQ(d->tables[STDNM_LABELS].max, 12);
    {
        StOption report(OPT_REPORT_TABLE_DOUBLING, 1);
        StMessages m;
        // The request is a minimum: asked for 3 more, the table goes from 12 to 19.
        ASSERT_EQ(STDnm_TableGrowBy(d, STDNM_LABELS, 3), 0);
        EXPECT_EQ(d->tables[STDNM_LABELS].max, 19);
        EXPECT_EQ(m.last(), "<libst>: [STDnm_TableDouble] Labels from 12 to 19");
    }
    EXPECT_EQ(d->linkLabels[11].iSym, 5);
    ASSERT_EQ(STDnm_TableSetCount(d, STDNM_TYPES, 3), 0);
    EXPECT_EQ(d->typesCount, 3);
    // Sized after the 3 types with 2 to spare, which gives 5.
    ASSERT_EQ(STDnm_TableSizeLike(d, STDNM_TYPES_BY_USE_NAME, STDNM_TYPES, 2), 0);
    EXPECT_EQ(d->tables[STDNM_TYPES_BY_USE_NAME].max, 5);
    STDnm_Free(d);
}

// A read record starts with one reference, two attaches make three, and the third detach frees it.
// That is why no STDnm_Free follows.
TEST_F(DnmFileTest, AttachTwiceDetachThriceFreesAtTheLast)
{
    write_and_free(small_record(43));
    STDnm *d = STDnm_Read(nullptr, nullptr, path_.c_str(), 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(STDnm_AttachTo(d), d);
    STDnm_AttachTo(d);
    EXPECT_EQ(d->refCount, 3);
    STDnm_DetachFrom(d);
    STDnm_DetachFrom(d);
    EXPECT_EQ(d->refCount, 1);
    STDnm_DetachFrom(d);  // frees; ASan would catch a use after this
    EXPECT_EQ(STDnm_AttachTo(nullptr), nullptr);
}

TEST_F(DnmFileTest, ReadIntoAGivenRecordFreesOnlyItsTablesOnFailure)
{
    write_and_free(small_record(40));
    STDnm record;
    ASSERT_EQ(STDnm_Read(&record, nullptr, path_.c_str(), 1), &record);
    // Marks the record as the caller's own, so that freeing it releases its tables but not the
    // record itself. That lets the same variable be used for the second read.
    EXPECT_EQ(record.allocated, 0);
    EXPECT_GT(record.linkLabelsCount, 0);
    STDnm_Free(&record);
    std::vector<uint8_t> b = file_bytes(path_);
    // Cutting off the last 9 bytes makes the read fail at the end of the file, after tables have
    // been loaded and must be released again.
    b.resize(b.size() - 9);
    put_bytes(path_, b);
    StMessages m;
    EXPECT_EQ(STDnm_Read(&record, nullptr, path_.c_str(), 1), nullptr);
    // Counts and pointers must both be cleared by the failed read, or the STDnm_Free below would
    // release the same tables a second time.
    for (int32_t i = 0; i < ST_DNM_NUM_TABLES; ++i) {
        EXPECT_EQ(*STDnm_TableCountSlot(&record, i), 0);
        EXPECT_EQ(*STDnm_TablePointerSlot(&record, i), nullptr);
    }
    STDnm_Free(&record);
}

// Mutated files: every damaged file ends in a failed read or a record that
// passes its checks; never a crash or a read past a table (ASan).
TEST_F(DnmFileTest, MutatedFilesNeverCrashTheReader)
{
    // A fixed seed makes the 1200 mutated files the same in each run with the same library, so a
    // failure can be repeated.
    std::mt19937 rng(99);
    for (uint32_t version : {43u, 38u, 30u, 20u}) {
        for (int32_t compress : {1, 0}) {
            StOption c(ST_OPT_COMPRESS, compress);
            STDnm *d = random_record(version, version * 7 + compress, path_);
            std::vector<uint8_t> good = write_and_free(d);
            for (int32_t round = 0; round < 150; ++round) {
                std::vector<uint8_t> b = good;
                int32_t edits = std::uniform_int_distribution<int32_t>(1, 4)(rng);
                for (int32_t e = 0; e < edits; ++e) {
                    // Edits start after the container header, so they land in the content that the
                    // record reader has to parse.
                    size_t at = std::uniform_int_distribution<size_t>(GF_HEADER_SIZE, b.size() - 1)(rng);
                    switch (rng() % 4) {
                    case 0: b[at] = static_cast<uint8_t>(rng()); break;
                    case 1: b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
                    case 2: b[at] = 0xFF; break;
                    // Cuts the file at this position; later edits of the round then choose from
                    // the shorter length.
                    default: b.resize(at); break;
                    }
                    // A cut right at the end of the header leaves no byte to edit, and the next
                    // distribution would get a lower bound above its upper one. This leaves the
                    // loop of edits.
                    if (b.size() <= GF_HEADER_SIZE)
                        break;
                }
                put_bytes(path_, b);
                StMessages m;
                STDnm *r = STDnm_Read(nullptr, nullptr, path_.c_str(), 1);
                // A successful read is accepted too, since an edit may hit a byte that does no
                // harm or put back the same value. A failed one must have reported itself.
                if (r == nullptr) {
                    EXPECT_TRUE(has_message(m, "failed while reading")) << m.last();
                }
                STDnm_Free(r);
            }
        }
    }
}
