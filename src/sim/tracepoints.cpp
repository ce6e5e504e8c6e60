// Tracepoints.
#include "sim/tracepoints.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "sim/simblock.h"
#include "sim/simdebug.h"
#include "sim/simexec.h"
#include "sim/simstate.h"

// Keeps the tracepoints a debugger sets and, when the simulated pc reaches one, runs its
// byte-coded collection commands and appends the results to a ring buffer that the debugger reads
// and flushes. EnableTracepoints has to run first with the flag set: it installs the debug-server
// hooks, the agent and the buffer. SetTp then creates a node, TracepointHit collects and steps,
// and GetTpBuffer with ControlTpBuffer drains. Registers, memory and time are reached through the
// agent's function pointers. Items are committed lazily, each new one committing the one before,
// so a half-written item can still be dropped.
bool tracepoints_enabled = false;
bool tracepoint_verbose = false;
TracepointAgent *tracepoint_agent = nullptr;

namespace {

const uint32_t kBufferMagic = 0x72181994;
const uint32_t kBufferBlockSize = 32768;
// Successful register and memory reads allowed per hit. A string costs one read per character, so
// a long text can use it up alone.
const int32_t kCollectionBudget = 100;
const uint32_t kMaxLockKey = 16;

// Events go out as a bare tag, followed by separate items for pid, address and time. The tag alone
// tells a reader how many bytes follow, so the widths passed to Item are part of the stream's
// format.
enum : uint8_t {
    TAG_LOST = 0x01,
    EVENT_CREATED = 0x02,
    EVENT_DELETED = 0x03,
    EVENT_ENABLED = 0x04,
    EVENT_DISABLED = 0x05,
    EVENT_HIT = 0x06,
    EVENT_CONTINUED = 0x07,
    EVENT_RESET = 0x08,
    EVENT_REMOVED = 0x0A,
    TAG_ERROR = 0x40,
    TAG_STATUS = 'A',
    TAG_BLOCK = 'B',
    TAG_STRING = 'C',
    TAG_TIME = 'D',
    TAG_LONG_TIME = 'E',
    TAG_PID = 'F',
    TAG_ADDRESS = 'G',
    TAG_REGISTER = 'H',
    TAG_LABEL = 'J',
    TAG_LIST = 'K',
};

// The buffer header, at the first 8-aligned address of the block.
struct TpBufferHeader {
    uint32_t magic;
    // Once set, PutByte and Item write nothing until Flush clears it.
    uint32_t full;
    // Outlives the flush, so that the first item written afterwards is preceded by TAG_LOST.
    uint32_t lost;
    uint32_t data_size;
    // Bytes a reader may take, counted from read; pending bytes are not included.
    uint32_t committed;
    uint32_t pending;          // written, not yet committed
    uint8_t *start;
    uint8_t *end;
    uint8_t *write;
    uint8_t *read;
    // Where write stood at the last Commit, and where it returns when an item is dropped.
    uint8_t *commit;
};

// The state lives inside the node, so ReleaseState has to unlink it before the node is freed.
// tp.commands and state.commands are two separate copies, each with its own release.
struct TracepointNode {
    Tracepoint tp;
    TracepointState state;
    TracepointNode *next;
    // Zero while the node's own instruction is being stepped, so a hit reported during that step
    // is turned away.
    uint32_t armed;
};

// The order matters: FindNode stops at the first match, so the newest tracepoint at an address
// wins.
TracepointNode *nodes = nullptr;     // newest first
int32_t node_count = 0;
TracepointState *newest_state = nullptr;
TracepointState *oldest_state = nullptr;
// The state TpStateNext returns next. ReleaseState moves it on if that state goes away.
TracepointState *state_cursor = nullptr;

// Advanced by each TracepointHit call, whether or not a tracepoint is there; it is the clock of
// the default agent.
uint32_t tick_counter = 0;
uint32_t next_id = 0;
uint32_t lock_flags = 0;
uint8_t lock_key[kMaxLockKey];
uint32_t lock_key_length = 0;
// Handed out by QueryTpList and reused by the next query. The command pointers in its entries
// still belong to the nodes.
Tracepoint *query_array = nullptr;
uint32_t query_capacity = 0;
// Points into the command bytes of the state being collected and is not a copy, so it must not
// outlive the collection.
const char *pending_label = nullptr;
int32_t collection_budget = 0;
// An agent's start_budget may point this at a counter of its own, so spend and test through it,
// not through collection_budget.
int32_t *budget = &collection_budget;
TpBufferHeader *header = nullptr;

// ---------------------------------------------------------------------------
// Messages.

void Verbose(const char *format, ...)
{
    if (!tracepoint_verbose)
        return;
    va_list ap;
    va_start(ap, format);
    char *text = gen_vasprintf(format, ap);
    va_end(ap);
    gen_info("%s", text ? text : "");
    gen_free_hook(text);
}

bool Addresses64(void)
{
    return tracepoint_agent && tracepoint_agent->addresses64;
}

bool Registers64(void)
{
    return tracepoint_agent && tracepoint_agent->registers64;
}

// With 32-bit addresses the high halves are ignored: 0x100001000 and 0x1000 then count as the same
// address.
bool SameAddress(uint64_t a, uint64_t b)
{
    return Addresses64() ? a == b : (uint32_t)a == (uint32_t)b;
}

// ---------------------------------------------------------------------------
// Buffer.

void Commit(void)
{
    if (!header)
        return;
    header->commit = header->write;
    header->committed += header->pending;
    header->pending = 0;
}

// Writes one byte at the ring's end and wraps. A byte that makes write meet read drops the whole
// item.
void PutByte(uint8_t byte)
{
    TpBufferHeader *h = header;
    if (!h || h->full)
        return;
    *h->write++ = byte;
    if (h->write >= h->end)
        h->write = h->start;
    ++h->pending;
    // An empty ring also has write equal to read, so the test comes after the advance. The ring
    // therefore holds at most data_size - 1 bytes.
    if (h->write == h->read) {
        // Full: the item being written vanishes whole.
        h->full = 1;
        // Committed bytes stay readable. The dropped item's remaining PutByte calls do nothing,
        // because full is set.
        h->lost = 1;
        h->pending = 0;
        h->write = h->commit;
    }
}

// Most significant byte first: 0x1234 in 4 bytes goes out as 00 00 12 34. Zero bytes writes
// nothing, which is how a bare tag is made.
void PutValue(uint64_t value, uint32_t bytes)
{
    for (uint32_t i = bytes; i > 0; --i)
        PutByte((uint8_t)(value >> (8 * (i - 1))));
}

void PutText(const char *text)
{
    for (; *text; ++text)
        PutByte((uint8_t)*text);
    PutByte(0);
}

// Starts an item: commits the one before, notes lost data, writes a pending
// label, then the tag and the value.
void Item(uint8_t tag, uint64_t value, uint32_t bytes)
{
    if (!header || header->full)
        return;
    Commit();
    // The mark is cleared before the write because PutByte can set it again if the ring fills
    // here.
    if (header->lost) {
        header->lost = 0;
        PutByte(TAG_LOST);
    }
    // The label is pending together with the tag and value that follow, so dropping the item drops
    // its label too. The pointer is cleared first so the label is used once.
    if (pending_label) {
        const char *label = pending_label;
        pending_label = nullptr;
        PutByte(TAG_LABEL);
        PutText(label);
    }
    PutByte(tag);
    PutValue(value, bytes);
}

// A value that takes two words with the wide setting: high word, low word.
void WideItem(uint8_t tag, uint64_t value, bool wide)
{
    if (wide)
        Item(tag, value, 8);
    else
        Item(tag, (uint32_t)value, 4);
}

// Drops what the current item has written so far.
void DiscardPending(void)
{
    // Works only because Item committed everything before the current item. When the ring is full,
    // PutByte has already rolled back and there is nothing left to undo.
    if (!header || header->full)
        return;
    header->write = header->commit;
    header->pending = 0;
}

// A zero pid, address or time leaves its item out. The last item written stays pending until the
// next Item or an explicit Commit.
void Event(uint8_t tag, uint32_t pid, uint64_t address)
{
    Item(tag, 0, 0);
    if (pid != 0)
        Item(TAG_PID, pid, 4);
    if (Addresses64() ? address != 0 : (uint32_t)address != 0)
        WideItem(TAG_ADDRESS, address, Addresses64());
    uint32_t high = 0, low = 0;
    if (tracepoint_agent && tracepoint_agent->timestamp)
        tracepoint_agent->timestamp(&high, &low);
    if (high != 0)
        Item(TAG_LONG_TIME, ((uint64_t)high << 32) | low, 8);
    else if (low != 0)
        Item(TAG_TIME, low, 4);
}

// Tells whether the block already holds a usable header for exactly this data area. The stored
// pointers must match too, so a header left for another address is refused. Read and write lie in
// a half-open range, as end itself is never a valid position.
bool HeaderConsistent(const TpBufferHeader *h, uint8_t *start, uint8_t *end)
{
    const uint32_t size = (uint32_t)(end - start);
    return h->magic == kBufferMagic && h->full < 2 && h->lost < 2 && h->data_size == size &&
           h->committed <= size && h->start == start && h->end == end && h->write >= start &&
           h->write < end && h->read >= start && h->read < end;
}

void ReleaseState(TracepointState *state);

// bits: 0 force a fresh header, 1 empty the state list.
void InitBuffer(uint32_t bits)
{
    if (!tracepoint_agent || !tracepoint_agent->buffer_block)
        return;
    uint8_t *block = tracepoint_agent->buffer_block;
    // Rounds up to a multiple of 8: an address ending in 3 gets 5 added, while an aligned one gets
    // (8 - 0) & 7 = 0.
    uint8_t *aligned = block + ((8 - ((uintptr_t)block & 7)) & 7);
    header = reinterpret_cast<TpBufferHeader *>(aligned);
    uint8_t *start = aligned + sizeof(TpBufferHeader);
    uint8_t *end = block + tracepoint_agent->buffer_size;
    if ((bits & 1) || !HeaderConsistent(header, start, end)) {
        header->magic = kBufferMagic;
        header->full = 0;
        header->lost = 0;
        // What remains of the block after the alignment padding and the header, and the modulus
        // for offsets in the ring.
        header->data_size = (uint32_t)(end - start);
        header->committed = 0;
        header->pending = 0;
        header->start = start;
        header->end = end;
        header->write = start;
        header->read = start;
        header->commit = start;
    }
    if (bits & 2) {
        // ReleaseState moves oldest_state to the next newer state, which is what ends this loop.
        while (oldest_state)
            ReleaseState(oldest_state);
    }
}

// Drops n committed bytes from the front, or all of them when n is 0 or more than is there.
// Callers commit first, so that the last item counts.
void Flush(uint32_t n)
{
    TpBufferHeader *h = header;
    if (n > 0 && n <= h->committed) {
        const uint32_t offset = (uint32_t)(h->read - h->start);
        // The offset wraps: with data_size 100, read at 90 and n 20, read moves to (90 + 20) % 100
        // = 10.
        h->read = h->start + (offset + n) % h->data_size;
        h->committed -= n;
    } else {
        h->read = h->commit;
        h->committed = 0;
    }
    // Lets writing resume. lost is left set for Item to report.
    h->full = 0;
}

// ---------------------------------------------------------------------------
// Agent hooks of the simulator.

void Spend(void)
{
    // Stops at zero because the callers test for exactly zero. A negative count is left alone and
    // so never runs out.
    if (*budget > 0)
        --*budget;
}

// Reports failure by code and a zeroed value, and charges the budget only for a read that worked.
// The other read hooks here do the same.
uint8_t ReadRegister32(uint32_t pid, uint32_t reg, uint64_t *value)
{
    uint32_t v = 0;
    if (!sim_debug_ops.ReadDebugRegister(pid, reg, &v)) {
        *value = 0;
        return TP_ERR_READ;
    }
    *value = v;
    Spend();
    return 0;
}

uint8_t ReadRegister64(uint32_t pid, uint32_t reg, uint64_t *value)
{
    MemAccessUnit unit = {0, 0};
    if (ReadRegisterUnit(pid, (uint16_t)reg, &unit) != 1) {
        *value = 0;
        return TP_ERR_READ;
    }
    *value = unit.size == 8 ? unit.value : (uint32_t)unit.value;
    Spend();
    return 0;
}

uint8_t ReadMemory(uint32_t pid, uint32_t space, uint64_t address, uint32_t size,
                   uint64_t *value)
{
    MemAccessUnit unit = {0, (uint8_t)size};
    if (ReadMemoryUnit(pid, space, address, &unit) != 1) {
        *value = 0;
        return TP_ERR_READ;
    }
    // Clears the bits above the requested size, so that conditions and output see only the bytes
    // asked for. A size not listed is treated as 32 bits.
    switch (size) {
    case 1:
        *value = (uint8_t)unit.value;
        break;
    case 2:
        *value = (uint16_t)unit.value;
        break;
    case 8:
        *value = unit.value;
        break;
    default:
        *value = (uint32_t)unit.value;
        break;
    }
    Spend();
    return 0;
}

uint8_t ReadMemory32(uint32_t pid, uint32_t space, uint32_t address, uint32_t size,
                     uint64_t *value)
{
    const uint8_t result = ReadMemory(pid, space, address, size, value);
    // The 32-bit hook gives at most 32 significant bits, so an 8-byte read keeps its low half.
    if (result == 0 && size == 8)
        *value = (uint32_t)*value;
    return result;
}

uint8_t ReadMemory64(uint32_t pid, uint32_t space, uint64_t address, uint32_t size,
                     uint64_t *value)
{
    // Refuses other sizes before touching memory; a block command with elements of 3 bytes fails
    // here with TP_ERR_READ.
    if (size != 1 && size != 2 && size != 4 && size != 8) {
        *value = 0;
        return TP_ERR_READ;
    }
    return ReadMemory(pid, space, address, size, value);
}

// The high word stays 0, so with this clock Event writes the short TAG_TIME form, or no time at
// all at tick 0.
void Timestamp(uint32_t *high, uint32_t *low)
{
    *high = 0;
    *low = tick_counter;
}

// Called at the start of each collection: it refills the counter and points budget at it, so
// nothing carries over from the hit before.
void StartBudget(int32_t **slot)
{
    *slot = &collection_budget;
    collection_budget = kCollectionBudget;
}

uint8_t *CopyCommands(const uint8_t *commands, uint32_t length)
{
    return static_cast<uint8_t *>(gen_memdup(commands, length));
}

void FreeCommands(uint8_t *commands)
{
    gen_free_hook(commands);
}

// Copies the low eight bits of the status into the record that QueryTpList reports. The match is
// by address, so the newest node there receives it.
void StatusNotice(const TracepointState *state)
{
    for (TracepointNode *n = nodes; n; n = n->next) {
        if (SameAddress(n->tp.addr, state->address)) {
            n->tp.status = (uint8_t)state->status;
            return;
        }
    }
    gen_warning("%s", "Couldn't find node for tracepoint.");
}

// ---------------------------------------------------------------------------
// States.

void LinkState(TracepointState *s)
{
    s->older = newest_state;
    s->newer = nullptr;
    if (newest_state)
        newest_state->newer = s;
    else
        oldest_state = s;
    newest_state = s;
    s->linked = true;
}

// Unlinks the state and gives back its commands but does not free the state, which is part of its
// node. A second call finds linked false and commands null and changes nothing, so a node can
// still be deleted after TpStateRemove.
void ReleaseState(TracepointState *s)
{
    if (s->linked) {
        // Keeps a TpStateNext walk valid when the state it would return next is removed.
        if (state_cursor == s)
            state_cursor = s->newer;
        if (s->newer)
            s->newer->older = s->older;
        else
            newest_state = s->older;
        if (s->older)
            s->older->newer = s->newer;
        else
            oldest_state = s->newer;
        s->newer = s->older = nullptr;
        s->linked = false;
    }
    // Commands go back through the agent that copied them, so states must be released before the
    // agent is freed.
    if (s->commands && tracepoint_agent && tracepoint_agent->free_commands)
        tracepoint_agent->free_commands(s->commands);
    s->commands = nullptr;
    s->commands_length = 0;
}

// Replaces the whole status, so callers merge or mask the bits themselves. The item is written
// even when nothing changed; the notice comes last because the receiver reads the new value from
// the state.
void SetStatus(TracepointState *s, uint32_t status, bool notice)
{
    s->status = status;
    Item(TAG_STATUS, status, 4);
    if (notice && tracepoint_agent && tracepoint_agent->status_notice)
        tracepoint_agent->status_notice(s);
}

// Writes the error item; codes with a status bit set it (once). Returns the
// collection result: the code, except 0 for the hit-count limit.
uint32_t RecordError(TracepointState *s, uint32_t code)
{
    Item(TAG_ERROR, code, 4);
    uint32_t bit = 0;
    if (code == TP_ERR_BUDGET)
        bit = TP_STATUS_TIMED_OUT;
    else if (code == TP_ERR_OPCODE)
        bit = TP_STATUS_BAD_COMMAND;
    else if (code == TP_ERR_HIT_LIMIT)
        bit = TP_STATUS_HIT_COUNT;
    // A set bit makes TracepointHit ignore later hits until ControlTp clears it, so running out of
    // budget once silences the tracepoint.
    if (bit && !(s->status & bit))
        SetStatus(s, s->status | bit, true);
    // Reaching the hit limit is a normal end: the data was collected, so TracepointHit must not
    // warn about it.
    return code == TP_ERR_HIT_LIMIT ? 0 : code;
}

// ---------------------------------------------------------------------------
// Commands.

// A reader over the commands that never runs past their end.
struct CommandReader {
    const uint8_t *bytes;
    uint32_t length;
    uint32_t at;
    bool bad;

