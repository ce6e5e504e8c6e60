// Safe-address validation: frames per active function with register flags,
// stack byte marks, the program's ".qvxsafeaddr" table and the step that
// walks each instruction's events.
#include "stackuse/safeaddrval.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "base/genexit.h"
#include "base/genalloc.h"
#include "base/genout.h"
#include "base/gensafefile.h"
#include "objfile/genelf.h"
#include "stackuse/cganalyzer.h"
#include "utility/ut_ptrtable.h"

namespace {

constexpr uint32_t kEndOfList = 0xFFFFFFFFu;
constexpr uint32_t kRegisters = 32;
constexpr int32_t kShownErrors = 3;

// One active function. start and end are used only when hasRange is set; sp is the stack pointer
// at entry, which decides which stack bytes the frame may mark and which marks go when it is left.
struct SafeAddrFrame {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t sp = 0;
    uint8_t hasRange = 0;
    uint8_t marked = 0;  // some register flag is set
    uint8_t longjmp = 0;
    uint8_t regs[kRegisters] = {};
};

} // namespace

// State carried from one SafeAddrValStep to the next. frames is never empty: SafeAddrValCreate
// pushes the first frame and Return keeps at least one, which Top relies on. owner, record and
// analyzer are borrowed, as SafeAddrValDestroy doesn't release them.
struct SafeAddrVal {
    void *owner = nullptr;
    SafeAddrHookRecord *record = nullptr;
    CallGraphAnalyzer *analyzer = nullptr;
    uint64_t loadOffset = 0;
    std::vector<SafeAddrFrame> frames;  // the top frame is the last
    uint64_t flags = 0;                 // of the previous instruction
    uint64_t prevPC = 0;
    uint64_t prevSP = 0;
    uint32_t prevSize = 0;
    uint32_t errors = 0;
    SafeAddrMarks marks;
    SafeAddrValTables table;
    std::set<uint64_t> saveSmall;  // end addresses of "_savesmall" functions
};

// ---------------------------------------------------------------------------
// Stack byte marks.

namespace {

// The bytes a memory event covers: count, cut at the top of the address
// space.
uint64_t ByteCount(uint64_t address, uint64_t bits)
{
    const uint64_t n = bits / 8;
    const uint64_t room = ~uint64_t(0) - address;  // bytes after address
    // At address 0xFFFFFFFFFFFFFFFE room is 1, so a 64-bit access counts 2 bytes instead of 8 and
    // its last byte can't wrap round to 0.
    return n > room ? room + 1 : n;
}

uint64_t MaskOf(uint64_t offset, uint64_t count)
{
    // Shifting a 64-bit value by 64 is undefined, so a full word is a case of its own. Offset 60
    // with count 4 gives the top four bits.
    const uint64_t ones = count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    return ones << offset;
}

} // namespace

// Keeps one bit per byte, 64 bytes to a word, and handles one word per turn. A 64-bit access at
// address 60 touches bits 60 to 63 of word 0, then bits 0 to 3 of word 1.
void SafeAddrMarkBytes(SafeAddrMarks *marks, uint64_t address, uint64_t bits, bool set)
{
    uint64_t left = ByteCount(address, bits);
    while (left > 0) {
        const uint64_t index = address / 64, offset = address % 64;
        const uint64_t take = left < 64 - offset ? left : 64 - offset;
        const uint64_t mask = MaskOf(offset, take);
        if (set) {
            marks->words[index] |= mask;
        } else {
            // Only words that hold marks need looking at: skip ahead.
            auto it = marks->words.lower_bound(index);
            if (it == marks->words.end())
                return;
            if (it->first != index) {
                // Distance to the first byte of the next word held: from address 70 to word 5 it
                // is (5 - 1) * 64 - 6 = 250, which lands on 320.
                const uint64_t skip = (it->first - index) * 64 - offset;
                if (skip >= left)
                    return;
                address += skip;
                left -= skip;
                continue;
            }
            it->second &= ~mask;
            if (it->second == 0)
                marks->words.erase(it);
        }
        address += take;
        left -= take;
    }
}

