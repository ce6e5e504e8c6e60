// Recursive clusters (strongly connected components of the call graph, and
// functions calling themselves), how many instances of each member may be
// on the stack at once, the cluster's worst stack, and the worst stack that
// nested interrupts add to an entry point.
#include <cstdint>
#include <vector>

#include "base/gensort.h"
#include "stackuse/cganalyzer.h"

namespace {

// CHECK_NEGATIVE_FRAME is passed by two separate checks in ComputeMaxStack, one for a frame size
// below zero and one for a missing instance count, so that number alone doesn't tell which of them
// failed.
enum : int32_t {
    CHECK_CLUSTERS_ONCE = 20110601,
    CHECK_INSTANCE_BUMP = 20110913,
    CHECK_UNKNOWN_ONLY_WITHOUT_ASSUMPTIONS = 20110914,
    CHECK_NEGATIVE_FRAME = 20110919,
    CHECK_HANDLER_COMPUTED = 20110920,
    CHECK_HANDLER_UNKNOWN = 20110523,
    CHECK_DEFAULT_LEVELS = 201202292,
};

// Caps the rounds in ComputeMaxInstances. Counts that are still falling when the cap is reached
// are kept as they stand.
enum : int32_t { MAX_INSTANCE_ROUNDS = 100 };

// A node without stack info counts as outside the cluster, so callers may pass any neighbour of a
// member.
bool InCluster(const STX_CallNode *node, const RecursiveCluster *cluster)
{
    const FunctionStackInfo *info = CallGraphAnalyzer::Info(node);
    return info && info->cluster == cluster;
}

// Puts the largest maxStack first: 300 against 80 gives -1. The values are compared rather than
// subtracted because a 64-bit difference need not fit the 32-bit result. Both nodes must have
// stack info.
int32_t CompareMaxStackDescending(void *, const void *a, const void *b)
{
    const int64_t x = CallGraphAnalyzer::Info(*static_cast<STX_CallNode *const *>(a))->maxStack;
    const int64_t y = CallGraphAnalyzer::Info(*static_cast<STX_CallNode *const *>(b))->maxStack;
    return x > y ? -1 : x < y ? 1 : 0;
}

} // namespace

// Runs Tarjan's algorithm from each node not yet visited, then tightens the instance counts of the
// clusters found. It may run once per analyzer; clustersFound enforces that. Marks are cleared
// first because StrongConnect reads a positive mark as "still on the stack".
void CallGraphAnalyzer::FindRecursiveClusters()
{
    InternalCheck(!clustersFound, CHECK_CLUSTERS_ONCE);
    std::deque<STX_CallNode *> stack;
    int32_t counter = 0;
    CgaResetAllMarks(*this);
    STX_CallNodeSet *all = allNodes();
    for (auto *e = all->first(); e != all->end(); e = e->next)
        if (Info(e->key)->dfsIndex == -1)
            StrongConnect(stack, e->key, counter);
    delete all;

    for (RecursiveCluster *c = clustersHead; c; c = c->next) {
        // A cluster whose own maxInstances is -1 is skipped, as it has no bound to work from. The
        // caller pass goes first and the callee pass then starts from its counts.
        if (!Option(CGA_OPT_NO_MAX_INSTANCE_COMPUTATION) &&
            (!Option(CGA_OPT_NO_UNNECESSARY_MAX_INSTANCE_COMPUTATION) || c->unbounded) && c->maxInstances != -1) {
            c->ComputeMaxInstances(false);
            if (!Option(CGA_OPT_FWD_MAX_INSTANCE_PROP_ONLY))
                c->ComputeMaxInstances(true);
        }
        // Tested after the passes because ComputeMaxInstances recomputes the flag; a cluster that
        // gained a count for all the members it checks is no longer tallied.
        if (c->unbounded)
            ++unboundedClusters;
    }
    clustersFound = 1;
}

