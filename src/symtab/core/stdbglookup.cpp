/*
 * Looks up procedures, source files and macro definitions by name, and gathers link labels, types
 * and source files into lists. Name lookups for procedures and files go through chain_first, which
 * prefers a match in a newer update of the debug file to one in the file itself. Macro lookups use
 * the hash table of each file instead, and their two record types are told apart by one flag byte
 * at a shared offset. The symbol-table-wide lists run through collect, which pairs an iterator
 * with a filter. Records found point into the loaded tables, while the lists are newly created.
 */
#include "symtab/core/stdbglookup.h"

#include <cstddef>
#include <cstring>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stlist.h"
#include "symtab/core/stlookup.h"
#include "symtab/core/stname.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stdbo.h"
#include "symtab/symbols/stdloload.h"
#include "symtab/symbols/stframe.h"
#include "symtab/symbols/sttypelist.h"

// hash_define_flag reads this byte before it knows which of the two record types it has, so both
// must keep it at the same offset. Moving a field in one structure alone stops the build here.
static_assert(offsetof(ST_HashDefine, fromDnm) == offsetof(ST_DbgHashDefine, flags));
static_assert(offsetof(ST_HashDefine, value) == offsetof(ST_DbgHashDefine, value));

namespace {

// Link label classes and type kinds that the list filters below compare with.
enum : int32_t {
    LLC_DATA = 1,
    LLC_PROCEDURE = 2,
    STM_STRUCT = 5,
    STM_CLASS = 6,
    STM_UNION = 7,
    STM_TYPEDEF = 10,
    STM_LAMBDA_CLASS = 20,
    STM_NAMESPACE = 2,
};
// Bit 1 of a flag byte in both cases. A type with it is left out of the aggregate lists, and a
// data label with it is left out unless the caller asks for flagged ones.
enum : uint8_t {
    TYPE_FLAGGED = 2,
    LABEL_DATA_FLAGGED = 2,
};

// Update chains come from the files; a chain longer than this has a cycle.
constexpr int32_t kMaxChain = 64;

bool names_equal(const char *a, const char *b, int32_t ci)
{
    return (ci ? ST_StrCaseCmp(a, b) : strcmp(a, b)) == 0;
}

// The lookup in the newest update first, then in this file.
template <typename R, typename F>
R *chain_first(STDbg *dbg, F &&local, int32_t depth = 0)
{
    if (!dbg)
        return nullptr;
    // Recursion reaches the newest update before anything is searched. If A is updated by B and B
    // by C, the order is C, B, A and the first hit wins. The test against dbg stops a file chained
    // to itself, and the depth limit ends longer cycles: at depth 64 the file is searched without
    // following its link.
    if (depth < kMaxChain)
        if (STDbg *newer = STDbg_ChainedDbg(dbg))
            if (newer != dbg)
                if (R *hit = chain_first<R>(newer, local, depth + 1))
                    return hit;
    return local(dbg);
}

template <typename Match>
ST_Proc *proc_scan(STDbg *dbg, Match &&match)
{
    // The match function also gets the file it is working on, because a record's string offsets
    // are meaningful in that file and not in the one the search started from.
    return chain_first<ST_Proc>(dbg, [&](STDbg *d) -> ST_Proc * {
        for (int32_t i = 0; d->procs && i < d->procsCount; ++i)
            if (match(d, &d->procs[i]))
                return &d->procs[i];
        return nullptr;
    });
}

enum class FileName { Base, Rel, Full };

const char *file_name(STDbg *d, const ST_File &f, FileName which)
{
    switch (which) {
    case FileName::Base:
        return STDbg_StringFromIss(d, f.baseName);
    case FileName::Rel:
        return STDbg_StringFromIss(d, f.relName);
    case FileName::Full:
    default: {
        const char *full = STDbg_StringFromIss(d, f.fullName);
        // An empty full name is replaced by the relative name, provided that the dnm has bit 1 set
        // in its header flags. Otherwise the empty text is returned.
        if (!*full && d->dnm && (d->dnm->headerFlags & 2))
            return STDbg_StringFromIss(d, f.relName);
        return full;
    }
    }
}

ST_File *file_scan(STDbg *dbg, const char *name, FileName which, int32_t *first)
{
    // Cleared before the other checks, so the caller gets a defined value on a null name or a miss
    // too.
    if (first)
        *first = 0;
    if (!name)
        return nullptr;
    return chain_first<ST_File>(dbg, [&](STDbg *d) -> ST_File * {
        for (int32_t i = 0; d->files && i < d->filesCount; ++i)
            if (ST_PathCaseCmp(file_name(d, d->files[i], which), name) == 0) {
                // Reports whether the match is the first file record of the debug file that holds
                // it, which may be an update and not the file passed in.
                if (first && i == 0)
                    *first = 1;
                return &d->files[i];
            }
        return nullptr;
    });
}

uint8_t hash_define_flag(const void *record)
{
    uint8_t flag;
    // Copies the single byte by offset, so the record's type need not be known yet.
    memcpy(&flag, static_cast<const char *>(record) + offsetof(ST_HashDefine, fromDnm), 1);
    return flag;
}

ST_SymTab *symtab_of(STDnm *dnm)
{
    return dnm ? static_cast<ST_SymTab *>(dnm->symTab) : nullptr;
}

// Adds to the list every record an iteration over the attached files gives
// that passes keep.
template <typename R, typename Keep>
STList *collect(STList *list, ST_SymTab *t, const ST_Scope *scope,
                int32_t (*init)(ST_DnmIter *, ST_SymTab *, const ST_Scope *), R *(*next)(ST_DnmIter *),
                int32_t (*finish)(ST_DnmIter *), Keep &&keep)
{
    // Takes the iteration as three functions, so one body serves labels, types and source files.
    // The guard is given the finish function that belongs to init, so the three must come from the
    // same iterator family. The list receives the record pointers in the order of the iteration.
    ST_DnmIter it;
    init(&it, t, scope);
    ST_IterGuard guard(&it, finish);
    while (R *r = next(&it))
        if (keep(r))
            STList_DataAdd(list, r);
    return list;
}

// The filter for lists that take every record their iterator delivers.
bool any(const void *)
{
    return true;
}

}  // namespace

