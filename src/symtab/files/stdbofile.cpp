// Reading a per-object debug file from an open stream (a .dbo, or a .dlo
// member of a .dla at its position), writing one, and the record's
// reference count.
#include <cerrno>
#include <cstring>

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/genexcerpt.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "base/gentemp.h"
#include "symtab/core/stconfig.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stdnm.h"
#include "symtab/files/stxof.h"
#include "target/records/gadr.h"

namespace {

enum : int32_t { OPT_SET_GADR_MODE_ON_BUILD_READ_WRITE = 41 };

// The tables in file order, for reading and writing alike.
int32_t (*const kTableSteps[])(GFile *, STDbg *, int32_t) = {
    STDbg_SymTableIO,          STDbg_AuxTableIO,           STDbg_FileTableIO,
    STDbg_LineTableIO,         STDbg_ProcTableIO,          STDbg_TypedefTableIO,
    STDbg_FrameTableIO,        STDbg_HashDefineHashTableIO, STDbg_HashDefineTableIO,
    STDbg_StaticCallTableIO,   STDbg_CrossReferenceTableIO, STDbg_IncludeReferenceTableIO,
    STDbg_CodeTreeTableIO,     STDbg_AttributeTableIO,     STDbg_StringTableIO,
    STDbg_ActualCallTableIO,   STDbg_StackFrameByAdrTableIO,
};

const char *name_of(const STDbg *dbg)
{
    return dbg->name ? dbg->name : "";
}

// Clearing the pointer makes a second call harmless, which matters because the error paths may
// meet a stream that is already closed.
void close_stream(STDbg *dbg)
{
    if (dbg->stream) {
        gf_close(dbg->stream);
        dbg->stream = nullptr;
    }
}

// Whether the version stores table i at all.
bool stored(const STDbg *dbg, int32_t i)
{
    // The record's version and frame kind decide here what a write stores; a table that is not
    // stored gets a max of 0 in prepare_directory.
    switch (i) {
    case STDBG_REFERENCES_BY_LOCATION: return false;
    case STDBG_CODE_TREES: return dbg->version >= 32;
    case STDBG_SYM_COPY_FORWARD: return dbg->version >= 16;
    case STDBG_FRAMES: return dbg->frameKind == 1 || dbg->frameKind == 2;
    default: return true;
    }
}

// Holds the directory fields that a write changes and must give back. Offsets are not among them,
// so after a write they are no longer those from before it.
struct SavedDirectory {
    int32_t max[ST_DBG_NUM_TABLES];
    uint8_t flags[ST_DBG_NUM_TABLES];
};

// While the record is written every stored table records as many entries
// as it holds; the caller's counts and flags come back afterwards.
void prepare_directory(STDbg *d, SavedDirectory *saved)
{
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i) {
        STTable &t = d->tables[i];
        saved->max[i] = t.max;
        saved->flags[i] = t.flags;
        // A table loaded with 10 entries and since extended to 12 is recorded with 12. The table
        // steps take their write count from this field, so it must be set before write_body runs.
        t.max = stored(d, i) ? *STDbg_TableCountSlot(d, i) : 0;
        t.offset = 0;
        t.flags = 0;
    }
    d->tables[STDBG_FRAMES].tag_a = d->frameKind;
    // Before version 15 the header has no address flag: a .dlo has
    // addresses and a .dbo none, and the records are written to match.
    if (d->version < 15)
        d->hasAddresses = d->fIsDlOFile;
}

void restore_directory(STDbg *d, const SavedDirectory *saved)
{
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i) {
        d->tables[i].max = saved->max[i];
        d->tables[i].flags = saved->flags[i];
    }
}

// The header goes first and yields the directory's position; the offsets are filled in there last,
// after every table has been written. The first failing step ends the write.
int32_t write_body(GFile *gf, STDbg *d)
{
    int64_t directory = 0;
    if (STDbg_WriteHeader(gf, d, &directory) != 0)
        return 1;
    for (auto step : kTableSteps) {
        if (step(gf, d, 1) != 0)
            return 1;
    }
    return STDbg_WriteOffsets(gf, d, directory);
}

}  // namespace

int32_t STDbg_AllocTables(GFile *gf, STDbg *dbg)
{
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i) {
        // This table is no part of the file, so it is given storage only when its bit in
        // loadedTableMask asks for it.
        if (i == STDBG_REFERENCES_BY_LOCATION && !(dbg->loadedTableMask >> i & 1))
            continue;
        if (STDbg_AllocTable(gf, dbg, i) != 0) {
            // Reported before the tables are freed, because freeing could change the errno that
            // the message shows.
            ST_ErrorErrno("Error while allocating tables for \"%s\"", gf && gf->name ? gf->name : "");
            STDbg_FreeTables(dbg);
            return 1;
        }
    }
    return 0;
}

