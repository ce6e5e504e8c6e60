/*
 * Sorts bytes into character classes for word splitters, hashes strings, matches wildcard patterns
 * and takes texts with a "://" marker apart. The class tests first reduce their int argument to
 * one byte, so the signedness of char cannot change an answer, and the token classes build on the
 * simpler tests. The path and the host copy both start from the host search; the scheme copy looks
 * for the marker itself. Nothing here keeps state between calls.
 */
#include "base/genctype.h"

#include <cctype>
#include <cstring>

#include "base/genstr.h"

namespace {

// Arguments may arrive as negative chars or as unsigned bytes; both mean the
// same byte.
inline unsigned char byte_of(int c)
{
    return static_cast<unsigned char>(c);
}

inline bool ascii_letter(unsigned char b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

inline bool ascii_digit(unsigned char b)
{
    return b >= '0' && b <= '9';
}

}  // namespace

// ---- ASCII classes ---------------------------------------------------------------

bool gen_isspace(int c)
{
    unsigned char b = byte_of(c);
    return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f';
}

bool gen_isalnum(int c)
{
    unsigned char b = byte_of(c);
    return ascii_letter(b) || ascii_digit(b);
}

bool gen_isupper(int c)
{
    unsigned char b = byte_of(c);
    return b >= 'A' && b <= 'Z';
}

bool gen_isblank(int c)
{
    unsigned char b = byte_of(c);
    return b == ' ' || b == '\t';
}

bool gen_is_separator_char(int c)
{
    unsigned char b = byte_of(c);
    return b == ';' || b < 33 || b >= 127;
}

bool gen_is_all_blank(const char *s)
{
    if (!s)
        return false;
    for (; *s != '\0'; s++)
        if (!gen_isblank(*s))
            return false;
    return true;
}

int32_t gen_utf8_bom_length(const char *s)
{
    // The tests run left to right and stop at the first mismatch, so a text shorter than three
    // bytes is not read past its terminator.
    if (s && byte_of(s[0]) == 0xEF && byte_of(s[1]) == 0xBB && byte_of(s[2]) == 0xBF)
        return 3;
    return 0;
}

int32_t gen_letter_case(const char *s)
{
    if (!s)
        return 3;
    bool upper = false;
    bool lower = false;
    for (; *s != '\0'; s++) {
        unsigned char b = byte_of(*s);
        if (b >= 'A' && b <= 'Z')
            upper = true;
        else if (b >= 'a' && b <= 'z')
            lower = true;
        // Once both cases are seen nothing later can change the answer: "Ab1" returns at the 'b'.
        if (upper && lower)
            return 2;
    }
    if (upper)
        return 0;
    if (lower)
        return 1;
    return 3;
}

// ---- Classes for word splitters -----------------------------------------------------

int32_t gen_blank_class(int c)
{
    unsigned char b = byte_of(c);
    return (b == ' ' || b == '\t' || b == '\n') ? 2 : 0;
}

int32_t gen_operator_class(int c)
{
    unsigned char b = byte_of(c);
    // strchr also finds the terminator of its own list, so without the NUL test a zero byte would
    // count as an operator.
    return (b != '\0' && std::strchr("=><:!+-*/|&", b) != nullptr) ? 9 : 0;
}

bool gen_ident_char(int c)
{
    unsigned char b = byte_of(c);
    // Bytes from 0x80 up count as identifier characters, which keeps the bytes of a UTF-8
    // character together in one word.
    return ascii_letter(b) || ascii_digit(b) || b == '$' || b >= 0x80;
}

int32_t gen_word_class(int c)
{
    unsigned char b = byte_of(c);
    if (gen_ident_char(b) || b == '_')
        return 0;
    if (b == '\t' || b == '\n' || b == ' ')
        return 2;
    if (b == '\0')
        return -1;
    return 3;
}

namespace {

// An opening bracket and the character right after it form one class; an
// empty pair gets a class of its own.
bool bracket_class(unsigned char prev, unsigned char cur, unsigned char next,
                   unsigned char open, unsigned char close, int32_t open_class,
                   int32_t *result)
{
    // An opening bracket is tested before the previous character, so in "((" the second bracket is
    // judged by what follows it. In "()" both characters get 12: the first through next, the
    // second through prev.
    if (cur == open) {
        *result = next == close ? 12 : open_class;
        return true;
    }
    if (prev == open) {
        *result = cur == close ? 12 : open_class;
        return true;
    }
    return false;
}

}  // namespace

// The order of the tests decides the class. Escapes win over everything but NUL, and identifier
// characters, blanks and punctuation are settled before brackets, so the 'a' in "(a" is 1 while
// the '"' in "(\"" is 5.
int32_t gen_c_token_class(int prev_c, int cur_c, int next_c, bool escapes,
                          bool comments)
{
    unsigned char prev = byte_of(prev_c);
    unsigned char cur = byte_of(cur_c);
    unsigned char next = byte_of(next_c);

    if (cur == '\0')
        return 0;
    if (escapes && (cur == '\\' || prev == '\\'))
        return 8;
    if (gen_ident_char(cur))
        return 1;
    if (cur == ' ' || cur == '\t' || cur == '\n')
        return 2;
    if (cur == '-')
        return 9;
    if (cur == '/') {
        if (!comments)
            return 13;
        // A slash is a comment delimiter only beside a star or another slash: in "a/b" it gives
        // 13, in "//" both give 10.
        return (prev == '*' || next == '*' || prev == '/' || next == '/') ? 10 : 13;
    }
    if (cur == '*') {
        if (!comments)
            return 13;
        return (prev == '/' || next == '/') ? 10 : 13;
    }
    // An apostrophe between two identifier characters, as in "don't", belongs to the word;
    // elsewhere it is 13.
    if (cur == '\'')
        return (gen_ident_char(prev) && gen_ident_char(next)) ? 1 : 13;
    if (cur == '_')
        return 1;
    if (cur == ';')
        return 3;
    if (cur == ',')
        return 4;
    int32_t result;
    // The pairs are tried in this order and the first hit wins, so the '{' in "({" gets 5, because
    // it directly follows '(', and not 6.
    if (bracket_class(prev, cur, next, '(', ')', 5, &result) ||
        bracket_class(prev, cur, next, '{', '}', 6, &result) ||
        bracket_class(prev, cur, next, '[', ']', 7, &result))
        return result;
    return 13;
}

char gen_quote_char_for(const char *s)
{
    if (!s)
        s = "";
    size_t len = std::strlen(s);
    // A text already enclosed in backquotes is left as it is.
    if (len > 0 && s[0] == '`' && s[len - 1] == '`')
        return 0;
    if (len == 0)
        return '"';
    bool has_double = false;
    bool has_single = false;
    for (const char *p = s; *p != '\0'; p++) {
        // isspace needs a value in the range of unsigned char; a negative char passed directly
        // would be undefined behaviour.
        if (std::isspace(byte_of(*p)) || *p == '(' || *p == ')' || *p == ';')
            return '"';
        if (*p == '"')
            has_double = true;
        else if (*p == '\'')
            has_single = true;
    }
    if (has_double && !has_single)
        return '\'';
    if (has_single && !has_double)
        return '"';
    // Reached when the text has no quote at all or has both kinds; the caller gets 0 in both
    // cases.
    return 0;
}

// ---- String hashes ---------------------------------------------------------------

namespace {

const uint32_t hash_table[16] = {
    0x96696996, 0x3CC3C33C, 0x5AA5A55A, 0xF00F0FF0, 0x66999966, 0xCC3333CC,
    0xAA5555AA, 0x00FFFF00, 0x69699696, 0xC3C33C3C, 0xA5A55A5A, 0x0F0FF0F0,
    0x99999999, 0x33333333, 0x55555555, 0xFFFFFFFF,
};

struct HashState {
    uint32_t h = 0;
    uint32_t t = 0;

