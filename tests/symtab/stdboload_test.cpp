// Per-object debug files loaded on demand from the .dla beside a program
// symbol file: load types and their slots, widening and reloading, the
// archive cache per access level, the rebuilt warning, failed loads, and
// the debug-file iteration over the real loader.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsearch.h"
#include "symtab/core/stsymtab.h"
#include "symtab/dlakit/st_dlakit.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stdnm.h"
#include "symtab/st_messages.h"
#include "symtab/st_testdir.h"

namespace {

using st_kit::LineStab;
using st_kit::Module;
using st_kit::Proc;
using st_kit::Program;

// Option numbers and table-set numbers share one unscoped enum, so both convert implicitly to the
// int32_t arguments of StOption and the load calls. The tests rely on how the sets nest: coverage
// contains strings-and-procs, but neither the call records nor the symbols that CONFIG_ALL brings.
enum : int32_t {
    OPT_REPORT_DLO_LOADS = 8,
    OPT_DONT_UNLOAD_BROWSE_INFO = 12,
    CONFIG_ALL = 0,
    CONFIG_STRINGS_AND_PROCS = 3,
    CONFIG_COVERAGE = 15,
    CONFIG_CALLS = 16,
};

// Three modules: two procedures each, the second with a literal pool; the
// modules with an even index carry call information.
Program program(int32_t modules = 3)
{
    Program p;
    // Modules sit 0x100 apart in a section of 0x1000 bytes, so at most sixteen fit before the
    // addresses leave .text.
    p.sections = {{".text", 0x8000, 0x9000, 1}};
    for (int32_t m = 0; m < modules; ++m) {
        Module mod;
        mod.name = "m" + std::to_string(m) + ".o";
        mod.source = "src/m" + std::to_string(m) + ".c";
        uint32_t at = 0x8000 + 0x100 * static_cast<uint32_t>(m);
        Proc f{"f" + std::to_string(m), at, at + 0x20, {{10, 0}, {11, 8}}};
        Proc g{"g" + std::to_string(m), at + 0x20, at + 0x60, {{20, 0}, {21, 0x18}, {0, 0x30, 16, true}, {22, 0x38}}};
        // With the default three modules, m0 and m2 carry calls and m1 does not. The iteration
        // test depends on this gap to see m1 skipped for the calls set.
        if (m % 2 == 0) {
            f.frameSize = 8;
            f.saveMask = 0x4010;
            f.calls = {g.name};
        }
        g.local = true;
        // The procedures are copied into the module here, so changes to f or g have to be made
        // before this line.
        mod.procs = {f, g};
        p.modules.push_back(mod);
    }
    return p;
}

int32_t open_descriptors()
{
    // The count includes the "." and ".." entries and the descriptor that opendir itself holds.
    // These extras are the same in both counts of a comparison, so use the difference between two
    // calls and not a single result.
    int32_t n = 0;
    DIR *d = opendir("/proc/self/fd");
    // Where /proc cannot be read both counts are -1, so a check for before + 1 fails instead of
    // passing by accident.
    if (!d)
        return -1;
    while (readdir(d))
        ++n;
    closedir(d);
    return n;
}

// Collects what the symbol table's client is told.
struct ClientLog {
    static int32_t message(void *data, ST_SymTab *, int32_t code, int32_t, const char *text)
    {
        // data is the pointer given to ST_SetClient, so it has to be the address of a ClientLog.
        // Code and text are joined into one string, as in "12: Corruption ...", so a test can
        // compare both at once.
        static_cast<ClientLog *>(data)->lines.push_back(std::to_string(code) + ": " + text);
        return 0;
    }
    std::vector<std::string> lines;
};

// Substring search over the collected messages, for checks that should not depend on message order
// or on the surrounding text. Tests that need the full wording compare messages.last() or all()
// directly.
bool said(const StMessages &m, const std::string &text)
{
    for (const StMessage &x : m.all())
        if (x.text.find(text) != std::string::npos)
            return true;
    return false;
}

// Gives each test its own directory, an empty symbol table and a client whose messages land in
// log_. The table is created after the directory is set up and freed before it is torn down, so
// program files outlive the table that reads them.
class DloLoadTest : public StTempDirTest {
protected:
    void SetUp() override
    {
        StTempDirTest::SetUp();
        t_ = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(t_, nullptr);
        // The default client is copied so that replacing the message hook leaves the shared
        // default unchanged. The copy and the log are fixture members and stay valid until after
        // TearDown has freed the table.
        client_ = *ST_DefaultClient();
        client_.message = ClientLog::message;
        ST_SetClient(t_, &client_, &log_);
    }
    void TearDown() override
    {
        // t_ is null here after FreeingTheTableClosesItsArchive, or when SetUp could not create
        // the table, so the call has to accept null.
        ST_FreeSymTab(t_);
        StTempDirTest::TearDown();
    }