// Tarjan's step for one node. dfsIndex is the visiting order and lowLink the smallest index known
// to be reachable among nodes still on the stack. If A (0) calls B (1) and B calls A, B ends with
// lowLink 0 and stays on the stack; A keeps 0, equal to its index, and so pops both as one
// component. The recursion goes as deep as the longest chain of unvisited calls.
void CallGraphAnalyzer::StrongConnect(std::deque<STX_CallNode *> &stack, STX_CallNode *node, int32_t &counter)
{
    FunctionStackInfo *info = Info(node);
    info->dfsIndex = info->lowLink = counter++;
    stack.push_back(node);
    ++node->mark;
    bool selfCall = false;
    for (auto *s = node->successors.first(); s != node->successors.end(); s = s->next) {
        STX_CallNode *callee = s->key;
        FunctionStackInfo *ci = Info(callee);
        if (ci->dfsIndex == -1) {
            StrongConnect(stack, callee, counter);
            if (ci->lowLink < info->lowLink)
                info->lowLink = ci->lowLink;
        } else if (callee == node) {
            // A self call leaves lowLink unchanged, so it has to be remembered separately to tell
            // a function calling itself from an ordinary single node.
            selfCall = true;
        } else if (callee->mark > 0 && ci->dfsIndex < info->lowLink) {
            // The mark test matters: a callee already popped belongs to a finished component, and
            // taking its smaller index would stop this node from being recognised as a root.
            info->lowLink = ci->dfsIndex;
        }
    }
    if (info->dfsIndex != info->lowLink)
        return;
    STX_CallNode *w = stack.back();
    stack.pop_back();
    w->mark = 0;
    // The root was on top, so the component has one node; without a self call it is not recursive
    // and gets no cluster.
    if (!selfCall && w == node)
        return;
    RecursiveCluster *cluster = new RecursiveCluster(this, node, clusterCount++);
    // Pops down to and including the root. The root itself goes in through the constructor, not
    // through AddNode, and for a lone self-calling function the loop body never runs.
    while (w != node) {
        cluster->AddNode(w);
        w = stack.back();
        stack.pop_back();
        w->mark = 0;
    }
}

// Bounds each member's instances by the sum of its callers' counts, or of its callees' counts when
// fromCallees is set. Rounds repeat until nothing changes, since a count lowered late in one round
// can lower a neighbour visited earlier.
void RecursiveCluster::ComputeMaxInstances(bool fromCallees)
{
    STX_CallNodeSet changedSet;
    for (int32_t round = 0; round < MAX_INSTANCE_ROUNDS; ++round) {
        bool changed = false;
        // Marks limit each member to one evaluation per round and stop the recursion around
        // cycles, so they must be cleared before each round.
        for (auto *m = members.first(); m != members.end(); m = m->next)
            m->key->mark = 0;
        for (auto *m = members.first(); m != members.end(); m = m->next)
            PropagateMaxInstances(m->key, fromCallees, changedSet, changed);
        if (!changed || analyzer->Option(CGA_OPT_DONT_REPEAT_MAX_INSTANCE_COMP))
            break;
    }
    // Adds the one instance the sums leave out: going by callees, the innermost activation has no
    // callee active above it; going by callers, the one entered from outside has no caller in the
    // cluster beneath it. A sum of 2 thus becomes 3. This waits until the rounds are over, so the
    // extra instance doesn't feed back into the sums.
    for (auto *c = changedSet.first(); c != changedSet.end(); c = c->next) {
        FunctionStackInfo *info = CallGraphAnalyzer::Info(c->key);
        analyzer->InternalCheck(info->maxInstances >= 0 && !info->keepMaxInstances &&
                                    (fromCallees || info->enteredFromOutside),
                                CHECK_INSTANCE_BUMP);
        if (info->maxInstances < INT32_MAX)
            ++info->maxInstances;
    }
    unbounded = 0;
    for (auto *m = members.first(); m != members.end(); m = m->next)
        if (!m->key->value.isByName() && CallGraphAnalyzer::Info(m->key)->maxInstances == -1)
            unbounded = 1;
}

