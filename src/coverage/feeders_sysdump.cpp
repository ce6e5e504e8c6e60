/*
 * Answers a peer's requests for memory, registers, capabilities and the memory map over a socket.
 * onData cuts the input into requests and queues them; the reader's timer pass serves the front
 * one through the host link, builds the reply behind the pending output and commits it. A handler
 * that returns false found no room for its reply, so its request stays at the front for a later
 * pass. All connections share the link, the memory type, the fail countdown and the memory map.
 * That map is filled by a memory map request, and block reads through the map depend on it.
 */
#include "coverage/feeders_sysdump.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/zepho.h"
#include "coverage/feeders_budget.h"
#include "coverage/feeders_wire.h"
#include "platform/platlisten.h"
#include "dbserv/dbserv1_iface.h"
#include "tcserv/records/tcs_entity.h"

// Zero means that no countdown runs. It is set by handleFail and counted down by handleReadBlock,
// for the block reads of all connections together.
uint32_t SystemDumpFailCountdown = 0;
void (*system_dump_user_message)(DBServ1_target_Impl *link, const char *text) = nullptr;

namespace {

// Shared by all connections and set by StartSystemDumpReader. memoryType goes into the ids of
// memory reads; register reads use 9 whatever it holds.
struct SystemDumpState {
    FeederStart start;
    // The TCS_ID type of memory reads: 8 address space, 9 thread.
    int32_t memoryType = 8;
} dump;

constexpr uint64_t kRecordSize = 35;
// Bounds of a request: its argument text (the parentheses of every kind
// but ReqCapabilities, the length before that one's payload), the payload
// and the register ids. No request is longer, so input that would make one
// longer ends the connection instead of being collected.
constexpr uint64_t kMaxArgumentText = 4096;
const char kArgumentTextTooLong[] = "its request's argument text runs past the 4096 bytes it may "
                                    "take";
// The input buffer every connection keeps holds the head of any request
// (its longest name, the separator, the longest argument text and the two
// bytes that end it), in which its length shows, and 16 records behind it:
// only a request of known length grows the buffer (coverage/feeders.h).
constexpr int32_t kInputMin = sizeof "ReqCapabilities" + kMaxArgumentText + 2 + 16 * kRecordSize;
constexpr uint32_t kMaxCapabilitiesPayload = 1u << 20;
constexpr int32_t kMaxRegisters = 65536;
static_assert(kMaxCapabilitiesPayload == 1u << 20 && kMaxRegisters == 65536,
              "the texts of the connection's end name the bounds");
// What the requests waiting on one connection may own (payloads and ids)
// before its socket is no longer read.
constexpr uint64_t kMaxQueuedBytes = 4u << 20;
// The largest reply the output buffer can hold.
constexpr uint64_t kMaxReply = 0x7FFFFFFF;
// A block is read this many bytes at a time.
constexpr uint64_t kReadPiece = 0x100000;

struct RequestName {
    uint8_t kind;
    const char *name;
};
// No name here is the beginning of another, so the first full match in onData settles the kind.
// The kind numbers are the ones parseRequest and handleTimeElapsed branch on.
const RequestName kNames[] = {
    {1, "ReqReadBlock"},   {2, "ReqReadRegister"}, {3, "ReqCapabilities"},
    {4, "ReqMemoryMap"},   {8, "ReqFail"},
};

// The bytes a queued request owns.
uint64_t OwnedBytes(const SystemDumpRequest &r)
{
    // Computed from the stated lengths, not from the pointers, so the result stays the same after
    // handleCapabilities has freed the payload. enqueue adds this amount to queuedBytes_, and the
    // same amount must come off when the request is done.
    return uint64_t(r.payloadLength) + (r.count > 0 ? 2 * uint64_t(r.count) : 0);
}

void FreeRequest(SystemDumpRequest &r)
{
    // Clearing the pointers afterwards keeps a second call from freeing the same memory again.
    gen_free_hook(r.registers);
    gen_free_hook(r.payload);
    r.registers = nullptr;
    r.payload = nullptr;
}

int64_t NowUs(void)
{
    return ut_get_time_us();
}

// The key of the register warning's kind (STPPeerNotices::say).
const char *const kRegisterWarning = "register reads failed";

void SendUserMessage(const char *text)
{
    // The hook replaces the link's own message when it is set. With neither hook nor link the text
    // is dropped.
    if (system_dump_user_message)
        system_dump_user_message(dump.start.link, text);
    else if (dump.start.link)
        dump.start.link->send_UserMessage(text, 1);
}

}  // namespace

SystemDumpMemoryMapSet &SystemDumpMemoryMap(void)
{
    // Made on first use and shared by all connections, so a map request on one of them changes the
    // mapped reads of the others.
    static SystemDumpMemoryMapSet map;
    return map;
}

// ---- Connection -----------------------------------------------------------------

SystemDumpSocketListener::SystemDumpSocketListener(int socket)
    : FeederSocketListener(socket, kRecordSize, kInputMin, "the system-dump reader's peer"),
      reader_(this)
{
}

