/*
 * Leads from the compact records of a .dnm file to the debug information they stand for, and reads
 * names, flags and totals off those records. Records carry a module index and a symbol or file
 * index; load() turns the first into a loaded STDbg, in which the second is then looked up.
 * Whole-program questions go through each_dnm, which visits .dnm files in search order until a
 * visitor returns false. Iterations can hold temporary loads, so results are kept as module and
 * index and loaded again once the iteration has ended.
 */
#include "symtab/symbols/stdloload.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stdbglookup.h"
#include "symtab/core/stlist.h"
#include "symtab/core/stname.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsearch.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/core/stsymtab.h"
#include "symtab/symbols/stcppname.h"
#include "symtab/symbols/stframe.h"
#include "symtab/symbols/stsymname.h"
#include "symtab/symbols/stvocab.h"
#include "target/records/gadr.h"

namespace {

// Values compared with the st field of symbols and the llc field of link labels, plus table set
// numbers. These are separate number spaces: 11 is both a label class and a table set.
enum : int32_t {
    ST_EXTERN = 1,
    ST_PARAM = 3,
    ST_LOCAL = 4,
    ST_LABEL = 5,
    ST_MEMBER = 9,
    ST_TYPEDEF = 10,
    ST_PROC_DECL = 35,
    LLC_DATA = 1,
    LLC_PROCEDURE = 2,
    LLC_UNDEFINED = 11,
    // The table set the search for a declaration loads with.
    TABLE_SET_SYMBOLS = 11,
    // With this table set a procedure label is verified by its mangled name instead of through its
    // symbol.
    TABLE_SET_MANGLED_PROCS = 14,
};

// Bit masks for several different flag bytes, so equal values do not conflict: 1 means file-local
// in flagsA but run-time library in flagsB. Check which byte a mask belongs to before using it.
enum : uint8_t {
    LABEL_FILE_LOCAL = 1,
    LABEL_FIRST_AMONG_EQUALS = 4,
    LABEL_INLINED = 8,
    LABEL_PROC_SYMBOL = 16,
    LABEL_RUN_TIME_LIBRARY = 1,  // second flag byte
    DLO_RUN_TIME_LIBRARY = 32,
    SOURCE_PRIMARY = 4,
    SOURCE_OVERRIDE = 2,
    PROC_FLAG_2 = 2,
    PROC_FLAG_4 = 4,
};

// The run-time library's own directories: the C++ front end's and the
// target tool chain's C++ library.
const char *const kRunTimeLibraryDirs[] = {"libcxx", "libstdc++"};

// Compared whole, while the next table is compared by prefix. ST_IsRunTimeLibraryName rejects
// names without a leading underscore first, so an entry added here without one would not be found.
const char *const kRunTimeLibraryNames[] = {
    "__destroy_exception_object", "__dynamic_cast_ref",      "__exception_caught",
    "__get_eh_globals",           "__qvx_eh_setjmpsetjmp",   "__qvx_cxx_guard_acquire",
    "__internal_rethrow",         "__pure_virtual_called",   "__record_needed_destruction",
    "__rethrow",                  "__throw",                 "__throw_setup_dtor",
};
const char *const kRunTimeLibraryPrefixes[] = {"__buildin_vla", "_dt_Q2_", "__sti___"};

ST_SymTab *symtab_of(const STDnm *dnm)
{
    return dnm ? static_cast<ST_SymTab *>(dnm->symTab) : nullptr;
}

// Covers a missing table as well as an index out of range, so callers can pass indices from file
// records directly.
ST_DloFile *dlo_at(STDnm *dnm, int32_t i)
{
    if (!dnm || !dnm->dloFiles || i < 0 || i >= dnm->dloFilesCount)
        return nullptr;
    return &dnm->dloFiles[i];
}

// The common way from a module index to its loaded debug information. An index of -1 means there
// is none and gives null quietly, whereas another bad index is reported as an error.
STDbg *load(STDnm *dnm, int32_t iDlo, int32_t tableSet, int32_t loadType)
{
    ST_SymTab *t = symtab_of(dnm);
    if (!t || iDlo == -1)
        return nullptr;
    ST_DloFile *dlo = dlo_at(dnm, iDlo);
    if (!dlo) {
        ST_Error("[ST_LoadDloFile]: bad iDlo (%d)", iDlo);
        return nullptr;
    }
    return ST_LoadDloFileThroughLoader(t, dlo, tableSet, loadType);
}

// Replaces null by an empty string so that callers can hand the result straight to strcmp or
// strlen.
const char *dnm_text(const STDnm *dnm, ST_Iss handle)
{
    const char *s = ST_StringFromIss(dnm, handle);
    return s ? s : "";
}

const char *or_empty(const char *s)
{
    return s ? s : "";
}

// The .dnm files in the order's search order, the special one skipped.
template <typename F>
void each_dnm(ST_SymTab *t, const ST_Scope *order, bool skipSpecial, F &&visit)
{
    ST_DnmIter it;
    ST_DnmIterInit(&it, t, order);
    // The guard finishes the iteration however the scope is left, including the early break when a
    // visitor returns false.
    ST_IterGuard guard(&it, ST_DnmIterFinish);
    while (STDnm *dnm = ST_DnmIterNext(&it)) {
        // Index 0 marks the special .dnm. Searches by name and the plain totals include it, while
        // header and address queries pass skipSpecial.
        if (skipSpecial && dnm->iDnm == 0)
            continue;
        if (!visit(dnm))
            break;
    }
}

bool component_is_library_dir(const char *begin, size_t n)
{
    // The component is not terminated at n, so the lengths are compared first. That also keeps
    // "libcxxabi" from matching "libcxx".
    for (const char *dir : kRunTimeLibraryDirs)
        if (strlen(dir) == n && gen_strncasecmp(begin, dir, static_cast<int64_t>(n)) == 0)
            return true;
    return false;
}

// Accepts both separators whatever the host is, since paths in debug information come from the
// machine that compiled the program.
bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

}  // namespace

