// Text sections of the report: the miscellaneous problems, and the check of
// the C library's strong function-pointer types against their use.
#include <cstring>
#include <vector>

#include "stackuse/cganalyzer.h"

namespace {

constexpr int32_t CHECK_PROBLEMS_ACTUAL_CALLS = 20150901;
constexpr int32_t CHECK_PROTOTYPE_FOUND = 20120418;
constexpr int32_t CHECK_CALLED_FROM_FUNCTION = 20190927;

struct StrongPointerRow {
    const char *type;
    const char *function;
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
    InternalCheck(clustersFound && node != nullptr, CHECK_CALLED_FROM_FUNCTION);
    FunctionStackInfo *info = Info(node);
    if (info && info->cluster)
        return info->cluster->IsReachable();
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
        if (allNodes && info->recursive && info->maxInstances == -1 && !node->value.isByName())
            Print("dremixval: missing max instance info for \"%s\"\n", NodeName(node, true).c_str());
        if (addressTakenNode && node->hasSuccessor(addressTakenNode))
            Print("dremixval: unknown function pointer assigned to \"%s\"\n", NodeName(node, true).c_str());
    }
}
