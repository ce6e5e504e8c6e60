// A small symbol file written and read through the stream, encoding and
// table layers; then its readers fed with mutated copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "st_files.h"
#include "st_messages.h"
#include "symtab/files/stencode.h"
#include "symtab/files/stlzss.h"
#include "symtab/files/sttable.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One set of values goes into write_file and a second is filled by read_file, so a round trip can
// be compared field by field.
struct Content {
    Bytes names;
    std::vector<uint32_t> words;
    std::vector<uint32_t> index;
    std::string title;
    gadr low, high;
};

Content sample()
{
    Content c;
    // The literal holds 5 + 7 + 12 = 24 bytes with its three written terminators, so 3000 bytes
    // are 125 whole copies of it.
    for (int i = 0; i < 3000; ++i)
        c.names.push_back(static_cast<uint8_t>("main\0helper\0isr_handler\0"[i % 24]));
    for (uint32_t i = 0; i < 500; ++i)
        c.words.push_back(0x08000000u + 4 * i);
    for (uint32_t i = 0; i < 40; ++i)
        c.index.push_back(i * 3);
    c.title = "firmware.elf";
    c.low = {0x08000000, 0};
    c.high = {0x0800FFFF, 0};
    return c;
}

// Lays the items down in a fixed order that read_file has to follow: version, title, address
// range, directory, payloads. A reader must be given the same wide value. Once ok is false the
// remaining table steps are skipped, but gf_close still runs.
bool write_file(const std::string &path, const Content &c, uint32_t encoding, int32_t wide)
{
    GFile gf;
    if (gf_open_write(&gf, nullptr, path.c_str(), 3, encoding, 2, 0, 1) == nullptr)
        return false;
    STTable t[3] = {};
    // max counts elements, not bytes: the words give 500 although they fill 2000 bytes.
    t[0].max = static_cast<int32_t>(c.names.size());
    t[1].max = static_cast<int32_t>(c.words.size());
    // read_file looks for this 7 and 2 again, which shows that directory fields besides the count
    // survive.
    t[1].second_count = 7;
    t[1].tag_a = 2;
    t[2].max = static_cast<int32_t>(c.index.size());
    gf_write_u32(&gf, 41);  // the file's own format version
    gf_write_string(&gf, c.title.c_str());
    gf_write_gadr_range(&gf, c.low, c.high);
    // Payload offsets are known only after the payloads are out. The directory is therefore
    // written first, dir keeps its place, and STTable_WriteOffsets completes it last.
    int64_t dir = 0;
    bool ok = STTable_WriteDirectory(&gf, t, 3, &dir, wide) == 0;
    uint32_t n0 = static_cast<uint32_t>(c.names.size()), n1 = static_cast<uint32_t>(c.words.size()),
             n2 = static_cast<uint32_t>(c.index.size());
    // The IO calls serve both directions, the last argument being 1 to write and 0 to read, so
    // they want non-const storage even here.
    void *s0 = const_cast<uint8_t *>(c.names.data());
    void *s1 = const_cast<uint32_t *>(c.words.data());
    void *s2 = const_cast<uint32_t *>(c.index.data());
    ok = ok && STTable_PackedIO(&gf, &t[0], &n0, &s0, 1, 1) == 0;
    ok = ok && STTable_U32ArrayIO(&gf, &t[1], &n1, &s1, 1, 1) == 0;
    ok = ok && STTable_U32ArrayIO(&gf, &t[2], &n2, &s2, 0, 1) == 0;
    ok = ok && STTable_WriteOffsets(&gf, t, 3, dir, wide) == 0;
    gf_close(&gf);
    // The results of the plain gf_write calls are not looked at above; a failure there can show
    // only through gf_error.
    return ok && !gf_error(&gf);
}

// Reads what write_file wrote; false on any failure, never a crash.
bool read_file(FILE *f, int32_t wide, Content &out)
{
    GFile gf;
    if (gf_open_read(&gf, f, "sample.dnm") == nullptr)
        return false;
    // A wrong version merely clears ok. Title and range are read all the same, so damaged files
    // reach those readers too.
    bool ok = gf_read_u32(&gf) == 41;
    char *title = gf_read_string(&gf);
    out.title = title != nullptr ? title : "";
    // The string's buffer belongs to the caller, and out.title has its own copy by now.
    gen_free_hook(title);
    gf_read_gadr_range(&gf, out.low, out.high);
    STTable t[3] = {};
    ok = ok && STTable_ReadOffsets(&gf, t, 3, 3, wide) == 0;
    // Starting from zero lets the loop at the end pass all three tables to STTable_Free, even if a
    // failure came before they were allocated.
    uint32_t count[3] = {};
    void *storage[3] = {};
    if (ok) {
        // Allocation needs the directory read above and must come before the IO calls that fill
        // the buffers. The element size is 1 for names and 4 for words.
        ok = STTable_AllocForRead(&t[0], &count[0], &storage[0], 1, &gf, ST_TABLE_STORED_PACKED) == 0 &&
             STTable_AllocForRead(&t[1], &count[1], &storage[1], 4, &gf, ST_TABLE_STORED_U32) == 0;
        t[2].flags |= ST_TABLE_INLINE;
        ok = ok && STTable_AllocForRead(&t[2], &count[2], &storage[2], 4, &gf, ST_TABLE_STORED_U32) == 0;
    }
    ok = ok && STTable_PackedIO(&gf, &t[0], &count[0], &storage[0], 1, 0) == 0;
    ok = ok && STTable_U32ArrayIO(&gf, &t[1], &count[1], &storage[1], 1, 0) == 0;
    ok = ok && STTable_U32ArrayIO(&gf, &t[2], &count[2], &storage[2], 0, 0) == 0;
    if (ok) {
        auto *b = static_cast<uint8_t *>(storage[0]);
        auto *w = static_cast<uint32_t *>(storage[1]);
        auto *x = static_cast<uint32_t *>(storage[2]);
        // Copy now, because the buffers are released below.
        out.names.assign(b, b + count[0]);
        out.words.assign(w, w + count[1]);
        out.index.assign(x, x + count[2]);
        ok = t[1].second_count == 7 && t[1].tag_a == 2;
    }
    for (int i = 0; i < 3; ++i)
        STTable_Free(&t[i], &count[i], &storage[i]);
    // f stays open; it belongs to the caller, who closes it after read_file returns.
    gf_close(&gf);
    return ok && !gf_error(&gf);
}

