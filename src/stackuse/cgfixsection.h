// The working maps that the linker's fix records (the ".dremixfix" section
// of an executable) fill for one call-graph build.
#ifndef OSTRIX_STACKUSE_CGFIXSECTION_H
#define OSTRIX_STACKUSE_CGFIXSECTION_H

#include <cstdint>
#include <map>
#include <string>

#include "stackuse/cganalyzer.h"

typedef STX_CallGraphBase::NodeLess CgaNodeLess;

struct CgaFixMaps {
    // Name a call is redirected from -> the function it goes to instead.
    std::map<std::string, STX_CallNode *> wrap;
    STX_CallNodeSet ctors;
    // Callee -> the largest veneer passed on the way to it.
    std::map<STX_CallNode *, int32_t, CgaNodeLess> veneerCallees;
    // Caller -> callees whose call the linker removed.
    std::map<STX_CallNode *, STX_CallNodeSet, CgaNodeLess> deletedArcs;
    // Name of a function -> the functions it jumps straight to.
    std::map<std::string, STX_CallNodeSet> trivialJumps;
};

// Start and end (address plus size) of a label; 1.
int32_t LinkLabelRange(const ST_LinkLabel *label, uint64_t *start, uint64_t *end);

#endif  // OSTRIX_STACKUSE_CGFIXSECTION_H
