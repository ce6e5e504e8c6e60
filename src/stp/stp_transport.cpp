// STPTransport: the object, its registry, becoming connected, the socket
// functions, addresses, in-process links and closing.
#include "stp/stp_transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/genalloc.h"
#include "base/genformat.h"
#include "base/genhost.h"
#include "base/genout.h"
#include "stp/stp_socket.h"
#include "utility/ut_retryhandler.h"

namespace {

// The transport table: id -> transport, made with the first transport and
// deleted with the last. Ids are never reused.
SplayMap<int32_t, STPTransport *> *g_table = nullptr;
// The constructor increments this before use, so the first transport gets id 1. That leaves 0 free
// to mean "no transport", which is how findInProcessEntry reports an unknown one.
int32_t g_last_id = 0;
// One-entry cache in front of g_table for findById, where -1 marks it empty. The destructor must
// empty it when it holds the dying transport, or findById would hand out a dangling pointer.
int32_t g_cache_id = -1;
STPTransport *g_cache_transport = nullptr;
// Every live transport, in creation order.
UTList g_all;

void plain_message(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    gen_message_hook(GEN_MSG_PLAIN, format, ap);
    va_end(ap);
}

// Gives the queue a fresh, empty block of its initial size. The old data pointer is overwritten
// without being freed, so a caller that has a block must free it first, as resetConnection does.
void new_block(STPByteQueue &q)
{
    q.start = 0;
    q.length = 0;
    q.capacity = q.initialSize;
    q.data = static_cast<uint8_t *>(gen_calloc_hook(static_cast<uint64_t>(q.initialSize), 1));
}

// eraseRoot takes no key: it relies on the find just before it having splayed the key to the root.
// A null set or an absent key is ignored, so both ends of a link may be taken down in either
// order.
template <typename T>
void set_erase(SplaySet<T> *set, T key)
{
    if (set && set->find(key) != set->end())
        set->eraseRoot();
}

// Digits and exactly three dots, each number at most 255, not ending in a
// dot.
bool is_dotted_ipv4(const char *s)
{
    int dots = 0;
    int digits = 0;
    int value = 0;
    for (const char *p = s; *p; ++p) {
        if (*p == '.') {
            // A dot needs a number before it, so ".1.2.3" and "1..2.3" fail here.
            if (digits == 0)
                return false;
            ++dots;
            digits = 0;
            value = 0;
        } else if (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            // Checking after each digit keeps value small: "256" fails on its value at the third
            // digit, "0001" on its length at the fourth.
            if (++digits > 3 || value > 255)
                return false;
        } else {
            return false;
        }
    }
    // "1.2.3" fails with two dots, and "1.2.3." fails because the last dot reset digits to 0.
    return dots == 3 && digits > 0;
}

// Tries the text as a numeric address first, which needs no name lookup, and asks the resolver
// only if that fails. Of several addresses the first in the list is taken. A null or empty host is
// a failure.
bool resolve_ipv4(const char *host, struct in_addr *out)
{
    if (!host || !*host)
        return false;
    if (inet_pton(AF_INET, host, out) == 1)
        return true;
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list)
        return false;
    *out = reinterpret_cast<struct sockaddr_in *>(list->ai_addr)->sin_addr;
    // The address was copied out above, because ai_addr points into the list freed here.
    freeaddrinfo(list);
    return true;
}

