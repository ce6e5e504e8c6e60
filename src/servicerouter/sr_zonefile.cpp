// The service-router zone file (see sr_zonefile.h).
#include "servicerouter/sr_zonefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/gendir.h"
#include "base/genalloc.h"
#include "base/genlock.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "base/gentemp.h"
#include "base/genviewpath.h"
#include "servicerouter/sr_proxy.h"
#include "utility/ut_attribute_file.h"

namespace {

// Publishes and looks up a broker's port through a small attribute file whose path comes from the
// zone name. For a client, ZonePath builds that path, OpenTrusted checks the opened file, and
// readZoneFile returns the port while the recorded process is alive. For a broker, ZoneFile writes
// port and pid on construction and counts nested locks itself. Reading, writing and removing do
// not take the lock, so a caller that needs exclusion locks first and unlocks afterwards;
// sr_zone_file_ops offers these steps separately, with road_lock holding the handle in between.
constexpr const char *kRootName = "Service Router";
// Applies to ZoneFileLock; ZoneFile::lock passes a wait of 0 instead, with the same stale age.
constexpr int32_t kReaderWaitSeconds = 20;
constexpr int32_t kStaleSeconds = 60;

std::string ZonePath(const char *zoneName, const char *zoneArgument, const char *routerDir)
{
    // A null zone reports the error and yields a null file name, which zoneFilePath then turns
    // into the default file's path.
    char *file = zoneNameToFileName(zoneName, zoneArgument, routerDir, true);
    char *path = zoneFilePath(file);
    std::string result = path ? path : "";
    gen_free_hook(file);
    gen_free_hook(path);
    return result;
}

// An open descriptor of path when it is safe to trust, else -1 (a warning
// names the file unless it simply does not exist).
int OpenTrusted(const std::string &path)
{
    // O_NOFOLLOW makes a symbolic link as the last path component fail here, and O_NONBLOCK keeps
    // a pipe without a writer from stalling the open before its type can be checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            gen_warning("Ignoring service router file %s: it cannot be opened safely.\n",
                        path.c_str());
        return -1;
    }
    struct stat st;
    // The check looks at the opened object, not at the path, so replacing the name after the open
    // cannot change what was examined.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & S_IWOTH) != 0) {
        gen_warning("Ignoring service router file %s: not a private file of this user.\n",
                    path.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

char *zoneNameToFileName(const char *zoneName, const char *, const char *, bool)
{
    if (!zoneName) {
        gen_error("Non-IDE app attemp to call zoneNameToFileName");
        return nullptr;
    }
    return gen_strdup(zoneName);
}

char *zoneFilePath(const char *zoneFileName)
{
    const char *dir = gen_tmpdir_hook ? gen_tmpdir_hook("/tmp") : nullptr;
    char *path = gen_path_join(dir ? dir : "/tmp", "svc");
    // With no hook the zone "dev" gives "/tmp/svc_dev", and a null or empty name leaves
    // "/tmp/svc".
    if (zoneFileName && zoneFileName[0]) {
        std::string named = std::string(path) + "_" + zoneFileName;
        gen_free_hook(path);
        path = gen_strdup(named.c_str());
    }
    return path;
}

bool ZoneFileLock::lock(const char *zoneName, const char *zoneArgument, const char *routerDir)
{
    const std::string path = ZonePath(zoneName, zoneArgument, routerDir);
    return gen_lockfile_wait(path.c_str(), &locked, kReaderWaitSeconds, kStaleSeconds) != 0;
}

bool ZoneFileLock::unlock()
{
    // Unlocking without a held lock counts as success, so a repeated call does no harm.
    if (!locked)
        return true;
    const bool ok = gen_unlockfile(locked) != 0;
    locked = nullptr;
    return ok;
}

int32_t readZoneFile(const char *zoneName, const char *zoneArgument, const char *routerDir)
{
    const std::string path = ZonePath(zoneName, zoneArgument, routerDir);
    const int fd = OpenTrusted(path);
    if (fd < 0)
        return 0;
    // Read through the descriptor checked above, not the name again.
    char fdPath[64];
    // This path names the descriptor itself, so fd has to stay open until the read has finished.
    std::snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", fd);
    AttributeFile file(kRootName, nullptr, false);
    const bool read = file.read(fdPath) && !file.hasErrors();
    ::close(fd);
    if (!read)
        return 0;
    const int32_t port = file.getIntOptional("Port", -1);
    if (port == -1)
        return 0;
    const int32_t pid = file.getIntOptional("Pid", -1);
    if (pid == -1)
        return 0;
    // A file left behind by a broker that has ended still holds a port; the pid test turns it into
    // 0.
    return gen_process_alive(pid) ? port : 0;
}

void removeZoneFile(const char *zoneName, const char *zoneArgument, const char *routerDir)
{
    gen_unlink(ZonePath(zoneName, zoneArgument, routerDir).c_str());
}

// ---- The broker's side ----------------------------------------------------------------------

ZoneFile::ZoneFile(int32_t port, const char *zoneName, const char *zoneArgument,
                   const char *routerDir)
    : name_(zoneNameToFileName(zoneName, zoneArgument, routerDir, true))
{
    char *path = zoneFilePath(name_);
    char *dir = gen_path_dirname(path);
    // The directory has to exist before the write below.
    if (dir)
        gen_mkdir_p(dir, 0750);
    gen_free_hook(dir);
    AttributeFile file(kRootName, nullptr, false);
    file.setInt("Port", port);
    file.setInt("Pid", gen_getpid());
    file.write(path);
    gen_free_hook(path);
}

ZoneFile::~ZoneFile()
{
    gen_free_hook(name_);
}

bool ZoneFile::lock(bool *brokeStaleLock)
{
    if (brokeStaleLock)
        *brokeStaleLock = false;
    // The count rises before the attempt, so a failed first lock must put it back to 0; otherwise
    // the next call would report a lock that is not held.
    if (lockCount_++ > 0)
        return true;
    lock_ = nullptr;
    char *path = zoneFilePath(name_);
    uint8_t hard = 0;
    const bool ok = gen_lockfile(path, &lock_, 0, kStaleSeconds, &hard) != 0;
    gen_free_hook(path);
    if (!ok) {
        lock_ = nullptr;
        lockCount_ = 0;
        return false;
    }
    return true;
}

bool ZoneFile::unlock()
{
    // Two locks need two unlocks: the count goes 2, 1, 0 and the handle is released at 0. An extra
    // unlock reaches -1, is reset to 0 and returns true because no handle is left.
    if (--lockCount_ > 0)
        return true;
    lockCount_ = 0;
    if (!lock_)
        return true;
    const bool ok = gen_unlockfile(lock_) != 0;
    lock_ = nullptr;
    return ok;
}

void ZoneFile::remove()
{
    char *path = zoneFilePath(name_);
    gen_unlink(path);
    gen_free_hook(path);
}

// ---- The connect road's operations --------------------------------------------------------------

namespace {

// Shared by RoadLock and RoadUnlock, so the unlock needs no zone and ignores its arguments.
ZoneFileLock road_lock;

bool RoadLock(const char *zone, const char *zoneArgument, const char *dir)
{
    return road_lock.lock(zone, zoneArgument, dir);
}

void RoadUnlock(const char *, const char *, const char *)
{
    road_lock.unlock();
}

}  // namespace

SRZoneFileOps sr_zone_file_ops = {RoadLock, RoadUnlock, readZoneFile, removeZoneFile};
