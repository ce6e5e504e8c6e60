// Scratch directories that a fixture makes in SetUp. A death test's child
// runs SetUp again, in a process that its statement ends before TearDown,
// so its directory would stay in the temporary directory after every run.
// Each directory is named here when made and forgotten when TearDown
// removes it; what is still named when the process exits goes then.
#ifndef OSTRIX_TESTS_TESTMAIN_SCRATCH_AT_EXIT_H
#define OSTRIX_TESTS_TESTMAIN_SCRATCH_AT_EXIT_H

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ostrix_test {

inline std::vector<std::string> &ScratchDirsLeft()
{
    static std::vector<std::string> dirs;
    static const bool registered = [] {
        // After the list was made, so this runs before the list goes.
        return std::atexit([] {
                   std::error_code ec;
                   for (const std::string &dir : ScratchDirsLeft())
                       std::filesystem::remove_all(dir, ec);
               }) == 0;
    }();
    (void)registered;
    return dirs;
}

inline void RemoveScratchAtExit(const std::string &dir)
{
    ScratchDirsLeft().push_back(dir);
}

inline void ForgetScratch(const std::string &dir)
{
    std::vector<std::string> &dirs = ScratchDirsLeft();
    dirs.erase(std::remove(dirs.begin(), dirs.end(), dir), dirs.end());
}

}  // namespace ostrix_test

#endif  // OSTRIX_TESTS_TESTMAIN_SCRATCH_AT_EXIT_H
