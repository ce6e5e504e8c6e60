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
int32_t errorCount = 0;
// Activations looked at to find where a return or a stack switch goes,
// since the last load (DremixValSearchSteps).
uint64_t searchSteps = 0;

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

// libgcc's switch helpers of Thumb code without table branches
// (__gnu_thumb1_case_uqi and its kin): the caller's BL is followed by a
// table of cases, and the helper returns to the case the index chooses.
bool IsSwitchHelper(uint32_t machine, const char *name)
{
    return machine == 1 && name && StartsWith(name, "__gnu_thumb1_case_");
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

void FreeChain(FuncActivation *a)
{
    while (a) {
        FuncActivation *next = a->child;
        delete a;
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
            if (list.empty())
                v->returnsTo.erase(it);
        }
    }
    f->expectedReturn = address;
    if (address)
        v->returnsTo[address].push_back(f);
}

// Frees the activations from a on, which leave the stack.
void ReleaseChain(DremixVal *v, FuncActivation *a)
{
    while (a) {
        FuncActivation *next = a->child;
        SetExpectedReturn(v, a, 0);
        Level &level = v->levels[a->level];
        if (a->unboundedFrame && level.unboundedOnStack > 0)
            --level.unboundedOnStack;
        delete a;
        a = next;
    }
}

DremixVal::~DremixVal()
{
    delete prologue;
    SafeAddrValDestroy(safeAddr);
    FreeChain(root);
    delete byName;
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

// Where a label's code ends (see DremixValProgram::extentEnds).
uint64_t ExtentEnd(DremixValProgram *p, const ST_LinkLabel *label)
{
    if (label == p->lastExtent)
        return p->lastExtentEnd;
    auto known = p->extentEnds.find(label);
    uint64_t end;
    if (known != p->extentEnds.end()) {
        end = known->second;
    } else {
        const uint64_t start = LabelStart(label);
        end = start + LabelSize(label);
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
    }
    p->lastExtent = label;
    p->lastExtentEnd = end;
    return end;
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
    auto *f = new FuncActivation;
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
        f->stackSetUp = DremixValIsStackSetUp(v->program->analyzer->machine, f->name.c_str());
    }
    // A branch helper needs no stack of its own: whatever it pushes is
    // helper use, charged to its caller.
    f->stackLimit = f->stackNeed == kAllOnes ? kAllOnes : LimitBelow(sp, f->stackNeed);
    if (f->unboundedFrame)
        ++v->levels.back().unboundedOnStack;
    return f;
}