// The accepted socket is made non-blocking and close-on-exec in the same call, since on Linux it
// does not inherit these flags from the listen socket. An interrupted accept is repeated; for
// other failures errno is left for the caller, and tryAccept reads it.
int accept_raw(int listenSocket)
{
    int fd;
    do {
        fd = accept4(listenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

ResponseListener::~ResponseListener() = default;
STPForwardingResolver::~STPForwardingResolver() = default;

// ---- Object and registry ------------------------------------------------------

STPTransport::STPTransport(int32_t bufferSize)
    : destroyed_(0), refCount_(1), error_(new STPErrorInfo()), nextSequence_(1),
      listening_(0), listenSocket_(-1), ownsListenSocket_(0), clientPending_(0),
      connected_(0), socket_(-1), closeWithoutShutdown_(0), peerAddress_{}, peerHostAddress_{}, localAddress_{},
      hasQueued_(0), lastClass_(0), lastMessageNumber_(0), output_{}, input_{},
      needMoreInput_(0), inputSkip_(0), resolver_(nullptr), inProcess_(0),
      partnerStart_(nullptr), partnerLength_(nullptr), partnerCapacity_(nullptr),
      partnerData_(nullptr), partnerDeliver_(nullptr), partnerId_(0),
      blockedBy_(new SplaySet<STPTransport *>()), blocking_(new SplaySet<STPTransport *>()),
      id_(0), allNode_(nullptr)
{
    // Reads need room for at least one chunk behind the pending input.
    if (bufferSize < 2048)
        bufferSize = 2048;
    // new_block reads initialSize, so it has to be set before the two calls below. A requested
    // size of 100 gives two blocks of 2048 bytes.
    output_.initialSize = input_.initialSize = bufferSize;
    new_block(output_);
    new_block(input_);
    if (!g_table)
        g_table = new SplayMap<int32_t, STPTransport *>();
    id_ = ++g_last_id;
    g_table->insert(id_, this);
    allNode_ = g_all.appendValue(reinterpret_cast<uint64_t>(this));
}

STPTransport::~STPTransport()
{
    close(nullptr);
    // close leaves a transport that is not connected alone; its forwarding
    // links and a listen socket of its own must not outlive it.
    unblockAll();
    if (listening_ && ownsListenSocket_)
        closeSocketGracefully(listenSocket_, true);
    // By now unblockAll has taken this transport out of its partners' sets, so none of them still
    // points here. The pointers are nulled because unblockAll, releaseBlocked and set_erase take
    // null as "no set".
    delete blockedBy_;
    delete blocking_;
    blockedBy_ = blocking_ = nullptr;
    if (g_table) {
        // From here on the id no longer leads to this object through the table, so a late
        // inProcessDeliver for it finds nothing once the cache is emptied too.
        g_table->erase(id_);
        if (g_cache_transport == this) {
            g_cache_id = -1;
            g_cache_transport = nullptr;
        }
        // The last transport takes the table and the call contexts with it. g_last_id is not
        // reset, so a transport made later builds a new table but goes on with higher ids.
        if (g_table->count == 0) {
            delete g_table;
            g_table = nullptr;
            STPFreeCallContexts();
        }
    }
    gen_free_hook(output_.data);
    gen_free_hook(input_.data);
    replies_.deleteAll();
    unclaimed_.deleteAll();
    delayed_.deleteAll();
    awaited_.clear();
    listeners_.clear();
    syncRecords_.clearAndFree();
    delete error_;
    g_all.removeAndFree(allNode_);
}

// Once destruction has begun the count is frozen; a reference taken then could not keep the object
// alive.
void STPTransport::addRef()
{
    if (!destroyed_)
        ++refCount_;
}

// The constructor starts the count at 1 for the creator, so a transport without further references
// dies at the first release. The caller must not touch the object afterwards unless it holds
// another reference.
void STPTransport::release()
{
    if (destroyed_)
        return;
    if (--refCount_ < 1) {
        // Set before the delete, so that an addRef and release pair made while the destructor
        // closes the connection cannot bring the count to zero again and delete twice.
        destroyed_ = 1;
        delete this;
    }
}

int STPTransport::getSocket() const
{
    // A connection takes precedence over a listen socket. A new transport that is linked
    // in-process counts as connected but has no descriptor, so it answers -1 as well.
    if (connected_)
        return socket_;
    if (listening_)
        return listenSocket_;
    return -1;
}

STPTransport *STPTransport::findById(int32_t id)
{
    if (!g_table)
        return nullptr;
    // The second test keeps an empty cache from matching a request for id -1. A failed lookup
    // below leaves the cache as it was.
    if (g_cache_id == id && g_cache_id != -1)
        return g_cache_transport;
    auto *node = g_table->findOrNull(id);
    if (!node)
        return nullptr;
    g_cache_id = id;
    g_cache_transport = node->value;
    return node->value;
}

// Both values are written even when the result is false, so the caller must look at the result
// before using them.
bool STPTransport::lastQueuedMessage(uint32_t *cls, uint32_t *messageNumber) const
{
    if (cls)
        *cls = lastClass_;
    if (messageNumber)
        *messageNumber = lastMessageNumber_;
    return hasQueued_ != 0;
}

// error_ holds the outcome of the last operation and the caller's object gets a copy. Null means
// the caller does not want one, and error_ itself may be passed without being copied onto itself.
void STPTransport::report(STPErrorInfo *error) const
{
    if (error && error != error_)
        *error = *error_;
}

void STPTransport::fail(uint32_t code, const char *text, STPErrorInfo *error)
{
    error_->set(code, text);
    report(error);
}

// ---- Becoming connected ----------------------------------------------------------

bool STPTransport::connect(const char *host, int32_t port, STPErrorInfo *error)
{
    // Connected and listening exclude each other: a transport in either state must leave it before
    // connect, listen or bindFD will take it.
    if (connected_) {
        fail(STP_ERR_STATE, "[connect]: Already connected", error);
        return false;
    }
    if (listening_) {
        fail(STP_ERR_STATE, "[connect]: Already listening as server", error);
        return false;
    }
    // connectToServer clears error_ and records its failure there, so error_ rather than the
    // descriptor decides below.
    int fd = connectToServer(host, port, error_);
    if (!error_->failed()) {
        socket_ = fd;
        connected_ = 1;
        closedForBound_ = 0;
    }
    report(error);
    return !error_->failed();
}

// Makes a listen socket and blocks in listenOnFD until a client is accepted, an error occurs or
// the retry handler gives up.
bool STPTransport::listen(int32_t port, RetryHandler *retryHandler, STPErrorInfo *error,
                          STPListenScope scope)
{
    if (connected_) {
        fail(STP_ERR_STATE, "[listen]: Already connected", error);
        return false;
    }
    if (listening_) {
        fail(STP_ERR_STATE, "[listen]: Already listening as server", error);
        return false;
    }
    int fd = getListenSocket(port, error_, scope == STP_LISTEN_LOOPBACK);
    if (error_->failed()) {
        report(error);
        return false;
    }
    bool accepted = listenOnFD(fd, true, retryHandler, error);
    // startListenOnFD resets the ownership flag, so it can be set only after listenOnFD returns.
    // The transport is still listening here if the wait ended without an accept, for instance by
    // timeout; the destructor then closes the socket.
    if (listening_ && listenSocket_ == fd)
        ownsListenSocket_ = 1;
    return accepted;
}

// Alternates between waiting a step and trying to accept. With a null retry handler nothing limits
// the number of rounds, so the call lasts until a client arrives or an error is recorded.
bool STPTransport::listenOnFD(int listenSocket, bool closeListenSocket,
                              RetryHandler *retryHandler, STPErrorInfo *error)
{
    if (!startListenOnFD(listenSocket, error))
        return false;
    if (retryHandler)
        retryHandler->start();
    bool accepted = false;
    for (;;) {
        waitStep(retryHandler);
        // An error left by the wait must be seen first, because tryAccept clears error_ once a
        // client is pending and would hide it.
        if (!error_->failed())
            accepted = tryAccept(closeListenSocket, nullptr);
        if (accepted || error_->failed())
            break;
        if (retryHandler && !retryHandler->retryOp())
            break;
    }
    if (retryHandler)
        retryHandler->finish();
    // Neither accepted nor failed means the retry handler ended the loop. listening_ stays set, so
    // a later tryAccept can still take a client.
    if (!accepted && !error_->failed())
        error_->set(STP_ERR_TIMEOUT, "[listenOnFD]: timed out waiting for client");
    report(error);
    return accepted;
}

// Only records the caller's socket and makes no system call, so it returns at once; the accept is
// left to tryAccept. The socket remains the caller's, which is why the destructor does not close
// it.
bool STPTransport::startListenOnFD(int listenSocket, STPErrorInfo *error)
{
    if (connected_) {
        fail(STP_ERR_STATE, "[startListenOnFD]: Already connected", error);
        return false;
    }
    if (listening_) {
        fail(STP_ERR_STATE, "[startListenOnFD]: Already listening as server", error);
        return false;
    }
    error_->clear();
    listening_ = 1;
    listenSocket_ = listenSocket;
    ownsListenSocket_ = 0;
    clientPending_ = 0;
    report(error);
    return true;
}

bool STPTransport::tryAccept(bool closeListenSocket, STPErrorInfo *error)
{
    if (connected_) {
        fail(STP_ERR_STATE, "[tryAccept]: Already connected", error);
        return false;
    }
    if (!listening_) {
        fail(STP_ERR_STATE, "[tryAccept]: Not listening as server", error);
        return false;
    }
    // Without a pending client this is not a failure: the result is false and error_ stays as it
    // is, so the caller can tell "not yet" from an error.
    if (!clientPending_) {
        report(error);
        return false;
    }
    // The readiness is used up before the accept, so one notice leads to one attempt and the next
    // attempt needs a new one.
    clientPending_ = 0;
    error_->clear();
    int fd = accept_raw(listenSocket_);
    if (fd < 0 && (stpWouldBlock(errno) || errno == ECONNABORTED)) {
        // The client went away between the readiness and the accept: go on
        // listening instead of failing (or blocking) on it.
        report(error);
        return false;
    }
    // Must be cleared before bindFD below, which refuses a transport that is still listening.
    listening_ = 0;
    ownsListenSocket_ = 0;
    if (fd < 0) {
        fail(STP_ERR_SOCKET, "[acceptClient]: Could not accept", error);
        return false;
    }
    if (closeListenSocket) {
        // A listen socket carries no connection, so there is nothing to shut down. If
        // closeListenSocket is false the socket stays open and is the caller's to close.
        closeSocketGracefully(listenSocket_, true);
        listenSocket_ = -1;
    }
    stpSetStreamOptions(fd);
    bool bound = bindFD(fd, nullptr);
    report(error);
    return bound;
}

// Takes over a socket that is already connected; closing the transport will close it. Stream
// options are not set here, so tryAccept sets them before calling.
bool STPTransport::bindFD(int socket, STPErrorInfo *error)
{
    if (connected_) {
        fail(STP_ERR_STATE, "[bindFD]: Already bound", error);
        return false;
    }
    if (listening_) {
        fail(STP_ERR_STATE, "[bindFD]: Already listening", error);
        return false;
    }
    error_->clear();
    socket_ = socket;
    connected_ = 1;
    closedForBound_ = 0;
    report(error);
    return true;
}

// Serves one client: without a retry handler listen waits as long as it takes, then the loop
// services the connection until it closes or fails. If listen fails, its error keeps the loop from
// starting.
bool STPTransport::listenAndWait(int32_t port, STPErrorInfo *error, STPListenScope scope)
{
    listen(port, nullptr, nullptr, scope);
    while (!error_->failed() && connected_)
        serviceOnce(kServiceStepMs, nullptr);
    report(error);
    return !error_->failed();
}

// ---- Socket functions ----------------------------------------------------------------

int STPTransport::getListenSocket(int32_t port, STPErrorInfo *error, bool loopbackOnly)
{
    if (error)
        error->clear();
    // Non-blocking, so that an accept returns at once when the client has gone away after the
    // readiness was seen.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (error)
            error->set(STP_ERR_SOCKET, "[STPTransport::getListenSocket]: Could not create listen socket");
        return -1;
    }
    stpSetStreamOptions(fd);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    // The range test comes before bind because the cast to 16 bits wraps: 65616 would become port
    // 80, and 65536 would become 0, which asks for any free port.
    if (port < 0 || port > 65535 ||
        bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        if (error)
            error->set(STP_ERR_SOCKET, "[STPTransport::getListenSocket]: Could not bind to port.");
        return -1;
    }
    if (::listen(fd, 5) != 0) {
        ::close(fd);
        if (error)
            error->set(STP_ERR_SOCKET, "[STPTransport::getListenSocket]: Could not listen on socket");
        return -1;
    }
    return fd;
}

// Binds to port 0, which lets the system choose a free port, and reads the choice back with
// getsockname. The local error object lets failures be tested when the caller passes null.
int STPTransport::getEphemeralListenSocket(int32_t *port, STPErrorInfo *error, bool loopbackOnly)
{
    STPErrorInfo local;
    if (!error)
        error = &local;
    int fd = getListenSocket(0, error, loopbackOnly);
    if (error->failed())
        return -1;
    struct sockaddr_in addr = {};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &len) != 0) {
        error->set(STP_ERR_SOCKET, "[STPTransport::getListenSocket] Failed to getsockname.");
        return fd;
    }
    if (port)
        *port = ntohs(addr.sin_port);
    return fd;
}

