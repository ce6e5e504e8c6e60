// Process-wide start-up and clean-up services of the host that the base
// library's start-up asks for.
//
// POSIX has no per-process memory priority, no socket layer to start and no
// text/binary file distinction; what remains of those requests is here so
// that the start-up reads the same on every host. Single-threaded: called
// from the library's start-up and clean-up only.
#ifndef OSTRIX_PLATFORM_PLATINIT_H
#define OSTRIX_PLATFORM_PLATINIT_H

#include <cstdint>

// Normal memory priority for a process of the normal priority class. The
// host has no such setting: nothing to do.
void plat_set_normal_memory_priority(void);

// Makes sockets usable, asking for the interface version major.minor. The
// host's sockets need no start-up: 0 (success). The signal disposition is
// left alone, since children would inherit an ignored SIGPIPE.
int32_t plat_socket_startup(int32_t major, int32_t minor);
// The counterpart of plat_socket_startup; 0 on success.
int32_t plat_socket_cleanup(void);

// Files are opened without newline translation on this host already.
void plat_set_binary_file_mode(void);

#endif  // OSTRIX_PLATFORM_PLATINIT_H
