/*
 * Walks the symbol records between the Begin and End of a type and hands out its members, parent
 * classes, static fields or variant ranges one at a time. A start function fills an
 * ST_StructSearch, the setters adjust it, and each next function moves its cursor forward until
 * null ends the search. Setters must come after the start, which resets all options.
 * ST_NextMemberSym combines a step, the evaluation of a variant tag and the choice whether to hand
 * out a record; the lookups by name are built on it. The walks share one cursor, so a second pass
 * needs a fresh start.
 */
#include "symtab/symbols/stmember.h"

#include <strings.h>

#include <cstring>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stcppspecial.h"
#include "symtab/core/stdnmtypes.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/symbols/stdloload.h"
#include "symtab/symbols/stframe.h"
#include "symtab/symbols/stscopewalk.h"
#include "symtab/symbols/stvarcodes.h"
#include "symtab/symbols/stvarfromsym.h"
#include "symtab/symbols/stvartype.h"
#include "symtab/symbols/stvarvalue.h"

using namespace stv;

namespace {

enum : int32_t {
    ST_VARIANT_NUMBER = 18,
    ST_VARIANT_RANGE = 19,
    ST_NIL = 0,
    OPT_NO_TAG_VARIANT_WARNING = 39,
    OPT_FIX_CLASS_NAME_SEARCH = 126,
    OPT_FIX_PURE_ABSTRACT_FUNC = 145,
    // The debug file lists member procedures, typedefs and nested types.
    DBG_FLAG_NESTED_MEMBERS = 4,
    // Bits in the attributes of a parent-class record, tested one by one by ST_NextParentClassSym.
    PARENT_INDIRECT = 8,
    PARENT_HIDDEN = 16,
    LOAD_PERMANENT = 1,
};

_ST_Sym *array_end(const STDbg *dbg)
{
    return dbg->syms + dbg->symsCount;
}

// The record after s, null past the array.
_ST_Sym *next_record(const _ST_Sym *s)
{
    // Null in gives null out, so calls can be chained on a lookup that may have failed.
    STDbg *dbg = s ? s->dbg : nullptr;
    if (!dbg || !dbg->syms || s < dbg->syms || s + 1 >= array_end(dbg))
        return nullptr;
    return const_cast<_ST_Sym *>(s + 1);
}

// The record after s's scope, null unless it lies after s inside the array.
_ST_Sym *after_scope(const _ST_Sym *s)
{
    if (!s || !s->dbg)
        return nullptr;
    _ST_Sym *a = ST_SymAfterScopeChecked(s->dbg, s);
    return a && a < array_end(s->dbg) ? a : nullptr;
}

// Basic type of a symbol's type: its Type-Info entry, second byte.
int32_t bt_from_sym_type(const _ST_Sym *s)
{
    const int32_t *ti = s ? ST_AuxOfKindFromIAux(s->dbg, s->index, AT_TYPE_INFO) : nullptr;
    // The top bit of that byte is not part of the type: an entry 0x9A00 gives 0x1A. The answer -1
    // for a missing entry equals no 7-bit value.
    return ti ? static_cast<int32_t>((static_cast<uint32_t>(*ti) >> 8) & 0x7F) : -1;
}

// The symbol defining a symbol's type: the Isym entry after its Type-Info.
_ST_Sym *type_sym_from_sym_aux(const _ST_Sym *s)
{
    if (!s || s->index < 0 || !s->dbg)
        return nullptr;
    const int32_t *isym = ST_AuxOfKindFromIAux(s->dbg, s->index + 1, AT_ISYM);
    // The index comes from the file, so it is checked against the symbol count before it is used.
    if (!isym || *isym < 0 || *isym >= s->dbg->symsCount)
        return nullptr;
    return &s->dbg->syms[*isym];
}

// Begin and End of an enumeration differ in st alone, so both helpers have to test it.
bool is_enum_begin(const _ST_Sym *s)
{
    return s->sc == SC_INFO && s->st == ST_BLOCK && s->stm == STM_ENUM;
}

bool is_enum_end(const _ST_Sym *s)
{
    return s->sc == SC_INFO && s->st == ST_END && s->stm == STM_ENUM;
}

bool names_equal(const char *a, const char *b, bool ci)
{
    return ci ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

bool begins_with(const char *text, const char *prefix, bool ci)
{
    const size_t n = strlen(prefix);
    return ci ? strncasecmp(text, prefix, n) == 0 : strncmp(text, prefix, n) == 0;
}

_ST_Sym *finish(ST_StructSearch *ss)
{
    // A null cursor marks the search as over, and further calls answer null until it is started
    // anew.
    ss->cursor = nullptr;
    return nullptr;
}

bool inside(const ST_StructSearch *ss, const _ST_Sym *s)
{
    // Both ends are excluded: neither the Begin nor the End of the type counts as inside.
    return s && s > ss->structSym && s < ss->endSym;
}

// The definition that replaces an incomplete declaration, else sym itself.
const _ST_Sym *definition_of(const _ST_Sym *sym)
{
    if (!sym || !ST_IsTypeSym(sym) || ST_IsCompleteTypeSym(sym))
        return sym;
    const ST_Type *type = ST_DnmTypeFromSym(sym);
    _ST_Sym *def = type ? ST_SymFromType(type) : nullptr;
    // Without a definition the incomplete symbol is used as it is.
    return def ? def : sym;
}

// Selector handling of step 2 (cursor on a Variant-Number or -Range):
// where the walk goes on, or null with the search over.
_ST_Sym *through_selectors(ST_StructSearch *ss, _ST_Sym *s)
{
    while (inside(ss, s)) {
        if (s->st == ST_VARIANT_NUMBER) {
            // With all variants wanted no tag value is needed, and the walk enters the next
            // alternative whatever its selectors say.
            if (ss->allVariants)
                return ST_FirstMemberOfNextVBlockSym(ss, s);
            if (ss->tagState != 1) {
                ST_Warning("[ST_NextMemberSym]: Did not get tag variant!");
                return nullptr;
            }
            // Selectors 1 and 3 to 5 may stand before one block. With tag value 4 the number 1
            // fails and the walk moves on to the range, which matches and leads to the first
            // record of the block.
            if (ST_EnumValFromSym(s) == ss->tagValue)
                return ST_FirstMemberOfNextVBlockSym(ss, s);
            s = next_record(s);
        } else if (s->st == ST_VARIANT_RANGE) {
            // A range takes two records: its own holds the low value, the number right after it
            // the high one.
            _ST_Sym *high = next_record(s);
            if (!high || high >= ss->endSym || high->st != ST_VARIANT_NUMBER) {
                ST_Warning("[ST_NextMemberSym]: stVRange not followed by stVNumber");
                return nullptr;
            }
            if (ss->allVariants)
                return ST_FirstMemberOfNextVBlockSym(ss, s);
            if (ss->tagState != 1) {
                ST_Warning("[ST_NextMemberSym]: Did not get tag variant!");
                return nullptr;
            }
            if (ST_EnumValFromSym(s) <= ss->tagValue && ss->tagValue <= ST_EnumValFromSym(high))
                return ST_FirstMemberOfNextVBlockSym(ss, s);
            // Continues behind the high record, which belongs to the range just refused.
            s = next_record(high);
        } else if (s->st == ST_VARIANT_BEGIN) {
            // An alternative not selected.
            s = after_scope(s);
        } else {
            return s;
        }
    }
    return s;
}

// Step 2: where the walk goes from the record at the cursor.
_ST_Sym *advance(ST_StructSearch *ss, _ST_Sym *c)
{
    const int32_t lc = ST_LanguageFromDbg(c->dbg);
    // Goes into the type at the start of a walk; after_scope would jump over its whole body.
    if (c == ss->structSym && (c->st == ST_BLOCK || c->st == ST_VARIANT_BEGIN || c->st == ST_COMMON))
        return next_record(c);
    // Enters a nested enumeration so that its enumerators are handed out too. This stands before
    // the ST_END case because the End of the enumeration also matches here and must not end the
    // walk.
    if (c->sc == SC_INFO && c->stm == STM_ENUM && ss->includeNested)
        return next_record(c);
    switch (c->st) {
    case ST_END:
        return nullptr;
    case ST_VARIANT_NUMBER:
    case ST_VARIANT_RANGE:
        return through_selectors(ss, c);
    default:
        break;
    }
    if (lc == LC_CPP && ss->allVariants && c->st == ST_VARIANT_BEGIN)
        return next_record(c);
    // After the last alternative come the End records of the union that holds them. They are
    // passed over, as ST_END would otherwise stop the walk before the members that follow.
    if (lc == LC_CPP && ss->allVariants && c->st == ST_VARIANT_END) {
        _ST_Sym *s = next_record(c);
        while (s && s < ss->endSym && s->st == ST_END)
            s = next_record(s);
        return s;
    }
    if (lc == LC_CPP && c->st == ST_VARIANT_TAG) {
        _ST_Sym *v = ST_VariantSymFromVMemberSym(c, ss->tagValue, ss->allVariants);
        // The alternatives must lie ahead: a union defined earlier would
        // lead the walk back over records it has handed out.
        if (v && v > c && v < ss->endSym && v->st == ST_VARIANT_BEGIN) {
            // With one alternative wanted, the search is cut short at the end of that alternative,
            // so its siblings are not reached. The end is just ever moved nearer.
            if (!ss->allVariants) {
                _ST_Sym *after = ST_SymAfterScopeChecked(v->dbg, v);
                if (!after)
                    return nullptr;
                if (after < ss->endSym)
                    ss->endSym = after;
            }
            return next_record(v);
        }
        // No usable alternative was found ahead, so the walk goes on with the record behind the
        // tag.
        return next_record(c);
    }
    if (c->st == ST_VARIANT_BEGIN)
        return through_selectors(ss, after_scope(c));
    if (c->st == ST_VARIANT_END) {
        if (ss->allVariants)
            return next_record(c);
        // Outside Ada the end of the selected alternative is the end of the walk.
        if (lc != LC_ADA)
            return nullptr;
        // The selected alternative is over: skip the others.
        _ST_Sym *s = next_record(c);
        // Each round passes the selectors of one remaining alternative and then its block; what
        // follows the variant part comes out at the end.
        while (inside(ss, s) && (s->st == ST_VARIANT_NUMBER || s->st == ST_VARIANT_RANGE)) {
            while (inside(ss, s) && s->st != ST_VARIANT_BEGIN)
                s = next_record(s);
            if (!inside(ss, s))
                return nullptr;
            s = after_scope(s);
        }
        return s;
    }
    // An ordinary record is left through its scope, so the contents of a nested type are not taken
    // for members of this one.
    return after_scope(c);
}

// Step 4: a tag reached with one alternative wanted is evaluated in the
// variable the search was started from.
void evaluate_tag(ST_StructSearch *ss, _ST_Sym *tag)
{
    // Set even when all variants are wanted, because ST_NextVariantRange refuses to work before a
    // tag has been met.
    ss->variantSeen = 1;
    if (ss->allVariants)
        return;
    ST_Var tagVar;
    memset(&tagVar, 0, sizeof tagVar);
    int64_t value = 0;
    // Builds a variable for the tag, reads it and converts it to an integer; any failing step
    // leads to the fallback below. A search started from a symbol has no structVar and takes the
    // fallback directly.
    if (ss->structVar && STClient_VariantTagVar(&tagVar, ss->structVar, tag) == 0 &&
        STClient_VarValue(&tagVar) == 0 && ST_Int64ValueFromVar(&value, &tagVar) == 0) {
        ss->tagState = 1;
        ss->tagValue = value;
        return;
    }
    // State 2 means that the value could not be had. The search then switches to all variants, so
    // the members are still listed, and stays so until the option is set again or the search
    // restarted.
    ss->tagState = 2;
    if (!STConfig_GetOption(OPT_NO_TAG_VARIANT_WARNING))
        ST_Warning("[ST_NextMemberSym]: Could not determine tag variant!");
    ss->allVariants = 1;
}

enum class Decision { HandOut, Skip };

// Step 5.
Decision decide(const ST_StructSearch *ss, const _ST_Sym *s)
{
    switch (s->st) {
    case ST_EXTERN:
    case ST_STATIC:
        ST_Warning("[ST_NextMemberSym]: unexpected global or static sym");
        return Decision::HandOut;
    case ST_VARIANT_TAG:
    case ST_MEMBER:
    case ST_VFT:
    case ST_FIELD_OFFSET:
    case ST_TEMPLATE_TYPE:
    case ST_TEMPLATE_VALUE:
    case ST_CONSTANT:
    case ST_TEMPLATE_TEMPLATE:
    case ST_DOUBLE_CONSTANT:
        return Decision::HandOut;
    case ST_STATIC_FIELD:
        return ss->includeStaticFields ? Decision::HandOut : Decision::Skip;
    // Parent classes have their own walk, ST_NextParentClassSym.
    case ST_PARENT_CLASS:
        return Decision::Skip;
    default:
        break;
    }
    // What remains is either a nested member or a structural record such as a selector or an End.
    // Without this file flag neither is handed out, even if includeNested is set.
    if (!ST_DbgHasFlag(s->dbg, DBG_FLAG_NESTED_MEMBERS))
        return Decision::Skip;
    const bool nested = s->st == ST_PROC || s->st == ST_TYPEDEF ||
                        (s->st == ST_PROC_DECL && STConfig_GetOption(OPT_FIX_PURE_ABSTRACT_FUNC)) ||
                        (s->st == ST_BLOCK && ST_IsAggregateOrEnumStm(s->stm));
    return nested && ss->includeNested ? Decision::HandOut : Decision::Skip;
}

// The parent-class walk's step: into the aggregate from its Begin, else over
// the current record's scope; null at the End.
_ST_Sym *step_plain(ST_StructSearch *ss)
{
    _ST_Sym *c = ss->cursor;
    if (!c)
        return nullptr;
    _ST_Sym *n = c == ss->structSym && c->st == ST_BLOCK ? next_record(c) : after_scope(c);
    if (!n || n >= ss->endSym)
        return finish(ss);
    ss->cursor = n;
    return n;
}

}  // namespace

int32_t *ST_AuxOfKindFromIAux(STDbg *dbg, int32_t iAux, int32_t kind)
{
    if (!dbg || iAux < 0 || STDbg_AuxKindFromIAux(dbg, iAux) != kind)
        return nullptr;
    return STDbg_AuxFromIAux(dbg, iAux, kind);
}

// Answers 0 when the search is ready, 1 when there is nothing to search and -1 for an unsuitable
// symbol or one whose End cannot be found. Symbols are taken as given here; replacing an
// incomplete declaration is left to the callers.
int32_t ST_StartStructSearchFromSym_Doit(ST_StructSearch *ss, const _ST_Sym *sym, int32_t acceptEnum,
                                         int32_t acceptVariant)
{
    if (!ss)
        return 1;
    // Clearing comes first, so after a failed start the cursor is null and the next functions hand
    // out nothing.
    memset(ss, 0, sizeof *ss);
    ss->includeStaticFields = 1;
    ss->allVariants = 1;
    ss->spareFlag = 1;
    if (!sym)
        return 1;
    const bool aggregate = sym->st == ST_BLOCK && ST_IsAggregateStm(sym->stm);
    const bool isEnum = sym->st == ST_BLOCK && sym->stm == STM_ENUM;
    const bool accepted = aggregate || (acceptEnum && isEnum) || sym->st == ST_COMMON ||
                          (acceptVariant && sym->st == ST_VARIANT_BEGIN) ||
                          (sym->st == ST_TYPEDEF && sym->stm == ST_STM_TYPEDEF) ||
                          (sym->st == ST_NAMESPACE && sym->stm == STM_NAMESPACE);
    // Enumerations and variant blocks are refused without a message, as callers may exclude them
    // by the accept arguments; other kinds are reported as errors.
    if (!accepted) {
        if (isEnum || sym->st == ST_VARIANT_BEGIN)
            return 1;
        ST_Error("[ST_StartStructSearchFromSym_Doit]: bad sym");
        return -1;
    }
    // A typedef is its own End: its search hands out nothing.
    _ST_Sym *end = !sym->dbg ? nullptr
                   : sym->st == ST_TYPEDEF ? const_cast<_ST_Sym *>(sym)
                                           : ST_ScopeEndSymChecked(sym->dbg, sym);
    if (!end)
        return -1;
    // The cursor starts on the Begin itself, and the first step moves inside.
    ss->endSym = end;
    ss->cursor = ss->structSym = const_cast<_ST_Sym *>(sym);
    ss->caseInsensitive = ST_IsCaseSensitiveLanguage(ST_LanguageFromDbg(sym->dbg)) ? 0 : 1;
    return 0;
}

// Accepts a variant block but not an enumeration; ST_StartStructOrEnumSearchFromSym does the
// reverse.
int32_t ST_StartStructSearchFromSym(ST_StructSearch *ss, const _ST_Sym *sym)
{
    return ST_StartStructSearchFromSym_Doit(ss, definition_of(sym), 0, 1);
}

int32_t ST_StartStructOrEnumSearchFromSym(ST_StructSearch *ss, const _ST_Sym *sym)
{
    return ST_StartStructSearchFromSym_Doit(ss, definition_of(sym), 1, 0);
}

int32_t ST_StartStructSearchFromVar(ST_StructSearch *ss, ST_Var *var)
{
    const _ST_Sym *sym = ST_UserTypeSymFromVar(var);
    // With this option on, the type is taken from the variable after its typedef has been
    // expanded. If that yields no symbol, the first one is kept.
    if (var && STConfig_GetOption(OPT_FIX_KEEP_TYPEDEF)) {
        ST_Var expanded;
        if (ST_ExpandTypedefOfVar(var, &expanded, 0) == 0)
            if (const _ST_Sym *s = ST_UserTypeSymFromVar(&expanded))
                sym = s;
    }
    const int32_t rc = ST_StartStructSearchFromSym(ss, sym);
    if (rc == 0) {
        // The search keeps the pointer and reads the tag through it later, so var must outlive the
        // search. To get one alternative, call ST_SetStructSearchAllVariants with 0 after this.
        ss->structVar = var;
        ss->allVariants = 1;
    }
    return rc;
}

// Unlike ST_StartStructSearchFromVar, this expands no typedef, but it accepts enumerations.
int32_t ST_StartStructOrEnumSearchFromVar(ST_StructSearch *ss, ST_Var *var)
{
    const int32_t rc = ST_StartStructOrEnumSearchFromSym(ss, ST_UserTypeSymFromVar(var));
    if (rc == 0) {
        ss->structVar = var;
        ss->allVariants = 1;
    }
    return rc;
}

// With flag 0 the walk follows the one alternative that matches the tag value. The change applies
// from the next step on, so it should be made before the tag is reached.
int32_t ST_SetStructSearchAllVariants(ST_StructSearch *ss, int32_t flag)
{
    if (ss)
        ss->allVariants = flag ? 1 : 0;
    return 0;
}

int32_t ST_SetStructSearchIncludeNested(ST_StructSearch *ss, int32_t includeNested, int32_t spare)
{
    if (ss) {
        ss->includeNested = includeNested ? 1 : 0;
        ss->spareFlag = spare ? 1 : 0;
    }
    return 0;
}

int32_t ST_SetStructSearchIncludeStaticFields(ST_StructSearch *ss, int32_t flag)
{
    // Affects ST_NextMemberSym and what is built on it; the static-field walks do not look at this
    // flag.
    if (ss)
        ss->includeStaticFields = flag ? 1 : 0;
    return 0;
}

_ST_Sym *ST_NextMemberSym(ST_StructSearch *ss)
{
    if (!ss || !ss->cursor)
        return nullptr;
    for (;;) {
        _ST_Sym *c = ss->cursor;
        if (!c || !ss->endSym || c >= ss->endSym)
            return finish(ss);
        _ST_Sym *n = advance(ss, c);
        // Every step moves forward: a file whose skip indexes lead back ends
        // the search here.
        if (!n || n <= c || n >= ss->endSym)
            return finish(ss);
        // The cursor moves before the decision, so skipped records are left behind and the loop
        // makes progress.
        ss->cursor = n;
        // The tag is evaluated as soon as it is reached, because the next step needs its value to
        // choose an alternative. The tag itself is then handed out like a member.
        if (n->st == ST_VARIANT_TAG)
            evaluate_tag(ss, n);
        if (decide(ss, n) == Decision::HandOut)
            return n;
    }
}

_ST_Sym *ST_NextMemberSym2(ST_StructSearch *ss)
{
    return ST_NextMemberSym(ss);
}

// Hands out the parents one per call, leaving out indirect ones if skipIndirect is set and hidden
// ones unless includeHidden is set.
_ST_Sym *ST_NextParentClassSym(ST_StructSearch *ss, int32_t skipIndirect, int32_t includeHidden)
{
    if (!ss)
        return nullptr;
    while (_ST_Sym *s = step_plain(ss)) {
        if (s->st != ST_PARENT_CLASS)
            continue;
        if (skipIndirect && (s->attributes & PARENT_INDIRECT))
            continue;
        if (includeHidden || !(s->attributes & PARENT_HIDDEN))
            return s;
    }
    return nullptr;
}

_ST_Sym *ST_NextStaticFieldOrProcSym(ST_StructSearch *ss)
{
    if (!ss)
        return nullptr;
    while (_ST_Sym *s = step_plain(ss))
        if (s->st == ST_STATIC_FIELD || s->st == ST_PROC)
            return s;
    return nullptr;
}

_ST_Sym *ST_NextStaticFieldSym(ST_StructSearch *ss)
{
    if (!ss)
        return nullptr;
    while (_ST_Sym *s = step_plain(ss))
        if (s->st == ST_STATIC_FIELD)
            return s;
    return nullptr;
}

_ST_Sym *ST_NextAnonymousMemberSym(ST_StructSearch *ss)
{
    while (_ST_Sym *s = ST_NextMemberSym(ss))
        if (s->useName == 0)
            return s;
    return nullptr;
}

// Looks from the current cursor onwards, not from the start of the type. A null name answers the
// next member, whatever it is called.
_ST_Sym *ST_MemberSymFromName(ST_StructSearch *ss, const char *name, int32_t allowPrefix)
{
    if (!ss || !ss->structSym)
        return nullptr;
    const bool cpp = ST_LanguageFromDbg(ss->structSym->dbg) == LC_CPP;
    // The unqualified part starts at another place in the string than the name itself exactly when
    // a qualifier stands before it.
    const bool qualified = cpp && name && ST_UnqualifiedNameFromName(name) != name;
    const bool ci = ss->caseInsensitive != 0;
    bool prefixOpen = allowPrefix && STConfig_GetOption(OPT_FIX_CLASS_NAME_SEARCH);
    _ST_Sym *candidate = nullptr;
    while (_ST_Sym *m = ST_NextMemberSym(ss)) {
        if (!name)
            return m;
        const char *memberName = ST_UseNameFromSym(m);
        // An exact match wins at once, even over a prefix candidate found earlier.
        if (names_equal(memberName, name, ci))
            return m;
        // A procedure that was optimized away can be found by its exact name but not by a prefix.
        if (!prefixOpen || (m->st == ST_PROC && m->sc == SC_OPTIMIZED_AWAY))
            continue;
        // A plain name is compared with the plain part of the member's name, or the member's
        // qualifier would hide the match.
        if (cpp && !qualified)
            memberName = ST_UnqualifiedNameFromName(memberName);
        if (!begins_with(memberName, name, ci))
            continue;
        if (candidate) {
            // Two members begin with the name: neither is meant.
            candidate = nullptr;
            // Closes the prefix search for good, so a third match cannot become the candidate
            // again. The walk still goes on for an exact match.
            prefixOpen = false;
        } else {
            candidate = m;
        }
    }
    return candidate;
}

// Skips the run of selectors from the given one up to the Begin of their block and answers the
// record after it. Anything else behind the selectors is an error and gives null.
_ST_Sym *ST_FirstMemberOfNextVBlockSym(ST_StructSearch *ss, const _ST_Sym *selector)
{
    if (!ss)
        return nullptr;
    _ST_Sym *s = const_cast<_ST_Sym *>(selector);
    while (s && s < ss->endSym && (s->st == ST_VARIANT_NUMBER || s->st == ST_VARIANT_RANGE))
        s = next_record(s);
    if (s && s < ss->endSym && s->st == ST_VARIANT_BEGIN)
        return next_record(s);
    ST_Error("[ST_FirstMemberOfNextVBlockSym]");
    return nullptr;
}

_ST_Sym *ST_VariantSymFromVMemberSym(const _ST_Sym *tag, int64_t tagValue, int32_t allVariants)
{
    // The record after the tag is a member whose type is a union, and the alternatives are listed
    // inside the definition of that union.
    _ST_Sym *u = next_record(tag);
    if (!u)
        return nullptr;
    if (bt_from_sym_type(u) != BT_UNION)
        ST_Error("[ST_VariantSymFromVMemberSym]: VariantTransition - no union");
    _ST_Sym *d = type_sym_from_sym_aux(u);
    _ST_Sym *v = next_record(d);
    while (v && v->st == ST_NIL)
        v = next_record(v);
    // With all variants wanted, the first alternative is where the walk enters.
    if (!v || allVariants)
        return v;
    while (v && v->st != ST_END) {
        _ST_Sym *e = ST_ScopeEndSymChecked(v->dbg, v);
        if (v->st != ST_VARIANT_BEGIN)
            ST_Error("[ST_NextMemberSym]: VariantTransition - no vblock");
        if (!e || e <= v)
            return nullptr;
        // The enumeration listing the alternative's tag values.
        _ST_Sym *w = nullptr;
        // The enumeration may be the last thing in the alternative. Its End then leads straight to
        // its Begin by index, without a scan.
        const _ST_Sym *last = e - 1;
        if (last > v && is_enum_end(last)) {
            const int32_t iBegin = last->index;
            // The index is used just if it falls between the alternative's Begin and the End
            // record it came from.
            if (iBegin > v - v->dbg->syms && iBegin < last - v->dbg->syms)
                w = &v->dbg->syms[iBegin];
        } else {
            for (w = next_record(v); w && w < e && !is_enum_begin(w);) {
                if (w->st == ST_VARIANT_TAG) {
                    // Over the nested variant part: past its union's definition.
                    _ST_Sym *nu = next_record(w);
                    if (nu && bt_from_sym_type(nu) != BT_UNION)
                        ST_Error("[ST_VariantSymFromVMemberSym]: VariantTransition - no union");
                    _ST_Sym *nd = type_sym_from_sym_aux(nu);
                    _ST_Sym *past = nd && nd > w ? after_scope(nd) : nullptr;
                    // A union defined before this point would lead the scan backwards, so it then
                    // moves on by a single record.
                    w = past ? past : next_record(w);
                } else {
                    w = after_scope(w);
                }
            }
        }
        if (w && w < e && is_enum_begin(w)) {
            // If the first alternative lists 1 and 2 and the second lists 5, tag value 5 passes
            // over the first and answers the second.
            for (_ST_Sym *x = next_record(w); x && x < e && x->st == ST_MEMBER && x->stm == STM_ENUMVAL;
                 x = next_record(x))
                if (ST_EnumValFromSym(x) == tagValue)
                    return v;
        }
        v = after_scope(v);
    }
    // No alternative lists the value; advance then continues behind the tag.
    return nullptr;
}

// Gives the selectors before a block one by one. The result is 0 for a range delivered, 1 when the
// block's Begin is reached and -1 at the end or on an error. Selectors 1 and 3 to 5 give 1 to 1,
// then 3 to 5, then the result 1.
int32_t ST_NextVariantRange(ST_StructSearch *ss, ST_VariantRange *range)
{
    if (!ss || !range)
        return -1;
    range->kind = -1;
    range->low = range->high = 0;
    if (!ss->variantSeen) {
        ST_Error("[ST_NextVariantRange]: variant tag was not already encountered");
        ss->cursor = nullptr;
        return -1;
    }
    _ST_Sym *s = ss->cursor ? next_record(ss->cursor) : nullptr;
    if (!s || !ss->endSym || s >= ss->endSym) {
        ss->cursor = nullptr;
        return -1;
    }
    if (s->st == ST_VARIANT_NUMBER) {
        range->low = range->high = ST_EnumValFromSym(s);
        ss->cursor = s;
        return 0;
    }
    if (s->st == ST_VARIANT_RANGE) {
        _ST_Sym *high = next_record(s);
        if (!high || high >= ss->endSym || high->st != ST_VARIANT_NUMBER) {
            ST_Warning("[ST_NextVariantRange]: stVRange not followed by stVNumber");
            ss->cursor = nullptr;
            return -1;
        }
        range->low = ST_EnumValFromSym(s);
        range->high = ST_EnumValFromSym(high);
        // Rests on the high record, so the next call does not deliver it again as a single number.
        ss->cursor = high;
        return 0;
    }
    if (s->st == ST_VARIANT_BEGIN) {
        // The cursor stays on the Begin, which is the kind of record that
        // ST_StartVariantBlockSearch takes.
        ss->cursor = s;
        return 1;
    }
    ss->cursor = nullptr;
    return -1;
}

// Starts a separate search over one variant block. On the way out *sym holds the End of the block,
// from which the caller can go on to what follows.
int32_t ST_StartVariantBlockSearch(ST_StructSearch *ss, _ST_Sym **sym)
{
    if (!ss)
        return 1;
    _ST_Sym *s = sym ? *sym : nullptr;
    if (!s || s->st != ST_VARIANT_BEGIN) {
        memset(ss, 0, sizeof *ss);
        return 1;
    }
    // The new search has no variable, so a nested tag cannot be evaluated in it and leads to all
    // variants.
    const int32_t rc = ST_StartStructSearchFromSym_Doit(ss, s, 0, 1);
    if (_ST_Sym *end = ST_ScopeEndSymChecked(s->dbg, s))
        *sym = end;
    return rc;
}

int32_t ST_IsClassSubobjectSym(const _ST_Sym *sym)
{
    if (!sym)
        return 0;
    const int32_t style = ST_MangleStyleFromSym(sym);
    // For mangle styles 2 to 6 the answer is 0 whatever the name is; for others the mangled name
    // must begin with the six characters compared below.
    if (style >= 2 && style <= 6)
        return 0;
    return strncmp(ST_MangledNameFromSym(sym), "__SO__", 6) == 0 ? 1 : 0;
}

char *ST_ClassNameFromSubobjectSym(const _ST_Sym *sym)
{
    const char *name = sym ? ST_UseNameFromSym(sym) : "";
    const size_t n = strlen(name);
    // Drops the last six characters: a name of nine keeps its first three, and one of six or fewer
    // becomes empty. The caller frees the copy with gen_free_hook.
    return gen_strndup(name, n > 6 ? n - 6 : 0);
}

// Answers the class that a parent record refers to. With replaceSubobject, a subobject symbol is
// exchanged for the full class found by name; wherever that lookup fails, the subobject symbol
// itself is answered.
_ST_Sym *ST_ClassSymFromParentSym(const _ST_Sym *parent, int32_t replaceSubobject, int32_t tableSet,
                                  int32_t loadType)
{
    if (!parent)
        return nullptr;
    if (parent->st != ST_PARENT_CLASS &&
        !(parent->st == ST_FIELD_OFFSET && ST_LanguageFromDbg(parent->dbg) == LC_ADA)) {
        ST_Error("[ST_ClassSymFromParentSym] bad sym");
        return nullptr;
    }
    _ST_Sym *cls = type_sym_from_sym_aux(parent);
    if (!cls || !replaceSubobject || !ST_IsClassSubobjectSym(cls))
        return cls;
    STDnm *dnm = cls->dbg ? cls->dbg->dnm : nullptr;
    if (!dnm)
        return cls;
    char *name = ST_ClassNameFromSubobjectSym(cls);
    const int32_t ci = ST_IsCaseSensitiveLanguage(ST_LanguageFromDbg(cls->dbg)) ? 0 : 1;
    // The name is matched by the case rules of the language of the subobject's file.
    ST_Type *type = STDnm_TypeFromUseName(dnm, name, ci, STM_CLASS, STM_STRUCT, STM_LAMBDA);
    gen_free_hook(name);
    _ST_Sym *def = type ? ST_SymFromTypeWithLoad(type, tableSet, loadType) : nullptr;
    return def ? def : cls;
}

_ST_Sym *ST_ClassSymFromParentSymDefaultLoad(const _ST_Sym *parent, int32_t replaceSubobject)
{
    return ST_ClassSymFromParentSym(parent, replaceSubobject, 0, LOAD_PERMANENT);
}

// Answers the parent record, not the class, and does so when the type has no data members of its
// own, static fields aside, and exactly one parent.
_ST_Sym *ST_SoleParentClassSymOfEmptyStruct(const _ST_Sym *sym)
{
    if (!sym || sym->st != ST_BLOCK ||
        (sym->stm != STM_STRUCT && sym->stm != STM_CLASS && sym->stm != STM_LAMBDA))
        return nullptr;
    ST_StructSearch ss;
    if (ST_StartStructSearchFromSym_Doit(&ss, sym, 0, 1) != 0)
        return nullptr;
    while (_ST_Sym *m = ST_NextMemberSym(&ss))
        if (m->st != ST_STATIC_FIELD && ST_IsDataMemberSt(m->st))
            return nullptr;
    // The member walk has used up the search, so the parents need a new one.
    if (ST_StartStructSearchFromSym_Doit(&ss, sym, 0, 1) != 0)
        return nullptr;
    _ST_Sym *first = ST_NextParentClassSym(&ss, 0, 1);
    // Indirect and hidden parents count as well, so a second parent of any kind gives null.
    if (!first || ST_NextParentClassSym(&ss, 0, 1))
        return nullptr;
    return first;
}

_ST_Sym *ST_MemberSymFromStructAndName(const _ST_Sym *sym, const char *name)
{
    ST_StructSearch ss;
    if (!name || ST_StartStructOrEnumSearchFromSym(&ss, sym) != 0)
        return nullptr;
    // The prefix search is off: the name has to match in full, by the case rules of the language.
    return ST_MemberSymFromName(&ss, name, 0);
}

_ST_Sym *STDbg_MemberSymFromClassNameAndMemberName(STDbg *dbg, const char *className, const char *memberName)
{
    if (!dbg || !dbg->syms || !className || !memberName)
        return nullptr;
    const bool ci = !ST_IsCaseSensitiveLanguage(ST_LanguageFromDbg(dbg));
    for (int32_t i = 0; i < dbg->symsCount; ++i) {
        _ST_Sym *s = &dbg->syms[i];
        // The first type with a matching name decides. If it lacks the member the answer is null,
        // and later types of the same name are not tried.
        if (s->st == ST_BLOCK && ST_IsAggregateOrEnumStm(s->stm) && names_equal(ST_UseNameFromSym(s), className, ci))
            return ST_MemberSymFromStructAndName(s, memberName);
    }
    return nullptr;
}
