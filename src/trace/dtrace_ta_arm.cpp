// The ARM trace-analysis description: recognisers of instrumentation
// idioms, block, window and prologue searches, the special simulation step
// and the tables an analysis loads.
#include "trace/dtrace_ta_arm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "base/genexit.h"
#include "trace/dtrace.h"

TaDtArchArm ta_dt_arch_arm = {};
// Chooses which loaded tables and cached block starts apply: LoadArchData files its data under
// this key and look-ups compare it, so it must hold the wanted context before either runs.
uint64_t ta_context_key = 0;

namespace {

constexpr uint32_t kEorWindow = 0xE2266000;  // EOR r6, r6, #0
constexpr uint32_t kEorBlockEnd = 0xE2266001;  // EOR r6, r6, #1
constexpr int32_t kWindowLimit = 72;
constexpr uint32_t kBuckets = 3079;
constexpr uint32_t kSegmentWidth = 4;
// Block-header matching and the branch test call each other through call
// targets; a program whose calls lead round in a circle stops here.
constexpr int32_t kHeaderDepthLimit = 16;

[[noreturn]] void TaPanic(const char *text)
{
    std::fprintf(stderr, "ta_dt_arch_arm panic: %s\n", text);
    std::fprintf(stdout, "ta_dt_arch_arm panic: %s\n", text);
    std::fflush(stdout);
    gen_exit(1);
}

// Reads without side effects, so the searches below may probe addresses that cannot be read: such
// a word comes back as 0 and no fault is reported.
uint32_t ReadInstruction(uint64_t a, int32_t size = 4)
{
    if (size != 4)
        TaPanic("memread: unexpected size");
    return (uint32_t)dt_backend.ReadMemory(a, 4, 0);
}

uint32_t Bits(uint32_t w, int hi, int lo)
{
    return (w >> lo) & ((1u << (hi - lo + 1)) - 1);
}

uint32_t Bit(uint32_t w, int n)
{
    return (w >> n) & 1;
}

uint32_t Rd(uint32_t w)
{
    return Bits(w, 15, 12);
}

uint32_t Rn(uint32_t w)
{
    return Bits(w, 19, 16);
}

// The low twelve bits 0xC01 mean 1 rotated right by 24, that is 0x100. A rotation of 0 is kept
// apart because a shift by 32 is undefined.
uint32_t RotatedImmediate(uint32_t w)
{
    const uint32_t imm = w & 0xFF;
    const uint32_t rot = 2 * Bits(w, 11, 8);
    return rot ? (imm >> rot) | (imm << (32 - rot)) : imm;
}

uint32_t Popcount16(uint32_t w)
{
    return (uint32_t)__builtin_popcount(w & 0xFFFF);
}

bool IsAddR5Immediate(uint32_t w)
{
    return (w & 0xFFFFF000) == 0xE2855000;
}

bool InOffsetForm(uint32_t w)
{
    return (w & 0xFFFF0000) == 0xE5850000;
}

// The pad is a branch to a + 12, a no-op or zero word, and an instruction that restores lr, either
// popped from the stack or copied from r12. BranchInst does not count the leading branch, so a pad
// does not end a block.
bool IsReturnPadAt(uint64_t a)
{
    if (ReadInstruction(a) != 0xEA000001)
        return false;
    const uint32_t nop = ReadInstruction(a + 4);
    if (nop != 0 && nop != 0xE1A00000 && nop != 0xE320F000)
        return false;
    const uint32_t restore = ReadInstruction(a + 8);
    return restore == 0xE49DE004 || restore == 0xE1A0E00C;
}

// MRS, VMRS (not of FPSID, FPSCR or FPEXC), MRC and MRRC of coprocessors
// 14 and 15.
bool MatchSystemRegisterRead(uint32_t w, uint32_t *rd, uint32_t *second)
{
    const uint32_t cp = Bits(w, 11, 8);
    if (Bits(w, 27, 16) == 0x10F && Bits(w, 11, 0) == 0) {
        *rd = Rd(w);
        return true;
    }
    if (Bits(w, 27, 20) == 0xEF && Bits(w, 11, 0) == 0xA10) {
        const uint32_t reg = Rn(w);
        if (reg == 0 || reg == 1 || reg == 8)
            return false;
        *rd = Rd(w);
        return true;
    }
    if (Bits(w, 27, 24) == 0xE && Bit(w, 20) && Bit(w, 4) && (cp == 14 || cp == 15)) {
        *rd = Rd(w);
        return true;
    }
    if (Bits(w, 27, 20) == 0xC5 && (cp == 14 || cp == 15)) {
        *rd = Rd(w);
        if (second)
            *second = Rn(w);
        return true;
    }
    return false;
}

bool IsSystemRegisterRead(uint32_t w)
{
    uint32_t rd = 0, second = 0;
    return MatchSystemRegisterRead(w, &rd, &second);
}

// The constant load covering a: one starting at a - 4 that is 8 bytes long,
// else one starting at a. The length from a to its end, or 0.
uint32_t ConstantLoadCovering(uint64_t a, uint32_t *reg, uint32_t *value, uint64_t *start)
{
    // A two-word load is looked for first, or a question at its second word would miss it. With
    // MOVW at 0x100 and MOVT at 0x104, asking at 0x104 gives 4 and start 0x100, asking at 0x100
    // gives 8. *reg and *value count only when the result is not 0, since the first try may have
    // written them.
    if (ConstantLoadAt(a - 4, reg, value) == 8) {
        *start = a - 4;
        return 4;
    }
    const uint32_t length = ConstantLoadAt(a, reg, value);
    if (length)
        *start = a;
    return length;
}

bool BranchInst(uint64_t a, bool *conditional);

bool IsKind(uint32_t k, std::initializer_list<uint32_t> singles, uint32_t low, uint32_t high)
{
    for (uint32_t s : singles) {
        if (k == s)
            return true;
    }
    return k >= low && k <= high;
}

bool VolatileKind(uint32_t k)
{
    return IsKind(k, {352, 367, 380}, 336, 341);
}

int32_t header_depth = 0;

// Answers 1 or 3 for the type of header and 0 for none. *start receives the header's first word,
// which may lie before p, because p may also be the header's second word or its store. second_form
// picks which SUB immediate counts.
int32_t MatchBlockHeaderInner(uint64_t p, uint64_t *start, bool second_form)
{
    const uint32_t wp = ReadInstruction(p);
    if (IsSpecialRead(wp)) {
        bool conditional = false;
        if (BranchInst(p - 4, &conditional)) {
            *start = p;
            return 1;
        }
    }
    uint32_t source = 0;
    // When p is itself a store of r6, the load is looked for in the word before it, and the check
    // at the end asks that the load run right up to p. Otherwise the store must follow the load.
    const uint64_t a = IsInstrumentationStore(p, &source) && source == 6 ? p - 4 : p;
    const uint32_t w = ReadInstruction(a);
    int32_t result = 0;
    uint64_t matched = 0;
    uint64_t end = 0;
    // SUB rd, pc, #7 yields the instruction's own address plus 1, as pc reads 8 ahead: 0x8001 at
    // 0x8000. The second form wants #8, which yields 0x8000 itself.
    if ((w & ~0xF0FFu) == 0xE24F0000 &&
        (int32_t)(8 - (w & 0xFF)) == (second_form ? 0 : 1)) {
        result = 1;
        matched = a;
        end = a + 4;
    } else {
        uint32_t reg = 0, value = 0;
        uint64_t load_start = 0;
        const uint32_t length = ConstantLoadCovering(a, &reg, &value, &load_start);
        // A load inside a restartable window, or right before the EOR that marks one, can have the
        // same shape and is refused. 276 and 277 stand by themselves, while 273 still has to be
        // joined to a store of r6.
        if (length && reg == 6 && (value == 273 || value == 276 || value == 277) &&
            RestartableWindowStart(a) == 0 && ReadInstruction(a + 4) != kEorWindow) {
            result = value == 277 ? 1 : 3;
            matched = load_start;
            end = a + length;
            if (value != 273) {
                *start = matched;
                return result;
            }
        }
    }
    if (!result)
        return 0;
    bool stands;
    if (a == p)
        stands = IsInstrumentationStore(end, &source) && source == 6;
    else
        stands = end == p;
    if (!stands)
        return 0;
    *start = matched;
    return result;
}

bool BranchInst(uint64_t a, bool *conditional)
{
    *conditional = false;
    const uint32_t w = ReadInstruction(a);
    uint64_t target = 0;
    // A call into code without a block header is treated like a plain instruction, since the block
    // goes on behind it; so is a return pad.
    if (IsUninstrumentedBranch(a, &target) || IsReturnPadAt(a))
        return false;
    const uint32_t c = w >> 28;
    if (c == 15) {
        if (Bits(w, 27, 25) == 4 && Bit(w, 22) && !Bit(w, 20))
            return true;
        return Bits(w, 27, 25) == 5;
    }
    bool branch = false;
    const uint32_t loaded = ClassifyAccess(w, TA_LOAD_MODE, 0xFFFFFFFFu);
    // A load into pc is a branch and a load into another register is not. The encodings below are
    // tried when the word is no single-register load; the test of bits 24 and 23 keeps out
    // compares and their neighbours, whose Rd field is no ordinary destination.
    if (loaded == 15) {
        branch = true;
    } else if (loaded == 0xFFFFFFFFu) {
        branch = (Bits(w, 27, 26) == 0 && Bits(w, 24, 23) != 2 && Rd(w) == 15) ||
                 Bits(w, 27, 25) == 5 || Bits(w, 27, 4) == 0x12FFF1 ||
                 Bits(w, 27, 4) == 0x12FFF3 || (Bits(w, 27, 25) == 4 && Bit(w, 20) && Bit(w, 15));
    }
    if (branch)
        *conditional = c != 14;
    return branch;
}

bool HeaderStartsAt(uint64_t a)
{
    // MatchBlockHeader also matches from the middle of a header, so the start has to be a itself.
    uint64_t start = 0;
    return MatchBlockHeader(a, &start, false) != 0 && start == a;
}

uint64_t WindowSearch(uint64_t address, bool backwards)
{
    if (address & 1)
        return 0;
    // Backwards finds the word in front of EOR r6, r6, #0; forwards finds the address behind the
    // window's last instruction. With the EOR at 0x104, a store at r5 at 0x108 and the program's
    // store at 0x10C, asking at 0x10C gives start 0x100 and end 0x110.
    if (backwards && ReadInstruction(address) == kEorWindow)
        return address - 4;
    const int64_t step = backwards ? -4 : 4;
    uint64_t a = address - 4;
    uint64_t last = a;
    for (int32_t i = 0; i < kWindowLimit; i++, a += step) {
        last = a;
        const uint32_t w = ReadInstruction(a);
        const bool writes_r6 = Rd(w) == 6;
        // EOR r6 with an immediate other than 0 is not the window mark, and meeting it in either
        // direction means that there is no window.
        if (writes_r6 && (w >> 26) == 0x38 && (w >> 8) == 0xE22660) {
            if (backwards)
                return (w & 0xFF) == 0 ? a - 4 : 0;
            if ((w & 0xFF) != 0)
                return 0;
            continue;
        }
        // Instructions that write r6, stores at r5 and additions to r5 may stand inside a window.
        // Another word ends the scan: backwards that means no window, forwards it is taken as the
        // window's last instruction.
        const bool goes_on = (writes_r6 && (w >> 26) == 0x38) ||
                             (writes_r6 && (w & 0xFD300000) == 0xE5100000) ||
                             (writes_r6 && (w & 0xFFB000F0) == 0xE19000B0) ||
                             (writes_r6 && (w & 0xFF700000) == 0xE3000000) ||
                             (w >> 16) == 0xE585 || (w >> 12) == 0xE2855;
        if (!goes_on) {
            if (backwards)
                return 0;
            break;
        }
    }
    if (backwards)
        return 0;
    return last >= address ? last + 4 : 0;
}

// ---- Loaded tables -------------------------------------------------------------

struct AddressListNode {
    uint64_t key;
    uint64_t address;
    std::vector<uint32_t> values;  // ends with 0xFFFFFFFF
};

struct BlockStartNode {
    uint64_t key;
    uint64_t address;
    uint64_t start;
};

struct Tables {
    std::vector<std::vector<AddressListNode>> lists{kBuckets};
    std::vector<std::vector<BlockStartNode>> block_starts{kBuckets};
    std::map<uint64_t, std::vector<uint64_t>> table_a;
    std::map<uint64_t, std::vector<uint64_t>> table_b;
    bool loaded = false;
};

Tables &TheTables(void)
{
    static Tables tables;
    return tables;
}

uint32_t Bucket(uint64_t key, uint64_t address)
{
    // Different pairs of key and address can share a bucket, so the look-ups compare both in full.
    return (uint32_t)(((key + address) >> 3) % kBuckets);
}

bool CachedBlockStart(uint64_t a, uint64_t *start)
{
    for (const BlockStartNode &n : TheTables().block_starts[Bucket(ta_context_key, a)]) {
        if (n.key == ta_context_key && n.address == a) {
            *start = n.start;
            return true;
        }
    }
    return false;
}

void CacheBlockStart(uint64_t a, uint64_t start)
{
    uint64_t known = 0;
    if (CachedBlockStart(a, &known))
        return;
    TheTables().block_starts[Bucket(ta_context_key, a)].push_back({ta_context_key, a, start});
}

// The element at the bisection's position when it is not above address,
// else the one after it (0 at the end).
uint64_t Bisect(const std::vector<uint64_t> &table, uint64_t address)
{
    // The table must be in ascending order. In {0x100, 0x200, 0x300} address 0x250 gives 0x200;
    // 0x50, below the first element, gives 0x200 as well, which lies above the address, so a
    // caller has to compare the result.
    if (table.empty())
        return 0;
    size_t lo = 0, hi = table.size();
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (table[mid] <= address)
            lo = mid;
        else
            hi = mid;
    }
    if (table[lo] <= address)
        return table[lo];
    return lo + 1 < table.size() ? table[lo + 1] : 0;
}

