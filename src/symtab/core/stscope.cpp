// Search scopes and the iterators over attached files, their records and
// their per-object debug files.
#include "symtab/core/stscope.h"

#include <cstring>

#include "base/genalloc.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stdnmtypes.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stdbo.h"

namespace {

enum : int32_t { ST_OPT_NARROW_LANGUAGE_SEARCHES = 29 };

// LLC values are compared with a label's llc and SC_INFO with a section's sc. That 11 occurs twice
// is no clash, since the fields are separate.
enum : uint8_t {
    LLC_DATA = 1,
    LLC_PROCEDURE = 2,
    LLC_UNDEFINED = 11,
    SC_INFO = 11,
};

// Null: the library's own loader.
const ST_DloLoader *g_loader = nullptr;

// Single gate for loading a module's debug file. An installed loader without a load function
// yields null; the library's loader does not step in for it.
STDbg *load_dlo(ST_SymTab *t, ST_DloFile *dlo, int32_t tableSet, int32_t loadType)
{
    if (!dlo)
        return nullptr;
    if (!g_loader)
        return ST_LoadDloFileFromDloFileInfo(dlo, tableSet, loadType);
    return g_loader->load ? g_loader->load(t, dlo, tableSet, loadType) : nullptr;
}

// Follows the same rule as load_dlo, so files are released by the side that loaded them, provided
// the loader is not exchanged in between.
int32_t unload_temp(ST_SymTab *t, int32_t loadType)
{
    if (!g_loader)
        return ST_UnloadTempDloFilesFromLoadType(t, loadType);
    return g_loader->unloadTemp ? g_loader->unloadTemp(t, loadType) : 0;
}

// ---- record iterators ----

// The record table an iterator walks in each .dnm.
template <class R>
struct Records;

// Ties a record type to its table by name: ST_RECORDS(ST_Type, types) reads typesCount and
// types[i]. The general template has no body, so iterating a type without an entry below fails to
// compile.
#define ST_RECORDS(R, field)                                              \
    template <>                                                           \
    struct Records<R> {                                                   \
        static int32_t count(const STDnm *d) { return d->field##Count; } \
        static R *at(STDnm *d, int32_t i) { return &d->field[i]; }       \
    };
ST_RECORDS(ST_LinkLabel, linkLabels)
ST_RECORDS(ST_Section, sections)
ST_RECORDS(ST_DloFile, dloFiles)
ST_RECORDS(ST_SourceFile, sourceFiles)
ST_RECORDS(ST_Type, types)
ST_RECORDS(ST_LinkAgainst, linkAgainsts)
#undef ST_RECORDS

int32_t record_init(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope)
{
    if (!it)
        return -1;
    // Must come first, as it zeroes the whole iterator and opens the access that record_finish
    // closes.
    ST_DnmIterInit(it, t, scope);
    it->iRecord = it->recordCount = 0;
    it->record = nullptr;
    it->started = 0;
    // ST_ProcLinkLabelIterNext reads this field as a switch; 0 limits it to procedure labels.
    it->loadType = 0;
    return 0;
}

int32_t record_finish(ST_DnmIter *it)
{
    if (!it)
        return -1;
    it->iRecord = it->recordCount = 0;
    it->record = nullptr;
    it->started = 0;
    return ST_DnmIterFinish(it);
}

// Steps through the table of one file and moves on to the next file when it is used up. With
// tables of 2, 0 and 1 records it yields two from the first file, passes the second and yields one
// from the third, then null.
template <class R>
R *record_next(ST_DnmIter *it)
{
    if (!it)
        return nullptr;
    // On the first call this step has no effect, because the loop runs while started is 0 and sets
    // the index to 0.
    ++it->iRecord;
    // A loop and not a single test, so that files with empty tables are passed over.
    while (!it->started || it->iRecord >= it->recordCount) {
        it->started = 1;
        STDnm *d = ST_DnmIterNext(it);
        if (!d) {
            it->iRecord = it->recordCount = 0;
            it->record = nullptr;
            return nullptr;
        }
        it->iRecord = 0;
        it->recordCount = Records<R>::count(d);
    }
    R *r = Records<R>::at(it->dnm, it->iRecord);
    it->record = r;
    return r;
}

// Passes over records that the test rejects; it->record ends up at the record returned, or null at
// the end.
template <class R, class Pass>
R *record_next_if(ST_DnmIter *it, Pass pass)
{
    R *r;
    while ((r = record_next<R>(it)) && !pass(r)) {
    }
    return r;
}

// ---- .dbg iteration ----

bool has_bit(uint8_t flags, uint8_t value)
{
    return (flags & value) != 0;
}

// The module the .dbg iteration visits at a position: through the archive
// offset index when the file has one; an entry outside the table is none.
ST_DloFile *module_at(STDnm *d, int32_t position)
{
    int32_t i = position;
    // With an index of {2, 0, 1}, position 0 visits dloFiles[2]. A position beyond the index gives
    // -1 and so null, which ST_DbgIterNext passes over.
    if (d->dloFilesByOffsetCount > 0)
        i = position < d->dloFilesByOffsetCount ? d->dloFilesByOffset[position] : -1;
    return i >= 0 && i < d->dloFilesCount ? &d->dloFiles[i] : nullptr;
}

}  // namespace

// ---- scopes ----

int32_t ST_InitScope(ST_Scope *scope, ST_SymTab *t)
{
    if (!scope)
        return -1;
    scope->symTab = t;
    // -1 stands for none; ST_DnmIterNext then takes row 0 of the search orders.
    scope->iDnm = scope->iDloFile = scope->iProc = -1;
    scope->dnm = nullptr;
    scope->dbg = nullptr;
    scope->proc = nullptr;
    scope->language = 0;
    // Searches are case-sensitive until a language is known.
    scope->caseInsensitive = scope->caseInsensitiveSearch = 0;
    scope->narrowLanguageSearches = STConfig_GetOption(ST_OPT_NARROW_LANGUAGE_SEARCHES) != 0;
    scope->spare[0] = scope->spare[1] = 0;
    return 0;
}

// Ties the scope to an attached file without a debug file, so the language stays 0 and searches
// stay case-sensitive. A null file still counts as success.
int32_t ST_InitScopeFromDnm(ST_Scope *scope, ST_SymTab *t, STDnm *dnm)
{
    if (ST_InitScope(scope, t) != 0)
        return -1;
    if (dnm) {
        scope->dnm = dnm;
        scope->iDnm = dnm->iDnm;
    }
    return 0;
}

// Fills the scope from a debug file. Both dbg and dbg->dnm are read without a check, so the
// callers test them first.
static void scope_from_dbg(ST_Scope *scope, STDbg *dbg)
{
    scope->dbg = dbg;
    scope->dnm = dbg->dnm;
    scope->iDloFile = dbg->iDlo;
    scope->iDnm = dbg->dnm->iDnm;
    scope->language = static_cast<uint8_t>(ST_LanguageFromDbg(dbg));
    // Both flags start out alike; ST_SetScopeCaseInsensitive later changes the search flag and
    // leaves the language's own rule in place.
    scope->caseInsensitive = scope->caseInsensitiveSearch = !ST_IsCaseSensitiveLanguage(scope->language);
}

int32_t ST_InitScopeFromDbg(ST_Scope *scope, ST_SymTab *t, STDbg *dbg)
{
    if (ST_InitScope(scope, t) != 0)
        return -1;
    if (dbg && dbg->dnm)
        scope_from_dbg(scope, dbg);
    return 0;
}

int32_t ST_InitScopeFromProc(ST_Scope *scope, ST_SymTab *t, ST_Proc *proc)
{
    if (ST_InitScope(scope, t) != 0)
        return -1;
    if (!proc || !proc->dbg || !proc->dbg->dnm)
        return 0;
    scope_from_dbg(scope, proc->dbg);
    scope->proc = proc;
    // The index is the distance from the start of the table, so proc must be an element of its
    // debug file's procs array and not a copy.
    scope->iProc = ST_CastInt64ToIndex(proc - proc->dbg->procs);
    // Replaces the debug file's language with the procedure's own. The case flags set above stay
    // those of the debug file.
    scope->language = static_cast<uint8_t>(ST_LanguageFromProc(proc));
    return 0;
}

int32_t ST_InitScopeFromLinkLabel(ST_Scope *scope, ST_SymTab *t, ST_LinkLabel *label)
{
    if (ST_InitScope(scope, t) != 0)
        return -1;
    if (!label || !label->dnm)
        return 0;
    scope->dnm = label->dnm;
    scope->iDnm = label->dnm->iDnm;
    // Set before the debug file is looked up, so the scope names the module even if no debug file
    // is available.
    scope->iDloFile = label->iDbg;
    STDbg *dbg = ST_DbgFromIDbg(label->dnm, label->iDbg);
    if (dbg) {
        scope->dbg = dbg;
        scope->language = static_cast<uint8_t>(ST_LanguageFromDbg(dbg));
        scope->caseInsensitive = scope->caseInsensitiveSearch = !ST_IsCaseSensitiveLanguage(scope->language);
    }
    return 0;
}

// Success is 1 here, not 0 as with the other set-up functions.
int32_t ST_InitEmptyScope(ST_Scope *scope, ST_SymTab *t)
{
    return ST_InitScope(scope, t) != 0 ? -1 : 1;
}

// Without a source the scope is reset with no symbol table and the result is 1. Otherwise the
// fields are copied as they are, so both scopes point to the same file, debug file and procedure.
int32_t ST_CopyScope(ST_Scope *scope, const ST_Scope *source)
{
    if (!scope)
        return -1;
    if (!source) {
        ST_InitScope(scope, nullptr);
        return 1;
    }
    *scope = *source;
    return 0;
}

ST_Scope *ST_NewScope(void)
{
    return ST_NewScopeForSymTab(nullptr);
}

// The caller owns the scope and gives it back with ST_FreeScope, which uses the matching hook.
// Null if the allocation fails.
ST_Scope *ST_NewScopeForSymTab(ST_SymTab *t)
{
    ST_Scope *scope = static_cast<ST_Scope *>(gen_calloc_hook(1, sizeof(ST_Scope)));
    if (scope)
        ST_InitScope(scope, t);
    return scope;
}

void ST_FreeScope(ST_Scope *scope)
{
    if (scope)
        gen_free_hook(scope);
}

// Returns the earlier setting so that a caller can put it back after a search.
int32_t ST_SetScopeCaseInsensitive(ST_Scope *scope, int32_t flag)
{
    if (!scope)
        return 0;
    int32_t previous = scope->caseInsensitiveSearch;
    scope->caseInsensitiveSearch = flag != 0;
    return previous;
}

int32_t ST_LanguageFromScope(const ST_Scope *scope)
{
    return scope ? scope->language : 0;
}

int32_t ST_IsCaseSensitiveScope(const ST_Scope *scope)
{
    // No scope counts as case-sensitive, in line with the function below, which gives 0 for it.
    return !scope || scope->caseInsensitiveSearch == 0;
}

int32_t ST_IsCaseInsensitiveScope(const ST_Scope *scope)
{
    return scope ? scope->caseInsensitiveSearch : 0;
}

int32_t ST_ScopeHasLanguage(const ST_Scope *scope, int32_t language)
{
    return ST_LanguageFromScope(scope) == language;
}

// A narrow scope accepts its own language alone. Otherwise a language is accepted if a source file
// in the symbol table has it; no scope accepts none.
int32_t ST_ScopeAllowsLanguage(const ST_Scope *scope, int32_t language)
{
    if (!scope)
        return 0;
    if (scope->narrowLanguageSearches)
        return ST_ScopeHasLanguage(scope, language);
    return ST_HasSourceFromLanguage(scope->symTab, language);
}

// Languages run from 0 to 7. The first call walks the source files of the symbol table and stores
// one flag per language; later calls answer from that table while hasSourceKnown is set.
int32_t ST_HasSourceFromLanguage(ST_SymTab *t, int32_t language)
{
    if (language < 0 || language > 7) {
        ST_Error("[ST_HasSourceFromLanguage]: bad language(%d)", language);
        return 0;
    }
    if (!t)
        return 0;
    if (!t->hasSourceKnown) {
        memset(t->hasSourceByLanguage, 0, sizeof t->hasSourceByLanguage);
        ST_DnmIter it;
        ST_SourceFileIterInit(&it, t, nullptr);
        ST_IterGuard guard(&it, ST_SourceFileIterFinish);
        while (ST_SourceFile *f = ST_SourceFileIterNext(&it))
            if (f->language < 8)
                t->hasSourceByLanguage[f->language] = 1;
        // Set after the walk, when the table is complete.
        t->hasSourceKnown = 1;
    }
    return t->hasSourceByLanguage[language];
}

// ---- .dnm iteration ----

int32_t ST_DnmIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope)
{
    if (!it)
        return -1;
    memset(it, 0, sizeof *it);
    it->symTab = t;
    // The scope is kept by pointer and read again at each step, so it must outlive the iteration
    // and keep its iDnm.
    it->scope = scope;
    // Stands before the first entry, since ST_DnmIterNext steps before it reads.
    it->iDnm = it->position = -1;
    it->iDloFile = -1;
    if (t)
        ST_BeginDlaAccess(t);
    return 0;
}