// ---- debug information behind .dnm records ----

_ST_Sym *ST_SymFromTypeWithLoad(const ST_Type *type, int32_t tableSet, int32_t loadType)
{
    // The symbol index has meaning only within the module named by iDbg, so the module is loaded
    // first.
    if (!type)
        return nullptr;
    STDbg *dbg = load(type->dnm, type->iDbg, tableSet, loadType);
    return dbg ? STDbg_SymFromISym(dbg, type->iSym) : nullptr;
}

_ST_Sym *ST_SymFromType(const ST_Type *type)
{
    return ST_SymFromTypeWithLoad(type, ST_DEFAULT_TABLE_SET, ST_LOAD_PERMANENT);
}

ST_Proc *ST_ProcFromLinkLabelWithLoad(const ST_LinkLabel *label, int32_t tableSet, int32_t loadType)
{
    if (!label)
        return nullptr;
    // An undefined label is still accepted when it is marked as inlined or as a procedure symbol,
    // since debug information may describe such a procedure.
    bool undefined = label->llc == LLC_UNDEFINED && (label->flagsA & (LABEL_INLINED | LABEL_PROC_SYMBOL));
    if (label->llc != LLC_PROCEDURE && !undefined)
        return nullptr;
    STDbg *dbg = load(label->dnm, label->iDbg, tableSet, loadType);
    if (!dbg)
        return nullptr;
    // For these labels the index is not trusted to name a procedure until it is checked, by
    // mangled name or by the symbol's kind depending on what the table set offers.
    if (label->flagsA & LABEL_PROC_SYMBOL) {
        if (tableSet == TABLE_SET_MANGLED_PROCS) {
            if (!STDbg_ProcFromMangledName(dbg, ST_MangledNameFromLinkLabel(label), 0))
                return nullptr;
        } else {
            const _ST_Sym *sym = STDbg_SymFromISym(dbg, label->iSym);
            if (!sym || sym->st != ST_ST_PROC)
                return nullptr;
        }
    }
    // Both checks above only decide yes or no; the procedure itself comes from the label's symbol
    // index in either case.
    return STDbg_ProcFromProcISym(dbg, label->iSym);
}

ST_Proc *ST_ProcFromLinkLabel(const ST_LinkLabel *label)
{
    return ST_ProcFromLinkLabelWithLoad(label, ST_DEFAULT_TABLE_SET, ST_LOAD_PERMANENT);
}

_ST_Sym *ST_SymFromLinkLabelWithLoad(const ST_LinkLabel *label, int32_t tableSet, int32_t loadType)
{
    if (!label)
        return nullptr;
    // Once the label's own module loads, its answer is final, even when it is null. The wider
    // search is for undefined labels that have no module or whose module fails to load.
    if (label->iDbg != -1) {
        if (STDbg *dbg = load(label->dnm, label->iDbg, tableSet, loadType))
            return STDbg_SymFromISym(dbg, label->iSym);
    }
    ST_SymTab *t = symtab_of(label->dnm);
    if (label->llc != LLC_UNDEFINED || !t)
        return nullptr;
    // The first declaration of the name in any module, looked for with
    // temporary loads that the iteration's end releases.
    const char *name = ST_UseNameFromLinkLabel(label);
    // The module and the index are carried out of the block below instead of the symbol pointer,
    // which would dangle once the temporary load is released.
    ST_DloFile *found = nullptr;
    int32_t iSym = -1;
    {
        ST_DnmIter it;
        ST_DbgIterInit(&it, t, nullptr, TABLE_SET_SYMBOLS, 1);
        ST_IterGuard guard(&it, ST_DbgIterFinish);
        while (!found) {
            STDbg *dbg = ST_DbgIterNext(&it);
            if (!dbg)
                break;
            ST_SymSearch search;
            // A module whose search cannot be set up is passed over; the search goes on with the
            // next one.
            if (ST_InitSymSearchFromDbg(&search, dbg) != 0)
                continue;
            search.fProcDecls = 1;
            while (_ST_Sym *sym = ST_NextSymByName(&search, name)) {
                if (sym->st == ST_PROC_DECL) {
                    found = dbg->dloFile;
                    // The position in the symbol array identifies the declaration again after the
                    // module is reloaded.
                    iSym = static_cast<int32_t>(sym - dbg->syms);
                    break;
                }
            }
        }
    }
    if (!found)
        return nullptr;
    // Loaded anew with the caller's table set and load type, after the block has ended the
    // iteration.
    STDbg *dbg = ST_LoadDloFileThroughLoader(t, found, tableSet, loadType);
    return dbg ? STDbg_SymFromISym(dbg, iSym) : nullptr;
}

_ST_Sym *ST_SymFromLinkLabel(const ST_LinkLabel *label)
{
    return ST_SymFromLinkLabelWithLoad(label, ST_DEFAULT_TABLE_SET, ST_LOAD_PERMANENT);
}

STDbg *ST_DbgFromLinkLabelWithLoad(const ST_LinkLabel *label, int32_t tableSet, int32_t loadType)
{
    return label ? load(label->dnm, label->iDbg, tableSet, loadType) : nullptr;
}

STDbg *ST_DbgFromDloFile(ST_DloFile *dlo)
{
    ST_SymTab *t = dlo ? symtab_of(dlo->dnm) : nullptr;
    return t ? ST_LoadDloFileThroughLoader(t, dlo, ST_DEFAULT_TABLE_SET, ST_LOAD_PERMANENT) : nullptr;
}