    // Writes the program under the given base name and loads its .dnm; the matching .dla lies
    // beside it for later loads. ASSERT macros need a void function, so failures are recorded with
    // EXPECT and the callers check the returned pointer again before using it.
    STDnm *load(const Program &p, const std::string &name = "prog")
    {
        std::string error;
        EXPECT_EQ(st_kit::WriteProgram(p, file(name), &error), 0) << error;
        STDnm *d = ST_LoadDnmFile(t_, nullptr, file(name + ".dnm").c_str(), 1, 0);
        EXPECT_NE(d, nullptr);
        return d;
    }

    ST_SymTab *t_ = nullptr;
    STClient client_{};
    ClientLog log_;
};

TEST_F(DloLoadTest, LoadsWidensAndReloads)
{
    Program p = program();
    STDnm *d = load(p);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->dloFilesCount, 3);
    StMessages messages;
    // Index -1 gives null without a message, while 3, the first index past the three modules, is
    // reported as bad.
    EXPECT_EQ(ST_LoadDloFile(t_, d, -1, CONFIG_COVERAGE, 1), nullptr);
    EXPECT_EQ(messages.size(), 0u);
    EXPECT_EQ(ST_LoadDloFile(t_, d, 3, CONFIG_COVERAGE, 1), nullptr);
    EXPECT_TRUE(said(messages, "[ST_LoadDloFile]: bad iDlo (3)")) << messages.last();

    STDbg *dbg = ST_LoadDloFile(t_, d, 1, CONFIG_COVERAGE, 1);
    ASSERT_NE(dbg, nullptr);
    EXPECT_EQ(dbg->dloFile, &d->dloFiles[1]);
    EXPECT_EQ(dbg->iDlo, 1);
    EXPECT_EQ(dbg->dnm, d);
    EXPECT_EQ(dbg->symTab, t_);
    ASSERT_EQ(dbg->procsCount, 2);
    // Module 1 starts at 0x8100 and f1 takes 0x20 bytes, so g1 runs from 0x8120 to 0x8160.
    EXPECT_EQ(dbg->procs[1].begin.lo, 0x8120u);
    EXPECT_EQ(dbg->procs[1].end.lo, 0x8160u);
    // Two line entries from f1 and four from g1; index 4 is the third entry of g1.
    ASSERT_EQ(dbg->linesCount, 6);
    EXPECT_EQ(ST_LineStabLck(&dbg->lines[4]), 16u);
    EXPECT_EQ(ST_LineStabIsNotText(&dbg->lines[4]), 1u);
    EXPECT_EQ(dbg->symsCount, 0);  // not in the coverage set

    // A contained set gives the same record without reading.
    messages.clear();
    EXPECT_EQ(ST_LoadDloFile(t_, d, 1, CONFIG_STRINGS_AND_PROCS, 1), dbg);
    // Asking with another load type also returns the record already loaded, as long as its tables
    // suffice.
    EXPECT_EQ(ST_LoadDloFile(t_, d, 1, CONFIG_COVERAGE, 2), dbg);
    EXPECT_EQ(messages.size(), 0u);

    // Reloading to fewer tables is refused and keeps the record; to more
    // tables it fills the same record.
    EXPECT_EQ(ST_ReloadDloFileFromDloFileInfo(&d->dloFiles[1], CONFIG_STRINGS_AND_PROCS), 1);
    EXPECT_TRUE(said(messages, "Reloading dloFile without some of the already loaded tables."));
    EXPECT_EQ(d->dloFiles[1].dbg, dbg);
    EXPECT_EQ(ST_ReloadDloFileFromDloFileInfo(&d->dloFiles[1], CONFIG_ALL), 0);
    // The address is unchanged after a successful reload, so pointers to the record stay good
    // while symsCount goes from 0 to 4.
    EXPECT_EQ(d->dloFiles[1].dbg, dbg);
    EXPECT_EQ(dbg->symsCount, 4);
    EXPECT_EQ(dbg->procsCount, 2);

