/*
 * Turns the handles, indices and record pointers of a loaded symbol table into text, records and
 * positions. An STDnm holds the tables shared by the whole set (labels, libraries, dlo files),
 * while an STDbg holds the syms, procs, files and aux words of one unit and links back through its
 * dnm and dlo file. Lookups are bounds-checked, and failure comes back as null, -1, 0 or a
 * placeholder text, often with a report through ST_Error. Index -1 means "none" and usually passes
 * silently. Most calls leave the tables untouched, but the proc lookup keeps a cached position and
 * a sort state in the STDbg.
 */
#include "symtab/core/staccess.h"

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/core/stconfig.h"
#include "symtab/symbols/stvocab.h"

namespace {

const char kBadIss[] = "<BAD_ISS>";

// A handle that is not an offset of the table at hand.
const char *memory_text(ST_Iss handle)
{
    // A handle that does not unmark as a memory handle is reported and answered with the
    // placeholder, so a stray number is never cast to a pointer.
    uint64_t address;
    if (!ST_UnmarkMemoryHandle(handle, &address)) {
        ST_ReportStringCollision(handle);
        return kBadIss;
    }
    return reinterpret_cast<const char *>(static_cast<uintptr_t>(address));
}

// Index check shared by the accessors: -1 silent, anything not below the
// bound (compared unsigned) reported with the accessor's index word.
template <typename T>
T *at(T *table, int32_t count, int32_t i, const char *what)
{
    if (i == -1)
        return nullptr;
    // The unsigned compare catches negative values too: -2 becomes 4294967294, which is above the
    // count, and gets reported.
    if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(count) || !table) {
        ST_Error("bad %s (%d)", what, i);
        return nullptr;
    }
    return &table[i];
}

bool null_dbg(const STDbg *dbg, const char *operation)
{
    if (dbg)
        return false;
    ST_Error("[%s]: null dbg!", operation);
    return true;
}

// Inverse of at(): turns a record pointer back into its index. A pointer outside the table,
// including the one just past the last record, gives -1, and the caller decides whether to report
// that.
template <typename T>
int32_t position_in(const T *table, int32_t count, const T *record)
{
    if (!table || record < table || record >= table + count)
        return -1;
    return static_cast<int32_t>(record - table);
}

// Symbol kinds whose index field directly holds the position after their scope. ST_ST_PROC is left
// out because its index leads to an aux word that holds the position, so callers handle it
// separately.
bool opens_skip_scope(int32_t st)
{
    return st == ST_ST_BLOCK || st == ST_ST_FILE || st == ST_ST_COMMON || st == ST_ST_VARIANT ||
           st == ST_ST_UNKNOWN_SPACE;
}

const char *dnm_text(const STDnm *dnm, ST_Iss handle)
{
    return ST_StringFromIss(dnm, handle);
}

}  // namespace

// Tries the handle as an offset into the table first and as a memory handle second. A negative
// stringsCount counts as an empty table, and handle 0 still reads as empty text when there is no
// table.
const char *ST_StringFromIss(const STDnm *dnm, ST_Iss handle)
{
    if (dnm && dnm->strings && handle < static_cast<uint64_t>(dnm->stringsCount > 0 ? dnm->stringsCount : 0))
        return dnm->strings + handle;
    if (handle == 0)
        return "";
    return memory_text(handle);
}

// Same table lookup as ST_StringFromIss, but without the memory handle fallback: an offset outside
// the table gives the placeholder.
const char *ST_StringFromTableIss(const STDnm *dnm, ST_Iss handle)
{
    if (dnm && dnm->strings && handle < static_cast<uint64_t>(dnm->stringsCount > 0 ? dnm->stringsCount : 0))
        return dnm->strings + handle;
    return handle == 0 ? "" : kBadIss;
}

// Resolves a handle by range, in this order: the dbg's own strings, the dnm strings mapped at
// dnmStringBase, handle 0 as empty text, then a memory handle. The order matters because the first
// range that fits wins. Without a dbg the handle can only be a memory handle.
const char *STDbg_StringFromIss(const STDbg *dbg, ST_Iss handle)
{
    if (!dbg)
        return ST_StringFromMemoryIss(handle);
    if (dbg->strings && dbg->stringsCount >= 0) {
        uint64_t size = static_cast<uint64_t>(dbg->stringsCount);
        if (handle < size)
            return dbg->strings + handle;
        // The byte just after the table: the empty text, never read.
        if (handle == size)
            return "";
    }
    uint64_t base = dbg->dnmStringBase;
    // The dnm strings occupy a window of numDnmStrings handles starting at the base. With base
    // 1000 and 50 strings, handle 1010 becomes dnm offset 10 and 1050 falls through. Testing
    // handle >= base first keeps the unsigned subtraction from wrapping.
    if (base != 0 && handle >= base && handle - base < dbg->numDnmStrings) {
        if (!dbg->dnm)
            return "<DBG_BAD_ISS_DNM_NOT_LOADED>";
        const char *text = ST_StringFromIss(dbg->dnm, handle - base);
        return text ? text : "";
    }
    if (handle == 0)
        return "";
    const char *text = memory_text(handle);
    // An unmarked address may be null, so it is replaced here and callers with a dbg always get a
    // usable pointer.
    return text ? text : "";
}

