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
// A file the user named (an option's value, a command's argument) is opened
// as named, by the writer's own open, so that "/dev/stdout" or a pipe
// serves; only its failures are counted here.
//
// Every open, write or close of such a file that fails is counted
// (gen_own_file_* count their own; the writers count the rest through
// gen_output_failed), and a run that counted any ends with a non-zero exit
// status.
//
// Single-threaded; the count is process-wide.
#ifndef OSTRIX_BASE_GENOUTFILE_H
#define OSTRIX_BASE_GENOUTFILE_H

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
// regular file", "Is a socket, not a regular file". Counted as a failure.
int32_t gen_own_file_open(const char *path, int32_t flags, int32_t mode, std::string *why);
// The same for a stream, in an fopen mode ("w", "wb", "a", "a+", "wb+",
// "r+", ...; new files 0666 less the umask). NULL as above.
FILE *gen_own_file_fopen(const char *path, const char *mode, std::string *why);

// Flushes a stream written a line at a time (a log): false, counted, when
// an earlier write or the flush failed (a full disk); errno then tells why.
// The stream stays open: the writer reports and closes it.
bool gen_output_flush(FILE *stream);
// Flushes and closes a written stream (NULL gives true): false, counted,
// when an earlier write, the flush or the close failed (a full disk);
// errno then tells why.
bool gen_output_close(FILE *stream);

// Counts a failed open, write or close of a file the run writes.
void gen_output_failed(void);
// How many were counted.
uint32_t gen_output_failures(void);
// Forgets them (tests).
void gen_output_failures_reset(void);

#endif  // OSTRIX_BASE_GENOUTFILE_H