// Evaluates one member, first descending into neighbours whose count is still missing. Returning
// early leaves the member's present count alone.
void RecursiveCluster::PropagateMaxInstances(STX_CallNode *node, bool fromCallees, STX_CallNodeSet &changedSet,
                                             bool &changed)
{
    if (node->mark > 0)
        return;
    ++node->mark;
    FunctionStackInfo *info = CallGraphAnalyzer::Info(node);
    if (info->keepMaxInstances)
        return;
    // With unlisted callees, the sum over known successors would not be an upper bound.
    if (analyzer->Option(CGA_OPT_NO_ASSUMPTIONS) && fromCallees && (info->missingCalls || info->incompleteCalls))
        return;
    int32_t sum = 0;
    const STX_CallNodeSet &neighbours = fromCallees ? node->successors : node->predecessors;
    for (auto *n = neighbours.first(); n != neighbours.end(); n = n->next) {
        STX_CallNode *other = n->key;
        if (InCluster(other, this)) {
            FunctionStackInfo *oi = CallGraphAnalyzer::Info(other);
            // When rounds are not repeated, neighbours are visited even if they have a count, so
            // that this single round sees their updated values where the cycle allows it.
            if (oi->maxInstances == -1 || analyzer->Option(CGA_OPT_DONT_REPEAT_MAX_INSTANCE_COMP))
                PropagateMaxInstances(other, fromCallees, changedSet, changed);
            // One neighbour without a bound leaves the sum without one. A self-calling member with
            // no count ends here too: the nested call returns at once on its mark, and the count
            // is still -1.
            if (oi->maxInstances == -1)
                return;
            // Bounds that add up past the largest count (2^31 - 1) bound a
            // recursion deeper than any stack holds: the count stops there.
            sum = oi->maxInstances > INT32_MAX - sum ? INT32_MAX : sum + oi->maxInstances;
            if (!fromCallees && oi->enteredFromOutside)
                info->enteredFromOutside = 1;
        } else if (!fromCallees) {
            info->enteredFromOutside = 1;
        }
    }
    // Counts are set once and then only lowered: with 5 stored, a sum of 2 replaces it and a sum
    // of 7 does not.
    if (info->maxInstances == -1 || sum < info->maxInstances) {
        info->maxInstances = sum;
        if (fromCallees || info->enteredFromOutside)
            changedSet.insert(node);
        changed = true;
    }
}

// Adds up frame size times instances over all members, then the deepest single call that leaves
// the cluster. Frames of 32 bytes three times and 16 twice give 128; with an outside callee
// needing 200 the result is 328. The total is shared by all members, as any of them may start the
// recursion.
void RecursiveCluster::ComputeMaxStack()
{
    if (computed)
        return;
    const bool noAssumptions = analyzer->Option(CGA_OPT_NO_ASSUMPTIONS);
    framesTotal = 0;
    int64_t best = 0;
    STX_CallNode *worst = nullptr;
    bool unknown = false;
    for (auto *m = members.first(); m != members.end() && !unknown; m = m->next) {
        FunctionStackInfo *info = CallGraphAnalyzer::Info(m->key);
        if (noAssumptions && (info->frameSize == -1 || info->incompleteStack || info->missingCalls ||
                              info->incompleteCalls || info->maxInstances == -1)) {
            framesTotal = -1;
            unknown = true;
            break;
        }
        if (info->frameSize < 0) {
            analyzer->InternalCheck(!noAssumptions, CHECK_NEGATIVE_FRAME);
        } else {
            int64_t n = info->maxInstances;
            // A member without a count borrows the cluster's bound, or is counted once if there is
            // none.
            if (n == -1) {
                analyzer->InternalCheck(!noAssumptions, CHECK_NEGATIVE_FRAME);
                n = maxInstances != -1 ? maxInstances : 1;
            }
            // Instances and frames are bounded far below 2^63 apart; their
            // product and sum are checked for wrapping.
            const int64_t product = int64_t(uint64_t(n) * uint64_t(info->frameSize));
            // Dividing back reveals a wrapped product; n is tested first to avoid dividing by
            // zero.
            const bool productOverflows = n != 0 && product / n != info->frameSize;
            if (productOverflows || product < 0 || int64_t(uint64_t(framesTotal) + uint64_t(product)) < 0)
                analyzer->Error(true, "overflow occurred while computing maxstack for recursive cluster.");
            framesTotal += product;
        }
        if (info->veneerStack > veneerStack)
            veneerStack = info->veneerStack;
        for (auto *s = m->key->successors.first(); s != m->key->successors.end(); s = s->next) {
            // Members' frames are already in framesTotal, so calls within the cluster add nothing
            // here.
            if (InCluster(s->key, this))
                continue;
            const int64_t ms = analyzer->NodeMaxStack(s->key);
            if (ms > best) {
                best = ms;
                worst = s->key;
            } else if (ms == -1) {
                unknown = true;
                break;
            }
        }
    }
    if (unknown) {
        analyzer->InternalCheck(noAssumptions, CHECK_UNKNOWN_ONLY_WITHOUT_ASSUMPTIONS);
        maxStack = -1;
        worstCallee = nullptr;
    } else {
        // The veneer stack is an alternative to the deepest outside call, not an addition to it.
        // On a tie the callee stays recorded as the worst.
        if (int64_t(veneerStack) > best) {
            best = veneerStack;
            worst = nullptr;
            endsInVeneer = 1;
        }
        maxStack = int64_t(uint64_t(framesTotal) + uint64_t(best));
        worstCallee = worst;
        if (maxStack < 0)
            analyzer->Error(true, "overflow occurred while computing maxstack for recursive cluster.");
    }
    for (auto *m = members.first(); m != members.end(); m = m->next) {
        FunctionStackInfo *info = CallGraphAnalyzer::Info(m->key);
        info->maxStack = maxStack;
        info->computed = 1;
    }
    computed = 1;
}

