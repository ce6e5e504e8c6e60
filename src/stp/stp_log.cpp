/*
 * Builds each protocol line in the log's own buffer and hands it, once finished, to the event log
 * and then to the log's writer. logStart opens a line and lets beginLine add a prefix, the
 * appenders add text at length, and logEnd settles the final newline, records, writes and empties
 * the buffer. The text stays NUL-terminated with length below capacity; a growable log enlarges
 * the buffer on demand, a fixed one cuts the text. Subclasses choose only the prefix and the
 * destination.
 */
#include "stp/stp_log.h"

#include <cstring>
#include <ctime>

#include "base/genalloc.h"
#include "base/genformat.h"
#include "base/zepho.h"

STPLogNameFn stp_log_originator_name = nullptr;

namespace {

// Compared with the capacity, not the line length: capacities double from 16384, so a line of
// 65535 characters still fits 65536 bytes and causes no shrink, while one more character grows the
// buffer to 131072.
constexpr uint32_t kShrinkAbove = 0x10000;
// Exactly "HH:MM:SS.uuuuuu": 15 characters and the NUL.
constexpr size_t kStampBytes = 16;
const char kNullOriginator[] = "NULL originator";
const char kUnnamedOriginator[] = "Unnamed originator";
const char kStillOpen[] = "logStart called but still have log data";

const char *originator_name(const STPSpecClass *originator)
{
    if (!originator)
        return kNullOriginator;
    const char *name = stp_log_originator_name ? stp_log_originator_name(originator) : nullptr;
    return name ? name : kUnnamedOriginator;
}

// Doubles the capacity until want characters and the NUL fit.
void grow_to(STPLog *log, uint64_t want)
{
    uint64_t cap = log->capacity;
    // One byte is kept for the NUL: capacity 16384 holds 16383 characters, and a want of 16384
    // doubles it to 32768.
    while (cap - 1 < want)
        cap *= 2;
    if (cap == log->capacity)
        return;
    // The buffer may move, so callers must read log->line again after growing.
    auto *line = static_cast<char *>(gen_realloc_hook(log->line, static_cast<int64_t>(cap)));
    memset(line + log->capacity, 0, static_cast<size_t>(cap - log->capacity));
    log->line = line;
    log->capacity = static_cast<uint32_t>(cap);
}

void append(STPLog *log, const char *data, size_t n)
{
    if (!log || !data)
        return;
    if (log->growable)
        grow_to(log, static_cast<uint64_t>(log->length) + n);
    // After growing, the room covers n; in a fixed log the text is cut to what fits before the
    // NUL.
    size_t room = log->capacity - 1 - log->length;
    if (n > room)
        n = room;
    memcpy(log->line + log->length, data, n);
    log->length += static_cast<uint32_t>(n);
    log->line[log->length] = 0;
}

void append_hex(STPLog *log, uint64_t value, bool separator)
{
    if (!log || (!log->growable && log->length >= log->capacity - 1))
        return;
    char text[24];
    // Filled backwards from the end, so the digits come out in order without being counted first:
    // 0x2a with a separator gives "0x2a, ". The longest result, 16 digits with prefix, separator
    // and NUL, takes 21 of the 24 bytes.
    char *p = text + sizeof text;
    *--p = 0;
    if (separator) {
        *--p = ' ';
        *--p = ',';
    }
    do {
        *--p = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value);
    *--p = 'x';
    *--p = '0';
    append(log, p, strlen(p));
}

}  // namespace

// ---- Logs -----------------------------------------------------------------------

STPLog::STPLog()
    : growable(0), line(static_cast<char *>(gen_calloc_hook(kLineBytes, 1))),
      capacity(kLineBytes), length(0), cachedOriginator(nullptr), category()
{
}

STPLog::~STPLog()
{
    gen_free_hook(line);
}

void STPLog::beginLine(const STPSpecClass *)
{
}

void STPLog::writeLine(const char *)
{
}

void STPLog::logStart(const STPSpecClass *originator)
{
    // The abandoned text never reaches writeLine; only the notice is recorded, once under the
    // originator's name and once under "STPLogError".
    if (length != 0) {
        ZEPHO_LogString(originator_name(originator), kStillOpen);
        ZEPHO_LogString("STPLogError", kStillOpen);
        length = 0;
        line[0] = 0;
    }
    beginLine(originator);
}

void STPLog::logEnd(const STPSpecClass *originator)
{
    line[length] = 0;
    // The event record goes without the final newline, so a NUL takes its place for that call and
    // the newline is put back before writeLine. Only one newline is removed.
    bool hadNewline = length > 0 && line[length - 1] == '\n';
    if (hadNewline)
        line[length - 1] = 0;
    // The name is asked again every time: a virtual connection renames
    // itself when it is attached to a transport.
    const char *name = originator_name(originator);
    if (category.isNull() || strcmp(category.c_str(), name) != 0)
        category = name;
    cachedOriginator = originator;
    ZEPHO_LogString(category.c_str(), line);
    if (hadNewline) {
        line[length - 1] = '\n';
    } else {
        if (growable)
            grow_to(this, static_cast<uint64_t>(length) + 1);
        // A full line gives its last character to the newline.
        if (length >= capacity - 1)
            length = capacity - 2;
        // In a fixed 16384-byte buffer holding 16383 characters, length has just become 16382: the
        // newline goes there and the NUL at 16383.
        line[length++] = '\n';
        line[length] = 0;
    }
    writeLine(line);
    // Shrinking waits until writeLine has used the text, because the smaller buffer could not hold
    // all of it.
    if (growable && capacity > kShrinkAbove) {
        line = static_cast<char *>(gen_realloc_hook(line, kLineBytes));
        capacity = kLineBytes;
    }
    length = 0;
    line[0] = 0;
}