void SystemDumpConnectionSocketListener::createConnection(int socket)
{
    new SystemDumpSocketListener(socket);
}

bool SystemDumpSocketListener::acceptsInput()
{
    return !reader_.full();
}

// Takes as many whole requests as the buffer holds. An incomplete one is left unconsumed and is
// parsed again from its first byte when more input is there.
void SystemDumpSocketListener::onData()
{
    while (!closing() && inputLength() > 0) {
        const uint8_t *p = input();
        uint64_t have = uint64_t(inputLength());
        uint8_t kind = 0;
        bool maybe = false;
        for (const RequestName &n : kNames) {
            uint64_t length = std::strlen(n.name);
            // Compares just the bytes that have arrived. "ReqRe" still fits both read names, so
            // maybe is set and the loop waits for more; "ReqX" fits none and ends the connection.
            uint64_t common = have < length ? have : length;
            if (std::memcmp(p, n.name, common) != 0)
                continue;
            if (have >= length) {
                kind = n.kind;
                break;
            }
            maybe = true;
        }
        if (!kind) {
            // Bytes that begin no request name would stay for ever: the
            // connection ends, but the requests before them are answered.
            if (!maybe)
                endWhenAnswered();
            return;
        }
        SystemDumpRequest request{};
        uint64_t size = 0;
        std::string fatal;
        bool complete = parseRequest(kind, &request, &size, &fatal);
        // Tested before complete, because parseRequest also returns false for a request that
        // breaks a bound.
        if (!fatal.empty()) {
            FreeRequest(request);
            closeForBound(fatal.c_str());
            return;
        }
        if (!complete) {
            // A size of zero means that the head has not shown the length yet; the smallest buffer
            // has room for the rest of it, so nothing needs to grow.
            if (size)
                expectRequest(size, requestBytes(request));
            return;
        }
        // Parsed again once there is room.
        const uint64_t held = requestBytes(request);
        // The bytes are held before the input is consumed. If they are refused, the request is
        // still whole in the input buffer and only the parsed copy is freed.
        if (!holdRequestBytes(held)) {
            waitForRoom(&FeederRequestBudget(), held);
            FreeRequest(request);
            return;
        }
        // From here the queue answers for the payload and the register ids, so request must not be
        // freed in this method any more.
        consume(static_cast<int32_t>(size));
        reader_.enqueue(request);
    }
}