// Gives the next attached file in the order that belongs to the scope's file. The order is a row
// of file indices: with searchOrders[2] = {2, 0, 1}, a scope in file 2 visits files 2, 0 and 1.
STDnm *ST_DnmIterNext(ST_DnmIter *it)
{
    if (!it || !it->symTab)
        return nullptr;
    ST_SymTab *t = it->symTab;
    auto end = [it]() -> STDnm * {
        it->iDnm = -1;
        it->dnm = nullptr;
        return nullptr;
    };
    // Tested before the step as well, so that repeated calls at the end do not push the position
    // further.
    if (it->position >= t->attachedCount)
        return end();
    ++it->position;
    if (it->position >= t->attachedCount)
        return end();
    int32_t row = it->scope && it->scope->iDnm != -1 ? it->scope->iDnm : 0;
    if (row < 0 || row >= t->searchOrderCount || !t->searchOrders || !t->searchOrders[row])
        return end();
    int32_t i = t->searchOrders[row][it->position];
    // An entry outside the attached files ends the walk; it is not skipped.
    if (i < 0 || i >= t->attachedCount)
        return end();
    it->iDnm = i;
    it->dnm = ST_DnmFromIDnm(t, i);
    // A null file looks like the end to callers that loop until null, so the index is reset to
    // agree with it.
    if (!it->dnm)
        it->iDnm = -1;
    return it->dnm;
}