ST_File *ST_FileFromSourceFile(const ST_SourceFile *file, int32_t tableSet, int32_t loadType)
{
    if (!file || !file->dnm)
        return nullptr;
    STDbg *dbg = load(file->dnm, file->iDbg, tableSet, loadType);
    if (!dbg)
        return nullptr;
    // From version 12 on, iFile is an index into the module's file table and can be used directly.
    if (file->dnm->version >= 12)
        return STDbg_FileFromIFile(dbg, file->iFile);
    // Older files name the file's symbol in the same field.
    const _ST_Sym *sym = STDbg_SymFromISym(dbg, file->iFile);
    // Compares string handles, not text, which works because both belong to the same module. A
    // missing symbol stops the loop at once and leads to the error report.
    for (int32_t i = 0; sym && dbg->files && i < dbg->filesCount; ++i)
        if (dbg->files[i].relName == sym->useName)
            return &dbg->files[i];
    ST_Error("[ST_FileFromSourceFile]: OOPS!");
    return nullptr;
}

ST_File *ST_FileFromSourceFileDefaultLoad(const ST_SourceFile *file)
{
    return ST_FileFromSourceFile(file, ST_DEFAULT_TABLE_SET, ST_LOAD_PERMANENT);
}

// With sameDbg the reference's module index is ignored and the symbol is taken from dbg itself.
_ST_Sym *ST_SymFromFileSymRef(const ST_SymRef *ref, STDbg *dbg, int32_t sameDbg)
{
    if (!ref || !dbg)
        return nullptr;
    if (sameDbg)
        return STDbg_SymFromISym(dbg, ref->iSym);
    // Tests the index before load() does, so that a bad reference gives null without an error
    // report.
    if (!dlo_at(dbg->dnm, ref->iDloFile))
        return nullptr;
    STDbg *other = load(dbg->dnm, ref->iDloFile, ST_DEFAULT_TABLE_SET, ST_LOAD_PERMANENT);
    return other ? STDbg_SymFromISym(other, ref->iSym) : nullptr;
}

ST_Proc *ST_ProcFromSym(const _ST_Sym *sym)
{
    if (!sym || sym->st != ST_ST_PROC || !sym->dbg)
        return nullptr;
    STDbg *dbg = sym->dbg;
    // A symbol inside the module's array gets its index from its position. One stored elsewhere
    // has no such position and falls back to its iSym field.
    int32_t iSym = dbg->syms && sym >= dbg->syms && sym < dbg->syms + dbg->symsCount
                       ? static_cast<int32_t>(sym - dbg->syms)
                       : sym->iSym;
    return STDbg_ProcFromProcISym(dbg, iSym);
}

// ---- object modules, source files, sections, .dnm names ----

int32_t ST_DloFileIndexFromName(ST_SymTab *t, const ST_Scope *order, const char *name, int32_t byBaseName,
                                STDnm **outDnm)
{
    // An index is meaningful only together with the .dnm it was found in. Callers that go on to
    // read the module need outDnm, which stays null when nothing matches.
    if (outDnm)
        *outDnm = nullptr;
    if (!t || !name)
        return -1;
    int32_t found = -1;
    each_dnm(t, order, false, [&](STDnm *dnm) {
        for (int32_t i = 0; dnm->dloFiles && i < dnm->dloFilesCount; ++i) {
            const ST_DloFile &m = dnm->dloFiles[i];
            // The comparison is exact, including case, and the first match in search order wins.
            if (strcmp(dnm_text(dnm, byBaseName ? m.baseName : m.name), name) == 0) {
                found = i;
                if (outDnm)
                    *outDnm = dnm;
                return false;
            }
        }
        return true;
    });
    return found;
}

int32_t ST_DloFileIndexFromModuleName(ST_SymTab *t, const ST_Scope *order, const char *name)
{
    return ST_DloFileIndexFromName(t, order, name, 0, nullptr);
}

int32_t ST_DloFileIndexFromModuleBaseName(ST_SymTab *t, const ST_Scope *order, const char *name)
{
    return ST_DloFileIndexFromName(t, order, name, 1, nullptr);
}

ST_DloFile *ST_DloFileFromName(ST_SymTab *t, const ST_Scope *order, const char *name)
{
    STDnm *dnm = nullptr;
    // Keeps the .dnm from the search so that the index is applied to the right module table.
    int32_t i = ST_DloFileIndexFromName(t, order, name, 0, &dnm);
    return i < 0 ? nullptr : dlo_at(dnm, i);
}

const char *ST_NameFromDloFileIndex(STDnm *dnm, int32_t i)
{
    const ST_DloFile *dlo = dlo_at(dnm, i);
    return dlo ? or_empty(ST_NameFromDloFile(dlo)) : "";
}

const char *ST_LookupNameFromDbg(const STDbg *dbg)
{
    return dbg && dbg->dnm ? ST_LookupNameFromDloFile(ST_DloFileFromDbg(dbg)) : "";
}

const char *ST_BaseNameFromLinkLabelDloFile(const ST_LinkLabel *label)
{
    const ST_DloFile *dlo = ST_DloFileFromLinkLabel(label);
    return dlo ? or_empty(ST_BaseNameFromDloFile(dlo)) : "";
}

const char *ST_ObjectFileBaseNameFromLinkLabel(const ST_LinkLabel *label)
{
    const ST_DloFile *dlo = ST_DloFileFromLinkLabel(label);
    // Without a top-level source file there is no object file name to give, so the name is not
    // asked for.
    if (!dlo || dlo->iTopLevelSourceFile == -1)
        return "";
    return or_empty(ST_ObjectFileBaseNameFromDloFile(dlo));
}

const char *ST_LibraryNameFromLinkLabel(const ST_LinkLabel *label)
{
    const ST_DloFile *dlo = ST_DloFileFromLinkLabel(label);
    return dlo ? or_empty(ST_LibraryNameFromDloFile(dlo)) : "";
}

