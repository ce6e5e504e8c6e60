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

// The bytes of the unit at i: in a message said already (said), an escape
// that an excerpt wrote stays whole; any other byte is a unit of its own.
size_t UnitAt(std::string_view text, size_t i, bool said)
{
    if (!said || text[i] != '\\' || i + 1 >= text.size())
        return 1;
    const char letter = text[i + 1];
    if (letter == '\\' || letter == 'n' || letter == 't' || letter == 'r')
        return 2;
    if (letter == 'x' && i + 3 < text.size() && IsHexDigit(text[i + 2]) &&
        IsHexDigit(text[i + 3]))
        return 4;
    return 1;
}

// Whether the unit of n bytes at i stands as it is: an escape of a message
// said already, or a backslash of one that begins none.
bool KeptAsSaid(std::string_view text, size_t i, size_t n, bool said)
{
    return said && (n > 1 || text[i] == '\\');
}

// The characters that stand for the unit of n bytes at i.
size_t UnitWidth(std::string_view text, size_t i, size_t n, bool said)
{
    return KeptAsSaid(text, i, n, said) ? n : EscapedWidth(static_cast<unsigned char>(text[i]));
}

void AppendUnits(std::string &out, std::string_view text, bool said)
{
    for (size_t i = 0; i < text.size();) {
        const size_t n = UnitAt(text, i, said);
        if (KeptAsSaid(text, i, n, said))
            out.append(text.substr(i, n));
        else
            AppendEscaped(out, text.substr(i, 1));
        i += n;
    }
}

// The excerpt of text, of bytes as given or (said) of a message said
// already: whole units only, at most half the limit each side of the
// marker when it is cut.
std::string Excerpt(std::string_view text, size_t limit, bool said)
{
    size_t whole = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t n = UnitAt(text, i, said);
        whole += UnitWidth(text, i, n, said);
        i += n;
    }
    std::string out;
    if (whole <= limit) {
        out.reserve(whole);
        AppendUnits(out, text, said);
        return out;
    }
    const size_t half = limit / 2;
    size_t head = 0;
    for (size_t width = 0; head < text.size();) {
        const size_t n = UnitAt(text, head, said);
        width += UnitWidth(text, head, n, said);
        if (width > half)
            break;
        head += n;
    }
    // The first unit from head on behind which at most half the limit is
    // left (units are known only from the start).
    size_t tail = head;
    for (size_t before = 0, i = 0; i < text.size();) {
        if (i >= head && whole - before <= half) {
            tail = i;
            break;
        }
        const size_t n = UnitAt(text, i, said);
        before += UnitWidth(text, i, n, said);
        i += n;
        tail = i;
    }
    AppendUnits(out, text.substr(0, head), said);
    out += "...(" + std::to_string(text.size()) + " bytes)...";
    AppendUnits(out, text.substr(tail), said);
    return out;
}

}  // namespace

std::string gen_excerpt_said(std::string_view message, size_t limit)
{
    return Excerpt(message, limit, true);
}

std::string gen_excerpt(const char *text, size_t limit)
{
    return gen_excerpt(std::string_view(text ? text : ""), limit);
}

std::string gen_excerpt_word(const char *text)
{
    if (!text || !*text)
        return "\"\"";
    return gen_excerpt(text);
}

std::string gen_excerpt(std::string_view bytes, size_t limit)
{
    return Excerpt(bytes, limit, false);
}
