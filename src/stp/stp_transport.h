// One physical connection of the message transport.
//
// An STPTransport is a TCP socket (or an in-process byte queue to a service
// loaded into this process) with an output buffer of packets waiting to be
// written, an input buffer of bytes not yet cut into packets, the queues of
// received packets and a table of listeners keyed by (sender RN, receiver
// RN, class). Any number of virtual connections share one transport.
//
// Lifecycle: dead -> connected (connect, bindFD, setInProcessPeer, or an
// accepted client) or listening (listen, startListenOnFD) -> dead again on
// close or on any fatal read, write or wait error. The object is reference
// counted (1 at construction); it is destroyed by the release that drops
// the count below 1, never deleted directly.
//
// Errors: every operation reports into the transport's own record
// (getError) and copies it into its trailing STPErrorInfo argument when one
// is given (stp/stp_error.h).
//
// Received input is untrusted. A header length outside 32..128 or not a
// multiple of 4, a negative payload length or one above kMaxPayloadBytes
// closes the connection with code 1 "[handleRead]: remote host sent invalid
// packet". The queues of received packets are bounded (kMaxQueuedPackets,
// kMaxQueuedBytes): stale replies and unclaimed requests give way oldest
// first, while overrunning the queue of postponed messages closes the
// connection with code 1; a peer that stops reading closes it once
// kMaxPendingOutput bytes wait to be written. Each such close is said
// (closeForBound), naming the peer and the bound. The warnings that a peer's
// packets cause (the transport's own and those of the readers and handlers
// that read them, through STPPeerWarning and the packet's source, whenever
// they read it) are said once per connection (stp/stp_peernotices.h);
// close says how many more came.
//
// Sockets are non-blocking, close-on-exec, with TCP_NODELAY, and written
// with MSG_NOSIGNAL. A listen socket binds the loopback address unless the
// caller asks for any address (STP_LISTEN_ANY).
//
// Threading: the program's one event-loop thread only. Reentrant: a
// listener called from dispatchPacket may send, wait and service this
// transport again before the outer call returns; each received packet is
// taken out of the input before it is dispatched, and input processing
// holds a reference on the transport meanwhile.
#ifndef OSTRIX_STP_STP_TRANSPORT_H
#define OSTRIX_STP_STP_TRANSPORT_H

#include <cstdint>

#include "stp/stp_callcontext.h"
#include "stp/stp_error.h"
#include "stp/stp_packet.h"
#include "stp/stp_peernotices.h"
#include "utility/ut_list.h"
#include "utility/ut_splay.h"

class RetryCondition;
class RetryHandler;
class STPTransport;

// A delivery target of received packets (a virtual connection registers
// one per packet class).
class ResponseListener {
public:
    // true: handled; false: delivery postponed (the transport keeps the
    // packet and offers it again later). The packet stays the transport's.
    virtual bool deliverMessage(STPPacket *packet, bool onlyListener) = 0;
    // The interface name, for logs.
    virtual const char *groupName() = 0;
    // The name of the received message, or null.
    virtual const char *messageName(STPPacket *packet) = 0;
    virtual ~ResponseListener();
};

// Maps a receiver RN to another transport that its packets are passed to
// unread. No path of this program installs one.
class STPForwardingResolver {
public:
    virtual ~STPForwardingResolver();
    virtual STPTransport *resolve(int32_t receiverRN) = 0;
};

// Tells an in-process partner that bytes wait in our output.
typedef void (*STPInProcessDeliverFn)(int32_t id);

// Bytes [start, start + length) of data, which holds capacity bytes.
struct STPByteQueue {
    int32_t start;
    int32_t length;
    int32_t initialSize;
    int32_t capacity;
    uint8_t *data;
};

enum STPListenScope {
    STP_LISTEN_LOOPBACK = 0,  // 127.0.0.1 only (the default)
    STP_LISTEN_ANY = 1,       // every local address
};

struct STPListenerKey {
    int32_t sender;
    int32_t receiver;
    int32_t cls;
};

struct STPListenerKeyLess {
    bool operator()(const STPListenerKey &a, const STPListenerKey &b) const
    {
        if (a.sender != b.sender)
            return a.sender < b.sender;
        if (a.receiver != b.receiver)
            return a.receiver < b.receiver;
        return a.cls < b.cls;
    }
};

// A FIFO of owned packets with a count and byte total.
class STPPacketQueue {
public:
    STPPacketQueue() = default;
    ~STPPacketQueue();
    STPPacketQueue(const STPPacketQueue &) = delete;
    STPPacketQueue &operator=(const STPPacketQueue &) = delete;

