// Cross-reference lists and their order, symbol lists, the cross-reference
// index of a debug file and the progress callback of the searches.
#include "symtab/symbols/stxref.h"

#include <cstring>

#include "base/genalloc.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/core/stlabellist.h"
#include "symtab/core/stname.h"
#include "symtab/core/stsymtab.h"
#include "symtab/files/stdbo.h"
#include "symtab/symbols/stframe.h"

namespace {

// Keeps the results of cross-reference queries: lists of elements that can be sorted and stripped
// of repeats, lists of symbol indexes tied to one debug file, and an index that orders a debug
// file's references by location. The index holds record numbers, so the reference table itself is
// not moved; it is built at the first lookup and searched by bisection. Sorting resolves file
// names through the list's owner, so a list needs its symbol table from creation on. The progress
// state is shared by the whole library, and a stop answer from the callback holds until the
// progress is ended.
enum : int32_t { OPT_REPORT_PROGRESS = 23 };

const ST_CrossReferenceElem *elem(const void *slot)
{
    return *static_cast<const ST_CrossReferenceElem *const *>(slot);
}

// Each lookup that fails ends in an empty text, so the path comparison is never handed null.
const char *source_rel_name(ST_SymTab *t, int32_t iDnm, int32_t iSourceFile)
{
    STDnm *dnm = t ? ST_DnmFromIDnm(t, iDnm) : nullptr;
    ST_SourceFile *sf = dnm ? ST_SourceFileFromISourceFile(dnm, iSourceFile) : nullptr;
    const char *name = sf ? ST_StringFromIss(dnm, sf->relName) : nullptr;
    return name ? name : "";
}

// Takes a 64-bit difference because two int32 values can lie further apart than an int32 holds:
// 2000000000 and -2000000000 differ by 4000000000.
int32_t sign(int64_t d)
{
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// The spare and data fields take no part, so elements that differ only there compare as equal and
// STCrossReferenceList_SortUnique merges them.
int32_t compare_xrefs(void *context, const void *a, const void *b)
{
    const ST_CrossReferenceElem *x = elem(a);
    const ST_CrossReferenceElem *y = elem(b);
    if (x->kind != y->kind)
        return sign(int64_t(x->kind) - y->kind);
    ST_SymTab *t = static_cast<ST_SymTab *>(context);
    // Names are looked up only when the file numbers differ. Files of one program file that share
    // a relative name count as one file here and are ordered by line.
    if (x->iDnm != y->iDnm || x->iSourceFile != y->iSourceFile) {
        int32_t d = ST_PathCaseCmp(source_rel_name(t, x->iDnm, x->iSourceFile),
                                   source_rel_name(t, y->iDnm, y->iSourceFile));
        if (d != 0)
            return d;
    }
    if (x->iDnm != y->iDnm)
        return sign(int64_t(x->iDnm) - y->iDnm);
    if (x->iLine != y->iLine)
        return sign(int64_t(x->iLine) - y->iLine);
    return sign(int64_t(x->iCol) - y->iCol);
}

struct IndexContext {
    const ST_CrossReference *refs;
};

// File and line must stay the leading keys, since STDbg_CrossReferencesFind bisects on them.
// Column, symbol and kind only settle the order within a line.
int32_t compare_indexed(void *context, const void *a, const void *b)
{
    const ST_CrossReference *refs = static_cast<IndexContext *>(context)->refs;
    const ST_CrossReference &x = refs[*static_cast<const int32_t *>(a)];
    const ST_CrossReference &y = refs[*static_cast<const int32_t *>(b)];
    const int64_t d[] = {int64_t(x.iFile) - y.iFile, int64_t(x.iLine) - y.iLine, int64_t(x.iCol) - y.iCol,
                         int64_t(x.iSym) - y.iSym, int64_t(x.refType) - y.refType};
    for (int64_t v : d)
        if (v != 0)
            return sign(v);
    return 0;
}

// Progress state of the library.
ST_ProgressFcn g_progress = nullptr;
ST_ProgressData g_progressData = {nullptr, 0};
int32_t g_progressStop = 0;

}  // namespace

STList *STCrossReferenceList_Create(void *owner, int32_t initialSize)
{
    STList *list = ST_ListCreateWithCapacity(owner, initialSize);
    // A copySize above 0 marks the elements as the list's own, which lets the unique pass free
    // those it drops.
    list->copySize = sizeof(ST_CrossReferenceElem);
    return list;
}

int32_t STCrossReferenceList_Free(STList *list)
{
    return STList_Destroy(list);
}

int32_t STCrossReferenceList_Clear(STList *list)
{
    return STList_Clear(list);
}

int32_t STCrossReferenceList_Add(STList *list, const ST_CrossReferenceElem *element)
{
    return STList_DataAdd(list, element);
}

// Compares all 32 bytes, spare and data included, so it is stricter than the sort order: elements
// at one place with different data are both added.
int32_t STCrossReferenceList_AddUnique(STList *list, const ST_CrossReferenceElem *element)
{
    if (!list)
        return -1;
    for (int32_t k = 0; element && k < list->count; ++k)
        if (memcmp(list->elements[k], element, sizeof *element) == 0)
            return 1;
    return STList_DataAdd(list, element);
}

int32_t STCrossReferenceList_Sort(STList *list)
{
    if (!list)
        return -1;
    if (list->count > 1)
        ST_Sort(list->owner, list->elements, list->count, sizeof(void *), compare_xrefs, ST_Swap8);
    return 0;
}

// After the sort equal elements are neighbours, so each one is compared only with the last kept.
// Slots A A B B C become A B C, with kept going from 1 to 2 to 3.
int32_t STCrossReferenceList_SortUnique(STList *list)
{
    if (STCrossReferenceList_Sort(list) != 0)
        return -1;
    if (list->count < 2)
        return 0;
    int32_t kept = 1;
    for (int32_t k = 1; k < list->count; ++k) {
        void *e = list->elements[k];
        if (compare_xrefs(list->owner, &list->elements[kept - 1], &e) == 0) {
            if (list->copySize > 0)
                gen_free_hook(e);
        } else {
            list->elements[kept++] = e;
        }
    }
    // Clears the slots behind the kept ones so that none still points at a freed element.
    for (int32_t k = kept; k <= list->count && k < list->max; ++k)
        list->elements[k] = nullptr;
    list->count = kept;
    return 0;
}

int32_t STCrossReferenceList_SortByISym(STList *)
{
    ST_Unimplemented("[STCrossReferenceList_SortByISym]");
    return 1;
}

STList *STSymList_Create(STDbg *dbg, int32_t initialSize)
{
    STList *list = ST_ListCreateWithCapacity(dbg ? dbg->symTab : nullptr, initialSize);
    list->copyData = dbg;
    return list;
}

int32_t STSymList_Free(STList *list)
{
    return STList_Destroy(list);
}

int32_t STSymList_Clear(STList *list)
{
    return STList_Clear(list);
}

int32_t STSymList_Add(STList *list, const void *element)
{
    return STList_DataAdd(list, element);
}

_ST_Sym *STSymList_SymAt(const STList *list, int32_t index)
{
    const int32_t *e = static_cast<const int32_t *>(ST_ListElementGet(list, index));
    if (!e || !list->copyData)
        return nullptr;
    return STDbg_SymFromISym(static_cast<STDbg *>(list->copyData), *e);
}

// Uses marks on the labels instead of nested loops: every label is marked, each symbol clears the
// mark of its label, and the labels without a mark are kept. The last loop clears the marks that
// remain, and dropped labels are not freed.
int32_t STLinkLabelList_IntersectWithSyms(STList *labels, const STList *syms, int32_t keepWhenDisjoint)
{
    if (!labels || !syms || labels->count <= 0 || !labels->elements)
        return 0;
    for (int32_t k = 0; k < labels->count; ++k)
        ST_MarkLinkLabel(static_cast<ST_LinkLabel *>(labels->elements[k]));
    // A label whose mark a symbol clears is one both lists name.
    int32_t common = 0;
    for (int32_t k = 0; k < syms->count; ++k) {
        ST_LinkLabel *label = ST_LinkLabelFromDbgSym(STSymList_SymAt(syms, k));
        if (label && ST_IsLinkLabelMarked(label)) {
            ST_UnmarkLinkLabel(label);
            ++common;
        }
    }
    int32_t kept = 0;
    for (int32_t k = 0; k < labels->count; ++k) {
        ST_LinkLabel *label = static_cast<ST_LinkLabel *>(labels->elements[k]);
        if (common == 0 && keepWhenDisjoint) {
            ST_UnmarkLinkLabel(label);
            ++kept;
        } else if (ST_IsLinkLabelMarked(label)) {
            ST_UnmarkLinkLabel(label);
        } else {
            labels->elements[kept++] = label;
        }
    }
    for (int32_t k = kept; k < labels->count; ++k)
        labels->elements[k] = nullptr;
    labels->count = kept;
    return 0;
}

int32_t STDbg_CrossReferenceIndexBuild(STDbg *dbg)
{
    if (!dbg)
        return -1;
    const int32_t n = dbg->crossReferences ? dbg->crossReferencesCount : 0;
    if (STDbg_TableSizeTo(dbg, STDBG_REFERENCES_BY_LOCATION, n) != 0)
        return -1;
    for (int32_t k = 0; k < n; ++k)
        dbg->referencesByLocation[k] = k;
    IndexContext context{dbg->crossReferences};
    ST_Sort(&context, dbg->referencesByLocation, n, sizeof(int32_t), compare_indexed, nullptr);
    return 0;
}

int32_t *STDbg_CrossReferencesFind(STDbg *dbg, int32_t iFile, int32_t lineBegin, int32_t lineEnd, int32_t *count)
{
    if (count)
        *count = 0;
    if (!dbg)
        return nullptr;
    if (dbg->referencesByLocationCount == 0 && dbg->crossReferencesCount > 0 && dbg->crossReferences)
        STDbg_CrossReferenceIndexBuild(dbg);
    const int32_t n = dbg->referencesByLocationCount;
    const int32_t *index = dbg->referencesByLocation;
    const int32_t refs = dbg->crossReferencesCount;
    if (n <= 0 || !index || !dbg->crossReferences)
        return nullptr;
    // An index entry that names no record (a damaged table) ends the run.
    auto within = [&](int32_t k) {
        const int32_t r = index[k];
        if (r < 0 || r >= refs)
            return false;
        const ST_CrossReference &x = dbg->crossReferences[r];
        return x.iFile == iFile && x.iLine >= lineBegin && x.iLine < lineEnd;
    };
    int32_t lo = 0, hi = n - 1, hit = -1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t r = index[mid];
        // An entry without a record gives the bisection no direction, so the search ends here.
        if (r < 0 || r >= refs)
            return nullptr;
        const ST_CrossReference &x = dbg->crossReferences[r];
        if (x.iFile < iFile || (x.iFile == iFile && x.iLine < lineBegin)) {
            lo = mid + 1;
        } else if (x.iFile > iFile || x.iLine >= lineEnd) {
            hi = mid - 1;
        } else {
            hit = mid;
            break;
        }
    }
    if (hit < 0)
        return nullptr;
    int32_t first = hit, last = hit;
    while (first > 0 && within(first - 1))
        --first;
    while (last + 1 < n && within(last + 1))
        ++last;
    if (count)
        *count = last - first + 1;
    return &dbg->referencesByLocation[first];
}