ST_Proc *STDbg_ProcFromUseName(STDbg *dbg, const char *name, int32_t ci)
{
    if (!name)
        return nullptr;
    // Compares the whole use name, including a parameter list if the name has one.
    // STDbg_ProcFromUseNameIgnoringArgs is the looser form.
    return proc_scan(dbg, [&](STDbg *d, const ST_Proc *p) { return names_equal(STDbg_StringFromIss(d, p->useName), name, ci); });
}

ST_Proc *STDbg_ProcFromMangledName(STDbg *dbg, const char *name, int32_t ci)
{
    if (!name)
        return nullptr;
    // The same scan on the mangled name, which can tell overloads apart.
    return proc_scan(dbg,
                     [&](STDbg *d, const ST_Proc *p) { return names_equal(STDbg_StringFromIss(d, p->mangledName), name, ci); });
}

ST_Proc *STDbg_ProcFromUseNameIgnoringArgs(STDbg *dbg, const char *name, int32_t ci)
{
    if (!name)
        return nullptr;
    size_t n = strlen(name);
    return proc_scan(dbg, [&](STDbg *d, const ST_Proc *p) {
        const char *use = STDbg_StringFromIss(d, p->useName);
        // Compares the first n characters, so "foo" passes for "foo", "foo(int)" and "foobar"
        // alike at this point.
        bool prefix = ci ? gen_strncasecmp(use, name, static_cast<int64_t>(n)) == 0 : strncmp(use, name, n) == 0;
        // Accepts the end of the name or the start of a parameter list after the prefix, which
        // drops "foobar" and "foo<int>". The length is tested before use[n] is read, so the index
        // stays within the string.
        return prefix && strlen(use) >= n && (use[n] == '\0' || use[n] == '(');
    });
}

// This and the next two differ in which stored name they compare; first tells whether the hit has
// index 0. The forms without Ex pass null for it.
ST_File *STDbg_FileFromBaseNameEx(STDbg *dbg, const char *name, int32_t *first)
{
    return file_scan(dbg, name, FileName::Base, first);
}

ST_File *STDbg_FileFromRelNameEx(STDbg *dbg, const char *name, int32_t *first)
{
    return file_scan(dbg, name, FileName::Rel, first);
}

ST_File *STDbg_FileFromFullNameEx(STDbg *dbg, const char *name, int32_t *first)
{
    return file_scan(dbg, name, FileName::Full, first);
}

ST_File *STDbg_FileFromBaseName(STDbg *dbg, const char *name)
{
    return file_scan(dbg, name, FileName::Base, nullptr);
}

