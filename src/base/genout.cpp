/*
 * Formats text through gen_vformat into character sinks: a chunked stream, a bounded buffer, or
 * nothing at all when only a length is wanted. The message front-ends pass their arguments to
 * gen_message_hook, which starts out as DOMESSAGE; that handler writes each message to standard
 * error and hands a bounded copy to ZEPHO_LogString. The allocating formatter runs a format twice,
 * first to measure and then to fill. The three hooks and the program name are the state that lasts
 * between calls.
 */
#include "base/genout.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genstr.h"
#include "base/zepho.h"

// Constant initialisers, so the hooks are already usable while other static objects are being
// constructed.
gen_message_fn gen_message_hook = DOMESSAGE;
gen_message_fn gen_assert_message_hook = DOMESSAGE;
gen_eprintf_fn gen_eprintf_hook = gen_default_eprintf;

namespace {

char *program_name = nullptr;

// Characters for a stream are gathered and handed over in chunks: standard
// error is unbuffered, and one write per character would cost a system call
// each.
struct StreamSink {
    FILE *stream;
    int32_t accepted;
    size_t used;
    char chunk[256];
};

void stream_flush(StreamSink *s)
{
    if (s->used) {
        // A short write lowers the count, but the chunk is dropped either way, so nothing is
        // offered twice.
        s->accepted += (int32_t)fwrite(s->chunk, 1, s->used, s->stream);
        s->used = 0;
    }
}

void stream_put(int ch, void *ctx)
{
    StreamSink *s = static_cast<StreamSink *>(ctx);
    // Flushing before the store keeps used within the chunk. The last partial chunk stays here
    // until the caller runs stream_flush.
    if (s->used == sizeof s->chunk)
        stream_flush(s);
    s->chunk[s->used++] = (char)ch;
}

// A bounded buffer that keeps the first cap - 1 characters and drops the
// rest, leaving room for the terminating zero; the last character offered
// is noted whether or not it fitted.
struct BoundedSink {
    char *buffer;
    size_t len;
    size_t cap;
    char last;
};

void bounded_put(int ch, void *ctx)
{
    BoundedSink *s = static_cast<BoundedSink *>(ctx);
    s->last = (char)ch;
    // With cap 4, characters go to indexes 0, 1 and 2, and index 3 stays free for the zero the
    // caller writes.
    if (s->len + 1 < s->cap)
        s->buffer[s->len++] = (char)ch;
}

void bounded_append(BoundedSink *s, const char *text)
{
    // The cast hands bytes above 0x7F on as 128 to 255, not as negative values.
    for (; *text; text++)
        bounded_put((unsigned char)*text, s);
}

void bounded_format(BoundedSink *s, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    gen_vformat(s, bounded_put, format, ap);
    va_end(ap);
}

void discard_put(int ch, void *ctx)
{
    (void)ch;
    (void)ctx;
}

// Indexed by level; a null entry prints no word.
const char *const kLevelWords[] = {
    nullptr, "disaster", "fatal", "error", "warning", "info", nullptr,
};
constexpr uint32_t kLevelCount = sizeof kLevelWords / sizeof kLevelWords[0];

}  // namespace

const char *gen_getprogname(void)
{
    return program_name;
}

void gen_setprogname(const char *name)
{
    // Copied before the old name is released, so name may be the current program name itself.
    // Pointers obtained earlier from gen_getprogname are stale afterwards.
    char *copy = gen_strdup(name);
    gen_free_hook(program_name);
    program_name = copy;
}