// Old strings live in two blocks, the first starting at handle 0 and the second at
// oldStrings2Base. There is no memory handle fallback and no special case for 0, so anything
// outside both blocks gives the placeholder.
const char *STDbg_OldStringFromIss(const STDbg *dbg, ST_Iss handle)
{
    if (dbg) {
        if (dbg->oldStrings && handle < static_cast<uint64_t>(dbg->oldStringsSize > 0 ? dbg->oldStringsSize : 0))
            return dbg->oldStrings + handle;
        uint64_t base = dbg->oldStrings2Base;
        if (base != 0 && dbg->oldStrings2 && handle >= base &&
            handle - base < static_cast<uint64_t>(dbg->oldStrings2Size > 0 ? dbg->oldStrings2Size : 0))
            return dbg->oldStrings2 + (handle - base);
    }
    return "<DBG_BAD_OLD_ISS>";
}

ST_Iss STDnm_IssFromMemoryString(const STDnm *, const char *text)
{
    return ST_IssFromMemoryString(text);
}

ST_Iss STDbg_IssFromMemoryString(const STDbg *, const char *text)
{
    return ST_IssFromMemoryString(text);
}

ST_Section *ST_SectionFromISection(STDnm *dnm, int32_t i)
{
    return dnm ? at(dnm->sections, dnm->sectionsCount, i, "iSection") : nullptr;
}
ST_Library *ST_LibraryFromILibrary(STDnm *dnm, int32_t i)
{
    return dnm ? at(dnm->libraries, dnm->librariesCount, i, "iLibrary") : nullptr;
}
ST_LinkLabel *ST_LinkLabelFromILinkLabel(STDnm *dnm, int32_t i)
{
    return dnm ? at(dnm->linkLabels, dnm->linkLabelsCount, i, "iLinkLabel") : nullptr;
}
ST_DloFile *ST_DloFileFromIDloFile(STDnm *dnm, int32_t i)
{
    return dnm ? at(dnm->dloFiles, dnm->dloFilesCount, i, "iDloFile") : nullptr;
}
ST_SourceFile *ST_SourceFileFromISourceFile(STDnm *dnm, int32_t i)
{
    return dnm ? at(dnm->sourceFiles, dnm->sourceFilesCount, i, "iSourceFile") : nullptr;
}
ST_Type *ST_IserTypeFromIIserType(STDnm *dnm, int32_t i)
{
    return dnm ? at(dnm->types, dnm->typesCount, i, "iIserType") : nullptr;
}
// iDbg counts in the dlo file table, so the dbg is reached through its dlo file. The result is
// null when that file has no dbg attached.
STDbg *ST_DbgFromIDbg(STDnm *dnm, int32_t i)
{
    ST_DloFile *dlo = dnm ? at(dnm->dloFiles, dnm->dloFilesCount, i, "iDbg") : nullptr;
    return dlo ? dlo->dbg : nullptr;
}

_ST_Sym *STDbg_SymFromISym(STDbg *dbg, int32_t i)
{
    if (null_dbg(dbg, "STDbg_SymFromISym"))
        return nullptr;
    return at(dbg->syms, dbg->symsCount, i, "iSym");
}

_ST_Sym *STDbg_SymSkipFromISymSkip(STDbg *dbg, int32_t i)
{
    if (null_dbg(dbg, "STDbg_SymSkipFromISymSkip"))
        return nullptr;
    // The end position is addressable: a table's storage has one more entry.
    return at(dbg->syms, dbg->symsCount + 1, i, "iSym");
}

ST_File *STDbg_FileFromIFile(STDbg *dbg, int32_t i)
{
    if (null_dbg(dbg, "STDbg_FileFromIFile"))
        return nullptr;
    return at(dbg->files, dbg->filesCount, i, "iFile");
}

ST_Proc *STDbg_ProcFromIProc(STDbg *dbg, int32_t i)
{
    if (null_dbg(dbg, "STDbg_ProcFromIProc"))
        return nullptr;
    return at(dbg->procs, dbg->procsCount, i, "iProc");
}