ST_File *STDbg_FileFromRelName(STDbg *dbg, const char *name)
{
    return file_scan(dbg, name, FileName::Rel, nullptr);
}

// Compares with the full name, including the fallback to the relative name described by file_name.
ST_File *STDbg_FileFromName(STDbg *dbg, const char *name)
{
    return file_scan(dbg, name, FileName::Full, nullptr);
}

ST_File *STDbg_FileFromPathTail(STDbg *dbg, const char *path)
{
    // A bare file name is refused here; STDbg_FileFromBaseName handles that case.
    if (!path || !*path || !ST_HasPathSeparator(path))
        return nullptr;
    return chain_first<ST_File>(dbg, [&](STDbg *d) -> ST_File * {
        for (int32_t i = 0; d->files && i < d->filesCount; ++i)
            if (ST_StrTailEqual(path, -1, STDbg_StringFromIss(d, d->files[i].relName), -1, -1))
                return &d->files[i];
        return nullptr;
    });
}

// Searches this one file and does not follow its updates. The table holds the index of the first
// record for each hash value, and iPrev leads to the next record until -1.
ST_DbgHashDefine *STDbg_HashDefineFromName(STDbg *dbg, const char *name)
{
    if (!dbg || !name || !*name || !dbg->hashDefineHashs || dbg->hashDefineHashsCount <= 0)
        return nullptr;
    // The low bit of the table's tag says which hash function the table was built with. Using the
    // other one would look in the wrong bucket and miss existing names.
    bool rotating = dbg->tables[STDBG_HASH_DEFINE_HASHS].tag_a & 1;
    uint32_t h = rotating ? ST_HashName(name, nullptr) : static_cast<uint32_t>(ST_OldHashDefineHash(name));
    int32_t i = dbg->hashDefineHashs[h % static_cast<uint32_t>(dbg->hashDefineHashsCount)];
    // A sound chain visits each record at most once, so the step count ends the walk if the links
    // form a cycle. With 3 records the loop body runs at most 4 times.
    for (int32_t steps = 0; i != -1 && steps <= dbg->hashDefinesCount; ++steps) {
        // The index comes from the file's tables, so it is checked before each access. A bad one
        // is reported and ends the search as a miss.
        if (i < 0 || i >= dbg->hashDefinesCount || !dbg->hashDefines) {
            ST_Error("bad iHashDefine (%d)", i);
            return nullptr;
        }
        ST_DbgHashDefine &x = dbg->hashDefines[i];
        if (ST_StrCmp(STDbg_StringFromIss(dbg, x.name), name) == 0)
            return &x;
        i = x.iPrev;
    }
    return nullptr;
}

// Tries each dnm of the scope first and turns to the debug files if none has the name; the first
// hit ends the search.
ST_AnyHashDefine *ST_HashDefineFromName(ST_SymTab *t, const ST_Scope *scope, const char *name)
{
    if (!t || !name)
        return nullptr;
    // Under a case-insensitive scope the wanted name is lowered once and the copy serves both
    // passes. The stored names are not changed.
    char *lower = scope && scope->caseInsensitiveSearch ? gen_strdup_lower(name) : nullptr;
    const char *key = lower ? lower : name;
    ST_AnyHashDefine *found = nullptr;
    {
        // The inner block ends the first iterator and its guard before the second pass sets up its
        // own.
        ST_DnmIter it;
        ST_DnmIterInit(&it, t, scope);
        ST_IterGuard guard(&it, ST_DnmIterFinish);
        while (!found)
            if (STDnm *dnm = ST_DnmIterNext(&it))
                found = STDnm_HashDefineFromName(dnm, key);
            else
                break;
    }
    if (!found) {
        ST_DnmIter it;
        ST_DbgIterInit(&it, t, scope, ST_DEFAULT_TABLE_SET, 0);
        ST_IterGuard guard(&it, ST_DbgIterFinish);
        while (!found)
            if (STDbg *dbg = ST_DbgIterNext(&it))
                found = STDbg_HashDefineFromName(dbg, key);
            else
                break;
    }
    // Freed after both passes, since key may point at it. The record found lies in a table and not
    // in this copy.
    gen_free_hook(lower);
    return found;
}