// Reads one request at the start of the input without consuming it. True means complete, with its
// full length in size. False with a size means that the length is known but bytes are missing;
// false with size still zero means that the head is incomplete; a text in fatal means that a bound
// is broken. The payload or ids are allocated only once the whole request is there, so a false
// return leaves nothing to free.
bool SystemDumpSocketListener::parseRequest(uint8_t kind, SystemDumpRequest *r, uint64_t *size,
                                            std::string *fatal)
{
    *r = SystemDumpRequest{};
    r->kind = kind;
    const uint8_t *p = input();
    const uint8_t *end = p + inputLength();
    const char *name = "";
    for (const RequestName &n : kNames)
        if (n.kind == kind)
            name = n.name;
    // The argument text begins behind the name and the separator.
    const uint8_t *args = p + std::strlen(name) + 1;
    // The separator behind the name has not arrived yet.
    if (args > end)
        return false;
    // This kind has no arguments: the 12 letters of "ReqMemoryMap" and the separator make a
    // request of 13 bytes.
    if (kind == 4) {
        *size = uint64_t(args - p);
        return true;
    }
    if (kind == 3) {
        const uint8_t *comma = FeederFind(args, end, ',');
        // A comma found beyond the limit means that the input runs beyond it too, so both that
        // case and a missing comma in a long input end with the fatal text. Shorter input may
        // still bring the comma.
        if (!comma || uint64_t(comma - args) > kMaxArgumentText) {
            if (uint64_t(end - args) > kMaxArgumentText)
                *fatal = kArgumentTextTooLong;
            return false;
        }
        FeederScan(args, comma, "(%u", &r->payloadLength);
        // Checked before the length is used for a size, so that neither the input buffer nor the
        // payload grows beyond the bound on the peer's word.
        if (r->payloadLength > kMaxCapabilitiesPayload) {
            *fatal = "its capability payload of " + std::to_string(r->payloadLength) +
                     " bytes is larger than the 1 MiB one may carry";
            return false;
        }
        // The payload starts two bytes behind the comma and is followed by
        // ')' and the terminator.
        uint64_t total = uint64_t(comma - p) + 2 + r->payloadLength + 2;
        // With "(5," behind the name and separator, the comma is at offset 18 and the payload at
        // 20 to 24; with the two closing bytes the request takes 18 + 2 + 5 + 2 = 27 bytes.
        if (uint64_t(end - p) < total) {
            *size = total;
            return false;
        }
        // One zeroed byte more than the payload ends it as a C string, which mergeFromJson needs.
        r->payload = static_cast<char *>(gen_calloc_hook(uint64_t(r->payloadLength) + 1, 1));
        std::memcpy(r->payload, comma + 2, r->payloadLength);
        *size = total;
        return true;
    }
    const uint8_t *close_paren = FeederFind(args, end, ')');
    // The same rule as for the comma above: a ')' that is missing or too far away is fatal once
    // more than the allowed argument text has arrived.
    if (!close_paren || uint64_t(close_paren - args) > kMaxArgumentText) {
        if (uint64_t(end - args) > kMaxArgumentText)
            *fatal = kArgumentTextTooLong;
        return false;
    }
    // Counts the ')' and the terminator behind it. For a register read the ids follow, and their
    // bytes are added below.
    uint64_t total = uint64_t(close_paren - p) + 2;
    // The terminator follows the ')'.
    if (close_paren + 1 >= end) {
        *size = total;
        return false;
    }
    if (kind == 1) {
        uint32_t uniquifier = 0;
        char how = 0;
        FeederScan(args, close_paren + 1, "(0x%I64x, 0x%I64x, 0x%I64x, 0x%x, %c, %u)", &r->address,
                   &r->length, &r->entity, &uniquifier, &how, &r->elementSize);
        r->uniquifier = static_cast<int32_t>(uniquifier);
        // The letter picks the way of reading: 'k' goes through the memory map and 'p' reads
        // physical memory. With another letter both flags stay false and the address is read in
        // the entity's own space.
        r->throughMap = how == 'k';
        r->physical = how == 'p';
    } else if (kind == 2) {
        uint32_t uniquifier = 0;
        FeederScan(args, close_paren + 1, "(0x%I64x, 0x%x, %d)", &r->entity, &uniquifier,
                   &r->count);
        r->uniquifier = static_cast<int32_t>(uniquifier);
        // This must come before the count is multiplied: a negative count turned into uint64_t
        // would give an enormous length.
        if (r->count < 0 || r->count > kMaxRegisters) {
            *fatal = "its register count " + std::to_string(r->count) +
                     " lies outside the 0 to 65536 a request may ask for";
            return false;
        }
        // Two bytes for each id: a count of 3 adds 6 bytes.
        total += 2 * uint64_t(r->count);
        if (uint64_t(end - p) < total) {
            *size = total;
            return false;
        }
        if (r->count > 0) {
            r->registers = static_cast<uint16_t *>(gen_calloc_hook(r->count, sizeof(uint16_t)));
            // The ids start right behind the terminator. They are put together from bytes, as the
            // input gives no alignment for uint16_t.
            const uint8_t *ids = close_paren + 2;
            for (int32_t i = 0; i < r->count; ++i)
                r->registers[i] = static_cast<uint16_t>(FeederGetLE(ids + 2 * i, 2));
        }
    } else {
        // Of the kinds in kNames only 8 comes here, since 3 and 4 have returned above.
        uint32_t mode = 0;
        FeederScan(args, close_paren + 1, "(%u, %u)", &r->failCount, &mode);
        r->mode = static_cast<uint8_t>(mode);
    }
    *size = total;
    return true;
}

uint64_t SystemDumpSocketListener::requestBytes(const SystemDumpRequest &r)
{
    // An unmerged capability request also holds the most that its merge can add to the map: a
    // payload of 1000 bytes holds 1000 + 96 * 51 = 5896 for it. Once merged is set this part drops
    // out, because handleCapabilities has given it back itself.
    uint64_t merge =
        r.kind == 3 && !r.merged ? SnapshotCapabilities::mergeBound(r.payloadLength) : 0;
    return FeederQueue<SystemDumpRequest>::kNodeBytes + OwnedBytes(r) + merge;
}

// Gives n zeroed bytes behind the pending output, or null when there is no room. They are not part
// of the output until commitReply counts them. Callers rely on the zeros: the failure reply of
// handleMemoryMap is committed without being written.
uint8_t *SystemDumpSocketListener::reserveReply(uint64_t n)
{
    uint8_t *p = outputRoom(n);
    if (p)
        std::memset(p, 0, n);
    return p;
}

// Extends a reply under construction from have to n bytes and returns its start, not the start of
// the new part. The added bytes are not cleared here; replyOf does that.
uint8_t *SystemDumpSocketListener::growReply(uint64_t have, uint64_t n)
{
    if (n <= have)
        return outBuf_ + outStart_ + outLen_;
    // Within the room the reader reserved: the buffer does not move.
    uint8_t *p = outputRoom(n - have, have);
    return p ? p - have : nullptr;
}