DremixVal *CreateTaskValidator(DremixValProgram *p, uint64_t task, uint64_t pc, uint64_t sp)
{
    Assert(systemVal != nullptr, "systemVal != 0");
    CallGraphAnalyzer *a = p->analyzer;
    auto *v = new DremixVal;
    v->program = p;
    v->task = task;
    v->levels.emplace_back();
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
    else if (p->system->checks)
        a->Error(true, "couldn't find maxSPFromRoot, root = %s (0x%llx)\n", UseName(label),
                 (unsigned long long)start);
    if (p->system->checks) {
        v->byName = new std::vector<STX_CallNode *>;
        for (auto *n = a->nodes.first(); n != a->nodes.end(); n = n->next)
            if (n->value->value.isByName())
                v->byName->push_back(n->value);
    }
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
ST_LinkLabel *FunctionAt(DremixValProgram *p, uint64_t pc)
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

bool SelfArc(CallGraphAnalyzer *a, ST_LinkLabel *label)
{
    STX_CallNode *n = label ? a->NodeOfLabel(label) : nullptr;
    return n && n->hasSuccessor(n);
}

FuncActivation *FindReturnFrame(DremixVal *v, uint64_t pc)
{
    CallGraphAnalyzer *a = v->program->analyzer;
    if (!v->current)
        return nullptr;
    if (v->program->longjmpLabel && v->current->label == v->program->longjmpLabel) {
        uint64_t at = pc;
        ST_LinkLabel *target = a->FunctionLabelAtAdr(&at, 1);
        const std::map<ST_LinkLabel *, int32_t> &instances = v->levels.back().instances;
        auto it = instances.find(target);
        if (target && it != instances.end() && it->second > 1)
            a->Error(false, "longjmp to function %s (0x%llx) with multiple instances\n", UseName(target),
                     (unsigned long long)pc);
        for (FuncActivation *f = v->current->parent; f && f->level == v->current->level; f = f->parent) {
            ++searchSteps;
            if (f->label == target)
                return f;
        }
        return nullptr;
    }
    // The innermost activation but the current one that expects a return
    // to pc, in the current level: the code an exception interrupted
    // resumes only by the exception's return.
    auto it = v->returnsTo.find(pc);
    if (it == v->returnsTo.end())
        return nullptr;
    for (auto f = it->second.rbegin(); f != it->second.rend(); ++f) {
        ++searchSteps;
        if ((*f)->level != v->current->level)
            return nullptr;
        if (*f != v->current)
            return *f;
    }
    return nullptr;
}

void PopChild(DremixVal *v, FuncActivation *f, uint64_t sp)
{
    FuncActivation *c = f->child;
    if (!c)
        return;
    if (c->checking && (c->branchHelper || c->ifccHelper)) {
        CallGraphAnalyzer *a = v->program->analyzer;
        const bool helper = f->branchHelper || (f->ifccHelper && !f->ifccError) || f->picHelper;
        if (!helper && c->helperUse > int64_t(f->helperAllowance))
            a->Error(true, "branch helper used more stack than caller expects\nchild: %s, initPC 0x%x\n"
                           "expected return addr: 0x%x\n",
                     c->name.c_str(), (uint32_t)c->initPC, (uint32_t)f->expectedReturn);
        if (helper && c->helperUse > f->helperUse)
            f->helperUse = c->helperUse;
        if (sp != kAllOnes && c->initSP != sp)
            a->Error(true, "branch helper has unexpected effect on stack pointer\nchild: %s, initPC 0x%x\n"
                           "expected return addr: 0x%x\n",
                     c->name.c_str(), (uint32_t)c->initPC, (uint32_t)f->expectedReturn);
    }
    ReleaseChain(v, c);
    f->child = nullptr;
    SetExpectedReturn(v, f, 0);
}

bool ReachesByName(STX_CallNode *from, STX_CallNode *callee)
{
    for (auto *s = from->successors.first(); s != from->successors.end(); s = s->next) {
        STX_CallNode *n = s->key;
        if (n == callee)
            return true;
        if (n->value.isByName() && n->mark == 0) {
            n->mark = 1;
            if (ReachesByName(n, callee))
                return true;
        }
    }
    return false;
}

bool HasArc(DremixVal *v, STX_CallNode *caller, STX_CallNode *callee)
{
    if (!caller || !callee)
        return false;
    if (caller->hasSuccessor(callee))
        return true;
    if (v->byName)
        for (STX_CallNode *n : *v->byName)
            n->mark = 0;
    return ReachesByName(caller, callee);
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
    }
    move(v->levels.back().programLimit);
}

// The instances of f's function that its bound allows on the stack at once
// (one without a bound).
uint32_t InstanceLimit(const FuncActivation *f)
{
    return f->instanceBound == ~0u || f->instanceBound < 1 ? 1 : f->instanceBound;
}

// More instances of f's function on the stack than its bound allows (any
// second one without a bound): reported at the call.
bool PastInstanceBound(const DremixVal *v, const FuncActivation *f)
{
    const std::map<ST_LinkLabel *, int32_t> &instances = v->levels[f->level].instances;
    auto it = instances.find(f->label);
    return it != instances.end() && it->second > 0 && uint32_t(it->second) > InstanceLimit(f);
}

void ReportDeallocation(DremixVal *v, uint64_t initPC, const std::string &name, uint64_t pc)
{
    if (v->deallocated.insert(initPC).second)
        v->program->analyzer->Error(false, "stack deallocated past initial sp val for %s at 0x%llx\n", name.c_str(),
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
    if (sp > base && !longjmp && !v->deallocated.count(f->initPC)) {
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
        } else if (v->grewBeyondMax.insert(f->initPC).second) {
            a->Error(false, "stack grew beyond maxStack value %d for %s at 0x%llx\n", (int32_t)f->stackNeed,
                     f->name.c_str(), (unsigned long long)pc);
        }
    }
}

