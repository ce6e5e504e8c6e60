// External peripherals over the SIMIO protocol.
#include "sim/extperiph.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genformat.h"
#include "base/genoutfile.h"
#include "base/genstr.h"
#include "platform/platspawn.h"
#include "sim/armcore.h"
#include "sim/cosim.h"
#include "sim/simcommands.h"
#include "sim/simsupport.h"
#include "utility/ut_spawn.h"

// Lets programs outside the simulator own address ranges, trading 20-byte messages with them over
// sockets. A configuration file becomes a list of records, each record is linked by TCP or to a
// spawned child, and a load or store given to a record is sent as a request. Request then serves
// whatever that peripheral sends until the matching reply comes, while EpPollConnections serves
// messages that arrive at other times. Both go through Receive and ServeMessage. A failed link is
// dropped but its record stays listed. When co-simulation is requested, loads and stores go to
// CosimLoad and CosimStore instead.
bool ep_poll_wanted = false;

namespace {

EpRecord *ep_list = nullptr;
// Lowest start and highest end over the ranges read so far. The starting values form an empty
// interval, so EpFindRange turns every address away until a range is known.
uint32_t ep_lowest = 0xFFFFFFFFu;
uint32_t ep_highest = 0;
FILE *simio_log = nullptr;
std::string simio_log_name;  // as the option gave it
bool simio_log_enabled = false;

// The record that stands for the co-simulation side under "-cosim".
EpRecord cosim_side = {};

// One request waiting for its reply.
struct PendingRequest {
    // A copy of what was sent. Complete overwrites its data with the reply's, which is where
    // Request finds the value of a load.
    SimioMessage request;
    uint32_t completion;  // 0 while open
    PendingRequest *prev;
    PendingRequest *next;
};
PendingRequest *pending_head = nullptr;
PendingRequest *pending_tail = nullptr;

constexpr int32_t kPollCap = 64;
constexpr size_t kLineMax = 199;

void Report(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Report(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *text = gen_vasprintf(format, ap);
    va_end(ap);
    SimPrintError(text);
    gen_free_hook(text);
}

void SimioLogFailed(const char *name, const char *why)
{
    Report("error writing simio log file %s: %s\n", name, why);
}

// A line that did not reach the log (a full disk) is reported once, the
// log closed, and the run fails.
void SimioLogLineWritten(void)
{
    if (!gen_output_log_line(&simio_log, simio_log_name.c_str(), SimioLogFailed))
        simio_log_enabled = false;
}

const char *CommandName(uint32_t c)
{
    static const char *const names[] = {
        "SIMIO_UNKNOWN",      "SIMIO_STARTUP",       "SIMIO_SHUTDOWN",   "SIMIO_RESET_REQUEST",
        "SIMIO_RESET_CYCLE",  "SIMIO_RESET_FLUSH",   "SIMIO_PAUSE_START", "SIMIO_PAUSE_END",
        "SIMIO_STOP",         "SIMIO_NOP",           "SIMIO_LOAD",       "SIMIO_STORE",
        "SIMIO_DATA",         "SIMIO_DATA_OK",       "SIMIO_DATA_ERROR", "SIMIO_LOAD_LOCK",
        "SIMIO_STORE_COND",   "SIMIO_DATA_SUCCESS",  "SIMIO_DATA_FAIL",
    };
    if (c < sizeof names / sizeof names[0])
        return names[c];
    switch (c) {
    case SIMIO_RH32_INT_LEVEL:
        return "SIMIO_RH32_INT_LEVEL";
    case SIMIO_RH32_INT_EVENT:
        return "SIMIO_RH32_INT_EVENT";
    case SIMIO_RH32_SURPRISE:
        return "SIMIO_RH32_SURPRISE";
    default:
        return "SIMIO_UNKNOWN";
    }
}

uint32_t Swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// The words as they travel: little-endian, each reversed on a swapped link.
void Encode(const SimioMessage &m, bool swap, uint8_t out[20])
{
    // The order of these five words is the wire format and must match Decode. Shifting the bytes
    // out makes the result independent of the host's byte order: 0x12345678 travels as 78 56 34
    // 12, or as 12 34 56 78 on a swapped link.
    const uint32_t words[5] = {m.time, m.command, m.address, m.size, m.data};
    for (int i = 0; i < 5; ++i) {
        const uint32_t w = swap ? Swap32(words[i]) : words[i];
        for (int b = 0; b < 4; ++b)
            out[4 * i + b] = static_cast<uint8_t>(w >> (8 * b));
    }
}

SimioMessage Decode(const uint8_t in[20], bool swap)
{
    uint32_t words[5];
    for (int i = 0; i < 5; ++i) {
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b)
            w |= static_cast<uint32_t>(in[4 * i + b]) << (8 * b);
        words[i] = swap ? Swap32(w) : w;
    }
    return {words[0], words[1], words[2], words[3], words[4]};
}

bool Connected(const EpRecord *ep)
{
    // Testing one handle is enough, because both are set together on linking and both become -1 in
    // Drop.
    return ep->read_handle >= 0;
}

void RefreshPollWanted(void)
{
    ep_poll_wanted = false;
    for (EpRecord *ep = ep_list; ep; ep = ep->next)
        ep_poll_wanted = ep_poll_wanted || Connected(ep);
}

// Closes the link; the record keeps its ranges, whose accesses now fail.
void Drop(EpRecord *ep)
{
    if (ep->read_handle >= 0)
        close(ep->read_handle);
    // A socket serves as both handles, so it must be closed once only; a second close could hit a
    // descriptor reused in the meantime.
    if (ep->write_handle >= 0 && ep->write_handle != ep->read_handle)
        close(ep->write_handle);
    ep->read_handle = -1;
    ep->write_handle = -1;
    if (ep->child > 0) {
        // The peripheral sees its end of the link close; collect it if it
        // has already gone.
        int32_t code = 0;
        plat_reap(ep->child, &code);
    }
    // Recomputed over the whole list, since another peripheral may still be connected and need
    // polling.
    RefreshPollWanted();
}

bool Send(EpRecord *ep, SimioMessage m)
{
    if (!Connected(ep))
        return false;
    // Stamps the low 32 bits of the current cycle count over whatever time the caller put in, so
    // replies copied from a request don't return its old time.
    m.time = static_cast<uint32_t>(arm_core.TotalCycles());
    if (simio_log_enabled && simio_log) {
        std::fprintf(simio_log, "msg sent to ep #%d, %s  0x%x  0x%x  0x%x 0x%x\n", ep->number,
                     CommandName(m.command), m.time, m.address, m.size, m.data);
        SimioLogLineWritten();
    }
    uint8_t bytes[20];
    Encode(m, ep->swap != 0, bytes);
    size_t done = 0;
    // A stream socket may take fewer than 20 bytes at once, so writing goes on from where it
    // stopped. An interrupted call is retried; any other failure drops the link, as a half-sent
    // message would leave the peer out of step.
    while (done < sizeof bytes) {
        const int64_t n = plat_write_nosignal(ep->write_handle, bytes + done, sizeof bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Drop(ep);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Exactly 20 bytes, or the peripheral is dropped (end of stream, error).
bool Receive(EpRecord *ep, SimioMessage *m)
{
    if (!Connected(ep))
        return false;
    uint8_t bytes[20];
    size_t done = 0;
    // Blocks until the whole message is in, even if only its first bytes have arrived. The stream
    // has no message marks, so returning early would shift every later message.
    while (done < sizeof bytes) {
        const ssize_t n = read(ep->read_handle, bytes + done, sizeof bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Drop(ep);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    *m = Decode(bytes, ep->swap != 0);
    if (simio_log_enabled && simio_log) {
        std::fprintf(simio_log, "msg recvd from ep #%d, %s  0x%x  0x%x  0x%x  0x%x\n", ep->number,
                     CommandName(m->command), m->time, m->address, m->size, m->data);
        SimioLogLineWritten();
    }
    return true;
}

bool ValidSize(uint32_t size)
{
    return size == 1 || size == 2 || size == 4;
}

uint32_t SizeMask(uint32_t size)
{
    // Size 4 is handled apart because shifting a 32-bit value by 32 is undefined. Size 2 gives (1
    // << 16) - 1 = 0xFFFF. Callers check ValidSize first.
    return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
}

// Declared ahead because ServeUntil and ServeMessage call each other.
bool ServeMessage(EpRecord *ep, const SimioMessage &m);

// Receives and serves messages of one peripheral until one with the
// command arrives; false when the link ended first.
bool ServeUntil(EpRecord *ep, uint32_t command)
{
    for (;;) {
        SimioMessage m;
        if (!Receive(ep, &m))
            return false;
        // The awaited message itself is consumed here and not passed to ServeMessage. Others are
        // served in order, and a failure to serve one doesn't end the wait; only a lost link does.
        if (m.command == command)
            return true;
        ServeMessage(ep, m);
    }
}

void Complete(const SimioMessage &reply)
{
    // Walks from the oldest request and closes the first open one with the same address and size.
    // Skipping completed ones lets two equal requests take one reply each. A reply that matches
    // nothing is ignored.
    for (PendingRequest *p = pending_head; p; p = p->next) {
        if (p->completion == 0 && p->request.address == reply.address &&
            p->request.size == reply.size) {
            p->request.data = reply.data;
            p->completion = reply.command;
            return;
        }
    }
}

// Acts on one incoming message and sends the reply it calls for. False means that an access had a
// bad size or that the link was lost while replying or waiting; an unknown command is reported and
// still gives true.
bool ServeMessage(EpRecord *ep, const SimioMessage &m)
{
    switch (m.command) {
    case SIMIO_STARTUP:
    case SIMIO_DATA:
    case SIMIO_DATA_SUCCESS:
    case SIMIO_DATA_FAIL:
        return true;
    case SIMIO_RESET_REQUEST: {
        // The reset runs before the reply, so the peripheral hears of the reset cycle only once
        // the command has returned. The simulator then stays here, still serving other messages,
        // until the flush message arrives.
        SimDirectCommand(SIM_PROCESS_ID, "reset");
        SimioMessage reply = m;
        reply.command = SIMIO_RESET_CYCLE;
        if (!Send(ep, reply))
            return false;
        return ServeUntil(ep, SIMIO_RESET_FLUSH);
    }
    case SIMIO_PAUSE_START:
        // The simulation stands still during a pause because this call doesn't return until the
        // end message comes or the link is lost.
        return ServeUntil(ep, SIMIO_PAUSE_END);
    case SIMIO_LOAD:
    case SIMIO_STORE: {
        if (!ValidSize(m.size))
            return false;
        // Bits above the access size are cut off before the hook sees them: data 0x12345678 with
        // size 1 stores 0x78.
        MemAccessUnit unit = {m.data & SizeMask(m.size), static_cast<uint8_t>(m.size)};
        SimMemUnitFn32 access = m.command == SIMIO_LOAD ? sim_state.read_unit_hook
                                                        : sim_state.write_unit_hook;
        // A hook that isn't installed counts as a failed access, so the peripheral still gets an
        // answer, SIMIO_DATA_ERROR, and isn't left waiting.
        const bool ok = access && access(SIM_PROCESS_ID, m.address, &unit) == 1;
        SimioMessage reply = m;
        reply.command = ok ? SIMIO_DATA_OK : SIMIO_DATA_ERROR;
        // A load returns the value read, or 0 on failure. A store's reply keeps the data, address
        // and size it came with.
        if (m.command == SIMIO_LOAD)
            reply.data = ok ? static_cast<uint32_t>(unit.value) & SizeMask(m.size) : 0;
        return Send(ep, reply);
    }
    case SIMIO_DATA_OK:
    case SIMIO_DATA_ERROR:
        Complete(m);
        return true;
    case SIMIO_RH32_INT_EVENT: {
        // Lines 0 (IRQ) and 1 (FIQ) exist; another number raises nothing.
        if (m.data <= 1 && sim_device_ops.RaiseInterrupt)
            sim_device_ops.RaiseInterrupt(static_cast<int32_t>(m.data));
        SimioMessage reply = m;
        reply.command = SIMIO_RH32_SURPRISE;
        return Send(ep, reply);
    }
    case SIMIO_DATA_OK_REQUEST: {
        SimioMessage reply = m;
        reply.command = SIMIO_DATA_OK;
        return Send(ep, reply);
    }
    case SIMIO_ERROR:
        Report("Unknown command received by E-P #%d: %d\n", ep->number,
               static_cast<int32_t>(m.data));
        return true;
    default:
        Report("Unknown command received by I-S: %d\n", static_cast<int32_t>(m.command));
        return true;
    }
}

void FreeRecord(EpRecord *ep)
{
    gen_free_hook(ep->text);
    gen_free_hook(ep->ranges);
    gen_free_hook(ep);
}

void FreeList(EpRecord *list)
{
    while (list) {
        EpRecord *next = list->next;
        FreeRecord(list);
        list = next;
    }
}

void Disconnect(EpRecord *ep)
{
    // The goodbye has to go out before Drop closes the handle. Send may itself drop the link on
    // failure; the second Drop then finds both handles at -1 and closes nothing. The record is
    // freed here, so the caller must have unlinked it from ep_list.
    if (Connected(ep)) {
        SimioMessage bye = {0, SIMIO_SHUTDOWN, 0, 0, 0};
        Send(ep, bye);
    }
    Drop(ep);
    FreeRecord(ep);
}

bool ConnectTcp(EpRecord *ep)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(ep->text, nullptr, &hints, &found) != 0 || !found) {
        Report("Unknown host: %s for EP connection\n", ep->text);
        return false;
    }
    struct sockaddr_in addr;
    // The hints ask for AF_INET only, so the first result is a sockaddr_in. It is copied out
    // before the list is freed, and the port is filled in afterwards because the lookup was given
    // no service.
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    freeaddrinfo(found);
    addr.sin_port = htons(ep->port);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Report("error calling socket() for host: %s for EP connection: %s\n", ep->text,
               std::strerror(errno));
        return false;
    }
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        Report("error calling connect() for host: %s for EP connection: %s\n", ep->text,
               std::strerror(errno));
        close(fd);
        return false;
    }
    ep->read_handle = fd;
    ep->write_handle = fd;
    return true;
}

// The program of the spawn line, its words split as a command line is
// (no shell), with one end of a socket pair as its standard input and
// output.
bool Spawn(EpRecord *ep)
{
    int sv[2];
    // Close-on-exec keeps the simulator's end out of spawned programs; an inherited copy would
    // hold the link open after the simulator closes its own.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        Report("error calling pipe() for EP connection: %s\n", std::strerror(errno));
        return false;
    }
    int32_t child = 0;
    if (!gen_spawn_command(ep->text, &child, sv[1], sv[1], -1, 0) || child <= 0) {
        Report("error starting %s for EP connection: %s\n", ep->text, std::strerror(errno));
        close(sv[0]);
        close(sv[1]);
        return false;
    }
    // The child has its own copy of this end. If the simulator kept one too, reading would never
    // see the end of the stream when the child exits.
    close(sv[1]);
    ep->child = child;
    ep->read_handle = sv[0];
    ep->write_handle = sv[0];
    return true;
}

// The file's next line into buf (without the newline); 0 at the end,
// -1 for a line longer than kLineMax characters, -2 for a read error.
int ReadLine(FILE *f, char *buf, size_t size)
{
    if (!std::fgets(buf, static_cast<int>(size), f))
        return std::ferror(f) ? -2 : 0;
    size_t n = std::strlen(buf);
    // A missing newline is accepted only on the file's last line; anywhere else it means that the
    // line didn't fit the buffer.
    if (n && buf[n - 1] == '\n') {
        buf[--n] = '\0';
    } else if (!std::feof(f)) {
        return -1;
    }
    return n > kLineMax ? -1 : 1;
}

char *SkipBlanks(char *p)
{
    while (*p == ' ' || *p == '\t' || *p == '\r')
        ++p;
    return p;
}

char *NextField(char **cursor)
{
    // Cuts the field out of the line in place by writing a terminator over the blank after it, so
    // the returned text lives only as long as the line buffer. The cursor moves past the cut,
    // ready for the next call.
    char *p = SkipBlanks(*cursor);
    if (!*p)
        return nullptr;
    char *start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r')
        ++p;
    if (*p)
        *p++ = '\0';
    *cursor = p;
    return start;
}

// Exactly two fields; the message of what is wrong, or null.
const char *TakeFields(char **cursor, char *fields[2], const char *missing_first,
                       const char *missing_second, const char *extraneous)
{
    if (!(fields[0] = NextField(cursor)))
        return missing_first;
    if (!(fields[1] = NextField(cursor)))
        return missing_second;
    return NextField(cursor) ? extraneous : nullptr;
}

bool ParseHex(const char *text, uint32_t *value)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 16);
    // Rejects an empty field, trailing characters and values above 32 bits, which a 64-bit
    // unsigned long could hold. On failure *value stays as it was.
    if (end == text || *end || errno || v > 0xFFFFFFFFul)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

} // namespace

