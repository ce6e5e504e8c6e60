// File kinds and line reading: see genfilekind.h.
#include "base/genfilekind.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/genalloc.h"
#include "base/genctype.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/gensafefile.h"
#include "base/gensys.h"
#include "base/genviewpath.h"

namespace {

// A line buffer that starts empty grows to 248, then 504, then 1016 bytes, since each later step
// doubles the size and adds 8.
constexpr int32_t kFirstLineCapacity = 248;
// Words grow their block by a fixed step instead: one of 600 characters, starting from nothing,
// goes through 250 and 500 to 750.
constexpr int32_t kWordGrowth = 250;
constexpr size_t kCopyBlock = 8192;

// The terminator is the extra byte of the zeroed block; memcpy does not write it. The caller frees
// the copy with gen_free_hook.
char *copy_text(const char *s, size_t n)
{
    char *r = static_cast<char *>(gen_calloc_hook(n + 1, 1));
    memcpy(r, s, n);
    return r;
}

// Stores c at (*buffer)[n], growing the block by doubling first when it
// lacks room for c and a terminator.
void store_line_char(char **buffer, int32_t *capacity, int32_t n, char c)
{
    // Two free bytes are needed, one for c and one for the terminator. With a capacity of 248, n =
    // 246 still fits, while n = 247 makes the block grow to 504 first.
    if (*capacity - n < 2) {
        int32_t grown = *capacity == 0 ? kFirstLineCapacity : *capacity * 2 + 8;
        *buffer = static_cast<char *>(gen_realloc_hook(*buffer, grown));
        *capacity = grown;
    }
    (*buffer)[n] = c;
}

// Reads the whole file, or ends the program.
char *read_whole_or_die(const char *path, bool text_mode)
{
    int32_t size = gen_vp_file_size(path);
    char *block = nullptr;
    int64_t got = -1;
    if (size >= 0) {
        block = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(size) + 1, 1));
        got = gen_read_file_into(path, block, size);
    }
    // Covers an unknown size (got is still -1), a failed open or first read, and also an empty
    // file, for which got is 0.
    if (got <= 0) {
        gen_free_hook(block);
        gen_fatal(1, "Cannot open file '%s'\n", path);
        // Reached only when a replaced exit hook returns, so callers then see NULL.
        return nullptr;
    }
    block[got] = '\0';
    if (text_mode) {
        // CR LF becomes LF, as a text-mode read gives it.
        int64_t w = 0;
        // Compacts in place, which works because w never passes r. Only a CR directly before an LF
        // is dropped: "a\r\nb\rc" becomes "a\nb\rc", and a CR at the very end stays.
        for (int64_t r = 0; r < got; ++r) {
            if (block[r] == '\r' && r + 1 < got && block[r + 1] == '\n')
                continue;
            block[w++] = block[r];
        }
        block[w] = '\0';
    }
    return block;
}

// Translates CR LF to LF across blocks; *pending_cr carries a CR that ended
// the previous block.
size_t to_text_mode(const char *in, size_t n, char *out, bool *pending_cr)
{
    // out needs room for n + 1 bytes: a CR held over from the previous block may come out in
    // addition to all n bytes of this one.
    size_t w = 0;
    for (size_t i = 0; i < n; ++i) {
        if (*pending_cr) {
            *pending_cr = false;
            if (in[i] != '\n')
                out[w++] = '\r';
        }
        // A CR is held until the next byte decides its fate. For "\r\r\n" the second CR releases
        // the first and is then swallowed by the LF, giving "\r\n".
        if (in[i] == '\r')
            *pending_cr = true;
        else
            out[w++] = in[i];
    }
    return w;
}

// Works in blocks, so a large file is never held in memory whole. The stream stays open for the
// caller and is flushed after a successful copy; -1 means a null stream, a failed open or a failed
// write.
int32_t copy_to_stream(const char *path, FILE *stream, bool text_mode)
{
    if (stream == nullptr)
        return -1;
    int32_t fd = gen_open(path, O_RDONLY, 0);
    if (fd < 0)
        return -1;
    char block[kCopyBlock];
    char text[kCopyBlock + 1];
    bool pending_cr = false;
    int32_t result = 0;
    for (;;) {
        int64_t got = gen_read(fd, block, sizeof block);
        if (got <= 0)
            break;
        const char *out = block;
        size_t n = static_cast<size_t>(got);
        if (text_mode) {
            n = to_text_mode(block, n, text, &pending_cr);
            out = text;
        }
        if (fwrite(out, 1, n, stream) != n) {
            result = -1;
            break;
        }
    }
    // If the last byte of the file was a CR, no later byte came to release it, so it is written
    // here.
    if (result == 0 && pending_cr && fputc('\r', stream) == EOF)
        result = -1;
    close(fd);
    if (result == 0)
        fflush(stream);
    return result;
}

