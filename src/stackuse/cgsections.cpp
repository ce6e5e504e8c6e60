// Text sections of the report: the miscellaneous problems, and the check of
// the C library's strong function-pointer types against their use; and the
// text listings offered outside the report (recursive clusters, filtered
// node names, the problems of a Static Call analysis and the hints that
// point to them).
#include <cstring>
#include <vector>

#include "base/genout.h"
#include "stackuse/cganalyzer.h"

namespace {

// Turns the findings held in the analyzer into plain text. Two problem listings exclude each
// other: the numbered one needs the actual-calls option on, the verbose one needs it off, and both
// read the bits of the shared problems mask without changing it. The other listings rely on what
// the analysis leaves behind, namely the clusters, the links between callers and callees, and the
// record of each node. The verbose listing sets a flag that the closing hints read, so the hints
// belong after it.
constexpr int32_t CHECK_PROBLEMS_ACTUAL_CALLS = 20150901;
constexpr int32_t CHECK_PROTOTYPE_FOUND = 20120418;
constexpr int32_t CHECK_CALLED_FROM_FUNCTION = 20190927;
constexpr int32_t CHECK_CLUSTERS_COMPUTED = 20110531;
constexpr int32_t CHECK_NO_CLUSTERS_WITHOUT_OPTION = 20110519;
constexpr int32_t CHECK_RECURSION_LISTED = 20110907;

// Pairs a strong pointer type with the library function that takes it. Both names must be found as
// nodes before the row is tested.
struct StrongPointerRow {
    const char *type;
    const char *function;
    // Null when the row has no further condition. Otherwise the row is tested only if this
    // function is in the graph too, and then just callees without callers count as a mismatch.
    const char *second;
};

const StrongPointerRow STRONG_POINTERS[] = {
    {"__ATEXIT_FNC", "atexit", nullptr},
    {"__AT_QUICK_EXIT_FNC", "at_quick_exit", nullptr},
    {"__BSRCH_CMP_FNC", "bsearch", nullptr},
    {"__BSRCH_S_CMP_FNC", "bsearch_s", nullptr},
    {"__QSORT_CMP_FNC", "qsort", nullptr},
    {"__QSORT_S_CMP_FNC", "qsort_s", nullptr},
    // Handlers are called by raise; only the unused direction is suspect.
    {"__SIG_HANDLER", "signal", "raise"},
};

}  // namespace

bool CallGraphAnalyzer::IsCalledFromFunction(STX_CallNode *node)
{
    // Cluster membership has to be settled first. A cluster member gets its answer from the
    // cluster and is not walked, which keeps the recursion below from going round a cycle.
    InternalCheck(clustersFound && node != nullptr, CHECK_CALLED_FROM_FUNCTION);
    FunctionStackInfo *info = Info(node);
    if (info && info->cluster)
        return info->cluster->IsReachable();
    // A caller that is a type node does not count by itself, so the search goes on through it; a
    // caller of the other kind settles the answer. A node with no callers yields false.
    for (auto *p = node->predecessors.first(); p != node->predecessors.end(); p = p->next) {
        STX_CallNode *caller = p->key;
        if (!caller->value.isByName() || IsCalledFromFunction(caller))
            return true;
    }
    return false;
}

bool CallGraphAnalyzer::CheckStrongPointerPrototypes(bool print)
{
    bool any = false;
    for (size_t row = 0; row < sizeof STRONG_POINTERS / sizeof STRONG_POINTERS[0]; ++row) {
        const StrongPointerRow &r = STRONG_POINTERS[row];
        STX_CallNode *type = FindTypeNode(r.type);
        STX_CallNode *function = FindFunctionNode(r.function, true);
        if (!type || !function || !IsCalledFromFunction(function))
            continue;
        if (r.second && !FindFunctionNode(r.second, true))
            continue;
        // A type node linked on both sides raises no suspicion, and one linked on neither says
        // nothing. Just one side suggests that definition and prototype disagree: with qsort
        // called, __QSORT_CMP_FNC having callees but no callers is reported, and so is the
        // reverse.
        const bool callers = !type->predecessors.empty(), callees = !type->successors.empty();
        if (callers == callees)
            continue;
        if (r.second && callers)
            continue;
        any = true;
        if (print)
            Print("function: %8s   strong fptr type: %12s\n", r.function, r.type);
    }
    return any;
}