// Parses the whole file into a new list that the caller owns, without connecting anything. Null
// means that the file couldn't be read, had an error, or named no peripheral.
EpRecord *EpReadConfigFile(const char *file_name)
{
    FILE *f = std::fopen(file_name, "r");
    if (!f) {
        Report("%.80s: %.80s\n", file_name, std::strerror(errno));
        return nullptr;
    }
    EpRecord *list = nullptr;
    uint16_t number = 0;
    // Worked on as local copies and stored only after the whole file is accepted, so a rejected
    // file leaves the global bounds alone.
    uint32_t lowest = ep_lowest, highest = ep_highest;
    // Room for 199 characters, one more to detect a line that is too long, the newline and the
    // terminator.
    char line[kLineMax + 3];
    unsigned line_no = 0;
    const char *error = nullptr;
    bool name_only = false;
    for (;;) {
        const int got = ReadLine(f, line, sizeof line);
        if (got == 0)
            break;
        ++line_no;
        if (got == -2) {
            // The empty text still marks a failure but skips the formatted message, leaving only
            // the system's error text to be printed.
            error = "";
            break;
        }
        if (got == -1) {
            error = "%.80s: line %u was too long.\n";
            break;
        }
        if (char *hash = std::strchr(line, '#'))
            *hash = '\0';
        char *p = SkipBlanks(line);
        if (!*p)
            continue;
        if (std::strncmp(p, "connect", 7) == 0 || std::strncmp(p, "spawn", 5) == 0) {
            const bool tcp = p[0] == 'c';
            char *cursor = p + (tcp ? 7 : 5);
            EpRecord *ep = static_cast<EpRecord *>(gen_calloc_hook(1, sizeof(EpRecord)));
            // The zeroed record would otherwise look connected, since 0 is a valid descriptor.
            ep->read_handle = ep->write_handle = -1;
            ep->number = number++;
            ep->kind = tcp ? 0 : 1;
            // Linked in before its fields are parsed, so that FreeList also releases it when the
            // rest of the line is wrong. Putting it in front makes the head of the list the
            // peripheral that following range lines belong to.
            ep->next = list;
            list = ep;
            if (tcp) {
                char *fields[2];
                error = TakeFields(&cursor, fields, "%.80s: missing hostname field on line %u.\n",
                                   "%.80s: missing port number field on line %u.\n",
                                   "%.80s: extraneous fields after connect on line %u.\n");
                if (error)
                    break;
                ep->text = gen_strdup(fields[0]);
                ep->port = static_cast<uint16_t>(std::strtoul(fields[1], nullptr, 10));
            } else {
                char *rest = SkipBlanks(cursor);
                size_t n = std::strlen(rest);
                while (n && (rest[n - 1] == ' ' || rest[n - 1] == '\t'))
                    rest[--n] = '\0';
                if (!*rest) {
                    error = "%.80s: missing process arguments on line %u.\n";
                    break;
                }
                ep->text = gen_strdup(rest);
            }
        } else if (std::strncmp(p, "range", 5) == 0) {
            char *cursor = p + 5;
            if (!list) {
                error = "%.80s: range may only appear after connect or spawn.\n";
                name_only = true;
                break;
            }
            char *fields[2];
            error = TakeFields(&cursor, fields, "%.80s: missing first range argument on line %u.\n",
                               "%.80s: missing second range argument on line %u.\n",
                               "%.80s: extraneous fields after range on line %u.\n");
            if (error)
                break;
            uint32_t a = 0, b = 0;
            ParseHex(fields[0], &a);
            ParseHex(fields[1], &b);
            EpRecord *ep = list;
            // Each range takes two words, start and inclusive end, so adding a third range grows
            // the array to 3 * 2 * 4 = 24 bytes.
            ep->ranges = static_cast<uint32_t *>(
                gen_realloc_hook(ep->ranges, (int64_t)(ep->range_count + 1) * 2 * sizeof(uint32_t)));
            ep->ranges[2 * ep->range_count] = a;
            ep->ranges[2 * ep->range_count + 1] = b;
            ++ep->range_count;
            if (a < lowest)
                lowest = a;
            if (b > highest)
                highest = b;
        } else {
            error = "%.80s: unrecognized or missing keyword on line %u.\n";
            break;
        }
    }
    // Saved first because fclose may change errno before the message below uses it.
    const int saved_errno = errno;
    std::fclose(f);
    if (error) {
        if (*error) {
            char *text = name_only ? gen_asprintf(error, file_name)
                                   : gen_asprintf(error, file_name, line_no);
            SimPrintError(text);
            gen_free_hook(text);
        }
        Report("%s: %s\n", file_name, std::strerror(saved_errno));
        FreeList(list);
        return nullptr;
    }
    ep_lowest = lowest;
    ep_highest = highest;
    return list;
}