    void append(STPPacket *packet);
    // Unlinks and returns the packet of node (nodes come from head/next).
    STPPacket *take(UTListNode *node);
    STPPacket *takeFirst();
    void deleteAll();
    UTListNode *head() const { return list_.head; }
    static STPPacket *packetOf(UTListNode *node);
    int32_t count() const { return static_cast<int32_t>(list_.count); }
    int64_t bytes() const { return bytes_; }

private:
    UTList list_;
    int64_t bytes_ = 0;
};

class STPTransport {
public:
    // The buffer size every caller passes.
    static constexpr int32_t kDefaultBufferSize = 32768;
    // One wait step of the waits that have no retry handler.
    static constexpr int32_t kServiceStepMs = 10000;
    // Bounds on what a peer can make this side hold.
    static constexpr int32_t kMaxPayloadBytes = 0x1000000;
    static constexpr int32_t kMaxQueuedPackets = 4096;
    static constexpr int64_t kMaxQueuedBytes = 0x8000000;
    static constexpr int64_t kMaxPendingOutput = 0x10000000;
    static constexpr int32_t kMaxSyncRecords = 4096;

    explicit STPTransport(int32_t bufferSize = kDefaultBufferSize);
    STPTransport(const STPTransport &) = delete;
    STPTransport &operator=(const STPTransport &) = delete;

    // ---- Object and registry --------------------------------------------
    void addRef();
    // Destroys the object when the count drops below 1.
    void release();
    int32_t referenceCount() const { return refCount_; }
    bool isDead() const { return !connected_ && !listening_; }
    bool isListening() const { return listening_ != 0; }
    bool isConnected() const { return connected_ != 0; }
    bool isInProcess() const { return inProcess_ != 0; }
    STPErrorInfo *getError() { return error_; }
    // The data socket when connected, else the listen socket, else -1.
    int getSocket() const;
    // The id in the transport table (the first transport ever made gets 1).
    int32_t id() const { return id_; }
    static STPTransport *findById(int32_t id);
    // The class and message number of the last packet queued; whether any.
    bool lastQueuedMessage(uint32_t *cls, uint32_t *messageNumber) const;
    void setCloseWithoutShutdown() { closeWithoutShutdown_ = 1; }
    void setForwardingResolver(STPForwardingResolver *resolver) { resolver_ = resolver; }

    // ---- Becoming connected (each true when no error was reported) -------
    bool connect(const char *host, int32_t port, STPErrorInfo *error);
    // Listens on port and waits for one client (see listenOnFD).
    bool listen(int32_t port, RetryHandler *retryHandler, STPErrorInfo *error,
                STPListenScope scope = STP_LISTEN_LOOPBACK);
    // Waits for one client on listenSocket: each step the retry handler's
    // wait (without one, serviceOnce(kServiceStepMs)), then tryAccept.
    // Code 7 "[listenOnFD]: timed out waiting for client" when the handler
    // gives up; the transport stays listening then.
    bool listenOnFD(int listenSocket, bool closeListenSocket, RetryHandler *retryHandler,
                    STPErrorInfo *error);
    // Becomes listening without waiting; the event loop later calls tryAccept.
    bool startListenOnFD(int listenSocket, STPErrorInfo *error);
    // Accepts the pending client: false with the error record untouched
    // when none is pending; listening ends whatever the outcome.
    bool tryAccept(bool closeListenSocket, STPErrorInfo *error);
    bool bindFD(int socket, STPErrorInfo *error);
    // listen without a retry handler, then services while connected.
    bool listenAndWait(int32_t port, STPErrorInfo *error,
                       STPListenScope scope = STP_LISTEN_LOOPBACK);

    // ---- Sockets (-1 on failure, with code 1) -----------------------------
    static int getListenSocket(int32_t port, STPErrorInfo *error, bool loopbackOnly = true);
    // The port chosen goes to *port (host order).
    static int getEphemeralListenSocket(int32_t *port, STPErrorInfo *error,
                                        bool loopbackOnly = true);
    static int acceptClient(int listenSocket, bool closeListenSocket, STPErrorInfo *error);
    // Blocking name resolution and connect; the socket is then non-blocking.
    static int connectToServer(const char *host, int32_t port, STPErrorInfo *error);
    static void closeSocket(int socket, STPErrorInfo *error);

    // Dotted addresses, cached per connection (null when not connected).
    const char *getPeerAddress(bool useCache);
    const char *getLocalAddress(bool useCache);
    // The peer's address as other machines can use it: a loopback peer is
    // replaced by this machine's address.
    const char *getPeerHostAddress(bool useCache);

