// Run-time stack-usage validation: what it prints to explain the program's
// worst case passed. The unbounded recursions of the call graph make the
// analyzer's worst case a guess, but only one whose functions are on the
// stack that grew can have added to it; and where a function on that stack
// went past its own frame, which is said as such, that is the cause.
#include <cstdint>
#include <vector>

#include "stackuse/cganalyzer.h"
#include "stackuse/dremixval_internal.h"

namespace dremixval_internal {

bool ExplainProgramLimit(DremixVal *v, uint64_t sp)
{
    std::vector<STX_CallNode *> path;
    uint64_t lowest = sp;
    for (const FuncActivation *f = v->current; f && f->level == v->current->level; f = f->parent) {
        // As CheckStack: the start-up's stack is what it chose, and the
        // system-call entry has none of its own.
        const bool held = !(f == v->root && v->startUpRoot) && !(f->label && f->label == v->program->syscallLabel) &&
                          !f->branchHelper;
        if (held && f->stackLimit != kAllOnes && lowest < f->stackLimit)
            return false;
        lowest = f->initSP;
        path.push_back(f->node);
    }
    return v->program->analyzer->PrintUnboundedClustersOn(path);
}

} // namespace dremixval_internal
