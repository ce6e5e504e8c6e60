// The zone file through which a running broker is found: an attribute
// file "svc" (default zone) or "svc_<zone>" in the temporary directory,
// with the broker's "Port" and "Pid", serialised by its ".lock" file.
//
// The client side reads it only when it is this user's own regular file
// that others cannot write (opened without following links): a file
// planted in a shared temporary directory must not send this program to a
// stranger's broker. Such a file reads as 0 with a warning. The broker-side
// writer, ZoneFile, is part of the library although this program never
// writes a zone file.
//
// Single-threaded; other processes are kept out by the lock file.
#ifndef OSTRIX_SERVICEROUTER_SR_ZONEFILE_H
#define OSTRIX_SERVICEROUTER_SR_ZONEFILE_H

#include <cstdint>

struct gen_lockhandle;

// A new copy of zoneName (for both flag values); null, after the error
// "Non-IDE app attemp to call zoneNameToFileName", for no zone. The
// primary and the secondary name are therefore always one file, and every
// operation below handles that one file.
char *zoneNameToFileName(const char *zoneName, const char *zoneArgument, const char *routerDir,
                         bool primary);
// The file's path for a zone file name (null or empty: the default file).
char *zoneFilePath(const char *zoneFileName);

// The reader's lock: waits up to 20 s, breaks a lock older than 60 s.
struct ZoneFileLock {
    gen_lockhandle *locked = nullptr;
    bool lock(const char *zoneName, const char *zoneArgument, const char *routerDir);
    bool unlock();
};

// The broker's port, or 0 (no file, no "Port" or "Pid", the broker ended,
// or a file that is not safe to trust).
int32_t readZoneFile(const char *zoneName, const char *zoneArgument, const char *routerDir);
void removeZoneFile(const char *zoneName, const char *zoneArgument, const char *routerDir);

// The broker's side: writes the file on construction.
class ZoneFile {
public:
    ZoneFile(int32_t port, const char *zoneName, const char *zoneArgument,
             const char *routerDir);
    ~ZoneFile();
    ZoneFile(const ZoneFile &) = delete;
    ZoneFile &operator=(const ZoneFile &) = delete;
    // Nested: only the first call takes the lock (one attempt).
    bool lock(bool *brokeStaleLock);
    // True while nested locks remain; at the last, whether the release
    // succeeded.
    bool unlock();
    void remove();

private:
    char *name_ = nullptr;
    int32_t lockCount_ = 0;
    gen_lockhandle *lock_ = nullptr;
};

#endif  // OSTRIX_SERVICEROUTER_SR_ZONEFILE_H
