// Coverage validation: a program built with coverage instrumentation keeps
// its own execution counters, one per coverage block, and the simulator
// checks them. The validator learns the blocks from the executable's
// coverage sections (.qvcovfa/.qvcovfz with 8-bit counters, .qvcovca/.qvcovcz
// with 32-bit ones, .qvcovda/.qvcovdz with 64-bit ones), the procedures and
// data-in-text regions from the program's debug information (prog.dnm and
// its per-object debug files), counts every executed instruction, and with
// "-kovalit_cov_val" records where each instruction went next.
//
// The loader creates the one validator (coverageval_init), the ARM core
// feeds it after every instruction (the two counting hooks), and the exit
// system call compares and destroys it (coverageval_finish). Every failure
// of the validator and of the end-of-run comparison is fatal: one message,
// exit status 1. Without a validator the hooks and coverageval_finish do
// nothing. Single-threaded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/simstate.h"

#include "stackuse/pepatch.h"

class elf_reader;

enum : uint32_t {
    bt_normal = 0,   // its counter is compared
    bt_deleted = 1,  // its counter must stay 0
    bt_outside = 2,  // in no procedure of the debug information; not compared
};

struct CoverageBlock {
    uint32_t type = bt_normal;
    uint64_t address = 0;
    uint64_t size = 0;  // 0 for deleted and outside blocks
};

struct CoverageBlockTable {
    int32_t count = 0;
    std::vector<CoverageBlock> blocks;
    uint64_t counter_address = 0;  // counter section + its header (0 or 16)
    int32_t counter_width = 0;     // 8, 32 or 64
};

enum : uint32_t {
    ik_normal = 0,
    ik_setjmp_call = 1,  // ran just before a setjmp-like routine was entered
    ik_data = 2,         // a data-in-text region; size is its length
};

struct InstrRecord {
    int32_t size = 0;
    uint64_t count = 0;
    uint32_t kind = ik_normal;
};

// Half-open ranges [start, end) keyed by start.
typedef std::map<uint64_t, uint64_t> CoverageRangeSet;

// What the validator takes from the debug information: each procedure's
// begin address and size, and the data-in-text regions (ik_data records).
struct CoverageDebugInfo {
    std::map<uint64_t, uint64_t> functions;
    std::map<uint64_t, InstrRecord> data_regions;
};

// One line-table entry as the region scan needs it: its offset from the
// procedure's begin and whether it starts data (line kind "Data" or not
// text).
struct CoverageLineStab {
    int32_t dadr;
    bool data;
};
// Adds the data-in-text regions of a procedure [begin, end) with these line
// stabs to info and records the procedure. Stabs are taken in ascending
// offset order whatever order they come in.
void CoverageAddProcedure(CoverageDebugInfo *info, uint64_t begin, uint64_t end,
                          std::vector<CoverageLineStab> stabs);
// Loads prog.dnm beside the executable and walks every per-object debug file
// it names. False when the .dnm cannot be loaded, or when a module's debug
// file cannot be read: then *failed_file (when given) names it as
// "archive(module)"; also false, with *stale (when given) saying so, when
// the symbol files were made from another build of the executable
// (StaleSymbolFiles).
bool CoverageLoadDebugInfo(const char *executable_path, CoverageDebugInfo *info,
                           std::string *failed_file = nullptr, std::string *stale = nullptr);

class CoverageValidator {
public:
    // Reads the symbol table, the patch table and the three block tables.
    // Fatal on an inconsistent coverage section.
    CoverageValidator(elf_reader *reader, const char *executable_path, const CoverageDebugInfo &info,
                      uint64_t text_offset, uint64_t data_offset);
    ~CoverageValidator();
    CoverageValidator(const CoverageValidator &) = delete;
    CoverageValidator &operator=(const CoverageValidator &) = delete;

    void count_instruction(uint64_t pc, int32_t size);
    void count_branch(uint64_t pc, uint64_t next_pc);