// Goes over every slot, including tables that were never allocated, as happens when
// STDbg_AllocTables fails partway.
void STDbg_FreeTables(STDbg *dbg)
{
    for (int32_t i = 0; i < ST_DBG_NUM_TABLES; ++i)
        STTable_Free(&dbg->tables[i], reinterpret_cast<uint32_t *>(STDbg_TableCountSlot(dbg, i)),
                     STDbg_TablePointerSlot(dbg, i));
}

// Opens the stream and checks the version, leaving the stream open for STDbg_Read. A null dbg gets
// a new record. On failure the record goes to STDbg_Free and null comes back, so callers must go
// on with the returned pointer and not the one they passed.
STDbg *STDbg_Open(STDbg *dbg, FILE *stream, const char *name, int32_t loadConfiguration, int32_t quiet,
                  int32_t reuse)
{
    if (stream && !name)
        name = "UNKNOWN";
    if (!dbg) {
        dbg = STDbg_New();
        if (!dbg)
            return nullptr;
        // Marks a record made here, as opposed to one supplied by the caller.
        dbg->allocatedByReader = 1;
    } else if (reuse) {
        // A reused record gives up its old stream, magic and name before new ones are set. Without
        // reuse these fields are overwritten as they stand, so the record must not own any.
        close_stream(dbg);
        gen_free_and_clear(reinterpret_cast<void **>(&dbg->magic));
        gen_free_and_clear(reinterpret_cast<void **>(&dbg->name));
    }
    dbg->name = name ? gen_strdup(name) : nullptr;
    dbg->stream = gf_open_read(nullptr, stream, name);
    if (dbg->stream) {
        dbg->loadConfiguration = loadConfiguration;
        dbg->iDlo = -1;
        if (STDbg_CheckVersion(dbg->stream, dbg) == 0)
            return dbg;
    }
    if (!quiet)
        ST_Error("failed to read \"%s\"", name ? name : "");
    close_stream(dbg);
    STDbg_Free(dbg);
    return nullptr;
}

// Loads the tables of a record that STDbg_Open prepared. The stream is closed on success and
// failure alike. On failure the record is freed and null returned; on success the caller holds the
// first reference.
STDbg *STDbg_Read(STDbg *dbg)
{
    GFile *gf = dbg->stream;
    bool ok = gf && STDbg_ReadHeader(gf, dbg) == 0;
    if (ok) {
        STDbg_ResetProcCache(dbg);
        if (STConfig_GetOption(OPT_SET_GADR_MODE_ON_BUILD_READ_WRITE) && dbg->addressMode <= 3)
            gadr_set_mode(dbg->addressMode);
        // The load configuration is applied before tables are mapped and allocated, so its choices
        // are in place for both steps.
        STDbg_ApplyLoadConfiguration(dbg);
        STDbg_MapTables(gf, dbg, 0);
        ok = STDbg_AllocTables(gf, dbg) == 0;
    }
    for (size_t k = 0; ok && k < sizeof kTableSteps / sizeof kTableSteps[0]; ++k)
        ok = kTableSteps[k](gf, dbg, 0) == 0 && !gf_error(gf);
    int64_t position = -1;
    // Taken before the stream is closed, so that the failure message can still say how far reading
    // got. It stays -1 if there was no stream.
    if (gf)
        gf_tell(gf, &position);
    close_stream(dbg);
    if (ok && !STConfig_GetOption(ST_OPT_NO_SANITY_CHECK) && STDbg_CheckSanity(dbg) != 0) {
        STDbg_ReportCorruptRecord(dbg);
        ok = false;
    }
    if (ok) {
        dbg->refCount = 1;
        return dbg;
    }
    if (position >= 0)
        ST_Error("failed while reading \"%s\" at 0x%I64x", name_of(dbg), position);
    else
        ST_Error("failed while reading \"%s\"", name_of(dbg));
    STDbg_Free(dbg);
    return nullptr;
}

// Works only while the stream is open, that is, between STDbg_Open and STDbg_Read; otherwise it
// returns 1.
int32_t STDbg_ReadHeaderAgain(STDbg *dbg)
{
    return dbg && dbg->stream ? STDbg_ReadHeader(dbg->stream, dbg) : 1;
}

int32_t STDbg_CompareMagic(STDbg *dbg, const char *dloMagic, const char *name, int32_t quiet)
{
    return ST_CompareXof(dbg->magic, dloMagic, name, 0, 1, quiet);
}