    // A wider set than a loaded record holds loads it afresh, with a warning.
    STDbg *other = ST_LoadDloFile(t_, d, 2, CONFIG_COVERAGE, 1);
    ASSERT_NE(other, nullptr);
    messages.clear();
    // Calls are not part of the coverage set, so the loaded record cannot serve this request. From
    // here on the test uses wide and no longer touches other, since the module was loaded afresh.
    STDbg *wide = ST_LoadDloFile(t_, d, 2, CONFIG_CALLS, 1);
    ASSERT_NE(wide, nullptr);
    EXPECT_TRUE(said(messages, "attempting full load of a partially loaded dbo"));
    EXPECT_EQ(wide->actualCallsCount, 5);  // f: head, call, end; g: head, end
    EXPECT_EQ(d->dloFiles[2].dbg, wide);
}

TEST_F(DloLoadTest, TemporarySlotsByLoadType)
{
    STDnm *d = load(program());
    ASSERT_NE(d, nullptr);
    // Each temporary load type has one slot in tempLoadedDloFiles. Loading b with type 3 therefore
    // pushes out a, which held that slot, while type 1 is permanent and takes none.
    ST_DloFile *a = &d->dloFiles[0], *b = &d->dloFiles[1], *c = &d->dloFiles[2];
    ASSERT_NE(ST_LoadDloFileFromDloFileInfo(a, CONFIG_COVERAGE, 3), nullptr);
    EXPECT_EQ(t_->tempLoadedDloFiles[3], a);
    ASSERT_NE(ST_LoadDloFileFromDloFileInfo(b, CONFIG_COVERAGE, 3), nullptr);
    EXPECT_EQ(a->dbg, nullptr);
    EXPECT_EQ(t_->tempLoadedDloFiles[3], b);
    // A permanent load leaves the temporary one alone.
    ASSERT_NE(ST_LoadDloFileFromDloFileInfo(c, CONFIG_COVERAGE, 1), nullptr);
    EXPECT_NE(b->dbg, nullptr);
    EXPECT_EQ(c->loadType, 1);

    StMessages messages;
    // A load type outside the range is reported but does not fail the load: the module is loaded
    // as permanent, type 1.
    ASSERT_NE(ST_LoadDloFileFromDloFileInfo(a, CONFIG_COVERAGE, 7), nullptr);
    EXPECT_TRUE(said(messages, "[ST_LoadDloFileFromDloFileInfo] bad loadType(7)")) << messages.last();
    EXPECT_EQ(a->loadType, 1);

    // Type 1 has no temporary slot to empty, so the call refuses it and returns -1.
    EXPECT_EQ(ST_UnloadTempDloFilesFromLoadType(t_, 1), -1);
    EXPECT_TRUE(said(messages, "[ST_UnloadTempDloFilesFromLoadType] bad loadType(1)"));
    EXPECT_EQ(ST_UnloadTempDloFilesFromLoadType(t_, 3), 0);
    EXPECT_EQ(b->dbg, nullptr);
    EXPECT_EQ(t_->tempLoadedDloFiles[3], nullptr);
    // a survives the unloading of type 3 because the bad type 7 above turned it into a permanent
    // load.
    EXPECT_NE(a->dbg, nullptr);
    EXPECT_NE(c->dbg, nullptr);
    EXPECT_EQ(ST_UnloadTempDloFilesFromLoadType(nullptr, 3), -1);

    // Loaded records go with their .dnm (the leak check sees the rest).
    ASSERT_NE(ST_LoadDloFileFromDloFileInfo(b, CONFIG_COVERAGE, 4), nullptr);
    EXPECT_EQ(ST_DetachDnmFile(t_, d, 0), 0);
    // The slot points into the module array of the .dnm, so it must be empty once that record is
    // detached.
    EXPECT_EQ(t_->tempLoadedDloFiles[4], nullptr);
}

TEST_F(DloLoadTest, ArchiveStaysOpenWhileAnAccessLevelIsHeld)
{
    STDnm *d = load(program());
    ASSERT_NE(d, nullptr);
    // Taken after the .dnm is loaded, so that later differences count just what reading the
    // archive opens.
    const int32_t before = open_descriptors();
    ASSERT_EQ(ST_BeginDlaAccess(t_), 0);
    // Three loads while the level is held share a single open archive, which the count of before +
    // 1 confirms.
    for (int32_t k = 0; k < 3; ++k)
        ASSERT_NE(ST_LoadDloFile(t_, d, k, CONFIG_COVERAGE, 2), nullptr);
    EXPECT_TRUE(ST_HasCachedDla(t_));
    // The cache remembers which .dnm its archive belongs to by iDnm; -1 means that no archive is
    // cached.
    EXPECT_EQ(t_->cachedDlaIDnm, d->iDnm);
    EXPECT_EQ(open_descriptors(), before + 1);
    ASSERT_EQ(ST_EndDlaAccess(t_), 0);
    EXPECT_FALSE(ST_HasCachedDla(t_));
    EXPECT_EQ(t_->cachedDlaIDnm, -1);
    EXPECT_EQ(open_descriptors(), before);

    // Without caching the levels do not move and nothing stays open.
    StOption noCache(ST_OPT_NO_DLA_FP_CACHING, 1);
    ST_BeginDlaAccess(t_);
    EXPECT_EQ(t_->dlaAccessLevel, 0);
    // Modules 1 and 2 took the type 2 slot after module 0, so this load has to read the archive
    // again, and that read is what could leave a file open.
    ASSERT_NE(ST_LoadDloFile(t_, d, 0, CONFIG_ALL, 2), nullptr);
    EXPECT_FALSE(ST_HasCachedDla(t_));
    ST_EndDlaAccess(t_);
    EXPECT_EQ(t_->dlaAccessLevel, 0);
    EXPECT_EQ(open_descriptors(), before);
}