// Looks for a program store led by offset-form stores at r5, passing over up to five words that
// store nothing. An 8-byte store right behind one such store counts 3, and a further store in
// front takes one off: two stores and then STRD give 2, provided depth is at least 1.
bool FragmentSearch(uint64_t a, uint32_t *size, uint32_t *count, int32_t depth)
{
    int32_t skipped = 0;
    while (StoreSize(a) == 0) {
        if (EndsBlock(a) || skipped == 5)
            return false;
        a += 4;
        skipped++;
    }
    uint32_t source = 0;
    if (!IsInstrumentationStore(a, &source) || !InOffsetForm(ReadInstruction(a)))
        return false;
    const uint64_t next = a + 4;
    const uint32_t s = StoreSize(next);
    if (s != 0 && !IsInstrumentationStore(next, &source)) {
        *size = s;
        *count = kSegmentWidth == 4 && s == 8 ? 3 : 1;
        return true;
    }
    if (depth > 0) {
        uint32_t inner_size = 0, inner_count = 0;
        if (FragmentSearch(next, &inner_size, &inner_count, depth - 1) && inner_size == 8 &&
            kSegmentWidth == 4) {
            *size = inner_size;
            *count = inner_count - 1;
            return true;
        }
    }
    return false;
}

} // namespace

