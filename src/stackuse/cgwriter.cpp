// The report writer and the grouped listing its sections share: functions
// grouped by translation unit (the object module of their debug file) and
// sorted by name, the strong pointer types and the functions of no known
// unit last; the listing sections (missing and user information, clusters,
// unknown function pointers, all functions, uncalled nodes, callers, the
// command line); and WriteReport, which decides whether a report is due,
// writes the summary, contents and sections in their fixed order and ends
// with the closing message.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/genout.h"
#include "base/genviewpath.h"
#include "stackuse/cganalyzer.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stsearch.h"
#include "symtab/files/stdbo.h"
#include "symtab/symbols/stdloload.h"
#include "utility/ut_stringlist.h"

namespace {

// Builds an index of the graph's nodes by translation unit, prints filtered lists from it, and
// puts together the whole report. The first grouped listing builds the index; later ones reuse it
// with a predicate that picks the nodes and, where wanted, a printer that adds codes. The report
// writer settles on one problem text, may leave without any output, and then prints the sections,
// whose conditions agree with the checks made in their bodies. Node marks serve both for walking
// the graph and for choosing what to list, so they are cleared between these uses.
constexpr int32_t CHECK_UNIT_INDEX_EMPTY = 20130220;
constexpr int32_t CHECK_SINGLE_SOURCE_GROUP = 20210413;
constexpr int32_t CHECK_CLUSTER_COUNT = 20150902;
constexpr int32_t CHECK_REPORT_COMPUTED = 20111004;
constexpr int32_t CHECK_REPORT_CLUSTERS = 20111019;
constexpr int32_t CHECK_REPORT_UNKNOWN_ENTRY = 20110915;
constexpr int32_t CHECK_MISSING_CODES = 20111019;
constexpr int32_t CHECK_MAXIMA_COMPUTED = 20110524;

char *copy_text(const char *text)
{
    // The copy includes the closing zero byte. A null text stays null, which is how a group
    // without a source file is told apart.
    return text ? static_cast<char *>(gen_memdup(text, strlen(text) + 1)) : nullptr;
}

TranslationUnitGroup *group_named(std::vector<TranslationUnitGroup *> &groups, const char *name, uint8_t bySourceFile)
{
    // A unit name that was seen before yields the existing group, so one name stands for one
    // group. The bySourceFile argument counts just for the call that creates it.
    for (TranslationUnitGroup *g : groups)
        if (strcmp(g->name, name) == 0)
            return g;
    auto *g = new TranslationUnitGroup;
    g->name = copy_text(name);
    g->bySourceFile = bySourceFile;
    groups.push_back(g);
    return g;
}

void add_to_group(TranslationUnitGroup *g, const char *sourceFile, const std::string &text, STX_CallNode *node)
{
    SourceFileGroup *target = nullptr;
    // Without grouping by source file the name is null, and the nodes of the unit share one
    // unnamed group. With it, an unknown source file gets a placeholder name, so null keeps that
    // single meaning.
    const char *name = g->bySourceFile ? (sourceFile ? sourceFile : "<<unknown src file>>") : nullptr;
    for (SourceFileGroup *s : g->groups)
        if ((!name && !s->name) || (name && s->name && strcmp(name, s->name) == 0))
            target = s;
    if (!target) {
        target = new SourceFileGroup;
        target->name = copy_text(name);
        g->groups.push_back(target);
    }
    // Both lists start in the same order, but BuildUnitIndex sorts entries and leaves nodes alone,
    // so the two cannot be paired by position later.
    target->entries.emplace_back(text, node);
    target->nodes.push_back(node);
}

void coded_missing(const std::pair<std::string, STX_CallNode *> &entry, CallGraphAnalyzer *a, int32_t indent)
{
    const FunctionStackInfo *i = CallGraphAnalyzer::Info(entry.second);
    // Missing and incomplete must exclude each other, for calls as for the stack, since each pair
    // has one code slot to show it in.
    a->InternalCheck(!(i->missingCalls && i->incompleteCalls) && !(i->frameSize == -1 && i->incompleteStack),
                     CHECK_MISSING_CODES);
    // Blank slots keep the columns in line: a function with incomplete calls and a missing stack
    // gives "IC MS ", one with just an incomplete stack gives three blanks and "IS ".
    std::string codes = i->missingCalls ? "MC " : i->incompleteCalls ? "IC " : "   ";
    codes += i->frameSize == -1 ? "MS " : i->incompleteStack ? "IS " : "   ";
    a->PrintCodedLine(entry.first.c_str(), codes.c_str(), 9, indent);
}

void coded_user(const std::pair<std::string, STX_CallNode *> &entry, CallGraphAnalyzer *a, int32_t indent)
{
    const FunctionStackInfo *i = CallGraphAnalyzer::Info(entry.second);
    // Unlike the missing codes, these three can apply together, so each has a slot of its own.
    std::string codes = i->userCalls ? "UC " : "   ";
    codes += i->userStack ? "US " : "   ";
    codes += i->userMaxInstances ? "MI " : "   ";
    a->PrintCodedLine(entry.first.c_str(), codes.c_str(), 9, indent);
}

bool has_missing(STX_CallNode *n) { return HasMissingInfo(n); }

// The symbol files are the test kit's converter's (st_mkdla), from a
// GNU-built program.
bool MadeByConverter(ST_SymTab *table, const ST_Scope *scope)
{
    // No table, or no producer attribute, counts as not made by the converter.
    const char *producer = table ? ST_AttributeFromName(table, scope, "producer") : nullptr;
    return producer && strcmp(producer, "st_mkdla") == 0;
}
bool has_user(STX_CallNode *n) { return HasUserInfo(n); }

}  // namespace