ST_SourceFile *ST_TopLevelSourceFileFromLinkLabel(const ST_LinkLabel *label)
{
    return ST_TopLevelSourceFileFromDloFile(ST_DloFileFromLinkLabel(label));
}

ST_SourceFile *ST_SourceFileFromLinkLabel(const ST_LinkLabel *label)
{
    return label ? ST_SourceFileFromISourceFile(label->dnm, label->iSourceFile) : nullptr;
}

const char *ST_BaseNameFromSourceFile(const ST_SourceFile *file)
{
    return file ? dnm_text(file->dnm, file->baseName) : "";
}

const char *ST_RelNameFromSourceFile(const ST_SourceFile *file)
{
    return file ? dnm_text(file->dnm, file->relName) : "";
}

const char *ST_FullNameOnlyFromSourceFile(const ST_SourceFile *file)
{
    return file ? dnm_text(file->dnm, file->fullName) : "";
}

const char *ST_FullNameFromSourceFile(const ST_SourceFile *file)
{
    const char *full = ST_FullNameOnlyFromSourceFile(file);
    // An empty full name means none was recorded, in which case the relative name is the best
    // available.
    return *full ? full : ST_RelNameFromSourceFile(file);
}

int32_t ST_IDloFileFromSourceFile(const ST_SourceFile *file)
{
    return file ? file->iDbg : -1;
}

// Derives the index from the record's place in its .dnm's table. A copy of a record, or one from
// another table, lies outside the range and gives -1.
int32_t ST_ISourceFileFromSourceFile(const ST_SourceFile *file)
{
    const STDnm *dnm = file ? file->dnm : nullptr;
    if (!dnm || !dnm->sourceFiles || file < dnm->sourceFiles || file >= dnm->sourceFiles + dnm->sourceFilesCount)
        return -1;
    return static_cast<int32_t>(file - dnm->sourceFiles);
}

// Above version 16 a flag decides. Older files are judged by position and name: file 0 is primary,
// and so is one not ending in ".h", so "main.cpp" gives 1 and "list.h" gives 0.
int32_t ST_IsPrimarySourceFile(const ST_SourceFile *file)
{
    if (!file)
        return 0;
    if (file->dnm && file->dnm->version > 16)
        return (file->flags & SOURCE_PRIMARY) != 0;
    if (file->iFile == 0)
        return 1;
    const char *base = ST_BaseNameFromSourceFile(file);
    // The length test keeps the two index expressions inside the string for names of zero or one
    // character.
    size_t n = strlen(base);
    // ".h" compared without case covers ".H" as well.
    return !(n >= 2 && base[n - 2] == '.' && (base[n - 1] == 'h' || base[n - 1] == 'H'));
}

namespace {

// Tries the sources in order of authority: the override path if allowed and switched on, a host
// path found earlier, then a fresh lookup if locate is set. Without a lookup the relative name is
// returned regardless of emptyOnFailure.
const char *host_path(ST_SourceFile *file, int32_t locate, int32_t emptyOnFailure, bool override)
{
    if (!file)
        return "";
    if (override && (file->byte2 & SOURCE_OVERRIDE) && file->owned[ST_SOURCE_FILE_OVERRIDE_PATH])
        return static_cast<const char *>(file->owned[ST_SOURCE_FILE_OVERRIDE_PATH]);
    if (file->owned[ST_SOURCE_FILE_HOST_PATH])
        return static_cast<const char *>(file->owned[ST_SOURCE_FILE_HOST_PATH]);
    if (!locate)
        return ST_RelNameFromSourceFile(file);
    // Success alone is not enough; the lookup has to have stored a host path in the record, which
    // later calls then return without looking again.
    if (STClient_LocateSourceFile(file) == 0 && file->owned[ST_SOURCE_FILE_HOST_PATH])
        return static_cast<const char *>(file->owned[ST_SOURCE_FILE_HOST_PATH]);
    return emptyOnFailure ? "" : ST_RelNameFromSourceFile(file);
}

}  // namespace

const char *ST_HostPathFromSourceFile(ST_SourceFile *file, int32_t locate, int32_t emptyOnFailure)
{
    return host_path(file, locate, emptyOnFailure, true);
}

const char *ST_HostPathFromSourceFileNoOverride(ST_SourceFile *file, int32_t locate, int32_t emptyOnFailure)
{
    return host_path(file, locate, emptyOnFailure, false);
}

const char *ST_HostPathFromDbgFile(const ST_File *file, int32_t locate, int32_t emptyOnFailure)
{
    return ST_HostPathFromSourceFile(ST_SourceFileFromFile(file), locate, emptyOnFailure);
}

const char *ST_LocatedHostPathFromSourceFile(ST_SourceFile *file)
{
    return ST_HostPathFromSourceFile(file, 1, 0);
}

const char *ST_LocatedHostPathFromDbgFile(const ST_File *file)
{
    return ST_HostPathFromDbgFile(file, 1, 0);
}

int32_t ST_SourceFileHandleFromLookup(ST_SymTab *t, const ST_Scope *scope, const char *name,
                                      ST_SourceFileHandle *out)
{
    const ST_SourceFile *file = t && name ? ST_SourceFileFromName(t, scope, name, 0) : nullptr;
    const int32_t iSourceFile = ST_ISourceFileFromSourceFile(file);
    // The file must belong to this symbol table, since the handle stores bare indices that would
    // mean something else in another. The file is non-null here because a null one has index -1.
    const bool found = iSourceFile != -1 && file->dnm && file->dnm->symTab == t;
    if (out) {
        // Both fields are set together, so a caller sees either a complete handle or two values of
        // -1.
        out->iDnm = found ? file->dnm->iDnm : -1;
        out->iSourceFile = found ? iSourceFile : -1;
    }
    return found ? 0 : 1;
}