int32_t EpConnectAll(EpRecord *list)
{
    for (EpRecord *ep = list; ep;) {
        EpRecord *next = ep->next;
        // A peripheral that can't be reached doesn't fail the call: its record stays in the list
        // without a link, and accesses to its ranges then fail in Request.
        const bool linked = ep->kind == 0 ? ConnectTcp(ep) : Spawn(ep);
        if (linked) {
            SimioMessage hello = {0, SIMIO_STARTUP, arm_core.GetTargetId(), 0, 0};
            SimioMessage reply;
            if (Send(ep, hello) && Receive(ep, &reply)) {
                ServeMessage(ep, reply);
                // This test and the one on size work before the peer's byte order is known,
                // because 0xFFFFFFFF and zero read the same with their bytes reversed.
                if (reply.data == 0xFFFFFFFFu) {
                    // Refused: the peripheral leaves the list, and those
                    // configured before it are not connected.
                    EpRecord **at = &ep_list;
                    while (*at && *at != ep)
                        at = &(*at)->next;
                    if (*at)
                        *at = ep->next;
                    Disconnect(ep);
                    RefreshPollWanted();
                    return 0;
                }
                // From here on Encode and Decode reverse the words for this peripheral; the
                // greeting and its answer travelled unswapped.
                if (reply.size != 0)
                    ep->swap = 1;
            }
        }
        ep = next;
    }
    RefreshPollWanted();
    return 1;
}