void CallGraphAnalyzer::BuildUnitIndex()
{
    // The index is taken once from the nodes as they are now, and a second build would fail here.
    // Nodes added to the graph later would not be in it.
    InternalCheck(!units->built && units->count == 0, CHECK_UNIT_INDEX_EMPTY);
    std::vector<TranslationUnitGroup *> named;
    TranslationUnitGroup *types = nullptr, *unknown = nullptr;
    for (auto *e = nodes.first(); e != nodes.end(); e = e->next) {
        STX_CallNode *node = e->value;
        // Type nodes are not looked up in a debug file but go to a group of their own, made when
        // the first one turns up. Their text is the full NodeName whatever the naming options say.
        if (node->value.isByName()) {
            if (!types) {
                types = new TranslationUnitGroup;
                types->name = copy_text("<<strong function pointer types>>");
            }
            add_to_group(types, nullptr, NodeName(node, true).c_str(), node);
            continue;
        }
        const ST_LinkLabel *label = node->value.label;
        // Without a label or a symbol table there is no debug file to ask, and the node ends up in
        // the unknown group. An empty unit name leads there too.
        STDbg *dbg = label && symTab ? ST_DbgFromLinkLabelWithLoad(label, 2, 2) : nullptr;
        const char *unit = dbg ? ST_NameFromDbg(dbg) : nullptr;
        std::string text;
        // The option for unique names outranks the one for mangled names. The text chosen here is
        // both what the listings print and the key by which they are sorted.
        if (Option(CGA_OPT_PRINT_UNIQUE_FUNC_NAMES))
            text = NodeName(node, true).c_str();
        else if (Option(CGA_OPT_MANGLED_NAMES))
            text = STX_NodeLinkName(node);
        else
            text = STX_NodeUseName(node);
        if (!unit || !*unit) {
            if (!unknown) {
                unknown = new TranslationUnitGroup;
                unknown->name = copy_text("<<unknown translation unit>>");
            }
            add_to_group(unknown, nullptr, text, node);
        } else {
            // No debug-file flag asks for grouping by source file here, so
            // units list their functions in one group.
            add_to_group(group_named(named, unit, 0), nullptr, text, node);
        }
    }
    // The temporary files may go now because the groups hold copies of the unit names and do not
    // point into them. Inside the loop it would be too early, as other nodes may still need the
    // same files.
    if (symTab)
        ST_UnloadTempDloFilesFromLoadType(symTab, 2);
    // Just the named units are sorted; the two special groups are added afterwards and so stay
    // last whatever their names. Units grouped by source file come before the others, and within
    // each kind the names go by byte order.
    std::stable_sort(named.begin(), named.end(), [](const TranslationUnitGroup *a, const TranslationUnitGroup *b) {
        if (a->bySourceFile != b->bySourceFile)
            return a->bySourceFile > b->bySourceFile;
        return strcmp(a->name, b->name) < 0;
    });
    if (types)
        named.push_back(types);
    if (unknown)
        named.push_back(unknown);
    units->count = static_cast<int32_t>(named.size());
    units->groups = static_cast<TranslationUnitGroup **>(gen_calloc_hook(named.size() ? named.size() : 1,
                                                                          sizeof(TranslationUnitGroup *)));
    for (size_t i = 0; i < named.size(); ++i) {
        TranslationUnitGroup *g = named[i];
        units->groups[i] = g;
        // Source file groups are put in name order where there can be several. Elsewhere the
        // unnamed group must be the only one.
        if (g->bySourceFile)
            std::stable_sort(g->groups.begin(), g->groups.end(), [](const SourceFileGroup *a, const SourceFileGroup *b) {
                return strcmp(a->name ? a->name : "", b->name ? b->name : "") < 0;
            });
        else
            InternalCheck(g->groups.size() == 1, CHECK_SINGLE_SOURCE_GROUP);
        // Functions with equal text, such as static functions of the same name, keep the order of
        // the node table because the sort is stable.
        for (SourceFileGroup *s : g->groups)
            std::stable_sort(s->entries.begin(), s->entries.end(),
                             [](const auto &a, const auto &b) { return strcmp(a.first.c_str(), b.first.c_str()) < 0; });
    }
    units->built = 1;
}