    // ---- In-process links --------------------------------------------------
    void getOutputBufferFields(int32_t **start, int32_t **length, int32_t **capacity,
                               uint8_t ***data);
    bool findInProcessEntry(STPInProcessDeliverFn *deliverFunction, int32_t *id);
    // Links this transport to a partner's output buffer fields; connected.
    // partnerDeliver may be null: data then moves when this side services
    // itself.
    bool setInProcessPeer(bool flag, int32_t *partnerStart, int32_t *partnerLength,
                          int32_t *partnerCapacity, uint8_t **partnerData,
                          STPInProcessDeliverFn partnerDeliver, int32_t partnerId);
    // handleRead of the transport registered under id.
    static void inProcessDeliver(int32_t id);
    static void makeInProcessPair(STPTransport **a, STPTransport **b);
    static void linkInProcess(STPTransport *a, STPTransport *b);

    // Closes the connection (a transport that only listens is left alone):
    // socket, buffers, reply queue, awaited set, sequence and blocking links
    // reset. Never fails.
    void close(STPErrorInfo *error);
    // Closes the connection for a bound of this side's on what its peer
    // sent or left unread, with error code 1 and errorText on record, and
    // says so through the message hook, once the connection is down: an
    // error naming the peer (its label, or its address) and the bound,
    // why. Nothing is said of a transport that was not connected.
    void closeForBound(const char *errorText, const char *why);
    // Whether the last connection was closed for such a bound (a loop
    // whose run ends with it fails the run); a new connection clears it.
    bool closedForBound() const { return closedForBound_ != 0; }

    // ---- Output --------------------------------------------------------------
    // Stamps the next sequence, finishes the packet and appends its bytes to
    // the output; the sequence, or 0 (code 3 for a class of 0). The caller
    // keeps the packet.
    uint32_t enqueueMessage(STPPacket *packet);
    // One non-blocking write of at most 1 MiB.
    void handleWrite(STPErrorInfo *error);

    // ---- Servicing ------------------------------------------------------------
    // One wait (at most timeoutMs) on this transport's socket, then writes
    // and reads what is ready.
    void serviceOnce(int32_t timeoutMs, STPErrorInfo *error);
    // One wait over several transports, servicing every ready one.
    static void serviceFirst(int32_t timeoutMs, STPTransport *const *transports, int32_t count,
                             STPErrorInfo *error);

    // ---- Input and routing ------------------------------------------------------
    // One read, then processInput. On a listening transport it only marks a
    // client as pending.
    void handleRead(STPErrorInfo *error);
    // Offers the postponed packets again, then cuts and routes the complete
    // packets of the input.
    void processInput(STPErrorInfo *error);
    // Routes one received packet, taking ownership of it.
    void dispatchPacket(STPPacket *packet);
    // The warnings this connection's peer caused; ended by close.
    STPPeerNotices &peerNotices() { return notices_; }
    // How close names the peer when it says how many more came ("the
    // debugger"); without one, by its address.
    void setPeerLabel(const char *label);
    // The first queued reply answering sequence (the caller owns it), or null.
    STPPacket *takeReply(uint32_t sequence);
    // Routes again the first unclaimed packet of the key; whether there was one.
    bool deliverUnclaimed(int32_t senderRN, int32_t receiverRN, int32_t cls);
    void freeQueues();
    bool hasDelayedPackets() const { return delayed_.count() != 0; }
    // Removes one received sync record of the pair; whether there was one.
    bool takeSyncRecord(int32_t senderRN, int32_t receiverRN);

    void addListener(int32_t senderRN, int32_t receiverRN, ResponseListener *listener,
                     int32_t cls);
    void removeListener(ResponseListener *listener);

    // ---- Event-loop answers ---------------------------------------------------------
    bool hasPendingOutput() const;
    bool hasUnsentOutput() const;
    bool canRead() const;
    bool hasPendingWork();

