// TFTP receive.
#include "target/sockemu_tftp.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/genout.h"
#include "platform/platsock.h"
#include "target/sockemu_calls.h"

namespace {

// Receives a file by TFTP in small steps, without waiting. The record proto holds the one running
// transfer and CheckTFTP moves it on by at most one packet. TftpRecvCall starts a transfer on the
// target's socket, is repeated until it ends, and keeps its own progress in call, which the data
// and done callbacks update. StartTFTPRequest opens a socket of its own and leaves the calls of
// CheckTFTP to its caller. A transfer that ends by itself goes through FinishTFTP, while
// CancelTFTP drops it without calling done.
const uint32_t kBlock = 512;
// A DATA packet is 2 bytes of opcode, 2 of block number and up to 512 of data.
const uint32_t kPacket = kBlock + 4;
const int64_t kFirstPacketLimit = 5;  // seconds before the first packet
const int64_t kRequestTimeout = 30;   // seconds, for a transfer of its own
enum : uint16_t { kData = 3, kAck = 4, kError = 5 };
const uint16_t kUnknownTransferId = 5;

// The call that owns the transfer.
struct CallState {
    // The copy callback adds to received and the done callback sets status; TftpRecvCall reads
    // both after each CheckTFTP.
    bool in_progress = false;
    int32_t socket = -1;
    uint8_t *buffer = nullptr;
    const void *owner = nullptr;
    uint64_t received = 0;
    int status = 0;  // 0 running, 1 success, -1 failure
};

// The protocol.
struct Protocol {
    bool active = false;
    int32_t socket = -1;
    bool own_socket = false;   // opened here, closed at the end
    // At first the server's address as given; the first DATA packet replaces it with its sender's,
    // since a TFTP server answers from a new port.
    uint8_t peer[16] = {};     // where acknowledgements go
    bool bound = false;        // the peer is the sender of the first DATA packet
    int64_t timeout = 0;       // seconds, 0 none
    int64_t last_packet = 0;
    bool got_packet = false;
    uint16_t last_block = 0;
    uint8_t *start = nullptr;
    uint64_t length = 0;
    uint64_t position = 0;     // offset of the next block's data
    TftpDataFn data;
    TftpDoneFn done;
};

CallState call;
Protocol proto;
std::function<int64_t()> clock_s;

int64_t Now(void)
{
    return clock_s ? clock_s() : (int64_t)std::time(nullptr);
}

void ResetTFTP(void)
{
    // A socket that came from the target stays open, as the target still owns it.
    if (proto.own_socket && proto.socket >= 0)
        close(proto.socket);
    proto = Protocol();
}

void FinishTFTP(bool success)
{
    // The callback is moved out first because the reset destroys the one in proto. With proto
    // already idle when it runs, the callback may start another transfer; callers must therefore
    // not touch proto after FinishTFTP.
    TftpDoneFn done = std::move(proto.done);
    ResetTFTP();
    if (done)
        done(success);
    else
        gen_error("Couldn't find TFTP-completion callback");
}

void ClearCall(void)
{
    call = CallState();
}

void SendTo(const uint8_t *packet, size_t length, const void *to)
{
    // The result is not looked at: a lost acknowledgement makes the sender repeat its block, and
    // the repeat is acknowledged again.
    sendto(proto.socket, packet, length, MSG_NOSIGNAL, static_cast<const struct sockaddr *>(to),
           sizeof(struct sockaddr_in));
}

bool SameSender(const struct sockaddr_in &from)
{
    // The fields are compared one by one, so the padding bytes of the address play no part.
    struct sockaddr_in peer;
    std::memcpy(&peer, proto.peer, sizeof peer);
    return from.sin_family == peer.sin_family && from.sin_port == peer.sin_port &&
           from.sin_addr.s_addr == peer.sin_addr.s_addr;
}

// Gives 1 when started, 0 when this socket's transfer is already running and -1 when another one
// is. No callback is called from here.
int32_t StartTFTPReceive(int32_t socket, const uint8_t *server, uint8_t *buffer, uint64_t length,
                         const int32_t *timeout, TftpDataFn data, TftpDoneFn done)
{
    if (proto.active) {
        if (proto.socket == socket)
            return 0;
        gen_error("StartTFTPReceive: transfer already in progress.");
        return -1;
    }
    ResetTFTP();
    proto.socket = socket;
    if (server)
        std::memcpy(proto.peer, server, 16);
    proto.start = buffer;
    proto.length = length;
    // The microseconds are not used. A null timeout or 0 seconds means no time-out, which switches
    // off the limit for the first packet too.
    proto.timeout = timeout ? timeout[0] : 0;
    proto.last_packet = Now();
    proto.data = std::move(data);
    proto.done = std::move(done);
    proto.active = true;
    return 1;
}

}  // namespace