    // Reads n bytes, most significant first: 12 34 gives 0x1234. Once it fails, later calls fail
    // too and return 0, so a caller can take several operands and test bad once.
    uint64_t Take(uint32_t n)
    {
        // Compares the bytes left instead of at + n, which could wrap around.
        if (length - at < n || at > length) {
            bad = true;
            // Moving to the end also stops the loops that run while at is below length.
            at = length;
            return 0;
        }
        uint64_t value = 0;
        for (uint32_t i = 0; i < n; ++i)
            value = (value << 8) | bytes[at++];
        return value;
    }
    // A NUL-terminated text inside the commands, or null.
    const char *Text(void)
    {
        const uint8_t *nul =
            at < length ? static_cast<const uint8_t *>(std::memchr(bytes + at, 0, length - at))
                        : nullptr;
        if (!nul) {
            bad = true;
            at = length;
            return nullptr;
        }
        const char *text = reinterpret_cast<const char *>(bytes + at);
        at = (uint32_t)(nul - bytes) + 1;
        return text;
    }
};

// The text of the first condition command, or null.
const char *FindCondition(const uint8_t *commands, uint32_t length)
{
    // Steps over each command's operands to reach the next one, so these widths have to match what
    // CollectTracepointData and MemoryCommand take. A change to one needs the same change in the
    // other.
    CommandReader r = {commands, length, 0, false};
    const bool wide = Addresses64();
    while (r.at < length && !r.bad) {
        const uint8_t op = (uint8_t)r.Take(1);
        switch (op) {
        case 0x00:
            break;
        case 0x01:
        case 0x07:
            r.Take(2);
            break;
        // With 32-bit addresses and a base register the operands take 1 + 2 + 4 + 1 + 1 + 4 = 13
        // bytes after the opcode.
        case 0x02: {
            const uint8_t flags = (uint8_t)r.Take(1);
            if (flags & 1)
                r.Take(2);
            r.Take(wide ? 8 : 4);
            r.Take(1);
            r.Take(1);
            r.Take(4);
            break;
        }
        case 0x03:
        case 0x04:
        case 0x06:
            r.Text();
            break;
        case 0x05: {
            const char *text = r.Text();
            if (text)
                return text;
            break;
        }
        // The length of an unknown command is unknown, so the scan cannot go on. The 0xFF end mark
        // stops here as well.
        default:
            return nullptr;
        }
    }
    return nullptr;
}

// The first three values read during a hit, in command order, as the condition gets them. Later
// ones are ignored and unused slots stay zero. String characters and list entries are not noted.
struct Collected {
    uint64_t values[3];
    uint32_t count;
    void Note(uint64_t v)
    {
        if (count < 3)
            values[count++] = v;
    }
};

uint8_t ReadRegisterFor(uint32_t pid, uint32_t reg, uint64_t *value)
{
    TracepointAgent *a = tracepoint_agent;
    return Registers64() ? a->read_register64(pid, reg, value)
                         : a->read_register32(pid, reg, value);
}

uint8_t ReadMemoryFor(uint32_t pid, uint32_t space, uint64_t address, uint32_t size,
                      uint64_t *value)
{
    TracepointAgent *a = tracepoint_agent;
    return Addresses64() ? a->read_memory64(pid, space, address, size, value)
                         : a->read_memory32(pid, space, (uint32_t)address, size, value);
}

// A memory block or string command. 0, or the error code to record.
uint32_t MemoryCommand(TracepointState *s, CommandReader &r, Collected &got)
{
    const bool wide = Addresses64();
    const uint8_t flags = (uint8_t)r.Take(1);
    uint64_t address = 0;
    uint32_t base_reg = 0;
    if (flags & 1)
        base_reg = (uint32_t)r.Take(2);
    const uint64_t offset = r.Take(wide ? 8 : 4);
    const uint32_t space = (uint32_t)r.Take(1);
    const uint32_t size = (uint32_t)r.Take(1);
    uint32_t count = (uint32_t)r.Take(4);
    // One test covers all the operands above, since a short read leaves bad set.
    if (r.bad)
        return TP_ERR_OPCODE;
    if (flags & 1) {
        if (uint8_t e = ReadRegisterFor(s->pid, base_reg, &address))
            return e;
        got.Note(address);
    }
    // Without a base register the offset is the address itself. With 32-bit addresses a negative
    // offset works by wrapping: 0x1000 + 0xFFFFFFFC is 0x100000FFC, and ReadMemoryFor cuts it to
    // 0xFFC.
    address += offset;
    // One level of indirection: the pointer is read at the address just formed, in the same space,
    // and replaces it.
    if (flags & 2) {
        uint64_t pointer = 0;
        if (uint8_t e = ReadMemoryFor(s->pid, space, address, wide ? 8 : 4, &pointer))
            return e;
        got.Note(pointer);
        address = pointer;
    }
    // Size 0 selects a string, with count as its room including the NUL.
    if (size == 0) {
        Item(TAG_STRING, 0, 0);
        for (;;) {
            if (*budget == 0) {
                DiscardPending();
                return TP_ERR_BUDGET;
            }
            uint64_t byte = 0;
            if (uint8_t e = ReadMemoryFor(s->pid, space, address, 1, &byte)) {
                DiscardPending();
                return e;
            }
            if ((uint8_t)byte == 0)
                break;
            // With count 4 and text "abcd", three characters are written; at "d" the count is down
            // to 1, so the text is closed as "abc" and kept, with an error to follow. Read and
            // budget failures drop the text instead.
            if (count < 2) {
                PutByte(0);
                return TP_ERR_STRING_TOO_LONG;
            }
            --count;
            PutByte((uint8_t)byte);
            ++address;
        }
        PutByte(0);
        return 0;
    }
    // Values are at most 8 bytes; the count announced is what follows.
    const uint32_t unit = size > 8 ? 8 : size;
    // The length goes out before the data, so a failure halfway has to discard the item, or a
    // reader would expect bytes that never come.
    Item(TAG_BLOCK, (uint64_t)(uint32_t)((uint64_t)unit * count), 4);
    for (uint32_t i = 0; i < count; ++i) {
        if (*budget == 0) {
            DiscardPending();
            return TP_ERR_BUDGET;
        }
        uint64_t value = 0;
        if (uint8_t e = ReadMemoryFor(s->pid, space, address, unit, &value)) {
            DiscardPending();
            return e;
        }
        got.Note(value);
        PutValue(value, unit);
        // The stride is the full size even when only 8 bytes are read: size 16 with count 3 reads
        // at +0, +16 and +32 and announces 24 bytes.
        address += size;
    }
    return 0;
}

// Writes up to count list entries, each as its own item. A list that ends or fails early is closed
// by an item of all ones; one that fills count has no such mark.
uint32_t ListCommand(TracepointState *s, CommandReader &r)
{
    const uint32_t count = (uint32_t)r.Take(2);
    if (r.bad)
        return TP_ERR_OPCODE;
    TracepointAgent *a = tracepoint_agent;
    if (Addresses64()) {
        if (!a->list_next64 || !a->list_read64)
            return TP_ERR_NO_LIST;
        // All ones asks for the first entry; list_next64 then updates the iterator in place.
        uint64_t iterator = ~0ull;
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t value = 0;
            if (a->list_next64(s->pid, iterator, &iterator, &value) != 0 ||
                a->list_read64(s->pid, iterator, value) != 0) {
                Item(TAG_LIST, ~0ull, 8);
                break;
            }
            Item(TAG_LIST, value, 8);
        }
        return 0;
    }
    if (!a->list_next32 || !a->list_read32)
        return TP_ERR_NO_LIST;
    uint32_t iterator = ~0u;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t value = 0;
        if (a->list_next32(s->pid, iterator, &iterator, &value) != 0 ||
            a->list_read32(s->pid, iterator, value) != 0) {
            Item(TAG_LIST, ~0u, 4);
            break;
        }
        Item(TAG_LIST, value, 4);
    }
    return 0;
}