int32_t ST_DnmIterFinish(ST_DnmIter *it)
{
    if (!it)
        return -1;
    it->iDnm = it->position = -1;
    it->dnm = nullptr;
    if (it->symTab)
        ST_EndDlaAccess(it->symTab);
    it->symTab = nullptr;  // a second Finish ends no other iteration's access
    return 0;
}

// ---- record iterators ----

int32_t ST_LinkLabelIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope)
{
    return record_init(it, t, scope);
}

// An iterator must be stepped with the functions of one record type throughout, because index and
// count belong to that type's table in the current file.
ST_LinkLabel *ST_LinkLabelIterNext(ST_DnmIter *it)
{
    return record_next<ST_LinkLabel>(it);
}

ST_LinkLabel *ST_ProcLinkLabelIterNext(ST_DnmIter *it)
{
    return record_next_if<ST_LinkLabel>(it, [it](const ST_LinkLabel *l) {
        // With loadType set, labels that carry value 8 in flagsA are accepted too, whatever their
        // class.
        return l->llc == LLC_PROCEDURE || (it->loadType && has_bit(l->flagsA, 8));
    });
}

ST_LinkLabel *ST_DataLinkLabelIterNext(ST_DnmIter *it)
{
    return record_next_if<ST_LinkLabel>(it, [](const ST_LinkLabel *l) { return l->llc == LLC_DATA; });
}

