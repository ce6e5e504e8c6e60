// The .dnm header, the reader with its load configurations, the writer, and
// the record's reference count and release.
#include <cerrno>
#include <cstring>

#include "base/genalloc.h"
#include "base/gendir.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "base/gentemp.h"
#include "base/zepho.h"
#include "symtab/core/stconfig.h"
#include "symtab/files/starchive.h"
#include "symtab/files/stbuild.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stdnm.h"
#include "symtab/files/stencode.h"
#include "symtab/files/stfieldio.h"
#include "symtab/files/stoffset.h"
#include "target/records/gadr.h"

namespace {

// Moves a whole STDnm between memory and its file and manages its lifetime. Reading goes through
// the header, optional memory mapping, the choice of tables, allocation, the steps of kTableSteps,
// the close and a final check; a failure on the way ends in one shared exit that reports a
// position number. Writing runs the same header and table functions in the other direction into a
// temporary file, fills in the table offsets last and renames the result. A successful read hands
// out one reference, which STDnm_AttachTo and STDnm_DetachFrom count up and down until STDnm_Free
// runs.
enum : int32_t {
    // Looked up by STDnm_MapTables, for reading only.
    OPT_USE_FILE_MAPPING_FOR_DNM = 31,
    // When on, both STDnm_Read and STDnm_Write switch the process-wide address mode to that of the
    // symbol file, and leave it so.
    OPT_SET_GADR_MODE_ON_BUILD_READ_WRITE = 41,
};

// Gives each field its own copy, so that STDnm_Free can release both fields of a pair without
// freeing one text twice. Null stays null.
char *copy_text(const char *s)
{
    return s ? gen_strdup(s) : nullptr;
}

// The header adds owned texts to the shared field reader.
struct HeaderIO : ST_FieldIO {
    void text(char *&s)
    {
        if (write) {
            gf_write_string(gf, s);
        } else {
            // The old text is released before the pointer is replaced, so the field must be null
            // or own its text on entry.
            gen_free_hook(s);
            s = gf_read_string(gf);
        }
    }
};

// Header fields 2 to 41 in file order, both directions.
void header_fields(HeaderIO &io, STDnm *d)
{
    // Both directions branch on this version, so it must be set before the call: the reader has
    // just read it, the writer has just written it. A field added for a new version needs its own
    // version test, or older files are read out of step from there on.
    const uint32_t v = d->version;
    const bool rd = !io.write;
    if (v >= 16)
        io.text(d->magic);
    if (v >= 20)
        io.text(d->magic2);
    else if (rd)
        d->magic2 = copy_text(d->magic);
    if (v >= 16)
        io.text(d->updateMagic);
    if (v >= 21)
        io.text(d->updateOrigMagic);
    else if (rd)
        d->updateOrigMagic = copy_text(d->updateMagic);
    // The mode passes through a byte form of its own. The local copy keeps a write from touching
    // the record; after a read the byte is turned back into the mode.
    uint8_t mode = ST_AddressModeByte(d->addressMode);
    io.u8(mode);
    if (rd)
        d->addressMode = ST_AddressModeFromByte(mode);
    io.u8(d->endianFlag);
    io.u8(d->runTimeRelocation);
    io.u8(d->flagByteA);
    io.u8(d->updateFlag);
    if (v >= 16)
        io.u8(d->selfUpdate);
    io.address(d->firstAddress);
    if (v >= 13)
        io.address(d->secondAddress);
    else if (rd)
        gadr_set_invalid(d->secondAddress);
    if (v >= 19) {
        io.u8(d->flagByteD);
        io.u8(d->objectModuleFormat);
        io.u8(d->objectModuleType);
        io.u8(d->flagByteE);
    }
    if (v >= 25) {
        io.u8(d->headerSectionsOverlap);
        io.u8(d->flagByteF);
        io.u8(d->flagByteG);
        io.u8(d->labelsCarrySection);
    }
    if (v >= 32) {
        io.u8(d->textUnitBytes);
        io.u8(d->dataUnitBytes);
    } else if (v >= 25) {
        // One byte for both sizes: the text size alone when they are equal.
        uint8_t x = d->textUnitBytes == d->dataUnitBytes
                        ? d->textUnitBytes
                        : static_cast<uint8_t>(d->textUnitBytes | (d->dataUnitBytes << 4));
        // Example: text 2 and data 1 are stored as 2 | (1 << 4) = 0x12, and read back as 0x12 & 15
        // = 2 and 0x12 >> 4 = 1. Equal sizes of 1 are stored as 0x01, whose empty high half tells
        // the reader to use the value for both.
        io.u8(x);
        if (rd) {
            // A stored 0 would give a unit size of zero, which the head check refuses, so it is
            // read as 1.
            if (x == 0)
                x = 1;
            if (x & 0xF0) {
                d->textUnitBytes = x & 15;
                d->dataUnitBytes = x >> 4;
            } else {
                d->textUnitBytes = d->dataUnitBytes = x;
            }
        }
    } else if (rd) {
        d->textUnitBytes = d->dataUnitBytes = 1;
    }
    if (v >= 25) {
        io.u8(d->flagByteH);
        io.u8(d->flagByteI);
        io.u8(d->flagByteJ);
    }
    if (v >= 29) {
        io.u8(d->flagByteK);
        io.u8(d->cppAbiStyle);
        io.u8(d->cppMangleStyle);
        io.u8(d->flagByteL);
    } else if (rd) {
        // The default is derived from the text unit size, so this has to stay after the code that
        // sets the unit sizes for all versions.
        d->flagByteK = d->textUnitBytes == 2 ? 1 : 0;
    }
    io.u32(d->execTimeStamp);
    if (v >= 22) {
        io.i32_fixed(d->iLinkLabelUpdateLinkBase);
        io.i32_fixed(d->iDloFileUpdateLinkBase);
    }
    if (v >= 31) {
        io.u32(d->headerLeadingCodeLabels);
        io.u8(d->encodingType);
        // Worked on as a copy so that writing leaves headerFlags alone. For a file before version
        // 43, a stored 0xFF becomes 3 and 0xFE becomes 2, while 0x06 is kept as it is.
        uint8_t flags = d->headerFlags;
        io.u8(flags);
        if (rd) {
            // Before version 43 a byte with bits 1 to 7 all set stands for
            // flag 1 alone.
            if (v < 43 && (flags & 0xFE) == 0xFE)
                flags = static_cast<uint8_t>((flags & 1) | 2);
            d->headerFlags = flags;
        }
        io.u8(d->flagByteQ);
        io.u8(d->flagByteR);
        io.u32(d->valueS);
        io.u32(d->valueT);
    } else if (rd) {
        // Versions before 31 store neither value; all ones marks them as not given, as opposed to
        // a real 0.
        d->valueS = d->valueT = ~0u;
    }
}

int64_t errno_now()
{
    return errno;
}

// The table functions in reading order, with the failure position of each.
struct TableStep {
    int32_t position;
    int32_t (*io)(GFile *, STDnm *, int32_t);
};

// Reader and writer both walk this list, so its order is also the order of the steps in a written
// file. Positions 1 to 5 belong to the steps before the tables, 21 to the close and 30 to the
// final check.
const TableStep kTableSteps[] = {
    {6, STDnm_StringTableIO},         {7, STDnm_SectionTableIO},     {8, STDnm_DloFileTableIO},
    {9, STDnm_SourceFileTableIO},     {10, STDnm_LinkLabelTableIO},  {11, STDnm_TypeTableIO},
    {12, STDnm_UnqualifiedMemberTableIO}, {13, STDnm_LibraryTableIO}, {14, STDnm_UpdateTableIO},
    {15, STDnm_LinkAgainstTableIO},   {16, STDnm_LinkageStubTableIO}, {17, STDnm_AttributeTableIO},
    {18, STDnm_HashDefineTableIO},    {19, STDnm_TraceRegionTableIO}, {20, STDnm_HeaderSymbolTableIO},
};

// Leaves null behind, which matters for a record that the caller owns: it lives on after
// STDnm_Free and must not keep dangling texts.
void free_text(char *&s)
{
    gen_free_hook(s);
    s = nullptr;
}

}  // namespace

