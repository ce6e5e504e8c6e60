// STPSpecClass: negotiation of message numbers and field ids with the peer,
// synchronisation, and the interface description.
//
// Each side sends CTL_MID_NEGOTIATE (class 12, number 1, one-way), a text
// payload of
//   name:<role> vstamp:"<stamp>" flags:0x0 tags:(0xN )[ <field names> ]
//   msgs:(0xM )[ { id:0x.. name:<message> flags:0x.. } ... ]
// listing every field name (position = the sender's field id) and every
// message it accepts (with its number and kind), both sorted in byte order.
// The receiver maps by name: its field index to the peer's field id, its
// sendTable rows to the peer's message numbers (-1 where the peer lacks the
// message; such sends fail with code 8), and keeps the messages only the
// peer knows. Names are matched through a lookup of this side's names, not
// by walking the two lists side by side: an interface's tables need not be
// in byte order (a sent-message table may keep later additions at its end),
// nor need the peer's lists, and a walk would miss every name behind the
// first one out of order. A peer list costs time in proportion to its own
// length times the logarithm of this side's.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/genalloc.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "base/zepho.h"
#include "stp/stp_amsg.h"
#include "stp/stp_log.h"
#include "stp/stp_specclass.h"

namespace {

const char kTimedOut[] = "awaitNegotiate: timed out waiting for reply.";
const char kInvalidPacket[] = "[handleRead]: remote host sent invalid packet";
const char kDuplicateSync[] =
    "Received synchronize when we already have a pending unhandled synchronize.\n";

// The internal row that runs the send checks of a synchronisation.
const STPMessageEntry kSynchronizeEntry = {"__synchronize", "", CTL_MID_SYNC,
                                           STP_KIND_ONE_WAY | STP_KIND_NOT_LOGGED};

// Byte-order comparison of a C string with a counted name, as strcmp.
int compare_counted(const char *a, const char *b, int32_t bLength)
{
    // Compares the common part as bytes, then puts the shorter name first: "ab" against a counted
    // "abc" agrees over 2 bytes and gives -1. The order must match the strcmp order NameIndex
    // sorts by, or its binary search would miss names. The counted name needs no NUL; its length
    // must not be negative, as it is cast to size_t.
    size_t aLength = strlen(a);
    size_t n = aLength < static_cast<size_t>(bLength) ? aLength : static_cast<size_t>(bLength);
    int c = memcmp(a, b, n);
    if (c != 0)
        return c;
    if (aLength == static_cast<size_t>(bLength))
        return 0;
    return aLength < static_cast<size_t>(bLength) ? -1 : 1;
}

// This side's names in byte order, for looking up the peer's.
class NameIndex {
public:
    // Sorts row numbers and leaves the table as it is, so find returns a row the caller can use
    // directly. The index keeps only a pointer: the table must outlive it and its names must not
    // change meanwhile.
    NameIndex(const char *(*nameOf)(const void *, int32_t), const void *table, int32_t count)
        : nameOf_(nameOf), table_(table)
    {
        rows_.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            // Rows without a name are left out, since strcmp cannot take a null.
            if (nameOf(table, i))
                rows_.push_back(i);
        }
        // Stable, so rows with equal names stay in table order and find returns the lowest of
        // them.
        std::stable_sort(rows_.begin(), rows_.end(), [this](int32_t a, int32_t b) {
            return strcmp(nameOf_(table_, a), nameOf_(table_, b)) < 0;
        });
    }
    // The first row of the counted name, or -1.
    int32_t find(const char *name, int32_t length) const
    {
        // The 0 is only there because lower_bound wants a value; the comparison uses the captured
        // name and length.
        auto it = std::lower_bound(rows_.begin(), rows_.end(), 0, [&](int32_t row, int) {
            return compare_counted(nameOf_(table_, row), name, length) < 0;
        });
        // The search stops at the first name not below the wanted one, so equality still has to be
        // checked: looking for "b" among "a" and "c" stops at "c".
        if (it == rows_.end() || compare_counted(nameOf_(table_, *it), name, length) != 0)
            return -1;
        return *it;
    }

private:
    const char *(*nameOf_)(const void *, int32_t);
    const void *table_;
    std::vector<int32_t> rows_;
};

const char *field_name_at(const void *table, int32_t i)
{
    return static_cast<const char *const *>(table)[i];
}

const char *message_name_at(const void *table, int32_t i)
{
    return static_cast<const STPMessageEntry *>(table)[i].name;
}