ST_LinkLabel *ST_UndefinedLinkLabelIterNext(ST_DnmIter *it)
{
    return record_next_if<ST_LinkLabel>(it, [](const ST_LinkLabel *l) { return l->llc == LLC_UNDEFINED; });
}

ST_LinkLabel *ST_ProcOrDataLinkLabelIterNext(ST_DnmIter *it)
{
    return record_next_if<ST_LinkLabel>(
        it, [](const ST_LinkLabel *l) { return l->llc == LLC_PROCEDURE || l->llc == LLC_DATA; });
}

ST_LinkLabel *ST_ProcOrUndefinedLinkLabelIterNext(ST_DnmIter *it)
{
    return record_next_if<ST_LinkLabel>(
        it, [](const ST_LinkLabel *l) { return l->llc == LLC_PROCEDURE || l->llc == LLC_UNDEFINED; });
}

ST_LinkLabel *ST_ProcDataOrUndefinedLinkLabelIterNext(ST_DnmIter *it)
{
    return record_next_if<ST_LinkLabel>(it, [](const ST_LinkLabel *l) {
        return l->llc == LLC_PROCEDURE || l->llc == LLC_UNDEFINED || l->llc == LLC_DATA;
    });
}

int32_t ST_LinkLabelIterFinish(ST_DnmIter *it)
{
    return record_finish(it);
}

