// Namespace searches: a Begin symbol and a namespace symbol are entered,
// every other symbol is passed over with what it encloses.
#include "symtab/symbols/stnamespace.h"

#include <cstring>

#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stname.h"
#include "symtab/symbols/stvocab.h"

namespace {

// Each prefix belongs to its own field or call: OPT_ values go to STConfig_GetOption, ST_ values
// are compared with a symbol's st, STM_ values with its stm. ST_MEMBER and STM_ENUMVAL are both 9
// and can't replace each other.
enum : int32_t {
    OPT_IGNORE_ST_END_IN_SEARCH = 95,
    ST_MEMBER = 9,
    STM_NAMESPACE = 2,
    STM_ENUMVAL = 9,
    STM_PACKAGE = 14,
    ST_NAMESPACE_USING = 27,
    ST_NAMESPACE_USING_ID = 28,
};

bool within(const STDbg *dbg, const _ST_Sym *s)
{
    return dbg && dbg->syms && s >= dbg->syms && s < dbg->syms + dbg->symsCount;
}

// The symbol after `s` in the walk, or null when the search is over.
_ST_Sym *advance(ST_NamespaceSearch *it, _ST_Sym *s, bool flat)
{
    STDbg *dbg = s->dbg;
    _ST_Sym *next;
    // A flat walk enters just the namespace's own Begin, which is how the first step gets inside.
    // The other walk also enters blocks and nested namespaces, so their symbols are visited in
    // place.
    const bool enter = flat ? s == it->begin : (s->st == ST_ST_BLOCK || s->st == ST_ST_UNKNOWN_SPACE);
    if (enter)
        next = within(dbg, s + 1) ? s + 1 : nullptr;
    else
        next = ST_SymAfterScopeFromSym(dbg, s);
    // A scope that would lead back (a damaged skip index) ends the search
    // rather than walking in a circle.
    if (!next || !within(dbg, next) || next >= it->end || next <= s)
        return nullptr;
    return next;
}

// The cursor moves before the filters run, so the next call resumes after the symbol handed out.
// Once it turns null, further calls return null.
_ST_Sym *step(ST_NamespaceSearch *it, const char *name, const char *second, int32_t *match, bool flat)
{
    if (match)
        *match = 0;
    if (!it)
        return nullptr;
    const bool skipEnds = STConfig_GetOption(OPT_IGNORE_ST_END_IN_SEARCH) != 0;
    while (it->current) {
        _ST_Sym *s = advance(it, it->current, flat);
        it->current = s;
        if (!s)
            return nullptr;
        if (skipEnds && s->st == ST_ST_END)
            continue;
        // This comes before the member test, so a walk without names hands out structure members
        // too.
        if (!name && !second)
            return s;
        // A search by name passes over members other than enumerators, so a field's name can't
        // answer for a symbol of the namespace.
        if (s->st == ST_MEMBER && s->stm != STM_ENUMVAL)
            continue;
        const char *use = STDbg_StringFromIss(s->dbg, s->useName);
        // The first name is tried first, so match is 1 when both names are the same.
        if (name && ST_StrCmp(use, name) == 0) {
            if (match)
                *match = 1;
            return s;
        }
        if (second && ST_StrCmp(use, second) == 0) {
            if (match)
                *match = 2;
            return s;
        }
    }
    return nullptr;
}

// Filters the unnamed, descending walk, so symbols inside nested scopes come out as well.
_ST_Sym *next_of_type(ST_NamespaceSearch *it, int32_t st)
{
    for (_ST_Sym *s = ST_NamespaceSearchNextByName(it, nullptr); s; s = ST_NamespaceSearchNextByName(it, nullptr))
        if (s->st == st)
            return s;
    return nullptr;
}

// Compares the index fields, not the symbols' addresses, so two separate entries with one index
// are equal. An index has meaning within a single debug file, hence the file test. Null gives 0
// silently; a wrong kind or different files give 0 with a report.
int32_t equivalent(const _ST_Sym *a, const _ST_Sym *b, int32_t st, const char *caller)
{
    if (!a || !b)
        return 0;
    if (a->st != st || b->st != st) {
        ST_Error("[%s]: bad sym type", caller);
        return 0;
    }
    if (a->dbg != b->dbg) {
        ST_Error("[%s]: sym .dbo mismatch", caller);
        return 0;
    }
    return a->index == b->index ? 1 : 0;
}

const _ST_Sym *used_sym(const _ST_Sym *sym, const char *caller)
{
    if (!sym)
        return nullptr;
    if (sym->st != ST_NAMESPACE_USING_ID) {
        ST_Error("[%s]: bad st", caller);
        return nullptr;
    }
    return STDbg_SymFromISym(sym->dbg, sym->index);
}

}  // namespace

