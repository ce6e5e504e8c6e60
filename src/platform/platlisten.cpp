#include "platform/platlisten.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

PlatListenStep PlatListenTcp(bool loopback, int32_t backlog, int *socket_out, uint16_t *port)
{
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return PLAT_LISTEN_SOCKET;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
    PlatListenStep failed = PLAT_LISTEN_OK;
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        failed = PLAT_LISTEN_BIND;
    else if (::listen(s, backlog) != 0)
        failed = PLAT_LISTEN_LISTEN;
    else if (::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        failed = PLAT_LISTEN_NAME;
    if (failed != PLAT_LISTEN_OK) {
        int saved = errno;
        ::close(s);
        errno = saved;
        return failed;
    }
    *socket_out = s;
    *port = ntohs(address.sin_port);
    return PLAT_LISTEN_OK;
}

int PlatAcceptTcp(int listener)
{
    int s;
    do
        s = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (s < 0 && errno == EINTR);
    if (s < 0)
        return -1;
    // Linux refuses the one-byte option value: TCP_NODELAY takes an int.
    int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return s;
}

int64_t PlatRecv(int socket, void *buffer, uint64_t n)
{
    ssize_t got;
    do
        got = ::recv(socket, buffer, n, 0);
    while (got < 0 && errno == EINTR);
    return got;
}

int64_t PlatSend(int socket, const void *buffer, uint64_t n, bool *would_block)
{
    ssize_t sent;
    do
        sent = ::send(socket, buffer, n, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    *would_block = sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    return sent;
}

bool PlatPeerGone(int socket)
{
    // No events asked: poll reports only these conditions.
    pollfd p{socket, 0, 0};
    int ready;
    do
        ready = ::poll(&p, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool PlatShortOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

bool PlatAcceptFailedForPeer(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

namespace {

// Failures of the moment: the next question may be answered.
bool FailedForNow(int error)
{
    return PlatShortOfResources(error) || error == EINTR;
}

int64_t ReceiveDiag(int socket, msghdr *message, int flags)
{
    ssize_t got;
    do
        got = ::recvmsg(socket, message, flags);
    while (got < 0 && errno == EINTR);
    return got;
}

PlatDiagReceiveFn diag_receive = ReceiveDiag;
// The netlink socket of the lookups, kept for the process (-1: none open;
// the next lookup opens one), and the sequence number of its last question.
int diag_socket = -1;
uint32_t diag_sequence = 0;

void CloseDiagSocket()
{
    if (diag_socket >= 0)
        ::close(diag_socket);
    diag_socket = -1;
}

// What one datagram of the answer says of the question numbered sequence:
// 1, 0, -1 or -2 as the lookup answers, or 2 when it answers another
// question (an earlier one's late answer).
int ReadDiagAnswer(const char *answer, uint32_t got, bool cut, uint32_t sequence,
                   uint32_t *inode)
{
    const auto *first = reinterpret_cast<const nlmsghdr *>(answer);
    if (got < sizeof(nlmsghdr))
        return -2;
    if (first->nlmsg_seq != sequence)
        return 2;
    // An answer cut short says nothing for certain: not known this time.
    if (cut)
        return -2;
    uint32_t left = got;
    for (auto *h = first; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                return -2;
            const int error = static_cast<const nlmsgerr *>(NLMSG_DATA(h))->error;
            return error == -ENOENT ? 0 : FailedForNow(-error) ? -2 : -1;
        }
        if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return -2;
            *inode = static_cast<const inet_diag_msg *>(NLMSG_DATA(h))->idiag_inode;
            return 1;
        }
    }
    // A message longer than the datagram, or none that answers.
    return -2;
}

// The kernel's lookup (sock_diag), as PlatTcpLookupFn, over the kept
// socket. The kernel answers within the send, so the receive never waits;
// answers to earlier questions that were never read are passed over.
int LookupTcpSocket(uint32_t self_address, uint16_t self_port, uint32_t peer_address,
                    uint16_t peer_port, uint32_t *inode)
{
    if (diag_socket < 0) {
        diag_socket = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (diag_socket < 0)
            return FailedForNow(errno) ? -2 : -1;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = ++diag_sequence;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    query.request.id.idiag_sport = self_port;
    query.request.id.idiag_dport = peer_port;
    query.request.id.idiag_src[0] = self_address;
    query.request.id.idiag_dst[0] = peer_address;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do
        sent = ::sendto(diag_socket, &query, sizeof query, 0,
                        reinterpret_cast<sockaddr *>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof query)) {
        // The next lookup starts on a fresh socket.
        const int error = errno;
        CloseDiagSocket();
        return FailedForNow(error) ? -2 : -1;
    }
    // Room for any answer to one socket; a longer one comes cut short.
    alignas(nlmsghdr) char answer[8192];
    for (;;) {
        iovec part{answer, sizeof answer};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const int64_t got = diag_receive(diag_socket, &message, MSG_DONTWAIT);
        if (got < 0) {
            const int error = errno;
            // No answer in the queue: none came, for this time. Any other
            // failure (answers lost to an overrun) starts a fresh socket.
            if (error == EAGAIN || error == EWOULDBLOCK)
                return -2;
            CloseDiagSocket();
            return FailedForNow(error) ? -2 : -1;
        }
        // A longer datagram than the buffer is told by the flag; the length
        // is held to the buffer whatever the receiver (a test's) returns.
        const bool cut = (message.msg_flags & MSG_TRUNC) != 0;
        const uint32_t length =
            static_cast<uint32_t>(std::min<uint64_t>(uint64_t(got), sizeof answer));
        const int found = ReadDiagAnswer(answer, length, cut, diag_sequence, inode);
        if (found != 2)
            return found;
    }
}

PlatTcpLookupFn tcp_lookup = LookupTcpSocket;
// What the kernel has shown of itself: whether it can tell (it found a
// socket once), or cannot (it could not be asked, or found neither end of
// a live connection), in which case it is asked no more.
enum KernelTells { kNotSeen, kTells, kCannotTell };
KernelTells kernel_tells = kNotSeen;

}  // namespace

PlatTcpLookupFn PlatSetTcpLookup(PlatTcpLookupFn lookup)
{
    PlatTcpLookupFn was = tcp_lookup;
    tcp_lookup = lookup ? lookup : LookupTcpSocket;
    kernel_tells = kNotSeen;
    return was;
}

PlatDiagReceiveFn PlatSetDiagReceive(PlatDiagReceiveFn receive)
{
    PlatDiagReceiveFn was = diag_receive;
    diag_receive = receive ? receive : ReceiveDiag;
    return was;
}

int PlatLoopbackPeerHeld(int socket)
{
    if (kernel_tells == kCannotTell)
        return -1;
    sockaddr_in self{};
    sockaddr_in peer{};
    socklen_t self_length = sizeof self;
    socklen_t peer_length = sizeof peer;
    // Of no other kind of socket can the table tell: the lookup stays.
    if (::getsockname(socket, reinterpret_cast<sockaddr *>(&self), &self_length) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &peer_length) != 0 ||
        self.sin_family != AF_INET || peer.sin_family != AF_INET ||
        ntohl(peer.sin_addr.s_addr) >> 24 != 127)
        return -1;
    uint32_t inode = 0;
    int found = tcp_lookup(peer.sin_addr.s_addr, peer.sin_port, self.sin_addr.s_addr,
                           self.sin_port, &inode);
    if (found == 1) {
        kernel_tells = kTells;
        return inode != 0;
    }
    if (kernel_tells == kTells)
        return -1;
    // The kernel also says "no such socket" when it cannot look sockets up
    // at all (and so does one that could not be asked): until it has found
    // one, this end is looked up too. Found, the kernel can tell, and the
    // peer's socket is only not known (one bound to a device is not found
    // by a lookup that names none); not found either, it cannot, unless
    // the connection failed meanwhile.
    if (found == 0) {
        found = tcp_lookup(self.sin_addr.s_addr, self.sin_port, peer.sin_addr.s_addr,
                           peer.sin_port, &inode);
        if (found == 1)
            kernel_tells = kTells;
        else if (found == 0 && !PlatPeerGone(socket))
            kernel_tells = kCannotTell;
    } else if (found == -1) {
        kernel_tells = kCannotTell;
    }
    return -1;
}

uint64_t PlatBytesWaiting(int socket)
{
    int waiting = 0;
    if (::ioctl(socket, FIONREAD, &waiting) != 0 || waiting < 0)
        return 0;
    return static_cast<uint64_t>(waiting);
}

void PlatCloseSocket(int socket)
{
    if (socket >= 0)
        ::close(socket);
}