bool CallGraphAnalyzer::PrintGroupedNodes(bool (*predicate)(STX_CallNode *), GroupedEntryPrinter printer)
{
    if (!units->built)
        BuildUnitIndex();
    bool any = false;
    for (int32_t u = 0; u < units->count; ++u) {
        TranslationUnitGroup *g = units->groups[u];
        bool unitPrinted = false;
        for (SourceFileGroup *s : g->groups) {
            bool groupPrinted = false;
            for (const auto &entry : s->entries) {
                // Titles are held back until an entry passes the predicate, so units and source
                // files without a match leave no trace in the listing.
                if (!predicate(entry.second))
                    continue;
                if (!unitPrinted)
                    Print("%s\n", g->name);
                unitPrinted = true;
                // An unnamed group has no title line, so its entries stand one step under the
                // unit; those of a named source file go one step further. A printer is told the
                // same depth as its indent, 3 or 6.
                if (!s->name) {
                    if (printer)
                        printer(entry, this, 3);
                    else
                        Print("   %s\n", entry.first.c_str());
                } else {
                    if (!groupPrinted)
                        Print("   %s\n", s->name);
                    groupPrinted = true;
                    if (printer)
                        printer(entry, this, 6);
                    else
                        Print("      %s\n", entry.first.c_str());
                }
            }
        }
        if (unitPrinted)
            Print("\n");
        any = any || unitPrinted;
    }
    // A listing without matches still prints a blank line. The false result lets a caller add its
    // own message or fail a check.
    if (!any)
        Print("\n");
    return any;
}

void CallGraphAnalyzer::PrintMissingInformation(bool withHeading, bool withEmptyNote)
{
    // Set before the early return, so a run with nothing missing also counts as reported and
    // PrintProblemHints leaves the hint out.
    missingInfoReported = 1;
    if (withHeading)
        PrintBoxedHeading("Missing Information");
    if (!missingInfo) {
        if (withEmptyNote)
            Print("%s did not detect any missing information that would require it to make incorrect assumptions.\n",
                  gen_getprogname());
        return;
    }
    // missingInfoNodes counts functions, while missingInfo is a mask of the kinds found. Each
    // legend below is printed just if its bit is set, so no code is explained that cannot occur in
    // the list.
    if (missingInfoNodes == 1)
        Print("Found 1 function with missing or incomplete information.\n\n"
              "Its name is listed here, followed by a code to indicate what is missing.\n\n");
    else
        Print("Found %d functions with missing or incomplete information.\n\n"
              "Their names are listed here, followed by a code to indicate what is missing.\n\n",
              static_cast<int32_t>(missingInfoNodes));
    if (missingInfo & CGA_MISSING_CALLS)
        Print("MC: Missing Call Information.\nThese are probably assembly functions without necessary .scall "
              "directives.\nTo fix, add the directives or use the -a option.\n\n");
    if (missingInfo & CGA_MISSING_STACK)
        Print("MS: Missing Stack Information.\nThese are probably assembly functions without necessary .maxstack "
              "directives.\nTo fix, add the directives or use the -f option.\n\n");
    if (missingInfo & CGA_INCOMPLETE_CALLS)
        Print("IC: Incomplete Call Information.\nThese are probably functions containing inline assembly without "
              "necessary\nstatic_call pragmas.\nTo fix, add the pragmas or use the -a option.\n\n");
    if (missingInfo & CGA_INCOMPLETE_STACK)
        Print("IS: Incomplete Stack Information.\nThese are probably functions containing inline assembly or VLAs "
              "without\nnecessary extra_stack pragmas.\nTo fix, add the pragmas or use the -f option.\n\n");
    // A GNU compiler has neither the pragmas nor the option; the converter's
    // edits file is where such a frame is given.
    if ((missingInfo & CGA_INCOMPLETE_STACK) && MadeByConverter(symTab, &scope))
        Print("With symbol files made by st_mkdla, give each of these functions a request in\n"
              "the edits file instead, \"extra stack FUNCTION=BYTES\" (the most its alloca or\n"
              "inline assembly takes) or \"maxstack FUNCTION=BYTES\", and run st_mkdla again.\n\n");
    Print("See \"Preparing Your Program for dremix Analysis\" in the dremix documentation\n"
          "for more information on how to address these issues.\n\n");
    PrintGroupedNodes(has_missing, coded_missing);
}

