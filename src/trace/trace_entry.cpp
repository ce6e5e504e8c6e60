// The execution core's trace entry points, the register history of
// verification mode and the "trace" command's log.
#include "trace/trace_entry.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "arm/arm_regs.h"
#include "base/genalloc.h"
#include "base/genargword.h"
#include "base/genexcerpt.h"
#include "base/genout.h"
#include "base/genoutfile.h"
#include "base/genstr.h"
#include "base/genviewpath.h"
#include "trace/simtrace.h"

// Takes executed instructions and data accesses from the core and passes them to the ring while a
// capture runs, to the register history in verification mode, and to the text log that
// TraceCommand opens. Both instruction entry points end in TraceInstructionWorker, which fixes the
// order of these steps. RecordRegisters stores the history sparsely, as changes only, and
// SimTraceRegisterHistory expands it again into a full table. Instruction and access lines are
// written only while both trace_log.file and the ring's trace_log_open flag are set.
TraceLogState trace_log;
TraceRegisterList (*trace_register_list_hook)(void) = nullptr;

namespace {

// Verification mode: per register, its value from each record number on
// where it changed.
struct RegisterHistory {
    bool on = false;
    std::map<uint32_t, std::map<uint32_t, uint32_t>> values;
};

RegisterHistory &History(void)
{
    static RegisterHistory history;
    return history;
}

constexpr uint32_t kHistoryRecords = 1000;

void TraceLogFailed(const char *name, const char *why)
{
    gen_error("Could not write trace file %s: %s", name, why);
}

// A line that did not reach the log: reported, counted and the log closed,
// so that a full disk draws one message, not one per instruction.
void LineWritten(void)
{
    // Clearing the flag makes the later instruction and access reports skip the log.
    if (!gen_output_log_line(&trace_log.file, trace_log.name.c_str(), TraceLogFailed))
        SimTraceSetLogOpen(0);
}

// Keeps the bytes that belong to the access: a 2-byte access with 0x12345678 yields 0x5678. An
// unlisted size yields 0, and LogAccess then prints the address with no value after it.
uint64_t SizedValue(const MemAccessUnit *access)
{
    switch (access->size) {
    case 1: return access->value & 0xFF;
    case 2: return access->value & 0xFFFF;
    case 3:
    case 4: return access->value & 0xFFFFFFFFu;
    case 8: return access->value;
    default: return 0;
    }
}

// Every line is flushed, so a run that ends abnormally leaves whole lines.
void LogAccess(const char *kind, uint64_t address, const MemAccessUnit *access)
{
    FILE *f = trace_log.file;
    char hex[24];
    std::fprintf(f, "%s: %s ", kind, gen_str64(hex, (int64_t)address, 'x'));
    const uint64_t value = SizedValue(access);
    switch (access->size) {
    case 1: std::fprintf(f, "%.2x", (unsigned)value); break;
    case 2: std::fprintf(f, "%.4x", (unsigned)value); break;
    case 3: std::fprintf(f, "%.6x", (unsigned)value); break;
    case 4: std::fprintf(f, "%.8x", (unsigned)value); break;
    case 8: std::fprintf(f, "%s", gen_str64(hex, (int64_t)value, 'x')); break;
    default: break;
    }
    std::fputs("\n", f);
    LineWritten();
}

// Files the registers under the record number that stands after SimTraceInstruction has run. A
// register reading 5 at record 10, 5 at 11 and 7 at 12 leaves only the entries 10:5 and 12:7,
// which is what the lookup in SimTraceRegisterHistory relies on.
void RecordRegisters(void)
{
    TraceRegisterList list = ArmTraceRegisterList();
    auto &values = History().values;
    const uint32_t record = sim_trace.current_record;
    for (int32_t i = 0; i < list.count; i++) {
        uint32_t value = 0;
        ArmReadDebugRegister(SIM_PROCESS_ID, list.regs[i], &value);
        auto &entries = values[list.regs[i]];
        // The map is ordered by record, so its last entry is the value most recently stored.
        if (!entries.empty() && entries.rbegin()->second == value)
            continue;
        entries[record] = value;
    }
    // The list belongs to the caller, whether it came from the hook or from the default.
    gen_free_hook(list.regs);
}

void LogInstruction(uint64_t pc, const char *text)
{
    FILE *f = trace_log.file;
    // The heading appears once per log, just before its first instruction, and restarts the line
    // count; TraceCommand clears the flag for each log it opens.
    if (!trace_log.header_written) {
        std::fprintf(f, "%12.12s %8.8s %25.25s", "", "___PC___", "    ___Disassembly___    ");
        std::fputs("\n", f);
        trace_log.header_written = 1;
        trace_log.line_counter = 0;
    }
    char hex[24];
    // The disassembly is padded or cut to exactly 25 characters, and a null text prints as blanks.
    std::fprintf(f, "%12d %s %-25.25s", trace_log.line_counter,
                 gen_str64(hex, (int64_t)pc, 'x'), text ? text : "");
    trace_log.line_counter++;
    std::fputs("\n", f);
    LineWritten();
}

} // namespace

