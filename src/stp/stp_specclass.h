// One end of a virtual connection: STPSpecClass, the base of every
// generated interface class.
//
// A virtual connection is a pair of RNs (local, remote) on one STPTransport
// speaking one interface. The object holds the interface's tables (the
// messages it receives, `msgTable`, sorted by name with the row index as
// message number; the messages it sends, `sendTable`; the field names,
// sorted in byte order with the index as field id), what negotiation with
// the peer fills in (stp/stp_negotiate.cpp: the peer's message numbers in
// `sendTable`, the field-id map, the messages only the peer knows), the
// checks every generated sender runs (send, checkSent) and the delivery of
// received packets to the handlers of the derived class (deliver).
//
// A generated sender runs: addRef; an STP_RetryCondition on the stack;
// send; on success the log fields, STPTransport::newMessage (class 15, the
// row's number), the tagged fields (stp/stp_bmsg.h), sendMessage when it
// waits for a reply, else enqueueMessage; checkSent with the sequence (-1
// for an enqueued one-way message); a waiting sender then awaitResponse,
// logTrafficEvent(false) and the reply fields through peerFieldId; release.
//
// Received packets are untrusted. Before any handler sees a packet, its
// payload is checked (BMsgValidate for binary messages, AMsgValidate for
// text, command and control messages); a packet that fails closes the
// connection with code 1 "[handleRead]: remote host sent invalid packet"
// and is dropped. Peer-supplied names, numbers and lists change only this
// object's tables; a repeated negotiation replaces what the previous one
// left instead of adding to it.
//
// Life cycle: reference counted (1 at construction), destroyed by the
// release that brings the count to 0, never deleted directly. A delivery
// holds a reference while it runs; postponed packets hold one between them,
// so the object outlives its last postponed message.
//
// Single-threaded but reentrant: a handler may send and wait, which
// services the transport and may deliver further packets to this object
// while an earlier delivery is still running.
#ifndef OSTRIX_STP_STP_SPECCLASS_H
#define OSTRIX_STP_STP_SPECCLASS_H

#include <cstdint>

#include "stp/stp_error.h"
#include "stp/stp_packet.h"
#include "stp/stp_peernotices.h"
#include "stp/stp_transport.h"
#include "utility/ut_retryhandler.h"

class STPLog;
class STPSpecClass;

// One row of a message table.
struct STPMessageEntry {
    const char *name;
    // The fields in the signature language; may be empty or null.
    const char *signature;
    // The message number on the wire; -1 (as u32) when the peer lacks it.
    uint32_t number;
    uint32_t kind;
};

// Kind bits of a message row.
enum : uint32_t {
    STP_KIND_WAITS = 0x1,         // the sender waits for a reply
    STP_KIND_ONE_WAY = 0x2,
    STP_KIND_NESTED_ONLY = 0x4,   // delivered only inside the call in progress
    STP_KIND_ANY_TIME = 0x10,     // delivered even while a call is in progress
    STP_KIND_FOREGROUND = 0x80,   // release the foreground window first
    STP_KIND_NOT_LOGGED = 0x100,  // sends are not written to the send log
};

// Control message numbers (class 12).
enum : int32_t {
    CTL_MID_NEGOTIATE = 1,
    CTL_MID_INTERFACE = 2,
    CTL_MID_SYNC = 3,
};

// The transport's view of one STPSpecClass: registered for the packet
// classes 12 to 15 of (remote RN, local RN) while it exists.
class STPSpecClass_HandleMessages : public ResponseListener {
public:
    STPSpecClass_HandleMessages(STPSpecClass *owner, STPTransport *transport);
    ~STPSpecClass_HandleMessages() override;
    STPSpecClass_HandleMessages(const STPSpecClass_HandleMessages &) = delete;
    STPSpecClass_HandleMessages &operator=(const STPSpecClass_HandleMessages &) = delete;

    bool deliverMessage(STPPacket *packet, bool onlyListener) override;
    const char *groupName() override;
    // Classes 14 and 15: the received message's name ("" out of range).
    const char *messageName(STPPacket *packet) override;

private:
    STPSpecClass *owner_;
    STPTransport *transport_;
};

