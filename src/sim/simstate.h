// The simulator's shared records: the one global simulator state, the table
// of target operations, the single simulated process, the memory access unit
// and the debug flags. Every simulator library (sim, target, disasm, arm)
// reads these; the operations over them live with their owners.
//
// Single-threaded: all of this is touched only from the simulator's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/genhash.h"

// ---------------------------------------------------------------------------
// Memory access unit: one target memory access. The value is in host byte
// order; size is 1, 2 or 4 for memory (8 also for register values). Reads
// fill the value, writes take it.
struct MemAccessUnit {
    uint64_t value;
    uint8_t size;
};

// The single simulated process always has this id.
enum : int32_t { SIM_PROCESS_ID = 17 };

// Process status codes shared with the debugger protocol.
enum : uint32_t {
    StatRunning = 0,
    StatExecBreak = 1,
    StatStepped = 2,
    StatException = 3,
    StatHalted = 4,
    StatExited = 5,
    StatTerminated = 6,
    StatNoProcess = 7,
    StatHardBreak = 10,
    StatSysCall = 13,
};

// Alternate memory functions answer 1 (handled), -1 (failed) or 0 (not mine).
typedef int32_t (*SimAltMemFn32)(uint32_t pid, uint32_t address, MemAccessUnit *unit);
typedef int32_t (*SimAltMemFn64)(uint32_t pid, uint64_t address, MemAccessUnit *unit);

// The single simulated process (id 17 while it exists, -1 after release).
// Owned texts are allocated through the base library's hooks.
struct SimProcess {
    int32_t pid;
    char *program_name;
    char *load_args;
    uint32_t status;                 // Stat* code the debugger sees
    uint64_t *syscall_args;          // not owned; valid while status == StatSysCall
    char *runmode_partner_info;
    uint32_t page_count32;
    uint32_t page_count64;
    SimAltMemFn32 alt_read;
    SimAltMemFn32 alt_write;
    SimAltMemFn64 alt_write64;       // kept beside the 32-bit forms, never called
    SimAltMemFn64 alt_read64;
    HT_PT page_hash;                 // pages whose bases fit in 32 bits
    uint64_t *page_table64;          // entries of four words {base, 0, 0, data}
};

extern SimProcess sim_process;

// ---------------------------------------------------------------------------
// Memory-unit accessors of the 32-bit and 64-bit address forms.
typedef int32_t (*SimMemUnitFn32)(uint32_t pid, uint32_t address, MemAccessUnit *unit);
typedef int32_t (*SimMemUnitFn64)(uint32_t pid, uint64_t address, MemAccessUnit *unit);

// Geometry that the processor model hands to the decode cache.
struct DecodeCacheGeometry {
    int32_t granularity;
    int32_t shift;
    int32_t record_size;
    int32_t entry_count;
    void *scratch;                   // where the decoder leaves its record
    int32_t *instruction_size;       // field inside the scratch record, may be null
};

// Table of target operations, in the order the processor model fills it.
// SimInit stores safe defaults; the ARM target set-up replaces them.
struct TargetInterface {
    int32_t (*decode32)(uint32_t pc, void *out);
    int32_t (*decode64)(uint64_t pc, void *out);
    SimMemUnitFn32 read_unit32;
    SimMemUnitFn32 write_unit32;
    SimMemUnitFn64 read_unit64;
    SimMemUnitFn64 write_unit64;
    int32_t (*read_register64)(uint32_t pid, uint32_t reg, uint64_t *value);
    void (*setup_decode_cache)(DecodeCacheGeometry *geometry);
    int32_t (*get_pc)(uint32_t pid, uint32_t *pc);
    int32_t (*get_pc64)(uint32_t pid, uint64_t *pc);
    int32_t (*syscall_entry32)(uint32_t pc);
    int32_t (*syscall_entry64)(uint64_t pc);
    // Optional: the debugger's block reads a page at a time. Copies what it
    // can of length bytes from address on, as they lie in target memory, and
    // answers how many: it stops where only unit reads give the right bytes.
    uint32_t (*read_bytes32)(uint32_t pid, uint32_t address, uint8_t *out, uint32_t length);
};

// ---------------------------------------------------------------------------
// Debug flags: 165 numbered switches; 149 to 164 also have names.
enum : int32_t { SIM_DEBUG_FLAG_COUNT = 165 };

