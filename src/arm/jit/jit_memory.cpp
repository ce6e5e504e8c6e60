// Templates of loads and stores: single words, bytes and halfwords
// (EmitTransfer), LDM and STM (EmitBlockTransfer), LDRD and STRD
// (EmitDoubleword) and the preloads, on the memory fast path's terms: the
// page through the fast table the blocks were made for, the stack-read
// check, the ROM and decoded-code tests of a store. Besides the register
// file they touch the bytes of pages that the fast table holds,
// StackReadPending, the lowest stack pointer reached by reads and stores
// (sim_state.stack_read_lowest_sp), sim_rom_violation and the cycle
// counters; anything the fast path would leave to its full form goes to
// the inline case before anything has changed. The helpers here serve the
// VFP transfers and the branches that read memory too.
#include "arm/jit/jit_x64.h"

#ifdef OSTRIX_JIT_X64

#include <bit>

#include "arm/arm_config.h"
#include "arm/arm_inbank.h"
#include "arm/arm_memory.h"
#include "arm/arm_shifter.h"
#include "arm/arm_step.h"
#include "disasm/arm_ids.h"
#include "sim/decodecache.h"
#include "sim/simstate.h"
#include "target/simmemory.h"

namespace arm_jit {

bool BlockEmitter::TransferFormOf(const ArmDecodedInstruction *inst, TransferForm *f)
{
    const uint32_t word = inst->byteAccess ? 1u : 4u;
    switch (inst->id) {
    case ARM_ID_LDR: *f = {true, word, false, kSlowMemory}; return true;
    case ARM_ID_STR: *f = {false, word, false, kSlowMemory | kTraceBuffer}; return true;
    case ARM_ID_LDRH: *f = {true, 2, false, kSlowMemory | kNoHalfword}; return true;
    case ARM_ID_STRH: *f = {false, 2, false, kSlowMemory | kNoHalfword}; return true;
    case ARM_ID_LDRSB: *f = {true, 1, true, kSlowMemory | kNoSignedLoads}; return true;
    case ARM_ID_LDRSH:
        *f = {true, 2, true, kSlowMemory | kNoSignedLoads | kNoHalfword};
        return true;
    default: return false;
    }
}

// Whether an address may lie in the program's stack range that the
// blocks are made for (the stack-read check looks only there).
bool BlockEmitter::StackRangeMet(void)
{
    return cache.stack_low < cache.stack_high && cache.stack_low <= 0xFFFFFFFFu;
}

// r11d: the stack mark of a block read; one of 0 with the check on is
// the full path's. Only a read that may lie in the stack range looks at
// it (EmitWordReadCheck).
void BlockEmitter::EmitStackMark(Xbyak::Label &slow)
{
    if (!StackRangeMet())
        return;
    Xbyak::Label marked;
    mov(r11d, Reg(ARM_REG_SP));
    test(r11d, r11d);
    jnz(marked, T_NEAR);
    test(r15d, ARM_FAST_MEMORY_STACK_CHECK);
    jnz(slow, T_NEAR);
    L(marked);
}

// The words of a block transfer from esi, all on one page of the fast
// table: rdi their data; else to slow.
void BlockEmitter::EmitBlockPage(uint32_t size, Xbyak::Label &slow)
{
    EmitPageOf(size, slow);
    add(rdi, rsi);
}

// The end of a transfer's template: its inline case where the host
// code declined (slow); after the access, a read below the stack
// pointer ends the block.
void BlockEmitter::EmitAccessEnd(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next,
                                 Xbyak::Label &slow, Xbyak::Label &accessed)
{
    EmitSlowPath(in, k, next, slow);
    Xbyak::Label *to = &next;
    Xbyak::Label *from = &accessed;
    cold_.push_back([this, k, to, from] {
        L(*from);
        mov(rax, reinterpret_cast<size_t>(&StackReadPending));
        cmp(qword[rax], 0);
        jne(ExitLabel(k + 1, ARM_JIT_ACCESS), T_NEAR);
        jmp(*to, T_NEAR);
    });
}

// A load or store of a word, byte or halfword with the mode's bank
// known: the memory fast path's own steps (page-table look-up, stack
// read check, ROM test, decoded-code test), inline. Whatever that path
// would leave to its full form goes to the inline case before anything
// has changed, and the inline case decides it afresh.
bool BlockEmitter::EmitTransfer(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
{
    const ArmDecodedInstruction *inst = in.inst;
    TransferForm f;
    if (!TransferFormOf(inst, &f))
        return false;
    const uint32_t rd = (uint32_t)inst->op1;
    const uint32_t base_reg = (uint32_t)inst->op2;
    // A load relative to the PC (immediate offset, no write-back) reads
    // from an address known here, as ArmLiteralBase makes it.
    const bool literal = f.load && base_reg == ARM_REG_PC && rd < ARM_REG_PC &&
                         !inst->regForm && inst->preindex && !inst->writeback;
    if (!literal && !ArmTransferRegistersInBank(inst))
        return false;
    const bool write_back = !inst->preindex || inst->writeback;
    if (inst->regForm && (inst->shiftType > ARM_SHIFT_RRX ||
                          (inst->shiftType == ARM_SHIFT_RRX && inst->shiftAmount != 1)))
        return false;

    Xbyak::Label &slow = LongLabel();
    Xbyak::Label &accessed = LongLabel();
    JumpIfMode(f.declined_by, slow);
    // Only a load in the stack range looks at the stack mark (r11d).
    const bool stack_read = f.load && StackRangeMet();
    if (stack_read)
        mov(r11d, Reg(ARM_REG_SP));

    const Xbyak::Reg32 &after = EmitTransferAddress(inst, literal);
    if (f.size > 1) {
        test(esi, f.size - 1);
        jnz(slow, T_NEAR);
    }

    // The page: rdi + rsi the data. The access is aligned to its
    // size, so it stays in the page.
    EmitPageOf(f.size, slow, true);

    if (f.load) {
        const auto load = [&] {
            if (f.size == 4)
                mov(eax, dword[rdi + rsi]);
            else if (f.size == 2)
                f.sign_extends ? movsx(eax, word[rdi + rsi]) : movzx(eax, word[rdi + rsi]);
            else
                f.sign_extends ? movsx(eax, byte[rdi + rsi]) : movzx(eax, byte[rdi + rsi]);
            if (write_back)
                mov(Reg(base_reg), after);
            mov(Reg(rd), eax);
        };
        if (stack_read) {
            Xbyak::Label unchecked, in_use;
            test(r15d, ARM_FAST_MEMORY_STACK_CHECK);
            jz(unchecked, T_NEAR);
            EmitOutsideStackSkip(esi, unchecked);
            // A stack read to report at once is the full path's.
            test(r11d, r11d);
            jz(slow, T_NEAR);
            cmp(esi, r11d);
            jae(in_use, T_NEAR);
            EmitMarkOutsideStackSkip(unchecked);
            EmitBelowReachedSkip(rsi, unchecked);
            // A read below the stack mark ends the block after it. No
            // other access of the block left one pending (it would have
            // ended there), so only this one needs the test.
            mov(rax, reinterpret_cast<size_t>(&StackReadPending));
            mov(qword[rax], rsi);
            load();
            jmp(ExitLabel(k + 1, ARM_JIT_ACCESS), T_NEAR);
            L(in_use);
            EmitStackReached(unchecked);
            L(unchecked);
        }
        load();
    } else {
        // The ROM test and decoded instructions where the bytes go.
        EmitStoreChecks(f.size, slow);
        EmitStackWritten();
        mov(rax, reinterpret_cast<size_t>(&sim_rom_violation));
        mov(byte[rax], 0);
        mov(eax, Reg(rd));
        if (f.size == 4)
            mov(dword[rdi + rsi], eax);
        else if (f.size == 2)
            mov(word[rdi + rsi], ax);
        else
            mov(byte[rdi + rsi], al);
        if (write_back)
            mov(Reg(base_reg), after);
        // A store leaves no stack read to report.
    }

    EmitAccessEnd(in, k, next, slow, accessed);
    return true;
}

// The address of a single load or store in esi, from its base (the
// word-aligned PC value when `literal`) and its offset; returns the
// register that holds the base after it (esi, or r8d after a
// post-indexed one). Uses eax (and dl for RRX).
const Xbyak::Reg32 &BlockEmitter::EmitTransferAddress(const ArmDecodedInstruction *inst,
                                                      bool literal)
{
    if (literal)
        mov(esi, (inst->address + (thumb_ ? 4u : 8u)) & ~3u);
    else
        mov(esi, Reg((uint32_t)inst->op2));
    const Xbyak::Reg32 &after = inst->preindex ? esi : r8d;
    if (!inst->preindex)
        mov(r8d, esi);
    if (inst->regForm) {
        mov(eax, Reg((uint32_t)inst->op3));
        if (inst->shiftType == ARM_SHIFT_RRX)
            EmitShift(ARM_SHIFT_RRX, 1, false);
        else
            EmitShift(inst->shiftType, inst->shiftAmount, false);
        if (inst->updown)
            add(after, eax);
        else
            sub(after, eax);
    } else if ((uint32_t)inst->op3 != 0) {
        if (inst->updown)
            add(after, (uint32_t)inst->op3);
        else
            sub(after, (uint32_t)inst->op3);
    }
    return after;
}

// To slow when a read at esi would leave a read below the stack pointer
// to report (ArmReadLeavesReport): the stack checks on, esi in the
// stack range the blocks are made for, and below the stack pointer (one
// in that range too) but not below the lowest one reached, or with none.
// A read at or above the stack pointer notes it as reached, as the read
// the inline case makes would. Uses r11d and rax.
void BlockEmitter::EmitReportedReadTo(Xbyak::Label &slow)
{
    if (!StackRangeMet())
        return;
    Xbyak::Label unchecked, in_use;
    test(r15d, ARM_FAST_MEMORY_STACK_CHECK);
    jz(unchecked, T_NEAR);
    EmitOutsideStackSkip(esi, unchecked);
    mov(r11d, Reg(ARM_REG_SP));
    test(r11d, r11d);
    jz(slow, T_NEAR);
    EmitMarkOutsideStackSkip(unchecked);
    cmp(esi, r11d);
    jae(in_use, T_NEAR);
    EmitBelowReachedSkip(rsi, unchecked);
    jmp(slow, T_NEAR);
    L(in_use);
    EmitStackReached(unchecked);
    L(unchecked);
}

// Jumps to `skip` when the address in `adr` (zero-extended) lies below
// the lowest stack pointer the program has had in the watched stack: no
// frame was ever there to pop (ArmStackReadBelowMark). Uses rax.
void BlockEmitter::EmitBelowReachedSkip(const Xbyak::Reg64 &adr, Xbyak::Label &skip)
{
    mov(rax, reinterpret_cast<size_t>(&sim_state.stack_read_lowest_sp));
    cmp(adr, qword[rax]);
    jb(skip, T_NEAR);
}

// After a read in the stack range at or above the stack mark in r11d
// (non-zero, zero-extended), or before a store whose mark lies below the
// range's top: the mark becomes the lowest stack pointer reached where it
// lies below that and in the range (StackPointerReached), then on at `done`,
// which the caller binds. A read's mark in the range lies at or below the
// read, so below the range's top. Uses rax.
void BlockEmitter::EmitStackReached(Xbyak::Label &done)
{
    mov(rax, reinterpret_cast<size_t>(&sim_state.stack_read_lowest_sp));
    cmp(r11, qword[rax]);
    jae(done, T_NEAR);
    if (cache.stack_low != 0) {
        cmp(r11d, (uint32_t)cache.stack_low);
        jb(done, T_NEAR);
    }
    mov(qword[rax], r11);
}

// Before a store whose tests all passed, when the fast-memory mode checks
// the stack: the stack pointer (the store's stack mark, before any
// write-back) becomes the lowest one reached where it lies in the stack
// range below that (StackPointerWritten), wherever the store goes. Uses r11
// and rax.
void BlockEmitter::EmitStackWritten(void)
{
    if (!StackRangeMet())
        return;
    Xbyak::Label done;
    test(r15d, ARM_FAST_MEMORY_STACK_CHECK);
    jz(done, T_NEAR);
    mov(r11d, Reg(ARM_REG_SP));
    if (cache.stack_low == 0) {
        test(r11d, r11d);
        jz(done, T_NEAR);
    }
    if (cache.stack_high <= 0xFFFFFFFFu) {
        cmp(r11d, (uint32_t)cache.stack_high);
        jae(done, T_NEAR);
    }
    EmitStackReached(done);
    L(done);
}

// Jumps to `outside` when the stack mark in r11d (non-zero) lies above
// the stack range that the blocks are made for: the program runs on
// another stack, and a read in the range is no stack read
// (ArmStackReadBelowMark). A mark below the range is above no address in
// it.
void BlockEmitter::EmitMarkOutsideStackSkip(Xbyak::Label &outside)
{
    if (cache.stack_high <= 0xFFFFFFFFu) {
        cmp(r11d, (uint32_t)cache.stack_high);
        ja(outside, T_NEAR);
    }
}

// Jumps to `outside` unless the address in `adr` lies in the program's
// stack range that the blocks are made for (StackRangeMet).
void BlockEmitter::EmitOutsideStackSkip(const Xbyak::Reg32 &adr, Xbyak::Label &outside)
{
    if (cache.stack_low != 0) {
        cmp(adr, (uint32_t)cache.stack_low);
        jb(outside, T_NEAR);
    }
    if (cache.stack_high <= 0xFFFFFFFFu) {
        cmp(adr, (uint32_t)cache.stack_high);
        jae(outside, T_NEAR);
    }
}

// The page of the fast table holding [esi, esi + size) whole: rdi its
// entry, so that rdi + rsi is the byte at esi; else to slow: the table does not
// hold the page, or the range runs past its end (which `within` says it
// cannot), so it cannot pass the top of the address space either. The
// page size and the table are the ones the blocks are made for (the
// run's mode tests them).
void BlockEmitter::EmitPageOf(uint32_t size, Xbyak::Label &slow, bool within)
{
    const uint32_t page_shift = cache.page_shift;
    if (!PageShiftServed(page_shift) || !cache.page_table) {
        jmp(slow, T_NEAR);
        return;
    }
    const uint32_t page_size = 1u << page_shift;
    // The page's entry (PageFastIndex): rdi + rsi is the byte at esi.
    mov(edi, esi);
    shr(edi, (uint8_t)page_shift);
    const size_t table = reinterpret_cast<size_t>(cache.page_table);
    if (table < 0x80000000u) {
        mov(rdi, qword[rdi * 8 + (uint32_t)table]);
    } else {
        mov(rax, table);
        mov(rdi, qword[rax + rdi * 8]);
    }
    test(rdi, rdi);
    jz(slow, T_NEAR);
    if (!within) {
        mov(edx, esi);
        and_(edx, page_size - 1);
        cmp(edx, page_size - size);
        ja(slow, T_NEAR);
    }
}

// To slow when the run's mode has `bit` and [rsi, rsi + size), which
// stays on one page and so does not wrap, meets [low, high); else on
// at `clear`, bound here.
void BlockEmitter::EmitRangeTest(uint32_t bit, uint64_t low, uint64_t high, uint32_t size,
                                 Xbyak::Label &clear, Xbyak::Label &slow)
{
    test(r15d, bit);
    jz(clear, T_NEAR);
    if (high <= 0xFFFFFFFFu) {
        cmp(esi, (uint32_t)high);
        jae(clear, T_NEAR);
    }
    lea(rcx, ptr[rsi + size]);
    mov(rax, low);
    cmp(rcx, rax);
    ja(slow, T_NEAR);
    L(clear);
}

// A range [rsi, rsi + size) that meets the ROM (when checked) or
// decoded instructions goes to slow. The ROM's bounds are the ones the
// blocks are made for (the run's mode tests them): with none, no test.
void BlockEmitter::EmitStoreChecks(uint32_t size, Xbyak::Label &slow)
{
    if (cache.rom_low < cache.rom_high) {
        Xbyak::Label unprotected;
        EmitRangeTest(ARM_FAST_MEMORY_ROM_CHECK, cache.rom_low, cache.rom_high, size,
                      unprotected, slow);
    }
    Xbyak::Label no_code;
    const size_t low = reinterpret_cast<size_t>(&decode_cache.held_low);
    const size_t high = reinterpret_cast<size_t>(&decode_cache.held_high);
    static_assert(offsetof(DecodeCache, held_high) - offsetof(DecodeCache, held_low) < 0x80,
                  "both bounds are read from one base");
    mov(rax, low);
    cmp(rsi, qword[rax + (uint32_t)(high - low)]);
    jae(no_code, T_NEAR);
    lea(rcx, ptr[rsi + size]);
    cmp(rcx, qword[rax]);
    ja(slow, T_NEAR);
    L(no_code);
}

// LDM and STM in the inline case's common form (no User-bank or
// exception-return form, a base other than the PC): every word on one
// page of the fast table, as the inline case does them; whatever it
// would decline, and anything the host code does not check itself,
// goes to the inline case before anything changed. LDM of the PC (a
// return, the block's last instruction) interworks on the model the
// block was made under when it has BLX; with the base in the list, or
// reading below the stack pointer, it is the inline case's.
bool BlockEmitter::EmitBlockTransfer(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
{
    const ArmDecodedInstruction *inst = in.inst;
    const bool load = inst->id == ARM_ID_LDM;
    if (!load && inst->id != ARM_ID_STM)
        return false;
    const uint32_t base_reg = (uint32_t)inst->op1;
    const uint32_t list = (uint32_t)inst->op2 & 0xFFFF;
    const bool loads_pc = (list & 0x8000) != 0;
    if (inst->variant || base_reg >= ARM_REG_PC || list == 0 ||
        (loads_pc && (!load || (list & (1u << base_reg)) != 0)))
        return false;
    const uint32_t count = (uint32_t)std::popcount(list);
    const uint32_t size = 4 * count;

    Xbyak::Label &slow = LongLabel();
    Xbyak::Label &accessed = LongLabel();
    // Under a capture (the trace budget's charge is the inline case's)
    // kSlowMemory is set too.
    JumpIfMode(kSlowMemory | kBlockFlags | (loads_pc ? kInstrumented : 0), slow);
    if (loads_pc)
        EmitModelCheck(slow);
    if (load) {
        EmitStackMark(slow);
    }
    // r10d: the base; esi: the first address; r8d: the base after.
    mov(r10d, Reg(base_reg));
    test(r10d, 3);
    jnz(slow, T_NEAR);
    if (inst->preindex && inst->updown) {
        lea(esi, ptr[r10d + 4]);
        lea(r8d, ptr[r10d + size]);
    } else if (inst->updown) {
        mov(esi, r10d);
        lea(r8d, ptr[r10d + size]);
    } else if (inst->preindex) {
        lea(esi, ptr[r10d - size]);
        mov(r8d, esi);
    } else {
        lea(esi, ptr[r10d - size + 4]);
        lea(r8d, ptr[r10d - size]);
    }
    EmitBlockPage(size, slow);
    if (!load) {
        EmitStoreChecks(size, slow);
        EmitStackWritten();
    }
    if (loads_pc)
        EmitStackReadsAhead(size, slow);

    uint32_t offset = 0;
    if (!load) {
        mov(rax, reinterpret_cast<size_t>(&sim_rom_violation));
        mov(byte[rax], 0);
    }
    const uint32_t lowest = (uint32_t)std::countr_zero(list);
    const bool final_base = !load && inst->writeback && (list & (1u << base_reg)) != 0 &&
                            base_reg != lowest;
    for (uint32_t rest = list; rest != 0; rest &= rest - 1) {
        const uint32_t r = (uint32_t)std::countr_zero(rest);
        if (load && r == ARM_REG_PC) {
            mov(edx, dword[rdi + offset]);
        } else if (load) {
            if (!loads_pc)
                EmitWordReadCheck(offset);
            mov(eax, dword[rdi + offset]);
            mov(Reg(r), eax);
        } else {
            if (final_base && r == base_reg)
                mov(dword[rdi + offset], r8d);
            else {
                mov(eax, Reg(r));
                mov(dword[rdi + offset], eax);
            }
        }
        offset += 4;
    }
    // One sequential cycle a register; the row's two N cycles cover a
    // store's first; the PC's refill costs one more of each.
    mov(rax, reinterpret_cast<size_t>(&ArmCycleCounters[0]));
    add(qword[rax + 8 * ARM_CYCLE_S], load ? count + (loads_pc ? 1 : 0) : count - 1);
    if (loads_pc)
        add(qword[rax + 8 * ARM_CYCLE_N], 1);
    if (inst->writeback && (!load || (list & (1u << base_reg)) == 0))
        mov(Reg(base_reg), r8d);
    if (loads_pc) {
        mov(eax, edx);
        EmitPcWrite(ArmModelHasBlx(ArmProcessorModel));
        jmp(ExitLabel(k + 1, ARM_JIT_BRANCHED), T_NEAR);
    }
    // A store, or a read outside any stack range, leaves no stack read
    // to report.
    if (load && StackRangeMet())
        jmp(accessed, T_NEAR);

    EmitAccessEnd(in, k, next, slow, accessed);
    return true;
}

// LDRD and STRD (ARM: the pair Rt, Rt + 1; Thumb-2: Rt, Rt2) with an
// immediate offset from a base other than the PC, as their inline case
// does them: on the model the block was made under when it has them,
// without debug flag 124 (which wants eight-byte alignment), a word
// aligned address, both words on one page of the fast table; the base
// written back first. Anything else goes to the inline case before
// anything changed.
bool BlockEmitter::EmitDoubleword(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
{
    const ArmDecodedInstruction *inst = in.inst;
    const uint32_t id = inst->id;
    const bool load = id == ARM_ID_LDRD || id == ARM_ID_T2_LDRD;
    const bool pair_named = id == ARM_ID_T2_LDRD || id == ARM_ID_T2_STRD;
    if (!load && id != ARM_ID_STRD && !pair_named)
        return false;
    const uint32_t first = (uint32_t)inst->op1;
    const uint32_t second = pair_named ? (uint32_t)inst->op4 : first + 1;
    const uint32_t base_reg = (uint32_t)inst->op2;
    if (first >= ARM_REG_PC || second >= ARM_REG_PC || base_reg >= ARM_REG_PC ||
        inst->regForm || !ArmModelHasBlx(ArmProcessorModel))
        return false;
    const bool write_back = !inst->preindex || inst->writeback;

    Xbyak::Label &slow = LongLabel();
    Xbyak::Label &accessed = LongLabel();
    JumpIfMode(kSlowMemory, slow);
    EmitModelCheck(slow);
    mov(rax, reinterpret_cast<size_t>(&sim_state.debugflags[124]));
    cmp(byte[rax], 0);
    jne(slow, T_NEAR);
    if (load)
        EmitStackMark(slow);
    // esi: the address; r8d: the base after.
    mov(r8d, Reg(base_reg));
    mov(esi, r8d);
    const uint32_t offset = (uint32_t)inst->op3;
    if (offset != 0) {
        if (inst->updown)
            add(r8d, offset);
        else
            sub(r8d, offset);
    }
    if (inst->preindex)
        mov(esi, r8d);
    test(esi, 3);
    jnz(slow, T_NEAR);
    EmitBlockPage(8, slow);
    if (!load) {
        EmitStoreChecks(8, slow);
        EmitStackWritten();
        mov(rax, reinterpret_cast<size_t>(&sim_rom_violation));
        mov(byte[rax], 0);
    }
    if (write_back)
        mov(Reg(base_reg), r8d);
    for (uint32_t word = 0; word < 2; word++) {
        const uint32_t r = word ? second : first;
        if (load) {
            EmitWordReadCheck(4 * word);
            mov(eax, dword[rdi + 4 * word]);
            mov(Reg(r), eax);
        } else {
            mov(eax, Reg(r));
            mov(dword[rdi + 4 * word], eax);
        }
    }
    if (load && StackRangeMet())
        jmp(accessed, T_NEAR);

    EmitAccessEnd(in, k, next, slow, accessed);
    return true;
}

// The word read at esi + offset of a block read: one below the stack
// mark (r11d) in the stack is noted, when the fast-memory mode checks
// the stack.
void BlockEmitter::EmitWordReadCheck(uint32_t offset)
{
    if (!StackRangeMet())
        return;
    Xbyak::Label unchecked;
    test(r15d, ARM_FAST_MEMORY_STACK_CHECK);
    jz(unchecked, T_NEAR);
    Xbyak::Label in_use;
    lea(ecx, ptr[esi + offset]);
    EmitOutsideStackSkip(ecx, unchecked);
    cmp(ecx, r11d);
    jae(in_use, T_NEAR);
    EmitMarkOutsideStackSkip(unchecked);
    EmitBelowReachedSkip(rcx, unchecked);
    mov(rax, reinterpret_cast<size_t>(&StackReadPending));
    mov(qword[rax], rcx);
    jmp(unchecked, T_NEAR);
    L(in_use);
    EmitStackReached(unchecked);
    L(unchecked);
}

// To slow when a word of the block read [esi, esi + size) may lie in
// the stack range below the stack mark (r11d) while the fast-memory mode
// checks the stack: a return cannot carry the report out of its block.
// A block read from the mark up (a return's pop) notes the mark as
// reached where its first word lies in the range, as its word reads in
// the inline case would.
void BlockEmitter::EmitStackReadsAhead(uint32_t size, Xbyak::Label &slow)
{
    if (!StackRangeMet())
        return;
    Xbyak::Label clear, in_use, done;
    cmp(esi, r11d);
    jae(in_use, T_NEAR);
    EmitMarkOutsideStackSkip(clear);
    EmitRangeTest(ARM_FAST_MEMORY_STACK_CHECK, cache.stack_low, cache.stack_high, size, clear,
                  slow);
    jmp(done, T_NEAR);
    L(in_use);
    test(r15d, ARM_FAST_MEMORY_STACK_CHECK);
    jz(done, T_NEAR);
    EmitOutsideStackSkip(esi, done);
    EmitStackReached(done);
    L(done);
}

// PLD and PLI in their inline case's forms: nothing to do but charge a
// running trace capture, which the inline case does.
bool BlockEmitter::EmitPreload(const ArmJitInstruction &in, uint32_t k, Xbyak::Label &next)
{
    const ArmDecodedInstruction *inst = in.inst;
    if ((inst->id != ARM_ID_PLD && inst->id != ARM_ID_PLI) ||
        (uint32_t)inst->op2 >= ARM_REG_PC || !inst->preindex || inst->writeback ||
        (inst->regForm && ((uint32_t)inst->op3 >= ARM_REG_PC || inst->shiftByReg)))
        return false;
    Xbyak::Label &slow = LongLabel();
    JumpIfMode(kCapturing, slow);
    EmitSlowPath(in, k, next, slow);
    return true;
}

} // namespace arm_jit

#endif // OSTRIX_JIT_X64
