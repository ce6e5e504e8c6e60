/*
 * Answers questions about C++ procedures, classes and lambdas from names, flag bits and symbol
 * records. The name scanners share Nesting, which tracks open brackets so that a "::" inside
 * template arguments or parameters does not count as a separator. Where a debug file is new
 * enough, its flags or symbol kinds decide; older files are judged by their names. The tests on
 * procedures and link labels fetch a name with its mangle style and pass both to the style-aware
 * helpers. The class around a procedure or symbol is found by taking the qualifier of its name and
 * looking that up in ever wider places.
 */
#include "symtab/core/stcppspecial.h"

#include <strings.h>

#include <cstring>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stdnmtypes.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/symbols/stcppname.h"
#include "symtab/symbols/stdloload.h"
#include "symtab/symbols/stmember.h"
#include "symtab/symbols/stscopewalk.h"
#include "symtab/symbols/stsymname.h"
#include "symtab/symbols/stvar.h"
#include "symtab/symbols/stvarcodes.h"
#include "symtab/symbols/stvartype.h"

using namespace stv;

namespace {

// The two version numbers are the first file versions whose own records answer the question: from
// 23 a flag bit marks member procedures, and from 40 a symbol kind marks lambda classes.
// MAX_NESTING is the size of the closer stack in Nesting.
enum : int32_t {
    LAMBDA_CLASS_VERSION = 40,
    MEMBER_FLAG_VERSION = 23,
    PROC_FLAG_MEMBER = 128,
    MAX_NESTING = 256,
    TQ_TEMPLATE = 11,
};


bool is_opener(char c)
{
    return c == '<' || c == '(' || c == '[';
}

// Expects one of the three openers; anything but '<' and '(' yields ']'.
char closer_of(char c)
{
    return c == '<' ? '>' : c == '(' ? ')' : ']';
}

bool is_closer(char c)
{
    return c == '>' || c == ')' || c == ']';
}

// Group nesting of a scan: a stack of the expected closers, bounded.
struct Nesting {
    char expected[MAX_NESTING];
    int32_t depth = 0;
    bool broken = false;

