// Shared libraries loaded at run time.
//
// A thin layer over the host's loader. Every library opened here is handed
// the program's switch settings and its event log before any caller can
// look up a symbol, so that code inside the library reads the same switch
// values and logs into the same event stream as the program.
//
// Failures come back as null or false; the loader's error is kept (cleared
// by every successful call) for qvx_shared_library_error. Only
// gen_require_shared_library_func reports by itself. Process-wide,
// unguarded state: single-threaded.
#ifndef OSTRIX_BASE_GENSHLIB_H
#define OSTRIX_BASE_GENSHLIB_H

// The library's handle, or null.
void *qvx_open_shared_library(const char *path);
// The address of an exported symbol, or null.
void *qvx_get_shared_library_func_ptr(void *module, const char *name);
// The same; a missing symbol is also reported: "Could not resolve "<name>"".
void *gen_require_shared_library_func(void *module, const char *name);
// True when the library was released.
bool qvx_close_shared_library(void *module);
// The text of the kept error, which is then cleared: the loader's message,
// the host's text for "no error" when there is none, or
// "Unknown dynamic library error: <code>". The text lives in a process-wide
// buffer, valid until the next call.
const char *qvx_shared_library_error(void);

#endif  // OSTRIX_BASE_GENSHLIB_H
