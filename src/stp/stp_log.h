// Protocol logs: one text line per message sent or received.
//
// A line is written as
//     log->logStart(originator);
//     STPLogAppendString(log, "SEND: "); STPLogAppendString(log, name);
//     STPLogAppendString(log, ": "); ... field: value pairs, ", " between ...
//     STPLogAppendString(log, "\n");
//     log->logEnd(originator);
// The originator is the virtual connection the line belongs to (or null).
// Every finished line is recorded in the event log under the originator's
// name ("NULL originator" without one), without its final newline, and is
// then handed to the writer: STPLog discards it, the file logs write it,
// TimestampedSTPStdErrLog writes it to standard error. The timestamped logs
// begin each line with the local time of day, "HH:MM:SS.uuuuuu: ".
//
// A line is at most 16383 characters unless the log is growable; longer
// text is cut off silently. A growable log that took a line longer than
// 64 KiB shrinks back to 16384 bytes after it.
//
// Originator names: the virtual-connection class installs
// stp_log_originator_name; until it does, an originator without a name is
// logged under "Unnamed originator".
//
// Single-threaded; the time-stamp buffers are shared by all logs.
#ifndef OSTRIX_STP_STP_LOG_H
#define OSTRIX_STP_STP_LOG_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "utility/ut_string.h"

class STPSpecClass;

// The label of a virtual connection, for the event-log category of its
// lines; null when it has none.
typedef const char *(*STPLogNameFn)(const STPSpecClass *originator);
extern STPLogNameFn stp_log_originator_name;

class STPLog {
public:
    static constexpr uint32_t kLineBytes = 16384;

    uint8_t growable;
    char *line;
    uint32_t capacity;
    uint32_t length;
    const STPSpecClass *cachedOriginator;
    UTString category;

    STPLog();
    virtual ~STPLog();
    STPLog(const STPLog &) = delete;
    STPLog &operator=(const STPLog &) = delete;

    // Called by logStart: what every line begins with.
    virtual void beginLine(const STPSpecClass *originator);
    // Called by logEnd with the finished line (ending in one newline).
    virtual void writeLine(const char *text);

    void setGrowable(bool on) { growable = on ? 1 : 0; }
    // Starts a line; a line still open is reported ("logStart called but
    // still have log data") and dropped.
    void logStart(const STPSpecClass *originator);
    // Finishes the line: event record, then writeLine.
    void logEnd(const STPSpecClass *originator);
};

// Writes each line to a file (nothing when the file is null); closes the
// file when destroyed if it owns it.
class STPFileLog : public STPLog {
public:
    FILE *file;
    uint8_t ownsFile;

    STPFileLog(FILE *file, bool ownsFile);
    ~STPFileLog() override;
    void writeLine(const char *text) override;
};

class TimestampedSTPFileLog : public STPFileLog {
public:
    TimestampedSTPFileLog(FILE *file, bool ownsFile);
    void beginLine(const STPSpecClass *originator) override;
};

class TimestampedSTPStdErrLog : public STPLog {
public:
    TimestampedSTPStdErrLog();
    void beginLine(const STPSpecClass *originator) override;
    void writeLine(const char *text) override;
};

// A null text appends nothing.
void STPLogAppendString(STPLog *log, const char *text);
void STPLogAppendBytes(STPLog *log, const void *data, size_t n);
void STPLogPrintf(STPLog *log, const char *format, ...);
void STPLogVPrintf(STPLog *log, const char *format, va_list ap);
// "0x" and the value in lower-case hex without leading zeros ("0x0" for 0),
// then ", " when separator is set.
void STPLogAppendHex(STPLog *log, uint32_t value, bool separator);
void STPLogAppendHex64(STPLog *log, uint64_t value, bool separator);

// "%02d:%02d:%02d.%06d%s" of the local time of day and suffix, into at most
// size bytes; the full length.
int STPFormatTimestamp(char *buffer, size_t size, const char *suffix);
// A new 16-byte time stamp without suffix (caller frees through
// gen_free_hook).
char *STPNewTimestamp();
char *STPLogTimestamp();
// The same in one static buffer that the next call overwrites.
const char *STPStaticTimestamp();

#endif  // OSTRIX_STP_STP_LOG_H
