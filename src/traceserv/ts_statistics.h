// Execution statistics of traced code: eight counters per node, nodes
// forming a tree (first child, next sibling), with their protocol-log form
// and their form in a message buffer.
//
// Buffer form, depth first: the node's eight counters (u64 each), its
// number of children (u32), then each child in sibling order. The reader
// takes what the bytes hold: a child count that the remaining bytes cannot
// satisfy yields the children present, and nesting costs no stack, so no
// buffer can make it allocate beyond its own size or recurse deeply.
//
// Nodes come from the allocation hooks; TsStatisticsFree frees a node with
// everything below it. Single-threaded.
#ifndef OSTRIX_TRACESERV_TS_STATISTICS_H
#define OSTRIX_TRACESERV_TS_STATISTICS_H

#include <cstdint>

class STPBuffer;
class STPLog;

struct TsStatistics {
    // Counters 0 and 3 travel with the others but are not logged.
    uint64_t counter0;
    uint64_t instructions;
    uint64_t instructions_16bit;
    uint64_t counter3;
    uint64_t loads;
    uint64_t stores;
    uint64_t branches;
    uint64_t branches_taken;
    TsStatistics *firstChild;
    TsStatistics *nextSibling;
};

// A zeroed node.
TsStatistics *TsStatisticsNew(void);
// child becomes the last child of parent.
void TsStatisticsAddChild(TsStatistics *parent, TsStatistics *child);
// node and its descendants (not its siblings); null is ignored.
void TsStatisticsFree(TsStatistics *node);

// "{instructions:0x.. instructions_16bit:0x.. loads:0x.. stores:0x..
// branches:0x.. branches_taken:0x..}" on the current line of log.
void TsStatisticsPrint(const TsStatistics *node, STPLog *log);

void TsStatisticsPut(const TsStatistics *root, STPBuffer *buffer);
// A new tree from the read cursor on; null when not even one node's bytes
// are left.
TsStatistics *TsStatisticsGet(STPBuffer *buffer);

#endif  // OSTRIX_TRACESERV_TS_STATISTICS_H