// Differs from the other accessors: a bad index is silent, and i equal to linesCount is accepted,
// so the end position can be addressed. Index -1 fails the unsigned compare and gives null.
ST_LineStab *STDbg_LineStabFromILineStab(STDbg *dbg, int32_t i)
{
    if (null_dbg(dbg, "STDbg_LineStabFromILineStab"))
        return nullptr;
    if (!dbg->lines || static_cast<uint32_t>(i) > static_cast<uint32_t>(dbg->linesCount))
        return nullptr;
    return &dbg->lines[i];
}

ST_CrossReference *STDbg_CrossReferenceFromICrossReference(STDbg *dbg, int32_t i)
{
    if (null_dbg(dbg, "STDbg_CrossReferenceFromICrossReference"))
        return nullptr;
    return at(dbg->crossReferences, dbg->crossReferencesCount, i, "iCrossReference");
}

ST_CodeTree *STDbg_TreeFromITree(STDbg *dbg, int32_t i)
{
    if (null_dbg(dbg, "STDbg_TreeFromITree"))
        return nullptr;
    return at(dbg->codeTrees, dbg->codeTreesCount, i, "iTree");
}

int32_t STDbg_ISymFromSym(STDbg *dbg, const _ST_Sym *sym)
{
    if (!sym)
        return -1;
    if (null_dbg(dbg, "STDbg_ISymFromSym"))
        return -1;
    // With this option set, a sym's own iSym is believed when it is in range, so a sym stored
    // outside the table still resolves. Otherwise the position comes from the pointer, which must
    // lie inside syms.
    if (STConfig_GetOption(ST_OPT_FIX_SYM_FROM_VAR) && sym->iSym >= 0 && sym->iSym < dbg->symsCount)
        return sym->iSym;
    int32_t p = position_in<_ST_Sym>(dbg->syms, dbg->symsCount, sym);
    if (p < 0)
        ST_Error("bad sym");
    return p;
}

int32_t STDbg_ITreeFromTree(STDbg *dbg, const ST_CodeTree *tree)
{
    if (!tree)
        return -1;
    if (null_dbg(dbg, "STDbg_ITreeFromTree"))
        return -1;
    int32_t p = position_in<ST_CodeTree>(dbg->codeTrees, dbg->codeTreesCount, tree);
    if (p < 0)
        ST_Error("bad tree");
    return p;
}

// Gives the index of the symbol that follows sym and everything nested in it, so a walk can step
// over a scope. A scope opener stores that index itself, a proc stores it in an aux word, and a
// plain symbol at 7 simply gives 8.
int32_t STDbg_ISymSkipFromSym(STDbg *dbg, const _ST_Sym *sym)
{
    if (!sym || !dbg)
        return -1;
    if (opens_skip_scope(sym->st))
        return sym->index;
    if (sym->st == ST_ST_PROC) {
        int32_t *aux = STDbg_AuxFromIAux(dbg, sym->index, ST_AT_ISYM);
        if (!aux) {
            ST_Error("proc sym has bad index");
            return -1;
        }
        return *aux;
    }
    int32_t self = STDbg_ISymFromSym(dbg, sym);
    return self < 0 ? -1 : self + 1;
}

// Same three cases as STDbg_ISymSkipFromSym, but returns the record. It goes through the skip
// accessor because a scope that closes the table has symsCount as its next position, which the
// ordinary accessor rejects.
_ST_Sym *ST_SymAfterScopeFromSym(STDbg *dbg, const _ST_Sym *sym)
{
    if (!sym || !dbg)
        return nullptr;
    if (opens_skip_scope(sym->st))
        return STDbg_SymSkipFromISymSkip(dbg, sym->index);
    if (sym->st == ST_ST_PROC) {
        int32_t *aux = STDbg_AuxFromIAux(dbg, sym->index, ST_AT_ISYM);
        if (!aux) {
            ST_Error("proc sym has bad index");
            return nullptr;
        }
        return STDbg_SymSkipFromISymSkip(dbg, *aux);
    }
    int32_t self = STDbg_ISymFromSym(dbg, sym);
    return self < 0 ? nullptr : STDbg_SymSkipFromISymSkip(dbg, self + 1);
}

// The end symbol sits just before the first symbol after the scope. For a symbol that opens no
// scope, this comes back to its own table entry.
_ST_Sym *ST_ScopeEndSymFromSym(STDbg *dbg, const _ST_Sym *sym)
{
    _ST_Sym *after = ST_SymAfterScopeFromSym(dbg, sym);
    // A next position of 0 has no entry before it, so stepping back would leave the table.
    if (!after || after == dbg->syms)
        return nullptr;
    return after - 1;
}

