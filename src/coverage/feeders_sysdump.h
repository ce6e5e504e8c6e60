// The system-dump reader: the debugger's snapshot reader fetches target
// memory, registers, capability items and the memory map over a loopback
// connection of its own (see coverage/feeders.h for the connections).
//
// Requests are a name, one separator byte and (but for ReqMemoryMap) an
// argument text in parentheses and one terminator byte:
//   ReqReadBlock    (0x<address>, 0x<length>, 0x<entity>, 0x<uniquifier>,
//                    <kind character>, <element size>)
//   ReqReadRegister (0x<thread>, 0x<uniquifier>, <count>) then count u16 ids
//   ReqCapabilities (<L>, <L bytes of JSON>)
//   ReqMemoryMap
//   ReqFail         (<count>, <mode>)
// Replies are little-endian: u32 n then n bytes of memory (n = 0 for a
// failed read; keep-alive words 0xFFFFFFFF may come first); u32 n then n
// entries {u16 id, u32 value}; u32 n then n bytes of capability JSON; two
// u32 counts then 42-byte regions; ReqFail has none. One request is served
// per timer pass, and only once the previous reply has left the output
// buffer and the reply pool has room for the next (coverage/feeders_wire.h),
// so replies never pile up; a block read that finds no room
// kFeederRoomWaitMs after it first asked is answered as a failed read
// (FeederSocketListener::roomForBlockRead).
//
// A peer's sizes are checked: a read of more than kFeederMaxBlock bytes is
// answered as a failed read at once; an argument text longer than 4096
// bytes (or one that has not ended by then), a capability payload of more
// than 1 MiB and a register count outside 0 to 65536 end the connection,
// and so do bytes that begin no request name, once the requests before
// them are answered. A block read goes in pieces into a reply that grows
// with what target memory supplies, within the room taken for all of it.
// A queued capability request holds of the request pool, beside its
// payload, what merging it can add to the connection's map, which keeps
// it once merged.
// "ReqFail" with mode 1 ends the simulator (status 0) at the count-th
// following block read, as the client asks.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "coverage/feeders.h"
#include "coverage/feeders_caps.h"
#include "tcserv/records/tcs_id.h"

// One parsed request; fields the text does not supply are 0.
struct SystemDumpRequest {
    uint8_t kind;  // 1 block, 2 registers, 3 capabilities, 4 memory map, 8 fail
    // ReqReadBlock
    uint64_t entity;
    int32_t uniquifier;
    uint64_t address;
    uint64_t length;
    uint32_t elementSize;
    bool throughMap;
    bool physical;
    // ReqReadRegister (entity and uniquifier above name the thread)
    int32_t count;
    uint16_t *registers;  // owned
    // ReqCapabilities; once the payload is merged, the length of the
    // reply's text
    uint32_t payloadLength;
    char *payload;  // owned, NUL-terminated
    bool merged;
    uint32_t replyLength;
    // ReqFail (count in failCount)
    uint32_t failCount;
    uint8_t mode;
    // The tick at which it was queued.
    uint32_t arrived;
};

// The 42-byte entry of the memory-map reply and of the memory map.
struct SystemDumpRegion {
    uint64_t start;
    uint64_t end;  // inclusive
    uint64_t physical;
    uint64_t spaceNumber;
    uint32_t spaceUniquifier;
    uint8_t physicalKnown;
    uint8_t isRam;
    uint8_t readEnabled;
    uint8_t writeEnabled;
    uint8_t execEnabled;
    uint8_t memoryPool;
};

// Regions by physical range; overlapping ranges count as equal, so the set
// never holds two of them.
struct SystemDumpRegionOrder {
    bool operator()(const SystemDumpRegion &a, const SystemDumpRegion &b) const
    {
        return a.physical + (a.end - a.start) < b.physical;
    }
};
using SystemDumpMemoryMapSet = std::set<SystemDumpRegion, SystemDumpRegionOrder>;

class SystemDumpSocketListener;

class SystemDumpReader : public TimerListener {
public:
    explicit SystemDumpReader(SystemDumpSocketListener *owner);
    ~SystemDumpReader() override;
    void handleTimeElapsed(uint32_t now) override;
    bool isReady() override { return false; }
    // Queues the request (taking over what it owns); the first registers
    // the timer.
    void enqueue(const SystemDumpRequest &request);
    // A parked reader looks again whether it can go on.
    void wake() { queue_.wake(this); }
    // No request waits.
    bool idle() const { return queue_.empty(); }
    // As many requests wait, or they own as much, as a connection keeps.
    bool full() const;