ST_SourceFile *ST_SourceFileFromLocation(ST_SymTab *t, const ST_SourceLocation *location)
{
    // All ones is the "no .dnm" mark that ST_InitSourceLocation writes. It is tested before the
    // conversion to a signed index.
    if (!t || !location || location->iDnm == 0xFFFFFFFFu)
        return nullptr;
    return ST_SourceFileFromISourceFile(ST_DnmFromIDnm(t, static_cast<int32_t>(location->iDnm)),
                                        location->iSourceFile);
}

const char *ST_NameFromSection(const ST_Section *section)
{
    return section ? or_empty(ST_StringFromTableIss(section->dnm, section->name)) : "";
}

int64_t ST_SizeFromSection(const ST_Section *section)
{
    // The end address is exclusive in this difference: a section from 0x1000 to 0x1800 has size
    // 0x800.
    return section ? static_cast<int64_t>(gadr_difference_u64(section->end, section->start)) : 0;
}

const char *ST_ExecNameFromDnm(const STDnm *dnm)
{
    return dnm ? or_empty(dnm->execName) : "";
}

const char *ST_ArchivePathFromDnm(const STDnm *dnm)
{
    return dnm ? or_empty(dnm->archiveName) : "";
}

const char *ST_ArchivePathOrExecNameFromDnm(const STDnm *dnm)
{
    // An empty archive path means the .dnm did not come from an archive, so the executable's name
    // stands in for it.
    const char *a = ST_ArchivePathFromDnm(dnm);
    return *a ? a : ST_ExecNameFromDnm(dnm);
}

const char *ST_ArchivePathOrDnmNameFromDnm(const STDnm *dnm)
{
    const char *a = ST_ArchivePathFromDnm(dnm);
    // Same preference as above, but falls back to the .dnm's own name instead of the executable's.
    return *a ? a : dnm ? or_empty(dnm->name) : "";
}

const char *ST_ExecNameFromLinkLabel(const ST_LinkLabel *label)
{
    return label ? ST_ExecNameFromDnm(label->dnm) : "";
}

const char *ST_ExecNameFromSourceFile(const ST_SourceFile *file)
{
    return file ? ST_ExecNameFromDnm(file->dnm) : "";
}

const char *ST_MagicFromDnm(const STDnm *dnm)
{
    return dnm ? or_empty(dnm->magic) : "";
}

const char *ST_UpdateMagicFromDnm(const STDnm *dnm)
{
    return dnm ? or_empty(dnm->updateMagic) : "";
}

const char *ST_UpdateOrigMagicFromDnm(const STDnm *dnm)
{
    return dnm ? or_empty(dnm->updateOrigMagic) : "";
}

const char *ST_FourthHeaderTextFromDnm(const STDnm *dnm)
{
    return dnm ? or_empty(dnm->magic2) : "";
}

const char *ST_ReplaceableTextFromDnm(const STDnm *dnm)
{
    return dnm ? or_empty(dnm->ownedText) : "";
}

const char *ST_ReplaceableTextFromSourceFile(const ST_SourceFile *file)
{
    return file ? ST_ReplaceableTextFromDnm(file->dnm) : "";
}

uint32_t ST_DnmValueFromSourceFile(const ST_SourceFile *file)
{
    return file && file->dnm ? file->dnm->valueS : 0;
}

int32_t ST_LinkLabelFlag2Bit128(const ST_LinkLabel *label)
{
    // Shifts bit 7 (value 128) down, so the result is 0 or 1 and not 0 or 128.
    return label ? (label->flagsB >> 7) & 1 : 0;
}

int32_t ST_SourceFileFieldFromSourceFile(const ST_SourceFile *file)
{
    // Reads the three bits 2 to 4 of the byte, a value from 0 to 7. A byte of 20 gives 5. A
    // missing file gives 2, not 0.
    return file ? (file->byte2 >> 2) & 7 : 2;
}

ST_Proc *ST_ProcOfFileRef(const ST_FileRef *record)
{
    return record ? record->proc : nullptr;
}

ST_File *ST_DbgFileOfFileRef(const ST_FileRef *record)
{
    // The record holds the procedure rather than the file; hasDbgFile says whether the file may be
    // derived from it.
    return record && record->hasDbgFile ? ST_FileFromProc(record->proc) : nullptr;
}

ST_SourceFile *ST_SourceFileOfFileRef(const ST_FileRef *record)
{
    return ST_SourceFileFromFile(ST_DbgFileOfFileRef(record));
}

// ---- link labels and procedures ----

int32_t ST_LinkLabelFlag4(const ST_LinkLabel *label)
{
    // This is the LABEL_FIRST_AMONG_EQUALS bit, and the next function reads LABEL_PROC_SYMBOL.
    // Both are returned as 0 or 1.
    return label ? (label->flagsA >> 2) & 1 : 0;
}

int32_t ST_LinkLabelFlag16(const ST_LinkLabel *label)
{
    return label ? (label->flagsA >> 4) & 1 : 0;
}

int32_t ST_IsFileLocalSym(const _ST_Sym *sym)
{
    if (!sym)
        return 0;
    // With the option on, a C++ procedure with "::" in its name is treated as visible outside its
    // file, whatever its link label says.
    if (STConfig_GetOption(ST_OPT_FIX_CLASS_MEM_XREF) && sym->st == ST_ST_PROC &&
        ST_LanguageFromSym(sym) == ST_LC_CPP && strstr(ST_UseNameFromSym(sym), "::"))
        return 0;
    const ST_LinkLabel *label = ST_LinkLabelFromDbgSym(sym);
    if (!label || !label->dnm)
        return 0;
    return label->flagsA & LABEL_FILE_LOCAL;
}