inline const char *group_or_null(const char *group)
{
    return group ? group : "NULL groupName";
}

// A scope that holds a reference on a virtual connection.
class Hold {
public:
    // Handlers run during a send or a wait may drop other references; this one keeps the object
    // alive until the method returns.
    explicit Hold(STPSpecClass *spec) : spec_(spec) { spec_->addRef(); }
    ~Hold() { spec_->release(); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    STPSpecClass *spec_;
};

}  // namespace

// Describes this side to the peer. Field names go out in table order and without ids, because
// onNegotiate on the other side takes a name's position as its id; reordering fieldNames_
// afterwards would break the peer's map. The retry handler is not used.
void STPSpecClass::sendNegotiate(bool flush, RetryHandler *, STPErrorInfo *error)
{
    Hold hold(this);
    if (!transport_) {
        if (error)
            error->set(STP_ERR_STATE, "[sendNegotiate]: cannot send with NULL transport");
        return;
    }
    if (!sendUp_) {
        if (error)
            error->set(STP_ERR_SOCKET, "[sendNegotiate]: virtual connection is down");
        return;
    }
    STPPacket *packet = transport_->newMessage(localRN_, remoteRN_, STP_CLASS_CONTROL,
                                               CTL_MID_NEGOTIATE, STP_FLAG_ONE_WAY);
    AMsgPutWord(packet, "name", role_);
    AMsgPutString(packet, "vstamp", vstamp_);
    AMsgPutU32(packet, "flags", flags_);
    AMsgPutArrayBegin(packet, "tags", fieldCount_);
    for (int32_t i = 0; i < fieldCount_; ++i)
        AMsgPutWordValue(packet, fieldNames_[i]);
    AMsgPutArrayEnd(packet);
    AMsgPutArrayBegin(packet, "msgs", msgCount_);
    for (int32_t i = 0; i < msgCount_; ++i) {
        AMsgPutAnonStructBegin(packet);
        AMsgPutU32(packet, "id", msgTable_[i].number);
        AMsgPutWord(packet, "name", msgTable_[i].name);
        AMsgPutU32(packet, "flags", msgTable_[i].kind);
        AMsgPutStructEnd(packet);
    }
    AMsgPutArrayEnd(packet);
    // With flush the packet goes out through sendWithoutWaiting, with busyCount_ raised for the
    // call. Otherwise it only joins the queue, where a result of 0 means failure and the
    // transport's own error is copied out. The packet is deleted here in both cases.
    if (flush) {
        ++busyCount_;
        transport_->sendWithoutWaiting(packet, 1, error);
        --busyCount_;
    } else if (transport_->enqueueMessage(packet) == 0 && error) {
        *error = *transport_->getError();
    }
    delete packet;
}

// Runs service steps until a message handler sets *flag, and returns at once when it is already
// set. Callers must have a transport attached, pass a non-null error, and keep the flag's owner
// alive, which their Hold does.
void STPSpecClass::waitFor(const uint8_t *flag, RetryHandler *retryHandler,
                           STPErrorInfo *error)
{
    // The transport of this wait, whatever a handler run meanwhile does to
    // the attachment.
    STPTransport *transport = transport_;
    transport->addRef();
    ++busyCount_;
    if (retryHandler)
        retryHandler->start();
    while (!*flag) {
        // Without a handler there is no time limit: only the flag or a failure in the transport's
        // error record ends the loop.
        if (!retryHandler) {
            transport->serviceOnce(STPTransport::kServiceStepMs, error);
            if (transport->getError()->failed())
                break;
        } else {
            // The flag is tested before the handler is asked, so a message delivered by the last
            // step counts even if the time has just run out. A refusal ends the wait with code 7.
            if (!retryHandler->retryOp()) {
                error->set(STP_ERR_TIMEOUT, kTimedOut);
                break;
            }
            retryHandler->wait();
        }
    }
    if (retryHandler)
        retryHandler->finish();
    --busyCount_;
    transport->release();
}

