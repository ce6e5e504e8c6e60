/*
 * Runs one end of a virtual connection: it checks and logs outgoing messages, and validates,
 * postpones or dispatches incoming ones. setInterface loads the message tables; attachTransport
 * binds the RN pair and registers a listener, whose deliverMessage leads into deliver. A sender
 * calls send and, once that has returned true, checkSent with the same entry and condition,
 * because the two share busyCount_ and the installed retry condition. Running deliveries,
 * postponed packets and retry conditions hold references, so the object may end inside a release
 * made by one of them.
 */
#include "stp/stp_specclass.h"

#include <cstring>
#include <functional>
#include <string>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "base/zepho.h"
#include "stp/stp_amsg.h"
#include "stp/stp_bmsg.h"
#include "stp/stp_callcontext.h"
#include "stp/stp_listener.h"
#include "stp/stp_log.h"

namespace {

const char kInvalidPacket[] = "[handleRead]: remote host sent invalid packet";
const char kUnknownGroup[] = "UnknownGroupName";

// Byte-order comparison of a counted name with a C string, as strcmp.
int compare_name(const char *a, int32_t aLength, const char *b)
{
    // aLength must not be negative, since the cast would turn it into a huge size. Only the shared
    // prefix is compared, then the lengths decide: "ab" with length 2 against "abc" gives n = 2,
    // equal bytes and the result -1.
    size_t bLength = strlen(b);
    size_t n = static_cast<size_t>(aLength) < bLength ? static_cast<size_t>(aLength) : bLength;
    int c = memcmp(a, b, n);
    if (c != 0)
        return c;
    if (static_cast<size_t>(aLength) == bLength)
        return 0;
    return static_cast<size_t>(aLength) < bLength ? -1 : 1;
}

// The row of a table sorted by name, or -1.
int32_t find_sorted_row(const STPMessageEntry *table, int32_t count, const char *name,
                        int32_t length)
{
    // An empty table gives hi = -1 and the loop never runs. With 5 rows the first probe is row 2,
    // and a smaller name leaves rows 0 and 1. A row without a name is compared as the empty
    // string, which sorts first.
    int32_t lo = 0;
    int32_t hi = count - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int c = compare_name(name, length, table[mid].name ? table[mid].name : "");
        if (c == 0)
            return mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

// The row of a name, or -1. Tables are normally sorted by name; one that
// is not (an interface that kept later messages at its end) is searched
// row by row when the halving search misses.
int32_t find_row(const STPMessageEntry *table, int32_t count, const char *name, int32_t length)
{
    // A hit is an exact match whatever the order of the table, so only a miss has to be confirmed
    // row by row.
    int32_t row = find_sorted_row(table, count, name, length);
    if (row >= 0)
        return row;
    for (int32_t i = 0; i < count; ++i) {
        if (compare_name(name, length, table[i].name ? table[i].name : "") == 0)
            return i;
    }
    return -1;
}

// count must be the value the array was allocated with, which is why setInterface frees its string
// arrays before it changes msgCount_ and sendCount_.
void free_strings(char **strings, int32_t count)
{
    if (!strings)
        return;
    for (int32_t i = 0; i < count; ++i)
        gen_free_hook(strings[i]);
    gen_free_hook(strings);
}

const char *log_name(const STPSpecClass *originator)
{
    return originator->name();
}

}  // namespace

// ---- Listener ----------------------------------------------------------------------------

STPSpecClass_HandleMessages::STPSpecClass_HandleMessages(STPSpecClass *owner,
                                                         STPTransport *transport)
    : owner_(owner), transport_(transport)
{
    // The owner's RNs are read here, so attachTransport has to set them before it creates the
    // listener.
    for (int32_t cls = STP_CLASS_CONTROL; cls <= STP_CLASS_BINARY; ++cls)
        transport_->addListener(owner_->remoteRN(), owner_->localRN(), this, cls);
}

STPSpecClass_HandleMessages::~STPSpecClass_HandleMessages()
{
    // The transport must still be alive at this point, so the owner deletes its listener before it
    // releases its transport reference.
    transport_->removeListener(this);
}

bool STPSpecClass_HandleMessages::deliverMessage(STPPacket *packet, bool)
{
    return owner_->deliver(packet, packet->packetClass(), packet->messageNumber());
}

const char *STPSpecClass_HandleMessages::groupName()
{
    return owner_->groupName();
}

const char *STPSpecClass_HandleMessages::messageName(STPPacket *packet)
{
    int32_t cls = packet->packetClass();
    // Control messages are numbered by the CTL_MID values, which are not rows of msgTable_:
    // CTL_MID_SYNC is 3 and would otherwise be given the name of row 3.
    if (cls != STP_CLASS_TEXT && cls != STP_CLASS_BINARY)
        return nullptr;
    return owner_->messageName(packet->messageNumber());
}

// ---- Retry condition -------------------------------------------------------------------------

STP_RetryCondition::STP_RetryCondition(STPSpecClass *spec) : spec_(spec)
{
    // This reference keeps the object valid for allowRetry as long as the condition exists, even
    // if its other holders release it meanwhile.
    if (spec_)
        spec_->addRef();
}

STP_RetryCondition::~STP_RetryCondition()
{
    if (spec_)
        spec_->release();
}

bool STP_RetryCondition::allowRetry()
{
    // isConnectionDown needs both directions down, so a retry is still allowed while only one of
    // them is.
    return spec_ && !spec_->isConnectionDown();
}

// ---- Life cycle --------------------------------------------------------------------------------

STPSpecClass::STPSpecClass()
    : name_(nullptr), named_(0), negotiated_(0), interfaceKnown_(0), syncPending_(0),
      transport_(nullptr), localRN_(0), remoteRN_(0), sendLog_(nullptr), receiveLog_(nullptr),
      busyCount_(0), refCount_(1), destroyed_(0), customRetryHandler_(0),
      retryHandler_(new STPRetryHandler()), ownLog_(new STPLog()), eventId_(0),
      groupName_(nullptr), fieldCount_(0), fieldNames_(nullptr), role_(nullptr),
      vstamp_(nullptr), flags_(0), msgCount_(0), msgTable_(nullptr), msgLabels_(nullptr),
      peerName_(nullptr), peerVstamp_(nullptr), peerFlags_(0), fieldIdMap_(nullptr),
      sendCount_(0), sendTable_(nullptr), sendSignatures_(nullptr), sendLabels_(nullptr),
      extraCount_(0), extraStrings_(nullptr), extraBlock_(nullptr), peerOnlyCount_(0),
      peerOnly_(nullptr), sendUp_(1), receiveUp_(1), delayedCount_(0), listener_(nullptr),
      unaskedRows_(nullptr), droppedUnasked_(0), reportingDropped_(0)
{
    // Protocol-log lines of a virtual connection go under its label.
    stp_log_originator_name = log_name;
    // The address serves as a name until relabel builds the real one from the group and the RNs.
    name_ = gen_asprintf("Uninitialized STPSpecClass: 0x%I64x",
                         static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
    // Both logs start as the object's own one, and the log setters return to it when given null,
    // so sendLog_ and receiveLog_ do not become null through them.
    sendLog_ = receiveLog_ = ownLog_;
}

STPSpecClass::~STPSpecClass()
{
    GEN_ASSERT(refCount_ == 0, "refCount == 0");
    notices_.endConnection();
    delete retryHandler_;
    if (transport_) {
        delete listener_;
        transport_->release();
    }
    gen_free_hook(peerName_);
    gen_free_hook(peerVstamp_);
    gen_free_hook(fieldIdMap_);
    gen_free_hook(sendTable_);
    gen_free_hook(unaskedRows_);
    free_strings(sendSignatures_, sendCount_);
    free_strings(extraStrings_, extraCount_);
    gen_free_hook(extraBlock_);
    clearPeerOnly();
    delete ownLog_;
    gen_free_hook(name_);
    free_strings(msgLabels_, msgCount_);
    free_strings(sendLabels_, sendCount_);
}

void STPSpecClass::addRef()
{
    if (!destroyed_)
        ++refCount_;
}

void STPSpecClass::release()
{
    if (destroyed_)
        return;
    if (--refCount_ <= 0) {
        refCount_ = 0;
        // Set before the delete so that addRef and release calls made while the destructor runs
        // change nothing and cannot start a second delete.
        destroyed_ = 1;
        delete this;
    }
}

void STPSpecClass::setInterface(const char *groupName, const char *role, const char *vstamp,
                                uint32_t flags, int32_t fieldCount,
                                const char *const *fieldNames, int32_t msgCount,
                                const STPMessageEntry *msgTable, int32_t sendCount,
                                const STPMessageEntry *sendTable)
{
    free_strings(msgLabels_, msgCount_);
    free_strings(sendLabels_, sendCount_);
    free_strings(sendSignatures_, sendCount_);
    gen_free_hook(sendTable_);
    gen_free_hook(unaskedRows_);
    gen_free_hook(fieldIdMap_);
    groupName_ = groupName;
    role_ = role;
    vstamp_ = vstamp;
    flags_ = flags;
    fieldCount_ = fieldCount > 0 ? fieldCount : 0;
    fieldNames_ = fieldNames;
    fieldIdMap_ = static_cast<int32_t *>(
        gen_calloc_hook(static_cast<uint64_t>(fieldCount_), sizeof(int32_t)));
    // -1 marks a field whose id at the peer is not known, and peerFieldId hands it out as such
    // until the map is filled.
    for (int32_t i = 0; i < fieldCount_; ++i)
        fieldIdMap_[i] = -1;
    msgCount_ = msgCount > 0 ? msgCount : 0;
    msgTable_ = msgTable;
    sendCount_ = sendCount > 0 ? sendCount : 0;
    // The rows are copied because the peer's message numbers are written into them, while
    // msgTable_ is only pointed to. The copy is shallow: the names and signatures in it still
    // belong to the caller's table.
    sendTable_ = static_cast<STPMessageEntry *>(
        gen_memdup(sendTable, static_cast<uint64_t>(sendCount_) * sizeof(STPMessageEntry)));
    unaskedRows_ = static_cast<uint8_t *>(gen_calloc_hook(static_cast<uint64_t>(sendCount_), 1));
    sendSignatures_ =
        static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(sendCount_), sizeof(char *)));
    msgLabels_ =
        static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(msgCount_), sizeof(char *)));
    sendLabels_ =
        static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(sendCount_), sizeof(char *)));
    // An object that already has its RN pair gets its final labels at once. Otherwise question
    // marks stand in for the RNs until attachTransport calls relabel.
    if (named_) {
        relabel();
        return;
    }
    const char *group = groupName_ ? groupName_ : kUnknownGroup;
    for (int32_t i = 0; i < msgCount_; ++i)
        msgLabels_[i] = gen_asprintf("%s[?,?]::msg_%s", group, msgTable_[i].name);
    for (int32_t i = 0; i < sendCount_; ++i)
        sendLabels_[i] = gen_asprintf("%s[?,?]::send_%s", group, sendTable_[i].name);
}

