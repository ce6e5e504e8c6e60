// The stack-usage analyzer: a call graph whose every node carries what is
// known about the function's own frame, its calls and the user's
// annotations (FunctionStackInfo, kept at the address in the node's client
// word), with the entry points, their limits and interrupt levels, the
// recursive clusters, the problem counters, 60 on/off options and the
// message primitives through which every diagnostic and report line leaves
// it; and the lookups by which it meets functions from outside the graph.
//
// The analyzer owns every FunctionStackInfo it makes (also those left behind
// by nodes removed from the graph), every EntryPointInfo hung on them with
// its interrupt-level lists, and its clusters; its destructor frees them.
#ifndef OSTRIX_STACKUSE_CGANALYZER_H
#define OSTRIX_STACKUSE_CGANALYZER_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "stackuse/stxgraph.h"
#include "symtab/core/stscope.h"
#include "target/records/gadr_record.h"
#include "utility/ut_splay.h"
#include "utility/ut_string.h"

class CallGraphAnalyzer;
class StringList;
struct EntryPointInfo;
struct RecursiveCluster;

struct FunctionStackInfo {
    int64_t frameSize;  // -1 unknown ("MS")
    int32_t veneerStack;
    int32_t extraStack;
    int64_t maxStack;  // -1: not computed
    int32_t maxInstances;  // -1: none given
    uint8_t computed;
    uint8_t missingCalls;  // "MC"
    uint8_t incompleteCalls;  // "IC"
    uint8_t userCalls;  // "UC"
    uint8_t incompleteStack;  // "IS"
    uint8_t userStack;  // "US"
    uint8_t userMaxInstances;  // "MI"
    uint8_t keepMaxInstances;
    uint8_t recursive;
    uint8_t enteredFromOutside;
    uint8_t endsInVeneer;
    uint8_t libraryCode;
    STX_CallNode *worstCallee;
    int32_t reportNumber;
    int32_t dfsIndex;
    int32_t lowLink;
    RecursiveCluster *cluster;
    EntryPointInfo *entryPoint;

    FunctionStackInfo();
};

// One priority range [low, high] of an interrupt function; lists are kept
// sorted by low.
struct InterruptLevelRange {
    uint32_t low;
    uint32_t high;
    InterruptLevelRange *next;
};

// Consecutive priority levels [first, last] taken by one interrupt
// function; kept as runs so that a range of every level costs one entry.
struct LevelRun {
    uint32_t last;
    STX_CallNode *handler;
};

struct EntryPointInfo {
    uint8_t hasStackLimit;
    uint64_t stackLimit;
    uint8_t depthGiven;
    uint8_t depthUnlimited;
    int32_t interruptDepth;
    // Interrupt-function node -> its range list (owned), in node order.
    SplayMap<STX_CallNode *, InterruptLevelRange *, STX_CallGraphBase::NodeLess> interruptLevels;
    int64_t worstInterruptStack;
    // First level of a run -> the run; runs never overlap.
    SplayMap<uint32_t, LevelRun> levelHandlers;
    int64_t totalStack;

    EntryPointInfo();
    ~EntryPointInfo();
    EntryPointInfo(const EntryPointInfo &) = delete;
    EntryPointInfo &operator=(const EntryPointInfo &) = delete;
    // Frees every range list and empties the map.
    void ClearInterruptLevels();
    // The interrupt function that takes the level, or null.
    STX_CallNode *HandlerAt(uint32_t level);
};

struct RecursiveCluster {
    RecursiveCluster *next;
    CallGraphAnalyzer *analyzer;
    uint32_t number;
    int64_t framesTotal;
    int32_t veneerStack;
    int64_t maxStack;
    uint8_t computed;
    int32_t maxInstances;
    uint8_t unbounded;
    uint8_t referenced;
    uint8_t endsInVeneer;
    STX_CallNode *worstCallee;
    STX_CallNode *first;
    STX_CallNode *enteredThrough;
    STX_CallNodeSet members;

    // Appends itself to the analyzer's cluster list and adds first.
    RecursiveCluster(CallGraphAnalyzer *analyzer, STX_CallNode *first, uint32_t number);
    RecursiveCluster(const RecursiveCluster &) = delete;
    RecursiveCluster &operator=(const RecursiveCluster &) = delete;

    void AddNode(STX_CallNode *node);
    bool IsReachable();

    // Worst-case computation (cgclusters.cpp).
    void ComputeMaxInstances(bool fromCallees);
    void PropagateMaxInstances(STX_CallNode *node, bool fromCallees, STX_CallNodeSet &changedSet, bool &changed);
    void ComputeMaxStack();
};