// The cast matters: isspace is undefined for negative values other than EOF, which a plain char
// above 0x7f can be.
bool std_space(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// ---- Lines and words ------------------------------------------------------

char *gen_getline(FILE *stream, char **buffer, int32_t *capacity)
{
    // The caller keeps buffer and capacity between calls, so one block serves many lines and is
    // freed once at the end. The line comes back without its ending, and *buffer may move when it
    // grows.
    if (stream == nullptr || buffer == nullptr || capacity == nullptr)
        return nullptr;
    int32_t n = 0;
    int last;
    for (;;) {
        last = getc(stream);
        if (last == EOF || last == '\n')
            break;
        // CR LF and a lone CR both end a line. The byte after a lone CR is pushed back as the
        // start of the next line. A CR that is the last byte of the stream counts as the end, so
        // with no text before it the result is NULL, not an empty line.
        if (last == '\r') {
            int next = getc(stream);
            if (next == EOF) {
                last = EOF;
            } else if (next != '\n' && ungetc(next, stream) == EOF) {
                return nullptr;
            }
            break;
        }
        store_line_char(buffer, capacity, n++, static_cast<char>(last));
    }
    if (n == 0 && last == EOF)
        return nullptr;
    // An empty line stores no character, so a buffer that started as NULL has to be allocated here
    // to hold the terminator.
    if (*buffer == nullptr) {
        *capacity += kFirstLineCapacity;
        *buffer = static_cast<char *>(gen_realloc_hook(nullptr, *capacity));
    }
    (*buffer)[n] = '\0';
    return *buffer;
}

// The result may point past the start of *buffer, so the caller must free *buffer and not the
// returned pointer. With comments stripped, "  x = 1  # note" gives "x = 1".
char *gen_getline_trimmed(FILE *stream, char **buffer, int32_t *capacity,
                          bool skip_empty, bool strip_comments)
{
    for (;;) {
        char *line = gen_getline(stream, buffer, capacity);
        if (line == nullptr)
            return nullptr;
        // The comment goes before the trimming, so blanks in front of '#' are removed too and a
        // line holding only a comment counts as empty for skip_empty.
        if (strip_comments) {
            char *hash = strchr(line, '#');
            if (hash != nullptr)
                *hash = '\0';
        }
        while (*line == ' ' || *line == '\t')
            ++line;
        size_t len = strlen(line);
        while (len > 0 && (line[len - 1] == ' ' || line[len - 1] == '\t'))
            line[--len] = '\0';
        if (!skip_empty || len != 0)
            return line;
    }
}

// The whitespace byte that ends a word is consumed with it. If that byte was a line feed, a
// following gen_getline starts on the next line.
char *gen_getword(FILE *stream, char **buffer, int32_t *capacity)
{
    if (stream == nullptr || buffer == nullptr || capacity == nullptr)
        return nullptr;
    int c;
    do {
        c = getc(stream);
    } while (c != EOF && gen_isspace(c));
    if (c == EOF)
        return nullptr;
    int32_t n = 0;
    while (c != EOF && !gen_isspace(c)) {
        // Keep room for the terminator even when the word fills the block.
        if (n + 1 >= *capacity) {
            *capacity += kWordGrowth;
            *buffer = static_cast<char *>(gen_realloc_hook(*buffer, *capacity));
        }
        (*buffer)[n++] = static_cast<char>(c);
        c = getc(stream);
    }
    (*buffer)[n] = '\0';
    return *buffer;
}

// Unlike gen_getline, this keeps the line feed and returns a new block for each call. At the end
// of the stream the result is "", not NULL, while an empty line gives "\n".
char *gen_read_line_alloc(FILE *stream)
{
    if (stream == nullptr)
        return nullptr;
    // The zero byte makes the block a valid empty string, which is what is returned if the first
    // fgets meets the end of the stream and stores nothing.
    char *block = static_cast<char *>(gen_calloc_hook(1, 1));
    size_t filled = 0;
    for (int64_t size = 2048;; size *= 2) {
        char *grown = static_cast<char *>(gen_realloc_hook(block, size));
        if (grown == nullptr) {
            gen_free_hook(block);
            return nullptr;
        }
        block = grown;
        // A marker in the last place a character can take. fgets overwrites it only when the line
        // fills the block: at size 2048 the characters take 0 to 2046 and the terminator 2047.
        block[size - 2] = '\0';
        // fgets takes an int, so a line that would need more room than that in one call is
        // returned as far as it was read.
        if (size - static_cast<int64_t>(filled) > 0x7FFFFFFF ||
            fgets(block + filled, static_cast<int>(size - static_cast<int64_t>(filled)),
                  stream) == nullptr)
            return block;
        if (block[size - 2] == '\0' || block[size - 2] == '\n')
            return block;
        // The index of the terminator just written, so the next part overwrites it and the pieces
        // join: 2047 after the first round.
        filled = static_cast<size_t>(size) - 1;
    }
}

// ---- Classification -------------------------------------------------------

int32_t gen_archive_kind(FILE *stream, const char *name)
{
    if (stream == nullptr)
        return GEN_ARCHIVE_NO_STREAM;
    // The position is restored before returning, so the caller can go on reading as if nothing had
    // been looked at.
    int64_t pos = gen_ftell64(stream);
    // The longest magic, "!<arch64>\r\n", has 11 bytes; the twelfth is for the terminator.
    char head[12];
    size_t n = fread(head, 1, 11, stream);
    head[n] = '\0';

    static const struct {
        const char *magic;
        int32_t kind;
    } magics[] = {
        {"!<arch>\n", GEN_ARCHIVE_AR},
        {"<aiaff>\n", GEN_ARCHIVE_BIG},
        {"!<elfa>\n", GEN_ARCHIVE_ELF},
        {"!<arch64>\n", GEN_ARCHIVE_AR64},
        {"!<arch>\r\n", GEN_ARCHIVE_DAMAGED},
        {"!<elfa>\r\n", GEN_ARCHIVE_DAMAGED},
        {"<aiaff>\r\n", GEN_ARCHIVE_DAMAGED},
        {"!<arch64>\r\n", GEN_ARCHIVE_DAMAGED},
    };
    int32_t kind = GEN_ARCHIVE_NONE;
    bool family = false;
    // A quick rejection by the first four bytes. It looks at the first four table entries only, so
    // a new magic with a different beginning must stand among them and the bound must follow.
    for (int i = 0; i < 4; ++i)
        if (n >= 4 && memcmp(head, magics[i].magic, 4) == 0)
            family = true;
    if (family) {
        for (const auto &m : magics) {
            size_t len = strlen(m.magic);
            if (n >= len && memcmp(head, m.magic, len) == 0) {
                kind = m.kind;
                break;
            }
        }
    }
    if (kind == GEN_ARCHIVE_DAMAGED) {
        gen_error("archive file '%s' has had carriage-returns (\\r)\n"
                  "\tinserted before new-lines (\\n) and is unusable.\n"
                  "\tNOTE: This can be caused by some Windows archive managers, which\n"
                  "\tcan corrupt binary files unless automatic CR/LF conversion is\n"
                  "\texplicitly disabled.\n",
                  name != nullptr ? name : "<unknown>");
    }
    gen_fseek64(stream, pos, SEEK_SET);
    return kind;
}

bool gen_is_elf_file(FILE *stream)
{
    if (stream == nullptr)
        return false;
    int64_t pos = gen_ftell64(stream);
    char head[5] = {0, 0, 0, 0, 0};
    size_t n = fread(head, 1, 4, stream);
    gen_fseek64(stream, pos, SEEK_SET);
    // The literal is split because "\x7fELF" would take the E as a further hex digit.
    return n == 4 && memcmp(head, "\x7f" "ELF", 4) == 0;
}

// ---- Whole files ----------------------------------------------------------

int32_t gen_count_lines(const char *path)
{
    FILE *f = gen_vp_fopen(path, "rt");
    if (f == nullptr)
        return 0;
    int32_t lines = 0;
    int c;
    // Starting as if after a line feed makes an empty file count 0. A last line without a line
    // feed still counts: "a\nb" gives 2, and so does "a\nb\n".
    int last = '\n';
    while ((c = getc(f)) != EOF) {
        if (c == '\n')
            ++lines;
        last = c;
    }
    fclose(f);
    return last == '\n' ? lines : lines + 1;
}

char *gen_read_first_line(const char *path)
{
    FILE *f = gen_vp_fopen(path, "rt");
    if (f == nullptr)
        return nullptr;
    char *buffer = nullptr;
    int32_t capacity = 0;
    char *line = gen_getline(f, &buffer, &capacity);
    fclose(f);
    // The buffer may already hold characters even though no line came back, as when a push-back
    // fails in gen_getline.
    if (line == nullptr) {
        gen_free_hook(buffer);
        return nullptr;
    }
    return buffer;
}

// With both names NULL, dir itself is the file to read. The result is a new string in each case,
// def included, so the caller frees it the same way. def replaces a missing or empty file, but not
// a first line that is empty.
char *gen_read_first_line_in(const char *dir, const char *name1,
                             const char *name2, const char *def)
{
    char *path;
    if (name1 != nullptr && name2 != nullptr)
        path = gen_resolve_join(dir, name1, name2);
    else if (name1 != nullptr || name2 != nullptr)
        path = gen_path_join(dir, name1 != nullptr ? name1 : name2);
    else
        path = dir != nullptr ? copy_text(dir, strlen(dir)) : nullptr;
    char *line = path != nullptr ? gen_read_first_line(path) : nullptr;
    gen_free_hook(path);
    if (line == nullptr && def != nullptr)
        line = copy_text(def, strlen(def));
    return line;
}

// Returns the number of bytes read, which is below count when the file is shorter, or a negative
// value when the open or the first read fails. No terminator is added.
int64_t gen_read_file_into(const char *path, void *buffer, int64_t count)
{
    int32_t fd = gen_open(path, O_RDONLY, 0);
    if (fd < 0)
        return fd;
    int64_t total = 0;
    char *p = static_cast<char *>(buffer);
    // One read may deliver less than was asked for, so reading goes on until count is reached or a
    // read gives nothing.
    while (total < count) {
        int64_t got = gen_read(fd, p + total, static_cast<uint64_t>(count - total));
        if (got < 0) {
            if (total == 0)
                total = got;
            break;
        }
        if (got == 0)
            break;
        total += got;
    }
    close(fd);
    return total;
}

int32_t gen_read_file(const char *path, char **data, int64_t *length)
{
    // The outputs are cleared before anything can fail, so after -1 the caller finds NULL and 0.
    if (data != nullptr)
        *data = nullptr;
    if (length != nullptr)
        *length = 0;
    if (data == nullptr)
        return -1;
    int32_t size = gen_vp_file_size(path);
    if (size < 0)
        return -1;
    // The extra zero byte lets callers such as gen_read_words_file treat the data as a string.
    char *block = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(size) + 1, 1));
    if (block == nullptr)
        return -1;
    if (gen_read_file_into(path, block, size) < 0) {
        gen_free_hook(block);
        return -1;
    }
    *data = block;
    if (length != nullptr)
        *length = size;
    return 0;
}