void STPSpecClass::relabel()
{
    const char *group = groupName_ ? groupName_ : kUnknownGroup;
    gen_free_hook(name_);
    // With group Foo, local RN 3 and remote RN 7 this gives "STP__Foo [3,7]", and the label of a
    // received message Bar becomes "Foo[3,7]::msg_Bar".
    name_ = gen_asprintf("STP__%s [%d,%d]", group, localRN_, remoteRN_);
    named_ = 1;
    // A label given through setPeerLabel outlasts later relabelling.
    if (!peerLabelled_)
        notices_.setPeer((std::string("the peer of ") + name_).c_str());
    for (int32_t i = 0; i < msgCount_; ++i) {
        gen_free_hook(msgLabels_[i]);
        msgLabels_[i] =
            gen_asprintf("%s[%d,%d]::msg_%s", group, localRN_, remoteRN_, msgTable_[i].name);
    }
    for (int32_t i = 0; i < sendCount_; ++i) {
        gen_free_hook(sendLabels_[i]);
        sendLabels_[i] =
            gen_asprintf("%s[%d,%d]::send_%s", group, localRN_, remoteRN_, sendTable_[i].name);
    }
}

void STPSpecClass::attachTransport(STPTransport *transport, int32_t localRN, int32_t remoteRN,
                                   uint32_t eventId)
{
    // Taken before the old reference is dropped: when the same transport is attached again, its
    // count must not reach zero in between.
    if (transport)
        transport->addRef();
    if (transport != transport_) {
        // A connection on another transport, or none, is another peer's:
        // what this one counted is said, and its own notices, where the
        // caller wants them, are asked for again.
        notices_.endConnection();
        ownNotices_ = 0;
    }
    if (transport_) {
        delete listener_;
        listener_ = nullptr;
        transport_->release();
    }
    transport_ = transport;
    // The two defaults are pure virtual in this class, so attachTransport cannot be called from
    // the base constructor.
    localRN_ = localRN != 0 ? localRN : defaultLocalRN();
    remoteRN_ = remoteRN != 0 ? remoteRN : defaultRemoteRN();
    eventId_ = eventId;
    // Created after the RNs are set, because its constructor registers under them.
    if (transport_)
        listener_ = new STPSpecClass_HandleMessages(this, transport_);
    relabel();
    // The default handler is made for one transport, so each attachment brings a new one.
    // setRetryHandler discards it when a custom handler is installed.
    setRetryHandler(new STPRetryHandler(transport_));
}

