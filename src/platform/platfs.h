// File-system services of the host that the base library's file layer is
// written against: file mapping, full path names, directory listing and the
// inherit flag of descriptors.
//
// Plain POSIX underneath. Nothing here allocates through the library's hooks
// or prints; results go into the caller's buffers or through callbacks, and
// failures come back as the documented value with errno set by the host.
// Every function is re-entrant except plat_map_granularity's cache.
#ifndef OSTRIX_PLATFORM_PLATFS_H
#define OSTRIX_PLATFORM_PLATFS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The alignment that a mapped view's file offset must have (the page size).
uint64_t plat_map_granularity(void);

// Maps view_size bytes of descriptor fd from view_offset (a multiple of the
// granularity). The file is first checked against end, the end of the range
// the caller asked for: a writable mapping grows a shorter file to end, a
// read-only one refuses it (EINVAL), since bytes past the end of a file
// cannot be mapped. view_size 0 maps from view_offset to the end of the file.
// copy_on_write makes a private view whose changes never reach the file.
// The size actually mapped goes to *mapped_size. Null on failure.
void *plat_map_view(int fd, uint64_t view_offset, uint64_t view_size,
                    uint64_t end, bool read_only, bool copy_on_write,
                    uint64_t *mapped_size);
// 0 or -1.
int plat_unmap_view(void *base, uint64_t size);

// Bytes left to read on stream f from byte pos on, for a stream of any kind:
// a regular file by its size; any other seekable stream (a memory stream, a
// device) by seeking to its end and back; an unseekable one (a pipe, a
// socket) by what is buffered in the stream and waiting in the host now,
// whatever pos says, since its position cannot be known.
uint64_t plat_stream_bytes_after(FILE *f, uint64_t pos);

// Sets (inherit true) or clears the flag that lets child processes inherit
// fd. 0 or -1.
int plat_set_fd_inherit(int fd, bool inherit);

// The absolute form of path without touching the file system: relative
// paths are taken from the current directory, '\\' reads as '/', runs of
// separators become one, "." and ".." are folded ("/.." stays "/"), and a
// trailing separator is kept. Symbolic links are not resolved.
// Returns the length written (without the NUL) when it fits in size
// characters including the NUL; else the size needed including the NUL;
// 0 (errno set) for an empty or NULL path or an unknown current directory.
uint32_t plat_full_path_name(const char *path, char *buffer, uint32_t size);

// Lists the entries of directory path, "." and ".." included, calling fn for
// each with its name and whether it is a directory. A symbolic link counts
// as a directory when it leads to one, so that callers can tell directory
// links apart (plat_is_link) and remove the link rather than what it names.
// 0, or -1 when the directory cannot be read.
int plat_list_dir(const char *path,
                  void (*fn)(void *ctx, const char *name, bool is_dir),
                  void *ctx);

// 1 when path itself is a symbolic link, 0 otherwise (also for NULL).
int plat_is_link(const char *path);

// The target text of the link at path, NUL-terminated and cut to size - 1
// characters; its length, or -1.
int plat_read_link(const char *path, char *buffer, size_t size);

// Creates the file at name as a held lock: when it appears under that name
// it already holds record and an exclusive flock on the returned descriptor
// (close-on-exec), so that no other process ever finds it there empty or
// unheld while its creator lives; a creator that dies at any point leaves
// either nothing or a complete, unheld file. The descriptor, or -1 with
// errno: EEXIST when name exists, EAGAIN when the attempt was disturbed and
// may simply be tried again, else the host's error (ENOENT or ENOTDIR for
// a missing directory, ENOSPC, EACCES...).
int plat_create_held_file(const char *name, const void *record, size_t size);

#endif  // OSTRIX_PLATFORM_PLATFS_H
