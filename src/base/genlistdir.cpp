/*
 * Collects the entry names of one directory into a growing array that stays NULL-terminated after
 * each name, then hands it to the caller.
 */
#include "base/genlistdir.h"

#include <dirent.h>

#include "base/genalloc.h"
#include "base/genstr.h"

int32_t gen_list_dir(const char *path, char ***names)
{
    *names = nullptr;
    DIR *dir = path ? opendir(path) : nullptr;
    if (!dir)
        return 0;
    int32_t count = 0;
    int32_t capacity = 16;
    // The extra slot is for the ending NULL: 16 names fill 17 slots, and a 17th name grows the
    // array to 33.
    char **list = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(capacity) + 1, sizeof(char *)));
    while (const dirent *entry = readdir(dir)) {
        if (count == capacity) {
            capacity *= 2;
            list = static_cast<char **>(gen_realloc_array(list, static_cast<int64_t>(capacity) + 1,
                                                          sizeof(char *)));
        }
        list[count++] = gen_strdup(entry->d_name);
        list[count] = nullptr;
    }
    closedir(dir);
    *names = list;
    return count;
}
