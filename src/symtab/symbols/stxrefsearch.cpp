// Cross-reference searches over the debug files of a program.
#include "symtab/symbols/stxrefsearch.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "base/genalloc.h"
#include "base/genstr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stdbglookup.h"
#include "symtab/core/stlist.h"
#include "symtab/core/stprocsearch.h"
#include "symtab/core/stscope.h"
#include "symtab/core/stsymaccess.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stdbo.h"
#include "symtab/symbols/stcppname.h"
#include "symtab/symbols/stlinetab.h"
#include "symtab/symbols/stscopewalk.h"
#include "symtab/symbols/stvocab.h"
#include "symtab/symbols/stxref.h"
#include "target/records/gadr.h"

namespace {

// Finds where a symbol is declared, defined, read, written or has its address taken. The symbol's
// type picks the way: its own debug file for local symbols, the debug files of the program for
// global ones, matched by name because a symbol index counts within one debug file. Hits go into
// one list that is sorted, for some types made unique, and then owned by the caller. Null stands
// for no completed search, an empty list for nothing found. Structure members are matched by
// signatures, and a separate path collects the references on given source lines.
enum : int32_t {
    OPT_RUNTIME_DBG_SORT_GENERATION = 40,
    OPT_LAZY_LOAD_XREF_TABLE = 58,
    OPT_ONLY_MEMBER_DEF_IN_CUR_DBG = 59,
    TABLE_SET_XREF_INFO = 2,
    TABLE_SET_XREFS = 8,
    TABLE_SET_NAMESPACES = 9,
    TABLE_SET_LAZY_XREFS = 10,
    LOAD_TYPE_LINE_XREFS = 3,
    LIST_CAPACITY = 100,
    SEEN_GROWTH = 50,
    BT_STRUCT = 12,
};

// The ST_ values are compared with st and the STM_ values with stm, so ST_TYPEDEF and STM_TYPEDEF,
// both 10, do not clash.
enum : uint8_t {
    ST_EXTERN = 1,
    ST_STATIC = 2,
    ST_PARAM = 3,
    ST_LOCAL = 4,
    ST_LABEL = 5,
    ST_TYPEDEF = 10,
    ST_STATIC_FIELD = 21,
    ST_NAMESPACE_BEGIN = 25,
    ST_TEMPLATE_TYPE_PARAM = 32,
    ST_PROC_DECL = 35,
    ST_CONSTANT = 36,
    ST_DOUBLE_CONSTANT = 38,
    ST_THREAD_LOCAL = 39,
    ST_KIND_59 = 59,
    ST_KIND_63 = 63,
    STM_STRUCT = 5,
    STM_ENUM = 8,
    STM_TYPEDEF = 10,
};

const char kSearching[] = "Searching Cross References";
const char kDone[] = "Done";

ST_SymTab *table_of(const STDbg *dbg)
{
    return dbg ? static_cast<ST_SymTab *>(dbg->symTab) : nullptr;
}

// Checks the pointer against the bounds of the symbol table, so a record outside it gives -1
// instead of a meaningless difference. STDbg_CrossReferencesFromSymKindAndName takes that -1 as a
// request to look the symbol up by name.
int32_t index_in_dbg(const _ST_Sym *sym)
{
    const STDbg *dbg = sym ? sym->dbg : nullptr;
    if (!dbg || !dbg->syms || sym < dbg->syms || sym >= dbg->syms + dbg->symsCount)
        return -1;
    return static_cast<int32_t>(sym - dbg->syms);
}

bool is_global_kind(int32_t st)
{
    return st == ST_EXTERN || st == ST_STATIC_FIELD || st == ST_CONSTANT || st == ST_DOUBLE_CONSTANT ||
           st == ST_THREAD_LOCAL;
}

bool is_proc_kind(int32_t st)
{
    return st == ST_ST_PROC || st == ST_PROC_DECL || st == ST_KIND_59;
}

bool is_type_kind(int32_t st)
{
    return st == ST_ST_BLOCK || st == ST_TYPEDEF || st == ST_TEMPLATE_TYPE_PARAM || st == ST_KIND_63;
}

// Basic type codes that count as enumerations. ST_FindTypeCrossReferencesInDbg searches a typedef
// of one of them as an enum block too.
bool is_enum_bt(int32_t bt)
{
    switch (bt) {
    case 14:
    case 33:
    case 34:
    case 36:
    case 42:
    case 43:
    case 44:
    case 67:
        return true;
    default:
        return false;
    }
}

// Fortran and Ada ignore letter case, so FOO equals foo there. The language is that of the debug
// file passed in.
bool names_equal(const STDbg *dbg, const char *a, const char *b)
{
    const int32_t lc = ST_LanguageFromDbg(dbg);
    return lc == ST_LC_FORTRAN || lc == ST_LC_ADA ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

// Packs a location into a list element, and location_of unpacks it. Both must cover the same
// fields, or a location read back from a list loses a part.
void append(STList *list, const ST_SourceLocation &loc)
{
    ST_CrossReferenceElem e{};
    e.iDnm = static_cast<int32_t>(loc.iDnm);
    e.iSourceFile = loc.iSourceFile;
    e.iLine = loc.iLine;
    e.iCol = loc.iCol;
    e.kind = static_cast<int32_t>(loc.refType);
    e.data = loc.pointer;
    STCrossReferenceList_Add(list, &e);
}

ST_SourceLocation location_of(const ST_CrossReferenceElem *e)
{
    ST_SourceLocation loc;
    ST_InitSourceLocation(&loc);
    loc.iDnm = static_cast<uint32_t>(e->iDnm);
    loc.iSourceFile = e->iSourceFile;
    loc.iLine = e->iLine;
    loc.iCol = e->iCol;
    loc.refType = static_cast<uint32_t>(e->kind);
    loc.pointer = e->data;
    return loc;
}

const ST_CrossReferenceElem *elem_at(const STList *list, int32_t k)
{
    return static_cast<const ST_CrossReferenceElem *>(ST_ListElementGet(list, k));
}

// The basic type of a symbol's first type entry; -1 without one.
int32_t bt_of(STDbg *dbg, const _ST_Sym *sym)
{
    // The basic type sits in bits 8 to 14 of the type word: 0x00000C00 shifted right by 8 gives
    // 12, which is BT_STRUCT.
    int32_t *word = STDbg_AuxFromIAux(dbg, sym->index, ST_AT_TYPE_INFO);
    return word ? static_cast<int32_t>((static_cast<uint32_t>(*word) >> 8) & 0x7F) : -1;
}

// The object modules of the attached program files (the special one left
// out).
int32_t program_dlo_count(const ST_SymTab *t)
{
    int32_t n = 0;
    for (int32_t k = 1; k < t->attachedCount; ++k)
        if (t->attachedDnms[k])
            n += t->attachedDnms[k]->dloFilesCount;
    return n;
}

// Walks the debug files of the program, reporting progress after each;
// false when the progress callback asked to stop.
template <typename Fn>
bool for_each_dbg(ST_SymTab *t, int32_t tableSet, bool progress, Fn fn)
{
    ST_DnmIter it;
    // A walk that cannot start counts as finished, not as stopped, so callers keep the hits they
    // already have from the symbol's own debug file.
    if (!t || ST_DbgIterInit(&it, t, nullptr, tableSet, 1) != 0)
        return true;
    ST_IterGuard guard(&it, ST_DbgIterFinish);
    // The extra one keeps the total above zero for a program without modules. Two program files
    // with 3 and 4 modules give 8.
    const int32_t total = program_dlo_count(t) + 1;
    int32_t done = 0;
    for (STDbg *dbg = ST_DbgIterNext(&it); dbg; dbg = ST_DbgIterNext(&it)) {
        const bool more = fn(dbg);
        // The progress call comes after fn and before the test of its answer, so a stop request
        // wins over a hit made in the same step.
        if (progress && ST_CallProgressFcn(++done, total, ST_NameFromDbg(dbg)) != 0)
            return false;
        if (!more)
            break;
    }
    return true;
}

// Two STDbg objects can stand for one module when they share a dloFile. Callers use this test to
// avoid searching the symbol's own module a second time.
bool same_module(const STDbg *a, const STDbg *b)
{
    return a == b || (a && b && a->dloFile && a->dloFile == b->dloFile);
}

STList *new_list(const _ST_Sym *sym, int32_t capacity)
{
    return STCrossReferenceList_Create(table_of(sym->dbg), capacity);
}

// Searches by index when the symbol lies in its debug file's table, else by mangled name. The list
// is returned even when it is empty.
STList *own_file_list(const _ST_Sym *sym, ST_CrossReferenceFilter filter)
{
    STList *list = new_list(sym, LIST_CAPACITY);
    STDbg_CrossReferencesFromSymKindAndName(sym->dbg, index_in_dbg(sym), sym->st, sym->stm,
                                            ST_MangledNameFromSym(sym), filter, list);
    return list;
}

// A file-local procedure is searched in its own debug file only, because a procedure of that name
// elsewhere is a different one.
STList *procedure_list(const _ST_Sym *sym, ST_CrossReferenceFilter filter)
{
    return sym->st == ST_ST_PROC && ST_IsFileLocalSym(sym) ? own_file_list(sym, filter)
                                                            : ST_GlobalCrossReferencesFromSym(sym, filter);
}

// The definition search of a symbol: a list (capacity 1) or null.
STList *definition_list(const _ST_Sym *sym)
{
    // DEFINITION together with STOP_AT_FIRST also lets declarations into the list, so a non-empty
    // list does not prove a definition. Callers look at the kind of the elements.
    const ST_CrossReferenceFilter filter = ST_XREF_DEFINITION | ST_XREF_STOP_AT_FIRST;
    STDbg *own = sym->dbg;
    const int32_t st = sym->st;
    const char *name = ST_MangledNameFromSym(sym);
    STList *list = nullptr;
    if (is_global_kind(st) || st == ST_NAMESPACE_BEGIN) {
        list = new_list(sym, 1);
        // The walk over the program starts only when the own debug file has no definition. A
        // declaration found there stays in the list, ahead of what the walk adds.
        if (!STDbg_CrossReferencesFromSymKindAndName(own, index_in_dbg(sym), st, sym->stm, name, filter, list)) {
            bool hit = false;
            const bool go = for_each_dbg(table_of(own), TABLE_SET_XREFS, true, [&](STDbg *dbg) {
                // The -1 makes each other debug file look the symbol up by name, since the index
                // in the own table means nothing there.
                if (!same_module(dbg, own))
                    hit = STDbg_CrossReferencesFromSymKindAndName(dbg, -1, st, sym->stm, name, filter, list) != 0;
                return !hit;
            });
            if (!go) {
                STCrossReferenceList_Free(list);
                list = nullptr;
            }
        }
    } else if (st == ST_STATIC || st == ST_PARAM || st == ST_LOCAL) {
        list = new_list(sym, 1);
        STDbg_CrossReferencesFromISym(list, own, index_in_dbg(sym), filter);
    } else if (is_proc_kind(st)) {
        list = procedure_list(sym, filter);
    } else if (is_type_kind(st)) {
        list = new_list(sym, 1);
        if (!ST_FindTypeCrossReferencesInDbg(list, own, sym, index_in_dbg(sym), filter))
            for_each_dbg(table_of(own), TABLE_SET_XREFS, false, [&](STDbg *dbg) {
                return same_module(dbg, own) || !ST_FindTypeCrossReferencesInDbg(list, dbg, sym, -1, filter);
            });
    }
    return list;
}

bool label_definition(ST_SourceLocation *out, const _ST_Sym *sym)
{
    // A label is located through its address instead of the reference table: first the procedure
    // that holds the address, then the line entry for it in that procedure.
    STDbg *dbg = sym->dbg;
    ST_Proc *proc = ST_ProcFromAdr(table_of(dbg), nullptr, sym->value);
    if (!proc)
        proc = ST_ProcFromDbgAndAdr(dbg, sym->value);
    const ST_LineStab *stab = ST_LineStabFromProcAndAdr(nullptr, nullptr, proc, sym->value, 1, 1, 1);
    const ST_File *file = ST_FileFromProc(proc);
    if (!stab || !file)
        return false;
    ST_InitSourceLocation(out);
    out->iDnm = dbg->dnm ? static_cast<uint32_t>(dbg->dnm->iDnm) : ~0u;
    out->iSourceFile = file->iSourceFile;
    const int32_t before = stab->iLine - 1;
    out->iLine = before > 1 && before > proc->iLineFirstLbrac ? before : stab->iLine;
    out->iCol = -1;
    out->refType = ST_XRT_DEFINITION;
    return true;
}

STList *with_link_label(const ST_LinkLabel *label, STList *(*fn)(const _ST_Sym *))
{
    _ST_Sym *sym = label ? ST_SymFromLinkLabel(label) : nullptr;
    return sym ? fn(sym) : nullptr;
}

// Takes over the list and frees it, so the caller must not use it again. The count is read before
// that.
int32_t has_any(STList *list)
{
    const int32_t n = list ? list->count : 0;
    STCrossReferenceList_Free(list);
    return n > 0 ? 1 : 0;
}

// Types and procedures are not written to, so write queries skip the search for them.
// address_taken_excluded leaves the procedure types out of its set, because the address of a
// procedure can be taken.
bool writes_excluded(const _ST_Sym *sym)
{
    return sym->st == ST_ST_PROC || sym->st == ST_ST_BLOCK || sym->st == ST_TYPEDEF ||
           sym->st == ST_TEMPLATE_TYPE_PARAM || sym->st == ST_KIND_59 || sym->st == ST_KIND_63;
}

bool address_taken_excluded(const _ST_Sym *sym)
{
    return sym->st == ST_ST_BLOCK || sym->st == ST_TYPEDEF || sym->st == ST_TEMPLATE_TYPE_PARAM ||
           sym->st == ST_KIND_63;
}

// ---- per-line lists ----

int32_t compare_line_refs(void *, const void *a, const void *b)
{
    const ST_LineCrossReference *x = *static_cast<ST_LineCrossReference *const *>(a);
    const ST_LineCrossReference *y = *static_cast<ST_LineCrossReference *const *>(b);
    auto cmp = [](int64_t p, int64_t q) { return p < q ? -1 : p > q ? 1 : 0; };
    if (int32_t c = cmp(x->iDnm, y->iDnm))
        return c;
    if (int32_t c = cmp(x->iSourceFile, y->iSourceFile))
        return c;
    if (int32_t c = cmp(x->ref.iLine, y->ref.iLine))
        return c;
    if (int32_t c = cmp(x->ref.iCol, y->ref.iCol))
        return c;
    // Symbol numbers count within one debug file, so references from different debug files can
    // only be matched by name. The names must therefore still be set both for the sort and for the
    // removal of repeats.
    if (x->iDbg != y->iDbg)
        return strcmp(x->name ? x->name : "", y->name ? y->name : "");
    return cmp(x->ref.iSym, y->ref.iSym);
}

// A raw list holds records of one file in one debug file, so line, column and symbol number are
// enough to order it.
int32_t compare_raw_refs(void *, const void *a, const void *b)
{
    const ST_CrossReference *x = *static_cast<ST_CrossReference *const *>(a);
    const ST_CrossReference *y = *static_cast<ST_CrossReference *const *>(b);
    auto cmp = [](int64_t p, int64_t q) { return p < q ? -1 : p > q ? 1 : 0; };
    if (int32_t c = cmp(x->iLine, y->iLine))
        return c;
    if (int32_t c = cmp(x->iCol, y->iCol))
        return c;
    return cmp(x->iSym, y->iSym);
}

// With raw the debug file's own record is added. Otherwise the element also tells the program
// file, debug file and source file, because its list can mix several debug files.
void add_line_refs(STList *list, STDbg *dbg, int32_t iFile, int32_t fromLine, int32_t toLine, int32_t raw)
{
    int32_t count = 0;
    const int32_t *entries = STDbg_CrossReferencesFind(dbg, iFile, fromLine, toLine, &count);
    for (int32_t k = 0; entries && k < count; ++k) {
        ST_CrossReference *ref = STDbg_CrossReferenceFromICrossReference(dbg, entries[k]);
        if (!ref)
            continue;
        if (raw) {
            STList_DataAdd(list, ref);
            continue;
        }
        ST_LineCrossReference e{};
        e.ref = *ref;
        e.iDnm = dbg->dnm ? static_cast<uint32_t>(dbg->dnm->iDnm) : ~0u;
        e.iDbg = static_cast<uint32_t>(dbg->iDlo);
        e.iSourceFile = ST_ISourceFileFromDbgIFile(dbg, iFile);
        // The name is a separate copy because a temporarily loaded debug file is unloaded before
        // the list is sorted. ST_LineCrossReferencesFromFileAndLineRange frees it after the
        // repeats are gone.
        e.name = gen_strdup(ST_UseNameFromSym(STDbg_SymFromISym(dbg, ref->iSym)));
        STList_DataAdd(list, &e);
    }
}

}  // namespace

// A cleared filter matches no kind, so bits have to be added before a query can find something.
int32_t ST_InitCrossReferenceFilter(ST_CrossReferenceFilter *filter)
{
    if (!filter)
        return 1;
    *filter = 0;
    return 0;
}

// READ and OTHER share the read bit, so neither can be asked for alone. An unknown kind matches
// only under ST_XREF_ALL.
int32_t ST_CrossReferenceKindMatches(int32_t refType, ST_CrossReferenceFilter filter)
{
    if (filter & ST_XREF_ALL)
        return 1;
    switch (refType) {
    case ST_XRT_DECLARATION:
        return (filter & ST_XREF_DECLARATION) != 0;
    case ST_XRT_COMMON_DECLARATION:
        return (filter & ST_XREF_COMMON_DECLARATION) != 0;
    case ST_XRT_DEFINITION:
        return (filter & ST_XREF_DEFINITION) != 0;
    case ST_XRT_READ:
    case ST_XRT_OTHER:
        return (filter & ST_XREF_READ) != 0;
    case ST_XRT_READ_WRITE:
        return (filter & ST_XREF_READ_WRITE) != 0;
    case ST_XRT_WRITE:
        return (filter & ST_XREF_WRITE) != 0;
    case ST_XRT_ADDRESS_TAKEN:
        return (filter & ST_XREF_ADDRESS_TAKEN) != 0;
    default:
        return 0;
    }
}

// ---- one debug file ----

int32_t STDbg_CrossReferencesFromISym(STList *list, STDbg *dbg, int32_t iSym, ST_CrossReferenceFilter filter)
{
    if (!list || !dbg || !dbg->crossReferences || dbg->crossReferencesCount <= 0 || iSym < 0)
        return 0;
    const ST_CrossReference *refs = dbg->crossReferences;
    // Finds the first entry of the symbol, which needs the table sorted by symbol index. For the
    // indexes 2, 5, 5, 9 and iSym 5, mid goes 2, 1, 0 and lo ends at 1. The loop below reads on
    // until the index changes.
    int32_t lo = 0, hi = dbg->crossReferencesCount;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (refs[mid].iSym < iSym)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Declarations met on the way to a definition are collected as a fallback but do not count as
    // a match. A declaration followed by a definition appends both and returns 1; a declaration
    // alone appends one element and returns 0.
    const bool declarationsToo = (filter & ST_XREF_DEFINITION) && (filter & ST_XREF_STOP_AT_FIRST);
    int32_t result = 0;
    for (int32_t k = lo; k < dbg->crossReferencesCount && refs[k].iSym == iSym; ++k) {
        const bool match = ST_CrossReferenceKindMatches(refs[k].refType, filter) != 0;
        if (match || (declarationsToo && refs[k].refType == ST_XRT_DECLARATION)) {
            ST_SourceLocation loc;
            ST_SourceLocationFromCrossReference(&loc, dbg, &refs[k]);
            // With LOCAL_ONLY the element carries the file number of this debug file instead of
            // the program's source file number. ST_IsSymReferencedAtLineAndColumn depends on that.
            if (filter & ST_XREF_LOCAL_ONLY)
                loc.iSourceFile = refs[k].iFile;
            append(list, loc);
        }
        if (match) {
            result = 1;
            if (filter & ST_XREF_STOP_AT_FIRST)
                return 1;
        }
    }
    return result;
}

namespace {

// For procedures the definition and declaration types are interchangeable and stm is ignored;
// other symbols must agree in both st and stm. The first match in table order wins.
_ST_Sym *sym_from_kind_and_name(STDbg *dbg, int32_t st, int32_t stm, const char *name, bool mangled)
{
    if (!dbg || !dbg->syms || !name)
        return nullptr;
    const bool procKind = st == ST_ST_PROC || st == ST_PROC_DECL;
    for (int32_t k = 0; k < dbg->symsCount; ++k) {
        _ST_Sym *s = &dbg->syms[k];
        const bool kind = procKind ? (s->st == ST_ST_PROC || s->st == ST_PROC_DECL) : (s->st == st && s->stm == stm);
        if (kind && names_equal(dbg, mangled ? ST_MangledNameFromSym(s) : ST_UseNameFromSym(s), name))
            return s;
    }
    return nullptr;
}

}  // namespace

_ST_Sym *STDbg_SymFromKindAndMangledName(STDbg *dbg, int32_t st, int32_t stm, const char *name)
{
    return sym_from_kind_and_name(dbg, st, stm, name, true);
}

_ST_Sym *STDbg_SymFromKindAndUseName(STDbg *dbg, int32_t st, int32_t stm, const char *name)
{
    return sym_from_kind_and_name(dbg, st, stm, name, false);
}

// The name is used only when iSym is -1, so a caller that has an index may pass null, as the
// namespace search does. A failed load gives 0, the same answer as no hit.
int32_t STDbg_CrossReferencesFromSymKindAndName(STDbg *dbg, int32_t iSym, int32_t st, int32_t stm, const char *name,
                                                ST_CrossReferenceFilter filter, STList *list)
{
    if (!dbg)
        return 0;
    if (iSym == -1) {
        _ST_Sym *sym = STDbg_SymFromKindAndMangledName(dbg, st, stm, name);
        // A file-local procedure of the same name is another procedure.
        if (!sym || (sym->st == ST_ST_PROC && ST_IsFileLocalSym(sym)))
            return 0;
        iSym = static_cast<int32_t>(sym - dbg->syms);
    }
    // The references are loaded only after the symbol is known, which spares the load for debug
    // files without that name.
    if (!STDbg_IsTableLoaded(dbg, STDBG_CROSS_REFERENCES) && ST_ReloadDloFileFromDbg(dbg, TABLE_SET_XREFS) != 0)
        return 0;
    return STDbg_CrossReferencesFromISym(list, dbg, iSym, filter);
}

// ---- across the program ----

STList *ST_GlobalCrossReferencesFromSym(const _ST_Sym *sym, ST_CrossReferenceFilter filter)
{
    if (!sym || !sym->dbg)
        return nullptr;
    STDbg *own = sym->dbg;
    STList *list = new_list(sym, LIST_CAPACITY);
    const char *name = ST_MangledNameFromSym(sym);
    const int32_t iOwn = index_in_dbg(sym);
    // A local query ends here with whatever the own debug file gave, even an empty list.
    if (filter & ST_XREF_LOCAL_ONLY) {
        STDbg_CrossReferencesFromSymKindAndName(own, iOwn, sym->st, sym->stm, name, filter, list);
        return list;
    }
    if (own->crossReferencesCount > 0 &&
        STDbg_CrossReferencesFromSymKindAndName(own, iOwn, sym->st, sym->stm, name, filter, list) &&
        (filter & ST_XREF_STOP_AT_FIRST))
        return list;
    const int32_t tableSet = STConfig_GetOption(OPT_LAZY_LOAD_XREF_TABLE) ? TABLE_SET_LAZY_XREFS : TABLE_SET_XREFS;
    const bool go = for_each_dbg(table_of(own), tableSet, true, [&](STDbg *dbg) {
        if (same_module(dbg, own))
            return true;
        const int32_t hit = STDbg_CrossReferencesFromSymKindAndName(dbg, -1, sym->st, sym->stm, name, filter, list);
        // Answering false ends the walk. Without STOP_AT_FIRST the hits of further debug files are
        // added to the same list.
        return !(hit && (filter & ST_XREF_STOP_AT_FIRST));
    });
    if (!go) {
        STCrossReferenceList_Free(list);
        return nullptr;
    }
    return list;
}

// In C and C++ a type can be a struct or enum block in one file and a typedef of the same name in
// another, so both forms are searched. The second search passes -1, because ownIndex belongs to
// the symbol's own form only.
int32_t ST_FindTypeCrossReferencesInDbg(STList *list, STDbg *dbg, const _ST_Sym *sym, int32_t ownIndex,
                                        ST_CrossReferenceFilter filter)
{
    if (!list || !dbg || !sym)
        return 0;
    const char *name = ST_MangledNameFromSym(sym);
    int32_t hit = STDbg_CrossReferencesFromSymKindAndName(dbg, ownIndex, sym->st, sym->stm, name, filter, list);
    const int32_t lc = ST_LanguageFromDbg(dbg);
    if (lc != ST_LC_C && lc != ST_LC_CPP)
        return hit;
    // The other spelling of the same type in C and C++.
    if (sym->st == ST_ST_BLOCK && (sym->stm == STM_STRUCT || sym->stm == STM_ENUM)) {
        hit |= STDbg_CrossReferencesFromSymKindAndName(dbg, -1, ST_TYPEDEF, STM_TYPEDEF, name, filter, list);
    } else if (sym->st == ST_TYPEDEF && sym->dbg) {
        const int32_t bt = bt_of(sym->dbg, sym);
        // The basic type picks the block to look for: 12 leads to a struct block, an is_enum_bt
        // code to an enum block, and other codes to no second search.
        if (bt == BT_STRUCT)
            hit |= STDbg_CrossReferencesFromSymKindAndName(dbg, -1, ST_ST_BLOCK, STM_STRUCT, name, filter, list);
        else if (is_enum_bt(bt))
            hit |= STDbg_CrossReferencesFromSymKindAndName(dbg, -1, ST_ST_BLOCK, STM_ENUM, name, filter, list);
    }
    return hit;
}

STList *ST_TypeCrossReferencesFromSym(const _ST_Sym *sym, ST_CrossReferenceFilter filter)
{
    if (!sym || !sym->dbg)
        return nullptr;
    STDbg *own = sym->dbg;
    STList *list = new_list(sym, LIST_CAPACITY);
    bool ownSeen = false;
    const bool go = for_each_dbg(table_of(own), TABLE_SET_XREFS, true, [&](STDbg *dbg) {
        // For the symbol's own module the search runs on own, not on the walked object, because
        // the symbol's index counts in the table of own.
        const bool mine = same_module(dbg, own);
        ownSeen |= mine;
        ST_FindTypeCrossReferencesInDbg(list, mine ? own : dbg, sym, mine ? index_in_dbg(sym) : -1, filter);
        return !((filter & ST_XREF_STOP_AT_FIRST) && list->count > 0);
    });
    if (!go) {
        STCrossReferenceList_Free(list);
        return nullptr;
    }
    // A debug file outside every attached program still answers for itself.
    if (!ownSeen && !((filter & ST_XREF_STOP_AT_FIRST) && list->count > 0))
        ST_FindTypeCrossReferencesInDbg(list, own, sym, index_in_dbg(sym), filter);
    return list;
}

// Collects the names from the inside out and joins them backwards: namespace b inside a gives the
// parts b, a and the text a::b. The limit on the number of parts ends the loop should the chain of
// enclosing namespaces run in a circle. The caller frees the text with gen_free_hook.
char *ST_QualifiedNamespaceNameFromSym(const _ST_Sym *sym)
{
    if (!sym)
        return nullptr;
    std::vector<std::string> parts;
    for (const _ST_Sym *s = sym; s && parts.size() <= static_cast<size_t>(sym->dbg ? sym->dbg->symsCount : 0);
         s = ST_EnclosingNamespaceSymFromNamespaceSym(s)) {
        const char *name = ST_UseNameFromSym(s);
        parts.push_back(*name ? name : "<unnamed>");
    }
    std::string full;
    for (size_t k = parts.size(); k-- > 0;) {
        full += parts[k];
        if (k)
            full += "::";
    }
    return gen_strdup(full.c_str());
}

// Namespaces at different depths can share a short name, so other debug files are matched by the
// full qualified name. A LOCAL_ONLY filter is answered with null.
STList *ST_NamespaceCrossReferencesFromSym(const _ST_Sym *sym, ST_CrossReferenceFilter filter)
{
    if (!sym || !sym->dbg || (filter & ST_XREF_LOCAL_ONLY))
        return nullptr;
    STDbg *own = sym->dbg;
    STList *list = new_list(sym, LIST_CAPACITY);
    STDbg_CrossReferencesFromISym(list, own, index_in_dbg(sym), filter);
    char *qualified = ST_QualifiedNamespaceNameFromSym(sym);
    const bool go = for_each_dbg(table_of(own), TABLE_SET_NAMESPACES, true, [&](STDbg *dbg) {
        if (same_module(dbg, own))
            return true;
        for (int32_t k = 0; k < dbg->symsCount; ++k) {
            if (dbg->syms[k].st != ST_NAMESPACE_BEGIN)
                continue;
            char *other = ST_QualifiedNamespaceNameFromSym(&dbg->syms[k]);
            const bool same = names_equal(dbg, other, qualified);
            gen_free_hook(other);
            if (same) {
                // The index k is known here, so no name is passed. The first namespace symbol with
                // the same qualified name ends the scan of this debug file.
                STDbg_CrossReferencesFromSymKindAndName(dbg, k, ST_NAMESPACE_BEGIN, dbg->syms[k].stm, nullptr,
                                                        filter, list);
                break;
            }
        }
        return true;
    });
    gen_free_hook(qualified);
    if (!go) {
        STCrossReferenceList_Free(list);
        return nullptr;
    }
    return list;
}

STList *ST_CrossReferencesFromSym(const _ST_Sym *sym, ST_CrossReferenceFilter filter)
{
    if (!sym || !sym->dbg)
        return nullptr;
    ST_CallProgressFcn(ST_PROGRESS_START, 0, kSearching);
    const int32_t st = sym->st;
    STList *list = nullptr;
    // Parameters, locals, namespaces and the procedure types other than ST_ST_PROC keep repeated
    // elements. For the rest, elements with the same kind and place are merged.
    bool unique = true;
    if (is_global_kind(st)) {
        list = ST_GlobalCrossReferencesFromSym(sym, filter);
    } else if (st == ST_STATIC) {
        list = own_file_list(sym, filter);
    } else if (st == ST_PARAM || st == ST_LOCAL) {
        list = own_file_list(sym, filter);
        unique = false;
    } else if (is_proc_kind(st)) {
        list = procedure_list(sym, filter);
        unique = st == ST_ST_PROC;
    } else if (is_type_kind(st)) {
        list = ST_TypeCrossReferencesFromSym(sym, filter);
    } else if (st == ST_NAMESPACE_BEGIN) {
        list = ST_NamespaceCrossReferencesFromSym(sym, filter);
        unique = false;
    }
    ST_CallProgressFcn(ST_PROGRESS_END, 0, kDone);
    // LOCAL_ONLY lists stay in table order. Their iSourceFile is a file number of the debug file,
    // which the sort would look up as a source file of the program.
    if (list && !(filter & ST_XREF_LOCAL_ONLY)) {
        if (unique)
            STCrossReferenceList_SortUnique(list);
        else
            STCrossReferenceList_Sort(list);
    }
    return list;
}

STList *ST_CrossReferencesFromLinkLabel(const ST_LinkLabel *label, ST_CrossReferenceFilter filter)
{
    _ST_Sym *sym = label ? ST_SymFromLinkLabel(label) : nullptr;
    return sym ? ST_CrossReferencesFromSym(sym, filter) : nullptr;
}

STList *ST_AllCrossReferencesFromSym(const _ST_Sym *sym)
{
    return ST_CrossReferencesFromSym(sym, ST_XREF_ALL);
}

STList *ST_AllCrossReferencesFromLinkLabel(const ST_LinkLabel *label)
{
    return with_link_label(label, ST_AllCrossReferencesFromSym);
}

int32_t ST_HasCrossReferenceFromSym(const _ST_Sym *sym)
{
    // One hit is enough for the answer, so the search may stop at the first.
    return has_any(ST_CrossReferencesFromSym(sym, ST_XREF_ALL | ST_XREF_STOP_AT_FIRST));
}

int32_t ST_HasCrossReferenceFromLinkLabel(const ST_LinkLabel *label)
{
    return label ? ST_HasCrossReferenceFromSym(ST_SymFromLinkLabel(label)) : 0;
}

namespace {
// Declarations and definitions count as reads, and a read-write reference is in both masks, so it
// appears in the read list as well as in the write list.
const ST_CrossReferenceFilter kRead =
    ST_XREF_DECLARATION | ST_XREF_COMMON_DECLARATION | ST_XREF_DEFINITION | ST_XREF_READ | ST_XREF_READ_WRITE;
const ST_CrossReferenceFilter kWrite = ST_XREF_READ_WRITE | ST_XREF_WRITE;
}  // namespace

STList *ST_ReadCrossReferencesFromSym(const _ST_Sym *sym)
{
    return ST_CrossReferencesFromSym(sym, kRead);
}

STList *ST_ReadCrossReferencesFromLinkLabel(const ST_LinkLabel *label)
{
    return with_link_label(label, ST_ReadCrossReferencesFromSym);
}

int32_t ST_HasReadCrossReferenceFromSym(const _ST_Sym *sym)
{
    return has_any(ST_CrossReferencesFromSym(sym, kRead | ST_XREF_STOP_AT_FIRST));
}

int32_t ST_HasReadCrossReferenceFromLinkLabel(const ST_LinkLabel *label)
{
    return label ? ST_HasReadCrossReferenceFromSym(ST_SymFromLinkLabel(label)) : 0;
}

STList *ST_WriteCrossReferencesFromSym(const _ST_Sym *sym)
{
    if (!sym || writes_excluded(sym))
        return nullptr;
    return ST_CrossReferencesFromSym(sym, kWrite);
}

STList *ST_WriteCrossReferencesFromLinkLabel(const ST_LinkLabel *label)
{
    return with_link_label(label, ST_WriteCrossReferencesFromSym);
}

int32_t ST_HasWriteCrossReferenceFromSym(const _ST_Sym *sym)
{
    if (!sym || writes_excluded(sym))
        return 0;
    return has_any(ST_CrossReferencesFromSym(sym, kWrite | ST_XREF_STOP_AT_FIRST));
}

int32_t ST_HasWriteCrossReferenceFromLinkLabel(const ST_LinkLabel *label)
{
    return label ? ST_HasWriteCrossReferenceFromSym(ST_SymFromLinkLabel(label)) : 0;
}

STList *ST_AddressTakenCrossReferencesFromSym(const _ST_Sym *sym)
{
    if (!sym || address_taken_excluded(sym))
        return nullptr;
    return ST_CrossReferencesFromSym(sym, ST_XREF_ADDRESS_TAKEN);
}

STList *ST_AddressTakenCrossReferencesFromLinkLabel(const ST_LinkLabel *label)
{
    return with_link_label(label, ST_AddressTakenCrossReferencesFromSym);
}

int32_t ST_HasAddressTakenCrossReferenceFromSym(const _ST_Sym *sym)
{
    if (!sym || address_taken_excluded(sym))
        return 0;
    return has_any(ST_CrossReferencesFromSym(sym, ST_XREF_ADDRESS_TAKEN | ST_XREF_STOP_AT_FIRST));
}

int32_t ST_HasAddressTakenCrossReferenceFromLinkLabel(const ST_LinkLabel *label)
{
    return label ? ST_HasAddressTakenCrossReferenceFromSym(ST_SymFromLinkLabel(label)) : 0;
}

// Returns 0 when a location is found and 1 when not, the reverse of the Has functions. outLoc may
// be null, and it stays unwritten when nothing is found.
int32_t ST_DeclarationLocationFromSym(ST_SourceLocation *outLoc, const _ST_Sym *sym)
{
    STList *list =
        ST_CrossReferencesFromSym(sym, ST_XREF_DECLARATION | ST_XREF_COMMON_DECLARATION | ST_XREF_STOP_AT_FIRST);
    const bool found = list && list->count > 0;
    if (found && outLoc)
        *outLoc = location_of(elem_at(list, 0));
    STCrossReferenceList_Free(list);
    return found ? 0 : 1;
}

// Returns -1 for unusable arguments, 0 with outLoc filled, and 1 when nothing is found.
int32_t ST_DefinitionLocationFromSym(ST_SourceLocation *outLoc, const _ST_Sym *sym)
{
    if (!outLoc || !sym || !sym->dbg)
        return -1;
    ST_CallProgressFcn(ST_PROGRESS_START, 0, kSearching);
    if (sym->st == ST_LABEL) {
        const bool found = label_definition(outLoc, sym);
        ST_CallProgressFcn(ST_PROGRESS_END, 0, kDone);
        return found ? 0 : 1;
    }
    STList *list = definition_list(sym);
    ST_CallProgressFcn(ST_PROGRESS_END, 0, kDone);
    int32_t result = 1;
    if (list && list->count > 0) {
        // The first element is the fallback and may be a mere declaration; the first definition in
        // the list replaces it. A symbol with only a declaration thus gets a location here, while
        // ST_HasDefinitionFromSym answers 0 for it.
        const ST_CrossReferenceElem *chosen = elem_at(list, 0);
        for (int32_t k = 0; k < list->count; ++k)
            if (elem_at(list, k)->kind == ST_XRT_DEFINITION) {
                chosen = elem_at(list, k);
                break;
            }
        *outLoc = location_of(chosen);
        result = 0;
    }
    STCrossReferenceList_Free(list);
    return result;
}

int32_t ST_DefinitionLocationFromLinkLabel(ST_SourceLocation *outLoc, const ST_LinkLabel *label)
{
    _ST_Sym *sym = label ? ST_SymFromLinkLabel(label) : nullptr;
    return sym ? ST_DefinitionLocationFromSym(outLoc, sym) : -1;
}

// Stricter than the location query, since only an element of the definition kind counts. Labels,
// namespaces and procedure declarations are answered with 0 before a search starts.
int32_t ST_HasDefinitionFromSym(const _ST_Sym *sym)
{
    if (!sym || !sym->dbg || sym->st == ST_LABEL || sym->st == ST_NAMESPACE_BEGIN || sym->st == ST_PROC_DECL)
        return 0;
    ST_CallProgressFcn(ST_PROGRESS_START, 0, kSearching);
    STList *list = definition_list(sym);
    ST_CallProgressFcn(ST_PROGRESS_END, 0, kDone);
    int32_t found = 0;
    for (int32_t k = 0; list && k < list->count && !found; ++k)
        found = elem_at(list, k)->kind == ST_XRT_DEFINITION;
    STCrossReferenceList_Free(list);
    return found;
}

int32_t ST_HasDefinitionFromLinkLabel(const ST_LinkLabel *label)
{
    return label ? ST_HasDefinitionFromSym(ST_SymFromLinkLabel(label)) : 0;
}

// ---- members of structures, classes and unions ----

namespace {

enum : uint8_t { ST_MEMBER = 9 };

// For both end types, 8 and 26, members_back_to reads index as the position of the symbol that
// opened the block.
bool is_end_sym(const _ST_Sym *s)
{
    return s->st == ST_ST_END || s->st == 26;
}

// Member symbols counted from the struct's last symbol back to target,
// nested blocks passed over; -1 when the walk does not land on target.
int64_t members_back_to(STDbg *dbg, const _ST_Sym *structSym, const _ST_Sym *target)
{
    // The count starts just before the end symbol. With the struct at 10, members at 11 and 12, a
    // nested block from 13 to 15, a member at 16 and the end at 17, target 12 gives 1: 16 counts,
    // then 15 jumps to 12. With the struct itself as target the result is the number of direct
    // members, here 3.
    const _ST_Sym *end = ST_ScopeEndSymChecked(dbg, structSym);
    if (!end)
        return -1;
    int64_t n = 0;
    for (const _ST_Sym *pos = end - 1; pos >= structSym;) {
        if (pos == target)
            return n;
        if (pos == structSym)
            break;
        if (is_end_sym(pos)) {
            const int32_t begin = pos->index;
            // The opening symbol must lie before its end and behind the struct's own symbol. Each
            // jump therefore moves pos backwards, so a damaged index cannot keep the loop running.
            if (begin < 0 || begin >= static_cast<int32_t>(pos - dbg->syms) || dbg->syms + begin <= structSym)
                return -1;
            pos = dbg->syms + begin - 1;
            continue;
        }
        n += pos->st == ST_MEMBER;
        --pos;
    }
    return -1;
}

uint64_t raw_value(const gadr &a)
{
    return static_cast<uint64_t>(a.lo) | (static_cast<uint64_t>(a.hi) << 32);
}

// Folds the struct's value and its number of direct members into one number that can be compared
// between debug files. Value 8 becomes 0x80000 through the shifts, and 3 members flip in 3 * 256 =
// 0x300, giving 0x80300. When the count fails, the value part stands alone.
uint64_t struct_signature(STDbg *dbg, const _ST_Sym *structSym)
{
    const uint64_t v = raw_value(structSym->value);
    uint64_t sig = (v >> 16) | (v << 16);
    const int64_t count = members_back_to(dbg, structSym, structSym);
    if (count >= 0)
        sig ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(count) * 256u)));
    return sig;
}

