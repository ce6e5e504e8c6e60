/*
 * Turns errno values from socket calls into fixed texts, and sets the descriptor modes and options
 * a stream connection needs. Both text functions look the value up in one table through find_error
 * and fall back to a general text, so their result is never null. The texts are string constants:
 * callers may keep the pointers and must not free them.
 */
#include "stp/stp_socket.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

#define STP_WRITE_PREFIX "[handleWrite]: "
#define STP_READ_PREFIX "[handleRead] read failed, closing connection, caused by: "

struct SocketErrorText {
    int err;
    const char *write;
    const char *read;
};

// Adjacent string literals are joined at compile time, so suffix has to be a literal.
#define STP_ERROR_ROW(e, suffix) {e, STP_WRITE_PREFIX suffix, STP_READ_PREFIX suffix}

// Each combined text is one constant string: error records keep only the
// pointer.
const SocketErrorText kSocketErrors[] = {
    STP_ERROR_ROW(ENETDOWN, "Network subsystem has failed"),
    STP_ERROR_ROW(EACCES, "Cannot broadcast"),
    STP_ERROR_ROW(EINTR, "Call cancelled"),
    STP_ERROR_ROW(EINPROGRESS, "Call in progress"),
    STP_ERROR_ROW(EALREADY, "Call in progress"),
    STP_ERROR_ROW(EFAULT, "Page fault"),
    STP_ERROR_ROW(ENETRESET, "Keep-alive failed"),
    STP_ERROR_ROW(ENOBUFS, "No buffer space is available"),
    STP_ERROR_ROW(ENOMEM, "No buffer space is available"),
    STP_ERROR_ROW(ENOTCONN, "Not connected"),
    STP_ERROR_ROW(ENOTSOCK, "Not a valid socket"),
    STP_ERROR_ROW(EBADF, "Not a valid socket"),
    STP_ERROR_ROW(EOPNOTSUPP, "Operation not supported"),
    STP_ERROR_ROW(ESHUTDOWN, "The socket has been shut down"),
    // Writing after the connection was shut down.
    STP_ERROR_ROW(EPIPE, "The socket has been shut down"),
    STP_ERROR_ROW(EMSGSIZE, "Too big for message-type socket"),
    STP_ERROR_ROW(EHOSTUNREACH, "Host unreachable"),
    STP_ERROR_ROW(EINVAL, "Socket is not bound"),
    STP_ERROR_ROW(ECONNABORTED, "Virtual circuit terminated"),
    STP_ERROR_ROW(ECONNRESET, "Virtual circuit reset"),
    STP_ERROR_ROW(ETIMEDOUT, "Low-level timeout failure"),
};

#undef STP_ERROR_ROW

const SocketErrorText *find_error(int err)
{
    for (const SocketErrorText &row : kSocketErrors) {
        if (row.err == err)
            return &row;
    }
    // Null is a normal result, for instance for EPERM; the callers then choose their fallback
    // text.
    return nullptr;
}

}  // namespace

const char *stpWriteErrorText(int err)
{
    const SocketErrorText *row = find_error(err);
    return row ? row->write : STP_WRITE_PREFIX "write failed";
}

const char *stpReadErrorText(int err)
{
    const SocketErrorText *row = find_error(err);
    return row ? row->read : STP_READ_PREFIX "Unknown error type";
}

bool stpWouldBlock(int err)
{
    // POSIX lets the two values differ, so both are tested.
    return err == EAGAIN || err == EWOULDBLOCK;
}

bool stpSetNonBlocking(int fd, bool on)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    // Only the O_NONBLOCK bit changes; the other status flags are written back as read. With flags
    // O_RDWR and on true, wanted is O_RDWR | O_NONBLOCK; a second such call finds wanted equal to
    // flags and skips F_SETFL.
    int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

void stpSetStreamOptions(int fd)
{
    // The options take an int: a one-byte value is refused by this host.
    int one = 1;
    // SO_REUSEADDR acts at bind, so a listening socket needs it set before that.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}
