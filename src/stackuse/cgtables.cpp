// Stack tables and call-tree listings of the report: the two stack columns,
// the worst call stack through recursive clusters and veneers, the worst
// interrupt stack with its priority levels, numbered call trees whose
// repeated nodes refer back to their first line, cluster listings, and the
// per-entry-point section; and the listings offered outside the report
// (worst call stacks of named functions, paths between two functions, a
// validation summary of the entry points).
//
// Where option 13 leaves a stack unknown (-1) the columns show " <unknown>"
// and the listing goes on rather than stopping the run.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/gensort.h"
#include "base/genstr.h"
#include "stackuse/cganalyzer.h"
#include "utility/ut_stringlist.h"

namespace {

// Lays out stack figures as text, from single padded values up to whole entry-point sections. The
// figures come from the node records, where a negative stack stands for unknown. Two kinds of walk
// feed the output: a chain that follows worstCallee, stepping over a cluster as a whole, and trees
// that descend through successors and stop at a node that has a line number already. The trees
// share reportNumber and reportLineCounter, which must be reset before a listing starts. The
// interrupt table leaves marks on its handlers, and the entry-point section uses them to choose
// which further stacks to print.
constexpr int32_t CHECK_STACK_LINE_RECORD = 20110914;
constexpr int32_t CHECK_CLUSTER_MEMBER = 20110927;
constexpr int32_t CHECK_INTERRUPT_COMPUTED = 20110529;
constexpr int32_t CHECK_INTERRUPT_SUM = 20110530;
constexpr int32_t CHECK_INTERRUPT_ENTRY_FRAME = 20110919;
constexpr int32_t CHECK_SUMMARY_UNKNOWN_STACK = 20110915;
constexpr int32_t CHECK_ENTRY_SECTION_KNOWN = 201509021;
constexpr int32_t CHECK_INTERRUPT_FUNCTIONS_COMPUTED = 20110528;
constexpr int32_t CHECK_CALL_GRAPH_COMPUTED = 20110521;
constexpr int32_t CHECK_MAX_CALL_STACKS_COMPUTED = 20110527;
constexpr int32_t CHECK_SUMMARY_ENTRY_RECORD = 20120308;

}  // namespace

void CallGraphAnalyzer::PrintStackValue(int64_t v)
{
    // Both branches fill ten columns, so the table stays aligned for unknown values and for
    // numbers of up to ten digits. Zero is a known value.
    if (v < 0)
        Print(" <unknown>");
    else
        Print("%10I64d", v);
}

void CallGraphAnalyzer::PrintStackValues(int64_t individual, int64_t total)
{
    PrintStackValue(individual);
    Print("  ");
    // A total cannot be known when the node's own frame is not, so -1 in the first column forces
    // the second: -1 and 480 print as two unknowns.
    PrintStackValue(individual == -1 ? -1 : total);
    Print("      ");
}

void CallGraphAnalyzer::PrintStackTableHeader()
{
    Print("Individual       Total      Function\n");
    Print("----------       -----      --------\n");
}

void CallGraphAnalyzer::PrintStackLine(STX_CallNode *node)
{
    FunctionStackInfo *info = Info(node);
    InternalCheck(info != nullptr, CHECK_STACK_LINE_RECORD);
    // With the no-assumptions option an incomplete frame counts as unknown even if frameSize holds
    // a number; without it the number is taken as it stands.
    const int64_t individual =
        Option(CGA_OPT_NO_ASSUMPTIONS) && info->incompleteStack ? -1 : info->frameSize;
    PrintStackValues(individual, info->maxStack);
    Print("%s%s\n", NodeName(node, true).c_str(), info->recursive ? " <recursive>" : "");
}