// Makes the n bytes built behind the output part of it. Until then the reply can be given up by
// simply not committing it.
void SystemDumpSocketListener::commitReply(uint64_t n)
{
    if (closing())
        return;
    ASSERT(uint64_t(outCap_) >= uint64_t(outStart_) + uint64_t(outLen_) + n,
           "sendBufferCap >= sendBufferStart + sendBufferLen + len", __FILE__, __LINE__, 0);
    if (!early_.empty()) {
        // Keep-alive bytes the socket did not take go out first, whole.
        uint64_t k = early_.size();
        // Room for the k bytes is taken first, with the n bytes of the reply counted as in use.
        // The reply's address is worked out only afterwards, since making room may move the
        // buffer.
        if (!outputRoom(k, n))
            return;
        uint8_t *reply = outBuf_ + outStart_ + outLen_;
        // The reply moves up before the early bytes are written in front of it. The two ranges can
        // overlap, hence memmove. If the socket took 3 of 4 keep-alive bytes, the reply moves by
        // 1.
        std::memmove(reply + k, reply, n);
        std::memcpy(reply, early_.data(), k);
        outLen_ += static_cast<int32_t>(k);
        early_.clear();
    }
    outLen_ += static_cast<int32_t>(n);
}

// Sends n bytes from the start of the reply under construction without committing them, so the
// same slot can be filled again for the real reply. False means that the connection is closed;
// true can also mean that bytes are still kept in early_.
bool SystemDumpSocketListener::sendNow(uint32_t n)
{
    if (closing())
        return false;
    const uint8_t *bytes = outBuf_ + outStart_ + outLen_;
    early_.insert(early_.end(), bytes, bytes + n);
    // Pending output goes first; the reader serves only behind an empty
    // buffer, so there is none in practice.
    if (outLen_ > 0)
        return true;
    bool would_block = false;
    int64_t sent = PlatSend(socket_, early_.data(), early_.size(), &would_block);
    // The bytes stay in early_ and go out with the next call, or in front of the reply in
    // commitReply.
    if (sent < 0 && would_block)
        return true;
    if (sent <= 0) {
        close();
        return false;
    }
    // After a partial send the rest must stay, or the peer would see a broken word and misread
    // what follows.
    early_.erase(early_.begin(), early_.begin() + sent);
    return true;
}

// ---- Reader -----------------------------------------------------------------------

SystemDumpReader::SystemDumpReader(SystemDumpSocketListener *owner) : owner_(owner)
{
    // Set before a peer can send anything; as merging keeps present items, a peer cannot change
    // these two answers.
    capabilities_.set("AccessSize", "true");
    capabilities_.set("MemSpace", "true");
}

SystemDumpReader::~SystemDumpReader()
{
    // Requests that were never served still own their payloads and ids, so the queue gets
    // FreeRequest for them.
    queue_.clear(this, FreeRequest);
}

void SystemDumpReader::enqueue(const SystemDumpRequest &request)
{
    queuedBytes_ += OwnedBytes(request);
    SystemDumpRequest queued = request;
    // The arrival time goes to roomForBlockRead, which limits by it how long a block read may wait
    // for room.
    queued.arrived = FeederTick();
    queue_.push(queued, this);
}

bool SystemDumpReader::full() const
{
    // enqueue refuses nothing, so the queue may pass these bounds by the requests that were
    // already in the input buffer.
    return queue_.size() >= kFeederMaxQueued || queuedBytes_ >= kMaxQueuedBytes;
}

// Serves at most one request in a pass. busy_ turns away a nested call while a handler is at work,
// which would otherwise serve the same front request twice.
void SystemDumpReader::handleTimeElapsed(uint32_t /*now*/)
{
    if (busy_ || queue_.empty())
        return;
    busy_ = true;
    if (owner_->closing()) {
        busy_ = false;
        return;
    }
    // A reply is started only when earlier output is gone. sendNow depends on this, since its
    // bytes would otherwise have to wait behind that output.
    if (owner_->wantsWrite()) {
        queue_.park(this);
        busy_ = false;
        return;
    }
    SystemDumpSocketListener *owner = owner_;
    // Handlers can close the connection, so the owner is held until the end. The reader is part of
    // the owner: busy_ is cleared before release, and the owner is reached through a local copy,
    // so that no member is touched after it.
    owner->hold();
    SystemDumpRequest &r = *queue_.front();
    // A peer whose input has ended may have gone: nothing is built for it.
    // A block read asks once it has room for its reply, as its size tells
    // (roomForBlockRead): one question for each request.
    if (r.kind != 1 && owner->peerLeft(0)) {
        busy_ = false;
        owner->release();
        return;
    }
    bool served = true;
    switch (r.kind) {
    case 1: served = handleReadBlock(r); break;
    case 2: served = handleReadRegister(r); break;
    case 3: served = handleCapabilities(r); break;
    case 4: served = handleMemoryMap(); break;
    case 8: handleFail(r); break;
    default: break;
    }
    // The request stays at the front and its handler runs again from the start, so whatever a
    // handler does before returning false must bear repeating or be marked as done, as merged
    // does.
    if (!served) {
        queue_.park(this);
        busy_ = false;
        owner->release();
        return;
    }
    queue_.wake(this);
    // r refers to the queue's front element, so its sizes are taken and its memory is freed before
    // pop removes it.
    queuedBytes_ -= OwnedBytes(r);
    owner->dropRequestBytes(SystemDumpSocketListener::requestBytes(r));
    FreeRequest(r);
    queue_.pop(this);
    busy_ = false;
    owner->used();
    owner->closeIfAnswered();
    owner->release();
}

