// Loading the debug file of an object module on demand from the .dla beside
// its .dnm, widening it when a query needs more tables, and unloading it by
// load type; the .dla stays open while an access level is held.
#include <cerrno>
#include <cstring>

#include "base/gen_switch.h"
#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genfilekind.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "base/zepho.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stdbo.h"
#include "symtab/files/stdnm.h"
#include "symtab/files/stoffset.h"

// Loads the debug file of one object module out of an archive, keeps it attached to its ST_DloFile
// record, and unloads it again. Requests by index or by record end in ST_LoadDloFileFromDla, which
// opens the archive, seeks to the member, has it read and then ties the result to its module and
// moves its addresses. The symbol table holds the shared state: one slot per temporary load type
// and one cached archive handle. That handle stays open between ST_BeginDlaAccess and the matching
// ST_EndDlaAccess. A failed load marks the module, and later loads return null while the mark
// stands.
GSWITCH_DECLARE(ShowReasonForFileOpenErrorInSymTab, 1);

namespace {

enum : int32_t {
    OPT_REPORT_DLO_LOADS = 8,
    OPT_DONT_UNLOAD_BROWSE_INFO = 12,
    OPT_SET_GADR_MODE_ON_BUILD_READ_WRITE = 41,
    OPT_CLEAR_TEMP_DLO_PTR = 85,
};

// Flags of the object module's flag word (ST_DloFile::flags0).
enum : uint8_t {
    DLO_IN_BUILD = 1u << 1,
    DLO_BROWSE_INFO = 1u << 5,
};

const int32_t kMaxRebuiltWarnings = 4;

// Replaces the requested configuration for permanent loads and reloads; temporary ones keep what
// the caller asked for.
int32_t g_configurationOverride = ST_NO_LOAD_CONFIGURATION_OVERRIDE;

bool temporary_type(int32_t loadType)
{
    // The range test also guards the array index, since the load type selects a slot in
    // tempLoadedDloFiles.
    return loadType >= 0 && loadType < ST_NUM_LOAD_TYPES && loadType != ST_LOAD_PERMANENT;
}

bool caching(void)
{
    return !STConfig_GetOption(ST_OPT_NO_DLA_FP_CACHING);
}

const char *dla_name(const STDnm *dnm)
{
    return dnm->dlaName ? dnm->dlaName : "";
}

ST_SymTab *symtab_of(const STDnm *dnm)
{
    return dnm ? static_cast<ST_SymTab *>(dnm->symTab) : nullptr;
}

// The open failure of the .dla, with the system's reason when the switch
// asks for it and there is one (an archive of another kind has none).
void report_open_failure(const char *prefix, const char *path, int32_t error)
{
    // An error of 0 means there is no system reason to show, so the short message is used even
    // with the switch on.
    if (!GSWITCH(ShowReasonForFileOpenErrorInSymTab) || error == 0) {
        ST_Error("%scould not open \"%s\"", prefix, gen_excerpt(path).c_str());
        return;
    }
    const char *text = strerror(error);
    if (text && *text)
        ST_Error("%scould not open \"%s\" (errno %d, %s)", prefix, gen_excerpt(path).c_str(), error, text);
    else
        ST_Error("%scould not open \"%s\" (errno %d)", prefix, gen_excerpt(path).c_str(), error);
}

// The rebuilt check: the .dla's time against the one recorded when the
// .dnm was loaded, warned about a few times per .dnm.
void check_rebuilt(STDnm *dnm)
{
    // Without a recorded time there is nothing to compare against.
    if (dnm->dlaTimeStamp == 0)
        return;
    gen_statbuf st;
    // A file that cannot be examined counts as changed, just like one with another time.
    bool same = gen_stat64(dla_name(dnm), &st) == 0 &&
                ST_CastTimetToTime(static_cast<time_t>(st.mtime)) == dnm->dlaTimeStamp;
    if (same) {
        // A matching time starts the count afresh, so a later rebuild is warned about again.
        dnm->rebuiltWarnings = 0;
        return;
    }
    if (dnm->rebuiltWarnings >= kMaxRebuiltWarnings)
        return;
    ST_Warning("\"%s\" appears to have been rebuilt", dla_name(dnm));
    // The fourth warning is followed by the closing notice; after that the function stays silent
    // until the times match again.
    if (++dnm->rebuiltWarnings == kMaxRebuiltWarnings)
        ST_Warning("\"%s\" warnings will no longer be given", dla_name(dnm));
}

// The chain hooks of a loaded debug file: the debug files of the modules
// that replace it and that it replaces, loaded whole and for good.
STDbg *load_linked(ST_DloFile *dlo)
{
    return dlo ? ST_LoadDloFileFromDloFileInfo(dlo, 0, ST_LOAD_PERMANENT) : nullptr;
}

STDbg *next_update_dbg(STDbg *dbg)
{
    return dbg && dbg->dloFile ? load_linked(dbg->dloFile->nextUpdate) : nullptr;
}

STDbg *prev_update_dbg(STDbg *dbg)
{
    return dbg && dbg->dloFile ? load_linked(dbg->dloFile->prevUpdate) : nullptr;
}

// The module's index in its .dnm, -1 when the record is not one of them.
int32_t index_of(const ST_DloFile *dlo)
{
    const STDnm *d = dlo->dnm;
    // A record outside the array would give a meaningless index, so the bounds are tested before
    // the subtraction.
    if (!d || !d->dloFiles || dlo < d->dloFiles || dlo >= d->dloFiles + d->dloFilesCount)
        return -1;
    return ST_CastInt64ToIndex(dlo - d->dloFiles);
}

// A module without its record (a failed load, or a reread that failed and
// took the record away): no slot may hold it.
void forget_dbg(ST_SymTab *t, ST_DloFile *dlo)
{
    // Searches all slots instead of trusting dlo->loadType, because on a failed first load the
    // slot is filled before loadType is set.
    for (ST_DloFile *&slot : t->tempLoadedDloFiles)
        if (slot == dlo)
            slot = nullptr;
    dlo->dbg = nullptr;
    dlo->loadType = 0;
}

bool browse_configuration(int32_t configuration)
{
    // These configurations merely silence the warning about widening a partly loaded file, and
    // only when the matching option is set.
    switch (configuration) {
    case 7:
    case 8:
    case 11:
    case 13:
    case 14:
    case 16:
        return true;
    default:
        return false;
    }
}

}  // namespace