ST_AnyHashDefine *ST_HashDefineFromScope(const ST_Scope *scope, const char *name)
{
    if (!scope || !name || (!scope->dbg && !scope->dnm))
        return nullptr;
    char *lower = scope->caseInsensitiveSearch ? gen_strdup_lower(name) : nullptr;
    const char *key = lower ? lower : name;
    // The order is the reverse of ST_HashDefineFromName: the scope's own debug file comes first
    // and its dnm second, and no other files are visited.
    ST_AnyHashDefine *found = STDbg_HashDefineFromName(scope->dbg, key);
    if (!found)
        found = STDnm_HashDefineFromName(scope->dnm, key);
    gen_free_hook(lower);
    return found;
}

namespace {

const char *hash_define_text(const ST_AnyHashDefine *record, bool value)
{
    // Two kinds of absence are kept apart: a null record gives an empty string, while a record
    // whose string offset has all bits set gives null. Callers have to be ready for both.
    if (!record)
        return "";
    // Bit 0 set means the record belongs to a dnm, clear means a debug file. The choice decides
    // both the structure and the string table, so the cast must not come before this test.
    if (hash_define_flag(record) & 1) {
        auto *h = static_cast<const ST_HashDefine *>(record);
        ST_Iss iss = value ? h->value : h->name;
        return iss == ~ST_Iss{0} ? nullptr : ST_StringFromIss(h->dnm, iss);
    }
    auto *h = static_cast<const ST_DbgHashDefine *>(record);
    ST_Iss iss = value ? h->value : h->name;
    return iss == ~ST_Iss{0} ? nullptr : STDbg_StringFromIss(h->dbg, iss);
}

}  // namespace

const char *ST_NameFromHashDefine(const ST_AnyHashDefine *record)
{
    return hash_define_text(record, false);
}

const char *ST_ValueFromHashDefine(const ST_AnyHashDefine *record)
{
    return hash_define_text(record, true);
}

STDbg *ST_NextUpdateDbgFromDbg(STDbg *dbg)
{
    // A debug file without a dlo file record, or one with no later update, gives null. Otherwise
    // the neighbour is loaded on demand with ST_LOAD_PERMANENT, so a simple step along the chain
    // can cause a load.
    ST_DloFile *next = dbg && dbg->dloFile ? dbg->dloFile->nextUpdate : nullptr;
    return next ? ST_LoadDloFileThroughLoader(symtab_of(next->dnm), next, ST_DEFAULT_TABLE_SET, ST_LOAD_PERMANENT)
                : nullptr;
}

STDbg *ST_PrevUpdateDbgFromDbg(STDbg *dbg)
{
    // The mirror image of the step above, using the link to the earlier update.
    ST_DloFile *prev = dbg && dbg->dloFile ? dbg->dloFile->prevUpdate : nullptr;
    return prev ? ST_LoadDloFileThroughLoader(symtab_of(prev->dnm), prev, ST_DEFAULT_TABLE_SET, ST_LOAD_PERMANENT)
                : nullptr;
}

int32_t ST_ReloadDloFileFromDbg(STDbg *dbg, int32_t tableSet)
{
    // Gives 1 when there is nothing to reload from; otherwise the result is that of the reload
    // itself.
    if (!dbg || !dbg->dloFile)
        return 1;
    return ST_ReloadDloFileFromDloFileInfo(dbg->dloFile, tableSet);
}

STList *ST_ProcLinkLabelList(ST_SymTab *t, const ST_Scope *scope, STDnm *dnm, STDbg *dbg, ST_SourceFile *dnmFile,
                             ST_File *dbgFile)
{
    // The first argument that is not null decides the source, in the order dbgFile, dbg, dnmFile,
    // dnm; the ones after it are ignored. With all four null, the labels come from an iteration
    // over the scope.
    if (dbgFile) {
        STList *list = ST_ListCreateWithCapacity(t, 10);
        for (ST_Proc *p = ST_FirstProcFromFile(dbgFile); p; p = ST_NextProcFromFile(dbgFile, p))
            STList_DataAdd(list, ST_LinkLabelFromProc(p));
        return list;
    }
    if (dbg) {
        // A negative count is turned into a capacity of 0, and the loop below then adds nothing.
        STList *list = ST_ListCreateWithCapacity(t, dbg->procsCount > 0 ? dbg->procsCount : 0);
        for (int32_t i = 0; dbg->procs && i < dbg->procsCount; ++i)
            STList_DataAdd(list, ST_LinkLabelFromProc(&dbg->procs[i]));
        return list;
    }
    if (dnmFile) {
        STList *list = ST_ListCreateWithCapacity(t, 20);
        STDnm *owner = dnmFile->dnm;
        int32_t self = ST_ISourceFileFromSourceFile(dnmFile);
        // Labels refer to their source file by index, so the whole label table is scanned for that
        // index. The cost grows with the table and not with the file.
        for (int32_t i = 0; owner && owner->linkLabels && i < owner->linkLabelsCount; ++i)
            if (owner->linkLabels[i].iSourceFile == self)
                STList_DataAdd(list, &owner->linkLabels[i]);
        return list;
    }
    if (dnm) {
        // The capacity is a starting size and not a limit: a table of 400 labels starts the list
        // at 100, and the loop adds past that.
        STList *list = ST_ListCreateWithCapacity(t, dnm->linkLabelsCount / 4);
        for (int32_t i = 0; dnm->linkLabels && i < dnm->linkLabelsCount; ++i)
            STList_DataAdd(list, &dnm->linkLabels[i]);
        return list;
    }
    return collect(ST_ListCreateWithCapacity(t, 50), t, scope, ST_LinkLabelIterInit, ST_ProcLinkLabelIterNext,
                   ST_LinkLabelIterFinish, any);
}