int32_t STDbg_BeginISymFromEndSym(STDbg *, const _ST_Sym *sym)
{
    if (!sym)
        return -1;
    // In an end symbol the index field points backwards, to the symbol that opened the scope.
    if (sym->st == ST_ST_END || sym->st == ST_ST_UNKNOWN_SPACE_END)
        return sym->index;
    ST_Error("bad sym type");
    return -1;
}

// Finds the file whose relName equals the symbol's useName. Handles are compared, not text, so two
// equal strings stored at different offsets do not match. The first match wins.
ST_File *STDbg_FileFromFileISym(STDbg *dbg, int32_t iSym)
{
    _ST_Sym *sym = STDbg_SymFromISym(dbg, iSym);
    if (sym)
        for (int32_t i = 0; i < dbg->filesCount; ++i)
            if (dbg->files[i].relName == sym->useName)
                return &dbg->files[i];
    // Index -1 stays silent, while a symbol that matches no file is reported. An out-of-range iSym
    // is reported here as well as by STDbg_SymFromISym.
    if (iSym != -1 || sym)
        ST_Error("bad file iSym (%d)", iSym);
    return nullptr;
}

// Maps a logical aux index to its position in auxs. With an indirect table, iAux 5 where
// iAuxIndirects[5] is 12 gives 12; without one the index is used as it is. Both the input and the
// mapped value are range-checked, since either can be out of bounds.
int32_t STDbg_RealIAuxFromIAux(STDbg *dbg, int32_t iAux)
{
    if (!dbg || iAux == -1)
        return -1;
    int32_t real = iAux;
    if (dbg->iAuxIndirects) {
        if (static_cast<uint32_t>(iAux) >= static_cast<uint32_t>(dbg->iAuxIndirectsCount)) {
            ST_Error("bad iAux (%d)", iAux);
            return -1;
        }
        real = dbg->iAuxIndirects[iAux];
    }
    if (static_cast<uint32_t>(real) >= static_cast<uint32_t>(dbg->auxsCount) || !dbg->auxs) {
        ST_Error("bad iAux (%d)", real);
        return -1;
    }
    return real;
}

int32_t STDbg_AuxKindFromIAux(STDbg *dbg, int32_t iAux)
{
    int32_t real = STDbg_RealIAuxFromIAux(dbg, iAux);
    if (real < 0 || !dbg->auxTypes || real >= dbg->auxTypesCount)
        return -1;
    return dbg->auxTypes[real];
}

// Kind recorded for a real position, or -1 when none is. Expects real to be non-negative, which
// callers check first.
static int32_t aux_kind(const STDbg *dbg, int32_t real)
{
    return (dbg->auxTypes && real < dbg->auxTypesCount) ? dbg->auxTypes[real] : -1;
}

int32_t *STDbg_AuxFromActualIAux(STDbg *dbg, int32_t real, int32_t kind)
{
    if (!dbg || !dbg->auxs || static_cast<uint32_t>(real) >= static_cast<uint32_t>(dbg->auxsCount))
        return nullptr;
    // A kind mismatch only warns and the word is still returned, so a caller that depends on the
    // kind has to check it itself. A missing auxTypes table also warns, since the kind then reads
    // as -1.
    if (aux_kind(dbg, real) != kind)
        ST_Warning("bad real aux type request (%d, %d)", real, kind);
    return &dbg->auxs[real];
}

int32_t *STDbg_AuxFromIAux(STDbg *dbg, int32_t iAux, int32_t kind)
{
    int32_t real = STDbg_RealIAuxFromIAux(dbg, iAux);
    return real < 0 ? nullptr : STDbg_AuxFromActualIAux(dbg, real, kind);
}

// Returns a real position, because entry points into auxs itself. Pass the result to the functions
// taking a real index; sending it through STDbg_RealIAuxFromIAux would apply the indirect table a
// second time.
int32_t STDbg_iAuxFromNext(STDbg *dbg, const int32_t *entry)
{
    if (!entry || !dbg || !dbg->auxs)
        return -1;
    int64_t next = (entry - dbg->auxs) + 1;
    if (next < 0 || next >= dbg->auxsCount) {
        ST_Error("bad iAux (%d)", static_cast<int32_t>(next));
        return -1;
    }
    return static_cast<int32_t>(next);
}

int32_t *STDbg_AuxFromNext(STDbg *dbg, const int32_t *entry, int32_t kind)
{
    int32_t next = STDbg_iAuxFromNext(dbg, entry);
    return next < 0 ? nullptr : STDbg_AuxFromActualIAux(dbg, next, kind);
}