char *gen_read_file_or_die(const char *path)
{
    return read_whole_or_die(path, false);
}

char *gen_read_text_file_or_die(const char *path)
{
    return read_whole_or_die(path, true);
}

// NULL or "" gives NULL, but a text of whitespace alone gives an array holding just the closing
// NULL, with a count of 0. Release the result with gen_free_array.
char **gen_split_words(const char *text, int32_t *count)
{
    if (count != nullptr)
        *count = 0;
    if (text == nullptr || *text == '\0')
        return nullptr;
    int32_t words = 0;
    // A word begins at a non-space that is first or follows a space. The copying loop below must
    // use the same test, or the array could be too small.
    for (size_t i = 0; text[i] != '\0'; ++i)
        if (!std_space(text[i]) && (i == 0 || std_space(text[i - 1])))
            ++words;
    char **array = static_cast<char **>(
        gen_calloc_hook(static_cast<uint64_t>(words) + 2, sizeof(char *)));
    int32_t k = 0;
    for (const char *s = text; *s != '\0';) {
        while (*s != '\0' && std_space(*s))
            ++s;
        if (*s == '\0')
            break;
        const char *start = s;
        while (*s != '\0' && !std_space(*s))
            ++s;
        array[k++] = copy_text(start, static_cast<size_t>(s - start));
    }
    array[k] = nullptr;
    if (count != nullptr)
        *count = words;
    return array;
}