// ---- Single words ------------------------------------------------------------------

int32_t ClassifyBranch(uint32_t word, uint32_t previous)
{
    // The result is 0 for no branch, 1 for a branch and 2 for an unconditional branch right after
    // a conditional one, as in BEQ followed by B. The inner call passes 0 as its previous word,
    // whose condition field of 0 ends the recursion.
    const uint32_t c = word >> 28;
    int32_t r = 1;
    const uint32_t pc = previous >> 28;
    if ((c == 14 || c == 15) && ClassifyBranch(previous, 0) != 0 && pc != 14 && pc != 15)
        r = 2;
    if (c == 15)
        return Bits(word, 27, 25) == 5 ? r : 0;
    const bool branch = (Bits(word, 27, 26) == 0 && Bits(word, 24, 23) != 2 && Rd(word) == 15) ||
                        Bits(word, 27, 24) == 0xA || Bits(word, 27, 24) == 0xB ||
                        Bits(word, 27, 4) == 0x12FFF3 || Bits(word, 27, 4) == 0x12FFF1 ||
                        (Bits(word, 27, 25) == 4 && Bit(word, 20) && Bit(word, 15));
    return branch ? r : 0;
}

uint32_t StoreExclusiveSize(uint32_t w)
{
    if (Bits(w, 11, 4) != 0xF9)
        return 0;
    switch (Bits(w, 27, 20)) {
    case 0x18: return 4;
    case 0x1C: return 1;
    case 0x1E: return 2;
    case 0x1A: return 8;
    default: return 0;
    }
}

uint32_t ClassifyAccess(uint32_t w, TaAccessMode mode, uint32_t fallback)
{
    // One decoder for two questions: TA_SIZE_MODE asks how many bytes the word stores,
    // TA_LOAD_MODE which register it loads. A word that does not do what is asked gives fallback,
    // so a caller picks a value that it can tell from an answer.
    const bool size_mode = mode == TA_SIZE_MODE;
    const uint32_t c = w >> 28;
    const uint32_t op = Bits(w, 27, 25);
    const uint32_t load = Bit(w, 20);
    if (c != 15 && op == 0) {
        const uint32_t low = Bits(w, 7, 4);
        // The load bit alone does not decide here: with it clear, 0xB is STRH and 0xF is STRD, but
        // 0xD is LDRD, a load. LDRD reports the first register of its pair.
        if (low == 0xB || low == 0xD || low == 0xF) {
            const bool t = !Bit(w, 24) && Bit(w, 21);
            if (size_mode) {
                if (low == 0xB && !load)
                    return 2;
                if (low == 0xF && !load && !t)
                    return 8;
            } else {
                if (load)
                    return Rd(w);
                if (low == 0xD && !t)
                    return Rd(w);
            }
        } else if (low == 9 && Bit(w, 24)) {
            // SWP and SWPB, in the else part, both load and store, so they answer in either mode;
            // the values named in between are the exclusive stores and loads.
            const uint32_t v = Bits(w, 23, 20);
            if (v & 0xB) {
                if (size_mode) {
                    switch (v) {
                    case 8: return 4;
                    case 10: return 8;
                    case 12: return 1;
                    case 14: return 2;
                    default: break;
                    }
                } else if (v == 9 || v == 11 || v == 13 || v == 15) {
                    return Rd(w);
                }
            } else {
                if (size_mode)
                    return Bit(w, 22) ? 1 : 4;
                return Rd(w);
            }
        }
    } else if (c != 15 && (op == 2 || (op == 3 && !Bit(w, 4)))) {
        if (size_mode && !load)
            return Bit(w, 22) ? 1 : 4;
        if (!size_mode && load)
            return Rd(w);
    } else if (c != 15 && op == 4) {
        // STMDB sp!, {r4, lr} stores 8 bytes. A load of several registers has no single
        // destination and gives fallback, so BranchInst tests the pc bit of such a load by itself.
        if (size_mode && !load)
            return 4 * Popcount16(w);
        if (!size_mode && load && Popcount16(w) == 1)
            return (uint32_t)__builtin_ctz(w & 0xFFFF);
    } else if (c != 15 && (op == 6 || op == 7)) {
        if (Bits(w, 25, 21) == 0 || Bits(w, 25, 24) == 3)
            return fallback;
        const uint32_t cp = Bits(w, 11, 8);
        if (cp == 10 || cp == 11) {
            if (size_mode && Bit(w, 24) && Bits(w, 21, 20) == 0)
                return Bit(w, 8) ? 8 : 4;
            if (!size_mode && Bit(w, 24) && Bits(w, 21, 20) == 1) {
                // s5 has Vd 2 and bit 22 set and gives 250. d3 gives 248, which is the number of
                // s3 as well, so the number alone does not tell the width.
                const uint32_t vd = Rd(w);
                return cp == 10 ? 245 + (vd * 2 + Bit(w, 22)) : 245 + (Bit(w, 22) * 16 + vd);
            }
            if (!size_mode && load)
                return 245;
        } else if (size_mode && !Bit(w, 25) && !load &&
                   !(Bits(w, 24, 23) == 0 && !Bit(w, 21))) {
            TaPanic("Unimplemented generic coprocessor store");
        }
    } else if (c == 15 && size_mode && Bits(w, 26, 24) == 4 && Bits(w, 21, 20) == 0) {
        const uint32_t t = Bits(w, 11, 8);
        if (Bit(w, 23)) {
            static const uint32_t kLane[12] = {1, 2, 4, 4, 2, 4, 8, 8, 4, 8, 12, 16};
            if (t <= 11)
                return kLane[t];
        } else {
            static const uint32_t kWhole[11] = {32, 32, 32, 32, 24, 24, 24, 8, 16, 16, 16};
            if (t <= 10)
                return kWhole[t];
        }
    }
    if (!size_mode)
        return fallback;
    const uint32_t exclusive = StoreExclusiveSize(w);
    return exclusive ? exclusive : fallback;
}