// ---- .dla access ----

int32_t ST_BeginDlaAccess(ST_SymTab *t)
{
    if (!t)
        return -1;
    // Calls may nest. With caching switched off the level is not raised, so each ST_OpenDla opens
    // the file anew.
    if (caching())
        ++t->dlaAccessLevel;
    return 0;
}

int32_t ST_EndDlaAccess(ST_SymTab *t)
{
    if (!t)
        return -1;
    if (!caching())
        return 0;
    // An End without a Begin cannot push the level below zero, which would make the next Begin
    // ineffective.
    if (t->dlaAccessLevel > 0)
        --t->dlaAccessLevel;
    if (t->dlaAccessLevel <= 0 && t->cachedDla)
        ST_CloseCachedDla(t);
    return 0;
}

void ST_CloseCachedDla(ST_SymTab *t)
{
    if (!t)
        return;
    // The owner index is reset together with the handle, so that no later lookup can match a
    // closed file.
    t->cachedDlaIDnm = -1;
    if (t->cachedDla)
        fclose(t->cachedDla);
    t->cachedDla = nullptr;
}

bool ST_HasCachedDla(const ST_SymTab *t)
{
    return t && t->cachedDla;
}

FILE *ST_OpenDla(ST_SymTab *t, STDnm *dnm)
{
    if (!t || !dnm)
        return nullptr;
    // A cached handle stands wherever the last read left it, so the caller has to seek before
    // reading. The rebuilt check is not repeated on this path.
    if (t->dlaAccessLevel > 0 && t->cachedDla && dnm->iDnm >= 0 && t->cachedDlaIDnm == dnm->iDnm)
        return t->cachedDla;
    FILE *f = dnm->dlaName ? gen_fopen(dnm->dlaName, "rb") : nullptr;
    if (!f) {
        // The error is saved before reporting, which may change errno, and put back afterwards
        // because ST_LoadDloFileFromDla reads it for its own message. A missing name is treated as
        // a missing file.
        int32_t error = dnm->dlaName ? errno : ENOENT;
        report_open_failure("", dla_name(dnm), error);
        errno = error;
        return nullptr;
    }
    int32_t kind = gen_archive_kind(f, dla_name(dnm));
    if (kind != GEN_ARCHIVE_AR && kind != GEN_ARCHIVE_AR64) {
        fclose(f);
        // Opened, but not an archive: there is no system reason to give.
        errno = 0;
        return nullptr;
    }
    check_rebuilt(dnm);
    // The cache holds one archive at a time: opening the archive of another .dnm closes the
    // previous one. A negative iDnm cannot identify an owner, so such a file is not cached.
    if (t->dlaAccessLevel > 0 && dnm->iDnm >= 0) {
        if (t->cachedDla)
            fclose(t->cachedDla);
        t->cachedDlaIDnm = dnm->iDnm;
        t->cachedDla = f;
    }
    return f;
}