// The position counted from the struct's end tells apart members with the same value: value 0 at
// positions 1 and 2 gives 0x10000 and 0x20000.
uint64_t member_signature(STDbg *dbg, const _ST_Sym *structSym, const _ST_Sym *member)
{
    uint64_t sig = raw_value(member->value);
    const int64_t ordinal = members_back_to(dbg, structSym, member);
    if (ordinal >= 0)
        sig ^= static_cast<uint64_t>(
            static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ordinal) * 65536u)));
    return sig;
}

// An unnamed block of a C file and a named one of a C++ file are one type
// when the typedefs after them carry the named one's name, or, without
// typedefs, when they are enumerations.
bool same_across_languages(const _ST_Sym *a, const _ST_Sym *b)
{
    const bool aUnnamed = ST_IsUnnamedTypeSym(a) != 0, bUnnamed = ST_IsUnnamedTypeSym(b) != 0;
    if (a->st != ST_ST_BLOCK || b->st != ST_ST_BLOCK || aUnnamed == bUnnamed)
        return false;
    const _ST_Sym *unnamed = aUnnamed ? a : b, *named = aUnnamed ? b : a;
    if (ST_LanguageFromSym(unnamed) != ST_LC_C || ST_LanguageFromSym(named) != ST_LC_CPP)
        return false;
    // The typedef that names a block is looked for directly after the block's scope. The block may
    // be the last thing in the table, hence the test against the table's end.
    const _ST_Sym *ta = ST_SymAfterScopeChecked(a->dbg, a), *tb = ST_SymAfterScopeChecked(b->dbg, b);
    const bool typedefs = ta && tb && ta < a->dbg->syms + a->dbg->symsCount &&
                          tb < b->dbg->syms + b->dbg->symsCount && ta->st == ST_TYPEDEF && tb->st == ST_TYPEDEF;
    if (typedefs) {
        const char *name = ST_MangledNameFromSym(named);
        return names_equal(a->dbg, ST_MangledNameFromSym(ta), name) &&
               names_equal(b->dbg, ST_MangledNameFromSym(tb), name);
    }
    // The caller has already found stm equal on both sides, so testing one is enough.
    return a->stm == STM_ENUM;
}

}  // namespace

