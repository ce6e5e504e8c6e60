#include "platform/platlisten.h"

#include <arpa/inet.h>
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

namespace {

// Failures of the moment: the next question may be answered.
bool ShortOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM ||
           error == EINTR;
}

// The kernel's lookup (sock_diag), as PlatTcpLookupFn. The kernel answers
// within the send, so the receive never waits.
int LookupTcpSocket(uint32_t self_address, uint16_t self_port, uint32_t peer_address,
                    uint16_t peer_port, uint32_t *inode)
{
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0)
        return ShortOfResources(errno) ? -2 : -1;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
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
    int found = -1;
    if (::sendto(diag, &query, sizeof query, 0, reinterpret_cast<sockaddr *>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof query)) {
        found = ShortOfResources(errno) ? -2 : -1;
    } else {
        alignas(nlmsghdr) char answer[1024];
        ssize_t got = ::recv(diag, answer, sizeof answer, MSG_DONTWAIT);
        if (got > 0) {
            uint32_t left = static_cast<uint32_t>(got);
            for (auto *h = reinterpret_cast<nlmsghdr *>(answer); NLMSG_OK(h, left);
                 h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_ERROR &&
                    h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    int error = static_cast<const nlmsgerr *>(NLMSG_DATA(h))->error;
                    found = error == -ENOENT ? 0 : ShortOfResources(-error) ? -2 : -1;
                    break;
                }
                if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                    h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    *inode = static_cast<const inet_diag_msg *>(NLMSG_DATA(h))->idiag_inode;
                    found = 1;
                    break;
                }
            }
        } else if (got < 0 && ShortOfResources(errno)) {
            found = -2;
        }
    }
    ::close(diag);
    return found;
}

PlatTcpLookupFn tcp_lookup = LookupTcpSocket;
// The kernel could not tell once: it is asked no more.
bool lookup_failed = false;

}  // namespace

PlatTcpLookupFn PlatSetTcpLookup(PlatTcpLookupFn lookup)
{
    PlatTcpLookupFn was = tcp_lookup;
    tcp_lookup = lookup ? lookup : LookupTcpSocket;
    lookup_failed = false;
    return was;
}

int PlatLoopbackPeerHeld(int socket)
{
    if (lookup_failed)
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
    if (found == 1)
        return inode != 0;
    if (found == 0) {
        // The kernel also says "no such socket" when it cannot look sockets
        // up at all: the peer's has gone only if this end is found. This
        // end is not found either when the connection failed meanwhile.
        found = tcp_lookup(self.sin_addr.s_addr, self.sin_port, peer.sin_addr.s_addr,
                           peer.sin_port, &inode);
        if (found == 1 || (found == 0 && PlatPeerGone(socket)))
            return 0;
    }
    if (found == -1 || found == 0)
        lookup_failed = true;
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
