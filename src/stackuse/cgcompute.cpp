// The worst-case stack of every function and entry point: one memoised
// depth-first walk over the call graph, with the missing- and user-
// information tallies of the reports and the name tests that tell which
// functions need no call information.
#include <cstring>

#include "stackuse/cganalyzer.h"
#include "symtab/core/staccess.h"

namespace {

enum : int32_t {
    CHECK_UNKNOWN_ONLY_WITHOUT_ASSUMPTIONS = 20110914,
    CHECK_ENTRY_POINT_RECORD = 201202291,
};

enum : uint8_t { LABEL_VENEER = 1 };

// A null text counts as no match, so label names can be passed in without a test of their own.
bool StartsWith(const char *text, const char *prefix)
{
    return text && strncmp(text, prefix, strlen(prefix)) == 0;
}

uint32_t CountOf(const STX_CallNodeSet &set)
{
    uint32_t n = 0;
    for (auto *e = set.first(); e != set.end(); e = e->next)
        ++n;
    return n;
}

} // namespace

// A positive mark means that a node lies on the path being walked. NodeMaxStack reads a mark left
// over from earlier as a cycle, so without clusters the marks have to be zero before the walk
// starts.
void CgaResetAllMarks(STX_CallGraphBase &graph)
{
    for (auto *e = graph.nodes.first(); e != graph.nodes.end(); e = e->next)
        e->value->mark = 0;
}

// Gives the node's own frame plus the deepest callee, or -1 when the depth is unknown, and keeps
// the result in maxStack. With a frame of 32 and callees of 100 and 40 the result is 132 and
// worstCallee is the first callee.
int64_t CallGraphAnalyzer::NodeMaxStack(STX_CallNode *node)
{
    FunctionStackInfo *info = Info(node);
    // This test comes before the memo because a node on the current path has no result yet.
    // Returning 0 lets the closing call add nothing: for A (16) calling B (24) calling A, a walk
    // begun at A gives B 24 and A 40.
    if (!Option(CGA_OPT_USE_RECURSIVE_CLUSTERS) && node->mark > 0) {
        // The call closes a cycle on the path being computed.
        info->recursive = 1;
        return 0;
    }
    if (info->computed)
        return info->maxStack;
    // Members of a cluster are not walked one by one; ComputeMaxStack has to leave this node's
    // figure in info->maxStack, which is read straight after it.
    if (info->cluster) {
        info->cluster->ComputeMaxStack();
        return info->maxStack;
    }
    const bool noAssumptions = Option(CGA_OPT_NO_ASSUMPTIONS);
    bool unknown = false;
    int64_t own = 0;
    // Gaps make the node unknown only under CGA_OPT_NO_ASSUMPTIONS. Otherwise a frame size of -1
    // fails the test for a positive size and counts as 0.
    if (noAssumptions && (info->frameSize == -1 || info->incompleteStack || info->missingCalls || info->incompleteCalls))
        unknown = true;
    else if (info->frameSize > 0)
        own = info->frameSize;

    int64_t best = 0;
    STX_CallNode *worst = nullptr;
    if (!unknown) {
        ++node->mark;
        for (auto *s = node->successors.first(); s != node->successors.end(); s = s->next) {
            const int64_t m = NodeMaxStack(s->key);
            // The strict comparison keeps the first of equally deep callees, and a callee of depth
            // 0 is not recorded as the worst one. One unknown callee makes the whole node unknown,
            // so the rest need no visit.
            if (m > best) {
                best = m;
                worst = s->key;
            } else if (m == -1) {
                unknown = true;
                break;
            }
        }
        // Cleared after an early break too, so that a later path reaching this node does not take
        // it for a cycle.
        node->mark = 0;
    }
    int64_t result;
    if (unknown) {
        InternalCheck(noAssumptions, CHECK_UNKNOWN_ONLY_WITHOUT_ASSUMPTIONS);
        info->worstCallee = nullptr;
        result = -1;
    } else {
        // The veneer's stack competes with the callees and is not added to them. With a frame of
        // 32, a deepest callee of 16 and a veneer of 24 the result is 56, and no callee is named
        // as the worst.
        if (int64_t(info->veneerStack) > best) {
            best = info->veneerStack;
            worst = nullptr;
            info->endsInVeneer = 1;
        }
        info->worstCallee = worst;
        // Both terms are zero or more here, so a negative sum can only mean overflow. Adding as
        // unsigned avoids signed overflow, which is undefined.
        result = int64_t(uint64_t(own) + uint64_t(best));
        if (result < 0)
            Error(true, "overflow occurred while computing maxstack for node.");
    }
    info->maxStack = result;
    info->computed = 1;
    return result;
}

