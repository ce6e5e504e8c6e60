/*
 * Finds procedures, link labels, debug files and source-file records by name or address over the
 * attached files. Searches by use or mangled name ask the scope's own debug file first and then
 * walk the files in the order that the scope selects, looking for link labels; a label found there
 * is turned into a procedure through its debug file. Link names skip the first step and go
 * straight to the walk. Source-file searches follow the same pattern, with the default debug file
 * of a source file as the second source. A walk starts with ST_DnmIterInit and hands
 * ST_DnmIterFinish to a guard, since several loops are left early.
 */
#include "symtab/core/stprocsearch.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stdbglookup.h"
#include "symtab/core/stlookup.h"
#include "symtab/core/stname.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsearch.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/core/stsymtab.h"
#include "symtab/symbols/stdloload.h"
#include "symtab/symbols/stframe.h"
#include "target/records/gadr.h"

namespace {

enum : int32_t {
    LLC_PROCEDURE = 2,
    LLC_UNDEFINED = 11,
};
enum : uint8_t {
    PROC_NOT_ALONE = 2 | 64,  // first flag byte: the scope's procedure does not answer alone
    LABEL_STATIC = 1,
};

// Uses the search flag that ST_SetScopeCaseInsensitive can change, not the one derived from the
// language. Without a scope the search is case-sensitive.
int32_t ci_of(const ST_Scope *scope)
{
    return scope && scope->caseInsensitiveSearch;
}

bool in_ranges(const gadr &a, int32_t n, const ST_AdrRange *ranges)
{
    if (n <= 0 || !ranges || !gadr_is_valid(a))
        return false;
    // gadr_in_range reports a hit as 0, hence the comparison with 0. An invalid address or an
    // empty list counts as outside.
    for (int32_t i = 0; i < n; ++i)
        if (gadr_in_range(a, ranges[i].start, ranges[i].end) == 0)
            return true;
    return false;
}

// Common shape of the use-name and mangled-name lookups, which lets one walk serve both.
typedef ST_LinkLabel *(*DnmLabelLookup)(STDnm *dnm, const char *name, int32_t ci, int32_t llc);

// The label a name search across the files takes: the first without value 8
// in its second flag byte (any label unless the search order is the
// fall-back one), else the first with it. Labels in a left-out range are
// ignored.
ST_LinkLabel *label_across(ST_SymTab *t, const ST_Scope *scope, const char *name, DnmLabelLookup lookup,
                           int32_t llc, int32_t n, const ST_AdrRange *ranges)
{
    bool fallbackOrder = ST_IsFallbackSearchOrder(t) != 0;
    ST_LinkLabel *fallback = nullptr;
    ST_DnmIter it;
    ST_DnmIterInit(&it, t, scope);
    ST_IterGuard guard(&it, ST_DnmIterFinish);
    while (STDnm *dnm = ST_DnmIterNext(&it)) {
        ST_LinkLabel *l = lookup(dnm, name, ci_of(scope), llc);
        // A left-out label moves the walk on to the next file; this file is not asked for another
        // label of the same name.
        if (!l || in_ranges(l->address, n, ranges))
            continue;
        // Suppose the first file has a label with the flag and the second one without it. In the
        // fall-back order the second is returned; in other orders the first one is.
        if (!(l->flagsB & ST_LL_B_IMMEDIATE) || !fallbackOrder)
            return l;
        if (!fallback)
            fallback = l;
    }
    return fallback;
}

// Looks in the scope's debug file alone. A procedure counts as left out when its begin address
// lies in one of the ranges; its end is not tested.
ST_Proc *scope_proc(const ST_Scope *scope, const char *name, bool mangled, int32_t n, const ST_AdrRange *ranges)
{
    if (!scope || !scope->dbg)
        return nullptr;
    ST_Proc *p = mangled ? ST_ProcFromMangledName(scope->dbg, scope, name) : ST_ProcFromUseName(scope->dbg, scope, name);
    if (p && n > 0 && in_ranges(p->begin, n, ranges))
        p = nullptr;
    return p;
}

// Tries three sources in turn: the scope's debug file, the procedure labels of the files, and an
// inlined label if both came up empty. A scope procedure with one of the PROC_NOT_ALONE flags does
// not end the search but is kept as the answer for when no label turns up.
ST_Proc *proc_across(ST_SymTab *t, const ST_Scope *scope, const char *name, bool mangled, int32_t n,
                     const ST_AdrRange *ranges)
{
    if (!t || !name)
        return nullptr;
    ST_Proc *p = scope_proc(scope, name, mangled, n, ranges);
    if (p && !(ST_ProcFlagByte1(p) & PROC_NOT_ALONE))
        return p;
    ST_LinkLabel *label = label_across(t, scope, name, mangled ? STDnm_LinkLabelFromMangledName : STDnm_LinkLabelFromUseName,
                                       LLC_PROCEDURE, n, ranges);
    if (!label && !p)
        label = ST_InlinedLinkLabelFromName(t, scope, name, mangled ? 0 : 1);
    // A label outranks the kept procedure, even if no procedure can be had from that label.
    return label ? ST_ProcFromLinkLabel(label) : p;
}

// Follows the steps of proc_across but answers with the label and takes no ranges. Keep the two in
// step, or the label and the procedure found for one name may no longer belong together.
ST_LinkLabel *proc_label_across(ST_SymTab *t, const ST_Scope *scope, const char *name, bool mangled,
                                bool orUndefined)
{
    if (!t || !name)
        return nullptr;
    ST_Proc *p = scope_proc(scope, name, mangled, 0, nullptr);
    if (p && !(ST_ProcFlagByte1(p) & PROC_NOT_ALONE))
        return ST_LinkLabelFromProc(p);
    DnmLabelLookup lookup = mangled ? STDnm_LinkLabelFromMangledName : STDnm_LinkLabelFromUseName;
    ST_LinkLabel *label = label_across(t, scope, name, lookup, LLC_PROCEDURE, 0, nullptr);
    // Undefined labels get a walk of their own, after the first has gone through the files. A
    // definition in a later file therefore wins over an undefined label in an earlier one.
    if (!label && orUndefined)
        label = label_across(t, scope, name, lookup, LLC_UNDEFINED, 0, nullptr);
    if (!label && !p)
        label = ST_InlinedLinkLabelFromName(t, scope, name, mangled ? 0 : 1);
    return label ? label : ST_LinkLabelFromProc(p);
}

bool has_dir(const char *name)
{
    return !gen_path_has_no_dir(name);
}

// Unlike ST_PathCaseCmp this reads both texts without a null check, so neither may be null.
bool same_path_ignoring_case(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (STConfig_GetOption(ST_OPT_FIX_ANY_HOST_PATH) && (x == '/' || x == '\\') && (y == '/' || y == '\\'))
            continue;
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y + 32);
        if (x != y)
            return false;
    }
    // At least one text has ended here, so equal bytes mean that both have. "src/a" against
    // "src/a.c" compares 0 with '.' and fails.
    return *a == *b;
}

