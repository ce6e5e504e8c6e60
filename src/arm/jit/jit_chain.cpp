// Exits and chaining: the exit that every block's exits end in, the exits
// a block leaves by and the links that make them go straight on into the
// next block's code (or its tail code), and the computed-target cache,
// where an exit to a target computed as it runs (a return, a call through
// a register, a jump table) finds the block there. The links are patched
// into the cache's writable view (ArmJitLink, ArmJitLinkTail,
// ArmJitUnlinkTo); the chain sites and the computed-target cache are this
// file's. What it emits touches the chain state, the register file's PC
// and CPSR, the cycle counters and the computed-target cache, and calls the
// step loop's ArmJitBudgetSpent and ArmJitBudgetShort.
#include "arm/jit/jit_x64.h"

#ifdef OSTRIX_JIT_X64

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "arm/arm_step.h"

namespace arm_jit {

namespace {

// The computed-target cache: where an exit to a computed target (a return,
// a call through a register, a jump table) whose own link does not match
// finds the block at its target, in sets of two by address (the one made
// last first), so that two targets of one set that are used in turn (two
// cases of a jump table) both keep their entry. An entry holds
// while its stamp is the chain state's (ArmJitPrepare moves that on when
// the decode cache or the breakpoint filter changes, ArmJitFlush when the
// code goes) and the bank is the exit's; a block remade drops its entry.
struct TargetEntry {
    uint64_t key;          // the address | 1 << 32 in Thumb state
    uint64_t stamp;        // 0: empty
    const uint8_t *bank;   // the bank of slots the code was made for
    const uint8_t *body;   // where a chained block enters its code
    int32_t count;         // its instructions, as the budget test needs
    int32_t most;          // the most it can cost, shifted as rbp keeps the balance
    const void *tag;       // the block
};
static_assert(sizeof(TargetEntry) == 48, "sets are indexed by a multiply by 3 and a shift");
constexpr uint32_t kTargetBits = 11;  // of the set
TargetEntry target_cache[2u << kTargetBits];
// The entry of each block that has one (it may since have been taken by
// another block).
std::unordered_map<const void *, uint32_t> target_of;

// The set of a target: the address's upper bits by a multiplicative
// hash, so that ARM code (a word apart) and Thumb code spread alike. The
// host code makes the same; the set's entries are 2 * set and the next.
constexpr uint32_t kTargetHash = 0x9E3779B1u;
inline uint32_t TargetSet(uint32_t address)
{
    return (address * kTargetHash) >> (32 - kTargetBits);
}

// Chain sites by number less one, and the sites linked into each block.
std::vector<ChainSite> sites;
std::unordered_map<const void *, std::vector<uint32_t>> links_to;

} // namespace

uint32_t ChainSites(void)
{
    return (uint32_t)sites.size();
}

void KeepChainSites(const std::vector<ChainSite> &made, size_t start)
{
    for (const ChainSite &site : made)
        sites.push_back(
            {(uint32_t)start + site.count_field, (uint32_t)start + site.jump_field, nullptr,
             site.pc_field ? (uint32_t)start + site.pc_field : 0,
             site.thumb_field ? (uint32_t)start + site.thumb_field : 0, 0, site.ran,
             site.tail_count_field ? (uint32_t)start + site.tail_count_field : 0,
             site.tail_whole_field ? (uint32_t)start + site.tail_whole_field : 0,
             site.tail_jump_field ? (uint32_t)start + site.tail_jump_field : 0, nullptr,
             site.most_field ? (uint32_t)start + site.most_field : 0,
             site.cold_most_field ? (uint32_t)start + site.cold_most_field : 0});
}

void DropChainSites(void)
{
    sites.clear();
    links_to.clear();
    target_of.clear();
}

ExitEmitter::ExitEmitter(uint8_t *buffer, size_t size) : Xbyak::CodeGenerator(size, buffer)
{
    EmitAddChainCycles(*this);
    EmitFlagsOut(*this);
    mov(rax, qword[rsp + 8]);
    mov(dword[rax], esi);
    mov(dword[r14 + offsetof(ArmJitChainState, exit_site)], edx);
    mov(dword[r14 + offsetof(ArmJitChainState, remaining)], r12d);
    mov(qword[r14 + offsetof(ArmJitChainState, prev)], r13);
    mov(qword[r14 + offsetof(ArmJitChainState, block)], r8);
    mov(eax, edi);
    add(rsp, 24);
    pop(r15);
    pop(r14);
    pop(r13);
    pop(r12);
    pop(rbp);
    pop(rbx);
    ret();
}

// Asks the step loop for the next batch's budget where this one runs
// out: inside tail code (ran 0), or before the next block, at the exit
// of a block of ran instructions. The instructions given into ecx, with
// the host's zero flag set when none.
void BlockEmitter::EmitBudgetCall(uint32_t ran)
{
    AddChainCycles();
    EmitFlagsOut(*this);
    if (ran) {
        mov(edi, r12d);
        sub(edi, ran);
        mov(rax, reinterpret_cast<size_t>(&ArmJitBudgetShort));
    } else {
        mov(rax, reinterpret_cast<size_t>(&ArmJitBudgetSpent));
    }
    call(rax);
    ClearChainCycles();
    mov(ecx, eax);
    EmitFlagsIn(*this);
    test(ecx, ecx);
}

// Leaves host code: the instructions run, the outcome and the exit
// site go to the exit that all blocks share.
void BlockEmitter::Exit(uint32_t ran, int32_t result, uint32_t site)
{
    mov(edi, ran);
    mov(esi, (uint32_t)result);
    mov(edx, site);
    mov(r8, reinterpret_cast<size_t>(facts_->tag));
    // jmp rel32 to the shared exit, at its place in the same cache.
    db(0xE9);
    dd((uint32_t)(int32_t)((int64_t)exit_offset_ - (int64_t)(offset_ + getSize() + 4)));
}

Xbyak::Label &BlockEmitter::ExitLabel(uint32_t ran, int32_t result)
{
    for (PendingExit &e : exits_)
        if (e.ran == ran && e.result == result)
            return *e.label;
    exits_.push_back({new Xbyak::Label, ran, result});
    return *exits_.back().label;
}

// The step loop's bookkeeping between this block, run whole, and the
// next, done into the chain state: the block's sums (the budget left is
// the caller's).
void BlockEmitter::EmitChainBookkeeping(bool branched)
{
    const ArmJitBlockFacts &f = *facts_;
    if (f.stops_at_budget) {
        // The sums from where the code was entered.
        mov(rax, qword[rsp + 16]);
        paddq(xmm8, ptr[rax + offsetof(ArmJitSums, cost)]);
        paddq(xmm9, ptr[rax + offsetof(ArmJitSums, cost) + 16]);
        paddq(xmm10, ptr[rax + offsetof(ArmJitSums, s)]);
        mov(ecx, dword[rax + offsetof(ArmJitSums, fpu)]);
        add(dword[r14 + offsetof(ArmJitChainState, fpu)], ecx);
        mov(ecx, dword[rax + offsetof(ArmJitSums, vpu)]);
        add(dword[r14 + offsetof(ArmJitChainState, vpu)], ecx);
        mov(r13, reinterpret_cast<size_t>(f.tag) | (branched ? 1u : 0u));
        return;
    }
    if (f.whole_cost[0] || f.whole_cost[1])
        paddq(xmm8, ptr[rip + whole_cycles_]);
    if (f.whole_cost[2] || f.whole_cost[3])
        paddq(xmm9, ptr[rip + whole_cycles_ + 16]);
    // The sequential cycles left pending (in the low half).
    paddq(xmm10, ptr[rip + whole_cycles_ + 32]);
    if (f.whole_fpu)
        add(dword[r14 + offsetof(ArmJitChainState, fpu)], f.whole_fpu);
    if (f.whole_vpu)
        add(dword[r14 + offsetof(ArmJitChainState, vpu)], f.whole_vpu);
    mov(r13, reinterpret_cast<size_t>(f.tag) | (branched ? 1u : 0u));
}

// In code made for a run with an interrupt timer: the test that the cycle
// limit holds what this block may still cost and the most of the next
// block (`next`: none, as before tail code, which minds the limit itself
// and adds its own most to the balance; the block that a link patches in,
// at operands put in *most_field and in the cold_most_field of the chain
// site sites_[site], which the caller pushes before the code out of line is
// made; the computed-target cache's entry at rdx): the next block's most
// is added to the balance (rbp), which counts this block's already, and
// the test passes at once while that stays at 0 or below. Else, out of
// line, the room left past this block is worked out from the counters (the
// cycles summed in xmm8-xmm10 go to them first) with this block's own sums,
// which the bookkeeping after the test adds, and the balance starts again
// from it; where the room holds the next block's most, on as where the test
// passed (with it added), else to the label returned, which the caller
// binds, with the balance past this block. Where the counters have passed
// the limit (a timer ran out in tail code's last instruction), the timers
// are counted (ArmJitTimerRanOut) and the test is made again from `retry`
// (null: its own start), or host code leaves by `leave` where that made an
// interrupt pending that the status does not mask. Uses rax, rcx and the
// caller-saved registers where it counts.
Xbyak::Label &BlockEmitter::EmitCycleTest(NextMost next, size_t *most_field, size_t site,
                                          Xbyak::Label *retry, Xbyak::Label &leave)
{
    Xbyak::Label &again = LongLabel();
    Xbyak::Label &limited = LongLabel();
    Xbyak::Label &holds = LongLabel();
    Xbyak::Label &over = LongLabel();
    Xbyak::Label &ran_out = LongLabel();
    const ArmJitBlockFacts &f = *facts_;
    *most_field = 0;
    L(again);
    if (next == NextMost::Computed) {
        movsxd(rax, dword[rdx + offsetof(TargetEntry, most)]);
        add(rbp, rax);
    } else if (next == NextMost::None) {
        cmp(rbp, 255);
    } else {
        add(rbp, kUnlinkedMost);
        *most_field = getSize() - 4;
    }
    jg(limited, T_NEAR);
    L(holds);
    Xbyak::Label *const start = retry ? retry : &again;
    cold_.push_back([this, &f, next, site, &limited, &holds, &over, &ran_out, start, &leave] {
        L(limited);
        AddChainCycles();
        ClearChainCycles();
        mov(rax, reinterpret_cast<size_t>(&ArmCycleCounters[0]));
        mov(rcx, qword[rax]);
        for (int k = 1; k < 4; k++)
            add(rcx, qword[rax + 8 * k]);
        add(rcx, qword[r14 + offsetof(ArmJitChainState, pending_s)]);
        if (f.stops_at_budget) {
            mov(rax, qword[rsp + 16]);
            for (int k = 0; k < 4; k++)
                add(rcx, qword[rax + offsetof(ArmJitSums, cost) + 8 * k]);
            add(rcx, qword[rax + offsetof(ArmJitSums, s)]);
        } else {
            uint64_t sums = f.whole_s;
            for (int k = 0; k < 4; k++)
                sums += f.whole_cost[k];
            if (sums)
                add(rcx, (uint32_t)sums);
        }
        mov(rax, qword[r14 + offsetof(ArmJitChainState, cycle_limit)]);
        sub(rax, rcx);
        jb(ran_out, T_NEAR);
        // The balance past this block: minus the room.
        neg(rax);
        EmitBalanceFromRax();
        if (next != NextMost::None) {
            if (next == NextMost::Computed) {
                movsxd(rax, dword[rdx + offsetof(TargetEntry, most)]);
            } else {
                mov(eax, kUnlinkedMost);
                sites_[site].cold_most_field = (uint32_t)getSize() - 4;
                cdqe();
            }
            add(rax, rbp);
            cmp(rax, 255);
            jg(over, T_NEAR);
            mov(rbp, rax);
        }
        jmp(holds, T_NEAR);
        L(ran_out);
        EmitTimerCall(true, count_, 0);
        jg(leave, T_NEAR);
        EmitBalanceFromRax();
        jmp(*start, T_NEAR);
    });
    return over;
}

// The exit of a block run whole (branched: by a branch with a target
// known here), which a link makes go on into the next block when the
// step loop would run it next: when the budget before this block holds
// it and the next (the operand patched in by the link, their sum), the
// cycle limit the most the next can cost (code made for a run with an
// interrupt timer), and no trace budget is owed; into the next block's tail
// code (another link) where the budget holds only some of its
// instructions, or the cycle limit not its most. An exit to a computed
// target that its link does not match looks for its target in the
// computed-target cache, under the same tests. checked: bound past the test
// of the run's mode, for code that has made that test itself.
void BlockEmitter::EmitChainExit(uint32_t ran, bool branched, bool computed, Xbyak::Label *checked)
{
    // Long: the cycle tests' code out of line leaves by unlinked and looks
    // a computed target up again.
    Xbyak::Label &unlinked = LongLabel();
    Xbyak::Label &look_up = LongLabel();
    Xbyak::Label tail;
    Xbyak::Label tail_over;
    size_t pc_field = 0;
    size_t thumb_field = 0;
    if (computed) {
        mov(eax, dword[rbx + 4 * ARM_REG_PC]);
        cmp(eax, kUnlinked);
        pc_field = getSize() - 4;
        jne(look_up, T_NEAR);
        mov(eax, dword[rbx + kCpsr]);
        and_(eax, 0x20);
        cmp(eax, kUnlinked);
        thumb_field = getSize() - 4;
        jne(look_up, T_NEAR);
    }
    // The step loop enters host code with no trace budget owed, and
    // only a running capture charges one.
    JumpIfMode(kCapturing, unlinked);
    if (checked)
        L(*checked);
    // On into the next block's code (or tail code), by a jump that a link
    // patches, when the cycle limit holds that block (the test's operands
    // more patches); where it does not, into its tail code.
    // This exit's chain site, pushed at the end.
    const size_t site = sites_.size();
    const auto go_on = [&](NextMost next, size_t *most_field) {
        Xbyak::Label *over = nullptr;
        if (timed_)
            over = &EmitCycleTest(next, most_field, site, nullptr, unlinked);
        sub(r12d, ran);
        EmitChainBookkeeping(branched);
        jmp(unlinked, T_NEAR);
        const size_t jump_field = getSize() - 4;
        if (over) {
            L(*over);
            jmp(computed ? unlinked : tail_over, T_NEAR);
        }
        return jump_field;
    };
    // The budget holds this block's instructions and the next's.
    Xbyak::Label short_budget;
    Xbyak::Label budget_test;
    L(budget_test);
    cmp(r12d, kUnlinked);
    const size_t count_field = getSize() - 4;
    jl(computed ? unlinked : short_budget, T_NEAR);
    size_t most_field = 0;
    const size_t jump_field = go_on(NextMost::Linked, &most_field);
    // Or only some of the next's, but one at least: on into the next
    // block's tail code, which stops where the budget ends (and where an
    // interrupt timer may run out: the cycle test there only counts a
    // timer that ran out in this block). Where the budget holds the whole
    // of the next block, which is not linked yet, out, so that the step
    // loop links it (its operand, the next block's instructions with this
    // one's, another patch: none, INT32_MIN, before).
    size_t tail_count_field = 0;
    size_t tail_whole_field = 0;
    size_t tail_jump_field = 0;
    if (!computed) {
        L(short_budget);
        // The step loop may give the next batch's budget now, for the
        // whole of the next block (once: with it, the budget is not
        // short of any block but when the exit is not linked).
        EmitBudgetCall(ran);
        jz(tail, T_NEAR);
        add(r12d, ecx);
        jmp(budget_test, T_NEAR);
        L(tail);
        cmp(r12d, INT32_MIN);
        tail_whole_field = getSize() - 4;
        jge(unlinked, T_NEAR);
        // The cycle limit does not hold the next block: into its tail code
        // whatever the budget.
        L(tail_over);
        cmp(r12d, kUnlinked);
        tail_count_field = getSize() - 4;
        jl(unlinked, T_NEAR);
        size_t none = 0;
        tail_jump_field = go_on(NextMost::None, &none);
    }
    if (computed) {
        L(look_up);
        // rcx: the key; rdx: the entry (of TargetSet's two, 48 bytes
        // each) that holds it.
        Xbyak::Label found;
        mov(eax, dword[rbx + 4 * ARM_REG_PC]);
        mov(ecx, dword[rbx + kCpsr]);
        and_(ecx, 0x20);
        shl(rcx, 27);
        or_(rcx, rax);
        imul(eax, eax, kTargetHash);
        shr(eax, 32 - kTargetBits);
        lea(rax, ptr[rax + rax * 2]);
        shl(rax, 5);
        mov(rdx, reinterpret_cast<size_t>(&target_cache[0]));
        add(rdx, rax);
        cmp(rcx, qword[rdx + offsetof(TargetEntry, key)]);
        je(found, T_NEAR);
        add(rdx, sizeof(TargetEntry));
        cmp(rcx, qword[rdx + offsetof(TargetEntry, key)]);
        jne(unlinked, T_NEAR);
        L(found);
        mov(rax, qword[r14 + offsetof(ArmJitChainState, targets)]);
        cmp(rax, qword[rdx + offsetof(TargetEntry, stamp)]);
        jne(unlinked, T_NEAR);
        mov(rax, reinterpret_cast<size_t>(bank_));
        cmp(rax, qword[rdx + offsetof(TargetEntry, bank)]);
        jne(unlinked, T_NEAR);
        Xbyak::Label *over = nullptr;
        if (timed_) {
            size_t none = 0;
            over = &EmitCycleTest(NextMost::Computed, &none, site, &look_up, unlinked);
        }
        mov(eax, r12d);
        sub(eax, ran);
        cmp(eax, dword[rdx + offsetof(TargetEntry, count)]);
        jl(unlinked, T_NEAR);
        JumpIfMode(kCapturing, unlinked);
        mov(r12d, eax);
        EmitChainBookkeeping(branched);
        jmp(qword[rdx + offsetof(TargetEntry, body)]);
        if (over) {
            L(*over);
            jmp(unlinked, T_NEAR);
        }
    }
    L(unlinked);
    sites_.push_back({(uint32_t)count_field, (uint32_t)jump_field, nullptr, (uint32_t)pc_field,
                      (uint32_t)thumb_field, 0, ran, (uint32_t)tail_count_field,
                      (uint32_t)tail_whole_field, (uint32_t)tail_jump_field, nullptr,
                      (uint32_t)most_field, 0});
    Exit(ran, branched ? ARM_JIT_BRANCHED : ARM_JIT_DONE,
         first_site_ + (uint32_t)sites_.size());
}

// The exit of a branch whose target is known here; `checked`: for a
// template that has tested the run's mode for kCapturing.
Xbyak::Label &BlockEmitter::BranchExit(bool checked)
{
    if (!branch_exit_)
        branch_exit_ = new Xbyak::Label;
    return checked ? branch_exit_checked_ : *branch_exit_;
}

} // namespace arm_jit