    // t sums the mixed characters and h sums the successive values of t, while h also picks the
    // next table entry. The result therefore depends on the order of the characters; unsigned
    // wrap-around is part of the calculation.
    void mix(char c)
    {
        // Characters enter as signed bytes: the values are part of the
        // hashes that callers may have stored.
        uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        t += v ^ hash_table[h % 16];
        h += t;
    }

    uint32_t result() const { return h & 0x7FFFFFFFu; }
};

}  // namespace

uint32_t gen_hash_sampled(const char *s, int32_t len)
{
    HashState st;
    if (!s || len <= 0)
        return st.result();
    if (len <= 9) {
        for (int32_t i = 0; i < len; i++)
            st.mix(s[i]);
    } else {
        // From ten characters up the nine positions are distinct and inside the text. For len 10
        // they are 0, 1, 2, 4, 5, 6, 7, 8 and 9; longer texts that differ only between the samples
        // hash alike.
        int32_t mid = len / 2;
        const int32_t positions[9] = {0,       1,   2,       mid - 1, mid,
                                      mid + 1, len - 3, len - 2, len - 1};
        for (int32_t pos : positions)
            st.mix(s[pos]);
    }
    return st.result();
}

uint32_t gen_hash_padded(const char *s, int32_t len)
{
    HashState st;
    int32_t mixed = 0;
    if (s)
        for (; mixed < len; mixed++)
            st.mix(s[mixed]);
    // Padding makes "ab" and "ab " hash the same, and a null text hashes as nine spaces.
    for (; mixed < 9; mixed++)
        st.mix(' ');
    return st.result();
}

// ---- Wildcards ---------------------------------------------------------------------

namespace {

// Matches the rest of the pattern against n characters at s. The pattern must use up n exactly, so
// an n larger than the subject's length never matches, not even with "*".
bool wild_from(const char *p, const char *s, int32_t n, bool case_sensitive)
{
    for (;;) {
        if (*p == '\0')
            return n == 0;
        if (*p == '*') {
            // A run of stars is one star; collapsing them keeps a pattern
            // such as "a**********b" from taking exponential time.
            while (*p == '*')
                p++;
            // Tries the shortest run first and lengthens it by one character per failure. For
            // "a*c" on "abc" the rest "c" fails at 'b', then matches at 'c'. This loop leaves only
            // by returning.
            for (;;) {
                if (wild_from(p, s, n, case_sensitive))
                    return true;
                if (n <= 0 || *s == '\0')
                    return false;
                s++;
                n--;
            }
        }
        // Never step over the subject's terminator, whatever n says.
        if (n < 1 || *s == '\0')
            return false;
        unsigned char pc = byte_of(*p);
        unsigned char sc = byte_of(*s);
        // Setting bit 0x20 folds 'A' (0x41) to 'a' (0x61). The isalpha test confines this to
        // letters; otherwise '@' (0x40) would match '`' (0x60).
        bool match = pc == sc || pc == '?' ||
                     (!case_sensitive && std::isalpha(pc) && (pc | 0x20) == (sc | 0x20));
        if (!match)
            return false;
        p++;
        s++;
        n--;
    }
}

}  // namespace

bool gen_wildmatch(const char *pattern, const char *subject, int32_t n,
                   bool case_sensitive)
{
    if (!pattern || !subject)
        return false;
    return wild_from(pattern, subject, n, case_sensitive);
}

// ---- scheme://host/path ----------------------------------------------------------------

namespace {

const char url_marker[] = "://";

}  // namespace

bool gen_is_url(const char *s)
{
    if (!s)
        return false;
    const char *m = std::strstr(s, url_marker);
    return m && std::strchr(s, ':') == m && std::strchr(s, '/') == m + 1;
}

char *gen_url_host(const char *s, int32_t *len)
{
    const char *m = s ? std::strstr(s, url_marker) : nullptr;
    if (!m)
        return nullptr;
    const char *host = m + 3;
    if (len)
        *len = static_cast<int32_t>(std::strcspn(host, "/"));
    return const_cast<char *>(host);
}

char *gen_url_host_dup(const char *s)
{
    int32_t len = 0;
    char *host = gen_url_host(s, &len);
    return host ? gen_strndup(host, len) : nullptr;
}

char *gen_url_path(const char *s)
{
    int32_t len = 0;
    char *host = gen_url_host(s, &len);
    // Relies on len being set whenever host is not null; the result points into s.
    return host ? host + len : nullptr;
}

char *gen_url_scheme_dup(const char *s)
{
    const char *m = s ? std::strstr(s, url_marker) : nullptr;
    return m ? gen_strndup(s, m - s) : nullptr;
}
