/*
 * Keeps a binary event log for each thread and writes it out as an RNE file. A thread's first
 * record makes its buffer, in plain memory or as a mapped file, and stores it in a pthread slot
 * and a shared registry. Recording calls claim the buffer through its busy flag, write one record
 * at write_pos and publish it by moving write_pos and clearing busy; a claim that fails drops the
 * record. The registry lock covers making, resizing and releasing buffers, but not recording.
 * Thread exit writes the log if a dump directory is set, then releases the buffer.
 */
#include "base/zepho.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <pthread.h>
#include <unistd.h>

#include "base/genformat.h"
#include "platform/plateventlog.h"
#include "platform/platmodule.h"

static_assert(sizeof(void *) == 8, "the log header holds 64-bit addresses");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "records are written as host words and read as little-endian");
// The header goes to disk byte for byte, both in a dump and at the front of a mapped log, so these
// offsets are the file layout. Moving a field changes what readers of the files find.
static_assert(sizeof(ZEPHO_ThreadLogHeader) == ZEPHO_HEADER_SIZE);
static_assert(offsetof(ZEPHO_ThreadLogHeader, write_pos) == 16);
static_assert(offsetof(ZEPHO_ThreadLogHeader, busy) == 24);
static_assert(offsetof(ZEPHO_ThreadLogHeader, data_start) == 32);
static_assert(offsetof(ZEPHO_ThreadLogHeader, wrap_limit) == 40);
static_assert(offsetof(ZEPHO_ThreadLogHeader, counter_high) == 48);
static_assert(offsetof(ZEPHO_ThreadLogHeader, thread_id) == 52);
static_assert(offsetof(ZEPHO_ThreadLogHeader, wrap_mark) == 56);
static_assert(offsetof(ZEPHO_ThreadLogHeader, active) == 64);
static_assert(offsetof(ZEPHO_ThreadLogHeader, dumping) == 72);
static_assert(offsetof(ZEPHO_ThreadLogHeader, function_trace) == 73);
static_assert(offsetof(ZEPHO_ThreadLogHeader, start_time_ns) == 80);
static_assert(offsetof(ZEPHO_ThreadLogHeader, dump_time_ns) == 88);
static_assert(offsetof(ZEPHO_ThreadLogHeader, start_counter) == 96);
static_assert(offsetof(ZEPHO_ThreadLogHeader, dump_counter) == 104);
static_assert(offsetof(ZEPHO_ThreadLogHeader, module) == 120);
// ZEPHO_GetThreadSlot hands out the key's address as a pointer to unsigned int and
// pthread_getspecific as a function taking one, so the key type has to match exactly.
static_assert(std::is_same_v<pthread_key_t, unsigned int>);

extern "C" {
// While this byte is nonzero, ZEPHO_Record and record_function return at once. It is volatile, so
// each call reads it afresh and sees a change made from outside the program's normal flow.
__attribute__((section("qvx_repl"), used)) volatile uint8_t qvx_repl_byte = 0;
}

