/*
 * Orders call-graph keys, copies, prints and tears down the call graph, builds the inheritance
 * graph from a list of type records, and names nodes for messages. STX_PrintNode and STX_PrintPath
 * take their text from STX_NodeDisplayName, which falls back on STX_NodeUseName and that in turn
 * on STX_NodeLinkName. For a file-local label the display name sits in one shared string, so a
 * caller must print or copy it before asking for another.
 */
#include "stackuse/stxgraph.h"

#include <cstdio>
#include <cstring>

#include "base/genout.h"
#include "symtab/core/staccess.h"
#include "symtab/files/stdbo.h"
#include "symtab/core/stdbglookup.h"
#include "symtab/symbols/stdloload.h"
#include "symtab/symbols/stmember.h"
#include "symtab/core/stsymtab.h"
#include "target/records/gadr.h"

namespace {

enum : uint8_t {
    LABEL_FILE_LOCAL = 1,
};

const char *text_or_empty(const char *s)
{
    return s ? s : "";
}

bool non_empty(const char *s)
{
    return s && *s;
}

}  // namespace

bool STX_CallData::less(const STX_CallData &a, const STX_CallData &b)
{
    // Two names compare by bytes. A name against a label gives false here, and the reverse gives
    // true below, which puts labels first and keeps the order strict.
    if (a.byName)
        return b.byName && strcmp(text_or_empty(a.name), text_or_empty(b.name)) < 0;
    if (b.byName)
        return true;
    // A label-less value only arises as a default key; it sorts first.
    if (!a.label || !b.label)
        return !a.label && b.label;
    return gadr_less(a.label->address, b.label->address);
}

STX_CallGraph::STX_CallGraph() : symTab(nullptr), wrapEntries() {}

STX_CallGraph::~STX_CallGraph()
{
    // The nodes go before the table reference is given up, because their keys point at labels of
    // that table.
    clear();
    ST_UnrefSymTab(symTab);
    symTab = nullptr;
    wrapEntries.clear();
    clear();
}

STX_CallGraph *STX_CallGraph::Clone() const
{
    STX_CallGraph *g = new STX_CallGraph();
    // The copy needs its own reference, since each graph's destructor gives one back.
    g->symTab = ST_RefSymTab(symTab);
    copy_into(*g);
    return g;
}

void STX_CallGraph::Print() const
{
    static const char slashes[] = "/////////";
    static const char equals[] = "==================";
    static const char backslashes[] = "\\\\\\\\\\\\\\\\\\";
    gen_fprintf(stdout, "\n%s%s%s\n", slashes, equals, backslashes);
    for (auto *e = nodes.first(); e != nodes.end(); e = e->next)
        STX_PrintNode(e->value);
    gen_fprintf(stdout, "%s%s%s\n", backslashes, equals, slashes);
}

STX_InheritanceGraph::STX_InheritanceGraph() : built(0) {}

STX_InheritanceGraph::~STX_InheritanceGraph()
{
    clear();
}

void STX_InheritanceGraph::Build(const STList *typeList)
{
    // Set before the null check, so it tells that Build has run, not that the graph has nodes.
    built = 1;
    if (!typeList)
        return;
    enum : uint8_t { STM_CLASS = 6, STM_LAMBDA_CLASS = 20 };
    auto isClass = [](const _ST_Sym *s) { return s && (s->stm == STM_CLASS || s->stm == STM_LAMBDA_CLASS); };
    for (int32_t k = 0; k < typeList->count; ++k) {
        const ST_Type *type = static_cast<const ST_Type *>(ST_ListElementGet(typeList, k));
        if (!type)
            continue;
        // Comes before ST_SymFromType, so that the symbol is looked up after the type's module has
        // been reloaded.
        if (STDbg *dbg = ST_DbgFromIDbg(type->dnm, type->iDbg))
            ST_ReloadDloFileFromDbg(dbg, 0);
        const _ST_Sym *cls = ST_SymFromType(type);
        if (!isClass(cls))
            continue;
        // The class may already have a node as the base of an earlier type. The node is made
        // before the search for parents, so a class without bases, or one whose search fails,
        // still gets one.
        STX_ClassNode *node = FindClassNode(cls);
        if (!node)
            node = find_or_create_node(cls);
        ST_StructSearch ss;
        if (ST_StartStructSearchFromSym(&ss, cls) != 0)
            continue;
        while (const _ST_Sym *parent = ST_NextParentClassSym(&ss, 0, 0)) {
            const _ST_Sym *base = ST_ClassSymFromParentSymDefaultLoad(parent, 1);
            // A base that the list has not reached yet gets its node here. For D derived from B
            // the edge runs from B to D, so a node's successors are its direct subclasses.
            if (isClass(base))
                add_edge(find_or_create_node(base), node);
        }
    }
}

