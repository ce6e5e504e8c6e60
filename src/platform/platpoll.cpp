#include "platform/platpoll.h"

#include <cerrno>
#include <cstddef>
#include <poll.h>
#include <vector>

namespace {

struct Group {
    int64_t *fds;
    uint32_t *count;
    short events;  // what poll is asked for
    short ready;   // what counts as ready
};

}  // namespace

int32_t plat_select(int64_t *read, uint32_t *read_count, int64_t *write,
                    uint32_t *write_count, int64_t *except,
                    uint32_t *except_count, int32_t timeout_ms)
{
    // Hang-up and error make a descriptor readable and writable, as select
    // reports them; the exception set sees urgent data and errors (a failed
    // connect shows there, as callers written for select expect).
    Group groups[3] = {
        {read, read_count, POLLIN, POLLIN | POLLHUP | POLLERR},
        {write, write_count, POLLOUT, POLLOUT | POLLHUP | POLLERR},
        {except, except_count, POLLPRI, POLLPRI | POLLERR},
    };
    std::vector<struct pollfd> pfds;
    for (const Group &g : groups) {
        uint32_t n = (g.fds != nullptr && g.count != nullptr) ? *g.count : 0;
        for (uint32_t i = 0; i < n; ++i) {
            struct pollfd p;
            p.fd = static_cast<int>(g.fds[i]);
            p.events = g.events;
            p.revents = 0;
            pfds.push_back(p);
        }
    }

    int r;
    do {
        r = poll(pfds.data(), static_cast<nfds_t>(pfds.size()), timeout_ms);
    } while (r < 0 && errno == EINTR && timeout_ms < 0);
    if (r < 0)
        return -1;
    for (const struct pollfd &p : pfds) {
        if (p.revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
    }

    int32_t total = 0;
    std::size_t k = 0;
    for (const Group &g : groups) {
        uint32_t n = (g.fds != nullptr && g.count != nullptr) ? *g.count : 0;
        uint32_t kept = 0;
        for (uint32_t i = 0; i < n; ++i, ++k) {
            if (pfds[k].revents & g.ready)
                g.fds[kept++] = g.fds[i];
        }
        if (g.count != nullptr)
            *g.count = kept;
        total += static_cast<int32_t>(kept);
    }
    return total;
}