void CallGraphAnalyzer::PrintLevels(uint32_t low, uint32_t high, int32_t width)
{
    UTString text;
    if (low == high)
        text.format("[%d]", static_cast<int32_t>(low));
    else
        text.format("[%d-%d]", static_cast<int32_t>(low), static_cast<int32_t>(high));
    UTString fmt;
    // The width is worked into the format first: 14 gives "%14s", which sets the text to the
    // right. Levels 3 to 5 come out as "[3-5]", a single level 3 as "[3]".
    fmt.format("%%%ds", width);
    Print(fmt.c_str(), text.c_str());
}

void CallGraphAnalyzer::ResetReportNumbers(const STX_CallNodeSet &set)
{
    // -1 marks a node as not printed yet. The tree walks need it to know where to stop, so a
    // listing starts here. Nodes without a record are passed over.
    for (auto *e = set.first(); e != set.end(); e = e->next)
        if (FunctionStackInfo *info = Info(e->key))
            info->reportNumber = -1;
    reportLineCounter = 0;
}

bool CallGraphAnalyzer::PrintCallTreeLine(int32_t depth, STX_CallNode *node, bool clusterMode)
{
    FunctionStackInfo *info = Info(node);
    const uint32_t n = reportLineCounter++;
    std::string text;
    {
        UTString number;
        number.format("%03d ", static_cast<int32_t>(n));
        text = number.c_str();
    }
    for (int32_t i = 0; i < depth; ++i)
        text += ". ";
    text += NodeName(node, true).c_str();
    Print("%-66s", text.c_str());
    // True tells the caller not to descend, because the subtree stands under the earlier line.
    // This also ends the walk in a recursive graph, where a cycle comes back to a numbered node.
    // The referring line has used up a number of its own.
    if (info->reportNumber != -1) {
        Print("  [RPT: %03d]\n", info->reportNumber);
        return true;
    }
    info->reportNumber = static_cast<int32_t>(n);
    if (!clusterMode) {
        if (!Option(CGA_OPT_USE_RECURSIVE_CLUSTERS) && info->recursive)
            Print("  <recursive>");
    } else {
        InternalCheck(info->recursive != 0, CHECK_CLUSTER_MEMBER);
        if (!node->value.isByName() || Option(CGA_OPT_SHOW_TYPE_NODE_MAX_INSTANCES)) {
            if (info->maxInstances == -1)
                Print("  (MI=?\?\?)");
            else
                Print("  (MI=%d%s)", info->maxInstances, info->userMaxInstances ? ",U" : "");
        }
    }
    Print("\n");
    if (Option(CGA_OPT_BRENVIK9) && info->veneerStack > 0) {
        UTString number;
        number.format("%03d ", static_cast<int32_t>(reportLineCounter++));
        std::string veneer = number.c_str();
        for (int32_t i = 0; i < depth + 1; ++i)
            veneer += ". ";
        UTString tail;
        tail.format("<veneer> (stack=%d)", info->veneerStack);
        veneer += tail.c_str();
        Print("%-66s\n", veneer.c_str());
    }
    return false;
}

void CallGraphAnalyzer::PrintCallTrees(int32_t depth, const STX_CallNodeSet &set)
{
    for (auto *e = set.first(); e != set.end(); e = e->next) {
        STX_CallNode *node = e->key;
        // Depth 0 is exempt, so a starting node is shown even if it uses no stack. An unknown
        // stack is -1, not 0, and is shown as well.
        if (Option(CGA_OPT_HIDE_ZERO_STACK_BRANCHES) && depth >= 1 && Info(node)->maxStack == 0)
            continue;
        const bool repeated = PrintCallTreeLine(depth, node, false);
        if (!repeated && (!Option(CGA_OPT_STOP_PRINTING_AT_ADDRESS_TAKEN) || node != addressTakenNode))
            PrintCallTrees(depth + 1, node->successors);
    }
}

void CallGraphAnalyzer::PrintClusterTree(RecursiveCluster *cluster, int32_t depth, STX_CallNode *node)
{
    const bool repeated = PrintCallTreeLine(depth, node, true);
    if (repeated || (Option(CGA_OPT_STOP_PRINTING_AT_ADDRESS_TAKEN) && node == addressTakenNode))
        return;
    for (auto *s = node->successors.first(); s != node->successors.end(); s = s->next)
        if (Info(s->key) && Info(s->key)->cluster == cluster)
            PrintClusterTree(cluster, depth + 1, s->key);
}