// The linker's fix records of one build (cgfixsection.cpp).
struct CgaFixMaps;

// Grouping of report listings by translation unit (filled by the report).
struct SourceFileGroup {
    char *name;  // allocated copy or null
    std::vector<STX_CallNode *> nodes;
    // The listing's entries: the node's text and the node.
    std::vector<std::pair<std::string, STX_CallNode *>> entries;

    SourceFileGroup() : name(nullptr), nodes(), entries() {}
    ~SourceFileGroup();
    SourceFileGroup(const SourceFileGroup &) = delete;
    SourceFileGroup &operator=(const SourceFileGroup &) = delete;
};

struct TranslationUnitGroup {
    char *name;  // allocated copy
    uint8_t bySourceFile;
    SplayMap<UTString, SourceFileGroup *> byName;
    std::vector<SourceFileGroup *> groups;

    TranslationUnitGroup() : name(nullptr), bySourceFile(0), byName(), groups() {}
    ~TranslationUnitGroup();
    TranslationUnitGroup(const TranslationUnitGroup &) = delete;
    TranslationUnitGroup &operator=(const TranslationUnitGroup &) = delete;
};

struct TranslationUnitIndex {
    TranslationUnitGroup **groups;
    int32_t count;
    uint8_t built;
    CallGraphAnalyzer *analyzer;

    explicit TranslationUnitIndex(CallGraphAnalyzer *a) : groups(nullptr), count(0), built(0), analyzer(a) {}
    ~TranslationUnitIndex();
    TranslationUnitIndex(const TranslationUnitIndex &) = delete;
    TranslationUnitIndex &operator=(const TranslationUnitIndex &) = delete;
};

// Address order under the current address mode.
struct CgaAdrLess {
    bool operator()(const gadr &a, const gadr &b) const;
};

// Receives every message: flags (below), format and arguments.
typedef void (*AnalyzerMessageFn)(uint32_t flags, const char *format, va_list args);
// Maps a linked-against executable's recorded name to the path to load
// (an allocated text, freed with gen_free_hook), or null.
typedef char *(*AnalyzerExecPathMapFn)(const char *name);

enum : uint32_t {
    CGA_MSG_TEXT = 0x00,
    CGA_MSG_FATAL = 0x01,
    CGA_MSG_ERROR = 0x04,
    CGA_MSG_WARNING = 0x08,
    CGA_MSG_USAGE = 0x07,
    CGA_MSG_REPORT = 0x10,
    CGA_MSG_IN_SECTION = 0x20,
    CGA_MSG_END = 0x40,
};

// Option numbers (1 to 60) the analyzer reads.
enum : int32_t {
    CGA_OPT_NO_ASSUMPTIONS = 13,
    CGA_OPT_FWD_MAX_INSTANCE_PROP_ONLY = 15,
    CGA_OPT_USE_ACTUAL_CALLS = 16,
    CGA_OPT_USE_RECURSIVE_CLUSTERS = 17,
    CGA_OPT_IGNORE_RECURSION_WARNINGS = 19,
    CGA_OPT_IGNORE_UNKNOWN_FUNC_PTR_WARNINGS = 20,
    CGA_OPT_IS_MIPS_64BIT = 21,
    CGA_OPT_CANONICAL_FRAMES = 22,
    CGA_OPT_MANGLED_NAMES = 23,
    CGA_OPT_SKIP_MANGLED_IN_STATIC = 24,
    CGA_OPT_BRENVIK9 = 28,
    CGA_OPT_IGNORE_MISMATCHED_PROTOTYPE_WARNINGS = 30,
    CGA_OPT_VALIDATE_MISMATCHED_PROTOTYPES = 32,
    CGA_OPT_NO_MAX_INSTANCE_COMPUTATION = 33,
    CGA_OPT_NO_UNNECESSARY_MAX_INSTANCE_COMPUTATION = 34,
    CGA_OPT_LOWER_COMMAND_LINE_MAX_INSTANCES = 35,
    CGA_OPT_SHOW_TYPE_NODE_MAX_INSTANCES = 37,
    CGA_OPT_NO_UNIQUE_FUNC_NAME_MAP = 38,
    CGA_OPT_PRINT_REPORT_ANYWAY = 39,
    CGA_OPT_DONT_CHOOSE_LABEL_BASED_ON_DUMMY_DLO = 40,
    CGA_OPT_PROLOGUEVAL = 41,
    CGA_OPT_USE_PARTIAL_DBG_LOADS = 42,
    CGA_OPT_NO_MANGLED_NAME_FIXES = 43,
    CGA_OPT_PRINT_UNIQUE_FUNC_NAMES = 44,
    CGA_OPT_CHECK_UNIQUE_NAMES = 45,
    CGA_OPT_START_REC_CLUSTERS_FROM_ENTRY_POINTS = 48,
    CGA_OPT_USE_LINK_NAMES_FOR_DISAMB = 49,
    CGA_OPT_VALIDATE = 50,
    CGA_OPT_STOP_PRINTING_AT_ADDRESS_TAKEN = 52,
    CGA_OPT_HIDE_ZERO_STACK_BRANCHES = 53,
    CGA_OPT_DONT_REPEAT_MAX_INSTANCE_COMP = 54,
    CGA_OPT_NO_DREMIXFIX_VENEER_ERROR = 55,
    CGA_OPT_VALIDATE_PRINTS_CALL_STACK = 56,
    CGA_OPT_EXIT_NON_ZERO_IF_PROBLEMS = 57,
    CGA_OPT_LINK_NAMES_ONLY = 58,
    CGA_OPT_SHOW_DISAMB = 59,
    CGA_OPT_NO_TOOLS_39253_FIX = 60,
    CGA_OPTION_COUNT = 60,
};