void STPSpecClass::awaitTags(RetryHandler *retryHandler, STPErrorInfo *error)
{
    Hold hold(this);
    STPErrorInfo local;
    // waitFor writes through error, so it must point somewhere even when the caller wants no
    // report.
    if (!error)
        error = &local;
    if (!transport_) {
        error->set(STP_ERR_STATE, "[awaitTags]: cannot receive tags on NULL transport");
        return;
    }
    if (!receiveUp_) {
        error->set(STP_ERR_SOCKET, "[awaitTags]: virtual connection is down");
        return;
    }
    STPTransport *transport = transport_;
    transport->addRef();
    // Picks up control packets for this pair of numbers that are already waiting. If the peer's
    // description is among them, negotiated_ is set and waitFor returns without a service step.
    transport->deliverUnclaimed(remoteRN_, localRN_, STP_CLASS_CONTROL);
    if (transport->isDead() && transport->getError()->failed())
        *error = *transport->getError();  // the packet picked up was refused
    else
        waitFor(&negotiated_, retryHandler, error);
    transport->release();
}

void STPSpecClass::negotiate(RetryHandler *retryHandler, STPErrorInfo *error)
{
    STPErrorInfo local;
    if (!error)
        error = &local;
    // Sending comes before waiting: when both sides call this, neither holds back its own
    // description until the other's arrives. After a failed send there is no wait.
    sendNegotiate(true, retryHandler, error);
    if (!error->failed())
        awaitTags(retryHandler, error);
}

// Takes this side's own indexes as the peer's field ids and message numbers, which is right only
// when the peer numbers its tables in the same order. Both parameters are ignored. With
// negotiated_ set, a later waitFor on it returns at once.
void STPSpecClass::useLocalNumbering(int32_t, int32_t)
{
    for (int32_t i = 0; i < fieldCount_; ++i)
        fieldIdMap_[i] = i;
    for (int32_t i = 0; i < sendCount_; ++i)
        sendTable_[i].number = static_cast<uint32_t>(i);
    negotiated_ = 1;
}

void STPSpecClass::synchronize(RetryHandler *retryHandler, STPErrorInfo *error)
{
    Hold hold(this);
    STPErrorInfo local;
    if (!error)
        error = &local;
    // Runs the common send checks on the internal row before a packet is made; when they fail,
    // this method queues nothing.
    if (!send(&kSynchronizeEntry, false, nullptr, nullptr, error))
        return;
    STPTransport *transport = transport_;
    transport->addRef();
    STPPacket *packet = transport->newMessage(localRN_, remoteRN_, STP_CLASS_CONTROL,
                                              CTL_MID_SYNC, STP_FLAG_ONE_WAY);
    if (sendLog_) {
        sendLog_->logStart(this);
        STPLogPrintf(sendLog_, "SEND: %s localRN: 0x%x, remoteRN: 0x%x. Sending CTL_MID_SYNC\n",
                     group_or_null(groupName_), static_cast<uint32_t>(localRN_),
                     static_cast<uint32_t>(remoteRN_));
        sendLog_->logEnd(this);
    }
    uint32_t sequence = transport->enqueueMessage(packet);
    delete packet;
    checkSent(&kSynchronizeEntry, false, nullptr, nullptr, sequence);
    // The peer's synchronisation may have come first; syncPending_ is then already 1 and the wait
    // ends at once.
    waitFor(&syncPending_, retryHandler, error);
    // Used up on success, so the next call waits for a new arrival. After a failure the flag is
    // left alone.
    if (!error->failed())
        syncPending_ = 0;
    transport->release();
}