// Translates a member into its index in another debug file; in its own debug file that is its
// position in the table. A struct must agree in sc, st, stm, name and signature, and then the
// member in st, stm, name and signature. The result is -1 when no pair passes.
int32_t STDbg_IMemberSymFromStructAndMember(STDbg *dbg, const _ST_Sym *structSym, const _ST_Sym *member)
{
    if (!dbg || !dbg->syms || !structSym || !member || !structSym->dbg)
        return -1;
    if (dbg == member->dbg)
        return index_in_dbg(member);
    const uint64_t wantStruct = struct_signature(structSym->dbg, structSym);
    const uint64_t wantMember = member_signature(structSym->dbg, structSym, member);
    const bool unnamed = ST_IsUnnamedTypeSym(structSym) != 0;
    const char *structName = ST_MangledNameFromSym(structSym);
    const char *memberName = ST_MangledNameFromSym(member);
    for (int32_t k = 0; k < dbg->symsCount; ++k) {
        const _ST_Sym *c = &dbg->syms[k];
        if (c->sc != structSym->sc || c->st != structSym->st || c->stm != structSym->stm)
            continue;
        const bool nameMatch = unnamed ? ST_IsUnnamedTypeSym(c) != 0
                                       : names_equal(dbg, ST_MangledNameFromSym(c), structName) ||
                                             same_across_languages(structSym, c);
        if (!nameMatch || struct_signature(dbg, c) != wantStruct)
            continue;
        const _ST_Sym *end = ST_ScopeEndSymChecked(dbg, c);
        for (const _ST_Sym *m = c + 1; end && m < end; ++m)
            if (m->st == member->st && m->stm == member->stm && names_equal(dbg, ST_MangledNameFromSym(m), memberName) &&
                member_signature(dbg, c, m) == wantMember)
                return static_cast<int32_t>(m - dbg->syms);
        // A matching named struct without the member settles the search. Unnamed structs can share
        // a signature by chance, so for them the scan goes on to the next candidate.
        if (!unnamed)
            return -1;
    }
    return -1;
}