void CallGraphAnalyzer::PrintUserInformation(bool withHeading)
{
    if (withHeading)
        PrintBoxedHeading("User-Supplied Information");
    if (!userInfo) {
        Print("%s did not detect any information that was specified by the user.\n", gen_getprogname());
        return;
    }
    if (userInfoNodes == 1)
        Print("Found 1 function with information that was supplied by the user.\n\n"
              "Its name is listed here, followed by a code to indicate what was provided.\n\n");
    else
        Print("Found %d functions with information that was supplied by the user.\n\n"
              "Their names are listed here, followed by a code to indicate what was provided.\n\n",
              static_cast<int32_t>(userInfoNodes));
    if (userInfo & CGA_USER_CALLS)
        Print("UC: Call information specified by the user.\n\n");
    if (userInfo & CGA_USER_STACK)
        Print("US: Stack information specified by the user.\n\n");
    if (userInfo & CGA_USER_MAX_INSTANCES)
        Print("MI: Max Instances value specified by the user.\n\n");
    PrintGroupedNodes(has_user, coded_user);
}

void CallGraphAnalyzer::PrintClusterSection(bool bounded)
{
    // With 5 clusters, 2 of them unbounded, the bounded section speaks of 3 and the other of 2.
    // Zero fails the check, so a caller has to test the same counts first.
    const uint32_t n = bounded ? clusterCount - unboundedClusters : unboundedClusters;
    InternalCheck(n > 0, CHECK_CLUSTER_COUNT);
    if (n == 1)
        Print("The following cluster represents ");
    else
        Print("The following %d clusters represent ", static_cast<int32_t>(n));
    if (bounded)
        Print("recursive calls or call chains for which an\nupper bound on the recursion has been specified.  "
              "While dremix is able to\ncompute a guaranteed upper bound on the stack usage for call chains that\n"
              "contain such clusters, its results will often be very conservative.\n\n"
              "See \"Working With Recursive Clusters\" in the dremix documentation for\n"
              "instructions on simplifying recursive clusters for more accurate results.\n\n");
    else
        Print("recursive calls or call chains for which\nno upper bound on the recursion was specified.  dremix "
              "can not accurately\ncompute stack usage when such unbounded recursion is present.\n\n"
              "See \"Annotating Recursive Functions\" in the dremix documentation for\n"
              "instructions on how to provide dremix with the necessary information to\n"
              "compute stack usage for each of these clusters.\n\n");
    if (unknownPointerCallers)
        Print("NOTE: Clusters that contain \"<<address_taken>>\" reflect calls through\n"
              "unknown function pointers.  Some of these calls may represent code paths that\n"
              "can not actually happen, which may result in spurious or overly complex\n"
              "recursive clusters.  It is strongly recommended that you visit the\n"
              "\"Unknown Function Pointers\" section of the report before addressing any\n"
              "remaining recursive clusters.\n\n");
    Print("The maximum number of instances of each function dremix assumes will appear\n"
          "in any given call stack is shown in parens after the function's name.\n\n");
    if (userInfo & CGA_USER_MAX_INSTANCES)
        Print("Max instance values that were supplied by the user are marked with a 'U'.\n\n");
    // The inequality picks one kind: with bounded true it holds for clusters whose unbounded flag
    // is 0, with bounded false for the others. The number of clusters printed has to match the n
    // announced above.
    for (RecursiveCluster *c = clustersHead; c; c = c->next)
        if ((c->unbounded != 0) != bounded)
            PrintCluster(c);
}

