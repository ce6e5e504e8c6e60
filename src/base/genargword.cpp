// Argument words and word lists.
#include "base/genargword.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genctype.h"
#include "base/genexit.h"
#include "base/gennumber.h"
#include "base/genout.h"
#include "base/genstr.h"

// Splits text in two ways. The argument splitters cut a writable buffer in place: each returns a
// word lying inside the buffer and moves the caller's cursor past it, with the two global flags
// consulted at each call to choose the quoting rules; ArgvizeWords drives them to build an
// argument vector. The list functions only read their text: one finds where an item ends, the next
// copies it, the next skips the blanks around it, and gen_list_parse loops over that. Items come
// back as new strings for the caller to release.
uint8_t UseIndargRules = 1;
uint8_t IndargCmdLineRules = 1;

void SetUseIndargRules(int32_t on)
{
    UseIndargRules = on != 0 ? 1 : 0;
}

void SetIndargCmdLineRules(uint8_t value)
{
    IndargCmdLineRules = value;
}

namespace {

char *skip_space(char *p)
{
    while (*p != 0 && gen_isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    return p;
}

const char *skip_blanks(const char *p)
{
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    return p;
}

// Ends a word whose characters were compacted to [start, w) while reading
// went up to r (the end of the buffer or the white space that ended the
// word). Removing characters shifts the rest of the buffer left, so the
// buffer stays one run of words that ArgvizeWords can walk again.
void terminate_word(char **cursor, char *w, char *r)
{
    // Holds because each round of the splitters writes no more characters than it reads, so
    // compacting never overwrites text still to be read.
    ASSERT(w <= r, "offset <= len", __FILE__, __LINE__, 0);
    if (*r == 0) {
        *w = 0;
        *cursor = w;
        return;
    }
    // With a"b c"d e, reading stops at the blank at offset 7 while the word "ab cd" fills 5 bytes.
    // The tail " e" moves to offset 5, its blank becomes the terminator and the cursor lands on
    // "e" at offset 6.
    if (w != r) {
        std::memmove(w, r, std::strlen(r) + 1);
    }
    *w = 0;  // the white space that ended the word
    *cursor = w + 1;
}

// Characters for the separator test: a negative count or a null array
// select space and tab.
struct SepSet {
    const char *chars;
    size_t count;
};

// A count of 0 with a non-null array is an empty set, not the default one: is_sep then matches
// nothing.
SepSet sep_set(const char *seps, int32_t count)
{
    if (seps == nullptr || count < 0) {
        return {" \t", 2};
    }
    return {seps, static_cast<size_t>(count)};
}

bool is_sep(const SepSet &s, char c)
{
    return s.count != 0 && std::memchr(s.chars, c, s.count) != nullptr;
}

char *indarg_general(char **cursor)
{
    char *start = skip_space(*cursor);
    if (*start == 0) {
        *cursor = start;
        return nullptr;
    }
    char *r = start;
    char *w = start;
    bool inQuotes = false;
    char quote = 0;
    bool escapeAtEnd = false;
    for (;;) {
        char c = *r;
        if (c == 0 || (!inQuotes && gen_isspace(static_cast<unsigned char>(c)))) {
            break;
        }
        if (c == '\\') {
            // A backslash just before the terminator has nothing to escape. It is dropped and
            // reading ends here, since the two-byte step below would run past the end of the
            // buffer.
            if (r[1] == 0) {
                escapeAtEnd = true;
                ++r;
                break;
            }
            *w++ = r[1];
            r += 2;
        } else if (!inQuotes && (c == '"' || c == '\'')) {
            inQuotes = true;
            quote = c;
            ++r;
        } else if (inQuotes && c == quote) {
            inQuotes = false;
            ++r;
        } else {
            *w++ = c;
            ++r;
        }
    }
    terminate_word(cursor, w, r);
    // The warnings wait until the word is terminated, so they print the word as decoded and not
    // the rest of the buffer.
    if (escapeAtEnd) {
        gen_warning("Escape character detected at end of argument:\n\t%s\n",
                    start);
    }
    if (inQuotes) {
        gen_warning("While handling argument found unmatched quote character "
                    "in argument:\n\t%s\n",
                    start);
    }
    return start;
}

// Only the double quote groups here; a single quote is an ordinary character. A quote left open
// takes the rest of the buffer into the word without a warning, unlike indarg_general.
char *indarg_cmdline(char **cursor)
{
    char *start = skip_space(*cursor);
    if (*start == 0) {
        *cursor = start;
        return nullptr;
    }
    char *r = start;
    char *w = start;
    bool inQuotes = false;
    for (;;) {
        char c = *r;
        if (c == 0 || (!inQuotes && gen_isspace(static_cast<unsigned char>(c)))) {
            break;
        }
        if (c == '\\') {
            // Backslashes are special only in front of a double quote, where each pair gives one.
            // Three and a quote give one backslash and a literal quote; two and a quote give one
            // backslash, and the quote then opens or closes quoting. Elsewhere the whole run is
            // kept, so C:\dir stays intact.
            size_t run = std::strspn(r, "\\");
            bool beforeQuote = r[run] == '"';
            size_t keep = beforeQuote ? run / 2 : run;
            for (size_t i = 0; i < keep; ++i) {
                *w++ = '\\';
            }
            r += run;
            if (beforeQuote && run % 2 == 1) {
                *w++ = '"';
                ++r;
            }
            // With an even run the quote is handled as a quote next round.
        } else if (c == '"') {
            // A doubled quote inside quotes gives one literal quote and also ends the quoting,
            // because the toggle below runs in both cases. So "a""b c" yields a"b, and the blank
            // after b ends the word.
            if (inQuotes && r[1] == '"') {
                *w++ = '"';
                r += 2;
            } else {
                ++r;
            }
            inQuotes = !inQuotes;
        } else {
            *w++ = c;
            ++r;
        }
    }
    terminate_word(cursor, w, r);
    return start;
}

bool cursor_ok(char **cursor)
{
    return cursor != nullptr && *cursor != nullptr;
}

}  // namespace

char *NextArgWord(char **cursor)
{
    return UseIndargRules != 0 ? NextArgWordIndarg(cursor)
                               : NextArgWordSimple(cursor);
}

// Quotes count only as the first character of a word, and there are no escapes. For 'a b' c the
// opening quote becomes a blank, the closing one the terminator, and the word is "a b". Without a
// closing quote the word runs to the end of the text.
char *NextArgWordSimple(char **cursor)
{
    if (!cursor_ok(cursor)) {
        return nullptr;
    }
    char *p = skip_space(*cursor);
    if (*p == 0) {
        *cursor = p;
        return nullptr;
    }
    char close = 0;
    if (*p == '"' || *p == '\'') {
        // Blanked rather than removed, so the buffer keeps its shape.
        close = *p;
        *p++ = ' ';
    }
    char *word = p;
    while (*p != 0 &&
           (close != 0 ? *p != close
                       : !gen_isspace(static_cast<unsigned char>(*p)))) {
        ++p;
    }
    if (*p == 0) {
        *cursor = p;
    } else {
        *p = 0;
        *cursor = p + 1;
    }
    return word;
}

char *NextArgWordIndarg(char **cursor)
{
    if (!cursor_ok(cursor)) {
        return nullptr;
    }
    *cursor = skip_space(*cursor);
    return IndargCmdLineRules != 0 ? IndargSplitCmdLineWord(cursor)
                                   : IndargSplitWord(cursor);
}

char *IndargSplitWord(char **cursor)
{
    return cursor_ok(cursor) ? indarg_general(cursor) : nullptr;
}

char *IndargSplitCmdLineWord(char **cursor)
{
    return cursor_ok(cursor) ? indarg_cmdline(cursor) : nullptr;
}

// Returns the number of entries including argv0. The first pass cuts the text and counts, the
// second collects pointers into it, so text must outlive the vector and the caller releases only
// the array. Null text gives argv0 alone; with a null argv the count is still returned and the
// text is still cut.
int32_t ArgvizeWords(const char *argv0, char *text, char ***argv)
{
    int32_t words = 0;
    if (text != nullptr) {
        char *cursor = text;
        while (NextArgWord(&cursor) != nullptr) {
            ++words;
        }
    }
    // Two entries beyond the words: argv0 in front and a null at the end, which the zero-filled
    // allocation already provides.
    auto **out = static_cast<char **>(gen_calloc_hook(
        static_cast<uint64_t>(words) + 2, sizeof(char *)));
    out[0] = const_cast<char *>(argv0);
    // The words now lie one after the other, each ended by its terminator
    // and separated by white space (a quote of the simple rules was blanked).
    char *p = text;
    for (int32_t i = 1; i <= words; ++i) {
        p = skip_space(p);
        out[i] = p;
        p += std::strlen(p) + 1;
    }
    if (argv != nullptr) {
        *argv = out;
    } else {
        gen_free_hook(out);
    }
    return words + 1;
}

// An item that starts with a double quote runs through its closing quote, separators and line
// breaks included, or to the end of the text if none closes it. Other items stop before a
// separator, CR or LF.
const char *gen_list_item_end(const char *text, const char *seps,
                              int32_t count)
{
    if (text == nullptr || *text == 0) {
        return text;
    }
    const char *p = text;
    if (*p == '"') {
        for (++p; *p != 0; ++p) {
            if (*p == '\\') {
                // Stops on the terminator; skipping an escaped character here would step over it.
                if (p[1] == 0) {
                    return p + 1;
                }
                ++p;
            } else if (*p == '"') {
                return p + 1;
            }
        }
        return p;
    }
    SepSet set = sep_set(seps, count);
    while (*p != 0 && *p != '\r' && *p != '\n' && !is_sep(set, *p)) {
        ++p;
    }
    // A separator or line break at the very start is an item of its own, so "a,b" with "," gives
    // "a", "," and "b". This also guarantees progress for callers that loop until no item is left.
    return p == text ? text + 1 : p;
}

// Gives null only for null or empty text, and *end then equals text. An empty quoted item is still
// a non-null string, so it does not look like the end of the list.
char *gen_list_next_item(const char *text, const char *seps, int32_t count,
                         const char **end, bool unquote)
{
    const char *e = gen_list_item_end(text, seps, count);
    if (end != nullptr) {
        *end = e;
    }
    if (text == nullptr || e == text) {
        return nullptr;
    }
    char *item = gen_strndup(text, e - text);
    if (unquote && *text == '"') {
        char *plain = gen_unquote(item);
        gen_free_hook(item);
        return plain;
    }
    return item;
}

char *gen_list_next_word(const char *text, const char *seps, int32_t count,
                         const char **rest, bool unquote)
{
    if (text == nullptr) {
        return nullptr;
    }
    // Blanks are skipped before and after the item even when they are not in seps, so *rest is at
    // the next item or the end of the text.
    const char *p = skip_blanks(text);
    const char *e = p;
    char *item = gen_list_next_item(p, seps, count, &e, unquote);
    if (rest != nullptr) {
        *rest = skip_blanks(e);
    }
    return item;
}

char *gen_list_next_blank_word(const char *text, const char **rest)
{
    return gen_list_next_word(text, " \t", 2, rest, true);
}

// *failed starts at 1 and is cleared only on success. Null or blank text returns 0 and leaves
// *rest alone.
int32_t gen_list_next_number(const char *text, const char *seps,
                             int32_t count, const char **rest,
                             int32_t *failed)
{
    (void)seps;
    (void)count;
    if (failed != nullptr) {
        *failed = 1;
    }
    if (text == nullptr || gen_is_all_blank(text)) {
        return 0;
    }
    char *digitsEnd = nullptr;
    int32_t value = gen_strtol(text, &digitsEnd, 0);
    const char *p = digitsEnd;
    if (*p != 0 && !gen_isblank(static_cast<unsigned char>(*p))) {
        // Integer suffixes are accepted when a blank, a line break or the end follows: "12UL x"
        // gives 12 with *rest at "x". "12abc" also returns 12, but *failed stays 1 and *rest
        // points at "abc", right behind the digits.
        while (*p == 'u' || *p == 'l' || *p == 'U' || *p == 'L') {
            ++p;
        }
        if (*p != 0 && !gen_isblank(static_cast<unsigned char>(*p)) &&
            *p != '\r' && *p != '\n') {
            if (rest != nullptr) {
                *rest = digitsEnd;
            }
            return value;
        }
    }
    if (rest != nullptr) {
        *rest = skip_blanks(p);
    }
    if (failed != nullptr) {
        *failed = 0;
    }
    return value;
}

namespace {

// One item of gen_list_parse: decoded, or with its outer quotes stripped.
char *parse_item(const char *text, const char *seps, const char **rest,
                 bool decode)
{
    int32_t count = seps == nullptr ? -1 : static_cast<int32_t>(std::strlen(seps));
    char *item = gen_list_next_word(text, seps, count, rest, decode);
    // Without decoding, only the outer quotes go and escapes inside stay as written.
    if (item != nullptr && !decode && item[0] == '"') {
        char *stripped = gen_strip_quotes(item, '"');
        gen_free_hook(item);
        item = stripped;
    }
    return item;
}

}  // namespace

// Returns the first item, cut with seps1, and puts the following ones, cut with seps2, in the
// vector. With both outputs null, parsing stops after the first item.
char *gen_list_parse(const char *text, uint32_t *count, char ***vector,
                     const char *seps1, const char *seps2, bool decode)
{
    if (count != nullptr) {
        *count = 0;
    }
    if (vector != nullptr) {
        *vector = nullptr;
    }
    if (text == nullptr) {
        return nullptr;
    }
    const char *rest = text;
    char *first = parse_item(text, seps1, &rest, decode);
    if (count == nullptr && vector == nullptr) {
        return first;
    }
    char **items = nullptr;
    uint32_t n = 0;
    for (;;) {
        char *item = parse_item(rest, seps2, &rest, decode);
        if (item == nullptr) {
            break;
        }
        items = static_cast<char **>(gen_realloc_array(
            items, static_cast<int64_t>(n) + 1, sizeof(char *)));
        items[n++] = item;
    }
    // The closing null entry is not counted in n. Without further items the vector stays null.
    if (n > 0) {
        items = static_cast<char **>(gen_realloc_array(
            items, static_cast<int64_t>(n) + 1, sizeof(char *)));
        items[n] = nullptr;
    }
    // Stored before the release below, which resets n to 0.
    if (count != nullptr) {
        *count = n;
    }
    if (vector != nullptr) {
        *vector = items;
    } else {
        gen_strv_free(&items, &n);
    }
    return first;
}

// The result is always a new string. A quote of 0 means whatever character comes first, so "xabx"
// gives "ab". The length test keeps a lone quote from serving as both ends.
char *gen_strip_quotes(const char *text, char quote)
{
    if (text == nullptr) {
        return nullptr;
    }
    size_t len = std::strlen(text);
    char q = quote != 0 ? quote : text[0];
    if (len >= 2 && text[0] == q && text[len - 1] == q) {
        return gen_strndup(text + 1, static_cast<int64_t>(len - 2));
    }
    return gen_strdup(text);
}

// Gives 1, 0, or -1 for text that is neither a known word nor a whole number; any non-zero number
// counts as 1.
int32_t gen_parse_bool(const char *text)
{
    if (text == nullptr) {
        return -1;
    }
    const char *p = skip_blanks(text);
    static const char *const kYes[] = {"yes", "y", "true", "t", "on"};
    static const char *const kNo[] = {"no", "n", "false", "f", "off"};
    for (const char *w : kYes) {
        if (gen_strcasecmp(p, w) == 0) {
            return 1;
        }
    }
    for (const char *w : kNo) {
        if (gen_strcasecmp(p, w) == 0) {
            return 0;
        }
    }
    char *end = nullptr;
    int32_t value = gen_strtol(p, &end, 0);
    // Anything behind the digits rejects the text, trailing blanks included, although leading ones
    // were skipped.
    if (*end != 0) {
        return -1;
    }
    return value != 0 ? 1 : 0;
}
