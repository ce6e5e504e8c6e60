// String tables of files being built: every text is stored once and found
// again through a forest of search trees keyed by its hash. A debug file
// built together with its program symbol file may put its strings into the
// program file's table and refer to them through a window of handles above
// its own.
#include <climits>
#include <cstring>
#include <vector>

#include "base/genalloc.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stconfig.h"
#include "symtab/files/stbuild.h"
#include "symtab/files/stbuildint.h"
#include "symtab/files/stdbo.h"

namespace {

// Collects strings into one byte table in which a handle is the byte offset of its text. An add
// hashes the text, picks a tree by the hash's remainder and, on a miss, appends the bytes and
// hangs a new node in the place the search found. For a debug file to share the program file's
// table, STDnm_StringTableInit must run before STDbg_StringBuildInit, which tests stringBuild to
// choose the window base. STDbg_StringBuildFinish drops the saved old strings, so copying by old
// handle has to come before it.
enum : uint32_t { SHARED_WINDOW_ALIGN = 65536 };

// The node holding the text, or the place where it belongs.
ST_StringNode **find_place(ST_StringNode **root, const char *strings, const char *text, uint32_t hash)
{
    ST_StringNode **at = root;
    while (*at) {
        ST_StringNode *n = *at;
        int32_t d;
        if (n->hash != hash)
            d = hash > n->hash ? 1 : -1;
        else
            d = strcmp(text, strings + n->handle);
        if (d == 0)
            return at;
        at = d > 0 ? &n->right : &n->left;
    }
    return at;
}

ST_StringNode *new_node(ST_MemStack *nodes, uint32_t handle, uint32_t hash)
{
    ST_StringNode *n = static_cast<ST_StringNode *>(ST_MemStackAlloc(nodes, sizeof(ST_StringNode)));
    n->handle = handle;
    n->left = n->right = nullptr;
    n->hash = hash;
    return n;
}

int32_t tree_size(const ST_StringNode *root)
{
    // Nothing rebalances the trees, so one may be deep; an explicit stack avoids recursing to that
    // depth.
    int32_t n = 0;
    std::vector<const ST_StringNode *> todo;
    if (root)
        todo.push_back(root);
    while (!todo.empty()) {
        const ST_StringNode *x = todo.back();
        todo.pop_back();
        ++n;
        if (x->left)
            todo.push_back(x->left);
        if (x->right)
            todo.push_back(x->right);
    }
    return n;
}

// Room for length + 1 more bytes; gives the handle of the first. The fatal
// text names the caller when the table would outgrow a signed 32-bit size.
int64_t checked_end(int32_t count, size_t length, const char *fatal)
{
    const int64_t end = static_cast<int64_t>(count) + static_cast<int64_t>(length) + 1;
    if (STConfig_GetOption(ST_OPT_TABLE_OVERFLOW_FIXES) && end > INT32_MAX)
        ST_Fatal("%s", fatal);
    return end;
}

}  // namespace

void ST_StringTreeStatistics(ST_StringNode *const *roots, int32_t numRoots, const char *name)
{
    if (!STConfig_GetOption(ST_OPT_REPORT_PERFORMANCE) || !roots || numRoots <= 0)
        return;
    int64_t num = 0;
    double s = 0;
    for (int32_t r = 0; r < numRoots; ++r) {
        const int64_t n = tree_size(roots[r]);
        num += n;
        s += static_cast<double>(n * (n + 1) / 2);
    }
    if (num <= static_cast<int64_t>(numRoots) * 3 / 2)
        return;
    // The sum of n(n+1)/2 over the trees is set against the value expected of evenly spread
    // hashes, so a larger corr means more crowding. With 2 roots and 4 nodes the ideal is (4 + 4 -
    // 1) * 4 / 4 = 7: trees of 2 and 2 give 6 / 7 = 0.86, trees of 4 and 0 give 10 / 7 = 1.43.
    const float ideal = ((2.0f * numRoots + static_cast<float>(num) - 1.0f) * static_cast<float>(num)) /
                        (2.0f * numRoots);
    const float corr = static_cast<float>(s) / ideal;
    ST_Report("%s: size:%5d num:%6d corr:%f\n", name ? name : "", numRoots, static_cast<int32_t>(num),
              static_cast<double>(corr));
}

