// Searches across the attached program symbol files.
#include "symtab/core/stsearch.h"

#include <initializer_list>

#include "base/genalloc.h"
#include "base/genhost.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stdnmtypes.h"
#include "symtab/core/stlist.h"
#include "symtab/core/stlookup.h"
#include "symtab/core/stname.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsymtab.h"
#include "target/records/gadr.h"

namespace {

// LLC_ANY is a wildcard for the prefix listing, where it switches off the comparison with a
// label's llc. LLC_UNDEFINED is compared with the llc stored in the label records.
// LL_B_WEAK_UNDEFINED is a bit mask for flagsB, so test it with & and not with ==.
enum : uint8_t {
    LLC_UNDEFINED = 11,
    LLC_ANY = 15,
    LL_B_WEAK_UNDEFINED = 4,  // second flag byte: an Undefined label that only stands in
};

// Asks every attached file in scope order (a null scope: the default
// order); the first non-null answer.
template <class R, class Ask>
R *first_hit(ST_SymTab *t, const ST_Scope *scope, Ask ask)
{
    ST_DnmIter it;
    ST_DnmIterInit(&it, t, scope);
    // The guard is built right after Init, so the return from inside the loop still runs Finish
    // and gives back the .dla access level. Without it, a search that ends on a hit would leave
    // the archive held open.
    ST_IterGuard guard(&it, ST_DnmIterFinish);
    while (STDnm *d = ST_DnmIterNext(&it))
        if (R *r = ask(d))
            return r;
    return nullptr;
}

int32_t ci_of(const ST_Scope *scope)
{
    return ST_IsCaseInsensitiveScope(scope);
}

// The two lookups differ just in which name they match; the case rule and the three kinds pass
// through unchanged. A caller with fewer kinds passes 0 for the rest.
ST_Type *type_in(STDnm *d, const char *name, int32_t ci, int32_t byMangled, int32_t k1, int32_t k2, int32_t k3)
{
    return byMangled ? STDnm_TypeFromMangledName(d, name, ci, k1, k2, k3)
                     : STDnm_TypeFromUseName(d, name, ci, k1, k2, k3);
}

// Moves an address from the section that holds it to the partner section that other() gives,
// keeping the offset. With s->start 0x1000, target->start 0x5000 and address 0x1040, the offset is
// 0x40 and *out becomes 0x5040. Returns 1 on success, and 0 when there is no section or no
// partner.
int32_t section_adr(ST_SymTab *t, const ST_Scope *scope, const gadr &address, int32_t flag, gadr *out,
                    ST_Section *(*other)(const ST_Section *))
{
    ST_Section *s = ST_SectionFromAdr(t, scope, address, flag);
    ST_Section *target = s ? other(s) : nullptr;
    // Filled before the failure return, so on 0 the caller finds the unchanged address in *out. A
    // null out is allowed and turns the call into a plain test for a partner.
    if (out)
        *out = address;
    if (!target)
        return 0;
    if (out) {
        gadr_sub(*out, s->start);
        gadr_add(*out, target->start);
    }
    return 1;
}

}  // namespace

ST_LinkLabel *ST_LinkLabelFromUseName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t llc)
{
    return first_hit<ST_LinkLabel>(
        t, scope, [&](STDnm *d) { return STDnm_LinkLabelFromUseName(d, name, ci_of(scope), llc); });
}

ST_LinkLabel *ST_LinkLabelFromMangledName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t llc)
{
    return first_hit<ST_LinkLabel>(
        t, scope, [&](STDnm *d) { return STDnm_LinkLabelFromMangledName(d, name, ci_of(scope), llc); });
}

// A weak undefined label does not end the search, because a later file may hold a better label of
// the same link name. If the first file has a weak undefined label and the second a defined one,
// the second is returned. An undefined label without the weak bit counts as a normal hit and stops
// the search.
ST_LinkLabel *ST_LinkLabelFromLinkName(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    ST_LinkLabel *fallback = nullptr;
    ST_LinkLabel *hit = first_hit<ST_LinkLabel>(t, scope, [&](STDnm *d) -> ST_LinkLabel * {
        ST_LinkLabel *l = STDnm_LinkLabelFromLinkName(d, name);
        if (l && l->llc == LLC_UNDEFINED && (l->flagsB & LL_B_WEAK_UNDEFINED)) {
            fallback = l;
            return nullptr;
        }
        return l;
    });
    return hit ? hit : fallback;
}

