// The scope stack of a build and the builders of scopes and single
// symbols: every scope becomes a Begin symbol and its End symbol in the
// flat Syms table, the Begin pointing past its End and the End back to its
// Begin; files and procedures get their records beside.
#include <cstring>

#include "base/genalloc.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/files/stbuild.h"
#include "symtab/files/stbuildint.h"
#include "symtab/files/stdbo.h"
#include "symtab/symbols/stvocab.h"
#include "target/records/gadr.h"

namespace {

// SC_ values go into a symbol's sc and STM_ values into its stm. The PROC_FLAG_ values are bits of
// ST_Proc::flags, where bit 0 is taken by the flag argument of the procedure pushes.
enum : int32_t {
    SC_TEXT = 1,
    SC_DATA = 2,
    SC_BSS = 3,
    SC_BITFIELD = 8,
    SC_INFO = 11,
    SC_NAME = 17,
    SC_OPTIMIZED_AWAY = 20,
    SC_DEREF_PLUS_OFFSET_DEREF = 32,
    STM_FILE = 1,
    STM_NAMESPACE = 2,
    STM_PROC = 3,
    STM_SCOPE = 4,
    STM_ENUM = 8,
    STM_ENUMVAL = 9,
    STM_TYPEDEF = 10,
    STM_VARIANT_BLOCK = 11,
    STM_TRY = 12,
    STM_CATCH = 13,
    STM_PACKAGE = 14,
    STM_COMMON_BLOCK = 15,
    STM_LAMBDA = 20,
    PROC_FLAG_INLINE = 1 << 1,
    PROC_FLAG_PARENT_IS_PROC = 1 << 17,
};

// Gives messages a printable name, so that a null dbg or a null name still works with %s.
const char *name_of(const STDbg *dbg)
{
    return dbg && dbg->name ? dbg->name : "";
}

// A null result means that no build is under way. The callers test for it before they touch the
// scope stack or the current file and procedure.
STDbgBuildInfo *info(const STDbg *dbg)
{
    return dbg ? dbg->buildInfo : nullptr;
}

// Turns an index back into a pointer, with null for an index outside Syms. Together with index_of
// it lets a caller keep a symbol across calls that may append to the tables, and -1 from there
// comes out as null here.
_ST_Sym *sym_at(STDbg *dbg, int32_t i)
{
    return dbg && dbg->syms && i >= 0 && i < dbg->symsCount ? &dbg->syms[i] : nullptr;
}

// Gives -1 for a null symbol and for one that lies outside the Syms table, such as a symbol the
// caller holds elsewhere.
int32_t index_of(const STDbg *dbg, const _ST_Sym *sym)
{
    if (!dbg || !sym || !dbg->syms || sym < dbg->syms || sym >= dbg->syms + dbg->symsCount)
        return -1;
    return static_cast<int32_t>(sym - dbg->syms);
}

// The procedure whose symbol is iSym; procedures are appended in build
// order, so the newest is looked at first.
int32_t proc_of_isym(const STDbg *dbg, int32_t iSym)
{
    for (int32_t k = dbg->procs ? dbg->procsCount - 1 : -1; k >= 0; --k)
        if (dbg->procs[k].iSym == iSym)
            return k;
    return -1;
}

// Both names; the mangled text given as the use text's own pointer shares
// its handle.
void set_names(STDbg *dbg, int32_t iSym, const char *use, const char *mangled)
{
    const ST_Iss u = STDbg_StringAdd(dbg, use);
    const ST_Iss m = mangled == use ? u : STDbg_StringAdd(dbg, mangled);
    // The symbol is looked up by index after both strings are in, so no symbol pointer is held
    // while the string table is written.
    _ST_Sym *s = sym_at(dbg, iSym);
    if (s) {
        s->useName = u;
        s->mangledName = m;
    }
}

// The value field of a symbol holds either an address or a plain number. Negative numbers go in as
// their 64-bit two's complement pattern, so -1 becomes all ones.
void set_value(_ST_Sym *s, int64_t value)
{
    gadr_from_u64(s->value, static_cast<uint64_t>(value));
}

// A missing address is stored as an invalid gadr and not as zero, so the two can be told apart
// later with gadr_is_valid.
void set_address(_ST_Sym *s, const gadr *address)
{
    if (address)
        s->value = *address;
    else
        gadr_set_invalid(s->value);
}

// True when there is an address and it is a valid one; a pointer to an invalid gadr counts as no
// address for the scope warnings.
bool valid(const gadr *address)
{
    return address && gadr_is_valid(*address);
}

// The type word of a procedure or parent-class aux: language, basic type
// and the first qualifier.
int32_t type_word(uint32_t language, uint32_t bt, uint32_t tq)
{
    // Language fills bits 3 to 7, the basic type bits 8 to 14 and the qualifier bits 16 to 19.
    // Larger inputs are masked, so they cannot spill into a neighbour. Language 4 with basic type
    // 6 and qualifier 2 gives 0x20 + 0x600 + 0x20000 = 0x20620.
    return static_cast<int32_t>(((language & 31) << 3) | ((bt & 127) << 8) | ((tq & 15) << 16));
}

// Adds a symbol that opens no scope. The pointer returned is fetched again after the names are
// set, so callers should use it and not one taken earlier.
_ST_Sym *add_named(STDbg *dbg, int32_t sc, int32_t st, int32_t stm, const char *use, const char *mangled)
{
    _ST_Sym *s = STDbgBuild_SymAdd(dbg, sc, st, stm);
    if (!s)
        return nullptr;
    const int32_t i = index_of(dbg, s);
    set_names(dbg, i, use, mangled);
    return sym_at(dbg, i);
}

// Opens a named scope that is not a procedure. Its value starts as the address or as invalid;
// callers that keep a size or number there overwrite it after the push.
_ST_Sym *push_named(STDbg *dbg, const gadr *address, int32_t sc, int32_t st, int32_t stm, const char *use,
                    const char *mangled)
{
    // Names first: the push of a procedure looks at the symbol as it is.
    const ST_Iss u = STDbg_StringAdd(dbg, use);
    const ST_Iss m = mangled == use ? u : STDbg_StringAdd(dbg, mangled);
    _ST_Sym *s = ST_DbgSymAdd(dbg, sc, st, stm);
    if (!s)
        return nullptr;
    const int32_t i = index_of(dbg, s);
    s->useName = u;
    s->mangledName = m;
    set_address(s, address);
    STDbgBuild_StackPushSym(dbg, s);
    return sym_at(dbg, i);
}

// Closes the innermost scope with an End symbol that has no address. It takes whatever is on top
// of the stack, so scopes must be closed in the reverse order of their opening.
_ST_Sym *pop_plain(STDbg *dbg)
{
    return STDbgBuild_SymAddAndPopFromStack(dbg, nullptr, nullptr);
}

// auxTypes runs parallel to auxs and says what each entry holds. The entry is handed out only if
// its index lies inside both tables and its kind is the one asked for, which keeps a type word
// from being overwritten as a symbol index.
int32_t *aux_of_kind(STDbg *dbg, int32_t iAux, int32_t kind)
{
    if (iAux < 0 || iAux >= dbg->auxsCount || !dbg->auxTypes || iAux >= dbg->auxTypesCount ||
        dbg->auxTypes[iAux] != kind)
        return nullptr;
    return &dbg->auxs[iAux];
}

// Tells close_proc which of the three pops called it, since they differ in the end address, the
// line fields and the checks made.
enum class Closing { Proc, InlineProc, InlineCall };

const char *closing_name(Closing which)
{
    switch (which) {
    case Closing::Proc: return "STDbgBuild_ProcPop";
    case Closing::InlineProc: return "STDbgBuild_InlineProcPop";
    default: return "STDbgBuild_InlineCallPop";
    }
}

// Shared end of the three procedure pops. It widens the procedure range of the file, pops the
// scope and adds the End symbol, then completes the procedure record and the aux pair of the Begin
// symbol. The procedure's own entry must be on top of the stack, so inner scopes have to be closed
// first. Without a current procedure it returns null and changes nothing.
_ST_Sym *close_proc(STDbg *dbg, const gadr *endAddress, int32_t iLineMax, Closing which)
{
    STDbgBuildInfo *bi = info(dbg);
    if (!bi || bi->iProcCurr < 0 || bi->iProcCurr >= dbg->procsCount)
        return nullptr;
    // The index is saved because the pop below makes the enclosing procedure current again.
    const int32_t p = bi->iProcCurr;
    const char *caller = closing_name(which);
    {
        ST_Proc &proc = dbg->procs[p];
        if (proc.iFile >= 0 && proc.iFile < dbg->filesCount) {
            ST_File &file = dbg->files[proc.iFile];
            // iProc and iProcMax bound the procedures of the file as a half-open range. Both ends
            // are tested because an inner procedure closes before its outer one: closing 1 gives
            // the range 1 to 2, and closing 0 afterwards lowers the start and gives 0 to 2.
            if (file.iProc == -1 || p < file.iProc)
                file.iProc = p;
            if (file.iProcMax == -1 || p + 1 > file.iProcMax)
                file.iProcMax = p + 1;
        } else {
            ST_Error("[%s]: bad iFile for \"%s\"", caller, STDbg_StringFromIss(dbg, proc.useName));
            proc.iFile = -1;
        }
    }
    _ST_Sym *begin = nullptr;
    // An inline procedure body has no code of its own, so its End symbol gets no address and
    // proc.end stays invalid as push_proc left it.
    const bool hasEnd = which != Closing::InlineProc;
    _ST_Sym *end = STDbgBuild_SymAddAndPopFromStack(dbg, hasEnd ? endAddress : nullptr, &begin);
    const int32_t iEnd = index_of(dbg, end);
    const int32_t iBegin = index_of(dbg, begin);
    ST_Proc &proc = dbg->procs[p];
    if (hasEnd) {
        if (endAddress)
            proc.end = *endAddress;
        else
            gadr_set_invalid(proc.end);
    }
    // The End symbol was the last one appended, so the count is the index just past it.
    proc.iSymMax = dbg->symsCount;
    if (which == Closing::Proc) {
        // The range may already have been closed when a nested procedure was pushed; that earlier
        // end is kept.
        if (proc.iLineStab != -1 && proc.iLineStabMax == -1)
            proc.iLineStabMax = dbg->linesCount;
        proc.iLineMax = dbg->fBrowseInfo ? iLineMax : -1;
    } else if (which == Closing::InlineProc) {
        // Inline procedures keep the given last line even without browse info, unlike the case
        // above. An inline call sets no last line.
        proc.iLineMax = iLineMax;
    }
    if (iBegin >= 0) {
        _ST_Sym &b = dbg->syms[iBegin];
        if (b.index != -1) {
            int32_t *holder = aux_of_kind(dbg, b.index, ST_AT_ISYM);
            if (holder)
                *holder = proc.iSymMax;
            else
                ST_Error("[%s]: no isym holder", caller);
        } else {
            // The language of the procedure's file takes precedence over the current build
            // language, which may have been changed since the file was pushed.
            uint32_t language = bi->language;
            if (proc.iFile >= 0 && proc.iFile < dbg->filesCount)
                language = dbg->files[proc.iFile].language;
            // Equal handles mean that the procedure has no separate mangled name. For a C++
            // procedure under this file flag the type word then carries language 0 instead.
            if (which == Closing::Proc && language == ST_LC_CPP && dbg->dloFile && (dbg->dloFile->flags0 & 1) &&
                proc.useName == proc.mangledName)
                language = 0;
            // The count before the add is the index of the pair's first entry. The Begin symbol
            // points at that entry, the symbol past the End, and the type word follows it.
            const int32_t iAux = dbg->auxsCount;
            const int32_t iSymMax = proc.iSymMax;
            int32_t *pair = STDbg_AuxAddPair(dbg, ST_AT_ISYM, ST_AT_TYPE_INFO);
            if (pair) {
                pair[0] = iSymMax;
                pair[1] = type_word(language, 6, 2);
                dbg->syms[iBegin].index = iAux;
            }
        }
    }
    if (which == Closing::Proc && dbg->fBrowseInfo) {
        ST_Proc &q = dbg->procs[p];
        // The line range is used only when it is non-empty and lies inside the table; otherwise
        // first and last stay null and the line checks are skipped.
        const bool stabs = q.iLineStab >= 0 && q.iLineStabMax > q.iLineStab && q.iLineStabMax <= dbg->linesCount;
        const ST_LineStab *first = stabs ? &dbg->lines[q.iLineStab] : nullptr;
        const ST_LineStab *last = stabs ? &dbg->lines[q.iLineStabMax - 1] : nullptr;
        // Without a given line for the opening brace, the first line entry stands in for it, or
        // else the line of the procedure itself. When it comes from the first entry, the
        // comparison below finds them equal and does not warn.
        if (q.iLineFirstLbrac == -1)
            q.iLineFirstLbrac = first ? first->iLine : q.iLine;
        if (first) {
            const uint32_t lc = bi->language;
            if (first->iLine < q.iLineFirstLbrac &&
                ((lc != 3 && lc != 1 && lc != 4) || first->iLine < q.iLine) && ST_LineStabIsNotText(first) != 1 &&
                !STConfig_GetOption(ST_OPT_NO_WARN_ON_QUESTIONABLE_ILINE_FIRST_LBRAC))
                ST_Warning("[STDbgBuild_ProcPop]: questionable iLineFirstLbrac for \"%s\"",
                           STDbg_StringFromIss(dbg, q.mangledName));
            // The last line entry should not lie beyond the last line the caller gave for the
            // procedure.
            if (q.iLineMax < last->iLine)
                ST_Warning("[STDbgBuild_ProcPop]: questionable iLineMax for \"%s\"",
                           STDbg_StringFromIss(dbg, q.mangledName));
        }
    }
    return sym_at(dbg, iEnd);
}

// A procedure record and its Begin symbol, pushed.
_ST_Sym *push_proc(STDbg *dbg, const gadr *address, int32_t sc, uint32_t flags, int32_t kind, int32_t iLine,
                   int32_t iLineFirstLbrac, const char *use, const char *mangled, const char *link)
{
    // The order here matters: strings first, then the record, then the symbol, then the push,
    // because the push finds the record through its iSym.
    STDbgBuildInfo *bi = info(dbg);
    if (!bi)
        return nullptr;
    // Line numbers count as browse info, so without it both are stored as -1, which stands for not
    // set.
    if (!dbg->fBrowseInfo)
        iLine = iLineFirstLbrac = -1;
    const ST_Iss u = STDbg_StringAdd(dbg, use);
    const ST_Iss m = mangled == use ? u : STDbg_StringAdd(dbg, mangled);
    const ST_Iss l = STDbg_StringAdd(dbg, link);
    ST_Proc *p = STDbg_ProcAdd(dbg);
    if (!p)
        return nullptr;
    // The symbol is not there yet; the record takes the index it is about to get. No symbol may be
    // added between this line and the ST_DbgSymAdd below.
    p->iSym = dbg->symsCount;
    p->iFile = bi->iFileCurr;
    p->flags = flags;
    p->kind = static_cast<uint8_t>(kind);
    p->iLine = iLine;
    p->iLineFirstLbrac = iLineFirstLbrac;
    p->useName = u;
    p->mangledName = m;
    if (address)
        p->begin = *address;
    else
        gadr_set_invalid(p->begin);
    // The end is unknown until close_proc fills it in.
    gadr_set_invalid(p->end);
    _ST_Sym *s = ST_DbgSymAdd(dbg, sc, ST_ST_PROC, STM_PROC);
    if (!s)
        return nullptr;
    // The index lets the symbol be fetched again after the push for the return value.
    const int32_t i = index_of(dbg, s);
    s->useName = u;
    s->mangledName = m;
    s->linkName = l;
    set_address(s, address);
    STDbgBuild_StackPushSym(dbg, s);
    return sym_at(dbg, i);
}

}  // namespace

