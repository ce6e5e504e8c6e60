// The analyzer's records, construction, options and message primitives.
#include "stackuse/cganalyzer.h"

#include <cerrno>
#include <cstdlib>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/gennumber.h"
#include "base/genout.h"
#include "symtab/core/staccess.h"
#include "target/records/gadr.h"

namespace {

// Indexed by option number, so the order is fixed by the CGA_OPT_ values in the header: slot 0 is
// an unused empty name, and index 13, "no_assumptions", is CGA_OPT_NO_ASSUMPTIONS. Inserting or
// removing an entry in the middle shifts every later name away from its number.
const char *const kOptionNames[CGA_OPTION_COUNT + 1] = {
    "",
    "brenvik1",
    "brenvik2",
    "brenvik3",
    "brenvik4",
    "brenvik5",
    "oltreza1",
    "oltreza2",
    "oltreza3",
    "oltreza4",
    "oltreza5",
    "oltreza6",
    "oltreza7",
    "no_assumptions",
    "node_lists_sorted_by_file",
    "fwd_max_instance_prop_only",
    "use_actual_calls",
    "use_recursive_clusters",
    "ignore_wrap_warnings",
    "ignore_recursion_warnings",
    "ignore_unknown_func_ptr_warnings",
    "is_mips_64bit",
    "canonical_frames",
    "mangled_names",
    "skip_mangled_in_static",
    "brenvik6",
    "brenvik7",
    "brenvik8",
    "brenvik9",
    "brenvik10",
    "ignore_mismatched_prototype_warnings",
    "ignore_wrap_warnings_except_in_libs",
    "validate_mismatched_prototypes",
    "no_max_instance_computation",
    "no_unnecessary_max_instance_computation",
    "lower_command_line_max_instances",
    "no_lower_annotated_max_instances",
    "show_type_node_max_instances",
    "no_unique_func_name_map",
    "print_report_anyway",
    "dont_choose_label_based_on_dummy_dlo",
    "prologueval",
    "use_partial_dbg_loads",
    "no_mangled_name_fixes",
    "print_unique_func_names",
    "check_unique_names",
    "do_legacy_virtual_calls",
    "separate_unknown_func_ptr_lists",
    "start_rec_clusters_from_entry_points",
    "use_link_names_for_disamb",
    "validate",
    "no_linker_generated_table_support",
    "stop_printing_at_address_taken",
    "hide_zero_stack_branches",
    "dont_repeat_max_instance_comp",
    "no_dremixfix_veneer_error",
    "validate_prints_call_stack",
    "exit_non_zero_if_problems",
    "link_names_only",
    "show_disamb",
    "no_tools_39253_fix",
};

enum : int32_t {
    CHECK_NODE_IN_TWO_CLUSTERS = 20110520,
};

}  // namespace

bool CgaAdrLess::operator()(const gadr &a, const gadr &b) const
{
    return gadr_less(a, b);
}

// ---- records ----

FunctionStackInfo::FunctionStackInfo()
    : frameSize(0), veneerStack(0), extraStack(0), maxStack(-1), maxInstances(-1), computed(0), missingCalls(1),
      incompleteCalls(0), userCalls(0), incompleteStack(0), userStack(0), userMaxInstances(0), keepMaxInstances(0),
      recursive(0), enteredFromOutside(0), endsInVeneer(0), libraryCode(0), worstCallee(nullptr), reportNumber(-1),
      dfsIndex(-1), lowLink(-1), cluster(nullptr), entryPoint(nullptr)
{
}

EntryPointInfo::EntryPointInfo()
    : hasStackLimit(0), stackLimit(0), depthGiven(0), depthUnlimited(0), interruptDepth(-1), interruptLevels(),
      worstInterruptStack(-1), levelHandlers(), totalStack(-1)
{
}

EntryPointInfo::~EntryPointInfo()
{
    ClearInterruptLevels();
}

STX_CallNode *EntryPointInfo::HandlerAt(uint32_t level)
{
    // The floor lookup finds the run with the highest first level not above the given one; since
    // runs never overlap, no other run can hold the level. With runs [0,3] and [8,15], level 5
    // finds [0,3], fails against its last level 3 and gives null, while level 8 finds the second
    // run.
    auto *run = levelHandlers.floor(level);
    return run != levelHandlers.end() && level <= run->value.last ? run->value.handler : nullptr;
}

