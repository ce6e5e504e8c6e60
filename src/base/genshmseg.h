// Named shared-memory segments between processes of one machine.
//
// One process creates a segment under a fresh id and passes the id on; the
// other opens the same segment by id; each attaches a view. A segment is
// the POSIX shared-memory object "/QVX_<id>", created private to the user
// (0600) and exclusively: a name in use (another segment, or one planted by
// someone else) makes the creator take the next id. The creator removes the
// name when it detaches its view, or at exit. A small registry keyed by the
// segment handle ties each open segment to its view, so that detaching the
// view also closes the segment.
#ifndef OSTRIX_BASE_GENSHMSEG_H
#define OSTRIX_BASE_GENSHMSEG_H

#include <cstdint>

struct qvx_shmseg_entry {
    uint32_t handle;
    void *view;
    qvx_shmseg_entry *next;
    uint64_t size;          // of the view
    int32_t creator_pid;    // the process that removes the name, or 0
    uint32_t id;
};

// With create: a new segment of size bytes, its id stored in *id. Without:
// the existing segment *id. The segment handle, or -1.
int32_t qvx_shmseg_open(uint32_t *id, uint32_t size, bool create);
// A view of the whole segment, or NULL.
void *qvx_shmseg_attach(int32_t handle, bool read_only);
// Unmaps the view and closes its segment: 0, or -1 when it cannot be
// unmapped.
int32_t qvx_shmseg_detach(void *view);
// Closes a segment that has no view (one that was opened and then found
// unfit): 0, or -1 for an unknown handle.
int32_t qvx_shmseg_close(int32_t handle);
// The registry entry of handle, made when missing ("qvx_shmseg_create: id
// collision" is reported for one that exists).
qvx_shmseg_entry *qvx_shmseg_create(int32_t handle);
qvx_shmseg_entry *qvx_shmseg_find(int32_t handle);
// The entry of view, taken out of the registry (the caller frees it), or
// NULL.
qvx_shmseg_entry *qvx_shmseg_unregister(void *view);
// (counter << 16) | process id; the counter counts up from 0 and wraps at
// 65536; 0xFFFFFFFF is never given.
uint32_t qvx_shmseg_new_id(void);
// Restarts the ids from counter 0 for process id pid (a forked child that
// makes its own segments, and tests).
void qvx_shmseg_restart_ids(uint32_t pid);

#endif  // OSTRIX_BASE_GENSHMSEG_H
