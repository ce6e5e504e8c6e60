// Kernel images: when the simulator runs under an "ivex" name (debug flag
// 67) the target executable is a kernel linked into fixed RAM and ROM areas
// whose bounds it announces with marker sections (".ramstart", ".ramlimit",
// ".romstart", ".romlimit"). The loader lays the image out in two flat host
// blocks, one per area, instead of the page store; the simulated process
// reaches them through its alternate memory functions, which this module
// installs after a load. An access outside both areas fails as an access.
//
// The load also reads the kernel's simulator data record (".simdata" or
// ".rsimdata") for the task-aware trace, its RTOS version (".rtosver",
// which decides whether the simulator serves the system calls), the flash
// device markers and the system-call entry.
//
// Single-threaded; all state is process-wide and kept until the next load.
#pragma once

#include <cstdint>

#include "objfile/genelf.h"
#include "sim/simstate.h"

struct KernelImage {
    uint32_t ram_start;
    uint32_t ram_base;        // lowest address of the RAM area
    uint32_t ram_limit;       // first address above it
    uint32_t ram_end;
    uint32_t rom_start;       // ROM area [rom_start, rom_limit)
    uint32_t rom_limit;
    uint8_t *ram;             // ram_limit - ram_base bytes
    uint8_t *rom;             // rom_limit - rom_start bytes
    bool has_rtext;
    bool low_ram;             // RAM is addressed from 0
    bool fastsim;
    uint32_t memregs;
    uint32_t download;        // ".download" / ".mr_rwe__download", recorded only
    uint32_t simdata_version;
    uint32_t simdata[9];      // all ones until read (word 0: 0)
    uint32_t flash_chip_base;
    uint32_t flash_size;
    bool flash_reinit;        // the flash model sets itself up again on next use
};
extern KernelImage kernel_image;

// The section names of the file being loaded, bounded by their table.
struct SectionNameTable {
    const char *data = nullptr;
    uint64_t size = 0;
    // The name at offset, or null when it does not lie, terminated, inside
    // the table.
    const char *at(uint32_t offset) const;
};

// The kernel-image layout of the current object file (its ELF header already
// read). 1 when laid out; a file that is not a kernel image or does not fit
// its areas ends the run with status 1.
int32_t LoadKernelSections(const SectionNameTable &names);

// Forgets the areas (and the memory functions that serve them).
void ResetKernelImage(void);

// The memory functions of the two areas: 1 served, -1 outside both.
int32_t KernelImageRead(uint32_t pid, uint32_t address, MemAccessUnit *unit);
int32_t KernelImageWrite(uint32_t pid, uint32_t address, MemAccessUnit *unit);
