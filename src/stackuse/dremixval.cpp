// Run-time stack-usage validation: the validator objects, the hooks, call
// and return recognition and the stack checks.
#include "stackuse/dremixval.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/gen_switch.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genexcerpt.h"
#include "base/genout.h"
#include "base/genoutfile.h"
#include "base/genviewpath.h"
#include "stackuse/cganalyzer.h"
#include "stackuse/dremixval_code.h"
#include "stackuse/dremixval_internal.h"
#include "stackuse/dremixval_names.h"
#include "stackuse/pepatch.h"
#include "stackuse/safeaddrval.h"
#include "target/records/gadr.h"
#include "symtab/core/staccess.h"
#include "symtab/core/stlookup.h"
#include "symtab/symbols/stdloload.h"
#include "utility/ut_stringlist.h"

DremixValHostOps dremixval_host = {};

// Steps that change nothing go untold (DremixValQuietWanted): switched off
// (-QVXZDremixValQuietSteps), every step is looked at in full.
GSWITCH_DECLARE(DremixValQuietSteps, 1);

namespace dremixval_internal {

// Longest host path name a task switch may name.
constexpr uint32_t kMaxPathLength = 4096;

struct PrologueFrame {
    uint64_t start;
    uint64_t end;
    uint64_t sp;
    uint8_t fromLabel;
};

struct PrologueValidator {
    DremixVal *owner = nullptr;
    std::vector<PrologueFrame> stack;
    uint64_t instructions = 0;
    const AddressRange *longjmp = nullptr;
    uint8_t inLogging = 0;
    uint8_t inAllocation = 0;
    uint64_t lastPC = 0;
    uint64_t lastSP = 0;
    uint64_t callSite = 0;
    uint64_t stored = 0;
    uint32_t eventId = 0;
};

SystemVal *systemVal = nullptr;
DremixVal *dremixVal = nullptr;
DremixVal *disabledDremixVal = nullptr;
// Between DremixValDisable and DremixValEnable: the context that runs is
// disabledDremixVal's to keep.
bool validationDisabled = false;
int32_t errorCount = 0;
// Activations looked at to find where a return or a stack switch goes,
// since the last load (DremixValSearchSteps).
uint64_t searchSteps = 0;
// Steps whose transfer was decided in full, since the last load
// (DremixValStepsDecided).
uint64_t stepsDecided = 0;

// What the validation's records take of the host (the activations, the
// contexts kept, those waiting unchecked), and what of it has been counted
// against the memory ceiling: in whole chunks, so that the simulated
// memory's count is asked once per chunk, not at every call.
uint64_t recordBytes = 0;
uint64_t chargedBytes = 0;
// Where the last step the validator saw ran (as the processor runs it).
uint64_t lastStepAddress = 0;
bool followedNone = false;

// What the simulator was last told it may run untold (quiet_steps), in
// the addresses it runs.
struct QuietSteps {
    bool on = false;
    uint64_t low = 0;
    uint64_t high = 0;
    uint64_t sp = 0;
    bool thumb = false;
    bool operator==(const QuietSteps &) const = default;
};
QuietSteps quiet;

void TellQuiet(const QuietSteps &q)
{
    if (q == quiet)
        return;
    quiet = q;
    if (dremixval_host.quiet_steps)
        dremixval_host.quiet_steps(q.on, q.low, q.high, q.sp, q.thumb);
}
constexpr uint64_t kChargeChunk = 64u << 10;
// What each record costs the host: the object, the allocator's rounding
// and header, and an activation's place in the list of those that expect
// a return to its address.
constexpr int64_t kActivationBytes = int64_t(((sizeof(FuncActivation) + 15) & ~size_t(15)) + 16 + 16);
constexpr int64_t kContextBytes = int64_t(((sizeof(DremixVal) + 15) & ~size_t(15)) + 16 + 256);

void Say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    gen_eprintf("%s", buffer);
}

bool TakeRecordBytes(int64_t bytes)
{
    if (bytes < 0) {
        const uint64_t given = uint64_t(-bytes);
        recordBytes = given < recordBytes ? recordBytes - given : 0;
        // Give back what a deep stack took once it has gone again, keeping
        // a chunk at hand.
        if (chargedBytes > recordBytes + 2 * kChargeChunk && dremixval_host.charge_memory) {
            const uint64_t keep = (recordBytes / kChargeChunk + 1) * kChargeChunk;
            dremixval_host.charge_memory(-int64_t(chargedBytes - keep));
            chargedBytes = keep;
        }
        return true;
    }
    recordBytes += uint64_t(bytes);
    if (recordBytes <= chargedBytes || !dremixval_host.charge_memory)
        return true;
    const uint64_t want = (recordBytes / kChargeChunk + 1) * kChargeChunk - chargedBytes;
    if (dremixval_host.charge_memory(int64_t(want))) {
        chargedBytes += want;
        return true;
    }
    if (systemVal && !systemVal->outOfMemory) {
        // Nothing more is followed, and the run ends as at the simulated
        // memory's own ceiling (under a debugger the program stops there).
        systemVal->outOfMemory = 1;
        ++errorCount;
        const uint64_t ceiling = dremixval_host.memory_ceiling ? dremixval_host.memory_ceiling() : 0;
        char report[320];
        std::snprintf(report, sizeof report,
                      "dremixval: error: the stack-usage validation's records and the simulated memory have "
                      "reached the ceiling of %llu MiB at 0x%llx; -memory_ceiling <MiB> before the program's name "
                      "raises it",
                      (unsigned long long)(ceiling >> 20), (unsigned long long)lastStepAddress);
        if (dremixval_host.end_run) {
            dremixval_host.end_run(report);
        } else {
            gen_eprintf("%s\n", report);
            gen_exit_hook(1);
        }
    }
    return false;
}

// Gives back every record's count (the validators go).
void GiveBackRecordBytes()
{
    if (chargedBytes && dremixval_host.charge_memory)
        dremixval_host.charge_memory(-int64_t(chargedBytes));
    chargedBytes = 0;
    recordBytes = 0;
}

void Assert(bool cond, const char *text)
{
    if (!cond)
        gen_fatal(1, "assertion failed: %s", text);
}

// The analyzer's message handler: counted errors with their prefix, fatal
// reports end the run; the 20th error ends it too.
void DremixValError(uint32_t flags, const char *format, va_list args)
{
    // The analyzer's texts use the library's conversions ("%I64d").
    char buffer[4096];
    gen_vsnprintf(buffer, sizeof buffer, format ? format : "", args);
    if (flags & CGA_MSG_ERROR) {
        // Some of the analyzer's texts leave the line open; each error
        // ends its own, so that the next one starts a line of its own.
        const size_t n = std::strlen(buffer);
        gen_eprintf("dremixval: error: %s%s", buffer, n > 0 && buffer[n - 1] == '\n' ? "" : "\n");
        ++errorCount;
    } else {
        gen_eprintf("%s", buffer);
    }
    if (flags & CGA_MSG_FATAL) {
        gen_exit_hook(1);
        return;
    }
    if ((flags & CGA_MSG_ERROR) && errorCount == 20) {
        gen_eprintf("exiting after %d dremixval errors\n", errorCount);
        gen_exit_hook(1);
    }
}

void EventLogFailed(const char *name, const char *why)
{
    gen_error("Failed to write %s for -sysval: %s", name, why);
}

void LogEvent(const char *text)
{
    if (!systemVal || !systemVal->eventLog)
        return;
    std::fprintf(systemVal->eventLog, "[0x%llx,0x%llx] %s\n",
                 (unsigned long long)(dremixVal ? dremixVal->task : 0),
                 (unsigned long long)(dremixVal ? dremixVal->program->identifier : 0), text);
    // A log that cannot be written (a full disk) is reported once, closed
    // and fails the run: the job must not take a cut log for a whole one.
    gen_output_log_line(&systemVal->eventLog, systemVal->eventLogName.c_str(), EventLogFailed);
}