// Called by the destructor, and for the defaults also by the analyzer's destructor before that;
// the second call finds an empty map and frees nothing twice.
void EntryPointInfo::ClearInterruptLevels()
{
    for (auto *e = interruptLevels.first(); e != interruptLevels.end(); e = e->next) {
        InterruptLevelRange *r = e->value;
        while (r) {
            InterruptLevelRange *next = r->next;
            delete r;
            r = next;
        }
        // Leaves no dangling list head in the entry while the map still exists.
        e->value = nullptr;
    }
    interruptLevels.clear();
    levelHandlers.clear();
}

RecursiveCluster::RecursiveCluster(CallGraphAnalyzer *a, STX_CallNode *firstNode, uint32_t n)
    : next(nullptr), analyzer(a), number(n), framesTotal(-1), veneerStack(0), maxStack(-1), computed(0),
      maxInstances(-1), unbounded(0), referenced(0), endsInVeneer(0), worstCallee(nullptr), first(firstNode),
      enteredThrough(nullptr), members()
{
    // Appending at the tail keeps the list in creation order. The analyzer's destructor deletes
    // whatever is on this list, so a cluster has to be allocated with new and must not be deleted
    // elsewhere while linked.
    if (!a->clustersHead)
        a->clustersHead = this;
    else
        a->clustersTail->next = this;
    a->clustersTail = this;
    AddNode(firstNode);
}

void RecursiveCluster::AddNode(STX_CallNode *node)
{
    FunctionStackInfo *info = CallGraphAnalyzer::Info(node);
    // A node belongs to at most one cluster and must have a record. A failed check ends the
    // program, so the lines below can use info without testing it again.
    analyzer->InternalCheck(info && !info->cluster, CHECK_NODE_IN_TWO_CLUSTERS);
    info->cluster = this;
    info->recursive = 1;
    members.insert(node);
    // One function without an instance limit makes the whole cluster unbounded; name nodes without
    // a limit do not.
    if (info->maxInstances == -1 && !node->value.isByName())
        unbounded = 1;
    // The cluster takes the largest limit of its members, not their sum: limits 3, -1 and 5 give
    // 5, and -1 remains only when no member has one.
    if (info->maxInstances > maxInstances)
        maxInstances = info->maxInstances;
}

// False only when every member is a name node and no caller from outside the cluster is a function
// or is itself called from one. A single function node among the members is enough for true.
bool RecursiveCluster::IsReachable()
{
    for (auto *m = members.first(); m != members.end(); m = m->next) {
        STX_CallNode *node = m->key;
        if (!node->value.isByName())
            return true;
        for (auto *p = node->predecessors.first(); p != node->predecessors.end(); p = p->next) {
            STX_CallNode *caller = p->key;
            // Calls between members are what make the cluster recursive, so they say nothing about
            // whether it is entered from outside.
            if (CallGraphAnalyzer::Info(caller) && CallGraphAnalyzer::Info(caller)->cluster == this)
                continue;
            // A name node (a strong pointer type) counts when some function
            // calls it, directly or through further types.
            if (!caller->value.isByName() || analyzer->IsCalledFromFunction(caller))
                return true;
        }
    }
    return false;
}

SourceFileGroup::~SourceFileGroup()
{
    gen_free_hook(name);
}

TranslationUnitGroup::~TranslationUnitGroup()
{
    gen_free_hook(name);
    // The vector is what owns the source file groups; the pointers in byName are dropped without
    // being deleted, so a group entered only there would leak.
    for (SourceFileGroup *g : groups)
        delete g;
    byName.clear();
}

TranslationUnitIndex::~TranslationUnitIndex()
{
    for (int32_t i = 0; i < count; ++i)
        delete groups[i];
    // The array is released through the hook but its elements with delete, so the two have to be
    // allocated in the matching ways.
    gen_free_hook(groups);
}

// A freshly made record already counts as missing information, because missingCalls starts at 1
// and has to be cleared once the calls are known. A node without a record gives false.
bool HasMissingInfo(const STX_CallNode *node)
{
    const FunctionStackInfo *i = CallGraphAnalyzer::Info(node);
    return i && (i->missingCalls || i->frameSize == -1 || i->incompleteCalls || i->incompleteStack);
}

bool HasUserInfo(const STX_CallNode *node)
{
    const FunctionStackInfo *i = CallGraphAnalyzer::Info(node);
    return i && (i->userCalls || i->userStack || i->userMaxInstances);
}

bool IsUnlistedWithStack(const STX_CallNode *node)
{
    const FunctionStackInfo *i = CallGraphAnalyzer::Info(node);
    // Both an uncomputed maximum (-1) and a maximum of 0 are left out.
    return i && i->reportNumber == -1 && i->maxStack > 0;
}

