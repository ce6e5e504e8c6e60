/*
 * Resolves names, C++ styles, line positions and flag values out of debug symbols, procedures and
 * link labels. For symbols and procedures a name is a string handle, and the text comes through
 * the record's debug file, so the record must still be linked to the file that owns it. Styles
 * fall through from the debug file to its program symbol file, and the symbol and procedure forms
 * share that one lookup. Line queries work on a procedure's half-open stab range, iLineStab up to
 * but not including iLineStabMax. The one lasting change made here is the warned bit in a symbol
 * table's wcharFlags.
 */
#include "symtab/core/stsymaccess.h"

#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stsymtab.h"
#include "symtab/symbols/stvocab.h"
#include "target/records/gadr.h"

namespace {

// A handle the file cannot resolve also becomes "", so callers may compare or print the result
// without a null test.
const char *sym_text(const _ST_Sym *sym, ST_Iss handle)
{
    if (!sym)
        return "";
    const char *text = STDbg_StringFromIss(sym->dbg, handle);
    return text ? text : "";
}

const char *proc_text(const ST_Proc *proc, ST_Iss handle)
{
    if (!proc)
        return "";
    const char *text = STDbg_StringFromIss(proc->dbg, handle);
    return text ? text : "";
}

// The style is written even when it is 0, so a caller tells success by the returned pointer and
// not by the style.
const char *cpp_name(const char *use, const char *mangled, int32_t useName, int32_t style, int32_t *out)
{
    if (out)
        *out = style;
    return useName ? use : mangled;
}

// Null, unlike "", lets a caller tell "not a C++ name" from a C++ record whose text is empty.
const char *no_cpp_name(int32_t *style)
{
    if (style)
        *style = 0;
    return nullptr;
}

// The warning a table without wchar_t facts draws, once per table.
void warn_wchar_unknown(ST_SymTab *t)
{
    // The size and the signedness query share this bit, so whichever finds the facts missing first
    // silences the other.
    if (t->wcharFlags & ST_WCHAR_WARNED)
        return;
    t->wcharFlags |= ST_WCHAR_WARNED;
    ST_Warning("The compiler is not new enough to generate symbol information for wchar_t.\n"
               "The size and sign of wchar_t could be inaccurate.\n");
}

int32_t stab_count(const ST_Proc *proc)
{
    return proc->iLineStabMax - proc->iLineStab;
}

// The index counts through the whole debug file, not from the start of the procedure.
ST_LineStab *stab(const ST_Proc *proc, int32_t i)
{
    return STDbg_LineStabFromILineStab(proc->dbg, i);
}

}  // namespace

const char *ST_UseNameFromSym(const _ST_Sym *sym)
{
    return sym ? sym_text(sym, sym->useName) : "";
}

const char *ST_MangledNameFromSym(const _ST_Sym *sym)
{
    return sym ? sym_text(sym, sym->mangledName) : "";
}

const char *ST_LinkNameFromSym(const _ST_Sym *sym)
{
    return sym ? sym_text(sym, sym->linkName) : "";
}

const char *ST_NameFromSym(const _ST_Sym *sym, int32_t mangled)
{
    return mangled ? ST_MangledNameFromSym(sym) : ST_UseNameFromSym(sym);
}

const char *ST_UseNameFromProc(const ST_Proc *proc)
{
    return proc ? proc_text(proc, proc->useName) : "";
}

const char *ST_MangledNameFromProc(const ST_Proc *proc)
{
    return proc ? proc_text(proc, proc->mangledName) : "";
}

int32_t ST_HasDistinctMangledName(const ST_Proc *proc)
{
    // Compares string handles, not text, so two handles to equal text still count as distinct
    // names.
    return proc && proc->useName != proc->mangledName;
}

const char *ST_CppNameFromSym(const _ST_Sym *sym, int32_t useName, int32_t *style)
{
    // Equal names rule out procedure symbols only; a C++ variable or type symbol whose two handles
    // match still gets its name and style.
    if (!sym || ST_LanguageFromDbg(sym->dbg) != ST_LC_CPP ||
        (sym->st == ST_ST_PROC && sym->useName == sym->mangledName))
        return no_cpp_name(style);
    return cpp_name(ST_UseNameFromSym(sym), ST_MangledNameFromSym(sym), useName, ST_MangleStyleFromSym(sym), style);
}