STList *ST_MemberCrossReferencesFromSym(const _ST_Sym *structSym, const _ST_Sym *member,
                                        ST_CrossReferenceFilter filter)
{
    if (!structSym || !member || !member->dbg)
        return nullptr;
    ST_CallProgressFcn(ST_PROGRESS_START, 0, "Searching Member Cross References");
    STList *list = new_list(member, LIST_CAPACITY);
    bool ownSeen = false;
    auto search = [&](STDbg *dbg) {
        const int32_t i = STDbg_IMemberSymFromStructAndMember(dbg, structSym, member);
        return i >= 0 && STDbg_CrossReferencesFromISym(list, dbg, i, filter) != 0;
    };
    const bool go = for_each_dbg(table_of(member->dbg), TABLE_SET_XREFS, true, [&](STDbg *dbg) {
        ownSeen |= same_module(dbg, member->dbg);
        // The member's own debug file is passed even if the walk holds another object for that
        // module, because the lookup takes its short way only when the pointers are equal.
        const bool hit = search(same_module(dbg, member->dbg) ? member->dbg : dbg);
        return !(hit && (filter & ST_XREF_STOP_AT_FIRST));
    });
    // Covers a member whose debug file the walk did not reach, unless a stop-at-first search
    // already has an element.
    if (go && !ownSeen && !((filter & ST_XREF_STOP_AT_FIRST) && list->count > 0))
        search(member->dbg);
    ST_CallProgressFcn(ST_PROGRESS_END, 0, kDone);
    if (!go) {
        STCrossReferenceList_Free(list);
        return nullptr;
    }
    STCrossReferenceList_SortUnique(list);
    return list;
}