ST_LinkLabel *ST_LinkLabelFromAdr(ST_SymTab *t, const ST_Scope *scope, const gadr &address, int32_t matchMode)
{
    return first_hit<ST_LinkLabel>(t, scope,
                                   [&](STDnm *d) { return STDnm_LinkLabelFromAdr(d, address, matchMode); });
}

ST_LinkLabel *ST_LinkLabelFromReg(ST_SymTab *t, const ST_Scope *scope, int32_t reg)
{
    return first_hit<ST_LinkLabel>(t, scope, [&](STDnm *d) { return STDnm_LinkLabelFromReg(d, reg); });
}

ST_LinkLabel *ST_LinkLabelFromRegPlusOffset(ST_SymTab *t, const ST_Scope *scope, int32_t reg, uint64_t offset)
{
    return first_hit<ST_LinkLabel>(t, scope,
                                   [&](STDnm *d) { return STDnm_LinkLabelFromRegPlusOffset(d, reg, offset); });
}

ST_LinkageStub *ST_StubFromAdr(ST_SymTab *t, const ST_Scope *scope, const gadr &address, int32_t)
{
    return first_hit<ST_LinkageStub>(t, scope, [&](STDnm *d) { return STDnm_StubFromAdr(d, address); });
}

ST_LinkageStub *ST_StubFromLinkName(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return first_hit<ST_LinkageStub>(t, scope, [&](STDnm *d) { return STDnm_StubFromLinkName(d, name); });
}

ST_Section *ST_SectionFromAdr(ST_SymTab *t, const ST_Scope *scope, const gadr &address, int32_t flag)
{
    return first_hit<ST_Section>(t, scope, [&](STDnm *d) { return STDnm_SectionFromAdr(d, address, flag); });
}

// Gives 0 when no section is found. A caller that must tell this from a section whose sc is 0 has
// to ask ST_SectionFromAdr itself.
int32_t ST_SectionClassFromAdr(ST_SymTab *t, const ST_Scope *scope, const gadr &address, int32_t flag)
{
    ST_Section *s = ST_SectionFromAdr(t, scope, address, flag);
    return s ? s->sc : 0;
}

ST_Section *ST_SectionFromName(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return first_hit<ST_Section>(t, scope, [&](STDnm *d) { return STDnm_SectionFromName(d, name); });
}

const char *ST_AttributeFromName(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return first_hit<const char>(t, scope, [&](STDnm *d) { return STDnm_AttributeFromName(d, name); });
}

// The search ends at the first file whose answer is not 0, and that answer is returned, so later
// files add nothing to the list. The result is 0 when no file answers or none is attached.
int32_t ST_AttributesFromNamePrefix(ST_SymTab *t, const ST_Scope *scope, const char *prefix, STList *list)
{
    int32_t answer = 0;
    first_hit<STDnm>(t, scope, [&](STDnm *d) -> STDnm * {
        answer = STDnm_AttributesFromNamePrefix(d, prefix, list);
        // The file pointer serves just as a stop signal for first_hit; the real result travels in
        // answer.
        return answer != 0 ? d : nullptr;
    });
    return answer;
}

// Takes no scope and passes null, so the files are asked in the default order.
ST_DloFile *ST_DloFileFromNameAcrossDnms(ST_SymTab *t, const char *name)
{
    return first_hit<ST_DloFile>(t, nullptr, [&](STDnm *d) { return STDnm_DloFileFromName(d, name); });
}

ST_DloFile *ST_DloFileFromXofName(ST_SymTab *t, const char *name)
{
    return first_hit<ST_DloFile>(t, nullptr, [&](STDnm *d) { return STDnm_DloFileFromXofName(d, name); });
}

ST_SourceFile *ST_SourceFileFromBaseName(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return first_hit<ST_SourceFile>(t, scope, [&](STDnm *d) { return STDnm_FileFromBaseName(d, name); });
}