// ---- stack primitives ----

int32_t STDbgBuild_StackPushISym(STDbg *dbg, int32_t iSym, int32_t kind, int32_t iTableInDnm)
{
    STDbgBuildInfo *bi = info(dbg);
    if (!bi) {
        ST_Error("[STDbgBuild_StackPushISym]: build-time-info is NULL for \"%s\"", name_of(dbg));
        return 1;
    }
    // An empty stack has stackTop -1, so the first entry lands at 0; a negative value here means
    // that the top was already below empty.
    const int32_t top = bi->stackTop + 1;
    if (top < 0) {
        ST_Error("[STDbgBuild_StackPushISym]: too few scopes in \"%s\"", name_of(dbg));
        return 1;
    }
    if (top >= bi->stackMax) {
        const int32_t old = bi->stackMax;
        // Under the stress option the stack grows by a tenth plus one, so 20 entries become 23 and
        // not 40, which makes regrowth frequent. The sum is done in 64 bits so that it cannot wrap
        // before the limit is tested. Doubling needs a stackMax of at least 1.
        const int64_t grown = STConfig_GetOption(ST_OPT_STRESS_TABLE_DOUBLING) ? int64_t(old) / 10 + old + 1
                                                                               : 2 * int64_t(old);
        // The limit holds the size in bytes, not just the entry count, within a 32-bit integer.
        if (grown < 1 || grown > INT32_MAX / int64_t(sizeof(STDbgBuildStackEntry))) {
            ST_Error("[STDbgBuild_StackPushISym]: too many scopes in \"%s\"", name_of(dbg));
            return 1;
        }
        if (STConfig_GetOption(ST_OPT_REPORT_TABLE_DOUBLING))
            ST_Report("[STDbgBuild_StackPushISym] growing sym stack from %d to %d", old, int32_t(grown));
        bi->stack = static_cast<STDbgBuildStackEntry *>(
            gen_realloc_array(bi->stack, grown, sizeof(STDbgBuildStackEntry)));
        if (!bi->stack)
            ST_Fatal("[STDbgBuild_StackPushISym]: failed to allocate");
        // Clears only the added part; the entries below old are still in use.
        memset(bi->stack + old, 0, static_cast<size_t>(grown - old) * sizeof(STDbgBuildStackEntry));
        bi->stackMax = static_cast<int32_t>(grown);
    }
    bi->stackTop = top;
    bi->stack[top] = {iSym, iTableInDnm, static_cast<uint8_t>(kind)};
    // Other kinds of scope do not change the current procedure.
    if (kind != ST_ST_PROC)
        return 0;
    // The record must already exist with its iSym set, as push_proc and STDbgBuild_InlineCallPush
    // arrange. At this point iProcCurr still names the outer procedure.
    const int32_t iProc = proc_of_isym(dbg, iSym);
    const int32_t outer = bi->iProcCurr;
    if (outer >= 0 && outer < dbg->procsCount) {
        ST_Proc &enclosing = dbg->procs[outer];
        // Line entries added from here on belong to the inner procedure, so the outer range ends
        // at the present count unless it has been closed before.
        if (enclosing.iLineStab != -1 && enclosing.iLineStabMax == -1)
            enclosing.iLineStabMax = dbg->linesCount;
        // Looks down the stack for the nearest scope that decides the nesting, passing over plain,
        // try, catch and lambda blocks. With file, procedure A, block and now B, the block is
        // skipped, A is found and A's record gets the flag. The search is dropped once the flag is
        // set, since it would change nothing.
        if (dbg->version >= 40 && !(enclosing.flags & PROC_FLAG_PARENT_IS_PROC)) {
            bool found = false;
            for (int32_t k = top - 1; k >= 0 && !found; --k) {
                const STDbgBuildStackEntry &e = bi->stack[k];
                const _ST_Sym *s = sym_at(dbg, e.iSym);
                const int32_t stm = s ? s->stm : 0;
                switch (e.kind) {
                case ST_ST_FILE:
                case ST_ST_COMMON:
                case ST_ST_VARIANT:
                case ST_ST_UNKNOWN_SPACE: found = true; break;
                case ST_ST_BLOCK:
                    // Minor types 5 to 8, the aggregates and enums, end the search without setting
                    // the flag: a procedure inside a class is not directly nested in the procedure
                    // around that class.
                    if (stm >= 5 && stm <= 8)
                        found = true;
                    else if (stm != STM_SCOPE && stm != STM_TRY && stm != STM_CATCH && stm != STM_LAMBDA)
                        ST_Warning("[STDbgBuild_StackPushISym]: unexpected symbol minor type (%s)", ST_SbFStm(stm));
                    break;
                case ST_ST_PROC:
                    found = true;
                    // The nearest procedure on the stack has to be the one iProcCurr names; a
                    // mismatch means that the two have gone out of step.
                    if (e.iSym == enclosing.iSym)
                        enclosing.flags |= PROC_FLAG_PARENT_IS_PROC;
                    else
                        ST_Error("[STDbgBuild_StackPushISym]: did not find parent proc");
                    break;
                default:
                    // An unexpected kind is reported and passed over, and the search goes on below
                    // it.
                    ST_Warning("[STDbgBuild_StackPushISym]: unexpected symbol type (%s)",
                               ST_SbFStAndStm(e.kind, stm));
                    break;
                }
            }
            if (!found)
                ST_Error("[STDbgBuild_StackPushISym]: did not find parent sym");
        }
    }
    // The entry stays on the stack, so a later pop still matches, but the outer procedure remains
    // the current one.
    if (iProc < 0) {
        ST_Error("[STDbgBuild_StackPushISym]: no proc when pushing stProc sym");
    } else {
        bi->iProcCurr = iProc;
        // Kept beside the index because the scope push and pop consult it to decide whether
        // addresses apply.
        bi->procIsInline = (dbg->procs[iProc].flags & PROC_FLAG_INLINE) ? 1 : 0;
    }
    return 0;
}