STList *ST_AllMemberCrossReferencesFromSym(const _ST_Sym *structSym, const _ST_Sym *member)
{
    return ST_MemberCrossReferencesFromSym(structSym, member, ST_XREF_ALL);
}

STList *ST_ReadMemberCrossReferencesFromSym(const _ST_Sym *structSym, const _ST_Sym *member)
{
    return ST_MemberCrossReferencesFromSym(structSym, member, kRead);
}

STList *ST_WriteMemberCrossReferencesFromSym(const _ST_Sym *structSym, const _ST_Sym *member)
{
    return ST_MemberCrossReferencesFromSym(structSym, member, kWrite);
}

STList *ST_AddressTakenMemberCrossReferencesFromSym(const _ST_Sym *structSym, const _ST_Sym *member)
{
    return ST_MemberCrossReferencesFromSym(structSym, member, ST_XREF_ADDRESS_TAKEN);
}

// A declaration is not accepted in place of a definition, unlike in ST_DefinitionLocationFromSym,
// and unusable arguments give 1 instead of -1.
int32_t ST_MemberDefinitionLocationFromSym(ST_SourceLocation *outLoc, const _ST_Sym *structSym,
                                           const _ST_Sym *member)
{
    if (!outLoc || !structSym || !member || !member->dbg)
        return 1;
    const ST_CrossReferenceFilter filter = ST_XREF_DEFINITION | ST_XREF_STOP_AT_FIRST;
    STList *list = nullptr;
    // With this option the member's own debug file is tried first, and the search over the program
    // runs only when no definition is found there.
    if (STConfig_GetOption(OPT_ONLY_MEMBER_DEF_IN_CUR_DBG)) {
        list = new_list(member, 1);
        if (!STDbg_CrossReferencesFromISym(list, member->dbg, index_in_dbg(member), filter)) {
            STCrossReferenceList_Free(list);
            list = nullptr;
        }
    }
    if (!list)
        list = ST_MemberCrossReferencesFromSym(structSym, member, filter);
    int32_t result = 1;
    for (int32_t k = 0; list && k < list->count; ++k)
        if (elem_at(list, k)->kind == ST_XRT_DEFINITION) {
            *outLoc = location_of(elem_at(list, k));
            result = 0;
            break;
        }
    STCrossReferenceList_Free(list);
    return result;
}