// 0 when the collection went through (or was discarded by its condition),
// else the error code.
uint32_t CollectTracepointData(TracepointState *s)
{
    TracepointAgent *a = tracepoint_agent;
    // Taken before the hit event is written, so a failed condition can undo that event as well.
    // TracepointHit has made sure that header is not null.
    const TpBufferHeader saved_header = *header;
    const uint32_t saved_hits = s->hits;
    const uint32_t saved_window[2] = {s->window_start[0], s->window_start[1]};

    Event(EVENT_HIT, s->pid, s->address);
    ++s->hits;
    // Hits count per time window when one is set. With a window of 50 started at 0, a hit at 60
    // starts a new window with hits 1, and one at 100 makes it 2, because 40 is less than 50.
    if (s->time_window != 0) {
        uint32_t high = 0, low = 0;
        a->timestamp(&high, &low);
        const uint64_t now = ((uint64_t)high << 32) | low;
        const uint64_t start = ((uint64_t)s->window_start[0] << 32) | s->window_start[1];
        if (now - start >= s->time_window) {
            s->window_start[0] = high;
            s->window_start[1] = low;
            s->hits = 1;
        }
    }

    const bool conditional = a->condition_compile && a->condition_evaluate;
    if (conditional && s->condition < 0)
        return RecordError(s, TP_ERR_CONDITION);

    a->start_budget(&budget);
    // A collection that stopped on an error can have left a label behind.
    pending_label = nullptr;
    Collected got = {{0, 0, 0}, 0};
    bool condition_seen = false;
    CommandReader r = {s->commands, s->commands_length, 0, false};
    while (r.at < r.length) {
        if (r.bytes[r.at] == 0xFF)
            break;
        // Tested before each command, so a last read that uses up the budget is no error if
        // nothing follows it.
        if (*budget == 0)
            return RecordError(s, TP_ERR_BUDGET);
        const uint8_t op = (uint8_t)r.Take(1);
        uint32_t error = 0;
        switch (op) {
        case 0x00:
            break;
        case 0x01: {
            const uint32_t reg = (uint32_t)r.Take(2);
            if (r.bad) {
                error = TP_ERR_OPCODE;
                break;
            }
            uint64_t value = 0;
            error = ReadRegisterFor(s->pid, reg, &value);
            if (!error) {
                got.Note(value);
                WideItem(TAG_REGISTER, value, Registers64());
            }
            break;
        }
        case 0x02:
            error = MemoryCommand(s, r, got);
            break;
        case 0x03: {
            const char *label = r.Text();
            if (!label)
                error = TP_ERR_OPCODE;
            else
                pending_label = label;
            // Nothing is written yet; the next Item puts the label in front of its tag.
            break;
        }
        case 0x04:
        case 0x06:
            if (!r.Text())
                error = TP_ERR_OPCODE;
            break;
        case 0x05:
            if (!r.Text())
                error = TP_ERR_OPCODE;
            // SetTp compiled the text earlier. The test waits until the loop ends, because
            // commands after this one may still supply values.
            condition_seen = true;
            break;
        case 0x07:
            error = ListCommand(s, r);
            break;
        default:
            error = TP_ERR_OPCODE;
            break;
        }
        // The first error ends the hit; items already collected stay in the buffer.
        if (error)
            return RecordError(s, error);
    }
    // A label with no item after it would otherwise attach to a later event.
    pending_label = nullptr;

    if (conditional && condition_seen && a->condition_evaluate(s->condition, got.values) == 0) {
        // The condition failed: everything written for this hit disappears.
        *header = saved_header;
        // Tells TracepointHit to leave out EVENT_CONTINUED, which would have no hit event to
        // match.
        s->discard = 1;
        s->hits = saved_hits;
        s->window_start[0] = saved_window[0];
        s->window_start[1] = saved_window[1];
        return 0;
    }
    // The hit that reaches the limit is still collected: with a limit of 3, the third one writes
    // its data and then sets the status that blocks the fourth.
    if (s->count_limit != 0 && s->hits >= s->count_limit)
        return RecordError(s, TP_ERR_HIT_LIMIT);
    return 0;
}

