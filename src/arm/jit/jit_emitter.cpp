// The block emitter's walk over a block (Emit) and the state it keeps
// while it makes the code: the IT state over the block, which conditions a
// comparison's host flags decide (fusion), the condition tests, the guest
// registers held in host registers within a run of data processing, the
// flags and cycle sums kept in host registers and written out around every
// call, and the calls of inline cases where a template declines. It hands
// each instruction to the templates of the other files in turn. What it
// emits touches the register file, the chain state and the cycle counters,
// and calls the inline cases the step loop gave with each instruction.
#include "arm/jit/jit_x64.h"

#ifdef OSTRIX_JIT_X64

#include "arm/arm_inbank.h"
#include "arm/arm_step.h"
#include "arm/arm_v7.h"
#include "disasm/arm_ids.h"
#include "sim/simstate.h"

namespace arm_jit {

void EmitAddChainCycles(Xbyak::CodeGenerator &g)
{
    g.mov(rax, reinterpret_cast<size_t>(&ArmCycleCounters[0]));
    g.movq(rcx, xmm8);
    g.add(g.qword[rax], rcx);
    g.pshufd(xmm8, xmm8, 0xEE);
    g.movq(rcx, xmm8);
    g.add(g.qword[rax + 8], rcx);
    g.movq(rcx, xmm9);
    g.add(g.qword[rax + 16], rcx);
    g.pshufd(xmm9, xmm9, 0xEE);
    g.movq(rcx, xmm9);
    g.add(g.qword[rax + 24], rcx);
    g.movq(rcx, xmm10);
    g.add(g.qword[r14 + offsetof(ArmJitChainState, pending_s)], rcx);
}

void EmitFlagsNibble(Xbyak::CodeGenerator &g)
{
    g.movzx(eax, g.byte[r14 + kFlagsOffset + kFlagN]);
    for (uint32_t which : {kFlagZ, kFlagC, kFlagV}) {
        g.movzx(ecx, g.byte[r14 + kFlagsOffset + which]);
        g.lea(eax, g.ptr[rcx + rax * 2]);
    }
}

void EmitFlagsOut(Xbyak::CodeGenerator &g)
{
    EmitFlagsNibble(g);
    g.shl(eax, 28);
    g.mov(ecx, g.dword[rbx + 4 * ARM_REG_CPSR]);
    g.and_(ecx, 0x0FFFFFFF);
    g.or_(ecx, eax);
    g.mov(g.dword[rbx + 4 * ARM_REG_CPSR], ecx);
}

void EmitFlagsFromNibble(Xbyak::CodeGenerator &g)
{
    g.imul(eax, eax, kFlagsSpread);
    g.and_(eax, 0x08080808);
    g.shr(eax, 3);
    g.mov(g.dword[r14 + kFlagsOffset], eax);
}

void EmitFlagsIn(Xbyak::CodeGenerator &g)
{
    g.mov(eax, g.dword[rbx + 4 * ARM_REG_CPSR]);
    g.shr(eax, 28);
    EmitFlagsFromNibble(g);
}

bool BlockEmitter::Emit(const ArmJitInstruction *insts, uint32_t count, const uint8_t *bank,
                        bool thumb, const ArmJitBlockFacts &facts, uint32_t first_site,
                        size_t offset, size_t exit_offset)
{
    // The cycle test's operands hold the most of two blocks.
    if (!PlanIt(insts, count) || facts.most_cycles >= kMostOperand / 2)
        return false;
    timed_ = cache.timed;
    insts_ = insts;
    count_ = count;
    offset_ = offset;
    exit_offset_ = exit_offset;
    bank_ = bank;
    thumb_ = thumb;
    facts_ = &facts;
    first_site_ = first_site;
    push(rbx);
    push(rbp);
    push(r12);
    push(r13);
    push(r14);
    push(r15);
    sub(rsp, 24);
    mov(rbx, reinterpret_cast<size_t>(ArmRegisterFile));
    mov(qword[rsp + 8], rsi);
    mov(r14, reinterpret_cast<size_t>(&ArmJitChain));
    mov(r12d, dword[r14 + offsetof(ArmJitChainState, remaining)]);
    mov(r13, qword[r14 + offsetof(ArmJitChainState, prev)]);
    // r15d: the run's mode, for the whole run; chained blocks come in
    // past this.
    mov(r15d, dword[r14 + offsetof(ArmJitChainState, mode)]);
    EmitFlagsIn(*this);
    ClearChainCycles();
    if (timed_) {
        mov(rbp, qword[r14 + offsetof(ArmJitChainState, cycle_balance)]);
        shl(rbp, kBalanceShift);
    }
    if (facts.stops_at_budget) {
        // In where the step loop says, with the sums from there kept
        // for the end of the block.
        mov(rax, qword[r14 + offsetof(ArmJitChainState, entry_sums)]);
        mov(qword[rsp + 16], rax);
        jmp(qword[r14 + offsetof(ArmJitChainState, entry)]);
        // In from a block before whose budget ends inside this one: at
        // the first instruction, with the sums from there.
        tail_entry_offset_ = getSize();
        lea(rax, ptr[rip + tail_sums_]);
        mov(qword[rsp + 16], rax);
        // The balance counts the block's most from here on (the step loop
        // counts it in for its own entries).
        if (timed_ && facts.most_cycles != 0)
            add(rbp, MostAddend(facts.most_cycles));
    }
    body_offset_ = getSize();
    // The condition whose outcome bpl holds, made by a comparison
    // before and good while the flags stay as it left them.
    uint32_t bpl_cond = kNoFusion;
    for (uint32_t k = 0; k < count; k++) {
        ArmDecodedInstruction *inst = insts[k].inst;
        const ItStep &it = it_[k];
        if (facts.stops_at_budget) {
            // Outside any IT block. Where a comparison before decides
            // what follows, its outcome is taken again from the flags
            // on the way in.
            if (k < 32 && !it.active && bpl_cond == kNoFusion) {
                entries_.at[k] = (uint16_t)getSize();
            } else if (k < 32 && !it.active) {
                Xbyak::Label &here = LongLabel();
                L(here);
                const uint32_t mask = ArmConditionMask(bpl_cond);
                cold_.push_back([this, k, mask, &here] {
                    entries_.at[k] = (uint16_t)getSize();
                    mov(eax, dword[rbx + kCpsr]);
                    shr(eax, 28);
                    mov(ecx, mask);
                    bt(ecx, eax);
                    setc(bpl);
                    jmp(here, T_NEAR);
                });
            }
            if (k > 0) {
                // The budget ends here, unless the step loop gives the
                // next batch's at once: on with it, in this code.
                Xbyak::Label &spent = LongLabel();
                Xbyak::Label &on = LongLabel();
                cmp(r12d, k);
                je(spent, T_NEAR);
                L(on);
                cold_.push_back([this, k, &spent, &on] {
                    L(spent);
                    EmitBudgetCall(0);
                    jz(ExitLabel(k, ARM_JIT_DONE), T_NEAR);
                    add(r12d, ecx);
                    jmp(on, T_NEAR);
                });
            }
            if (k > 0 && timed_) {
                // An interrupt timer may have run out in the instruction
                // before (the balance, which counts the block's most, less
                // that of the instructions from here, has passed the
                // limit): counted there, and on while its interrupt stays
                // masked.
                const uint64_t counted = facts.most_cycles - facts.from[k].most;
                Xbyak::Label &ran_out = LongLabel();
                Xbyak::Label &on = LongLabel();
                cmp(rbp, RestOperand(facts.from[k].most));
                jg(ran_out, T_NEAR);
                L(on);
                cold_.push_back([this, k, counted, &ran_out, &on] {
                    L(ran_out);
                    EmitTimerCall(false, k, counted);
                    jmp(on, T_NEAR);
                });
            }
        }
        Xbyak::Label &next = LongLabel();
        Xbyak::Label skip;
        // Only the last instruction may branch, from its own address
        // (B and BL store it only where their inline case runs).
        if (k + 1 == count && inst->id != ARM_ID_B && inst->id != ARM_ID_BL)
            mov(dword[rbx + 4 * ARM_REG_PC], inst->address);
        // In an IT block the state moves on over every instruction,
        // executed or not, before it runs.
        if (it.active)
            SetItBits(it.after);
        if (it.active && it.continues && inst->id == ARM_ID_B) {
            // A branch inside an IT block but for its last instruction
            // is the full step's, whatever its condition.
            bpl_cond = kNoFusion;
            ForgetHeld();
            jmp(ExitLabel(k, ARM_JIT_NONE), T_NEAR);
            L(skip);
            L(next);
            continue;
        }
        uint16_t passes = inst->cond == 14 ? 0xFFFF : ArmConditionMask(inst->cond);
        if (it.active)
            passes &= ArmConditionMask(it.base);
        // An instruction that does not execute changes nothing but the
        // PC and the cycles, which the runner's caller counts.
        if (passes == 0) {
            L(skip);
            L(next);
            continue;
        }
        // An instruction after the comparison that decides it tests the
        // host's flags, kept in bpl by that comparison (conditions come
        // in pairs, each the other's opposite).
        const uint32_t cond = ConditionOf(k);
        if (passes != 0xFFFF && bpl_cond != kNoFusion && cond != kNoFusion &&
            (cond | 1) == (bpl_cond | 1)) {
            test(bpl, bpl);
            if (cond == bpl_cond)
                jz(skip, T_NEAR);
            else
                jnz(skip, T_NEAR);
        } else if (passes != 0xFFFF) {
            EmitConditionTest(passes, skip);
        }
        // A 16-bit instruction in an IT block leaves the flags as they
        // were (but for the comparisons).
        no_flags_ = it.active && it.keep_flags;
        fuse_cond_ = FusedCondition(count, k);
        flags_dead_ = inst->setscc != 0 && FlagsDeadAfter(count, k);
        // ORN is Thumb-2's: on a core without, the full step's.
        if (inst->id == ARM_ID_ORN)
            JumpIfMode(kNoThumb2, ExitLabel(k, ARM_JIT_NONE));
        // A conditional instruction's host registers would hold on one
        // way past it and not on the other.
        holding_ = !facts.stops_at_budget && passes == 0xFFFF;
        holding_at_ = k;
        if (!EmitNative(inst)) {
            ForgetHeld();
            if (inst->id == ARM_ID_IT) {
                JumpIfMode(kNoThumb2, ExitLabel(k, ARM_JIT_NONE));
                SetItBits(it.after);
            } else if (!EmitArithmetic(insts[k], k, next) &&
                       !EmitTransfer(insts[k], k, next) &&
                       !EmitBlockTransfer(insts[k], k, next) &&
                       !EmitDoubleword(insts[k], k, next) &&
                       !EmitVfpTransfer(insts[k], k, next) &&
                       !EmitVfpMove(insts[k], k, next) && !EmitVfpCompare(insts[k], k, next) &&
                       !EmitVfpConversion(insts[k], k, next) &&
                       !EmitVfpArithmetic(insts[k], k, next) &&
                       !EmitLoadPc(insts[k], k, count, next) &&
                       !EmitBranch(insts[k], k, count, next) &&
                       !EmitExchange(insts[k], k, next) && !EmitPreload(insts[k], k, next)) {
                EmitInlineCase(insts[k], k, next);
            }
        }
        no_flags_ = false;
        flags_dead_ = false;
        const uint32_t fused_now = fused_ ? fuse_cond_ : kNoFusion;
        fused_ = false;
        fuse_cond_ = kNoFusion;
        L(next);
        L(skip);
        if (fused_now != kNoFusion)
            bpl_cond = fused_now;
        else if (!KeepsFlags(k))
            bpl_cond = kNoFusion;
    }
    // Run whole: on to the end of the block, or to where a branch with a
    // target known here went. The step loop starts no block inside an
    // IT block, so neither does a chained one.
    const bool chains = (it_[count - 1].after & ARM_CPSR_IT_ACTIVE) == 0;
    if (chains)
        EmitChainExit(count, false);
    else
        Exit(count, ARM_JIT_DONE, 0);
    if (branch_exit_) {
        L(*branch_exit_);
        if (chains) {
            EmitChainExit(count, true, false, &branch_exit_checked_);
        } else {
            L(branch_exit_checked_);
            Exit(count, ARM_JIT_BRANCHED, 0);
        }
    }
    // The code the templates put out of line, where their fast paths
    // decline (and the chain exits' cycle tests).
    size_t cold = 0;
    for (; cold < cold_.size(); cold++)
        cold_[cold]();
    for (const PendingExit &e : exits_) {
        L(*e.label);
        // The full step moves the IT state on over the instruction it
        // takes: back to where it stood before it.
        if (e.result == ARM_JIT_NONE && it_[e.ran].active)
            SetItBits(it_[e.ran].before);
        // The last instruction's branch to a target it computes.
        if (e.result == ARM_JIT_BRANCHED && e.ran == count && chains)
            EmitChainExit(count, true, true);
        else
            Exit(e.ran, e.result, 0);
    }
    // Those of the exits just made.
    for (; cold < cold_.size(); cold++)
        cold_[cold]();
    // The chain exits' sums, added as they are, and one internal cycle.
    align(16);
    L(whole_cycles_);
    for (uint32_t k = 0; k < 4; k++)
        dq(facts.whole_cost[k]);
    dq(facts.whole_s);
    dq(facts.most_cycles);  // as ArmJitSums' most, which the sums' layout keeps
    dq(1);  // one internal cycle
    dq(0);
    dq(1);  // a pipeline refill: one N and one S cycle
    dq(1);
    if (facts.stops_at_budget) {
        static_assert(sizeof(ArmJitSums) == 64, "sums as the chain bookkeeping reads them");
        align(16);
        L(tail_sums_);
        entries_.sums = (uint32_t)getSize();
        for (uint32_t k = 0; k < count; k++)
            db(reinterpret_cast<const uint8_t *>(&facts.from[k]), sizeof(ArmJitSums));
    }
    return true;
}

BlockEmitter::~BlockEmitter()
{
    for (PendingExit &e : exits_)
        delete e.label;
    delete branch_exit_;
}

// The IT state over the block's instructions, known when it is made
// since a block starts outside any IT block: false for a block this
// translator leaves to the runner (an IT inside an IT block, a branch
// other than B inside one but for its last instruction, an IT with a
// condition of its own).
bool BlockEmitter::PlanIt(const ArmJitInstruction *insts, uint32_t count)
{
    it_.assign(count, ItStep{});
    uint32_t state = 0;
    for (uint32_t k = 0; k < count; k++) {
        const ArmDecodedInstruction *inst = insts[k].inst;
        const uint32_t id = inst->id;
        ItStep &step = it_[k];
        step.before = state;
        if (state & ARM_CPSR_IT_ACTIVE) {
            // As the step's advance of the IT state.
            if (id == ARM_ID_IT)
                return false;
            step.active = true;
            step.base = (state >> 12) & 0xF;
            step.keep_flags = ArmItKeepsFlags(inst);
            uint32_t continues = 0;
            state = ArmItStateMovedOn(state, &continues);
            step.continues = continues != 0;
            if (step.continues && (id == ARM_ID_BL || id == ARM_ID_BX ||
                                   (id == ARM_ID_LDM && ((uint32_t)inst->op2 & 0x8000) != 0) ||
                                   id == ARM_ID_BLX_REG || id == ARM_ID_BLX_IMM ||
                                   id == ARM_ID_CBZ ||
                                   id == ARM_ID_TBB || id == ARM_ID_TBH ||
                                   (id == ARM_ID_LDR && (uint32_t)inst->op1 == ARM_REG_PC) ||
                                   ArmDataProcessingWritesPc(inst)))
                return false;
        } else if (id == ARM_ID_IT) {
            if (inst->cond != 14)
                return false;
            state = ArmItStateBits((uint32_t)inst->op1, (uint32_t)inst->op2);
        }
        step.after = state;
    }
    return true;
}

uint16_t BlockEmitter::ArmConditionMask(uint32_t cond)
{
    uint16_t mask = 0;
    for (uint32_t flags = 0; flags < 16; flags++)
        if (ArmConditionHolds(cond, flags << 28))
            mask = (uint16_t)(mask | (1u << flags));
    return mask;
}

// For instruction k, which runs whatever the flags and outside any IT
// block: the condition of the block's last instruction, a conditional B
// outside any IT block, when every instruction between the two leaves
// the flags alone; else that of the first conditional instruction after
// k, outside any IT block, when every one between runs whatever the
// flags and leaves them alone; else kNoFusion. EmitNative may then
// leave the condition's outcome in bpl, which neither those
// instructions' host code nor a call changes.
uint32_t BlockEmitter::FusedCondition(uint32_t count, uint32_t k) const
{
    if (k + 2 > count || it_[k].active || insts_[k].inst->cond != 14)
        return kNoFusion;
    // The branch that ends the block when nothing between changes the
    // flags, else the first conditional instruction after it.
    const ArmDecodedInstruction *branch = insts_[count - 1].inst;
    bool to_branch = branch->id == ARM_ID_B && branch->cond < 14 && !it_[count - 1].active;
    for (uint32_t j = k + 1; to_branch && j + 1 < count; j++)
        to_branch = KeepsFlags(j);
    if (to_branch)
        return branch->cond;
    for (uint32_t j = k + 1; j < count; j++) {
        const ArmDecodedInstruction *after = insts_[j].inst;
        if (after->id == ARM_ID_IT)
            continue;
        if (after->cond < 14 || it_[j].active)
            return after->cond == 14 || !it_[j].active ? ConditionOf(j) : kNoFusion;
        if (after->cond != 14 || !LeavesFlagsAlone(after))
            return kNoFusion;
    }
    return kNoFusion;
}

// The condition instruction k runs under, an IT block's included;
// kNoFusion for one that runs whatever the flags or under two.
uint32_t BlockEmitter::ConditionOf(uint32_t k) const
{
    const uint32_t cond = insts_[k].inst->cond;
    const ItStep &it = it_[k];
    if (!it.active)
        return cond < 14 ? cond : kNoFusion;
    if (cond != 14 && cond != it.base)
        return kNoFusion;
    return it.base < 14 ? it.base : kNoFusion;
}

// Whether N, Z, C and V are as they were after instruction k, however
// it ran: an IT instruction, one that leaves the flags alone, and a
// 16-bit one in an IT block (whose flags go back as they were).
bool BlockEmitter::KeepsFlags(uint32_t k) const
{
    const ArmDecodedInstruction *inst = insts_[k].inst;
    return inst->id == ARM_ID_IT || (it_[k].active && it_[k].keep_flags) ||
           LeavesFlagsAlone(inst);
}

// Data processing without S and single loads and stores, none of them
// writing the PC, and multiplies without S, extends, bit fields,
// saturation, byte reversal and the like (which may set Q or GE, never
// N, Z, C or V): neither they nor their inline cases change the flags.
bool BlockEmitter::LeavesFlagsAlone(const ArmDecodedInstruction *inst)
{
    TransferForm f;
    const bool pc_untouched = (uint32_t)inst->op1 < ARM_REG_PC;
    if (DataProcessing(inst->id))
        return inst->setscc == 0 && (!WritesResult(inst->id) || pc_untouched);
    switch (inst->id) {
    case ARM_ID_MUL: case ARM_ID_MLA: case ARM_ID_MLS: case ARM_ID_UMULL:
    case ARM_ID_UMLAL: case ARM_ID_SMULL: case ARM_ID_SMLAL: case ARM_ID_UMAAL:
    case ARM_ID_SMLABB: case ARM_ID_SMLABT: case ARM_ID_SMLATB: case ARM_ID_SMLATT:
    case ARM_ID_SMULBB: case ARM_ID_SMULBT: case ARM_ID_SMULTB: case ARM_ID_SMULTT:
    case ARM_ID_SMLAWB: case ARM_ID_SMLAWT: case ARM_ID_SMULWB: case ARM_ID_SMULWT:
    case ARM_ID_SMLALBB: case ARM_ID_SMLALBT: case ARM_ID_SMLALTB: case ARM_ID_SMLALTT:
    case ARM_ID_SMMUL: case ARM_ID_SMMLA: case ARM_ID_SMMLS:
    case ARM_ID_UXTB: case ARM_ID_UXTH: case ARM_ID_SXTB: case ARM_ID_SXTH:
    case ARM_ID_UXTAB: case ARM_ID_UXTAH: case ARM_ID_SXTAB: case ARM_ID_SXTAH:
    case ARM_ID_UEXT8: case ARM_ID_UEXT16: case ARM_ID_SEXT8: case ARM_ID_SEXT16:
    case ARM_ID_UBFX: case ARM_ID_SBFX: case ARM_ID_BFI: case ARM_ID_BFC:
    case ARM_ID_CLZ: case ARM_ID_REV: case ARM_ID_REV16: case ARM_ID_REVSH: case ARM_ID_RBIT:
    case ARM_ID_MOVT: case ARM_ID_SDIV: case ARM_ID_UDIV: case ARM_ID_SSAT: case ARM_ID_USAT:
    case ARM_ID_QADD: case ARM_ID_QSUB: case ARM_ID_QDADD: case ARM_ID_QDSUB:
    case ARM_ID_PKHBT: case ARM_ID_PKHTB: case ARM_ID_SEL: case ARM_ID_UADD8: case ARM_ID_USUB8:
        return inst->setscc == 0 && pc_untouched && (uint32_t)inst->op2 < ARM_REG_PC;
    default:
        return TransferFormOf(inst, &f) && pc_untouched;
    }
}

// bpl = whether `cond` holds on the host's flags straight after an
// operation: N, Z and V are the sign, zero and overflow flags; C is the
// host's carry, or its opposite after a subtraction. After a logical
// operation only N and Z are there. False, having emitted nothing,
// where no single host condition is the architecture's.
bool BlockEmitter::EmitFusedCondition(uint32_t cond, bool logical, bool inverted_carry)
{
    if (logical && cond != 0 && cond != 1 && cond != 4 && cond != 5)
        return false;
    switch (cond) {
    case 0: sete(bpl); break;
    case 1: setne(bpl); break;
    case 2: inverted_carry ? setnc(bpl) : setc(bpl); break;
    case 3: inverted_carry ? setc(bpl) : setnc(bpl); break;
    case 4: sets(bpl); break;
    case 5: setns(bpl); break;
    case 6: seto(bpl); break;
    case 7: setno(bpl); break;
    case 8:
        if (!inverted_carry)
            return false;
        seta(bpl);
        break;
    case 9:
        if (!inverted_carry)
            return false;
        setbe(bpl);
        break;
    case 10: setge(bpl); break;
    case 11: setl(bpl); break;
    case 12: setg(bpl); break;
    case 13: setle(bpl); break;
    default: return false;
    }
    return true;
}

// To skip unless NZCV is one of those set in `passes` (a mask over the
// 16 values of the flags): a condition on one flag tests its byte, the
// others compare two (HI: C above Z; GE: N equal to V; GT: neither Z
// nor N unlike V).
void BlockEmitter::EmitConditionTest(uint16_t passes, Xbyak::Label &skip)
{
    static const uint32_t kByteOfBit[4] = {kFlagV, kFlagC, kFlagZ, kFlagN};
    for (uint32_t bit = 0; bit < 4; bit++) {
        uint16_t with_flag = 0;
        for (uint32_t flags = 0; flags < 16; flags++)
            if (flags & (1u << bit))
                with_flag = (uint16_t)(with_flag | (1u << flags));
        if (passes == with_flag || passes == (uint16_t)~with_flag) {
            cmp(Flag(kByteOfBit[bit]), 0);
            if (passes == with_flag)
                je(skip, T_NEAR);
            else
                jne(skip, T_NEAR);
            return;
        }
    }
    for (uint32_t cond = 8; cond < 14; cond++) {
        if (passes != ArmConditionMask(cond))
            continue;
        switch (cond) {
        case 8: case 9:  // HI, LS
            movzx(eax, Flag(kFlagC));
            cmp(al, Flag(kFlagZ));
            cond == 8 ? jbe(skip, T_NEAR) : ja(skip, T_NEAR);
            return;
        case 10: case 11:  // GE, LT
            movzx(eax, Flag(kFlagN));
            cmp(al, Flag(kFlagV));
            cond == 10 ? jne(skip, T_NEAR) : je(skip, T_NEAR);
            return;
        default:  // GT, LE
            movzx(eax, Flag(kFlagN));
            xor_(al, Flag(kFlagV));
            or_(al, Flag(kFlagZ));
            cond == 12 ? jnz(skip, T_NEAR) : jz(skip, T_NEAR);
            return;
        }
    }
    EmitFlagsNibble(*this);
    mov(ecx, passes);
    bt(ecx, eax);
    jnc(skip, T_NEAR);
}

// The host registers that may hold guest registers: EmitNative uses
// none of them.
Xbyak::Reg32 BlockEmitter::HeldRegister(uint32_t slot)
{
    static const int kRegisters[kHeld] = {Xbyak::Operand::R9D, Xbyak::Operand::R10D,
                                          Xbyak::Operand::R11D, Xbyak::Operand::ESI,
                                          Xbyak::Operand::EDI};
    return Xbyak::Reg32(kRegisters[slot]);
}

void BlockEmitter::ForgetHeld(void)
{
    for (Held &h : held_)
        h.reg = kNotHeld;
}

void BlockEmitter::ForgetHeld(uint32_t n)
{
    for (Held &h : held_)
        if (h.reg == n)
            h.reg = kNotHeld;
}

// The slot of the host register that holds guest register n, or kHeld.
uint32_t BlockEmitter::HeldBy(uint32_t n) const
{
    uint32_t slot = 0;
    while (slot < kHeld && held_[slot].reg != n)
        slot++;
    return slot;
}

// A slot for guest register n, which no slot holds: a free one, else
// the one used longest ago.
uint32_t BlockEmitter::HoldIn(uint32_t n)
{
    uint32_t pick = 0;
    for (uint32_t slot = 0; slot < kHeld && held_[pick].reg != kNotHeld; slot++)
        if (held_[slot].reg == kNotHeld || held_[slot].used < held_[pick].used)
            pick = slot;
    held_[pick].reg = n;
    return pick;
}

// Whether an instruction after the one being made (holding_at_) reads
// guest register n in the same run of data processing, before anything
// writes it: only then is it worth holding.
bool BlockEmitter::ReadLaterInRun(uint32_t n) const
{
    for (uint32_t j = holding_at_ + 1; j < count_; j++) {
        const ArmDecodedInstruction *inst = insts_[j].inst;
        if (inst->cond != 14 || it_[j].active || !NativeForm(inst, inst->setscc != 0))
            return false;
        if ((HasFirstOperand(inst->id) && !PcFirst(inst) && (uint32_t)inst->op2 == n) ||
            (inst->regForm && (uint32_t)inst->op3 == n))
            return true;
        if (WritesResult(inst->id) && (uint32_t)inst->op1 == n)
            return false;
    }
    return false;
}

// Guest register n into `to`: from the host register that holds it,
// else from the register file (into a host register that then holds
// it, where it is read again).
void BlockEmitter::ReadGuest(const Xbyak::Reg32 &to, uint32_t n)
{
    uint32_t slot = holding_ ? HeldBy(n) : kHeld;
    if (slot == kHeld) {
        if (!holding_ || !ReadLaterInRun(n)) {
            mov(to, Reg(n));
            return;
        }
        slot = HoldIn(n);
        mov(HeldRegister(slot), Reg(n));
    }
    held_[slot].used = ++held_clock_;
    mov(to, HeldRegister(slot));
}

// `from` into guest register n, and into a host register that holds it
// where it is read again.
void BlockEmitter::WriteGuest(uint32_t n, const Xbyak::Reg32 &from)
{
    mov(Reg(n), from);
    if (!holding_ || !ReadLaterInRun(n)) {
        ForgetHeld(n);
        return;
    }
    uint32_t slot = HeldBy(n);
    if (slot == kHeld)
        slot = HoldIn(n);
    held_[slot].used = ++held_clock_;
    mov(HeldRegister(slot), from);
}

// The IT state in the status register.
void BlockEmitter::SetItBits(uint32_t bits)
{
    and_(dword[rbx + kCpsr], ~ARM_CPSR_IT_MASK);
    if (bits)
        or_(dword[rbx + kCpsr], bits);
}

void BlockEmitter::ClearChainCycles(void)
{
    pxor(xmm8, xmm8);
    pxor(xmm9, xmm9);
    pxor(xmm10, xmm10);
}

// The cycle balance in rax to rbp's upper bits, bpl kept.
void BlockEmitter::EmitBalanceFromRax(void)
{
    shl(rax, kBalanceShift);
    and_(ebp, 0xFF);
    or_(rbp, rax);
}

// Where the sums of this block's instructions that its run adds lie: from
// where tail code was entered, or the whole block's (whose first words
// are laid out as ArmJitSums' cost and s).
void BlockEmitter::EmitOwnSums(const Xbyak::Reg64 &to)
{
    if (facts_->stops_at_budget)
        mov(to, qword[rsp + 16]);
    else
        lea(to, ptr[rip + whole_cycles_]);
}

// ArmJitTimerRanOut where the timer may have run out in the instruction
// before k of tail code (at_exit: in this block's last, at its exit, the
// cycles already written out), with the most of the block's instructions
// that it has counted (from the first to k; 0 at the exit): the balance it
// returns to rbp, with the block's most counted in again before k, or out
// by ExitLabel(k) where it made an interrupt pending that the status does
// not mask (at_exit: the caller tests the host's flags, greater for that,
// and puts the balance past the block in rbp).
void BlockEmitter::EmitTimerCall(bool at_exit, uint32_t k, uint64_t counted_most)
{
    if (!at_exit)
        AddChainCycles();
    EmitOwnSums(rdi);
    if (at_exit)
        xor_(esi, esi);
    else
        lea(rsi, ptr[rip + tail_sums_ + (int32_t)(k * sizeof(ArmJitSums))]);
    mov(rdx, counted_most);
    mov(rax, reinterpret_cast<size_t>(&ArmJitTimerRanOut));
    call(rax);
    ClearChainCycles();
    test(rax, rax);
    if (at_exit)
        return;
    jg(ExitLabel(k, ARM_JIT_DONE), T_NEAR);
    if (facts_->most_cycles != 0)
        add(rax, (uint32_t)facts_->most_cycles);
    EmitBalanceFromRax();
}

void BlockEmitter::AddChainCycles(void)
{
    EmitAddChainCycles(*this);
}

// The instruction's inline case, called as the runner calls it, with
// the runner's exits: declined (the full step's), branched (to
// `branched` when given), or an access that leaves a read below the
// stack pointer to report.
void BlockEmitter::EmitInlineCase(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next,
                                  Xbyak::Label *branched)
{
    AddChainCycles();
    EmitFlagsOut(*this);
    mov(rdi, reinterpret_cast<size_t>(in.inst));
    mov(rsi, reinterpret_cast<size_t>(bank_));
    mov(rax, reinterpret_cast<size_t>(in.inline_case));
    call(rax);
    ClearChainCycles();
    // A 16-bit instruction in an IT block leaves the flags as they
    // were, whatever its inline case did to them (the CPSR has them
    // again at the exit).
    if (!(it_[k].active && it_[k].keep_flags)) {
        mov(ecx, eax);
        EmitFlagsIn(*this);
        mov(eax, ecx);
    }
    cmp(eax, ARM_JIT_DONE);
    je(next, T_NEAR);
    cmp(eax, ARM_JIT_NONE);
    je(ExitLabel(k, ARM_JIT_NONE), T_NEAR);
    cmp(eax, ARM_JIT_BRANCHED);
    je(branched ? *branched : ExitLabel(k + 1, ARM_JIT_BRANCHED), T_NEAR);
    mov(rax, reinterpret_cast<size_t>(&StackReadPending));
    cmp(qword[rax], 0);
    jne(ExitLabel(k + 1, ARM_JIT_ACCESS), T_NEAR);
}

// To target when the run's mode (r15d) has any of the bits.
void BlockEmitter::JumpIfMode(uint32_t bits, Xbyak::Label &target)
{
    test(r15d, bits);
    jnz(target, T_NEAR);
}

// To slow unless the core is still the model the block was made for,
// for a template that decided by the model's features.
void BlockEmitter::EmitModelCheck(Xbyak::Label &slow)
{
    mov(rax, reinterpret_cast<size_t>(&ArmProcessorModel));
    cmp(dword[rax], ArmProcessorModel);
    jne(slow, T_NEAR);
}

Xbyak::Label &BlockEmitter::LongLabel(void)
{
    labels_.emplace_back();
    return labels_.back();
}

// The instruction's inline case where the template declines, then on:
// out of line, after the block's body, so that the fast path goes
// straight on into the next instruction. `next` and `slow` are
// LongLabels.
void BlockEmitter::EmitSlowPath(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next,
                                Xbyak::Label &slow)
{
    const ArmJitInstruction *p = &in;
    Xbyak::Label *to = &next;
    Xbyak::Label *from = &slow;
    cold_.push_back([this, p, k, to, from] {
        L(*from);
        EmitInlineCase(*p, k, *to);
        jmp(*to, T_NEAR);
    });
}

} // namespace arm_jit

#endif // OSTRIX_JIT_X64