void ST_ReleaseDla(ST_SymTab *t, STDnm *dnm, FILE *file)
{
    if (!file)
        return;
    // While the access level is held, the handle belongs to the cache and stays open;
    // ST_CloseCachedDla closes it later. In other cases the caller's handle is closed here.
    if (t && dnm && t->dlaAccessLevel > 0 && dnm->iDnm >= 0 && t->cachedDlaIDnm == dnm->iDnm) {
        if (file != t->cachedDla)
            ST_Error("Inconsistent file pointer for dla file: %s\n", dla_name(dnm));
        return;
    }
    fclose(file);
}

// ---- loading ----

int32_t ST_SetLoadConfigurationOverride(int32_t configuration)
{
    g_configurationOverride = configuration;
    return 0;
}

STDbg *ST_LoadDloFile(ST_SymTab *, STDnm *dnm, int32_t iDlo, int32_t loadConfiguration, int32_t loadType)
{
    if (iDlo == -1 || !dnm)
        return nullptr;
    // The unsigned comparison catches negative indexes too: -2 becomes 4294967294 and is out of
    // range. The value -1 was already taken as "no module" and gives null without a message.
    if (static_cast<uint32_t>(iDlo) >= static_cast<uint32_t>(dnm->dloFilesCount)) {
        ST_Error("[ST_LoadDloFile]: bad iDlo (%d)", iDlo);
        return nullptr;
    }
    return ST_LoadDloFileFromDloFileInfo(&dnm->dloFiles[iDlo], loadConfiguration, loadType);
}

