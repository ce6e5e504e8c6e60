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

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The bytes of the unit at i of a message said already: an escape that an
// excerpt wrote stays whole; any other byte is a unit of its own.
size_t SaidUnit(std::string_view message, size_t i)
{
    if (message[i] != '\\' || i + 1 >= message.size())
        return 1;
    const char letter = message[i + 1];
    if (letter == '\\' || letter == 'n' || letter == 't' || letter == 'r')
        return 2;
    if (letter == 'x' && i + 3 < message.size() && IsHexDigit(message[i + 2]) &&
        IsHexDigit(message[i + 3]))
        return 4;
    return 1;
}

// The characters that stand for the unit of n bytes at i.
size_t SaidWidth(std::string_view message, size_t i, size_t n)
{
    if (n > 1 || message[i] == '\\')
        return n;
    return EscapedWidth(static_cast<unsigned char>(message[i]));
}

void AppendSaid(std::string &out, std::string_view message)
{
    for (size_t i = 0; i < message.size();) {
        const size_t n = SaidUnit(message, i);
        if (n > 1 || message[i] == '\\')
            out.append(message.substr(i, n));
        else
            AppendEscaped(out, message.substr(i, 1));
        i += n;
    }
}

}  // namespace

std::string gen_excerpt_said(std::string_view message, size_t limit)
{
    size_t whole = 0;
    for (size_t i = 0; i < message.size();) {
        const size_t n = SaidUnit(message, i);
        whole += SaidWidth(message, i, n);
        i += n;
    }
    std::string out;
    if (whole <= limit) {
        out.reserve(whole);
        AppendSaid(out, message);
        return out;
    }
    // Whole units only, at most half the limit each side of the marker.
    const size_t half = limit / 2;
    size_t head = 0;
    for (size_t width = 0; head < message.size();) {
        const size_t n = SaidUnit(message, head);
        width += SaidWidth(message, head, n);
        if (width > half)
            break;
        head += n;
    }
    size_t tail = head;
    for (size_t before = 0, i = 0; i < message.size();) {
        if (i >= head && whole - before <= half) {
            tail = i;
            break;
        }
        const size_t n = SaidUnit(message, i);
        before += SaidWidth(message, i, n);
        i += n;
        tail = i;
    }
    AppendSaid(out, message.substr(0, head));
    out += "...(" + std::to_string(message.size()) + " bytes)...";
    AppendSaid(out, message.substr(tail));
    return out;
}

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