int32_t ST_CheckStreamError(GFile *gf, int32_t force, const char *what)
{
    // A null stream counts as an error even when none is forced, and is reported with an empty
    // name.
    if (!force && gf && !gf_error(gf))
        return 0;
    ST_Error("while %s in \"%s\"", what, gf && gf->name ? gf->name : "");
    return -1;
}

// ---- header ----

int32_t STDnm_ReadHeader(GFile *gf, STDnm *d)
{
    // The version comes first because the layout of everything after it depends on it. Versions 10
    // to 43 are read silently, 44 with a warning; anything else ends here before another field is
    // read.
    d->version = gf_read_u32(gf);
    const char *path = d->path ? d->path : "";
    if (d->version < STDNM_OLDEST_VERSION) {
        ST_Error("\"%s\" has version %d, which is no longer supported", path, d->version);
        return 1;
    }
    if (d->version > STDNM_DEVELOPMENT_VERSION) {
        const char *prog = gen_getprogname();
        ST_Error("\"%s\" has version %d, %s only supports up to version %d", path, d->version,
                 prog ? prog : "this utility", static_cast<int32_t>(STDNM_NEWEST_VERSION));
        return 1;
    }
    if (d->version == STDNM_DEVELOPMENT_VERSION)
        ST_Warning("\"%s\" has version %d, which is the development version", path, d->version);
    HeaderIO io{{gf, false, 0}};
    header_fields(io, d);
    io.u8(d->numTables);
    // The capacity of the record and the number of tables in the file are passed separately, since
    // the two can differ. The last argument selects the directory form used from version 40 on.
    STTable_ReadOffsets(gf, d->tables, ST_DNM_NUM_TABLES, d->numTables, d->version >= 40);
    // Copied from the header only for versions that store the field; for older files the value
    // already in the record is left alone. The same holds for leadingCodeLabels below.
    if (d->version >= 25)
        d->sectionsOverlap = d->headerSectionsOverlap;
    if (d->version >= 31)
        d->leadingCodeLabels = d->headerLeadingCodeLabels;
    // Runs before any table is allocated, because the max fields decide how much storage is asked
    // for and what the record checks compare against.
    if (!STConfig_GetOption(ST_OPT_NO_SANITY_CHECK) && STDnm_CheckHeadSanity(d) != 0) {
        ST_ReportCorruption(static_cast<ST_SymTab *>(d->symTab), 1, "Corruption in symbol file is detected:\n%s",
                            path);
        return 1;
    }
    return ST_CheckStreamError(gf, 0, "reading .dnm header");
}