STDbg *ST_LoadDloFileFromDloFileInfo(ST_DloFile *dlo, int32_t loadConfiguration, int32_t loadType)
{
    if (!dlo)
        return nullptr;
    // Must come before the comparison with the loaded tables, so that these are measured against
    // the configuration really used.
    if (g_configurationOverride != ST_NO_LOAD_CONFIGURATION_OVERRIDE && loadType == ST_LOAD_PERMANENT)
        loadConfiguration = g_configurationOverride;
    ST_SymTab *t = symtab_of(dlo->dnm);
    if (!t)
        return nullptr;
    if (STDbg *dbg = dlo->dbg) {
        if (dbg->loadedTableMask == STDBG_ALL_TABLES || dbg->loadConfiguration == loadConfiguration)
            return dbg;
        uint32_t wanted = STDbg_TableMaskFromLoadConfiguration(loadConfiguration);
        // The loaded file is good enough when no wanted table is missing. With loaded 0x7, wanted
        // 0x6 leaves 0 and returns it, while wanted 0x9 leaves 0x8 and forces a new load.
        if ((wanted & ~dbg->loadedTableMask) == 0)
            return dbg;
        bool quiet = (STConfig_GetOption(OPT_DONT_UNLOAD_BROWSE_INFO) &&
                      browse_configuration(dbg->loadConfiguration)) ||
                     dlo->loadType == 4;
        if (!quiet)
            ST_Warning("[ST_LoadDloFileFromDloFileInfo]: attempting full load of a partially loaded dbo");
        // Widening here drops the old record and reads a new one, so an STDbg pointer obtained
        // earlier must not be used afterwards. ST_ReloadDloFileFromDloFileInfo is the way to widen
        // in place.
        ST_UnloadDloFile(t, dlo);
    }
    if (loadType != ST_LOAD_PERMANENT) {
        // An unknown load type is reported and the load goes on as a permanent one, without a
        // slot.
        if (!temporary_type(loadType)) {
            ST_Error("[ST_LoadDloFileFromDloFileInfo] bad loadType(%d)", loadType);
            loadType = ST_LOAD_PERMANENT;
        } else {
            // Each temporary type has room for one module, so the current holder is unloaded
            // before the slot is taken. Loading a second module with the same type thus ends the
            // first.
            if (ST_DloFile *held = t->tempLoadedDloFiles[loadType])
                ST_UnloadDloFile(t, held);
            t->tempLoadedDloFiles[loadType] = dlo;
        }
    }
    int32_t iDlo = index_of(dlo);
    STDbg *dbg = iDlo < 0 ? nullptr : ST_LoadDloFileFromDla(t, dlo->dnm, iDlo, loadConfiguration, loadType, 0);
    // A slot never holds a module that did not load: unloading it later
    // would clear the slot of another module that did.
    if (!dbg)
        forget_dbg(t, dlo);
    return dbg;
}

int32_t ST_ReloadDloFileFromDloFileInfo(ST_DloFile *dlo, int32_t loadConfiguration)
{
    if (!dlo || !dlo->dbg)
        return 1;
    if (g_configurationOverride != ST_NO_LOAD_CONFIGURATION_OVERRIDE && dlo->loadType == ST_LOAD_PERMANENT)
        loadConfiguration = g_configurationOverride;
    // Kept for comparison: a reread must fill this very record, since others may point to it.
    STDbg *loaded = dlo->dbg;
    uint32_t newMask = STDbg_TableMaskFromLoadConfiguration(loadConfiguration);
    uint32_t oldMask = STDbg_TableMaskFromLoadConfiguration(loaded->loadConfiguration);
    if (newMask == oldMask)
        return 0;
    // A reload may add tables but not remove them. From 0x7 to 0x5, the bit 0x2 is left over and
    // the request is refused.
    if ((oldMask & ~newMask) != 0) {
        ST_Error("[ST_ReloadDloFileFromDloFileInfo]: Reloading dloFile without some of the already loaded "
                 "tables.\n");
        return 1;
    }
    ST_SymTab *t = symtab_of(dlo->dnm);
    int32_t iDlo = index_of(dlo);
    if (!t || iDlo < 0)
        return 1;
    // The last argument asks for the existing record to be filled again. A failed read returns
    // null, which also differs from the old pointer and ends here.
    if (ST_LoadDloFileFromDla(t, dlo->dnm, iDlo, loadConfiguration, dlo->loadType, 1) != loaded) {
        ST_Error("[ST_ReloadDloFileFromDloFileInfo]: Reloading dloFile resulted in newly allocated dbgFile.\n");
        return 1;
    }
    return 0;
}