int32_t EpSetup(const char *file_name)
{
    EpRecord *list = EpReadConfigFile(file_name);
    if (!list)
        return 0;
    // The new records go in front of those of an earlier "-simio".
    EpRecord *last = list;
    while (last->next)
        last = last->next;
    last->next = ep_list;
    ep_list = list;
    return EpConnectAll(list);
}

ExtPeripheral *EpFindRange(uint32_t address)
{
    if (sim_state.opts.cosim_requested)
        return &cosim_side;
    if (!ep_list || address < ep_lowest || address > ep_highest)
        return nullptr;
    // Both ends of a range are inclusive. Where ranges overlap, the record nearer the front wins,
    // which is the one configured later.
    for (EpRecord *ep = ep_list; ep; ep = ep->next) {
        for (int32_t i = 0; i < ep->range_count; ++i) {
            if (ep->ranges[2 * i] <= address && address <= ep->ranges[2 * i + 1])
                return ep;
        }
    }
    return nullptr;
}

bool EpMayOwnAny(uint32_t first, uint32_t last)
{
    if (sim_state.opts.cosim_requested)
        return true;
    // Compares with the overall bounds only, so true means "perhaps". With ranges 0x1000-0x1FFF
    // and 0x8000-0x8FFF, asking for 0x3000-0x3FFF gives true although EpFindRange finds no owner
    // there.
    return ep_list && first <= ep_highest && last >= ep_lowest;
}

