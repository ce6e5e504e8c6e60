// The simulator's error reports. With a debugger link the text goes to the
// debugger and the process stops with StatException; standalone it goes to
// standard error, and the eleventh non-fatal report of a kind ends the run.
#pragma once

#include <cstdint>

// "around PC=0x..., " prefix standalone; fatal ends the process with 1.
void SimError(bool fatal, const char *format, ...);
// The same without the PC prefix.
void SimErrorNoPc(bool fatal, const char *format, ...);
// Formats into 1000 characters first, then writes the text and a newline.
void SimErrorBounded(bool fatal, const char *format, ...);

// What the user may try after a run failed for a likely cause: one line
// "hint: ..." after the failure's own report, to the debugger when one is
// connected. Never counted as an error; only ever called once a run has
// failed, off the per-instruction path.
void SimHint(const char *format, ...);

// The current program counter of the simulated process (0 when unknown).
uint64_t SimCurrentPc(void);