typedef ST_File *(*DbgFileLookup)(STDbg *dbg, const char *name);
typedef ST_SourceFile *(*DnmFileSearch)(ST_SymTab *t, const ST_Scope *scope, const char *name);

// The scope's debug file answers if it has a match. Otherwise the source file is searched across
// the files and its default debug file supplies the record, which may load that file.
ST_File *file_search(ST_SymTab *t, const ST_Scope *scope, const char *name, DbgFileLookup inDbg,
                     DnmFileSearch acrossDnms)
{
    if (!t || !name)
        return nullptr;
    if (scope && scope->dbg)
        if (ST_File *f = inDbg(scope->dbg, name))
            return f;
    return ST_FileFromSourceFileDefaultLoad(acrossDnms(t, scope, name));
}

}  // namespace

// The scope is set up for t first because the address search already takes it as input; a hit then
// fills it again from the procedure. The result is 0 even when no procedure is found, and the
// scope then names t alone.
int32_t ST_InitScopeFromAdr(ST_Scope *scope, ST_SymTab *t, const gadr &address)
{
    if (ST_InitScope(scope, t) != 0)
        return -1;
    ST_Proc *p = ST_ProcFromAdr(t, scope, address);
    if (p && p->dbg)
        ST_InitScopeFromProc(scope, t, p);
    return 0;
}

int32_t ST_InitScopeFromAdr32(ST_Scope *scope, ST_SymTab *t, uint32_t address)
{
    gadr a;
    gadr_from_u32(a, address);
    return ST_InitScopeFromAdr(scope, t, a);
}

// Goes by way of the link label for the address, so the answer rests on the label tables and not
// on a scan of the procedures.
ST_Proc *ST_ProcFromAdr(ST_SymTab *t, const ST_Scope *scope, const gadr &address)
{
    return ST_ProcFromLinkLabel(ST_LinkLabelFromAdr(t, scope, address, 1));
}

STDbg *ST_DbgFromDloFileName(ST_SymTab *t, const char *name)
{
    return ST_DbgFromDloFile(ST_DloFileFromNameAcrossDnms(t, name));
}

STDbg *ST_DbgFromXofName(ST_SymTab *t, const char *name)
{
    return ST_DbgFromDloFile(ST_DloFileFromXofName(t, name));
}