namespace {

constexpr size_t kPathMax = 4096;

// One registered buffer. A mapped one also keeps its file.
struct Entry {
    uint8_t *context;       // null: a free entry
    void *view;             // mapped: the whole file
    uint64_t mapped_size;
    // Valid only while view is set; clear_entry puts -1 here.
    int fd;
    // Kept for the life of the mapping because release_entry deletes the file by this name.
    char path[kPathMax];
};

// Guards the entries array and the settings that make_buffer fills in once. It is not recursive,
// which is why making_buffer must stop a signal handler from reaching it a second time.
pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t process_once = PTHREAD_ONCE_INIT;
// Becomes true only when both thread keys exist. process_init runs once, so after a failure it
// stays false and no buffer is ever made in this process.
std::atomic<bool> initialised{false};
// The context of the thread's buffer; destructor: ZEPHO_ThreadExit.
pthread_key_t slot_context;
// Set once the thread has had a buffer, so that none is made again while it
// exits.
pthread_key_t slot_had_buffer;

// Growing the array may move it, so an Entry pointer is good only while the lock is held. Freed
// entries are reused and the array never shrinks.
Entry *entries = nullptr;
uint32_t entry_count = 0;

uint32_t buffer_size = ZEPHO_DEFAULT_BUFFER_SIZE;
bool first_buffer_made = false;
// Taken with start_counter when the first buffer is made and copied into each header, so the logs
// of all threads share one time origin.
int64_t start_time_ns = 0;
uint64_t start_counter = 0;
char module_name[kPathMax];
// Set to 1 by the first function record and not cleared again; headers copy it when they are made
// and again when they are dumped.
uint8_t function_trace = 0;
// An owned copy. While it is null, ZEPHO_ThreadExit releases buffers without writing a file.
char *dump_directory = nullptr;
int map_logs = -1;  // -1 until decided

// Guards against making a buffer from inside the making of one (a signal
// handler) and, on the crash path, against making one at all.
thread_local bool making_buffer = false;
thread_local bool crash_path = false;

const uint8_t kMagic[3] = {0x12, 0x02, 0x44};

// A context is the address of write_pos inside the header, not of the header itself;
// ZEPHO_HeaderOf goes back by the 16 bytes before that field.
inline uint8_t *context_of(ZEPHO_ThreadLogHeader *h)
{
    return reinterpret_cast<uint8_t *>(&h->write_pos);
}

inline void put32(uint8_t *&p, uint32_t v)
{
    memcpy(p, &v, 4);
    p += 4;
}

// Records are built from 4-byte units, so p may not be a multiple of 8 here; memcpy copes with
// that where a direct 64-bit store might not.
inline void put64(uint8_t *&p, uint64_t v)
{
    memcpy(p, &v, 8);
    p += 8;
}

// Stops the compiler from moving stores across this point, which is enough against a signal
// handler on the same thread. It does not order memory between threads.
inline void compiler_fence()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Writes text as a padded string (zero terminator, last byte of the last
// word 0, the bytes between left as they are) cut to max_chars characters;
// returns its padded length in bytes.
uint32_t put_padded(uint8_t *&p, const char *text, size_t max_chars)
{
    size_t len = text ? strnlen(text, max_chars) : 0;
    // Rounds up with room for at least one zero byte: "abc" takes 4 bytes, "abcd" takes 8, and an
    // empty or null text takes 4.
    uint32_t padded = static_cast<uint32_t>((len + 4) & ~size_t{3});
    if (len)
        memcpy(p, text, len);
    p[len] = 0;
    p[padded - 1] = 0;
    p += padded;
    return padded;
}

// The test is a numeric range, so a kind numbered between these two ends is written with a 4-byte
// value. The same holds for the 8-byte range below.
bool is_value32(uint32_t kind)
{
    return kind >= ZEPHO_KIND_U32 && kind <= ZEPHO_KIND_F32_ALT;
}

bool is_value64(uint32_t kind)
{
    return kind >= ZEPHO_KIND_U64 && kind <= ZEPHO_KIND_F64_ALT;
}

bool is_marker(uint32_t kind)
{
    return kind == ZEPHO_KIND_MARKER_SET || kind == ZEPHO_KIND_MARKER;
}

// The position moves before busy is cleared, so a signal handler that finds the buffer free also
// finds write_pos behind the finished record and cannot overwrite it.
void finish_record(ZEPHO_ThreadLogHeader *h, uint8_t *end)
{
    h->write_pos = end;
    compiler_fence();
    h->busy = 0;
}

// Keeps ZEPHO_MAX_RECORD_RUN bytes behind the limit, so even a record started exactly at the limit
// ends inside the area. The size must be at least that large, which area_for ensures.
uint8_t *wrap_limit_for(uint8_t *data, uint64_t size)
{
    return data + size - ZEPHO_MAX_RECORD_RUN;
}

// The data area made for a buffer size. A record started at the wrap limit
// may take 16664 bytes (with its counter-high record), so a smaller area
// would be overrun; sizes from 16656 up are accepted but get at least that.
uint64_t area_for(uint64_t size)
{
    // A size of 16656 becomes 16664, which puts the wrap limit at the very start of the data: each
    // record then starts at data_start and replaces the one before it.
    const uint64_t least = ZEPHO_MAX_RECORD_RUN;
    return size < least ? least : size;
}

// Digits only, optionally one scale letter when scaled is set.
bool parse_size(const char *text, bool scaled, uint64_t *out)
{
    if (!text || !*text)
        return false;
    uint64_t value = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        // Checking after each digit keeps the value below 2^32 before the next multiplication, so
        // a long run of digits cannot overflow 64 bits.
        if (value > 0xFFFFFFFFULL)
            return false;
    }
    if (p == text)
        return false;
    if (scaled && *p) {
        uint64_t scale = 1;
        switch (*p) {
        case 'K': case 'k': scale = 1024ULL; break;
        case 'M': case 'm': scale = 1048576ULL; break;
        case 'G': case 'g': scale = 1073741824ULL; break;
        default: return false;
        }
        ++p;
        // At most 2^32 times 2^30, which still fits in 64 bits; the range is checked afterwards.
        value *= scale;
    }
    // Anything left over is refused, so "64KB" fails on the B. "3G" passes as 3221225472, while
    // "4G" is exactly 2^32 and fails. On failure out is left untouched.
    if (*p || value == 0 || value > 0xFFFFFFFFULL)
        return false;
    *out = value;
    return true;
}

// The caller holds the registry lock and passes a context that is not null, since null would match
// a free entry.
Entry *find_entry(const uint8_t *context)
{
    for (uint32_t i = 0; i < entry_count; ++i) {
        if (entries[i].context == context)
            return &entries[i];
    }
    return nullptr;
}

// Only forgets the fields; the caller must already have released or handed on what they refer to.
void clear_entry(Entry *e)
{
    e->context = nullptr;
    e->view = nullptr;
    e->mapped_size = 0;
    e->fd = -1;
    e->path[0] = '\0';
}

// Releases the memory of an entry's buffer (under the lock).
void release_entry(Entry *e)
{
    // A mapped buffer has its header and data in one view, so unmapping covers both. Its file is
    // deleted here, so a map file stays behind only if the process ends without releasing the
    // buffer.
    if (e->view) {
        plat_log_unmap(e->view, e->mapped_size);
        plat_close(e->fd);
        plat_log_file_remove(e->path);
    } else if (e->context) {
        ZEPHO_ThreadLogHeader *h = ZEPHO_HeaderOf(e->context);
        // data_start is read from the header, so the data has to be freed before the header.
        free(h->data_start);
        free(h);
    }
    clear_entry(e);
}

// Appends text to a bounded path buffer; false once it no longer fits.
struct PathBuilder {
    // After one text fails to fit, later calls add nothing, so a caller can chain its pieces and
    // test ok once at the end. The buffer is meaningful only while ok is true.
    char *buffer;
    size_t size;
    size_t len = 0;
    bool ok = true;