// Vetoes retries once the virtual connection is down; holds a reference on
// it.
class STP_RetryCondition : public RetryCondition {
public:
    explicit STP_RetryCondition(STPSpecClass *spec);
    ~STP_RetryCondition() override;
    STP_RetryCondition(const STP_RetryCondition &) = delete;
    STP_RetryCondition &operator=(const STP_RetryCondition &) = delete;
    bool allowRetry() override;

private:
    STPSpecClass *spec_;
};

class STPSpecClass {
public:
    STPSpecClass();
    STPSpecClass(const STPSpecClass &) = delete;
    STPSpecClass &operator=(const STPSpecClass &) = delete;

    // ---- Life cycle --------------------------------------------------------------
    void addRef();
    void release();
    // Binds the RN pair (0 takes defaultLocalRN / defaultRemoteRN) on
    // transport (null detaches), registers for its packets and names the
    // object "STP__<interface> [<local>,<remote>]".
    void attachTransport(STPTransport *transport, int32_t localRN, int32_t remoteRN,
                         uint32_t eventId);
    // The peer's process id for the traffic markers (attachTransport's
    // eventId), when it is learnt after attaching.
    void setPeerProcessId(uint32_t eventId) { eventId_ = eventId; }

    // ---- Overridable operations ----------------------------------------------------
    // Replaces (and deletes) the retry handler; attachTransport keeps it.
    virtual void installRetryHandler(RetryHandler *handler);
    virtual RetryHandler *getRetryHandler();
    // The virtual connection went down (markConnectionDown).
    virtual void onConnectionDown();
    virtual int32_t defaultLocalRN() = 0;
    virtual int32_t defaultRemoteRN() = 0;
    // Around each received message that reaches a handler.
    virtual void beginMessage();
    virtual void endMessage();
    // The handlers of text (14), binary (15) and command (13) messages;
    // reply is null unless the sender wants one. The defaults warn.
    virtual void handleAsciiMessage(STPPacket *packet, STPPacket *reply, int32_t number);
    virtual void handleBinaryMessage(STPPacket *packet, STPPacket *reply, int32_t number);
    virtual bool handleCommandMessage(STPPacket *packet, STPPacket *reply, int32_t number,
                                      uint32_t action);

    // Deletes handler when a custom one is installed, else replaces (and
    // deletes) the current one.
    void setRetryHandler(RetryHandler *handler);

    // ---- Queries -------------------------------------------------------------------
    STPTransport *getTransport() const { return transport_; }
    int32_t localRN() const { return localRN_; }
    int32_t remoteRN() const { return remoteRN_; }
    int32_t busyCount() const { return busyCount_; }
    int32_t refCount() const { return refCount_; }
    bool isNegotiated() const { return negotiated_ != 0; }
    bool isInterfaceKnown() const { return interfaceKnown_ != 0; }
    bool isSyncPending() const { return syncPending_ != 0; }
    const char *groupName() const { return groupName_; }
    const char *name() const { return name_; }
    int32_t messageCount() const { return msgCount_; }
    // The received message n's name; "" out of range.
    const char *messageName(int32_t n) const;
    // -1 for none or an empty name.
    int32_t messageNumberByName(const char *name) const;
    int32_t messageNumberByName(const char *name, int32_t length) const;
    // The sendTable row, else the row of a message only the peer knows,
    // else null.
    STPMessageEntry *findSendEntry(const char *name);
    STPMessageEntry *findSendEntry(const char *name, int32_t length);
    int32_t sendCount() const { return sendCount_; }
    const STPMessageEntry *sendEntry(int32_t row) const;
    int32_t peerOnlyCount() const { return peerOnlyCount_; }
    const STPMessageEntry *peerOnlyEntry(int32_t i) const;
    // The peer's id of local field index; -1 when unknown or out of range.
    int32_t peerFieldId(int32_t index) const;
    const char *peerName() const { return peerName_; }
    const char *peerVstamp() const { return peerVstamp_; }
    uint32_t peerFlags() const { return peerFlags_; }
    int32_t delayedCount() const { return delayedCount_; }
    // The log label of received message n and of send row n ("" out of range).
    const char *messageLabel(int32_t n) const;
    const char *sendLabel(int32_t n) const;