// Takes the kind from the symbol itself. A type that opens no known scope is warned about and
// pushed all the same; a null symbol gives 1.
int32_t STDbgBuild_StackPushSym(STDbg *dbg, const _ST_Sym *sym)
{
    if (!sym)
        return 1;
    switch (sym->st) {
    case ST_ST_FILE:
    case ST_ST_PROC:
    case ST_ST_BLOCK:
    case ST_ST_UNKNOWN_SPACE:
    case ST_ST_COMMON:
    case ST_ST_VARIANT: break;
    default:
        ST_Warning("[STDbgBuild_StackPushSym]: unexpected symbol type(%s)", ST_SbFStAndStm(sym->st, sym->stm));
        break;
    }
    return STDbgBuild_StackPushISym(dbg, index_of(dbg, sym), sym->st, -1);
}

// Removes the top entry and returns its symbol index, or -1 when the stack is empty or its top out
// of range. Popping a procedure also brings back the procedure around it.
int32_t STDbgBuild_StackPopISym(STDbg *dbg, int32_t *iTableInDnm)
{
    if (iTableInDnm)
        *iTableInDnm = -1;
    STDbgBuildInfo *bi = info(dbg);
    if (!bi || bi->stackTop < 0) {
        ST_Error("[STDbgBuild_StackPopISym]: too few scopes");
        return -1;
    }
    if (bi->stackTop >= bi->stackMax) {
        ST_Error("[STDbgBuild_StackPopISym]: too many scopes");
        return -1;
    }
    // The entry is copied out before the loop below walks the rest of the stack from the lowered
    // top.
    const STDbgBuildStackEntry e = bi->stack[bi->stackTop--];
    if (iTableInDnm)
        *iTableInDnm = e.iTableInDnm;
    if (e.kind == ST_ST_PROC) {
        // Cleared first, so that with no procedure left below there is no current one. Otherwise
        // the nearest procedure entry wins, whatever scopes lie between: popping B from file, A,
        // block, B makes A current again.
        bi->iProcCurr = -1;
        bi->procIsInline = 0;
        for (int32_t k = bi->stackTop; k >= 0; --k) {
            if (bi->stack[k].kind != ST_ST_PROC)
                continue;
            const int32_t p = proc_of_isym(dbg, bi->stack[k].iSym);
            if (p >= 0) {
                bi->iProcCurr = p;
                bi->procIsInline = (dbg->procs[p].flags & PROC_FLAG_INLINE) ? 1 : 0;
            }
            break;
        }
    }
    return e.iSym;
}

