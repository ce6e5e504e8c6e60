// Target print output.
#include "sim/printbuffer.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "sim/armcore.h"
#include "sim/dbservhooks.h"
#include "sim/hostlink.h"
#include "sim/simobject.h"
#include "sim/simstate.h"
#include "utility/ut_string.h"

namespace {

// At most one notice is outstanding and one overrun warning is stored between two fetches; the
// marks here keep both rules.
struct PrintBufferState {
    uint8_t buffered;
    uint8_t notice_pending;
    uint8_t overrun_reported;
    UTString buffer;
    uint32_t limit;
    TCS_ID tcs_id;
};

PrintBufferState &State(void)
{
    static PrintBufferState state = {0, 0, 0, UTString(""), 0x200000, TCS_ID_INVALID};
    return state;
}

// The engine's argument cursor over the system-call arguments.
struct PrintfArgs {
    uint32_t pid;
    int32_t next;          // the system-call argument the next fetch takes
};

// Each conversion takes exactly one system-call argument, a 64-bit integer or a double included,
// and moves the cursor on by one.
int64_t NextArgument(void *args)
{
    PrintfArgs *a = static_cast<PrintfArgs *>(args);
    return (int64_t)arm_core.GetSyscallArg(a->next++);
}

int32_t FetchInt(void *args, int32_t)
{
    return (int32_t)NextArgument(args);
}

uint32_t FetchUint(void *args, int32_t)
{
    return (uint32_t)NextArgument(args);
}

int64_t FetchInt64(void *args, int32_t)
{
    return NextArgument(args);
}

uint64_t FetchUint64(void *args, int32_t)
{
    return (uint64_t)NextArgument(args);
}

// The argument carries the double's bit pattern, not a number to convert: 0x3FF0000000000000 comes
// out as 1.0.
double FetchDouble(void *args, int32_t)
{
    const int64_t bits = NextArgument(args);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Yields a heap copy, or null when target memory cannot be read; ReleaseString is its counterpart
// and frees it.
char *FetchString(void *args)
{
    PrintfArgs *a = static_cast<PrintfArgs *>(args);
    const uint64_t address = (uint32_t)NextArgument(args);
    return ReadTargetString(a->pid, address);
}

void ReleaseString(char *text)
{
    gen_free_hook(text);
}

void Append(void *sink, const char *text, size_t length)
{
    static_cast<UTString *>(sink)->append(text, (int32_t)length);
}

int32_t DefaultSizeOfKind(void *, int32_t)
{
    return 4;
}

} // namespace

// Text already in the buffer, the buffered mode and the entity id stay as they were.
void PrintBufferInit(uint32_t limit)
{
    PrintBufferState &s = State();
    s.notice_pending = 0;
    s.overrun_reported = 0;
    s.limit = limit;
}

void PrintBufferSetTcsId(const TCS_ID &thread_id)
{
    State().tcs_id = thread_id;
}

void PrintBufferCheckDebugger(void *multi_entity_array)
{
    PrintBufferState &s = State();
    // Buffered mode goes off first, so the early return below leaves output unbuffered. A null
    // array counts as no debugger.
    s.buffered = 0;
    const TcsEntityArray *array = static_cast<const TcsEntityArray *>(multi_entity_array);
    const TCS_ENTITY *debugger = nullptr;
    int count = 0;
    if (array) {
        for (uint32_t i = 0; i < array->count; ++i) {
            if (array->entities[i].getType() == TCS_ENTITY_TYPE_DEBUGGER) {
                debugger = &array->entities[i];
                ++count;
            }
        }
    }
    if (count != 1) {
        gen_warning("Unexpected number of debuggers!\n");
        return;
    }
    bool buffered = false;
    TcsEntityFindBool(debugger, "DBG_SupportsBufferedPrintData", &buffered, false, false);
    s.buffered = buffered ? 1 : 0;
}

bool PrintBufferBuffered(void)
{
    return State().buffered != 0;
}

void SerialOutputChar(char c)
{
    PrintBufferState &s = State();
    if (!s.buffered) {
        const char text[2] = {c, '\0'};
        SendTargetOutput(text);
        return;
    }
    // The notice goes out for the first character after a fetch; later ones join the same batch
    // without another.
    if (!s.notice_pending) {
        DbservHasPrintData(s.tcs_id, 1);
        s.notice_pending = 1;
    }
    // The length is tested before the append, so the buffer can hold one character more than the
    // limit: with limit 4, lengths 0 to 4 pass and the fifth character still fits.
    if ((uint32_t)s.buffer.length() <= s.limit) {
        s.buffer += c;
    } else if (!s.overrun_reported) {
        // The character itself is dropped. The warning goes in past the limit, in the place where
        // text is missing, and only once until the next fetch.
        char *warning = gen_asprintf(
            "\n%s: warning: Serial output buffer overrun. Data may be lost.\n", gen_getprogname());
        s.buffer += warning;
        gen_free_hook(warning);
        s.overrun_reported = 1;
    }
}

int32_t GetBufferedPrintData(void *tcs_id, uint32_t max_size, char **out_text)
{
    PrintBufferState &s = State();
    // Cleared before the checks, so a refused call leaves the caller a null text.
    if (out_text)
        *out_text = nullptr;
    const TCS_ID *id = static_cast<const TCS_ID *>(tcs_id);
    if (!id || TcsIdNotEquals(*id, s.tcs_id)) {
        gen_warning("GetBufferedPrintData called with unknown TCS_ID.\n");
        return 0;
    }
    if (!s.notice_pending) {
        gen_warning("GetBufferedPrintData called, but we never requested it.\n");
        return 0;
    }
    s.notice_pending = 0;
    const uint32_t length = (uint32_t)s.buffer.length();
    const uint32_t taken = length < max_size ? length : max_size;
    // One extra zeroed byte terminates the text, even when nothing is taken.
    char *text = static_cast<char *>(gen_calloc_hook(taken + 1, 1));
    if (taken)
        std::memcpy(text, s.buffer.c_str(), taken);
    if (out_text)
        *out_text = text;
    else
        gen_free_hook(text);
    // With 10 characters waiting and max_size 4, the first 4 go out, 6 stay, and a new notice is
    // sent; without the mark set again, the next fetch would be refused.
    if (length > max_size) {
        s.buffer.erase(0, (int32_t)max_size);
        s.notice_pending = 1;
        DbservHasPrintData(s.tcs_id, 0);
    } else {
        s.buffer = "";
    }
    s.overrun_reported = 0;
    return 1;
}

// Reads byte by byte, so nothing beyond the terminator is touched. A failed read discards what was
// gathered.
char *ReadTargetString(uint32_t pid, uint64_t address)
{
    if (!sim_target_ops.SimReadMemory)
        return nullptr;
    uint32_t capacity = 128;
    uint32_t length = 0;
    char *text = static_cast<char *>(gen_calloc_hook(capacity, 1));
    for (;;) {
        MemAccessUnit unit = {0, 1};
        if (sim_target_ops.SimReadMemory(pid, (uint32_t)(address + length), &unit) != 1) {
            gen_free_hook(text);
            return nullptr;
        }
        if ((uint8_t)unit.value == 0)
            break;
        // Keeps a byte free for the terminator: 127 characters fit in the first 128 bytes, and the
        // next one doubles the capacity to 256.
        if (length + 1 >= capacity) {
            capacity *= 2;
            text = static_cast<char *>(gen_realloc_hook(text, capacity));
        }
        text[length++] = (char)unit.value;
    }
    text[length] = '\0';
    return text;
}

int32_t TargetPrintf(uint32_t pid, mt_size_of_kind_fn fetcher)
{
    char *format = ReadTargetString(pid, (uint32_t)arm_core.GetSyscallArg(1));
    UTString text("");
    // Argument 1 was the format, so the cursor starts at 2.
    PrintfArgs args = {pid, 2};
    const int64_t count = mt_vsprintf(format, &text, &args, Append,
                                      fetcher ? fetcher : DefaultSizeOfKind, FetchInt, FetchUint,
                                      FetchInt64, FetchUint64, FetchDouble, FetchDouble,
                                      FetchString, ReleaseString);
    gen_free_hook(format);
    DbservMessage(text.c_str());
    return (int32_t)count;
}