// The stack pointer below which a stack that starts at sp has grown past
// need bytes. A need beyond sp (a recursion bounded far deeper than the
// stack could ever go) gives 0, which no stack pointer passes, rather than
// wrapping to a limit that every one does.
uint64_t LimitBelow(uint64_t sp, uint64_t need)
{
    return need <= sp ? sp - need : 0;
}

uint64_t Cut(uint64_t pc)
{
    return gadr_is_mode_32bit() ? (pc & 0xFFFFFFFFu) : pc;
}

uint64_t LabelStart(const ST_LinkLabel *label)
{
    return label ? (uint64_t(label->address.hi) << 32 | label->address.lo) : 0;
}

uint64_t LabelSize(const ST_LinkLabel *label)
{
    return uint64_t(label->size > 0 ? label->size : 0);
}

const char *UseName(const ST_LinkLabel *label)
{
    const char *n = label ? ST_UseNameFromLinkLabel(label) : nullptr;
    return n ? n : "";
}

bool StartsWith(const char *s, const char *p)
{
    return std::strncmp(s, p, std::strlen(p)) == 0;
}


DremixValProgram::~DremixValProgram()
{
    for (auto &t : tasks)
        delete t.second;
    for (DremixVal *c : contexts)
        delete c;
    delete analyzer;
    PatchTableFree(patchTable);
}

// Activations given back, kept for the next calls (a few of them, linked
// by child) rather than freed, and the nodes of returnsTo lists emptied,
// each with its vector's room: a call and its return then allocate
// nothing.
constexpr uint32_t kSpareActivations = 256;
constexpr size_t kSpareReturnLists = 64;
constexpr size_t kSpareListRoom = 16;
FuncActivation *spareActivations = nullptr;
uint32_t spareActivationCount = 0;
std::vector<decltype(DremixVal::returnsTo)::node_type> spareReturnLists;

FuncActivation *TakeActivation()
{
    TakeRecordBytes(kActivationBytes);
    FuncActivation *f = spareActivations;
    if (!f)
        return new FuncActivation;
    spareActivations = f->child;
    --spareActivationCount;
    *f = FuncActivation{};
    return f;
}

void GiveBackActivation(FuncActivation *f)
{
    TakeRecordBytes(-kActivationBytes);
    if (spareActivationCount == kSpareActivations) {
        delete f;
        return;
    }
    f->child = spareActivations;
    spareActivations = f;
    ++spareActivationCount;
}

void FreeSpares()
{
    while (spareActivations) {
        FuncActivation *next = spareActivations->child;
        delete spareActivations;
        spareActivations = next;
    }
    spareActivationCount = 0;
    spareReturnLists.clear();
    spareReturnLists.shrink_to_fit();
}

void FreeChain(FuncActivation *a)
{
    while (a) {
        FuncActivation *next = a->child;
        GiveBackActivation(a);
        a = next;
    }
}

// Sets where a call of f returns to (0: nowhere), keeping v->returnsTo.
// f is the innermost activation that expects a return when it is set (the
// caller of the call being made), so each list stays outermost first.
void SetExpectedReturn(DremixVal *v, FuncActivation *f, uint64_t address)
{
    if (f->expectedReturn) {
        auto it = v->returnsTo.find(f->expectedReturn);
        if (it != v->returnsTo.end()) {
            std::vector<FuncActivation *> &list = it->second;
            for (size_t k = list.size(); k-- > 0;)
                if (list[k] == f) {
                    list.erase(list.begin() + std::ptrdiff_t(k));
                    break;
                }
            if (list.empty()) {
                if (spareReturnLists.size() < kSpareReturnLists) {
                    // A list that a deep recursion made long keeps no room
                    // the records no longer count.
                    if (list.capacity() > kSpareListRoom)
                        std::vector<FuncActivation *>().swap(list);
                    spareReturnLists.push_back(v->returnsTo.extract(it));
                } else {
                    v->returnsTo.erase(it);
                }
            }
        }
    }
    f->expectedReturn = address;
    if (!address)
        return;
    auto it = v->returnsTo.lower_bound(address);
    if (it == v->returnsTo.end() || it->first != address) {
        if (spareReturnLists.empty()) {
            it = v->returnsTo.emplace_hint(it, address, std::vector<FuncActivation *>{});
        } else {
            auto node = std::move(spareReturnLists.back());
            spareReturnLists.pop_back();
            node.key() = address;
            it = v->returnsTo.insert(it, std::move(node));
        }
    }
    it->second.push_back(f);
}

// Frees the activations from a on, which leave the stack.
void ReleaseChain(DremixVal *v, FuncActivation *a)
{
    // What is left innermost once the chain goes.
    FuncActivation *const left = a ? a->parent : nullptr;
    while (a) {
        FuncActivation *next = a->child;
        SetExpectedReturn(v, a, 0);
        Level &level = v->levels[a->level];
        if (a->unboundedFrame && level.unboundedOnStack > 0)
            --level.unboundedOnStack;
        // The level's code went onto the interrupted code's stack in a
        // routine that has returned: its caller is the innermost there.
        if (level.awayFrom == a)
            level.awayFrom = left && left->level == a->level ? left : nullptr;
        GiveBackActivation(a);
        a = next;
    }
}

DremixVal::~DremixVal()
{
    delete prologue;
    SafeAddrValDestroy(safeAddr);
    FreeChain(root);
    TakeRecordBytes(-kContextBytes - levelBytes);
}

void ChargeLevels(DremixVal *v)
{
    const int64_t now = int64_t(v->levels.capacity() * sizeof(Level));
    TakeRecordBytes(now - v->levelBytes);
    v->levelBytes = now;
}

SystemVal::~SystemVal()
{
    for (auto &p : programs)
        delete p.second;
    gen_output_log_close(&eventLog, eventLogName.c_str(), EventLogFailed);
}

void AddRange(DremixValProgram *p, std::vector<AddressRange> &set, const char *name)
{
    uint64_t low = 0, high = 0;
    if (p->analyzer->FunctionRangeFromName(name, &low, &high))
        set.push_back({low, high});
}

// The hash of a label for a cache by label.
size_t LabelSlot(const ST_LinkLabel *label)
{
    return reinterpret_cast<uintptr_t>(label) >> 4;
}

uint64_t FindExtentEnd(DremixValProgram *p, const ST_LinkLabel *label)
{
    auto known = p->extentEnds.find(label);
    if (known != p->extentEnds.end())
        return known->second;
    const uint64_t start = LabelStart(label);
    uint64_t end = start + LabelSize(label);
    for (auto next = p->functionStarts.upper_bound(start); next != p->functionStarts.end() && next->first < end;
         ++next)
        if (next->first + LabelSize(next->second) > end) {
            end = next->first;
            break;
        }
    const ST_Section *section = ST_SectionFromLinkLabel(label);
    const uint64_t sectionEnd = section ? gadr_to_u64(section->end) : 0;
    if (sectionEnd > start && sectionEnd < end)
        end = sectionEnd;
    p->extentEnds[label] = end;
    return end;
}

// Where a label's code ends (see DremixValProgram::extentEnds).
uint64_t ExtentEnd(DremixValProgram *p, const ST_LinkLabel *label)
{
    return p->extentCache.Get(LabelSlot(label), label, [&] { return FindExtentEnd(p, label); });
}