bool SafeAddrAnyMarked(const SafeAddrMarks *marks, uint64_t address, uint64_t bits)
{
    const uint64_t n = ByteCount(address, bits);
    // Without this, n - 1 would wrap and last would fall before address.
    if (n == 0)
        return false;
    const uint64_t last = address + (n - 1);
    for (auto it = marks->words.lower_bound(address / 64); it != marks->words.end() && it->first <= last / 64;
         ++it) {
        // Only the first and last words can be partial: for 8 bytes at 60, last is 67, so word 0
        // is tested from bit 60 and word 1 up to bit 3.
        const uint64_t low = it->first == address / 64 ? address % 64 : 0;
        const uint64_t high = it->first == last / 64 ? last % 64 : 63;
        if (it->second & MaskOf(low, high - low + 1))
            return true;
    }
    return false;
}

// Forgets the marks under address but keeps that of the byte at address itself. For 130, words 0
// and 1 go whole and word 2 loses bits 0 and 1; for a multiple of 64 the mask is 0 and no partial
// word changes.
void SafeAddrClearBelow(SafeAddrMarks *marks, uint64_t address)
{
    const uint64_t index = address / 64;
    marks->words.erase(marks->words.begin(), marks->words.lower_bound(index));
    auto it = marks->words.find(index);
    if (it != marks->words.end()) {
        it->second &= ~MaskOf(0, address % 64);
        if (it->second == 0)
            marks->words.erase(it);
    }
}

// ---------------------------------------------------------------------------
// Checks and reports.

void SafeAddrValCheck(SafeAddrVal *, bool condition)
{
    if (!condition)
        gen_fatal(1, "SafeAddrVal: check failed\n");
}

uint32_t SafeAddrValErrorCount(const SafeAddrVal *v)
{
    return v ? v->errors : 0;
}

bool StackUseReport(uint32_t *count, const char *format, va_list args)
{
    // The count goes up even when nothing is printed, so it stays a true total while only the
    // first three reports are shown.
    if (++*count > uint32_t(kShownErrors))
        return false;
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    // The warning adds the line's end itself.
    const size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n')
        text[n - 1] = '\0';
    gen_warning("%s", text);
    return true;
}