TracepointNode *FindNode(uint64_t address)
{
    for (TracepointNode *n = nodes; n; n = n->next) {
        if (SameAddress(n->tp.addr, address))
            return n;
    }
    return nullptr;
}

// Both formats are needed because the address argument must be as wide as its conversion says.
void WarnAddress(const char *format64, const char *format32, uint32_t id, uint64_t address)
{
    if (Addresses64())
        gen_warning(format64, (int32_t)id, address);
    else
        gen_warning(format32, (int32_t)id, (uint32_t)address);
}

} // namespace

bool TracepointsEnabled(void)
{
    return tracepoints_enabled;
}

void EnableTracepoints(void)
{
    if (!tracepoints_enabled)
        return;
    Verbose("Enabling use of tracepoints");
    dbserv_hook_table.SetTracepoint = SetTp;
    dbserv_hook_table.ControlTracepoint = ControlTp;
    dbserv_hook_table.GetTracepointList = QueryTpList;
    dbserv_hook_table.GetTracepointBuffer = GetTpBuffer;
    dbserv_hook_table.ControlTracepointBuffer = ControlTpBuffer;
    // An agent already in place is kept with its hooks and buffer, and the tick, id and lock
    // values are then left alone.
    if (!tracepoint_agent) {
        tick_counter = 0;
        next_id = 0;
        lock_flags = 0;
        lock_key_length = 0;
        // The list and condition hooks are not set here, so with this agent a list command ends in
        // TP_ERR_NO_LIST and conditions are not evaluated.
        TracepointAgent *a = static_cast<TracepointAgent *>(gen_calloc_hook(1, sizeof *a));
        a->read_register32 = ReadRegister32;
        a->read_register64 = ReadRegister64;
        a->read_memory32 = ReadMemory32;
        a->read_memory64 = ReadMemory64;
        a->timestamp = Timestamp;
        a->start_budget = StartBudget;
        a->copy_commands = CopyCommands;
        a->free_commands = FreeCommands;
        a->status_notice = StatusNotice;
        a->buffer_size = kBufferBlockSize;
        a->buffer_block = static_cast<uint8_t *>(gen_calloc_hook(kBufferBlockSize, 1));
        tracepoint_agent = a;
    }
    const bool wide = sim_state.cpu.in64mode && DebugFlag(113);
    tracepoint_agent->addresses64 = wide ? 1 : 0;
    tracepoint_agent->registers64 = wide ? 1 : 0;
    // Sets both bits, so each call starts with a fresh header and an empty state list.
    InitBuffer(0xFFFF);
}