// Fills p->innermost from the functions' starts and extents: labels by
// start, each holding the rest of those it holds whole; the open ones are a
// stack of ends.
void MapInnermost(DremixValProgram *p)
{
    std::vector<std::pair<uint64_t, ST_LinkLabel *>> open;
    auto close = [&](uint64_t upTo) {
        while (!open.empty() && open.back().first <= upTo) {
            const uint64_t end = open.back().first;
            open.pop_back();
            p->innermost[end] = open.empty() ? nullptr : open.back().second;
        }
    };
    for (const auto &f : p->functionStarts) {
        close(f.first);
        const uint64_t end = ExtentEnd(p, f.second);
        if (end <= f.first)
            continue;
        p->innermost[f.first] = f.second;
        open.push_back({end, f.second});
    }
    close(kAllOnes);
}

DremixValProgram *CreateProgram(SystemVal *system, const char *path, uint64_t identifier, uint64_t syscallAddress,
                                uint64_t loadOffset)
{
    auto *p = new DremixValProgram;
    p->system = system;
    p->identifier = identifier;
    p->path = path;
    system->programs[identifier] = p;
    auto *a = new CallGraphAnalyzer(DremixValError, nullptr);
    p->analyzer = a;
    a->options[31] = 1;  // ignore_wrap_warnings_except_in_libs
    a->options[CGA_OPT_PRINT_UNIQUE_FUNC_NAMES] = 1;
    a->options[CGA_OPT_CHECK_UNIQUE_NAMES] = 1;
    if ((system->prologueval || system->safeaddrval) && !system->checks)
        a->options[CGA_OPT_PROLOGUEVAL] = 1;
    StringList inputs;
    inputs.pushBack(UTString(path));
    if (a->LoadProgram(&inputs) != 0) {
        gen_exit_hook(1);
        return p;
    }
    if (!a->Option(CGA_OPT_USE_ACTUAL_CALLS))
        a->Error(true, "dremixval only supported with Actual Call info\n");
    if (system->checks) {
        a->ComputeStackUsage();
        a->ReportValidatorProblems(!a->cppLibrary);
        a->PrintMissingInformation(false, false);
        a->PrintProblems(false);
        for (auto *n = a->nodes.first(); n != a->nodes.end(); n = n->next)
            if (n->value->value.isByName())
                p->byName.push_back(n->value);
    }
    p->loadOffset = loadOffset;
    if (syscallAddress != 0) {
        uint64_t at = syscallAddress - loadOffset;
        p->syscallLabel = a->FunctionLabelAtAdr(&at, 1);
    } else {
        p->syscallLabel = a->LabelFromName("__dotsyscall");
    }
    p->longjmpLabel = a->LabelFromName("longjmp");
    if (!p->longjmpLabel)
        p->longjmpLabel = a->LabelFromName("__qvx_uw_longjmp");
    p->setjmpLabel = a->LabelFromName("setjmp");
    for (const char *n : {"longjmp", "__qvx_uw_longjmp"})
        AddRange(p, p->longjmpRanges, n);
    // longjmp moves the stack back up to the caller of setjmp, and GNU's
    // exception unwinder (libgcc's register restore) to the frame that
    // catches; each goes on there.
    for (const char *n : {"longjmp", "__qvx_uw_longjmp", "__restore_core_regs", "restore_core_regs"})
        if (const ST_LinkLabel *label = a->LabelFromName(n))
            p->switcherStarts.insert(LabelStart(label));
    for (const char *n : {"__qvx_log_fee_p", "__qvx_log_fee_e", "__qvx_log_fee_ps", "__qvx_log_fee_es",
                          "__qvx_log_fee_r11_live", "__prologue_log_wrap", "__epilogue_log_wrap"})
        AddRange(p, p->loggingRanges, n);
    for (const char *n : {"ZEPHO_alloc_void", "ZEPHO_alloc_word", "ZEPHO_alloc_long", "ZEPHO_alloc_copy"})
        AddRange(p, p->allocationRanges, n);
    p->patchTable = PatchTableRead(path);
    p->dtrace = a->FindLabel("__dtrace_enabled") != nullptr;
    for (auto *n = a->nodes.first(); n != a->nodes.end(); n = n->next)
        if (ST_LinkLabel *label = n->value->value.label)
            p->functionStarts.emplace(LabelStart(label), label);
    MapInnermost(p);
    return p;
}

FunctionStackInfo *InfoOf(STX_CallNode *node)
{
    return CallGraphAnalyzer::Info(node);
}

FuncActivation *NewActivation(DremixVal *v, STX_CallNode *node, ST_LinkLabel *label, uint64_t pc, uint64_t sp,
                              FuncActivation *parent, bool branchHelper, bool ifcc, bool pic)
{
    CallGraphAnalyzer *a = v->program->analyzer;
    if (!node && !branchHelper)
        a->Error(true, "FuncActivation created with NULL func\n");
    if (branchHelper && !parent)
        a->Error(true, "expected helper function to have parent\n");
    if (pic && parent && parent->initSP != sp)
        a->Error(true, "parent of PIC helper allocated stack\n");
    FuncActivation *f = TakeActivation();
    f->level = uint32_t(v->levels.size() - 1);
    f->node = node;
    f->label = label;
    f->name = label && node ? STX_NodeUseName(node) : (label ? UseName(label) : "<veneer>");
    f->parent = parent;
    f->initPC = pc;
    f->initSP = sp;
    f->branchHelper = branchHelper;
    f->ifccHelper = ifcc;
    f->picHelper = pic;
    f->checking = v->program->system->checks;
    if (!branchHelper) {
        // A function's own frame bounds its stack; its callees have theirs.
        const FunctionStackInfo *info = InfoOf(node);
        f->stackNeed = info && info->frameSize >= 0 ? uint64_t(info->frameSize) : kAllOnes;
        f->helperAllowance = info && info->veneerStack >= 0 ? uint32_t(info->veneerStack) : ~0u;
        f->instanceBound = info && info->maxInstances >= 0 ? uint32_t(info->maxInstances) : ~0u;
        // A frame known only in part (alloca, a variable-length array) has
        // no limit to check.
        if (info && info->incompleteStack)
            f->stackNeed = kAllOnes;
        if (pic && parent)
            f->stackNeed = parent->stackNeed;
        f->unboundedFrame = f->stackNeed == kAllOnes;
        const DremixValProgram::LabelFacts *facts = label ? &FactsOf(v->program, label) : nullptr;
        f->stackSetUp = facts && facts->node == node ? facts->stackSetUp : DremixValIsStackSetUp(a->machine, f->name);
    }
    // A branch helper needs no stack of its own: whatever it pushes is
    // helper use, charged to its caller.
    f->stackLimit = f->stackNeed == kAllOnes ? kAllOnes : LimitBelow(sp, f->stackNeed);
    if (parent && parent->level == f->level) {
        const uint64_t parentFloor = parent->stackLimit == kAllOnes ? sp : parent->stackLimit;
        f->outerFloor = parentFloor < parent->outerFloor ? parentFloor : parent->outerFloor;
    }
    if (f->unboundedFrame)
        ++v->levels.back().unboundedOnStack;
    return f;
}

// The stack a task or handler is held to where the user gave the size of
// the function it begins in ("maxstack", a user-stack frame): its frames
// all together, from where it began, may take no more.
void SetHeldLimit(DremixVal *v, Level &level, const FuncActivation *entry)
{
    level.heldLimit = kAllOnes;
    if (!entry || !entry->node || (entry == v->root && v->startUpRoot))
        return;
    const FunctionStackInfo *info = InfoOf(entry->node);
    if (!info || !info->userStack || info->frameSize < 0)
        return;
    level.heldSize = uint64_t(info->frameSize);
    level.heldLimit = LimitBelow(entry->initSP, level.heldSize);
}

