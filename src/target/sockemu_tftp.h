// TFTP receive (RFC 1350) on a datagram socket of the target: the target
// sends its read request itself, then SOCKEMU_TFTPRECV takes in the DATA
// packets into its buffer, acknowledges every block and ends at the first
// block shorter than 512 bytes, an ERROR packet, an overflowing buffer or a
// time-out. StartTFTPRequest runs the same receive on a socket of its own
// after sending a read request it is given; its caller drives it with
// CheckTFTP.
//
// A transfer is bound to the address and port its first DATA packet comes
// from; packets from anywhere else change nothing and are answered with
// ERROR 5 (unknown transfer ID). One transfer runs at a time for the whole
// process. Time-outs count whole seconds of the wall clock, which can be
// replaced (tests). Messages go through the error level. Single-threaded.
#pragma once

#include <cstdint>
#include <functional>

// The SOCKEMU_TFTPRECV case: the number of bytes received, or -1 with the
// last socket error 10035 (not finished yet) or 5 (the transfer failed).
// owner identifies the call whose buffer receives the data; timeout points
// at two 32-bit values (seconds, microseconds) or is null.
int64_t TftpRecvCall(int32_t host, uint8_t *buffer, uint64_t length, const uint8_t *server,
                     const int32_t *timeout, const void *owner);

// A new block's data for its place in the buffer; the end of a transfer
// (true: the final short block arrived).
using TftpDataFn = std::function<void(uint32_t length, const uint8_t *data, uint8_t *destination)>;
using TftpDoneFn = std::function<void(bool success)>;

// Sends request (request_length bytes, a prepared read request) from a new
// non-blocking socket to server (a 16-byte host socket address) at port
// (host order), and receives the answer into buffer (length bytes) through
// data, ending with done; a silence of 5 seconds before the first packet,
// or of 30 after one, ends it. The socket is closed at the end. 1 started;
// -1, reported and with nothing left open, when a transfer is active or
// the socket cannot be made, set up or send.
int32_t StartTFTPRequest(const uint8_t *server, const uint8_t *request, uint32_t request_length,
                         uint8_t *buffer, uint64_t length, TftpDataFn data, TftpDoneFn done,
                         uint16_t port);
// Takes in at most one packet of the running transfer, or checks its
// time-out.
void CheckTFTP(void);

// Whether a SOCKEMU_TFTPRECV transfer is in progress.
bool TftpInProgress(void);
// Abandons the transfer running on host: 0, or -1 when there is none.
int32_t CancelTFTP(int32_t host);
// Abandons the transfer whose data go to owner's buffer (the call record is
// being freed); nothing when it has none.
void TftpForgetOwner(const void *owner);

// Replaces the wall clock in seconds (null: the host's).
void TftpSetClock(std::function<int64_t()> seconds);