namespace {

// Sends one load or store and waits for its reply. Returns 1 only on SIMIO_DATA_OK; a bad size, a
// missing or lost link and an error reply all give 0. Only a successful load changes unit.
int32_t Request(EpRecord *ep, uint32_t command, uint32_t address, MemAccessUnit *unit)
{
    const uint32_t size = unit->size;
    if (!ValidSize(size) || !Connected(ep))
        return 0;
    // The request is unlinked before returning; it lives on the heap only
    // because a stack object linked into the global list looks to the
    // compiler like a dangling pointer.
    const std::unique_ptr<PendingRequest> owned = std::make_unique<PendingRequest>();
    PendingRequest &p = *owned;
    p.request = {0, command, address, size,
                 command == SIMIO_STORE ? static_cast<uint32_t>(unit->value) & SizeMask(size) : 0};
    if (!Send(ep, p.request))
        return 0;
    // Linked only after the send succeeded, so the early return above has nothing to undo. No
    // reply can be missed, because replies are read only in the loop below.
    p.prev = pending_tail;
    if (pending_tail)
        pending_tail->next = &p;
    else
        pending_head = &p;
    pending_tail = &p;
    bool alive = true;
    // The reply reaches p through ServeMessage and Complete. Messages of other kinds are served
    // meanwhile, so a peripheral may access simulator memory before it answers.
    while (p.completion == 0 && alive) {
        SimioMessage m;
        alive = Receive(ep, &m);
        if (alive)
            ServeMessage(ep, m);
    }
    // Must happen on every way out of the loop, a lost link included, since p is freed on return.
    // It unlinks from any position, as p need not be the tail.
    if (p.prev)
        p.prev->next = p.next;
    else
        pending_head = p.next;
    if (p.next)
        p.next->prev = p.prev;
    else
        pending_tail = p.prev;
    if (p.completion != SIMIO_DATA_OK)
        return 0;
    if (command == SIMIO_LOAD)
        unit->value = p.request.data & SizeMask(size);
    return 1;
}

uint32_t CosimFlags(void)
{
    // Adds 4 while DebuggerAccessDepth is non-zero: a filter of 1 is passed on as 5.
    return access_kind_filter + (DebuggerAccessDepth != 0 ? 4 : 0);
}

} // namespace