void CallGraphAnalyzer::PrintCluster(RecursiveCluster *cluster)
{
    const uint32_t count = cluster->members.count;
    Print("Recursive Cluster #%d (%d node%s):\n", static_cast<int32_t>(cluster->number), static_cast<int32_t>(count),
          count == 1 ? "" : "s");
    // The members are numbered afresh from 000. This clears numbers that the call graph listing
    // uses too, so a cluster cannot be printed in the middle of one.
    ResetReportNumbers(cluster->members);
    // A cluster met in a worst call stack is shown from the node by which such a stack last
    // entered it, otherwise from its first member.
    PrintClusterTree(cluster, 0, cluster->enteredThrough ? cluster->enteredThrough : cluster->first);
    Print("\n");
}

bool CallGraphAnalyzer::PrintUnboundedClustersOn(const std::vector<STX_CallNode *> &path)
{
    // A path can pass through one cluster at several nodes; the set keeps a single entry for it.
    // Null nodes in the path are allowed and skipped.
    std::set<const RecursiveCluster *> onPath;
    for (STX_CallNode *node : path)
        if (const FunctionStackInfo *info = node ? Info(node) : nullptr)
            if (info->cluster && info->cluster->unbounded)
                onPath.insert(info->cluster);
    if (onPath.empty())
        return false;
    Print("Probably due to the following unbounded recursive cluster%s:\n\n", onPath.size() > 1 ? "s" : "");
    // Walking the cluster list instead of the set prints in list order rather than in the order of
    // addresses.
    for (RecursiveCluster *c = clustersHead; c; c = c->next)
        if (onPath.count(c))
            PrintCluster(c);
    return true;
}

void CallGraphAnalyzer::PrintClusterEntry(RecursiveCluster *cluster, STX_CallNode *node)
{
    PrintStackValues(cluster->framesTotal, cluster->maxStack);
    Print("<< Recursive Cluster #%d, entered through %s >>\n", static_cast<int32_t>(cluster->number),
          NodeName(node, true).c_str());
    // Left for later listings: referenced lets PrintRecursiveClusters choose this cluster, and
    // enteredThrough becomes the top of its tree. If several stacks enter the cluster, the last
    // one printed wins.
    cluster->referenced = 1;
    cluster->enteredThrough = node;
}

void CallGraphAnalyzer::PrintWorstCallStack(STX_CallNode *node)
{
    PrintStackTableHeader();
    FunctionStackInfo *last = nullptr;
    // Guard against a chain that returns to a node (a damaged record);
    // each node can stand in a worst stack at most once.
    uint32_t steps = 0;
    for (STX_CallNode *p = node; p && steps <= nodes.count; ++steps) {
        last = Info(p);
        if (!last->cluster) {
            PrintStackLine(p);
            p = last->worstCallee;
        } else {
            // The whole cluster takes one line, with its combined frames, and the chain goes on
            // from the cluster's own worstCallee. Following the member's callee instead could lead
            // round inside the cluster.
            PrintClusterEntry(last->cluster, p);
            p = last->cluster->worstCallee;
        }
    }
    // The last stop of the chain decides whether a veneer line closes the table. For a plain node
    // the flag and the size are its own, for a cluster member they are the cluster's. Nothing lies
    // below the veneer, so both columns show the same value.
    if (last) {
        int64_t v = 0;
        if (!last->cluster && last->endsInVeneer)
            v = last->veneerStack;
        else if (last->cluster && last->cluster->endsInVeneer)
            v = last->cluster->veneerStack;
        if (v != 0) {
            PrintStackValues(v, v);
            Print("<veneer>\n");
        }
    }
    Print("\n");
}