int32_t ST_StartNamespaceSearchFromSym(ST_NamespaceSearch *it, _ST_Sym *sym)
{
    if (!it)
        return 1;
    // Cleared before the checks, so after a failed start current is null and the walks return null
    // at once.
    memset(it, 0, sizeof *it);
    if (!sym)
        return 1;
    if (sym->st != ST_ST_UNKNOWN_SPACE || (sym->stm != STM_NAMESPACE && sym->stm != STM_PACKAGE)) {
        ST_Error("[ST_StartNamespaceSearchFromSym]: bad sym");
        return -1;
    }
    _ST_Sym *end = ST_ScopeEndSymFromSym(sym->dbg, sym);
    if (!end) {
        ST_Error("[ST_StartNamespaceSearchFromSym]: Couldn't find end of namespace");
        return -1;
    }
    // The cursor starts on the Begin, which the first step enters, and advance stops short of end.
    // Neither of the two is handed out.
    it->current = it->begin = sym;
    it->end = end;
    return 0;
}

_ST_Sym *ST_NamespaceSearchNext(ST_NamespaceSearch *it, const char *name, const char *second, int32_t *match)
{
    return step(it, name, second, match, false);
}

_ST_Sym *ST_NamespaceSearchNextByName(ST_NamespaceSearch *it, const char *name)
{
    return step(it, name, nullptr, nullptr, false);
}

_ST_Sym *ST_NamespaceSearchNextUsingId(ST_NamespaceSearch *it)
{
    return next_of_type(it, ST_NAMESPACE_USING_ID);
}

_ST_Sym *ST_NamespaceSearchNextUsing(ST_NamespaceSearch *it)
{
    return next_of_type(it, ST_NAMESPACE_USING);
}

_ST_Sym *ST_NamespaceSearchNextFlat(ST_NamespaceSearch *it, const char *name)
{
    return step(it, name, nullptr, nullptr, true);
}

int32_t ST_AreEquivalentNamespaceSyms(const _ST_Sym *a, const _ST_Sym *b)
{
    return equivalent(a, b, ST_ST_UNKNOWN_SPACE, "ST_AreEquivalentNamespaceSyms");
}

int32_t ST_AreEquivalentNamespaceUsingSyms(const _ST_Sym *a, const _ST_Sym *b)
{
    return equivalent(a, b, ST_NAMESPACE_USING, "ST_AreEquivalentNamespaceUsingSyms");
}

// Gives an empty string, not null, when sym is null, is of another kind or its index leads to no
// symbol.
const char *ST_UseNameFromNamespaceUsingIdUsedSym(const _ST_Sym *sym)
{
    const _ST_Sym *used = used_sym(sym, "ST_UseNameFromNamespaceUsingIdUsedSym");
    return used ? STDbg_StringFromIss(used->dbg, used->useName) : "";
}

const char *ST_MangledNameFromNamespaceUsingIdUsedSym(const _ST_Sym *sym)
{
    const _ST_Sym *used = used_sym(sym, "ST_MangledNameFromNamespaceUsingIdUsedSym");
    return used ? STDbg_StringFromIss(used->dbg, used->mangledName) : "";
}
