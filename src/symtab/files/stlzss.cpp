/*
 * Packs bytes with LZSS and unpacks them, and packs byte runs in a separate format. The LZSS
 * encoders share encode, which slides a ring over the input; each ST_LzssInsertNode call files one
 * string in a search tree and leaves its longest earlier match in match_position and match_length,
 * from which encode makes the next item. ST_LzssInitTree must run before strings are inserted or
 * deleted. Both decoders run through walk_items, which gives matches as distances back, so they
 * copy from their own output and need no ring.
 */
#include "symtab/files/stlzss.h"

#include <cstring>

namespace {

constexpr int32_t N = 4096;
constexpr int32_t F = 18;
constexpr int32_t THRESHOLD = 2;
constexpr int32_t NIL = N;

// The extra F - 1 = 17 bytes mirror the start of the ring, so an 18-byte string at position 4095
// is compared without wrapping.
uint8_t ring[N + F - 1];
int32_t lson[N + 1];
// Entries N + 1 to N + 256 are the tree roots, one for each first byte. A root has only a right
// child, so lson needs no such entries.
int32_t rson[N + 257];
int32_t dad[N + 1];
int32_t match_position;
int32_t match_length;

template <typename Out>
void encode(const uint8_t *input, int32_t length, Out out)
{
    ST_LzssInitTree();
    memset(ring, 0, sizeof ring);
    int32_t s = 0;
    // r is the string being coded and s the slot overwritten next; a full lookahead, 4078 to 4095,
    // ends just before s.
    int32_t r = N - F;
    int32_t next = 0;
    int32_t len = 0;
    while (len < F && next < length)
        ring[r + len++] = input[next++];
    if (len == 0)
        return;
    // One flag byte and eight items of at most two bytes: 1 + 8 * 2 = 17.
    uint8_t group[17];
    int32_t used = 1;
    uint8_t mask = 1;
    group[0] = 0;
    // Strings of the zeros before the input go in first, so leading zeros can match. The string at
    // r comes last because its match is the one used.
    for (int32_t i = F; i >= 1; --i)
        ST_LzssInsertNode(r - i);
    ST_LzssInsertNode(r);
    do {
        // Near the end the tree also compares old bytes beyond the input, so the match is cut to
        // what is left.
        if (match_length > len)
            match_length = len;
        if (match_length <= THRESHOLD) {
            match_length = 1;
            group[0] |= mask;
            group[used++] = ring[r];
        } else {
            // Position 0xABC with length 5 becomes the bytes 0xBC and 0xA2.
            group[used++] = static_cast<uint8_t>(match_position);
            group[used++] =
                static_cast<uint8_t>(((match_position >> 4) & 0xF0) | (match_length - (THRESHOLD + 1)));
        }
        mask = static_cast<uint8_t>(mask << 1);
        if (mask == 0) {
            for (int32_t i = 0; i < used; ++i)
                out(group[i]);
            group[0] = 0;
            used = 1;
            mask = 1;
        }
        int32_t last = match_length;
        int32_t i = 0;
        for (; i < last && next < length; ++i) {
            uint8_t c = input[next++];
            // The string at s must leave its tree before its bytes change, or the tree order
            // breaks.
            ST_LzssDeleteNode(s);
            ring[s] = c;
            if (s < F - 1)
                ring[s + N] = c;
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            ST_LzssInsertNode(r);
        }
        for (; i < last; ++i) {
            ST_LzssDeleteNode(s);
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            if (--len)
                ST_LzssInsertNode(r);
        }
    } while (len > 0);
    if (used > 1) {
        for (int32_t i = 0; i < used; ++i)
            out(group[i]);
    }
}

}  // namespace

void ST_LzssInitTree(void)
{
    for (int32_t i = N + 1; i <= N + 256; ++i)
        rson[i] = NIL;
    for (int32_t i = 0; i < N; ++i)
        dad[i] = NIL;
}

void ST_LzssInsertNode(int32_t r)
{
    // Starting at 1 sends the first step right from the root; byte 0 is never compared, since the
    // whole tree shares it.
    int32_t cmp = 1;
    const uint8_t *key = &ring[r];
    int32_t p = N + 1 + key[0];
    rson[r] = lson[r] = NIL;
    match_length = 0;
    for (;;) {
        if (cmp >= 0) {
            if (rson[p] != NIL) {
                p = rson[p];
            } else {
                rson[p] = r;
                dad[r] = p;
                return;
            }
        } else {
            if (lson[p] != NIL) {
                p = lson[p];
            } else {
                lson[p] = r;
                dad[r] = p;
                return;
            }
        }
        int32_t i = 1;
        for (; i < F; ++i) {
            cmp = key[i] - ring[p + i];
            if (cmp != 0)
                break;
        }
        if (i > match_length) {
            match_position = p;
            match_length = i;
            if (match_length >= F)
                break;
        }
    }
    // r replaces the node p that holds the same 18 bytes.
    dad[r] = dad[p];
    lson[r] = lson[p];
    rson[r] = rson[p];
    dad[lson[p]] = r;
    dad[rson[p]] = r;
    if (rson[dad[p]] == p)
        rson[dad[p]] = r;
    else
        lson[dad[p]] = r;
    dad[p] = NIL;
}