int32_t *STDbg_AuxFromNext2(STDbg *dbg, const int32_t *entry, int32_t kind1, int32_t kind2)
{
    if (!entry || !dbg || !dbg->auxs)
        return nullptr;
    int64_t next = (entry - dbg->auxs) + 1;
    // Both words of the pair must fit. With 10 aux words, entry 7 gives the pair 8 and 9, while
    // entry 8 would need word 10 and is refused.
    if (next < 0 || next + 1 >= dbg->auxsCount) {
        ST_Error("bad iAux (%d)", static_cast<int32_t>(next));
        return nullptr;
    }
    int32_t n = static_cast<int32_t>(next);
    if (aux_kind(dbg, n) != kind1 || aux_kind(dbg, n + 1) != kind2)
        ST_Warning("bad aux pair type request (%d, %d, %d) ", n, kind1, kind2);
    return &dbg->auxs[n];
}

// Reads a number stored in one or two aux words and returns a pointer to the last word used, so
// that a following "next" call continues after the whole value. On failure the value is -1, which
// is also a possible real value, so test the returned pointer instead.
int32_t *STDbg_AuxDnValFromRealIAux(STDbg *dbg, int32_t real, int64_t *value, int32_t isSigned)
{
    if (value)
        *value = -1;
    if (real == -1 || !dbg || !dbg->auxs || static_cast<uint32_t>(real) >= static_cast<uint32_t>(dbg->auxsCount))
        return nullptr;
    if (aux_kind(dbg, real) != ST_AT_DN) {
        ST_Error("bad iAux for atDn val (%d)", real);
        return nullptr;
    }
    int32_t word = dbg->auxs[real];
    if (dbg->version >= 36) {
        // From version 36 a high word may follow the low one. Low 5 and high 1 give 0x100000005.
        // The low word is cast to unsigned first, or a negative one would sign-extend and
        // overwrite the high half.
        if (real + 1 < dbg->auxsCount && aux_kind(dbg, real + 1) == ST_AT_DN_HIGH32) {
            if (value)
                *value = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(dbg->auxs[real + 1])) << 32) |
                                              static_cast<uint32_t>(word));
            return &dbg->auxs[real + 1];
        }
        // A lone word is sign-extended here whatever isSigned says.
        if (value)
            *value = word;
        return &dbg->auxs[real];
    }
    // Before version 36 the caller picks the reading: word -1 gives -1 when signed and 4294967295
    // when not.
    if (value)
        *value = isSigned ? static_cast<int64_t>(word) : static_cast<int64_t>(static_cast<uint32_t>(word));
    return &dbg->auxs[real];
}

int32_t *STDbg_AuxDnValFromIAux(STDbg *dbg, int32_t iAux, int64_t *value, int32_t isSigned)
{
    return STDbg_AuxDnValFromRealIAux(dbg, STDbg_RealIAuxFromIAux(dbg, iAux), value, isSigned);
}

int32_t *STDbg_AuxDnValFromNext(STDbg *dbg, const int32_t *entry, int64_t *value, int32_t isSigned)
{
    return STDbg_AuxDnValFromRealIAux(dbg, STDbg_iAuxFromNext(dbg, entry), value, isSigned);
}

