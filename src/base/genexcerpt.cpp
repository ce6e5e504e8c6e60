#include "base/genexcerpt.h"

namespace {

// The letter of a byte's two-character escape, or 0 for none.
char ShortEscape(unsigned char b)
{
    switch (b) {
    case '\\': return '\\';
    case '\n': return 'n';
    case '\t': return 't';
    case '\r': return 'r';
    default: return 0;
    }
}

// The characters that stand for byte b in an excerpt.
size_t EscapedWidth(unsigned char b)
{
    if (ShortEscape(b))
        return 2;
    return b < 0x20 || b >= 0x7f ? 4 : 1;
}

void AppendEscaped(std::string &out, std::string_view bytes)
{
    static const char kHex[] = "0123456789abcdef";
    for (char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (const char letter = ShortEscape(b)) {
            out += '\\';
            out += letter;
        } else if (EscapedWidth(b) == 1) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xf];
        }
    }
}

}  // namespace

std::string gen_excerpt(const char *text, size_t limit)
{
    return gen_excerpt(std::string_view(text ? text : ""), limit);
}

std::string gen_excerpt(std::string_view bytes, size_t limit)
{
    size_t whole = 0;
    for (char c : bytes)
        whole += EscapedWidth(static_cast<unsigned char>(c));
    std::string out;
    if (whole <= limit) {
        out.reserve(whole);
        AppendEscaped(out, bytes);
        return out;
    }
    const size_t half = limit / 2;
    size_t head = 0;
    for (size_t width = 0; head < bytes.size(); ++head) {
        width += EscapedWidth(static_cast<unsigned char>(bytes[head]));
        if (width > half)
            break;
    }
    size_t tail = bytes.size();
    for (size_t width = 0; tail > head; --tail) {
        width += EscapedWidth(static_cast<unsigned char>(bytes[tail - 1]));
        if (width > half)
            break;
    }
    AppendEscaped(out, bytes.substr(0, head));
    out += "...(" + std::to_string(bytes.size()) + " bytes)...";
    AppendEscaped(out, bytes.substr(tail));
    return out;
}
