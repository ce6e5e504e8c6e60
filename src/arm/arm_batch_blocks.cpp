// The batch step's blocks: straight runs of instructions with inline cases,
// kept in a table of sets by address, made from the decode cache's records
// when the inline run first meets their start, and given host code
// (TranslateBlock) once they have run often enough. Touches the block table
// and, through the translator, the code cache; reads the decode cache, the
// instruction table and the inline cases' table. Finding a block is inline
// in arm_batch_internal.h; running one is arm_batch.cpp's.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "arm/arm_batch_internal.h"
#include "arm/arm_config.h"
#include "arm/arm_step.h"
#include "arm/jit.h"
#include "base/genexit.h"
#include "disasm/arm_ids.h"
#include "sim/decodecache.h"

using namespace arm_step_internal;

namespace {

// The decode cache's page that holds the granule at address (the first of
// that page, as a block goes on into it), or null when it has none. A
// block's records may lie in two pages: they stay where they are until the
// next reset, and a write over any of them makes the block's generation
// old, as it does in one page.
DecodeCachePage *PageAt(uint32_t address)
{
    const DecodeCache &c = decode_cache;
    // An address below the base wraps to an offset beyond every entry.
    const uint64_t index = ((uint64_t)address - c.base) >> c.shift;
    return index < c.covered ? c.pages[index >> DECODE_CACHE_PAGE_BITS] : nullptr;
}

} // namespace

namespace arm_step_internal {

InlineBlock *inline_blocks;
uint32_t *block_used;
uint32_t block_clock;
uint32_t *block_key;

__attribute__((noinline)) InlineBlock *MakeBlock(uint32_t pc, uint32_t thumb,
                                                  uint64_t breakpoints, DecodeCachePage *page,
                                                  uint32_t slot)
{
    if (!inline_blocks) {
        constexpr size_t kBlocks = (size_t)kBlockSets * kBlockWays;
        block_used = static_cast<uint32_t *>(std::calloc(kBlocks, sizeof(uint32_t)));
        block_key = static_cast<uint32_t *>(std::calloc(kBlocks, sizeof(uint32_t)));
        // Each block from the start of a cache line; zeroed by calloc, whose
        // pages of a table this size are only touched as blocks are made.
        void *blocks = block_used && block_key
                           ? std::calloc(kBlocks * sizeof(InlineBlock) + 64, 1)
                           : nullptr;
        if (blocks)
            blocks = reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(blocks) + 63) &
                                              ~(uintptr_t)63);
        if (!blocks) {
            std::free(block_used);
            std::free(block_key);
            block_used = block_key = nullptr;
            return nullptr;
        }
        inline_blocks = static_cast<InlineBlock *>(blocks);
    }
    // The inline run finds no records in a state the processor lacks.
    ASSERT(!ArmStateLacked(ArmFeatNoArmState != 0, thumb), "!ArmStateLacked(thumb_only, thumb)",
           "src/arm/arm_batch_blocks", __LINE__, 0);
    const uint32_t first = BlockSet(pc, thumb) * kBlockWays;
    // A place that holds nothing current (or this very block, made afresh)
    // before the one found longest ago.
    uint32_t way = 0;
    for (uint32_t w = 0; w < kBlockWays; w++) {
        const InlineBlock &c = inline_blocks[first + w];
        if (c.generation != decode_cache.generation || (c.start == pc && c.thumb == thumb)) {
            way = w;
            break;
        }
        if (block_clock - block_used[first + w] > block_clock - block_used[first + way])
            way = w;
    }
    block_used[first + way] = ++block_clock;
    block_key[first + way] = pc | thumb;
    InlineBlock &b = inline_blocks[first + way];
    // Code that goes on into the block this one replaces must stop there.
    if (b.linked) {
        ArmJitUnlinkTo(&b);
        b.linked = false;
    }
    const uint64_t generation = decode_cache.generation;
    b.generation = generation;
    b.breakpoints = breakpoints;
    b.start = pc;
    b.thumb = (uint8_t)thumb;
    b.page = page;
    b.slot = slot;
    b.count = 0;
    b.charged = b.fpu = b.vpu = 0;
    b.has_it = false;
    b.sp_inside = false;
    b.links_low = b.links_high = 0;
    b.whole = b.tail = b.other = BlockCode{};
    b.most_cycles = 0;
    const uint8_t want = (uint8_t)(thumb + 1);
    const bool validating = batch_now && batch_now->validate;
    uint32_t address = pc;
    uint32_t count = 0;
    while (count < sizeof b.inst / sizeof b.inst[0]) {
        // On past the end of the page, where an IT block or a function
        // may go on: a block cannot start inside an IT block.
        if (slot >= DECODE_CACHE_PAGE_ENTRIES) {
            page = PageAt(address);
            slot -= DECODE_CACHE_PAGE_ENTRIES;
        }
        if (!page || page->key[slot] != want ||
            (count > 0 && ((breakpoints >> ((address >> 1) & 63)) & 1)))
            break;
        ArmDecodedInstruction *inst = reinterpret_cast<ArmDecodedInstruction *>(page->records) + slot;
        const uint32_t id = inst->id;
        if (id >= ARM_ID_COUNT || kInline.fn[id] == NoInline || inst->address != address)
            break;
        // Under the stack-usage validation, a branch that may not run
        // untold (see QuietKind) is the full step's, which tells it: the
        // block ends before it, so that the instructions before may run as
        // host code (which runs a block to its end). Not in a block that
        // holds an IT instruction, which a block starts whole where it can.
        if (validating && count > 0 && !b.has_it && !QuietKind(inst))
            break;
        if (id == ARM_ID_IT) {
            // An IT instruction and the up to four it governs that the
            // block has no room for start the next one, so that no block
            // ends inside an IT block for want of room (the code after
            // such an end is the step loop's, one by one).
            const uint32_t mask = (uint32_t)inst->op1 & 0xF;
            if (count > 0 && mask != 0 &&
                count + 1 + (4 - (uint32_t)std::countr_zero(mask)) > sizeof b.inst / sizeof b.inst[0])
                break;
            b.has_it = true;
        }
        const uint8_t facts = row_facts.facts[id];
        if (!(facts & ROW_S_ONLY))
            b.charged |= 1u << count;
        if ((facts & ROW_UNIT) == 1)
            b.fpu |= 1u << count;
        else if ((facts & ROW_UNIT) == 2)
            b.vpu |= 1u << count;
        if (count > 0 && MayWriteSp(b.inst[count - 1]))
            b.sp_inside = true;
        b.inst[count++] = inst;
        b.most_cycles += MostCycles(inst);
        address += (uint32_t)inst->length;
        slot += (uint32_t)inst->length >> 1;
        if (MayBranch(inst))
            break;
    }
    b.end = address;
    b.last_inst = count ? b.inst[count - 1] : nullptr;
    b.last_address = count ? b.inst[count - 1]->address : pc;
    b.whole_s = count - (uint32_t)std::popcount(b.charged);
    b.whole_fpu = (uint32_t)std::popcount(b.fpu);
    b.whole_vpu = (uint32_t)std::popcount(b.vpu);
    for (uint32_t k = 0; k < 4; k++)
        b.whole_cost[k] = 0;
    for (uint32_t m = b.charged; m != 0; m &= m - 1) {
        const ArmInstAttr &row = instattrs[b.inst[std::countr_zero(m)]->id];
        b.whole_cost[0] += row.n;
        b.whole_cost[1] += row.s;
        b.whole_cost[2] += row.i;
        b.whole_cost[3] += row.c;
    }
    // A short block saves less than it costs, but not under translation,
    // where code goes on into it and out of it (a lone return is often the
    // common end of a function).
    b.count = count >= kBlockMin || (count == 1 && batch_translates) ? (uint8_t)count : 0;
    return b.count ? &b : nullptr;
}