// Makes a single attempt without waiting for readiness, so a non-blocking listen socket with no
// client in its queue gives an error. The listen socket is closed only after a successful accept.
int STPTransport::acceptClient(int listenSocket, bool closeListenSocket, STPErrorInfo *error)
{
    if (error)
        error->clear();
    int fd = accept_raw(listenSocket);
    if (fd < 0) {
        if (error)
            error->set(STP_ERR_SOCKET, "[acceptClient]: Could not accept");
        return -1;
    }
    if (closeListenSocket)
        closeSocketGracefully(listenSocket, true);
    stpSetStreamOptions(fd);
    return fd;
}

int STPTransport::connectToServer(const char *host, int32_t port, STPErrorInfo *error)
{
    if (error)
        error->clear();
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    if (!resolve_ipv4(host, &addr.sin_addr)) {
        if (error)
            error->set(STP_ERR_SOCKET, "[connectToServer]: Unable to resolve host");
        return -1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            error->set(STP_ERR_SOCKET, "[ConnectToServer]: connection failed");
        return -1;
    }
    addr.sin_port = htons(static_cast<uint16_t>(port));
    int rc = -1;
    // A port out of range skips the connect call, and this value then leads to the general
    // "connection failed" text below.
    int err = EINVAL;
    if (port >= 0 && port <= 65535) {
        rc = ::connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
        err = errno;
        if (rc != 0 && err == EINTR) {
            // The connection goes on in the background: wait for its outcome.
            struct pollfd pfd = {fd, POLLOUT, 0};
            // An interrupted connect must not simply be called again. The socket turns writable
            // when the attempt ends, and SO_ERROR then tells how: a refusal puts ECONNREFUSED in
            // err, which selects the matching message below.
            while (poll(&pfd, 1, -1) < 0 && errno == EINTR) {
            }
            socklen_t len = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                rc = 0;
        }
    }
    if (rc != 0) {
        ::close(fd);
        if (error) {
            if (err == EADDRINUSE)
                error->set(STP_ERR_SOCKET, "[ConnectToServer]: address in use");
            else if (err == ECONNREFUSED)
                error->set(STP_ERR_SOCKET, "[ConnectToServer]: connection refused");
            else
                error->set(STP_ERR_SOCKET, "[ConnectToServer]: connection failed");
        }
        return -1;
    }
    // Done only now, because connect on a non-blocking socket would normally return before the
    // connection is established.
    stpSetNonBlocking(fd, true);
    stpSetStreamOptions(fd);
    return fd;
}