STDbg *ST_LoadDloFileFromDla(ST_SymTab *t, STDnm *dnm, int32_t iDlo, int32_t loadConfiguration, int32_t loadType,
                             int32_t reuse)
{
    ST_DloFile *dlo = ST_DloFileFromIDloFile(dnm, iDlo);
    // A failure is remembered in the status, which spares repeated attempts and repeated messages
    // for the same module.
    if (!dlo || (dlo->status & ST_DLO_LOAD_FAILED))
        return nullptr;
    STDbg *reused = reuse && dlo->dbg ? dlo->dbg : nullptr;
    // A reread keeps the references already counted on the record; a new record starts with one.
    const int32_t refCount = reused ? reused->refCount : 1;
    const char *base = ST_StringFromTableIss(dnm, dlo->baseName);
    // Text for messages, in the form archive(member). It is allocated here, so every way out below
    // has to free it.
    char *display = gen_strconcat4(dla_name(dnm), "(", base ? base : "", ")");
    if (STConfig_GetOption(OPT_REPORT_DLO_LOADS))
        ST_Report("loading \"%s\"", display);

    FILE *f = ST_OpenDla(t, dnm);
    if (!f) {
        report_open_failure(".dlo load failed, ", dla_name(dnm), errno);
        gen_free_hook(display);
        dlo->status |= ST_DLO_LOAD_FAILED;
        return nullptr;
    }
    // Offsets beyond what a seek can reach (all ones: the module has none)
    // fail like any other bad seek.
    if (dlo->dlaOffset > static_cast<uint64_t>(INT64_MAX) ||
        fseeko(f, static_cast<off_t>(dlo->dlaOffset), SEEK_SET) != 0) {
        ST_Error(".dlo load failed, could not seek to \"%s\"", gen_excerpt(display).c_str());
        gen_free_hook(display);
        ST_ReleaseDla(t, dnm, f);
        dlo->status |= ST_DLO_LOAD_FAILED;
        return nullptr;
    }
    const char *magic = ST_StringFromTableIss(dnm, dlo->magic);
    const int32_t inBuild = (dlo->flags0 & DLO_IN_BUILD) ? 1 : 0;
    // Corruption found while reading is to be reported against this symbol table. The earlier
    // target is restored right after the read, whether or not it succeeded.
    ST_SymTab *previousTarget = ST_CorruptionReportSymTab();
    ST_SetCorruptionReportSymTab(t);
    STDbg *dbg = STDbg_ReadFromDla(reused, f, dla_name(dnm), loadConfiguration, magic, inBuild, inBuild, reuse);
    ST_SetCorruptionReportSymTab(previousTarget);
    if (!dbg) {
        ST_Error(".dlo load failed for \"%s\"", gen_excerpt(display).c_str());
        ZEPHO_LogPrintf("libst", "exec mtime from symbol: 0x%x", dnm->execTimeStamp);
        ZEPHO_LogPrintf("libst", "exec mtime from file: 0x%x", static_cast<uint32_t>(dnm->execFileTimeStamp));
        gen_free_hook(display);
        ST_ReleaseDla(t, dnm, f);
        // The reader frees a record it could not fill again.
        if (reused)
            forget_dbg(t, dlo);
        dlo->status |= ST_DLO_LOAD_FAILED;
        return nullptr;
    }
    gen_free_hook(display);
    ST_ReleaseDla(t, dnm, f);
    dlo->dbg = dbg;
    dlo->loadType = loadType;
    // For these versions the module's browse flag is taken from bit 0 of the debug file itself,
    // and is cleared when that bit is not set.
    if (dnm->version < 17) {
        if (dbg->fBrowseInfo & 1)
            dlo->flags0 |= DLO_BROWSE_INFO;
        else
            dlo->flags0 &= static_cast<uint8_t>(~DLO_BROWSE_INFO);
    }
    dbg->refCount = refCount;
    // The links to the .dnm and the module have to be in place before the address steps below,
    // which read dbg->dnm.
    dbg->dnm = dnm;
    dbg->symTab = t;
    dbg->iDlo = iDlo;
    dbg->dloFile = dlo;
    dbg->nextUpdate = next_update_dbg;
    dbg->prevUpdate = prev_update_dbg;
    // The offsets are added to symbol values, while run-time relocation overwrites values with
    // label addresses. Relocation therefore comes last; done first, its results would be moved
    // again.
    if (dnm->offsetState[ST_DNM_OFFSET_BY_LOAD])
        STDbg_ApplyLoadOffsets(dbg, &dnm->offsetSets[ST_DNM_APPLIED_LOAD_OFFSETS]);
    if (dnm->offsetState[ST_DNM_OFFSET_BY_ATTACH])
        STDbg_ApplyAttachOffsets(dbg, &dnm->offsetSets[ST_DNM_APPLIED_ATTACH_OFFSETS]);
    if (dnm->runTimeRelocation)
        ST_RunTimeRelocateDloFile(dbg);
    if (STConfig_GetOption(OPT_SET_GADR_MODE_ON_BUILD_READ_WRITE))
        ST_SetGAdrModeFromSymTab(t);
    return dbg;
}

