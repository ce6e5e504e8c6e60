// Non-blocking TCP server sockets of the feeder connections: a listening
// socket with a port the system chooses, accepted connections that child
// processes do not inherit, sends that never raise SIGPIPE, and what can be
// told of a connection's peer without reading or sending.
//
// Failures return -1 (or false) with errno set, so that callers can report
// the system's error text.
#ifndef OSTRIX_PLATFORM_PLATLISTEN_H
#define OSTRIX_PLATFORM_PLATLISTEN_H

#include <cstdint>

// The step of PlatListenTcp that failed.
enum PlatListenStep : int32_t {
    PLAT_LISTEN_OK = 0,
    PLAT_LISTEN_SOCKET = 1,
    PLAT_LISTEN_BIND = 2,
    PLAT_LISTEN_LISTEN = 3,
    PLAT_LISTEN_NAME = 4,
};

// An IPv4 stream socket bound to 127.0.0.1 (loopback) or to any address,
// port 0, listening with the given backlog; *port in host order. On failure
// nothing stays open.
PlatListenStep PlatListenTcp(bool loopback, int32_t backlog, int *socket, uint16_t *port);
// One accepted connection, non-blocking, close-on-exec, Nagle off; -1 on
// failure.
int PlatAcceptTcp(int listener);
// Whether error (an errno value) tells that the process or the system is
// short of resources (descriptors, buffers, memory): EMFILE, ENFILE,
// ENOBUFS, ENOMEM. Such a failure is this host's, and lasts a while.
bool PlatShortOfResources(int error);
// Whether an accept's error (an errno value) is one peer's, the listening
// socket sound: the peer gave up before its turn or another took it, its
// network failed. The next accept may work at once. EPERM and EACCES are
// not: on Linux they come from this side (a seccomp filter or a security
// module refuses the accept before the connection leaves the queue), and
// the next accept fails the same way.
bool PlatAcceptFailedForPeer(int error);
// recv: bytes received, 0 at an orderly close, -1 on error.
int64_t PlatRecv(int socket, void *buffer, uint64_t n);
// send without SIGPIPE: bytes sent, -1 on error; *would_block tells a full
// socket buffer from a real failure.
int64_t PlatSend(int socket, const void *buffer, uint64_t n, bool *would_block);
// Whether the connection has failed or hung up (a reset, or both directions
// shut down), whatever received bytes still wait to be read; never blocks. A
// peer that only shut down its sending side has not gone: it may still read.
bool PlatPeerGone(int socket);
// Whether a process still holds the other end of a connection whose peer is
// on this host's loopback: 1 one does, 0 none does (the kernel's table holds
// its socket, and no process's file: its process closed it), -1 not known
// (no loopback TCP peer, its socket not found, or the kernel does not tell).
// A peer that closed and one that only shut down its sending side send the
// same end of input, and only data would draw a reset from the first; the
// kernel's table of local sockets tells them apart at once. A socket that
// is not found is no sign of a closed peer: the kernel's exact lookup names
// no device, and so misses a socket bound to one (SO_BINDTODEVICE, a VRF).
// One lookup answers each question, once the kernel has found a socket;
// before that, a peer's socket that is not found has this end looked up
// too, and a kernel that finds neither end of a live connection, or cannot
// be asked, cannot tell: it is asked no more for the rest of the process
// (each question might wait on a module it tries to load), and every
// answer is -1 then. A socket the question does not apply to (not TCP over
// loopback), and an answer that could not be had this time (short of
// descriptors or memory, or cut short), change nothing.
int PlatLoopbackPeerHeld(int socket);
// One exact lookup in the kernel's table of TCP sockets, by a socket's own
// IPv4 address and port and its peer's (all in network order): 1 found,
// with *inode the inode of its file (0 when no process holds it), 0 no such
// socket, -1 no answer, -2 not now (the system is short of descriptors or
// memory, or the answer came cut short). The kernel's is asked through one
// netlink socket kept for the process, opened again after a failure.
typedef int (*PlatTcpLookupFn)(uint32_t self_address, uint16_t self_port,
                               uint32_t peer_address, uint16_t peer_port, uint32_t *inode);
// Replaces the lookup PlatLoopbackPeerHeld makes (null: the kernel's), and
// forgets what the kernel has shown (that it can or cannot tell); the
// lookup it replaced. Tests play kernels through it.
PlatTcpLookupFn PlatSetTcpLookup(PlatTcpLookupFn lookup);
// The receive of the kernel's answer on the lookup's netlink socket, as
// recvmsg (-1 with errno on failure). Replaced (null: the system's), tests
// cut answers short; the receive it replaced.
struct msghdr;
typedef int64_t (*PlatDiagReceiveFn)(int socket, struct msghdr *message, int flags);
PlatDiagReceiveFn PlatSetDiagReceive(PlatDiagReceiveFn receive);
// Bytes received that wait to be read (0 when none, or on failure).
uint64_t PlatBytesWaiting(int socket);
void PlatCloseSocket(int socket);

#endif  // OSTRIX_PLATFORM_PLATLISTEN_H
