// Waiting for descriptors of any number and value.
//
// The base library's descriptor sets keep Windows' select layout: a count
// followed by the descriptors. plat_select waits on such arrays with poll,
// so neither their number nor descriptor values at or above FD_SETSIZE are
// limited. Re-entrant.
#ifndef OSTRIX_PLATFORM_PLATPOLL_H
#define OSTRIX_PLATFORM_PLATPOLL_H

#include <cstdint>

// Waits until a descriptor of read (readable), write (writable) or except
// (urgent data or an error) is ready, or timeout_ms has passed (negative:
// no limit). Any of the three arrays may be null with its count 0. As select
// does, each array is then cut down to its ready descriptors and its count
// updated. Returns the number of ready entries over all three arrays, 0 on
// time-out, or -1 with errno set (EBADF when a descriptor is not open; the
// arrays are then left as they were).
int32_t plat_select(int64_t *read, uint32_t *read_count, int64_t *write,
                    uint32_t *write_count, int64_t *except,
                    uint32_t *except_count, int32_t timeout_ms);

#endif  // OSTRIX_PLATFORM_PLATPOLL_H
