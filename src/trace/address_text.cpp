// Address text conversion.
#include "trace/address_text.h"

#include <cstdio>

#include "base/genalloc.h"
#include "base/gennumber.h"

namespace {

// Keeps the low bytes of a word: 2 bytes of 0x12345678 leave 0x5678. Four or more bytes skip the
// mask, because shifting a 32-bit value by 32 is undefined.
uint32_t KeepBytes(uint32_t value, int32_t bytes)
{
    return bytes >= 4 ? value : value & ((1u << (8 * bytes)) - 1);
}

// The cast keeps characters from 0x80 up from arriving as negative numbers where char is signed.
int32_t HexValue(char c)
{
    return gen_hex_digit_value((unsigned char)c);
}

} // namespace

void FormatAddressText(const gadr &address, char *out, int32_t width, char separator)
{
    const uint32_t lo = address.lo;
    const uint32_t hi = address.hi;
    // A narrow width has no room for the high half, so it gives way to the free format. Width 4
    // with hi 1 and lo 0x20 prints "0x100000020" instead of losing the 1.
    if (width < 0 || (width <= 4 && hi != 0))
        width = 0;
    const int n = kAddressTextSize;
    if (width == 0) {
        // With %#x the value 0 prints as plain "0", without a prefix; FormatAddressTextOrZero
        // exists for callers that want "0x0".
        if (hi == 0)
            std::snprintf(out, n, "%#x", lo);
        else if (separator)
            std::snprintf(out, n, "0x%x%c%08x", hi, separator, lo);
        else
            std::snprintf(out, n, "0x%x%08x", hi, lo);
    } else if (width <= 4) {
        // Two digits per byte: width 2 turns 0x12345 into "0x2345", with the higher digits cut
        // off.
        std::snprintf(out, n, "0x%0*x", 2 * width, KeepBytes(lo, width));
    } else if (width <= 8) {
        // The low half takes four bytes and the rest go to the high half. Width 6 keeps two high
        // bytes, so hi 0x1 and lo 0x20 give "0x000100000020".
        const uint32_t high = KeepBytes(hi, width - 4);
        if (separator)
            std::snprintf(out, n, "0x%0*x%c%08x", 2 * (width - 4), high, separator, lo);
        else
            std::snprintf(out, n, "0x%0*x%08x", 2 * (width - 4), high, lo);
    } else if (separator) {
        std::snprintf(out, n, "0x%08x%c%08x", hi, separator, lo);
    } else {
        std::snprintf(out, n, "0x%08x%08x", hi, lo);
    }
}

char *FormatAddressTextNew(const gadr &address, int32_t width)
{
    char *text = static_cast<char *>(gen_calloc_hook(kAddressTextSize, 1));
    FormatAddressText(address, text, width, 0);
    return text;
}

char *FormatAddressTextScratch(const gadr &address, int32_t width, char separator)
{
    char *text = static_cast<char *>(gen_scratch_buffer(8, kAddressTextSize));
    FormatAddressText(address, text, width, separator);
    return text;
}

char *FormatAddressTextOrZero(const gadr &address, int32_t width, char separator)
{
    if (width == 0 && address.lo == 0 && address.hi == 0) {
        char *text = static_cast<char *>(gen_scratch_buffer(8, kAddressTextSize));
        std::snprintf(text, kAddressTextSize, "0x0");
        return text;
    }
    return FormatAddressTextScratch(address, width, separator);
}

const char *ParseAddressText(gadr *out, const char *text, char separator)
{
    if (!text) {
        out->lo = out->hi = 0xFFFFFFFFu;
        return nullptr;
    }
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const char sep = separator ? separator : '_';
        const char *p = text + 2;
        int32_t digits = 0;
        // This pass only counts digits and steps over separators, so the place where the halves
        // divide is known before any digit is converted.
        for (const char *q = p; HexValue(*q) >= 0 || *q == sep; q++)
            digits += HexValue(*q) >= 0;
        // The last eight digits form the low half and those before them the high half.
        // "0x1_80000000" has nine digits, so hi becomes 1 and lo 0x80000000.
        if (digits >= 9) {
            uint32_t high = 0;
            for (int32_t taken = 0; taken < digits - 8; p++) {
                if (*p == sep)
                    continue;
                high = (high << 4) | (uint32_t)HexValue(*p);
                taken++;
            }
            // Separators between the halves are passed over here, since the loop for the low half
            // stops at the first character that is not a digit.
            while (*p == sep)
                p++;
            uint32_t low = 0;
            while (HexValue(*p) >= 0)
                low = (low << 4) | (uint32_t)HexValue(*p++);
            out->hi = high;
            out->lo = low;
            return p;
        }
    }
    // Fewer digits, or no prefix: one number of at most 32 bits, read
    // unsigned so that addresses from 0x80000000 up keep their value.
    char *end = nullptr;
    out->lo = (uint32_t)gen_str_to_ull(text, &end, 0);
    out->hi = 0;
    return end;
}