// Works in place: the head stays the same node and absorbed nodes are deleted, so they must come
// from new. [0,3], [4,7], [9,9] becomes [0,7], [9,9]. When 0 is returned, the merges made before
// the unsorted pair remain.
int32_t MergeLevelRanges(InterruptLevelRange *list)
{
    InterruptLevelRange *cur = list;
    while (cur && cur->next) {
        InterruptLevelRange *n = cur->next;
        if (n->low < cur->low)
            return 0;
        // Widened to 64 bits because a high of 0xFFFFFFFF plus 1 would wrap to 0 in 32 bits and
        // the ranges would no longer be seen as touching.
        if (uint64_t(n->low) <= uint64_t(cur->high) + 1) {
            // A range lying inside the current one must not shorten it. After a merge cur stays
            // where it is, so that it can absorb the next range too.
            if (n->high > cur->high)
                cur->high = n->high;
            cur->next = n->next;
            delete n;
        } else {
            cur = n;
        }
    }
    return 1;
}

bool LinkLabelInDummyModule(const ST_LinkLabel *label)
{
    const ST_DloFile *dlo = ST_DloFileFromLinkLabel(label);
    return dlo && (dlo->flags0 & 1);
}

void CgaMarkIncrement(STX_CallNode *node)
{
    ++node->mark;
}

void CgaMarkReset(STX_CallNode *node)
{
    node->mark = 0;
}

bool CgaIsMarked(STX_CallNode *node)
{
    // Marks are counters rather than flags, so a node incremented several times needs
    // CgaMarkReset, not one decrement, to become unmarked.
    return node->mark > 0;
}

void CgaClassMarkReset(STX_ClassNode *node)
{
    node->mark = 0;
}

bool CgaClassIsMarked(STX_ClassNode *node)
{
    return node->mark > 0;
}

bool CgaHasNoCallers(STX_CallNode *node)
{
    return node->predecessors.empty();
}

bool CgaAny(STX_CallNode *)
{
    return true;
}

bool CgaIsFunctionNode(STX_CallNode *node)
{
    return !node->value.isByName();
}

bool CgaHasMissingInfo(STX_CallNode *node)
{
    return HasMissingInfo(node);
}

bool CgaIsRecursive(STX_CallNode *node)
{
    const FunctionStackInfo *i = CallGraphAnalyzer::Info(node);
    return i && i->recursive;
}

bool CgaNotYetListed(STX_CallNode *node)
{
    const FunctionStackInfo *i = CallGraphAnalyzer::Info(node);
    return i && i->reportNumber == -1;
}

// ---- construction ----

CallGraphAnalyzer::CallGraphAnalyzer(AnalyzerMessageFn handler, AnalyzerExecPathMapFn pathMap)
    : STX_CallGraph(), messageHandler(handler ? handler : DefaultAnalyzerMessageHandler), execPathMap(pathMap),
      scope(), machine(CGA_MACHINE_UNKNOWN), defaults(), callInfoMode(0), options(), optionNames(), missingInfo(0),
      userInfo(0), problems(0), addressTakenNode(nullptr), unknownPointerCallers(0), addressMap(), uniqueNames(),
      computed(0), clustersFound(0), missingInfoReported(0), problemsReported(0), cppLibrary(0), reportMode(0),
      inSection(0), errorCount(0), warningCount(0), missingInfoNodes(0), userInfoNodes(0), clusterCount(0),
      unboundedClusters(0), clustersHead(nullptr), clustersTail(nullptr), entryPoints(), interruptEntry(nullptr),
      reportLineCounter(0), units(nullptr), forcedFrameSize(-1), stackInfos()
{
    ST_InitScope(&scope, nullptr);
    units = new TranslationUnitIndex(this);
    // Inclusive bound: both arrays have CGA_OPTION_COUNT + 1 slots, with slot 0 unused.
    for (int32_t i = 0; i <= CGA_OPTION_COUNT; ++i) {
        options[i] = 0;
        optionNames[i] = kOptionNames[i];
    }
}

CallGraphAnalyzer::~CallGraphAnalyzer()
{
    // The nodes made by name point into keptNames, which goes before the
    // graph's own destructor would clear the nodes (comparing those names).
    clear();
    while (clustersHead) {
        RecursiveCluster *c = clustersHead;
        clustersHead = c->next;
        c->members.clear();
        delete c;
    }
    clustersTail = nullptr;
    delete units;
    units = nullptr;
    entryPoints.clear();
    uniqueNames.clear();
    addressMap.clear();
    defaults.ClearInterruptLevels();
    // The graph was cleared first, so no node in it still refers to these records. Each record
    // deletes its own entry point information, which therefore must not be shared between two
    // records.
    for (FunctionStackInfo *info : stackInfos) {
        delete info->entryPoint;
        delete info;
    }
    stackInfos.clear();
}