DremixVal *CreateTaskValidator(DremixValProgram *p, uint64_t task, uint64_t pc, uint64_t sp, bool entry)
{
    Assert(systemVal != nullptr, "systemVal != 0");
    CallGraphAnalyzer *a = p->analyzer;
    auto *v = new DremixVal;
    TakeRecordBytes(kContextBytes);
    v->program = p;
    v->born = ++p->births;
    v->task = task;
    v->levels.emplace_back();
    ChargeLevels(v);
    uint64_t start = Cut(pc) - p->loadOffset;
    uint64_t at = start;
    ST_LinkLabel *label = a->FunctionLabelAtAdr(&at, 1);
    if (!label) {
        a->Error(true, "couldn't find label for pc 0x%llx\n", (unsigned long long)start);
        delete v;
        return nullptr;
    }
    STX_CallNode *node = a->NodeOfLabel(label);
    if (!node) {
        a->Error(true, "couldn't find node for %s\n", UseName(label));
        delete v;
        return nullptr;
    }
    v->root = v->current = NewActivation(v, node, label, start, sp, nullptr, false, false, false);
    v->levels[0].instances[label] = 1;
    v->startUpRoot = DremixValIsStartUp(a->machine, UseName(label));
    const FunctionStackInfo *info = InfoOf(node);
    if (info && info->maxStack >= 0)
        v->levels[0].programLimit = LimitBelow(sp, uint64_t(info->maxStack));
    else if (p->system->checks && entry)
        a->Error(true, "couldn't find maxSPFromRoot, root = %s (0x%llx)\n", UseName(label),
                 (unsigned long long)start);
    SetHeldLimit(v, v->levels[0], v->root);
    // A context a switch began starts on the stack it found: no stack of
    // an entry to set, and its own switches followed from the start.
    v->entryCalled = !entry;
    v->prevPC = start;
    v->prevSize = 0;
    v->prevLabel = label;
    v->ran = {Cut(pc), 0, false, sp};
    if (p->system->prologueval) {
        v->prologue = new PrologueValidator;
        v->prologue->owner = v;
        v->prologue->stack.reserve(64);
    }
    if (p->system->safeaddrval)
        v->safeAddr = SafeAddrValCreate(v, static_cast<SafeAddrHookRecord *>(p->system->safeAddrRecord), a,
                                        p->path.c_str(), p->loadOffset, start, sp);
    return v;
}

// A context that goes on unchecked from pc with sp (one dropped before):
// its own code is not followed, but the handlers that interrupt it are,
// on a root that stands for it.
DremixVal *CreateUncheckedContext(DremixValProgram *p, uint64_t task, uint64_t pc, uint64_t sp)
{
    auto *v = new DremixVal;
    TakeRecordBytes(kContextBytes);
    v->program = p;
    v->born = ++p->births;
    v->task = task;
    v->unchecked = 1;
    v->levels.emplace_back();
    ChargeLevels(v);
    const uint64_t start = Cut(pc) - p->loadOffset;
    FuncActivation *root = TakeActivation();
    root->label = FunctionAt(p, start);
    root->node = root->label ? p->analyzer->NodeOfLabel(root->label) : nullptr;
    root->name = "<context not followed>";
    root->initPC = start;
    root->initSP = sp;
    root->stackNeed = kAllOnes;
    v->root = v->current = root;
    v->prevPC = start;
    v->prevLabel = root->label;
    v->ran = {Cut(pc), 0, false, sp};
    return v;
}


// The map's entries stay where they are as it grows.
const DremixValProgram::LabelFacts *FindFacts(DremixValProgram *p, ST_LinkLabel *label)
{
    auto known = p->labelFacts.find(label);
    if (known != p->labelFacts.end())
        return &known->second;
    CallGraphAnalyzer *a = p->analyzer;
    const char *name = UseName(label);
    DremixValProgram::LabelFacts facts;
    facts.node = a->NodeOfLabel(label);
    facts.indirectBranchHelper = DremixValIsIndirectBranchHelper(a->machine, label);
    facts.saveRestoreHelper = DremixValIsSaveRestoreHelper(a->machine, name);
    if (facts.node) {
        facts.linkerStub = a->IsLinkerStub(label);
        facts.ifcc = DremixValIsIfccHelper(a->machine, name);
        facts.pic = DremixValIsPicHelper(a->machine, name);
        facts.stackSetUp = DremixValIsStackSetUp(a->machine, STX_NodeUseName(facts.node));
    }
    return &p->labelFacts.emplace(label, facts).first->second;
}

const DremixValProgram::LabelFacts &FactsOf(DremixValProgram *p, ST_LinkLabel *label)
{
    return *p->factsCache.Get(LabelSlot(label), label, [&] { return FindFacts(p, label); });
}

bool IsFunctionStart(DremixValProgram *p, uint64_t pc)
{
    return p->startCache.Get(pc >> 1, pc, [&] { return p->functionStarts.count(pc) != 0; });
}

bool NoCodeAt(DremixValProgram *p, ST_LinkLabel *label, uint64_t pc)
{
    return !(label && FactsOf(p, label).node) && !p->analyzer->CodeAtAdr(pc);
}

bool InExtent(DremixValProgram *p, const ST_LinkLabel *label, uint64_t pc)
{
    return label && pc >= LabelStart(label) && pc < ExtentEnd(p, label);
}

// Whether pc is code an activation runs: its function's, or that of the
// function it went on in.
bool InCode(DremixValProgram *p, const FuncActivation *f, uint64_t pc)
{
    return f && (InExtent(p, f->label, pc) || InExtent(p, f->goesOnIn, pc));
}

// The innermost function whose code holds pc (see innermost), or null.
ST_LinkLabel *InnermostAt(DremixValProgram *p, uint64_t pc)
{
    auto it = p->innermost.upper_bound(pc);
    return it == p->innermost.begin() ? nullptr : std::prev(it)->second;
}

// The function that holds pc: the innermost one (see innermost), or the
// one whose label the symbol table finds there, up to its code's end.
ST_LinkLabel *FindFunctionAt(DremixValProgram *p, uint64_t pc)
{
    if (ST_LinkLabel *inner = InnermostAt(p, pc))
        return inner;
    uint64_t at = pc;
    ST_LinkLabel *label = p->analyzer->FunctionLabelAtAdr(&at, 1);
    if (!label || InExtent(p, label, at))
        return label;
    // A label whose size runs into the next function: the code there is
    // the next function's, or no function's.
    auto next = p->functionStarts.upper_bound(at);
    if (next == p->functionStarts.begin())
        return nullptr;
    --next;
    return InExtent(p, next->second, at) ? next->second : nullptr;
}

ST_LinkLabel *FunctionAt(DremixValProgram *p, uint64_t pc)
{
    return p->functionAtCache.Get(pc >> 1, pc, [&] { return FindFunctionAt(p, pc); });
}

ST_LinkLabel *LabelAt(DremixVal *v, uint64_t pc)
{
    DremixValProgram *p = v->program;
    if (InExtent(p, v->prevLabel, pc))
        return v->prevLabel;
    // The code of the function the current one went on in is the current
    // one's, but for a call of that function.
    const FuncActivation *cur = v->current;
    if (cur && cur->label == v->prevLabel && InExtent(p, cur->goesOnIn, pc) &&
        !(pc == LabelStart(cur->goesOnIn) && (v->branchFlags & kCall)))
        return v->prevLabel;
    return FunctionAt(p, pc);
}

int32_t Depth(const FuncActivation *f)
{
    int32_t d = 0;
    for (; f && f->parent; f = f->parent)
        ++d;
    return d;
}

