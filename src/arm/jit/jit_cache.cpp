// The code cache and what host code runs under: the cache is one
// shared-memory object mapped twice, written through one view and run
// through the other, flushed whole when full or when the memory layout its
// blocks were made for (the fast table, the stack range, the ROM) changes;
// the run's mode that every entry into host code finds (ArmJitPrepare) and
// the stamp of the computed-target cache's entries; and the making of a
// block into the cache (ArmJitTranslate). It reads the core's
// configuration, the memory layout and the trace capture, and writes only
// the cache, the chain state's mode and stamp and, at a flush, the epoch;
// the emitted code is the other files'.
#include "arm/jit.h"
#include "arm/jit/jit_x64.h"

uint64_t ArmJitEpoch = 1;
ArmJitChainState ArmJitChain;

#ifdef OSTRIX_JIT_X64

#include <sys/mman.h>
#include <unistd.h>

#include "arm/arm_config.h"
#include "arm/arm_memory.h"
#include "arm/arm_step.h"
#include "arm/arm_vfp.h"
#include "sim/decodecache.h"
#include "sim/loaderops.h"
#include "sim/simstate.h"
#include "sim/tracehooks.h"
#include "target/pagestore.h"
#include "target/simmemory.h"

namespace arm_jit {

CodeCache cache;

namespace {

constexpr size_t kCacheSize = 8u << 20;
// Room a block must find before it is emitted: the longest block (30
// instructions) at the longest template (a VFP multiply-accumulate, about
// 600 bytes with its call of the inline case) and its exits stays well
// inside it. A block that does not fit is left to the runner.
constexpr size_t kBlockRoom = 32u << 10;

// Whether the blocks in the cache were made for the values of now.
bool MadeForNow(void)
{
    return page_fast_table.shift == cache.page_shift && page_fast_table.data == cache.page_table &&
           sim_state.stack_read_low == cache.stack_low &&
           sim_state.stack_read_high == cache.stack_high && sim_rom_low == cache.rom_low &&
           sim_rom_high == cache.rom_high;
}

// The bits of the run's mode that an instruction the full step runs may
// change: the fast-memory mode's (SETEND changes the byte order) and the
// VFP unit's settings (by a system-register transfer).
uint32_t StepMode(void)
{
    uint32_t mode = ArmFastMemory & (ARM_FAST_MEMORY_STACK_CHECK | ARM_FAST_MEMORY_ROM_CHECK);
    if (!(ArmFastMemory & ARM_FAST_MEMORY_ON) || (ArmFastMemory & ARM_FAST_MEMORY_BIG_ENDIAN))
        mode |= kSlowMemory;
    if ((ArmRegisterFile[ARM_REG_FPEXC] & ARM_FPEXC_EN) == 0)
        mode |= kVfpDisabled;
    const uint32_t fpscr = ArmRegisterFile[ARM_REG_FPSCR];
    if (fpscr & ((7u << ARM_FPSCR_LEN_SHIFT) | (3u << ARM_FPSCR_RMODE_SHIFT)))
        mode |= kVfpNotPlain;
    if (fpscr & ARM_FPSCR_FZ)
        mode |= kVfpFlushToZero;
    if (!(fpscr & ARM_FPSCR_IXC))
        mode |= kVfpNoInexact;
    return mode;
}

// The other bits of the run's mode, which only the configuration, options,
// commands and loaders change (and a flush of the code cache, which makes
// the blocks for the values of now).
uint32_t RunConfiguration(void)
{
    uint32_t mode = 0;
    if (DebuggerAccessDepth != 0 || !MadeForNow() || !PageShiftServed(cache.page_shift))
        mode |= kSlowMemory;
    const uint8_t *flags = sim_state.debugflags;
    const auto unless = [&mode](bool on, uint32_t bit) {
        if (!on)
            mode |= bit;
    };
    unless(sim_loader.tracebuf_start == 0, kTraceBuffer);
    unless(ArmFeatHalfword != 0, kNoHalfword);
    unless(ArmFeatSignedLoads != 0, kNoSignedLoads);
    unless(!flags[125] && !flags[132] && !flags[133], kBlockFlags);
    unless(ArmFeatArmV7 != 0, kNoArmV7);
    unless(ArmFpuType >= ARM_FPU_VFP, kNoVfp);
    unless(!ArmFeatVfpSingleOnly, kVfpSingleOnly);
    unless(ArmVfpHostArithmetic, kNoHostVfp);
    unless(!flags[DF_instrumented_insts], kInstrumented);
    unless(!flags[124], kCheckedCalls);
    unless(ArmFeatPcPlus8 != 0, kNoPcPlus8);
    unless(ArmFeatLongMultiply != 0, kNoLongMultiply);
    unless(ArmFeatThumb2 != 0, kNoThumb2);
    return mode;
}

// RunConfiguration's as last made.
uint32_t run_configuration = 0;

bool CacheReady(void)
{
    if (cache.tried)
        return cache.run_view != nullptr;
    cache.tried = true;
    const int fd = memfd_create("ostrix-code", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    void *write_view = MAP_FAILED;
    void *run_view = MAP_FAILED;
    if (ftruncate(fd, (off_t)kCacheSize) == 0) {
        write_view = mmap(nullptr, kCacheSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        run_view = mmap(nullptr, kCacheSize, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (write_view == MAP_FAILED || run_view == MAP_FAILED) {
        if (write_view != MAP_FAILED)
            munmap(write_view, kCacheSize);
        if (run_view != MAP_FAILED)
            munmap(run_view, kCacheSize);
        return false;
    }
    cache.write_view = static_cast<uint8_t *>(write_view);
    cache.run_view = static_cast<const uint8_t *>(run_view);
    return true;
}

// The values the entries of the present stamp were made under.
uint64_t targets_generation = 0;
uint64_t targets_breakpoints = 0;

// The part of the run's mode that a whole ArmJitPrepare makes.
uint32_t ConfigurationNow(void)
{
    return SimTraceCapturing() ? kAllInline : RunConfiguration();
}

// Whether the computed-target cache's stamp stands for the decode cache and
// the breakpoint filter of now.
bool StampHolds(uint64_t breakpoints)
{
    return ArmJitChain.targets != 0 && decode_cache.generation == targets_generation &&
           breakpoints == targets_breakpoints;
}

} // namespace

} // namespace arm_jit

using namespace arm_jit;

bool ArmJitAvailable(void)
{
    return CacheReady();
}

void ArmJitPrepare(uint64_t breakpoints, bool whole)
{
    // r15d for a run of host code entered from the step loop.
    if (whole)
        run_configuration = ConfigurationNow();
    ArmJitChain.mode = run_configuration | StepMode();
    // A new stamp, never 0 (an empty entry's).
    if (!StampHolds(breakpoints)) {
        targets_generation = decode_cache.generation;
        targets_breakpoints = breakpoints;
        ++ArmJitChain.targets;
    }
}

bool ArmJitPreparedHolds(uint64_t breakpoints)
{
    return (ConfigurationNow() | StepMode()) == ArmJitChain.mode && StampHolds(breakpoints);
}

ArmJitCode ArmJitTranslate(const ArmJitInstruction *insts, uint32_t count, const uint8_t *bank,
                           bool thumb, const ArmJitBlockFacts &facts, ArmJitEntries *entries)
{
    if (count == 0 || !bank || !CacheReady())
        return nullptr;
    if (kCacheSize - cache.used < kBlockRoom || !MadeForNow())
        ArmJitFlush();
    if (cache.used == 0) {
        try {
            ExitEmitter exit(cache.write_view, kBlockRoom);
            cache.exit_offset = 0;
            cache.used = (exit.getSize() + 15) & ~(size_t)15;
        } catch (const Xbyak::Error &) {
            return nullptr;
        }
        // The blocks' entries are made afresh: those of code made for a run
        // with an interrupt timer are not those of code made for one
        // without.
        cache.body_offset = 0;
        cache.tail_entry_offset = 0;
        cache.page_shift = page_fast_table.shift;
        cache.page_table = page_fast_table.data;
        cache.stack_low = sim_state.stack_read_low;
        cache.stack_high = sim_state.stack_read_high;
        cache.rom_low = sim_rom_low;
        cache.rom_high = sim_rom_high;
    }
    const size_t start = cache.used;
    try {
        BlockEmitter emitter(cache.write_view + start, kBlockRoom);
        if (!emitter.Emit(insts, count, bank, thumb, facts, ChainSites(), start,
                          cache.exit_offset))
            return nullptr;
        if (facts.stops_at_budget) {
            // Chained into at its first instruction only, past the same
            // bytes in every block.
            if (entries)
                *entries = emitter.Entries();
            if (cache.tail_entry_offset != 0 &&
                emitter.TailEntryOffset() != cache.tail_entry_offset)
                return nullptr;
            cache.tail_entry_offset = emitter.TailEntryOffset();
        } else {
            // Every block's entry is the same code: chained blocks skip it.
            if (cache.body_offset != 0 && emitter.BodyOffset() != cache.body_offset)
                return nullptr;
            cache.body_offset = emitter.BodyOffset();
        }
        KeepChainSites(emitter.Sites(), start);
        cache.used = (start + emitter.getSize() + 15) & ~(size_t)15;
    } catch (const Xbyak::Error &) {
        // A block beyond the room of one: the runner keeps it.
        return nullptr;
    }
    ++cache.translations;
    return reinterpret_cast<ArmJitCode>(const_cast<uint8_t *>(cache.run_view + start));
}

void ArmJitTimed(bool timed, bool validated)
{
    if (cache.used != 0 && (cache.timed != timed || cache.validated != validated))
        ArmJitFlush();
    cache.timed = timed;
    cache.validated = validated;
}

void ArmJitFlush(void)
{
    cache.used = 0;
    DropChainSites();
    ++ArmJitChain.targets;
    ++ArmJitEpoch;
}

uint64_t ArmJitTranslations(void)
{
    return cache.translations;
}

#endif // OSTRIX_JIT_X64