// Target families of the analyzer's machine field.
enum : uint32_t {
    CGA_MACHINE_UNKNOWN = 0,
    CGA_MACHINE_ARM = 1,
    CGA_MACHINE_MIPS = 2,
    CGA_MACHINE_X86 = 3,
};

// Kinds of missing and user-supplied information and of problems.
enum : uint32_t {
    CGA_MISSING_CALLS = 0x1,
    CGA_MISSING_STACK = 0x2,
    CGA_INCOMPLETE_CALLS = 0x4,
    CGA_INCOMPLETE_STACK = 0x8,
    CGA_USER_CALLS = 0x1,
    CGA_USER_STACK = 0x2,
    CGA_USER_MAX_INSTANCES = 0x4,
};

class CallGraphAnalyzer : public STX_CallGraph {
public:
    AnalyzerMessageFn messageHandler;
    AnalyzerExecPathMapFn execPathMap;
    ST_Scope scope;
    uint32_t machine;
    EntryPointInfo defaults;
    uint32_t callInfoMode;  // 0 by machine, 1 static calls, 2 actual calls
    uint8_t options[CGA_OPTION_COUNT + 1];
    const char *optionNames[CGA_OPTION_COUNT + 1];
    uint32_t missingInfo;
    uint32_t userInfo;
    uint32_t problems;
    STX_CallNode *addressTakenNode;
    uint32_t unknownPointerCallers;
    SplayMap<gadr, STX_CallNode *, CgaAdrLess> addressMap;
    // Function name -> its label node; null once the name is ambiguous.
    SplayMap<UTString, STX_CallNode *> uniqueNames;
    uint8_t computed;
    uint8_t clustersFound;
    uint8_t missingInfoReported;
    uint8_t problemsReported;
    uint8_t cppLibrary;
    uint8_t reportMode;
    uint8_t inSection;
    uint32_t errorCount;
    uint32_t warningCount;
    uint32_t missingInfoNodes;
    uint32_t userInfoNodes;
    uint32_t clusterCount;
    uint32_t unboundedClusters;
    RecursiveCluster *clustersHead;
    RecursiveCluster *clustersTail;
    STX_CallNodeSet entryPoints;
    STX_CallNode *interruptEntry;
    uint32_t reportLineCounter;
    TranslationUnitIndex *units;
    int64_t forcedFrameSize;
    // Every record made by NewFunctionStackInfo, freed with the analyzer.
    std::vector<FunctionStackInfo *> stackInfos;
    // Copies of the names of name nodes read from debug files that are
    // loaded only for the build (KeepName).
    std::deque<std::string> keptNames;

    CallGraphAnalyzer(AnalyzerMessageFn messageHandler, AnalyzerExecPathMapFn execPathMap);
    virtual ~CallGraphAnalyzer();
    CallGraphAnalyzer(const CallGraphAnalyzer &) = delete;
    CallGraphAnalyzer &operator=(const CallGraphAnalyzer &) = delete;

    bool Option(int32_t n) const { return n > 0 && n <= CGA_OPTION_COUNT && options[n]; }