// The CPU description (called `cpu` in messages).
struct SimCpuDescription {
    bool in64mode;
    int32_t stack_align;             // all ones: not set
    int32_t ArgType;                 // 0: not set
};

// Settings that the option passes record, for the code that acts on them
// once the run is set up.
struct SimOptionFlags {
    bool cosim_requested;            // "-cosim"
    bool cosim_active;
    bool copy_host_envp;             // "-copy_host_envp" without a debugger link
    bool mcdc;                       // "-mcdc"
    bool swbp_in_rom;                // "-swbp_in_rom"
    bool from_traceserv;             // "-from_traceserv"
    bool flag83_from_cmdline;        // -X83 / -Z83 given: the loader keeps flag 83
    bool syscalls_off;               // "-syscalls_off"
    bool second_rom_entry;           // "-rom2"
    bool romboot_mode;               // "-romboot", "-rom2", "-rom_use_entry"
    bool lynxos;                     // "-lynx", "-lynxos"
    bool multival;                   // "-multival": tracepoint diagnostics off
    bool shm;                        // "-shm"
    bool decode_cache_on;            // "-fast" / "-nofast"
    bool decode_cache_set;           // one of the two was given
    bool dbp32;                      // .dbp profile with 32-bit addresses
    bool dbp16;                      // .dbp profile with 16-bit addresses
    bool w_option;                   // "-w": stack checks off at processor selection
    bool coverageval;                // "-coverageval"
    bool kovalit_cov_val;            // "-kovalit_cov_val"
    char *sysval_file;               // "-sysval" file
    char *cov_region;                // "-cov" region name
    char *covpath;                   // "-covpath" directory
    char *simio_log;                 // "-simio_log" file
    int32_t e_value;                 // "-E<n>"
};

// Hooks with a 64-bit program counter (each may be null).
typedef int32_t (*SimStep64Fn)(uint64_t *pc);
typedef int32_t (*SimGetPc64Fn)(uint32_t pid, uint64_t *pc);
typedef int32_t (*SimSetPc64Fn)(uint32_t pid, uint64_t pc);
typedef int32_t (*SimGetSp64Fn)(uint32_t pid, uint64_t *sp);
typedef int32_t (*SimSetSp64Fn)(uint32_t pid, uint64_t sp);
typedef int32_t (*SimSetArgs64Fn)(uint64_t argc, uint64_t argv, uint64_t envp);

// The loader's per-section hook and pre-load hook of the processor model.
typedef int32_t (*SimSectionLoadFn)(const char *name, uint32_t exec_flag, int32_t absolute,
                                    uint32_t start, uint32_t end);
typedef void (*SimPreLoadFn)(void);

class IndSimulator;
struct SwBreakpoint;
struct HwBreakpoint;

