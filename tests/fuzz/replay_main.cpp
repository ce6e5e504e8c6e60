// The main of a fuzz target built without libFuzzer: every seed the target
// writes, then every file named on the command line and every file of the
// folders named there (its saved crash inputs), through
// LLVMFuzzerTestOneInput once each. A fault
// shows as a sanitizer report or a crash of this process; the run prints
// how many inputs it fed.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

void Feed(const std::string &bytes)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char **argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    int seeds = 0, files = 0;
    for (const std::string &seed : FuzzSeeds()) {
        Feed(seed);
        ++seeds;
    }
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (std::filesystem::is_regular_file(argv[i], error)) {
            Feed(fuzz::ReadAll(argv[i]));
            ++files;
            continue;
        }
        if (!std::filesystem::is_directory(argv[i], error))
            continue;  // a target without saved inputs has no folder
        std::vector<std::string> paths;
        for (const auto &entry : std::filesystem::directory_iterator(argv[i]))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.' &&
                entry.path().filename() != "README")
                paths.push_back(entry.path().string());
        std::sort(paths.begin(), paths.end());
        for (const std::string &path : paths) {
            std::printf("%s\n", path.c_str());
            std::fflush(stdout);
            Feed(fuzz::ReadAll(path));
            ++files;
        }
    }
    std::printf("%d seeds and %d saved inputs replayed\n", seeds, files);
    return 0;
}
