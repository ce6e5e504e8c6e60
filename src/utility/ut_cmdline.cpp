#include "utility/ut_cmdline.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/gen_switch.h"
#include "base/genformat.h"
#include "base/gennumber.h"
#include "base/genstr.h"
#include "base/genstrbuf.h"
#include "utility/ut_stringlist.h"

// On: a backslash escapes the next character only inside quotes. Read at
// every split, so that a change at run time is seen at once. Declared here
// only: a second declaration in another file is a fatal conflict.
GSWITCH_DECLARE(MakeArgvEscapedOnlyInQuotes, 1);

namespace {

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
inline bool isQuote(char c) { return c == '"' || c == '\''; }

bool escapesOnlyInQuotes() { return GSWITCH(MakeArgvEscapedOnlyInQuotes) != 0; }

// Decodes the sequence at *p (a backslash sequence or one character) into
// out and moves *p past it. A decoded NUL is dropped.
inline void emitDecoded(const char *&p, StringBuffer *out)
{
    char c = gen_unescape_char(&p);
    if (out)
        out->appendChar(c);
}

inline void emit(char c, StringBuffer *out)
{
    if (out)
        out->appendChar(c);
}

// Reads one word from p and returns where it ends (a blank outside quotes,
// or the end). The characters go to out when it is given. Counting (no out,
// no decoding) and building read the same boundaries: with decoding, a
// backslash that is ordinary by the rules is decoded only when the next
// character is neither a blank nor a quote, which are what the counting pass
// reads as word and stretch boundaries.
const char *scanWord(const char *p, bool onlyInQuotes, bool decode, StringBuffer *out)
{
    char quote = 0;
    while (*p) {
        char c = *p;
        if (!quote && isBlank(c))
            break;
        if (isQuote(c) && (!quote || c == quote)) {
            quote = quote ? 0 : c;
            ++p;
            continue;
        }
        if (c == '\\' && p[1]) {
            if (quote || !onlyInQuotes) {
                if (decode) {
                    emitDecoded(p, out);
                } else {
                    emit(c, out);
                    emit(p[1], out);
                    p += 2;
                }
                continue;
            }
            if (decode && !isBlank(p[1]) && !isQuote(p[1])) {
                emitDecoded(p, out);
                continue;
            }
            emit(c, out);
            ++p;
            continue;
        }
        emit(c, out);
        ++p;
    }
    return p;
}

const char *skipBlanks(const char *p)
{
    while (isBlank(*p))
        ++p;
    return p;
}

char **newArgv(int32_t entries) { return new char *[static_cast<size_t>(entries)](); }

}  // namespace

char **ut_split_command_line(const char *text, int32_t *count, bool dashFirst,
                             bool decodeEscapes)
{
    bool onlyInQuotes = escapesOnlyInQuotes();
    int32_t n = 0;
    if (text && *text) {
        const char *p = text;
        for (;;) {
            p = skipBlanks(scanWord(p, onlyInQuotes, false, nullptr));
            ++n;
            if (!*p)
                break;
        }
    }
    char **argv = newArgv(n + 1);
    const char *p = text;
    for (int32_t i = 0; i < n; ++i) {
        StringBuffer word;
        if (i == 0 && dashFirst)
            word.appendChar('-');
        p = skipBlanks(scanWord(p, onlyInQuotes, decodeEscapes, &word));
        argv[i] = word.release(false);
    }
    argv[n] = nullptr;
    if (count)
        *count = n;
    return argv;
}

void ut_free_argv(char **argv)
{
    if (!argv)
        return;
    for (char **p = argv; *p; ++p)
        gen_free_hook(*p);
    delete[] argv;
}

char **ut_copy_argv(char *const *argv, int32_t n)
{
    if (!argv || n < 0)
        n = 0;
    char **copy = newArgv(n + 1);
    for (int32_t i = 0; i < n; ++i)
        copy[i] = gen_strdup(argv[i]);
    copy[n] = nullptr;
    return copy;
}

void ut_argv_insert(char ***argv, int32_t *count, int32_t pos, const char *text)
{
    if (!text)
        return;
    const char *one[2] = {text, nullptr};
    ut_argv_insert_all(argv, count, pos, one);
}

void ut_argv_insert_all(char ***argv, int32_t *count, int32_t pos, const char *const *texts)
{
    if (!argv || !count || !texts || pos < 0 || pos > *count)
        return;
    int32_t k = 0;
    while (texts[k])
        ++k;
    if (k == 0)
        return;
    int32_t n = *count;
    char **old = *argv;
    char **grown = newArgv(n + k + 1);
    for (int32_t i = 0; i < pos; ++i)
        grown[i] = old[i];
    for (int32_t i = 0; i < k; ++i)
        grown[pos + i] = gen_strdup(texts[i]);
    for (int32_t i = pos; i < n; ++i)
        grown[k + i] = old[i];
    grown[n + k] = nullptr;
    delete[] old;
    *argv = grown;
    *count = n + k;
}

void ut_argv_remove(char ***argv, int32_t *count, int32_t index)
{
    if (!argv || !*argv || !count || index < 0 || index >= *count)
        return;
    char **v = *argv;
    // The removed text is freed here: callers that keep it take a copy
    // first (as ut_argv_take_option does).
    gen_free_hook(v[index]);
    memmove(v + index, v + index + 1, sizeof(char *) * static_cast<size_t>(*count - index));
    --*count;
}

int32_t ut_argv_remove_word(char ***argv, int32_t *count, const char *word)
{
    if (!argv || !*argv || !count || !word)
        return 0;
    for (int32_t i = 0; i < *count; ++i) {
        if (gen_strequal_exact((*argv)[i], word)) {
            ut_argv_remove(argv, count, i);
            return 1;
        }
    }
    return 0;
}

char *ut_argv_take_option(char ***argv, int32_t *count, const char *option)
{
    if (!argv || !*argv || !count || !option)
        return nullptr;
    for (int32_t i = 0; i < *count; ++i) {
        if (!gen_strequal_exact((*argv)[i], option))
            continue;
        if (i + 1 >= *count)
            return nullptr;
        char *value = gen_strdup((*argv)[i + 1]);
        ut_argv_remove(argv, count, i + 1);
        ut_argv_remove(argv, count, i);
        return value;
    }
    return nullptr;
}

void ut_prefix_dash(char **text)
{
    if (!text || !*text || !**text)
        return;
    char *dashed = gen_asprintf("-%s", *text);
    gen_free_hook(*text);
    *text = dashed;
}

StringList *ut_split_command_line_to_list(const char *text, bool dashFirst)
{
    int32_t n = 0;
    char **argv = ut_split_command_line(text, &n, dashFirst, true);
    if (n == 0) {
        ut_free_argv(argv);
        return nullptr;
    }
    StringList *list = new StringList();
    for (int32_t i = n; i-- > 0;) {
        list->pushFrontCStr(argv[i]);
        gen_free_hook(argv[i]);
        argv[i] = nullptr;
    }
    delete[] argv;
    return list;
}