// The one global simulator state.
struct SimState {
    char *program_name;              // owned; set when the program argument is found
    const char *target_name;         // "ARM" once the processor model is set up
    const char *cpu_variant;         // "#00" once the processor model is set up
    int32_t byte_sex;                // 2 big-endian, -2 little-endian, set with the target
    uint64_t clock_hz;               // simulated clock frequency
    uint16_t arch_kind;              // 24 for ARM; 0 until set
    uint8_t byte_order;              // 1 big-endian, 0 little-endian
    bool byte_order_fixed;           // "-B" / "-L"
    SimCpuDescription cpu;
    bool reset_start;                // start without an argument stack
    bool alloc_on_access;            // allocate untouched memory on first touch
    bool debugger_connected;         // a host link exists
    int32_t current_pid;             // 17 once a program is loaded, 0 before
    int32_t profile_param;
    int32_t profile_bucket_param;
    uint64_t text_address;
    uint64_t data_address;
    SimMemUnitFn32 read_unit_hook;   // for the extension callbacks
    SimMemUnitFn32 write_unit_hook;
    bool use_entry;                  // "-rom_use_entry"
    void (*stop_hook)(void);
    uint64_t lowest_stack;           // lowest touched stack address
    // The bottom of the stack area below the initial stack pointer, as
    // semihosting's SYS_HEAPINFO laid it out (0: no layout given; the heap's
    // top it gave the program lies at or below it), and the heap's base it
    // gave with it, and the lowest stack pointer that frames took the stack
    // to from the initial one, as page creations saw it. Below the stack
    // area's bottom such a stack takes no new page (target/pagestore.h).
    uint64_t stack_area_bottom;
    uint64_t heap_base;
    uint64_t stack_floor;
    // The rest of that layout, for what a call to the host may read of the
    // program's memory (target/stacklayout.h): the heap's top it gave and
    // the initial stack pointer the stack area runs down from (0: no layout
    // given).
    uint64_t heap_limit;
    uint64_t stack_area_top;
    // Where the initial stack pointer lies below the program's image or in
    // a gap between its sections, the room its stack runs down in: from
    // the end of the section below (or 0) up to that stack pointer. Frames
    // there are the initial stack's, not a stack of the program's own in
    // its image. Both 0 for a stack above the image.
    uint64_t stack_room_bottom;
    uint64_t stack_room_top;
    // The room of the initial stack was measured at the program's first
    // SYS_HEAPINFO call (target/stacklayout.h): once a load.
    bool stack_room_checked;
    // Memory access violations reported since the program was loaded.
    uint32_t memory_violations;
    // Reports of the program's run going wrong (sim/simerror.h), memory
    // access violations among them, since the program was loaded: any makes
    // a program status of 0 into 1.
    uint32_t reported_faults;
    // The count of failed writes (base/genoutfile.h) when the program was
    // loaded: only those after it fail the program's status.
    uint32_t output_failures_at_load;
    // Something went wrong in the run of a program loaded before the
    // current one: ostrix's own status is 1 however the current one ends.
    bool earlier_program_failed;
    // On while the debugger's instruction probe executes its instruction
    // in a process that runs no program (it has exited or was terminated,
    // or no load succeeded): an exit call there ends nothing anew.
    bool probing_ended_process;
    // The bytes that the pages of simulated memory may take together
    // ("-memory_ceiling"; 0: the page store's default).
    uint64_t memory_ceiling;
    uint64_t syscall_entry;          // ".syscall" entry
    uint64_t rom_syscall_entry;      // ".ROM.syscall" entry
    bool syscall_entry_present;
    bool rom_syscall_entry_present;
    // The program's .stack section, [stack_low, stack_high).
    uint64_t stack_low;
    uint64_t stack_high;
    // The stack the stack-read check watches, [stack_read_low,
    // stack_read_high): the program's .stack section, from the bottom of
    // the stack area that SYS_HEAPINFO laid out in it where the heap takes
    // the section's lower part; both 0 when the program has none. A read
    // there is reported only while the stack pointer lies in it too
    // (CheckStackRead): memory of a .stack section that the program does
    // not run its stack on is data like any other.
    uint64_t stack_read_low;
    uint64_t stack_read_high;
    // The lowest stack pointer the program has had in the watched stack,
    // as its reads there at or above the stack pointer (pops, loads of
    // locals) and its writes show it; kNoStackPointerReached
    // (target/simmemory.h) before the first. Memory below every stack
    // pointer the program has had was never its stack (a heap that its own
    // start-up lets grow up into the .stack section lies there), so only a
    // read in [stack_read_lowest_sp, stack pointer) is reported. Set back
    // at a load, and where a layout moves the bounds (SetStackReadBounds,
    // MoveStackReadBounds).
    uint64_t stack_read_lowest_sp;
    int32_t exception_status;        // 0 running, 3 exited, 5 breakpoint, 10 bus, 11 segv
    int32_t exit_code;               // the process exit status
    // Executed instructions by unit; a long run passes 2^31.
    int64_t insts_cpu;
    int64_t insts_fpu;
    int64_t insts_vpu;
    uint32_t hwbreak_id;
    uint32_t hwbreak_access;
    uint32_t expected_machine;       // ELF machine code from the program name
    uint8_t debugflags[SIM_DEBUG_FLAG_COUNT];
    SimOptionFlags opts;
    uint64_t last_pc;                // PC of the instruction executed last
    SimStep64Fn step64;
    SimGetPc64Fn get_pc64;
    SimSetPc64Fn set_pc64;
    SimGetSp64Fn get_sp64;
    SimSetSp64Fn set_sp64;
    SimSetArgs64Fn set_args64;
    SimSectionLoadFn section_load_hook;
    SimPreLoadFn pre_load_hook;
    IndSimulator *simulator;
    TargetInterface target;
    SwBreakpoint *swbp_list;
    HwBreakpoint *hwbp_list;
};

