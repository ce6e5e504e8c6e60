#include "platform/platlisten.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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

void PlatCloseSocket(int socket)
{
    if (socket >= 0)
        ::close(socket);
}