    // ---- Calls: factories, send and wait (stp/stp_callcontext.h) --------------------
    // A new request or one-way message of the current call (or a new call).
    STPPacket *newMessage(int32_t senderRN, int32_t receiverRN, int32_t cls,
                          int32_t messageNumber, uint32_t flags);
    // The reply to answeredSequence, in the current call context.
    STPPacket *newReply(int32_t senderRN, int32_t receiverRN, uint32_t answeredSequence,
                        uint32_t flags);
    // Queues and writes the packet, servicing until it is all written, and
    // opens its call context (kept for awaitResponse unless one-way or
    // failed). The sequence, or 0.
    uint32_t sendMessage(STPPacket *packet, RetryHandler *retryHandler, STPErrorInfo *error);
    // Queues and makes at most attempts writes; no call context.
    uint32_t sendWithoutWaiting(STPPacket *packet, int32_t attempts, STPErrorInfo *error);
    // Waits for the reply to sequence and closes the call context that
    // sendMessage opened, whatever the outcome. Code 5 when the connection
    // died, 7 when the retry handler gave up. The caller owns the reply.
    STPPacket *awaitResponse(uint32_t sequence, RetryHandler *retryHandler,
                             RetryCondition *retryCondition, STPErrorInfo *error);
    // Sends a sync packet and waits for the peer's.
    bool awaitSync(int32_t localRN, int32_t remoteRN, RetryHandler *retryHandler,
                   STPErrorInfo *error);
    // The delivery rule: whether a received packet may be handled now.
    bool canDeliverNow(const STPPacket *packet) const;

    // ---- Inspection -----------------------------------------------------------------
    const STPByteQueue &outputBuffer() const { return output_; }
    const STPByteQueue &inputBuffer() const { return input_; }
    int32_t replyQueueCount() const { return replies_.count(); }
    int32_t unclaimedQueueCount() const { return unclaimed_.count(); }
    int32_t delayedQueueCount() const { return delayed_.count(); }
    int32_t listenerCount() const { return static_cast<int32_t>(listeners_.count); }
    uint32_t lastSequence() const { return nextSequence_; }

private:
    // Lets the tests set up states that take too long to reach (a sequence
    // counter about to wrap).
    friend class STPTransportTestAccess;

    ~STPTransport();

    struct SyncRecord : UTListNode {
        int32_t sender;
        int32_t receiver;
    };

    void report(STPErrorInfo *error) const;
    void fail(uint32_t code, const char *text, STPErrorInfo *error);
    // close, and when bound is given and the transport was connected, the
    // line that says the connection was closed for it (closeForBound).
    void closeConnection(STPErrorInfo *error, const char *bound);
    void resetConnection();
    void unblockAll();
    void growOutput(STPTransport *target, int32_t add);
    bool appendOutput(const uint8_t *bytes, int32_t n, int32_t size);
    void growInputForRead();
    void readFromPartner();
    void shrinkIfEmpty(STPByteQueue &q);
    void consumeInput(int32_t n);
    void forwardPacket(STPTransport *target, int32_t headerLength, int32_t payloadLength);
    void releaseBlocked();
    void queueBounded(STPPacketQueue &queue, STPPacket *packet, bool closeOnOverflow);
    bool offerDelayed();
    void sendSync(int32_t localRN, int32_t remoteRN);
    bool waitStep(RetryHandler *retryHandler);

    uint8_t destroyed_;
    int32_t refCount_;
    STPErrorInfo *error_;
    uint32_t nextSequence_;
    uint8_t listening_;
    int listenSocket_;
    // The listen socket was made by listen(): closed with the transport.
    uint8_t ownsListenSocket_;
    uint8_t clientPending_;
    uint8_t connected_;
    int socket_;
    uint8_t closeWithoutShutdown_;
    char peerAddress_[1024];
    char peerHostAddress_[1024];
    char localAddress_[1024];
    uint8_t hasQueued_;
    uint32_t lastClass_;
    uint32_t lastMessageNumber_;
    STPByteQueue output_;
    STPByteQueue input_;
    uint8_t needMoreInput_;
    // Padding of the last packet cut that had not arrived yet.
    int32_t inputSkip_;
    STPPacketQueue replies_;
    STPPacketQueue unclaimed_;
    STPPacketQueue delayed_;
    SplaySet<int32_t> awaited_;
    SplayMap<STPListenerKey, ResponseListener *, STPListenerKeyLess> listeners_;
    UTList syncRecords_;
    STPForwardingResolver *resolver_;
    uint8_t inProcess_;
    int32_t *partnerStart_;
    int32_t *partnerLength_;
    int32_t *partnerCapacity_;
    uint8_t **partnerData_;
    STPInProcessDeliverFn partnerDeliver_;
    int32_t partnerId_;
    SplaySet<STPTransport *> *blockedBy_;
    SplaySet<STPTransport *> *blocking_;
    int32_t id_;
    UTListValueNode *allNode_;
    STPPeerNotices notices_;
    uint8_t labelled_ = 0;
    uint8_t closedForBound_ = 0;
};


// Shuts the socket down in both directions (unless withoutShutdown), then
// closes it; failures are reported on standard error only.
void closeSocketGracefully(int socket, bool withoutShutdown);

#endif  // OSTRIX_STP_STP_TRANSPORT_H