// Widening a browse-set load is quiet with dontUnloadBrowseInfo, and so is
// widening a load of type 4; a file that is not the cached one is reported
// when given back and left open.
TEST_F(DloLoadTest, QuietWideningAndForeignArchiveHandles)
{
    STDnm *d = load(program());
    ASSERT_NE(d, nullptr);
    StMessages messages;
    {
        // The option is confined to this block, because the type 4 widening below has to be quiet
        // without it.
        StOption keepBrowse(OPT_DONT_UNLOAD_BROWSE_INFO, 1);
        ASSERT_NE(ST_LoadDloFile(t_, d, 0, 13, 1), nullptr);
        ASSERT_NE(ST_LoadDloFile(t_, d, 0, CONFIG_ALL, 1), nullptr);
    }
    ASSERT_NE(ST_LoadDloFile(t_, d, 1, CONFIG_STRINGS_AND_PROCS, 4), nullptr);
    ASSERT_NE(ST_LoadDloFile(t_, d, 1, CONFIG_ALL, 4), nullptr);
    EXPECT_EQ(messages.size(), 0u) << messages.last();

    ST_BeginDlaAccess(t_);
    FILE *cached = ST_OpenDla(t_, d);
    ASSERT_NE(cached, nullptr);
    // A second fopen of the same path gives a different FILE pointer. The release has to tell the
    // two apart by handle, since the names are equal.
    FILE *other = fopen(file("prog.dla").c_str(), "rb");
    ASSERT_NE(other, nullptr);
    ST_ReleaseDla(t_, d, other);
    EXPECT_EQ(messages.last(), "<libst>: Inconsistent file pointer for dla file: " + file("prog.dla") + "\n");
    EXPECT_EQ(fclose(other), 0);  // still open: the caller's
    // Giving back the cached handle does not close it while the access level is held; ending the
    // access does.
    ST_ReleaseDla(t_, d, cached);
    EXPECT_TRUE(ST_HasCachedDla(t_));
    ST_EndDlaAccess(t_);
    EXPECT_FALSE(ST_HasCachedDla(t_));
}

// Freeing the table closes the archive an open access level still holds.
TEST_F(DloLoadTest, FreeingTheTableClosesItsArchive)
{
    STDnm *d = load(program());
    ASSERT_NE(d, nullptr);
    const int32_t before = open_descriptors();
    ST_BeginDlaAccess(t_);
    // Two levels are opened and neither is ended, so freeing the table has to close the archive
    // whatever the depth. Both levels still share one descriptor.
    ST_BeginDlaAccess(t_);
    ASSERT_NE(ST_LoadDloFile(t_, d, 0, CONFIG_COVERAGE, 1), nullptr);
    ASSERT_NE(ST_LoadDloFile(t_, d, 1, CONFIG_COVERAGE, 5), nullptr);
    EXPECT_EQ(open_descriptors(), before + 1);
    ST_FreeSymTab(t_);
    // Cleared so that TearDown does not free the table a second time.
    t_ = nullptr;
    EXPECT_EQ(open_descriptors(), before);
}

