// Files the program writes, and whether writing one of them failed.
//
// A file whose name the program makes itself (counters beside the program
// it runs, a profile or a dump in the working directory or a directory of
// its own) is opened through gen_own_file_open or gen_own_file_fopen, as the
// lock files are: never through a symbolic link (the link is refused, its
// target left untouched), never waiting on a named pipe, and only when what
// stands at the name is a regular file or nothing. A regular file is
// truncated only once it is known to be one; a missing one is created.
// Whoever can write to the directory could otherwise make the program
// overwrite another file of the user's, or hang the run on a pipe.
//
// Nor is such a name written through when it is a second (hard) link of
// another file: an open that truncates gives the name a new file of its
// own, the other names keeping their bytes; an open that would update the
// file in place (appending, "r+", O_RDWR without O_TRUNC) is refused.
//
// A file the user named (an option's value, a command's argument) is opened
// as named, by the writer's own open, so that "/dev/stdout" or a pipe
// serves; only its failures are counted here.
//
// A write fails when it is finally given up: every open, write or close of
// such a file that fails is counted once (gen_own_file_* and the helpers
// below count their own; the writers count the rest through
// gen_output_failed), a writer that tries again counts only when it gives
// up, and a run that counted any ends with a non-zero exit status. Each
// failure is told with the file's name and the system's reason, that of
// the first write that failed when several did.
//
// Single-threaded; the count is process-wide.
#ifndef OSTRIX_BASE_GENOUTFILE_H
#define OSTRIX_BASE_GENOUTFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Opens path with open(2) flags that write (O_WRONLY or O_RDWR, with
// O_CREAT, O_TRUNC, O_APPEND as wanted) and mode for a new file. The
// descriptor is not inherited by children and blocks as usual. -1 when the
// open failed or what stands there is no regular file; *why (when not NULL)
// then says why, in the form of the system's error texts: that text itself
// ("No such file or directory", "Is a directory"), or "Is a symbolic link,
// not followed", "Is a named pipe, not a regular file", "Is a device, not a
// regular file", "Is a socket, not a regular file", "Has other links, not
// written through" (an open without O_TRUNC of a name with other links).
// With O_TRUNC, a name with other links is removed and created anew with
// the permission bits it had; where that cannot be done (a directory the
// process may not write) *why is "Has other links, and no file of its own
// could be made in its place: " and the reason. A -1 counts as a failure.
int32_t gen_own_file_open(const char *path, int32_t flags, int32_t mode, std::string *why);
// The same, counting nothing: for a writer that may try again (after making
// a missing directory, say) and counts once, through gen_output_failed,
// when it gives up.
int32_t gen_own_file_try_open(const char *path, int32_t flags, int32_t mode, std::string *why);
// The same for a stream, in an fopen mode ("w", "wb", "a", "a+", "wb+",
// "r+", ...; new files 0666 less the umask). NULL as above.
FILE *gen_own_file_fopen(const char *path, const char *mode, std::string *why);

// Moves the file from, which the program wrote, to to, a name of the
// program's own: what stands at to is replaced only when it is a regular
// file or nothing, a second link included (the other names keep their
// bytes); a link, a pipe, a device or a directory there is refused with the
// texts of gen_own_file_open, on one file system as across them. A rename,
// or across file systems a copy into a new file beside to (created
// exclusively in to's directory, with from's permission bits) renamed over
// to, then from removed. A failed move leaves from as it was, and what
// stood at to as it was (a failed copy leaves nothing of itself). False,
// counted, when it failed; *why then says why.
bool gen_own_file_move(const char *from, const char *to, std::string *why);

// Flushes and closes a written stream (NULL gives true): false, counted,
// when an earlier write, the flush or the close failed (a full disk);
// errno then tells why: earlier_error when the writer kept the reason of a
// failed write, else the flush's or the close's.
bool gen_output_close(FILE *stream, int earlier_error = 0);

// A log the user named, written a line at a time (the trace command's,
// -sysval's, the simio log): failed is told, with the log's name cut short
// and escaped and the system's reason, when a line or the close did not
// reach the file.
typedef void (*gen_output_log_failed_fn)(const char *shown_name, const char *why);
// Flushes the line just written to *log, so that a run that ends abnormally
// leaves whole lines: true when it reached the file. Otherwise the failure
// is counted and told, and the log closed: *log is then NULL, and a full
// disk draws one message, not one per line.
bool gen_output_log_line(FILE **log, const char *name, gen_output_log_failed_fn failed);
// Closes *log (NULL gives true), telling and counting a failure the same
// way; *log is NULL after.
bool gen_output_log_close(FILE **log, const char *name, gen_output_log_failed_fn failed);
// Opens a log the user named as named (fopen's mode: "w" or "a"), but for
// "/dev/stdout" and "/dev/stderr", which are the run's own streams: those
// are written through a copy of the stream's descriptor, flushed first, so
// that the log and the run's own output share the one place they write at
// (a new open of an output redirected to a file would begin at its start
// again, truncate it for "w", and overwrite what the run printed). Any
// other name is opened by open (NULL: fopen). NULL, errno set, when it
// cannot be opened.
FILE *gen_named_log_fopen(const char *name, const char *mode, FILE *(*open)(const char *, const char *) = nullptr);

// What a writer says when a file of its own cannot be written, in its own
// words: for the open, and for a write, flush or close, the message level
// (GEN_MSG_ERROR, GEN_MSG_WARNING; GEN_MSG_FATAL ends the run as gen_fatal
// does) and the words before and after the file's name; ": " and the
// reason follow.
struct OwnOutputWords {
    uint32_t open_level;
    const char *open_before;
    const char *open_after;
    uint32_t write_level;
    const char *write_before;
    const char *write_after;
};

// A file whose name the program makes itself, written and closed once:
// opened through gen_own_file_fopen, a refusal told with the name and why;
// written through write, which keeps the reason of the first write that
// failed; closed, and a lost write told with that reason, by close or the
// destructor. Each failure is counted once, whatever else failed with it.
class OwnOutputFile {
public:
    OwnOutputFile(std::string path, const char *mode, const OwnOutputWords &words);
    ~OwnOutputFile();
    OwnOutputFile(const OwnOutputFile &) = delete;
    OwnOutputFile &operator=(const OwnOutputFile &) = delete;

    bool is_open() const { return file_ != nullptr; }
    const std::string &path() const { return path_; }
    // False when the file is not open or did not take every byte.
    bool write(const void *data, size_t size);
    bool put(uint8_t byte) { return write(&byte, 1); }
    // False when the file did not open or anything written was lost. The
    // file is closed after the first call.
    bool close();

private:
    void tell(uint32_t level, const char *before, const char *after, const char *why) const;

    std::string path_;
    OwnOutputWords words_;
    FILE *file_ = nullptr;
    bool opened_ = false;
    int error_ = 0;  // errno of the first write that failed
};

// Counts a failed open, write or close of a file the run writes.
void gen_output_failed(void);
// How many were counted.
uint32_t gen_output_failures(void);
// Forgets them (tests).
void gen_output_failures_reset(void);

#endif  // OSTRIX_BASE_GENOUTFILE_H