// Returns the start of the block reply with at least n bytes in it, and clears just the bytes that
// are new. replyBytes_ remembers how far it has grown, so data already copied survives. After
// replyOf(4), replyOf(1028) clears 1024 bytes. Callers use the pointer from the latest call.
uint8_t *SystemDumpReader::replyOf(uint64_t n)
{
    uint8_t *reply = owner_->growReply(replyBytes_, n);
    if (reply && n > replyBytes_) {
        std::memset(reply + replyBytes_, 0, n - replyBytes_);
        replyBytes_ = n;
    }
    return reply;
}

// Reads count elements and places them at offset at of the reply's data, behind the 4-byte header.
// Result 0 fails the whole read. Another result without data, or with less than was asked for,
// leaves zeros in the gap and still counts as success.
bool SystemDumpReader::readPieces(const TCS_ID &id, uint32_t space, uint64_t address,
                                  uint32_t count, uint32_t element, uint64_t at)
{
    // The host link reads units of the element size's low byte (0 as 1),
    // one after the other.
    const uint8_t size = static_cast<uint8_t>(element);
    const uint64_t unit = size ? size : 1;
    // With elements of 4 bytes a piece has 262144 of them, so 600000 elements are read as 262144,
    // 262144 and 75712.
    const uint32_t per_piece = static_cast<uint32_t>(kReadPiece / unit);
    uint32_t done = 0;
    // One read also for no element: its result still decides the reply.
    do {
        const uint32_t n = count - done < per_piece ? count - done : per_piece;
        ByteArray data;
        const uint32_t result = FeederReadBlock(dump.start.link, id, space,
                                                address + done * unit, n, size, &data);
        if (result == 0) {
            ByteArrayFree(&data);
            return false;
        }
        // The smaller of what came and what was asked for, so that a longer answer cannot run into
        // the bytes of the next piece.
        const uint64_t bytes = data.count < n * unit ? data.count : n * unit;
        if (result == 1 && data.data && bytes != 0) {
            const uint64_t from = 4 + at + done * unit;
            uint8_t *reply = replyOf(from + bytes);
            if (!reply) {
                ByteArrayFree(&data);
                return false;
            }
            std::memcpy(reply + from, data.data, bytes);
        }
        ByteArrayFree(&data);
        done += n;
    } while (done < count);
    return true;
}

bool SystemDumpReader::readDirect(const TCS_ID &id, uint64_t address, uint64_t length,
                                  uint32_t element, uint64_t at)
{
    // The division rounds down: 10 bytes in elements of 4 read 2 elements, and the last 2 bytes of
    // the reply stay zero.
    return readPieces(id, 64, address, static_cast<uint32_t>(length / element), element, at);
}

// Walks a physical range through the memory map. Stretches that no region covers are read directly
// at their address; covered ones are translated to the region's virtual address and read in its
// address space. At the start of each round, address and length describe what is left and at tells
// where its data goes.
bool SystemDumpReader::readThroughMemoryMap(const SystemDumpRequest &request, uint64_t at)
{
    uint64_t address = request.address;
    // Cut to 32 bits like n in handleReadBlock, for which the room of the reply was taken.
    uint64_t length = static_cast<uint32_t>(request.length);
    uint32_t element = request.elementSize ? request.elementSize : 1;
    TCS_ID id = TcsIdMake64(request.entity, dump.memoryType, request.uniquifier, false);
    ZEPHO_LogU64("SystemDump__RAddr", address);
    ZEPHO_LogU64("SystemDump__RLen", length);
    const SystemDumpMemoryMapSet &map = SystemDumpMemoryMap();
    while (length > 0) {
        const SystemDumpRegion *region = nullptr;
        for (const SystemDumpRegion &r : map) {
            // A region's end is its last byte, so this finds the first region that does not lie
            // wholly below address. If it begins behind the last requested byte, no region applies
            // and the rest is read directly.
            if (r.physical + (r.end - r.start) >= address) {
                if (r.physical <= address + length - 1)
                    region = &r;
                break;
            }
        }
        if (!region)
            return readDirect(id, address, length, element, at);
        // Take a region at physical 0x1000 with start 0x8000 and end 0x8FFF, and a read of 0x200
        // bytes at 0xF00. The gap is 0x100 bytes, then paddr is 0x1000, vaddr is 0x8000 and vlen
        // is 0x100, the smaller of 0x1000 in the region and 0x100 still wanted.
        uint64_t gap = region->physical > address ? region->physical - address : 0;
        if (gap > 0) {
            ZEPHO_LogU64("SystemDump__LAddr", address);
            ZEPHO_LogU64("SystemDump__LLen", gap);
            if (!readDirect(id, address, gap, element, at))
                return false;
        }
        uint64_t paddr = address > region->physical ? address : region->physical;
        uint64_t vaddr = region->start + (paddr - region->physical);
        uint64_t in_region = region->end - vaddr + 1;
        uint64_t vlen = in_region < length - gap ? in_region : length - gap;
        // A region whose end lies before its start would never advance.
        if (vlen == 0)
            return false;
        TCS_ID region_id = TcsIdMake64(region->spaceNumber, dump.memoryType,
                                       static_cast<int32_t>(region->spaceUniquifier), false);
        ZEPHO_LogU64("SystemDump__PAddr", paddr);
        ZEPHO_LogU64("SystemDump__VAddr", vaddr);
        ZEPHO_LogU64("SystemDump__VLen", vlen);
        if (!readPieces(region_id, 64, vaddr, static_cast<uint32_t>(vlen / element), element,
                        at + gap))
            return false;
        // The clock is looked at only between regions. After a full second without activity the
        // peer gets a word that tells it the read goes on; handleReadBlock later writes the real
        // length into the same slot.
        int64_t now = NowUs();
        if ((now - lastActivityUs_) / 1000000 >= 1) {
            // The reply's header slot carries the keep-alive word.
            uint8_t *header = replyOf(4);
            if (!header)
                return false;
            FeederPutU32(header, 0xFFFFFFFF);
            // False means that the connection has closed. handleReadBlock then sees closing() and
            // sends no answer.
            if (!owner_->sendNow(4))
                return false;
            lastActivityUs_ = now;
        }
        if (gap + vlen >= length)
            return true;
        ZEPHO_LogU64("SystemDump__HAddr", paddr + vlen);
        ZEPHO_LogU64("SystemDump__HLen", length - gap - vlen);
        // In the example above with a length of 0x2000, the first round covers 0x1100 bytes and
        // the next begins at address 0x2000 with 0xF00 bytes left.
        address = paddr + vlen;
        at += gap + vlen;
        length -= gap + vlen;
    }
    return true;
}