void CallGraphAnalyzer::MarkReachable(STX_CallNode *node)
{
    // The mark stops the walk at nodes already visited, without which a cycle would never end.
    // Marks must be clear before the first call; the entry points then share them, and what one
    // has reached is not walked again for the next.
    if (node->mark > 0)
        return;
    node->mark += 1;
    // The walk does not go through addressTakenNode. That node stands for calls with an unknown
    // target, so passing it would count its successors as known to be reachable when they are just
    // possible.
    for (auto *s = node->successors.first(); s != node->successors.end(); s = s->next)
        if (s->key != addressTakenNode)
            MarkReachable(s->key);
}

void CallGraphAnalyzer::PrintUnknownPointers()
{
    // Marks left from other work would stop MarkReachable at once and would be taken for
    // reachability below.
    CgaResetAllMarks(*this);
    Print("dremix detected the use of an unknown function pointer (a pointer that does\nnot have a strong function "
          "pointer type).  Unknown function pointers can cause\ndremix's results to be extremely conservative and "
          "lead to spurious recursive\nclusters.  Use strong function pointers to remove entries from the "
          "following\nlist for better results.  See \"Using Strong Function Pointers\" in the dremix\n"
          "documentation for more information.\n\nEach item in the following list is either a function that "
          "calls through an\nunknown function pointer OR a pointer that has a strong function pointer type\n"
          "but has an unknown function pointer assigned to it.\n\nFor convenience, the list is separated into two "
          "groups.  The first group\nconsists of items that are known to be reachable from at least one of the\n"
          "program's entry points.  Items in the second group may or may not be\nreachable.\n\n");
    for (auto *e = entryPoints.first(); e != entryPoints.end(); e = e->next)
        MarkReachable(e->key);
    STX_CallNodeSet reachable, maybe;
    // The split is kept in two sets, since the marks that gave it are cleared next and used again
    // to choose what to print.
    if (addressTakenNode)
        for (auto *p = addressTakenNode->predecessors.first(); p != addressTakenNode->predecessors.end(); p = p->next)
            (p->key->mark > 0 ? reachable : maybe).insert(p->key);
    CgaResetAllMarks(*this);
    const struct {
        STX_CallNodeSet *set;
        const char *label;
    } groups[] = {{&reachable, "Items that are known to be reachable from an entry point: "},
                  {&maybe, "Items that may be reachable from an entry point: "}};
    for (const auto &g : groups) {
        PrintValueLine(g.set->count, "%s", g.label);
        Print("\n");
        if (g.set->empty())
            continue;
        // The marks now act as the filter for PrintGroupedNodes, whose predicate is a bare
        // function pointer and cannot carry the set. They go back to 0 afterwards, or the first
        // group would turn up again in the second.
        for (auto *n = g.set->first(); n != g.set->end(); n = n->next)
            n->key->mark = 1;
        PrintGroupedNodes(CgaIsMarked, nullptr);
        for (auto *n = g.set->first(); n != g.set->end(); n = n->next)
            n->key->mark = 0;
    }
}

void CallGraphAnalyzer::PrintAllFunctions()
{
    if (!PrintGroupedNodes(CgaIsFunctionNode, nullptr))
        Print("%s did not detect any functions in the graph.\n\n", gen_getprogname());
}

void CallGraphAnalyzer::PrintNodesWithoutCallers(bool withHeading)
{
    if (withHeading)
        PrintBoxedHeading("Nodes With No Callers:");
    if (!PrintGroupedNodes(CgaHasNoCallers, nullptr))
        Print("%s did not detect any uncalled nodes in the graph.\n\n", gen_getprogname());
}

void CallGraphAnalyzer::PrintCommandLine(const char *original, const char *converted, StringList *arguments)
{
    if (original)
        PrintTextBlock("Original Command Line", original);
    if (converted)
        PrintTextBlock("Command Line After Options File Conversion", converted);
    if (!arguments)
        return;
    // Sorts the list that was passed in, so its owner finds the arguments in another order
    // afterwards. Whatever needs them as they were given has to run before this.
    arguments->sort(true, false, StringList::compareText);
    Print("Individual Arguments (sorted alphabetically):\n\n");
    for (StringListNode *a = arguments->head(); a; a = a->next)
        Print("%s\n", a->value.wrap(79, "   ", "        ", nullptr).c_str());
    Print("\n");
}