const char *ST_CppNameFromProc(const ST_Proc *proc, int32_t useName, int32_t *style)
{
    if (!proc || ST_LanguageFromProc(proc) != ST_LC_CPP || proc->useName == proc->mangledName)
        return no_cpp_name(style);
    return cpp_name(ST_UseNameFromProc(proc), ST_MangledNameFromProc(proc), useName, ST_MangleStyleFromProc(proc),
                    style);
}

const char *ST_CppNameFromLinkLabel(const ST_LinkLabel *label, int32_t useName, int32_t *style)
{
    const ST_DloFile *dlo = ST_DloFileFromLinkLabel(label);
    // A label is judged by the language of its object file. A C object file is accepted too when
    // bit value 2 of flags0 is set.
    if (!label || label->useName == label->mangledName || !dlo ||
        !(dlo->language == ST_LC_CPP || (dlo->language == ST_LC_C && (dlo->flags0 & 2))))
        return no_cpp_name(style);
    return cpp_name(ST_UseNameFromLinkLabel(label), ST_MangledNameFromLinkLabel(label), useName,
                    ST_MangleStyleFromLinkLabel(label), style);
}

int32_t ST_AbiStyleFromDbg(const STDbg *dbg)
{
    if (!dbg)
        return 0;
    // Zero means the debug file records no style of its own, and only then is the program symbol
    // file asked.
    if (dbg->lcAbiStyle)
        return dbg->lcAbiStyle;
    return dbg->dnm ? dbg->dnm->cppAbiStyle : 0;
}

int32_t ST_MangleStyleFromDbg(const STDbg *dbg)
{
    if (!dbg)
        return 0;
    if (dbg->lcMangleStyle)
        return dbg->lcMangleStyle;
    return dbg->dnm ? dbg->dnm->cppMangleStyle : 0;
}

int32_t ST_AbiStyleFromSym(const _ST_Sym *sym)
{
    return sym ? ST_AbiStyleFromDbg(sym->dbg) : 0;
}

int32_t ST_MangleStyleFromSym(const _ST_Sym *sym)
{
    return sym ? ST_MangleStyleFromDbg(sym->dbg) : 0;
}

int32_t ST_AbiStyleFromProc(const ST_Proc *proc)
{
    return proc ? ST_AbiStyleFromDbg(proc->dbg) : 0;
}

int32_t ST_MangleStyleFromProc(const ST_Proc *proc)
{
    return proc ? ST_MangleStyleFromDbg(proc->dbg) : 0;
}

int32_t ST_AbiStyleFromLinkLabel(const ST_LinkLabel *label)
{
    return label && label->dnm ? label->dnm->cppAbiStyle : 0;
}

int32_t ST_MangleStyleFromLinkLabel(const ST_LinkLabel *label)
{
    return label && label->dnm ? label->dnm->cppMangleStyle : 0;
}

int32_t ST_AbiStyleFromDnmRecord(const ST_Type *type)
{
    return type && type->dnm ? type->dnm->cppAbiStyle : 0;
}

int32_t ST_MangleStyleFromDnmRecord(const ST_Type *type)
{
    return type && type->dnm ? type->dnm->cppMangleStyle : 0;
}

int32_t ST_ThirdStyleFromProc(const ST_Proc *proc)
{
    return proc && proc->dbg && proc->dbg->dnm ? proc->dbg->dnm->flagByteL : 0;
}

int32_t ST_GetWchartSize(ST_SymTab *t, int32_t inBytes)
{
    int32_t bits = 32;
    if (!t) {
        ST_Warning("[ST_GetWchartSize]: Got NULL symTab\n");
    } else if (t->wcharSize > 0) {
        // A size of 0 or less counts as unknown and leaves the default. A recorded 16 gives 16, or
        // 2 with inBytes; an unknown size gives 32 or 4.
        bits = t->wcharSize;
    } else {
        warn_wchar_unknown(t);
    }
    return inBytes ? bits / 8 : bits;
}