namespace {

void SafeAddrValError(SafeAddrVal *v, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    StackUseReport(&v->errors, format, args);
    va_end(args);
}

// The ".qvxsafeaddr" section of the program file, or nothing.
void ReadTable(SafeAddrVal *v, const char *path)
{
    const uint64_t width = v->record->width;
    SafeAddrValCheck(v, width == 32 || width == 64);
    FILE *f = gen_safe_fopen(path, nullptr, "rb");
    char magic[4] = {};
    const bool elf = std::fread(magic, 1, sizeof magic, f) == sizeof magic && std::memcmp(magic, "\177ELF", 4) == 0;
    // The magic test moved the file position, so go back before the section is looked up through
    // the same handle.
    std::rewind(f);
    uint64_t size = 0;
    uint8_t *data = nullptr;
    const int32_t found = FindElfSection(f, ".qvxsafeaddr", 0, &size, &data);
    std::fclose(f);
    if (found != 0) {
        // A table that is there but cannot be read would pass for an
        // empty one: say so.
        if (elf && found != -2)
            gen_warning("SafeAddrVal: can't read the .qvxsafeaddr section of %s", path);
        return;
    }
    if (width == 64)
        SafeAddrValLoadTable64(&v->table, v->record->byteSwap != 0, data, size);
    else
        SafeAddrValLoadTable32(&v->table, v->record->byteSwap != 0, data, size);
    std::free(data);
}

SafeAddrFrame &Top(SafeAddrVal *v)
{
    return v->frames.back();
}

bool AnyFlag(const SafeAddrFrame &f)
{
    for (uint8_t r : f.regs)
        if (r)
            return true;
    return false;
}

// Registers outside the 32 tracked are ignored. marked is worked out again from the whole array,
// since clearing one flag may leave others set; SafeAddrValStep uses it to decide whether to walk
// the events.
void SetFlag(SafeAddrFrame &f, uint64_t reg, bool on)
{
    if (reg >= kRegisters)
        return;
    f.regs[reg] = on;
    f.marked = AnyFlag(f);
}

bool StartsWith(const char *s, const char *prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

enum Change { kNoChange, kPushed, kReplaced, kPopped };

// A call (push) or jump (replace) to pc: the new frame spans the function
// at pc, or pc alone when no label holds it. A jump strictly inside the top
// frame's function changes nothing. *oldSP receives the replaced frame's SP.
Change Enter(SafeAddrVal *v, uint64_t pc, uint64_t sp, bool push, uint64_t *oldSP)
{
    SafeAddrFrame f;
    uint64_t start = 0, end = 0;
    if (v->analyzer && v->analyzer->FunctionRangeAtAdr(pc, &start, &end)) {
        f.start = start;
        f.end = end;
        f.hasRange = 1;
    } else {
        f.start = pc;
        f.end = 0;
    }
    const char *name = v->analyzer ? v->analyzer->FunctionNameOfAdr(pc) : nullptr;
    if (!name)
        name = "";
    // Return looks these end addresses up: a return to the address just past such a function,
    // outside the caller, is taken as a jump there and not reported.
    if (f.hasRange && StartsWith(name, "_savesmall"))
        v->saveSmall.insert(f.end);
    if (!push) {
        // start itself is not inside by this test, so a function that jumps to its own beginning
        // gets a fresh frame with no flags.
        const SafeAddrFrame &top = Top(v);
        if (top.hasRange && top.start < pc && pc < top.end)
            return kNoChange;
    }
    f.sp = sp;
    f.longjmp = std::strcmp(name, "longjmp") == 0;
    if (push) {
        // Doubling works only from a nonzero capacity, which SafeAddrValCreate reserves.
        if (v->frames.size() == v->frames.capacity()) {
            v->frames.reserve(v->frames.capacity() * 2);
            SafeAddrValCheck(v, v->frames.size() < v->frames.capacity());
        }
        v->frames.push_back(f);
        return kPushed;
    }
    *oldSP = Top(v).sp;
    Top(v) = f;
    return kReplaced;
}

enum ReturnResult { kReturnNone, kReturnPopped, kReturnAsJump };

// A return to pc. *poppedSP receives the SP of the outermost frame left.
ReturnResult Return(SafeAddrVal *v, uint64_t pc, uint64_t sp, uint64_t *poppedSP)
{
    // The last frame is never popped, so there is always a caller to look at further down.
    if (v->frames.size() == 1) {
        SafeAddrValError(v, "SafeAddrVal: returned past beginning of dremix to 0x%llX from 0x%llX",
                         (unsigned long long)pc, (unsigned long long)v->prevPC);
        return kReturnNone;
    }
    if (Top(v).longjmp) {
        // Back to the innermost frame that lies above the stack pointer.
        size_t keep = v->frames.size();
        // With entry SPs 1000, 900, 800 and 700 and sp 850, keep falls from 4 to 2: the frame at
        // 900 becomes the top and 800 is the popped SP.
        while (keep > 1 && v->frames[keep - 1].sp <= sp)
            --keep;
        if (keep == v->frames.size())
            return kReturnNone;
        *poppedSP = v->frames[keep].sp;
        v->frames.resize(keep);
        return kReturnPopped;
    }
    const SafeAddrFrame &caller = v->frames[v->frames.size() - 2];
    // Any address within the caller's function will do, not just the one after the call. A caller
    // without a range, such as the frame SafeAddrValCreate makes, accepts every pc.
    if (!caller.hasRange || (caller.start <= pc && pc < caller.end)) {
        *poppedSP = Top(v).sp;
        v->frames.pop_back();
        return kReturnPopped;
    }
    if (v->saveSmall.count(pc))
        return kReturnAsJump;
    SafeAddrValError(v, "SafeAddrVal: returned to unexpected PC 0x%llX from 0x%llX (0x%llX,0x%llX)",
                     (unsigned long long)pc, (unsigned long long)v->prevPC, (unsigned long long)caller.start,
                     (unsigned long long)caller.end);
    return kReturnNone;
}

bool InTracked(const SafeAddrHookRecord *r, uint64_t address)
{
    // A trackedHigh of 0 means no upper bound; otherwise both ends are included, unlike the exempt
    // range, which leaves out its high end.
    return r->trackedLow <= address && (r->trackedHigh == 0 || address <= r->trackedHigh);
}

// The events of the instruction at pc, with the top frame holding a
// flagged register.
void WalkEvents(SafeAddrVal *v, uint64_t pc, const SafeAddrEvent *events)
{
    const SafeAddrHookRecord *r = v->record;
    // leaking tells whether a flagged value was read since the last START, so an operation's reads
    // must come before its writes. START, a read of flagged register 4 and a write of 5 flag
    // register 5; had 4 been clear, the write would clear 5.
    bool started = false, leaking = false;
    for (int32_t i = 0; i < SAFEADDR_MAX_EVENTS; ++i) {
        const SafeAddrEvent &e = events[i];
        if (e.type == SAFEADDR_EVENT_END)
            return;
        if (e.type == SAFEADDR_EVENT_START) {
            started = true;
            leaking = false;
            continue;
        }
        SafeAddrValCheck(v, started && e.type <= SAFEADDR_EVENT_END);
        if (e.type == SAFEADDR_EVENT_REGISTER) {
            SafeAddrFrame &top = Top(v);
            if (e.subType == SAFEADDR_READ) {
                if (e.a < kRegisters && top.regs[e.a] && !(e.flags & SAFEADDR_READ_NO_PASS))
                    leaking = true;
            } else if (e.subType == SAFEADDR_WRITE) {
                SetFlag(top, e.a, leaking);
            }
        } else if (e.type == SAFEADDR_EVENT_MEMORY) {
            if (e.subType == SAFEADDR_READ) {
                if (InTracked(r, e.a) && SafeAddrAnyMarked(&v->marks, e.a, e.b))
                    leaking = true;
            } else if (e.subType == SAFEADDR_WRITE) {
                // Writes here are neither marked nor reported, whatever value they carry.
                if (r->exemptLow <= e.a && e.a < r->exemptHigh)
                    continue;
                // A tracked store at or below the frame's entry SP may hold a flagged value, and
                // an unflagged one wipes the old marks there. Elsewhere only a flagged value
                // matters, and it is reported.
                if (InTracked(r, e.a) && e.a <= Top(v).sp) {
                    SafeAddrMarkBytes(&v->marks, e.a, e.b, leaking);
                } else if (leaking) {
                    const char *name = v->analyzer ? v->analyzer->FunctionNameOfAdr(pc) : nullptr;
                    SafeAddrValError(v, "SafeAddrVal: pc==0x%llX leaks SafeAddr in %s\n", (unsigned long long)pc,
                                     name ? name : "");
                }
            }
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Creation and the step.

SafeAddrVal *SafeAddrValCreate(void *owner, SafeAddrHookRecord *record, CallGraphAnalyzer *analyzer,
                               const char *programPath, uint64_t loadOffset, uint64_t pc, uint64_t sp)
{
    auto *v = new SafeAddrVal;
    v->owner = owner;
    v->record = record;
    v->analyzer = analyzer;
    v->loadOffset = loadOffset;
    v->frames.reserve(64);
    SafeAddrFrame first;
    // hasRange stays 0, so SafeAddrValStep doesn't check pc against this frame.
    first.start = pc;
    first.sp = sp;
    v->frames.push_back(first);
    v->prevPC = pc;
    v->prevSP = sp;
    ReadTable(v, programPath);
    return v;
}

void SafeAddrValDestroy(SafeAddrVal *v)
{
    if (!v)
        return;
    gen_free_hook(v->table.values);
    delete v;
}

// Call once per instruction, in execution order. A call, jump or return is acted on one step late,
// because only the next pc shows whether it was taken and where it went. Frames are settled first,
// then flags and marks, then the events at pc, which depend on both.
void SafeAddrValStep(SafeAddrVal *v, uint64_t pc, uint64_t sp, uint64_t, int32_t size)
{
    // 1. Frame changes from what the previous instruction was.
    const uint64_t fallThrough = v->prevPC + v->prevSize;
    // After a call at 0x100 of size 8, pc 0x108 means it was not taken and pushes nothing, while
    // pc 0x400 pushes a frame.
    const bool call = (v->flags & SAFEADDR_CALL) && pc != fallThrough;
    // Running off the end of the top function into what follows counts as a jump too, so that the
    // frame follows pc. Enter filters out jumps that stay inside the function.
    const bool jump = !call && ((v->flags & SAFEADDR_JUMP) || (pc == fallThrough && pc == Top(v).end));
    Change change = kNoChange;
    uint64_t oldSP = 0;
    bool returning = (v->flags & SAFEADDR_RETURN) != 0;
    if (call || jump) {
        change = Enter(v, pc, sp, call, &oldSP);
        // An instruction that both entered a function and returned makes
        // no sense of the frames.
        if (returning)
            SafeAddrValCheck(v, change == kNoChange);
    }
    if (returning && change == kNoChange) {
        switch (Return(v, pc, sp, &oldSP)) {
        case kReturnPopped:
            change = kPopped;
            break;
        case kReturnAsJump:
            change = Enter(v, pc, sp, false, &oldSP);
            break;
        case kReturnNone:
            break;
        }
    }

    // 2. The top frame holds pc, unless a report already said why not.
    const SafeAddrFrame &top = Top(v);
    // An earlier report may have left the frames out of step with pc, so a mismatch fails the
    // check only while errors is 0.
    if (top.hasRange && !(top.start <= pc && pc <= top.end))
        SafeAddrValCheck(v, v->errors != 0);

    // 3, 4. Register flags and marks of the frames entered and left.
    if (change == kReplaced)
        SafeAddrClearBelow(&v->marks, oldSP);
    if (change == kPushed || change == kReplaced) {
        SafeAddrFrame &f = Top(v);
        auto *n = v->table.keyMap.find(pc);
        if (n != v->table.keyMap.end())
            for (const uint32_t *reg = n->value; *reg != kEndOfList; ++reg)
                SetFlag(f, *reg, true);
        // A call passes on only flags the caller holds, and only for the registers in this list; a
        // null list passes none. A jump passes none either.
        if (change == kPushed && v->record->callRegisters) {
            const SafeAddrFrame &caller = v->frames[v->frames.size() - 2];
            for (const uint32_t *reg = v->record->callRegisters; *reg != kEndOfList; ++reg)
                if (*reg < kRegisters && caller.regs[*reg])
                    SetFlag(f, *reg, true);
        }
    } else if (change == kPopped) {
        // After a longjmp oldSP belongs to the outermost frame left, so the marks of deeper frames
        // below it go in the same call.
        SafeAddrClearBelow(&v->marks, oldSP);
        // Top is now the caller, whose flags are as they stood at the call; only the registers
        // listed here lose theirs.
        if (v->record->returnRegisters)
            for (const uint32_t *reg = v->record->returnRegisters; *reg != kEndOfList; ++reg)
                SetFlag(Top(v), *reg, false);
    }

    // 5. What the instruction at pc does.
    SafeAddrEvent events[SAFEADDR_MAX_EVENTS] = {};
    uint64_t flags = 0;
    SafeAddrValCheck(v, v->record->semantics &&
                            v->record->semantics->describe(v->record, pc + v->loadOffset, events, &flags) == 1);
    v->flags = flags;

    // 6. Where flagged values go.
    if (Top(v).marked)
        WalkEvents(v, pc, events);

    // 7.
    v->prevPC = pc;
    v->prevSP = sp;
    // A size of 0 or less makes the next step's fall-through address equal to this pc.
    v->prevSize = size > 0 ? uint32_t(size) : 0;
}