void CallGraphAnalyzer::PrintWorstInterruptStack(STX_CallNode *node)
{
    InternalCheck(computed != 0, CHECK_INTERRUPT_COMPUTED);
    EntryPointInfo *e = Info(node)->entryPoint;
    if (!e || e->worstInterruptStack < 1)
        return;
    if (!e->depthGiven || e->depthUnlimited)
        Print("Max nesting depth:      none\n");
    else
        Print("Max nesting depth:      %d\n", e->interruptDepth);
    Print("Max bytes used:         %I64d\n", e->worstInterruptStack);
    int64_t entryStack = 0;
    if (interruptEntry) {
        FunctionStackInfo *ie = Info(interruptEntry);
        if (Option(CGA_OPT_NO_ASSUMPTIONS))
            InternalCheck(ie->frameSize >= 0 && !ie->incompleteStack, CHECK_INTERRUPT_ENTRY_FRAME);
        // The frame of the interrupt entry point is paid for at each nested level, so it is added
        // to the handler's stack in the rows below.
        if (ie->frameSize > 0)
            entryStack = ie->frameSize;
    }
    if (entryStack > 0) {
        Print("Interrupt Entry Point:  \"%s\"\n", NodeName(interruptEntry, true).c_str());
        Print("Interrupt Entry Stack:  %I64d\n", entryStack);
    }
    Print("\n");
    Print("    Priorities   Stack/Level     Total   Interrupt Function\n");
    Print("    ----------   -----------     -----   ------------------\n");
    int64_t sum = 0;
    for (auto *l = e->levelHandlers.first(); l != e->levelHandlers.end();) {
        STX_CallNode *f = l->value.handler;
        const uint32_t first = l->key;
        uint32_t last = l->value.last;
        auto *next = l->next;
        // Neighbouring level ranges with the same handler become one row: ranges 3-4 and 5-5 of
        // one handler print as [3-5]. A gap in the levels or another handler ends the run.
        while (next != e->levelHandlers.end() && next->value.handler == f && next->key == last + 1) {
            last = next->value.last;
            next = next->next;
        }
        FunctionStackInfo *fi = Info(f);
        InternalCheck(fi->maxStack >= 0, CHECK_SUMMARY_UNKNOWN_STACK);
        const int64_t perLevel = fi->maxStack + entryStack;
        // Widened to 64 bits before the subtraction and the + 1, so that a range over all 32-bit
        // levels does not wrap to a count of 0. Levels 3 to 5 at 64 bytes each give 3 * 64 = 192.
        const int64_t runTotal = static_cast<int64_t>(uint64_t(last) - first + 1) * perLevel;
        PrintLevels(first, last, 14);
        Print("    ");
        PrintStackValue(perLevel);
        PrintStackValue(runTotal);
        Print("   %s\n", NodeName(f, true).c_str());
        sum += runTotal;
        // Tells PrintEntryPointSection which handlers took part. A handler with several runs is
        // counted more than once, so the reader tests for a value above zero.
        f->mark += 1;
        l = next;
    }
    Print("\n\n");
    // The rows must add up to the figure worked out earlier. A change to what a level costs
    // therefore has to be made in that computation as well as here.
    InternalCheck(sum == e->worstInterruptStack, CHECK_INTERRUPT_SUM);
}

