// The processor-to-core mapping: for each target architecture, the
// processors by number and name and the simulator cores that implement
// them.
//
// The mapping starts from a compiled-in table and, the first time a lookup
// misses, reads further definitions from the files "cpus_*.txt" in the
// architecture's "cpumapping" directory of the target support directory, so
// that new processor names can be added without rebuilding: each new
// processor maps through a chain of fallback cores onto a built-in core.
//
// Mapping file lines (anything else is ignored):
//   CPUCORE ( proc_num , shortname , "long name" , core_num , next_core )
//   CPUENUM ( proc_num , shortname , "long name" , next_core )
// "BASE" may stand for a next_core of 0.
//
// Errors in the data end the program (exit code 1) with the messages of the
// loaders below. Nothing is ever removed. Single-threaded.
#pragma once

#include <cstdint>

struct CpuMapEntry {
    int32_t proc_num;     // -1 for an empty slot
    char *shortname;      // letters, digits, '_'
    char *longname;
    int32_t core_num;     // the core this entry defines; 0 otherwise
    int32_t next_core;    // core: its fallback; processor: its core
    uint8_t is_core;
    uint8_t is_builtin;   // from the compiled-in table
};

enum : int32_t {
    CPUMAP_ARCH_PPC = 0,
    CPUMAP_ARCH_ARM = 1,
    CPUMAP_ARCH_ARM64 = 2,
    CPUMAP_ARCH_COLDFIRE = 3,
    CPUMAP_ARCH_MIPS = 4,
    CPUMAP_ARCH_86 = 5,
    CPUMAP_ARCH_V800 = 6,
    CPUMAP_ARCH_RISCV = 7,
};

// Exactly one key: proc_num (others -1, 0, null), core_num or name. Null
// when nothing matches (after reading the mapping files once).
const CpuMapEntry *CpuMapLookup(int32_t arch, int32_t proc_num, int32_t core_num,
                                const char *name);
// The built-in core a processor runs on, following fallback cores; 0 when
// none.
int32_t CpuMapLookupCore(int32_t arch, int32_t proc_num);

// By number: names and whether the processor is defined.
const char *CpuMapLongName(int32_t arch, int32_t proc_num);
const char *CpuMapShortName(int32_t arch, int32_t proc_num);
bool CpuMapIsDefined(int32_t arch, int32_t proc_num);
// The first usable entry of a comma-separated list of names: each named
// entry's fallback chain is followed to the first built-in processor that
// may be selected; -1 when none.
int32_t CpuMapProcFromNameList(int32_t arch, const char *names);
// Calls visit for every defined entry in number order.
void CpuMapForEach(int32_t arch, void (*visit)(const CpuMapEntry *entry, void *context),
                   void *context);

// Processors without a core of their own cannot be chosen by name.
bool is_invalid_cpu_builtin(int32_t arch, int32_t proc_num);
// ARM cores 1..21 are the legacy built-in cores.
bool core_is_legacy_builtin_proc(int32_t arch, int32_t core_num);

// Where the mapping files are looked for: <dir>/<arch name>/cpumapping.
// Default: the "target" directory beside the program.
void CpuMapSetTargetDir(const char *dir);
// Forgets everything loaded (tests).
void CpuMapReset(void);