void FreeTracepoints(void)
{
    if (!tracepoints_enabled || !tracepoint_agent)
        return;
    while (nodes) {
        TracepointNode *n = nodes;
        nodes = n->next;
        // Has to come before the agent is freed below, as it releases the commands through it.
        ReleaseState(&n->state);
        gen_free_hook(n->tp.commands);
        gen_free_hook(n);
    }
    node_count = 0;
    // It points into buffer_block. The entry points test it for null, so it is cleared before the
    // block is freed.
    header = nullptr;
    gen_free_hook(tracepoint_agent->buffer_block);
    gen_free_and_clear(&tracepoint_agent);
    gen_free_and_clear(&query_array);
    query_capacity = 0;
    dbserv_hook_table = DbservHookTable{};
}

// Returns true when the instruction at pc was already executed here by StepOne, and false when the
// tracepoint played no part and the caller still has it to run.
bool TracepointHit(uint64_t pc)
{
    ++tick_counter;
    TracepointNode *node = FindNode(pc);
    if (!node || !node->armed || !header)
        return false;
    TracepointState *s = &node->state;
    if (s->status != 0) {
        if (tracepoint_verbose) {
            if (Addresses64())
                Verbose("ignoring tracepoint at 0x%016I64x because:", pc);
            else
                Verbose("ignoring tracepoint at 0x%08x because:", (uint32_t)pc);
            if (s->status & TP_STATUS_HIT_COUNT)
                Verbose("\thit count exceeded");
            if (s->status & TP_STATUS_DISABLED)
                Verbose("\tdisabled");
            if (s->status & TP_STATUS_TIMED_OUT)
                Verbose("\ttimed out on data collection");
            if (s->status & TP_STATUS_STEPPING)
                Verbose("\tstepping");
            if (s->status & ~0x1Fu)
                Verbose("\tunknown status 0x%08x", s->status);
        }
        return false;
    }
    // Collection comes before the step, so the data shows registers and memory as they were before
    // the instruction.
    const uint32_t error = CollectTracepointData(s);
    if (error == 0) {
        s->status |= TP_STATUS_STEPPING;
        Verbose("single stepping over tracepoint");
    } else {
        gen_warning("Error %d when tracepoint was hit", (int32_t)error);
    }
    // Copies the count into the record that QueryTpList reports.
    node->tp.reached = s->hits;
    // Disarmed just for the step, so the same tracepoint cannot fire on itself meanwhile.
    node->armed = 0;
    StepOne(SIM_PROCESS_ID);
    s->status &= ~TP_STATUS_STEPPING;
    if (s->discard)
        s->discard = 0;
    else
        Event(EVENT_CONTINUED, s->pid, s->address);
    node->armed = 1;
    Verbose("continuing after tracepoint");
    return true;
}