STList *ST_DataLinkLabelList(ST_SymTab *t, int32_t includeFlagged)
{
    return collect(ST_ListCreateWithCapacity(t, 50), t, nullptr, ST_LinkLabelIterInit, ST_LinkLabelIterNext,
                   ST_LinkLabelIterFinish, [includeFlagged](const ST_LinkLabel *l) {
                       // Keeps labels of the data class. Those with the flag bit set are added
                       // just when includeFlagged is not 0.
                       return l->llc == LLC_DATA && (includeFlagged || !(l->flagsA & LABEL_DATA_FLAGGED));
                   });
}

STList *ST_SizedLinkLabelList(ST_SymTab *t, int32_t proceduresOnly)
{
    return collect(ST_ListCreateWithCapacity(t, 50), t, nullptr, ST_LinkLabelIterInit, ST_LinkLabelIterNext,
                   ST_LinkLabelIterFinish, [proceduresOnly](const ST_LinkLabel *l) {
                       // A label of size 0 is dropped in both modes; proceduresOnly narrows the
                       // rest to the procedure class.
                       return l->size != 0 && (!proceduresOnly || l->llc == LLC_PROCEDURE);
                   });
}

STList *ST_AggregateTypeList(ST_SymTab *t, int32_t sort, int32_t withNamespaces)
{
    STList *list = collect(ST_TypeListCreate(t, 100), t, nullptr, ST_TypeIterInit, ST_TypeIterNext, ST_TypeIterFinish,
                           [withNamespaces](const ST_Type *type) {
                               // Structs, classes, unions and lambda classes count as aggregates,
                               // and namespaces join them on request. The flag test applies to all
                               // of these, so a flagged namespace is left out too.
                               bool aggregate = type->stm == STM_STRUCT || type->stm == STM_CLASS ||
                                                type->stm == STM_UNION || type->stm == STM_LAMBDA_CLASS ||
                                                (withNamespaces && type->stm == STM_NAMESPACE);
                               return aggregate && !(type->flags & TYPE_FLAGGED);
                           });
    // Sorting and the removal of duplicates go together: without sort the list keeps the order of
    // the iteration and may repeat a type.
    if (sort)
        ST_SortUniqueTypes(list, 1);
    return list;
}

STList *ST_AggregateTypeListNoNamespaces(ST_SymTab *t, int32_t sort)
{
    return ST_AggregateTypeList(t, sort, 0);
}

STList *ST_AggregateTypeListWithNamespaces(ST_SymTab *t, int32_t sort)
{
    return ST_AggregateTypeList(t, sort, 1);
}

STList *ST_TypedefTypeList(ST_SymTab *t)
{
    // The choice of typedefs is made by the next function, so the filter lets everything through.
    return collect(ST_TypeListCreate(t, 100), t, nullptr, ST_TypeIterInit, ST_TypedefTypeIterNext, ST_TypeIterFinish,
                   any);
}

STList *ST_SourceFileList(ST_SymTab *t, int32_t sort)
{
    STList *list = collect(ST_SourceFileListCreate(t, 100), t, nullptr, ST_SourceFileIterInit, ST_SourceFileIterNext,
                           ST_SourceFileIterFinish, any);
    // As with the types, duplicates are removed just when the caller asks for a sorted list.
    if (sort)
        ST_SortUniqueSourceFiles(list, 1);
    return list;
}