using namespace arm_jit;

namespace {

// A site's jump to entry (an offset in the cache), the operands of its
// cycle test for the block there (none where 0), and the budget its budget
// test then needs. The budget last: the site goes nowhere new until its
// budget test can pass.
void PatchLink(uint32_t jump_field, size_t entry, const ChainSite &s, uint64_t most,
               uint32_t count_field, int32_t need)
{
    const int32_t displacement = (int32_t)((int64_t)entry - (int64_t)(jump_field + 4));
    std::memcpy(cache.write_view + jump_field, &displacement, 4);
    const int32_t operand = MostAddend(most);
    for (uint32_t field : {s.most_field, s.cold_most_field})
        if (field)
            std::memcpy(cache.write_view + field, &operand, 4);
    std::memcpy(cache.write_view + count_field, &need, 4);
}

} // namespace

void ArmJitLink(uint32_t site, ArmJitCode target, const void *tag, uint32_t count,
                uint32_t most_cycles, uint32_t start, bool thumb, const uint8_t *bank)
{
    if (site == 0 || site > sites.size() || !target)
        return;
    ChainSite &s = sites[site - 1];
    const size_t entry =
        (size_t)(reinterpret_cast<const uint8_t *>(target) - cache.run_view) + cache.body_offset;
    if (s.pc_field) {
        // Into the set's first entry; the one there moves to the second
        // unless it is this target's.
        const uint64_t key = (uint64_t)start | (thumb ? 1ull << 32 : 0);
        const uint32_t index = 2 * TargetSet(start);
        TargetEntry &t = target_cache[index];
        TargetEntry &second = target_cache[index + 1];
        if (t.key != key && t.stamp != 0) {
            second = t;
            const auto moved = target_of.find(second.tag);
            if (moved != target_of.end() && moved->second == index)
                moved->second = index + 1;
        } else if (second.key == key) {
            second.stamp = 0;
        }
        t = {(uint64_t)start | (thumb ? 1ull << 32 : 0), ArmJitChain.targets, bank,
             cache.run_view + entry, (int32_t)count,
             MostAddend(most_cycles), tag};
        target_of[tag] = index;
    }
    // A linked site comes back when the budget or the cycle limit did not
    // hold the block.
    if (s.linked_to == tag)
        return;
    if (s.pc_field) {
        // A computed target that keeps changing is left to the step loop.
        if (s.relinks == kRelinks)
            return;
        ++s.relinks;
        const int32_t pc = (int32_t)start;
        const int32_t t = thumb ? 0x20 : 0;
        std::memcpy(cache.write_view + s.pc_field, &pc, 4);
        std::memcpy(cache.write_view + s.thumb_field, &t, 4);
    }
    PatchLink(s.jump_field, entry, s, most_cycles, s.count_field,
              (int32_t)(s.ran + count));
    s.linked_to = tag;
    links_to[tag].push_back(site);
}