// Fills in what the entry point lacks from the defaults; its own settings win. Interrupt ranges
// are combined instead, handler by handler.
void CallGraphAnalyzer::ApplyEntryDefaults(EntryPointInfo *e)
{
    const EntryPointInfo &d = defaults;
    if (!e->hasStackLimit && d.hasStackLimit) {
        e->stackLimit = d.stackLimit;
        e->hasStackLimit = 1;
    }
    if (!e->depthGiven && d.depthGiven) {
        e->interruptDepth = d.interruptDepth;
        e->depthUnlimited = d.depthUnlimited;
        e->depthGiven = 1;
    }
    // For the defaults themselves, the merge below would relink a list while also reading it as
    // the other input.
    if (e == &defaults)
        return;
    for (auto *dl = d.interruptLevels.first(); dl != d.interruptLevels.end(); dl = dl->next) {
        InternalCheck(dl->value != nullptr, CHECK_DEFAULT_LEVELS);
        auto *own = e->interruptLevels.findOrNull(dl->key);
        InterruptLevelRange *mine = own ? own->value : nullptr;
        // Merge by low; of two equal lows the entry's own range comes first.
        InterruptLevelRange *head = nullptr;
        // tail points at the link to fill next, so the first range needs no special case. Own
        // ranges are relinked and default ones copied, which keeps the entry's list separate from
        // the defaults'. Own lows 2, 5 and default lows 2, 4 give own 2, copied 2, copied 4, own
        // 5. Both lists must already be ordered by low.
        InterruptLevelRange **tail = &head;
        const InterruptLevelRange *theirs = dl->value;
        while (mine || theirs) {
            if (mine && (!theirs || mine->low <= theirs->low)) {
                *tail = mine;
                mine = mine->next;
            } else {
                *tail = new InterruptLevelRange{theirs->low, theirs->high, nullptr};
                theirs = theirs->next;
            }
            tail = &(*tail)->next;
        }
        *tail = nullptr;
        if (own)
            own->value = head;
        else
            e->interruptLevels.insert(dl->key, head);
    }
}