int32_t STDbg_StringBuildInit(STDbg *dbg, STDnm *oldDnm, STDnm *dnm, int32_t size)
{
    if (!dbg)
        return 1;
    gen_free_hook(const_cast<char *>(dbg->oldStrings));
    dbg->oldStringsSize = dbg->stringsCount;
    dbg->oldStrings = dbg->strings;
    dbg->oldStrings2 = nullptr;
    dbg->oldStrings2Base = 0;
    dbg->oldStrings2Size = 0;
    // This must come before the window fields are reassigned below, since here they still describe
    // the previous build. The count is clipped to what oldDnm holds, and oldStrings2 only borrows
    // that table, so oldDnm has to outlive the use of old handles.
    if (dbg->dnmStringBase != 0) {
        if (oldDnm) {
            dbg->oldStrings2Base = dbg->dnmStringBase;
            int32_t n = static_cast<int32_t>(dbg->numDnmStrings);
            dbg->oldStrings2Size = n >= 0 && n <= oldDnm->stringsCount ? n : oldDnm->stringsCount;
            dbg->oldStrings2 = oldDnm->strings;
        } else {
            ST_Error("[STDbg_StringBuildInit] oldDnm not loaded, required for update of stringSharing .dbo");
        }
    }
    // The old block now belongs to oldStrings, so the new table has to start from null instead of
    // growing it.
    dbg->strings = nullptr;
    dbg->stringsCount = 0;
    dbg->tableMax[STDBG_STRINGS] = 0;
    dbg->tables[STDBG_STRINGS].max = 0;
    if (STDbg_TableSizeTo(dbg, STDBG_STRINGS, size > 2 ? size : 2) != 0)
        return 1;
    // Offsets 0 and 1 are both empty strings, so 0 can stand for no text and the first string
    // added gets handle 2.
    dbg->strings[0] = dbg->strings[1] = 0;
    dbg->stringsCount = 2;
    dbg->tables[STDBG_STRINGS].max = dbg->tableMax[STDBG_STRINGS];
    if (dnm && dnm->stringBuild) {
        dbg->dnm = dnm;
        // The base leaves room below it for this file's own handles. With 40000 old bytes and 1000
        // symbols, want is 80000 + 1024 + 16000 = 97024, which rounds up to a base of 131072.
        const uint64_t want = 2ull * static_cast<uint32_t>(dbg->oldStringsSize) + 1024 +
                              16ull * static_cast<uint32_t>(dbg->symsCount);
        const uint64_t base = (want + SHARED_WINDOW_ALIGN - 1) / SHARED_WINDOW_ALIGN * SHARED_WINDOW_ALIGN;
        dbg->dnmStringBase = static_cast<uint32_t>(base);
        dbg->numDnmStrings = static_cast<uint32_t>(dnm->stringsCount) + dbg->dnmStringBase;
    } else {
        // The old handles stay readable through the saved strings; the new
        // table holds every string itself.
        dbg->dnmStringBase = 0;
        dbg->numDnmStrings = 0;
    }
    return 0;
}

ST_Iss STDbg_StringAdd(STDbg *dbg, const char *text)
{
    if (!dbg || !text || !*text)
        return 0;
    // Null and empty texts have already returned 0, so the sum here is never the bare base.
    if (dbg->dnmStringBase != 0 && dbg->dnm && dbg->dnm->stringBuild)
        return dbg->dnmStringBase + STDnm_StringAdd(dbg->dnm, text);
    STDbgBuildInfo *bi = dbg->buildInfo;
    const size_t length = strlen(text);
    ST_StringNode **place = nullptr;
    uint32_t hash = 0;
    // A minimal build searches no tree: place stays null, and a repeated text is stored again
    // under a new handle.
    if (bi && bi->minimal) {
        if (!bi->appending)
            ST_Error("string appending has not been enabled");
    } else if (bi) {
        hash = ST_BuildHash(text);
        place = find_place(&bi->roots[hash % ST_DBG_STRING_ROOTS], dbg->strings, text, hash);
        if (*place)
            return (*place)->handle;
    }
    const int32_t at = dbg->stringsCount;
    checked_end(at, length, "[STDbg_StringAdd]: table size limit exceeded");
    // The table may move: the place in the tree does not.
    if (ST_DbgTableAppend(dbg, STDBG_STRINGS, static_cast<int32_t>(length + 1), "STDbg_StringAdd") != at)
        return 0;
    memcpy(dbg->strings + at, text, length + 1);
    // Linking comes after the append, so a failed append leaves the tree as it was.
    if (place)
        *place = new_node(&bi->nodes, static_cast<uint32_t>(at), hash);
    return static_cast<ST_Iss>(at);
}

ST_Iss STDbg_StringAddFromHandle(STDbg *dbg, ST_Iss handle)
{
    return STDbg_StringAdd(dbg, STDbg_OldStringFromIss(dbg, handle));
}