    // ---- Warnings its peer causes (stp/stp_peernotices.h) ------------------------------
    // A connection that shares its transport with others (one routed
    // through the service-router broker) has notices of its own: the
    // warnings that its received packets and replies cause are said once
    // per this virtual connection and counted until markConnectionDown,
    // not charged to the shared transport. Without it they go to the
    // transport's notices.
    void useOwnNotices() { ownNotices_ = 1; }
    bool hasOwnNotices() const { return ownNotices_ != 0; }
    STPPeerNotices &peerNotices() { return notices_; }
    // How the end line names the peer; by default "the peer of <name>".
    void setPeerLabel(const char *label);
    // Charges what reply causes to this connection's own notices, when it
    // has them (a generated sender calls it with the reply it awaited).
    void claimReply(STPPacket *reply) const;

    // ---- Connection state ------------------------------------------------------------
    // Clears both up flags and calls onConnectionDown, once; then own
    // notices say how many more came.
    void markConnectionDown();
    bool isConnectionDown() const { return !sendUp_ && !receiveUp_; }
    bool isSendDown() const { return !sendUp_; }
    bool isReceiveDown() const { return !receiveUp_; }
    void markSendDown() { sendUp_ = 0; }
    void markReceiveDown() { receiveUp_ = 0; }

    // No window system here: nothing to release or allow.
    void releaseForeground();
    void allowSetForegroundWindow();

    // ---- Logs (not owned; null means ownLog) -------------------------------------------
    void setLogs(STPLog *log);
    void setSendLog(STPLog *log);
    void setReceiveLog(STPLog *log);
    void setLogsGrowable(bool growable);
    STPLog *getSendLog() const { return sendLog_; }
    STPLog *getReceiveLog() const { return receiveLog_; }

    // ---- Sending -------------------------------------------------------------------
    // The checks before a message is built: false, with the error record set
    // (and "SEND FAILED" logged), when it may not be sent; false, with the
    // record untouched, "SEND DROPPED" logged and the message counted, for
    // a message the peer did not ask for (markUnasked) while more than
    // kMaxUnaskedOutput bytes of the transport's output wait unsent; else
    // the count of those dropped before goes to unaskedDropped when it is
    // such a message, the send-log line is left open after
    // "SEND: <name>: ", *retryHandler receives the object's handler when
    // empty, the condition is installed on it for a message that waits,
    // and busyCount rises for such a message.
    bool send(const STPMessageEntry *entry, bool waitsForReply, RetryHandler **retryHandler,
              RetryCondition *condition, STPErrorInfo *error);
    // After the transport took the packet: undoes what send did for a
    // waiting message; false (and a log line) when sequence is 0.
    bool checkSent(const STPMessageEntry *entry, bool waitsForReply, RetryHandler *retryHandler,
                   RetryCondition *condition, uint32_t sequence);
    // The traffic marker eventId: kind 20 for a received message, 21 for a
    // sent one.
    void logTrafficEvent(bool sent);

    // ---- Messages the peer did not ask for ----------------------------------------
    // A peer that reads nothing for a while must not make this side hold
    // without bound what it was never asked: the send rows marked here (a
    // notice, a warning for the user) are dropped while more than this
    // much of the transport's output waits unsent, and counted. Replies
    // and every other message are queued as ever.
    static constexpr int32_t kMaxUnaskedOutput = 0x100000;
    // Marks send row (the index of sendTable) as such a message.
    void markUnasked(int32_t row);
    bool isUnasked(const STPMessageEntry *entry) const;
    // Dropped since the count was last handed on.
    int64_t droppedUnasked() const { return droppedUnasked_; }
    // Hands the count of dropped messages to unaskedDropped, once, when
    // there is one and the transport's unsent output is back within
    // kMaxUnaskedOutput; the count starts again from 0. The owner's
    // serving loop calls it on every turn, so that the count goes out when
    // the peer catches up even if no message follows.
    void reportDroppedUnasked();

    // ---- Receiving -----------------------------------------------------------------
    // A received packet of class cls and number: false when its delivery is
    // postponed (the transport keeps it and offers it again), true when it
    // was handled or dropped.
    bool deliver(STPPacket *packet, int32_t cls, int32_t number);

