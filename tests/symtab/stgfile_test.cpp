// Container header, positioning, fill bytes and value encodings of GFile.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "st_files.h"
#include "st_messages.h"
#include "symtab/files/stencode.h"
#include "symtab/files/stgfile.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the 20 header bytes. Version, file kind 3 and encoding 1 are big-endian words at offsets
// 4, 8 and 12; offset 16 holds 4, which reads back as address mode 2. Tests patch single bytes by
// offset: 15 for the encoding, 17 for descriptors, 18 for the block byte.
Bytes header(uint8_t version, uint8_t descriptors, uint8_t block, uint8_t trailing = 0)
{
    return {0x7F, 'Q', 'V', 'X', 0, 0, 0, version, 0, 0, 0, 3, 0, 0, 0, 1, 4, descriptors, block, trailing};
}

TEST(GFileHeader, WritesGoldenBytesAndWarnsForDescriptors)
{
    StMessages msgs;
    FILE *f = tmpfile();
    GFile gf;
    // A caller's GFile is used in place and returned. The last argument, 1, asks for block mode
    // and appears in the header as block byte 2.
    ASSERT_EQ(gf_open_write(&gf, f, nullptr, 3, 1, 2, 0, 1), &gf);
    EXPECT_EQ(st_stream_bytes(f), header(1, 0, 2));
    EXPECT_EQ(msgs.size(), 0u);
    gf_close(&gf);

    FILE *g = tmpfile();
    // Asking for descriptors does not stop the open: it warns, and byte 17 is still written as 0.
    ASSERT_NE(gf_open_write(&gf, g, nullptr, 3, 1, 2, 1, 1), nullptr);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs.last_level(), GEN_MSG_WARNING);
    EXPECT_EQ(msgs.last(), "GFile desciptors not supported");
    EXPECT_EQ(st_stream_bytes(g)[17], 0);
    gf_close(&gf);
    // gf_close leaves a stream that was passed in open, so the test closes it itself.
    fclose(f);
    fclose(g);
}

// Versions 0 and 1 open, version 2 does not, and neither does an empty stream or a nonzero last
// byte. These refusals are silent, while the descriptor byte at the end is refused with an error
// message.
TEST(GFileHeader, ReadingAcceptsAndRefuses)
{
    struct Case {
        Bytes bytes;
        bool opens;
        // Both fields derive from the block byte: 0 gives 0/0, 1 gives 1/0 and 2 gives 1/1.
        uint8_t block_mode, host_order;
    } cases[] = {
        {{}, false, 0, 0},
        {header(2, 0, 0), false, 0, 0},
        {header(0, 0, 0), true, 0, 0},
        {header(1, 0, 1), true, 1, 0},
        {header(1, 0, 2), true, 1, 1},
        {header(1, 0, 0, 1), false, 0, 0},
    };
    for (const Case &c : cases) {
        StMessages msgs;
        FILE *f = st_stream_of(c.bytes);
        GFile gf;
        GFile *r = gf_open_read(&gf, f, nullptr);
        EXPECT_EQ(r != nullptr, c.opens);
        if (r != nullptr) {
            EXPECT_EQ(gf.block_mode, c.block_mode);
            EXPECT_EQ(gf.host_order_blocks, c.host_order);
            EXPECT_EQ(gf.encoding, 1u);
            EXPECT_EQ(gf.address_mode, 2u);
            EXPECT_EQ(gf.file_kind, 3u);
            gf_close(&gf);
        }
        EXPECT_EQ(msgs.size(), 0u);
        fclose(f);
    }
    StMessages msgs;
    FILE *f = st_stream_of(header(1, 1, 0));
    EXPECT_EQ(gf_open_read(nullptr, f, nullptr), nullptr);
    EXPECT_EQ(msgs.last(), "GFile desciptors not supported");
    EXPECT_EQ(msgs.last_level(), GEN_MSG_ERROR);
    fclose(f);
}