int32_t ST_HasFrameInfo(const ST_Proc *proc)
{
    // Either source is enough: a frame record index other than -1, or a stack frame found for the
    // procedure.
    return proc && (proc->iFrameInfo != -1 || ST_FirstStackFrameFromProc(proc) != nullptr);
}

int32_t ST_HasFrameInfoAndNoFrameFlag(const ST_Proc *proc)
{
    return ST_HasFrameInfo(proc) && proc->dbg && proc->dbg->frameFlag == 0;
}

ST_Proc *ST_ProcFromDbgAndAdr(STDbg *dbg, const gadr &address)
{
    for (int32_t i = 0; dbg && dbg->procs && i < dbg->procsCount; ++i) {
        ST_Proc *p = &dbg->procs[i];
        // Empty procedures are skipped because their range covers no code. gadr_in_range signals a
        // hit with 0, hence the comparison. The first hit in table order is returned.
        if (!gadr_equal(p->begin, p->end) && gadr_in_range(address, p->begin, p->end) == 0)
            return p;
    }
    return nullptr;
}

// Gives the next position in a walk that stays on one scope level. A block at position 10 with
// skip index 25 continues at 25; other symbols continue at the following position.
int32_t ST_SkipISymFromSym(const _ST_Sym *sym, int32_t position)
{
    if (!sym)
        return position + 1;
    if (sym->st == ST_ST_PROC || sym->st == ST_ST_BLOCK) {
        int32_t skip = STDbg_ISymSkipFromSym(sym->dbg, sym);
        // A skip index that does not lead past the symbol ends a walk.
        return skip > position ? skip : -1;
    }
    return position + 1;
}

int32_t ST_IsParamLocalOrLabelSym(const _ST_Sym *sym)
{
    return sym && (sym->st == ST_PARAM || sym->st == ST_LOCAL || sym->st == ST_LABEL);
}

int32_t ST_AreEquivalentSyms(const _ST_Sym *a, const _ST_Sym *b)
{
    // A symbol is equivalent to itself, but two nulls are not equivalent.
    if (a == b)
        return a != nullptr;
    // Two different symbols of one module are distinct by definition; the comparison is for the
    // same declaration seen from two modules.
    if (!a || !b || a->dbg == b->dbg)
        return 0;
    // Limited to the kinds that can be repeated across modules. Testing a is enough, since the
    // kinds are compared below.
    if (a->st != ST_EXTERN && a->st != ST_ST_BLOCK && a->st != ST_MEMBER && a->st != ST_TYPEDEF)
        return 0;
    if (!gadr_equal(a->value, b->value) || a->sc != b->sc || a->st != b->st || a->stm != b->stm ||
        a->attributes != b->attributes)
        return 0;
    // The language of a's module decides about case for all three name comparisons, which come
    // last because they cost the most.
    bool ci = !ST_IsCaseSensitiveLanguage(ST_LanguageFromDbg(a->dbg));
    auto same = [ci](const char *x, const char *y) { return (ci ? ST_StrCaseCmp(x, y) : strcmp(x, y)) == 0; };
    return same(ST_UseNameFromSym(a), ST_UseNameFromSym(b)) && same(ST_MangledNameFromSym(a), ST_MangledNameFromSym(b)) &&
           same(ST_LinkNameFromSym(a), ST_LinkNameFromSym(b));
}

int32_t ST_IsRunTimeLibraryName(const char *name)
{
    // Quick rejection that holds because the entries of both tables begin with an underscore.
    if (!name || *name != '_')
        return 0;
    for (const char *n : kRunTimeLibraryNames)
        if (strcmp(name, n) == 0)
            return 1;
    for (const char *p : kRunTimeLibraryPrefixes)
        if (strncmp(name, p, strlen(p)) == 0)
            return 1;
    return 0;
}

// Combines the label's flag, its module's flag and its name. An llc of 0 accepts either flag for
// labels of whatever class; otherwise the flags count only when the class agrees.
int32_t ST_IsRunTimeLibraryLinkLabel(const ST_LinkLabel *label, int32_t llc)
{
    if (!label || !label->dnm || label->iDbg < 0 || label->iDbg >= label->dnm->dloFilesCount)
        return 0;
    const ST_DloFile *dlo = dlo_at(label->dnm, label->iDbg);
    if (!dlo)
        return 0;
    if (llc == 0 || llc == label->llc) {
        if (label->flagsB & LABEL_RUN_TIME_LIBRARY)
            return 1;
        // The module's flag is applied only to a label with neither of the two flagsA marks, and
        // not to assembly modules.
        if (!(label->flagsA & (LABEL_FIRST_AMONG_EQUALS | LABEL_PROC_SYMBOL)) && (dlo->flags0 & DLO_RUN_TIME_LIBRARY) &&
            dlo->language != ST_LC_ASSEMBLY)
            return 1;
    }
    // The name is consulted only for modules not marked as run-time library. In a marked module
    // the tests above have already decided.
    if (dlo->flags0 & DLO_RUN_TIME_LIBRARY)
        return 0;
    return ST_IsRunTimeLibraryName(ST_UseNameFromLinkLabel(label));
}

int32_t ST_IsRunTimeLibraryProc(const ST_Proc *proc)
{
    if (!proc || !proc->dbg)
        return 0;
    // A zero header byte leaves the decision to the link label. Otherwise a procedure with an
    // empty line range, neither of the two flags and a language other than assembly counts as
    // library code.
    if (proc->dbg->headerByte7 == 0)
        return ST_IsRunTimeLibraryLinkLabel(ST_LinkLabelFromProc(proc), 0);
    return proc->iLineStab == proc->iLineStabMax && !(ST_ProcFlagByte1(proc) & (PROC_FLAG_2 | PROC_FLAG_4)) &&
           ST_LanguageFromProc(proc) != ST_LC_ASSEMBLY;
}

