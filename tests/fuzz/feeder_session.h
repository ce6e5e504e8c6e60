// One input of the feeder targets: a connection to a feeder socket of this
// process's feeders (started once, over the feeder tests' fake host link),
// the input sent in pieces (its first byte sets their size) while the event
// loop turns, then turns until the replies stop coming, and the close.
// Once the connection has gone, everything it took of the feeders' pools
// must have come back: a miscount would leave the pools full some day, and
// the feeders serving no one.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "coverage/feeders_budget.h"
#include "coverage/feeders_fixture.h"
#include "coverage/feeders_wire.h"

namespace fuzz {

// One turn of the loop, waiting at most 1 ms for a socket. A ReqFail of the
// system-dump reader would end this process at a later read, as its client
// asks: it is never left armed.
inline void FeederTurn()
{
    SystemDumpFailCountdown = 0;
    IdleNotifier::instance()->notifySocketActivity(1, true, false);
    IdleNotifier::instance()->notifyTimers(false);
}

// The bytes that came back, or -1 once the feeder closed the connection.
inline ssize_t FeederDrain(int fd)
{
    uint8_t buf[65536];
    ssize_t got = 0;
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0)
            return -1;
        if (n < 0)
            return got;
        got += n;
    }
}

inline void FeederSession(uint32_t port, const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    const int fd = feeder_fixture::LoopbackConnect(port);
    if (fd < 0)
        return;
    FeederTurn();  // the accept
    const size_t piece = 1 + data[0] * 4;
    bool open = true;
    for (size_t pos = 1; pos < size && open; pos += piece) {
        const size_t n = std::min(piece, size - pos);
        ::send(fd, data + pos, n, MSG_NOSIGNAL);
        FeederTurn();
        open = FeederDrain(fd) >= 0;
    }
    // One request is served per timer pass: turn while replies come.
    for (int quiet = 0, i = 0; open && quiet < 3 && i < 200; ++i) {
        FeederTurn();
        const ssize_t n = FeederDrain(fd);
        open = n >= 0;
        quiet = n > 0 ? 0 : quiet + 1;
    }
    ::close(fd);
    FeederTurn();  // the close
    auto held = [] { return FeederRequestBudget().held() + FeederReplyBudget().held(); };
    for (int i = 0; i < 5000 && held(); ++i)
        FeederTurn();
    if (held()) {
        std::fprintf(stderr, "the feeders still hold %llu bytes after the connection ended\n",
                     static_cast<unsigned long long>(held()));
        std::abort();
    }
}

}  // namespace fuzz