// The container starts wherever the stream stands when it is opened, here behind 1000 foreign
// bytes. Positions given to and returned by GFile calls count from that start.
TEST(GFileHeader, EmbeddedFilePositionsRelativeToItsStart)
{
    FILE *f = tmpfile();
    for (int i = 0; i < 1000; ++i)
        putc('x', f);
    GFile *w = gf_open_write(nullptr, f, "inner", 1, 0, 2, 0, 0);
    ASSERT_NE(w, nullptr);
    gf_write_u32(w, 0xDEADBEEF);
    gf_close(w);
    // Reading must begin at the inner header. C also demands a positioning call between writing to
    // a stream and reading from it.
    fseek(f, 1000, SEEK_SET);
    GFile gf;
    ASSERT_NE(gf_open_read(&gf, f, "inner"), nullptr);
    int64_t pos = 0;
    // The 20 header bytes are consumed by the open; the stream itself stands at 1020.
    EXPECT_EQ(gf_tell(&gf, &pos), 20);
    EXPECT_EQ(gf_read_u32(&gf), 0xDEADBEEFu);
    // Seeking to 0 lands on stream offset 1000, where the inner header's first byte is.
    EXPECT_EQ(gf_seek(&gf, 0), 0);
    EXPECT_EQ(getc(f), 0x7F);
    gf_close(&gf);
    // The caller's stream is still open.
    EXPECT_EQ(fseek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(getc(f), 'x');
    EXPECT_FALSE(gf_error(&gf));
    fclose(f);
}

TEST(GFileHeader, OpenByNameAndFailingSeekReportedOnce)
{
    StMessages msgs;
    std::string path = testing::TempDir() + "gfile_named.bin";
    // With no GFile and no stream given, the call supplies the object and opens the file by its
    // name.
    GFile *w = gf_open_write(nullptr, nullptr, path.c_str(), 1, 0, 2, 0, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(gf_close(w), 1);
    GFile gf;
    ASSERT_NE(gf_open_read(&gf, nullptr, path.c_str()), nullptr);
    // Both targets lie before the start of the file, so both seeks fail, but only the first
    // produces a message.
    EXPECT_EQ(gf_seek(&gf, -100), -1);
    EXPECT_EQ(gf_seek(&gf, -200), -1);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs.last_level(), GEN_MSG_ERROR + GEN_MSG_ERRNO);
    EXPECT_EQ(msgs.last(), "Error while processing \"" + path + "\"");
    gf_close(&gf);
    EXPECT_EQ(gf_open_read(nullptr, nullptr, (path + ".missing").c_str()), nullptr);
    remove(path.c_str());
}

// Fill runs up to the next multiple of 4, and each byte is 0xAA plus the number of fill bytes
// left, itself included. From 21 three are needed: 0xAD, 0xAC, 0xAB. At 24 nothing is written.
TEST(GFileFill, FillBytesByPosition)
{
    struct Case {
        int pos;
        Bytes fill;
    } cases[] = {{21, {0xAD, 0xAC, 0xAB}}, {23, {0xAB}}, {24, {}}};
    for (const Case &c : cases) {
        FILE *f = tmpfile();
        GFile gf;
        ASSERT_NE(gf_open_write(&gf, f, nullptr, 1, 0, 2, 0, 1), nullptr);
        // Writing starts at 20, right after the header, so zeros move the position up to c.pos.
        for (int i = 20; i < c.pos; ++i)
            gf_write_u8(&gf, 0);
        gf_write_fill(&gf, 4);
        Bytes all = st_stream_bytes(f);
        EXPECT_EQ(Bytes(all.begin() + c.pos, all.end()), c.fill) << c.pos;
        gf_close(&gf);
        // Checking the same bytes passes; a changed one raises the fill error.
        fseek(f, c.pos, SEEK_SET);
        // gf was closed above, so the stream is attached again by hand. The base is 0 because this
        // container begins at the start of the stream.
        gf.stream = f;
        gf.base_offset = 0;
        gf_check_fill(&gf, 4);
        EXPECT_FALSE(gf.fill_error);
        fclose(f);
    }
    StMessages msgs;
    FILE *f = st_stream_of({0, 0, 0xAC, 0xAC});
    // A zeroed GFile carries no file name, which is why the message says UNKNOWN.
    GFile gf{};
    gf.stream = f;
    // From 1 the bytes should be 0xAD, 0xAC, 0xAB but are 0, 0xAC, 0xAC. Two of them differ, yet a
    // single message is expected.
    fseek(f, 1, SEEK_SET);
    gf_check_fill(&gf, 4);
    EXPECT_TRUE(gf.fill_error);
    EXPECT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs.last(), "Error while processing \"UNKNOWN\"");
    fclose(f);
}