void CallGraphAnalyzer::PrintCallersOf(const StringList *names)
{
    for (StringListNode *n = names ? names->head() : nullptr; n; n = n->next) {
        // A name that is not found is skipped, and the others still get their lists. The heading
        // repeats the name as it was asked for, while the callers are shown by their NodeName.
        STX_CallNode *node = FindNode(n->value.c_str(), "callee", false);
        if (!node)
            continue;
        if (node->predecessors.empty()) {
            Print("\"%s\" has no callers.\n\n", n->value.c_str());
            continue;
        }
        Print("Callers of \"%s\" (%d total):\n", n->value.c_str(), static_cast<int32_t>(node->predecessors.count));
        for (auto *p = node->predecessors.first(); p != node->predecessors.end(); p = p->next)
            Print("   %s\n", NodeName(p->key, true).c_str());
        Print("\n");
    }
}

void CallGraphAnalyzer::PrintAllNodeMaxima(bool withHeading)
{
    InternalCheck(computed != 0, CHECK_MAXIMA_COMPUTED);
    if (withHeading)
        PrintBoxedHeading("Max Stack Usages For All Nodes");
    PrintSectionWarning();
    Print("Individual and total stack usages for all nodes, not including stack used\n"
          "by interrupts (values given in bytes):\n\n");
    PrintStackTableHeader();
    // The nodes come in table order, neither by unit nor by stack size. Each must have a record,
    // or PrintStackLine fails its check.
    for (auto *e = nodes.first(); e != nodes.end(); e = e->next)
        PrintStackLine(e->value);
    Print("\n");
}

