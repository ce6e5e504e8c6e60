// Loaded modules of the process: the running program and the shared
// libraries it has loaded.
//
// POSIX forms (dlopen, dlsym, dlclose, dl_iterate_phdr and the ELF section
// table of a module's file) of what the base library asks: the file name of
// the module that holds an address, the bounds of a named section of that
// module, and loading libraries at run time. Nothing here prints or
// allocates through the library's hooks; results go into the caller's
// buffers, cut to fit. The kept loader error is process-wide and unguarded:
// single-threaded use.
#ifndef OSTRIX_PLATFORM_PLATMODULE_H
#define OSTRIX_PLATFORM_PLATMODULE_H

#include <cstddef>
#include <cstdint>

// The absolute file name of the running program. 0, or -1 (errno set).
int plat_program_file_name(char *buffer, size_t size);

// The absolute file name of the loaded module whose image contains addr.
// 0; -1 when no module contains addr; -2 when the module was found but its
// name could not be read.
int plat_module_file_name(const void *addr, char *buffer, size_t size);

// A section of the module that contains addr, looked up by name in the
// section table of the module's file. The name field is compared as an
// 8-byte field: names shorter than 8 characters must match with their NUL,
// names of 8 characters over their 8 bytes (a longer section name whose
// first 8 characters match is taken); a name longer than 8 characters is
// never found. The section's run-time start address, or its end address
// with want_end; 0 when no section matches or the table cannot be read.
uintptr_t plat_image_section(const void *addr, const char *name,
                             bool want_end);

// Loads a shared library (all symbols resolved now, kept local to it).
// Null on failure.
void *plat_dl_open(const char *path);
// The address of an exported symbol; null when the library has none.
void *plat_dl_sym(void *handle, const char *name);
// True when the library was released.
bool plat_dl_close(void *handle);
// The loader's text for the last failure of the three calls above, or null
// when the last of them succeeded. The text stays valid until the next call.
const char *plat_dl_last_error(void);

#endif  // OSTRIX_PLATFORM_PLATMODULE_H
