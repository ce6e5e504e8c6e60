// One input of the feeder targets: a connection to a feeder socket of this
// process's feeders (started once, over the feeder tests' fake host link),
// the input sent in pieces (its first byte sets their size) while the event
// loop turns, then a few more turns and the close.
#pragma once

#include <algorithm>

#include "coverage/feeders_fixture.h"

namespace fuzz {

inline void FeederSession(uint32_t port, const uint8_t *data, size_t size)
{
    using namespace feeder_fixture;
    if (size == 0)
        return;
    const size_t piece = 1 + data[0] * 4;
    Client c(port);
    for (size_t pos = 1; pos < size && c.poll(); pos += piece) {
        const size_t n = std::min(piece, size - pos);
        c.send(Bytes(data + pos, data + pos + n));
        // A ReqFail of the system-dump reader would end this process at a
        // later read, as its client asks: never armed here.
        SystemDumpFailCountdown = 0;
        Turn();
    }
    for (int i = 0; i < 6 && c.poll(); ++i) {
        SystemDumpFailCountdown = 0;
        Turn();
    }
    c.close();
    Turn(false);
}

}  // namespace fuzz