// The table offsets are not known yet at this point. The place of the directory is handed back so
// that STDnm_WriteOffsets can fill them in after the tables are written.
int32_t STDnm_WriteHeader(GFile *gf, STDnm *d, int64_t *directoryPosition)
{
    gf_write_u32(gf, d->version);
    HeaderIO io{{gf, true, 0}};
    header_fields(io, d);
    // The writer puts down its own table count, not the numTables of a file read earlier, because
    // it writes a directory entry for each of the 36 tables.
    uint8_t n = ST_DNM_NUM_TABLES;
    io.u8(n);
    if (STTable_WriteDirectory(gf, d->tables, ST_DNM_NUM_TABLES, directoryPosition, d->version >= 40) != 0)
        return ST_CheckStreamError(gf, 1, "writing .dnm header");
    return ST_CheckStreamError(gf, 0, "writing .dnm header");
}

int32_t STDnm_WriteOffsets(GFile *gf, STDnm *d, int64_t directoryPosition)
{
    if (STTable_WriteOffsets(gf, d->tables, ST_DNM_NUM_TABLES, directoryPosition, d->version >= 40) != 0)
        return ST_CheckStreamError(gf, 1, "fixing .dnm table offsets");
    return ST_CheckStreamError(gf, 0, "fixing .dnm table offsets");
}

// ---- load configurations ----

void STDnm_LoadConfigurationTables(int32_t configuration, int32_t *flags)
{
    // Strings and attributes are loaded in every configuration. 0 and 1 load all tables, 2 and 3
    // nothing more, 4 adds the DLO files with their two side tables, and 5 and 6 add the
    // libraries. An unknown number is reported, but loading goes on with strings and attributes
    // alone.
    for (int32_t i = 0; i < ST_DNM_NUM_TABLES; ++i)
        flags[i] = 0;
    flags[STDNM_STRINGS] = 1;
    flags[STDNM_ATTRIBUTES] = 1;
    switch (configuration) {
    case 0:
    case 1:
        for (int32_t i = 0; i < ST_DNM_NUM_TABLES; ++i)
            flags[i] = 1;
        break;
    case 2:
    case 3:
        break;
    case 4:
        flags[STDNM_DLO_FILES] = 1;
        flags[STDNM_DLO_FILES_BY_OFFSET] = 1;
        flags[STDNM_DLO_FILE_UPDATE_LINKS] = 1;
        break;
    case 5:
    case 6:
        flags[STDNM_LIBRARIES] = 1;
        break;
    default:
        ST_Error("Unknown load configuration");
        break;
    }
}