void CallGraphAnalyzer::PrintProblems(bool withIntroduction)
{
    InternalCheck(Option(CGA_OPT_USE_ACTUAL_CALLS), CHECK_PROBLEMS_ACTUAL_CALLS);
    if (withIntroduction)
        Print("This section describes miscellaneous problems that were detected by dremix.\n"
              "See \"The Miscellaneous Problems Report Section\" in the dremix documentation\n"
              "for more information.\n\n");
    // Numbers the items that are printed, not the bits: with problems equal to 0x05 the call table
    // item is 1 and the Code Factoring item is 2. The tests stand in print order, which is not bit
    // order.
    int32_t n = 1;
    if (problems & 0x80)
        Print("%d.  Support for this target is deprecated and will be removed in a future\n    release.\n\n", n++);
    if (problems & 0x01)
        Print("%d.  Skipped call table entries that were not understood.  This most likely\n"
              "    indicates that dremix is out of date and needs to be rebuilt.\n\n",
              n++);
    if (problems & 0x04)
        Print("%d.  Detected functions created by the Code Factoring linker optimization.\n"
              "    dremix is not supported for programs built with this optimization.\n\n",
              n++);
    if (problems & 0x20)
        Print("%d.  dremix detected use of the unsupported __builtin_set_return_address()\n"
              "    compiler intrinsic.\n\n",
              n++);
    if (problems & 0x40) {
        Print("%d.  Detected a possible mismatch between the strong function pointer types\n"
              "    in the definition and prototype for the following:\n\n",
              n++);
        // The call inside the check does the printing, so it has to be made whatever becomes of
        // the check. It must find at least one row, since the heading above has promised one.
        InternalCheck(CheckStrongPointerPrototypes(true), CHECK_PROTOTYPE_FOUND);
        Print("\n    This warning may be suppressed with --ignore_mismatched_prototype_warnings.\n\n");
    }
    if (problems & 0x02)
        Print("%d.  dremix detected use of the -wrap linker option.  This option can cause\n"
              "    results to be conservative, unless the appropriate options are passed to\n"
              "    modify the call graph as needed.  This warning may be suppressed with\n"
              "    --ignore_wrap_warnings.\n\n",
              n++);
    if (problems & 0x10)
        Print("%d.  Found interrupt functions but no nesting depth was specified.  dremix\n"
              "    will assume one interrupt can fire for each distinct priority level\n"
              "    when computing the worst possible interrupt stack.  Use\n"
              "    \"-interrupt_depth max\" to get this behavior without a warning.\n\n",
              n++);
}

void CallGraphAnalyzer::ReportValidatorProblems(bool allNodes)
{
    std::vector<STX_CallNode *> list;
    // With allNodes the whole graph is looked at; otherwise just the direct callers of
    // addressTakenNode, and nothing if there is no such node.
    if (allNodes) {
        for (auto *e = nodes.first(); e != nodes.end(); e = e->next)
            list.push_back(e->value);
    } else if (addressTakenNode) {
        for (auto *p = addressTakenNode->predecessors.first(); p != addressTakenNode->predecessors.end(); p = p->next)
            list.push_back(p->key);
    }
    for (STX_CallNode *node : list) {
        FunctionStackInfo *info = Info(node);
        if (!info || !info->libraryCode)
            continue;
        // A maxInstances of -1 means that no bound is known. Type nodes are left out here, and
        // nodes outside library code by the test above.
        if (allNodes && info->recursive && info->maxInstances == -1 && !node->value.isByName())
            Print("dremixval: missing max instance info for \"%s\"\n", NodeName(node, true).c_str());
        if (addressTakenNode && node->hasSuccessor(addressTakenNode))
            Print("dremixval: unknown function pointer assigned to \"%s\"\n", NodeName(node, true).c_str());
    }
}