// One value of each kind, written in both modes.
struct EncCase {
    const char *what;
    void (*write)(GFile *);
    // Bytes for encoding 1: seven bits at a time, lowest first, with 0x80 set while more follow.
    // 300 gives 0x2C + 0x80 = 0xAC, then 2. In signed values bit 6 of the last byte is the sign,
    // so 63 fits in one byte while 64 needs 0xC0, 0x00.
    Bytes compressed;
    // Bytes for encoding 0: full width, high byte first, so 300 becomes 0, 0, 1, 0x2C.
    Bytes fixed;
    bool (*check)(GFile *);
};

// The lambdas capture nothing, so they convert to the function pointers in EncCase.
#define W(...) [](GFile *g) { __VA_ARGS__; }
// The body is a single return expression, so checks that need local variables call an inner lambda
// on g. The variadic form keeps the commas in their declarations from splitting the macro
// argument.
#define R(...) [](GFile *g) { return (__VA_ARGS__); }

// When compressed, an index is stored plus one, so -1 becomes 0. Later members of a pair or triple
// are signed differences from the one before: 1, 3, 2 gives 2, 2, -1. A string's count includes
// its terminator, 4 for "abc", which leaves 0 to mean no string. Plain u16 and u64 writes look the
// same in both encodings.
const EncCase kEncCases[] = {
    {"u 0", W(gf_write_varint_u32(g, 0)), {0x00}, {0, 0, 0, 0}, R(gf_read_varint_u32(g) == 0)},
    {"u 127", W(gf_write_varint_u32(g, 127)), {0x7F}, {0, 0, 0, 0x7F}, R(gf_read_varint_u32(g) == 127)},
    {"u 128", W(gf_write_varint_u32(g, 128)), {0x80, 0x01}, {0, 0, 0, 0x80}, R(gf_read_varint_u32(g) == 128)},
    {"u 300", W(gf_write_varint_u32(g, 300)), {0xAC, 0x02}, {0, 0, 1, 0x2C}, R(gf_read_varint_u32(g) == 300)},
    {"u max", W(gf_write_varint_u32(g, 0xFFFFFFFF)), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, {0xFF, 0xFF, 0xFF, 0xFF},
     R(gf_read_varint_u32(g) == 0xFFFFFFFF)},
    {"s 0", W(gf_write_varint_i32(g, 0)), {0x00}, {0, 0, 0, 0}, R(gf_read_varint_i32(g) == 0)},
    {"s -1", W(gf_write_varint_i32(g, -1)), {0x7F}, {0xFF, 0xFF, 0xFF, 0xFF}, R(gf_read_varint_i32(g) == -1)},
    {"s 63", W(gf_write_varint_i32(g, 63)), {0x3F}, {0, 0, 0, 63}, R(gf_read_varint_i32(g) == 63)},
    {"s 64", W(gf_write_varint_i32(g, 64)), {0xC0, 0x00}, {0, 0, 0, 64}, R(gf_read_varint_i32(g) == 64)},
    {"s -64", W(gf_write_varint_i32(g, -64)), {0x40}, {0xFF, 0xFF, 0xFF, 0xC0}, R(gf_read_varint_i32(g) == -64)},
    {"s -65", W(gf_write_varint_i32(g, -65)), {0xBF, 0x7F}, {0xFF, 0xFF, 0xFF, 0xBF}, R(gf_read_varint_i32(g) == -65)},
    {"s min", W(gf_write_varint_i32(g, INT32_MIN)), {0x80, 0x80, 0x80, 0x80, 0x78}, {0x80, 0, 0, 0},
     R(gf_read_varint_i32(g) == INT32_MIN)},
    {"s64 min", W(gf_write_varint_i64(g, INT64_MIN)), {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F},
     {0x80, 0, 0, 0, 0, 0, 0, 0}, R(gf_read_varint_i64(g) == INT64_MIN)},
    {"u64", W(gf_write_varint_u64(g, 1ull << 35)), {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, {0, 0, 0, 8, 0, 0, 0, 0},
     R(gf_read_varint_u64(g) == 1ull << 35)},
    {"index -1", W(gf_write_index(g, -1)), {0x00}, {0xFF, 0xFF, 0xFF, 0xFF}, R(gf_read_index(g) == -1)},
    {"index 0", W(gf_write_index(g, 0)), {0x01}, {0, 0, 0, 0}, R(gf_read_index(g) == 0)},
    {"pair", W(gf_write_index_pair(g, 7, 5)), {0x08, 0x7E}, {0, 0, 0, 7, 0, 0, 0, 5},
     R([](GFile *h) { int32_t a, b; gf_read_index_pair(h, &a, &b); return a == 7 && b == 5; }(g))},
    {"triple", W(gf_write_index_triple(g, 1, 3, 2)), {0x02, 0x02, 0x7F}, {0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 2},
     R([](GFile *h) { int32_t a, b, c; gf_read_index_triple(h, &a, &b, &c); return a == 1 && b == 3 && c == 2; }(g))},
    {"string", W(gf_write_string(g, "abc")), {0x04, 'a', 'b', 'c', 0}, {0, 0, 0, 4, 'a', 'b', 'c', 0},
     R([](GFile *h) { char *s = gf_read_string(h); bool ok = s && std::string(s) == "abc"; gen_free_hook(s); return ok; }(g))},
    {"no string", W(gf_write_string(g, nullptr)), {0x00}, {0, 0, 0, 0}, R(gf_read_string(g) == nullptr)},
    {"u16", W(gf_write_u16(g, 0x1234)), {0x12, 0x34}, {0x12, 0x34}, R(gf_read_u16(g) == 0x1234)},
    {"u64 fixed", W(gf_write_u64(g, 0x0102030405060708ull)), {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8},
     R(gf_read_u64(g) == 0x0102030405060708ull)},
};
#undef W
#undef R

// Returns only what write produced, with the 20 header bytes cut off. EXPECT is used since ASSERT
// cannot appear in a function that returns a value.
Bytes written(uint32_t encoding, uint32_t mode, void (*write)(GFile *))
{
    FILE *f = tmpfile();
    GFile gf;
    EXPECT_NE(gf_open_write(&gf, f, nullptr, 1, encoding, mode, 0, 0), nullptr);
    write(&gf);
    gf_close(&gf);
    Bytes all = st_stream_bytes(f);
    fclose(f);
    return Bytes(all.begin() + 20, all.end());
}

// check is a template parameter because callers pass lambdas with captures, which do not convert
// to a function pointer. A failed ASSERT leaves only this function, and the calling test goes on.
template <typename Check>
void read_back(uint32_t encoding, uint32_t mode, void (*write)(GFile *), Check check)
{
    FILE *f = tmpfile();
    GFile gf;
    ASSERT_NE(gf_open_write(&gf, f, nullptr, 1, encoding, mode, 0, 0), nullptr);
    write(&gf);
    gf_close(&gf);
    // The reader takes the stream's current position as the container's start, so it must be back
    // at 0.
    fseek(f, 0, SEEK_SET);
    ASSERT_NE(gf_open_read(&gf, f, nullptr), nullptr);
    check(&gf);
    gf_close(&gf);
    fclose(f);
}

// The bytes are compared as well as the round trip, because a writer and reader that share the
// same mistake would still agree with each other.
TEST(GFileEncoding, GoldenBytesAndRoundTripsInBothModes)
{
    for (const EncCase &c : kEncCases) {
        EXPECT_EQ(written(1, 2, c.write), c.compressed) << c.what;
        EXPECT_EQ(written(0, 2, c.write), c.fixed) << c.what;
        for (uint32_t enc : {0u, 1u})
            read_back(enc, 2, c.write, [&](GFile *g) { EXPECT_TRUE(c.check(g)) << c.what << " mode " << enc; });
    }
}

TEST(GFileEncoding, ReadsPastTheEnd)
{
    FILE *f = st_stream_of(header(1, 0, 0));
    GFile gf;
    ASSERT_NE(gf_open_read(&gf, f, nullptr), nullptr);
    // Past the end, fixed-width reads give all ones, while the varint reads give 0.
    EXPECT_EQ(gf_read_u32(&gf), 0xFFFFFFFFu);
    EXPECT_EQ(gf_read_u8(&gf), 0xFF);
    EXPECT_EQ(gf_read_varint_u32(&gf), 0u);
    EXPECT_EQ(gf_read_varint_i64(&gf), 0);
    gf_close(&gf);
    fclose(f);
}

TEST(GFileEncoding, StringsFromDamagedFiles)
{
    StMessages msgs;
    // A count far beyond the file's end reads as none, allocating nothing big.
    Bytes huge = header(0, 0, 0);
    huge[15] = 0;  // fixed mode
    huge.insert(huge.end(), {0x7F, 0xFF, 0xFF, 0xF0, 'a'});
    FILE *f = st_stream_of(huge);
    GFile gf;
    ASSERT_NE(gf_open_read(&gf, f, nullptr), nullptr);
    EXPECT_EQ(gf_read_string(&gf), nullptr);
    // A null result also stands for a stored count of 0, so the error state is what tells damage
    // from no string.
    EXPECT_TRUE(gf_error(&gf));
    gf_close(&gf);
    fclose(f);
    // A string without its terminator is cut within its count.
    Bytes unterminated = header(0, 0, 0);
    unterminated[15] = 0;
    unterminated.insert(unterminated.end(), {0, 0, 0, 3, 'x', 'y', 'z'});
    f = st_stream_of(unterminated);
    ASSERT_NE(gf_open_read(&gf, f, nullptr), nullptr);
    char *s = gf_read_string(&gf);
    ASSERT_NE(s, nullptr);
    // The count of 3 covers the terminator, so the last byte, z, gives way to it.
    EXPECT_STREQ(s, "xy");
    gen_free_hook(s);
    gf_close(&gf);
    fclose(f);
}

TEST(GFileEncoding, AddressesByMode)
{
    struct Case {
        uint32_t mode, encoding;
        gadr start, end;
        // With encoding 0 both addresses are stored whole. With encoding 1 the end's low part
        // becomes a signed difference: 0x1230 - 0x1234 = -4 is 0x7C. Mode 1 puts the bytes above
        // bit 16 of both addresses first, 0x05 and 0x06. In mode 3, 1 - 0xFFFFFFFF wraps to 2.
        Bytes bytes;
    } cases[] = {
        {0, 0, {0x1234, 0}, {0x1240, 0}, {0x12, 0x34, 0x12, 0x40}},
        {0, 1, {0x1234, 0}, {0x1230, 0}, {0x12, 0x34, 0x7C}},
        {1, 1, {0x00051234, 0}, {0x00061240, 0}, {0x05, 0x06, 0x12, 0x34, 0x0C}},
        {2, 1, {0x1000, 0}, {0x0FFF, 0}, {0, 0, 0x10, 0, 0x7F}},
        {2, 0, {0x1000, 0}, {0x2000, 0}, {0, 0, 0x10, 0, 0, 0, 0x20, 0}},
        // Per-half differences without a carry between the halves.
        {3, 1, {0xFFFFFFFF, 1}, {0x00000001, 3}, {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x02}},
        {3, 0, {5, 1}, {6, 2}, {0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 6}},
    };
    for (const Case &c : cases) {
        // A lambda passed as a function pointer cannot capture c but may use a static. The
        // assignment is separate because a static's initializer would run only in the first pass.
        static const Case *cur;
        cur = &c;
        EXPECT_EQ(written(c.encoding, c.mode, [](GFile *g) { gf_write_gadr_range(g, cur->start, cur->end); }), c.bytes)
            << c.mode << "/" << c.encoding;
        read_back(c.encoding, c.mode, [](GFile *g) { gf_write_gadr_range(g, cur->start, cur->end); },
                  [&](GFile *g) {
                      gadr s{0, 0}, e{0, 0};
                      gf_read_gadr_range(g, s, e);
                      EXPECT_EQ(s.lo, c.start.lo);
                      EXPECT_EQ(e.lo, c.end.lo);
                      EXPECT_EQ(s.hi, c.start.hi);
                      EXPECT_EQ(e.hi, c.end.hi);
                  });
        read_back(c.encoding, c.mode, [](GFile *g) { gf_write_gadr(g, cur->end); }, [&](GFile *g) {
            gadr a{0, 0};
            gf_read_gadr(g, a);
            EXPECT_EQ(a.lo, c.end.lo);
            EXPECT_EQ(a.hi, c.end.hi);
        });
    }
    // All ones in mode 2 is the invalid address, whatever the high half held.
    read_back(1, 2, [](GFile *g) { gf_write_gadr(g, gadr{0xFFFFFFFF, 0}); }, [](GFile *g) {
        // 0x55 is neither written nor expected, so the check on hi shows that the reader replaces
        // it.
        gadr a{0, 0x55};
        gf_read_gadr(g, a);
        EXPECT_EQ(a.lo, 0xFFFFFFFFu);
        EXPECT_EQ(a.hi, 0xFFFFFFFFu);
    });
}

TEST(GFileEncoding, U32ArrayBlocks)
{
    FILE *f = tmpfile();
    GFile gf;
    ASSERT_NE(gf_open_write(&gf, f, nullptr, 1, 0, 2, 0, 1), nullptr);
    // Two bytes move the position to 22, so the array needs two fill bytes to start at 24.
    gf_write_u16(&gf, 0);
    const uint32_t arr[2] = {1, 2};
    gf_write_u32_array(&gf, arr, 2);
    gf_close(&gf);
    Bytes all = st_stream_bytes(f);
    EXPECT_EQ(Bytes(all.begin() + 22, all.end()), (Bytes{0xAC, 0xAB, 1, 0, 0, 0, 2, 0, 0, 0}));
    for (uint8_t block : {2, 1}) {
        // The payload stays the same and only the header's block byte changes. With 2 the bytes 1,
        // 0, 0, 0 read as 1, with 1 they read as 0x01000000.
        all[18] = block;
        FILE *g = st_stream_of(all);
        ASSERT_NE(gf_open_read(&gf, g, nullptr), nullptr);
        // Brings the reader to 22, where the fill bytes are expected.
        gf_read_u16(&gf);
        uint32_t back[2] = {};
        gf_read_u32_array(&gf, back, 2);
        EXPECT_FALSE(gf_error(&gf));
        EXPECT_EQ(back[0], block == 2 ? 1u : 0x01000000u);
        EXPECT_EQ(back[1], block == 2 ? 2u : 0x02000000u);
        gf_close(&gf);
        fclose(g);
    }
    fclose(f);
}

}  // namespace
