// The simulator's own command line: the pre-scan, the main option parser and
// the search for the program argument. Each pass sets the words it consumed
// to null so that later passes skip them.
#pragma once

#include <cstdint>
#include <cstdio>

// Flash model settings of "-flash", read by the flash model when it sets up.
struct FlashOptions {
    bool reinit;                        // set by every "-flash"
    char *file;                         // "file=<path>", owned
    uint32_t base;                      // "0x<hex>"
    int32_t bus_width;                  // 8, 16 or 32; 0 when not given
    int32_t chip_width;                 // 8 or 16; 0 when not given
    int32_t align;                      // 16 or 32; 0 when not given
    char *chip;                         // chip name, owned
};
extern FlashOptions flash_options;

// The file opened by "-o", or null.
extern FILE *sim_output_file;

// Address width of the .dbp profile: 32 or 16 (0 before the parser runs).
extern int32_t dbp_address_bits;

// Where the simulator's words end: the index of the first word from 1 that
// is neither an option nor the value an option takes (the program's file
// name), or argc when every word is the simulator's. Each pass reads only
// the words before it, so that every word from the program's file name on
// reaches the program as it was given, whatever it looks like.
int32_t OptionWordsEnd(int32_t argc, char *const *argv);
// Options taken before the target is set up (debug flags among them).
void PreScanOptions(int32_t argc, char **argv);
// The main option parser; stops at the first word not starting with '-'.
void ParseSimOptions(int32_t argc, char **argv);
// Index of the program word (its copy becomes the state's program name).
// Without one: "No file name specified." and the process ends with status 1.
int32_t FindProgramArgument(int32_t argc, char **argv, char **envp);
// Applies one "-flash" option list.
void ParseFlashOptions(const char *list);
