// The file layer through which the whole program opens, reads, writes,
// positions, examines and maps files.
//
// Four families:
//   - reporting stream calls (gen_safe_*) that report every failure in a
//     fixed wording; gen_safe_fopen and gen_safe_fseek/64 end the process
//     (exit code 1, fatal prefix and errno text) instead of returning;
//   - plain calls that take no notice of the view path (genviewpath.h) and
//     repeat an open that a signal interrupted (EINTR), at most 11 calls;
//   - 64-bit positions, sizes and status records; the 32-bit status calls
//     refuse files of 4 GiB or more with ERANGE;
//   - read-only, read-write and copy-on-write mapping of a byte range.
//
// Streams that this layer opens are not inherited by child processes.
// Failures other than the reported ones return NULL or -1 with errno as the
// host left it. Single-threaded: nothing here is locked.
#ifndef OSTRIX_BASE_GENSAFEFILE_H
#define OSTRIX_BASE_GENSAFEFILE_H

#include <cstdint>
#include <cstdio>

// One mapped view, owned by the caller until gen_unmap.
struct gen_mapping {
    uint64_t view_size;  // bytes mapped: the length asked plus the slack
    void *view_base;     // start of the view, at or below the offset asked
};

// The program's own file-status record.
struct gen_statbuf {
    uint64_t dev;
    uint32_t mode;       // type and permission bits
    int32_t nlink;
    int32_t uid;
    int32_t gid;
    uint64_t rdev;
    uint32_t size32;     // low 32 bits of size
    uint32_t spare1;     // always 0
    uint32_t spare2;     // always 0
    int64_t atime;       // seconds
    int64_t mtime;
    int64_t ctime;
    uint64_t ino;
    int64_t size;
    uint64_t spare3;     // always 0
};

// ---- Reporting stream calls -----------------------------------------------

// Opens path in a fopen mode, through the view path. Any failure ends the
// process: "Unable to open <kind> '<path>' for <input|output>" (or "Unable
// to open <path> for ..." without a kind) and the errno text; a directory
// fails with EISDIR. Mode "a" comes back positioned at the end.
FILE *gen_safe_fopen(const char *path, const char *kind, const char *mode);
// Items read. A NULL buffer reports an internal error and gives -1; no item
// read reports "Error reading from '<name>'" (or "... from file") with the
// errno text. A partial read is not reported.
int32_t gen_safe_fread(const char *name, void *buffer, int32_t size,
                       int32_t count, FILE *stream);
int64_t gen_safe_fread64(const char *name, void *buffer, int64_t size,
                         int64_t count, FILE *stream);
// Reads one block into buffer (a NULL buffer is first allocated zeroed for
// the caller) and returns the buffer, read or not.
void *gen_safe_fread_block(const char *name, FILE *stream, void *buffer,
                           int32_t block_size);
// Items written; a short write reports "Error writing to '<name>'".
int32_t gen_safe_fwrite(const char *name, const void *buffer, int32_t size,
                        int32_t count, FILE *stream);
int64_t gen_safe_fwrite64(const char *name, const void *buffer, int64_t size,
                          int64_t count, FILE *stream);
// 0 or the close result; a NULL stream reports "Attempt to close NULL file"
// and gives -1.
int32_t gen_safe_fclose(const char *name, const char *kind, FILE *stream);
// 0, or the process ends with "seek failed to ...".
int32_t gen_safe_fseek(const char *name, FILE *stream, int32_t offset,
                       int origin);
int32_t gen_safe_fseek64(const char *name, FILE *stream, int64_t offset,
                         int origin);
// Host read and write; a count above 32 bits is reported and cut to its low
// 32 bits, as the original interface took only 32.
int64_t gen_read(int32_t fd, void *buffer, uint64_t count);
int64_t gen_write(int32_t fd, const void *buffer, uint64_t count);

// ---- Opening and closing ----------------------------------------------------

// Through the view path (gen_vp_fopen).
FILE *gen_fopen(const char *path, const char *mode);
// No view path; retried on EINTR; not inherited by children.
FILE *gen_fsopen(const char *path, const char *mode);
// No view path. One attempt only: a failed reopen has already closed the
// stream, so repeating it would touch a closed stream.
FILE *gen_freopen(const char *path, const char *mode, FILE *stream);
// No view path; retried on EINTR. -1 for NULL.
int32_t gen_raw_open(const char *path, int32_t flags, int32_t mode);
int32_t gen_raw_creat(const char *path, int32_t mode);
int32_t gen_raw_access(const char *path, int32_t mode);
int32_t gen_raw_chdir(const char *path);
// 0 without closing anything once the process is exiting or for NULL.
int32_t gen_fclose(FILE *stream);
void gen_set_handle_inherit(FILE *stream, int32_t inherit);

// ---- Positions, sizes and status ------------------------------------------

int64_t gen_ftell64(FILE *stream);
int32_t gen_fseek64(FILE *stream, int64_t offset, int origin);
int64_t gen_lseek64(int32_t fd, int64_t offset, int origin);
// Status of path (no view path). For a regular file the size is measured by
// opening it and seeking to its end. After a failure buf holds a cleared
// record.
int32_t gen_stat64(const char *path, gen_statbuf *buf);
int32_t gen_fstat64(int32_t fd, gen_statbuf *buf);
// As the 64-bit forms, but -1 with ERANGE for files of 4 GiB or more.
int32_t gen_stat(const char *path, gen_statbuf *buf);
int32_t gen_fstat(int32_t fd, gen_statbuf *buf);
// Size, or -1.
int64_t gen_file_size(const char *path);
// Sets the access and modification times of path (seconds), or both to now
// when use_current is set; the system call's status (0, or -1 with errno).
int32_t gen_set_file_times(const char *path, int64_t access_time, int64_t modification_time,
                           bool use_current);
// Both paths name the same file: their base names agree and their full path
// names are equal. File names on this host are case-sensitive.
bool gen_same_file(const char *a, const char *b);
// The full path names of a and b are equal (one trailing separator ignored).
bool gen_same_path(const char *a, const char *b);

// ---- Mapping ----------------------------------------------------------------

// Maps length bytes of the open file fd from offset; *mapping receives the
// view to hand to gen_unmap. Returns the address of the byte at offset, or
// NULL (and *mapping NULL). A writable mapping grows a shorter file to the
// end of the range; a read-only one refuses it. A length of 0 maps the rest
// of the file. The view outlives the descriptor.
void *gen_map_fd(int32_t fd, uint64_t length, uint64_t offset, bool read_only,
                 bool copy_on_write, gen_mapping **mapping);
void *gen_map_file64(const char *path, uint64_t length, uint64_t offset,
                     bool read_only, bool copy_on_write,
                     gen_mapping **mapping);
// Opens path (no view path; read-write unless read_only), maps the range
// as gen_map_fd does and closes the descriptor; NULL when either fails.
void *gen_map_file_range(const char *path, uint64_t length, uint64_t offset,
                         bool read_only, bool copy_on_write,
                         gen_mapping **mapping);
// As gen_map_file64 without copy-on-write; a negative offset fails.
void *gen_map_file(const char *path, uint64_t length, int32_t offset,
                   uint8_t read_only, gen_mapping **mapping);
// 0, or -1 for NULL or a failed unmap; the record is freed unless NULL.
int32_t gen_unmap(gen_mapping *mapping);

#endif  // OSTRIX_BASE_GENSAFEFILE_H
