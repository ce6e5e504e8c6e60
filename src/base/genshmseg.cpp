/*
 * Creates, opens, maps and releases POSIX shared-memory objects, with two records kept in step.
 * The hash table of entries ties a descriptor to its id, view and creator, and g_views holds the
 * length of each mapping. Opening adds an entry, attaching fills in its view, and detaching
 * removes the entry, closes the descriptor and unmaps. A segment that never got a view is released
 * by closing it instead.
 */
#include "base/genshmseg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/genalloc.h"
#include "base/genout.h"
#include "base/gensys.h"

namespace {

const uint32_t kBuckets = 63;
qvx_shmseg_entry *g_buckets[kBuckets];
uint32_t g_counter = 0;
// All ones means the process id has not been read yet; the first new id fetches it. A forked child
// inherits the cached value until qvx_shmseg_restart_ids replaces it.
uint32_t g_pid = 0xFFFFFFFFu;
bool g_atexit_registered = false;

struct View {
    void *address;
    uint64_t size;
};
// Made by the first attach. munmap needs the length of the mapping, and a view whose handle has no
// registry entry has its length only here.
std::vector<View> *g_views = nullptr;

void segment_name(char *buffer, size_t size, uint32_t id)
{
    snprintf(buffer, size, "/QVX_%u", id);
}

// Names this process created and has not removed yet go at exit.
void remove_created_names()
{
    // A forked child inherits these entries, so the process id is compared at exit and the child
    // leaves its parent's names alone.
    for (qvx_shmseg_entry *bucket : g_buckets)
        for (qvx_shmseg_entry *e = bucket; e; e = e->next)
            if (e->creator_pid != 0 && e->creator_pid == gen_getpid()) {
                char name[32];
                segment_name(name, sizeof name, e->id);
                shm_unlink(name);
                e->creator_pid = 0;
            }
}

// Matches the exact start address and drops the record, so a second detach of the same view fails
// instead of unmapping the range twice. known tells a miss from a size.
uint64_t take_view_size(void *view, bool *known)
{
    *known = false;
    if (!g_views)
        return 0;
    for (size_t i = 0; i < g_views->size(); ++i)
        if ((*g_views)[i].address == view) {
            uint64_t size = (*g_views)[i].size;
            g_views->erase(g_views->begin() + static_cast<long>(i));
            *known = true;
            return size;
        }
    return 0;
}

}  // namespace

uint32_t qvx_shmseg_new_id(void)
{
    if (g_pid == 0xFFFFFFFFu)
        g_pid = static_cast<uint32_t>(gen_getpid());
    uint32_t id = (g_counter << 16) | g_pid;
    g_counter = (g_counter + 1) & 0xFFFFu;
    return id;
}

void qvx_shmseg_restart_ids(uint32_t pid)
{
    g_pid = pid;
    g_counter = 0;
}

qvx_shmseg_entry *qvx_shmseg_find(int32_t handle)
{
    uint32_t key = static_cast<uint32_t>(handle);
    for (qvx_shmseg_entry *e = g_buckets[key % kBuckets]; e; e = e->next)
        if (e->handle == key)
            return e;
    return nullptr;
}

qvx_shmseg_entry *qvx_shmseg_create(int32_t handle)
{
    if (qvx_shmseg_entry *e = qvx_shmseg_find(handle)) {
        gen_error("qvx_shmseg_create: id collision");
        return e;
    }
    uint32_t key = static_cast<uint32_t>(handle);
    auto *e = static_cast<qvx_shmseg_entry *>(gen_calloc_hook(1, sizeof(qvx_shmseg_entry)));
    e->handle = key;
    e->next = g_buckets[key % kBuckets];
    g_buckets[key % kBuckets] = e;
    return e;
}

qvx_shmseg_entry *qvx_shmseg_unregister(void *view)
{
    // Entries without a view hold null there, so a null search would wrongly take out a segment
    // that is open but not yet attached.
    if (!view)
        return nullptr;
    // The buckets are chosen by handle, so a search by view walks every chain. p is the link
    // leading to the entry, which makes removing the head the same as removing a later one.
    for (qvx_shmseg_entry *&bucket : g_buckets)
        for (qvx_shmseg_entry **p = &bucket; *p; p = &(*p)->next)
            if ((*p)->view == view) {
                qvx_shmseg_entry *e = *p;
                *p = e->next;
                e->next = nullptr;
                return e;
            }
    return nullptr;
}

