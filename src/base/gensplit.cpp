// Splitting, joining and wrapping whole texts, and tab arithmetic.
#include "base/gensplit.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genargword.h"
#include "base/genctype.h"
#include "base/genstr.h"

namespace {

// Appends s (owned) to the vector.
void vec_push(char ***v, uint32_t *n, char *s)
{
    *v = static_cast<char **>(
        gen_realloc_array(*v, static_cast<int64_t>(*n) + 1, sizeof(char *)));
    (*v)[(*n)++] = s;
}

// The uncounted null entry that ends a non-empty vector.
void vec_terminate(char ***v, uint32_t n)
{
    // Nothing was pushed, so the vector stays null and the caller returns null rather than an
    // empty list.
    if (n == 0) {
        return;
    }
    *v = static_cast<char **>(
        gen_realloc_array(*v, static_cast<int64_t>(n) + 1, sizeof(char *)));
    (*v)[n] = nullptr;
}

// Characters to consider of text: up to length (negative: all) and never
// past the terminator.
size_t bounded_length(const char *text, int32_t length)
{
    // The terminator is looked for even when length is given, so text must be terminated in either
    // case.
    size_t len = std::strlen(text);
    if (length >= 0 && static_cast<size_t>(length) < len) {
        return static_cast<size_t>(length);
    }
    return len;
}

// Appends the lines of one text to the vector; the worker of both wraps.
void wrap_into(const char *text, int32_t first_width, int32_t width,
               const char *seps, int32_t count, bool skip_blanks,
               char ***v, uint32_t *n)
{
    // Cuts at each break until the break found is the end of the text, then adds what is left. The
    // first line is measured with first_width, later ones with width.
    const char *start = text;
    const char *brk = gen_wrap_break(start, first_width, seps, count);
    while (*brk != 0) {
        vec_push(v, n, gen_strndup(start, brk - start));
        start = brk;
        // Blanks are dropped only after a break, so the indentation of the first line is kept.
        if (skip_blanks) {
            while (*start == ' ' || *start == '\t') {
                ++start;
            }
        }
        brk = gen_wrap_break(start, width, seps, count);
    }
    // Nothing is left when the text was empty or only blanks followed the last break; no empty
    // line is added then.
    if (*start != 0) {
        vec_push(v, n, gen_strdup(start));
    }
}

}  // namespace

char **gen_split_chars(const char *text, const char *delims, int32_t *count)
{
    if (count != nullptr) {
        *count = 0;
    }
    if (text == nullptr) {
        return nullptr;
    }
    if (delims == nullptr) {
        delims = "";
    }
    // There is one field more than there are delimiters, so neighbouring delimiters give empty
    // fields: "a,,b" splits at "," into "a", "" and "b", and an empty text gives one empty field.
    int32_t fields = 1;
    for (const char *p = text; *p != 0; ++p) {
        if (std::strchr(delims, *p) != nullptr) {
            ++fields;
        }
    }
    // The extra slot stays zero and ends the array for callers that do not take the count.
    auto **out = static_cast<char **>(
        gen_calloc_hook(static_cast<uint64_t>(fields) + 1, sizeof(char *)));
    const char *start = text;
    int32_t i = 0;
    for (const char *p = text;; ++p) {
        if (*p == 0 || std::strchr(delims, *p) != nullptr) {
            out[i++] = gen_strndup(start, p - start);
            if (*p == 0) {
                break;
            }
            start = p + 1;
        }
    }
    if (count != nullptr) {
        *count = fields;
    }
    return out;
}

char **gen_split_char(const char *text, char delim, int32_t *count)
{
    // A delim of 0 makes an empty set, so the whole text comes back as one field.
    const char delims[2] = {delim, 0};
    return gen_split_chars(text, delims, count);
}