extern SimState sim_state;

// Flag access by number; numbers outside 0..164 read as off and are not set.
inline bool DebugFlag(int32_t n)
{
    return n >= 0 && n < SIM_DEBUG_FLAG_COUNT && sim_state.debugflags[n] != 0;
}

inline void SetDebugFlag(int32_t n, bool on)
{
    if (n >= 0 && n < SIM_DEBUG_FLAG_COUNT)
        sim_state.debugflags[n] = on ? 1 : 0;
}

// Named flags.
enum : int32_t {
    DF_show_opcode = 149,
    DF_show_register_writes = 150,
    DF_show_total_cycles = 151,
    DF_fly_show_cycle_info = 152,
    DF_fly_show_stats = 153,
    DF_show_voltag_contents = 154,
    DF_ignore_exec_hwbp_on_read = 155,
    DF_sim_gives_grd = 156,
    DF_dremixval = 157,
    DF_dremixval_debug = 158,
    DF_prologueval = 159,
    DF_instrumented_insts = 160,
    DF_demand_alloc_data = 161,
    DF_mips_no_easedis = 162,
    DF_safeaddrval = 163,
    DF_RandomlyBreakReservations = 164,
};

// ---------------------------------------------------------------------------
// Process-wide values shared by the loader, the memory layer and the
// debugger link.

// Page size of simulated memory (a power of two; 4096 by default). "-page"
// sets it; "-shm" makes it 0x10000 while it is still 4096.
extern int32_t sim_page_size;

// Working byte order: 1 big-endian, 0 little-endian, -1 before the first load.
extern int32_t working_byte_order;

// Raised around every access made on behalf of the debugger or of the
// simulator itself; while non-zero no hardware breakpoint fires, no ROM write
// is refused, no stack read is reported and no data access is traced.
extern int32_t DebuggerAccessDepth;

// Raised around the reads of target memory made for a peer of the simulator
// (the debugger's memory requests, the feeders, a trace collector): while
// non-zero, reading memory that has no page creates none
// (target/pagestore.h), so that no peer spends the guest's memory.
extern int32_t PeerReadDepth;

// Raised around the reads of target memory that serve the program's own
// calls to the host (semihosting, the system calls): while non-zero,
// reading memory that has no page creates none, as for a peer. Memory that
// is the program's (its image, its heap and stack area, ProgramOwnsMemory
// in target/stacklayout.h) reads as its first touch would fill it; where
// only allocate-on-access would have made the page the read fails, as
// under "-noallocmem" (target/pagestore.h). A call that names more memory
// than the program has (a write of 2 GiB from a buffer of 256 bytes) thus
// stops where its memory ends, instead of making a page of zeros for every
// page it passes and handing them to the host, and one from a buffer that
// the program has not touched all of (a block from malloc, a local array)
// takes it whole.
extern int32_t SystemCallReadDepth;

// Raises SystemCallReadDepth while it lives.
class SystemCallReads {
public:
    SystemCallReads() { ++SystemCallReadDepth; }
    ~SystemCallReads() { --SystemCallReadDepth; }
    SystemCallReads(const SystemCallReads &) = delete;
    SystemCallReads &operator=(const SystemCallReads &) = delete;
};

// Set by the processor model for the duration of one instruction.
extern bool instruction_executing;

// Access-kind filter of the step loop: 3 normally, 4 while execute
// breakpoints are being tested.
extern uint32_t access_kind_filter;

// Why the current access is made (3: reading instructions for display).
extern uint32_t access_reason;

// Stack-read check: the stack pointer the processor model captured at the
// start of the current instruction, and an address whose report waits for
// the end of that instruction (0: none). The core writes the mark, the
// memory layer parks reads below it, the step loop reports and clears.
extern uint64_t StackReadMark;
extern uint64_t StackReadPending;

// The memory layer's stack-read check (CheckStackRead), which start-up
// installs; null: no check.
extern bool (*sim_check_stack_read_hook)(uint64_t address, bool defer);