// ---- Retry handlers ----------------------------------------------------------------------------

void STPSpecClass::installRetryHandler(RetryHandler *handler)
{
    GEN_ASSERT(handler != nullptr, "rt != NULL");
    // The object takes ownership of handler. The comparison lets the current handler be passed in
    // again without being deleted, and customRetryHandler_ then shields it from setRetryHandler.
    if (handler != retryHandler_)
        delete retryHandler_;
    retryHandler_ = handler;
    customRetryHandler_ = 1;
}

RetryHandler *STPSpecClass::getRetryHandler()
{
    return retryHandler_;
}

void STPSpecClass::setRetryHandler(RetryHandler *handler)
{
    GEN_ASSERT(handler != nullptr, "rt != NULL");
    if (customRetryHandler_) {
        // The caller has given up ownership either way, so the unused handler is deleted here,
        // unless it is the installed one itself.
        if (handler != retryHandler_)
            delete handler;
        return;
    }
    if (handler != retryHandler_)
        delete retryHandler_;
    retryHandler_ = handler;
}

// ---- Default operations --------------------------------------------------------------------------

void STPSpecClass::onConnectionDown() {}

void STPSpecClass::beginMessage() {}

void STPSpecClass::endMessage() {}

void STPSpecClass::handleAsciiMessage(STPPacket *packet, STPPacket *, int32_t)
{
    STPPeerWarning(packet, "unexpected stp ascii message\n");
}