// An empty stack yields null, since the -1 from the pop is outside the Syms table.
_ST_Sym *STDbgBuild_StackPopSym(STDbg *dbg, int32_t *iTableInDnm)
{
    return sym_at(dbg, STDbgBuild_StackPopISym(dbg, iTableInDnm));
}

// Reads the top entry without removing it. An empty stack is a normal answer here and gives -1
// without an error, unlike the pop.
int32_t STDbgBuild_StackTopGetISym(STDbg *dbg, int32_t *iTableInDnm)
{
    if (iTableInDnm)
        *iTableInDnm = -1;
    STDbgBuildInfo *bi = info(dbg);
    if (!bi || bi->stackTop < 0)
        return -1;
    if (bi->stackTop >= bi->stackMax) {
        ST_Error("[STDbgBuild_StackTopGetISym]: too many scopes");
        return -1;
    }
    if (iTableInDnm)
        *iTableInDnm = bi->stack[bi->stackTop].iTableInDnm;
    return bi->stack[bi->stackTop].iSym;
}

_ST_Sym *STDbgBuild_StackTopGetSym(STDbg *dbg, int32_t *iTableInDnm)
{
    return sym_at(dbg, STDbgBuild_StackTopGetISym(dbg, iTableInDnm));
}

// Changes the innermost scope's iTableInDnm, which STDbgBuild_StackPushSym starts at -1. Returns 1
// when there is no scope to change.
int32_t STDbgBuild_StackTopSetITableInDnm(STDbg *dbg, int32_t index)
{
    STDbgBuildInfo *bi = info(dbg);
    if (!bi || bi->stackTop < 0) {
        ST_Error("[STDbgBuild_StackTopSetITableInDnm]: too few scopes");
        return 1;
    }
    if (bi->stackTop >= bi->stackMax) {
        ST_Error("[STDbgBuild_StackTopSetITableInDnm]: too many scopes");
        return 1;
    }
    bi->stack[bi->stackTop].iTableInDnm = index;
    return 0;
}

_ST_Sym *STDbgBuild_SymAdd(STDbg *dbg, int32_t sc, int32_t st, int32_t stm)
{
    return ST_DbgSymAdd(dbg, sc, st, stm);
}

// Opens an unnamed scope; the caller fills in names or numbers through the returned symbol.
_ST_Sym *STDbgBuild_SymAddAndPush(STDbg *dbg, const gadr *address, int32_t sc, int32_t st, int32_t stm)
{
    _ST_Sym *s = STDbgBuild_SymAdd(dbg, sc, st, stm);
    if (!s)
        return nullptr;
    set_address(s, address);
    STDbgBuild_StackPushSym(dbg, s);
    return s;
}

// Pops the innermost scope, appends its End symbol and links the two. With a Begin at 4 and
// members at 5 and 6, the End lands at 7, its index becomes 4 and the Begin's index becomes 8. The
// pointer in beginOut refers into the Syms table, so it should be used before another symbol is
// added.
_ST_Sym *STDbgBuild_SymAddAndPopFromStack(STDbg *dbg, const gadr *address, _ST_Sym **beginOut)
{
    if (beginOut)
        *beginOut = nullptr;
    const int32_t iBegin = STDbgBuild_StackPopISym(dbg, nullptr);
    if (!sym_at(dbg, iBegin)) {
        ST_Error("[STDbgBuild_SymAddAndPopFromStack]: pop of sym was NULL");
        return nullptr;
    }
    // A copy, because appending the End symbol may move the table the Begin lives in.
    const _ST_Sym b = dbg->syms[iBegin];
    // Variants and namespace-like scopes have End types of their own; other scopes share the
    // common one. Storage class and minor type repeat those of the Begin.
    const int32_t st = b.st == ST_ST_VARIANT ? ST_ST_VARIANT_END
                       : b.st == ST_ST_UNKNOWN_SPACE ? ST_ST_UNKNOWN_SPACE_END
                                                     : ST_ST_END;
    _ST_Sym *end = STDbgBuild_SymAdd(dbg, b.sc, st, b.stm);
    if (!end)
        return nullptr;
    end->index = iBegin;
    set_address(end, address);
    const int32_t iEnd = index_of(dbg, end);
    // Fetched afresh after the append, for the same reason as the copy above.
    _ST_Sym &begin = dbg->syms[iBegin];
    // A procedure's index refers to its aux entries, so the past-the-end symbol goes into the ISYM
    // entry there. If the index is still -1, close_proc creates that entry afterwards.
    if (begin.st != ST_ST_PROC) {
        begin.index = iEnd + 1;
    } else if (begin.index != -1) {
        int32_t *holder = aux_of_kind(dbg, begin.index, ST_AT_ISYM);
        if (holder)
            *holder = iEnd + 1;
    }
    if (beginOut)
        *beginOut = &begin;
    return &dbg->syms[iEnd];
}

// ---- scope pairs ----