ST_SourceFile *ST_SourceFileFromPath(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return first_hit<ST_SourceFile>(t, scope, [&](STDnm *d) { return STDnm_FileFromPath(d, name); });
}

ST_SourceFile *ST_SourceFileFromRelName(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return first_hit<ST_SourceFile>(t, scope, [&](STDnm *d) { return STDnm_FileFromRelName(d, name); });
}

ST_SourceFile *ST_SourceFileFromFullName(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return first_hit<ST_SourceFile>(t, scope, [&](STDnm *d) { return STDnm_FileFromFullName(d, name); });
}

// Asks this one file alone. The scope supplies just the case rule here and does not choose or
// order files. A null dnm gives null.
ST_LinkLabel *ST_LinkLabelFromUseNameInDnm(STDnm *dnm, const ST_Scope *scope, const char *name, int32_t llc)
{
    return dnm ? STDnm_LinkLabelFromUseName(dnm, name, ci_of(scope), llc) : nullptr;
}

ST_LinkLabel *ST_LinkLabelFromMangledNameInDnm(STDnm *dnm, const ST_Scope *scope, const char *name, int32_t llc)
{
    return dnm ? STDnm_LinkLabelFromMangledName(dnm, name, ci_of(scope), llc) : nullptr;
}

ST_LinkLabel *ST_InlinedLinkLabelFromName(ST_SymTab *t, const ST_Scope *scope, const char *name,
                                          int32_t byUseName)
{
    ST_LinkLabel *last = nullptr;
    ST_LinkLabel *hit = first_hit<ST_LinkLabel>(t, scope, [&](STDnm *d) -> ST_LinkLabel * {
        last = byUseName ? STDnm_LinkLabelFromUseName(d, name, ci_of(scope), LLC_UNDEFINED)
                         : STDnm_LinkLabelFromMangledName(d, name, ci_of(scope), LLC_UNDEFINED);
        // A label without the inlined bit does not stop the walk, so an inlined label in a later
        // file is preferred over it.
        return last && (last->flagsA & ST_LL_A_INLINED) ? last : nullptr;
    });
    return hit ? hit : last;
}

// Tries the name as a relative name first, then by its shape: a bare name, an absolute path or a
// partial path each has its own lookup. With tryHarder set, a miss leads to the client's path
// mapping, and after that to the full path built from the name. A null or empty name gives null.
ST_SourceFile *ST_SourceFileFromName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t tryHarder)
{
    if (!name || !*name)
        return nullptr;
    if (ST_SourceFile *f = ST_SourceFileFromRelName(t, scope, name))
        return f;
    ST_SourceFile *f;
    if (gen_path_has_no_dir(name))
        f = ST_SourceFileFromBaseName(t, scope, name);
    else if (gen_looks_absolute_path(name))
        f = ST_SourceFileFromFullName(t, scope, name);
    else
        f = ST_SourceFileFromPath(t, scope, name);
    if (f || !tryHarder)
        return f;
    char *mapped = nullptr;
    STClient_MapSourcePath(t, name, &mapped);
    if (mapped) {
        // The retry passes 0 for tryHarder, so the recursion goes one level deep and cannot map a
        // mapped path again. The mapped string belongs to this function and is freed once the
        // lookup is done.
        f = ST_SourceFileFromName(t, scope, mapped, 0);
        gen_free_hook(mapped);
    }
    // Reached with f still null when there was no mapping or the mapped path was not found; a hit
    // through the mapping skips this step.
    if (!f) {
        char *full = gen_full_path(name);
        if (full) {
            f = ST_SourceFileFromName(t, scope, full, 0);
            gen_free_hook(full);
        }
    }
    return f;
}

