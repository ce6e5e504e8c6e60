// LZSS coder and run-length packer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "symtab/files/stlzss.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The coder reports each output byte through a plain function pointer with no context argument, so
// the bytes have to gather in a global. Whoever compresses clears it first and returns a copy.
Bytes sink;
void put_sink(int32_t b) { sink.push_back(static_cast<uint8_t>(b)); }

Bytes encode(const Bytes &in)
{
    sink.clear();
    ST_LzssCompress(in.data(), static_cast<int32_t>(in.size()), put_sink);
    return sink;
}

Bytes decode(const Bytes &packed, size_t capacity)
{
    // The extra byte keeps data() a real pointer even when capacity is 0, as for the empty round
    // trip. The decoder is still told the true capacity.
    Bytes out(capacity + 1);
    int32_t n = ST_LzssDecompress(packed.data(), static_cast<int32_t>(packed.size()), out.data(),
                                  static_cast<int32_t>(capacity), nullptr);
    out.resize(static_cast<size_t>(n));
    return out;
}

Bytes cb_out;
int32_t cb_put(int32_t b)
{
    cb_out.push_back(static_cast<uint8_t>(b));
    return static_cast<int32_t>(cb_out.size());
}
// The index counts from 0 and must name a byte already put, since operator[] does no range check.
int32_t cb_get(int32_t i) { return cb_out[static_cast<size_t>(i)]; }

TEST(Lzss, GoldenStreams)
{
    // Flag bits are read from the lowest up and a set bit means a literal, so three literals give
    // binary 111, or 0x07.
    EXPECT_EQ(encode(Bytes{'a', 'b', 'c'}), (Bytes{0x07, 'a', 'b', 'c'}));
    EXPECT_TRUE(encode(Bytes{}).empty());
    EXPECT_EQ(decode(Bytes{}, 10).size(), 0u);

    Bytes zeros(20, 0);
    Bytes packed = encode(zeros);
    // The checks below index bytes 0 and 2, so a shorter result has to end the test here. A match
    // at the very start can only copy from before the output, where bytes count as zero.
    ASSERT_GE(packed.size(), 3u);
    EXPECT_EQ(packed[0] & 1, 0);            // first item is a match
    EXPECT_EQ(packed[2] & 0x0F, 18 - 3);    // of length 18
    EXPECT_EQ(decode(packed, 20), zeros);
}

TEST(Lzss, RoundTrips)
{
    std::mt19937 rng(49);
    std::string text;
    while (text.size() < 50000)
        text += "the quick brown fox jumps over the lazy dog; packed tables repeat themselves. ";
    std::vector<Bytes> inputs;
    // 17, 18 and 19 lie around the longest match length of 18; 0 covers empty input.
    for (size_t n : {0, 1, 17, 18, 19, 4096, 100000}) {
        Bytes b(n);
        for (uint8_t &c : b)
            c = static_cast<uint8_t>(rng() % 7 == 0 ? 0 : rng());
        inputs.push_back(b);
    }
    inputs.emplace_back(text.begin(), text.end());
    for (const Bytes &in : inputs) {
        Bytes packed = encode(in);
        // The worst case is all literals: one flag byte for every eight, rounded up. For 17 bytes
        // that is 17 + 3 = 20.
        EXPECT_LE(packed.size(), in.size() + (in.size() + 7) / 8);
        EXPECT_EQ(decode(packed, in.size()), in) << in.size();

        Bytes buf(in.size() + (in.size() + 7) / 8 + 1);
        int32_t n = ST_LzssEncodeToBuffer(in.data(), static_cast<int32_t>(in.size()), buf.data());
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), packed);

        cb_out.clear();
        ST_LzssDecodeToCallbacks(packed.data(), static_cast<int32_t>(packed.size()), cb_put, cb_get);
        EXPECT_EQ(cb_out, in);
    }
    Bytes packed = encode(Bytes(text.begin(), text.end()));
    EXPECT_LT(packed.size(), text.size() / 4);
}