// The iterators from here to the link-against records are typed fronts for the same three helpers,
// and the same rules of pairing Init with Finish apply.
int32_t ST_SectionIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope)
{
    return record_init(it, t, scope);
}

ST_Section *ST_SectionIterNext(ST_DnmIter *it)
{
    return record_next<ST_Section>(it);
}

ST_Section *ST_NonInfoSectionIterNext(ST_DnmIter *it)
{
    return record_next_if<ST_Section>(it, [](const ST_Section *s) { return s->sc != SC_INFO; });
}

int32_t ST_SectionIterFinish(ST_DnmIter *it)
{
    return record_finish(it);
}

int32_t ST_DloFileIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope)
{
    return record_init(it, t, scope);
}

ST_DloFile *ST_DloFileIterNext(ST_DnmIter *it)
{
    return record_next<ST_DloFile>(it);
}

int32_t ST_DloFileIterFinish(ST_DnmIter *it)
{
    return record_finish(it);
}

int32_t ST_SourceFileIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope)
{
    return record_init(it, t, scope);
}

ST_SourceFile *ST_SourceFileIterNext(ST_DnmIter *it)
{
    return record_next<ST_SourceFile>(it);
}

int32_t ST_SourceFileIterFinish(ST_DnmIter *it)
{
    return record_finish(it);
}

int32_t ST_TypeIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope)
{
    return record_init(it, t, scope);
}

ST_Type *ST_TypeIterNext(ST_DnmIter *it)
{
    return record_next<ST_Type>(it);
}

ST_Type *ST_TypedefTypeIterNext(ST_DnmIter *it)
{
    return record_next_if<ST_Type>(it, [](const ST_Type *x) { return x->stm == ST_STM_TYPEDEF; });
}

int32_t ST_TypeIterFinish(ST_DnmIter *it)
{
    return record_finish(it);
}

int32_t ST_LinkAgainstIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope)
{
    return record_init(it, t, scope);
}

ST_LinkAgainst *ST_LinkAgainstIterNext(ST_DnmIter *it)
{
    return record_next<ST_LinkAgainst>(it);
}

int32_t ST_LinkAgainstIterFinish(ST_DnmIter *it)
{
    return record_finish(it);
}

// ---- per-object debug files ----