void STPSpecClass::handleBinaryMessage(STPPacket *packet, STPPacket *, int32_t)
{
    STPPeerWarning(packet, "unexpected stp binary message\n");
}

bool STPSpecClass::handleCommandMessage(STPPacket *packet, STPPacket *, int32_t, uint32_t)
{
    STPPeerWarning(packet, "unexpected stp command message\n");
    // deliver writes this result into the __ret field of a wanted reply, so an unhandled command
    // is answered with 0.
    return false;
}

// ---- Queries ------------------------------------------------------------------------------------

const char *STPSpecClass::messageName(int32_t n) const
{
    if (n < 0 || n >= msgCount_ || !msgTable_[n].name)
        return "";
    return msgTable_[n].name;
}

int32_t STPSpecClass::messageNumberByName(const char *name) const
{
    return name ? messageNumberByName(name, static_cast<int32_t>(strlen(name))) : -1;
}

int32_t STPSpecClass::messageNumberByName(const char *name, int32_t length) const
{
    // An empty name is refused before the search, because find_row treats a row without a name as
    // the empty string and would match it.
    if (!name || length <= 0)
        return -1;
    int32_t row = find_row(msgTable_, msgCount_, name, length);
    return row < 0 ? -1 : static_cast<int32_t>(msgTable_[row].number);
}

STPMessageEntry *STPSpecClass::findSendEntry(const char *name)
{
    return name ? findSendEntry(name, static_cast<int32_t>(strlen(name))) : nullptr;
}

// The result points into a table of this object, so do not keep it across a negotiation: a
// peerOnly_ row may move when appendPeerOnly grows the block and is freed by clearPeerOnly. A
// sendTable_ row is freed by setInterface.
STPMessageEntry *STPSpecClass::findSendEntry(const char *name, int32_t length)
{
    if (!name || length < 0)
        return nullptr;
    int32_t row = find_row(sendTable_, sendCount_, name, length);
    if (row >= 0)
        return &sendTable_[row];
    // The object's own rows win over a peer-only row of the same name. Peer-only rows stand in the
    // order they were added, hence the plain scan.
    for (int32_t i = 0; i < peerOnlyCount_; ++i) {
        if (compare_name(name, length, peerOnly_[i].name) == 0)
            return &peerOnly_[i];
    }
    return nullptr;
}

