// POSIX host and user information: see plathost.h.
#include "platform/plathost.h"

#include <mntent.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platfs.h"

namespace {

// "abcdef" into a size of 4 leaves "abc" and still returns 0, so callers are not told of a cut.
int copy_out(const char *text, char *buffer, size_t size)
{
    if (!text || !buffer || size == 0) {
        errno = EINVAL;
        return -1;
    }
    size_t n = strlen(text);
    if (n >= size)
        n = size - 1;
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return 0;
}

}  // namespace

int plat_host_name(char *buffer, size_t size)
{
    // The zeroed array and the byte held back keep the name terminated even if gethostname cuts
    // it.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return -1;
    return copy_out(name, buffer, size);
}

int plat_canonical_host_name(const char *name, char *buffer, size_t size)
{
    if (!name || !*name) {
        errno = EINVAL;
        return -1;
    }
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) {
        // getaddrinfo returns codes of its own rather than errno values, so ENOENT stands for them
        // all.
        errno = ENOENT;
        return -1;
    }
    int result = -1;
    // The name belongs to the result list and must be copied before the list is freed.
    if (found->ai_canonname && *found->ai_canonname)
        result = copy_out(found->ai_canonname, buffer, size);
    freeaddrinfo(found);
    return result;
}

int plat_user_name(char *buffer, size_t size)
{
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit. The entry's strings point into scratch, which must
    // therefore outlive the copy.
    std::vector<char> scratch(suggested > 0 ? (size_t)suggested : 16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    if (getpwuid_r(geteuid(), &entry, scratch.data(), scratch.size(),
                   &found) != 0 ||
        !found || !found->pw_name) {
        return -1;
    }
    return copy_out(found->pw_name, buffer, size);
}

int plat_system_version(char *name, size_t name_size, char *release,
                        size_t release_size)
{
    struct utsname uts;
    if (uname(&uts) != 0)
        return -1;
    // If the release fails to copy afterwards, name has already been filled.
    if (copy_out(uts.sysname, name, name_size) != 0)
        return -1;
    return copy_out(uts.release, release, release_size);
}

int plat_fs_type(const char *path, char *buffer, size_t size)
{
    char full[PATH_MAX + 1];
    uint32_t n = plat_full_path_name(path, full, sizeof full);
    // A result of sizeof full or more means the path did not fit and full was not written.
    if (n == 0 || n >= sizeof full)
        return -1;
    FILE *mounts = setmntent("/proc/self/mounts", "r");
    if (!mounts)
        return -1;
    std::string best_type;
    size_t best_len = 0;
    bool found = false;
    struct mntent entry;
    char scratch[4096];
    while (getmntent_r(mounts, &entry, scratch, sizeof scratch)) {
        const char *dir = entry.mnt_dir;
        size_t len = strlen(dir);
        // A prefix must end at a component: "/home" covers "/home/u" but not "/homes". The root,
        // of length 1, covers every absolute path.
        bool under = strncmp(full, dir, len) == 0 &&
                     (len == 1 || full[len] == '\0' || full[len] == '/');
        // Later mounts over the same point hide earlier ones.
        if (under && (!found || len >= best_len)) {
            // Copied because the next getmntent_r reuses scratch. For "/var/log/x", a mount on
            // "/var/log" (8) beats one on "/var" (4), in whatever order they are listed.
            best_type = entry.mnt_type;
            best_len = len;
            found = true;
        }
    }
    endmntent(mounts);
    if (!found) {
        errno = ENOENT;
        return -1;
    }
    return copy_out(best_type.c_str(), buffer, size);
}

int plat_random_bytes(void *buffer, size_t n)
{
    unsigned char *out = static_cast<unsigned char *>(buffer);
    while (n > 0) {
        // May deliver fewer bytes than asked, so the loop continues with the rest; an interrupted
        // call is repeated.
        ssize_t got = getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        out += got;
        n -= (size_t)got;
    }
    return 0;
}