_ST_Sym *STDbgBuild_FilePush(STDbg *dbg, const char *baseName, const char *relName, const char *fullName)
{
    STDbgBuildInfo *bi = info(dbg);
    if (!bi)
        return nullptr;
    // Without browse info the full name is dropped. The other two names survive only when no file
    // is current and the base name ends like an object file, so main.o is kept while main.c is
    // not.
    if (!dbg->fBrowseInfo) {
        fullName = nullptr;
        const bool object = baseName && (gen_has_suffix(baseName, ".o") || gen_has_suffix(baseName, ".obj") ||
                                          gen_has_suffix(baseName, ".dbo"));
        if (bi->iFileCurr != -1 || !object)
            baseName = relName = nullptr;
    }
    const ST_Iss base = STDbg_StringAdd(dbg, baseName);
    const ST_Iss rel = relName == baseName ? base : STDbg_StringAdd(dbg, relName);
    const ST_Iss full = STDbg_StringAdd(dbg, fullName);
    const bool first = dbg->filesCount == 0;
    ST_File *f = STDbg_FileAdd(dbg, nullptr);
    if (!f)
        return nullptr;
    bi->iFileCurr = dbg->filesCount - 1;
    f->baseName = base;
    f->relName = rel;
    f->fullName = full;
    // The language is copied at this moment, so it has to be set before the file is pushed.
    f->language = static_cast<uint8_t>(bi->language);
    if (!first)
        return nullptr;
    // The file's Begin symbol has to be the first in the table.
    if (dbg->symsCount > 0) {
        ST_Error("[STDbgBuild_FilePush] symbols added before first file");
        return nullptr;
    }
    _ST_Sym *s = STDbgBuild_SymAddAndPush(dbg, nullptr, SC_INFO, ST_ST_FILE, STM_FILE);
    if (s) {
        s->useName = base;
        s->mangledName = rel;
        s->linkName = 0;
    }
    return s;
}

// Ends the current file and leaves none current. The End symbol is returned for the first file
// alone; later ones give null.
_ST_Sym *STDbgBuild_FilePop(STDbg *dbg, int32_t iLineMax)
{
    STDbgBuildInfo *bi = info(dbg);
    if (!bi)
        return nullptr;
    _ST_Sym *end = nullptr;
    // File 0 is the one with an entry on the stack. Popping for another file would close some
    // unrelated scope.
    if (bi->iFileCurr == 0)
        end = STDbgBuild_SymAddAndPopFromStack(dbg, nullptr, nullptr);
    if (dbg->fBrowseInfo && bi->iFileCurr >= 0 && bi->iFileCurr < dbg->filesCount)
        dbg->files[bi->iFileCurr].iLineMax = iLineMax;
    bi->iFileCurr = -1;
    return end;
}

// Records a further file without entering it: the push makes it current for a moment and the
// previous file is then put back. The outermost file must have been pushed before.
ST_File *STDbgBuild_FileAdd(STDbg *dbg, const char *baseName, const char *relName, const char *fullName,
                            int32_t iLineMax)
{
    STDbgBuildInfo *bi = info(dbg);
    if (!bi)
        return nullptr;
    if (dbg->filesCount == 0) {
        ST_Error("[STDbgBuild_FileAdd]: must stab outermost file first");
        return nullptr;
    }
    const int32_t previous = bi->iFileCurr;
    STDbgBuild_FilePush(dbg, baseName, relName, fullName);
    ST_File *f = &dbg->files[dbg->filesCount - 1];
    if (dbg->fBrowseInfo)
        f->iLineMax = iLineMax;
    bi->iFileCurr = previous;
    return f;
}

// Opens a procedure with code of its own. Any non-zero flag becomes bit 0 of the record's flags.
_ST_Sym *STDbgBuild_ProcPush(STDbg *dbg, const gadr *address, int32_t flag, int32_t kind, int32_t iLine,
                             int32_t iLineFirstLbrac, const char *useName, const char *mangledName,
                             const char *linkName)
{
    return push_proc(dbg, address, SC_TEXT, flag ? 1u : 0u, kind, iLine, iLineFirstLbrac, useName, mangledName,
                     linkName);
}

_ST_Sym *STDbgBuild_ProcPop(STDbg *dbg, const gadr *endAddress, int32_t iLineMax)
{
    return close_proc(dbg, endAddress, iLineMax, Closing::Proc);
}

// Opens the body of an inline procedure, with no address and no link name. The inline bit makes it
// set procIsInline when pushed, so scopes opened directly in it drop their addresses.
_ST_Sym *STDbgBuild_InlineProcPush(STDbg *dbg, int32_t flag, int32_t iLine, int32_t iLineFirstLbrac,
                                   const char *useName, const char *mangledName)
{
    return push_proc(dbg, nullptr, SC_OPTIMIZED_AWAY, (flag ? 1u : 0u) | PROC_FLAG_INLINE, 0, iLine,
                     iLineFirstLbrac, useName, mangledName, nullptr);
}

_ST_Sym *STDbgBuild_InlineProcPop(STDbg *dbg, int32_t iLineMax)
{
    return close_proc(dbg, nullptr, iLineMax, Closing::InlineProc);
}

// A body with nothing inside: the End follows the Begin directly. If the push fails nothing is
// popped, which would otherwise close the surrounding scope.
_ST_Sym *STDbgBuild_InlineProcAdd(STDbg *dbg, int32_t flag, int32_t iLine, int32_t iLineMax,
                                  int32_t iLineFirstLbrac, const char *useName, const char *mangledName)
{
    if (!STDbgBuild_InlineProcPush(dbg, flag, iLine, iLineFirstLbrac, useName, mangledName))
        return nullptr;
    return STDbgBuild_InlineProcPop(dbg, iLineMax);
}

// Opens a call site as a procedure scope with a fixed name. Unlike an inline body it lies in the
// text section and may have an address, and its Begin symbol keeps iSymInline in index.
_ST_Sym *STDbgBuild_InlineCallPush(STDbg *dbg, const gadr *address, int32_t iSymInline)
{
    static const char kInlineCall[] = "**inline call**";
    STDbgBuildInfo *bi = info(dbg);
    if (!bi)
        return nullptr;
    const ST_Iss name = STDbg_StringAdd(dbg, kInlineCall);
    ST_Proc *p = STDbg_ProcAdd(dbg);
    if (!p)
        return nullptr;
    // As in push_proc, the record names the symbol that is added next, and it has to exist before
    // the push looks for it.
    p->iSym = dbg->symsCount;
    p->iFile = bi->iFileCurr;
    p->useName = p->mangledName = name;
    if (address)
        p->begin = *address;
    else
        gadr_set_invalid(p->begin);
    gadr_set_invalid(p->end);
    _ST_Sym *s = ST_DbgSymAdd(dbg, SC_TEXT, ST_ST_PROC, STM_PROC);
    if (!s)
        return nullptr;
    const int32_t i = index_of(dbg, s);
    s->useName = s->mangledName = name;
    s->index = iSymInline;
    set_address(s, address);
    STDbgBuild_StackPushSym(dbg, s);
    return sym_at(dbg, i);
}

_ST_Sym *STDbgBuild_InlineCallPop(STDbg *dbg, const gadr *endAddress)
{
    // The -1 is a filler, because close_proc sets no last line for an inline call.
    return close_proc(dbg, endAddress, -1, Closing::InlineCall);
}

// Opens a plain, try or catch block. In an inline body or when optimized away, a given address is
// discarded, with a warning if it was valid; elsewhere a missing address is warned about and
// stored as invalid.
_ST_Sym *STDbgBuild_ScopePush(STDbg *dbg, const gadr *address, int32_t stm, int32_t optimizedAway)
{
    if (stm != STM_SCOPE && stm != STM_TRY && stm != STM_CATCH)
        ST_Warning("[STDbgBuild_ScopePush]: unexpected symbol type(%s)", ST_SbFStm(stm));
    STDbgBuildInfo *bi = info(dbg);
    int32_t sc = SC_TEXT;
    if (optimizedAway || (bi && bi->procIsInline)) {
        if (valid(address)) {
            ST_Warning("[STDbgBuild_ScopePush]: non nil adr for optimized-away or inline scope");
        }
        address = nullptr;
        sc = SC_OPTIMIZED_AWAY;
    } else if (!address) {
        ST_Warning("[STDbgBuild_ScopePush]: adr not set!");
    }
    return STDbgBuild_SymAddAndPush(dbg, address, sc, ST_ST_BLOCK, stm);
}