void ArmJitLinkTail(uint32_t site, ArmJitCode tail_code, const void *tag, uint32_t count)
{
    if (site == 0 || site > sites.size() || !tail_code || cache.tail_entry_offset == 0)
        return;
    ChainSite &s = sites[site - 1];
    if (s.tail_count_field == 0 || s.tail_linked_to == tag)
        return;
    const size_t entry = (size_t)(reinterpret_cast<const uint8_t *>(tail_code) - cache.run_view) +
                         cache.tail_entry_offset;
    // Tail code minds the cycle limit itself: the test before it has no
    // operand to patch.
    ChainSite none = s;
    none.most_field = none.cold_most_field = 0;
    const int32_t whole = (int32_t)(s.ran + count);
    std::memcpy(cache.write_view + s.tail_whole_field, &whole, 4);
    PatchLink(s.tail_jump_field, entry, none, 0, s.tail_count_field, (int32_t)(s.ran + 1));
    s.tail_linked_to = tag;
    links_to[tag].push_back(site);
}

void ArmJitUnlinkTo(const void *tag)
{
    const auto target = target_of.find(tag);
    if (target != target_of.end()) {
        if (target_cache[target->second].tag == tag)
            target_cache[target->second].stamp = 0;
        target_of.erase(target);
    }
    const auto found = links_to.find(tag);
    if (found == links_to.end())
        return;
    for (uint32_t site : found->second) {
        ChainSite &s = sites[site - 1];
        // Linked on since to another block: that link stands.
        if (s.linked_to == tag) {
            std::memcpy(cache.write_view + s.count_field, &kUnlinked, 4);
            s.linked_to = nullptr;
        }
        if (s.tail_linked_to == tag) {
            std::memcpy(cache.write_view + s.tail_count_field, &kUnlinked, 4);
            const int32_t none = INT32_MIN;
            std::memcpy(cache.write_view + s.tail_whole_field, &none, 4);
            s.tail_linked_to = nullptr;
        }
    }
    links_to.erase(found);
}

#endif // OSTRIX_JIT_X64
