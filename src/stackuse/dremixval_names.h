// The run-time stack-usage validation's tables of names (machine numbers
// as the analyzer's: 1 ARM). Pure functions of their arguments, but for
// the last answer of DremixValIsIndirectBranchHelper kept for its label.
#ifndef OSTRIX_STACKUSE_DREMIXVAL_NAMES_H
#define OSTRIX_STACKUSE_DREMIXVAL_NAMES_H

#include <cstdint>

#include "stackuse/stxgraph.h"
#include "symtab/files/strecords.h"

class CallGraphAnalyzer;

// The run-time library's indirect-branch helpers (retpolines, indirect
// call checks) of the architectures that have them.
bool DremixValIsIndirectBranchHelper(uint32_t machine, const ST_LinkLabel *label);
bool DremixValIsIfccHelper(uint32_t machine, const char *name);
// Position-independent code's helpers, which run on their caller's frame.
bool DremixValIsPicHelper(uint32_t machine, const char *name);
// Register save and restore helpers of the architectures that call them.
bool DremixValIsSaveRestoreHelper(uint32_t machine, const char *name);
// newlib's start-up, and its set-up of the processor modes' stacks.
bool DremixValIsStartUp(uint32_t machine, const char *name);
bool DremixValIsStackSetUp(uint32_t machine, const char *name);
// Recursions of the C++ run-time library that are known and bounded.
bool DremixValIsKnownLibraryRecursion(const CallGraphAnalyzer *a, const STX_CallNode *node, const char *name);

#endif