void DumpCallStack(DremixVal *v, const char *event, uint64_t prevPC, uint64_t pc)
{
    CallGraphAnalyzer *a = v->program->analyzer;
    a->InternalCheck(v->root != nullptr, 201203221);
    char heading[160];
    std::snprintf(heading, sizeof heading, "after %s, prevPC: 0x%llx, newPC: 0x%llx", event,
                  (unsigned long long)prevPC, (unsigned long long)pc);
    a->PrintBoxedHeading(heading);
    for (FuncActivation *f = v->root; f; f = f->child) {
        std::string line;
        for (int32_t i = Depth(f); i > 0; --i)
            line += ". ";
        line += f->name;
        if (f->branchHelper) {
            line += " (branch helper)";
        } else if (f->ifccHelper) {
            line += f->ifccError ? " (IFCC Error Case)" : " (IFCC)";
        } else {
            a->InternalCheck(f->label != nullptr, 20111202);
            if (f->picHelper)
                line += " (PIC helper)";
            if (f->level > 0 && v->levels[f->level].handler == f)
                line += std::string(" (") + ExceptionName(v->levels[f->level].kind) + " handler)";
            char extra[64];
            if (f->expectedReturn) {
                std::snprintf(extra, sizeof extra, " (era: 0x%llx)", (unsigned long long)f->expectedReturn);
                line += extra;
            }
            const std::map<ST_LinkLabel *, int32_t> &instances = v->levels[f->level].instances;
            auto it = instances.find(f->label);
            if (it != instances.end() && it->second > 1) {
                std::snprintf(extra, sizeof extra, " (%d instances)", it->second);
                line += extra;
            }
        }
        a->Print("%s\n", line.c_str());
    }
    a->Print("\n");
}

// The stack of the current level moved by delta under every activation
// of the level: their bases and limits, and the level's worst case, move
// with it. A limit of 0 stands for one below the address space
// (LimitBelow) and stays there.
void MoveStack(DremixVal *v, int64_t delta)
{
    auto move = [delta](uint64_t &x) {
        if (x != kAllOnes && x != 0)
            x = delta < 0 && x < uint64_t(0) - uint64_t(delta) ? 0 : x + uint64_t(delta);
    };
    const uint32_t level = uint32_t(v->levels.size() - 1);
    for (FuncActivation *f = v->root; f; f = f->child) {
        if (f->level != level)
            continue;
        f->initSP += uint64_t(delta);
        move(f->stackLimit);
        move(f->outerFloor);
    }
    move(v->levels.back().programLimit);
    move(v->levels.back().heldLimit);
}

void ReportDeallocation(DremixVal *v, uint64_t initPC, const char *name, uint64_t pc)
{
    if (v->program->deallocated.insert(initPC).second)
        v->program->analyzer->Error(false, "stack deallocated past initial sp val for %s at 0x%llx\n", name,
                                    (unsigned long long)pc);
}

// Says the pending move of the stack pointer above a function's entry
// (DremixVal::deallocation), unless the transfer made lands in an outer
// frame and the function switches stacks so by design.
void ResolveDeallocation(DremixVal *v, bool landed)
{
    if (!v->deallocation.pending)
        return;
    v->deallocation.pending = 0;
    if (!landed || !v->deallocation.switcher)
        ReportDeallocation(v, v->deallocation.initPC, v->deallocation.name, v->deallocation.pc);
}

// At the run's end, says every move above an entry still pending in v: its
// running code's, and that of the code each exception it is inside
// interrupted (Level::saved), which no return has taken up again.
void ResolveEveryDeallocation(DremixVal *v)
{
    ResolveDeallocation(v, false);
    for (Level &level : v->levels) {
        PendingDeallocation &d = level.saved.deallocation;
        if (d.pending) {
            d.pending = 0;
            ReportDeallocation(v, d.initPC, d.name, d.pc);
        }
    }
}

// Whether f is one of the activations of a handler's level that went onto
// the stack of the code the handler interrupted (Level::awayFrom).
bool OnInterruptedStack(const DremixVal *v, const FuncActivation *f)
{
    if (f->level == 0 || f->level != v->levels.size() - 1 || !v->levels.back().away)
        return false;
    for (const FuncActivation *a = v->levels.back().awayFrom; a && a->level == f->level; a = a->parent)
        if (a == f)
            return true;
    return false;
}

void CheckStack(DremixVal *v, FuncActivation *f, uint64_t pc, uint64_t sp)
{
    if (!f || (f->label && f->label == v->program->syscallLabel))
        return;
    // The start-up's stack is what it chose and what the command line took.
    if (f == v->root && v->startUpRoot)
        return;
    CallGraphAnalyzer *a = v->program->analyzer;
    const uint64_t base = f->initSP;
    // longjmp moves the stack back up to setjmp's caller, which it returns to.
    const bool longjmp = f->label && f->label == v->program->longjmpLabel;
    // A context begun in the middle of its function began below that
    // function's frame: where the frame began is not known.
    const bool unknownBase = f == v->root && v->beganInside;
    // A handler on the stack of the code it interrupted pushes and pops
    // there what it saves of that code, no frame of its own.
    if (OnInterruptedStack(v, f))
        return;
    if (sp > base && !longjmp && !unknownBase && !v->program->deallocated.count(f->initPC)) {
        // The function running may be switching stacks: it is said at its
        // next call or return, unless that lands in an outer frame.
        if (f == v->current) {
            if (!v->deallocation.pending)
                v->deallocation = {1, uint8_t(v->program->switcherStarts.count(LabelStart(f->label))), f->initPC, pc,
                                   f->name};
        } else {
            ReportDeallocation(v, f->initPC, f->name, pc);
        }
    }
    if (f->stackLimit != kAllOnes && sp < f->stackLimit) {
        if (f->branchHelper) {
            if (int64_t(base - sp) > f->helperUse)
                f->helperUse = int64_t(base - sp);
        } else if (v->program->grewBeyondMax.insert(f->initPC).second) {
            a->Error(false, "stack grew beyond maxStack value %d for %s at 0x%llx\n", (int32_t)f->stackNeed,
                     f->name, (unsigned long long)pc);
        }
    }
}

// The stack given for the current level's entry (SetHeldLimit), said once
// for the task or handler it begins.
void CheckHeldLimit(DremixVal *v, uint64_t pc, uint64_t sp)
{
    const Level &level = v->levels.back();
    if (level.heldLimit == kAllOnes || sp >= level.heldLimit || level.away)
        return;
    const FuncActivation *entry = level.handler ? level.handler : v->root;
    if (!v->program->heldSaid.insert(entry->label).second)
        return;
    CallGraphAnalyzer *a = v->program->analyzer;
    if (level.handler)
        a->Error(false, "stack of %s handler %s grew beyond its maxstack value %llu in %s at 0x%llx\n",
                 ExceptionName(level.kind), entry->name, (unsigned long long)level.heldSize, v->current->name,
                 (unsigned long long)pc);
    else
        a->Error(false, "stack of task %s grew beyond its maxstack value %llu in %s at 0x%llx\n", entry->name,
                 (unsigned long long)level.heldSize, v->current->name, (unsigned long long)pc);
}

// The worst case of the current level: the program's from its entry, or an
// exception handler's from where it began; and the stack given for it.
void CheckProgramLimit(DremixVal *v, uint64_t pc, uint64_t sp)
{
    CheckHeldLimit(v, pc, sp);
    const Level &level = v->levels.back();
    if (level.programLimit == kAllOnes || sp >= level.programLimit)
        return;
    CallGraphAnalyzer *a = v->program->analyzer;
    // The worst case holds only while every function on the stack keeps to
    // what it was computed from: a frame it could not bound, or a recursion
    // past its bound (reported at its call, or known to the library), is
    // the cause, and has been said.
    if (level.unboundedOnStack > 0 || level.labelsPastBound > 0)
        return;
    const void *worstCase = level.handler ? static_cast<const void *>(level.handler->label) : nullptr;
    if (!v->program->grewBeyondProgram.insert({worstCase, v->current->initPC}).second)
        return;
    if (level.handler)
        a->Error(false, "stack grew beyond max expected value for %s handler %s in %s at 0x%llx\n",
                 ExceptionName(level.kind), level.handler->name, v->current->name, (unsigned long long)pc);
    else
        a->Error(false, "stack grew beyond max expected value for program in %s at 0x%llx\n", v->current->name,
                 (unsigned long long)pc);
    // The program's unbounded recursions may explain its worst case passed;
    // a handler's, computed from its own callees, is no program's.
    if (!level.handler && !v->clusterReported)
        v->clusterReported = ExplainProgramLimit(v, sp);
}