int32_t EpLoad(uint32_t pid, uint32_t address, MemAccessUnit *unit, ExtPeripheral *ep)
{
    if (sim_state.opts.cosim_requested)
        return CosimLoad(pid, address, unit, CosimFlags());
    return ep ? Request(ep, SIMIO_LOAD, address, unit) : 0;
}

int32_t EpStore(uint32_t pid, uint32_t address, MemAccessUnit *unit, ExtPeripheral *ep)
{
    if (sim_state.opts.cosim_requested)
        return CosimStore(pid, address, unit, CosimFlags());
    return ep ? Request(ep, SIMIO_STORE, address, unit) : 0;
}

void EpPollConnections(void)
{
    if (!ep_list)
        return;
    struct pollfd fds[kPollCap];
    EpRecord *owners[kPollCap];
    int n = 0;
    for (EpRecord *ep = ep_list; ep && n < kPollCap; ep = ep->next) {
        if (Connected(ep)) {
            fds[n] = {ep->read_handle, POLLIN, 0};
            owners[n++] = ep;
        }
    }
    if (n == 0)
        return;
    // A timeout of 0 makes this a check that never waits.
    if (poll(fds, static_cast<nfds_t>(n), 0) < 0) {
        Report("error calling select() for EP connection: %s\n", std::strerror(errno));
        return;
    }
    for (int i = 0; i < n; ++i) {
        EpRecord *ep = owners[i];
        // Hang-up and error count as readable, so that Receive meets the end of the stream and
        // drops the link.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        for (;;) {
            SimioMessage m;
            // Serving an earlier peripheral may have cost this one its link; Receive then returns
            // false without reading.
            if (!Receive(ep, &m))
                break;
            if (!ServeMessage(ep, m))
                Report("error calling select() for EP connection: %s\n", std::strerror(errno));
            // Looks again before each further Receive, which would block on an idle link. A link
            // dropped while serving has handle -1 and ends the loop before poll is called.
            struct pollfd again = {ep->read_handle, POLLIN, 0};
            if (!Connected(ep) || poll(&again, 1, 0) <= 0)
                break;
        }
    }
}