int32_t ST_IsRunTimeLibraryPath(const char *path)
{
    if (!path || !*path)
        return 0;
    char *dir = gen_dirname(path);
    if (!dir)
        return 0;
    int32_t result = 0;
    size_t end = strlen(dir);
    // Examines the last two directories only: "/x/libcxx/src/a.cpp" matches at the second step,
    // "/x/libcxx/a/b/c.cpp" does not match.
    for (int k = 0; k < 2 && end > 0; ++k) {
        // Skips repeated or trailing separators so that they do not count as an empty component.
        while (end > 0 && is_separator(dir[end - 1]))
            --end;
        size_t start = end;
        while (start > 0 && !is_separator(dir[start - 1]))
            --start;
        if (end > start && component_is_library_dir(dir + start, end - start)) {
            result = 1;
            break;
        }
        end = start;
    }
    gen_free_hook(dir);
    return result;
}

// Compacts the list in place and keeps the order of the remaining labels. Removed labels are
// dropped from the list but not released.
int32_t ST_RemoveRunTimeLibraryLabels(STList *labels)
{
    if (!labels)
        return -1;
    int32_t kept = 0;
    for (int32_t i = 0; i < labels->count; ++i) {
        auto *label = static_cast<ST_LinkLabel *>(labels->elements[i]);
        // kept does not exceed i, so writing here cannot overwrite a label that is still to be
        // read.
        if (!ST_IsRunTimeLibraryLinkLabel(label, LLC_PROCEDURE))
            labels->elements[kept++] = label;
    }
    labels->count = kept;
    if (labels->elements)
        labels->elements[kept] = nullptr;
    return 0;
}

// Picks the entry procedure from the procedure labels. A label with flag 4 is preferred over one
// that is merely not file-local, and either preference can be switched off.
ST_Proc *ST_ProcFromEntryLinkLabels(ST_SymTab *t, const ST_Scope *order, int32_t noFlag4Choice,
                                    int32_t noGlobalChoice)
{
    if (!t)
        return nullptr;
    ST_LinkLabel *flag4 = nullptr, *global = nullptr, *stop = nullptr;
    ST_DnmIter it;
    ST_LinkLabelIterInit(&it, t, order);
    {
        ST_IterGuard guard(&it, ST_LinkLabelIterFinish);
        while (ST_LinkLabel *l = ST_ProcLinkLabelIterNext(&it)) {
            bool has4 = l->flagsA & LABEL_FIRST_AMONG_EQUALS, local = l->flagsA & LABEL_FILE_LOCAL;
            if (!noFlag4Choice && has4 && !flag4)
                flag4 = l;
            if (!noGlobalChoice && !local && !global)
                global = l;
            // Ends the scan early in two cases: with both preferences off the first label will do,
            // and with both on a label satisfying both cannot be bettered.
            if ((noFlag4Choice && noGlobalChoice) || (!noFlag4Choice && !noGlobalChoice && has4 && !local)) {
                stop = l;
                break;
            }
        }
    }
    // An early stop wins. Otherwise the scan has seen the whole order and the remembered first
    // candidates are used.
    ST_LinkLabel *chosen = stop ? stop : flag4 ? flag4 : global;
    return chosen ? ST_ProcFromLinkLabel(chosen) : nullptr;
}

// ---- whole program ----

namespace {

gadr first_valid(ST_SymTab *t, const ST_Scope *order, bool second)
{
    gadr result;
    // Set before the search so that callers get an invalid address, not an arbitrary one, when no
    // .dnm supplies one.
    gadr_set_invalid(result);
    each_dnm(t, order, true, [&](STDnm *dnm) {
        const gadr &a = second ? dnm->secondAddress : dnm->firstAddress;
        if (gadr_is_valid(a)) {
            result = a;
            return false;
        }
        return true;
    });
    return result;
}

template <typename F>
int32_t sum_over(ST_SymTab *t, F &&count)
{
    int32_t n = 0;
    each_dnm(t, nullptr, false, [&](STDnm *dnm) {
        n += count(dnm);
        return true;
    });
    return n;
}

}  // namespace

gadr ST_EntryAdrFromDnms(ST_SymTab *t, const ST_Scope *order)
{
    return first_valid(t, order, false);
}

gadr ST_StartAdr2FromDnms(ST_SymTab *t, const ST_Scope *order)
{
    return first_valid(t, order, true);
}

int32_t ST_NoDnmHasSections(ST_SymTab *t)
{
    bool any = false;
    each_dnm(t, nullptr, true, [&](STDnm *dnm) {
        // The visitor stops at the first .dnm with sections, so any keeps the value true. With no
        // .dnm to visit the function answers 1.
        any = dnm->sectionsCount > 0;
        return !any;
    });
    return !any;
}

int32_t ST_SectionCountFromDnms(ST_SymTab *t)
{
    // Unlike the section test above, the totals include the special .dnm.
    return sum_over(t, [](STDnm *d) { return d->sectionsCount; });
}

int32_t ST_FileCountFromDnms(ST_SymTab *t)
{
    return sum_over(t, [](STDnm *d) { return d->sourceFilesCount; });
}

int32_t ST_DloFileCountFromDnms(ST_SymTab *t)
{
    return sum_over(t, [](STDnm *d) { return d->dloFilesCount; });
}