void CallGraphAnalyzer::ComputeStackUsage()
{
    // Must precede the next test: working from actual calls implies clusters, and the choice
    // between finding clusters and clearing marks depends on it.
    if (Option(CGA_OPT_USE_ACTUAL_CALLS))
        options[CGA_OPT_USE_RECURSIVE_CLUSTERS] = 1;
    if (Option(CGA_OPT_USE_RECURSIVE_CLUSTERS))
        FindRecursiveClusters();
    else
        CgaResetAllMarks(*this);

    STX_CallNodeSet *all = allNodes();
    for (auto *e = all->first(); e != all->end(); e = e->next) {
        STX_CallNode *node = e->key;
        FunctionStackInfo *info = Info(node);
        NodeMaxStack(node);
        const ST_LinkLabel *label = node->value.label;
        if (info->missingCalls && label) {
            // Stubs, debugger hooks and empty labels that nothing calls need no call information.
            // Clearing their fields here keeps them out of the tally just below.
            if (IsLinkerStub(label) || IsDebuggerHook(label) || (label->size == 0 && node->predecessors.empty())) {
                info->missingCalls = 0;
                info->frameSize = 0;
            } else if (StartsWith(ST_UseNameFromLinkLabel(label), "..qvx.cf.")) {
                problems |= 0x04;
            }
        }
        // A node with several gaps sets several bits in missingInfo but is counted once.
        if (info->missingCalls || info->incompleteCalls || info->incompleteStack || info->frameSize == -1) {
            if (info->missingCalls)
                missingInfo |= CGA_MISSING_CALLS;
            if (info->incompleteCalls)
                missingInfo |= CGA_INCOMPLETE_CALLS;
            if (info->frameSize == -1)
                missingInfo |= CGA_MISSING_STACK;
            if (info->incompleteStack)
                missingInfo |= CGA_INCOMPLETE_STACK;
            ++missingInfoNodes;
        }
        if (info->recursive && !Option(CGA_OPT_IGNORE_RECURSION_WARNINGS) && !Option(CGA_OPT_USE_RECURSIVE_CLUSTERS))
            problems |= 0x08;
        if (info->userCalls || info->userStack || info->userMaxInstances) {
            if (info->userCalls)
                userInfo |= CGA_USER_CALLS;
            if (info->userStack)
                userInfo |= CGA_USER_STACK;
            if (info->userMaxInstances)
                userInfo |= CGA_USER_MAX_INSTANCES;
            ++userInfoNodes;
        }
        if (Option(CGA_OPT_CHECK_UNIQUE_NAMES))
            NodeName(node, true);
    }
    delete all;

    if (Option(CGA_OPT_USE_ACTUAL_CALLS) && !Option(CGA_OPT_IGNORE_UNKNOWN_FUNC_PTR_WARNINGS) && addressTakenNode)
        unknownPointerCallers = CountOf(addressTakenNode->predecessors);
    if (Option(CGA_OPT_USE_ACTUAL_CALLS) && !Option(CGA_OPT_IGNORE_MISMATCHED_PROTOTYPE_WARNINGS) &&
        CheckStrongPointerPrototypes(false))
        problems |= 0x40;

    for (auto *e = entryPoints.first(); e != entryPoints.end(); e = e->next) {
        STX_CallNode *node = e->key;
        FunctionStackInfo *info = Info(node);
        EntryPointInfo *entry = info ? info->entryPoint : nullptr;
        InternalCheck(entry != nullptr, CHECK_ENTRY_POINT_RECORD);
        // The defaults go in before the interrupt stack is worked out for this entry, and the
        // total below needs both that result and the node's maxStack from the first loop.
        ApplyEntryDefaults(entry);
        ComputeWorstInterruptStack(entry);
        // An unknown part makes the total unknown; otherwise 200 for the node and 56 for
        // interrupts give 256.
        if (info->maxStack < 0 || entry->worstInterruptStack < 0) {
            entry->totalStack = -1;
        } else {
            const int64_t sum = int64_t(uint64_t(info->maxStack) + uint64_t(entry->worstInterruptStack));
            if (sum < 0)
                Error(true, "overflow occured while computing combined stack usage for entry point.");
            entry->totalStack = sum;
        }
        if (clusterCount != 0 && Option(CGA_OPT_START_REC_CLUSTERS_FROM_ENTRY_POINTS)) {
            if (info->cluster)
                info->cluster->enteredThrough = node;
            // Follows the worst path down from the entry point, stepping over a cluster through
            // the cluster's own worstCallee. The first path to reach a cluster fixes
            // enteredThrough, whereas an entry point inside a cluster sets it outright.
            STX_CallNode *p = node;
            while (p) {
                FunctionStackInfo *pi = Info(p);
                if (!pi->cluster) {
                    p = pi->worstCallee;
                } else {
                    if (!pi->cluster->enteredThrough)
                        pi->cluster->enteredThrough = p;
                    p = pi->cluster->worstCallee;
                }
            }
        }
    }
    computed = 1;
}