bool IsSpecialRead(uint32_t w)
{
    // Each of these forms writes r6, which GetVolatileDestinationRegister relies on. The mask in
    // the last one leaves the second destination register free.
    return w == 0xEE196F1D || w == 0xE3A06000 || w == 0xEE116510 ||
           (w & ~0xF0000u) == 0xEC506F0E;
}

uint32_t ConstantLoadAt(uint64_t a, uint32_t *reg, uint32_t *value)
{
    // Returns the length in bytes: 4, or 8 when a second instruction completes the value in the
    // same register. MOV r6, #256 with ADD r6, r6, #17 gives 273 and 8; MOVW r6, #273 alone gives
    // 273 and 4.
    const uint32_t w = ReadInstruction(a);
    if ((w & ~0x10FFFFu) == 0xE3A00000) {
        *reg = Rd(w);
        *value = RotatedImmediate(w);
        const uint32_t n = ReadInstruction(a + 4);
        const bool same = Rn(n) == *reg && Rd(n) == *reg;
        if (same && (n & 0xFFF00000) == 0xE2800000) {
            *value += RotatedImmediate(n);
            return 8;
        }
        if (same && (n & 0xFFF00000) == 0xE2400000) {
            *value -= RotatedImmediate(n);
            return 8;
        }
        return 4;
    }
    if ((w & ~0x80FFFFu) == 0xE51F0000) {
        *reg = Rd(w);
        // pc reads 8 bytes ahead of the load, and bit 23 tells whether the literal lies above or
        // below that point.
        const uint32_t imm = w & 0xFFF;
        *value = ReadInstruction(Bit(w, 23) ? a + 8 + imm : a + 8 - imm);
        return 4;
    }
    if ((w & ~0xFFFFFu) == 0xE3000000) {
        *reg = Rd(w);
        *value = Rn(w) << 12 | (w & 0xFFF);
        const uint32_t n = ReadInstruction(a + 4);
        if ((n & ~0xFFFFFu) == 0xE3400000 && Rd(n) == *reg) {
            *value = (*value & 0xFFFF) | (Rn(n) << 12 | (n & 0xFFF)) << 16;
            return 8;
        }
        return 4;
    }
    return 0;
}

// ---- The description's operations ------------------------------------------------

uint64_t PreviousInstruction(uint64_t a)
{
    return a - 4;
}

uint64_t NextInstruction(uint64_t a)
{
    return a + 4;
}

bool IsInstrumentationStore(uint64_t a, uint32_t *source)
{
    const uint32_t w = ReadInstruction(a);
    // Accepts STR rd, [r5, #imm] with a word-aligned offset of at most 136, and STR rd, [r5], #4.
    // Other stores through r5 are not taken for instrumentation, and then *source keeps its old
    // value.
    const uint32_t imm = w & 0xFFF;
    const bool offset = (w & 0xFFFF0000) == 0xE5850000 && imm % 4 == 0 && imm <= 136;
    const bool post = (w & 0xFFFF0000) == 0xE4850000 && imm == 4;
    if (!offset && !post)
        return false;
    if (source)
        *source = Rd(w);
    return true;
}

bool LoadsR6(uint64_t a)
{
    return ClassifyAccess(ReadInstruction(a), TA_LOAD_MODE, 0xFFFFFFFFu) == 6;
}

uint32_t StoreSize(uint64_t a)
{
    return ClassifyAccess(ReadInstruction(a), TA_SIZE_MODE, 0);
}

uint32_t InstrumentationKindAt(uint64_t a)
{
    uint64_t s = 0;
    uint32_t source = 0;
    bool found = false;
    for (uint64_t at : {a, a + 4, a + 8}) {
        if (IsInstrumentationStore(at, &source)) {
            s = at;
            found = true;
            break;
        }
    }
    if (!found)
        return 0;
    // The constant loaded right before the store is the kind. With MOVW r6, #320 at 0x100 and STR
    // r6 at 0x104, asking at either gives 320. Asking at 0xFC gives 0, unless a load of r6 has its
    // last word there, and then that load's value.
    uint32_t reg = 0, value = 0;
    uint64_t start = 0;
    if (ConstantLoadCovering(s - 4, &reg, &value, &start) != 4 || reg != source)
        return 0;
    if (s - 8 != a)
        return value;
    uint32_t reg2 = 0, value2 = 0;
    if (ConstantLoadCovering(a, &reg2, &value2, &start) != 4 || reg2 != source)
        return 0;
    return value2;
}

