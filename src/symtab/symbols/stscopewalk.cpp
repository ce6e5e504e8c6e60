// Scopes and enclosing symbols.
#include "symtab/symbols/stscopewalk.h"

#include <cstring>
#include <strings.h>

#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stprocsearch.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/symbols/stcppname.h"
#include "symtab/symbols/stframe.h"
#include "symtab/symbols/stlinetab.h"
#include "symtab/symbols/stvocab.h"
#include "target/records/gadr.h"

namespace {

// These number spaces are separate: OPT_ values go to STConfig_GetOption, DBG_FLAG_ values to the
// debug file's flag tests, AT_ values name auxiliary entry kinds, and BT_ values are compared with
// seven bits of a type word.
enum : int32_t {
    OPT_FIX_CPP11 = 102,
    OPT_FIX_TYPE_SEARCH_IN_LOCAL_SCOPE = 131,
    OPT_USE_LAMBDA_FLAG = 132,
    OPT_HANDLE_PARAM_PACK_CAPTURES = 136,
    LAMBDA_FLAG_VERSION = 40,
    DBG_FLAG_CPP_UNQUALIFIED_TYPES = 5,
    DBG_FLAG_USING_ID_INDEX = 8,
    DBG_FLAG_SYM_ADDRESSES = 9,
    TYPE_FLAG_LOCAL_NAME = 8,
    AT_MORE_TYPE_INFO = 1,
    AT_MORE_TYPE_INFO2 = 13,
    BT_STRUCT = 12,
    BT_UNION = 13,
};

// Values for three symbol fields share this enumeration: ST_ for st, STM_ for stm, SC_ for sc.
// Numbers repeat between them (20 is both STM_LAMBDA_CLASS and SC_OPTIMIZED_AWAY), so a constant
// compared with the wrong field still compiles.
enum : uint8_t {
    ST_EXTERN = 1,
    ST_STATIC = 2,
    ST_PARAM = 3,
    ST_LOCAL = 4,
    ST_LABEL = 5,
    ST_MEMBER = 9,
    ST_TYPEDEF = 10,
    ST_STATIC_FIELD = 21,
    ST_UPLEVEL_DISPLAY = 24,
    ST_NAMESPACE_BEGIN = 25,
    ST_NAMESPACE_END = 26,
    ST_NAMESPACE_USING = 27,
    ST_NAMESPACE_USING_ID = 28,
    ST_NAMESPACE_USING_ALIAS = 29,
    ST_KIND_30 = 30,
    STM_NAMESPACE = 2,
    STM_PROCEDURE = 3,
    STM_SCOPE = 4,
    STM_STRUCT = 5,
    STM_CLASS = 6,
    STM_UNION = 7,
    STM_ENUM = 8,
    STM_ENUMVAL = 9,
    STM_LAMBDA_CLASS = 20,
    SC_TEXT = 1,
    SC_INFO = 11,
    SC_OPTIMIZED_AWAY = 20,
};

// Null unless sym lies inside its own file's symbol array. A non-null result is what lets callers
// subtract dbg->syms to get an index and compare with array_end.
STDbg *dbg_of(const _ST_Sym *sym)
{
    STDbg *dbg = sym ? sym->dbg : nullptr;
    if (!dbg || !dbg->syms || sym < dbg->syms || sym >= dbg->syms + dbg->symsCount)
        return nullptr;
    return dbg;
}

_ST_Sym *array_end(STDbg *dbg)
{
    return dbg->syms + dbg->symsCount;
}

// The storage class tells a block of code from the blocks that open structures, enumerations and
// other types, which share the same st.
bool is_lexical_block(const _ST_Sym *s)
{
    return s->st == ST_ST_BLOCK && s->sc == SC_TEXT;
}

bool is_end(const _ST_Sym *s)
{
    return s->st == ST_ST_END || s->st == ST_NAMESPACE_END;
}

bool is_class_like(const _ST_Sym *s)
{
    return s->stm == STM_CLASS || s->stm == STM_LAMBDA_CLASS;
}

// The Begin an End names, when it lies before the End.
_ST_Sym *begin_of_end(STDbg *dbg, const _ST_Sym *end)
{
    const int32_t self = static_cast<int32_t>(end - dbg->syms);
    // An End at index 10 may name 0 to 9. Its own index or a later one is refused, so following
    // the link leads backwards.
    if (end->index < 0 || end->index >= self)
        return nullptr;
    return dbg->syms + end->index;
}

// The End closing the scope that holds sym, reached by stepping over its
// siblings; null when the walk leaves the array or a skip leads back.
_ST_Sym *closing_end(const _ST_Sym *sym)
{
    STDbg *dbg = dbg_of(sym);
    if (!dbg)
        return nullptr;
    // Stepping starts after sym's own scope. For a Begin the End found is therefore that of the
    // scope around it, not its own.
    _ST_Sym *pos = ST_SymAfterScopeChecked(dbg, sym);
    // A checked step may land one past the last symbol, which must not be read.
    while (pos && pos < array_end(dbg)) {
        if (is_end(pos))
            return pos;
        pos = ST_SymAfterScopeChecked(dbg, pos);
    }
    return nullptr;
}

// The Begin of the scope around sym; only a Begin before sym counts, so a
// climb from scope to scope always moves towards the array's start.
_ST_Sym *enclosing_begin(const _ST_Sym *sym)
{
    // The End carries the link to its Begin, so the way out is forward to the closing End and then
    // back through its index.
    _ST_Sym *end = closing_end(sym);
    _ST_Sym *begin = end ? begin_of_end(sym->dbg, end) : nullptr;
    return begin && begin < sym ? begin : nullptr;
}

bool opens_scope(const _ST_Sym *s)
{
    return s->st == ST_ST_BLOCK || s->st == ST_ST_FILE || s->st == ST_NAMESPACE_BEGIN || s->st == ST_ST_COMMON ||
           s->st == ST_ST_VARIANT;
}

bool names_equal(const char *a, const char *b, bool ci)
{
    return ci ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

// Returns 1, with the search left cleared, when begin is outside its file or has no End. The
// cursor is set on begin itself, which ST_NextScopeSymByName steps past. A caller wanting blocks
// must set fIncludeBlocks after this, as it is reset here.
int32_t init_scope_search(ST_ScopeSymSearch *search, _ST_Sym *begin, ST_Proc *proc)
{
    memset(search, 0, sizeof *search);
    STDbg *dbg = dbg_of(begin);
    _ST_Sym *end = dbg ? ST_ScopeEndSymChecked(dbg, begin) : nullptr;
    if (!end)
        return 1;
    search->begin = search->current = begin;
    search->end = end;
    search->proc = proc;
    search->fCaseInsensitive = !ST_IsCaseSensitiveLanguage(ST_LanguageFromDbg(dbg));
    search->fIncludeBlocks = 0;
    return 0;
}

// The .dnm type record made from a symbol, null when none.
const ST_Type *type_record_of(const _ST_Sym *sym)
{
    STDbg *dbg = dbg_of(sym);
    STDnm *dnm = dbg ? dbg->dnm : nullptr;
    if (!dnm || !dnm->types)
        return nullptr;
    const int32_t iSym = static_cast<int32_t>(sym - dbg->syms);
    // A linear scan over the type records. matches_relaxed runs its cheaper tests first, so that
    // just candidate types pay for it.
    for (int32_t k = 0; k < dnm->typesCount; ++k)
        if (dnm->types[k].iDbg == dbg->iDlo && dnm->types[k].iSym == iSym)
            return &dnm->types[k];
    return nullptr;
}

// In C++ a type local to the search's procedure also answers to its name
// relaxed (qualified by the procedure, or unqualified).
bool matches_relaxed(const ST_ScopeSymSearch *search, const _ST_Sym *s, const char *name)
{
    if (!search->proc || !name || ST_LanguageFromDbg(s->dbg) != ST_LC_CPP ||
        !ST_IsTypedefOrPotentiallyUnqualifiedTypeFromSym(s))
        return false;
    const ST_Type *type = type_record_of(s);
    if (!type || !(type->flags & TYPE_FLAG_LOCAL_NAME))
        return false;
    const char *procName = ST_UseNameFromProc(search->proc);
    const size_t n = strlen(procName);
    const char *use = ST_UseNameFromSym(s);
    // With procedure name "f", "f::T" passes, since "::" follows the first character; "foo::T"
    // fails on 'o'. The n > 0 test keeps an empty procedure name from accepting every name that
    // starts with "::". Reading use[n + 1] stays inside the string because use[n] was ':' first.
    const bool local = s->st == ST_PARAM || s->st == ST_LOCAL ||
                       (n > 0 && strncmp(use, procName, n) == 0 && use[n] == ':' && use[n + 1] == ':');
    return local && ST_SymNameMatchesInProc(search->proc, s, name);
}

// ST_NextScopeSymByName steps into these blocks instead of over them, so enumerators are found as
// names of the scope around the enumeration, while the enumeration's own Begin isn't handed out.
bool is_enum_block(const _ST_Sym *s)
{
    return (s->st == ST_ST_BLOCK || s->st == ST_NAMESPACE_BEGIN) && s->stm == STM_ENUM && s->sc != SC_TEXT;
}

// Goes on through the enclosing scopes, as the search beneath it does, and passes over symbols
// that match the name but have another st.
_ST_Sym *next_scope_sym_of(ST_ScopeSymSearch *search, uint8_t st, const char *name)
{
    for (_ST_Sym *s = ST_NextScopeSymByName(search, name); s; s = ST_NextScopeSymByName(search, name))
        if (s->st == st)
            return s;
    return nullptr;
}

// Returns the first symbol accept takes, looking into nested blocks too. When out is given it
// receives the search as it stands at the hit, so the walk can go on from there.
_ST_Sym *find_in_proc(ST_Proc *proc, int32_t fParams, int32_t fUplevel, int32_t fLabels,
                      bool (*accept)(const _ST_Sym *, const void *), const void *arg, ST_ProcSymSearch *out = nullptr)
{
    ST_ProcSymSearch search;
    if (ST_StartProcSymSearch(&search, proc, 1, fParams, fLabels) != 0)
        return nullptr;
    // Must follow the start, which clears the search and has no parameter for this switch.
    search.fUplevelDisplays = static_cast<uint8_t>(fUplevel);
    for (_ST_Sym *s = ST_NextProcSym(&search); s; s = ST_NextProcSym(&search))
        if (accept(s, arg)) {
            if (out)
                *out = search;
            return s;
        }
    return nullptr;
}

struct NamedParam {
    const char *name;
};

bool is_named_param(const _ST_Sym *s, const void *arg)
{
    return s->st == ST_PARAM && strcmp(ST_UseNameFromSym(s), static_cast<const NamedParam *>(arg)->name) == 0;
}

}  // namespace

int32_t ST_IsLambdaProc(const ST_Proc *proc)
{
    if (!proc || ST_LanguageFromProc(proc) != ST_LC_CPP)
        return 0;
    // The flag bit is consulted when the option is on and the file's version is at least 40. A
    // version 39 file is judged by the name, as is any file with the option off.
    if (STConfig_GetOption(OPT_USE_LAMBDA_FLAG) && proc->dbg->version >= LAMBDA_FLAG_VERSION)
        return (ST_ProcFlagByte2(proc) & 64) != 0;
    return strstr(ST_UseNameFromProc(proc), "[lambda") != nullptr;
}

int32_t ST_IsLambdaSym(const _ST_Sym *sym)
{
    STDbg *dbg = dbg_of(sym);
    if (!dbg || sym->st != ST_ST_PROC)
        return 0;
    // With a descriptor the answer is that of ST_IsLambdaProc, flag included. Without one there is
    // just the symbol's name to go by.
    ST_Proc *proc = STDbg_ProcFromProcISym(dbg, static_cast<int32_t>(sym - dbg->syms));
    if (proc)
        return ST_IsLambdaProc(proc);
    return ST_LanguageFromDbg(dbg) == ST_LC_CPP && strstr(ST_UseNameFromSym(sym), "[lambda") != nullptr;
}

// The result is strictly after sym and at most one past the last symbol, so a loop built on it
// ends even when skip indexes are damaged. Compare it with the array's end before reading it.
_ST_Sym *ST_SymAfterScopeChecked(STDbg *dbg, const _ST_Sym *sym)
{
    if (!dbg || !dbg->syms || sym < dbg->syms || sym >= array_end(dbg))
        return nullptr;
    _ST_Sym *after = ST_SymAfterScopeFromSym(dbg, sym);
    if (!after || after <= sym || after > array_end(dbg))
        return nullptr;
    return after;
}

// For a Begin at 10 whose End is at 14, the symbol after the scope is 15 and the result 14. For a
// plain symbol at 10 the symbol after is 11, and 10 is not past sym, so the result is null: this
// also tests whether sym encloses anything.
_ST_Sym *ST_ScopeEndSymChecked(STDbg *dbg, const _ST_Sym *sym)
{
    _ST_Sym *after = ST_SymAfterScopeChecked(dbg, sym);
    if (!after || after - 1 <= sym)
        return nullptr;
    return after - 1;
}

// ---- innermost block and enclosing scopes ----

_ST_Sym *ST_SymFromMostEnclosing(const ST_Proc *proc, const gadr &address, const _ST_Sym *sym)
{
    _ST_Sym *procSym = ST_SymFromProc(proc);
    STDbg *dbg = dbg_of(procSym);
    if (!dbg)
        return nullptr;
    _ST_Sym *procEnd = ST_ScopeEndSymChecked(dbg, procSym);
    if (!procEnd) {
        ST_Error("[ST_SymFromMostEnclosing]: bad sym linkage in \"%s\"", ST_MangledNameFromProc(proc));
        return nullptr;
    }
    // The procedure itself is the answer when no block holds the address.
    _ST_Sym *result = procSym;
    _ST_Sym *pos = procSym + 1;
    _ST_Sym *limit = procEnd;
    while (pos < limit) {
        if (!is_lexical_block(pos)) {
            // An End met here closes the current level, so no further sibling block can hold the
            // address and the result so far stands.
            if (is_end(pos))
                break;
            pos = ST_SymAfterScopeChecked(dbg, pos);
            if (!pos)
                break;
            continue;
        }
        _ST_Sym *blockEnd = ST_ScopeEndSymChecked(dbg, pos);
        // A block has to close before the procedure does. Otherwise its links are damaged and the
        // whole lookup fails with a report.
        if (!blockEnd || blockEnd >= procEnd) {
            ST_Error("[ST_SymFromMostEnclosing]: bad sym linkage in \"%s\"", ST_MangledNameFromProc(proc));
            return nullptr;
        }
        // Relies on sibling blocks standing in address order: once one starts beyond the address,
        // the later ones are not looked at.
        if (gadr_less(address, pos->value))
            break;
        // Start included, end excluded: a block from 0x100 to 0x120 holds 0x11C but not 0x120. The
        // search then narrows to the symbols inside it, and a deeper block may replace the result.
        if (gadr_less(address, blockEnd->value)) {
            result = pos;
            limit = blockEnd + 1;
            pos = pos + 1;
            continue;
        }
        // An address exactly at the block's end normally belongs to what follows. It still counts
        // as inside when nothing lies between the block's End and the procedure's.
        if (gadr_equal(address, blockEnd->value)) {
            if (blockEnd + 1 == procEnd)
                return pos;
            // The block the caller passed in as sym keeps its own end address if a line entry sits
            // exactly there with the tested flag bits equal to 1. delta starts at 1, so it passes
            // as zero only if the lookup sets it.
            if (pos == sym) {
                uint32_t delta = 1;
                const ST_LineStab *stab = ST_LineStabFromProcAndAdr(&delta, nullptr, proc, blockEnd->value, 0, 0, 0);
                if (stab && delta == 0 && ((stab->flags >> 1) & 7) == 1)
                    return pos;
            }
        }
        pos = blockEnd + 1;
    }
    return result;
}

_ST_Sym *ST_SymFromMostEnclosingAtAdr(ST_SymTab *t, const gadr &address, const _ST_Sym *sym, ST_Proc **outProc)
{
    ST_Proc *proc = ST_ProcFromAdr(t, nullptr, address);
    // Written before the result is known, so the caller gets the procedure, or null, even when no
    // block symbol comes back.
    if (outProc)
        *outProc = proc;
    return proc ? ST_SymFromMostEnclosing(proc, address, sym) : nullptr;
}

// Looks at the procedure's top level: type blocks and nested scopes are stepped over whole, and an
// End stops the walk.
_ST_Sym *ST_FirstBlockSymFromProc(const ST_Proc *proc)
{
    _ST_Sym *procSym = ST_SymFromProc(proc);
    STDbg *dbg = dbg_of(procSym);
    _ST_Sym *procEnd = dbg ? ST_ScopeEndSymChecked(dbg, procSym) : nullptr;
    for (_ST_Sym *pos = procSym ? procSym + 1 : nullptr; pos && pos < procEnd;) {
        if (is_lexical_block(pos))
            return pos;
        if (is_end(pos))
            return nullptr;
        pos = ST_SymAfterScopeChecked(dbg, pos);
    }
    return nullptr;
}

// The result is whatever Begin the closing End names, so it may be a structure or a file as well
// as a block of code.
_ST_Sym *ST_EnclosingBlockSymFromSym(const _ST_Sym *sym)
{
    return enclosing_begin(sym);
}

_ST_Sym *ST_EnclosingTypeOrNamespaceSymFromSym(const _ST_Sym *sym)
{
    for (const _ST_Sym *s = sym; s;) {
        _ST_Sym *begin = enclosing_begin(s);
        // Reaching the file's Begin means there is no type, namespace or code around sym.
        if (!begin || begin->st == ST_ST_FILE)
            return nullptr;
        // Code scopes are recognised by the storage class of their End. Blocks and procedures are
        // therefore returned too, not just types and namespaces; Begins that meet none of the
        // tests are climbed through.
        const _ST_Sym *end = ST_ScopeEndSymChecked(begin->dbg, begin);
        if (end && (end->sc == SC_TEXT || end->sc == SC_OPTIMIZED_AWAY))
            return begin;
        if (begin->st == ST_NAMESPACE_BEGIN)
            return begin;
        if (begin->st == ST_ST_BLOCK && begin->sc == SC_INFO &&
            (begin->stm == STM_CLASS || begin->stm == STM_STRUCT || begin->stm == STM_ENUM ||
             begin->stm == STM_LAMBDA_CLASS))
            return begin;
        s = begin;
    }
    return nullptr;
}

_ST_Sym *ST_EnclosingScopeSymFromSym(const _ST_Sym *sym)
{
    if (!sym)
        return nullptr;
    // An ordinary procedure has no outer scope here, which ends climbs made of repeated calls. A
    // lambda's procedure goes on outwards, so that names around it can be reached.
    const bool lambda = sym->st == ST_ST_PROC && ST_IsLambdaSym(sym);
    if (sym->st == ST_ST_PROC && !lambda)
        return nullptr;
    for (const _ST_Sym *s = sym; s;) {
        _ST_Sym *begin = enclosing_begin(s);
        if (!begin)
            return nullptr;
        if (begin->sc == SC_TEXT || begin->sc == SC_OPTIMIZED_AWAY)
            return begin;
        // For a lambda's procedure the climb stops at its class. For other symbols classes are
        // climbed through until a code scope is found.
        if (lambda && begin->st == ST_ST_BLOCK && begin->sc == SC_INFO && is_class_like(begin))
            return begin;
        s = begin;
    }
    return nullptr;
}

// A lambda's procedure leads to its class, the class to the code scope around it, and so on to the
// outer procedure. An ordinary procedure's own symbol gives null.
ST_Proc *ST_EnclosingProcFromSym(const _ST_Sym *sym)
{
    STDbg *dbg = dbg_of(sym);
    if (!dbg)
        return nullptr;
    for (_ST_Sym *s = ST_EnclosingScopeSymFromSym(sym); s; s = ST_EnclosingScopeSymFromSym(s))
        if (s->st == ST_ST_PROC)
            return STDbg_ProcFromProcISym(dbg, static_cast<int32_t>(s - dbg->syms));
    return nullptr;
}

// Goes by position in the array, not by nesting: a symbol standing after a procedure's End still
// yields that procedure.
ST_Proc *ST_ProcAtOrBeforeSym(const _ST_Sym *sym)
{
    STDbg *dbg = dbg_of(sym);
    if (!dbg)
        return nullptr;
    for (const _ST_Sym *s = sym; s >= dbg->syms; --s)
        if (s->st == ST_ST_PROC)
            return STDbg_ProcFromProcISym(dbg, static_cast<int32_t>(s - dbg->syms));
    return nullptr;
}

_ST_Sym *ST_ScopeSymFromSym(const _ST_Sym *sym, int32_t fSameAdr)
{
    STDbg *dbg = dbg_of(sym);
    if (!dbg)
        return nullptr;
    // When symbols carry addresses, the scope is the innermost block at sym's address rather than
    // the block sym is written in.
    if (ST_DbgHasFlag(dbg, DBG_FLAG_SYM_ADDRESSES)) {
        ST_Proc *proc = ST_ProcAtOrBeforeSym(sym);
        _ST_Sym *block = ST_SymFromMostEnclosing(proc, sym->value, nullptr);
        if (!block)
            return nullptr;
        // A block starting at sym's own address is accepted if it precedes sym in the array or if
        // fSameAdr is set. Otherwise it opens after sym, which then belongs to the scope around
        // that block.
        if (block == ST_SymFromProc(proc) || gadr_less(block->value, sym->value) ||
            (gadr_equal(block->value, sym->value) && (block < sym || fSameAdr)))
            return block;
        return ST_EnclosingScopeSymFromSym(block);
    }
    // Without symbol addresses, fSameAdr lets sym belong to a block opened directly after it at
    // the same address.
    if (fSameAdr && sym + 1 < array_end(dbg) && is_lexical_block(sym + 1) && gadr_equal(sym[1].value, sym->value))
        return const_cast<_ST_Sym *>(sym + 1);
    // Scans backwards, matching Begins with Ends. An End raises depth to 1 and its Begin lowers it
    // to 0, so inner scopes that have closed cancel out. A Begin met at depth 0 encloses sym; if
    // it isn't code, the scan passes it and goes on.
    int32_t depth = 0;
    for (const _ST_Sym *s = sym - 1; s >= dbg->syms; --s) {
        if (s->st == ST_ST_END) {
            ++depth;
        } else if (s->st == ST_ST_BLOCK || s->st == ST_ST_PROC || s->st == ST_ST_COMMON) {
            if (depth == 0) {
                if (s->sc == SC_TEXT)
                    return const_cast<_ST_Sym *>(s);
            } else {
                --depth;
            }
        }
    }
    return nullptr;
}

int32_t ST_IsSymInScopeAtAdr(const ST_Proc *proc, const _ST_Sym *sym, const gadr &address, int32_t fSameAdr)
{
    _ST_Sym *scope = ST_ScopeSymFromSym(sym, fSameAdr);
    _ST_Sym *block = ST_SymFromMostEnclosing(proc, address, nullptr);
    // Scopes nest as ranges of the symbol array, so position decides. With a scope from 20 to 40,
    // a block at 25 is inside and one at 45 is not. Pointers into different files can't be ordered
    // this way, hence the dbg test.
    if (!scope || !block || scope->dbg != block->dbg || scope > block)
        return 0;
    _ST_Sym *end = ST_ScopeEndSymChecked(scope->dbg, scope);
    return end && end > block ? 1 : 0;
}

_ST_Sym *ST_EnclosingNamespaceSymFromNamespaceSym(const _ST_Sym *sym)
{
    STDbg *dbg = dbg_of(sym);
    if (!dbg || sym->st != ST_NAMESPACE_BEGIN)
        return nullptr;
    // Steps over siblings and stops at a namespace End; other Ends don't stop it. That End's index
    // names the namespace around sym.
    for (_ST_Sym *pos = ST_SymAfterScopeChecked(dbg, sym); pos && pos < array_end(dbg);
         pos = ST_SymAfterScopeChecked(dbg, pos))
        if (pos->st == ST_NAMESPACE_END)
            return begin_of_end(dbg, pos);
    return nullptr;
}

// ---- walks ----

int32_t ST_StartProcSymSearch(ST_ProcSymSearch *search, ST_Proc *proc, int32_t fNestedBlocks, int32_t fParams,
                              int32_t fLabels)
{
    if (!search)
        return 1;
    memset(search, 0, sizeof *search);
    _ST_Sym *procSym = ST_SymFromProc(proc);
    STDbg *dbg = dbg_of(procSym);
    // iSymMax is one past the procedure's last symbol. With iSym 100 and iSymMax 110 the walk ends
    // at 109; an iSymMax of 101 leaves nothing after the procedure symbol and is refused, as is
    // one beyond the array.
    if (!dbg || proc->iSymMax - 1 <= proc->iSym || proc->iSymMax > dbg->symsCount)
        return 1;
    search->current = procSym;
    search->end = dbg->syms + proc->iSymMax - 1;
    search->proc = proc;
    search->fParams = fParams != 0;
    search->fNestedBlocks = fNestedBlocks != 0;
    search->fLabels = fLabels != 0;
    search->fCaseInsensitive = !ST_IsCaseSensitiveLanguage(ST_LanguageFromProc(proc));
    return 0;
}

// Hands out symbols in record order, resuming after current. At the end current becomes null, so
// later calls return null until a new start.
_ST_Sym *ST_NextProcSym(ST_ProcSymSearch *search)
{
    if (!search || !search->current)
        return nullptr;
    STDbg *dbg = search->proc->dbg;
    _ST_Sym *pos = search->current + 1;
    while (pos && pos <= search->end) {
        _ST_Sym *s = pos;
        if (s->st == ST_ST_END && s->stm == STM_PROCEDURE)
            break;
        // These are passed one symbol at a time. For a common block this means its Begin is
        // dropped but the symbols inside it are still visited.
        if (is_end(s) || s->st == ST_ST_COMMON || s->st == ST_NAMESPACE_USING || s->st == ST_NAMESPACE_USING_ID ||
            (s->st == ST_PARAM && !search->fParams) || (s->st == ST_UPLEVEL_DISPLAY && !search->fUplevelDisplays) ||
            (s->st == ST_LABEL && !search->fLabels)) {
            ++pos;
            continue;
        }
        // Nested procedures, types and namespaces are jumped whole, so their contents aren't taken
        // for the procedure's own.
        if (s->st == ST_ST_PROC || ((s->st == ST_ST_BLOCK || s->st == ST_NAMESPACE_BEGIN) && !is_lexical_block(s))) {
            pos = ST_SymAfterScopeChecked(dbg, s);
            continue;
        }
        // Entered when nested blocks are wanted and stepped over when uplevel displays are. With
        // neither, the first block of code ends the walk.
        if (is_lexical_block(s)) {
            if (search->fNestedBlocks)
                ++pos;
            else if (search->fUplevelDisplays)
                pos = ST_SymAfterScopeChecked(dbg, s);
            else
                break;
            continue;
        }
        search->current = s;
        return s;
    }
    search->current = nullptr;
    return nullptr;
}

int32_t ST_StartScopeSymSearchFromAdr(ST_ScopeSymSearch *search, ST_SymTab *t, const gadr &address)
{
    return ST_StartScopeSymSearchFromProcAndAdr(search, ST_ProcFromAdr(t, nullptr, address), address);
}

int32_t ST_StartScopeSymSearchFromProcAndAdr(ST_ScopeSymSearch *search, ST_Proc *proc, const gadr &address)
{
    if (!search)
        return 1;
    memset(search, 0, sizeof *search);
    _ST_Sym *begin = ST_SymFromMostEnclosing(proc, address, nullptr);
    return begin ? init_scope_search(search, begin, proc) : 1;
}

int32_t ST_StartScopeSymSearchFromSym(ST_ScopeSymSearch *search, const _ST_Sym *sym, int32_t fSameAdr)
{
    if (!search)
        return 1;
    memset(search, 0, sizeof *search);
    if (!dbg_of(sym))
        return 1;
    // A scope block is searched itself. Any other symbol, a procedure included, starts from the
    // scope it belongs to.
    _ST_Sym *begin = sym->st == ST_ST_BLOCK && sym->stm == STM_SCOPE ? const_cast<_ST_Sym *>(sym)
                                                                        : ST_ScopeSymFromSym(sym, fSameAdr);
    return begin ? init_scope_search(search, begin, ST_ProcAtOrBeforeSym(begin)) : 1;
}

_ST_Sym *ST_NextScopeSymByName(ST_ScopeSymSearch *search, const char *name)
{
    if (!search)
        return nullptr;
    // Blocks are candidates when the search asks for them and the option is on; otherwise each is
    // skipped along with its contents.
    const bool includeBlocks = search->fIncludeBlocks && STConfig_GetOption(OPT_FIX_TYPE_SEARCH_IN_LOCAL_SCOPE);
    while (search->current) {
        STDbg *dbg = search->begin->dbg;
        _ST_Sym *pos = search->current;
        while (pos && pos < search->end) {
            _ST_Sym *s = pos;
            // Stepped by one: jumping from the scope's own Begin would skip everything to be
            // searched, and jumping from an enumeration's would lose its enumerators.
            if (s == search->begin || is_enum_block(s) || is_end(s)) {
                ++pos;
                continue;
            }
            _ST_Sym *next = ST_SymAfterScopeChecked(dbg, s);
            if (s->st == ST_ST_BLOCK && !includeBlocks) {
                pos = next;
                continue;
            }
            if (ST_SymNameMatches(s, name, 0) || matches_relaxed(search, s, name)) {
                // A match that isn't a block is returned at once, and the next call resumes after
                // it. If no valid step forward exists, the cursor goes to the scope's end and the
                // search moves outwards.
                if (s->st != ST_ST_BLOCK) {
                    search->current = next ? next : search->end;
                    return s;
                }
                // A matching block is held back until the scope is exhausted, so a variable is
                // found before a type of the same name. Just the first such block is kept, and it
                // survives between calls.
                if (!search->remembered)
                    search->remembered = s;
            }
            pos = next;
        }
        // Leaves this scope finished before the held block is returned, so the next call climbs
        // outwards instead of finding the block again.
        search->current = search->end;
        if (search->remembered) {
            _ST_Sym *r = search->remembered;
            search->remembered = nullptr;
            return r;
        }
        _ST_Sym *outer = ST_EnclosingScopeSymFromSym(search->begin);
        // With the option on, the search ends at a class instead of going through it to the code
        // outside.
        if (!outer || (outer->st == ST_ST_BLOCK && is_class_like(outer) && STConfig_GetOption(OPT_FIX_CPP11))) {
            search->current = nullptr;
            return nullptr;
        }
        _ST_Sym *end = ST_ScopeEndSymChecked(dbg, outer);
        if (!end) {
            search->current = nullptr;
            return nullptr;
        }
        // The outer scope is searched from its start, so names declared there after the inner
        // scope are found too.
        search->begin = search->current = outer;
        search->end = end;
    }
    return nullptr;
}

_ST_Sym *ST_NextScopeSym(ST_ScopeSymSearch *search)
{
    return ST_NextScopeSymByName(search, nullptr);
}

_ST_Sym *ST_NextScopeUsingIdSym(ST_ScopeSymSearch *search)
{
    return next_scope_sym_of(search, ST_NAMESPACE_USING_ID, nullptr);
}

_ST_Sym *ST_NextScopeUsingSym(ST_ScopeSymSearch *search)
{
    return next_scope_sym_of(search, ST_NAMESPACE_USING, nullptr);
}

_ST_Sym *ST_NextScopeSymOfKind30(ST_ScopeSymSearch *search)
{
    return next_scope_sym_of(search, ST_KIND_30, nullptr);
}

_ST_Sym *ST_NextScopeNamespaceSym(ST_ScopeSymSearch *search)
{
    return next_scope_sym_of(search, ST_NAMESPACE_BEGIN, nullptr);
}

// The name filter runs first, so a variable of the same name is passed over until a common block
// matches.
_ST_Sym *ST_NextScopeCommonSymByName(ST_ScopeSymSearch *search, const char *name)
{
    return next_scope_sym_of(search, ST_ST_COMMON, name);
}

_ST_Sym *ST_OuterScopeSymByName(const ST_Proc *proc, const _ST_Sym *sym, const char *name)
{
    if (!dbg_of(sym))
        return nullptr;
    // A symbol that opens a scope counts as that scope; any other is taken to its enclosing one.
    // The search then begins one scope further out, so names declared in the starting scope itself
    // are left out.
    const _ST_Sym *start = opens_scope(sym) ? sym : ST_EnclosingScopeSymFromSym(sym);
    _ST_Sym *outer = start ? ST_EnclosingScopeSymFromSym(start) : nullptr;
    if (!outer || (outer->st == ST_ST_BLOCK && is_class_like(outer) && STConfig_GetOption(OPT_FIX_CPP11)))
        return nullptr;
    ST_ScopeSymSearch search;
    if (init_scope_search(&search, outer, const_cast<ST_Proc *>(proc)) != 0)
        return nullptr;
    return ST_NextScopeSymByName(&search, name);
}

// ---- procedure contents ----

int32_t ST_ParamCountFromProc(ST_Proc *proc)
{
    ST_ProcSymSearch search;
    if (ST_StartProcSymSearch(&search, proc, 1, 1, 0) != 0)
        return 0;
    int32_t n = 0;
    for (_ST_Sym *s = ST_NextProcSym(&search); s; s = ST_NextProcSym(&search))
        n += s->st == ST_PARAM;
    return n;
}

_ST_Sym *ST_LabelSymFromProcAndAdr(ST_Proc *proc, const gadr &address)
{
    // Refused up front, so an invalid address can't match a label whose own value is invalid.
    if (gadr_is_invalid(address))
        return nullptr;
    return find_in_proc(
        proc, 0, 0, 1,
        [](const _ST_Sym *s, const void *a) {
            return s->st == ST_LABEL && gadr_equal(s->value, *static_cast<const gadr *>(a));
        },
        &address);
}

_ST_Sym *ST_LabelSymFromProcAndName(ST_Proc *proc, const char *name)
{
    if (!name)
        return nullptr;
    // The predicate is passed as a plain function pointer and so can't capture; the name and the
    // case rule travel through the void pointer instead.
    struct Arg {
        const char *name;
        bool ci;
    } arg{name, !ST_IsCaseSensitiveLanguage(ST_LanguageFromProc(proc))};
    return find_in_proc(
        proc, 0, 0, 1,
        [](const _ST_Sym *s, const void *a) {
            const Arg *x = static_cast<const Arg *>(a);
            return s->st == ST_LABEL && names_equal(ST_UseNameFromSym(s), x->name, x->ci);
        },
        &arg);
}

_ST_Sym *ST_LambdaThisSymFromProc(ST_Proc *proc)
{
    if (!proc || ST_LanguageFromProc(proc) != ST_LC_CPP)
        return nullptr;
    NamedParam self{"this"};
    // A parameter named "this" is preferred. The captured one is looked for in a second walk, and
    // just for lambda procedures, so an ordinary procedure with a parameter of that name isn't
    // taken for one.
    if (_ST_Sym *s = find_in_proc(proc, 1, 0, 0, is_named_param, &self))
        return s;
    if (!ST_IsLambdaProc(proc))
        return nullptr;
    NamedParam captured{"__qvx_lambda_this"};
    return find_in_proc(proc, 1, 0, 0, is_named_param, &captured);
}

_ST_Sym *ST_UplevelDisplaySymFromProc(ST_Proc *proc)
{
    const int32_t lc = ST_LanguageFromProc(proc);
    // These languages are answered with null without walking the symbols.
    if (!proc || lc == ST_LC_C || lc == ST_LC_CPP || lc == ST_LC_FORTRAN || lc == ST_LC_ASSEMBLY)
        return nullptr;
    // The uplevel switch has to be on, since ST_NextProcSym otherwise drops the very symbols
    // looked for.
    return find_in_proc(
        proc, 1, 1, 0, [](const _ST_Sym *s, const void *) { return s->st == ST_UPLEVEL_DISPLAY; }, nullptr);
}

int32_t ST_HasUplevelDisplayFromProc(ST_Proc *proc)
{
    return ST_UplevelDisplaySymFromProc(proc) ? 1 : 0;
}

// ---- namespaces and using directives ----

_ST_Sym *ST_SymFromNamespaceUsingIdSym(const _ST_Sym *sym)
{
    if (!sym || sym->st != ST_NAMESPACE_USING_ID)
        return nullptr;
    // The index is a usable link just when the file carries this flag, so it is not followed
    // otherwise.
    if (!ST_SymDbgHasFlag(sym, DBG_FLAG_USING_ID_INDEX)) {
        ST_Error("[ST_SymFromNamespaceUsingIdSym]: stNamespaceUsingId does not have index set");
        return nullptr;
    }
    return STDbg_SymFromISym(sym->dbg, sym->index);
}

_ST_Sym *ST_NamespaceSymFromUsingSym(const _ST_Sym *sym)
{
    STDbg *dbg = dbg_of(sym);
    if (!dbg)
        return nullptr;
    if (sym->st == ST_NAMESPACE_BEGIN)
        return const_cast<_ST_Sym *>(sym);
    if (sym->st != ST_NAMESPACE_USING)
        return nullptr;
    _ST_Sym *s = STDbg_SymFromISym(dbg, sym->index);
    // Aliases may name aliases; a circle of them ends after one round.
    for (int32_t steps = dbg->symsCount; s && s->st == ST_NAMESPACE_USING_ALIAS && steps > 0; --steps)
        s = STDbg_SymFromISym(dbg, s->index);
    // Still being on an alias here means the step limit ran out. Any other symbol is returned
    // without a test that it is a namespace.
    return s && s->st == ST_NAMESPACE_USING_ALIAS ? nullptr : s;
}

// ---- symbols of descriptors and types ----

_ST_Sym *ST_SymFromVar(const ST_Var *var)
{
    if (!var || !var->asym.dbg || var->asym.iSym == -1)
        return nullptr;
    return STDbg_SymFromISym(var->asym.dbg, var->asym.iSym);
}

ST_LinkLabel *ST_LinkLabelFromVar(const ST_Var *var)
{
    _ST_Sym *sym = ST_SymFromVar(var);
    return sym ? ST_LinkLabelFromDbgSym(sym) : nullptr;
}

// A structure, class, union or lambda class Begin is its own answer. For variables, parameters and
// fields the type is read from the auxiliary entries, and null means it isn't a structure or
// union.
_ST_Sym *ST_AggregateSymFromSym(const _ST_Sym *sym)
{
    STDbg *dbg = dbg_of(sym);
    if (!dbg)
        return nullptr;
    if (sym->st == ST_ST_BLOCK && (sym->stm == STM_STRUCT || sym->stm == STM_CLASS || sym->stm == STM_UNION ||
                                   sym->stm == STM_LAMBDA_CLASS))
        return const_cast<_ST_Sym *>(sym);
    switch (sym->st) {
    case ST_EXTERN:
    case ST_STATIC_FIELD:
    case ST_STATIC:
    case ST_PARAM:
    case ST_LOCAL:
        break;
    case ST_MEMBER:
        // An enumerator shares the member st but isn't a field with an aggregate type.
        if (sym->stm == STM_ENUMVAL)
            return nullptr;
        break;
    default:
        return nullptr;
    }
    const int32_t *entry = STDbg_AuxFromIAux(dbg, sym->index, ST_AT_TYPE_INFO);
    if (!entry)
        return nullptr;
    const uint32_t word1 = static_cast<uint32_t>(*entry);
    // Bits 8 to 14 hold the basic type: 0x0C00 gives 12, a structure. The mask drops bit 15, so
    // 0x8C00 gives 12 as well.
    const uint32_t bt = (word1 >> 8) & 0x7F;
    if (bt != BT_STRUCT && bt != BT_UNION)
        return nullptr;
    // The type words, then the entry that names the type's symbol.
    if (word1 & ST_VAR_CONTINUED) {
        // Continuation entries stand between the first type word and the symbol entry. They have
        // to be stepped over in this order before the symbol entry can be asked for.
        entry = STDbg_AuxFromNext(dbg, entry, AT_MORE_TYPE_INFO);
        if (entry && (static_cast<uint32_t>(*entry) & ST_VAR_CONTINUED2))
            entry = STDbg_AuxFromNext(dbg, entry, AT_MORE_TYPE_INFO2);
    }
    const int32_t *isym = entry ? STDbg_AuxFromNext(dbg, entry, ST_AT_ISYM) : nullptr;
    return isym ? STDbg_SymFromISym(dbg, *isym) : nullptr;
}

// A typedef counts in every language. The block types count just in C++ files whose flag says type
// names may be unqualified.
int32_t ST_IsTypedefOrPotentiallyUnqualifiedTypeFromSym(const _ST_Sym *sym)
{
    if (!sym)
        return 0;
    if (sym->st == ST_TYPEDEF)
        return 1;
    if (ST_LanguageFromDbg(sym->dbg) != ST_LC_CPP || !ST_SymDbgHasFlag(sym, DBG_FLAG_CPP_UNQUALIFIED_TYPES))
        return 0;
    return sym->st == ST_ST_BLOCK && sym->sc == SC_INFO &&
                   (sym->stm == STM_STRUCT || sym->stm == STM_UNION || sym->stm == STM_ENUM ||
                    sym->stm == STM_CLASS || sym->stm == STM_LAMBDA_CLASS)
               ? 1
               : 0;
}

// ---- parameter packs ----

int32_t ST_IsPackCandidateSym(const _ST_Sym *sym)
{
    if (!sym)
        return 0;
    // Members count when the option for captured packs is on; parameters count regardless.
    return sym->st == ST_PARAM || (sym->st == ST_MEMBER && STConfig_GetOption(OPT_HANDLE_PARAM_PACK_CAPTURES)) ? 1
                                                                                                                : 0;
}

int32_t ST_IsPackElementSym(const _ST_Sym *sym)
{
    STDbg *dbg = dbg_of(sym);
    if (!sym)
        return 0;
    // Position 0 is shared by a pack's first element and by symbols outside packs, so the
    // following symbol decides. With positions 0, 1, 2 the first qualifies because 1 follows it; a
    // 0 followed by another 0 does not.
    const bool element = sym->packPosition >= 1 ||
                         (dbg && sym + 1 < array_end(dbg) && sym[1].packPosition > 0);
    if (!element)
        return 0;
    if (sym->st == ST_MEMBER && STConfig_GetOption(OPT_HANDLE_PARAM_PACK_CAPTURES)) {
        const _ST_Sym *holder = ST_EnclosingBlockSymFromSym(sym);
        // A member outside a lambda class is reported, yet still counted as a pack element.
        if (!holder || holder->stm != STM_LAMBDA_CLASS)
            ST_Error("non-capture treated as parameter pack");
    }
    return 1;
}

_ST_Sym *ST_FirstPackElementSym(const _ST_Sym *sym, int32_t *outCount)
{
    if (outCount)
        *outCount = 0;
    if (!sym)
        return nullptr;
    STDbg *dbg = dbg_of(sym);
    // A symbol that can't be in a pack is handed back as it is, with the count left at 0.
    if (!ST_IsPackCandidateSym(sym) || !dbg)
        return const_cast<_ST_Sym *>(sym);
    const _ST_Sym *first = sym;
    // From the middle of positions 0, 1, 2 this steps back to the 0, and the loop below runs
    // forward to the 2, giving a count of 3. The next pack starts at 0 again, which breaks the
    // sequence. A parameter outside any pack gives itself and 1.
    while (first->packPosition >= 1 && first > dbg->syms)
        --first;
    const _ST_Sym *last = sym;
    while (last + 1 < array_end(dbg) && last[1].packPosition == last->packPosition + 1)
        ++last;
    if (outCount)
        *outCount = 1 + last->packPosition;
    return const_cast<_ST_Sym *>(first);
}

_ST_Sym *ST_PackFromVar(const ST_Var *var, int32_t *outCount)
{
    if (outCount)
        *outCount = 0;
    _ST_Sym *sym = ST_SymFromVar(var);
    if (!sym || ST_LanguageFromVar(var) != ST_LC_CPP || !ST_IsPackCandidateSym(sym))
        return nullptr;
    int32_t n = 0;
    _ST_Sym *first = ST_FirstPackElementSym(sym, &n);
    if (outCount)
        *outCount = n;
    // One element isn't treated as a pack, but outCount still reports the 1.
    return n >= 2 ? first : nullptr;
}

int32_t ST_IsPackVar(const ST_Var *var, int32_t mode)
{
    if (!var)
        return 0;
    const bool selected = (var->flagsB & ST_VAR_B_PACK_SELECTED) != 0;
    // Mode 0 refuses a variable that already has a pack element selected, mode 1 requires one, and
    // other values ignore the flag.
    if ((mode == 0 && selected) || (mode == 1 && !selected))
        return 0;
    _ST_Sym *sym = ST_SymFromVar(var);
    if (!sym || ST_LanguageFromVar(var) != ST_LC_CPP || !ST_IsPackCandidateSym(sym))
        return 0;
    return ST_IsPackElementSym(sym);
}