const ST_DloLoader *ST_SetDloLoader(const ST_DloLoader *loader)
{
    // Returns the former loader so that the caller can restore it. The pointer alone is kept, so
    // the loader must stay alive while installed; null brings back the library's own.
    const ST_DloLoader *previous = g_loader;
    g_loader = loader;
    return previous;
}

STDbg *ST_LoadDloFileThroughLoader(ST_SymTab *t, ST_DloFile *dlo, int32_t tableSet, int32_t loadType)
{
    return load_dlo(t, dlo, tableSet, loadType);
}

// Decides from a module's flags, without loading it, whether its debug file has what a table set
// needs. v is the version of the attached file, and which flags count depends on it.
int32_t ST_DloFilePassesTableSet(const ST_DloFile *dlo, uint32_t v, int32_t tableSet, int32_t restricted)
{
    if (!dlo || (dlo->status & ST_DLO_NOTHING_TO_LOAD))
        return 0;
    uint8_t a = dlo->flags0, b = dlo->flags1;
    // A restricted search needs value 32 in the first flag byte and value 2 or 4 in the second,
    // before the rules of the table set apply.
    if (restricted && !(has_bit(a, 32) && (has_bit(b, 2) || has_bit(b, 4))))
        return 0;
    bool dummy = has_bit(a, 1);
    switch (tableSet) {
    case 7:
    case 14:
        if (dummy)
            return 0;
        if (v >= 31)
            return has_bit(a, 64);
        if (v == 30)
            return has_bit(a, 32) && has_bit(a, 64);
        if (v >= 17)
            return has_bit(a, 32);
        return 1;
    // With flags0 = 32 and flags1 = 0, version 20 passes on the 32 alone, while version 30 fails
    // because it also needs 2 or 4 in flags1. Below version 17 a module passes unless it is a
    // dummy.
    case 8:
        if (dummy)
            return 0;
        if (v >= 31)
            return has_bit(b, 2) || has_bit(b, 4);
        if (v == 30)
            return has_bit(a, 32) && (has_bit(b, 2) || has_bit(b, 4));
        if (v >= 17)
            return has_bit(a, 32);
        return 1;
    case 13:
        if (dummy)
            return 0;
        return v >= 31 ? has_bit(b, 8) : 1;
    // This set and the next are refused below version 31, unlike those above, which let low
    // versions through.
    case 16:
        return !dummy && has_bit(a, 128) && v >= 31;
    case 17:
        return !dummy && has_bit(b, 1) && v >= 31;
    // Other table sets accept a dummy module too.
    default:
        return 1;
    }
}

int32_t ST_DbgIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope, int32_t tableSet, int32_t temporary)
{
    if (!it)
        return -1;
    // Zeroes the iterator, so the fields below have to be set after it.
    ST_DnmIterInit(it, t, scope);
    it->tableSet = tableSet;
    it->loadType = temporary ? ST_LOAD_TEMPORARY : ST_LOAD_PERMANENT;
    it->started = 0;
    it->iDloFile = it->iRecord = -1;
    it->record = nullptr;
    // Init clears this, so a caller that wants the restricted test sets it between Init and the
    // first Next.
    it->restricted = 0;
    // Clears temporary debug files left from earlier work before this iteration loads its own.
    if (t && it->loadType == ST_LOAD_TEMPORARY)
        unload_temp(t, ST_LOAD_TEMPORARY);
    return 0;
}