FunctionStackInfo *CallGraphAnalyzer::NewFunctionStackInfo()
{
    FunctionStackInfo *info = new FunctionStackInfo();
    stackInfos.push_back(info);
    return info;
}

// ---- messages ----

void DefaultAnalyzerMessageHandler(uint32_t flags, const char *format, va_list args)
{
    // Only the error bit selects the error level, so warnings and plain text go out raw.
    // CGA_MSG_USAGE (0x07) contains both the error bit 0x04 and the fatal bit 0x01, so a usage
    // message is printed as an error and then exits with code 1.
    if (format)
        gen_message_hook((flags & CGA_MSG_ERROR) ? GEN_MSG_ERROR : GEN_MSG_RAW, format, args);
    else
        gen_error("Unknown error encountered.");
    if (flags & CGA_MSG_FATAL)
        gen_exit_hook(1);
}

uint32_t CallGraphAnalyzer::ReportFlags() const
{
    return (reportMode ? uint32_t(CGA_MSG_REPORT) : 0u) | (inSection ? uint32_t(CGA_MSG_IN_SECTION) : 0u);
}

void CallGraphAnalyzer::Send(uint32_t flags, const char *format, va_list args)
{
    messageHandler(flags, format, args);
}

void CallGraphAnalyzer::Error(bool fatal, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // A fatal error raised in a report but outside a section is sent as 0x04 | 0x01 | 0x10 = 0x15.
    Send(CGA_MSG_ERROR | (fatal ? uint32_t(CGA_MSG_FATAL) : 0u) | ReportFlags(), format, args);
    va_end(args);
    ++errorCount;
    if (fatal) {
        // The handler may return; a fatal error ends the run regardless.
        gen_exit_hook(1);
        // The exit hook is replaceable and might return as well; this call guarantees that code
        // after a fatal error, such as the lines following a failed InternalCheck, does not run.
        exit(1);
    }
}

void CallGraphAnalyzer::Warning(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Send(CGA_MSG_WARNING | ReportFlags(), format, args);
    va_end(args);
    ++warningCount;
}

void CallGraphAnalyzer::Print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Send(CGA_MSG_TEXT | ReportFlags(), format, args);
    va_end(args);
}

namespace {

// A va_list can only be started inside a variadic function, so this wrapper exists to hand the
// handler a valid, empty one along with the null format.
void send_without_format(AnalyzerMessageFn fn, uint32_t flags, ...)
{
    va_list args;
    va_start(args, flags);
    fn(flags, nullptr, args);
    va_end(args);
}

}  // namespace

void CallGraphAnalyzer::Flush()
{
    // Handlers must expect a null format with this flag; CgaReportFile takes it as the end of the
    // report, when the section text kept aside is due.
    send_without_format(messageHandler, CGA_MSG_END);
}

void CallGraphAnalyzer::UsageError(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // Sent without the report flags and without raising errorCount. A custom handler may return
    // from it, so callers have to stop by themselves.
    Send(CGA_MSG_USAGE, format, args);
    va_end(args);
}

void CallGraphAnalyzer::InternalCheck(bool cond, int32_t code)
{
    if (!cond)
        Error(true, "internal error code (%d)\n", code);
}

void CallGraphAnalyzer::SetForcedFrameSize(const char *optionName, const char *text)
{
    bool number = false;
    uint64_t value = 0;
    if (text) {
        char *end = nullptr;
        errno = 0;
        value = gen_strtoull(text, &end, 0);
        // A result of 0 can mean a real zero or text that is no number, so the first character
        // decides: "0" is accepted, "abc" is not. Null text leaves number false and gets the same
        // message.
        number = value != 0 || text[0] == '0';
    }
    if (!number) {
        UsageError("%s option requires numeric argument.\n", optionName);
        return;
    }
    // Values with the top bit set would turn negative when stored, and -1 is the field's initial
    // value; the largest accepted size is 0x7FFFFFFFFFFFFFFF. On either error the earlier
    // forcedFrameSize is kept.
    if (static_cast<int64_t>(value) < 0) {
        UsageError("argument to %s is out of range.\n", optionName);
        return;
    }
    forcedFrameSize = static_cast<int64_t>(value);
}