int32_t qvx_shmseg_open(uint32_t *id, uint32_t size, bool create)
{
    if (!id)
        return -1;
    // Ample: "/QVX_" with ten digits and the terminator takes 16 bytes.
    char name[32];
    int fd = -1;
    if (create) {
        // Every id of the counter at most once; names in use are skipped.
        for (uint32_t tries = 0; tries <= 0xFFFFu && fd < 0; ++tries) {
            uint32_t candidate;
            do {
                candidate = qvx_shmseg_new_id();
            } while (candidate == 0xFFFFFFFFu);
            segment_name(name, sizeof name, candidate);
            // O_EXCL makes an existing name fail with EEXIST, which moves on to the next id;
            // another error ends the search at once.
            fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                *id = candidate;
            } else if (errno != EEXIST) {
                return -1;
            }
        }
        if (fd < 0)
            return -1;
        // A new object has length 0, so it gets its size here. On failure the name is removed
        // again, and errno is restored because the cleanup calls may overwrite it.
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            int saved = errno;
            close(fd);
            shm_unlink(name);
            errno = saved;
            return -1;
        }
    } else {
        segment_name(name, sizeof name, *id);
        fd = shm_open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0)
            return -1;
    }
    qvx_shmseg_entry *e = qvx_shmseg_create(fd);
    e->id = *id;
    // Only a created segment gets a creator_pid, so a process that merely opened one never removes
    // its name.
    if (create) {
        e->creator_pid = gen_getpid();
        if (!g_atexit_registered) {
            g_atexit_registered = true;
            atexit(remove_created_names);
        }
    }
    return fd;
}

void *qvx_shmseg_attach(int32_t handle, bool read_only)
{
    struct stat st;
    // The length comes from the object itself, so the opening side need not know it. An object of
    // length 0 cannot be mapped and gives null.
    if (handle < 0 || fstat(handle, &st) != 0 || st.st_size <= 0)
        return nullptr;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    int prot = read_only ? PROT_READ : PROT_READ | PROT_WRITE;
    void *view = mmap(nullptr, size, prot, MAP_SHARED, handle, 0);
    if (view == MAP_FAILED)
        return nullptr;
    if (!g_views)
        g_views = new std::vector<View>();
    g_views->push_back({view, size});
    if (qvx_shmseg_entry *e = qvx_shmseg_find(handle)) {
        e->view = view;
        e->size = size;
    }
    return view;
}

int32_t qvx_shmseg_close(int32_t handle)
{
    uint32_t key = static_cast<uint32_t>(handle);
    for (qvx_shmseg_entry **p = &g_buckets[key % kBuckets]; *p; p = &(*p)->next) {
        qvx_shmseg_entry *e = *p;
        // An entry with a view is passed over, so closing an attached handle returns -1 and leaves
        // the descriptor open; such a segment goes through qvx_shmseg_detach.
        if (e->handle != key || e->view)
            continue;
        *p = e->next;
        close(handle);
        if (e->creator_pid != 0 && e->creator_pid == gen_getpid()) {
            char name[32];
            segment_name(name, sizeof name, e->id);
            shm_unlink(name);
        }
        gen_free_hook(e);
        return 0;
    }
    return -1;
}

int32_t qvx_shmseg_detach(void *view)
{
    // Closing the descriptor and removing the name before munmap is fine: a mapping outlives both,
    // and other processes keep theirs.
    if (qvx_shmseg_entry *e = qvx_shmseg_unregister(view)) {
        close(static_cast<int>(e->handle));
        if (e->creator_pid != 0 && e->creator_pid == gen_getpid()) {
            char name[32];
            segment_name(name, sizeof name, e->id);
            shm_unlink(name);
        }
        gen_free_hook(e);
    }
    bool known = false;
    uint64_t size = take_view_size(view, &known);
    if (!known || munmap(view, size) != 0)
        return -1;
    return 0;
}