// ---- progress ----

void ST_SetProgressFcn(ST_ProgressFcn callback)
{
    g_progress = callback;
    g_progressData = {nullptr, 0};
}

int32_t ST_CallProgressFcn(int32_t done, int32_t total, const char *text)
{
    if (g_progressStop != 0 || !g_progress)
        return g_progressStop;
    g_progressStop = g_progress(done, total, text, &g_progressData);
    return g_progressStop;
}

// The stop value is read before the reset, so the caller still learns whether the callback asked
// to stop. finish runs only when the callback has left a pointer in the shared data.
int32_t ST_EndProgress(ST_ProgressFinishFcn finish)
{
    const int32_t stop = g_progressStop;
    if (g_progress && g_progressData.pointer && finish)
        finish(&g_progressData);
    g_progress = nullptr;
    g_progressData.pointer = nullptr;
    g_progressStop = 0;
    return stop;
}

// Returns 0 in every case, so it never stops a search. The start and end codes -2 and -3 pass as
// levels although they lie outside 0..total.
int32_t ST_DefaultProgressFcn(int32_t done, int32_t total, const char *text, ST_ProgressData *)
{
    if (total < 0)
        ST_Warning("[ST_DefaultProgressFcn] bad workTotal (%d, %d)", done, total);
    if (!text)
        text = "";
    if (!(done == ST_PROGRESS_START || done == ST_PROGRESS_END || (done >= 0 && done <= total)))
        ST_Warning("[ST_DefaultProgressFcn] bad progress level (%d, %d)", done, total);
    if (STConfig_GetOption(OPT_REPORT_PROGRESS))
        ST_Report("progress: (%d/%d)\t%s", done, total, text);
    return 0;
}
