// Socket helpers of the transport (internal to src/stp).
//
// The transport's failure texts name socket errors in fixed words; these
// tables give the text for an errno value.
#ifndef OSTRIX_STP_STP_SOCKET_H
#define OSTRIX_STP_STP_SOCKET_H

// "[handleWrite]: " and the suffix for err, or "[handleWrite]: write failed".
const char *stpWriteErrorText(int err);
// "[handleRead] read failed, closing connection, caused by: " and the
// suffix for err, or "Unknown error type".
const char *stpReadErrorText(int err);
// Whether err only means "nothing to do now" (would block).
bool stpWouldBlock(int err);
// Non-blocking mode on or off; whether it worked.
bool stpSetNonBlocking(int fd, bool on);
// SO_REUSEADDR and TCP_NODELAY, each with an int value of 1.
void stpSetStreamOptions(int fd);

#endif  // OSTRIX_STP_STP_SOCKET_H