const STPMessageEntry *STPSpecClass::sendEntry(int32_t row) const
{
    return row >= 0 && row < sendCount_ ? &sendTable_[row] : nullptr;
}

const STPMessageEntry *STPSpecClass::peerOnlyEntry(int32_t i) const
{
    return i >= 0 && i < peerOnlyCount_ ? &peerOnly_[i] : nullptr;
}

int32_t STPSpecClass::peerFieldId(int32_t index) const
{
    return index >= 0 && index < fieldCount_ ? fieldIdMap_[index] : -1;
}

const char *STPSpecClass::messageLabel(int32_t n) const
{
    return n >= 0 && n < msgCount_ && msgLabels_[n] ? msgLabels_[n] : "";
}

const char *STPSpecClass::sendLabel(int32_t n) const
{
    return n >= 0 && n < sendCount_ && sendLabels_[n] ? sendLabels_[n] : "";
}

void STPSpecClass::clearPeerOnly()
{
    for (int32_t i = 0; i < peerOnlyCount_; ++i) {
        // Each row owns both strings, so a signature stored in one must come from the same
        // allocator as its name.
        gen_free_hook(const_cast<char *>(peerOnly_[i].name));
        gen_free_hook(const_cast<char *>(peerOnly_[i].signature));
    }
    gen_free_hook(peerOnly_);
    peerOnly_ = nullptr;
    peerOnlyCount_ = 0;
}

void STPSpecClass::appendPeerOnly(const char *name, int32_t length, uint32_t number,
                                  uint32_t kind)
{
    // The block holds 8 rows, then doubles whenever it is full (its size is
    // the count then, a power of two).
    int32_t n = peerOnlyCount_;
    // The 9th row finds n = 8 and grows the block to 16 rows. The 13th finds n = 12, where 12 & 11
    // is 8, and takes a free row. The 17th finds n = 16 and grows the block to 32. After
    // clearPeerOnly the count is 0, so the next row starts a fresh block.
    if (n == 0)
        peerOnly_ = static_cast<STPMessageEntry *>(gen_calloc_hook(8, sizeof(STPMessageEntry)));
    else if (n >= 8 && (n & (n - 1)) == 0)
        peerOnly_ = static_cast<STPMessageEntry *>(
            gen_realloc_array(peerOnly_, 2 * static_cast<int64_t>(n), sizeof(STPMessageEntry)));
    STPMessageEntry &e = peerOnly_[peerOnlyCount_++];
    e.name = gen_strndup(name, length);
    e.signature = nullptr;
    e.number = number;
    e.kind = kind;
}

// ---- Connection state ----------------------------------------------------------------------------

void STPSpecClass::markConnectionDown()
{
    // One flag still up is enough to run the callback. Both are cleared first, so onConnectionDown
    // already sees the connection as down, and a nested call does not run it again.
    if (sendUp_ || receiveUp_) {
        sendUp_ = 0;
        receiveUp_ = 0;
        onConnectionDown();
    }
    notices_.endConnection();
}

void STPSpecClass::setPeerLabel(const char *label)
{
    notices_.setPeer(label);
    peerLabelled_ = 1;
}

void STPSpecClass::claimReply(STPPacket *reply) const
{
    // Without own notices the reply keeps the source it came with.
    if (reply && ownNotices_)
        reply->source = notices_.id();
}

void STPSpecClass::releaseForeground() {}

void STPSpecClass::allowSetForegroundWindow() {}

// ---- Logs ------------------------------------------------------------------------------------------

void STPSpecClass::setLogs(STPLog *log)
{
    sendLog_ = receiveLog_ = log ? log : ownLog_;
}

void STPSpecClass::setSendLog(STPLog *log)
{
    sendLog_ = log ? log : ownLog_;
}

void STPSpecClass::setReceiveLog(STPLog *log)
{
    receiveLog_ = log ? log : ownLog_;
}

void STPSpecClass::setLogsGrowable(bool growable)
{
    sendLog_->setGrowable(growable);
    receiveLog_->setGrowable(growable);
}

// ---- Sending ---------------------------------------------------------------------------------------