int32_t ST_GetWchartSigned(ST_SymTab *t)
{
    if (!t) {
        ST_Warning("[ST_GetWchartSigned]: Got NULL symTab\n");
        return 1;
    }
    // The signed bit counts only when a size is recorded as well; without one the answer is 1
    // whatever the bit says.
    if (t->wcharSize > 0)
        return (t->wcharFlags & ST_WCHAR_SIGNED) ? 1 : 0;
    warn_wchar_unknown(t);
    return 1;
}

ST_LineStab *ST_FirstLineStabFromProc(const ST_Proc *proc)
{
    if (!proc || proc->iLineStab == proc->iLineStabMax)
        return nullptr;
    return stab(proc, proc->iLineStab);
}

ST_LineStab *ST_FirstLineStabByILineFromProc(const ST_Proc *proc)
{
    if (!proc || stab_count(proc) <= 0)
        return nullptr;
    // An index of -1 means no separate first-by-line stab is recorded, so the first stab of the
    // range stands in.
    return stab(proc, proc->iLineStabFirstByILine != -1 ? proc->iLineStabFirstByILine : proc->iLineStab);
}

ST_LineStab *ST_FirstNonMergedLineStabFromProc(const ST_Proc *proc)
{
    if (!proc)
        return nullptr;
    for (int32_t i = proc->iLineStab; i < proc->iLineStabMax; ++i) {
        ST_LineStab *s = stab(proc, i);
        // A stab that cannot be fetched ends the search; it is not skipped like a merged one.
        if (!s)
            return nullptr;
        if (!(s->flags & ST_LS_MERGED))
            return s;
    }
    return nullptr;
}

ST_LineStab *ST_LastLineStabFromProc(const ST_Proc *proc)
{
    if (!proc || stab_count(proc) <= 0)
        return nullptr;
    return stab(proc, proc->iLineStabMax - 1);
}

ST_LineStab *ST_EndLineStabFromProc(const ST_Proc *proc)
{
    // The end is reached by pointer arithmetic, which relies on the stabs lying next to each other
    // in memory. For the range 10 to 14 the result is the address of stab 10 plus 4, and stab 13
    // is fetched only to confirm that the range is readable.
    ST_LineStab *first = proc && stab_count(proc) > 0 ? stab(proc, proc->iLineStab) : nullptr;
    if (!first || !STDbg_LineStabFromILineStab(proc->dbg, proc->iLineStabMax - 1))
        return nullptr;
    return first + stab_count(proc);
}

int32_t ST_PrevILineFromProcAndLineStab(const ST_Proc *proc, const ST_LineStab *s)
{
    if (!proc || !s)
        return -1;
    ST_LineStab *first = ST_FirstLineStabFromProc(proc);
    if (!first) {
        ST_Error("[ST_PrevILineFromProcAndLineStab]");
        return -1;
    }
    // The first stab has no predecessor in the procedure, so the procedure's own line is given, as
    // for pointers outside the range. The end pointer is allowed: with four stabs, first + 4
    // yields the line of first + 3.
    if (s <= first || s > first + stab_count(proc))
        return proc->iLine;
    return s[-1].iLine;
}

int32_t ST_ILineFromProc(const ST_Proc *proc)
{
    return proc ? proc->iLine : -1;
}

int32_t ST_ILineFirstLbracFromProc(const ST_Proc *proc)
{
    return proc ? proc->iLineFirstLbrac : -1;
}

int32_t ST_ILineMaxFromProc(const ST_Proc *proc)
{
    return proc ? proc->iLineMax : -1;
}

int32_t ST_FirstLineFromProc(const ST_Proc *proc)
{
    if (!proc)
        return -1;
    if (const ST_LineStab *s = ST_FirstLineStabFromProc(proc))
        return s->iLine;
    // A brace line of 0 counts as missing and becomes -1, whereas ST_LastLineFromProc passes
    // iLineMax on unchanged.
    return proc->iLineFirstLbrac > 0 ? proc->iLineFirstLbrac : -1;
}