ST_Proc *ST_ProcFromUseName(STDbg *dbg, const ST_Scope *scope, const char *name)
{
    return STDbg_ProcFromUseName(dbg, name, ci_of(scope));
}

ST_Proc *ST_ProcFromUseNameIgnoringArgs(STDbg *dbg, const ST_Scope *scope, const char *name)
{
    return STDbg_ProcFromUseNameIgnoringArgs(dbg, name, ci_of(scope));
}

ST_Proc *ST_ProcFromMangledName(STDbg *dbg, const ST_Scope *scope, const char *name)
{
    return STDbg_ProcFromMangledName(dbg, name, ci_of(scope));
}

// The n ranges are applied both to the scope's procedure and to the labels of the walk, but not to
// an inlined label taken as the last resort.
ST_Proc *ST_ProcFromUseNameAcrossDnms(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t n,
                                      const ST_AdrRange *ranges)
{
    return proc_across(t, scope, name, false, n, ranges);
}

ST_Proc *ST_ProcFromMangledNameAcrossDnms(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t n,
                                          const ST_AdrRange *ranges)
{
    return proc_across(t, scope, name, true, n, ranges);
}

// Same search with no ranges, so nothing is left out.
ST_Proc *ST_ProcFromUseNameEverywhere(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return proc_across(t, scope, name, false, 0, nullptr);
}

ST_Proc *ST_ProcFromMangledNameEverywhere(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return proc_across(t, scope, name, true, 0, nullptr);
}

// Walks the files for an exact link name. A usable procedure label ends the walk; in the fall-back
// order one with the immediate flag is put aside while later files are tried. An undefined label
// with the inlined flag is remembered as the last choice.
ST_Proc *ST_ProcFromLinkNameAcrossDnms(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t n,
                                       const ST_AdrRange *ranges)
{
    if (!t || !name)
        return nullptr;
    bool fallbackOrder = ST_IsFallbackSearchOrder(t) != 0;
    ST_LinkLabel *last = nullptr, *fallback = nullptr, *inlined = nullptr;
    {
        // The block ends the guard's life, so the walk is closed before the label is turned into a
        // procedure below.
        ST_DnmIter it;
        ST_DnmIterInit(&it, t, scope);
        ST_IterGuard guard(&it, ST_DnmIterFinish);
        while (STDnm *dnm = ST_DnmIterNext(&it)) {
            last = STDnm_LinkLabelFromLinkName(dnm, name);
            if (!last)
                continue;
            if (last->llc == LLC_PROCEDURE) {
                if (in_ranges(last->address, n, ranges)) {
                    // Cleared because last is read after the loop; if this were the final file,
                    // the left-out label would be taken after all.
                    last = nullptr;
                    continue;
                }
                // Leaves last set, which makes this label the candidate below.
                if (!(last->flagsB & ST_LL_B_IMMEDIATE) || !fallbackOrder)
                    break;
                // Keeps the first such label, while inlined below is overwritten by each later
                // hit.
                if (!fallback)
                    fallback = last;
                last = nullptr;
            } else if (last->llc == LLC_UNDEFINED && (last->flagsA & ST_LL_A_INLINED)) {
                inlined = last;
            }
        }
    }
    ST_LinkLabel *candidate = last ? last : fallback ? fallback : inlined;
    return candidate ? ST_ProcFromLinkLabel(candidate) : nullptr;
}

ST_Proc *ST_ProcFromLinkName(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return ST_ProcFromLinkNameAcrossDnms(t, scope, name, 0, nullptr);
}

ST_LinkLabel *ST_ProcLinkLabelFromUseName(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return proc_label_across(t, scope, name, false, false);
}

ST_LinkLabel *ST_ProcLinkLabelFromMangledName(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return proc_label_across(t, scope, name, true, false);
}

// Differs from the search above in accepting an undefined label when no file has a procedure label
// of that name.
ST_LinkLabel *ST_ProcLinkLabelFromMangledNameOrUndefined(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return proc_label_across(t, scope, name, true, true);
}