TraceRegisterList ArmTraceRegisterList(void)
{
    if (trace_register_list_hook) {
        TraceRegisterList supplied = trace_register_list_hook();
        // An empty list from the hook counts as no answer: its array is released and the default
        // is built instead.
        if (supplied.count > 0)
            return supplied;
        gen_free_hook(supplied.regs);
    }
    TraceRegisterList list;
    list.count = 16;
    list.regs = static_cast<uint32_t *>(gen_calloc_hook(16, sizeof(uint32_t)));
    for (uint32_t i = 0; i < 15; i++)
        list.regs[i] = i;
    list.regs[15] = 40;
    return list;
}

void TraceExecutedInstruction(uint64_t pc, const char *text, uint8_t thumb, uint64_t word,
                              int32_t size, int32_t executed)
{
    uint8_t more[4];
    // Bytes beyond the first four, at most the four that the upper half of word can hold. Size 6
    // gives 2, taken from bits 32 to 47; size 10 is capped at 4 and passed on as 8; size 2 gives
    // -2, so the loop is skipped and the size goes on unchanged with a null pointer.
    const int32_t extra = size > 8 ? 4 : size - 4;
    for (int32_t i = 0; i < extra; i++)
        more[i] = (uint8_t)(word >> (32 + 8 * i));
    TraceInstructionWorker(pc, text, thumb, (uint32_t)word, extra > 0 ? more : nullptr,
                           extra > 0 ? 4 + extra : size, executed);
}

void TraceExecutedArm(uint32_t pc, const char *text, int32_t thumb, uint32_t word, int32_t size,
                      int32_t executed)
{
    TraceExecutedInstruction(pc, text, thumb != 0, word, size, executed);
}

void TraceInstructionWorker(uint64_t pc, const char *text, uint8_t thumb, uint32_t first,
                            const uint8_t *more, int32_t size, int32_t executed)
{
    // The task check comes before the instruction is recorded, so a context record it writes
    // stands ahead of the first instruction of the new task. The registers are read last, once the
    // instruction has its record.
    if (sim_trace.tracing) {
        if (sim_trace_hooks.task_check)
            sim_trace_hooks.task_check(pc, size);
        SimTraceInstruction(pc, first, more, size, executed != 0, thumb, 1);
        if (sim_trace_hooks.dtrace_vector_step)
            sim_trace_hooks.dtrace_vector_step(pc);
        if (History().on)
            RecordRegisters();
    }
    // Independent of the capture: the log also receives instructions while no capture runs.
    if (sim_trace.trace_log_open && trace_log.file)
        LogInstruction(pc, text);
}

void TraceMemoryRead(uint64_t address, const MemAccessUnit *access)
{
    // For reads trace_enabled governs both the ring and the log; for writes, below, it governs the
    // ring alone.
    if (!access || !sim_trace.trace_enabled)
        return;
    if (sim_trace.tracing)
        SimTraceDataAccess(address, SizedValue(access), access->size, 1);
    if (sim_trace.trace_log_open && trace_log.file)
        LogAccess("Memory Read", address, access);
}

void TraceMemoryWrite(uint64_t address, const MemAccessUnit *access)
{
    if (!access)
        return;
    if (sim_trace.tracing && sim_trace.trace_enabled)
        SimTraceDataAccess(address, SizedValue(access), access->size, 2);
    if (sim_trace.trace_log_open && trace_log.file)
        LogAccess("Memory Write", address, access);
}

void SimTraceSetVerificationMode(int32_t session_id, int32_t on, uint32_t *ok)
{
    // Without a session_exists hook no session counts as existing, so the mode stays as it was.
    const bool exists =
        sim_trace_hooks.session_exists && sim_trace_hooks.session_exists(session_id);
    if (ok)
        *ok = exists ? 1 : 0;
    if (!exists)
        return;
    // The history is one for the process, not one per session. Switching the mode in either
    // direction discards what was collected, so switching it on again starts from nothing.
    History().on = on != 0;
    History().values.clear();
}

bool SimTraceVerificationMode(void)
{
    return History().on;
}