uint32_t prologueErrors = 0;

void PrologueValError(PrologueValidator *pv, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const bool shown = StackUseReport(&prologueErrors, format, args);
    va_end(args);
    if (!shown)
        return;
    CallGraphAnalyzer *a = pv->owner->program->analyzer;
    for (size_t i = pv->stack.size(); i-- > 0;) {
        const PrologueFrame &f = pv->stack[i];
        uint64_t at = f.start;
        ST_LinkLabel *label = a->FunctionLabelAtAdr(&at, 1);
        gen_warning("Level %d: %30s (0x%llx..0x%llx) sp: 0x%llx", (int32_t)i, UseName(label),
                    (unsigned long long)f.start, (unsigned long long)f.end, (unsigned long long)f.sp);
    }
}

const AddressRange *RangeHolding(const std::vector<AddressRange> &set, uint64_t pc)
{
    for (const AddressRange &r : set)
        if (pc >= r.low && pc < r.high)
            return &r;
    return nullptr;
}

std::string Hex16(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "0x%016llx", (unsigned long long)v);
    return b;
}

// The patch entry at pc: 1 entry site (its exit address, 0 when none
// follows), 2 exit site, 0 not in the table.
int32_t PrologueValFindExit(const PatchTable *table, uint64_t pc, uint64_t *exit)
{
    const PatchEntry *e = PatchTableFind(table, pc);
    *exit = 0;
    if (!e || (e->kind != 1 && e->kind != 2))
        return 0;
    if (e->kind == 2)
        return 2;
    for (const PatchEntry *n = PatchTableNext(table, e); n; n = PatchTableNext(table, n)) {
        if (n->kind == 2) {
            *exit = n->start;
            break;
        }
        if (n->kind == 1)
            break;
    }
    return 1;
}

void PrologueValidatorCheck(PrologueValidator *pv, uint64_t pc, uint64_t sp, uint64_t value)
{
    DremixVal *v = pv->owner;
    DremixValProgram *p = v->program;
    CallGraphAnalyzer *a = p->analyzer;
    ++pv->instructions;
    // Longjmp recovery: the frame the target lands in becomes the top.
    if (pv->longjmp && !(pc >= pv->longjmp->low && pc < pv->longjmp->high)) {
        pv->longjmp = nullptr;
        size_t i = pv->stack.size();
        bool found = false;
        while (i-- > 0) {
            const PrologueFrame &f = pv->stack[i];
            const bool holds = f.start <= pc && pc < f.end;
            if (f.sp > sp || (f.sp == sp && holds)) {
                while (i > 0 && pv->stack[i - 1].start <= pc && pc < pv->stack[i - 1].end &&
                       (a->machine != 3 || pv->stack[i - 1].sp == f.sp))
                    --i;
                found = true;
                break;
            }
        }
        if (!found && !pv->stack.empty()) {
            PrologueValError(pv, "Returned from longjmp() to pc: 0x%llx sp: 0x%llx and could not find stack fit",
                             (unsigned long long)pc, (unsigned long long)sp);
        } else if (found) {
            pv->stack.resize(i + 1);
            const PrologueFrame &top = pv->stack[i];
            if (top.fromLabel && !(top.start <= pc && pc < top.end)) {
                for (const PrologueFrame &f : pv->stack)
                    if (f.fromLabel && f.start != top.start && f.start <= pc && pc < f.end) {
                        PrologueValError(pv,
                                         "Returned from longjmp() to pc: 0x%llx sp: 0x%llx and was not within "
                                         "expected bounds of 0x%llx and 0x%llx",
                                         (unsigned long long)pc, (unsigned long long)sp,
                                         (unsigned long long)top.start, (unsigned long long)top.end);
                        break;
                    }
            }
        }
    }
    for (const AddressRange &r : p->longjmpRanges)
        if (pc < r.high && r.high - pc <= 12 && pc >= r.low)
            pv->longjmp = &r;
    const bool space0 = p->identifier == 0;
    const AddressRange *logging = RangeHolding(p->loggingRanges, pc);
    if (logging && pc == logging->low)
        pv->stored = value;
    if (logging && pc == logging->high - 4)
        LogEvent(("FEE : " + Hex16(pv->callSite) + ", " + Hex16(pv->stored)).c_str());
    const AddressRange *allocation = RangeHolding(p->allocationRanges, pc);
    uint8_t nowAllocation = 0;
    if (allocation) {
        if (space0) {
            if (pc == allocation->low) {
                uint64_t arg = 0;
                DremixValGetArg(0, &arg);
                char line[96];
                std::snprintf(line, sizeof line, "ZEP [0x%x] : 0x%llx, 0x%llx", (uint32_t)arg,
                              (unsigned long long)pv->lastPC, (unsigned long long)value);
                LogEvent(line);
            }
        } else {
            nowAllocation = 1;
            if (pc == allocation->low) {
                pv->stored = value;
                uint64_t arg = 0;
                DremixValGetArg(0, &arg);
                pv->eventId = (uint32_t)arg;
            }
            if (pc == allocation->high - 4) {
                char line[96];
                std::snprintf(line, sizeof line, "ZEP [0x%x] : 0x%llx, 0x%llx", pv->eventId,
                              (unsigned long long)pv->callSite, (unsigned long long)pv->stored);
                LogEvent(line);
                pv->stored = 0;
                pv->eventId = 0;
            }
        }
    }
    const uint8_t nowLogging = logging != nullptr;
    const uint64_t site = pv->lastPC;
    if (!space0) {
        if ((nowLogging && !pv->inLogging) || (nowAllocation && !pv->inAllocation))
            pv->callSite = pv->lastPC;
        else if ((!nowLogging && pv->inLogging) || (!nowAllocation && pv->inAllocation))
            pv->callSite = 0;
    } else if (nowLogging && !pv->inLogging) {
        pv->callSite = pv->lastPC;
    }
    uint64_t at = pc;
    ST_LinkLabel *here = a->FunctionLabelAtAdr(&at, 1);
    if (!(here && a->IsLinkerStub(here))) {
        pv->lastPC = pc;
        pv->lastSP = sp;
    }
    if (nowLogging && !pv->inLogging) {
        uint64_t exit = 0;
        const int32_t found = p->patchTable ? PrologueValFindExit(p->patchTable, site, &exit) : 0;
        if (!found) {
            PrologueValError(pv, "FEE PC 0x%llX logged that is not in .qvpepatch", (unsigned long long)site);
        } else {
            uint64_t lookup = found == 2 ? site - 1 : site;
            ST_LinkLabel *label = a->FunctionLabelAtAdr(&lookup, 1);
            const bool cf = label && StartsWith(UseName(label), "..qvx.cf.");
            PrologueFrame frame{site, cf ? 0 : exit, pv->lastSP, 0};
            if (label && !cf) {
                frame.start = LabelStart(label);
                frame.end = frame.start + uint64_t(label->size);
                frame.fromLabel = 1;
            }
            if (found == 1) {
                frame.sp = sp;
                pv->stack.push_back(frame);
            } else if (pv->stack.empty()) {
                PrologueValError(pv, "PrologueVal: 0x%llX: exit from depth 0", (unsigned long long)site);
            } else {
                const PrologueFrame &top = pv->stack.back();
                if (top.fromLabel != frame.fromLabel)
                    PrologueValError(pv, "Got bounds mismatch (%d/%d) for entry at 0x%llX and exit at 0x%llX",
                                     top.fromLabel, frame.fromLabel, (unsigned long long)top.start,
                                     (unsigned long long)site);
                if (frame.fromLabel && (frame.start != top.start || frame.end != top.end))
                    PrologueValError(pv, "PrologueVal: exit at 0x%llX is not at the top of stack",
                                     (unsigned long long)site);
                pv->stack.pop_back();
            }
        }
    }
    pv->inLogging = nowLogging;
    pv->inAllocation = nowAllocation;
}

