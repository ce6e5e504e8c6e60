// The program loader: turns an ARM ELF executable into the initial contents
// of the simulated memory.
//
// LoadProgram opens the file through the object-file table, checks that it
// is an ARM image, takes its byte order and processor settings, and copies
// every allocated section with file contents page by page into the page
// store (zero-filling NOBITS ones), moved by the PIC and PID bases. While it
// walks the sections it records the executable ranges, write-protects the
// read-only ones, offers each to the processor model's section-load hook and
// hands every section whose name it knows to the special-section handling
// (system-call entry, stack, trace buffer, volatile checks, ...). A loadable
// segment whose physical address differs from its virtual one (a ROM
// image's .data or RAM code, stored in flash for its start-up to copy) also
// has its file bytes written at the physical address, moved as its sections
// are by the bases, unless they would overwrite the image (a thread-local
// .bss, which takes no memory, aside) or another segment, or the bases move
// its sections apart, which one line on standard error says. Its sections,
// code included, are the RAM the start-up writes and stay unprotected; the
// copy is write-protected as the read-only sections are.
//
// Outside input is checked before it is used: a section table, name table or
// section that lies past the end of the file, a name outside its table or a
// section that does not fit the 32-bit address space ends the load with a
// report (exit status 1) before anything is copied.
//
// Results live in SimState (system-call entries, stack bounds), sim_loader
// (sim/loaderops.h) and the checkers of objfile/volcheck.h. The processor
// model reads arm_processor_settings and object_summary.entry when the
// loader asks it to settle the processor (loader_processor_ops).
//
// Single-threaded; all state is process-wide.
#pragma once

#include <cstdint>

#include "objfile/genelf.h"
#include "sim/loaderops.h"

// What the header read records of the file.
struct ObjectSummary {
    uint32_t magic;          // COFF files only (332)
    uint64_t entry;          // e_entry, or the COFF entry sign-extended
    uint32_t data_start;     // address of the first writable loaded section
    uint32_t lynx_break[2];  // program break of the LynxOS calls, 0 each load
    // COFF table positions.
    uint32_t text_start;
    uint64_t symbol_table_size;   // 18 x f_nsyms
    uint32_t symbol_table_pos;    // f_symptr
    uint64_t string_table_pos;    // after the symbols
    uint32_t sections_end;        // after the section headers
    uint32_t header_size;         // 20 + f_opthdr: where the section headers begin
};
extern ObjectSummary object_summary;

// The header of the file being loaded, widened, and its class (32 or 64).
struct ElfLoadHeader {
    Elf64_Ehdr header;
    int32_t elf_class;
};
extern ElfLoadHeader elf_load_header;

// The processor settings an ARM image's e_flags give. In a file without an
// ARM EABI version (bits 24-31 clear) bits 8-15 name the architecture
// (plus one); in an EABI file those bits are float-ABI flags and the file
// names no processor (-1), but its flag word still counts.
struct ArmProcessorSettings {
    int32_t architecture;   // -1: none named
    uint8_t be8;            // e_flags bit 22
    uint32_t feature_mask;  // bit 1 set by e_flags bit 22
    uint32_t flag_word;     // e_flags bits 16-27 (24: Thumb-2, 23: BE-8)
};
extern ArmProcessorSettings arm_processor_settings;

// The processor model's operations that a load calls; start-up fills them,
// a null slot is skipped.
struct LoaderProcessorOps {
    // Settles processor and FPU from the options and arm_processor_settings
    // and, after a main-program load, starts the program at the entry
    // address plus the PIC base (Thumb state when bit 0 is set).
    void (*SelectProcessorType)(void);
    // The same settling without the start: registers and PC stay as they
    // are (a code-replay load runs on the previous program's registers);
    // where no program has started since start-up, the start as above.
    void (*SettleProcessorType)(void);
    // After a load with debug flag 99.
    void (*CpuVariantLoadHook)(void);
};
extern LoaderProcessorOps loader_processor_ops;

// Where the program starts: entry plus PIC base, bit 0 cleared; *thumb tells
// whether bit 0 was set.
uint32_t ProgramStartAddress(bool *thumb);

// For a program that a ROM option starts at address 0 on a processor that
// runs Thumb code only (model: its -cpu= name): where the words at 0 and 4
// are a microcontroller's vector table, an initial stack pointer outside
// the image's code and constants and a Thumb address in its code, which
// such a model runs as code, one line says so and names -rom_use_entry.
// Nothing for a program started otherwise.
void WarnOfVectorTableRunAsCode(const char *model);

// Where the loaded image holds a microcontroller's vector table at address
// 0, as above whatever option starts the program: copies up to size bytes
// from address 0 into bytes, as far as memory holds them, and returns how
// many; 0 (nothing said of bytes) for an image without one.
uint32_t CopyLoadedVectorAddressTable(uint8_t *bytes, uint32_t size);

// Executable ranges of the last ELF load (the PC-sample profile's regions).
struct ExecutableRange {
    uint64_t start;
    uint32_t size;
};
extern ExecutableRange *executable_ranges;
extern int32_t executable_range_count;

// Data sections whose inner pages are read from the file when first touched
// (debug flag 161); entries of earlier loads stay.
struct DemandLoadEntry {
    char *file_name;
    uint64_t start;
    uint64_t size;
    uint64_t file_offset;
};
extern DemandLoadEntry *demand_load_entries;
extern int32_t demand_load_count;

// The object-file slot being loaded; -1 between loads.
extern int32_t current_object_file;

// 1 loaded, 0 failed. For the main program (is_module 0) the file is the
// simulated process's program path and path goes to coverage validation;
// for a module the path is the file.
int32_t LoadProgram(const char *path, int32_t is_module, int32_t flags = 0);
int32_t ReadObjectHeader(void);
int32_t ReadElfHeader(void);
// 1 with the header of section index, 0 when there is none.
int32_t GetElfSectionHeader(uint32_t index, Elf64_Shdr *out);
// 1, or 0 when co-simulation refused a section. With startup, what the
// file's symbol table shows of the program's start-up (a main program's
// load asks; a module's does not, and its table is not read for it).
int32_t loadELFsections(ProgramStartup *startup = nullptr);
void RecordExecutableRange(uint64_t start, uint32_t size, bool add_to_profile);
// Fills one page (page_base its first address) from the demand-load list.
void DemandLoadPage(uint8_t *page, uint64_t page_base);
[[noreturn]] void EndianMismatchPanic(const char *path);
// Closes the current object file, if any.
void MarkNoObjectFileOpen(void);
// The executable section of the program file holding offset (an address
// without the PIC base).
bool FindExecutableSectionAt(uint64_t offset, uint64_t *low, uint64_t *high, uint64_t *flags);

// The kind name of an ELF machine code for messages ("" when unknown).
const char *ElfMachineKindName(uint32_t machine);

// Handles the special section names (internal to the loader, for its
// tests): name, header, the address it was loaded at, and where the load
// ended.
void HandleSpecialSection(const char *name, const Elf64_Shdr &s, uint64_t load_end);