    void add(const char *text)
    {
        size_t n = strlen(text);
        // The comparison leaves room for the terminator: a 4096-byte buffer holds at most 4095
        // characters.
        if (!ok || len + n >= size) {
            ok = false;
            return;
        }
        memcpy(buffer + len, text, n + 1);
        len += n;
    }
    void add_int(int64_t value)
    {
        // The longest value needs a sign, 19 digits and a terminator, 21 bytes in all.
        char digits[24];
        char *end = digits + sizeof digits - 1;
        *end = '\0';
        char *p = end;
        // Negating in unsigned arithmetic also handles the most negative int64_t, whose magnitude
        // does not fit the signed type.
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                       : static_cast<uint64_t>(value);
        // Runs at least once, so zero comes out as "0".
        do {
            *--p = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (value < 0)
            *--p = '-';
        add(p);
    }
};

void exit_of_process(void);
void fork_prepare(void);
void fork_parent(void);
void fork_child(void);

// A copy of a buffer in plain memory, its addresses moved along; null when
// there is no memory for it.
uint8_t *private_copy(uint8_t *context, uint64_t size)
{
    ZEPHO_ThreadLogHeader *old_h = ZEPHO_HeaderOf(context);
    auto *h = static_cast<ZEPHO_ThreadLogHeader *>(calloc(1, ZEPHO_HEADER_SIZE));
    auto *data = static_cast<uint8_t *>(calloc(1, size));
    if (!h || !data) {
        free(h);
        free(data);
        return nullptr;
    }
    // The copied header still points into the old data; each address is rebuilt from its distance
    // to data_start. A write_pos 300 bytes into the old area ends up 300 bytes into the new one.
    memcpy(h, old_h, ZEPHO_HEADER_SIZE);
    memcpy(data, old_h->data_start, size);
    h->write_pos = data + (old_h->write_pos - old_h->data_start);
    if (old_h->wrap_mark)
        h->wrap_mark = data + (old_h->wrap_mark - old_h->data_start);
    h->data_start = data;
    h->wrap_limit = wrap_limit_for(data, size);
    return context_of(h);
}

// pthreads has already set the slot to null when it calls this, so the context passed in is the
// only way to the buffer.
void thread_slot_destructor(void *context)
{
    ZEPHO_ThreadExit(context);
}

void process_init(void)
{
    if (pthread_key_create(&slot_context, thread_slot_destructor) != 0)
        return;
    if (pthread_key_create(&slot_had_buffer, nullptr) != 0) {
        // Without the second key the first is of no use, so it is given back and initialised stays
        // false.
        pthread_key_delete(slot_context);
        return;
    }
    // Thread-slot destructors do not run for the thread that ends the
    // process; its buffer is released at exit instead.
    plat_at_exit(exit_of_process);
    plat_at_fork(fork_prepare, fork_parent, fork_child);
    // Stored last, so code that sees true can rely on both keys and on the exit and fork hooks.
    initialised.store(true);
}

void exit_of_process(void)
{
    if (!initialised.load())
        return;
    void *context = pthread_getspecific(slot_context);
    if (!context)
        return;
    // The slot is emptied before the buffer is released, so logging later in the exit sequence
    // does not find freed memory.
    pthread_setspecific(slot_context, nullptr);
    ZEPHO_ThreadExit(context);
}

// The registry is held across a fork, so that the child gets it whole and
// unlocked.
void fork_prepare(void)
{
    pthread_mutex_lock(&registry_lock);
}

void fork_parent(void)
{
    pthread_mutex_unlock(&registry_lock);
}

// A forked child runs with copies of the parent's plain buffers but shares
// its mapped ones: the thread that forked goes on with a private copy of its
// own buffer, and the shared files and views are left to the parent.
void fork_child(void)
{
    pthread_mutex_unlock(&registry_lock);
    if (!initialised.load())
        return;
    auto *own = static_cast<uint8_t *>(pthread_getspecific(slot_context));
    uint8_t *replacement = own;
    for (uint32_t i = 0; i < entry_count; ++i) {
        Entry *e = &entries[i];
        // Entries without a view are plain memory, which the fork has already duplicated, so they
        // stay registered as they are.
        if (!e->context || !e->view)
            continue;
        // The copy has to be made before the view is unmapped, because the view is its source.
        if (e->context == own)
            replacement = private_copy(own, e->mapped_size - ZEPHO_HEADER_SIZE);
        // Unlike release_entry, this does not delete the file, which the parent is still writing
        // to.
        plat_log_unmap(e->view, e->mapped_size);
        plat_close(e->fd);
        clear_entry(e);
    }
    // If the copy could not be made, replacement is null and the slot is emptied. slot_had_buffer
    // remains set, so the child's thread then records nothing more.
    if (replacement != own) {
        pthread_setspecific(slot_context, replacement);
        // A free entry is sure to be found, since the loop above has just cleared the one that
        // held this thread's buffer.
        for (uint32_t i = 0; replacement && i < entry_count; ++i) {
            if (!entries[i].context) {
                entries[i].context = replacement;
                break;
            }
        }
    }
    // The thread has a new id in the child, and both make_buffer and the dump's file name depend
    // on it.
    if (replacement)
        ZEPHO_HeaderOf(replacement)->thread_id = plat_thread_id();
}

// Builds "<QVX_RNE_DUMP_PATH>/<pid>_<tid>_map.rne".
bool mapped_log_path(char *out, uint32_t tid)
{
    const char *dir = getenv("QVX_RNE_DUMP_PATH");
    if (!dir || !*dir)
        return false;
    PathBuilder b{out, kPathMax};
    b.add(dir);
    // Avoids a doubled slash: "/logs" and "/logs/" both give "/logs/12_34_map.rne" for process 12
    // and thread 34. The empty-string test above makes looking at the last character valid.
    if (dir[strlen(dir) - 1] != '/')
        b.add("/");
    b.add_int(getpid());
    b.add("_");
    b.add_int(tid);
    b.add("_map.rne");
    return b.ok;
}

void record_formatted(const char *category, uint32_t kind, const char *format,
                      va_list ap, uint32_t depth)
{
    if (!format) {
        ZEPHO_Record(category, "(null)", kind, depth);
        return;
    }
    // A bare "%s" needs no formatting, so the argument goes straight to ZEPHO_Record, which also
    // copes with a null text. Reading it from a copy leaves the caller's argument list unread.
    if (strcmp(format, "%s") == 0) {
        va_list copy;
        va_copy(copy, ap);
        const char *text = va_arg(copy, const char *);
        va_end(copy);
        ZEPHO_Record(category, text, kind, depth);
        return;
    }
    int saved_errno = errno;
    char small[128];
    va_list again;
    // The first formatting pass uses up ap, so a second pass into a larger buffer needs its own
    // copy.
    va_copy(again, ap);
    int n = gen_vsnprintf(small, sizeof small, format, ap);
    if (n >= 0 && n < static_cast<int>(sizeof small)) {
        ZEPHO_Record(category, small, kind, depth);
    } else {
        // A failed first pass gives no length, so the largest useful one is assumed. Longer texts
        // are capped there too, as ZEPHO_Record cuts at ZEPHO_MAX_TEXT_CHARS anyway.
        size_t len = n < 0 ? ZEPHO_MAX_TEXT_CHARS + 1 : static_cast<size_t>(n);
        if (len > ZEPHO_MAX_TEXT_CHARS + 1)
            len = ZEPHO_MAX_TEXT_CHARS + 1;
        char *big = static_cast<char *>(calloc(1, len + 1));
        if (big) {
            gen_vsnprintf(big, len + 1, format, again);
            big[len] = '\0';
            ZEPHO_Record(category, big, kind, depth);
            free(big);
        } else {
            // With no memory for the full text, what the first pass left in small is recorded
            // instead.
            ZEPHO_Record(category, small, kind, depth);
        }
    }
    va_end(again);
    errno = saved_errno;
}

void record_function(uint32_t kind, uint64_t address)
{
    if (qvx_repl_byte)
        return;
    // Set before the buffer is fetched, so that a header made by this very call already carries
    // the flag.
    function_trace = 1;
    ZEPHO_Context context = ZEPHO_ThreadBuffer();
    if (!context)
        return;
    ZEPHO_ThreadLogHeader *h = ZEPHO_HeaderOf(context);
    // ZEPHO_ThreadBuffer has written the counter word without moving write_pos, so the body starts
    // 4 bytes on. A function record is 16 bytes: counter, low and high halves of the address,
    // kind.
    uint8_t *p = h->write_pos + 4;
    put32(p, static_cast<uint32_t>(address));
    put32(p, static_cast<uint32_t>(address >> 32));
    put32(p, kind);
    finish_record(h, p);
}


// The body of ZEPHO_CreateThreadBuffer, under the registry lock.
uint8_t *make_buffer(uint32_t tid)
{
    Entry *slot = nullptr;
    for (uint32_t i = 0; i < entry_count; ++i) {
        Entry *e = &entries[i];
        if (!e->context) {
            if (!slot)
                slot = e;
            continue;
        }
        ZEPHO_ThreadLogHeader *h = ZEPHO_HeaderOf(e->context);
        // A registered buffer with this thread id is used again instead of making a second one. It
        // keeps its contents and comes back claimed; if it is already busy, the caller gets null.
        if (h->thread_id == tid) {
            if (h->busy)
                return nullptr;
            h->busy = 1;
            return e->context;
        }
    }
    if (pthread_getspecific(slot_had_buffer))
        return nullptr;
    // The environment is read once for the whole process, under the lock. Counter and clock are
    // read one after the other, so that the pair describes nearly the same moment.
    if (!first_buffer_made) {
        buffer_size = ZEPHO_BufferSizeFrom(getenv("QVX_ZEPHO_LOG_SIZE"),
                                           getenv("QVX_ZEPHO_LOG_BYTES"));
        start_counter = plat_event_counter();
        start_time_ns = plat_precise_time_ns();
        if (plat_program_file_name(module_name, sizeof module_name) != 0)
            module_name[0] = '\0';
        first_buffer_made = true;
    }
    if (!slot) {
        // The result goes to a separate pointer because a failed realloc leaves the old array
        // valid and still in use.
        auto *grown = static_cast<Entry *>(
            realloc(entries, sizeof(Entry) * (entry_count + 1)));
        if (!grown)
            return nullptr;
        entries = grown;
        slot = &entries[entry_count++];
        clear_entry(slot);
    }
    uint64_t size = area_for(buffer_size);
    ZEPHO_ThreadLogHeader *h = nullptr;
    uint8_t *data = nullptr;
    // In mapped mode a file that cannot be created means no buffer at all; there is no fall back
    // to plain memory. The path is built inside the entry so that release_entry can delete the
    // file later.
    if (ZEPHO_DumpEnabled()) {
        int fd = -1;
        void *view = nullptr;
        if (mapped_log_path(slot->path, tid))
            view = plat_log_map_create(slot->path, size + ZEPHO_HEADER_SIZE, &fd);
        if (!view) {
            clear_entry(slot);
            return nullptr;
        }
        slot->view = view;
        slot->mapped_size = size + ZEPHO_HEADER_SIZE;
        slot->fd = fd;
        h = static_cast<ZEPHO_ThreadLogHeader *>(view);
        data = static_cast<uint8_t *>(view) + ZEPHO_HEADER_SIZE;
    } else {
        // Header and data are separate blocks, which lets ZEPHO_SetThreadBufferSize reallocate the
        // data while the header, and so the context, stays in place.
        h = static_cast<ZEPHO_ThreadLogHeader *>(calloc(1, ZEPHO_HEADER_SIZE));
        data = static_cast<uint8_t *>(calloc(1, size));
        if (!h || !data) {
            free(h);
            free(data);
            clear_entry(slot);
            return nullptr;
        }
    }
    memcpy(h->magic, kMagic, sizeof kMagic);
    h->thread_id = tid;
    h->data_start = data;
    h->write_pos = data;
    h->wrap_limit = wrap_limit_for(data, size);
    h->wrap_mark = nullptr;
    h->function_trace = function_trace;
    // Copies the full width of the field, which therefore must not be wider than module_name; the
    // line after it ends a name that was cut.
    memcpy(h->module, module_name, sizeof h->module);
    h->module[sizeof h->module - 1] = '\0';
    h->start_time_ns = start_time_ns;
    h->start_counter = start_counter;
    // Starting from the current high word means that the first counter-high record appears only
    // when the counter really passes a 2^32 boundary.
    h->counter_high = static_cast<uint32_t>(plat_event_counter() >> 32);
    h->active = 1;
    // The new buffer is handed over already claimed, so the caller must either finish a record or
    // clear busy, as ZEPHO_Init does.
    h->busy = 1;
    slot->context = context_of(h);
    pthread_setspecific(slot_context, slot->context);
    pthread_setspecific(slot_had_buffer, reinterpret_cast<void *>(1));
    return slot->context;
}

}  // namespace

ZEPHO_ThreadLogHeader *ZEPHO_HeaderOf(ZEPHO_Context context)
{
    return reinterpret_cast<ZEPHO_ThreadLogHeader *>(
        static_cast<uint8_t *>(context) - offsetof(ZEPHO_ThreadLogHeader, write_pos));
}

uint32_t ZEPHO_BufferSizeFrom(const char *log_size, const char *log_bytes)
{
    uint64_t value = 0;
    // The scaled setting wins if it is usable, then the plain byte count, then the default. "20K"
    // gives 20480, while "8K" is 8192, below the minimum, and falls through to log_bytes.
    if (parse_size(log_size, true, &value) && value >= ZEPHO_MAX_RECORD)
        return static_cast<uint32_t>(value);
    if (parse_size(log_bytes, false, &value) && value >= ZEPHO_MAX_RECORD)
        return static_cast<uint32_t>(value);
    return ZEPHO_DEFAULT_BUFFER_SIZE;
}

// This is the size asked for, not the area, which area_for may enlarge; until the first buffer is
// made it is normally the default.
uint32_t ZEPHO_BufferSize(void)
{
    return buffer_size;
}

ZEPHO_Context ZEPHO_CreateThreadBuffer(void)
{
    if (making_buffer || crash_path)
        return nullptr;
    int saved_errno = errno;
    pthread_once(&process_once, process_init);
    if (!initialised.load()) {
        errno = saved_errno;
        return nullptr;
    }
    // Set before the lock is taken and cleared after it is released, so a signal handler that logs
    // in between gets null instead of waiting for a lock its own thread holds.
    making_buffer = true;
    pthread_mutex_lock(&registry_lock);
    uint8_t *result = make_buffer(plat_thread_id());
    pthread_mutex_unlock(&registry_lock);
    making_buffer = false;
    if (result)
        ZEPHO_TimeSyncMark();
    errno = saved_errno;
    return result;
}

// Claims the calling thread's buffer and prepares it for one record. On success busy is set and
// the counter word stands at write_pos; the caller writes the rest and must call finish_record, or
// the buffer stays claimed.
ZEPHO_Context ZEPHO_ThreadBuffer(void)
{
    int saved_errno = errno;
    ZEPHO_Context context = nullptr;
    if (initialised.load())
        context = pthread_getspecific(slot_context);
    ZEPHO_ThreadLogHeader *h = nullptr;
    if (context) {
        h = ZEPHO_HeaderOf(context);
        // Busy means that this call interrupted a record in progress, and inactive that the data
        // is being moved. Either way the new event is dropped, not waited for.
        if (h->busy || !h->active) {
            errno = saved_errno;
            return nullptr;
        }
        h->busy = 1;
        compiler_fence();
    } else {
        context = ZEPHO_CreateThreadBuffer();
        if (!context) {
            errno = saved_errno;
            return nullptr;
        }
        h = ZEPHO_HeaderOf(context);
    }
    // wrap_mark keeps the end of the lap just finished, which the dump needs to know how far old
    // records reach; new ones then overwrite the oldest from the front.
    if (h->write_pos > h->wrap_limit) {
        h->wrap_mark = h->write_pos;
        h->write_pos = h->data_start;
    }
    uint64_t counter = plat_event_counter();
    uint32_t high = static_cast<uint32_t>(counter >> 32);
    // Records hold only the low half of the counter. When it goes from 0x1FFFFFFFF to 0x200000000,
    // an 8-byte record with the old high word, 1, is put first and closes the records before it.
    // Those 8 bytes are the difference between 16656 and 16664.
    if (high != h->counter_high) {
        uint8_t *p = h->write_pos;
        put32(p, h->counter_high);
        put32(p, ZEPHO_KIND_COUNTER_HIGH);
        h->write_pos = p;
        h->counter_high = high;
    }
    uint8_t *p = h->write_pos;
    put32(p, static_cast<uint32_t>(counter));
    errno = saved_errno;
    return context;
}

// Lengths follow the strings they describe and the kind is the last word, so a record can be
// decoded backwards from its end. For the value and marker kinds data must point to a readable
// value; for text kinds it may be null.
void ZEPHO_Record(const char *category, const void *data, uint32_t kind,
                  uint32_t depth)
{
    if (qvx_repl_byte)
        return;
    ZEPHO_Context context = ZEPHO_ThreadBuffer();
    if (!context)
        return;
    ZEPHO_ThreadLogHeader *h = ZEPHO_HeaderOf(context);
    uint8_t *p = h->write_pos + 4;
    // Markers carry no category: counter, value and kind, 12 bytes.
    if (is_marker(kind)) {
        uint32_t value;
        memcpy(&value, data, 4);
        put32(p, value);
        put32(p, kind);
        finish_record(h, p);
        return;
    }
    uint32_t category_length = put_padded(p, category ? category : "",
                                          ZEPHO_MAX_CATEGORY_CHARS);
    // A 32-bit value under the category "net" takes 20 bytes: counter, 4 bytes of category, value,
    // category length 4, kind.
    if (is_value32(kind)) {
        uint32_t value;
        memcpy(&value, data, 4);
        put32(p, value);
        put32(p, category_length);
    } else if (is_value64(kind)) {
        uint64_t value;
        memcpy(&value, data, 8);
        put64(p, value);
        put32(p, category_length);
    } else {
        const char *text = static_cast<const char *>(data);
        // A null text adds no bytes and has length 0, which keeps it apart from an empty text,
        // whose padded length is 4.
        uint32_t text_length = text ? put_padded(p, text, ZEPHO_MAX_TEXT_CHARS) : 0;
        // Both lengths share one word, text in the upper 16 bits. "net" pads to 4 and "hello" to
        // 8, giving 8 * 65536 + 4 = 524292. Each padded length must stay below 65536.
        put32(p, text_length * 65536u + category_length);
        if (kind == ZEPHO_KIND_SCOPE_ENTER || kind == ZEPHO_KIND_SCOPE_LEAVE)
            put32(p, depth);
    }
    put32(p, kind);
    finish_record(h, p);
}

// ---- Public recording entries ---------------------------------------------

void ZEPHO_LogString(const char *category, const char *text)
{
    ZEPHO_Record(category, text, ZEPHO_KIND_TEXT, 0);
}

void ZEPHO_LogStringAlt(const char *category, const char *text)
{
    ZEPHO_Record(category, text, ZEPHO_KIND_TEXT_ALT, 0);
}

void ZEPHO_LogPrintf(const char *category, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    record_formatted(category, ZEPHO_KIND_TEXT, format, ap, 0);
    va_end(ap);
}

void ZEPHO_LogPrintfAlt(const char *category, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    record_formatted(category, ZEPHO_KIND_TEXT_ALT, format, ap, 0);
    va_end(ap);
}

// The caller still owns ap and ends it; after this call its position is not to be relied on.
void ZEPHO_LogVPrintf(const char *category, const char *format, va_list ap)
{
    record_formatted(category, ZEPHO_KIND_TEXT, format, ap, 0);
}

void ZEPHO_LogVPrintfAlt(const char *category, const char *format, va_list ap)
{
    record_formatted(category, ZEPHO_KIND_TEXT_ALT, format, ap, 0);
}

void ZEPHO_LogU32(const char *category, uint32_t value)
{
    ZEPHO_Record(category, &value, ZEPHO_KIND_U32, 0);
}

void ZEPHO_LogU32Alt(const char *category, uint32_t value)
{
    ZEPHO_Record(category, &value, ZEPHO_KIND_U32_ALT, 0);
}

void ZEPHO_LogU32B(const char *category, uint32_t value)
{
    ZEPHO_Record(category, &value, ZEPHO_KIND_U32B, 0);
}

void ZEPHO_LogU32BAlt(const char *category, uint32_t value)
{
    ZEPHO_Record(category, &value, ZEPHO_KIND_U32B_ALT, 0);
}

// The float's bits are stored unchanged, with no conversion to an integer.
void ZEPHO_LogF32(const char *category, float value)
{
    ZEPHO_Record(category, &value, ZEPHO_KIND_F32, 0);
}

void ZEPHO_LogF32Alt(const char *category, float value)
{
    ZEPHO_Record(category, &value, ZEPHO_KIND_F32_ALT, 0);
}

void ZEPHO_LogU64(const char *category, uint64_t value)
{
    ZEPHO_Record(category, &value, ZEPHO_KIND_U64, 0);
}

void ZEPHO_LogU64Alt(const char *category, uint64_t value)
{
    ZEPHO_Record(category, &value, ZEPHO_KIND_U64_ALT, 0);
}

void ZEPHO_LogU64B(const char *category, uint64_t value)
{
    ZEPHO_Record(category, &value, ZEPHO_KIND_U64B, 0);
}

void ZEPHO_LogU64BAlt(const char *category, uint64_t value)
{
    ZEPHO_Record(category, &value, ZEPHO_KIND_U64B_ALT, 0);
}

void ZEPHO_LogF64(const char *category, double value)
{
    ZEPHO_Record(category, &value, ZEPHO_KIND_F64, 0);
}

void ZEPHO_LogF64Alt(const char *category, double value)
{
    ZEPHO_Record(category, &value, ZEPHO_KIND_F64_ALT, 0);
}

void ZEPHO_ScopeEnter(ZEPHO_Scope *scope, const char *text)
{
    if (!scope)
        return;
    // Raised before recording, so the outermost scope logs depth 1. It is raised even if the
    // record is dropped, which keeps later leaves in step.
    ++scope->depth;
    ZEPHO_Record(scope->category, text, ZEPHO_KIND_SCOPE_ENTER, scope->depth);
}

void ZEPHO_ScopeEnterVPrintf(ZEPHO_Scope *scope, const char *format, va_list ap)
{
    if (!scope)
        return;
    ++scope->depth;
    record_formatted(scope->category, ZEPHO_KIND_SCOPE_ENTER, format, ap,
                     scope->depth);
}

void ZEPHO_ScopeEnterPrintf(ZEPHO_Scope *scope, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    ZEPHO_ScopeEnterVPrintf(scope, format, ap);
    va_end(ap);
}

// Logs the depth before lowering it, so enter and leave of one scope carry the same number: 1, 2,
// 2, 1 for two nested scopes. A leave without an enter is ignored, so the depth cannot fall below
// zero.
void ZEPHO_ScopeLeaveText(ZEPHO_Scope *scope, const char *text)
{
    if (!scope || scope->depth == 0)
        return;
    ZEPHO_Record(scope->category, text, ZEPHO_KIND_SCOPE_LEAVE, scope->depth);
    --scope->depth;
}

// The null text makes a leave record with text length 0.
void ZEPHO_ScopeLeave(ZEPHO_Scope *scope)
{
    ZEPHO_ScopeLeaveText(scope, nullptr);
}

void ZEPHO_ScopeLeaveVPrintf(ZEPHO_Scope *scope, const char *format, va_list ap)
{
    if (!scope || scope->depth == 0)
        return;
    record_formatted(scope->category, ZEPHO_KIND_SCOPE_LEAVE, format, ap,
                     scope->depth);
    --scope->depth;
}

void ZEPHO_ScopeLeavePrintf(ZEPHO_Scope *scope, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    ZEPHO_ScopeLeaveVPrintf(scope, format, ap);
    va_end(ap);
}

// The scope owns a copy of the category, so the caller's string may go away. A null category stays
// null and is recorded as an empty string; the depth starts at 0.
ZEPHO_Scope *ZEPHO_ScopeCreate(const char *category)
{
    auto *scope = static_cast<ZEPHO_Scope *>(calloc(1, sizeof(ZEPHO_Scope)));
    if (!scope)
        return nullptr;
    if (category) {
        char *copy = strdup(category);
        if (!copy) {
            free(scope);
            return nullptr;
        }
        scope->category = copy;
    }
    return scope;
}

// Frees the category as well, so this is only for scopes from ZEPHO_ScopeCreate, not for ones set
// up with a string literal.
void ZEPHO_ScopeDestroy(ZEPHO_Scope *scope)
{
    if (!scope)
        return;
    free(const_cast<char *>(scope->category));
    free(scope);
}

void ZEPHO_LogMarker(uint32_t value, uint32_t flag)
{
    ZEPHO_Record(nullptr, &value,
                 flag ? ZEPHO_KIND_MARKER_SET : ZEPHO_KIND_MARKER, 0);
}

// Must not be inlined: the return address identifies the place in the traced function only if this
// is a real call made from there.
__attribute__((noinline)) void ZEPHO_FunctionEnter(void)
{
    record_function(ZEPHO_KIND_FUNCTION_ENTER,
                    reinterpret_cast<uint64_t>(__builtin_return_address(0)));
}

__attribute__((noinline)) void ZEPHO_FunctionExit(void)
{
    record_function(ZEPHO_KIND_FUNCTION_EXIT,
                    reinterpret_cast<uint64_t>(__builtin_return_address(0)));
}

// Takes a 32-bit address, so the high half in the record is 0.
void ZEPHO_FunctionExitAt(uint32_t address)
{
    record_function(ZEPHO_KIND_FUNCTION_EXIT, address);
}

// ---- Buffers ----------------------------------------------------------------

ZEPHO_Context ZEPHO_Init(void)
{
    pthread_once(&process_once, process_init);
    if (!initialised.load())
        return nullptr;
    ZEPHO_Context context = pthread_getspecific(slot_context);
    if (context)
        return context;
    context = ZEPHO_CreateThreadBuffer();
    // No record is being written yet, so the claim that came with the new buffer is given back at
    // once.
    if (context)
        ZEPHO_HeaderOf(context)->busy = 0;
    return context;
}

void ZEPHO_ThreadExit(ZEPHO_Context context)
{
    if (!context)
        return;
    // Writing comes before the release because the file is made from the buffer's own memory.
    if (dump_directory)
        ZEPHO_WriteThreadLog(dump_directory, context, getpid());
    pthread_mutex_lock(&registry_lock);
    Entry *e = find_entry(static_cast<uint8_t *>(context));
    if (e)
        release_entry(e);
    pthread_mutex_unlock(&registry_lock);
}

// Resizes the calling thread's buffer, making one first if needed. The records held so far are
// dropped in both modes, since writing starts again at the front. Sizes below ZEPHO_MAX_RECORD or
// above 32 bits are ignored.
void ZEPHO_SetThreadBufferSize(uint64_t size)
{
    if (size < ZEPHO_MAX_RECORD || size > 0xFFFFFFFFULL)
        return;
    ZEPHO_Context context = ZEPHO_Init();
    if (!context)
        return;
    making_buffer = true;
    pthread_mutex_lock(&registry_lock);
    Entry *e = find_entry(static_cast<uint8_t *>(context));
    ZEPHO_ThreadLogHeader *h = ZEPHO_HeaderOf(context);
    if (e && e->view) {
        // While the view is gone the slot is empty, so a signal handler that logs finds no buffer
        // instead of unmapped memory, and making_buffer keeps it from making another.
        pthread_setspecific(slot_context, nullptr);
        pthread_setspecific(slot_had_buffer, nullptr);
        plat_log_unmap(e->view, e->mapped_size);
        e->view = nullptr;
        uint64_t mapped = area_for(size) + ZEPHO_HEADER_SIZE;
        // If the file cannot be resized, it is mapped again at its old size.
        if (!plat_log_file_resize(e->fd, mapped))
            mapped = e->mapped_size;
        void *view = plat_log_map(e->fd, mapped);
        if (!view) {
            // Nothing refers to the file any more: it is not the trace of a
            // crash, so it goes too.
            plat_close(e->fd);
            plat_log_file_remove(e->path);
            clear_entry(e);
            // Marks the thread as having had its buffer, so it logs nothing from here on.
            pthread_setspecific(slot_had_buffer, reinterpret_cast<void *>(1));
        } else {
            e->view = view;
            e->mapped_size = mapped;
            // The other header fields survive in the file, but the new view may lie at another
            // address, so each pointer is set again and the context in registry and slot is
            // replaced.
            h = static_cast<ZEPHO_ThreadLogHeader *>(view);
            uint8_t *data = static_cast<uint8_t *>(view) + ZEPHO_HEADER_SIZE;
            h->data_start = data;
            h->write_pos = data;
            h->wrap_mark = nullptr;
            h->wrap_limit = wrap_limit_for(data, mapped - ZEPHO_HEADER_SIZE);
            h->counter_high = static_cast<uint32_t>(plat_event_counter() >> 32);
            e->context = context_of(h);
            pthread_setspecific(slot_context, e->context);
            pthread_setspecific(slot_had_buffer, reinterpret_cast<void *>(1));
            h->active = 1;
            h->busy = 0;
        }
    } else if (e) {
        // ZEPHO_ThreadBuffer turns away records while active is 0, which covers the time in which
        // realloc may move the data.
        h->active = 0;
        compiler_fence();
        // Recovers the current area size by undoing wrap_limit_for; it remains in force if realloc
        // fails and the old block is kept.
        uint64_t area = static_cast<uint64_t>(h->wrap_limit - h->data_start) +
                        ZEPHO_MAX_RECORD_RUN;
        auto *data = static_cast<uint8_t *>(realloc(h->data_start, area_for(size)));
        if (data) {
            h->data_start = data;
            area = area_for(size);
            // The new size also applies to buffers made later for other threads.
            buffer_size = static_cast<uint32_t>(size);
        }
        h->write_pos = h->data_start;
        h->wrap_mark = nullptr;
        h->wrap_limit = wrap_limit_for(h->data_start, area);
        h->counter_high = static_cast<uint32_t>(plat_event_counter() >> 32);
        compiler_fence();
        h->active = 1;
        h->busy = 0;
    }
    pthread_mutex_unlock(&registry_lock);
    making_buffer = false;
}

void ZEPHO_GetThreadSlot(const unsigned int **slot,
                         void *(**read_slot)(unsigned int))
{
    pthread_once(&process_once, process_init);
    if (slot)
        *slot = &slot_context;
    if (read_slot)
        *read_slot = pthread_getspecific;
}

// Handed to shared libraries together with ZEPHO_Free, so that both ends of an allocation use the
// same heap.
void *ZEPHO_Calloc(uint64_t count, uint64_t size)
{
    return calloc(count, size);
}

void ZEPHO_Free(void *block)
{
    free(block);
}

void ZEPHO_RegisterSharedLibrary(void *module)
{
    typedef int (*version_fn)(void);
    typedef void (*callback_fn)(void *record);
    // A null handle would make the look-up search the whole process.
    if (!module)
        return;
    auto version = reinterpret_cast<version_fn>(
        plat_dl_sym(module, "ZEPHO_GetSharedLibraryLoggingVersion"));
    if (!version)
        return;
    // Libraries reporting versions 2 to 4 are accepted; others are left alone without an error.
    int v = version();
    if (v < 2 || v > 4)
        return;
    auto callback = reinterpret_cast<callback_fn>(
        plat_dl_sym(module, "ZEPHO_SharedLibraryRegistrationCallbackV2"));
    if (!callback)
        return;
    pthread_once(&process_once, process_init);
    // Nine 8-byte fields; a byte field uses the first byte of its eight.
    uint64_t record[9] = {};
    record[0] = 4;
    record[1] = reinterpret_cast<uint64_t>(&ZEPHO_CreateThreadBuffer);
    record[2] = reinterpret_cast<uint64_t>(&ZEPHO_GetThreadSlot);
    // The address is passed, not the value, so the library works on the same flag as this module.
    record[3] = reinterpret_cast<uint64_t>(&function_trace);
    record[4] = reinterpret_cast<uint64_t>(&ZEPHO_Free);
    record[5] = reinterpret_cast<uint64_t>(&ZEPHO_Calloc);
    record[6] = 1;
    // The recording function is offered only while qvx_repl_byte is nonzero; otherwise the field
    // is 0.
    record[7] = qvx_repl_byte ? reinterpret_cast<uint64_t>(&ZEPHO_Record) : 0;
    record[8] = 0;
    // The record lives on this stack frame, so the callback has to copy what it wants to keep.
    callback(record);
}

// Affects the calling thread only and is never undone. A buffer the thread already has can still
// be written to and dumped; only making a new one is refused.
void ZEPHO_EnterCrashPath(void)
{
    crash_path = true;
}

// ---- RNE files --------------------------------------------------------------

void ZEPHO_SetDumpDirectory(const char *directory)
{
    // Null turns off the log written at thread exit, and so does a failed copy.
    char *copy = directory ? strdup(directory) : nullptr;
    char *old = dump_directory;
    dump_directory = copy;
    // A pointer obtained earlier from ZEPHO_GetDumpDirectory is no longer valid after this.
    free(old);
}

const char *ZEPHO_GetDumpDirectory(void)
{
    return dump_directory;
}

void ZEPHO_WriteThreadLog(const char *directory, ZEPHO_Context context,
                          int32_t pid)
{
    if (!context)
        return;
    ZEPHO_ThreadLogHeader *h = ZEPHO_HeaderOf(context);
    ZEPHO_TimeSyncMark();
    // Counter and clock are read together, before the file is opened, so that they give a second
    // fixed point next to the start pair for turning counter values into time.
    uint64_t counter = plat_event_counter();
    int64_t now = plat_precise_time_ns();
    char path[kPathMax];
    PathBuilder b{path, sizeof path};
    b.add(directory ? directory : "/tmp");
    b.add("/");
    b.add_int(pid);
    b.add("_");
    b.add_int(static_cast<int32_t>(h->thread_id));
    b.add(".rne");
    // A path that does not fit means no file, not one under a shortened name.
    if (!b.ok)
        return;
    int fd = plat_dump_file_open(path);
    if (fd < 0)
        return;
    // Function tracing may have begun after this header was made, so the flag is brought up to
    // date.
    h->function_trace = function_trace;
    h->dump_time_ns = now;
    h->dump_counter = counter;
    // Set before the header is written, so the file shows it as 1; in memory it goes back to 0
    // afterwards.
    h->dumping = 1;
    compiler_fence();
    // After a wrap, older records still lie behind write_pos, so everything up to wrap_mark is
    // written. With write_pos at 300 and wrap_mark at 65000 the file gets 65000 data bytes, and
    // the distance from data_start to write_pos in its header shows where the newest record ends.
    uint8_t *end = h->wrap_mark ? h->wrap_mark : h->write_pos;
    // An empty buffer leaves a file with only the header. The buffer itself is not emptied, so a
    // later dump contains these records again unless they were overwritten.
    if (plat_write_all(fd, h, ZEPHO_HEADER_SIZE) && end > h->data_start)
        plat_write_all(fd, h->data_start, static_cast<size_t>(end - h->data_start));
    plat_close(fd);
    compiler_fence();
    h->dumping = 0;
}

// Uses the buffer the calling thread already has; a thread that never logged gets no file.
void ZEPHO_DumpThreadRNEFile(const char *directory)
{
    if (!initialised.load())
        return;
    ZEPHO_Context context = pthread_getspecific(slot_context);
    if (context)
        ZEPHO_WriteThreadLog(directory, context, getpid());
}

void ZEPHO_DumpAllRNEFiles(const char *directory)
{
    ZEPHO_DumpThreadRNEFile(directory);
}

bool ZEPHO_DumpEnabled(void)
{
    // Decided on the first call and kept, so later changes to the environment have no effect.
    // QVX_ZEPHO_NO_MAP_LOGS counts as soon as it is set, even to an empty value.
    if (map_logs < 0) {
        const char *dir = getenv("QVX_RNE_DUMP_PATH");
        map_logs = dir && *dir && !getenv("QVX_ZEPHO_NO_MAP_LOGS");
        // make_buffer asks here before it builds a log path, so the directory is prepared ahead of
        // the first mapped file.
        if (map_logs)
            plat_dump_dir_prepare(dir);
    }
    return map_logs > 0;
}

void ZEPHO_TimeSyncMark(void)
{
}

void ZEPHO_AfterDump(void)
{
}