uint32_t RecordKindAfter(uint64_t a)
{
    // A VMOV from a VFP register into r6 may stand between the access and its record and is passed
    // over.
    if ((ReadInstruction(a) & ~0xF0080u) == 0xEE106A10)
        a += 4;
    uint32_t source = 0;
    uint32_t k = InstrumentationKindAt(a + 4);
    if (IsInstrumentationStore(a, &source) && VolatileKind(k))
        return k;
    k = InstrumentationKindAt(a);
    return VolatileKind(k) ? k : 0;
}

uint32_t VolatileRecordKind(uint64_t a)
{
    const uint32_t w = ReadInstruction(a);
    if (IsSpecialRead(w) || IsSystemRegisterRead(w))
        return 352;
    if (StoreExclusiveSize(w))
        return 367;
    // The kind must be found from a + 4 but not yet from a, so that the instruction directly in
    // front of the record answers and one inside the record does not.
    const uint32_t after = RecordKindAfter(a + 4);
    return after != 0 && RecordKindAfter(a) == 0 ? after : 0;
}

bool PrecedesRecordKind353(uint64_t a)
{
    const uint32_t next = InstrumentationKindAt(a + 4);
    return InstrumentationKindAt(a) == 0 && next >= 353 && next <= 357;
}

int32_t MatchBlockHeader(uint64_t a, uint64_t *start, bool second_form)
{
    uint64_t ignored = 0;
    if (!start)
        start = &ignored;
    // At the limit the answer is 0, no header, so a call that is being judged at that depth counts
    // as one into uninstrumented code.
    if (header_depth >= kHeaderDepthLimit)
        return 0;
    header_depth++;
    const int32_t result = MatchBlockHeaderInner(a, start, second_form);
    header_depth--;
    return result;
}

uint32_t IsConditionalStoreOpcode(uint64_t a)
{
    return StoreExclusiveSize(ReadInstruction(a));
}

uint32_t ConditionalStoreStatusRegister(uint64_t a)
{
    return Rd(ReadInstruction(a));
}

bool ConditionalStoreSucceeded(uint32_t status)
{
    return status == 0;
}

bool EndsBlock(uint64_t a)
{
    if (ReadInstruction(a) == kEorBlockEnd)
        return true;
    bool conditional = false;
    if (!BranchInst(a, &conditional))
        return false;
    if (!conditional)
        return true;
    // A conditional branch with another branch behind it does not end the block: with BEQ and B in
    // a row the end is the B.
    return !BranchInst(a + 4, &conditional);
}

bool IsBlxImmediate(uint64_t a)
{
    return (ReadInstruction(a) & 0xFE000000) == 0xFA000000;
}

uint32_t GetVolatileDestinationRegister(uint64_t a)
{
    const uint32_t w = ReadInstruction(a);
    // 999 lies above the register numbers that ClassifyAccess gives, so it can stand for no
    // answer. For a store-exclusive the volatile result is its status register.
    const uint32_t reg = ClassifyAccess(w, TA_LOAD_MODE, 999);
    if (reg != 999)
        return reg;
    if (IsSpecialRead(w))
        return 6;
    uint32_t rd = 0, second = 0;
    if (MatchSystemRegisterRead(w, &rd, &second))
        return rd;
    if (StoreExclusiveSize(w))
        return Rd(w);
    TaPanic("GetVolatileDestinationRegister(): Expected a load");
}

bool IsUninstrumentedBranch(uint64_t a, uint64_t *target)
{
    const uint32_t w = ReadInstruction(a);
    if ((w & 0xFF000000) == 0xEB000000) {
        // The two shifts sign-extend the 24-bit offset: 0xEB000002 at 0x8000 goes to 0x8010, and
        // 0xEBFFFFFE goes to itself. *target is set here even where the answer turns out false.
        const int32_t offset = (int32_t)(w << 8) >> 8;
        const uint64_t to = a + 8 + (int64_t)offset * 4;
        if (target)
            *target = to;
        return !HeaderStartsAt(to);
    }
    if ((w & 0xFE000000) == 0xFA000000) {
        if (!HeaderStartsAt(a + 4))
            TaPanic("Not yet implemented: dt_IsUninstrumentedBranch(): ARM->Thumb");
        return false;
    }
    return false;
}

uint64_t SkipToBlockEnd(uint64_t s, uint64_t limit)
{
    for (uint64_t a = s;; a += 4) {
        // The result is the block's last instruction: a branch, the word before the next header,
        // or the first word at or past limit. The header at s itself is excepted, or the search
        // would end at s - 4.
        if (a != s && HeaderStartsAt(a))
            return a - 4;
        bool conditional = false;
        if (BranchInst(a, &conditional))
            return a;
        if (a >= limit)
            return a;
    }
}

uint64_t BranchPairStart(uint64_t a, uint64_t b)
{
    // Two branches in a row just before b count as one end of the block, which begins at the first
    // of them.
    if (b == a + 4 && IsUnconditionalBranch(a) && IsBranch(a - 4))
        return a - 4;
    return a;
}

uint64_t BlockStartFromPC(uint64_t p)
{
    uint64_t start = 0;
    if (CachedBlockStart(p, &start))
        return start;
    if (MatchBlockHeader(p, &start, false))
        return start;
    uint32_t steps = 0;
    // Walks back until a header matches and gives up where the word in front ends another block.
    // The test a < p stops the walk when the address wraps below 0. Starts found more than four
    // steps away are cached; a failed search is made anew next time.
    for (uint64_t a = p - 4; a < p; a -= 4) {
        steps++;
        if (MatchBlockHeader(a, &start, false)) {
            if (steps > 4)
                CacheBlockStart(p, start);
            return start;
        }
        if (EndsBlock(a - 4))
            return 0;
    }
    return 0;
}

uint64_t StackEntryPrologueStart(uint64_t p)
{
    const uint64_t s = BlockStartFromPC(p - 4);
    if (s == 0)
        return 0;
    uint64_t start = 0;
    return MatchBlockHeader(s, &start, false) == 3 ? s : 0;
}