char **gen_read_words_file(const char *path, int32_t *count)
{
    if (count != nullptr)
        *count = 0;
    if (path == nullptr)
        return nullptr;
    char *text = nullptr;
    // A file that vanishes between its size and its read gives no words.
    if (gen_read_file(path, &text, nullptr) != 0)
        return nullptr;
    // The words are copies, so the text can be freed at once.
    char **words = gen_split_words(text, count);
    gen_free_hook(text);
    return words;
}

// n decides how many elements are freed; a closing NULL is not looked for.
void gen_free_array(char **array, int32_t n)
{
    if (array == nullptr)
        return;
    for (int32_t i = 0; i < n; ++i)
        gen_free_hook(array[i]);
    gen_free_hook(array);
}

// The file is opened and closed on each call, so no stream stays open between calls.
int32_t gen_append_to_file(const char *path, const char *format, ...)
{
    FILE *f = gen_vp_fopen(path, "at");
    if (f == nullptr)
        return -1;
    va_list ap;
    va_start(ap, format);
    gen_vfprintf(f, format, ap);
    va_end(ap);
    fclose(f);
    return 0;
}

int32_t gen_copy_file_to_stream(const char *path, FILE *stream)
{
    return copy_to_stream(path, stream, false);
}

int32_t gen_copy_text_file_to_stream(const char *path, FILE *stream)
{
    return copy_to_stream(path, stream, true);
}