// Copies the request into a new node at the head of the list and writes the assigned id back into
// the caller's record, which ControlTp needs later. Returns 0 when the condition does not compile.
int32_t SetTp(uint32_t pid, Tracepoint *tp)
{
    if (!tp || !tracepoint_agent)
        return 0;
    TracepointAgent *a = tracepoint_agent;
    TracepointNode *node = static_cast<TracepointNode *>(gen_calloc_hook(1, sizeof *node));
    tp->id = next_id++;
    node->tp = *tp;
    node->tp.commands =
        tp->length && tp->commands ? static_cast<uint8_t *>(gen_memdup(tp->commands, tp->length))
                                   : nullptr;
    if (!node->tp.commands)
        node->tp.length = 0;
    node->armed = 1;
    node->next = nodes;
    nodes = node;
    ++node_count;

    TracepointState *s = &node->state;
    s->pid = pid == 0 ? 1 : pid;
    s->address = tp->addr;
    s->type = tp->type;
    s->status = 0;
    // A second copy made by the agent, which collection reads; the node's own copy serves the
    // queries.
    s->commands = node->tp.length ? a->copy_commands(node->tp.commands, node->tp.length) : nullptr;
    s->commands_length = s->commands ? node->tp.length : 0;
    s->time_window = tp->timeout.time;
    s->count_limit = tp->timeout.count;
    s->hits = 0;
    s->condition = 0;
    s->discard = 0;
    s->window_start[0] = s->window_start[1] = 0;

    int32_t result = 1;
    // Without a condition command the hook is called with null text. A negative result means
    // failure.
    if (a->condition_compile)
        s->condition = a->condition_compile(FindCondition(s->commands, s->commands_length));
    if (s->condition < 0) {
        RecordError(s, TP_ERR_CONDITION);
        // The node stays in the list, so its id still works for ControlTp, but the state is not
        // linked and TpStateNext does not return it.
        result = 0;
    } else {
        LinkState(s);
        Event(EVENT_CREATED, s->pid, s->address);
        // Catches a failed copy by comparing with the length asked for. The tracepoint remains,
        // with no commands to run.
        if (s->commands_length != tp->length)
            RecordError(s, TP_ERR_COPY);
    }

    if (result == 1) {
        // Older nodes are not altered here. FindNode stops at the new one, which hides them for as
        // long as it exists.
        for (TracepointNode *n = node->next; n; n = n->next) {
            if (SameAddress(n->tp.addr, tp->addr)) {
                if (Addresses64())
                    gen_warning("some tracepoints at address %016I64x have been disabled,\n\tas "
                                "you may have only one active tracepoint at a given address.",
                                tp->addr);
                else
                    gen_warning("some tracepoints at address %08x have been disabled,\n\tas you "
                                "may have only one active tracepoint at a given address.",
                                (uint32_t)tp->addr);
                break;
            }
        }
    }
    if (Addresses64())
        Verbose("SetTp: addr %016I64x, type 0x%x, timeout (%d/%d)", tp->addr, tp->type,
                (int32_t)tp->timeout.count, (int32_t)tp->timeout.time);
    else
        Verbose("SetTp: addr %08x, type 0x%x, timeout (%d/%d)", (uint32_t)tp->addr, tp->type,
                (int32_t)tp->timeout.count, (int32_t)tp->timeout.time);
    return result;
}