int32_t ST_ProcLinkLabelCountFromDnms(ST_SymTab *t)
{
    if (!t)
        return 0;
    int32_t n = 0;
    ST_DnmIter it;
    // No ST_IterGuard here, because it would finish the iteration unconditionally while the code
    // below makes that depend on an option.
    ST_LinkLabelIterInit(&it, t, nullptr);
    while (ST_ProcLinkLabelIterNext(&it))
        ++n;
    // Ending the iteration keeps the archive access level balanced; without
    // the fix the level stays raised, as before.
    if (STConfig_GetOption(ST_OPT_FIX_SYM_TAB_SCAN))
        ST_LinkLabelIterFinish(&it);
    return n;
}

namespace {

// A header field of the first attached .dnm (the special one skipped).
template <typename F>
auto of_first_dnm(ST_SymTab *t, F &&field) -> decltype(field(nullptr))
{
    // field(nullptr) appears only inside decltype, so it gives the result type without being run.
    // The value stays 0 when no ordinary .dnm is attached.
    decltype(field(nullptr)) value = 0;
    each_dnm(t, nullptr, true, [&](STDnm *dnm) {
        value = field(dnm);
        return false;
    });
    return value;
}

}  // namespace

int32_t ST_EndianFlagFromDnms(ST_SymTab *t)
{
    return of_first_dnm(t, [](const STDnm *d) -> int32_t { return d ? d->endianFlag : 0; });
}

int32_t ST_HeaderByteAFromDnms(ST_SymTab *t)
{
    return of_first_dnm(t, [](const STDnm *d) -> int32_t { return d ? d->flagByteD : 0; });
}

int32_t ST_HeaderByteBFromDnms(ST_SymTab *t)
{
    return of_first_dnm(t, [](const STDnm *d) -> int32_t { return d ? d->flagByteE : 0; });
}

uint32_t ST_HeaderWordFromDnms(ST_SymTab *t)
{
    return of_first_dnm(t, [](const STDnm *d) -> uint32_t { return d ? d->valueS : 0; });
}

int32_t ST_AnyDnmHasHeaderByteC(ST_SymTab *t)
{
    bool any = false;
    each_dnm(t, nullptr, true, [&](STDnm *dnm) {
        // Overwritten for each .dnm, which works because the walk ends as soon as it becomes true.
        any = dnm->flagByteF != 0;
        return !any;
    });
    return any ? 1 : 0;
}

// ---- source locations ----

int32_t ST_InitSourceLocation(ST_SourceLocation *location)
{
    if (!location)
        return 1;
    // All ones in the unsigned iDnm and -1 in the signed fields mean "not known". refType is not
    // touched here; the cross-reference forms set it themselves.
    location->iDnm = 0xFFFFFFFFu;
    location->iSourceFile = location->iLine = location->iCol = -1;
    location->pointer = 0;
    return 0;
}

int32_t ST_SourceLocationFromSourceFile(ST_SourceLocation *location, const ST_SourceFile *file, int32_t line,
                                        int32_t column)
{
    if (!location)
        return 1;
    // Resetting first means a null file still gives a defined location and a return of 0. The
    // value 1 is kept for a missing location.
    ST_InitSourceLocation(location);
    if (file) {
        location->iDnm = file->dnm ? static_cast<uint32_t>(file->dnm->iDnm) : 0xFFFFFFFFu;
        // Becomes -1 when the record is not part of its .dnm's table, while the line and column
        // are still filled in.
        location->iSourceFile = ST_ISourceFileFromSourceFile(file);
        location->iLine = line;
        location->iCol = column;
    }
    return 0;
}

int32_t ST_SourceLocationFromDbgFile(ST_SourceLocation *location, const ST_File *file, int32_t line, int32_t column)
{
    if (!location)
        return 1;
    ST_InitSourceLocation(location);
    if (file) {
        const STDbg *dbg = file->dbg;
        location->iDnm = dbg && dbg->dnm ? static_cast<uint32_t>(dbg->dnm->iDnm) : 0xFFFFFFFFu;
        // A debug file entry stores its source file index, so no table lookup is needed, unlike in
        // the form above.
        location->iSourceFile = file->iSourceFile;
        location->iLine = line;
        location->iCol = column;
    }
    return 0;
}

int32_t ST_SourceLocationFromXRefRecord(ST_SourceLocation *location, const ST_XRefRecord *record)
{
    if (!location)
        return 1;
    if (!record)
        return ST_InitSourceLocation(location);
    // The flag tells which of the record's two file pointers applies. Both routes produce the same
    // kind of .dnm and source file indices.
    if (record->flags & ST_XREF_NAMES_SOURCE_FILE)
        ST_SourceLocationFromSourceFile(location, record->sourceFile, record->iLine, record->iCol);
    else
        ST_SourceLocationFromDbgFile(location, record->dbgFile, record->iLine, record->iCol);
    // Set here because neither of the two functions above writes it.
    location->refType = static_cast<uint32_t>(record->refType);
    return 0;
}

// Translates a file index local to one module into an index into the .dnm's source file table, or
// -1 when it is out of range.
int32_t ST_ISourceFileFromDbgIFile(STDbg *dbg, int32_t iFile)
{
    if (!dbg || !dbg->files || iFile < 0 || iFile >= dbg->filesCount)
        return -1;
    return dbg->files[iFile].iSourceFile;
}

int32_t ST_SourceLocationFromCrossReference(ST_SourceLocation *location, STDbg *dbg, const ST_CrossReference *ref)
{
    if (!location)
        return 1;
    ST_InitSourceLocation(location);
    if (ref) {
        location->iDnm = dbg && dbg->dnm ? static_cast<uint32_t>(dbg->dnm->iDnm) : 0xFFFFFFFFu;
        // The reference holds a module-local file index, which must be translated before it goes
        // into a location that does not name the module.
        location->iSourceFile = ST_ISourceFileFromDbgIFile(dbg, ref->iFile);
        location->iLine = ref->iLine;
        location->iCol = ref->iCol;
        location->refType = static_cast<uint32_t>(ref->refType);
    }
    return 0;
}