    // ---- messages ----
    void Error(bool fatal, const char *format, ...);
    void Warning(const char *format, ...);
    void Print(const char *format, ...);
    void Flush();
    void UsageError(const char *format, ...);
    // Fatal "internal error code (%d)\n" when cond is false.
    void InternalCheck(bool cond, int32_t code);
    void SetForcedFrameSize(const char *optionName, const char *text);

    // ---- records ----
    // A new default record owned by the analyzer.
    FunctionStackInfo *NewFunctionStackInfo();
    static FunctionStackInfo *Info(const STX_CallNode *node)
    {
        return node ? reinterpret_cast<FunctionStackInfo *>(static_cast<uintptr_t>(node->value.word)) : nullptr;
    }
    static void SetInfo(STX_CallNode *node, FunctionStackInfo *info)
    {
        node->value.word = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(info));
    }

    // ---- lookups ----
    STX_CallNode *LabelNode(ST_LinkLabel *label);
    STX_CallNode *NameNode(const char *name);
    STX_CallNode *NodeOfLabel(ST_LinkLabel *label);
    ST_LinkLabel *LabelAtAddress(uint64_t address);
    STX_CallNode *NodeAtAddress(uint64_t address);
    ST_LinkLabel *FindLabel(const char *name);
    ST_LinkLabel *LabelInFile(const char *function, const char *file);
    STX_CallNode *FindFunctionNode(const char *name, bool quiet);
    STX_CallNode *FindTypeNode(const char *name);
    STX_CallNode *FindNode(const char *name, const char *kindText, bool quiet);
    bool ParseAddress(const char *text, uint64_t *out);
    static void SplitKeepingScopes(const char *delimiters, const char *text, StringList *out);

    // ---- names and frame sizes ----
    UTString NodeName(STX_CallNode *node, bool check);
    UTString AddressText(STX_CallNode *node, bool preferLinkName);
    int64_t FrameSizeFromDebugInfo(ST_LinkLabel *label);

    // ---- loading and building (cgbuild.cpp) ----
    // 0, or 1 after a fatal error.
    int32_t LoadProgram(const StringList *inputs);
    int32_t BuildFromActualCalls(const StringList *inputs);
    int32_t BuildFromStaticCalls();
    // A copy of name that lives as long as the analyzer.
    const char *KeepName(const char *name);

    // ---- loading and the fix section (cgfixsection.cpp) ----
    ST_LinkLabel *LabelAtAdr(uint64_t address, int32_t matchMode);
    // May move *address to the linked-section address whose label it found.
    ST_LinkLabel *FunctionLabelAtAdr(uint64_t *address, int32_t matchMode);
    // Whether the address lies in a section of the program's code.
    bool CodeAtAdr(uint64_t address);
    ST_LinkLabel *LabelFromName(const char *name);
    int32_t FunctionRangeAtAdr(uint64_t address, uint64_t *start, uint64_t *end);
    int32_t FunctionRangeFromName(const char *name, uint64_t *start, uint64_t *end);
    const char *FunctionNameOfAdr(uint64_t address);
    STX_CallNode *FixTargetNode(uint64_t address, const char *fileName, int32_t kind, bool allowData,
                                bool checkVeneer, bool quiet);
    void ReadFixSection(const char *fileName, CgaFixMaps &maps);
    // Connects the callers of the linker-generated table that name
    // continues best (prefixes p and q of lengths lp and lq left aside) to
    // x, or, without direct, to x's callees.
    void LinkTableEdges(const char *name, STX_CallNode *x, bool direct, const STX_CallNodeSet &tables, const char *p,
                        size_t lp, const char *q, size_t lq);

    // ---- worst-case computation (cgcompute.cpp, cgclusters.cpp) ----
    void ComputeStackUsage();
    int64_t NodeMaxStack(STX_CallNode *node);
    bool IsLinkerStub(const ST_LinkLabel *label);
    bool IsDebuggerHook(const ST_LinkLabel *label);
    bool IsWrapName(const char *name);
    void FindRecursiveClusters();
    void StrongConnect(std::deque<STX_CallNode *> &stack, STX_CallNode *node, int32_t &counter);
    void ApplyEntryDefaults(EntryPointInfo *entry);
    void ComputeWorstInterruptStack(EntryPointInfo *entry);

    // ---- user edits and entry points (cgedits.cpp) ----
    // Cuts a request into its non-empty words ("::" stays inside a word
    // unless option 60 is on).
    void SplitRequest(const char *separators, const char *text, StringList *out);
    int32_t AddCalls(const StringList *requests, bool quiet);
    int32_t DeleteCalls(const StringList *requests, bool quiet);
    // The function a "name=value" request names, its value text in *text;
    // null, with the error counted, when the request is malformed or the
    // function is not found.
    STX_CallNode *NameValueRequest(const char *request, const char *kind, bool quiet, StringList *words,
                                   const char **text);
    // "maxstack" requests, or "extra stack" ones with extra.
    int32_t SetStackValues(const StringList *requests, bool extra, bool quiet);
    int32_t SetMaxInstances(const StringList *requests, bool quiet);
    int32_t SetInterruptLevels(EntryPointInfo *entryInfo, const StringList *requests);
    int32_t SetEntryPoints(const StringList *names, bool alsoMain);
    // A new text (freed with gen_free_hook), or null.
    char *ProgramEntryName();
    void LinkStartupChain();
    // argv: an entry point's name, its option words and values, then null.
    int32_t ApplyEntryOptions(const char *const *argv);
    void SetStackLimit(EntryPointInfo *info, const char *optionName, const char *text);
    void SetInterruptDepth(EntryPointInfo *info, const char *optionName, const char *text);
    void SetInterruptEntry(const StringList *names);

    // ---- report layout (cgreport.cpp) ----
    void PrintBoxedHeading(const char *title);
    // A contents line "N. title", then the boxed heading inside the section.
    void BeginSection(int32_t *counter, const char *format, ...);
    void PrintValueLine(int64_t value, const char *format, ...);
    void PrintTextBlock(const char *title, const char *text);
    void PrintStartTime();
    void PrintSectionWarning();
    void PrintExecutiveSummary(bool withEntries);
    void PrintCodedLine(const char *name, const char *codes, int32_t codeWidth, int32_t indent);

    // ---- stack tables and call trees (cgtables.cpp) ----
    void PrintStackValue(int64_t v);
    void PrintStackValues(int64_t individual, int64_t total);
    void PrintStackTableHeader();
    void PrintStackLine(STX_CallNode *node);
    void PrintLevels(uint32_t low, uint32_t high, int32_t width);
    void ResetReportNumbers(const STX_CallNodeSet &set);
    bool PrintCallTreeLine(int32_t depth, STX_CallNode *node, bool clusterMode);
    void PrintCallTrees(int32_t depth, const STX_CallNodeSet &set);
    void PrintClusterTree(RecursiveCluster *cluster, int32_t depth, STX_CallNode *node);
    void PrintCluster(RecursiveCluster *cluster);
    // The validator's explanation of a worst case passed: the unbounded
    // clusters that hold one of path's nodes (the functions on the stack
    // that grew), in creation order, under "Probably due to the following
    // unbounded recursive cluster(s):"; false, nothing printed, when none
    // does.
    bool PrintUnboundedClustersOn(const std::vector<STX_CallNode *> &path);
    void PrintWorstCallStack(STX_CallNode *node);
    void PrintClusterEntry(RecursiveCluster *cluster, STX_CallNode *node);
    void PrintWorstInterruptStack(STX_CallNode *node);
    void PrintEntryPointSection(STX_CallNode *node);
    void PrintInterruptFunctions(STX_CallNode *node);
    void PrintCallGraph(bool withHeading);
    void PrintProblems(bool withIntroduction);
    // Whether a strong function-pointer type of the C library is used in
    // one direction only; with print, each such row is listed.
    bool CheckStrongPointerPrototypes(bool print);
    void MarkReachable(STX_CallNode *node);
    // What the run-time validator reports of library code: recursion
    // without instance bounds (allNodes) and unknown pointer assignments.
    void ReportValidatorProblems(bool allNodes);
    // Prints the nodes that satisfy predicate grouped by translation unit
    // and source file; printer, when given, prints one entry itself.
    typedef void (*GroupedEntryPrinter)(const std::pair<std::string, STX_CallNode *> &entry,
                                        CallGraphAnalyzer *analyzer, int32_t indent);
    bool PrintGroupedNodes(bool (*predicate)(STX_CallNode *), GroupedEntryPrinter printer);
    void BuildUnitIndex();
    void PrintMissingInformation(bool withHeading, bool withEmptyNote);
    void PrintUserInformation(bool withHeading);
    void PrintClusterSection(bool bounded);
    void PrintUnknownPointers();
    void PrintAllFunctions();
    void PrintNodesWithoutCallers(bool withHeading);
    void PrintCommandLine(const char *original, const char *converted, StringList *arguments);
    void PrintCallersOf(const StringList *names);
    void PrintAllNodeMaxima(bool withHeading);
    // The whole report; *file null opens fileName (the caller closes it).
    void WriteReport(const char *fileName, FILE **file, bool onlyOnProblems, bool quiet,
                     bool withInterruptFunctions, bool withAllNodeMaxima, bool withCallGraph,
                     bool withAllFunctions, bool withNoCallers, const StringList *callersOf,
                     const char *originalCommandLine, const char *convertedCommandLine, StringList *arguments);
    bool IsCalledFromFunction(STX_CallNode *node);

    // ---- listings outside the report (cgsections.cpp, cgtables.cpp) ----
    // The referenced clusters (all of them when comprehensive), or, without
    // clusters, the recursive functions.
    void PrintRecursiveClusters(bool comprehensive);
    // title (a format) and the names of the nodes that satisfy predicate,
    // in node order; nothing when none does.
    void PrintFilteredNodes(bool (*predicate)(STX_CallNode *), const char *title);
    // The problems found with Static Call information.
    void PrintVerboseProblems(bool withHeadings);
    // Warnings that point to the listings of what was not yet reported.
    void PrintProblemHints();
    // names may grow while walked ("main" after "_start").
    void PrintMaxCallStacks(StringList *names, bool valuesOnly, bool maxOnly, bool addMainAfterStart);
    // Requests "caller:callee": whether the callee is reachable.
    void PrintPathFrom(const StringList *requests);
    void PrintValidationSummary();