void SimTraceRegisterHistory(uint32_t record, uint32_t *count_nums, uint32_t **reg_nums,
                             uint32_t *count_vals, uint32_t **reg_vals)
{
    *count_nums = 0;
    *reg_nums = nullptr;
    *count_vals = 0;
    *reg_vals = nullptr;
    if (!History().on)
        return;
    // This array is not freed here: it passes to the caller as reg_nums.
    TraceRegisterList list = ArmTraceRegisterList();
    const uint32_t n = (uint32_t)list.count;
    // Zeroed storage matters, as the loop skips registers and records that have no value and
    // leaves their 0 in place.
    uint32_t *vals = static_cast<uint32_t *>(gen_calloc_hook((uint64_t)n * kHistoryRecords,
                                                             sizeof(uint32_t)));
    const auto &values = History().values;
    for (uint32_t i = 0; i < n * kHistoryRecords; i++) {
        // The register varies fastest: with 16 registers, index 35 is the list's entry 3 (35 % 16)
        // at record + 2 (35 / 16).
        const auto found = values.find(list.regs[i % n]);
        if (found == values.end())
            continue;
        // The entry at the record or the last one before it; none before
        // the register's first entry gives 0.
        const uint64_t at = (uint64_t)record + i / n;
        if (at > UINT32_MAX)
            continue;
        // Finds the first entry after the record, so the one before it is in force. With entries
        // 10:5 and 12:7, record 11 finds 12 and steps back to 5, record 12 finds the end and gives
        // 7, and record 9 finds the first entry and stays 0.
        auto entry = found->second.upper_bound((uint32_t)at);
        if (entry == found->second.begin())
            continue;
        vals[i] = std::prev(entry)->second;
    }
    *count_nums = n;
    *reg_nums = list.regs;
    *count_vals = n * kHistoryRecords;
    *reg_vals = vals;
}

// Also reached when no log is open, by "off" or after a failed open, so the file pointer may be
// null here.
void CloseTraceLog(void)
{
    gen_output_log_close(&trace_log.file, trace_log.name.c_str(), TraceLogFailed);
    SimTraceSetLogOpen(0);
}

bool TraceCommand(const char *arguments)
{
    bool done = true;
    // NextArgWord moves through a writable buffer, so the words are taken from a copy, which is
    // released only after their last use.
    char *copy = gen_strdup(arguments ? arguments : "");
    char *cursor = copy;
    const char *word = NextArgWord(&cursor);
    const char *name = nullptr;
    // "on" without a file name fails this test and the one for "off", and so ends in the usage
    // message.
    if (word && gen_strcasecmp(word, "on") == 0 && (name = NextArgWord(&cursor)) != nullptr) {
        // A log already open is closed first: it never stays open unnamed.
        CloseTraceLog();
        // Opened as named: "/dev/stdout" or a pipe serves.
        trace_log.file = gen_named_log_fopen(name, "w", gen_vp_fopen);
        // Stored even when the open failed, because CloseTraceLog passes the name on for its
        // messages.
        trace_log.name = name;
        if (trace_log.file) {
            gen_info("tracing enabled to file: %s", gen_excerpt(name).c_str());
            trace_log.header_written = 0;
            SimTraceSetLogOpen(1);
        } else {
            gen_error("Could not open trace file for writing: %s: %s", gen_excerpt(name).c_str(),
                      std::strerror(errno));
            gen_output_failed();
            CloseTraceLog();
            done = false;
        }
    } else if (word && gen_strcasecmp(word, "off") == 0) {
        CloseTraceLog();
        gen_info("tracing disabled");
    } else {
        gen_error("Usage: trace <on filename|off>");
        done = false;
    }
    gen_free_hook(copy);
    return done;
}

void TraceLogRegister(const char *name, uint32_t reg, uint32_t second, int32_t size)
{
    if (!trace_log.file)
        return;
    // The accepted sizes are 1 to 4 and 8; others draw a warning and add nothing to the line.
    if (size < 1 || (size > 4 && size != 8)) {
        gen_warning("Attempt to log register of unhandled size: %d", size);
        return;
    }
    FILE *f = trace_log.file;
    if (!trace_log.header_written)
        std::fprintf(f, " %*.*s", size * 2, size * 2, name ? name : "");
    uint32_t value = 0;
    ArmReadDebugRegister(SIM_PROCESS_ID, reg, &value);
    if (size == 8) {
        // Both halves are read; the column holds no value yet.
        uint32_t high = 0;
        ArmReadDebugRegister(SIM_PROCESS_ID, second, &high);
        return;
    }
    // Two hex digits per byte, padded with zeros: size 2 with the value 0x1F prints 001f.
    std::fprintf(f, " %0*x", size * 2, value);
}