Bytes file_contents(const std::string &path)
{
    Bytes b;
    FILE *f = fopen(path.c_str(), "rb");
    // An int keeps EOF apart from a data byte of 0xFF, which would otherwise end the loop early.
    int c;
    while ((c = getc(f)) != EOF)
        b.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return b;
}

TEST(SymbolFile, WrittenAndReadBackInEveryForm)
{
    const Content c = sample();
    for (uint32_t encoding : {0u, 1u}) {
        for (int32_t wide : {0, 1}) {
            std::string path = testing::TempDir() + "sample_" + std::to_string(encoding) + std::to_string(wide);
            ASSERT_TRUE(write_file(path, c, encoding, wide));
            FILE *f = fopen(path.c_str(), "rb");
            Content back;
            EXPECT_TRUE(read_file(f, wide, back)) << encoding << wide;
            fclose(f);
            EXPECT_EQ(back.names, c.names);
            EXPECT_EQ(back.words, c.words);
            EXPECT_EQ(back.index, c.index);
            EXPECT_EQ(back.title, c.title);
            EXPECT_EQ(back.high.lo, c.high.lo);
            remove(path.c_str());
        }
    }
}

TEST(SymbolFile, MutatedFilesNeverCrashTheReaders)
{
    StMessages quiet;
    const Content c = sample();
    // The fixed seed makes every run apply the same edits, so a failing round can be repeated. The
    // generator runs on across the four combinations, which therefore get different edits.
    std::mt19937 rng(4949);
    for (uint32_t encoding : {0u, 1u}) {
        for (int32_t wide : {0, 1}) {
            std::string path = testing::TempDir() + "fuzz_base";
            ASSERT_TRUE(write_file(path, c, encoding, wide));
            const Bytes good = file_contents(path);
            remove(path.c_str());
            int accepted = 0;
            for (int round = 0; round < 400; ++round) {
                Bytes b = good;
                int edits = 1 + static_cast<int>(rng() % 4);
                for (int e = 0; e < edits; ++e) {
                    size_t at = rng() % b.size();
                    switch (rng() % 4) {
                    case 0: b[at] = static_cast<uint8_t>(rng()); break;
                    case 1: b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
                    // Keeping at + 1 bytes leaves at least one, so the next edit's rng() %
                    // b.size() never divides by zero.
                    case 2: b.resize(at + 1); break;
                    default: b[at] = 0xFF; break;
                    }
                }
                FILE *f = st_stream_of(b);
                Content back;
                accepted += read_file(f, wide, back) ? 1 : 0;
                fclose(f);
            }
            // Some damaged copies may pass, since read_file does not compare payloads with the
            // sample. The test asks only that not all 400 do.
            EXPECT_LT(accepted, 400);
        }
    }
}

TEST(SymbolFile, EncodingAndPackedReadersOnRandomBytes)
{
    StMessages quiet;
    std::mt19937 rng(149);
    for (int round = 0; round < 300; ++round) {
        // A valid 20-byte header whose encoding alternates and whose address size and block byte
        // vary with round % 3. Round 4, for example, has encoding 0, size 4 and block byte 1.
        Bytes b = {0x7F, 'Q', 'V', 'X', 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, static_cast<uint8_t>(round & 1),
                   static_cast<uint8_t>(round % 3 == 0 ? 8 : 4), 0, static_cast<uint8_t>(round % 3), 0};
        size_t extra = rng() % 64;
        for (size_t i = 0; i < extra; ++i)
            b.push_back(static_cast<uint8_t>(rng()));
        FILE *f = st_stream_of(b);
        GFile gf;
        ASSERT_NE(gf_open_read(&gf, f, nullptr), nullptr);
        // At most 63 bytes follow the header, so these twelve reads often run past the end. Their
        // values are ignored.
        for (int k = 0; k < 12; ++k) {
            gadr a{0, 0}, e{0, 0};
            int32_t x, y, z;
            uint32_t arr[3];
            switch (rng() % 7) {
            case 0: gen_free_hook(gf_read_string(&gf)); break;
            case 1: gf_read_varint_i64(&gf); break;
            case 2: gf_read_index_triple(&gf, &x, &y, &z); break;
            case 3: gf_read_gadr_range(&gf, a, e); break;
            case 4: gf_read_u32_array(&gf, arr, 3); break;
            case 5: gf_read_varint_u64(&gf); break;
            default: gf_read_gadr(&gf, a); break;
            }
        }
        gf_close(&gf);
        fclose(f);

        Bytes packed(rng() % 200);
        for (uint8_t &p : packed)
            p = static_cast<uint8_t>(rng());
        Bytes out(300);
        int32_t n = ST_LzssDecompress(packed.data(), static_cast<int32_t>(packed.size()), out.data(),
                                      static_cast<int32_t>(out.size()), nullptr);
        // Only the upper bound matters here: the result must not exceed the 300 bytes of out.
        EXPECT_LE(n, 300);
    }
}

}  // namespace