// Mirrors the push: the same conditions decide whether the end address is kept. Storage class
// needs no handling, since the End symbol copies it from the Begin.
_ST_Sym *STDbgBuild_ScopePop(STDbg *dbg, const gadr *address, int32_t optimizedAway)
{
    STDbgBuildInfo *bi = info(dbg);
    if (optimizedAway || (bi && bi->procIsInline)) {
        if (valid(address))
            ST_Warning("[STDbgBuild_ScopePop]: non nil adr for optimized-away or inline scope");
        address = nullptr;
    } else if (!address) {
        ST_Warning("[STDbgBuild_ScopePop]: adr not set!");
    }
    return STDbgBuild_SymAddAndPopFromStack(dbg, address, nullptr);
}

// Opens a class-like scope of minor type 5 to 7, or a lambda. The symbol's value carries the size,
// in place of the invalid address the push stored.
_ST_Sym *STDbgBuild_AggregatePush(STDbg *dbg, int32_t stm, int64_t size, const char *useName,
                                  const char *mangledName)
{
    if (!(stm >= 5 && stm <= 7) && stm != STM_LAMBDA)
        ST_Warning("[STDbgBuild_AggregatePush]: unexpected symbol type(%s)", ST_SbFStm(stm));
    _ST_Sym *s = push_named(dbg, nullptr, SC_INFO, ST_ST_BLOCK, stm, useName, mangledName);
    if (s)
        set_value(s, size);
    return s;
}

_ST_Sym *STDbgBuild_AggregatePop(STDbg *dbg)
{
    return pop_plain(dbg);
}

_ST_Sym *STDbgBuild_EnumPush(STDbg *dbg, int64_t size, const char *useName, const char *mangledName)
{
    _ST_Sym *s = push_named(dbg, nullptr, SC_INFO, ST_ST_BLOCK, STM_ENUM, useName, mangledName);
    if (s)
        set_value(s, size);
    return s;
}

_ST_Sym *STDbgBuild_EnumPop(STDbg *dbg)
{
    return pop_plain(dbg);
}

// The link name shares the handle of the mangled name, and the value of -1 replaces the invalid
// address. The caller gets no chance to pass a size here.
_ST_Sym *STDbgBuild_CommonPush(STDbg *dbg, const char *useName, const char *mangledName)
{
    _ST_Sym *s = push_named(dbg, nullptr, SC_INFO, ST_ST_COMMON, STM_COMMON_BLOCK, useName, mangledName);
    if (s) {
        s->linkName = s->mangledName;
        set_value(s, -1);
    }
    return s;
}

_ST_Sym *STDbgBuild_CommonPop(STDbg *dbg)
{
    return pop_plain(dbg);
}

// Both names are null, so they share one string handle; the value is what tells one variant block
// from the next.
_ST_Sym *STDbgBuild_VariantPush(STDbg *dbg, int64_t value)
{
    _ST_Sym *s = push_named(dbg, nullptr, SC_INFO, ST_ST_VARIANT, STM_VARIANT_BLOCK, nullptr, nullptr);
    if (s)
        set_value(s, value);
    return s;
}

_ST_Sym *STDbgBuild_VariantPop(STDbg *dbg)
{
    return pop_plain(dbg);
}

// Namespaces and packages share one symbol type and differ in minor type. Neither carries a value,
// so the invalid address from the push stays.
_ST_Sym *STDbgBuild_NamespacePush(STDbg *dbg, const char *useName, const char *mangledName)
{
    return push_named(dbg, nullptr, SC_INFO, ST_ST_UNKNOWN_SPACE, STM_NAMESPACE, useName, mangledName);
}

_ST_Sym *STDbgBuild_NamespacePop(STDbg *dbg)
{
    return pop_plain(dbg);
}

_ST_Sym *STDbgBuild_PackagePush(STDbg *dbg, const char *useName, const char *mangledName)
{
    return push_named(dbg, nullptr, SC_INFO, ST_ST_UNKNOWN_SPACE, STM_PACKAGE, useName, mangledName);
}

_ST_Sym *STDbgBuild_PackagePop(STDbg *dbg)
{
    return pop_plain(dbg);
}

// ---- single symbols ----

_ST_Sym *STDbgBuild_ProcDeclarationAdd(STDbg *dbg, const char *useName, const char *mangledName,
                                       const char *linkName)
{
    if (!linkName)
        ST_Warning("[STDbgBuild_ProcDeclarationAdd]: linkName is NULL");
    _ST_Sym *s = add_named(dbg, SC_INFO, 35, 0, useName, mangledName);
    if (!s)
        return nullptr;
    // The index is kept across the string add and the symbol then reached through it.
    const int32_t i = index_of(dbg, s);
    const ST_Iss l = STDbg_StringAdd(dbg, linkName);
    dbg->syms[i].linkName = l;
    return &dbg->syms[i];
}

_ST_Sym *STDbgBuild_MemberAdd(STDbg *dbg, int64_t value, const char *useName, const char *mangledName)
{
    _ST_Sym *s = add_named(dbg, SC_INFO, 9, 0, useName, mangledName);
    if (s)
        set_value(s, value);
    return s;
}

// Same symbol type as an ordinary member; the storage class is what marks it as a bit field.
_ST_Sym *STDbgBuild_BitFieldMemberAdd(STDbg *dbg, int64_t value, const char *useName, const char *mangledName)
{
    _ST_Sym *s = add_named(dbg, SC_BITFIELD, 9, 0, useName, mangledName);
    if (s)
        set_value(s, value);
    return s;
}

// An optimized-away member is returned without a link name, as it has no storage to link to. An
// unexpected storage class is reported, yet the symbol is added with it.
_ST_Sym *STDbgBuild_StaticMemberAdd(STDbg *dbg, const char *useName, const char *mangledName, int32_t sc,
                                    const char *linkName)
{
    if (sc != SC_DATA && sc != SC_BSS && sc != SC_OPTIMIZED_AWAY)
        ST_Error("[STDbgBuild_StaticMemberAdd]: unexpected sc=%d", sc);
    _ST_Sym *s = add_named(dbg, sc, 21, 0, useName, mangledName);
    if (!s || sc == SC_OPTIMIZED_AWAY)
        return s;
    if (!linkName)
        ST_Warning("[STDbgBuild_StaticMemberAdd]: linkName is NULL");
    const int32_t i = index_of(dbg, s);
    const ST_Iss l = STDbg_StringAdd(dbg, linkName);
    dbg->syms[i].linkName = l;
    return &dbg->syms[i];
}