// Returns false only while the request waits for room. True means that it is finished, also when
// the peer has gone and nothing was sent. The reply is the length and the data, or a single zero
// word for a failed read.
bool SystemDumpReader::handleReadBlock(const SystemDumpRequest &request)
{
    uint32_t n = static_cast<uint32_t>(request.length);
    // A read beyond the bound, or one that found no room in time, is
    // answered as a failed read, without reading. Room for all of the reply
    // is taken now; it is filled (and zeroed) as the reads return.
    const FeederSocketListener::BlockRoom room = owner_->roomForBlockRead(n, request.arrived);
    if (room == FeederSocketListener::kBlockWaits)
        return false;
    // The peer may have gone while the request waited.
    if (room == FeederSocketListener::kBlockGone)
        return true;
    const bool bounded = room == FeederSocketListener::kBlockRead;
    lastActivityUs_ = NowUs();
    ZEPHO_LogString("SystemDump__Comm", "Received mem request");
    ZEPHO_LogU64("SystemDump__Addr", request.address);
    TCS_ID id = TcsIdMake64(request.entity, dump.memoryType, request.uniquifier, false);
    // Starts a new reply. Its header slot must exist before the reads, since a keep-alive word may
    // be written there.
    replyBytes_ = 0;
    if (!replyOf(4))
        return true;
    // A countdown of 3 lets two block reads through and exits at the third, before that one is
    // read or answered. Reads refused for lack of room count as well.
    if (SystemDumpFailCountdown != 0 && --SystemDumpFailCountdown == 0)
        gen_exit(0);
    uint32_t element = request.elementSize ? request.elementSize : 1;
    bool ok = false;
    if (!bounded) {
        ok = false;
    } else if (request.throughMap) {
        ok = readThroughMemoryMap(request, 0);
    } else {
        ok = readPieces(id, request.physical ? 95 : 64, request.address, n / element, element,
                        0);
    }
    if (owner_->closing())
        return true;
    // Bytes behind the data read (a length not divisible by the element
    // size) are zero.
    uint8_t *reply = ok ? replyOf(uint64_t(n) + 4) : replyOf(4);
    if (!reply)
        return true;
    if (ok) {
        // Replaces a keep-alive word that may still be in the slot.
        FeederPutU32(reply, n);
        ZEPHO_LogString("SystemDump__Comm", "Sending mem response");
        owner_->commitReply(uint64_t(n) + 4);
    } else {
        ZEPHO_LogString("SystemDump__Comm", "Block read failed");
        // Data from pieces that succeeded before the failure may lie behind this word; it is not
        // committed, so the peer does not get it.
        FeederPutU32(reply, 0);
        owner_->commitReply(4);
    }
    return true;
}