void CallGraphAnalyzer::PrintEntryPointSection(STX_CallNode *node)
{
    FunctionStackInfo *info = Info(node);
    EntryPointInfo *e = info->entryPoint;
    // An entry point left unknown under option 13 is listed with "unknown"
    // values instead of ending the run.
    const bool known = info->maxStack >= 0 && e->totalStack >= 0;
    if (!known)
        InternalCheck(Option(CGA_OPT_NO_ASSUMPTIONS), CHECK_ENTRY_SECTION_KNOWN);
    PrintSectionWarning();
    UTString name = NodeName(node, true);
    Print("Values below are all in bytes.\n\n");
    Print("Stack usage for entry point: %s\n", name.c_str());
    PrintValueLine(info->maxStack, "   Stack used by worst call stack:");
    // An interrupt stack left unknown (-1) is shown as such, so that the
    // section does not read as if no interrupt could come.
    if (e->worstInterruptStack != 0) {
        PrintValueLine(e->worstInterruptStack, "   Stack used by worst interrupt stack:");
        PrintValueLine(e->totalStack, "   Total stack usage:");
    }
    if (!e->hasStackLimit) {
        Print("   Stack limit unspecified\n");
    } else {
        PrintValueLine(static_cast<int64_t>(e->stackLimit), "   Stack limit:");
        if (e->stackLimit < static_cast<uint64_t>(e->totalStack))
            Print("ERROR: STACK LIMIT EXCEEDED\n");
    }
    Print("\n");
    Print("Worst call stack for %s:\n\n", name.c_str());
    PrintWorstCallStack(node);
    if (e->worstInterruptStack > 0) {
        // Marks may be left over from an earlier walk or from the previous entry point. They are
        // cleared before the table is printed, because the table sets them for the loop below.
        CgaResetAllMarks(*this);
        Print("Worst interrupt stack for %s:\n\n", name.c_str());
        PrintWorstInterruptStack(node);
        for (auto *n = nodes.first(); n != nodes.end(); n = n->next) {
            if (n->value->mark > 0) {
                Print("Worst call stack for contributing interrupt handler: %s\n\n",
                      NodeName(n->value, true).c_str());
                PrintWorstCallStack(n->value);
            }
        }
    }
}

void CallGraphAnalyzer::PrintInterruptFunctions(STX_CallNode *node)
{
    InternalCheck(computed != 0, CHECK_INTERRUPT_FUNCTIONS_COMPUTED);
    EntryPointInfo *e = Info(node)->entryPoint;
    UTString name = NodeName(node, true);
    if (!e || e->interruptLevels.empty()) {
        Print("No interrupt functions detected for entry point \"%s\".\n\n", name.c_str());
        return;
    }
    Print("Interrupt functions for entry point \"%s\" (stack values given in bytes):\n\n", name.c_str());
    Print("    Priorities   Stack/Level     Function\n");
    Print("    ----------   -----------     --------\n");
    for (auto *l = e->interruptLevels.first(); l != e->interruptLevels.end(); l = l->next) {
        FunctionStackInfo *fi = Info(l->key);
        if (!Option(CGA_OPT_NO_ASSUMPTIONS))
            InternalCheck(fi->maxStack >= 0, CHECK_SUMMARY_UNKNOWN_STACK);
        InterruptLevelRange *r = l->value;
        // The first priority range shares its line with the stack value and the name; further
        // ranges get lines of their own. A function without a range is printed with no priority
        // text.
        if (r) {
            PrintLevels(r->low, r->high, 14);
            r = r->next;
        }
        Print("    ");
        // This is the handler's stack alone. The frame of the interrupt entry point is listed
        // separately below, while the worst interrupt table adds it to each level.
        PrintStackValue(fi->maxStack);
        Print("     %s\n", NodeName(l->key, true).c_str());
        for (; r; r = r->next) {
            PrintLevels(r->low, r->high, 14);
            Print("\n");
        }
    }
    Print("\n");
    if (interruptEntry) {
        FunctionStackInfo *ie = Info(interruptEntry);
        const int64_t v = Option(CGA_OPT_NO_ASSUMPTIONS) && ie->incompleteStack ? -1 : ie->frameSize;
        Print("Interrupt Entry Point:  \"%s\"\n", NodeName(interruptEntry, true).c_str());
        Print("Interrupt Entry Stack: ");
        PrintStackValue(v);
        if (v >= 0)
            Print(" bytes");
        Print("\n\n");
    }
}