// Looks for a static procedure with the same mangled name that comes from the same source file, in
// the procedure's own attached file or another one. Null if the procedure has no source file or no
// symbol table behind it.
ST_Proc *ST_ProcFromStaticTwin(const ST_Proc *proc)
{
    const ST_SourceFile *own = ST_SourceFileFromFile(ST_FileFromProc(proc));
    STDnm *ownDnm = proc && proc->dbg ? proc->dbg->dnm : nullptr;
    ST_SymTab *t = ownDnm ? static_cast<ST_SymTab *>(ownDnm->symTab) : nullptr;
    if (!own || !t)
        return nullptr;
    const char *mangled = ST_MangledNameFromProc(proc);
    const char *ownFull = ST_FullNameFromSourceFile(own);
    ST_Proc *result = nullptr;
    ST_DnmIter it;
    // Without a scope the walk uses the first search order.
    ST_DnmIterInit(&it, t, nullptr);
    ST_IterGuard guard(&it, ST_DnmIterFinish);
    while (STDnm *dnm = ST_DnmIterNext(&it)) {
        for (int32_t k = 0; dnm->staticLabels && k < dnm->staticLabelsCount; ++k) {
            ST_LinkLabel *l = ST_LinkLabelFromILinkLabel(dnm, dnm->staticLabels[k]);
            // Labels of size 0 are passed over along with those that are not static procedures.
            if (!l || l->llc != LLC_PROCEDURE || !(l->flagsA & LABEL_STATIC) || l->size < 1 ||
                strcmp(ST_MangledNameFromLinkLabel(l), mangled) != 0)
                continue;
            const ST_SourceFile *s = ST_SourceFileFromLinkLabel(l);
            // Source-file records belong to one attached file, so within the own file the record
            // itself must match, while in other files the full path is compared.
            if (s == own || (s && dnm != ownDnm && strcmp(ST_FullNameFromSourceFile(s), ownFull) == 0)) {
                result = ST_ProcFromLinkLabel(l);
                // Leaves the label loop but not the walk, so a match in a later file replaces this
                // one.
                break;
            }
        }
    }
    return result;
}

// An empty procedure has no line index and equal, valid begin and end addresses. It is replaced by
// whatever the address search finds there, which can be null; other procedures, and null, come
// back unchanged.
ST_Proc *ST_ProcForEmptyProc(ST_SymTab *t, const ST_Scope *scope, ST_Proc *proc)
{
    if (proc && proc->iLine == -1 && gadr_is_valid(proc->begin) && gadr_equal(proc->begin, proc->end))
        return ST_ProcFromAdr(t, scope, proc->begin);
    return proc;
}

// The source file must be known across the files before any debug file is asked. The scope's debug
// file is then tried by base name and relative name, and the default debug file of the source file
// covers the rest.
ST_File *ST_FileFromName(ST_SymTab *t, const ST_Scope *scope, const char *name, int32_t tryHarder)
{
    ST_SourceFile *s = ST_SourceFileFromName(t, scope, name, tryHarder);
    if (!s)
        return nullptr;
    ST_File *f = nullptr;
    // A hit in the scope's debug file counts as settled when this is non-zero. A hit without it is
    // used only if the default load at the end yields nothing.
    int32_t first = 0;
    if (scope && scope->dbg) {
        STDbg *dbg = scope->dbg;
        if (!has_dir(name))
            f = STDbg_FileFromBaseNameEx(dbg, name, &first);
        if (!(f && first) && s->baseName != s->relName) {
            const char *rel = ST_RelNameFromSourceFile(s);
            // With the option on, a name with a directory that is not the relative name bypasses
            // the scope's debug file. Asking for "lib/a.c" when the record says "src/a.c" goes to
            // the default load.
            if (STConfig_GetOption(ST_OPT_FIX_FILE_FROM_NAME) && has_dir(name) && !same_path_ignoring_case(rel, name)) {
                f = ST_FileFromSourceFileDefaultLoad(s);
                first = 1;
            } else {
                int32_t relFirst = 0;
                // A miss keeps the result of the base-name lookup.
                if (ST_File *r = STDbg_FileFromRelNameEx(dbg, rel, &relFirst)) {
                    f = r;
                    first = relFirst;
                }
            }
        }
    }
    if (f && first) {
        // For an absolute name, a record with a different full path gives way to the default load
        // of the source file, if there is one.
        if (STConfig_GetOption(ST_OPT_ABSOLUTE_FILE_PATH_FIRST) && gen_is_absolute_path(name) &&
            ST_PathCaseCmp(ST_FullNameFromFile(f), name) != 0)
            if (ST_File *d = ST_FileFromSourceFileDefaultLoad(s))
                f = d;
        return f;
    }
    ST_File *d = ST_FileFromSourceFileDefaultLoad(s);
    return d ? d : f;
}

ST_File *ST_FileFromBaseName(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return file_search(t, scope, name, STDbg_FileFromBaseName, ST_SourceFileFromBaseName);
}

// The debug file is matched by the tail of the path, the search across the files by the path.
ST_File *ST_FileFromPath(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return file_search(t, scope, name, STDbg_FileFromPathTail, ST_SourceFileFromPath);
}

ST_File *ST_FileFromRelName(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return file_search(t, scope, name, STDbg_FileFromRelName, ST_SourceFileFromRelName);
}

ST_File *ST_FileFromFullName(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    return file_search(t, scope, name, STDbg_FileFromName, ST_SourceFileFromFullName);
}