// Bit 0 of a type's flags marks a match that is kept as second choice while the search goes on for
// one without the bit. The scope's own file is asked before the others, so an unflagged match
// there wins whatever the scope order is. Null comes back when neither sort is found.
ST_Type *ST_TypeFromName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t byMangled, int32_t kind,
                         int32_t kind2, int32_t kind3)
{
    int32_t ci = ci_of(scope);
    ST_Type *fallback = nullptr;
    if (scope && scope->dnm) {
        ST_Type *x = type_in(scope->dnm, name, ci, byMangled, kind, kind2, kind3);
        if (x && !(x->flags & 1))
            return x;
        if (x)
            fallback = x;
    }
    // Holds the latest file's answer. After the walk it is either the unflagged hit that stopped
    // it, or the final file's answer, which may be null; in that case the flagged match remembered
    // from an earlier file is returned.
    ST_Type *last = nullptr;
    first_hit<ST_Type>(t, scope, [&](STDnm *d) -> ST_Type * {
        last = type_in(d, name, ci, byMangled, kind, kind2, kind3);
        if (last && (last->flags & 1)) {
            fallback = last;
            return nullptr;
        }
        return last;
    });
    return last ? last : fallback;
}

ST_Type *ST_TypeFromUseName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t kind)
{
    return ST_TypeFromName(t, scope, name, 0, kind, 0, 0);
}

ST_Type *ST_TypeFromMangledName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t kind)
{
    return ST_TypeFromName(t, scope, name, 1, kind, 0, 0);
}

// With oneAfterTheOther 0, both kinds go into a single walk, so file order counts before kind.
// Otherwise the whole scope is searched for kind before kind2 is tried. If the first file has an
// unflagged kind2 match and the second an unflagged kind match, and the scope names no file of its
// own, the first way gives the kind2 type and the second way the kind type.
static ST_Type *type_with_fallback(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t byMangled,
                                   int32_t kind, int32_t kind2, int32_t oneAfterTheOther)
{
    if (!oneAfterTheOther)
        return ST_TypeFromName(t, scope, name, byMangled, kind, kind2, 0);
    ST_Type *x = ST_TypeFromName(t, scope, name, byMangled, kind, 0, 0);
    if (!x && kind2 != 0)
        x = ST_TypeFromName(t, scope, name, byMangled, kind2, 0, 0);
    return x;
}

ST_Type *ST_TypeFromUseNameWithFallbackClass(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t kind,
                                             int32_t kind2, int32_t oneAfterTheOther)
{
    return type_with_fallback(t, scope, name, 0, kind, kind2, oneAfterTheOther);
}

ST_Type *ST_TypeFromMangledNameWithFallbackClass(ST_SymTab *t, const ST_Scope *scope, const char *name,
                                                 int32_t kind, int32_t kind2, int32_t oneAfterTheOther)
{
    return type_with_fallback(t, scope, name, 1, kind, kind2, oneAfterTheOther);
}

// Returns the first match but keeps walking to learn whether the name is ambiguous. The walk stops
// when a file reports ambiguity itself or when a second file also has a match, even one of the
// same name.
ST_Type *ST_CppTypeFromUnqualifiedName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t kind,
                                       int32_t *ambiguous)
{
    ST_Type *first = nullptr;
    int32_t local = 0;
    first_hit<ST_Type>(t, scope, [&](STDnm *d) -> ST_Type * {
        ST_Type *x = STDnm_CppTypeFromUnqualifiedName(d, name, ci_of(scope), kind, &local);
        if (!x)
            return nullptr;
        if (!first) {
            first = x;
            return local ? x : nullptr;
        }
        local = 1;
        return x;
    });
    // Set to 1 on ambiguity and otherwise left untouched, so the caller must clear it before the
    // call.
    if (ambiguous && local)
        *ambiguous = 1;
    return first;
}

// Unlike the unqualified search, a match in a second file counts as ambiguous just when its use
// name differs from the first one's. Two files that both give "a::Foo" let the walk go on, while
// "a::Foo" followed by "b::Foo" ends it with the flag set. The first match is returned either way.
ST_Type *ST_ClassTypeFromName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t kind, int32_t kind2,
                              int32_t kind3, int32_t *ambiguous, STList *list)
{
    ST_Type *first = nullptr;
    int32_t local = 0;
    first_hit<ST_Type>(t, scope, [&](STDnm *d) -> ST_Type * {
        ST_Type *x = STDnm_ClassTypeFromNameWithKinds(d, name, ci_of(scope), kind, kind2, kind3, &local, list);
        if (!x)
            return nullptr;
        if (!first) {
            first = x;
            return local ? x : nullptr;
        }
        if (!gen_strequal(ST_UseNameFromType(first), ST_UseNameFromType(x)))
            local = 1;
        return local ? x : nullptr;
    });
    if (ambiguous && local)
        *ambiguous = 1;
    return first;
}