void DOMESSAGE(uint32_t code, const char *format, va_list ap)
{
    // Taken first, because the output calls below may change errno.
    int saved_errno = errno;
    char staging[4096] = {};
    BoundedSink stage{staging, 0, sizeof staging, 0};

    bool want_errno = false;
    uint32_t level = code;
    // Code 102 becomes level 2 with the errno text, so the word is "fatal"; code 100 stays as it
    // is and lies beyond the table.
    if (level > GEN_MSG_ERRNO) {
        level -= GEN_MSG_ERRNO;
        want_errno = true;
    }
    const char *word = level < kLevelCount ? kLevelWords[level] : nullptr;

    // Pending normal output goes out first, so the message appears after it when both reach the
    // same terminal.
    fflush(stdout);

    const char *name = program_name;
    if (name && *name && level != GEN_MSG_RAW) {
        bounded_append(&stage, name);
        bounded_append(&stage, ": ");
        gen_fprintf(stderr, "%s: ", name);
    }
    const char *category = "DOMESSAGE Unknown Code";
    if (word) {
        bounded_append(&stage, word);
        bounded_append(&stage, ": ");
        gen_fprintf(stderr, "%s: ", word);
        category = word;
    }
    if (format) {
        // The arguments are walked twice and the first pass uses up ap. Standard error gets the
        // whole text, while the staging copy stops at 4095 characters.
        va_list again;
        va_copy(again, ap);
        gen_vfprintf(stderr, format, ap);
        // Cleared so that only the message text, not the prefix, decides about the line end.
        stage.last = 0;
        gen_vformat(&stage, bounded_put, format, again);
        va_end(again);
    }
    if (want_errno && saved_errno != 0) {
        const char *text = strerror(saved_errno);
        gen_fprintf(stderr, ": %s\n", text);
        bounded_append(&stage, ": ");
        bounded_append(&stage, text);
        // Once its text has been printed, the caller gets errno back as 0; otherwise the saved
        // value is restored.
        saved_errno = 0;
    } else if (format && stage.last != '\n') {
        // The text decides, not the format: a text handed in through "%s"
        // that ends its own line gets no second line end.
        gen_fprintf(stderr, "\n");
    }
    fflush(stderr);
    staging[stage.len] = '\0';
    ZEPHO_LogString(category, staging);
    errno = saved_errno;
}

namespace {

void message_va(uint32_t code, const char *format, va_list ap)
{
    // The hook is read at each call, so a replacement takes effect with the next message.
    gen_message_hook(code, format, ap);
}

}  // namespace

void gen_message(uint32_t code, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    message_va(code, format, ap);
    va_end(ap);
}

void gen_error(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    message_va(GEN_MSG_ERROR, format, ap);
    va_end(ap);
}

void gen_warning(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    message_va(GEN_MSG_WARNING, format, ap);
    va_end(ap);
}

void gen_info(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    message_va(GEN_MSG_INFO, format, ap);
    va_end(ap);
}

void gen_message_raw(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    message_va(GEN_MSG_RAW, format, ap);
    va_end(ap);
}

void gen_perror(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // 100 + 2: errno must still hold the failure's value when this is called.
    message_va(GEN_MSG_ERRNO + GEN_MSG_FATAL, format, ap);
    va_end(ap);
}

int32_t gen_vfprintf(FILE *stream, const char *format, va_list ap)
{
    if (!stream || !format)
        return -1;
    StreamSink sink;
    sink.stream = stream;
    sink.accepted = 0;
    sink.used = 0;
    gen_vformat(&sink, stream_put, format, ap);
    stream_flush(&sink);
    return sink.accepted;
}

int32_t gen_fprintf(FILE *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int32_t n = gen_vfprintf(stream, format, ap);
    va_end(ap);
    return n;
}

void gen_eprintf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    gen_eprintf_hook(format, ap);
    va_end(ap);
}

void gen_default_eprintf(const char *format, va_list ap)
{
    gen_vfprintf(stderr, format, ap);
    fflush(stderr);
}

// Taken from the platform allocator rather than the hook; the default
// release hook is the platform's release, which frees it.
char *gen_vsprintf_alloc(const char *format, va_list ap)
{
    va_list again;
    va_copy(again, ap);
    // A dry run that only counts; "abc" gives 3, so 4 bytes are allocated and the second pass may
    // store 3.
    int length = gen_vformat(nullptr, discard_put, format, ap);
    if (length < 0) {
        va_end(again);
        return nullptr;
    }
    size_t bytes = (size_t)length + 1;
    char *text = static_cast<char *>(malloc(bytes));
    if (!text) {
        va_end(again);
        gen_out_of_memory(bytes);
        return nullptr;
    }
    BoundedSink sink{text, 0, bytes, 0};
    gen_vformat(&sink, bounded_put, format, again);
    va_end(again);
    text[sink.len] = '\0';
    return text;
}

char *gen_sprintf_alloc(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *text = gen_vsprintf_alloc(format, ap);
    va_end(ap);
    return text;
}

char *gen_str64(char *buffer, int64_t value, char format)
{
    if (!buffer) {
        gen_fatal(1, "gen_str64(): Buffer to fill is NULL");
        return nullptr;
    }
    // 21 fits the longest result: -9223372036854775808 has 20 characters, plus the terminating
    // zero.
    BoundedSink sink{buffer, 0, 21, 0};
    if (format == 'x') {
        bounded_format(&sink, "%I64x", value);
    } else if (format == 'd') {
        bounded_format(&sink, "%I64d", value);
    } else {
        gen_fatal(1, "gen_str64(): Unrecognized format character");
        return buffer;
    }
    buffer[sink.len] = '\0';
    return buffer;
}