// Opens the record, compares its magic with the object's, and loads the tables only if they agree.
// A mismatch is thus found before any table is allocated.
STDbg *STDbg_ReadFromDla(STDbg *dbg, FILE *stream, const char *dlaName, int32_t loadConfiguration,
                         const char *dloMagic, int32_t quiet, int32_t tolerateNewer, int32_t reuse)
{
    dbg = STDbg_Open(dbg, stream, dlaName, loadConfiguration, quiet, reuse);
    if (!dbg)
        return nullptr;
    const int32_t r = STDbg_CompareMagic(dbg, dloMagic, dlaName, quiet);
    // Result 5 is the one mismatch a caller may accept. The record is then marked and read as
    // usual; without tolerateNewer it is refused like the others.
    if (r == 5 && tolerateNewer) {
        dbg->newerThanDloFile = 1;
    } else if (r != 0) {
        if (!quiet) {
            // Both markers are read from the symbol files, which may be
            // damaged: they are shown cut short and escaped.
            ST_Error("magic from dbg (%s) does not match magic from dlo (%s): %d",
                     dbg->magic ? gen_excerpt(dbg->magic).c_str() : "null",
                     dloMagic ? gen_excerpt(dloMagic).c_str() : "null", r);
            if (!STConfig_GetOption(ST_OPT_NO_SANITY_CHECK))
                ST_ReportCorruption(static_cast<ST_SymTab *>(dbg->symTab), 0,
                                    "Corruption (invalid magic) in symbol file is detected:\n%s", name_of(dbg));
        }
        close_stream(dbg);
        STDbg_Free(dbg);
        return nullptr;
    }
    return STDbg_Read(dbg);
}

STDbg *STDbg_ReadFile(STDbg *dbg, FILE *stream, const char *name, int32_t loadConfiguration)
{
    // Opening is quiet, so a file that cannot be opened gives null without a message, while
    // failures in STDbg_Read are still reported.
    dbg = STDbg_Open(dbg, stream, name, loadConfiguration, 1, 0);
    return dbg ? STDbg_Read(dbg) : nullptr;
}

// Returns 0 on success and 1 on failure. The record's directory is changed for the duration of the
// write and restored on both outcomes, and a caller's stream is flushed but not replaced by a
// temporary file.
int32_t STDbg_Write(STDbg *d, FILE *stream, const char *name)
{
    if (!d || (!stream && !name))
        return 1;
    // A file written by name goes beside the old one first and is renamed
    // over it, so a failed write leaves the old file as it was.
    char *tmp = stream ? nullptr : gen_tmpnam_beside(name, ".dbotmp");
    if (!stream && !tmp) {
        ST_ErrorErrno("failed to write \"%s\"", name);
        return 1;
    }
    SavedDirectory saved;
    prepare_directory(d, &saved);
    GFile local;
    // Kept outside the handle and zeroed, so its error state can still be read after gf_close and
    // covers errors that arise during the close.
    memset(&local, 0, sizeof local);
    d->beingWritten = 1;
    GFile *gf = gf_open_write(&local, stream, stream ? (name ? name : "UNKNOWN") : tmp,
                              d->fIsDlOFile ? STDBG_DLO_FILE_KIND : STDBG_DBO_FILE_KIND, ST_CompressOption() ? 1 : 0,
                              d->addressMode <= 3 ? d->addressMode : uint32_t(GADR_MODE_32BIT),
                              ST_UseDescriptorsOption(), d->version > 17 ? 1 : 0);
    bool ok = gf != nullptr;
    if (ok) {
        ok = write_body(gf, d) == 0;
        if (stream)
            ok = fflush(stream) == 0 && ok;
        // Closing may overwrite errno, and the final message should show the cause of the write
        // failure.
        int32_t saved_errno = errno;
        gf_close(gf);
        ok = ok && !gf_error(&local);
        errno = saved_errno;
    }
    if (ok && tmp)
        ok = gen_rename(tmp, name) == 0;
    restore_directory(d, &saved);
    d->beingWritten = 0;
    if (!ok) {
        int32_t saved_errno = errno;
        // A failed rename also ends here, so the temporary file does not stay behind.
        if (tmp)
            gen_force_unlink(tmp);
        errno = saved_errno;
        ST_ErrorErrno("failed to write \"%s\"", name ? name : (tmp ? tmp : "UNKNOWN"));
    }
    gen_free_hook(tmp);
    return ok ? 0 : 1;
}

// Null is passed through, so the call can be chained onto a read that may have failed.
STDbg *STDbg_AttachTo(STDbg *dbg)
{
    if (dbg)
        ++dbg->refCount;
    return dbg;
}

// Drops one reference and frees the record at zero. After STDbg_Read the count is 1; one attach
// makes it 2, and the second detach then frees it. Null is ignored, and the result is 0 in every
// case.
int32_t STDbg_DetachFrom(STDbg *dbg)
{
    if (!dbg)
        return 0;
    if (--dbg->refCount <= 0) {
        if (dbg->refCount < 0)
            ST_Warning("[STDbg_DetachFrom]: refCount underflow");
        STDbg_Free(dbg);
    }
    return 0;
}