_ST_Sym *STDbgBuild_ParentClassAdd(STDbg *dbg, int64_t offset, int32_t typeIndex, int32_t typeFlag,
                                   int32_t isVirtual, int32_t direct, int32_t hidden, int32_t access,
                                   int32_t indirectBase)
{
    STDbgBuildInfo *bi = info(dbg);
    _ST_Sym *s = STDbgBuild_SymAdd(dbg, indirectBase ? SC_DEREF_PLUS_OFFSET_DEREF : SC_INFO, ST_ST_PARENT_CLASS, 0);
    if (!s)
        return nullptr;
    const int32_t i = index_of(dbg, s);
    set_value(s, offset);
    // Points at the aux pair added just below, so no other aux entry may be added in between.
    s->index = dbg->auxsCount;
    // Bits 0 and 1 hold access plus one, bit 2 virtual, bit 3 an indirect parent and bit 4 hidden.
    // Access 0 with virtual and direct gives 1 + 4 = 5; access 2, neither virtual nor direct,
    // gives 3 + 8 = 11.
    s->attributes = static_cast<uint8_t>(((access + 1) & 3) | (isVirtual ? 4 : 0) | (direct ? 0 : 8) |
                                         (hidden ? 16 : 0));
    // The type word comes first here and the symbol index second, the reverse of the pair
    // close_proc adds for a procedure.
    int32_t *pair = STDbg_AuxAddPair(dbg, ST_AT_TYPE_INFO, ST_AT_ISYM);
    if (pair) {
        pair[0] = type_word(bi ? bi->language : dbg->language, 12, typeFlag ? 1 : 0);
        pair[1] = typeIndex;
    }
    return &dbg->syms[i];
}

_ST_Sym *STDbgBuild_FriendAdd(STDbg *dbg, int32_t index)
{
    _ST_Sym *s = STDbgBuild_SymAdd(dbg, SC_INFO, 33, 0);
    if (s)
        s->index = index;
    return s;
}

_ST_Sym *STDbgBuild_VirtualFunctionTableAdd(STDbg *dbg, int64_t value, const char *name)
{
    _ST_Sym *s = add_named(dbg, SC_INFO, 22, 0, name, name);
    if (s)
        set_value(s, value);
    return s;
}

_ST_Sym *STDbgBuild_TemplateValueParamAdd(STDbg *dbg, const char *name, int64_t value)
{
    _ST_Sym *s = add_named(dbg, SC_INFO, 31, 0, name, name);
    if (s) {
        set_value(s, value);
        s->index = 0;
    }
    return s;
}

_ST_Sym *STDbgBuild_TemplateTypeParamAdd(STDbg *dbg, const char *name)
{
    return add_named(dbg, SC_INFO, 32, 0, name, name);
}

_ST_Sym *STDbgBuild_TemplateTemplateParamAdd(STDbg *dbg, const char *name)
{
    return add_named(dbg, SC_INFO, 37, 0, name, name);
}

// Enum values share symbol type 9 with class members and are told apart by their minor type.
_ST_Sym *STDbgBuild_EnumValAdd(STDbg *dbg, int64_t value, const char *name)
{
    _ST_Sym *s = add_named(dbg, SC_INFO, 9, STM_ENUMVAL, name, name);
    if (s) {
        set_value(s, value);
        s->index = 0;
    }
    return s;
}

_ST_Sym *STDbgBuild_LabelAdd(STDbg *dbg, const gadr *address, const char *name)
{
    _ST_Sym *s = add_named(dbg, SC_TEXT, 5, 0, name, name);
    if (!s)
        return nullptr;
    if (address) {
        // With an address the label is an ordinary text symbol. Without one, the option decides:
        // either a warning and an invalid address in the text section, or a quiet change to
        // optimized away.
        s->value = *address;
    } else if (STConfig_GetOption(ST_OPT_LABEL_WITHOUT_ADR_WARNS)) {
        ST_Warning("[STDbgBuild_LabelAdd]: adr not set!");
        gadr_set_invalid(s->value);
    } else {
        STDbgBuild_SymLocationSetToOptimizedAway(dbg, s);
    }
    return s;
}

_ST_Sym *STDbgBuild_TypedefAdd(STDbg *dbg, const char *useName, const char *mangledName)
{
    _ST_Sym *s = add_named(dbg, SC_INFO, 10, STM_TYPEDEF, useName, mangledName);
    if (!s)
        return nullptr;
    // The index is what the typedef table records, and it also serves to fetch the symbol again
    // afterwards.
    const int32_t i = index_of(dbg, s);
    STDbg_TypedefAdd(dbg, i, s->mangledName);
    return &dbg->syms[i];
}

_ST_Sym *STDbgBuild_NamespaceUsingAliasAdd(STDbg *dbg, int32_t index, const char *useName,
                                           const char *mangledName, const char *targetName)
{
    _ST_Sym *s = add_named(dbg, SC_NAME, 29, STM_NAMESPACE, useName, mangledName);
    if (!s)
        return nullptr;
    const int32_t i = index_of(dbg, s);
    const ST_Iss target = STDbg_StringAdd(dbg, targetName);
    dbg->syms[i].index = index;
    // The value holds the string handle of the target's name here, not an address.
    gadr_from_u64(dbg->syms[i].value, target);
    return &dbg->syms[i];
}

_ST_Sym *STDbgBuild_NamespaceUsingAdd(STDbg *dbg, int32_t index, const char *useName, const char *mangledName)
{
    _ST_Sym *s = add_named(dbg, SC_INFO, 27, 0, useName, mangledName);
    if (s)
        s->index = index;
    return s;
}

_ST_Sym *STDbgBuild_NamespaceUsingIdAdd(STDbg *dbg, int32_t index, const char *useName, const char *mangledName)
{
    _ST_Sym *s = add_named(dbg, SC_INFO, 28, 0, useName, mangledName);
    if (s)
        s->index = index;
    return s;
}

_ST_Sym *STDbgBuild_UplevelDisplayAdd(STDbg *dbg)
{
    return STDbgBuild_SymAdd(dbg, 0, 24, 0);
}

// Describes one value or range of a variant block. The range 3 to 7 becomes two symbols, type 19
// with 3 followed by type 18 with 7; a single value 5 becomes just type 18 with 5. The returned
// symbol is the one with the high value.
_ST_Sym *STDbgBuild_VariantValueAdd(STDbg *dbg, int64_t low, int64_t high)
{
    if (low != high) {
        _ST_Sym *range = STDbgBuild_SymAdd(dbg, SC_INFO, 19, 0);
        if (range)
            set_value(range, low);
    }
    _ST_Sym *number = STDbgBuild_SymAdd(dbg, SC_INFO, 18, 0);
    if (number)
        set_value(number, high);
    return number;
}

int32_t STDbgBuild_SymSetNames(STDbg *dbg, _ST_Sym *sym, const char *useName, const char *mangledName)
{
    // Taken before the strings are added, while the pointer is still known to be good. A symbol
    // outside the table has index -1 and is written through the pointer itself.
    const int32_t i = index_of(dbg, sym);
    if (!dbg || !sym)
        return -1;
    const ST_Iss u = STDbg_StringAdd(dbg, useName);
    const ST_Iss m = mangledName == useName ? u : STDbg_StringAdd(dbg, mangledName);
    _ST_Sym *s = i >= 0 ? &dbg->syms[i] : sym;
    s->useName = u;
    s->mangledName = m;
    return 0;
}

// Changes storage class and value together, so that no stale address stays behind on a symbol
// without a location. Types outside the list are warned about and changed as well.
int32_t STDbgBuild_SymLocationSetToOptimizedAway(STDbg *dbg, _ST_Sym *sym)
{
    if (!dbg || !sym)
        return -1;
    switch (sym->st) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 21:
    case 39: break;
    default:
        ST_Warning("[STDbgBuild_SymLocationSetToOptimizedAway]: unexpected symbol type(%s)",
                   ST_SbFStAndStm(sym->st, sym->stm));
        break;
    }
    sym->sc = SC_OPTIMIZED_AWAY;
    gadr_set_invalid(sym->value);
    return 0;
}