STX_InheritanceGraph *STX_InheritanceGraph::Clone() const
{
    STX_InheritanceGraph *g = new STX_InheritanceGraph();
    g->built = built;
    copy_into(*g);
    return g;
}

void STX_PrintNode(STX_CallNode *node)
{
    if (!node || node->successors.empty())
        return;
    gen_fprintf(stdout, "Node: %s\n", STX_NodeDisplayName(node, 0, 0));
    // One name per print call: two display names in one call could both point at the shared string
    // and show the same text.
    for (auto *s = node->successors.first(); s != node->successors.end(); s = s->next)
        gen_fprintf(stdout, "\t%s\n", STX_NodeDisplayName(s->key, 0, 0));
    gen_fprintf(stdout, "\n");
}

const char *STX_NodeLinkName(const STX_CallNode *node)
{
    const ST_LinkLabel *label = node ? node->value.label : nullptr;
    const char *link = ST_LinkNameFromLinkLabel(label);
    if (non_empty(link))
        return link;
    const char *mangled = ST_MangledNameFromLinkLabel(label);
    if (non_empty(mangled))
        return mangled;
    return "<unknown - no link or mangled>";
}

const char *STX_NodeUseName(const STX_CallNode *node)
{
    const char *use = ST_UseNameFromLinkLabel(node ? node->value.label : nullptr);
    return non_empty(use) ? use : STX_NodeLinkName(node);
}

const char *STX_NodeDisplayName(const STX_CallNode *node, int32_t linkOnly, int32_t noLinkSuffix)
{
    if (!node)
        return "";
    // Tested before linkOnly, as a name node has no label to take a link name from.
    if (node->value.byName)
        return text_or_empty(node->value.name);
    if (linkOnly)
        return STX_NodeLinkName(node);
    const ST_LinkLabel *label = node->value.label;
    if (!label || !(label->flagsA & LABEL_FILE_LOCAL))
        return STX_NodeUseName(node);

    static UTString *text = nullptr;
    if (!text)
        text = new UTString();
    UTString file;
    if (const ST_SourceFile *source = ST_SourceFileFromLinkLabel(label)) {
        file = ST_RelNameFromSourceFile(source);
    } else if (STDbg *dbg = ST_DbgFromLinkLabelWithLoad(label, 2, 2)) {
        // Copied before the temporary load goes away with its strings.
        file = ST_NameFromDbg(dbg);
        ST_UnloadTempDloFilesFromLoadType(label->dnm ? static_cast<ST_SymTab *>(label->dnm->symTab) : nullptr, 2);
    }
    // Use name "f", file "a.c" and link name "f_1" give "f#a.c (f_1)". Without a file it is "f
    // (f_1)", and noLinkSuffix drops the part in parentheses.
    if (file.length() == 0)
        text->format("%s", STX_NodeUseName(node));
    else
        text->format("%s#%s", STX_NodeUseName(node), file.c_str());
    if (!noLinkSuffix)
        text->appendFormat(" (%s)", STX_NodeLinkName(node));
    return text->c_str();
}

bool STX_PathContains(const STX_Path &path, const STX_CallNode *node)
{
    // Compares node addresses, not keys, so the path and the node must come from the same graph.
    for (const STX_CallNode *n : path)
        if (n == node)
            return true;
    return false;
}

void STX_PrintPath(const STX_Path &path)
{
    int32_t i = 1;
    for (STX_CallNode *n : path)
        gen_fprintf(stdout, "%d: %s\n", i++, STX_NodeDisplayName(n, 0, 0));
}