    // End of run: every block of kinds 0, 1, 2 in order; fatal at the first
    // disagreement.
    void check_all_blocks(uint8_t (*read8)(uint64_t), uint32_t (*read32)(uint64_t));
    void check_block(int32_t kind, int32_t index, uint8_t (*read8)(uint64_t),
                     uint32_t (*read32)(uint64_t));

    uint64_t simulated_count(uint64_t address) const;
    int32_t instruction_size(uint64_t address) const;
    uint32_t instruction_kind(uint64_t address) const;
    static bool in_ranges(uint64_t address, const CoverageRangeSet &set);
    void classify_symbol(const char *name, uint64_t value, uint64_t size);
    uint64_t normalize_address(uint64_t address) const;

    std::unique_ptr<CoverageBlockTable> tables[3];
    std::map<uint64_t, InstrRecord> instr_map;
    std::map<uint64_t, std::map<uint64_t, uint32_t>> branch_destinations;
    std::set<uint64_t> setjmp_entries;
    uint64_t last_pc = ~0ull;
    int32_t address_width = 32;
    bool big_endian = false;
    uint16_t machine = 0;
    uint64_t text_offset = 0;
    uint64_t data_offset = 0;
    std::unique_ptr<PatchTable, void (*)(PatchTable *)> patch_table;
    bool patch_tolerant = false;
    CoverageRangeSet pro_excluded_ranges;
    CoverageRangeSet call_indirect_ranges;
    CoverageRangeSet far_address_ranges;

private:
    uint64_t key(uint64_t address) const;
    uint64_t read_counter64(uint64_t address, uint32_t (*read32)(uint64_t)) const;
};

// The block table of one kind (0, 1 or 2) from the executable's sections.
// functions maps a procedure's begin to its size; bof holds the normalised
// addresses of "..bof" symbols (their blocks count as deleted).
CoverageBlockTable *coverageval_read_block_table(elf_reader *reader,
                                                 const std::map<uint64_t, uint64_t> &functions,
                                                 const std::set<uint64_t> &bof, int32_t kind);
// Clears bit 0 on ARM and MIPS; the all-ones address stays.
uint64_t coverageval_normalize_address(uint64_t address, int32_t width, uint16_t machine);

// The current validator or null.
extern CoverageValidator *coverageval_validator;
// How the end-of-run comparison reads target memory: (process id, space,
// address, unit) -> non-zero on success. Initially ReadMemoryUnit.
typedef int32_t (*CoverageReadFn)(uint32_t pid, uint32_t space, uint64_t address,
                                  MemAccessUnit *unit);
extern CoverageReadFn coverage_read_hook;

// Replaces any validator by one for the executable at path. Fatal when the
// executable or its debug information cannot be read.
void coverageval_init(const char *path, uint64_t text_offset, uint64_t data_offset);
// The same with a non-null read function installed as coverage_read_hook.
void coverageval_init_with_reader(const char *path, uint64_t text_offset, uint64_t data_offset,
                                  CoverageReadFn read);
// Replaces any validator by one made from an open reader and debug
// information gathered elsewhere (tests, other front ends).
void coverageval_init_from(elf_reader *reader, const char *path, const CoverageDebugInfo &info,
                           uint64_t text_offset, uint64_t data_offset);
// The ARM core's hooks.
void coverageval_count_instruction(uint64_t pc, int32_t size);
void coverageval_count_branch(uint64_t pc, uint64_t next_pc);
// The exit system call: compares and destroys the validator; null readers
// select coverageval_read_counter8/32. Target reads count as the
// simulator's own (not traced, not checked against the stack pointer).
void coverageval_finish(uint8_t (*read8)(uint64_t), uint32_t (*read32)(uint64_t));
uint8_t coverageval_read_counter8(uint64_t address);
uint32_t coverageval_read_counter32(uint64_t address);

// The target command "kovalit_cov_val <list>": compares the simulation with
// each .pro file the list names (one path a line). Mismatches are errors and
// the comparison goes on; a file that cannot be read is reported and skipped.
void coverageval_compare_pro_list(const char *list_path);
void coverageval_compare_pro_file(CoverageValidator *validator, const char *path);