void STDnm_ApplyLoadConfiguration(STDnm *d)
{
    STDnm_LoadConfigurationTables(d->loadConfiguration, d->loadFlags);
    for (int32_t i = 0; i < ST_DNM_NUM_TABLES; ++i) {
        STTable &t = d->tables[i];
        // A finished table keeps its flags, so a later call with another configuration does not
        // mark it as skipped.
        if (t.flags & ST_TABLE_DONE)
            continue;
        if (d->loadFlags[i])
            t.flags &= static_cast<uint8_t>(~ST_TABLE_SKIPPED);
        else
            t.flags |= ST_TABLE_SKIPPED;
    }
}

void STDnm_MapTables(GFile *gf, STDnm *d, int32_t write)
{
    // Mapping is optional: with the option off, or when the map cannot be opened, no table gets
    // the mapped flag and the call still counts as done. On writing it returns at once.
    if (write || !STConfig_GetOption(OPT_USE_FILE_MAPPING_FOR_DNM))
        return;
    int64_t size = 0;
    d->mapHandle = gf_open_memory_map(gf, 1, &d->mapBase, &size);
    if (d->mapHandle == gf_invalid_handle())
        return;
    for (int32_t i = 0; i < ST_DNM_NUM_TABLES; ++i) {
        // Must come before allocation, which can then tell mapped tables from the others. Empty
        // tables have nothing to map.
        if (d->tables[i].max != 0 && STDnm_TableIsMappable(d, i, gf))
            d->tables[i].flags |= ST_TABLE_MAPPED;
    }
}

// All or nothing: when one table cannot be allocated, those already allocated are released too.
int32_t STDnm_AllocTables(GFile *gf, STDnm *d)
{
    for (int32_t i = 0; i < ST_DNM_NUM_TABLES; ++i) {
        if (STDnm_AllocTable(d, i) != 0) {
            ST_ErrorErrno("Error while allocating tables for \"%s\"", gf && gf->name ? gf->name : "");
            STDnm_FreeTables(d);
            return 1;
        }
    }
    return 0;
}

// ---- reading ----

STDnm *STDnm_Read(STDnm *d, FILE *stream, const char *path, int32_t loadConfiguration)
{
    // A null record means the function allocates one. A record from the caller is zeroed without
    // releasing what it held, so it must not own anything at that point.
    bool allocated = d == nullptr;
    if (allocated) {
        d = static_cast<STDnm *>(gen_calloc_hook(1, sizeof(STDnm)));
        if (d == nullptr)
            return nullptr;
    } else {
        memset(d, 0, sizeof *d);
    }
    // Tells STDnm_Free whether the record's own memory is to be released along with its contents.
    d->allocated = allocated ? 1 : 0;
    d->name = gen_replace_suffix(path, ".dnm");
    d->path = gen_replace_suffix(path, ".dnm");
    d->dlaName = gen_replace_suffix(path, ".dla");
    d->mapHandle = gf_invalid_handle();
    d->mapBase = -1;

    GFile local;
    memset(&local, 0, sizeof local);
    int32_t position = 1;
    GFile *gf = nullptr;
    int64_t error = 0;
    bool ok = false;
    bool setMode = STConfig_GetOption(OPT_SET_GADR_MODE_ON_BUILD_READ_WRITE) != 0;
    // Cleared so that the errno in the failure message comes from this read and not from an
    // earlier call.
    errno = 0;
    gf = gf_open_read(&local, stream, d->path);
    if (gf != nullptr) {
        d->reading = 1;
        // Points at a local variable, so it has to be cleared on every way out of this function.
        d->stream = gf;
        d->loadConfiguration = loadConfiguration;
        d->iDnm = -1;
        for (int32_t &n : d->archiveNumbers)
            n = -1;
        STDnm_ClearLookupCaches(d);
        position = 2;
        if (STDnm_ReadHeader(gf, d) == 0) {
            // Done between header and tables, so that the table functions run under the file's
            // mode. The range test matters when NoSanityCheck is on, as the head check has not
            // limited the mode then.
            if (setMode && d->addressMode <= 3)
                gadr_set_mode(d->addressMode);
            position = 3;
            STDnm_MapTables(gf, d, 0);
            position = 4;
            STDnm_ApplyLoadConfiguration(d);
            position = 5;
            if (STDnm_AllocTables(gf, d) == 0) {
                ok = true;
                for (const TableStep &step : kTableSteps) {
                    if (step.io(gf, d, 0) != 0) {
                        position = step.position;
                        ok = false;
                        break;
                    }
                }
            }
        }
    }
    if (ok) {
        position = 21;
        // Taken before the close, which may change errno.
        error = errno_now();
        ok = gf_close(gf) != 0;
        // Cleared even if the close failed, so that the shared exit below does not close the
        // stream a second time.
        gf = nullptr;
        d->reading = 0;
        d->stream = nullptr;
        d->refCount = 1;
        if (setMode && d->addressMode <= 3)
            gadr_set_mode(d->addressMode);
        // Waits until every table function has run, since it compares final entry counts with the
        // directory.
        if (ok && !STConfig_GetOption(ST_OPT_NO_SANITY_CHECK) && STDnm_CheckSanity(d) != 0) {
            position = 30;
            ST_ReportCorruption(static_cast<ST_SymTab *>(d->symTab), 1, "Corruption in symbol file is detected:\n%s",
                                d->path);
            ok = false;
        }
        if (ok)
            return d;
    } else {
        error = errno_now();
    }
    if (gf != nullptr)
        gf_close(gf);
    d->reading = 0;
    d->stream = nullptr;
    // The message needs d->path, so it comes before the record is released.
    ST_Error("failed while reading \"%s\" (pos %d, errno %d)", d->path ? d->path : "", position,
             static_cast<int32_t>(error));
    // A record allocated here is released whole. One supplied by the caller only goes through
    // STDnm_FreeTables; the record itself stays with the caller.
    if (allocated) {
        STDnm_Free(d);
    } else {
        STDnm_FreeTables(d);
    }
    return nullptr;
}

