// Helpers for tests that look at the bytes of a stdio stream.
#ifndef OSTRIX_TESTS_SYMTAB_ST_FILES_H
#define OSTRIX_TESTS_SYMTAB_ST_FILES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

// Every byte of the stream; its position is kept.
inline std::vector<uint8_t> st_stream_bytes(FILE *f)
{
    fflush(f);
    long here = ftell(f);
    fseek(f, 0, SEEK_END);
    std::vector<uint8_t> b(static_cast<size_t>(ftell(f)));
    fseek(f, 0, SEEK_SET);
    if (!b.empty()) {
        EXPECT_EQ(fread(b.data(), 1, b.size(), f), b.size());
    }
    fseek(f, here, SEEK_SET);
    return b;
}

// A temporary stream holding the bytes, positioned at its start.
inline FILE *st_stream_of(const std::vector<uint8_t> &b)
{
    FILE *f = tmpfile();
    if (!b.empty())
        fwrite(b.data(), 1, b.size(), f);
    fseek(f, 0, SEEK_SET);
    return f;
}

#endif  // OSTRIX_TESTS_SYMTAB_ST_FILES_H