void EpShutdown(void)
{
    while (ep_list) {
        EpRecord *ep = ep_list;
        // Taken off the list before Disconnect frees it, so the list never holds a freed record.
        ep_list = ep->next;
        Disconnect(ep);
    }
    ep_poll_wanted = false;
    ep_lowest = 0xFFFFFFFFu;
    ep_highest = 0;
    // Closed after the peripherals, because the shutdown messages sent to them are still logged.
    gen_output_log_close(&simio_log, simio_log_name.c_str(), SimioLogFailed);
    simio_log_enabled = false;
    if (sim_state.opts.cosim_requested && sim_state.opts.cosim_active)
        CosimClose();
}

void OpenSimioLog(const char *file_name)
{
    // Opened as named: "/dev/stdout" or a pipe serves.
    FILE *f = gen_named_log_fopen(file_name, "a");
    // The new file is opened before the old log is closed, so a failure here leaves logging to the
    // earlier file running.
    if (!f) {
        Report("error calling fopen() for simio log file %s: %s\n", gen_excerpt(file_name).c_str(),
               std::strerror(errno));
        gen_output_failed();
        return;
    }
    // A log already open is closed first, and what it lost reported.
    gen_output_log_close(&simio_log, simio_log_name.c_str(), SimioLogFailed);
    simio_log = f;
    simio_log_name = file_name;
    simio_log_enabled = true;
}