// ---- references on source lines ----

STList *ST_LineCrossReferencesFromFileAndLineRange(const ST_File *file, int32_t fromLine, int32_t toLine,
                                                   int32_t raw)
{
    // The file record must lie in its debug file's table, and the range excludes toLine, so an
    // empty range gives null. The file's last line is checked only when iLineMax is above 0.
    STDbg *dbg = file ? file->dbg : nullptr;
    if (!dbg || !dbg->files || file < dbg->files || file >= dbg->files + dbg->filesCount || fromLine < 0 ||
        toLine < 0 || fromLine >= toLine || (file->iLineMax > 0 && fromLine >= file->iLineMax))
        return nullptr;
    ST_SymTab *t = table_of(dbg);
    STList *list = ST_ListCreateWithCapacity(t, LIST_CAPACITY);
    list->copySize = raw ? 0 : static_cast<int32_t>(sizeof(ST_LineCrossReference));
    // With the option off the caller gets an empty list, not null.
    if (!STConfig_GetOption(OPT_RUNTIME_DBG_SORT_GENERATION))
        return list;
    const int32_t iFile = static_cast<int32_t>(file - dbg->files);
    add_line_refs(list, dbg, iFile, fromLine, toLine, raw);
    STDnm *dnm = dbg->dnm;
    // The file and symbol numbers of a raw record count within its debug file, so raw lists are
    // not mixed with records of other debug files.
    if (!raw && dnm && dnm->headerSymbols && file->iSourceFile >= 0) {
        // Other debug files that include the same source file.
        std::vector<int32_t> seen;
        seen.reserve(SEEN_GROWTH);
        seen.push_back(dbg->iDlo);
        bool tempLoads = false;
        for (int32_t k = 0; k < dnm->headerSymbolsCount; ++k) {
            const ST_HeaderSymbol &h = dnm->headerSymbols[k];
            // Leaving the loop here relies on headerSymbols being sorted by iSourceFile; otherwise
            // later entries of the same file would be missed.
            if (h.iSourceFile > file->iSourceFile)
                break;
            if (h.iSourceFile != file->iSourceFile || h.iDbg < 0 || h.iDbg >= dnm->dloFilesCount)
                continue;
            bool known = false;
            for (int32_t s : seen)
                known |= s == h.iDbg;
            if (known)
                continue;
            if (seen.size() == seen.capacity())
                seen.reserve(seen.size() + SEEN_GROWTH);
            // Entered before the load, so a debug file named by several header symbols is loaded
            // and searched only once, even if the load fails.
            seen.push_back(h.iDbg);
            ST_DloFile *dlo = &dnm->dloFiles[h.iDbg];
            STDbg *other = dlo->dbg;
            if (!other) {
                other = ST_LoadDloFileThroughLoader(t, dlo, TABLE_SET_XREFS, LOAD_TYPE_LINE_XREFS);
                tempLoads = true;
            }
            // File numbers differ between debug files, so the file is found again by its full
            // name.
            ST_File *same = other ? STDbg_FileFromName(other, STDbg_StringFromIss(dbg, file->fullName)) : nullptr;
            if (same && other->files && same >= other->files && same < other->files + other->filesCount)
                add_line_refs(list, other, static_cast<int32_t>(same - other->files), fromLine, toLine, 0);
        }
        // The temporary debug files can go before the sort because the elements and their names
        // are copies.
        if (tempLoads && t)
            ST_UnloadTempDloFilesFromLoadType(t, LOAD_TYPE_LINE_XREFS);
    }
    if (raw) {
        ST_Sort(nullptr, list->elements, list->count, sizeof(void *), compare_raw_refs, nullptr);
        return list;
    }
    ST_Sort(nullptr, list->elements, list->count, sizeof(void *), compare_line_refs, nullptr);
    // Equal references that reach the source file through several debug
    // files are one; the names lived only for the sort.
    int32_t kept = 0;
    for (int32_t k = 0; k < list->count; ++k) {
        void *e = list->elements[k];
        // Neighbours that agree in place and symbol are one reference, whatever its kind. The name
        // is an allocation of its own and has to be freed before the element that points to it.
        if (kept > 0 && compare_line_refs(nullptr, &list->elements[kept - 1], &e) == 0) {
            gen_free_hook(static_cast<ST_LineCrossReference *>(e)->name);
            gen_free_hook(e);
        } else {
            list->elements[kept++] = e;
        }
    }
    for (int32_t k = kept; k < list->count; ++k)
        list->elements[k] = nullptr;
    list->count = kept;
    for (int32_t k = 0; k < list->count; ++k) {
        ST_LineCrossReference *e = static_cast<ST_LineCrossReference *>(list->elements[k]);
        gen_free_hook(e->name);
        e->name = nullptr;
    }
    return list;
}