// ---- unloading ----

int32_t ST_UnloadDloFile(ST_SymTab *t, ST_DloFile *dlo)
{
    if (!dlo)
        return -1;
    if (STConfig_GetOption(OPT_REPORT_DLO_LOADS)) {
        const char *base = ST_StringFromTableIss(dlo->dnm, dlo->baseName);
        ST_Report("unloading \"%s(%s)\"", dlo->dnm ? dla_name(dlo->dnm) : "", base ? base : "");
    }
    // Clears the slot by load type without looking at who is in it, which is why a slot must never
    // be left to a module that failed to load.
    if (t && dlo->loadType >= 0 && dlo->loadType < ST_NUM_LOAD_TYPES)
        t->tempLoadedDloFiles[dlo->loadType] = nullptr;
    STDbg_DetachFrom(dlo->dbg);
    dlo->dbg = nullptr;
    dlo->loadType = 0;
    // Debug information built in memory cannot be read back.
    if (dlo->dnm && dlo->dnm->iDnm == 0)
        dlo->status |= ST_DLO_NOTHING_TO_LOAD;
    return 0;
}

int32_t ST_UnloadTempDloFilesFromLoadType(ST_SymTab *t, int32_t loadType)
{
    if (!t)
        return -1;
    // Types 0 and 1 are refused along with those past the end. An empty slot is no error.
    if (loadType < 2 || loadType >= ST_NUM_LOAD_TYPES) {
        ST_Error("[ST_UnloadTempDloFilesFromLoadType] bad loadType(%d)", loadType);
        return -1;
    }
    if (ST_DloFile *held = t->tempLoadedDloFiles[loadType])
        ST_UnloadDloFile(t, held);
    return 0;
}

int32_t ST_UnloadTempDloFilesOfDnm(ST_SymTab *t, STDnm *dnm)
{
    if (!t)
        return -1;
    // Slots of other .dnm files are left alone. The unload empties the slot named by the module's
    // load type, and the option makes sure that this very slot is emptied as well.
    for (ST_DloFile *&slot : t->tempLoadedDloFiles) {
        if (!slot || slot->dnm != dnm)
            continue;
        ST_UnloadDloFile(t, slot);
        if (STConfig_GetOption(OPT_CLEAR_TEMP_DLO_PTR))
            slot = nullptr;
    }
    // The file's slot may go to another .dnm: its cached .dla must not be
    // handed to that one.
    if (dnm && dnm->iDnm >= 0 && t->cachedDlaIDnm == dnm->iDnm)
        ST_CloseCachedDla(t);
    return 0;
}