// ---- reference count and release ----

STDnm *STDnm_AttachTo(STDnm *d)
{
    // Each successful call needs one matching STDnm_DetachFrom, on top of the one that ends the
    // reference from STDnm_Read.
    if (!d)
        return nullptr;
    ZEPHO_LogPrintf("libst", "STDnm_AttachTo: %s", d->path ? d->path : "");
    ++d->refCount;
    return d;
}

int32_t STDnm_DetachFrom(STDnm *d)
{
    if (!d)
        return 0;
    ZEPHO_LogPrintf("libst", "STDnm_DetachFrom: %s", d->path ? d->path : "");
    // After the last reference is dropped the pointer must not be used again, since an allocated
    // record is gone. The return value is 0 in either case.
    if (--d->refCount == 0)
        STDnm_Free(d);
    return 0;
}

// Releases the record whatever its reference count is, so holders of a reference should use
// STDnm_DetachFrom. What hangs off table entries goes first, then the tables, then the texts, and
// the record's own memory last.
void STDnm_Free(STDnm *d)
{
    if (!d)
        return;
    ZEPHO_LogPrintf("libst", "STDnm_Free: %s", d->path ? d->path : "");
    // Each DLO file may hold a reference to a debug record. It has to be dropped while the array
    // still exists, so before STDnm_FreeTables; the owned pointers of the source files below
    // follow the same rule.
    for (int32_t k = 0; k < d->dloFilesCount && d->dloFiles; ++k) {
        ST_DloFile &dlo = d->dloFiles[k];
        STDbg_DetachFrom(dlo.dbg);
        dlo.dbg = nullptr;
    }
    // Only a warning: links that are still present do not stop the release.
    if (d->updateLinks[0] || d->updateLinks[1] || d->updateLinks[2])
        ST_Warning("[STDnm_Free]: update links present for \"%s\"", d->path ? d->path : "");
    if (d->stream)
        gf_close_memory_map(d->stream, d->mapBase, 0);
    for (int32_t k = 0; k < d->sourceFilesCount && d->sourceFiles; ++k) {
        for (void *&p : d->sourceFiles[k].owned) {
            gen_free_hook(p);
            p = nullptr;
        }
    }
    gen_free_and_clear(&d->ownedText);
    STDnm_StringBuildFree(d);
    STDnm_FreeTables(d);
    free_text(d->name);
    free_text(d->path);
    free_text(d->dlaName);
    free_text(d->execName);
    free_text(d->execName2);
    free_text(d->archiveName);
    ST_RemoveExtractedFiles(static_cast<ST_SymTab *>(d->symTab), &d->extractedFiles);
    for (int32_t &n : d->archiveNumbers)
        n = -1;
    free_text(d->magic);
    free_text(d->magic2);
    free_text(d->updateMagic);
    free_text(d->updateOrigMagic);
    for (ST_OffsetSet &s : d->offsetSets)
        ST_OffsetSetFree(&s);
    if (d->allocated)
        gen_free_hook(d);
}

// ---- writing ----