// Replies with the number of registers read, then 6 bytes for each: 2 of id and 4 of value, low
// byte first in the id. Registers that could not be read are left out, so the peer must go by the
// ids and not by position.
bool SystemDumpReader::handleReadRegister(const SystemDumpRequest &request)
{
    int32_t count = request.count;
    // Room is taken as if all registers succeed, but only the used part is committed: for 3
    // registers of which 2 succeed, 22 bytes are reserved and 16 sent.
    if (!owner_->reserveOutput(6 * uint64_t(count) + 4))
        return false;
    ZEPHO_LogString("SystemDump__Comm", "Received reg request");
    ZEPHO_LogU64("SystemDump__Addr", request.entity);
    uint8_t *reply = owner_->reserveReply(6 * uint64_t(count) + 4);
    if (!reply)
        return true;
    TCS_ID id = TcsIdMake64(request.entity, 9, request.uniquifier, false);
    uint32_t n = 0;
    // Appends one entry and advances n, which keeps the entries without gaps when some registers
    // fail.
    auto put = [&](uint16_t reg, uint32_t value) {
        uint8_t *entry = reply + 4 + 6 * uint64_t(n++);
        entry[0] = static_cast<uint8_t>(reg);
        entry[1] = static_cast<uint8_t>(reg >> 8);
        FeederPutU32(entry + 2, value);
    };
    U32Array registers;
    U32Array results;
    U32Array values;
    if (count > 0) {
        registers.count = static_cast<uint32_t>(count);
        registers.data = static_cast<uint32_t *>(gen_calloc_hook(count, sizeof(uint32_t)));
        for (int32_t i = 0; i < count; ++i)
            registers.data[i] = request.registers[i];
    }
    if (dump.start.link)
        dump.start.link->ReadMultipleRegisters(0, id, registers, results, values);
    // The link may return fewer results or values than were asked for, so the shortest of the
    // three counts ends the loop.
    for (uint32_t i = 0; i < uint32_t(count) && i < results.count && i < values.count; ++i)
        if (results.data[i] == 1)
            put(request.registers[i], values.data[i]);
    U32ArrayFree(&registers);
    U32ArrayFree(&results);
    U32ArrayFree(&values);
    // Only when the joint read gave nothing is each register tried alone. After a partial success
    // the failed ones are not asked for again.
    if (n == 0) {
        if (count > 0) {
            char *text = gen_sprintf_alloc(
                "Warning: %d of %d register reads failed during snapshot creation.", count - static_cast<int32_t>(n),
                count);
            owner_->notices().say(kRegisterWarning, SendUserMessage, text);
            gen_free_hook(text);
        }
        for (int32_t i = 0; i < count; ++i) {
            uint32_t result = 0;
            uint32_t value = 0;
            if (dump.start.link)
                dump.start.link->ReadRegister(0, id, request.registers[i], result, value);
            if (result == 1)
                put(request.registers[i], value);
        }
    }
    if (n > 0)
        ZEPHO_LogString("SystemDump__Comm", "Sending reg response");
    FeederPutU32(reply, n);
    owner_->commitReply(6 * uint64_t(n) + 4);
    return true;
}

bool SystemDumpReader::handleCapabilities(SystemDumpRequest &request)
{
    // Merged once, also when the reply then waits for room: the text is
    // made again from the map, which only this reader changes.
    char *json = nullptr;
    if (!request.merged) {
        ZEPHO_LogString("SystemDump__Comm", "Received caps request");
        // The size before the merge, so that just the growth is charged to the connection below.
        const size_t before = capabilities_.bytes();
        if (!capabilities_.mergeFromJson(request.payload ? request.payload : ""))
            owner_->notices().warning("Snapshot Reader JsParse error");
        gen_free_hook(request.payload);
        request.payload = nullptr;
        request.merged = true;
        // What the map grew by is held with it for the connection's life
        // instead of the room the request held for the merge.
        owner_->dropRequestBytes(SnapshotCapabilities::mergeBound(request.payloadLength));
        owner_->keepRequestBytes(capabilities_.bytes() - before);
        json = capabilities_.toJson();
        // Remembered so that a later pass can ask for room without building the text first.
        request.replyLength = static_cast<uint32_t>(std::strlen(json));
    }
    const uint32_t length = request.replyLength;
    if (!owner_->reserveOutput(uint64_t(length) + 4)) {
        gen_free_hook(json);
        return false;
    }
    // On a later pass the text is built only now that it has room. Its length still equals
    // replyLength, because the map has not changed since the merge.
    if (!json)
        json = capabilities_.toJson();
    uint8_t *reply = owner_->reserveReply(uint64_t(length) + 4);
    if (reply) {
        FeederPutU32(reply, length);
        std::memcpy(reply + 4, json, length);
        ZEPHO_LogString("SystemDump__Comm", json);
        owner_->commitReply(uint64_t(length) + 4);
    }
    gen_free_hook(json);
    return true;
}