STList *ST_LineCrossReferencesFromFileAndILine(const ST_File *file, int32_t iLine, int32_t raw)
{
    return ST_LineCrossReferencesFromFileAndLineRange(file, iLine, iLine + 1, raw);
}

STList *ST_LineCrossReferencesFromProc(const ST_Proc *proc)
{
    const ST_File *file = ST_FileFromProc(proc);
    if (!file)
        return nullptr;
    // The + 1 brings iLineMax itself into the half-open range. The raw form limits the result to
    // the procedure's own debug file.
    return ST_LineCrossReferencesFromFileAndLineRange(file, proc->iLine, proc->iLineMax + 1, 1);
}

int32_t STLineCrossReferenceList_Free(STList *list)
{
    return STList_Destroy(list);
}

// Returns 0 when the symbol is referenced at the position and 1 when not, which is also the answer
// for unusable arguments.
int32_t ST_IsSymReferencedAtLineAndColumn(const _ST_Sym *sym, const ST_File *file, int32_t iLine, int32_t iCol)
{
    STDbg *dbg = file ? file->dbg : nullptr;
    if (!sym || !dbg || !dbg->files || file < dbg->files || file >= dbg->files + dbg->filesCount)
        return 1;
    const char *name = ST_MangledNameFromSym(sym);
    const int32_t length = static_cast<int32_t>(strlen(name));
    STList *list = STCrossReferenceList_Create(table_of(dbg), LIST_CAPACITY);
    STDbg_CrossReferencesFromSymKindAndName(dbg, dbg == sym->dbg ? index_in_dbg(sym) : -1, sym->st, sym->stm, name,
                                            ST_XREF_ALL | ST_XREF_LOCAL_ONLY, list);
    const int32_t iFile = static_cast<int32_t>(file - dbg->files);
    int32_t result = 1;
    for (int32_t k = 0; k < list->count && result; ++k) {
        const ST_CrossReferenceElem *e = elem_at(list, k);
        // A name of length 5 at column 10 covers the columns 10 to 14. The file numbers can be
        // compared directly because the LOCAL_ONLY search keeps those of this debug file.
        if (e->iSourceFile == iFile && e->iLine == iLine && e->iCol <= iCol && iCol < e->iCol + length)
            result = 0;
    }
    STCrossReferenceList_Free(list);
    return result;
}

int32_t ST_HasCrossReferenceInfo(ST_SymTab *t)
{
    if (!t)
        return 0;
    // The program is scanned only while the answer is unknown; the result is kept in the symbol
    // table for later calls. The scan ends at the first debug file that has references.
    if (t->crossReferenceInfo == ST_XREF_INFO_UNKNOWN) {
        bool present = false;
        for_each_dbg(t, TABLE_SET_XREF_INFO, false, [&](STDbg *dbg) {
            present = STDbg_TableMaxFromITable(dbg, STDBG_CROSS_REFERENCES) > 0 || dbg->crossReferencesCount > 0;
            return !present;
        });
        t->crossReferenceInfo = present ? ST_XREF_INFO_PRESENT : ST_XREF_INFO_ABSENT;
    }
    return t->crossReferenceInfo == ST_XREF_INFO_PRESENT ? 1 : 0;
}

int32_t ST_CrossReferenceStub(void)
{
    return 0;
}