// A module that fails to load does not keep its temporary slot: the next
// load of that type leaves the modules of other slots loaded.
TEST_F(DloLoadTest, FailedLoadsHoldNoSlot)
{
    STDnm *d = load(program());
    ASSERT_NE(d, nullptr);
    // Type 0 is a temporary type too: its slot must still hold module 0 after the failed and the
    // successful type 3 loads.
    ASSERT_NE(ST_LoadDloFile(t_, d, 0, CONFIG_COVERAGE, 0), nullptr);
    // An offset of all ones cannot be reached, so the load fails at the seek, before any of the
    // member is read.
    d->dloFiles[1].dlaOffset = ~0ull;
    StMessages messages;
    EXPECT_EQ(ST_LoadDloFile(t_, d, 1, CONFIG_COVERAGE, 3), nullptr);
    EXPECT_TRUE(said(messages, ".dlo load failed, could not seek to \"" + file("prog.dla") + "(m1.o)\""));
    EXPECT_EQ(t_->tempLoadedDloFiles[3], nullptr);
    ASSERT_NE(ST_LoadDloFile(t_, d, 2, CONFIG_COVERAGE, 3), nullptr);
    EXPECT_EQ(t_->tempLoadedDloFiles[0], &d->dloFiles[0]);
    EXPECT_NE(d->dloFiles[0].dbg, nullptr);
}

TEST_F(DloLoadTest, RebuiltArchiveIsWarnedAboutFourTimes)
{
    STDnm *d = load(program());
    ASSERT_NE(d, nullptr);
    const int32_t recorded = d->dlaTimeStamp;
    ASSERT_NE(recorded, 0);
    // Makes the recorded time 100 less than the one the archive was written with, so the .dla
    // looks newer than its .dnm.
    d->dlaTimeStamp = recorded - 100;
    StMessages messages;
    const std::string dla = file("prog.dla");
    std::vector<std::string> warnings;
    // Six loads give five messages: loads one to four warn, the fifth says that warnings stop, and
    // the sixth is silent.
    for (int32_t k = 0; k < 6; ++k) {
        messages.clear();
        ASSERT_NE(ST_LoadDloFile(t_, d, 0, CONFIG_COVERAGE, 2), nullptr);
        // Without this unload the next round would get the record already loaded and not look at
        // the archive's time again.
        ST_UnloadTempDloFilesFromLoadType(t_, 2);
        for (const StMessage &m : messages.all())
            warnings.push_back(m.text);
    }
    const std::string rebuilt = "<libst>: \"" + dla + "\" appears to have been rebuilt";
    const std::string last = "<libst>: \"" + dla + "\" warnings will no longer be given";
    EXPECT_EQ(warnings, (std::vector<std::string>{rebuilt, rebuilt, rebuilt, rebuilt, last}));
    // A matching time starts the count again.
    d->dlaTimeStamp = recorded;
    ASSERT_NE(ST_LoadDloFile(t_, d, 0, CONFIG_COVERAGE, 2), nullptr);
    EXPECT_EQ(d->rebuiltWarnings, 0);
}

TEST_F(DloLoadTest, FailedLoadsAreReportedOnceAndNeverRetried)
{
    STDnm *d = load(program());
    ASSERT_NE(d, nullptr);
    const std::string dla = file("prog.dla");
    // Opening with "wb" empties the archive after the .dnm was read, so the module records are
    // still good but the file behind them is no archive.
    FILE *f = fopen(dla.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("not an archive at all\n", f);
    fclose(f);
    StMessages messages;
    EXPECT_EQ(ST_LoadDloFile(t_, d, 0, CONFIG_COVERAGE, 1), nullptr);
    EXPECT_EQ(messages.last(), "<libst>: .dlo load failed, could not open \"" + dla + "\"");
    // This status bit marks the module as failed; the second attempt then returns null without a
    // message.
    EXPECT_EQ(d->dloFiles[0].status & ST_DLO_LOAD_FAILED, ST_DLO_LOAD_FAILED);
    messages.clear();
    EXPECT_EQ(ST_LoadDloFile(t_, d, 0, CONFIG_COVERAGE, 1), nullptr);
    EXPECT_EQ(messages.size(), 0u);

    // A missing archive names the system's reason.
    remove(dla.c_str());
    // Uses module 1, because module 0 is already marked as failed and would stay silent. Error 2
    // is ENOENT, no such file.
    EXPECT_EQ(ST_LoadDloFile(t_, d, 1, CONFIG_COVERAGE, 1), nullptr);
    EXPECT_TRUE(said(messages, ".dlo load failed, could not open \"" + dla + "\" (errno 2, ")) << messages.last();
}

// A member whose marker is not its module's is refused with a corruption
// report; a symbol table tells its client once.
TEST_F(DloLoadTest, WrongOrMissingMarkersFailTheLoad)
{
    Program p = program();
    // Module 2 is written without a marker in its debug data, which leads to the null case at the
    // end of the test.
    p.modules[2].markerInDbg = false;
    STDnm *d = load(p);
    ASSERT_NE(d, nullptr);
    // Only the module records are swapped; the archive members are unchanged. Record 0 now expects
    // the marker of m1 while its member still holds that of m0, and the reverse for record 1.
    std::swap(d->dloFiles[0].magic, d->dloFiles[1].magic);
    StMessages messages;
    EXPECT_EQ(ST_LoadDloFile(t_, d, 0, CONFIG_COVERAGE, 1), nullptr);
    std::string m0 = st_kit::ModuleMarker(p.modules[0], p.timeStamp);
    std::string m1 = st_kit::ModuleMarker(p.modules[1], p.timeStamp);
    EXPECT_TRUE(said(messages, "magic from dbg (" + m0 + ") does not match magic from dlo (" + m1 + "): 1"));
    EXPECT_TRUE(said(messages, ".dlo load failed for \"" + file("prog.dla") + "(m0.o)\""));
    EXPECT_EQ(ST_LoadDloFile(t_, d, 1, CONFIG_COVERAGE, 1), nullptr);
    // Two modules have failed by now, yet the client heard of the corruption once.
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0], "12: Corruption (invalid magic) in symbol file is detected:\n" + file("prog.dla"));

    messages.clear();
    EXPECT_EQ(ST_LoadDloFile(t_, d, 2, CONFIG_COVERAGE, 1), nullptr);
    EXPECT_TRUE(said(messages, "has a NULL magic string"));
    EXPECT_TRUE(said(messages, "magic from dbg (null) does not match magic from dlo (" +
                                   st_kit::ModuleMarker(p.modules[2], p.timeStamp) + "): -1"));
}

