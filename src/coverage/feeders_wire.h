// Helpers the two feeders share: little-endian fields, the opening of a
// loopback listening socket with its failure report, and target addresses.
#pragma once

#include <cstdint>

#include "target/records/gadr_record.h"
#include "tcserv/records/tcs_id.h"

class DBServ1_target_Impl;
class FeederConnectionSocketListener;
struct ByteArray;

// The most bytes one block read of either feeder answers: a larger read is
// answered as a failed one at once, before any memory is read or reserved,
// so that what a peer asks for costs at most this much at a time.
constexpr uint64_t kFeederMaxBlock = 16u << 20;
// Requests a connection may have waiting; while it has this many, its socket
// is not read, and the peer's sends wait until the reader catches up.
constexpr uint32_t kFeederMaxQueued = 1024;

class FeederBudget;
// What all connections of both feeders hold together: at most
// kFeederMaxConnections connections (a few KiB each when idle; when all
// places are taken, the connection idle longest ends for a new peer, and
// while none is idle, more wait in the listening sockets' backlog), and
// beyond that two pools (coverage/feeders_budget.h). Requests: the growth
// of the input buffers (a request's whole input at once), the queued
// requests with what they own, and the capability maps; while the pool has
// no room for the next of them, that connection's input is neither parsed
// nor read. Replies: the output buffers, the reply being built included; a
// reply is built only once the pool has room for it. Replies never wait
// for the request pool, so queued requests drain whenever peers read. Past
// the pools, what serving one request holds for a moment (the block a KV
// read returns, a parsed payload) comes on top.
//
// Of each pool every connection has room of its own, which no other can
// take: the first kFeederOwnRequestBytes of what its queued requests hold,
// and the first kFeederOwnReplyBytes of its output buffer. A small request
// and its reply therefore never wait in a line, however much of the pools
// peers that do not read hold; larger ones wait for the rest of the pool
// in the order they came. The own rooms are part of the totals.
//
// The rest of each pool holds more than one connection may take of it
// with its next need on top, so that no connection waits for room only it
// could free: the request pool a 1 MiB capability payload arriving in a
// grown input buffer behind 4 MiB of queued requests, with a full map; the
// reply pool a largest block read beside the 1 MiB of a connection's
// earlier replies that may be unsent.
constexpr uint32_t kFeederMaxConnections = 256;
constexpr uint64_t kFeederRequestBytes = 24u << 20;
constexpr uint64_t kFeederReplyBytes = 32u << 20;
constexpr uint64_t kFeederOwnRequestBytes = 4u << 10;
constexpr uint64_t kFeederOwnReplyBytes = 16u << 10;
// While others wait for room that a connection holds, its peer must take
// its output at kFeederFloorBytesPerSec on average, counted only while the
// peer has bytes to take (coverage/feeders.h): one that falls more than
// kFeederBehindBytes (4 s at that pace) behind ends, when a send at that
// moment would block. Taking faster banks at most kFeederAheadBytes (16 s).
// Output that starts anew starts kFeederStartBytes (8 s) ahead: a peer may
// be busy elsewhere (with the debugger link of this simulator, say) when its
// reply begins, as it may later, once it has banked. Of the time between
// two sends, at most kFeederChargeMs counts: longer, the loop did not offer
// (it was busy), and the peer is not charged for it.
constexpr uint64_t kFeederFloorBytesPerSec = 32u << 10;
constexpr uint64_t kFeederBehindBytes = 128u << 10;
constexpr uint64_t kFeederAheadBytes = 512u << 10;
constexpr uint64_t kFeederStartBytes = 256u << 10;
constexpr uint32_t kFeederChargeMs = 1000;
// A block read that cannot get room in the reply pool within this long of
// first asking (of its arrival, behind a read that failed so) is answered
// as a failed read, so that no peer waits without end behind others that
// hold the room, nor behind its own earlier reads that waited.
constexpr uint32_t kFeederRoomWaitMs = 30000;
// Which connection may end for a new peer while all places are taken: none
// whose last request was answered less than kFeederKeptMs ago (a peer that
// uses its connection every few seconds keeps it), and none that has had no
// request answered yet within kFeederNewcomerMs of its accept (its request
// may still be on its way). New peers wait meanwhile.
constexpr uint32_t kFeederKeptMs = 5000;
constexpr uint32_t kFeederNewcomerMs = 2000;
// Nor one whose request is arriving: bytes of it came within
// kFeederArrivingMs, and its first within kFeederArrivalMs, in which a
// request sent in segments comes whole. Left unfinished for longer, or
// trickled over longer, its bytes do not keep the connection.
constexpr uint32_t kFeederArrivingMs = 1000;
constexpr uint32_t kFeederArrivalMs = 2000;
// After an accept fails for want of resources (descriptors, memory), the
// listening socket is not watched for this long.
constexpr uint32_t kFeederAcceptPauseMs = 1000;
// The event loop's millisecond tick (utility/ut_idle.h), in the unsigned
// form whose differences the feeders compare.
uint32_t FeederTick();
FeederBudget &FeederRequestBudget();
FeederBudget &FeederReplyBudget();

void FeederPutU32(uint8_t *p, uint32_t v);
// n little-endian bytes (n <= 8).
uint64_t FeederGetLE(const uint8_t *p, int n);
// Opens a loopback listening socket; on failure reports the step that failed
// followed by whose ("from kovalit") with the system's error text.
bool FeederOpenListener(const char *whose, int *socket, uint16_t *port);
gadr FeederAddress(uint64_t address);
// The host link's ReadBlock for process 0 (no link: a failed read); its
// result. The error message is handed out when asked for, else freed.
uint32_t FeederReadBlock(DBServ1_target_Impl *link, const TCS_ID &id, uint32_t space,
                         uint64_t address, uint32_t count, uint8_t size, ByteArray *data,
                         char **error_message = nullptr);

// What each feeder keeps for the run: its listening socket is opened by the
// first start only.
struct FeederStart {
    bool started = false;
    FeederConnectionSocketListener *listener = nullptr;
    DBServ1_target_Impl *link = nullptr;
    uint16_t port = 0;  // 0 until a socket was opened
};
// On the first call remembers the link and opens the listening socket
// (make builds its listener, registered with the event loop). False only
// when this call failed to open it (reported as FeederOpenListener does).
bool FeederStartOnce(FeederStart *state, DBServ1_target_Impl *link, const char *whose,
                     FeederConnectionSocketListener *(*make)(int socket, uint16_t port));

// Reads the text [p, end) as sscanf would with format, whose directives are
// blanks (any run of blanks, none included), literal characters and the
// conversions "%I64x" (uint64_t *), "%x" and "%u" (uint32_t *), "%d"
// (int32_t *) and "%c" (char *). Numbers take an optional sign and the hex
// ones an optional 0x; too large a number gives the largest value, cut to
// the width of its target, as the C library does. Stops at the first
// mismatch; the number of values assigned.
int32_t FeederScan(const uint8_t *p, const uint8_t *end, const char *format, ...);
// The first byte c in [p, end), or null.
const uint8_t *FeederFind(const uint8_t *p, const uint8_t *end, uint8_t c);