void CallGraphAnalyzer::PrintRecursiveClusters(bool comprehensive)
{
    InternalCheck(computed != 0, CHECK_CLUSTERS_COMPUTED);
    // Without clusters there is just the flat list of recursive functions, and that on request: a
    // call that is not comprehensive prints nothing.
    if (!Option(CGA_OPT_USE_RECURSIVE_CLUSTERS)) {
        InternalCheck(clustersHead == nullptr, CHECK_NO_CLUSTERS_WITHOUT_OPTION);
        if (comprehensive) {
            PrintBoxedHeading("All Recursive Functions");
            if (!PrintGroupedNodes(CgaIsRecursive, nullptr))
                Print("%s did not detect any recursive functions in the graph.\n\n", gen_getprogname());
        }
        return;
    }
    if (comprehensive && !clustersHead) {
        PrintBoxedHeading("Recursive Clusters");
        Print("%s did not detect any recursive clusters in the graph.\n\n", gen_getprogname());
        return;
    }
    bool first = true;
    for (RecursiveCluster *c = clustersHead; c; c = c->next) {
        // The referenced flag is set when a worst call stack prints a line for the cluster, so the
        // short listing has to come after those stacks.
        if (!comprehensive && !c->referenced)
            continue;
        // The heading waits for the first cluster that passes the filter, so a run without
        // referenced clusters leaves no empty section.
        if (first) {
            PrintBoxedHeading("Recursive Clusters");
            if (!comprehensive)
                Print("Printing only those clusters that were previously referenced.\n"
                      "Use -recursive to see a comprehensive list.\n\n");
            if (userInfo & CGA_USER_MAX_INSTANCES)
                Print("User-specified max instance values marked with a 'U'.\n\n");
            first = false;
        }
        PrintCluster(c);
    }
}

void CallGraphAnalyzer::PrintFilteredNodes(bool (*predicate)(STX_CallNode *), const char *title)
{
    bool first = true;
    for (auto *e = nodes.first(); e != nodes.end(); e = e->next) {
        if (!predicate(e->value))
            continue;
        if (first)
            Print(title);
        first = false;
        Print("%s\n", NodeName(e->value, true).c_str());
    }
}

void CallGraphAnalyzer::PrintVerboseProblems(bool withHeadings)
{
    InternalCheck(!Option(CGA_OPT_USE_ACTUAL_CALLS), CHECK_PROBLEMS_ACTUAL_CALLS);
    // Set even when no bit is on; PrintProblemHints then stays quiet about problems.
    problemsReported = 1;
    auto heading = [&](const char *title) {
        if (withHeadings)
            PrintBoxedHeading(title);
    };
    if (problems & 0x80) {
        heading("Deprecated Target");
        Print("Support for this target is deprecated and will be removed in a future release.\n\n");
    }
    if (problems & 0x02) {
        heading("-wrap Entries");
        Print("Found the following entries which look related to the -wrap option:\n\n");
        for (auto *w = wrapEntries.first(); w != wrapEntries.end(); w = w->next)
            Print("%s\n", w->key.c_str());
        Print("\nThis option is not supported with %s, ", gen_getprogname());
        Print("unless the approprate\noptions are passed to modify the call graph as needed.\n\n"
              "This warning may be suppressed with --ignore_wrap_warnings.\n\n\n");
    }
    if (problems & 0x08) {
        heading("Recursion Ignored");
        Print("Detected at least one recursive cycle in the call graph.\n"
              "%s will assume the recursion will not happen at run time:\n\n",
              gen_getprogname());
        // The call under the check prints the names. Bit 0x08 promises at least one recursive
        // node, so an empty listing fails the check.
        InternalCheck(PrintGroupedNodes(CgaIsRecursive, nullptr), CHECK_RECURSION_LISTED);
        Print("\n\n\n");
    }
    if (problems & 0x10) {
        heading("No Interrupt Nesting Depth");
        Print("Found interrupt functions but no nesting depth was specified.\n");
        if (!Option(CGA_OPT_NO_ASSUMPTIONS))
            Print("%s will assume one interrupt can fire for each distinct priority level\n"
                  "when computing the worst possible interrupt stack.\n\n"
                  "Use \"-interrupt_depth max\" to get this behavior without a warning.\n",
                  gen_getprogname());
        Print("\n");
    }
}

void CallGraphAnalyzer::PrintProblemHints()
{
    // Each hint is held back once its full listing has been printed: PrintMissingInformation and
    // PrintVerboseProblems set these flags. Called before them, the hints would point to text that
    // is about to follow anyway.
    if (!missingInfoReported && missingInfo)
        Warning("%s was forced to make potentially invalid\n\tassumptions based on incomplete information. \n"
                "\tUse -missing_info for more information.\n",
                gen_getprogname());
    if (!problemsReported && problems)
        Warning("problems detected.\n\tUse --verbose_warnings for more information.\n");
}