private:
    void MakeEntryPoint(STX_CallNode *node);
    void ActualCallsOfModule(STDbg *dbg, void *maps);
    void ActualCall(STX_CallNode *f, uint16_t headFlags, uint16_t flags, const char *callee, bool lib,
                    const void *locals, void *maps);
    void FinishActualCalls(void *maps);
    void Send(uint32_t flags, const char *format, va_list args);
    uint32_t ReportFlags() const;
};

// Writes a report to a stream: text outside the sections (summary, table of
// contents) as it arrives, section text (0x10 with 0x20) kept aside until
// the end of the report (0x40); messages go to the default handler. One
// writer is current at a time (the innermost alive).
class CgaReportFile {
public:
    explicit CgaReportFile(FILE *stream);
    ~CgaReportFile();
    CgaReportFile(const CgaReportFile &) = delete;
    CgaReportFile &operator=(const CgaReportFile &) = delete;
    static void Handler(uint32_t flags, const char *format, va_list args);

private:
    static CgaReportFile *&Current();
    FILE *stream;
    std::string sections;
    CgaReportFile *previous;
};

// Errors (0x04) to the message hook at the error level, other text raw;
// "Unknown error encountered." without a format; then exit code 1 for 0x01.
void DefaultAnalyzerMessageHandler(uint32_t flags, const char *format, va_list args);