void STPSpecClass::onNegotiate(STPPacket *packet)
{
    STPLog *log = receiveLog_;
    if (log) {
        log->logStart(this);
        STPLogPrintf(log, "RECV: CTL_MID_NEGOTIATE from service %s. localRN: 0x%x, remoteRN: 0x%x: ",
                     group_or_null(groupName_), static_cast<uint32_t>(localRN_),
                     static_cast<uint32_t>(remoteRN_));
    }
    int32_t length = 0;
    const char *word = AMsgGetWord(packet, "name", &length);
    // The peer may describe itself more than once, so the earlier strings are freed before they
    // are replaced. The name is copied because AMsgGetWord gives counted text, while the object
    // keeps a string of its own.
    gen_free_hook(peerName_);
    peerName_ = gen_strndup(word, length);
    gen_free_hook(peerVstamp_);
    peerVstamp_ = AMsgGetString(packet, "vstamp");
    peerFlags_ = AMsgGetU32(packet, "flags");
    if (log) {
        STPLogPrintf(log, "name: \"%s\", vstamp: \"%s\", flags: %d\n", peerName_,
                     peerVstamp_ ? peerVstamp_ : "", static_cast<int32_t>(peerFlags_));
        log->logEnd(this);
    }

    // A second description replaces the first: nothing of it may linger.
    for (int32_t i = 0; i < fieldCount_; ++i)
        fieldIdMap_[i] = -1;
    clearPeerOnly();

    char *saved = nullptr;
    AMsgGetArrayBegin(packet, &saved, "tags");
    NameIndex fields(field_name_at, fieldNames_, fieldCount_);
    // Counts every entry, even an empty or unknown name, because the position is the peer's field
    // id. If this side has a and c and the peer lists a, b, c, then b only advances the count, and
    // the map becomes 0 to 0 and 1 to 2. Fields the peer does not list stay -1; for a name listed
    // twice the later position stands.
    int32_t position = 0;
    while (AMsgNextValue(packet)) {
        word = AMsgParseWord(packet, &length);
        if (length > 0) {
            int32_t local = fields.find(word, length);
            if (local >= 0)
                fieldIdMap_[local] = position;
        }
        // Stays at INT32_MAX, since overflowing a signed counter is undefined.
        if (position < INT32_MAX)
            ++position;
    }
    AMsgGetArrayEnd(packet, &saved);

    AMsgGetArrayBegin(packet, &saved, "msgs");
    // The loop changes only number and kind in sendTable_, never a name, so the index stays valid
    // throughout.
    NameIndex rows(message_name_at, sendTable_, sendCount_);
    std::vector<uint8_t> matched(static_cast<size_t>(sendCount_), 0);
    while (AMsgNextValue(packet)) {
        char *inner = nullptr;
        AMsgGetAnonStructBegin(packet, &inner);
        uint32_t id = AMsgGetU32(packet, "id");
        word = AMsgGetWord(packet, "name", &length);
        uint32_t kind = AMsgGetU32(packet, "flags");
        AMsgGetStructEnd(packet, &inner);
        // Tested only after the struct is closed, so that skipping a nameless entry leaves the
        // reader ready for the next one.
        if (length <= 0)
            continue;
        int32_t row = rows.find(word, length);
        // A name the peer lists twice: the first one numbers the row.
        if (row >= 0 && !matched[static_cast<size_t>(row)]) {
            matched[static_cast<size_t>(row)] = 1;
            sendTable_[row].number = id;
            // The kind comes from the peer as well and replaces the one in this side's table.
            sendTable_[row].kind = kind;
        } else {
            appendPeerOnly(word, length, id, kind);
        }
    }
    AMsgGetArrayEnd(packet, &saved);
    // Also overwrites numbers left by an earlier description, so a message the peer no longer
    // lists cannot go out under its old number.
    for (int32_t row = 0; row < sendCount_; ++row) {
        if (!matched[static_cast<size_t>(row)])
            sendTable_[row].number = 0xFFFFFFFFu;
    }
    // Set last: it ends the wait in awaitTags, and both maps must be complete by then.
    negotiated_ = 1;
}

void STPSpecClass::onInterface(STPPacket *, STPPacket *reply)
{
    if (receiveLog_) {
        receiveLog_->logStart(this);
        STPLogPrintf(receiveLog_,
                     "RECV: %s: localRN: 0x%x, remoteRN: 0x%x. Got CTL_MID_INTERFACE\n",
                     group_or_null(groupName_), static_cast<uint32_t>(localRN_),
                     static_cast<uint32_t>(remoteRN_));
        receiveLog_->logEnd(this);
    }
    // Without a reply packet there is nothing to fill, and the request is only logged.
    if (!reply)
        return;
    AMsgPutArrayBegin(reply, "msgs", msgCount_);
    for (int32_t i = 0; i < msgCount_; ++i) {
        AMsgPutAnonStructBegin(reply);
        AMsgPutWord(reply, "name", msgTable_[i].name);
        // A missing signature goes out as an empty format, so each entry has both fields that
        // requestInterface reads.
        AMsgPutRawQuoted(reply, "fmt", msgTable_[i].signature ? msgTable_[i].signature : "");
        AMsgPutStructEnd(reply);
    }
    AMsgPutArrayEnd(reply);
    if (sendLog_) {
        sendLog_->logStart(this);
        STPLogAppendString(sendLog_, "SEND: msgs:");
        STPLogPrintf(sendLog_, "(%d)[", msgCount_);
        for (int32_t i = 0; i < msgCount_; ++i)
            STPLogPrintf(sendLog_, "{ name:%s fmt:\"%s\"  } ", msgTable_[i].name,
                         msgTable_[i].signature ? msgTable_[i].signature : "");
        // This line has no newline of its own; logEnd adds it.
        STPLogAppendString(sendLog_, " ] ");
        sendLog_->logEnd(this);
    }
}