char *gen_join_words(char *const *words, int32_t n, const char *sep,
                     bool trailing)
{
    if (words == nullptr) {
        return nullptr;
    }
    // A negative n means that the array ends with a null entry.
    if (n < 0) {
        n = 0;
        while (words[n] != nullptr) {
            ++n;
        }
    }
    if (sep == nullptr) {
        sep = "";
    }
    size_t sepLen = std::strlen(sep);
    // Measure first so that the result is built in one allocation.
    size_t total = 0;
    // Separators start only after the first non-null word. Later null entries add no text but keep
    // their separator: "a", null, "b" joined with "," gives "a,,b", while null, "a" gives "a".
    bool started = false;
    for (int32_t i = 0; i < n; ++i) {
        if (started) {
            total += sepLen;
        }
        if (words[i] != nullptr) {
            total += std::strlen(words[i]);
            started = true;
        }
    }
    // Without a single non-null word the result is null, even with trailing set; one empty word is
    // enough to get a string.
    if (!started) {
        return nullptr;
    }
    if (trailing) {
        total += sepLen;
    }
    auto *out = static_cast<char *>(gen_calloc_hook(total + 1, 1));
    char *w = out;
    // This pass must decide about separators exactly as the measuring pass did, or the text would
    // not fit the allocation. The terminator is the zeroed last byte.
    started = false;
    for (int32_t i = 0; i < n; ++i) {
        if (started) {
            std::memcpy(w, sep, sepLen);
            w += sepLen;
        }
        if (words[i] != nullptr) {
            size_t len = std::strlen(words[i]);
            std::memcpy(w, words[i], len);
            w += len;
            started = true;
        }
    }
    if (trailing) {
        std::memcpy(w, sep, sepLen);
    }
    return out;
}

// Goes forward item by item and returns the last item end that lies less than width characters
// from text. With width 10 an item ending after 9 characters still fits and one ending after 10
// does not.
const char *gen_wrap_break(const char *text, int32_t width, const char *seps,
                           int32_t count)
{
    const char *p = text;
    bool stepped = false;
    for (;;) {
        const char *next = gen_list_item_end(p, seps, count);
        if (next == p || next - text >= width) {
            break;
        }
        p = next;
        stepped = true;
    }
    // When not even the first item fits, it is taken whole, so an overlong word makes an overlong
    // line instead of being cut.
    return stepped ? p : gen_list_item_end(text, seps, count);
}

char **gen_wrap_text(const char *text, int32_t first_width, int32_t width,
                     const char *seps, int32_t count, bool skip_blanks,
                     uint32_t *line_count)
{
    if (line_count != nullptr) {
        *line_count = 0;
    }
    if (text == nullptr) {
        return nullptr;
    }
    // Null separators also replace count. With a given set, a negative count means measure it, and
    // otherwise count is used as passed.
    if (seps == nullptr) {
        seps = " \t";
        count = 2;
    } else if (count < 0) {
        count = static_cast<int32_t>(std::strlen(seps));
    }
    char **v = nullptr;
    uint32_t n = 0;
    wrap_into(text, first_width, width, seps, count, skip_blanks, &v, &n);
    vec_terminate(&v, n);
    if (line_count != nullptr) {
        *line_count = n;
    }
    return v;
}

char **gen_wrap_paragraphs(const char *text, int32_t first_width,
                           int32_t width, const char *seps, int32_t count,
                           bool skip_blanks, uint32_t *line_count)
{
    if (line_count != nullptr) {
        *line_count = 0;
    }
    if (text == nullptr) {
        return nullptr;
    }
    if (seps == nullptr) {
        seps = " \t";
        count = 2;
    } else if (count < 0) {
        count = static_cast<int32_t>(std::strlen(seps));
    }
    int32_t parts = 0;
    // Each part is wrapped by itself, so first_width applies again to the first line after every
    // newline.
    char **split = gen_split_chars(text, "\n\r", &parts);
    char **v = nullptr;
    uint32_t n = 0;
    for (int32_t i = 0; i < parts; ++i) {
        uint32_t before = n;
        wrap_into(split[i], first_width, width, seps, count, skip_blanks, &v,
                  &n);
        // A part that gave no line still stands for an empty line of the input: "a\n\nb" yields
        // "a", "" and "b". An empty text therefore gives one empty line here, where gen_wrap_text
        // gives null.
        if (n == before) {
            vec_push(&v, &n, gen_strdup(""));
        }
        // The lines are copies, so the part can go as soon as it is wrapped.
        gen_free_hook(split[i]);
    }
    gen_free_hook(split);
    vec_terminate(&v, n);
    if (line_count != nullptr) {
        *line_count = n;
    }
    return v;
}

