// The program loader as the simulator reaches it, and the values a load
// leaves behind for the rest of the simulator.
//
// The loader lives in the target library, above this one, so the simulator
// calls it through sim_loader_ops, which start-up fills; until then every
// slot holds a safe default (nothing loads, nothing is found). The values of
// sim_loader are plain process-wide data that the loader writes and the
// simulator commands, the decode cache, the system-call layer and the
// processor model read; the special sections' entries that already have a
// home in SimState (system-call entries, stack bounds) stay there.
//
// Services of subsystems above the simulator that a load calls (coverage,
// stack-usage validation, the debugger link's symbol queries, trace) are
// slots of loader_neighbours; a null slot means the service is absent and
// the load goes on without it.
//
// Single-threaded.
#pragma once

#include <cstdint>

// What the main program's symbol table shows of its start-up, for the room
// its stacks need around the initial stack pointer (target/stacklayout.h):
// a start-up of its own (or a table that shows no such thing), newlib's
// semihosting start-up, or nothing, the program having no symbol table.
enum class ProgramStartup : uint8_t { kOwn, kNewlibSemihosting, kUnknown };

struct SimLoaderValues {
    // Position-independent code and data bases ("-C picbase ...", "-defpid").
    // A base applies when it or its offset is non-zero; only the base moves
    // addresses.
    uint64_t pic_base;
    uint32_t pic_offset;
    uint64_t pid_base;
    uint32_t pid_offset;
    // End of ".bss" as loaded: the start of the program's break.
    uint32_t break_start;
    // Lowest executable address loaded; all ones until the first one.
    uint64_t decode_cache_base;
    // The executable's processor variant or byte order differed from the
    // simulator's at the last header read.
    bool variant_changed;
    // End of the highest allocated section loaded.
    uint32_t image_end;
    // ".stack", ".istack", ".sdabase", ".opd" as the last load saw them.
    bool stack_present;
    bool istack_present;
    bool sdabase_present;
    uint64_t sdabase;
    bool opd_present;
    // ".tracebuf": start, two middle positions (equal), end.
    uint64_t tracebuf_start;
    uint64_t tracebuf_mid1;
    uint64_t tracebuf_mid2;
    uint64_t tracebuf_end;
    // ".traceconfigspace": address and size.
    uint64_t traceconfigspace;
    uint64_t traceconfigspace_size;
    // End of the highest executable section loaded (0 until the first one):
    // the decode cache covers the code up to it.
    uint64_t decode_cache_end;
    // The main program's start-up as its symbol table shows it; a module
    // leaves it alone.
    ProgramStartup startup;
};
extern SimLoaderValues sim_loader;

inline bool PicBaseApplies(void)
{
    return sim_loader.pic_base != 0 || sim_loader.pic_offset != 0;
}
inline bool PidBaseApplies(void)
{
    return sim_loader.pid_base != 0 || sim_loader.pid_offset != 0;
}

// The position-independent code base (0 when none is set).
uint64_t SimPicBase(void);

struct SimLoaderOps {
    // Loads the program standalone or for the debugger: process, file,
    // argument stack. 1 on success, 0 on failure.
    int32_t (*LoadProgramWithArgs)(int32_t argc, char **argv, char **envp, const char *name);
    // The debugger's LoadUserProgram request.
    int32_t (*LoadUserProgram)(const char *file, const char *args, uint64_t stack, int32_t *pid,
                               uint64_t text, uint64_t data, uint32_t flags);
    // Loads the file into simulated memory (module: a further module of the
    // program). 1 or 0.
    int32_t (*LoadProgram)(const char *file_name, int32_t module, int32_t flags);
    int32_t (*LoadModuleFile)(const char *file_name, char **name_out);
    // Forgets the current object file (no file open).
    void (*MarkNoObjectFileOpen)(void);
    // The executable section of the program file holding offset: its
    // [low, high) and sh_flags; false when none does or the file is gone.
    bool (*FindExecutableSectionAt)(uint64_t offset, uint64_t *low, uint64_t *high,
                                    uint64_t *flags);
};
extern SimLoaderOps sim_loader_ops;

struct LoaderNeighbourOps {
    // Coverage validation of the program at path ("-coverageval").
    void (*coverageval_init)(const char *path, uint64_t pic_base, uint64_t pid_base);
    // Records a ".qvdcz" / ".qvmcdcz" section for the MC/DC dump at exit.
    void (*mcdc_save_sec_info)(const char *name, uint64_t address, uint64_t size);
    // Stack-usage validation of the loaded program.
    void (*DremixValLoadHook)(const char *executable, int32_t flag157, int32_t flag158,
                              int32_t flag159, uint64_t pc, uint64_t sp, uint64_t syscall_entry,
                              uint64_t text_address, const char *sysval_file, void *validator);
    // The debugger's address of a symbol of the loaded program; 0 or all
    // ones when it has none.
    uint64_t (*DbservGetSymbolAddress)(const char *name);
    // The host link's callbacks registered for a key (0: all).
    void (*DbservRunCallbacks)(uint32_t key);
    // Trace: trigger-language reset and task-context layout after a load.
    void (*ResetUtdlState)(void);
    void (*FindTaskContextLayout)(void);
    // Trace: one address of a kernel image's trace-address lists (first_list
    // 1 for the first list, first_word 1 for the first word of a list).
    void (*SimTraceAddSimdataAddress)(uint32_t address, int32_t first_list, int32_t first_word);
};
extern LoaderNeighbourOps loader_neighbours;

// Puts every slot of both tables back to its default.
void ResetLoaderOps(void);