static_assert((int32_t)INLINE_NONE == ARM_JIT_NONE && (int32_t)INLINE_DONE == ARM_JIT_DONE &&
                  (int32_t)INLINE_ACCESS == ARM_JIT_ACCESS &&
                  (int32_t)INLINE_BRANCHED == ARM_JIT_BRANCHED,
              "translated blocks answer in the block runner's terms");

__attribute__((noinline)) void TranslateBlock(InlineBlock &b, const uint8_t *bank, bool tail)
{
    ArmJitInstruction insts[sizeof b.inst / sizeof b.inst[0]];
    for (uint32_t k = 0; k < b.count; k++)
        insts[k] = {b.inst[k], reinterpret_cast<const void *>(kInline.fn[b.inst[k]->id])};
    // What a run from each instruction to the end adds, summed back from
    // the last.
    ArmJitSums from[sizeof b.inst / sizeof b.inst[0]];
    ArmJitSums sum = {};
    for (uint32_t k = b.count; k-- > 0;) {
        if ((b.charged >> k) & 1) {
            const ArmInstAttr &row = instattrs[b.inst[k]->id];
            sum.cost[0] += row.n;
            sum.cost[1] += row.s;
            sum.cost[2] += row.i;
            sum.cost[3] += row.c;
        } else {
            ++sum.s;
        }
        sum.fpu += (b.fpu >> k) & 1;
        sum.vpu += (b.vpu >> k) & 1;
        sum.most += MostCycles(b.inst[k]);
        from[k] = sum;
    }
    ArmJitBlockFacts facts = {&b, b.whole_s, b.whole_fpu, b.whole_vpu, {}, tail, from,
                              b.most_cycles};
    for (uint32_t k = 0; k < 4; k++)
        facts.whole_cost[k] = b.whole_cost[k];
    ArmJitEntries entries = {};
    const ArmJitCode code = ArmJitTranslate(insts, b.count, bank, b.thumb != 0, facts, &entries);
    if (tail) {
        b.tail_sums = entries.sums;
        for (uint32_t k = 0; k < b.count; k++)
            b.tail_at[k] = entries.at[k];
    }
    BlockCode &made = tail ? b.tail : b.whole;
    made.code = code;
    made.epoch = ArmJitEpoch;
    made.bank = bank;
}

} // namespace arm_step_internal

uint32_t ArmBlockSet(uint32_t pc, bool thumb)
{
    return BlockSet(pc, thumb ? 1 : 0);
}
