// What may stand where the simulator writes a file whose name it makes
// itself, for the tests of its writers: a symbolic link to another file, a
// named pipe or a directory, each with the reason the refusal gives; and a
// second (hard) link of another file, which a writer that replaces its file
// gives a file of its own and one that adds to its file refuses.
#ifndef OSTRIX_TESTS_TESTMAIN_BLOCKED_NAME_H
#define OSTRIX_TESTS_TESTMAIN_BLOCKED_NAME_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace ostrix_test {

// What a test puts at a name before a writer opens it.
enum class Placed {
    Nothing,
    Regular,       // a file of its own holding "earlier"
    Link,          // a symbolic link to the target
    DanglingLink,  // a symbolic link to the name with ".none" added, which does not exist
    SecondLink,    // a second (hard) link of the target
    Pipe,          // a named pipe nobody reads
    ReadPipe,      // a named pipe that is open for reading
    Directory,
};

// Puts what `placed` says at `name`; for ReadPipe, *reader is the read end
// (the caller closes it). False when the file system refused.
inline bool Place(Placed placed, const std::string &name, const std::string &target, int *reader = nullptr)
{
    switch (placed) {
    case Placed::Nothing: return true;
    case Placed::Regular: return static_cast<bool>(std::ofstream(name) << "earlier");
    case Placed::Link: return symlink(target.c_str(), name.c_str()) == 0;
    case Placed::DanglingLink: return symlink((name + ".none").c_str(), name.c_str()) == 0;
    case Placed::SecondLink: return link(target.c_str(), name.c_str()) == 0;
    case Placed::Pipe: return mkfifo(name.c_str(), 0600) == 0;
    case Placed::ReadPipe:
        if (!reader || mkfifo(name.c_str(), 0600) != 0)
            return false;
        *reader = open(name.c_str(), O_RDONLY | O_NONBLOCK);
        return *reader >= 0;
    case Placed::Directory: return mkdir(name.c_str(), 0700) == 0;
    }
    return false;
}

struct BlockedName {
    const char *what;  // "link", "pipe", "directory" or "second link"
    Placed placed;
    const char *why;   // what the refusal says
    // By a writer that writes its file anew: the name gets a file of its
    // own, the other name keeps its bytes, and nothing is said.
    bool replaced;
};

inline constexpr BlockedName kBlockedNames[] = {
    {"link", Placed::Link, "Is a symbolic link, not followed", false},
    {"pipe", Placed::Pipe, "Is a named pipe, not a regular file", false},
    {"directory", Placed::Directory, "Is a directory", false},
};

// Refused with why only by a writer that would update its file in place.
inline constexpr BlockedName kSecondLink = {"second link", Placed::SecondLink,
                                            "Has other links, not written through", true};

// Each of them: what a writer of a file of its own may meet at its name.
inline constexpr BlockedName kNamesInTheWay[] = {kBlockedNames[0], kBlockedNames[1], kBlockedNames[2],
                                                 kSecondLink};

} // namespace ostrix_test

#endif  // OSTRIX_TESTS_TESTMAIN_BLOCKED_NAME_H