STPFileLog::STPFileLog(FILE *f, bool owns) : STPLog(), file(f), ownsFile(owns ? 1 : 0)
{
}

STPFileLog::~STPFileLog()
{
    if (file && ownsFile)
        fclose(file);
}

void STPFileLog::writeLine(const char *text)
{
    if (file)
        fputs(text, file);
}

TimestampedSTPFileLog::TimestampedSTPFileLog(FILE *f, bool owns) : STPFileLog(f, owns)
{
}

void TimestampedSTPFileLog::beginLine(const STPSpecClass *)
{
    // Static, but copied into the line at once, so a later stamp cannot alter a line already
    // begun.
    static char stamp[1024];
    STPFormatTimestamp(stamp, sizeof stamp, ": ");
    STPLogAppendString(this, stamp);
}

TimestampedSTPStdErrLog::TimestampedSTPStdErrLog() : STPLog()
{
}

void TimestampedSTPStdErrLog::beginLine(const STPSpecClass *)
{
    static char stamp[1024];
    STPFormatTimestamp(stamp, sizeof stamp, ": ");
    STPLogAppendString(this, stamp);
}

void TimestampedSTPStdErrLog::writeLine(const char *text)
{
    fputs(text, stderr);
    fflush(stderr);
}

// ---- Appenders ----------------------------------------------------------------------

void STPLogAppendString(STPLog *log, const char *text)
{
    if (text)
        append(log, text, strlen(text));
}

void STPLogAppendBytes(STPLog *log, const void *data, size_t n)
{
    append(log, static_cast<const char *>(data), n);
}

void STPLogAppendHex(STPLog *log, uint32_t value, bool separator)
{
    append_hex(log, value, separator);
}

void STPLogAppendHex64(STPLog *log, uint64_t value, bool separator)
{
    append_hex(log, value, separator);
}

void STPLogPrintf(STPLog *log, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    STPLogVPrintf(log, format, ap);
    va_end(ap);
}

void STPLogVPrintf(STPLog *log, const char *format, va_list ap)
{
    if (!log || !format)
        return;
    int64_t room = static_cast<int64_t>(log->capacity) - log->length - 1;
    if (room < 0)
        room = 0;
    if (!log->growable && room < 1)
        return;
    va_list again;
    // The first formatting uses up ap, so formatting again after growing needs its own copy. Each
    // return from here on ends that copy first.
    va_copy(again, ap);
    int full = gen_vsnprintf(log->line + log->length, static_cast<size_t>(room + 1), format, ap);
    if (full < 0) {
        log->line[log->length] = 0;
        va_end(again);
        return;
    }
    // full is the length of the whole text, even when it was cut. With room 10 and full 25, a
    // fixed log keeps 10 characters; a growable one grows and formats again over the cut text, as
    // length has not moved yet.
    if (!log->growable || full <= room) {
        log->length += static_cast<uint32_t>(full < room ? full : room);
        log->line[log->length] = 0;
        va_end(again);
        return;
    }
    grow_to(log, static_cast<uint64_t>(log->length) + static_cast<uint64_t>(full));
    room = static_cast<int64_t>(log->capacity) - log->length - 1;
    int second = gen_vsnprintf(log->line + log->length, static_cast<size_t>(room + 1), format, again);
    va_end(again);
    if (second < 0 || second > room) {
        log->line[log->length] = 0;
        return;
    }
    log->length += static_cast<uint32_t>(second);
}

// ---- Time stamps --------------------------------------------------------------------

int STPFormatTimestamp(char *buffer, size_t size, const char *suffix)
{
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local = {};
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    // Nanoseconds are cut down to microseconds: 1234567 prints as 001234.
    return gen_snprintf(buffer, size, "%02d:%02d:%02d.%06d%s", local.tm_hour, local.tm_min,
                        local.tm_sec, static_cast<int>(now.tv_nsec / 1000), suffix ? suffix : "");
}

char *STPNewTimestamp()
{
    auto *stamp = static_cast<char *>(gen_calloc_hook(kStampBytes, 1));
    STPFormatTimestamp(stamp, kStampBytes, "");
    return stamp;
}

char *STPLogTimestamp()
{
    return STPNewTimestamp();
}

const char *STPStaticTimestamp()
{
    static char stamp[kStampBytes];
    STPFormatTimestamp(stamp, sizeof stamp, "");
    return stamp;
}