void ST_LzssDeleteNode(int32_t p)
{
    if (dad[p] == NIL)
        return;
    int32_t q;
    if (rson[p] == NIL) {
        q = lson[p];
    } else if (lson[p] == NIL) {
        q = rson[p];
    } else {
        // With two children, the largest string of the left subtree takes p's place, which keeps
        // the order.
        q = lson[p];
        if (rson[q] != NIL) {
            do
                q = rson[q];
            while (rson[q] != NIL);
            rson[dad[q]] = lson[q];
            dad[lson[q]] = dad[q];
            lson[q] = lson[p];
            dad[lson[p]] = q;
        }
        rson[q] = rson[p];
        dad[rson[p]] = q;
    }
    // q may be NIL here; dad has a spare entry at index N for that write.
    dad[q] = dad[p];
    if (rson[dad[p]] == p)
        rson[dad[p]] = q;
    else
        lson[dad[p]] = q;
    dad[p] = NIL;
}

void ST_LzssEncode(const uint8_t *input, int32_t length, ST_LzssPutFn put)
{
    encode(input, length, [put](uint8_t b) { put(b); });
}

void ST_LzssCompress(const uint8_t *input, int32_t length, ST_LzssPutFn put)
{
    ST_LzssEncode(input, length, put);
}

int32_t ST_LzssEncodeToBuffer(const uint8_t *input, int32_t length, uint8_t *output)
{
    int32_t n = 0;
    encode(input, length, [output, &n](uint8_t b) { output[n++] = b; });
    return n;
}

namespace {

// Walks the items of a packed stream; step(item) is called before each
// item and may stop the walk (false). An item cut short by the end of the
// packed bytes ends the walk. literal(byte) and match(distance, length) give
// false to stop as well.
template <typename Step, typename Literal, typename Match>
void walk_items(const uint8_t *packed, int32_t packed_length, Step step, Literal literal, Match match)
{
    int32_t in = 0;
    int32_t r = N - F;
    uint32_t flags = 0;
    while (in < packed_length) {
        if (!step())
            return;
        // The ones set above the flag byte count its items: after eight shifts bit 8 is clear and
        // a new flag byte is read.
        flags >>= 1;
        if (!(flags & 0x100)) {
            flags = packed[in++] | 0xFF00u;
            if (in >= packed_length)
                return;
        }
        if (flags & 1) {
            if (!literal(packed[in++]))
                return;
            r = (r + 1) & (N - 1);
            continue;
        }
        if (in + 1 >= packed_length)
            return;
        int32_t b0 = packed[in++];
        int32_t b1 = packed[in++];
        int32_t p = b0 | ((b1 & 0xF0) << 4);
        int32_t len = (b1 & 0x0F) + THRESHOLD + 1;
        // Distances run from 1 to 4096, where r equal to p means a full ring back. At the start r
        // is 4078, so position 4077 is distance 1.
        if (!match(r > p ? r - p : r - p + N, len))
            return;
        r = (r + len) & (N - 1);
    }
}

}  // namespace

int32_t ST_LzssDecompress(const uint8_t *packed, int32_t packed_length, uint8_t *output, int32_t capacity,
                          ST_LzssAbortFn abort)
{
    int32_t out = 0;
    int32_t items = 0;
    bool failed = false;
    auto fail = [&failed]() {
        failed = true;
        return false;
    };
    walk_items(
        packed, packed_length,
        [&]() {
            if (abort != nullptr && ++items >= 500000) {
                if (abort() == -1)
                    return fail();
                items = 0;
            }
            return out > capacity ? fail() : true;
        },
        [&](uint8_t byte) {
            if (out >= capacity)
                return fail();
            output[out++] = byte;
            return true;
        },
        [&](int32_t distance, int32_t len) {
            if (out + len > capacity)
                return fail();
            // Bytes before the start of the output are zeros; the copy runs
            // forward so that it may repeat what it has just written.
            int32_t src = out - distance;
            for (int32_t k = 0; k < len; ++k, ++src)
                output[out + k] = src < 0 ? 0 : output[src];
            out += len;
            return true;
        });
    // A failure gives 0 even though output may already hold some bytes.
    return failed ? 0 : out;
}

void ST_LzssDecodeToCallbacks(const uint8_t *packed, int32_t packed_length, ST_LzssPutCountFn put,
                              ST_LzssGetFn get)
{
    int32_t count = 0;
    walk_items(
        packed, packed_length, []() { return true; },
        [&](uint8_t byte) {
            // Later distances count back from put's result, so it must be the running total. At
            // distance 1, get must already see the byte just put.
            count = put(byte);
            return true;
        },
        [&](int32_t distance, int32_t len) {
            int32_t index = count - distance;
            for (int32_t k = 0; k < len; ++k, ++index)
                count = put(index < 0 ? 0 : get(index));
            return true;
        });
}

// A literal run is count - 1 and its bytes; a repeat of 3 to 128 is 1 - run as a signed byte, then
// the byte. For example a b c c c c becomes 1 a b 253 c.
void ST_RlePack(const uint8_t *input, int32_t length, ST_LzssPutFn put)
{
    uint8_t buf[128];
    int32_t n = 0;
    auto literal_run = [&](int32_t count) {
        put(count - 1);
        for (int32_t k = 0; k < count; ++k)
            put(buf[k]);
    };
    int32_t i = 0;
    while (i < length) {
        buf[n++] = input[i++];
        if (n == 128) {
            literal_run(128);
            n = 0;
            continue;
        }
        if (n >= 3 && buf[n - 1] == buf[n - 2] && buf[n - 2] == buf[n - 3]) {
            uint8_t c = buf[n - 1];
            if (n > 3)
                literal_run(n - 3);
            int32_t run = 3;
            while (run < 128 && i < length && input[i] == c) {
                ++run;
                ++i;
            }
            put(static_cast<uint8_t>(static_cast<int8_t>(1 - run)));
            put(c);
            n = 0;
        }
    }
    if (n > 0)
        literal_run(n);
}