void STPTransport::closeSocket(int socket, STPErrorInfo *error)
{
    if (error)
        error->clear();
    if (socket >= 0)
        ::close(socket);
}

// Shutdown ends the connection itself, even for other processes that share the socket, while close
// gives up only this descriptor. withoutShutdown therefore suits a connection that must live on
// elsewhere. Failures are printed, not returned.
void closeSocketGracefully(int socket, bool withoutShutdown)
{
    if (socket < 0)
        return;
    const char *name = gen_getprogname();
    if (!withoutShutdown && shutdown(socket, SHUT_RDWR) != 0) {
        int err = errno;
        // These errors mean that the connection is already gone or was never there, which is
        // ordinary at closing and not worth a message.
        if (err != ENOTCONN && err != ECONNRESET && err != ECONNABORTED && err != ENETRESET &&
            err != EINVAL)
            plain_message("%s: shutdown of socket %d failed with error: %d\n", name ? name : "",
                          socket, err);
    }
    if (::close(socket) != 0)
        plain_message("%s: close of socket %d failed with error: %d\n", name ? name : "", socket,
                      errno);
}

// ---- Addresses --------------------------------------------------------------------------

const char *STPTransport::getPeerAddress(bool useCache)
{
    // An in-process link has no socket to ask for an address.
    if (!connected_ || inProcess_)
        return nullptr;
    if (useCache && peerAddress_[0])
        return peerAddress_;
    struct sockaddr_in addr = {};
    socklen_t len = sizeof addr;
    if (getpeername(socket_, reinterpret_cast<struct sockaddr *>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET)
        return nullptr;
    // The text is kept in the object, so the returned pointer lasts as long as the transport, but
    // its content changes with the next fresh lookup or close.
    if (!inet_ntop(AF_INET, &addr.sin_addr, peerAddress_, sizeof peerAddress_))
        return nullptr;
    return peerAddress_;
}

const char *STPTransport::getLocalAddress(bool useCache)
{
    if (!connected_ || inProcess_)
        return nullptr;
    // An empty string means not looked up yet. closeConnection empties the cache, so an address
    // does not carry over to the next connection.
    if (useCache && localAddress_[0])
        return localAddress_;
    struct sockaddr_in addr = {};
    socklen_t len = sizeof addr;
    if (getsockname(socket_, reinterpret_cast<struct sockaddr *>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET)
        return nullptr;
    if (!inet_ntop(AF_INET, &addr.sin_addr, localAddress_, sizeof localAddress_))
        return nullptr;
    return localAddress_;
}

// Gives an address for the peer that means something beyond this machine: a loopback peer is
// replaced by this host's own address. Any other peer address is returned unchanged.
const char *STPTransport::getPeerHostAddress(bool useCache)
{
    const char *peer = getPeerAddress(useCache);
    if (!peer)
        return nullptr;
    if (useCache && peerHostAddress_[0])
        return peerHostAddress_;
    const char *answer = peer;
    if (strcasecmp(peer, "127.0.0.1") == 0 || strcasecmp(peer, "localhost") == 0) {
        const char *host = gen_gethostname_full(useCache);
        if (host && *host) {
            struct in_addr in = {};
            char dotted[INET_ADDRSTRLEN] = {};
            // A host name that is already numeric is used directly, otherwise it is resolved. If
            // that fails the name itself is the answer.
            if (is_dotted_ipv4(host))
                answer = host;
            else if (resolve_ipv4(host, &in) && inet_ntop(AF_INET, &in, dotted, sizeof dotted))
                answer = dotted;
            else
                answer = host;
            // The copy has to be made inside this block, because answer may point to dotted, which
            // ends with it.
            gen_snprintf(peerHostAddress_, sizeof peerHostAddress_, "%s", answer);
            return peerHostAddress_;
        }
    }
    // Reached for a peer that is not loopback, or when the host's own name is not known.
    gen_snprintf(peerHostAddress_, sizeof peerHostAddress_, "%s", answer);
    return peerHostAddress_;
}

// ---- In-process links --------------------------------------------------------------------

void STPTransport::getOutputBufferFields(int32_t **start, int32_t **length, int32_t **capacity,
                                         uint8_t ***data)
{
    // Hands out the addresses of the fields, not their values, so a partner still sees the right
    // block after resetConnection has replaced it. The pointers are valid only while this
    // transport exists.
    if (start)
        *start = &output_.start;
    if (length)
        *length = &output_.length;
    if (capacity)
        *capacity = &output_.capacity;
    if (data)
        *data = &output_.data;
}

// Looks itself up to confirm that its id leads back to it, since inProcessDeliver will find it by
// that id. Otherwise the caller gets a null function and id 0.
bool STPTransport::findInProcessEntry(STPInProcessDeliverFn *deliverFunction, int32_t *id)
{
    bool known = findById(id_) == this;
    if (deliverFunction)
        *deliverFunction = known ? &STPTransport::inProcessDeliver : nullptr;
    if (id)
        *id = known ? id_ : 0;
    return known;
}

bool STPTransport::setInProcessPeer(bool /*flag*/, int32_t *partnerStart, int32_t *partnerLength,
                                    int32_t *partnerCapacity, uint8_t **partnerData,
                                    STPInProcessDeliverFn partnerDeliver, int32_t partnerId)
{
    // The partner's output block is described by pointers into the partner, so they must not be
    // followed once it is gone. No socket is involved; setting connected_ is what puts the
    // transport into use.
    inProcess_ = 1;
    partnerStart_ = partnerStart;
    partnerLength_ = partnerLength;
    partnerCapacity_ = partnerCapacity;
    partnerData_ = partnerData;
    partnerDeliver_ = partnerDeliver;
    partnerId_ = partnerId;
    connected_ = 1;
    closedForBound_ = 0;
    return true;
}

// Takes an id instead of a pointer, so a call meant for a transport that no longer exists does
// nothing.
void STPTransport::inProcessDeliver(int32_t id)
{
    STPTransport *t = findById(id);
    if (t)
        t->handleRead(nullptr);
}

// Each transport starts with one reference, which belongs to the caller and must be released
// separately.
void STPTransport::makeInProcessPair(STPTransport **a, STPTransport **b)
{
    *a = new STPTransport(kDefaultBufferSize);
    *b = new STPTransport(kDefaultBufferSize);
    linkInProcess(*a, *b);
}

void STPTransport::linkInProcess(STPTransport *a, STPTransport *b)
{
    // Each side is given the other's output queue. The deliver function is null and the id 0, so
    // the link carries no call that would make the other side read.
    a->setInProcessPeer(true, &b->output_.start, &b->output_.length, &b->output_.capacity,
                        &b->output_.data, nullptr, 0);
    b->setInProcessPeer(true, &a->output_.start, &a->output_.length, &a->output_.capacity,
                        &a->output_.data, nullptr, 0);
}

// ---- Closing ---------------------------------------------------------------------------------

void STPTransport::close(STPErrorInfo *error)
{
    closeConnection(error, nullptr);
}

void STPTransport::closeConnection(STPErrorInfo *error, const char *bound)
{
    error_->clear();
    // Without a connection there is nothing to announce, so a repeated close does not say the
    // reason again.
    if (!connected_)
        bound = nullptr;
    if (connected_) {
        // The peer's name, for the end lines, only when there is one to say.
        std::string peer;
        // The name must be found before the socket is closed, since getpeername needs it open. A
        // label set through setPeerLabel takes precedence and makes the lookup needless.
        if (!labelled_ && (notices_.unsaid() != 0 || bound)) {
            const char *address = getPeerAddress(true);
            peer = address ? std::string("the peer at ") + address
                   : inProcess_ ? std::string("the in-process peer")
                                : std::string("the peer");
        }
        if (!inProcess_) {
            if (closeWithoutShutdown_)
                closeSocketGracefully(socket_, true);
            else
                closeSocketGracefully(socket_, false);
        }
        resetConnection();
        // The cached addresses belong to the ended connection; left in place they would be
        // returned for the next peer.
        peerAddress_[0] = peerHostAddress_[0] = localAddress_[0] = 0;
        unblockAll();
        if (!peer.empty())
            notices_.setPeer(peer.c_str());
        closedForBound_ = bound ? 1 : 0;
    }
    // Said once the connection is down, so that none of it goes out on this
    // connection (it may be the debugger's own); what a packet of it read
    // after that caused is said at the next close, the transport's end's at
    // the latest. The saying leaves this close's record as it is.
    STPErrorInfo reason = *error_;
    if (bound)
        gen_error("the connection to %s was closed: %s\n", notices_.peer(), bound);
    notices_.endConnection();
    *error_ = reason;
    report(error);
}

void STPTransport::closeForBound(const char *errorText, const char *why)
{
    closeConnection(nullptr, why);
    // Set after the close, because closeConnection clears error_ at its start.
    error_->set(STP_ERR_SOCKET, errorText);
}

void STPTransport::setPeerLabel(const char *label)
{
    // A null label lets closeConnection work out the peer's name itself again.
    labelled_ = label ? 1 : 0;
    notices_.setPeer(label);
}

// Returns the connection state to that of a new transport. Buffered bytes and replies are dropped,
// and a buffer that had grown goes back to its initial size. unclaimed_, delayed_ and the
// listeners are left alone.
void STPTransport::resetConnection()
{
    // Both blocks must be freed before new_block overwrites their pointers.
    gen_free_hook(output_.data);
    gen_free_hook(input_.data);
    new_block(output_);
    new_block(input_);
    needMoreInput_ = 0;
    inputSkip_ = 0;
    replies_.deleteAll();
    awaited_.clear();
    nextSequence_ = 1;
    socket_ = -1;
    connected_ = 0;
}

// Links are kept on both sides: a transport in this one's blocking_ has this one in its
// blockedBy_, and the other way round. Each loop removes the far half before the near set is
// cleared, since afterwards the partners could not be found.
void STPTransport::unblockAll()
{
    if (blocking_) {
        for (auto *n = blocking_->first(); n != blocking_->end(); n = n->next)
            set_erase(n->key->blockedBy_, this);
        blocking_->clear();
    }
    if (blockedBy_) {
        for (auto *n = blockedBy_->first(); n != blockedBy_->end(); n = n->next)
            set_erase(n->key->blocking_, this);
        blockedBy_->clear();
    }
}

// Lets go of the transports that this one blocks, but keeps blockedBy_, so whatever blocks this
// one continues to do so. unblockAll drops both directions.
void STPTransport::releaseBlocked()
{
    if (!blocking_ || blocking_->empty())
        return;
    for (auto *n = blocking_->first(); n != blocking_->end(); n = n->next)
        set_erase(n->key->blockedBy_, this);
    blocking_->clear();
}