int32_t STDbg_StringBuildFinish(STDbg *dbg)
{
    if (!dbg)
        return -1;
    gen_free_hook(const_cast<char *>(dbg->oldStrings));
    dbg->oldStrings = nullptr;
    dbg->oldStringsSize = 0;
    // Unlike oldStrings, this table belongs to the old program file, so the pointer is dropped and
    // not freed.
    dbg->oldStrings2 = nullptr;
    dbg->oldStrings2Base = 0;
    dbg->oldStrings2Size = 0;
    if (dbg->dnmStringBase != 0) {
        // Own handles must stay below the base, or one number could mean two strings. With a base
        // of 65536, a count of 65535 passes and 65536 is reported.
        if (static_cast<uint32_t>(dbg->stringsCount) >= dbg->dnmStringBase)
            ST_Error("[STDbg_StringBuildFinish]: dbg/dnm string mesh overload for \"%s\"",
                     dbg->name ? dbg->name : "");
        // During the build this number included the base; now it becomes the program table's plain
        // count.
        if (dbg->dnm)
            dbg->numDnmStrings = static_cast<uint32_t>(dbg->dnm->stringsCount);
        return -1;
    }
    if (dbg->buildInfo && !dbg->buildInfo->minimal)
        ST_StringTreeStatistics(dbg->buildInfo->roots, ST_DBG_STRING_ROOTS, STDbg_TableName(dbg, STDBG_STRINGS));
    return 0;
}

ST_Iss STDbg_SharedHandle(const STDbg *dbg, const void *, ST_Iss offset)
{
    // Offset 0 stays 0, so "no text" is not moved into the window.
    return dbg && offset ? dbg->dnmStringBase + offset : 0;
}

int32_t STDnm_StringTableInit(STDnm *dnm, int32_t size)
{
    if (!dnm)
        return 1;
    // The old nodes hold offsets into the table freed next, so both must go. stringBuild is set
    // again only at the end; if the allocation fails it stays null and STDnm_StringAdd returns 0.
    STDnm_StringBuildFree(dnm);
    STDnm_FreeTable(dnm, STDNM_STRINGS);
    dnm->tables[STDNM_STRINGS].max = 0;
    if (STDnm_TableDouble(dnm, STDNM_STRINGS, size > 2 ? size : 2) != 0)
        return 1;
    dnm->strings[0] = dnm->strings[1] = 0;
    dnm->stringsCount = 2;
    STDnmStringBuildInfo *sb = static_cast<STDnmStringBuildInfo *>(gen_calloc_hook(1, sizeof *sb));
    ST_MemStackInit(&sb->nodes, sizeof(ST_StringNode), 0);
    dnm->stringBuild = sb;
    return 0;
}

void STDnm_StringBuildFree(STDnm *dnm)
{
    if (!dnm || !dnm->stringBuild)
        return;
    ST_MemStackFree(&dnm->stringBuild->nodes);
    gen_free_hook(dnm->stringBuild);
    dnm->stringBuild = nullptr;
}

ST_Iss STDnm_StringAdd(STDnm *dnm, const char *text)
{
    if (!dnm || !text || !*text || !dnm->stringBuild)
        return 0;
    STDnmStringBuildInfo *sb = dnm->stringBuild;
    const uint32_t hash = ST_BuildHash(text);
    ST_StringNode **place = find_place(&sb->roots[hash % ST_DNM_STRING_ROOTS], dnm->strings, text, hash);
    if (*place)
        return (*place)->handle;
    const size_t length = strlen(text);
    const int32_t at = dnm->stringsCount;
    const int64_t end = checked_end(at, length, "[STDnm_StringAdd]: table size limit exceeded");
    // An end equal to max still fits. Adding "main" at count 2 gives end 2 + 4 + 1 = 7, so its
    // handle is 2 and the next string starts at 7.
    if (end > dnm->tables[STDNM_STRINGS].max &&
        STDnm_TableGrowBy(dnm, STDNM_STRINGS, static_cast<int32_t>(length + 1)) != 0)
        ST_Fatal("[STDnm_StringAdd]: table size limit exceeded");
    memcpy(dnm->strings + at, text, length + 1);
    dnm->stringsCount = static_cast<int32_t>(end);
    *place = new_node(&sb->nodes, static_cast<uint32_t>(at), hash);
    return static_cast<ST_Iss>(at);
}

ST_Iss STDnm_StringAddFromHandle(STDnm *dnm, const STDnm *from, ST_Iss handle)
{
    return STDnm_StringAdd(dnm, ST_StringFromIss(from, handle));
}

void STDnm_StringStatistics(const STDnm *dnm)
{
    if (dnm && dnm->stringBuild)
        ST_StringTreeStatistics(dnm->stringBuild->roots, ST_DNM_STRING_ROOTS, STDnm_TableName(dnm, STDNM_STRINGS));
}