uint32_t StackAdjustmentOfEpilogue(uint64_t p)
{
    const uint64_t s = BlockStartFromPC(p);
    if (s == 0)
        return 0;
    // n stays 1 when the block carries the mark 274 but the amount cannot be read from the
    // instruction, as in MOV sp, r11. POP {r4, pc} gives 8.
    uint32_t n = 1;
    bool mark = false;
    bool adjusted = false;
    uint64_t adjustment = 0;
    for (uint64_t a = s; a >= s; a += 4) {
        if (InstrumentationKindAt(a) == 274)
            mark = true;
        if (!adjusted) {
            const uint32_t w = ReadInstruction(a);
            if ((w & 0xFFFF0000) == 0xE8BD0000) {
                n = 4 * Popcount16(w);
                adjusted = true;
            } else if ((w & 0xFFFFF000) == 0xE28DD000 && RotatedImmediate(w) > 0) {
                n = RotatedImmediate(w);
                adjusted = true;
            } else if ((w & 0xFFF0F000) == 0xE1A0D000 || (w & 0xFE102000) == 0xE8102000) {
                adjusted = true;
            }
            if (adjusted)
                adjustment = a;
        }
        // The amount counts once p lies behind the adjusting instruction; up to and at that
        // instruction the stack pointer has not moved yet and the answer is 0.
        if (mark && adjusted)
            return p > adjustment ? n : 0;
        if (EndsBlock(a))
            break;
    }
    return mark ? n : 0;
}

bool NeedsSpecialSimulationCheck(uint64_t p, uint64_t target, const uint32_t *state)
{
    // One of three things is enough: a special read right after p, a target that is no block
    // header, or a condition flag set in the top four bits of the CPSR.
    if (IsSpecialRead(ReadInstruction(p + 4)))
        return true;
    if (!HeaderStartsAt(target))
        return true;
    return (state[kTaStateCpsr] >> 28) != 0;
}

bool SpecialSimulation(uint32_t *state)
{
    // A word handled here is stepped over, not carried out; false leaves the state as it was and
    // the instruction to the caller. A call into uninstrumented code is taken as finished: lr is
    // set and the registers in the target's list are marked in the bit set, register 40 as bit 8
    // of its second word.
    const uint64_t p = state[15];
    uint32_t source = 0;
    if (IsInstrumentationStore(p, &source)) {
        state[15] += 4;
        return true;
    }
    uint64_t target = 0;
    if (IsUninstrumentedBranch(p, &target)) {
        state[14] = (uint32_t)(p + 4);
        if (const uint32_t *list = TaAddressList(ta_context_key, target)) {
            for (; *list != 0xFFFFFFFFu; list++) {
                const uint32_t word = kTaRegisterBitSet + *list / 32;
                // A register number from a loaded table never reaches past
                // the state.
                if (word < kTaStateWords)
                    state[word] |= 1u << (*list % 32);
            }
        }
        state[15] += 4;
        return true;
    }
    const uint32_t w = ReadInstruction(p);
    if ((w >> 28) != 15 && Bits(w, 27, 24) == 0xF) {
        state[12] = 0;
        state[15] += 4;
        return true;
    }
    if (w == 0xE7F000F1) {
        state[15] += 4;
        return true;
    }
    return false;
}

uint64_t MapAddress(uint64_t a)
{
    return a;
}

uint64_t MapAddress2(uint64_t a)
{
    return a;
}

uint64_t RestartableWindowStart(uint64_t a)
{
    return WindowSearch(a, true);
}

uint64_t RestartableWindowEnd(uint64_t a)
{
    if ((a & 1) || RestartableWindowStart(a) == 0)
        return 0;
    // The forward search begins one word before a, and that word has to belong to the window too.
    // As a window start has been found by now, a failure is an assertion and not a 0.
    const uint64_t end = WindowSearch(a, false);
    GEN_ASSERT(end != 0, "false");
    return end;
}

int32_t IsValidRegisterNumber(uint32_t n)
{
    // Gives back n itself, or -1. 2322 to 2325 are the numbers that register_map pairs with 15,
    // 14, 13 and 5; 2326 is refused, and from 2327 on the range is open.
    const bool valid = n <= 15 || n == 40 || (n >= 175 && n <= 176) || (n >= 245 && n <= 279) ||
                       (n >= 481 && n <= 512) || (n >= 2322 && n <= 2325) || n >= 2327;
    return valid ? (int32_t)n : -1;
}

bool ReturnPadTwoBefore(uint64_t)
{
    return false;
}

bool ReturnPadBefore(uint64_t a)
{
    // True when a is the second or the third word of a return pad.
    return IsReturnPadAt(a - 4) || IsReturnPadAt(a - 8);
}

bool MatchInstrumentedExclusiveSequence(uint64_t p, TaExclusiveSequence *out)
{
    uint64_t s = 0;
    bool found = false;
    // The nearest special read, at p or up to 40 bytes before it, opens the sequence. Behind it
    // must stand the store-exclusive at s + 4, five stores at r5 from s + 8 to s + 24, a SUB from
    // pc at s + 28, another store at s + 32 and the record kind at s + 36.
    for (uint64_t back = 0; back <= 40; back += 4) {
        if (IsSpecialRead(ReadInstruction(p - back))) {
            s = p - back;
            found = true;
            break;
        }
    }
    if (!found || !StoreExclusiveSize(ReadInstruction(s + 4)))
        return false;
    uint32_t sources[5] = {};
    for (int i = 0; i < 5; i++) {
        if (!IsInstrumentationStore(s + 8 + 4 * (uint64_t)i, &sources[i]))
            return false;
    }
    const uint32_t sub = ReadInstruction(s + 28);
    uint32_t source = 0;
    if ((sub & ~0xF0FFu) != 0xE24F0000 || !IsInstrumentationStore(s + 32, &source))
        return false;
    const uint32_t kind = InstrumentationKindAt(s + 36);
    if (!IsKind(kind, {}, 361, 366) && !IsKind(kind, {}, 369, 373) && !IsKind(kind, {}, 376, 379))
        return false;
    if (p > s + 40)
        return false;
    // Words from s + 40 to p, from -10 to 0. p at s + 12 gives -7 and phase 1, s + 28 gives -3 and
    // phase 5, and s + 36 gives -1 and phase 6.
    const int64_t d = ((int64_t)p - (int64_t)(s + 40)) / 4;
    TaExclusiveSequence r = {};
    r.start = s;
    r.store_exclusive = s + 4;
    r.first_store = s + 8;
    r.first_store_again = s + 8;
    r.two = 2;
    r.first_source = sources[1];
    r.second_source = sources[4];
    if (d < -7)
        r.phase = 0;
    else if (d <= -3)
        r.phase = (uint32_t)(d + 8);
    else if (d <= -2)
        r.phase = 5;
    else
        r.phase = 6;
    // Up to s + 4 the store-exclusive has not run, so its fields are 0. At s + 8 it has run but
    // none of the stores behind it has: late is 0 and zero_or_six is 6.
    if (d < -8) {
        r.store_exclusive = r.first_store = r.first_store_again = 0;
    } else {
        r.status_register = Rd(ReadInstruction(s + 4));
        r.one = 1;
        r.late = d > -8 ? 1 : 0;
        r.zero_or_six = r.late ? 0 : 6;
        r.record_kind = kind;
    }
    if (out)
        *out = r;
    return true;
}

