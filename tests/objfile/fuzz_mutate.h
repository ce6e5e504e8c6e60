// What the fuzz tests of the object-file readers share: the seeded
// mutation, writing one case's file, and the check of the child process
// that ran the cases.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

// One mutation of a seed: bytes, extreme words in the headers, a cut.
inline std::vector<uint8_t> Mutate(const std::vector<uint8_t> &seed, std::mt19937 &rng)
{
    std::vector<uint8_t> m = seed;
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    static const uint32_t kWords[] = {0, 1, 0x7F, 0xFF, 0xFFFF, 0xFF00, 0x7FFFFFFF, 0x80000000,
                                      0xFFFFFFFF, 0xFFFFFFF0, 40, 64, 1000};
    int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits; ++e) {
        switch (pick(4)) {
        case 0:
            m[pick(m.size())] ^= static_cast<uint8_t>(1 + pick(255));
            break;
        case 1: {
            // Header fields and the section table hold the structure.
            size_t region = pick(2) ? 64 : m.size();
            size_t at = pick(region) & ~size_t(1);
            if (pick(3) == 0)
                at = m.size() - 1 - pick(m.size() / 4 + 1);  // section header table
            uint32_t w = kWords[pick(sizeof kWords / sizeof kWords[0])];
            for (int k = 0; k < 4 && at + k < m.size(); ++k)
                m[at + k] = static_cast<uint8_t>(w >> (8 * k));
            break;
        }
        case 2:
            m.resize(1 + pick(m.size()));
            break;
        default:
            m[pick(m.size())] = static_cast<uint8_t>(rng());
            break;
        }
    }
    return m;
}


// The bytes of one case into path; false when the file cannot be written.
inline bool WriteCase(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    return true;
}

// The child that ran the cases must have ended by itself, with status 0.
inline void ExpectCleanChild(pid_t child)
{
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
