// The profile library's state filled for the profile tests and the profile
// fuzz target: a fresh state, and what the writer writes for a version.
#pragma once

#include <cstring>
#include <vector>

#include "coverage/profdata.h"

// Fresh library state and settings, with swapping for this host.
inline void ProfFreshState()
{
    ProfData() = ProfState();
    ProfSettings s;
    const uint16_t one = 1;
    s.swap = *reinterpret_cast<const uint8_t *>(&one) == 1;
    ProfSetSettings(s);
    ProfResetMessages();
}

// A version-8 state: stamps, two sampling sections, an address-counter
// header with one section, counts, tuples and block destinations.
inline void FillState(uint32_t version)
{
    ProfState &s = ProfData();
    s.head[PH_VERSION] = version;
    s.head[PH_CREATE_TIME] = 11;
    s.head[PH_MODIFY_TIME] = 22;
    s.head[PH_RUN_SECONDS] = 1;
    s.head[PH_RUN_FRACTION] = 0x80000000u;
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
}