    // ---- Negotiation (stp/stp_negotiate.cpp) -----------------------------------------
    // This side's CTL_MID_NEGOTIATE: written at once (one attempt) with
    // flush, else only queued. The retry handler is not used.
    void sendNegotiate(bool flush, RetryHandler *retryHandler, STPErrorInfo *error);
    // Waits until the peer's CTL_MID_NEGOTIATE has been applied: without a
    // retry handler in service steps of 10000 ms until the transport fails;
    // with one until it gives up (code 7).
    void awaitTags(RetryHandler *retryHandler, STPErrorInfo *error);
    // sendNegotiate (flushed), then awaitTags.
    void negotiate(RetryHandler *retryHandler, STPErrorInfo *error);
    // For a peer built from the same tables: identity maps, negotiated.
    void useLocalNumbering(int32_t unused1 = 0, int32_t unused2 = 0);
    // Sends CTL_MID_SYNC and waits for the peer's (a sync that came earlier
    // counts).
    void synchronize(RetryHandler *retryHandler, STPErrorInfo *error);
    // The control-message handlers that deliver calls.
    void onNegotiate(STPPacket *packet);
    void onInterface(STPPacket *packet, STPPacket *reply);
    void onSynchronize(STPPacket *packet);
    // Asks the peer for its signatures (CTL_MID_INTERFACE) and stores them
    // in the rows of the messages it accepts.
    void requestInterface(RetryHandler *retryHandler, STPErrorInfo *error);

protected:
    // Requires a reference count of 0: reached only through release.
    virtual ~STPSpecClass();

    // Told how many messages the peer did not ask for were dropped, before
    // the next such message goes out or when reportDroppedUnasked finds
    // room; what it sends meanwhile is not counted again. The default
    // forgets the count.
    virtual void unaskedDropped(int64_t count);

    // What a generated constructor fills: the interface's names and tables
    // (fieldNames sorted in byte order; msgTable with number = row index;
    // sendTable, copied; the two message tables are usually sorted by name,
    // but names are looked up whatever their order). The tables must
    // outlive the object.
    void setInterface(const char *groupName, const char *role, const char *vstamp,
                      uint32_t flags, int32_t fieldCount, const char *const *fieldNames,
                      int32_t msgCount, const STPMessageEntry *msgTable, int32_t sendCount,
                      const STPMessageEntry *sendTable);

    char *name_;
    uint8_t named_;
    uint8_t negotiated_;
    uint8_t interfaceKnown_;
    uint8_t syncPending_;
    STPTransport *transport_;
    int32_t localRN_;
    int32_t remoteRN_;
    STPLog *sendLog_;
    STPLog *receiveLog_;
    int32_t busyCount_;
    int32_t refCount_;
    uint8_t destroyed_;
    uint8_t customRetryHandler_;
    RetryHandler *retryHandler_;
    STPLog *ownLog_;
    uint32_t eventId_;
    const char *groupName_;
    int32_t fieldCount_;
    const char *const *fieldNames_;
    const char *role_;
    const char *vstamp_;
    uint32_t flags_;
    int32_t msgCount_;
    const STPMessageEntry *msgTable_;
    char **msgLabels_;
    char *peerName_;
    char *peerVstamp_;
    uint32_t peerFlags_;
    int32_t *fieldIdMap_;
    int32_t sendCount_;
    STPMessageEntry *sendTable_;
    // Signatures the peer gave for sendTable rows (requestInterface); the
    // rows point at them.
    char **sendSignatures_;
    char **sendLabels_;
    int32_t extraCount_;
    char **extraStrings_;
    void *extraBlock_;
    int32_t peerOnlyCount_;
    STPMessageEntry *peerOnly_;
    uint8_t sendUp_;
    uint8_t receiveUp_;
    int32_t delayedCount_;
    STPSpecClass_HandleMessages *listener_;
    // One flag per sendTable row: the peer did not ask for the message.
    uint8_t *unaskedRows_;
    int64_t droppedUnasked_;
    uint8_t reportingDropped_;
    STPPeerNotices notices_;
    uint8_t ownNotices_ = 0;
    uint8_t peerLabelled_ = 0;

private:
    void relabel();
    void clearPeerOnly();
    void appendPeerOnly(const char *name, int32_t length, uint32_t number, uint32_t kind);
    void dropInvalidPacket();
    // The wait of awaitTags and synchronize: until *flag is set.
    void waitFor(const uint8_t *flag, RetryHandler *retryHandler, STPErrorInfo *error);
};

#endif  // OSTRIX_STP_STP_SPECCLASS_H