    // An opener pushes the closer it needs, and that closer pops it. In "(a->b)" the '>' does not
    // match the expected ')' and is passed over, and the final ')' brings the depth back to 0. A
    // wrong ')' or ']', one with nothing open, or a 257th open group sets broken, which is not
    // cleared again. A '>' at depth 0 has no effect.
    void feed(char c)
    {
        if (is_opener(c)) {
            if (depth == MAX_NESTING)
                broken = true;
            else
                expected[depth++] = closer_of(c);
        } else if (is_closer(c) && depth > 0) {
            if (expected[depth - 1] == c)
                --depth;
            else if (c != '>')  // a stray '>' (operator->) is text
                broken = true;
        } else if ((c == ')' || c == ']') && depth == 0) {
            broken = true;
        }
    }
};

// The end of the balanced group opening at p (just after its closer), or
// null when it does not close.
const char *group_end(const char *p)
{
    // The caller makes sure that p stands on an opener; on any other character the depth is 0 at
    // once and p + 1 comes back. For "(int) x" the result points at the blank after the ')'.
    Nesting n;
    for (const char *q = p; *q; ++q) {
        n.feed(*q);
        if (n.broken)
            return nullptr;
        if (n.depth == 0)
            return q + 1;
    }
    return nullptr;
}

const char *skip_blanks(const char *p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// "[lambda", blanks, (group), blanks, (instance...) and "]" at the end.
bool is_lambda_component(const char *p)
{
    // For "[lambda (int) (instance 1)]" the scan steps over the 7 characters of "[lambda", then
    // the group "(int)", then the group that starts with "(instance", and must end on "]" followed
    // by the terminator. Any text after the bracket, such as "::operator ()", makes it fail, so a
    // member of the lambda is not taken for its class.
    if (strncmp(p, "[lambda", 7) != 0)
        return false;
    const char *q = skip_blanks(p + 7);
    if (*q != '(' || !(q = group_end(q)))
        return false;
    q = skip_blanks(q);
    if (strncmp(q, "(instance", 9) != 0 || !(q = group_end(q)))
        return false;
    return q[0] == ']' && q[1] == '\0';
}

// Sets the style even for a null procedure, which lets the callers below pass an uninitialised
// variable.
const char *cpp_mangled_name_of(const ST_Proc *proc, int32_t *style)
{
    *style = 0;
    return proc ? ST_CppNameFromProc(proc, 0, style) : nullptr;
}

bool names_equal(const char *a, const char *b, bool ci)
{
    return ci ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

bool is_type_or_namespace(const _ST_Sym *s)
{
    return ST_IsTypeSym(s) || (s->st == ST_NAMESPACE && s->stm == STM_NAMESPACE);
}

}  // namespace

const char *ST_UnqualifiedNameFromName(const char *name)
{
    if (!name)
        return nullptr;
    // Starts at the whole name, which is the answer when no separator turns up. For
    // "A::B<C::D>::f(x::y)" it moves to "B" and then to "f", and the separators inside the groups
    // are passed over. The result points into the caller's text. When the nesting breaks, the scan
    // stops and the last position found stands.
    const char *after = name;
    Nesting n;
    for (const char *p = name; *p && !n.broken; ++p) {
        if (n.depth == 0 && p[0] == ':' && p[1] == ':') {
            after = p + 2;
            // Steps over the second colon, so that it cannot start another separator with a third
            // one.
            ++p;
            continue;
        }
        n.feed(*p);
    }
    return after;
}

char *ST_ProcBaseNameFromName(const char *name, int32_t unqualified)
{
    if (!name)
        return gen_strdup("");
    // Without a ')' or without its matching '(' the cut stays at the end, and no parameter list is
    // removed.
    const char *cut = name + strlen(name);
    if (const char *close = strrchr(name, ')')) {
        // Back to the '(' that matches the last ')'.
        int64_t depth = 0;
        // Walks backwards and counts, because the parameters can hold brackets of their own. In
        // "A::f(int (*)(B))" the depth returns to 0 at the '(' after "f", which leaves "A::f", or
        // "f" when unqualified is set. Text after the last ')', such as " const", goes too.
        for (const char *p = close; p >= name; --p) {
            if (*p == ')')
                ++depth;
            else if (*p == '(' && --depth == 0) {
                cut = p;
                break;
            }
        }
    }
    const char *start = name;
    if (unqualified)
        for (const char *p = name; p < cut; ++p)
            if (*p == ':')
                start = p + 1;
    return gen_strndup(start, cut - start);
}

int32_t ST_IsLambdaClassName(const char *name)
{
    if (!name)
        return 0;
    // Leading components up to the last top-level "::", which must open
    // the lambda group reaching the end of the name.
    const char *last = ST_UnqualifiedNameFromName(name);
    // Needs at least one character before the "::", so a name that starts with "::" is refused, as
    // is one without a qualifier. For "Q::[lambda (int) (instance 1)]" the difference is exactly
    // 3.
    if (last == name || last - name < 3)
        return 0;
    Nesting n;
    for (const char *p = name; p < last - 2; ++p)
        n.feed(*p);
    if (n.broken || n.depth != 0)
        return 0;
    return is_lambda_component(last) ? 1 : 0;
}

// The last two arguments of ST_IsCtorOrDtorName choose what to accept: 1, 0 here for constructors,
// and 0, 1 for destructors below. A procedure without a C++ name gives 0.
int32_t ST_IsConstructorProc(const ST_Proc *proc)
{
    int32_t style;
    const char *name = cpp_mangled_name_of(proc, &style);
    return name ? ST_IsCtorOrDtorName(style, name, 1, 0) : 0;
}

int32_t ST_IsDestructorProc(const ST_Proc *proc)
{
    int32_t style;
    const char *name = cpp_mangled_name_of(proc, &style);
    return name ? ST_IsCtorOrDtorName(style, name, 0, 1) : 0;
}

int32_t ST_IsDestructorLinkLabel(const ST_LinkLabel *label)
{
    int32_t style = 0;
    const char *name = label ? ST_CppNameFromLinkLabel(label, 0, &style) : nullptr;
    return name ? ST_IsCtorOrDtorName(style, name, 0, 1) : 0;
}

int32_t ST_IsConstructorProcFromLine(const ST_Proc *proc, int32_t line)
{
    if (!proc || line == -1 || !ST_IsConstructorProc(proc))
        return 0;
    return ST_FirstLineFromProc(proc) >= line ? 1 : 0;
}

int32_t ST_IsMemberProcAnyVersion(const ST_Proc *proc)
{
    if (!proc)
        return 0;
    // A set bit is taken as proof in any file version. A clear bit is not, so the mangled name
    // gets the last word.
    if (ST_ProcFlagByte1(proc) & PROC_FLAG_MEMBER)
        return 1;
    return ST_IsMemberMangledName(ST_MangleStyleFromProc(proc), ST_MangledNameFromProc(proc)) ? 1 : 0;
}

int32_t ST_IsMemberProc(const ST_Proc *proc)
{
    if (!proc || !proc->dbg)
        return 0;
    // From this version on a clear bit means "not a member" and the name is not consulted. Older
    // files go through the test that also looks at the mangled name.
    if (proc->dbg->version >= MEMBER_FLAG_VERSION)
        return (ST_ProcFlagByte1(proc) & PROC_FLAG_MEMBER) ? 1 : 0;
    return ST_IsMemberProcAnyVersion(proc);
}

int32_t ST_IsTemplateClassMemberProc(const ST_Proc *proc)
{
    if (!ST_IsMemberProc(proc))
        return 0;
    _ST_Sym *cls = ST_EnclosingClassSymFromProc(proc);
    if (!cls || cls->st != ST_BLOCK)
        return 0;
    _ST_Sym *end = ST_ScopeEndSymChecked(cls->dbg, cls);
    // The symbols of a scope follow its opening symbol in the table, so an end at cls + 1 means an
    // empty class. This test must come before the read of cls[1], which would otherwise look at
    // the end symbol.
    if (!end || end == cls + 1)
        return 0;
    // Just the first symbol inside the class is examined, so a template parameter is noticed when
    // it comes directly after the opening.
    const int32_t st = cls[1].st;
    return st == ST_TEMPLATE_VALUE || st == ST_TEMPLATE_TYPE || st == ST_TEMPLATE_TEMPLATE ? 1 : 0;
}

int32_t ST_IsTemplateTypedSym(const _ST_Sym *sym)
{
    if (!sym || sym->st == ST_PROC || !ST_HasTypeIndexFromSym(sym))
        return 0;
    STDbg *dbg = sym->dbg;
    const int32_t *w1 = ST_AuxOfKindFromIAux(dbg, sym->index, AT_TYPE_INFO);
    if (!w1)
        return 0;
    ST_Var var;
    // The type can spread over up to three consecutive aux entries, and a continuation bit in one
    // word announces the next. A word that is announced but absent counts as 0. The words are
    // gathered in a temporary ST_Var so that the qualifier reader can work on them.
    ST_InitVar(&var, nullptr);
    var.typeWord1 = static_cast<uint32_t>(*w1);
    if (var.typeWord1 & ST_VAR_CONTINUED) {
        const int32_t *w2 = ST_AuxOfKindFromIAux(dbg, sym->index + 1, AT_MORE_TYPE_INFO);
        var.typeWord2 = w2 ? static_cast<uint32_t>(*w2) : 0;
        const int32_t *w3 = w2 && (var.typeWord2 & ST_VAR_CONTINUED2)
                                ? ST_AuxOfKindFromIAux(dbg, sym->index + 2, AT_MORE_TYPE_INFO2)
                                : nullptr;
        var.typeWord3 = w3 ? static_cast<uint32_t>(*w3) : 0;
    }
    for (int32_t k = 0; k < ST_VAR_NUM_TQ; ++k) {
        const int32_t tq = ST_RawTypeQualifierFromVar(&var, k);
        // A zero qualifier ends the list, so later slots are not read.
        if (tq == 0)
            return 0;
        if (tq == TQ_TEMPLATE)
            return 1;
    }
    return 0;
}

int32_t ST_IsVtableLinkLabel(const ST_LinkLabel *label)
{
    int32_t style = 0;
    const char *name = label ? ST_CppNameFromLinkLabel(label, 0, &style) : nullptr;
    return name ? ST_IsVtableName(style, name) : 0;
}

// Gives null for a null label or one without a C++ name; otherwise the style-aware helper decides.
char *ST_ClassNameFromVtableLinkLabel(const ST_LinkLabel *label)
{
    int32_t style = 0;
    const char *name = label ? ST_CppNameFromLinkLabel(label, 0, &style) : nullptr;
    return name ? ST_ClassNameFromVtableName(style, name) : nullptr;
}

_ST_Sym *ST_VtableMemberFromClassSym(const _ST_Sym *classSym)
{
    if (!classSym || ST_LanguageFromDbg(classSym->dbg) != LC_CPP)
        return nullptr;
    const int32_t style = ST_MangleStyleFromSym(classSym);
    ST_StructSearch ss;
    if (ST_StartStructSearchFromSym(&ss, classSym) != 0)
        return nullptr;
    // The first match wins: either a symbol of the virtual-table kind, whatever its name, or an
    // ordinary member whose mangled name is a virtual-table pointer in this mangle style.
    while (_ST_Sym *m = ST_NextMemberSym(&ss))
        if (m->st == ST_VFT || (m->st == ST_MEMBER && ST_IsVptrMemberName(style, ST_MangledNameFromSym(m))))
            return m;
    return nullptr;
}

_ST_Sym *ST_EnclosingClassSymFromName(STDbg *dbg, const _ST_Sym *sym, int32_t, const char *name)
{
    if (!dbg || !name)
        return nullptr;
    char *qualifier = ST_QualifierFromName(nullptr, name, 0);
    if (!qualifier)
        return nullptr;
    // The language of the debug file decides whether case matters, for the walk outwards and for
    // the type lookup alike.
    const bool ci = !ST_IsCaseSensitiveLanguage(ST_LanguageFromDbg(dbg));
    _ST_Sym *found = nullptr;
    // Goes from the innermost enclosing scope outwards, so of two scopes with the same name the
    // nearer one is taken. Without a starting symbol the walk is skipped.
    for (const _ST_Sym *s = sym ? ST_EnclosingTypeOrNamespaceSymFromSym(sym) : nullptr; s && !found;
         s = ST_EnclosingTypeOrNamespaceSymFromSym(s))
        if (is_type_or_namespace(s) && names_equal(ST_UseNameFromSym(s), qualifier, ci))
            found = const_cast<_ST_Sym *>(s);
    if (!found) {
        ST_SymSearch search;
        // The second attempt searches this debug file by name and passes over hits that are
        // neither types nor namespaces, for example a procedure with the same name.
        if (ST_InitSymSearchFromDbg(&search, dbg) == 0)
            while (_ST_Sym *s = ST_NextSymByName(&search, qualifier))
                if (is_type_or_namespace(s)) {
                    found = s;
                    break;
                }
    }
    // The last resort asks the dnm's types, and its result can be null as well.
    if (!found && dbg->dnm)
        if (ST_Type *type = STDnm_TypeFromUseName(dbg->dnm, qualifier, ci ? 1 : 0, 0, 0, 0))
            found = ST_SymFromType(type);
    // The qualifier was used by all three attempts, so it is freed after the last one. The symbol
    // found does not depend on it.
    gen_free_hook(qualifier);
    return found;
}

_ST_Sym *ST_EnclosingClassSymFromProc(const ST_Proc *proc)
{
    _ST_Sym *sym = ST_SymFromProc(proc);
    if (!sym)
        return nullptr;
    int32_t style = 0;
    const char *name = ST_CppNameFromProc(proc, 1, &style);
    // Uses the C++ name if there is one and the plain use name otherwise. Passing the symbol lets
    // the search begin with the scopes around the procedure.
    return ST_EnclosingClassSymFromName(proc->dbg, sym, ST_MangleStyleFromProc(proc),
                                        name ? name : ST_UseNameFromProc(proc));
}

_ST_Sym *ST_EnclosingClassSymFromSym(const _ST_Sym *sym)
{
    if (!sym)
        return nullptr;
    int32_t style = 0;
    const char *name = ST_CppNameFromSym(sym, 1, &style);
    return ST_EnclosingClassSymFromName(sym->dbg, sym, ST_MangleStyleFromSym(sym),
                                        name ? name : ST_UseNameFromSym(sym));
}

int32_t ST_IsLambdaClassSym(const _ST_Sym *sym)
{
    if (!sym || !sym->dbg || sym->st != ST_BLOCK)
        return 0;
    // Newer files have a symbol kind for lambdas and the name does not matter. Older ones record a
    // lambda as an ordinary class, so the language and the form of the name must both fit.
    if (sym->dbg->version >= LAMBDA_CLASS_VERSION)
        return sym->stm == STM_LAMBDA ? 1 : 0;
    return sym->stm == STM_CLASS && ST_LanguageFromDbg(sym->dbg) == LC_CPP &&
                   ST_IsLambdaClassName(ST_UseNameFromSym(sym))
               ? 1
               : 0;
}

_ST_Sym *ST_CapturedThisFromLambdaClassSym(const _ST_Sym *sym)
{
    if (!ST_IsLambdaClassSym(sym))
        return nullptr;
    ST_StructSearch ss;
    if (ST_StartStructOrEnumSearchFromSym(&ss, sym) != 0)
        return nullptr;
    while (_ST_Sym *m = ST_NextMemberSym(&ss)) {
        const char *n = ST_UseNameFromSym(m);
        // The name alone is not enough: an unnamed member qualifies just when its basic type is an
        // address, and the same test applies to the two named forms.
        if ((n[0] == '\0' || strcmp(n, "__qvx_captured_this") == 0 || strcmp(n, "this") == 0) &&
            ST_BtFromSym(m, 1) == BT_ADR)
            return m;
    }
    return nullptr;
}

_ST_Sym *ST_LambdaClassFromMemberSym(const _ST_Sym *sym)
{
    if (!sym || sym->st != ST_MEMBER)
        return nullptr;
    _ST_Sym *block = ST_EnclosingTypeOrNamespaceSymFromSym(sym);
    return block && ST_IsLambdaClassSym(block) ? block : nullptr;
}

ST_Proc *ST_LambdaCallOperatorFromClassSym(const _ST_Sym *sym)
{
    if (!sym)
        return nullptr;
    ST_StructSearch ss;
    if (ST_StartStructSearchFromSym(&ss, sym) != 0)
        return nullptr;
    // Changes what the search visits, so it has to be set before the first ST_NextMemberSym call.
    ST_SetStructSearchIncludeNested(&ss, 1, 1);
    const char *className = ST_UseNameFromSym(sym);
    const size_t n = strlen(className);
    while (_ST_Sym *m = ST_NextMemberSym(&ss)) {
        if (m->st != ST_PROC || !ST_IsLambdaSym(m))
            continue;
        const char *name = ST_UseNameFromSym(m);
        // Matches the class name followed by the 13 characters of "::operator ()". Since this is a
        // prefix test, a parameter list may follow.
        if (strncmp(name, className, n) == 0 && strncmp(name + n, "::operator ()", 13) == 0)
            return STDbg_ProcFromProcISym(m->dbg, static_cast<int32_t>(m - m->dbg->syms));
    }
    return nullptr;
}