// Replies with two counts and 42 bytes for each region, and refills the shared map that
// readThroughMemoryMap uses. Only regions of the first list whose physical address is known enter
// that map; the second list is just passed on to the peer.
bool SystemDumpReader::handleMemoryMap()
{
    uint32_t result = 0;
    MemoryRegionList regions;
    MemoryRegionList physical_regions;
    char *error_message = nullptr;
    if (dump.start.link)
        dump.start.link->MemoryMap(result, regions, physical_regions, error_message);
    gen_free_hook(error_message);
    uint64_t entries = uint64_t(regions.count) + physical_regions.count;
    // The sum is made in 64 bits so that large counts cannot wrap. Three regions and one physical
    // region give 42 * 4 + 8 = 176 bytes. A failed query, or a reply too large to hold, is
    // answered with two zero counts.
    bool answered = result != 0 && 42 * entries + 8 <= kMaxReply;
    // Asked again on a later pass when there is no room for the reply.
    if (!owner_->reserveOutput(answered ? 42 * entries + 8 : 8)) {
        MemoryRegionListFree(&regions);
        MemoryRegionListFree(&physical_regions);
        return false;
    }
    ZEPHO_LogString("SystemDump__Comm", "Received map request");
    SystemDumpMemoryMapSet &map = SystemDumpMemoryMap();
    // Cleared only once the reply has room, so a waiting request leaves the old map in use. After
    // a failed query the map stays empty, and reads through it go directly to their addresses.
    map.clear();
    uint8_t *reply = nullptr;
    if (answered) {
        reply = owner_->reserveReply(42 * entries + 8);
        if (reply) {
            FeederPutU32(reply, regions.count);
            FeederPutU32(reply + 4, physical_regions.count);
            uint8_t *p = reply + 8;
            for (const MemoryRegionList *list : {&regions, &physical_regions}) {
                for (uint32_t i = 0; i < list->count; ++i, p += 42) {
                    const MemoryRegion &m = list->data[i];
                    SystemDumpRegion r{};
                    r.start = m.start;
                    r.end = m.end;
                    r.physical = m.physical;
                    r.spaceNumber = TcsIdGetNumber(m.adrspace_id);
                    r.spaceUniquifier = static_cast<uint32_t>(m.adrspace_id.getUniquifier());
                    r.physicalKnown = m.physical_known;
                    r.isRam = m.is_ram;
                    r.readEnabled = m.read_enabled;
                    r.writeEnabled = m.write_enabled;
                    r.execEnabled = m.exec_enabled;
                    r.memoryPool = m.memory_pool;
                    // Four 64-bit fields take bytes 0 to 31, low byte first whatever the host's
                    // order; the uniquifier takes 32 to 35 and six single bytes end the entry at
                    // 41.
                    for (int b = 0; b < 8; ++b) {
                        p[b] = static_cast<uint8_t>(r.start >> (8 * b));
                        p[8 + b] = static_cast<uint8_t>(r.end >> (8 * b));
                        p[16 + b] = static_cast<uint8_t>(r.physical >> (8 * b));
                        p[24 + b] = static_cast<uint8_t>(r.spaceNumber >> (8 * b));
                    }
                    FeederPutU32(p + 32, r.spaceUniquifier);
                    p[36] = r.physicalKnown;
                    p[37] = r.isRam;
                    p[38] = r.readEnabled;
                    p[39] = r.writeEnabled;
                    p[40] = r.execEnabled;
                    p[41] = r.memoryPool;
                    // Overlapping physical ranges count as equal: the first stays.
                    if (list == &regions && r.physicalKnown)
                        map.insert(r);
                }
            }
            ZEPHO_LogString("SystemDump__Comm", "Sending map response");
            owner_->commitReply(42 * entries + 8);
        }
    } else {
        // The zeros from reserveReply are the whole answer: both counts are 0.
        reply = owner_->reserveReply(8);
        if (reply)
            owner_->commitReply(8);
    }
    MemoryRegionListFree(&regions);
    MemoryRegionListFree(&physical_regions);
    return true;
}

// Sends no reply. A failCount of 0 switches a running countdown off, and modes other than 1 change
// nothing.
void SystemDumpReader::handleFail(const SystemDumpRequest &request)
{
    if (request.mode == 1)
        SystemDumpFailCountdown = request.failCount;
}

SystemDumpConnectionSocketListener *StartSystemDumpReader(TCS_ENTITY *entity,
                                                          DBServ1_target_Impl *link,
                                                          bool requiresThreadRead)
{
    // Set before the listener starts, so that the first connection already reads with the right
    // type. It is also set when the start below fails.
    dump.memoryType = requiresThreadRead ? 9 : 8;
    auto make = [](int socket, uint16_t port) -> FeederConnectionSocketListener * {
        return new SystemDumpConnectionSocketListener(socket, port);
    };
    // The entity gets its port and flags only after a successful start, so it does not announce a
    // reader that this call could not provide.
    if (!FeederStartOnce(&dump.start, link, "from PANDO", make))
        return nullptr;
    TcsEntitySetU32(entity, "RMT_SystemDumpReaderPort", dump.start.port);
    TcsEntitySetBool(entity, "RMT_SupportsSnapshotCaps", true);
    TcsEntitySetBool(entity, "RMT_RequiresThreadRead", requiresThreadRead);
    // The cast holds because make creates no other type of listener.
    return static_cast<SystemDumpConnectionSocketListener *>(dump.start.listener);
}