bool LoadArchData(uint32_t kind, const uint8_t *data, uint64_t length)
{
    Tables &t = TheTables();
    if (kind == 1) {
        const uint64_t words = length / 4;
        auto word = [&](uint64_t i) {
            uint32_t v;
            std::memcpy(&v, data + 4 * i, 4);
            return v;
        };
        uint64_t i = 0;
        while (i < words) {
            // A list is the high word of the address, its low word, the values and a closing
            // 0xFFFFFFFF, which stays in the node so that readers know where to stop. A list that
            // is cut off gives false, while the lists read before it stay loaded.
            if (words - i < 2)
                return false;
            const uint64_t address = (uint64_t)word(i) << 32 | word(i + 1);
            i += 2;
            AddressListNode node{ta_context_key, address, {}};
            bool terminated = false;
            while (i < words) {
                const uint32_t v = word(i++);
                node.values.push_back(v);
                if (v == 0xFFFFFFFFu) {
                    terminated = true;
                    break;
                }
            }
            if (!terminated)
                return false;
            auto &bucket = t.lists[Bucket(ta_context_key, address)];
            // The newest list goes in front, so it hides an earlier one for the same key and
            // address.
            bucket.insert(bucket.begin(), std::move(node));
        }
        return length % 4 == 0;
    }
    if (kind == 3 || kind == 4) {
        // TaRegionStart reads kind 3 as region starts and kind 4 as their ends. Values are
        // appended as they come and Bisect needs them ascending, so several loads for one key must
        // follow in order. A tail shorter than 8 bytes is ignored.
        auto &table = (kind == 3 ? t.table_a : t.table_b)[ta_context_key];
        for (uint64_t i = 0; i + 8 <= length; i += 8) {
            uint64_t v;
            std::memcpy(&v, data + i, 8);
            table.push_back(v);
        }
        t.loaded = true;
        return true;
    }
    return false;
}

bool GetRegIndex(uint32_t reg, uint32_t part, uint32_t form, uint32_t *index)
{
    if (form == 0 || form == 1) {
        if (part == 0) {
            *index = reg;
            return true;
        }
        // Part 1 asks for the second register of a pair: 2 gives 3, while 3 is refused because 4
        // is among the numbers that cannot be a second register.
        if (part == 1) {
            const uint32_t next = reg + 1;
            if (next == 4 || next == 5 || next == 6 || next == 13 || next == 15)
                return false;
            *index = next;
            return true;
        }
        return false;
    }
    if (form == 2) {
        if (part != 0)
            return false;
        *index = reg;
        return true;
    }
    TaPanic("GetRegIndex(): unexpected type");
}

bool IsUnconditionalBranch(uint64_t a)
{
    bool conditional = false;
    return BranchInst(a, &conditional) && !conditional;
}

bool IsBranch(uint64_t a)
{
    bool conditional = false;
    return BranchInst(a, &conditional);
}

uint64_t CountInstructions(uint64_t start, uint64_t end)
{
    return (end - start) / 4;
}

bool IsNotSystemCallBlock(uint64_t p)
{
    uint64_t start = 0;
    // False means either that SVC #0 (0xEF000000) stands right before a type 1 header at p, or
    // that p lies inside such a header and not at its start. Places without a type 1 header give
    // true.
    if (MatchBlockHeader(p, &start, false) != 1)
        return true;
    if (start != p)
        return false;
    return ReadInstruction(p - 4) != 0xEF000000;
}

bool IsSecondBlockHeader(uint64_t p)
{
    uint64_t start = 0;
    return MatchBlockHeader(p, &start, true) != 0 && start != p;
}

int32_t R5AdvanceBefore(uint64_t a)
{
    const uint32_t w = ReadInstruction(a - 4);
    const bool add = (w & ~0x1FFFFFu) == 0xE2800000;
    const bool sub = (w & ~0x1FFFFFu) == 0xE2400000;
    if ((!add && !sub) || Rn(w) != 5 || Rd(w) != 5)
        return 0;
    // ADD r5, r5, #8 right before a gives 8 and SUB r5, r5, #4 gives -4.
    const int32_t imm = (int32_t)RotatedImmediate(w);
    return add ? imm : -imm;
}

uint64_t AddFour(uint64_t v)
{
    return v + 4;
}

uint64_t AddEight(uint64_t v)
{
    return v + 8;
}

bool WithinLast28(uint64_t a, uint64_t b)
{
    return b - 28 <= a;
}

uint32_t InstrumentedStoreSize(uint64_t p)
{
    const uint32_t s = StoreSize(p);
    if (s == 0)
        return 0;
    uint32_t source = 0;
    if (IsInstrumentationStore(p, &source))
        return 0;
    // A store-exclusive behind a special read has its stores at r5 after it, so none is asked for
    // in front.
    if (IsSpecialRead(ReadInstruction(p - 4)) && StoreExclusiveSize(ReadInstruction(p)))
        return s;
    uint64_t q = p - 4;
    if (IsAddR5Immediate(ReadInstruction(q)))
        q -= 4;
    uint64_t start = 0;
    // A block header ends in a store at r5 as well; without the second test the first store of a
    // block would pass as instrumented.
    if (!IsInstrumentationStore(q, &source) || MatchBlockHeader(q, &start, false) != 0)
        return 0;
    const uint32_t kind = InstrumentationKindAt(q);
    return kind == 0 || (kind >= 320 && kind <= 326) || kind == 334 ? s : 0;
}

bool FragmentedStoreInstrumentation(uint64_t a, uint32_t *size, uint32_t *count, int32_t depth)
{
    uint32_t s = 0, n = 0;
    if (FragmentSearch(a, &s, &n, depth))
        TaPanic("FragmentedStoreInstrumentationInternal_");
    (void)size;
    (void)count;
    return false;
}