// ---- current state and header fields ----

ST_File *STDbgBuild_SetCurrFile(STDbg *dbg, int32_t iFile)
{
    STDbgBuildInfo *bi = info(dbg);
    if (!bi)
        return nullptr;
    // The value -1 is allowed and means no current file. A bad index leaves the current file as it
    // was and returns that one.
    if (iFile != -1 && (iFile < 0 || iFile >= dbg->filesCount)) {
        ST_Error("[STDbgBuild_SetCurrFile]: bad iFile");
        return STDbgBuild_CurrFile(dbg);
    }
    bi->iFileCurr = iFile;
    return STDbgBuild_CurrFile(dbg);
}

ST_File *STDbgBuild_CurrFile(STDbg *dbg)
{
    STDbgBuildInfo *bi = info(dbg);
    if (!bi || bi->iFileCurr < 0 || bi->iFileCurr >= dbg->filesCount)
        return nullptr;
    return &dbg->files[bi->iFileCurr];
}

ST_Proc *STDbgBuild_CurrProc(STDbg *dbg)
{
    STDbgBuildInfo *bi = info(dbg);
    if (!bi || bi->iProcCurr < 0 || bi->iProcCurr >= dbg->procsCount)
        return nullptr;
    return &dbg->procs[bi->iProcCurr];
}

ST_LineStab *STDbgBuild_CurrProcLastLineStab(STDbg *dbg)
{
    ST_Proc *p = STDbgBuild_CurrProc(dbg);
    if (!p || p->iLineStab == -1 || dbg->linesCount <= 0)
        return nullptr;
    // This is the last entry of the whole line table, handed out once the current procedure has
    // begun a line range of its own.
    return &dbg->lines[dbg->linesCount - 1];
}

int32_t STDbgBuild_SetLanguage(STDbg *dbg, uint32_t language)
{
    STDbgBuildInfo *bi = info(dbg);
    if (!bi)
        return 0;
    bi->language = language;
    // Outside a file the language also becomes that of the whole table. Inside one, the change
    // reaches later files and procedures but not the header.
    if (bi->iFileCurr == -1)
        dbg->language = static_cast<uint8_t>(language);
    return 0;
}

uint32_t STDbgBuild_GetLanguage(const STDbg *dbg)
{
    const STDbgBuildInfo *bi = info(dbg);
    return bi ? bi->language : 0;
}

int32_t STDbgBuild_SetFrameKind(STDbg *dbg, int32_t kind, int32_t flag)
{
    if (!dbg)
        return 0;
    dbg->frameKind = static_cast<uint8_t>(kind);
    // The kind is kept twice, in the header and in the tag of the frame table, and the two have to
    // agree. The flag can set bit 0 of tag_b, but passing 0 does not clear it.
    dbg->tables[STDBG_FRAMES].tag_a = static_cast<uint8_t>(kind);
    if (flag)
        dbg->tables[STDBG_FRAMES].tag_b |= 1;
    return 0;
}

int32_t STDbgBuild_SetProducerType(STDbg *dbg, int32_t value)
{
    if (dbg)
        dbg->producerType = static_cast<uint8_t>(value);
    return 0;
}

int32_t STDbgBuild_SetProducerProperty(STDbg *dbg, int32_t bit, int32_t on)
{
    if (!dbg)
        return 0;
    // The type should be set first; if it was not, the error is reported and the bit is still
    // changed.
    if (dbg->producerType == 0)
        ST_Error("[STDbgBuild_SetProducerProperty]: producerType was not set yet");
    // The bit number is taken modulo 32, which keeps the shift defined: 33 addresses bit 1.
    const uint32_t mask = 1u << (bit & 31);
    dbg->producerFlags = on ? (dbg->producerFlags | mask) : (dbg->producerFlags & ~mask);
    return 0;
}

int32_t STDbgBuild_SetSpecialCh(STDbg *dbg, int32_t ch)
{
    if (!dbg)
        return 0;
    if (ch != 0 && ch != '.' && ch != '%')
        ST_Warning("[STDbgBuild_SetSpecialCh]: illegal specialCh (0x%02x)", ch & 0xFF);
    // An illegal character draws the warning but is stored anyway, cut to one byte.
    dbg->headerByte9 = static_cast<uint8_t>(ch);
    return 0;
}

int32_t STDbgBuild_SetMagic(STDbg *dbg, const char *text)
{
    if (!dbg)
        return 0;
    // The old text is released before the new one is copied, so text must not point into the
    // current magic. The table keeps its own copy, and null clears it.
    gen_free_hook(dbg->magic);
    dbg->magic = text ? gen_strdup(text) : nullptr;
    return 0;
}

// Set this before files and procedures are pushed: the pushes read it at once to decide which
// names and lines to keep, and nothing dropped then comes back later.
int32_t STDbgBuild_SetBrowseInfo(STDbg *dbg, int32_t value)
{
    if (dbg)
        dbg->fBrowseInfo = static_cast<uint8_t>(value);
    return 0;
}

int32_t STDbgBuild_SetHeaderByte7(STDbg *dbg, int32_t value)
{
    if (dbg)
        dbg->headerByte7 = static_cast<uint8_t>(value);
    return 0;
}

int32_t STDbgBuild_SetCompilationHostType(STDbg *dbg, int32_t flag)
{
    // Stores 2 or 1, so a header value of 0 remains distinct from both.
    if (dbg)
        dbg->compilationHostType = flag ? 2 : 1;
    return 0;
}

// Both numbers are cut to a byte, so 256 would be stored as 0.
int32_t STDbgBuild_SetAbi(STDbg *dbg, int32_t style, int32_t version)
{
    if (dbg) {
        dbg->lcAbiStyle = static_cast<uint8_t>(style);
        dbg->lcAbiVersion = static_cast<uint8_t>(version);
    }
    return 0;
}

int32_t STDbgBuild_SetMangle(STDbg *dbg, int32_t style, int32_t version)
{
    if (dbg) {
        dbg->lcMangleStyle = static_cast<uint8_t>(style);
        dbg->lcMangleVersion = static_cast<uint8_t>(version);
    }
    return 0;
}

int32_t STDbgBuild_SetCodeCoverageAnalysis(STDbg *dbg, int32_t value)
{
    if (dbg)
        dbg->fCodeCoverageAnalysis = static_cast<uint8_t>(value);
    return 0;
}

int32_t STDbgBuild_SetHeaderFlag0(STDbg *dbg, int32_t bit)
{
    // Replaces bit 0 and leaves the others alone: 3 with a zero argument becomes 2.
    if (dbg)
        dbg->headerFlagBits = static_cast<uint8_t>((dbg->headerFlagBits & ~1) | (bit ? 1 : 0));
    return 0;
}

int32_t STDbgBuild_SetHeaderFlag1(STDbg *dbg, int32_t bit)
{
    // The same for bit 1, where 3 with a zero argument becomes 1.
    if (dbg)
        dbg->headerFlagBits = static_cast<uint8_t>((dbg->headerFlagBits & ~2) | (bit ? 2 : 0));
    return 0;
}

// The index is stored as given, with no check against the Syms table.
int32_t STDbgBuild_SetISymGlobal(STDbg *dbg, int32_t index)
{
    if (dbg)
        dbg->iSymGlobal = index;
    return 0;
}