void STPSpecClass::onSynchronize(STPPacket *packet)
{
    if (receiveLog_) {
        receiveLog_->logStart(this);
        STPLogPrintf(receiveLog_, "RECV: %s: localRN 0x%x, remoteRN: 0x%x. Got CTL_MID_SYNC\n",
                     group_or_null(groupName_), static_cast<uint32_t>(localRN_),
                     static_cast<uint32_t>(remoteRN_));
        receiveLog_->logEnd(this);
    }
    // The flag does not count: two arrivals before synchronize uses up the first satisfy only one
    // wait. The second is therefore reported, both to the peer and in the event log.
    if (syncPending_) {
        STPPeerWarning(packet, kDuplicateSync);
        ZEPHO_LogPrintf(name_, "WARNING: %s", kDuplicateSync);
    }
    syncPending_ = 1;
}

// Asks the peer for the signatures of the messages it accepts and stores them by name. It blocks
// until the reply comes or the wait fails; on failure the signatures already held stay as they
// are.
void STPSpecClass::requestInterface(RetryHandler *retryHandler, STPErrorInfo *error)
{
    Hold hold(this);
    STPErrorInfo local;
    if (!error)
        error = &local;
    if (!transport_) {
        error->set(STP_ERR_STATE, "[requestInterface]: cannot send with NULL transport");
        return;
    }
    STPTransport *transport = transport_;
    transport->addRef();
    STPPacket *request = transport->newMessage(localRN_, remoteRN_, STP_CLASS_CONTROL,
                                               CTL_MID_INTERFACE, STP_FLAG_REPLY_WANTED);
    ++busyCount_;
    uint32_t sequence = transport->sendMessage(request, retryHandler, error);
    --busyCount_;
    delete request;
    STPPacket *reply = nullptr;
    // Sequence 0 means the request was not sent, so there is no reply to wait for and error is
    // left as sendMessage set it.
    if (sequence != 0) {
        ++busyCount_;
        reply = transport->awaitResponse(sequence, retryHandler, nullptr, error);
        claimReply(reply);
        --busyCount_;
    }
    if (reply && !AMsgValidate(reply)) {
        // Replies reach no delivery check: refuse a lying one here.
        transport->closeForBound(kInvalidPacket, "it sent an interface reply that does not parse");
        error->set(STP_ERR_SOCKET, kInvalidPacket);
        delete reply;
        // Nulled so that the block below is skipped and interfaceKnown_ is not set from a refused
        // reply.
        reply = nullptr;
    }
    if (reply) {
        char *saved = nullptr;
        AMsgGetArrayBegin(reply, &saved, "msgs");
        // A name is looked up among this side's sent messages first and then among those only the
        // peer knows; one found in neither is ignored.
        NameIndex rows(message_name_at, sendTable_, sendCount_);
        NameIndex peers(message_name_at, peerOnly_, peerOnlyCount_);
        while (AMsgNextValue(reply)) {
            char *inner = nullptr;
            AMsgGetAnonStructBegin(reply, &inner);
            int32_t length = 0;
            const char *name = AMsgGetWord(reply, "name", &length);
            int32_t fmtLength = 0;
            const char *fmt = AMsgGetRawQuoted(reply, "fmt", &fmtLength);
            AMsgGetStructEnd(reply, &inner);
            if (length <= 0)
                continue;
            int32_t row = rows.find(name, length);
            if (row >= 0) {
                // sendSignatures_ owns the string and the table row only points to it, so both
                // change together; otherwise the row would keep pointing at freed text.
                gen_free_hook(sendSignatures_[row]);
                sendSignatures_[row] = gen_strndup(fmt, fmtLength);
                sendTable_[row].signature = sendSignatures_[row];
                continue;
            }
            int32_t peer = peers.find(name, length);
            if (peer >= 0) {
                // A peer-only record owns its signature directly, and the const is cast away only
                // to free it.
                gen_free_hook(const_cast<char *>(peerOnly_[peer].signature));
                peerOnly_[peer].signature = gen_strndup(fmt, fmtLength);
            }
        }
        AMsgGetArrayEnd(reply, &saved);
        delete reply;
        interfaceKnown_ = 1;
    }
    transport->release();
}