// Applies only with CGA_OPT_USE_ACTUAL_CALLS, and IsDebuggerHook only without it, so at most one
// of the two can accept a label.
bool CallGraphAnalyzer::IsLinkerStub(const ST_LinkLabel *label)
{
    if (!Option(CGA_OPT_USE_ACTUAL_CALLS) || !label)
        return false;
    if (label->flagsC & LABEL_VENEER)
        return true;
    const char *name = ST_UseNameFromLinkLabel(label);
    switch (machine) {
    case CGA_MACHINE_ARM: {
        if (!StartsWith(name, "__qvx"))
            return false;
        static const char *const kinds[] = {"INTER", "Afar", "Tfar", "ThumbBLR", "ArmBLR", "v7Aerrata"};
        // Adding 5 steps over "__qvx", so "__qvxAfar_1" is compared from "Afar" on.
        for (const char *k : kinds)
            if (StartsWith(name + 5, k))
                return true;
        return false;
    }
    case CGA_MACHINE_MIPS:
    case 4:
        return StartsWith(name, "__qvxcallpatch_");
    case 6:
        return StartsWith(name, "_qvxcallpatch_");
    default:
        return false;
    }
}

bool CallGraphAnalyzer::IsDebuggerHook(const ST_LinkLabel *label)
{
    if (Option(CGA_OPT_USE_ACTUAL_CALLS) || !label)
        return false;
    const char *name = ST_UseNameFromLinkLabel(label);
    return StartsWith(name, "_pandoend") || StartsWith(name, "pandoBreak") || StartsWith(name, "pandoCall");
}

bool CallGraphAnalyzer::IsWrapName(const char *name)
{
    if (!StartsWith(name, "__wrap_") && !StartsWith(name, "__real_"))
        return false;
    // While bit 0x02 is clear, "__wrap_x_static_in_f_inf" is refused: the text after the marker is
    // "f_inf", which ends in "_inf". The length test keeps the suffix pointer from falling before
    // the start of that text.
    if (!(problems & 0x02)) {
        // Compiler-made names of function-local statics look like wrap
        // names until the first real one is seen.
        const char *inner = strstr(name + 7, "_static_in_");
        if (inner) {
            const char *rest = inner + strlen("_static_in_");
            const size_t n = strlen(rest);
            if (n >= 4 && strcmp(rest + n - 4, "_inf") == 0)
                return false;
        }
    }
    return true;
}