    // Each handler answers its request, or returns false without doing so
    // while the reply pool has no room for the reply (the request stays at
    // the head).
    bool handleReadBlock(const SystemDumpRequest &request);
    // Reads into the reply body from byte at on.
    bool readThroughMemoryMap(const SystemDumpRequest &request, uint64_t at);
    bool handleReadRegister(const SystemDumpRequest &request);
    bool handleCapabilities(SystemDumpRequest &request);
    bool handleMemoryMap();
    void handleFail(const SystemDumpRequest &request);

    SnapshotCapabilities &capabilities() { return capabilities_; }

private:
    // A direct read of [address, address + length) into the reply body from
    // byte at on.
    bool readDirect(const TCS_ID &id, uint64_t address, uint64_t length, uint32_t element,
                    uint64_t at);
    // count elements from address, in pieces, into the reply body from byte
    // at on: what each piece returns, behind what the pieces before it
    // returned. False when a read failed (or the connection ended).
    bool readPieces(const TCS_ID &id, uint32_t space, uint64_t address, uint32_t count,
                    uint32_t element, uint64_t at);
    // The block-read reply (its header first), grown to n bytes with the new
    // ones zero; null when the connection ended because they cannot fit.
    uint8_t *replyOf(uint64_t n);

    SnapshotCapabilities capabilities_;
    int64_t lastActivityUs_ = 0;
    // Bytes of the block-read reply being built, its header included.
    uint64_t replyBytes_ = 0;
    SystemDumpSocketListener *owner_;
    FeederQueue<SystemDumpRequest> queue_;
    // What the queued requests own (payloads and ids).
    uint64_t queuedBytes_ = 0;
    bool busy_ = false;
};

class SystemDumpSocketListener : public FeederSocketListener {
public:
    explicit SystemDumpSocketListener(int socket);
    void onData() override;
    bool acceptsInput() override;
    void wakeReader() override { reader_.wake(); }
    // Parses the request of the kind at the start of the input; false while
    // it is incomplete. *size: its bytes (0 while an incomplete one's are not
    // known); *fatal, when the connection must end: why (the bound the
    // request passes).
    bool parseRequest(uint8_t kind, SystemDumpRequest *request, uint64_t *size,
                      std::string *fatal);
    // What a request holds of the request pool while it is queued.
    static uint64_t requestBytes(const SystemDumpRequest &request);
    // Where the next n reply bytes go (zeroed); null when the connection
    // ended because they cannot fit.
    uint8_t *reserveReply(uint64_t n);
    // The reply being built behind the pending output, of which have bytes
    // are written, with room for n; null when the connection ended because
    // they cannot fit.
    uint8_t *growReply(uint64_t have, uint64_t n);
    void commitReply(uint64_t n);
    // Sends the first n reserved bytes at once, ahead of the reply (the
    // keep-alive words); what the socket does not take goes out before the
    // reply. False when the connection failed.
    bool sendNow(uint32_t n);

    SystemDumpReader &reader() { return reader_; }
    bool answered() override { return reader_.idle() && early_.empty(); }

private:
    SystemDumpReader reader_;
    // Keep-alive bytes the socket has not taken yet.
    std::vector<uint8_t> early_;
};

class SystemDumpConnectionSocketListener : public FeederConnectionSocketListener {
public:
    using FeederConnectionSocketListener::FeederConnectionSocketListener;
    void createConnection(int socket) override;
};

// Opens the reader's listening socket on the first call and publishes on
// entity RMT_SystemDumpReaderPort (0 after a failed first call, which
// publishes nothing), RMT_SupportsSnapshotCaps and RMT_RequiresThreadRead.
SystemDumpConnectionSocketListener *StartSystemDumpReader(TCS_ENTITY *entity,
                                                          DBServ1_target_Impl *link,
                                                          bool requiresThreadRead);

// The process-wide memory map that ReqMemoryMap fills (tests).
SystemDumpMemoryMapSet &SystemDumpMemoryMap(void);
// Armed by ReqFail mode 1; 0 disarmed.
extern uint32_t SystemDumpFailCountdown;
// Sends the register warning (through FeederSocketListener::notices) to the
// debugger; null: the host link's UserMessage. Tests observe the warning
// here.
extern void (*system_dump_user_message)(DBServ1_target_Impl *link, const char *text);