namespace {

// What the directory says while the record is written: every table stored
// at the version records as many entries as it holds (a table grown in
// memory is written with max = count), the others none. The caller's
// descriptors are restored afterwards except for the offsets.
struct SavedDirectory {
    int32_t max[ST_DNM_NUM_TABLES];
    uint8_t flags[ST_DNM_NUM_TABLES];
};

void prepare_directory(STDnm *d, SavedDirectory *saved)
{
    for (int32_t i = 0; i < ST_DNM_NUM_TABLES; ++i) {
        STTable &t = d->tables[i];
        saved->max[i] = t.max;
        saved->flags[i] = t.flags;
        // Header symbols need version 42 or later whatever STDnm_TableFirstVersion says. Example:
        // at version 41 their max becomes 0 even if the record holds some.
        bool stored = d->version >= STDnm_TableFirstVersion(i) && !(i == STDNM_HEADER_SYMBOLS && d->version < 42);
        // A table that the load configuration left out has a count of 0 and is written as empty,
        // so a record should be fully loaded before it is written over its own file.
        t.max = stored ? *STDnm_TableCountSlot(d, i) : 0;
        t.offset = 0;
        t.flags = 0;
    }
}

void restore_directory(STDnm *d, const SavedDirectory *saved)
{
    for (int32_t i = 0; i < ST_DNM_NUM_TABLES; ++i) {
        d->tables[i].max = saved->max[i];
        d->tables[i].flags = saved->flags[i];
    }
}

// The header goes out with zero offsets, the table functions follow in reading order, and
// STDnm_WriteOffsets then returns to the directory to put in the real positions.
int32_t write_body(GFile *gf, STDnm *d)
{
    int64_t directory = 0;
    if (STDnm_WriteHeader(gf, d, &directory) != 0)
        return 1;
    STDnm_MapTables(gf, d, 1);
    for (const TableStep &step : kTableSteps) {
        if (step.io(gf, d, 1) != 0)
            return 1;
    }
    return STDnm_WriteOffsets(gf, d, directory);
}

}  // namespace

int32_t STDnm_Write(STDnm *d)
{
    if (!d || !d->path)
        return 1;
    // Made in the directory of the target so that the rename need not cross file systems.
    char *tmp = gen_tmpnam_beside(d->path, ".dnmtmp");
    if (tmp == nullptr) {
        ST_ErrorErrno("failed to write \"%s\"", d->path);
        return 1;
    }
    SavedDirectory saved;
    // From here on the descriptors describe the file being written. No return may come before
    // restore_directory, or the record in memory would keep the wrong sizes and flags.
    prepare_directory(d, &saved);
    bool setMode = STConfig_GetOption(OPT_SET_GADR_MODE_ON_BUILD_READ_WRITE) != 0;
    if (setMode && d->addressMode <= 3)
        gadr_set_mode(d->addressMode);
    GFile local;
    memset(&local, 0, sizeof local);
    // The new file is written beside the old one and renamed over it, so a
    // failed write leaves the old file as it was.
    GFile *gf = gf_open_write(&local, nullptr, tmp, STDNM_FILE_KIND, ST_CompressOption() ? 1 : 0,
                              d->addressMode <= 3 ? uint32_t(d->addressMode) : uint32_t(GADR_MODE_32BIT), ST_UseDescriptorsOption(),
                              d->version >= 27 ? 1 : 0);
    bool ok = gf != nullptr;
    if (ok) {
        d->writing = 1;
        ok = write_body(gf, d) == 0;
        // The errno of a failed write is kept across the close, because the message at the end
        // reports it.
        int32_t saved_errno = errno;
        gf_close(gf);
        // Asked after the close, since buffered data may reach the disk only then and a full disk
        // would show up late.
        ok = ok && !gf_error(&local);
        errno = saved_errno;
    }
    if (ok) {
        ZEPHO_LogPrintf("libst", "STDnm_Write: begin to move %s into %s", tmp, d->path);
        ok = gen_rename(tmp, d->path) == 0;
        if (ok)
            ZEPHO_LogPrintf("libst", "STDnm_Write: end to move file");
    }
    restore_directory(d, &saved);
    d->writing = 0;
    if (!ok) {
        int32_t saved_errno = errno;
        // The temporary file is removed on any failure, with errno saved around the call so that
        // the message shows the original cause.
        gen_force_unlink(tmp);
        errno = saved_errno;
        ST_ErrorErrno("failed to write \"%s\"", tmp);
    }
    gen_free_hook(tmp);
    return ok ? 0 : 1;
}