bool HasMissingInfo(const STX_CallNode *node);
bool HasUserInfo(const STX_CallNode *node);
bool IsUnlistedWithStack(const STX_CallNode *node);
// Joins overlapping and adjacent ranges of a sorted list; 0 (stopping there)
// when the list is found unsorted, else 1.
int32_t MergeLevelRanges(InterruptLevelRange *list);
// Whether the label's object module is flagged as a dummy module.
bool LinkLabelInDummyModule(const ST_LinkLabel *label);
// Name of a fix-record kind ("wrap", ..., "unrecognized").
const char *FixKindName(int32_t kind);

// Node predicates and actions for the graph's for-each and select.
void CgaMarkIncrement(STX_CallNode *node);
void CgaMarkReset(STX_CallNode *node);
bool CgaIsMarked(STX_CallNode *node);
void CgaClassMarkReset(STX_ClassNode *node);
bool CgaClassIsMarked(STX_ClassNode *node);
bool CgaHasNoCallers(STX_CallNode *node);
bool CgaAny(STX_CallNode *node);
bool CgaIsFunctionNode(STX_CallNode *node);
bool CgaHasMissingInfo(STX_CallNode *node);
bool CgaIsRecursive(STX_CallNode *node);
bool CgaNotYetListed(STX_CallNode *node);
// Sets the mark of every node of the graph to 0.
void CgaResetAllMarks(STX_CallGraphBase &graph);
// gen_sort order of call-node pointers by their link names.
int32_t CompareLinkNames(void *context, const void *a, const void *b);

#endif  // OSTRIX_STACKUSE_CGANALYZER_H
