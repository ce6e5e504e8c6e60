// Statistics trees: log form and buffer form.
#include "traceserv/ts_statistics.h"

#include <cinttypes>
#include <vector>

#include "base/genalloc.h"
#include "stp/stp_buffer.h"
#include "stp/stp_log.h"

namespace {

// Put and Get both loop to this count, and a node's size follows from it: 8 * 8 + 4 = 68 bytes. A
// change here or in the order of kFields changes the buffer form in both directions.
constexpr int kCounters = 8;
// Eight u64 counters and the u32 child count.
constexpr int64_t kNodeBytes = kCounters * 8 + 4;

// The counters in their buffer order.
constexpr uint64_t TsStatistics::*kFields[kCounters] = {
    &TsStatistics::counter0, &TsStatistics::instructions, &TsStatistics::instructions_16bit,
    &TsStatistics::counter3, &TsStatistics::loads,        &TsStatistics::stores,
    &TsStatistics::branches, &TsStatistics::branches_taken};

uint32_t ChildCount(const TsStatistics *node)
{
    uint32_t n = 0;
    for (const TsStatistics *c = node->firstChild; c; c = c->nextSibling)
        ++n;
    return n;
}

// Gives 0, not a negative count, when the read position has reached or passed the write position.
int64_t BytesLeft(const STPBuffer *buffer)
{
    return buffer->writePos > buffer->readPos ? buffer->writePos - buffer->readPos : 0;
}

}  // namespace

// Get never sets the links of a leaf, so it relies on the zeroed allocation for null pointers.
TsStatistics *TsStatisticsNew(void)
{
    return static_cast<TsStatistics *>(gen_calloc_hook(1, sizeof(TsStatistics)));
}

// Walks to the last sibling, so children keep the order in which they were added. The child's own
// nextSibling is left alone; siblings already chained to it come along.
void TsStatisticsAddChild(TsStatistics *parent, TsStatistics *child)
{
    TsStatistics **slot = &parent->firstChild;
    while (*slot)
        slot = &(*slot)->nextSibling;
    *slot = child;
}

void TsStatisticsFree(TsStatistics *node)
{
    if (!node)
        return;
    // Iterative, so that a deep tree read from a peer cannot exhaust the stack.
    std::vector<TsStatistics *> pending;
    // The node's own nextSibling is not followed: its siblings survive, and a parent's link to it
    // is not cleared.
    if (node->firstChild)
        pending.push_back(node->firstChild);
    gen_free_hook(node);
    while (!pending.empty()) {
        TsStatistics *n = pending.back();
        pending.pop_back();
        // Both links must be read before n is freed.
        if (n->nextSibling)
            pending.push_back(n->nextSibling);
        if (n->firstChild)
            pending.push_back(n->firstChild);
        gen_free_hook(n);
    }
}

// Prints this node alone, without its children, counter0 or counter3.
void TsStatisticsPrint(const TsStatistics *node, STPLog *log)
{
    STPLogPrintf(log,
                 "{instructions:0x%" PRIx64 " instructions_16bit:0x%" PRIx64 " loads:0x%" PRIx64
                 " stores:0x%" PRIx64 " branches:0x%" PRIx64 " branches_taken:0x%" PRIx64 "}",
                 node->instructions, node->instructions_16bit, node->loads, node->stores,
                 node->branches, node->branches_taken);
}

void TsStatisticsPut(const TsStatistics *root, STPBuffer *buffer)
{
    if (!root)
        return;
    // Depth first without recursion: a node, then its children in order.
    std::vector<const TsStatistics *> pending{root};
    while (!pending.empty()) {
        const TsStatistics *n = pending.back();
        pending.pop_back();
        for (int i = 0; i < kCounters; ++i)
            buffer->putU64(n->*kFields[i]);
        buffer->putU32(ChildCount(n));
        std::vector<const TsStatistics *> children;
        for (const TsStatistics *c = n->firstChild; c; c = c->nextSibling)
            children.push_back(c);
        // Reversed because the stack pops from the back: children A, B are pushed as B, A, so A
        // and its whole subtree are written before B.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
}

TsStatistics *TsStatisticsGet(STPBuffer *buffer)
{
    struct Open {
        TsStatistics *node;
        uint32_t childrenLeft;
        TsStatistics *lastChild;
    };
    auto readNode = [buffer](uint32_t *children) -> TsStatistics * {
        // Checked before allocating, so a node cut short in the buffer is never created.
        if (BytesLeft(buffer) < kNodeBytes)
            return nullptr;
        TsStatistics *n = TsStatisticsNew();
        for (int i = 0; i < kCounters; ++i)
            n->*kFields[i] = buffer->getU64();
        *children = buffer->getU32();
        return n;
    };
    uint32_t children = 0;
    TsStatistics *root = readNode(&children);
    if (!root)
        return nullptr;
    // The stack holds the path from the root to the node being filled.
    std::vector<Open> open{{root, children, nullptr}};
    while (!open.empty()) {
        Open &top = open.back();
        if (!top.childrenLeft) {
            open.pop_back();
            continue;
        }
        TsStatistics *child = readNode(&children);
        // Nodes linked so far are still returned.
        if (!child)
            break;  // the count promised more than the bytes hold
        --top.childrenLeft;
        if (top.lastChild)
            top.lastChild->nextSibling = child;
        else
            top.node->firstChild = child;
        top.lastChild = child;
        // May reallocate the vector and invalidate top, so top must be updated before this.
        open.push_back({child, children, nullptr});
    }
    return root;
}