int32_t gen_count_newlines(const char *text, int32_t length, int32_t *tail)
{
    if (text == nullptr) {
        if (tail != nullptr) {
            *tail = 0;
        }
        return 0;
    }
    size_t len = bounded_length(text, length);
    int32_t lines = 0;
    size_t lineStart = 0;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == '\n') {
            ++lines;
            // tail counts from here: "ab\ncd" gives 1 newline and a tail of 2, and a text ending
            // in a newline has a tail of 0.
            lineStart = i + 1;
        }
    }
    if (tail != nullptr) {
        *tail = static_cast<int32_t>(len - lineStart);
    }
    return lines;
}

char *gen_expand_tabs(const char *text, int32_t tab_size, bool leading_only)
{
    if (text == nullptr) {
        return nullptr;
    }
    size_t len = std::strlen(text);
    size_t tabs = 0;
    // With leading_only the count stops at the first character that is neither blank nor tab, the
    // same place where the copy loop below stops expanding.
    for (const char *p = text; *p != 0; ++p) {
        if (*p == '\t') {
            ++tabs;
        } else if (leading_only && *p != ' ') {
            break;
        }
    }
    // A tab size of 0 has no tab stops; it is treated like a negative one.
    if (tab_size <= 0 || tabs == 0) {
        return gen_strdup(text);
    }
    // The worst case: a tab becomes at most tab_size spaces, so it adds at most tab_size - 1 bytes
    // to its own.
    size_t size = static_cast<size_t>(tab_size - 1) * tabs + len + 1;
    auto *out = static_cast<char *>(gen_calloc_hook(size, 1));
    char *w = out;
    const char *p = text;
    for (; *p != 0; ++p) {
        if (*p == '\t') {
            // The column is the distance from the start of the output, so the text is treated as
            // one line. In "ab\tc" with tab size 8 the tab is met at column 2 and becomes 6
            // spaces.
            size_t column = static_cast<size_t>(w - out);
            size_t spaces = static_cast<size_t>(tab_size) -
                            column % static_cast<size_t>(tab_size);
            std::memset(w, ' ', spaces);
            w += spaces;
        } else if (leading_only && *p != ' ') {
            break;
        } else {
            *w++ = *p;
        }
    }
    // Copies the unexpanded rest after an early stop; after a full pass p is at the terminator and
    // nothing is copied.
    std::memcpy(w, p, std::strlen(p));
    return out;
}

int32_t gen_tab_column(const char *text, int32_t length, int32_t index,
                       int32_t tab_size)
{
    // With a tab size of 1 or less a tab counts as one column, so index and column are the same
    // number and index is returned without looking at the text.
    if (index < 1 || text == nullptr || tab_size <= 1) {
        return index;
    }
    size_t len = bounded_length(text, length);
    // An index past the end gives the column of the end of the text.
    size_t take = static_cast<size_t>(index) < len ? static_cast<size_t>(index)
                                                   : len;
    int32_t column = 0;
    for (size_t i = 0; i < take; ++i) {
        // A tab moves to the next multiple of tab_size, even from a column that is already one. In
        // "a\tb" with tab size 4, index 2 gives column 4 and index 3 gives 5.
        column = text[i] == '\t' ? (column / tab_size + 1) * tab_size
                                 : column + 1;
    }
    return column;
}

int32_t gen_tab_index(const char *text, int32_t length, int32_t column,
                      int32_t tab_size, bool snap_back)
{
    if (column < 1 || text == nullptr || tab_size <= 1) {
        return column;
    }
    size_t len = bounded_length(text, length);
    int32_t reached = 0;
    int32_t taken = 0;
    bool lastWasTab = false;
    // The inverse walk of gen_tab_column: it takes characters until the wanted column is reached
    // or passed, so a column beyond the text gives the length considered.
    while (reached < column && static_cast<size_t>(taken) < len) {
        lastWasTab = text[taken] == '\t';
        reached = lastWasTab ? (reached / tab_size + 1) * tab_size
                             : reached + 1;
        ++taken;
    }
    // The column fell inside a tab, and snap_back chooses the index of the tab instead of the one
    // after it. In "a\tb" with tab size 4, column 2 gives 1 with snap_back and 2 without; column 4
    // gives 2 either way.
    if (snap_back && taken > 0 && lastWasTab && reached > column) {
        --taken;
    }
    return taken;
}

bool gen_is_name_char(int c)
{
    // Path punctuation counts as part of a name in addition to whatever gen_ident_char accepts.
    switch (static_cast<unsigned char>(c)) {
    case '.':
    case '_':
    case '/':
    case '\\':
    case ':':
        return true;
    default:
        return gen_ident_char(c);
    }
}
