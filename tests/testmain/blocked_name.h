// What may stand where the simulator writes a file whose name it makes
// itself, for the tests of its writers: a symbolic link to another file, a
// named pipe or a directory, each with the reason the refusal gives; and a
// second (hard) link of another file, which a writer that replaces its file
// gives a file of its own and one that adds to its file refuses.
#ifndef OSTRIX_TESTS_TESTMAIN_BLOCKED_NAME_H
#define OSTRIX_TESTS_TESTMAIN_BLOCKED_NAME_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace ostrix_test {

struct BlockedName {
    const char *what;  // "link", "pipe", "directory" or "second link"
    const char *why;   // what the refusal says
};

inline constexpr BlockedName kBlockedNames[] = {
    {"link", "Is a symbolic link, not followed"},
    {"pipe", "Is a named pipe, not a regular file"},
    {"directory", "Is a directory"},
};

// Not refused by a writer that replaces its file (the other name keeps its
// bytes); refused with why by one that would update it in place.
inline constexpr BlockedName kSecondLink = {"second link", "Has other links, not written through"};

// Puts what `kind` names at `name`: a link to `target`, a pipe, a
// directory or a second name of `target`. False when the file system
// refused.
inline bool PlaceBlockedName(const BlockedName &kind, const std::string &name,
                             const std::string &target)
{
    if (std::strcmp(kind.what, "link") == 0)
        return symlink(target.c_str(), name.c_str()) == 0;
    if (std::strcmp(kind.what, "second link") == 0)
        return link(target.c_str(), name.c_str()) == 0;
    if (std::strcmp(kind.what, "pipe") == 0)
        return mkfifo(name.c_str(), 0600) == 0;
    return mkdir(name.c_str(), 0700) == 0;
}

} // namespace ostrix_test

#endif  // OSTRIX_TESTS_TESTMAIN_BLOCKED_NAME_H
