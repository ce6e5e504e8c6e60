// Process, machine and file-size services of the host.
//
// Thin POSIX forms of what the base library asks of the platform: process
// identity and liveness, scheduling priority, processor count, memory and
// disk space, and setting the size of a file. Failure is reported through
// the result only (errno is left as the host set it).
#ifndef OSTRIX_PLATFORM_PLATPROC_H
#define OSTRIX_PLATFORM_PLATPROC_H

#include <cstdint>

int32_t plat_getpid();
// True while the process exists and has not ended (a zombie has ended).
bool plat_process_alive(int32_t pid);
// Lowest scheduling priority when idle is set, else the normal one.
bool plat_set_idle_priority(bool idle);
int64_t plat_processor_count();
uint64_t plat_total_physical_memory();
// Bytes available to the caller on the volume holding path; 0 when unknown.
uint64_t plat_disk_free_bytes(const char *path);
// 0 or -1.
int32_t plat_truncate(const char *path, int64_t size);
int32_t plat_ftruncate(int32_t fd, int64_t size);

#endif  // OSTRIX_PLATFORM_PLATPROC_H
