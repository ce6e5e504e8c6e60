// Translated execution: the batch step's inline blocks as host code.
//
// A translated block does exactly what the batch step's block runner does
// with the same block, instruction by instruction: the same condition tests,
// the same register, flag and cycle-counter updates, the same inline cases
// (called directly where the host code does not do the instruction itself)
// and the same exits. Guest registers stay in the register file, which
// every write reaches; within a run of data processing, host registers hold
// copies of those read again, and nothing is kept in host registers past
// the run. The runner stays the reference:
// the block is translated from the records it would run, and the step falls
// back to the runner whenever a translation is missing or does not fit.
//
// Code lives in a bounded cache mapped twice, writable in one view and
// executable in the other, so that no page is both at once; it is flushed
// whole when full. Only translator templates filled with decoded fields are
// ever emitted.
//
// Single-threaded, as the core.
#pragma once

#include <cstdint>

#include "disasm/arm_decoded.h"

// How an instruction of a block ended; the values of the batch step's own
// outcome of an inline case.
enum ArmJitResult : int32_t {
    ARM_JIT_NONE = 0,      // not run: the full step takes the instruction
    ARM_JIT_DONE = 1,      // ran (or did not execute) and left the PC alone
    ARM_JIT_ACCESS = 2,    // ran and accessed memory
    ARM_JIT_BRANCHED = 3,  // ran and wrote the PC
};

// A translated block: runs from its first instruction with the bank of
// slots it was made for, returns how many instructions ran and, in
// *result, how the last of them ended.
using ArmJitCode = uint32_t (*)(const uint8_t *bank, int32_t *result);

// One instruction handed to the translator: its record and the inline case
// that the block runner would call for it, an
// ArmJitResult (*)(ArmDecodedInstruction *, const uint8_t *).
struct ArmJitInstruction {
    ArmDecodedInstruction *inst;
    const void *inline_case;
};

// What a run of a block's instructions from one of them to its end adds
// (as ArmJitBlockFacts' whole sums do for the whole block).
struct ArmJitSums {
    uint64_t cost[4];
    uint64_t s;
    // The most the run can cost (MostCycles), which the cycle balance
    // counts under an interrupt timer.
    uint64_t most;
    uint32_t fpu;
    uint32_t vpu;
    uint64_t unused;
};

// What the step loop does after a block that ran whole, which a block that
// goes straight on into the next one (chained) does itself: the block's
// sums, made with it.
struct ArmJitBlockFacts {
    const void *tag;        // the step loop's block, named back in ArmJitChain
    uint32_t whole_s;       // sequential cycles left pending
    uint32_t whole_fpu;     // instructions counting for the floating-point unit
    uint32_t whole_vpu;     // and for the vector unit
    uint64_t whole_cost[4]; // added to the cycle counters
    // Code for where a batch ends or starts inside the block, or an
    // interrupt timer may run out in it, linked into at its first
    // instruction only (ArmJitLinkTail). It may be entered at any
    // instruction r where ArmJitEntries says, through ArmJitChain's entry
    // and entry_sums, with the budget plus r in remaining; it stops before
    // the instruction k where the budget runs out (remaining == k), as
    // before a declined one (ARM_JIT_DONE, k run), and adds from[r] where it
    // runs to the end. Under an interrupt timer it also looks before each
    // instruction k whether the timer may have run out in the one before
    // (the cycle balance with the most of the instructions from the first
    // to k), and if so counts the timer there (ArmJitTimerRanOut), going on
    // while the interrupt stays masked.
    bool stops_at_budget;
    const ArmJitSums *from;
    // The most cycles a run of the whole block can cost (its chain exits
    // count that much in the cycle balance, ArmJitChainState).
    uint64_t most_cycles;
};

// Where code that stops at the budget may be entered: at[k], the offset in
// the code of instruction k (where a comparison before decides what
// follows, of a way in that takes its outcome again from the flags), 0
// where it may not (inside an IT block); sums + k * sizeof(ArmJitSums) the
// offset of ArmJitSums from instruction k, which entry_sums names.
struct ArmJitEntries {
    uint16_t at[32];
    uint32_t sums;
};

// Set by the step loop before it enters host code and read when the code
// returns: a run of chained blocks hands back in here what the step loop
// would have done between them.
struct ArmJitChainState {
    int32_t remaining;  // the instruction budget left before the block that returned
    uint32_t fpu;       // unit counts of the blocks chained past
    uint32_t vpu;
    uint32_t exit_site; // the exit taken when it can be linked on, else 0
    uint64_t pending_s; // sequential cycles of the blocks chained past
    const void *block;  // the tag of the block that returned
    uintptr_t prev;     // the tag of the block run whole before it, | 1 when it branched
    // Set by ArmJitPrepare and read by host code.
    uint32_t mode;      // what every entry into host code finds of the run
    uint64_t targets;   // the stamp under which the computed-target cache's entries hold
    // Where code that stops at the budget goes in (see ArmJitBlockFacts).
    const void *entry;
    const void *entry_sums;
    // N, Z, C and V while host code runs, a byte each (0 or 1, in that
    // order): taken from the CPSR on the way in, put back on the way out
    // and for every call out of host code.
    uint32_t flags;
    // Set by the step loop before it enters host code, and by
    // ArmJitTimerRanOut: the cycle counters' total, with the sequential
    // cycles of the blocks chained past, that the block run and the next one
    // chained into may not pass, at the most that one can cost (an interrupt
    // timer runs out there); all ones for none.
    uint64_t cycle_limit;
    // Set by the step loop before it enters host code: less the cycles that
    // the blocks chained into may still cost at their most before the limit
    // is worked out again from the counters: minus the room to the limit,
    // plus the most of the block entered from the instruction it is entered
    // at, which host code keeps in rbp's upper bits and adds to the most of
    // every block it goes on into (tail code gone on into at its first
    // instruction adds its own). A block is gone on into whole while this
    // stays at 0 or below; tail code, which looks before each of its
    // instructions, is gone on into whatever it. kArmJitNoCycleLimit under
    // no limit.
    int64_t cycle_balance;
};
extern ArmJitChainState ArmJitChain;
constexpr int64_t kArmJitNoCycleLimit = -((int64_t)1 << 54);