bool STPSpecClass::send(const STPMessageEntry *entry, bool waitsForReply,
                        RetryHandler **retryHandler, RetryCondition *condition,
                        STPErrorInfo *error)
{
    uint32_t code = STP_ERR_NONE;
    const char *failure = nullptr;
    // The order of these checks matters: transport_ is tested for null before isDead is called on
    // it, and the first check that fails decides the code and the text.
    if (!transport_) {
        code = STP_ERR_STATE;
        failure = "Attempted send on NULL transport.";
    } else if (!negotiated_) {
        code = STP_ERR_STATE;
        failure = "Attempted send before negotiation is complete.";
    } else if (!sendUp_ || (waitsForReply && !receiveUp_)) {
        // A message that waits for a reply needs both directions up, a one-way message only the
        // sending one.
        code = STP_ERR_SOCKET;
        failure = "[send]: virtual connection is down";
    } else if (transport_->isDead()) {
        code = STP_ERR_CLOSED;
        failure = "[send]: physical connection is down";
    } else if (!entry || (entry->number == 0xFFFFFFFFu && !(peerFlags_ & 1))) {
        // The number -1 is refused unless bit 0 of peerFlags_ is set; a null entry is refused in
        // either case.
        code = STP_ERR_UNSUPPORTED;
        failure = "[send]: sending a message the other side does not support";
    }
    const char *messageName = entry && entry->name ? entry->name : "";
    bool logged = sendLog_ && !(entry && (entry->kind & STP_KIND_NOT_LOGGED));
    if (failure) {
        if (error)
            error->set(code, failure);
        if (logged) {
            sendLog_->logStart(this);
            STPLogPrintf(sendLog_, "SEND FAILED: %s (%s)\n", messageName, failure);
            sendLog_->logEnd(this);
        }
        return false;
    }
    if (isUnasked(entry)) {
        // The limit is 1048576 bytes, and exactly that much waiting still lets the message pass.
        // Messages sent from within unaskedDropped pass whatever the backlog, because
        // reportingDropped_ is set while it runs.
        const int32_t unsent = transport_->outputBuffer().length;
        if (unsent > kMaxUnaskedOutput && !reportingDropped_) {
            ++droppedUnasked_;
            if (logged) {
                sendLog_->logStart(this);
                STPLogPrintf(sendLog_, "SEND DROPPED: %s (%d bytes wait unsent)\n", messageName,
                             unsent);
                sendLog_->logEnd(this);
            }
            // Since error is left alone, a caller that cleared it beforehand can tell a dropped
            // message from a failed one.
            return false;
        }
        // The count of those dropped goes out ahead of the first that is not.
        reportDroppedUnasked();
    }
    // The line is opened only after reportDroppedUnasked, since unaskedDropped may send through
    // this object and write log lines of its own.
    if (logged) {
        sendLog_->logStart(this);
        STPLogAppendString(sendLog_, "SEND: ");
        STPLogAppendString(sendLog_, messageName);
        STPLogAppendString(sendLog_, ": ");
    }
    logTrafficEvent(true);
    if (retryHandler && !*retryHandler) {
        *retryHandler = retryHandler_;
        GEN_ASSERT(*retryHandler != nullptr, "*pRt != NULL");
    }
    // The condition stays on the handler until checkSent removes it, so it must live at least that
    // long.
    if (waitsForReply && condition) {
        GEN_ASSERT(retryHandler != nullptr && *retryHandler != nullptr,
                   "(pRt != NULL) && (*pRt != NULL)");
        if (retryHandler && *retryHandler)
            (*retryHandler)->installCondition(condition);
    }
    if (waitsForReply)
        ++busyCount_;
    return true;
}

bool STPSpecClass::checkSent(const STPMessageEntry *entry, bool waitsForReply,
                             RetryHandler *retryHandler, RetryCondition *condition,
                             uint32_t sequence)
{
    // Only 0 counts as failure; the -1 of an enqueued one-way message arrives as 0xFFFFFFFF and
    // counts as sent.
    if (sequence == 0 && sendLog_ && !(entry && (entry->kind & STP_KIND_NOT_LOGGED))) {
        sendLog_->logStart(this);
        STPLogPrintf(sendLog_, "\tFAILED TO SEND: %s, transport indicates error",
                     entry && entry->name ? entry->name : "");
        sendLog_->logEnd(this);
    }
    // This runs for failed sends too, because send has already raised the count. Calling checkSent
    // after send returned false would leave busyCount_ one too low.
    if (waitsForReply) {
        --busyCount_;
        if (retryHandler && condition)
            retryHandler->removeCondition(condition);
    }
    return sequence != 0;
}