void CallGraphAnalyzer::PrintCallGraph(bool withHeading)
{
    InternalCheck(computed != 0, CHECK_CALL_GRAPH_COMPUTED);
    if (withHeading)
        PrintBoxedHeading("Call Graph");
    std::unique_ptr<STX_CallNodeSet> all(allNodes());
    // Done once for all the passes that follow. The numbers run on from pass to pass, so an entry
    // point that is also a root shows up there as a single line referring back.
    ResetReportNumbers(*all);
    const bool hideZero = Option(CGA_OPT_HIDE_ZERO_STACK_BRANCHES);
    if (hideZero)
        Print("Note: Branches that do not use stack will not be displayed.\n\n");
    if (!entryPoints.empty()) {
        Print("Call Graph Starting From Entry Points:\n\n");
        PrintCallTrees(0, entryPoints);
        Print("\n");
    }
    STX_CallNodeSet roots;
    for (auto *e = all->first(); e != all->end(); e = e->next)
        if (e->key->predecessors.empty() && e->key != addressTakenNode)
            roots.insert(e->key);
    if (!roots.empty()) {
        Print("Call Graph Starting From Roots:\n\n");
        PrintCallTrees(0, roots);
        Print("\n");
    }
    if (addressTakenNode && Info(addressTakenNode)->reportNumber == -1 && !addressTakenNode->successors.empty() &&
        !Option(CGA_OPT_STOP_PRINTING_AT_ADDRESS_TAKEN)) {
        Print("Address Taken Nodes:\n\n");
        STX_CallNodeSet one;
        one.insert(addressTakenNode);
        PrintCallTrees(0, one);
        Print("\n");
    }
    // Left over are nodes that have callers but were not reached from any start, such as two
    // functions that call just each other.
    STX_CallNodeSet unlisted;
    for (auto *e = all->first(); e != all->end(); e = e->next) {
        FunctionStackInfo *fi = Info(e->key);
        if (e->key != addressTakenNode && fi->reportNumber == -1 && (!hideZero || fi->maxStack > 0))
            unlisted.insert(e->key);
    }
    if (!unlisted.empty()) {
        Print("Call Graph of Unconnected Procs:\n\n");
        for (auto *e = unlisted.first(); e != unlisted.end(); e = e->next) {
            // An earlier item's tree may have printed this one since the set was filled: with a
            // and b calling each other, b stands below a and is passed over.
            if (Info(e->key)->reportNumber != -1)
                continue;
            // The call prints the line, so it has to be made whatever becomes of the check. It
            // cannot be a repeat, as the number was found to be -1 just above.
            InternalCheck(!PrintCallTreeLine(0, e->key, false), CHECK_CLUSTER_MEMBER);
            PrintCallTrees(1, e->key->successors);
        }
        Print("\n");
    }
}

int32_t CompareLinkNames(void *, const void *a, const void *b)
{
    return gen_strcmp(STX_NodeLinkName(*static_cast<STX_CallNode *const *>(a)),
                      STX_NodeLinkName(*static_cast<STX_CallNode *const *>(b)));
}

void CallGraphAnalyzer::PrintMaxCallStacks(StringList *names, bool valuesOnly, bool maxOnly, bool addMainAfterStart)
{
    InternalCheck(computed != 0, CHECK_MAX_CALL_STACKS_COMPUTED);
    if (!names || names->count() == 0)
        return;
    if (!valuesOnly && !maxOnly)
        PrintBoxedHeading("Max Call Stacks From Functions");
    int64_t largest = 0;
    // Names appended on the way ("main") are reached by the same walk.
    for (StringListNode *n = names->head(); n; n = n->next) {
        STX_CallNode *node = FindFunctionNode(n->value.c_str(), false);
        if (!node) {
            Error(false, "could not locate specified function - \"%s\".", n->value.c_str());
            continue;
        }
        // This adds to the caller's own list. It happens before the modes part, so the stack of
        // "main" counts toward the largest value too.
        if (addMainAfterStart && gen_strequal(STX_NodeUseName(node), "_start"))
            names->pushBackCStr("main");
        const int64_t maxStack = Info(node)->maxStack;
        // With maxOnly the loop just gathers, and one number is printed at the end, even if
        // valuesOnly is set as well. An unknown stack fails the check instead of being passed over
        // silently.
        if (maxOnly) {
            InternalCheck(maxStack >= 0, CHECK_SUMMARY_UNKNOWN_STACK);
            if (maxStack > largest)
                largest = maxStack;
            continue;
        }
        if (valuesOnly) {
            Print("%I64d\n", maxStack);
            continue;
        }
        UTString name = NodeName(node, true);
        if (maxStack == -1) {
            InternalCheck(Option(CGA_OPT_NO_ASSUMPTIONS), CHECK_SUMMARY_UNKNOWN_STACK);
            Print("Unable to compute stack usage for \"%s\" due to missing information.\n\n", name.c_str());
            continue;
        }
        if (defaults.hasStackLimit && defaults.stackLimit < static_cast<uint64_t>(maxStack))
            Print("Error: ");
        Print("Task \"%s\", %I64d byte stack produced by the call chain of:\n\n", name.c_str(), maxStack);
        PrintWorstCallStack(node);
    }
    if (maxOnly)
        Print("%I64d\n", largest);
}