// True when this host has a back end and its code cache could be had.
bool ArmJitAvailable(void);

// The block's host code for the given bank of slots, or null when it
// cannot be made (no back end, a block too large for the cache).
// thumb: the block's instruction set.
// entries: for code that stops at the budget, where it may be entered.
ArmJitCode ArmJitTranslate(const ArmJitInstruction *insts, uint32_t count, const uint8_t *bank,
                           bool thumb, const ArmJitBlockFacts &facts,
                           ArmJitEntries *entries = nullptr);

// What host code runs under, read once rather than on every entry: the
// fast-memory mode, the core's features and options, the VFP unit's
// settings, the trace capture and whether the blocks were made for the
// memory layout of now; and the decode cache's generation and the
// breakpoint filter `breakpoints`, under which the computed-target cache's
// entries were made (any change drops them all). Called before host code
// is entered whenever any of these may have changed since the last call:
// whole at the start of a batch and after a translation (which may flush
// the code cache); not whole after an instruction that the full step ran,
// which changes no more than the byte order, the VFP unit's settings and
// the decode cache. Inline cases and host code change none of them.
void ArmJitPrepare(uint64_t breakpoints, bool whole);
// Whether a whole ArmJitPrepare(breakpoints) now would leave the run's mode
// and the stamp as they stand.
bool ArmJitPreparedHolds(uint64_t breakpoints);

// Called at the start of a batch that may run host code, with whether an
// interrupt timer runs: code made for a run with one tests the cycle limit
// at its exits and, in tail code, before its instructions; code made for a
// run without one tests nothing of the kind. And whether the stack-usage
// validation runs: code is linked then only where it lets steps run untold,
// which links made without it know nothing of. A change flushes the code
// cache.
void ArmJitTimed(bool timed, bool validated);

// Called by host code under an interrupt timer where the cycle balance says
// that the timer may have run out in the instruction just run (before
// instruction k of tail code, or at a block's exit, where the counters have
// passed the cycle limit): `entered` the sums of the block from where its
// code was entered, `here` those from instruction k (null at the exit),
// which the counters lack; `counted_most` the most of the block's
// instructions run (from its first to k; 0 at the exit). Counts down on
// the timers the cycles run since they were last counted, as the step loop
// does after each instruction, and returns the new cycle balance past
// those instructions (minus the room, less counted_most; at most 0),
// or 1 when that made an interrupt
// pending that the status does not mask: host code then leaves there (as
// where the budget runs out inside tail code, or by the exit). Written out
// to the cycle counters as for any call.
int64_t ArmJitTimerRanOut(const ArmJitSums *entered, const ArmJitSums *here,
                          uint64_t counted_most);

// Called by tail code where the budget runs out: the instructions it may
// run past it (the next batch's, which goes on in the same code), or 0 when
// it must stop there. Written out to the registers and counters as for any
// call.
int32_t ArmJitBudgetSpent(void);
// The same, asked by host code at the exit of a block where the budget left
// (`left`, 0 or more) does not hold the next block: given now, the next
// batch runs from where this one's budget ends, unless host code leaves
// before it gets there, and the step loop then takes it back.
int32_t ArmJitBudgetShort(int32_t left);

// Makes the exit `site` (an ArmJitChain.exit_site) of code made under the
// present epoch go straight into `target`, the code made for the bank of
// slots `bank` of the block `tag` of `count` instructions at `start` in the
// instruction set `thumb`, which costs at the most `most_cycles`, whenever
// the budget left holds that block, the cycle limit its cost, and no trace
// budget is owed (and, for a branch to a computed target, the target is
// that block's). An exit to a computed target also enters the block in
// the computed-target cache, which every such exit looks in when its own
// link does not match: calls through registers and returns go on into the
// block at their target from wherever they come. The caller vouches that
// the step loop would run that code next whenever it gets there through
// this exit, or, through any such exit, while the stamp of ArmJitPrepare's
// values holds and the bank is the same.
void ArmJitLink(uint32_t site, ArmJitCode target, const void *tag, uint32_t count,
                uint32_t most_cycles, uint32_t start, bool thumb, const uint8_t *bank);

// Makes the exit `site` (to a target known when its code was made) go
// straight into `tail_code`, the tail code of the block `tag` (code that
// stops where the budget ends or an interrupt timer may run out), at its
// first instruction, whenever the budget left holds one instruction of
// that block but not all of its `count`, or the cycle limit does not hold
// the most the block can cost, and no trace budget is owed. The caller
// vouches as for ArmJitLink.
void ArmJitLinkTail(uint32_t site, ArmJitCode tail_code, const void *tag, uint32_t count);

// Undoes every link into the block `tag` and drops it from the
// computed-target cache (before the block is remade).
void ArmJitUnlinkTo(const void *tag);

// Changes whenever the code cache is flushed: code made under another
// epoch is gone.
extern uint64_t ArmJitEpoch;

// Drops every translation.
void ArmJitFlush(void);

// Translations made since start-up, for tests.
uint64_t ArmJitTranslations(void);