TEST(Lzss, DecoderBounds)
{
    // A literal 'x', then a 4-byte match two back: one byte before the start.
    Bytes packed = {0xFD, 'x', 0xED, 0xF1};
    // 0xFD has bit 0 set and bit 1 clear: a literal, then a match. The low nibble of 0xF1 gives
    // length 1 + 3 = 4. The copy overlaps its own output: 0 from before the start, then 'x', then
    // the 0 and 'x' just written.
    EXPECT_EQ(decode(packed, 8), (Bytes{'x', 0, 'x', 0, 'x'}));
    cb_out.clear();
    ST_LzssDecodeToCallbacks(packed.data(), 4, cb_put, cb_get);
    EXPECT_EQ(cb_out, (Bytes{'x', 0, 'x', 0, 'x'}));
    EXPECT_EQ(decode(packed, 4).size(), 0u);  // capacity too small for the match
    EXPECT_EQ(decode(Bytes{0xFF, 'a', 'b'}, 1).size(), 0u);  // for a literal
    // Items cut short by the end stop the decoding.
    EXPECT_EQ(decode(Bytes{0xFD, 'x', 0xED}, 8), Bytes{'x'});
    EXPECT_EQ(decode(Bytes{0x01}, 8).size(), 0u);
}

int32_t abort_calls;
int32_t stop() { ++abort_calls; return -1; }
int32_t go_on() { ++abort_calls; return 0; }

TEST(Lzss, AbortCallback)
{
    Bytes packed;
    // A multiple of 8, so the 75000 groups of one 0xFF flag byte and eight literals fill the
    // output exactly.
    const size_t items = 600000;
    for (size_t i = 0; i < items; i += 8) {
        packed.push_back(0xFF);
        for (int k = 0; k < 8; ++k)
            packed.push_back('a' + k);
    }
    Bytes out(items);
    abort_calls = 0;
    EXPECT_EQ(ST_LzssDecompress(packed.data(), static_cast<int32_t>(packed.size()), out.data(),
                                static_cast<int32_t>(items), stop), 0);
    // One call is enough to abort, and the result is then 0 rather than the count decoded so far.
    EXPECT_EQ(abort_calls, 1);
    abort_calls = 0;
    EXPECT_EQ(ST_LzssDecompress(packed.data(), static_cast<int32_t>(packed.size()), out.data(),
                                static_cast<int32_t>(items), go_on), static_cast<int32_t>(items));
    EXPECT_EQ(abort_calls, 1);
}

TEST(Lzss, RunLengthPacking)
{
    auto pack = [](const Bytes &in) {
        sink.clear();
        ST_RlePack(in.data(), static_cast<int32_t>(in.size()), put_sink);
        return sink;
    };
    // A run of n is headed by 1 - n as a byte, so 4 gives -3, or 0xFD. Literals are headed by
    // their count less one.
    EXPECT_EQ(pack(Bytes{'a', 'a', 'a', 'a'}), (Bytes{0xFD, 'a'}));
    EXPECT_EQ(pack(Bytes{'a', 'b'}), (Bytes{0x01, 'a', 'b'}));
    EXPECT_EQ(pack(Bytes{'x', 'y', 'a', 'a', 'a', 'b'}), (Bytes{0x01, 'x', 'y', 0xFE, 'a', 0x00, 'b'}));
    Bytes long_run(130, 'z');
    // A run holds at most 128 bytes (0x81 is -127). The two left over are too short for a run and
    // go out as literals.
    EXPECT_EQ(pack(long_run), (Bytes{0x81, 'z', 0x01, 'z', 'z'}));
    Bytes distinct(129);
    for (size_t i = 0; i < distinct.size(); ++i)
        distinct[i] = static_cast<uint8_t>(i);
    Bytes packed = pack(distinct);
    // 128 literals fill the first group, so the sizes are 1 + 128 + 1 + 1 = 131 and the second
    // header is at index 129.
    ASSERT_EQ(packed.size(), 131u);
    EXPECT_EQ(packed[0], 127);
    EXPECT_EQ(packed[129], 0);
    EXPECT_EQ(packed[130], 128);
}

}  // namespace