ST_Type *ST_ClassTypeFromNameAndClass(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t kind,
                                      int32_t *ambiguous, STList *list)
{
    return ST_ClassTypeFromName(t, scope, name, kind, 0, 0, ambiguous, list);
}

ST_Type *ST_ClassTypeFromNameWithFallbackClasses(ST_SymTab *t, const ST_Scope *scope, const char *name,
                                                 int32_t kind, int32_t kind2, int32_t kind3, int32_t *ambiguous,
                                                 STList *list, int32_t oneAfterTheOther)
{
    if (!oneAfterTheOther)
        return ST_ClassTypeFromName(t, scope, name, kind, kind2, kind3, ambiguous, list);
    // Kinds are tried in order, each over the whole scope. A zero kind2 or kind3 is an empty slot
    // and is skipped, while kind itself is tried even when it is 0. Kinds 3, 0, 7 give searches
    // for 3 and then 7.
    for (int32_t k : {kind, kind2, kind3}) {
        if (k == 0 && k != kind)
            continue;
        // Drops what an attempt with an earlier kind may have added, so the list matches the kind
        // that succeeds. It also removes entries the caller had put in beforehand.
        if (list)
            ST_ListClear(list);
        if (ST_Type *x = ST_ClassTypeFromName(t, scope, name, k, 0, 0, ambiguous, list))
            return x;
    }
    return nullptr;
}

// Collects matching labels from all files in scope. The caller owns the list and releases it with
// ST_ListFree. Null stands for a null argument, a failed allocation or no match, so a returned
// list has at least one entry.
STList *ST_LinkLabelListFromUseNamePrefix(ST_SymTab *t, const ST_Scope *scope, const char *prefix,
                                          int32_t exactCase, int32_t llc)
{
    if (!t || !prefix)
        return nullptr;
    STList *list = ST_ListCreateWithCapacity(t, 10);
    if (!list)
        return nullptr;
    first_hit<STDnm>(t, scope, [&](STDnm *d) -> STDnm * {
        // Gives the position in the use-name index where the matches start; a negative value means
        // none, and the loop is then not entered. The loop relies on names with the same prefix,
        // case ignored, standing next to each other in that index.
        int32_t p = STDnm_LinkLabelIndexFromUseNamePrefix(d, prefix);
        for (; p >= 0 && p < d->labelsByUseNameCount; ++p) {
            int32_t i = d->labelsByUseName[p];
            if (i < 0 || i >= d->linkLabelsCount)
                continue;  // a damaged index entry
            ST_LinkLabel *l = &d->linkLabels[i];
            const char *s = ST_UseNameFromLinkLabel(l);
            // The first name without the prefix ends the run. This test ignores case even for an
            // exact search, since names in other case can stand between exact matches.
            if (!s || !ST_StrCaseHasPrefix(s, prefix))
                break;
            // Exact case and class filter single labels and do not end the run. For prefix "ma"
            // and the run "Main", "map", "max", an exact search skips "Main" and still collects
            // the other two.
            if ((llc == LLC_ANY || l->llc == llc) && (!exactCase || ST_StrHasPrefix(s, prefix)))
                ST_ListAdd(list, l);
        }
        // Null keeps first_hit walking, so the files after this one add their labels too.
        return nullptr;
    });
    if (list->count == 0) {
        ST_ListFree(list);
        return nullptr;
    }
    return list;
}

// Translates an address into the load section paired with its own section, by the offset rule of
// section_adr. Its counterpart below does the same towards the linked section.
int32_t ST_LoadSectionAdrFromAdr(ST_SymTab *t, const ST_Scope *scope, const gadr &address, int32_t flag,
                                 gadr *out)
{
    return section_adr(t, scope, address, flag, out, STDnm_LoadSectionFromSection);
}

int32_t ST_LinkedSectionAdrFromAdr(ST_SymTab *t, const ST_Scope *scope, const gadr &address, int32_t flag,
                                   gadr *out)
{
    return section_adr(t, scope, address, flag, out, STDnm_LinkedSectionFromSection);
}
