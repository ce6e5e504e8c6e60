// Fuzz target: profile files: a .pro file read whole (every version's
// header, sections and their buckets, address counters, call and block
// counts, destinations), or a .dbp file merged into a profile read before
// (the input's first byte chooses).
// Seeds: profiles of versions 8, 7 and 3 written by the profile writer, for
// reading and for merging.
#include "fuzz_target.h"

#include <cstring>

#include "coverage/prof_state.h"
#include "coverage/profdata.h"
#include "target/records/gadr.h"

namespace {

void Reset()
{
    ProfFreshState();
}

// A profile of two sections with every kind of count the version has.
std::string Written(uint32_t version)
{
    Reset();
    FillState(version);
    const std::string path = fuzz::ScratchDir() + "/written.pro";
    ProfSetProFileName(path.c_str());
    WriteProfileData();
    return fuzz::ReadAll(path);
}

// The profile a .dbp input is merged into.
const std::string &Base()
{
    static const std::string path = [] {
        const std::string bytes = Written(8);
        const std::string p = fuzz::ScratchDir() + "/base.pro";
        if (FILE *f = std::fopen(p.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return p;
    }();
    return path;
}

void Read(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    const uint32_t mode = gadr_set_mode(GADR_MODE_32BIT);
    const std::string &base = Base();
    Reset();
    const std::string &path = fuzz::InputFile(data + 1, size - 1, ".pro");
    if (data[0] % 2 == 0) {
        ProfSetProFileName(path.c_str());
        ReadProfileData(data[0] % 4 == 2);
    } else {
        ProfSetProFileName(base.c_str());
        if (ReadProfileData(0)) {
            ProfSetDbpFileName(path.c_str());
            MergeDbpFile();
        }
    }
    Reset();
    gadr_set_mode(mode);
}

}  // namespace

std::vector<std::string> FuzzSeeds()
{
    const uint32_t mode = gadr_set_mode(GADR_MODE_32BIT);
    std::vector<std::string> out = {std::string(1, '\0') + Written(8),
                                    std::string(1, '\0') + Written(7), "\x02" + Written(3),
                                    "\x01" + Written(8)};
    gadr_set_mode(mode);
    Reset();
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    fuzz::RunGuarded(data, size, Read);
    return 0;
}
