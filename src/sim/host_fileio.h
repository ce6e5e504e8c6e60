// Host file operations of the simulator itself (the PC-sample profile
// writer among their users): one fixed signature each, the C library's -1 (or null) for
// failure with errno as the call left it, always on the machine that runs
// the simulator. Names go through the base library's view path. Nothing is
// printed here; callers report.
#ifndef OSTRIX_SIM_HOST_FILEIO_H
#define OSTRIX_SIM_HOST_FILEIO_H

#include <cstdint>
#include <string>

int32_t HostOpen(const char *name, int32_t flags);
// Creates or truncates a file whose name the simulator made (a profile),
// making the missing directories of its path first. A symbolic link, a
// named pipe or any other file that is not a regular one at the name is
// refused, and a name with other links is replaced, not written through;
// *why (when not NULL) says why it failed. A failure is not counted: the
// caller counts a profile it gives up.
int32_t HostCreat(const char *name, int32_t mode, std::string *why = nullptr);
// Makes the directory dir, with the missing directories of its path, as
// HostCreat makes a profile's (0777 less the umask): 0 when it stands
// (made, or there before), else -1 with errno and *why (when not NULL)
// saying why: the system's reason, "Not a directory" where a file stands
// in the way. Nothing is counted.
int32_t HostMakeDirectory(const char *dir, std::string *why = nullptr);
int32_t HostRead(int32_t fd, void *buffer, uint32_t count);
int32_t HostWrite(int32_t fd, const void *buffer, uint32_t count);
int32_t HostClose(int32_t fd);
int32_t HostLseek(int32_t fd, int32_t offset, int32_t whence);
// Seconds since 1970 of the last change, cut to 32 bits; the current time
// when the file cannot be examined.
uint32_t HostModTime(const char *name);
// The buffer always ends up NUL-terminated (empty on failure).
char *HostGetCwd(char *buffer, int32_t size);
int32_t HostGetHostName(char *buffer, int32_t size);
[[noreturn]] void HostExit(int32_t status, int32_t, int32_t, int32_t);
void *HostCalloc(uint32_t count, uint32_t size);

#endif  // OSTRIX_SIM_HOST_FILEIO_H