void STPSpecClass::logTrafficEvent(bool sent)
{
    ZEPHO_LogMarker(eventId_, sent ? 0 : 1);
}

// ---- Messages the peer did not ask for ----------------------------------------------------------

void STPSpecClass::markUnasked(int32_t row)
{
    // setInterface allocates new zeroed flags, so rows have to be marked after it. A row out of
    // range is ignored.
    if (row >= 0 && row < sendCount_)
        unaskedRows_[row] = 1;
}

bool STPSpecClass::isUnasked(const STPMessageEntry *entry) const
{
    // The entry may be a row of the peer's own messages instead.
    std::less<const STPMessageEntry *> before;
    // std::less gives an order even for pointers into different arrays, which the plain operator
    // does not guarantee. The range runs from sendTable_ up to, but not including, sendTable_ +
    // sendCount_, so a row of peerOnly_ falls outside it and is never dropped as unasked.
    if (!entry || !unaskedRows_ || before(entry, sendTable_) ||
        !before(entry, sendTable_ + sendCount_))
        return false;
    return unaskedRows_[entry - sendTable_] != 0;
}

void STPSpecClass::reportDroppedUnasked()
{
    // The count is kept when this returns early, so a later call can still hand it on.
    if (droppedUnasked_ == 0 || reportingDropped_ || !transport_ || transport_->isDead() ||
        !negotiated_ || !sendUp_ || transport_->outputBuffer().length > kMaxUnaskedOutput)
        return;
    // The count is taken and zeroed before the callback. An unasked message sent from there finds
    // reportingDropped_ set, so send neither drops it nor starts a second report.
    const int64_t count = droppedUnasked_;
    droppedUnasked_ = 0;
    reportingDropped_ = 1;
    unaskedDropped(count);
    reportingDropped_ = 0;
}

void STPSpecClass::unaskedDropped(int64_t) {}

// ---- Receiving --------------------------------------------------------------------------------------

void STPSpecClass::dropInvalidPacket()
{
    ZEPHO_LogString(name_, "Note: Dropping invalid packet and closing the connection");
    // A detached object has no connection to close.
    if (!transport_)
        return;
    transport_->closeForBound(kInvalidPacket, "it sent a message whose fields do not parse");
}