// What the step followed last ran (which a stack pointer changed at the
// next step is judged by), and the lowest stack pointer its level's code
// has used: the stack the level's code uses, not another mode's, as the
// mode-stack set-up shows them one after another; where its handler runs
// on the stack of the code it interrupted, that code's.
void KeepRan(DremixVal *v, const StepAt &at, bool thumb)
{
    if (v->program->system->outOfMemory || v->program->system->stopped)
        return;
    v->ran = {at.address, at.size, thumb, at.sp};
    const size_t levels = v->levels.size();
    Level &level = v->levels[levels > 1 && v->levels.back().away ? levels - 2 : levels - 1];
    if (at.sp < level.lowestSP && !v->transit.on && !v->visit.on && !v->current->stackSetUp)
        level.lowestSP = at.sp;
}

void CheckInstruction(DremixVal *v, uint64_t pc, uint64_t sp, uint64_t value, int32_t size)
{
    followedNone = false;
    DremixValProgram *p = v->program;
    SystemVal *s = p->system;
    const uint64_t address = Cut(pc);
    pc = address - p->loadOffset;
    if (s->prologueval && v->prologue)
        PrologueValidatorCheck(v->prologue, pc, sp, value);
    if (s->safeaddrval && v->safeAddr)
        SafeAddrValStep(v->safeAddr, pc, sp, value, size);
    if (!s->checks || s->outOfMemory || s->stopped)
        return;
    const bool thumb = dremixval_host.thumb_state && dremixval_host.thumb_state();
    const StepAt at{address, pc, sp, size};
    lastStepAddress = address;
    const Decision d = DecideTransfer(v, at);
    ++stepsDecided;
    v = FollowDecision(v, d, at);
    // Only a step that made no transfer but a call or a return may be
    // repeated untold: a switch or an exception's transfer leaves the next
    // step something to settle.
    followedNone = followedNone && FollowsQuietly(d.kind);
    KeepRan(v, at, thumb);
}

// The step after one that did nothing but move the running function's
// stack from itself (a push or a pop, SP plus or minus an amount), where
// it may run untold but for the stack pointer: the full look would find
// no transfer (nothing but a plain branch noted, in the function's code
// past its first instruction) and keep the stack as the function's (no
// handler's, no change of mode, nothing set outright: DecideStackStep),
// so it is followed as that look follows it, its decision known (no
// transfer, in the function's own code): the stack checked at the new
// stack pointer, from which untold steps go on. False, changing nothing,
// for any other step.
bool FollowOwnStackMove(DremixVal *v, uint64_t address, uint64_t sp, int32_t size, bool thumb)
{
    const Ran &ran = v->ran;
    if (v->levels.size() != 1 || ran.size == 0 || ran.thumb != thumb)
        return false;
    const uint32_t code = CodeAt(ran.address, ran.thumb);
    if (!code || DremixValChangesMode(code, ran.size, ran.thumb) ||
        !DremixValMovesStackFromItself(code, ran.size, ran.thumb))
        return false;
    const StepAt at{address, address - v->program->loadOffset, sp, size};
    lastStepAddress = address;
    Decision none;
    none.label = v->prevLabel;
    FollowCallOrReturn(v, none, at);
    KeepRan(v, at, thumb);
    return true;
}

void QuietOff()
{
    if (quiet.on)
        TellQuiet({});
}

// What a step of the running context at the same stack pointer, in the
// code of the function it runs past its first instruction (or of the one
// it went on in by a plain branch, where the step told last ran), reached in
// sequence or by a plain branch, would change after the step told last:
// nothing but where the program is (DremixValRanQuiet), when that step
// made no transfer (followedNone) and left nothing to settle at the next
// (a branch noted but a plain one, an exception entered or returned from,
// the exception's vector still followed, a stack in transit or visited, a
// stack pointer set outright or given back past an entry, the start-up
// before its first call, the code of a context not followed). In a
// handler, a branch to where the code it interrupted began, at that
// stack pointer, leaves the handler: no step there is quiet.
void UpdateQuiet()
{
    DremixVal *v = dremixVal;
    SystemVal *s = systemVal;
    QuietSteps q;
    if (DremixValQuietWanted() && v && s && followedNone && s->checks && !s->outOfMemory && !s->stopped &&
        !s->prologueval && !s->safeaddrval && (v->branchFlags & ~uint32_t(kBranch)) == 0 && s->entries.empty() &&
        v->unfollowedLevels == 0 && v->levels.back().stage == kHandlerRuns && !v->unchecked && !v->transit.on &&
        !v->visit.on && !v->spSet && !v->deallocation.pending && v->prevLabel &&
        !(v->current == v->root && v->levels.size() == 1 && !v->entryCalled)) {
        DremixValProgram *p = v->program;
        // The code the step told last ran in: the function's own, or that
        // of a function it went on in by a plain branch (FollowCallOrReturn
        // keeps it, LabelAt takes it for the function's own).
        // Not where that code holds the function's own start, a call of
        // it where the graph has it call itself.
        const ST_LinkLabel *code = v->prevLabel;
        const FuncActivation *cur = v->current;
        if (!InExtent(p, code, v->prevPC) && cur->label == v->prevLabel && InExtent(p, cur->goesOnIn, v->prevPC))
            code = cur->goesOnIn;
        const uint64_t start = LabelStart(code), end = ExtentEnd(p, code), own = LabelStart(v->prevLabel);
        const bool holdsOwnStart = code != v->prevLabel && own > start && own < end;
        const FuncActivation *entry =
            v->levels.size() < 2 ? nullptr : v->levels.size() == 2 ? v->root : v->levels[v->levels.size() - 2].handler;
        if (end > start + 1 && !holdsOwnStart && !(entry && entry->initPC > start && entry->initPC < end))
            q = {true, start + p->loadOffset, end + p->loadOffset, v->ran.sp, v->ran.thumb};
    }
    TellQuiet(q);
}

} // namespace dremixval_internal

using namespace dremixval_internal;

// What finding the targets of returns and stack switches has cost since
// the last load, in activations looked at: the tests' measure that it
// does not grow with the depth of the stack.
uint64_t DremixValSearchSteps(void)
{
    return searchSteps;
}

// The steps whose transfer was decided in full since the last load: the
// tests' measure of which steps are followed without deciding.
uint64_t DremixValStepsDecided(void)
{
    return stepsDecided;
}

void DremixValDestroyAll(void)
{
    delete systemVal;
    systemVal = nullptr;
    dremixVal = nullptr;
    disabledDremixVal = nullptr;
    validationDisabled = false;
    followedNone = false;
    QuietOff();
    FreeSpares();
    GiveBackRecordBytes();
}

