// Target print output towards the debugger: the formatted print of the
// target (TargetPrintf), whose format and arguments live in target memory
// and registers, and serial output characters (SerialOutputChar), which go
// straight to the debugger's console or, when the debugger announced that
// it collects buffered print data, into a bounded print buffer that it
// drains with GetBufferedPrintData after being told that data waits.
//
// One print-buffer state for the process. Single-threaded.
#pragma once

#include <cstdint>

#include "base/mt_sprintf.h"
#include "tcserv/records/tcs_entity.h"

// Clears the pending-notice and overrun marks and sets the limit (the
// buffer takes characters while its length is at most the limit).
void PrintBufferInit(uint32_t limit);
// The entity whose print data is kept.
void PrintBufferSetTcsId(const TCS_ID &thread_id);
// Buffered mode from the one Debugger entity of the array (a TcsEntityArray)
// and its "DBG_SupportsBufferedPrintData" item; another number of debuggers
// is warned about and leaves it off.
void PrintBufferCheckDebugger(void *multi_entity_array);
// Whether buffered mode is on (tests and the host link).
bool PrintBufferBuffered(void);

void SerialOutputChar(char c);
// The debugger's fetch: at most max_size characters from the front of the
// buffer as a new text (the caller frees it through gen_free_hook). 1, or 0
// with a warning for another entity or when no notice is pending. tcs_id
// points to a TCS_ID.
int32_t GetBufferedPrintData(void *tcs_id, uint32_t max_size, char **out_text);

// The NUL-terminated string at address in target memory as a new text, or
// null when a byte cannot be read.
char *ReadTargetString(uint32_t pid, uint64_t address);
// Expands the format at system-call argument 1 with the arguments from
// system-call argument 2 on and sends the text to the debugger's message
// path; the engine's count. fetcher answers the engine's size-of-kind
// question.
int32_t TargetPrintf(uint32_t pid, mt_size_of_kind_fn fetcher);
