// Every entry name of one directory, as a plain list for callers that walk
// an unpacked tree themselves.
#ifndef OSTRIX_BASE_GENLISTDIR_H
#define OSTRIX_BASE_GENLISTDIR_H

#include <cstdint>

// The names (not paths) of path's entries, "." and ".." included, into a
// new array of new copies ended by NULL (caller frees each and the array
// through gen_free_hook); answers their number. A missing path or one that
// is not a directory answers 0 and leaves *names NULL.
int32_t gen_list_dir(const char *path, char ***names);

#endif  // OSTRIX_BASE_GENLISTDIR_H