void DremixValCreate(const char *path, int32_t checks, int32_t debug, int32_t prologueval, uint64_t pc, uint64_t sp,
                     uint64_t syscallAddress, uint64_t loadOffset, const char *sysvalFile, void *safeAddrRecord)
{
    // A load that failed under a debugger may have left a program's
    // validators without one current: they go all the same.
    DremixValDestroyAll();
    errorCount = 0;
    searchSteps = 0;
    stepsDecided = 0;
    systemVal = new SystemVal;
    systemVal->checks = checks != 0;
    systemVal->debug = debug != 0;
    systemVal->prologueval = prologueval != 0;
    systemVal->safeAddrRecord = safeAddrRecord;
    uint32_t word = 0;
    if (safeAddrRecord)
        std::memcpy(&word, safeAddrRecord, sizeof word);
    systemVal->safeaddrval = (word & 1) != 0;
    if (sysvalFile) {
        // Opened as named: "/dev/stdout" or a pipe serves.
        systemVal->eventLog = gen_named_log_fopen(sysvalFile, "w");
        systemVal->eventLogName = sysvalFile;
        if (!systemVal->eventLog)
            gen_fatal(1, "Failed to open %s for -sysval: %s", gen_excerpt(sysvalFile).c_str(), std::strerror(errno));
    }
    DremixValProgram *p = CreateProgram(systemVal, path, 0, syscallAddress, loadOffset);
    // A ROM image booted from its vector table at address 0 starts at
    // whatever its reset vector holds, a symbol there or not: followed
    // from the start-up that the vector leads to.
    uint64_t start = Cut(pc) - loadOffset;
    DremixVal *v = start == 0 && !p->analyzer->FunctionLabelAtAdr(&start, 1)
                       ? CreateUncheckedContext(p, 0, pc, sp)
                       : CreateTaskValidator(p, 0, pc, sp);
    if (v && v->unchecked)
        v->root->name = "<reset vector>";
    Assert(v != nullptr, "val != 0");
    Assert(p->tasks.count(0) == 0, "tmp == 0");
    p->tasks[0] = v;
    dremixVal = v;
}

void DremixValSwitchContext(int32_t task, int32_t space, uint64_t nameAddress, uint32_t nameLength, uint64_t pc,
                            uint64_t sp)
{
    if (!systemVal)
        return;
    const uint64_t spaceId = uint64_t(int64_t(space));
    const uint64_t taskId = uint64_t(int64_t(task));
    DremixValProgram *p = nullptr;
    auto it = systemVal->programs.find(spaceId);
    if (it != systemVal->programs.end()) {
        p = it->second;
    } else if (nameAddress && nameLength && dremixval_host.read_block) {
        // The length comes from the target: a negative one or one beyond
        // the longest path name creates nothing.
        if (int32_t(nameLength) > 0 && nameLength <= kMaxPathLength) {
            std::string name(nameLength, '\0');
            if (dremixval_host.read_block(nameAddress, nameLength, name.data()) != 0) {
                name.resize(std::strlen(name.c_str()));
                if (gen_access(name.c_str(), 0) == 0)
                    p = CreateProgram(systemVal, name.c_str(), spaceId, 0, 0);
            }
        }
    }
    if (p) {
        auto t = p->tasks.find(taskId);
        DremixVal *v = nullptr;
        if (t != p->tasks.end()) {
            v = t->second;
        } else if (pc != 0) {
            // A notice at PC 0 has no function to start from: keep the
            // current validator.
            v = CreateTaskValidator(p, taskId, pc, sp);
            if (v)
                p->tasks[taskId] = v;
        }
        // A task's validator that a switch left runs again: it is no
        // longer kept as a suspended context. While the validation is off
        // it is the one that goes on when it is on again.
        if (v) {
            Unsuspend(p, v);
            (validationDisabled ? disabledDremixVal : dremixVal) = v;
        }
    }
    QuietOff();
    LogEvent("CTX");
}

void DremixValNoteCall(void)
{
    QuietOff();
    if (dremixVal)
        dremixVal->branchFlags |= kCall;
}

void DremixValNoteReturn(void)
{
    QuietOff();
    if (dremixVal)
        dremixVal->branchFlags |= kReturn;
}

void DremixValNoteBranch(void)
{
    if (dremixVal)
        dremixVal->branchFlags |= kBranch;
}

void DremixValNoteReturnDelay(void)
{
    QuietOff();
    if (dremixVal)
        dremixVal->branchFlags |= kDelayedReturn;
}

void DremixValClearBranchFlags(void)
{
    if (dremixVal)
        dremixVal->branchFlags = 0;
}

void DremixValStep(uint64_t pc, uint64_t sp, uint64_t value, int32_t size)
{
    if (!dremixVal)
        return;
    const uint64_t address = Cut(pc);
    if (quiet.on && address > quiet.low && address < quiet.high &&
        (dremixval_host.thumb_state && dremixval_host.thumb_state()) == quiet.thumb) {
        if (sp == quiet.sp) {
            DremixValRanQuiet(address, size, 1);
            return;
        }
        if (FollowOwnStackMove(dremixVal, address, sp, size, quiet.thumb)) {
            UpdateQuiet();
            return;
        }
    }
    CheckInstruction(dremixVal, pc, sp, value, size);
    UpdateQuiet();
}

bool DremixValQuietWanted(void)
{
    return GSWITCH(DremixValQuietSteps) != 0;
}

void DremixValRanQuiet(uint64_t address, int32_t size, uint32_t count)
{
    // They ran while the simulator was let run them untold: whatever came
    // after them (an exception entered) may have ended that since.
    DremixVal *v = dremixVal;
    if (!v || count == 0)
        return;
    // As each of the steps would: it follows no transfer, and the first
    // takes the branch kinds noted before it.
    address = Cut(address);
    lastStepAddress = address;
    v->prevPC = address - v->program->loadOffset;
    v->prevSize = uint32_t(size);
    v->prevBranchFlags = count == 1 ? v->branchFlags : 0;
    v->branchFlags = 0;
    v->lastCall = 0;
    v->lastReturn = 0;
    v->ran.address = address;
    v->ran.size = size;
}

int32_t DremixValQueryState(const char *)
{
    return dremixVal ? 1 : -1;
}

bool DremixValReportedErrors(void)
{
    if (!systemVal)
        return false;
    if (systemVal->stopped)
        return errorCount > 0;
    // A stack pointer left above a function's entry that no stack switch
    // followed counts once the run ends.
    for (auto &program : systemVal->programs) {
        for (auto &task : program.second->tasks) {
            FlushTransit(task.second, false);
            ResolveEveryDeallocation(task.second);
        }
        for (DremixVal *context : program.second->contexts) {
            FlushTransit(context, false);
            ResolveEveryDeallocation(context);
        }
    }
    return errorCount > 0;
}

void DremixValDisable(void)
{
    Assert(disabledDremixVal == nullptr, "disabledDremixVal == 0");
    disabledDremixVal = dremixVal;
    dremixVal = nullptr;
    validationDisabled = true;
    QuietOff();
}

void DremixValEnable(void)
{
    dremixVal = disabledDremixVal;
    disabledDremixVal = nullptr;
    validationDisabled = false;
    followedNone = false;
    QuietOff();
}

void DremixValLastEvent(uint8_t *call, uint8_t *ret)
{
    if (!dremixVal)
        return;
    dremixVal->program->analyzer->InternalCheck(systemVal->checks != 0, 201203222);
    *call = dremixVal->lastCall;
    *ret = dremixVal->lastReturn;
}

bool DremixValPrevLabelRange(uint64_t *low, uint64_t *high)
{
    if (!dremixVal)
        return false;
    dremixVal->program->analyzer->InternalCheck(systemVal->checks != 0, 201203223);
    if (!dremixVal->prevLabel)
        return false;
    *low = LabelStart(dremixVal->prevLabel);
    *high = *low + uint64_t(dremixVal->prevLabel->size);
    return true;
}

void DremixValGetArg(int32_t i, uint64_t *value)
{
    Assert(i <= 2, "i <= 2");
    const uint32_t machine = dremixVal ? dremixVal->program->analyzer->machine : 1;
    if (machine != 1 && machine != 4)
        gen_fatal(1, "getArg() not implemented for this target");
    *value = 0;
    if (dremixval_host.read_register)
        dremixval_host.read_register(machine == 4 ? i + 3 : i, value);
}