// The worst case of the current level: the program's from its entry, or an
// exception handler's from where it began.
void CheckProgramLimit(DremixVal *v, uint64_t pc, uint64_t sp)
{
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
    if (!v->grewBeyondProgram.insert(v->current->initPC).second)
        return;
    if (level.handler)
        a->Error(false, "stack grew beyond max expected value for %s handler %s in %s at 0x%llx\n",
                 ExceptionName(level.kind), level.handler->name.c_str(), v->current->name.c_str(),
                 (unsigned long long)pc);
    else
        a->Error(false, "stack grew beyond max expected value for program in %s at 0x%llx\n",
                 v->current->name.c_str(), (unsigned long long)pc);
    // The program's unbounded recursions may explain its worst case passed;
    // a handler's, computed from its own callees, is no program's.
    if (!level.handler && !v->clusterReported) {
        v->clusterReported = 1;
        if (a->unboundedClusters != 0) {
            a->Print("Probably due to the following unbounded recursive cluster%s:\n\n",
                     a->unboundedClusters > 1 ? "s" : "");
            for (RecursiveCluster *c = a->clustersHead; c; c = c->next)
                if (c->unbounded)
                    a->PrintCluster(c);
        }
    }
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

// The kinds of control transfer the validator follows, each decided in one
// place that every instruction set shares: calls, calls through a pointer,
// returns and stack switches by the rules of FollowTransfer over the
// branch kinds the instruction noted, an exception entry by the core's
// hook and the vector it leads through (FollowVector), an exception return
// by the core's hook (ReturnFromException).
enum class Transfer : uint8_t {
    kNone,             // the running function goes on
    kCall,
    kPointerCall,      // a call that reaches a branch through a register
    kReturn,
    kStackSwitch,      // a transfer back up into an outer frame (longjmp, the unwinder)
    kExceptionEntry,   // the handler that the vector leads to begins
    kExceptionReturn,  // the interrupted context, or another suspended one, resumes
};

// The instruction the processor runs at address, as the simulator reads it
// (0: none).
uint32_t CodeAt(uint64_t address, bool thumb)
{
    return dremixval_host.read_code ? dremixval_host.read_code(address, thumb) : 0;
}

// Whether the instruction of the given size at address (where the
// processor runs it) is a branch through a register below SP, "bx rN" or
// "mov pc, rN". A call that reaches one in place of a function calls
// through the pointer in rN: ARMv4T has no BLX to a register, and gcc's
// Thumb code for it calls a pointer by a BL to a "bx rN" that it places
// after the function or as its last instruction.
bool IsPointerCallStub(uint64_t address, int32_t size)
{
    if (!dremixval_host.read_code || (size != 2 && size != 4))
        return false;
    const bool thumb = size == 2 || (dremixval_host.thumb_state && dremixval_host.thumb_state());
    return DremixValBranchesThroughRegister(CodeAt(address, thumb), size, thumb);
}

// The frame that a transfer to pc with the stack pointer at sp lands in
// when it switches the stack back up into an outer frame, as longjmp does
// and the exception unwinder landing in the frame that catches: with sp
// above where the current function began, the innermost other activation
// of the current level whose code holds pc (not at a function's start) and
// whose frame holds sp. Frames below sp are passed on the way, and the
// search ends at the first one that holds sp strictly. A frame that began
// at sp has pushed nothing there yet: the frame that called it with the
// stack pointer at sp lands first, where its code holds pc too (the outer
// instance of a recursion catching what the inner one threw); the
// innermost that began at sp lands where that one does not. Null when
// there is none.
FuncActivation *LandingFrame(DremixVal *v, uint64_t pc, uint64_t sp)
{
    const FuncActivation *cur = v->current;
    if (sp <= cur->initSP || v->program->functionStarts.count(pc))
        return nullptr;
    FuncActivation *beganAtSp = nullptr;
    for (FuncActivation *f = cur->parent; f && f->level == cur->level; f = f->parent) {
        ++searchSteps;
        if (f->initSP < sp)
            continue;
        const bool holds = InCode(v->program, f, pc);
        if (f->initSP > sp)
            return holds ? f : beganAtSp;
        if (holds && !beganAtSp)
            beganAtSp = f;
    }
    return beganAtSp;
}

// Until the task's entry has called anything, a stack pointer it sets
// outright (a start-up of the program's own loading its stack's top,
// after a change of mode too; newlib's moving to the stack base that
// semihosting reports) is where the task's stack begins: the entry's frame
// and the program's worst case count from it.
void SetEntryStack(DremixVal *v, uint64_t sp)
{
    FuncActivation *root = v->root;
    root->initSP = sp;
    if (root->stackNeed != kAllOnes)
        root->stackLimit = LimitBelow(sp, root->stackNeed);
    const FunctionStackInfo *info = root->node ? InfoOf(root->node) : nullptr;
    if (info && info->maxStack >= 0)
        v->levels[0].programLimit = LimitBelow(sp, uint64_t(info->maxStack));
}

// A stack pointer that the instruction run last changed, where it may
// begin a stack: before the entry's first call, one it set outright is the
// task's initial one, and what it pushes or subtracts is its frame. In an
// exception handler, a change of mode (to push on the interrupted stack)
// or a stack pointer set outright out of the running function's frame (a
// scheduler's stack switch) takes the level's frames along: they go on
// from where it switched. Without the code to read, the entry's stack
// pointer out of its frame is taken to be set outright, a handler's not.
void FollowStackPointer(DremixVal *v, uint64_t sp)
{
    const Ran &ran = v->ran;
    if (sp == ran.sp || ran.size == 0)
        return;
    const bool entry = v->levels.size() == 1 && !v->entryCalled && v->current == v->root;
    if (!entry && v->levels.size() == 1)
        return;
    const FuncActivation *cur = v->current;
    const bool outsideFrame = sp > cur->initSP || (cur->stackLimit != kAllOnes && sp < cur->stackLimit);
    const uint32_t code = CodeAt(ran.address, ran.thumb);
    const bool outright = code ? !DremixValMovesStackFromItself(code, ran.size, ran.thumb) : entry && outsideFrame;
    if (entry) {
        if (outright)
            SetEntryStack(v, sp);
    } else if ((code && DremixValChangesMode(code, ran.size, ran.thumb)) || (outright && outsideFrame)) {
        MoveStack(v, int64_t(sp - ran.sp));
    }
}

// Calls, calls through a pointer, returns and stack switches
// (Transfer::kCall ... kStackSwitch): the rules below, in order, decide
// which the instruction that ran last made, from the branch kinds it noted
// and where the program goes on; then the stacks are checked.
void FollowTransfer(DremixVal *v, uint64_t address, uint64_t pc, uint64_t sp, int32_t size)
{
    DremixValProgram *p = v->program;
    SystemVal *s = p->system;
    CallGraphAnalyzer *a = p->analyzer;
    const uint32_t machine = a->machine;
    FollowStackPointer(v, sp);
    ST_LinkLabel *label = LabelAt(v, pc);
    FuncActivation *cur = v->current;
    a->InternalCheck(cur->label == v->prevLabel || cur->branchHelper || cur->ifccHelper, 20111202);
    Transfer kind = Transfer::kNone;
    FuncActivation *target = nullptr;
    bool toParent = false;
    // a. leaving an indirect-branch helper
    if (DremixValIsIndirectBranchHelper(machine, v->prevLabel)) {
        a->InternalCheck(cur->branchHelper && cur->parent, 20180315);
        if (label == v->prevLabel) {
            kind = Transfer::kNone;
        } else if (p->syscallLabel && cur->parent->label == p->syscallLabel) {
            a->InternalCheck(cur->helperUse != 0, 20180315);
            v->current = cur->parent;
            PopChild(v, v->current, sp);
            kind = Transfer::kReturn;
            target = FindReturnFrame(v, pc);
        } else if (!label || label != cur->parent->label) {
            kind = Transfer::kCall;
        } else if (pc == LabelStart(label) && SelfArc(a, label)) {
            kind = Transfer::kCall;
        } else {
            kind = Transfer::kReturn;
            toParent = true;
        }
    } else if ((v->branchFlags & kReturn) && FindReturnFrame(v, pc)) {  // b.
        kind = Transfer::kReturn;
    } else if ((v->branchFlags & (kCall | kReturn)) == kReturn && cur->parent && cur->parent->expectedReturn &&
               IsSwitchHelper(machine, cur->name.c_str()) && InCode(p, cur->parent, pc)) {
        // A switch helper returns into its caller's code past the call, to
        // the case that the table after the call chooses.
        kind = Transfer::kReturn;
        toParent = true;
    } else if ((v->branchFlags & kDelayedReturn) && (v->prevBranchFlags & kReturn) && FindReturnFrame(v, pc)) {
        kind = Transfer::kReturn;
    } else if (machine == 1 && (v->branchFlags & (kCall | kReturn)) == kCall && !p->functionStarts.count(pc) &&
               IsPointerCallStub(address, size)) {
        // A call that reaches a branch through a register, in its caller's
        // code or in no function's, calls through the pointer there.
        kind = Transfer::kPointerCall;
        label = nullptr;
    } else if (label == v->prevLabel) {  // c.
        const bool callFlag = machine != 3 || (v->branchFlags & kCall);
        kind = label && pc == LabelStart(label) && SelfArc(a, label) && callFlag ? Transfer::kCall : Transfer::kNone;
    } else if ((v->branchFlags & (kCall | kReturn | kBranch)) && (target = LandingFrame(v, pc, sp)) != nullptr) {
        // A stack switch back into an outer frame returns to it.
        kind = Transfer::kStackSwitch;
    } else if (p->syscallLabel && v->prevLabel == p->syscallLabel) {  // d.
        kind = DremixValIsIndirectBranchHelper(machine, label) ? Transfer::kCall : Transfer::kReturn;
    } else if (machine == 5 && v->prevLabel &&
               (v->prevLabel == p->setjmpLabel || v->prevLabel == p->longjmpLabel)) {
        kind = Transfer::kReturn;
    } else if (machine == 1 && label && pc != LabelStart(label) &&
               (v->branchFlags & (kCall | kReturn | kBranch)) == kBranch && cur->label == v->prevLabel &&
               !cur->branchHelper && !cur->ifccHelper) {
        // A plain branch into another function's code, neither a call nor a
        // return: the function goes on there as in code of its own.
        cur->goesOnIn = label;
        label = cur->label;
        kind = Transfer::kNone;
    } else if (label && DremixValIsSaveRestoreHelper(machine, UseName(label))) {  // e.
        if (v->current->branchHelper) {
            FuncActivation *parent = v->current->parent;
            a->InternalCheck(parent != nullptr, 201201013);
            PopChild(v, parent, kAllOnes);
            v->current = parent;
        }
        a->InternalCheck(v->current->label != nullptr, 20120103);
        label = v->current->label;
        kind = Transfer::kNone;
    } else if ((cur->branchHelper || (cur->ifccHelper && !cur->ifccError)) && cur->parent &&
               label == cur->parent->label) {  // f.
        if (label && pc == LabelStart(label) && (SelfArc(a, label) || cur->pointerCall)) {
            kind = Transfer::kCall;
        } else {
            kind = Transfer::kReturn;
            toParent = true;
        }
    } else if (p->dtrace && machine == 3 && cur->stackNeed == 0 && !cur->branchHelper && cur->parent) {  // g.
        const bool parentLabel = label == cur->parent->label ||
                                 (cur->parent->branchHelper && cur->parent->parent &&
                                  label == cur->parent->parent->label);
        if (!parentLabel) {
            kind = Transfer::kCall;
        } else {
            STX_CallNode *from = cur->label ? a->NodeOfLabel(cur->label) : nullptr;
            STX_CallNode *to = label ? a->NodeOfLabel(label) : nullptr;
            kind = label && pc == LabelStart(label) && from && from->hasSuccessor(to) ? Transfer::kCall
                                                                                      : Transfer::kReturn;
        }
    } else {  // h.
        kind = Transfer::kCall;
    }

    Level &level = v->levels.back();
    bool landed = kind == Transfer::kStackSwitch;
    FuncActivation *callee = nullptr;
    if (kind == Transfer::kReturn || kind == Transfer::kStackSwitch) {
        if (!target)
            target = toParent ? v->current->parent : FindReturnFrame(v, pc);
        // The code an exception interrupted resumes only by its return.
        if (target && target->level != v->current->level)
            target = nullptr;
        if (!target) {
            a->Error(false, "unable to find parent for return: before addr 0x%llx, after addr 0x%llx\n",
                     (unsigned long long)v->prevPC, (unsigned long long)pc);
            return;
        }
        uint64_t setUpEntrySP = kAllOnes, calledFromSP = kAllOnes;
        uint32_t poppedFunctions = 0;
        while (v->current != target) {
            FuncActivation *popped = v->current;
            if (popped->stackSetUp)
                setUpEntrySP = popped->initSP;
            calledFromSP = popped->initSP;
            v->current = popped->parent;
            if (!popped->branchHelper && !popped->ifccHelper) {
                ++poppedFunctions;
                a->InternalCheck(popped->label != nullptr, 20111202);
                int32_t &count = level.instances[popped->label];
                if (count > 0 && uint32_t(count) == InstanceLimit(popped) + 1 && level.labelsPastBound > 0)
                    --level.labelsPastBound;
                --count;
                a->InternalCheck(count >= 0, 20111117);
            }
            PopChild(v, v->current, kAllOnes);
        }
        // A return past callers with the stack pointer where the frame
        // returned to made its call is a stack switch too, wherever it lands
        // (the unwinder lands in a catching frame just past a call that
        // never returns); one that leaves the stack pointer above that has
        // given back stack it never had.
        if (poppedFunctions > 1 && sp <= calledFromSP)
            landed = true;
        // Back from the mode-stack set-up, the caller's stack has moved below
        // the other modes' stacks: the program goes on from there.
        if (setUpEntrySP != kAllOnes)
            MoveStack(v, int64_t(sp - setUpEntrySP));
        // The code returned to is the caller's, whichever label holding it
        // the look-up chose.
        if (InCode(p, v->current, pc))
            label = v->current->label;
        if (s->debug)
            DumpCallStack(v, "ret", v->prevPC, pc);
    } else if (kind == Transfer::kCall || kind == Transfer::kPointerCall) {
        STX_CallNode *node = nullptr;
        bool branchHelper = false, ifcc = false, pic = false;
        if (label) {
            node = a->NodeOfLabel(label);
            if (!node) {
                a->Error(false, "couldn't find node for %s\n", UseName(label));
                return;
            }
            const char *name = UseName(label);
            if (a->IsLinkerStub(label)) {
                const FunctionStackInfo *info = InfoOf(node);
                a->InternalCheck((!info || info->frameSize == 0) && node->successors.empty(), 20111202);
                branchHelper = true;
            } else if (DremixValIsIfccHelper(machine, name)) {
                ifcc = true;
            } else if (DremixValIsPicHelper(machine, name)) {
                pic = true;
            }
        } else {
            branchHelper = true;
        }
        FuncActivation *caller = v->current;
        if (!caller->branchHelper &&
            !(caller->ifccHelper && !branchHelper && !ifcc && !HasArc(v, caller->node, node))) {
            const uint64_t era = v->prevPC + v->prevSize;
            if (InExtent(p, v->prevLabel, era) || (caller->label == v->prevLabel && InCode(p, caller, era)))
                SetExpectedReturn(v, caller, era);
            if (caller->ifccHelper && branchHelper && sp != caller->initSP)
                caller->ifccError = 1;
        } else if (caller->branchHelper && sp != caller->initSP) {
            a->Error(false, "branch helper didn't pop stack: prevPC: 0x%llx, newPC: 0x%llx\n",
                     (unsigned long long)v->prevPC, (unsigned long long)pc);
        }
        callee = NewActivation(v, node, label, pc, sp, caller, branchHelper, ifcc, pic);
        if (kind == Transfer::kPointerCall) {
            callee->name = "<call through pointer>";
            callee->pointerCall = 1;
        }
        caller->child = callee;
        v->current = callee;
        if (v->levels.size() == 1)
            v->entryCalled = 1;
        // Below the start-up, the program's worst case counts from where the
        // start-up calls.
        const FunctionStackInfo *calleeInfo = node ? InfoOf(node) : nullptr;
        if (caller == v->root && v->startUpRoot && calleeInfo && calleeInfo->maxStack >= 0 &&
            level.programLimit != kAllOnes && LimitBelow(sp, uint64_t(calleeInfo->maxStack)) < level.programLimit)
            level.programLimit = LimitBelow(sp, uint64_t(calleeInfo->maxStack));
        if (!branchHelper && !ifcc && uint32_t(++level.instances[label]) == InstanceLimit(callee) + 1)
            ++level.labelsPastBound;
        if (s->debug)
            DumpCallStack(v, "call", v->prevPC, pc);
        if (!branchHelper && !pic) {
            FuncActivation *real = caller;
            int64_t use = 0;
            while (real && (real->branchHelper || (real->ifccHelper && !real->ifccError) || real->picHelper)) {
                if (real->ifccHelper && HasArc(v, real->node, node))
                    break;
                if (real->helperUse > use)
                    use = real->helperUse;
                real->helperUse = 0;
                real = real->parent;
            }
            a->InternalCheck(real && real->label, 20111202);
            if (!HasArc(v, real->node, node)) {
                if (v->missingArcs.insert({v->prevPC, pc}).second)
                    a->Error(false, "debug info missing arc from caller %s (0x%llx) to callee %s (0x%llx)\n%s",
                             real->name.c_str(), (unsigned long long)v->prevPC, label ? callee->name.c_str() : "",
                             (unsigned long long)pc,
                             FindReturnFrame(v, pc)
                                 ? "\tlooks like a return; maybe return inst is missing simulator annotation\n"
                                 : "");
            } else if (use > 0) {
                bool accounted = int64_t(real->helperAllowance) >= use;
                for (auto *e = node->predecessors.first(); !accounted && e != node->predecessors.end(); e = e->next) {
                    STX_CallNode *pred = e->key;
                    const FunctionStackInfo *info = InfoOf(pred);
                    accounted = pred->value.isByName() && info && info->veneerStack >= use &&
                                HasArc(v, real->node, pred);
                }
                if (!accounted)
                    a->Error(false, "veneer stack unaccounted for between caller %s (0x%llx) and callee %s (0x%llx)\n",
                             UseName(v->prevLabel), (unsigned long long)v->prevPC, UseName(label),
                             (unsigned long long)pc);
            }
        }
        auto it = label ? level.instances.find(label) : level.instances.end();
        // A recursion past its bound is reported at its first instance too
        // many: each deeper level is the same fault.
        if (it != level.instances.end() && !branchHelper && !ifcc && PastInstanceBound(v, callee) &&
            v->recursionReported.insert(label).second) {
            if (callee->instanceBound == ~0u) {
                if (!DremixValIsKnownLibraryRecursion(a, node, callee->name.c_str()))
                    a->Error(false, "found %d instances of unannotated recursive function %s\n", it->second,
                             callee->name.c_str());
            } else {
                a->Error(false, "found %d instances of recursive recursive function %s, expected %d max\n", it->second,
                         callee->name.c_str(), (int32_t)callee->instanceBound);
            }
        }
    }
    if (v->deallocation.pending && (kind != Transfer::kNone || v->current->initPC != v->deallocation.initPC))
        ResolveDeallocation(v, landed);
    // Inside, the mode-stack set-up shows one processor mode's stack after
    // another.
    const bool call = kind == Transfer::kCall || kind == Transfer::kPointerCall;
    if (call || !v->current->stackSetUp) {
        if (call)
            CheckStack(v, callee->parent, v->prevPC, sp);
        else
            CheckStack(v, v->current, pc, sp);
        CheckProgramLimit(v, pc, sp);
    }
    v->prevPC = pc;
    v->prevSize = uint32_t(size);
    v->prevLabel = label;
    v->prevBranchFlags = v->branchFlags;
    v->branchFlags = 0;
    v->lastCall = call;
    v->lastReturn = kind == Transfer::kReturn || kind == Transfer::kStackSwitch;
}

void CheckInstruction(DremixVal *v, uint64_t pc, uint64_t sp, uint64_t value, int32_t size)
{
    DremixValProgram *p = v->program;
    SystemVal *s = p->system;
    const uint64_t address = Cut(pc);
    pc = address - p->loadOffset;
    if (s->prologueval && v->prologue)
        PrologueValidatorCheck(v->prologue, pc, sp, value);
    if (s->safeaddrval && v->safeAddr)
        SafeAddrValStep(v->safeAddr, pc, sp, value, size);
    if (!s->checks)
        return;
    if (v->branchFlags & kExceptionReturn)
        v = ReturnFromException(v, pc, sp);
    const bool thumb = dremixval_host.thumb_state && dremixval_host.thumb_state();
    if (v->unfollowedLevels > 0) {
        v->branchFlags = 0;
        v->ran = {address, size, thumb, sp};
        return;
    }
    switch (v->levels.back().stage) {
    case kAtVector:
    case kPastVector:
        FollowVector(v, pc, sp, size);
        break;
    case kUnfollowed:
        v->branchFlags = 0;
        break;
    case kHandlerRuns:
        if (LeavesResetVector(v, pc)) {
            DremixVal *entry = EnterFromResetVector(v, address, sp);
            if (entry != v) {
                v = entry;
                break;
            }
        }
        FollowTransfer(v, address, pc, sp, size);
        break;
    }
    v->ran = {address, size, thumb, sp};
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

void DremixValDestroyAll(void)
{
    delete systemVal;
    systemVal = nullptr;
    dremixVal = nullptr;
    disabledDremixVal = nullptr;
}

void DremixValCreate(const char *path, int32_t checks, int32_t debug, int32_t prologueval, uint64_t pc, uint64_t sp,
                     uint64_t syscallAddress, uint64_t loadOffset, const char *sysvalFile, void *safeAddrRecord)
{
    Assert((dremixVal != nullptr) == (systemVal != nullptr), "(dremixVal != 0) == (systemVal != 0)");
    DremixValDestroyAll();
    errorCount = 0;
    searchSteps = 0;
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
        systemVal->eventLog = std::fopen(sysvalFile, "w");
        systemVal->eventLogName = sysvalFile;
        if (!systemVal->eventLog)
            gen_fatal(1, "Failed to open %s for -sysval: %s", gen_excerpt(sysvalFile).c_str(), std::strerror(errno));
    }
    DremixValProgram *p = CreateProgram(systemVal, path, 0, syscallAddress, loadOffset);
    DremixVal *v = CreateTaskValidator(p, 0, pc, sp);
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
        if (v)
            dremixVal = v;
    }
    LogEvent("CTX");
}

void DremixValNoteCall(void)
{
    if (dremixVal)
        dremixVal->branchFlags |= kCall;
}

void DremixValNoteReturn(void)
{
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
    if (dremixVal)
        CheckInstruction(dremixVal, pc, sp, value, size);
}

int32_t DremixValQueryState(const char *)
{
    return dremixVal ? 1 : -1;
}

bool DremixValReportedErrors(void)
{
    if (!systemVal)
        return false;
    // A stack pointer left above a function's entry that no stack switch
    // followed counts once the run ends.
    for (auto &program : systemVal->programs) {
        for (auto &task : program.second->tasks)
            ResolveEveryDeallocation(task.second);
        for (DremixVal *context : program.second->contexts)
            ResolveEveryDeallocation(context);
    }
    return errorCount > 0;
}

void DremixValDisable(void)
{
    Assert(disabledDremixVal == nullptr, "disabledDremixVal == 0");
    disabledDremixVal = dremixVal;
    dremixVal = nullptr;
}

void DremixValEnable(void)
{
    dremixVal = disabledDremixVal;
    disabledDremixVal = nullptr;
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