int32_t ControlTp(uint32_t /*pid*/, const TpControlRequest *request)
{
    if (!request)
        return 0;
    // Holds the address of the pointer that leads to the node, so deletion can unlink it without
    // looking up its predecessor.
    TracepointNode **link = &nodes;
    while (*link && (*link)->tp.id != request->id)
        link = &(*link)->next;
    TracepointNode *node = *link;
    if (!node) {
        WarnAddress("ignoring wrong tracepoint id (%d) for tracepoint at address %016I64x",
                    "ignoring wrong tracepoint id (%d) for tracepoint at address %08x",
                    request->id, request->where);
        return 0;
    }
    // The id alone selects the tracepoint; a wrong address only brings a warning.
    if (!SameAddress(node->tp.addr, request->where)) {
        if (Addresses64())
            gen_warning("tracepoint id (%d) is at address %016I64x, not %08x",
                        (int32_t)request->id, node->tp.addr, (uint32_t)request->where);
        else
            gen_warning("tracepoint id (%d) is at address %08x, not %08x", (int32_t)request->id,
                        (uint32_t)node->tp.addr, (uint32_t)request->where);
    }
    if (Addresses64())
        Verbose("ControlTp: addr %016I64x, id 0x%x, control 0x%x", node->tp.addr, request->id,
                request->control);
    else
        Verbose("ControlTp: addr %08x, id 0x%x, control 0x%x", (uint32_t)node->tp.addr,
                request->id, request->control);
    TracepointState *s = &node->state;
    switch (request->control) {
    case 0: {
        Event(EVENT_ENABLED, s->pid, s->address);
        const bool changed = s->status != 0;
        // Clears every status bit but not hits. A tracepoint stopped at its limit of 3 thus
        // collects once more, reaches 4 and stops again; a reset starts the count afresh.
        SetStatus(s, 0, changed);
        return 1;
    }
    case 1:
        Event(EVENT_DISABLED, s->pid, s->address);
        SetStatus(s, s->status | TP_STATUS_DISABLED, true);
        return 1;
    case 2:
        Event(EVENT_RESET, s->pid, s->address);
        // Only the hit-count bit goes, so a disabled tracepoint stays disabled after a reset.
        if (s->status & TP_STATUS_HIT_COUNT)
            SetStatus(s, s->status & ~TP_STATUS_HIT_COUNT, true);
        s->hits = 0;
        s->window_start[0] = s->window_start[1] = 0;
        node->tp.reached = 0;
        return 1;
    case 3:
        Event(EVENT_DELETED, s->pid, s->address);
        // The state is part of the node, so it must leave the state list before the node is freed.
        ReleaseState(s);
        *link = node->next;
        --node_count;
        gen_free_hook(node->tp.commands);
        gen_free_hook(node);
        return 1;
    default:
        gen_warning("Unknown tracepoint control: 0x%x", request->control);
        return 0;
    }
}