// The steps are validation, name lookup, flags, the postponement test, dispatch and reply, in that
// order. A postponed packet passes through again from the top when the transport offers it next,
// with delayed set.
bool STPSpecClass::deliver(STPPacket *packet, int32_t cls, int32_t number)
{
    // The object and the transport are both held for the whole delivery, because a handler may
    // release the object or attach it elsewhere. The local pointer keeps the reply on the
    // transport that was current when the packet came in.
    addRef();
    STPTransport *transport = transport_;
    if (transport)
        transport->addRef();
    if (ownNotices_)
        packet->source = notices_.id();

    // A packet offered again was checked at its first offer.
    if (!packet->delayed) {
        // A class outside the four known ones keeps valid true and ends in the default case of the
        // switch, which only warns.
        bool valid = true;
        if (cls == STP_CLASS_BINARY)
            valid = BMsgValidate(packet);
        else if (cls >= STP_CLASS_CONTROL && cls <= STP_CLASS_TEXT)
            valid = AMsgValidate(packet);
        if (!valid) {
            dropInvalidPacket();
            if (transport)
                transport->release();
            release();
            return true;
        }
    }

    // Number -1 on a command or text message means that the name has to be read from the payload.
    // The number found is written back to the header. An unknown name leaves -1: no table row
    // applies then, but the handler still runs.
    if ((cls == STP_CLASS_COMMAND || cls == STP_CLASS_TEXT) && number == -1) {
        int32_t length = 0;
        const char *word = AMsgPeekWord(packet, &length);
        number = messageNumberByName(word, length);
        packet->header[STP_HDR_MESSAGE] = static_cast<uint32_t>(number);
    }

    const STPMessageEntry *row = nullptr;
    if (cls == STP_CLASS_CONTROL) {
        // The flags have to be in place before canDeliverNow is asked about the packet.
        // CTL_MID_SYNC, being 3, gets STP_FLAG_ANY_TIME; a control number of 9 gets
        // STP_FLAG_NESTED_ONLY.
        packet->header[STP_HDR_FLAGS] |= number < 9 ? STP_FLAG_ANY_TIME : STP_FLAG_NESTED_ONLY;
    } else if (number >= 0 && number < msgCount_) {
        row = &msgTable_[number];
        packet->header[STP_HDR_FLAGS] |= row->kind & (STP_KIND_NESTED_ONLY | STP_KIND_ANY_TIME);
    }
    const char *label = row && row->name ? row->name : "N/A";

    if (transport && !transport->canDeliverNow(packet)) {
        ZEPHO_LogPrintf(name_, "Note: Delaying delivery of %s (%d,%d)", label,
                        static_cast<int32_t>(packet->sequence()),
                        static_cast<int32_t>(packet->callChain()));
        // A packet that is postponed again is not counted twice. With two packets postponed the
        // count goes from 0 to 2 with one addRef, at the first; the delivery that brings it back
        // to 0 gives that reference up.
        if (!packet->delayed) {
            packet->delayed = 1;
            // The postponed packets between them keep the object alive.
            if (delayedCount_++ == 0)
                addRef();
        }
        transport->release();
        release();
        return false;
    }
    // A receiving side that is down does not stop the delivery; the fact is only noted.
    if (!receiveUp_)
        ZEPHO_LogPrintf(name_, "Note: Delivering when receiving is down: %s (%d,%d)", label,
                        static_cast<int32_t>(packet->sequence()),
                        static_cast<int32_t>(packet->callChain()));

    // The message depth and the call context are undone after the reply has gone out, so nothing
    // in between may return early.
    STPIncrementMessageDepth();
    STPPushCallContext(packet->callChain(), packet->depth(), packet->flags());
    STPPacket *reply = nullptr;
    if ((packet->flags() & STP_FLAG_REPLY_WANTED) && transport)
        reply = transport->newReply(localRN_, remoteRN_, packet->sequence(), 0);
    if (row && (row->kind & STP_KIND_FOREGROUND))
        releaseForeground();

    ++busyCount_;
    switch (cls) {
    case STP_CLASS_CONTROL:
        // Control messages run without beginMessage and endMessage, and a control number other
        // than these three has no effect.
        if (number == CTL_MID_NEGOTIATE) {
            logTrafficEvent(false);
            onNegotiate(packet);
        } else if (number == CTL_MID_INTERFACE) {
            logTrafficEvent(false);
            onInterface(packet, reply);
        } else if (number == CTL_MID_SYNC) {
            logTrafficEvent(false);
            onSynchronize(packet);
        }
        break;
    case STP_CLASS_COMMAND: {
        uint32_t action = AMsgGetU32(packet, "__action");
        beginMessage();
        bool handled = handleCommandMessage(packet, reply, number, action);
        endMessage();
        if (reply)
            AMsgPutU32(reply, "__ret", handled ? 1 : 0);
        break;
    }
    case STP_CLASS_TEXT:
        beginMessage();
        logTrafficEvent(false);
        handleAsciiMessage(packet, reply, number);
        endMessage();
        break;
    case STP_CLASS_BINARY:
        beginMessage();
        logTrafficEvent(false);
        handleBinaryMessage(packet, reply, number);
        endMessage();
        break;
    default:
        STPPeerWarning(packet, "Unknown STP message type received\n");
        break;
    }
    --busyCount_;

    if (reply) {
        // Tested after the handler, which may itself have taken the sending side down. The reply
        // belongs to this function and is deleted whether it was sent or not.
        if (sendUp_) {
            logTrafficEvent(true);
            transport->sendWithoutWaiting(reply, 2, nullptr);
        }
        delete reply;
    }
    STPPopCallContext();
    STPDecrementMessageDepth();

    if (packet->delayed && delayedCount_ > 0) {
        ZEPHO_LogPrintf(name_, "Note: Delivered delayed message %s (%d,%d)", label,
                        static_cast<int32_t>(packet->sequence()),
                        static_cast<int32_t>(packet->callChain()));
        packet->delayed = 0;
        if (--delayedCount_ == 0) {
            // Only this delivery's reference and the postponed packets' one
            // left: the release below ends the object.
            if (refCount_ <= 2)
                ZEPHO_LogString(name_, "Note: Destroying STPSpecClass after delivering last "
                                       "delayed message on connection");
            else
                ZEPHO_LogString(name_,
                                "Note: Finished delivering all delayed messages on connection");
            release();
        }
    }
    if (transport)
        transport->release();
    // This may destroy the object, so no member may be touched after it.
    release();
    return true;
}