// Finds the proc that owns a symbol index. It tries the cached position and its neighbours first,
// then a binary search if the procs are known to be sorted, else a linear scan. A hit updates
// lastIProc, so the call writes to the dbg even though it is a lookup.
ST_Proc *STDbg_ProcFromProcISym(STDbg *dbg, int32_t iSym)
{
    if (iSym == -1)
        return nullptr;
    if (null_dbg(dbg, "STDbg_ProcFromProcISym"))
        return nullptr;
    ST_Proc *procs = dbg->procs;
    int32_t count = procs ? dbg->procsCount : 0;
    int32_t last = dbg->lastIProc;
    // Callers walking procs in order hit here without a search: with lastIProc 4, positions 4, 5
    // and 3 are tried. The range test covers a cache that is unset or beyond the current count.
    if (last >= 0 && last < count) {
        if (procs[last].iSym == iSym)
            return &procs[last];
        if (last + 1 < count && procs[last + 1].iSym == iSym)
            return &procs[++dbg->lastIProc];
        if (last > 0 && procs[last - 1].iSym == iSym)
            return &procs[--dbg->lastIProc];
    }
    // State 0 means not yet checked, 1 ascending by iSym, 2 unordered. The check runs once and its
    // result is kept, so reordering procs afterwards without resetting the state would break the
    // binary search. Tables of up to two procs, or with old strings, stay at 0 and are scanned.
    if (dbg->procsSortedState == 0 && !dbg->oldStrings && count > 2) {
        dbg->procsSortedState = 1;
        for (int32_t i = 1; i < count; ++i)
            if (procs[i].iSym < procs[i - 1].iSym) {
                dbg->procsSortedState = 2;
                break;
            }
    }
    if (dbg->procsSortedState == 1) {
        int32_t lo = 0, hi = count - 1;
        while (lo <= hi) {
            int32_t mid = lo + (hi - lo) / 2;
            if (procs[mid].iSym == iSym) {
                dbg->lastIProc = mid;
                return &procs[mid];
            }
            if (iSym < procs[mid].iSym)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
    } else {
        for (int32_t i = 0; i < count; ++i)
            if (procs[i].iSym == iSym) {
                dbg->lastIProc = i;
                return &procs[i];
            }
    }
    ST_Error("bad proc iSym (%d)", iSym);
    return nullptr;
}

// Scans the proc's line stabs, from iLineStab up to but not including iLineStabMax, for the first
// one with this magic. Entries outside the table come back null and are skipped. With quiet set, a
// miss is not reported, but the result is still null.
ST_LineStab *STDbg_LineStabFromProcAndILineStabMagic(STDbg *dbg, const ST_Proc *proc,
                                                     int32_t quiet, int32_t magic)
{
    if (!dbg || !proc || magic == -1 || proc->iLineStab >= proc->iLineStabMax)
        return nullptr;
    for (int32_t i = proc->iLineStab; i < proc->iLineStabMax; ++i) {
        ST_LineStab *s = STDbg_LineStabFromILineStab(dbg, i);
        if (s && ST_LineStabMagic(s) == magic)
            return s;
    }
    if (!quiet)
        ST_Error("bad iLineStabMagic (%d) for \"%s\"", magic, dbg->name ? dbg->name : "");
    return nullptr;
}

// The neighbouring dbg in an update chain is supplied by a callback on the dbg; no callback means
// no neighbour.
STDbg *STDbg_ChainedDbg(STDbg *dbg)
{
    return (dbg && dbg->nextUpdate) ? dbg->nextUpdate(dbg) : nullptr;
}

STDbg *STDbg_PrevUpdate(STDbg *dbg)
{
    return (dbg && dbg->prevUpdate) ? dbg->prevUpdate(dbg) : nullptr;
}

int32_t STDbg_ISymCopyForwardUpdateLinkFromSym(STDbg *dbg, const _ST_Sym *sym)
{
    if (!dbg || !sym || dbg->version < 16)
        return -1;
    // A missing table gives -1, which turns into a huge unsigned value below, fails both range
    // tests and ends in the report.
    int64_t p = dbg->syms ? sym - dbg->syms : -1;
    if (static_cast<uint64_t>(p) < static_cast<uint64_t>(dbg->symCopyForwardCount > 0 ? dbg->symCopyForwardCount : 0))
        return dbg->symCopyForward[p];
    // A valid symbol beyond the link table simply has no link, so it gives -1 without a report.
    if (static_cast<uint64_t>(p) < static_cast<uint64_t>(dbg->symsCount > 0 ? dbg->symsCount : 0))
        return -1;
    ST_Error("bad iSymCopyForwardUpdateLink (%d)", static_cast<int32_t>(p));
    return -1;
}

// Looks up a link for the record at relative position p. A position beyond the links but within
// the record count means "no link" and is silent; anything else, negative included, is reported.
static int32_t update_link(const int32_t *links, int32_t linkCount, int32_t recordCount,
                           int64_t p, const char *what)
{
    if (static_cast<uint64_t>(p) < static_cast<uint64_t>(linkCount > 0 ? linkCount : 0) && links)
        return links[p];
    if (static_cast<uint64_t>(p) < static_cast<uint64_t>(recordCount > 0 ? recordCount : 0))
        return -1;
    ST_Error("bad %s (%d)", what, static_cast<int32_t>(p));
    return -1;
}

int32_t ST_ILinkLabelUpdateLinkFromLinkLabel(STDnm *dnm, const ST_LinkLabel *label)
{
    if (!dnm || !label || dnm->version < 22)
        return -1;
    // Links are stored relative to a base. With base 100 and 4 links, label 103 reads link 3,
    // label 104 is past the links, and label 99 gives -1 and is reported.
    int64_t p = (dnm->linkLabels ? label - dnm->linkLabels : -1) - dnm->iLinkLabelUpdateLinkBase;
    return update_link(dnm->labelUpdateLinks, dnm->labelUpdateLinksCount, dnm->linkLabelsCount, p,
                       "iLinkLabelUpdateLink");
}

int32_t ST_IDloFileUpdateLinkFromDloFile(STDnm *dnm, const ST_DloFile *dlo)
{
    if (!dnm || !dlo || dnm->version < 22)
        return -1;
    int64_t p = (dnm->dloFiles ? dlo - dnm->dloFiles : -1) - dnm->iDloFileUpdateLinkBase;
    return update_link(dnm->dloFileUpdateLinks, dnm->dloFileUpdateLinksCount, dnm->dloFilesCount, p,
                       "iDloFileUpdateLink");
}

ST_UpdateInfo *ST_LastUpdateFromDnm(STDnm *dnm)
{
    if (!dnm || !dnm->updates || dnm->updatesCount <= 0)
        return nullptr;
    return &dnm->updates[dnm->updatesCount - 1];
}

// The dnm owns its copy of the text and releases it on the next call, so callers must not keep
// pointers to the earlier one. Null text is stored as an empty string.
int32_t STDnm_ReplaceText(STDnm *dnm, const char *text)
{
    if (!dnm)
        return -1;
    // Copied before the old text goes: the caller may pass the current one.
    char *copy = gen_strdup(text ? text : "");
    gen_free_hook(dnm->ownedText);
    dnm->ownedText = copy;
    return 0;
}

// Generates a getter that resolves one handle field through the record's own dnm. A null record
// gives empty text.
#define NAME_FROM(fn, type, field)           \
    const char *fn(const type *r)            \
    {                                        \
        return r ? dnm_text(r->dnm, r->field) : ""; \
    }
NAME_FROM(ST_UseNameFromLinkLabel, ST_LinkLabel, useName)
NAME_FROM(ST_MangledNameFromLinkLabel, ST_LinkLabel, mangledName)
NAME_FROM(ST_LinkNameFromLinkLabel, ST_LinkLabel, linkName)
NAME_FROM(ST_LinkNameFromStub, ST_LinkageStub, linkName)
NAME_FROM(ST_UseNameFromType, ST_Type, useName)
NAME_FROM(ST_MangledNameFromType, ST_Type, mangledName)
NAME_FROM(ST_NameFromLibrary, ST_Library, name)
NAME_FROM(ST_BaseNameFromLibrary, ST_Library, baseName)
NAME_FROM(ST_ExecBaseNameFromLinkAgainst, ST_LinkAgainst, execBaseName)
NAME_FROM(ST_ExecRelNameFromLinkAgainst, ST_LinkAgainst, execRelName)
NAME_FROM(ST_ExecFullNameFromLinkAgainst, ST_LinkAgainst, execFullName)
NAME_FROM(ST_MagicFromLinkAgainst, ST_LinkAgainst, magic)
NAME_FROM(ST_NameFromDloFile, ST_DloFile, name)
NAME_FROM(ST_BaseNameFromDloFile, ST_DloFile, baseName)
NAME_FROM(ST_PathFromDloFile, ST_DloFile, path)
NAME_FROM(ST_ObjectFileBaseNameFromDloFile, ST_DloFile, objectFileBaseName)
NAME_FROM(ST_LookupNameFromDloFile, ST_DloFile, baseName)
NAME_FROM(ST_BaseNameFromUpdate, ST_UpdateInfo, baseName)
NAME_FROM(ST_MagicFromUpdate, ST_UpdateInfo, magic)
NAME_FROM(ST_UpdateMagicFromUpdate, ST_UpdateInfo, updateMagic)
NAME_FROM(ST_UpdateOrigMagicFromUpdate, ST_UpdateInfo, updateOrigMagic)
#undef NAME_FROM

const char *ST_PreferredNameFromLinkLabel(const ST_LinkLabel *label)
{
    if (!label)
        return "";
    // Handle 0 stands for "no name" here, so the choice is made on the handles before any text is
    // resolved: link name, then mangled name, then use name.
    if (label->linkName)
        return ST_LinkNameFromLinkLabel(label);
    if (label->mangledName)
        return ST_MangledNameFromLinkLabel(label);
    return ST_UseNameFromLinkLabel(label);
}

// The readers leave the marker handle unchecked: it resolves as a table
// offset only, so that a file's value can never be taken for an address.
const char *ST_MarkerNameFromDloFile(const ST_DloFile *dlo)
{
    return dlo ? ST_StringFromTableIss(dlo->dnm, dlo->magic) : "";
}

const char *ST_NameFromDbg(const STDbg *dbg)
{
    return dbg ? ST_NameFromDloFile(ST_DloFileFromDbg(dbg)) : "";
}

const char *ST_BaseNameFromDbg(const STDbg *dbg)
{
    return dbg ? ST_BaseNameFromDloFile(ST_DloFileFromDbg(dbg)) : "";
}

const char *ST_LibraryNameFromDloFile(const ST_DloFile *dlo)
{
    return ST_BaseNameFromLibrary(ST_LibraryFromDloFile(dlo));
}

int64_t ST_SizeFromLinkLabel(const ST_LinkLabel *label)
{
    return label ? label->size : 0;
}

ST_DloFile *ST_DloFileFromLinkLabel(const ST_LinkLabel *label)
{
    // A label's iDbg indexes the dlo file table, the same numbering ST_DbgFromIDbg uses.
    return label ? ST_DloFileFromIDloFile(label->dnm, label->iDbg) : nullptr;
}

ST_DloFile *ST_DloFileFromSym(const _ST_Sym *sym)
{
    return sym ? ST_DloFileFromDbg(sym->dbg) : nullptr;
}

ST_DloFile *ST_DloFileFromDbg(const STDbg *dbg)
{
    if (!dbg)
        return nullptr;
    // The direct pointer takes precedence; the index into the dnm's table serves when it is not
    // set.
    if (dbg->dloFile)
        return dbg->dloFile;
    return ST_DloFileFromIDloFile(dbg->dnm, dbg->iDlo);
}

ST_Library *ST_LibraryFromDloFile(const ST_DloFile *dlo)
{
    return dlo ? ST_LibraryFromILibrary(dlo->dnm, dlo->iLibrary) : nullptr;
}

ST_SourceFile *ST_TopLevelSourceFileFromDloFile(const ST_DloFile *dlo)
{
    return dlo ? ST_SourceFileFromISourceFile(dlo->dnm, dlo->iTopLevelSourceFile) : nullptr;
}

STDnm *ST_DnmFromDloFile(const ST_DloFile *dlo)
{
    return dlo ? dlo->dnm : nullptr;
}

int32_t ST_LanguageFlagFromDloFile(const ST_DloFile *dlo)
{
    return dlo ? (dlo->flags0 & 1) : 0;
}

ST_File *ST_FileFromProc(const ST_Proc *proc)
{
    return proc ? STDbg_FileFromIFile(proc->dbg, proc->iFile) : nullptr;
}

// The language of the first file stands for the whole dbg, and the dbg's own field counts only
// when there are no files.
int32_t ST_LanguageFromDbg(const STDbg *dbg)
{
    if (!dbg)
        return 0;
    if (dbg->files && dbg->filesCount > 0)
        return dbg->files[0].language;
    return dbg->language;
}

int32_t ST_LanguageFromFile(const ST_File *file)
{
    return file ? file->language : 0;
}

int32_t ST_LanguageFromSym(const _ST_Sym *sym)
{
    return sym ? ST_LanguageFromDbg(sym->dbg) : 0;
}

int32_t ST_LanguageFromProc(const ST_Proc *proc)
{
    if (!proc || !proc->dbg)
        return 0;
    const STDbg *dbg = proc->dbg;
    int32_t lc;
    // Checked before asking for the proc's file, so a dbg without files does not produce a bad
    // iFile report.
    if (!dbg->files || dbg->filesCount <= 0) {
        lc = dbg->language;
    } else {
        const ST_File *file = ST_FileFromProc(proc);
        lc = file ? file->language : ST_LanguageFromDbg(dbg);
    }
    // In a flagged dlo file, a C++ proc whose use name and mangled name are the same handle has no
    // mangling, and is treated as C.
    if (lc == ST_LC_CPP && proc->useName == proc->mangledName &&
        ST_LanguageFlagFromDloFile(ST_DloFileFromDbg(dbg)))
        lc = ST_LC_C;
    return lc;
}

int32_t ST_LanguageFromLinkLabel(const ST_LinkLabel *label)
{
    const ST_DloFile *dlo = ST_DloFileFromLinkLabel(label);
    if (!dlo)
        return 0;
    // The reverse of the proc rule: in a flagged C dlo file, a label whose mangled name differs
    // from its use name counts as C++. A null label has already returned 0, since it yields no dlo
    // file.
    if ((dlo->flags0 & 1) && dlo->language == ST_LC_C && label->useName != label->mangledName)
        return ST_LC_CPP;
    return dlo->language;
}

// Any other value, including the 0 that the language getters return for missing input, counts as
// case sensitive.
int32_t ST_IsCaseSensitiveLanguage(int32_t language)
{
    return language != ST_LC_FORTRAN && language != ST_LC_ADA;
}