// Greedy: handlers go from largest to smallest, each taking the levels still free until the
// nesting depth is used up. With depth 3, a 16-byte entry frame, handler A of 100 on levels 1-2
// and B of 60 on 2-4, A takes two levels for 232 and B takes level 3 for 76, 308 in all. The
// result is -1 when unknown and 0 without handlers.
void CallGraphAnalyzer::ComputeWorstInterruptStack(EntryPointInfo *e)
{
    std::vector<STX_CallNode *> handlers;
    for (auto *l = e->interruptLevels.first(); l != e->interruptLevels.end(); l = l->next)
        handlers.push_back(l->key);
    if (handlers.empty()) {
        e->worstInterruptStack = 0;
        return;
    }
    const bool noAssumptions = Option(CGA_OPT_NO_ASSUMPTIONS);
    bool unknown = false;
    for (STX_CallNode *h : handlers) {
        FunctionStackInfo *info = Info(h);
        // Handler stacks must be computed before this call, since they are read here and not
        // worked out.
        InternalCheck(info->computed != 0, CHECK_HANDLER_COMPUTED);
        if (info->maxStack < 0) {
            InternalCheck(noAssumptions, CHECK_HANDLER_UNKNOWN);
            unknown = true;
        }
        MergeLevelRanges(e->interruptLevels.findOrNull(h)->value);
    }
    if (!unknown)
        gen_sort(nullptr, handlers.data(), handlers.size(), sizeof(STX_CallNode *), CompareMaxStackDescending,
                 nullptr);

    int64_t entryStack = 0;
    if (interruptEntry) {
        FunctionStackInfo *ei = Info(interruptEntry);
        if (!noAssumptions || (ei->frameSize >= 0 && !ei->incompleteStack)) {
            if (ei->frameSize > 0)
                entryStack = ei->frameSize;
        } else {
            unknown = true;
        }
    }
    // -1 stands for no limit. A depth that was not given is flagged in problems and then treated
    // as unlimited, unless assumptions are forbidden.
    int64_t depth = -1;
    if (!e->depthGiven) {
        problems |= 0x10;
        if (noAssumptions)
            unknown = true;
    } else if (!e->depthUnlimited) {
        depth = e->interruptDepth;
    }
    if (unknown) {
        e->worstInterruptStack = -1;
        return;
    }
    int64_t total = 0;
    bool done = depth == 0;
    for (size_t i = 0; i < handlers.size() && !done; ++i) {
        STX_CallNode *h = handlers[i];
        const int64_t ms = Info(h)->maxStack;
        // The order is descending, so the remaining handlers need no stack either. It also keeps
        // perLevel above zero for the division below.
        if (ms < 1)
            break;
        const uint64_t perLevel = uint64_t(ms) + uint64_t(entryStack);
        for (InterruptLevelRange *r = e->interruptLevels.findOrNull(h)->value; r && !done; r = r->next) {
            // The levels of the range that no larger handler took, a run
            // at a time: a range may name every one of the 2^32 levels.
            // Levels are counted in 64 bits so that a range ending at the
            // largest level ends there instead of wrapping to 0.
            uint64_t p = r->low;
            while (p <= r->high && !done) {
                // If the run starting at or before p covers p, skip past it. With 10-19 taken, a
                // range of 5-30 is handed out as 5-9 and then 20-30.
                auto *taken = e->levelHandlers.floor(uint32_t(p));
                if (taken != e->levelHandlers.end() && p <= taken->value.last) {
                    p = uint64_t(taken->value.last) + 1;
                    continue;
                }
                auto *after = e->levelHandlers.lowerBound(uint32_t(p));
                uint64_t last = r->high;
                // End the free run just before the next taken one. That run cannot start at p
                // itself, as the check above would have skipped it, so count is at least 1.
                if (after != e->levelHandlers.end() && after->key <= last)
                    last = uint64_t(after->key) - 1;
                uint64_t count = last - p + 1;
                if (depth > 0 && count > uint64_t(depth))
                    count = uint64_t(depth);
                e->levelHandlers.insert(uint32_t(p), LevelRun{uint32_t(p + count - 1), h});
                // Dividing the remaining room by perLevel detects the overflow before the
                // multiplication could wrap.
                if (count > (uint64_t(INT64_MAX) - uint64_t(total)) / perLevel)
                    Error(true, "overflow occurred while computing worst interrupt stack.");
                total += int64_t(count * perLevel);
                if (depth > 0) {
                    depth -= int64_t(count);
                    done = depth == 0;
                }
                p += count;
            }
        }
    }
    e->worstInterruptStack = total;
}
