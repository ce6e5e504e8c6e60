// Reads the records of an event-log data area back, newest last, for the
// tests of the event log and its dump files.
//
// Records can only be taken apart from their end (the kind is the last
// word, the lengths just before it), so the reader walks backwards from the
// write position to the start of the data area. Only an area that never
// wrapped is read.
#ifndef OSTRIX_TESTS_BASE_RNE_RECORDS_H
#define OSTRIX_TESTS_BASE_RNE_RECORDS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/zepho.h"

struct RneRecord {
    uint32_t kind = 0;
    uint32_t time = 0;          // absent for kind 3
    std::string category;       // up to its terminator
    std::string text;
    bool has_text = false;      // a text field was stored (length not 0)
    uint32_t category_padded = 0;
    uint32_t text_padded = 0;
    uint64_t value = 0;         // value kinds, markers, addresses, kind 3
    uint32_t depth = 0;
    std::vector<uint8_t> bytes; // the whole record as stored
};

inline uint32_t rne_word(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline std::vector<RneRecord> rne_records(const uint8_t *start, const uint8_t *end)
{
    std::vector<RneRecord> out;
    const uint8_t *p = end;
    auto need = [&](size_t n) {
        if (static_cast<size_t>(p - start) < n)
            throw std::runtime_error("record runs past the start of the data");
    };
    while (p > start) {
        need(8);
        RneRecord r;
        r.kind = rne_word(p - 4);
        const uint8_t *record_end = p;
        const uint8_t *q = p - 4;
        if (r.kind == ZEPHO_KIND_COUNTER_HIGH) {
            r.value = rne_word(q - 4);
            q -= 4;
            p = q;
        } else {
            if (r.kind == ZEPHO_KIND_MARKER_SET || r.kind == ZEPHO_KIND_MARKER) {
                r.value = rne_word(q - 4);
                q -= 4;
            } else if (r.kind == ZEPHO_KIND_FUNCTION_ENTER ||
                       r.kind == ZEPHO_KIND_FUNCTION_EXIT) {
                r.value = (static_cast<uint64_t>(rne_word(q - 4)) << 32) | rne_word(q - 8);
                q -= 8;
            } else if (r.kind >= ZEPHO_KIND_U32 && r.kind <= ZEPHO_KIND_F32_ALT) {
                r.category_padded = rne_word(q - 4);
                r.value = rne_word(q - 8);
                q -= 8;
            } else if (r.kind >= ZEPHO_KIND_U64 && r.kind <= ZEPHO_KIND_F64_ALT) {
                r.category_padded = rne_word(q - 4);
                memcpy(&r.value, q - 12, 8);
                q -= 12;
            } else {
                if (r.kind == ZEPHO_KIND_SCOPE_ENTER || r.kind == ZEPHO_KIND_SCOPE_LEAVE) {
                    r.depth = rne_word(q - 4);
                    q -= 4;
                }
                uint32_t lengths = rne_word(q - 4);
                q -= 4;
                r.text_padded = lengths >> 16;
                r.category_padded = lengths & 0xFFFF;
                p = q;
                need(r.text_padded);
                q -= r.text_padded;
                r.has_text = r.text_padded != 0;
                if (r.has_text)
                    r.text = reinterpret_cast<const char *>(q);
            }
            if (r.category_padded) {
                p = q;
                need(r.category_padded);
                q -= r.category_padded;
                r.category = std::string(reinterpret_cast<const char *>(q),
                                         strnlen(reinterpret_cast<const char *>(q),
                                                 r.category_padded));
            }
            p = q;
            need(4);
            r.time = rne_word(q - 4);
            q -= 4;
            p = q;
        }
        r.bytes.assign(p, record_end);
        out.push_back(std::move(r));
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// The records of a live buffer, counter-high records left out.
inline std::vector<RneRecord> rne_records_of(ZEPHO_Context context)
{
    const ZEPHO_ThreadLogHeader *h = ZEPHO_HeaderOf(context);
    std::vector<RneRecord> all = rne_records(h->data_start, h->write_pos);
    std::vector<RneRecord> out;
    for (auto &r : all) {
        if (r.kind != ZEPHO_KIND_COUNTER_HIGH)
            out.push_back(std::move(r));
    }
    return out;
}

#endif  // OSTRIX_TESTS_BASE_RNE_RECORDS_H