void CallGraphAnalyzer::PrintPathFrom(const StringList *requests)
{
    for (StringListNode *r = requests ? requests->head() : nullptr; r; r = r->next) {
        StringList parts;
        SplitRequest(":", r->value.c_str(), &parts);
        if (parts.count() != 2) {
            Error(false, "badly formed \"path from\" request - %s.", r->value.c_str());
            continue;
        }
        STX_CallNode *caller = FindNode(parts.head()->value.c_str(), "caller", false);
        STX_CallNode *callee = FindNode(parts.head()->next->value.c_str(), "callee", false);
        if (!caller || !callee)
            continue;
        bool found = caller->hasSuccessor(callee);
        if (!found) {
            CgaResetAllMarks(*this);
            STX_CallNodeSet work;
            work.insert(caller);
            while (!found && !work.empty()) {
                STX_CallNode *p = work.popFront();
                // Marking on removal ends the search: a marked node is not put back, and the set
                // holds an unmarked one once. Just successors are compared with the callee, so a
                // request from a function to itself succeeds only if the function lies on a cycle.
                p->mark += 1;
                for (auto *s = p->successors.first(); s != p->successors.end() && !found; s = s->next) {
                    if (s->key == callee)
                        found = true;
                    else if (s->key->mark == 0)
                        work.insert(s->key);
                }
            }
        }
        Print("%s from %s to %s\n", found ? "found path" : "unable to find path", NodeName(caller, true).c_str(),
              NodeName(callee, true).c_str());
    }
}

void CallGraphAnalyzer::PrintValidationSummary()
{
    if (Option(CGA_OPT_VALIDATE_MISMATCHED_PROTOTYPES)) {
        CheckStrongPointerPrototypes(true);
        return;
    }
    std::vector<STX_CallNode *> sorted;
    for (auto *e = entryPoints.first(); e != entryPoints.end(); e = e->next)
        sorted.push_back(e->key);
    if (!sorted.empty())
        gen_sort(nullptr, sorted.data(), sorted.size(), sizeof(STX_CallNode *), CompareLinkNames, nullptr);
    for (STX_CallNode *node : sorted) {
        FunctionStackInfo *info = Info(node);
        if (Option(CGA_OPT_VALIDATE_PRINTS_CALL_STACK)) {
            PrintWorstCallStack(node);
            continue;
        }
        // Gives one line for each entry point, such as "main 480, interrupt=96". The second part
        // is left out when the interrupt stack is 0 or unknown.
        Print("%s %I64d", NodeName(node, true).c_str(), info->maxStack);
        InternalCheck(info->entryPoint != nullptr, CHECK_SUMMARY_ENTRY_RECORD);
        if (info->entryPoint->worstInterruptStack > 0)
            Print(", interrupt=%I64d", info->entryPoint->worstInterruptStack);
        Print("\n");
    }
}