int32_t ST_LastLineFromProc(const ST_Proc *proc)
{
    if (!proc)
        return -1;
    if (const ST_LineStab *s = ST_LastLineStabFromProc(proc))
        return s->iLine;
    return proc->iLineMax;
}

_ST_Sym *ST_SymFromProc(const ST_Proc *proc)
{
    return proc ? STDbg_SymFromISym(proc->dbg, proc->iSym) : nullptr;
}

int32_t ST_PreDataFromProc(const ST_Proc *proc)
{
    return proc ? proc->preData : 0;
}

int32_t ST_ProcInfoByteFromProc(const ST_Proc *proc)
{
    return proc ? proc->kind : 0;
}

int32_t ST_ProcFlag2FromProc(const ST_Proc *proc)
{
    // The answer -1 for a null procedure keeps it apart from a clear bit, but it also tests as
    // true.
    return proc ? (ST_ProcFlagByte1(proc) >> 2) & 1 : -1;
}

int32_t ST_ProcFlag4FromProc(const ST_Proc *proc)
{
    return proc ? (ST_ProcFlagByte1(proc) >> 4) & 1 : -1;
}

int64_t ST_SizeFromProc(const ST_Proc *proc)
{
    return proc ? static_cast<int64_t>(gadr_difference_u64(proc->end, proc->begin)) : -1;
}

int32_t ST_ProcFlag2OfSecondByte(const ST_Proc *proc)
{
    if (!proc || !proc->dbg)
        return 0;
    const STDbg *dbg = proc->dbg;
    // The second flag byte counts only from version 26 on, or from version 7 on when header bit
    // value 2 is set. A version 10 file without that bit answers 0 whatever the byte holds.
    if (dbg->version >= 26 || (dbg->version >= 7 && (dbg->headerFlagBits & 2)))
        return (ST_ProcFlagByte2(proc) >> 2) & 1;
    return 0;
}

int32_t ST_LinkLabelIsOfProc(const ST_LinkLabel *label, const ST_Proc *proc)
{
    // Symbol indexes repeat from one debug file to the next, so the file index must match too.
    // Both records have to come from the same program symbol file for these indexes to be
    // comparable.
    return label && proc && proc->dbg && label->iDbg == proc->dbg->iDlo && label->iSym == proc->iSym;
}

int32_t ST_ProcHasLineInfo(const ST_Proc *proc)
{
    if (!proc || !proc->dbg || proc->dbg->fBrowseInfo == 0)
        return 0;
    // With this option set the procedure needs a line stab of its own; otherwise the file's browse
    // information is enough, even for a procedure without stabs.
    if (STConfig_GetOption(ST_OPT_TRZ2))
        return ST_FirstLineStabFromProc(proc) != nullptr;
    return 1;
}

int32_t ST_ProcHasHighLevelInfo(const ST_Proc *proc)
{
    if (!proc || !proc->dbg)
        return 0;
    const STDbg *dbg = proc->dbg;
    if (ST_LanguageFromDbg(dbg) == ST_LC_ASSEMBLY)
        return 0;
    // The order of these tests decides conflicts: assembly is refused even with this value, while
    // this value wins over the object file's flag below. A missing object file does not count
    // against the procedure.
    if (dbg->fBrowseInfo == 1)
        return 1;
    const ST_DloFile *dlo = ST_DloFileFromDbg(dbg);
    if (dlo && (dlo->flags0 & 2))
        return 0;
    return 1;
}

int32_t ST_LineStabFlag8(const STDbg *dbg, const ST_LineStab *s)
{
    if (!s)
        return 0;
    // In files with header bit value 2, a stab whose low 32 address bits are all ones reports 0
    // even if its flag is set.
    if (dbg && (dbg->headerFlagBits & 2) && static_cast<uint32_t>(s->dadr) == 0xFFFFFFFFu)
        return 0;
    return (s->flags >> 27) & 1;  // bit value 8 of the stab's last byte
}