bool StorePreimageIsSegmented(bool enabled, uint64_t p, uint32_t *kind)
{
    if (!enabled)
        return false;
    std::vector<uint64_t> counted;
    uint64_t store = 0;
    bool found = false;
    int32_t budget = 5;
    // Stores at r5 are collected without using up the budget; at most four other words may come
    // before the program's store. Not finding one is an assertion, so the caller has to know that
    // a store follows.
    for (uint64_t a = p; budget > 0; a += 4) {
        uint32_t source = 0;
        if (IsInstrumentationStore(a, &source)) {
            counted.push_back(a);
            continue;
        }
        if (StoreSize(a) != 0) {
            store = a;
            found = true;
            break;
        }
        if (EndsBlock(a))
            break;
        budget--;
    }
    GEN_ASSERT(found, "StorePreimageIsSegmented");
    for (uint64_t at : counted) {
        if (!InOffsetForm(ReadInstruction(at)))
            return false;
    }
    // With offset-form stores r5 stands still, so the ADD that moves it on must come right before
    // the program's store. The kind at store - 8 has to be 334, and the one at store - 16 is what
    // the caller receives.
    if (!IsAddR5Immediate(ReadInstruction(store - 4)) || InstrumentationKindAt(store - 8) != 334)
        return false;
    const uint32_t before = InstrumentationKindAt(store - 16);
    GEN_ASSERT(before != 0, "StorePreimageIsSegmented");
    if (kind)
        *kind = before;
    return true;
}

const uint32_t *TaAddressList(uint64_t key, uint64_t address)
{
    // The list ends with 0xFFFFFFFF and belongs to the table: the pointer is good until
    // TaResetTables. Null means that nothing was loaded for the address.
    for (const AddressListNode &n : TheTables().lists[Bucket(key, address)]) {
        if (n.key == key && n.address == address)
            return n.values.data();
    }
    return nullptr;
}

uint64_t TaRegionStart(uint64_t key, uint64_t address)
{
    Tables &t = TheTables();
    const auto a = t.table_a.find(key);
    if (a == t.table_a.end())
        return 0;
    // A region runs from an entry of table_a to the next entry of table_b. With starts {0x100,
    // 0x300} and an end at 0x200, address 0x180 gives 0x100, 0x250 gives 0 and 0x350 gives 0x300.
    // Without ends for the key a region stays open.
    const uint64_t start = Bisect(a->second, address);
    if (start == 0 || start > address)
        return 0;
    const auto b = t.table_b.find(key);
    if (b != t.table_b.end()) {
        const uint64_t close = Bisect(b->second, address);
        if (close > start && close <= address)
            return 0;
    }
    return start;
}

uint64_t TaFurtherQuery(uint64_t)
{
    return 0;
}

void ArmItmPanic(const char *text)
{
    gen_fatal(1, "ARM ITM panic: %s", text ? text : "");
}

uint32_t TaSegmentCount(uint32_t n)
{
    GEN_ASSERT(n < (1u << 28), "n < 0x10000000");
    // Whole words count one segment each, and a rest is split into a halfword and a byte: 7 bytes
    // give 1 + 1 + 1 = 3, 6 bytes give 2.
    const uint32_t rest = n % kSegmentWidth;
    return n / kSegmentWidth + (rest & 1) + ((rest >> 1) & 1) + ((rest >> 2) & 1);
}

void TaResetTables(void)
{
    // Drops the tables of every context and the cached block starts with them, which would be
    // stale if other code were loaded at the same addresses.
    TheTables() = Tables();
}

void FillTaDtArchArm(TaDtArchArm *d)
{
    *d = TaDtArchArm{};
    d->register_map[0] = {15, 2322};
    d->register_map[1] = {14, 2323};
    d->register_map[2] = {13, 2324};
    d->register_map[3] = {5, 2325};
    d->register_map[4] = {2401, 2403};
    d->register_bit_set = kTaRegisterBitSet;
    d->state_words = kTaStateWords;
    d->magic = 101101;
    d->value35 = 35;
    d->one = 1;
    d->zero = 0;
    d->PreviousInstruction = PreviousInstruction;
    d->NextInstruction = NextInstruction;
    d->IsInstrumentationStore = IsInstrumentationStore;
    d->LoadsR6 = LoadsR6;
    d->FragmentedStoreInstrumentation = FragmentedStoreInstrumentation;
    d->InstrumentedStoreSize = InstrumentedStoreSize;
    d->InstrumentationKindAt = InstrumentationKindAt;
    d->RecordKindAfter = RecordKindAfter;
    d->VolatileRecordKind = VolatileRecordKind;
    d->PrecedesRecordKind353 = PrecedesRecordKind353;
    // This slot takes two arguments, so it is bound to the first form; the second form is reached
    // through IsSecondBlockHeader.
    d->MatchBlockHeader = [](uint64_t a, uint64_t *start) {
        return MatchBlockHeader(a, start, false);
    };
    d->IsConditionalStoreOpcode = IsConditionalStoreOpcode;
    d->ConditionalStoreStatusRegister = ConditionalStoreStatusRegister;
    d->ConditionalStoreSucceeded = ConditionalStoreSucceeded;
    d->EndsBlock = EndsBlock;
    d->IsBlxImmediate = IsBlxImmediate;
    d->GetVolatileDestinationRegister = GetVolatileDestinationRegister;
    d->IsUninstrumentedBranch = IsUninstrumentedBranch;
    d->StoreSize = StoreSize;
    d->SkipToBlockEnd = SkipToBlockEnd;
    d->BranchPairStart = BranchPairStart;
    d->StackEntryPrologueStart = StackEntryPrologueStart;
    d->BlockStartFromPC = BlockStartFromPC;
    d->StackAdjustmentOfEpilogue = StackAdjustmentOfEpilogue;
    d->NeedsSpecialSimulationCheck = NeedsSpecialSimulationCheck;
    d->SpecialSimulation = SpecialSimulation;
    d->MapAddress = MapAddress;
    d->RestartableWindowStart = RestartableWindowStart;
    d->RestartableWindowEnd = RestartableWindowEnd;
    d->IsValidRegisterNumber = IsValidRegisterNumber;
    d->ReturnPadTwoBefore = ReturnPadTwoBefore;
    d->ReturnPadBefore = ReturnPadBefore;
    d->MatchInstrumentedExclusiveSequence = MatchInstrumentedExclusiveSequence;
    d->LoadArchData = LoadArchData;
    d->GetRegIndex = GetRegIndex;
    d->IsUnconditionalBranch = IsUnconditionalBranch;
    d->IsBranch = IsBranch;
    d->CountInstructions = CountInstructions;
    d->IsNotSystemCallBlock = IsNotSystemCallBlock;
    d->IsSecondBlockHeader = IsSecondBlockHeader;
    d->R5AdvanceBefore = R5AdvanceBefore;
    d->MapAddress2 = MapAddress2;
    d->AddFour = AddFour;
    d->AddEight = AddEight;
    d->WithinLast28 = WithinLast28;
    d->StorePreimageIsSegmented = StorePreimageIsSegmented;
}
