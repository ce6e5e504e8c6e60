// The checks of what a target program declares about its own memory, in
// three special sections of its executable:
//   ".qvxvoltag"       tags on code addresses, printed when executed;
//   ".qvxvolinfo"      regions that must only be accessed whole, checked from
//                      a start address of the program on;
//   ".qvxbarriertest*" sections whose accesses are listed, section by
//                      section, from the program's main on.
//
// The loader reads the sections (voltag_read_section, volinfo_read_section,
// barriertest_add), sets the three presence flags and arms nothing; the step
// loops call the PC checks for every executed instruction and the data path
// the access checks for every data access. While disarmed each check is one
// comparison.
//
// All state is process-wide and single-threaded. Reports go to standard
// error through gen_eprintf; none of them stops the run, except the fatal
// results of the section readers (handed back to the loader as text) and a
// corrupt barrier-test set (exit code 1).
#pragma once

#include <cstdint>

// Set by the loader when the executable carries the section.
extern bool voltags_present;
extern bool volregions_present;
extern bool barriertests_present;

// ---------------------------------------------------------------------------
// Tags: code address -> text of at most 511 characters; the newest tag of an
// address wins.

enum : uint32_t { VOLTAG_TEXT_MAX = 512 };

void voltag_clear(void);
// 0, or -1 when the text is refused (512 characters or more, reported).
// With verbose the address and the tag are printed.
int32_t voltag_insert(uint64_t address, const char *text, int32_t verbose);
// The newest tag of the address, as it stands (no newline added).
void voltag_print(uint64_t address);
// The newest tag of the address, or null.
const char *voltag_find(uint64_t address);

// Fills the tag table from the contents of a ".qvxvoltag" section (data is
// converted in place, word by word, from the target's byte order). Null on
// success, else the text of the fatal failure, for the caller's panic.
const char *voltag_read_section(uint8_t *data, uint64_t size, bool big_endian, uint64_t pic_base,
                                bool verbose);

// ---------------------------------------------------------------------------
// Volatile regions.

typedef int32_t (*volregion_callback)(uint64_t address, uint32_t size, int32_t is_write);

void volregion_clear(void);
// Stores the region unless it overlaps a stored one ("Non-equal overlapping
// volatile memory regions" unless it is an equal one).
void volregion_add(uint64_t address, uint64_t size);
void volregion_set_start(uint64_t pc, uint64_t mask);
void volregion_check_pc(uint64_t pc);
bool volregion_armed(void);
// Reports an access that covers a region only in part. A callback answering
// non-zero ends the check.
void volregion_check_access(uint64_t address, uint64_t size, uint64_t mask, int32_t is_write,
                            volregion_callback callback);
// The stored regions, in order of addition.
int32_t volregion_count(void);
bool volregion_get(int32_t index, uint64_t *address, uint64_t *size);

// Fills the regions from a ".qvxvolinfo" section (converted in place). An
// empty section changes nothing. Null on success, else the fatal text.
const char *volinfo_read_section(uint8_t *data, uint64_t size, bool big_endian, uint64_t pic_base,
                                 uint64_t pid_base);

// ---------------------------------------------------------------------------
// Barrier tests.

void barriertest_clear(void);
// [start, end) named name (copied); an empty range is ignored.
void barriertest_add(uint64_t start, uint64_t end, const char *name);
void barriertest_set_start(uint64_t pc, uint64_t mask);
void barriertest_check_pc(uint64_t pc);
bool barriertest_armed(void);
// Records the access, split at section bounds; the list of a section is
// printed when the accesses move on to another section.
void barriertest_record_access(uint64_t address, uint64_t size, int32_t is_write);
// Prints and releases the accesses of the current section.
void barriertest_flush(void);
int32_t barriertest_count(void);