void CheckTFTP(void)
{
    if (!proto.active) {
        gen_error("CheckTFTP: No transfer in progress");
        return;
    }
    uint8_t packet[kPacket];
    struct sockaddr_in from = {};
    socklen_t from_length = sizeof from;
    const ssize_t n = recvfrom(proto.socket, packet, sizeof packet, 0,
                               reinterpret_cast<struct sockaddr *>(&from), &from_length);
    if (n < 4) {
        // No packet and one too short for a header both count as silence. The limit must be
        // exceeded: with 5 seconds, a difference of 5 still waits and 6 ends the transfer.
        const int64_t limit = proto.got_packet ? proto.timeout : kFirstPacketLimit;
        if (proto.timeout != 0 && Now() - proto.last_packet > limit) {
            gen_error("TFTP timeout");
            FinishTFTP(false);
        }
        return;
    }
    // Once bound, a transfer hears only its peer; anyone else is told that
    // it has no transfer with them (but never in answer to an ERROR packet,
    // which nobody answers).
    if (proto.bound && !SameSender(from)) {
        if (packet[0] == 0 && packet[1] == kError)
            return;
        const uint8_t refusal[] = {0, kError, 0, kUnknownTransferId,
                                   'U', 'n', 'k', 'n', 'o', 'w', 'n', ' ', 't', 'r', 'a', 'n',
                                   's', 'f', 'e', 'r', ' ', 'I', 'D', 0};
        SendTo(refusal, sizeof refusal, &from);
        return;
    }
    // Packets from strangers have returned above, so they do not put off the time-out of a bound
    // transfer.
    proto.last_packet = Now();
    proto.got_packet = true;
    if (proto.last_block == 0)
        proto.position = 0;
    const uint64_t data_length = (uint64_t)n - 4;
    const uint16_t opcode = (uint16_t)(packet[0] << 8 | packet[1]);
    const uint16_t number = (uint16_t)(packet[2] << 8 | packet[3]);
    if (opcode == kData) {
        if (!proto.bound) {
            std::memcpy(proto.peer, &from, sizeof from);
            proto.bound = true;
        }
        const bool duplicate = number == proto.last_block;
        // The sum is an int, so the cast is needed to compare it as a 16-bit block number: 65535 +
        // 1 becomes 0. A block out of order is dropped without an acknowledgement.
        if (!duplicate && number != (uint16_t)(proto.last_block + 1)) {
            gen_error("TFTP data received out of sequence");
            gen_error("Expected: %d", (int32_t)(uint16_t)(proto.last_block + 1));
            gen_error("Received: %d", (int32_t)number);
            return;
        }
        if (duplicate) {
            gen_error("TFTP: Ignored dupe: %d", (int32_t)number);
        } else {
            // Subtracting keeps the test free of overflow, as position does not pass length. With
            // a length of 1000, the first 512 bytes leave 488, and a second block of 489 or more
            // ends the transfer before anything of it is copied.
            if (data_length > proto.length - proto.position) {
                gen_error("File too large for download area");
                FinishTFTP(false);
                return;
            }
            if (proto.data)
                proto.data((uint32_t)data_length, packet + 4, proto.start + proto.position);
            else
                gen_error("TFTP: Not processing packet");
            proto.position += data_length;
        }
        proto.last_block = number;
        // A duplicate is acknowledged as well, since its first acknowledgement may have been lost,
        // but its data are not stored again.
        const uint8_t ack[4] = {0, kAck, (uint8_t)(number >> 8), (uint8_t)number};
        SendTo(ack, sizeof ack, proto.peer);
        // A file of 1024 bytes ends with a third, empty block. The acknowledgement has to go out
        // first, because finishing clears the peer and may close the socket.
        if (data_length < kBlock)
            FinishTFTP(true);
    } else if (opcode == kError) {
        // In an ERROR packet the field of the block number holds the error code.
        gen_error("TFTP Error: %d", (int32_t)number);
        FinishTFTP(false);
    } else {
        gen_error("Unexpected TFTP packet, opcode = %d", (int32_t)opcode);
    }
}

