// Host and user information from POSIX: names of the host, the user and the
// system, the file-system type under a path, and random bytes.
//
// Results go into the caller's buffers, NUL-terminated and cut to fit;
// nothing prints or allocates through the library's hooks. Re-entrant.
#ifndef OSTRIX_PLATFORM_PLATHOST_H
#define OSTRIX_PLATFORM_PLATHOST_H

#include <cstddef>

// The host's own name. 0 or -1.
int plat_host_name(char *buffer, size_t size);
// The canonical name of host name from the resolver. 0 or -1.
int plat_canonical_host_name(const char *name, char *buffer, size_t size);
// The login name of the process's effective user. 0 or -1.
int plat_user_name(char *buffer, size_t size);
// The system's name and release ("Linux" and "6.1.0"). 0 or -1.
int plat_system_version(char *name, size_t name_size, char *release,
                        size_t release_size);
// The type name of the file system that holds path ("ext4", "mvfs"), taken
// from the mount whose mount point is the longest prefix of path's absolute
// form. 0 or -1.
int plat_fs_type(const char *path, char *buffer, size_t size);
// Fills buffer with n unpredictable bytes. 0 or -1.
int plat_random_bytes(void *buffer, size_t n);

#endif  // OSTRIX_PLATFORM_PLATHOST_H
