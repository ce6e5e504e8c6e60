// The debug flags' names and the "-X"/"-Z" words that set and clear them.
#pragma once

#include <cstdint>

#include "sim/simstate.h"

// One row of the table of named flags.
struct SwitchImplicit {
    int32_t num;
    const char *name;
};

extern const SwitchImplicit switches_implicit[];
extern const int32_t switches_implicit_count;

// Flag names by number; null for unnamed flags. Filled by FillDebugFlagNames.
extern const char *debugflagnames[SIM_DEBUG_FLAG_COUNT];

// Fills the name table from switches_implicit (an out-of-range row is a
// failed assertion).
void FillDebugFlagNames(void);

// Index of the first flag named exactly name, or -1.
int32_t DebugFlagIndexByName(const char *name);

// Turns on the flags that are on before any option pass.
void SetDefaultDebugFlags(void);

// The flag that the text after "-X"/"-Z" names: a number below 148 (with a
// base prefix) or a flag name; -1 when it names none.
int32_t ParseDebugFlagText(const char *text);

// Handles one "-X..." or "-Z..." word: sets or clears the flag with the
// warnings that go with it. False (after "Invalid Xswitch: ...") when the
// word names no flag.
bool ApplyDebugFlagWord(const char *word);