void CallGraphAnalyzer::WriteReport(const char *fileName, FILE **file, bool onlyOnProblems, bool quiet,
                                    bool withInterruptFunctions, bool withAllNodeMaxima, bool withCallGraph,
                                    bool withAllFunctions, bool withNoCallers, const StringList *callersOf,
                                    const char *originalCommandLine, const char *convertedCommandLine,
                                    StringList *arguments)
{
    InternalCheck(computed != 0, CHECK_REPORT_COMPUTED);
    if (!Option(CGA_OPT_USE_ACTUAL_CALLS))
        Error(true, "report generation not supported with Static Call info");
    InternalCheck(Option(CGA_OPT_USE_RECURSIVE_CLUSTERS), CHECK_REPORT_CLUSTERS);
    // Earlier errors or warnings prevent the report unless the option says to go on. If there are
    // both, the message names the errors.
    if (!Option(CGA_OPT_PRINT_REPORT_ANYWAY) && (errorCount || warningCount))
        Error(true, "skipping report generation due to %s.\n", errorCount ? "errors" : "warnings");

    // Holds the first problem found, in order of precedence: missing information, unbounded
    // recursion, the problem bits, then the entry points. Later finds do not replace it, so the
    // closing message names a single cause.
    std::string problem;
    // With the no-assumptions option, incomplete values are shown as unknown instead of being
    // guessed, so missing information is no problem by itself. The entry points below show whether
    // it left a total unknown.
    if (missingInfo && !Option(CGA_OPT_NO_ASSUMPTIONS))
        problem = "missing information";
    if (problem.empty() && unboundedClusters)
        problem = "unbounded recursion detected";
    if (problem.empty() && problems)
        problem = "problems detected";
    bool anyKnown = false;
    // Runs to the end even when a problem has been set, because anyKnown depends on the remaining
    // entry points.
    for (auto *e = entryPoints.first(); e != entryPoints.end(); e = e->next) {
        const FunctionStackInfo *info = Info(e->key);
        const EntryPointInfo *ep = info->entryPoint;
        if (ep->totalStack == -1) {
            // An entry point left unknown by unbounded recursion under
            // option 13 is reported, not a failed check.
            InternalCheck(Option(CGA_OPT_NO_ASSUMPTIONS), CHECK_REPORT_UNKNOWN_ENTRY);
            if (problem.empty()) {
                UTString text;
                text.format("unable to compute %s for entry point \"%s\"",
                            info->maxStack < 0 ? "stack usage" : "worst interrupt stack", NodeName(e->key, true).c_str());
                problem = text.c_str();
            }
        } else {
            anyKnown = true;
            // A total of -1 took the other branch, so the cast does not turn it into a huge
            // number. Reaching the limit is no breach: with a limit of 4096, a total of 4096
            // passes and 4097 does not.
            if (problem.empty() && ep->hasStackLimit && ep->stackLimit < static_cast<uint64_t>(ep->totalStack))
                problem = "stack limit exceeded";
        }
    }
    // Comes before the file is opened, so a run without problems neither creates the file nor
    // empties an old one.
    if (onlyOnProblems && problem.empty())
        return;
    // A caller may pass a stream that is open already, such as stdout. Otherwise the one opened
    // here is handed back through the pointer and is still open on return.
    if (!*file) {
        *file = gen_vp_fopen(fileName, "w");
        if (!*file)
            Error(true, "unable to open file \"%s\" for writing\n", fileName);
    }

    reportMode = 1;
    PrintExecutiveSummary(anyKnown);
    int32_t counter = 1;
    PrintBoxedHeading("Table of Contents");
    // A section that is not present returns before BeginSection sees the counter, so it takes no
    // number. The inSection flag is 1 just while a body runs, not while its title is handled.
    auto section = [&](bool present, auto body, const char *format, const char *arg) {
        if (!present)
            return;
        BeginSection(&counter, format, arg);
        inSection = 1;
        body();
        inSection = 0;
    };
    // The two false values leave out the heading, which the section supplies, and the note for
    // nothing missing, which the condition rules out.
    section(missingInfo != 0, [&] { PrintMissingInformation(false, false); }, "%s", "Missing Information");
    section(unknownPointerCallers != 0, [&] { PrintUnknownPointers(); }, "%s", "Unknown Function Pointers");
    section(unboundedClusters != 0, [&] { PrintClusterSection(false); }, "%s", "Unbounded Recursive Clusters");
    section(problems != 0, [&] { PrintProblems(true); }, "%s", "Miscellaneous Problems");
    // One known entry point is enough for all of them to be listed, and an unknown one then shows
    // its values as unknown. If none is known, these sections are left out together.
    if (anyKnown)
        for (auto *e = entryPoints.first(); e != entryPoints.end(); e = e->next)
            section(true, [&] { PrintEntryPointSection(e->key); }, "Stack Usage For Entry Point: %s",
                    NodeName(e->key, true).c_str());
    // The same test as n > 0 in PrintClusterSection, whose check would fail if every cluster were
    // unbounded or there were none.
    section(unboundedClusters < clusterCount, [&] { PrintClusterSection(true); }, "%s", "Bounded Recursive Clusters");
    section(withInterruptFunctions,
            [&] {
                PrintSectionWarning();
                for (auto *e = entryPoints.first(); e != entryPoints.end(); e = e->next)
                    PrintInterruptFunctions(e->key);
            },
            "%s", "Interrupt Functions");
    section(withAllNodeMaxima, [&] { PrintAllNodeMaxima(false); }, "%s", "Max Stack Usages For All Nodes");
    section(withCallGraph, [&] { PrintCallGraph(false); }, "%s", "Call Graph");
    section(withAllFunctions, [&] { PrintAllFunctions(); }, "%s", "All Functions");
    section(withNoCallers, [&] { PrintNodesWithoutCallers(false); }, "%s", "Nodes With No Callers");
    section(callersOf && callersOf->count() > 0, [&] { PrintCallersOf(callersOf); }, "%s", "Callers from Procs");
    section(userInfo != 0, [&] { PrintUserInformation(false); }, "%s", "User Supplied Information");
    section(true, [&] { PrintCommandLine(originalCommandLine, convertedCommandLine, arguments); }, "%s",
            "Command Line");
    Flush();
    reportMode = 0;

    const bool toStdout = *file == stdout;
    // quiet hides just the message of success; a problem is reported either way. With the report
    // on stdout, no message points to a file.
    if (!problem.empty()) {
        if (toStdout)
            Error(Option(CGA_OPT_EXIT_NON_ZERO_IF_PROBLEMS), "%s\n", problem.c_str());
        else
            Error(Option(CGA_OPT_EXIT_NON_ZERO_IF_PROBLEMS), "%s\ndremix: see \"%s\" for more information.\n",
                  problem.c_str(), fileName);
    } else if (!toStdout && !quiet) {
        Print("dremix: report generated. see \"%s\" for more information.\n", fileName);
    }
}
