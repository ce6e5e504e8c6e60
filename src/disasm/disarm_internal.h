// Helpers shared by the decoder's source files: the processor facts from
// the core and the append-only text writer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The selected processor model number, -1 when none is selected or the core
// has not installed its hook.
int32_t DisasmProcessorModel(void);

// Appends formatted text at the end of a caller's text buffer of
// DISASM_TEXT_CAPACITY bytes; never writes past it, always terminates.
// Only constant formats are passed; outside text goes through "%s".
void DisasmAppend(char *text, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The mnemonic left-justified in the mnemonic column ("%-*s").
void DisasmAppendMnemonic(char *text, const char *mnemonic, int32_t width);