int64_t TftpRecvCall(int32_t host, uint8_t *buffer, uint64_t length, const uint8_t *server,
                     const int32_t *timeout, const void *owner)
{
    // The same socket and buffer mean a repeat of the running call; the length, server, timeout
    // and owner of a repeat are ignored in favour of the first call's.
    if (call.in_progress && (call.socket != host || call.buffer != buffer)) {
        SockSetLastError(PLAT_WSAEWOULDBLOCK);
        return -1;
    }
    if (!call.in_progress) {
        TftpDataFn copy = [](uint32_t n, const uint8_t *data, uint8_t *destination) {
            std::memcpy(destination, data, n);
            call.received += n;
        };
        TftpDoneFn done = [](bool success) { call.status = success ? 1 : -1; };
        // A result of 0 is a failure here too: the protocol is then busy on this socket for a
        // transfer that this call did not start.
        if (StartTFTPReceive(host, server, buffer, length, timeout, std::move(copy),
                             std::move(done)) != 1) {
            SockSetLastError(5);
            return -1;
        }
        ClearCall();
        call.in_progress = true;
        call.socket = host;
        call.buffer = buffer;
        call.owner = owner;
    }
    // Every packet already waiting is taken in this call.
    for (;;) {
        const uint64_t before = call.received;
        if (call.status == 0)
            CheckTFTP();
        if (call.status != 0) {
            // The result is copied out before ClearCall wipes it, so the next call starts a new
            // transfer.
            const bool ok = call.status == 1;
            const uint64_t received = call.received;
            ClearCall();
            if (ok)
                return (int64_t)received;
            SockSetLastError(5);
            return -1;
        }
        // Progress is measured in stored bytes, so a pass that adds none, as with nothing waiting
        // or a duplicate, ends the call. The status is tested first, so an empty last block still
        // counts as success.
        if (call.received == before) {
            SockSetLastError(PLAT_WSAEWOULDBLOCK);
            return -1;
        }
    }
}

int32_t StartTFTPRequest(const uint8_t *server, const uint8_t *request, uint32_t request_length,
                         uint8_t *buffer, uint64_t length, TftpDataFn data, TftpDoneFn done,
                         uint16_t port)
{
    if (proto.active) {
        gen_error("TFTP transfer already in progress.");
        return -1;
    }
    ResetTFTP();
    proto.socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (proto.socket < 0) {
        gen_error("TFTP socket failed.");
        ResetTFTP();
        return -1;
    }
    // Set once the socket exists; from here on ResetTFTP closes it on the failure paths below.
    proto.own_socket = true;
    struct sockaddr_in peer;
    static_assert(sizeof peer == sizeof proto.peer, "a host IPv4 socket address");
    std::memcpy(&peer, server, sizeof peer);
    peer.sin_port = htons(port);
    std::memcpy(proto.peer, &peer, sizeof peer);
    int on = 1;
    // CheckTFTP relies on recvfrom returning at once when nothing is waiting.
    if (ioctl(proto.socket, FIONBIO, &on) != 0) {
        gen_error("TFTP ioctlsocket failed");
        ResetTFTP();
        return -1;
    }
    proto.timeout = kRequestTimeout;
    proto.last_packet = Now();
    if (sendto(proto.socket, request, request_length, MSG_NOSIGNAL,
               reinterpret_cast<const struct sockaddr *>(&peer), sizeof peer) !=
        (ssize_t)request_length) {
        gen_error("TFTP sendto failed");
        ResetTFTP();
        return -1;
    }
    // The callbacks are stored after the request has gone out, so a failed start is told by -1
    // alone and done is not called.
    proto.start = buffer;
    proto.length = length;
    proto.data = std::move(data);
    proto.done = std::move(done);
    proto.active = true;
    return 1;
}

bool TftpInProgress(void)
{
    // A transfer begun by StartTFTPRequest does not count here.
    return call.in_progress;
}

int32_t CancelTFTP(int32_t host)
{
    if (!call.in_progress || call.socket != host)
        return -1;
    // The target's socket stays open, and blocks already copied stay in the buffer.
    ResetTFTP();
    ClearCall();
    return 0;
}

void TftpForgetOwner(const void *owner)
{
    // Without this, later packets would be copied into a buffer whose owner is gone.
    if (call.in_progress && call.owner == owner)
        CancelTFTP(call.socket);
}

void TftpSetClock(std::function<int64_t()> seconds)
{
    clock_s = std::move(seconds);
}
