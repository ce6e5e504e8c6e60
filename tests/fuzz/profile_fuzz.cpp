// Fuzz target: profile files: a .pro file read whole (every version's
// header, sections and their buckets, address counters, call and block
// counts, destinations), or a .dbp file merged into a profile read before
// (the input's first byte chooses).
// Seeds: profiles of versions 8, 7 and 3 written by the profile writer, for
// reading and for merging.
#include "fuzz_target.h"

#include <cstring>

#include "coverage/profdata.h"
#include "target/gadr.h"

namespace {

void Reset()
{
    ProfData() = ProfState();
    ProfSettings s;
    const uint16_t one = 1;
    s.swap = *reinterpret_cast<const uint8_t *>(&one) == 1;
    ProfSetSettings(s);
    ProfResetMessages();
}

// A profile of two sections with every kind of count the version has.
std::string Written(uint32_t version)
{
    Reset();
    ProfState &s = ProfData();
    s.head[PH_VERSION] = version;
    s.head[PH_CREATE_TIME] = 11;
    s.head[PH_MODIFY_TIME] = 22;
    s.head[PH_RUN_SECONDS] = 1;
    s.address_size = 32;
    s.stamps[1] = {1000, 2000};
    std::strcpy(s.executable, "prog.elf");
    std::strcpy(s.directory, "/tmp");
    std::strcpy(s.host, "h");
    s.sections = {{0x1000, 0x1020, 2, 2, 0, {0, 4}}, {0x2000, 0x2010, 2, 2, 0, {0, 4}}};
    for (const ProfSection &sec : s.sections) {
        std::vector<uint8_t> b((ProfBucketCount(sec) + 1) * 8);
        for (uint32_t i = 0; i < ProfBucketCount(sec); ++i)
            ProfSetBucket(b, i, i + 1);
        ProfSetBucket(b, ProfBucketCount(sec), ~0ull);
        s.samples.push_back(b);
    }
    if (version >= 3) {
        ProfAcHeader h;
        h.section_count = 1;
        h.word2 = 7;
        std::strcpy(h.name, "counter");
        h.sections = {{0x3000, 0x3008, 4, 4, 0, {0, 4}}};
        s.ac_headers = {h};
        s.ac_header_count = 1;
        s.ac_section_total = 1;
        std::vector<uint8_t> b(3 * 8);
        ProfSetBucket(b, 0, 40);
        ProfSetBucket(b, 1, 41);
        ProfSetBucket(b, 2, ~0ull);
        s.samples.push_back(b);
    }
    s.call_list = {{0x1000, 4}, {0x2000, 6}};
    s.block_list = {{0x1000, 4}, {0x1010, -1}, {0x2000, 6}};
    s.head[PH_MCOUNTS] = 2;
    s.head[PH_BCOUNTS] = 3;
    s.calls = {{0x1004, 0x2000, 3}, {0x1008, 0x2000, 1}};
    if (version >= 8)
        s.destinations = {{0x1008, 1, 2, {{0x2000, 3}, {0x100C, 1}}}, {0x2004, 2, 0, {}}};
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