// The reply points at a shared array that a later, larger query may free, so its contents have to
// be used before then.
int32_t QueryTpList(uint32_t /*pid*/, TpListReply *reply)
{
    Verbose("QueryTpList:");
    if (!reply)
        return 0;
    const uint32_t count = (uint32_t)node_count;
    if (count > query_capacity) {
        // Starts at 32 entries and doubles: with room for 32 and 40 nodes, 32 * 2 = 64 is enough.
        uint32_t capacity = (query_capacity > 16 ? query_capacity : 16) * 2;
        while (capacity < count)
            capacity *= 2;
        gen_free_hook(query_array);
        query_array = static_cast<Tracepoint *>(gen_calloc_hook(capacity, sizeof(Tracepoint)));
        query_capacity = capacity;
    }
    reply->count = count;
    reply->array = query_array;
    uint32_t i = 0;
    for (TracepointNode *n = nodes; n; n = n->next, ++i) {
        if (i >= count) {
            gen_error("%s", "Corrupt tracepoint list");
            return 0;
        }
        // Filled from the back because nodes run newest first; the reply thus lists the oldest
        // first.
        query_array[count - 1 - i] = n->tp;
    }
    return 1;
}

// Copies without consuming, so the same range can be read again until ControlTpBuffer flushes it.
// The return value is 1 even with no data; only the count tells.
int32_t GetTpBuffer(uint32_t /*pid*/, const TpBufferRequest *request, TpBufferReply *reply)
{
    if (!request || !reply)
        return 1;
    Verbose("GetTpBuffer: start:%08x count:%d", request->offset, (int32_t)request->count);
    reply->count = 0;
    if (!header)
        return 1;
    // Makes the last item visible and brings commit up to write, where the copy loop stops.
    Commit();
    TpBufferHeader *h = header;
    if (h->committed <= request->offset)
        return 1;
    const uint32_t from = (uint32_t)(h->read - h->start);
    // Added in 64 bits so a large offset cannot wrap before the modulo.
    uint8_t *at = h->start + (uint64_t)(from + (uint64_t)request->offset) % h->data_size;
    uint32_t copied = 0;
    while (copied < request->count && at != h->write) {
        // Without a data pointer the bytes are counted but not copied.
        if (reply->data)
            reply->data[copied] = *at;
        ++copied;
        if (++at >= h->end)
            at = h->start;
    }
    reply->count = copied;
    if (copied < request->count)
        gen_warning("only read %d bytes", (int32_t)copied);
    return 1;
}

int32_t ControlTpBuffer(uint32_t /*pid*/, const TpBufferControl *request, uint32_t *size)
{
    if (!request)
        return 0;
    Verbose("ControlTpBuffer: control:%d flags:%08x arg1:%x arg2:%x", (int32_t)request->control,
            request->flags, request->arg1, request->arg2);
    if (!header)
        return 0;
    switch (request->control) {
    case 0:
        Commit();
        if (size)
            *size = header->committed;
        Verbose("tracepoint buffer size: %d", (int32_t)header->committed);
        return 1;
    case 1: {
        Commit();
        const uint32_t before = header->committed;
        Flush(request->arg1);
        const uint32_t after = header->committed;
        if (size)
            *size = after;
        // Unequal when Flush emptied the buffer instead of taking the exact amount: with 40 bytes
        // held and 50 asked, all 40 go and 40 - 50 wraps to a value other than 0.
        if (before - request->arg1 != after)
            gen_warning("only flushed %d bytes in the buffer", (int32_t)(before - after));
        else
            Verbose("flushed %d bytes in the buffer", (int32_t)request->arg1);
        return 1;
    }
    default:
        gen_warning("Unknown tracepoint buffer control: 0x%x", request->control);
        return 0;
    }
}

// The flags handed back are those in force before the command. Commands 1 and 2 return 0 and
// change nothing if the key does not match.
int32_t TracepointLock(const TpLockRequest *request, uint32_t *flags)
{
    if (flags)
        *flags = lock_flags;
    if (!tracepoints_enabled || !request)
        return 1;
    const char *key = request->key ? request->key : "";
    const size_t key_length = std::strlen(key);
    // The key is compared only while bit 4 of the flags is set, by length first and then by
    // content.
    const bool matches = !(lock_flags & 4) || lock_key_length == 0 ||
                         (key_length == lock_key_length &&
                          std::memcmp(key, lock_key, lock_key_length) == 0);
    switch (request->command) {
    case 0:
        return 1;
    case 1:
        if (!matches)
            return 0;
        lock_flags = request->flags;
        return 1;
    case 2: {
        if (!matches)
            return 0;
        const char *fresh = request->new_key ? request->new_key : "";
        const size_t length = std::strlen(fresh);
        if (length > kMaxLockKey)
            return 0;
        // Stored without a terminator, so a key of the full 16 bytes fits; its length is kept
        // apart.
        std::memcpy(lock_key, fresh, length);
        lock_key_length = (uint32_t)length;
        return 1;
    }
    default:
        return 1;
    }
}

TracepointState *TpStateNext(bool restart)
{
    if (restart)
        state_cursor = oldest_state;
    TracepointState *s = state_cursor;
    // Moves on before returning, so the caller may remove the state it was just given and continue
    // the walk.
    if (s)
        state_cursor = s->newer;
    return s;
}

// Takes the state out of the walk and releases its commands. The node stays until ControlTp
// deletes it or FreeTracepoints runs.
void TpStateRemove(TracepointState *state)
{
    if (!state)
        return;
    Event(EVENT_REMOVED, state->pid, state->address);
    ReleaseState(state);
}

uint32_t TpStateStatus(const TracepointState *state)
{
    return state ? state->status : 0;
}

uint64_t TpStateAddress(const TracepointState *state)
{
    return state ? state->address : 0;
}

uint32_t TpStatePid(const TracepointState *state)
{
    return state ? state->pid : 0;
}

// Full means that an item has been dropped, not merely that little room is left, and it stays so
// until a flush.
bool TpBufferIsFull(void)
{
    if (!header)
        return false;
    Commit();
    return header->full != 0;
}