// Goes through the modules of each file, loads those that pass the table set and returns the next
// debug file. Modules that are missing, fail the test or do not load are passed over without a
// sign to the caller.
STDbg *ST_DbgIterNext(ST_DnmIter *it)
{
    if (!it)
        return nullptr;
    // The first file is fetched here and not in Init, so Init itself loads no debug file.
    if (!it->started) {
        it->started = 1;
        ST_DnmIterNext(it);
        it->iRecord = -1;
    }
    while (STDnm *d = it->dnm) {
        int32_t n = d->dloFilesCount;
        ++it->iRecord;
        if (n <= 0 || it->iRecord >= n) {
            ST_DnmIterNext(it);
            // Back to -1 because the loop steps the position before using it.
            it->iRecord = -1;
            continue;
        }
        ST_DloFile *dlo = module_at(d, it->iRecord);
        if (!dlo || !ST_DloFilePassesTableSet(dlo, d->version, it->tableSet, it->restricted))
            continue;
        STDbg *dbg = load_dlo(it->symTab, dlo, it->tableSet, it->loadType);
        if (!dbg)
            continue;
        // This is the index in the module table, while iRecord is the position in visiting order.
        // With an offset index of {2, 0, 1} the first module has iRecord 0 and iDloFile 2.
        it->iDloFile = ST_CastInt64ToIndex(dlo - d->dloFiles);
        it->record = dbg;
        return dbg;
    }
    // The current file is null by now, so further calls come straight here and return null again.
    it->iDloFile = it->iRecord = -1;
    it->record = nullptr;
    return nullptr;
}

int32_t ST_DbgIterFinish(ST_DnmIter *it)
{
    if (!it)
        return -1;
    ST_SymTab *t = it->symTab;
    it->iDloFile = it->iRecord = -1;
    it->record = nullptr;
    // Has to happen before ST_DnmIterFinish, which ends the access and clears the symbol table. A
    // second Finish finds no symbol table and unloads nothing.
    if (t && it->loadType != ST_LOAD_PERMANENT)
        unload_temp(t, it->loadType);
    return ST_DnmIterFinish(it);
}

int32_t ST_ProcIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope, int32_t tableSet, int32_t temporary)
{
    if (ST_DbgIterInit(it, t, scope, tableSet, temporary) != 0)
        return -1;
    it->iInner = it->innerCount = 0;
    it->innerRecord = nullptr;
    return 0;
}

// Nests the procedures of a debug file inside ST_DbgIterNext. The outer record is null before the
// first debug file, which forces a load and sets the inner index to 0.
ST_Proc *ST_ProcIterNext(ST_DnmIter *it)
{
    if (!it)
        return nullptr;
    ++it->iInner;
    // Debug files without procedures are passed over by staying in the loop.
    while (!it->record || it->iInner >= it->innerCount) {
        STDbg *dbg = ST_DbgIterNext(it);
        it->iInner = 0;
        it->innerCount = dbg ? dbg->procsCount : 0;
        if (!dbg) {
            it->innerRecord = nullptr;
            return nullptr;
        }
    }
    ST_Proc *p = &static_cast<STDbg *>(it->record)->procs[it->iInner];
    it->innerRecord = p;
    return p;
}

// A null iterator is left to ST_DbgIterFinish, which answers -1.
int32_t ST_ProcIterFinish(ST_DnmIter *it)
{
    if (it) {
        it->iInner = it->innerCount = 0;
        it->innerRecord = nullptr;
    }
    return ST_DbgIterFinish(it);
}

int32_t ST_DbgFileIterInit(ST_DnmIter *it, ST_SymTab *t, const ST_Scope *scope, int32_t tableSet,
                           int32_t temporary)
{
    // Shares set-up with the procedure iteration because both use the same inner index and count.
    // One iterator must not switch between the two Next functions, as the count belongs to one
    // table.
    return ST_ProcIterInit(it, t, scope, tableSet, temporary);
}

// Works as ST_ProcIterNext does, with the debug file's source-file records as the inner table.
ST_File *ST_DbgFileIterNext(ST_DnmIter *it)
{
    if (!it)
        return nullptr;
    ++it->iInner;
    while (!it->record || it->iInner >= it->innerCount) {
        STDbg *dbg = ST_DbgIterNext(it);
        it->iInner = 0;
        it->innerCount = dbg ? dbg->filesCount : 0;
        if (!dbg) {
            it->innerRecord = nullptr;
            return nullptr;
        }
    }
    ST_File *f = &static_cast<STDbg *>(it->record)->files[it->iInner];
    it->innerRecord = f;
    return f;
}

int32_t ST_DbgFileIterFinish(ST_DnmIter *it)
{
    return ST_ProcIterFinish(it);
}