// A reread that fails takes the record away: the module no longer points
// at it.
TEST_F(DloLoadTest, FailedReloadForgetsTheRecord)
{
    STDnm *d = load(program());
    ASSERT_NE(d, nullptr);
    ASSERT_NE(ST_LoadDloFile(t_, d, 1, CONFIG_COVERAGE, 3), nullptr);
    FILE *f = fopen(file("prog.dla").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // Mode "r+b" opens without truncating, so the member's first 40 bytes stay as written and the
    // damage starts behind them.
    ASSERT_EQ(fseek(f, static_cast<long>(d->dloFiles[1].dlaOffset) + 40, SEEK_SET), 0);
    for (int k = 0; k < 400; ++k)
        fputc(0xFF, f);
    fclose(f);
    StMessages messages;
    // The return value is 1, as for a refused reload, but here the record is gone. A caller
    // holding the old pointer has to look at the module's dbg again to tell the two cases apart.
    EXPECT_EQ(ST_ReloadDloFileFromDloFileInfo(&d->dloFiles[1], CONFIG_ALL), 1);
    EXPECT_EQ(d->dloFiles[1].dbg, nullptr);
    EXPECT_EQ(t_->tempLoadedDloFiles[3], nullptr);
    EXPECT_EQ(ST_LoadDloFile(t_, d, 1, CONFIG_ALL, 1), nullptr);
}

// The override replaces the configuration of permanent loads only.
TEST_F(DloLoadTest, ConfigurationOverrideAppliesToPermanentLoads)
{
    STDnm *d = load(program());
    ASSERT_NE(d, nullptr);
    ST_SetLoadConfigurationOverride(CONFIG_COVERAGE);
    STDbg *permanent = ST_LoadDloFile(t_, d, 0, CONFIG_ALL, 1);
    STDbg *temporary = ST_LoadDloFile(t_, d, 1, CONFIG_ALL, 2);
    // The override takes no symbol table and so is not tied to this fixture. It is reset before
    // the first ASSERT, since an early return would leave it set for later tests.
    ST_SetLoadConfigurationOverride(ST_NO_LOAD_CONFIGURATION_OVERRIDE);
    ASSERT_NE(permanent, nullptr);
    ASSERT_NE(temporary, nullptr);
    EXPECT_EQ(permanent->loadConfiguration, CONFIG_COVERAGE);
    EXPECT_EQ(temporary->loadConfiguration, CONFIG_ALL);
}

TEST_F(DloLoadTest, LoadsAreReportedWithTheOption)
{
    STDnm *d = load(program());
    ASSERT_NE(d, nullptr);
    StOption report(OPT_REPORT_DLO_LOADS, 1);
    StMessages messages;
    ASSERT_NE(ST_LoadDloFile(t_, d, 1, CONFIG_COVERAGE, 2), nullptr);
    ST_UnloadTempDloFilesFromLoadType(t_, 2);
    const std::string dla = file("prog.dla");
    // Checked with ASSERT because the next lines index the list and would read past its end if a
    // message were absent.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages.all()[0].text, "<libst>: loading \"" + dla + "(m1.o)\"");
    EXPECT_EQ(messages.all()[1].text, "<libst>: unloading \"" + dla + "(m1.o)\"");
}

// ---- the debug-file iteration over the real loader ----

std::vector<std::string> iterate(ST_SymTab *t, int32_t tableSet, int32_t temporary)
{
    std::vector<std::string> got;
    ST_DnmIter it;
    ST_DbgIterInit(&it, t, nullptr, tableSet, temporary);
    // The guard finishes the iteration when the scope is left, so the access level is given back
    // on an early return as well.
    ST_IterGuard guard(&it, ST_DbgIterFinish);
    while (STDbg *dbg = ST_DbgIterNext(&it)) {
        // The name is copied into a string at once, since the next step may unload the record it
        // was reached through.
        got.push_back(ST_NameFromDloFile(dbg->dloFile));
        EXPECT_EQ(ST_HasCachedDla(t), true);
    }
    return got;
}

TEST_F(DloLoadTest, IterationReadsTheArchiveFrontToBack)
{
    Program p = program();
    p.reverseMembers = true;
    STDnm *d = load(p);
    ASSERT_NE(d, nullptr);
    // Confirms the setup: with reversed members, module 0 lies behind module 2 in the archive, so
    // visiting order and index order differ.
    EXPECT_GT(d->dloFiles[0].dlaOffset, d->dloFiles[2].dlaOffset);
    EXPECT_EQ(iterate(t_, CONFIG_COVERAGE, 1), (std::vector<std::string>{"m2.o", "m1.o", "m0.o"}));
    // m1 has no call information and is passed over.
    EXPECT_EQ(iterate(t_, CONFIG_CALLS, 1), (std::vector<std::string>{"m2.o", "m0.o"}));
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_EQ(d->dloFiles[k].dbg, nullptr);
    EXPECT_EQ(t_->dlaAccessLevel, 0);
    EXPECT_FALSE(ST_HasCachedDla(t_));

    // Procedures of every module through the procedure iteration.
    std::vector<std::string> procs;
    ST_DnmIter it;
    ST_ProcIterInit(&it, t_, nullptr, CONFIG_COVERAGE, 1);
    while (ST_Proc *x = ST_ProcIterNext(&it))
        procs.push_back(STDbg_StringFromIss(x->dbg, x->useName));
    ST_ProcIterFinish(&it);
    // Modules come in archive order, but the procedures inside a module keep their own order, f
    // before g.
    EXPECT_EQ(procs, (std::vector<std::string>{"f2", "g2", "f1", "g1", "f0", "g0"}));

    // Searches that stop at their first hit leave no archive open.
    const int32_t before = open_descriptors();
    // Each round stops after one module and leaves the cleanup to the guard. A thousand rounds
    // turn even one leaked descriptor per search into a plain difference in the count.
    for (int32_t k = 0; k < 1000; ++k) {
        ST_DnmIter early;
        ST_DbgIterInit(&early, t_, nullptr, CONFIG_COVERAGE, 1);
        ST_IterGuard guard(&early, ST_DbgIterFinish);
        ASSERT_NE(ST_DbgIterNext(&early), nullptr);
    }
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(t_->dlaAccessLevel, 0);

    // Permanent iterations keep what they loaded.
    EXPECT_EQ(iterate(t_, CONFIG_COVERAGE, 0).size(), 3u);
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_NE(d->dloFiles[k].dbg, nullptr);
}

// Damaged members inside the archive: the loader reports and the
// iteration goes on with the next module.
TEST_F(DloLoadTest, DamagedMembersNeverCrashTheIteration)
{
    Program p = program();
    std::string error;
    ASSERT_EQ(st_kit::WriteProgram(p, file("good"), &error), 0) << error;
    std::vector<uint8_t> good;
    {
        FILE *f = fopen(file("good.dla").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // An int rather than a char, so that a 0xFF byte is not taken for EOF.
        int c;
        while ((c = fgetc(f)) != EOF)
            good.push_back(static_cast<uint8_t>(c));
        fclose(f);
    }
    // A fixed seed, so that a failing round can be repeated.
    std::mt19937 rng(52);
    int32_t loaded = 0;
    for (int32_t round = 0; round < 200; ++round) {
        std::vector<uint8_t> b = good;
        const int32_t edits = 1 + static_cast<int32_t>(rng() % 6);
        for (int32_t e = 0; e < edits; ++e) {
            // Damage starts at offset 8, leaving the first eight bytes as written. Two out of
            // three edits on average store a random byte, and the rest store 0xFF or 0.
            size_t at = std::uniform_int_distribution<size_t>(8, b.size() - 1)(rng);
            b[at] = rng() % 3 ? static_cast<uint8_t>(rng()) : (rng() % 2 ? 0xFF : 0);
        }
        const std::string base = file("d" + std::to_string(round));
        FILE *f = fopen((base + ".dla").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
        // The archive is looked up beside the .dnm under the same base name, so the one good .dnm
        // is renamed for the round and renamed back at its end.
        rename(file("good.dnm").c_str(), (base + ".dnm").c_str());
        StMessages quiet;
        // A new table per round keeps failed-load marks from one round out of the next.
        ST_SymTab *t = ST_CreateSymTab(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(ST_LoadDnmFile(t, nullptr, (base + ".dnm").c_str(), 1, 0), nullptr);
        for (int32_t set : {CONFIG_COVERAGE, CONFIG_CALLS, CONFIG_ALL})
            loaded += static_cast<int32_t>(iterate(t, set, 1).size());
        EXPECT_EQ(t->dlaAccessLevel, 0);
        ST_FreeSymTab(t);
        rename((base + ".dnm").c_str(), file("good.dnm").c_str());
        remove((base + ".dla").c_str());
    }
    EXPECT_GT(loaded, 100);  // most damage leaves some modules readable
}

// Module records from the .dnm are outside input too: offsets, markers and
// the archive-order index that name the wrong place fail the load of that
// module only.
TEST_F(DloLoadTest, DamagedModuleRecordsFailTheirOwnLoadOnly)
{
    STDnm *d = load(program(4));
    ASSERT_NE(d, nullptr);
    std::vector<ST_DloFile> saved(d->dloFiles, d->dloFiles + d->dloFilesCount);
    std::vector<int32_t> order(d->dloFilesByOffset, d->dloFilesByOffset + d->dloFilesByOffsetCount);
    std::mt19937 rng(520);
    int32_t loaded = 0;
    for (int32_t round = 0; round < 200; ++round) {
        // Copying whole records back undoes the damage and also clears the failed status left by
        // the round before, which would otherwise block later loads.
        std::copy(saved.begin(), saved.end(), d->dloFiles);
        std::copy(order.begin(), order.end(), d->dloFilesByOffset);
        ST_DloFile &x = d->dloFiles[rng() % saved.size()];
        switch (rng() % 4) {
        case 0: x.dlaOffset = rng() % 3 ? rng() % 4096 : (uint64_t(rng()) << 32 | rng()); break;
        case 1: x.magic = rng() % 2 ? rng() % static_cast<uint32_t>(d->stringsCount) : (uint64_t(rng()) << 20); break;
        // The new entry lies between -3 and 5 while valid modules are 0 to 3, so this covers
        // negative, duplicate and too large indexes.
        case 2: d->dloFilesByOffset[rng() % order.size()] = static_cast<int32_t>(rng() % 9) - 3; break;
        default: x.magic = 0; break;
        }
        StMessages quiet;
        loaded += static_cast<int32_t>(iterate(t_, CONFIG_ALL, 1).size());
        EXPECT_EQ(t_->dlaAccessLevel, 0);
        // A temporary iteration must leave nothing loaded. The restore at the top of the loop
        // relies on it too, since it would overwrite the pointer to a record still loaded.
        for (int32_t k = 0; k < d->dloFilesCount; ++k)
            EXPECT_EQ(d->dloFiles[k].dbg, nullptr);
    }
    // The original records go back before TearDown frees the table.
    std::copy(saved.begin(), saved.end(), d->dloFiles);
    // If each round loses one module out of four, 200 rounds load 600.
    EXPECT_GT(loaded, 400);  // the undamaged modules of each round load
}

TEST_F(DloLoadTest, SpecialModulesHaveNothingToLoadAfterAnUnload)
{
    STDnm *special = ST_SpecialDnmFromSymTab(t_);
    ASSERT_NE(special, nullptr);
    ASSERT_GT(special->dloFilesCount, 0);
    ST_DloFile *dlo = &special->dloFiles[0];
    // Cleared first, so that the bit checked below can come just from the unload call.
    dlo->status = 0;
    EXPECT_EQ(ST_UnloadDloFile(t_, dlo), 0);
    EXPECT_EQ(dlo->status & ST_DLO_NOTHING_TO_LOAD, ST_DLO_NOTHING_TO_LOAD);
    // Once marked, the module is turned down by the table-set check, so an iteration has no reason
    // to load it.
    EXPECT_EQ(ST_DloFilePassesTableSet(dlo, 43, 0, 0), 0);
    EXPECT_EQ(ST_UnloadDloFile(t_, nullptr), -1);
}

}  // namespace
