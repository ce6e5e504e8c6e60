// Socket request block and argument transfer.
#include "target/sockemu_block.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "base/genout.h"
#include "target/hostio.h"

namespace {

const uint32_t kSpaceData = 64;
// Host layout of a message argument: this header, 32 bytes per vector entry, the name, the control
// bytes, then the data of all pieces end to end. MessageSize and CopyInMessage must agree on it.
const uint64_t kMessageHeader = 224;   // host message record before its buffers
const uint64_t kIfConfHeader = 64;     // host interface configuration header
const uint32_t kIfReq = 32;            // interface request record
const uint32_t kMaxArgs = 6;

// Both records are built at the start of their buffer, with the variable part at a fixed offset
// after them; a larger struct would overlap the vector or the interface records.
static_assert(sizeof(SockMsg) <= kMessageHeader, "message header outgrew its room");
static_assert(sizeof(SockIfConf) <= kIfConfHeader, "ifconf header outgrew its room");

void Warn(const char *text)
{
    gen_warning("Socket Emulation: %s\n", text);
}

void Error(const char *text)
{
    gen_error("Socket Emulation: Error %s\n", text);
}

// ---- Byte order ----

uint64_t GetWord(const uint8_t *p, uint32_t size, bool big)
{
    // Bytes are gathered from the least significant end, so the result does not depend on the
    // host's own order: bytes 12 34 give 0x1234 with big set and 0x3412 without. A size below 8
    // leaves the upper bits zero, never sign-extended.
    uint64_t v = 0;
    for (uint32_t i = 0; i < size; ++i)
        v |= (uint64_t)p[big ? size - 1 - i : i] << (8 * i);
    return v;
}

void PutWord(uint8_t *p, uint64_t v, uint32_t size, bool big)
{
    // Bits above size bytes are dropped, so a 64-bit value written with size 4 keeps only its low
    // half.
    for (uint32_t i = 0; i < size; ++i)
        p[big ? size - 1 - i : i] = (uint8_t)(v >> (8 * i));
}

// Four bytes between the target's order and the host's (the same reversal
// both ways).
void SwapInt(uint8_t *p, bool big)
{
    // The value is read in full before the bytes are overwritten, which lets the swap work in
    // place.
    const uint32_t v = (uint32_t)GetWord(p, 4, big);
    std::memcpy(p, &v, 4);
}

void SwapIntOut(uint8_t *p, bool big)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    PutWord(p, v, 4, big);
}

// ---- Call tables ----

struct TypedArg {
    uint32_t index;  // 1 to 6
    uint32_t type;
    bool in, out;
};

// Up to four non-plain arguments of one call. Slots left out of an initializer have index 0, which
// ends the scan in ParseSocketParameters, so used slots must come first.
struct CallArgs {
    uint32_t code;
    TypedArg args[4];
};

// An argument whose length is taken from its neighbour relies on its position: for SOCKEMU_WRITE
// the data is argument 2 and its size the plain argument 3; for SOCKEMU_ACCEPT argument 3 is a
// pointer to the size. A new row must keep that pairing.
const CallArgs kCallArgs[] = {
    {SOCKEMU_GETHOSTNAME, {{1, SOCKARG_DATA, false, true}}},
    {SOCKEMU_BIND, {{2, SOCKARG_LOCAL_ADDRESS, true, false}}},
    {SOCKEMU_ACCEPT, {{2, SOCKARG_PEER_ADDRESS, false, true}, {3, SOCKARG_INT, true, true}}},
    {SOCKEMU_GETSOCKNAME,
     {{2, SOCKARG_LOCAL_ADDRESS, false, true}, {3, SOCKARG_INT, true, true}}},
    {SOCKEMU_GETPEERNAME,
     {{2, SOCKARG_PEER_ADDRESS, false, true}, {3, SOCKARG_INT, true, true}}},
    {SOCKEMU_CONNECT, {{2, SOCKARG_PEER_ADDRESS, true, false}}},
    {SOCKEMU_WRITE, {{2, SOCKARG_DATA, true, false}}},
    {SOCKEMU_READ, {{2, SOCKARG_DATA, false, true}}},
    {SOCKEMU_IOCTL, {{3, SOCKARG_IOCTL, true, true}}},
    {SOCKEMU_SENDMSG, {{2, SOCKARG_MESSAGE, true, true}}},
    {SOCKEMU_RECVMSG, {{2, SOCKARG_MESSAGE, true, true}}},
    {SOCKEMU_GETNAMESERVERIP,
     {{2, SOCKARG_PEER_ADDRESS, false, true}, {3, SOCKARG_INT, true, true}}},
    {SOCKEMU_GETSOCKOPT, {{4, SOCKARG_OPTION, false, true}, {5, SOCKARG_INT, true, true}}},
    {SOCKEMU_SETSOCKOPT, {{4, SOCKARG_OPTION, true, false}}},
    {SOCKEMU_SELECT,
     {{2, SOCKARG_FDSET, true, true},
      {3, SOCKARG_FDSET, true, true},
      {4, SOCKARG_FDSET, true, true},
      {5, SOCKARG_TIMEVAL, true, false}}},
    {SOCKEMU_SENDTO, {{2, SOCKARG_DATA, true, false}, {5, SOCKARG_PEER_ADDRESS, true, false}}},
    {SOCKEMU_RECVFROM,
     {{2, SOCKARG_DATA, false, true},
      {5, SOCKARG_PEER_ADDRESS, true, true},
      {6, SOCKARG_INT, true, true}}},
    {SOCKEMU_TFTPRECV,
     {{2, SOCKARG_DATA, false, true},
      {4, SOCKARG_PEER_ADDRESS, true, false},
      {6, SOCKARG_TIMEVAL, true, true}}},
};

// Null means that the call has no row, which is not an error: ParseSocketParameters then passes
// all six arguments through as plain words.
const CallArgs *FindCall(uint32_t code)
{
    for (const CallArgs &c : kCallArgs)
        if (c.code == code)
            return &c;
    return nullptr;
}

// Undoes the cast with which GetCallData stores a host buffer in info->args. Plain arguments hold
// target values there and must not come through here.
uint8_t *HostPointer(uint64_t value)
{
    return reinterpret_cast<uint8_t *>((uintptr_t)value);
}

// ---- Sizing ----

// The length an argument takes from the argument after it; false when the
// parameters are invalid.
bool LengthFromNext(SockCallInfo *info, const uint64_t *args, const uint32_t *types, uint32_t i,
                    uint64_t *length)
{
    // The last argument has no neighbour to give its length.
    if (i + 1 >= kMaxArgs)
        return false;
    // A plain neighbour is the length itself.
    if (types[i + 1] == SOCKARG_PLAIN) {
        *length = args[i + 1];
        return true;
    }
    if (types[i + 1] != SOCKARG_INT)
        return false;
    // A null length pointer counts as length 0, so GetCallData later hands the host a null buffer
    // instead of failing the call.
    if (args[i + 1] == 0) {
        *length = 0;
        return true;
    }
    // Here the neighbour points to a 4-byte length in target memory. It is widened without sign,
    // so a stored -1 becomes 4294967295 and not a negative size.
    uint8_t b[4];
    if (!SockEmuReadTarget(info, args[i + 1], b, 4))
        return false;
    *length = (uint32_t)GetWord(b, 4, info->swap);
    return true;
}

// A message record's host size, from the record and its I/O vector.
bool MessageSize(SockCallInfo *info, uint64_t address, uint64_t *size)
{
    const uint32_t ws = info->word_size;
    uint8_t raw[14 * 8];
    if (!SockEmuReadTarget(info, address, raw, 14 * ws))
        return false;
    // Words used from the record: 0 and 1 are the name's address and length, 2 and 3 the vector's
    // address and entry count, 4 and 5 the control data's address and length. A length counts only
    // when its address is not null.
    uint64_t w[14];
    for (int i = 0; i < 14; ++i)
        w[i] = GetWord(raw + i * ws, ws, info->swap);
    const uint64_t name = w[0] ? w[1] : 0;
    const uint64_t control = w[4] ? w[5] : 0;
    const uint64_t entries = w[3];
    if (w[2] == 0 || entries == 0)
        return false;
    // This sum may wrap for huge lengths, but it is used only once the checks below have bounded
    // each part.
    uint64_t total = kMessageHeader + name + control;
    // An oversized message is reported as one byte over the limit with a true result, so
    // GetCallData refuses it with ENOMEM rather than EINVAL, and no vector is allocated for an
    // absurd entry count.
    if (name > kSockEmuMaxArgBytes || control > kSockEmuMaxArgBytes ||
        entries > kSockEmuMaxArgBytes / 32) {
        *size = kSockEmuMaxArgBytes + 1;
        return true;
    }
    total += 32 * entries;
    std::vector<uint8_t> vec(entries * 2 * ws);
    if (!SockEmuReadTarget(info, w[2], vec.data(), vec.size()))
        return false;
    // Each length is capped before it is added and the loop stops once the limit is passed, so the
    // total cannot wrap. Two pieces of 10 and 20 bytes with a 16-byte name give 224 + 16 + 64 + 30
    // = 334.
    for (uint64_t e = 0; e < entries && total <= kSockEmuMaxArgBytes; ++e) {
        const uint64_t len = GetWord(vec.data() + (2 * e + 1) * ws, ws, info->swap);
        total += len > kSockEmuMaxArgBytes ? kSockEmuMaxArgBytes + 1 : len;
    }
    *size = total;
    return true;
}

// An ioctl argument's sizes, by the target's request.
bool IoctlSize(SockCallInfo *info, uint32_t request, uint64_t address, uint64_t *host,
               uint64_t *target)
{
    switch (request) {
    case SOCKIOCTL_NONBLOCK:
    case SOCKIOCTL_NREAD:
    case SOCKIOCTL_ASYNC:
        *host = *target = 4;
        return true;
    case SOCKIOCTL_IFADDR:
    case SOCKIOCTL_IFBROADCAST:
    case SOCKIOCTL_IFNETMASK:
        *host = *target = kIfReq;
        return true;
    // The first word of the target's record is the length of its interface buffer. With 4-byte
    // words and a length of 96, the target size is 24 and the host size 64 + 96 = 160; CopyInIoctl
    // recovers the 96 by subtracting the header.
    case SOCKIOCTL_IFCONF: {
        uint8_t raw[8];
        if (!SockEmuReadTarget(info, address, raw, info->word_size))
            return false;
        const uint64_t length = (uint32_t)GetWord(raw, info->word_size, info->swap);
        *target = 6 * info->word_size;
        *host = kIfConfHeader + (length > kSockEmuMaxArgBytes ? kSockEmuMaxArgBytes + 1 : length);
        return true;
    }
    // An unknown request has no known size, so the whole call is refused with EINVAL.
    default:
        return false;
    }
}

// ---- Conversions ----

// An option value of one of the lengths the target may give; false for any
// other length.
bool ConvertOption(uint8_t *p, uint64_t length, bool to_host, bool big)
{
    // The integers change in place in whichever buffer p names: the host copy on the way in, the
    // target copy on the way out.
    auto swap = [&](uint8_t *q) {
        if (to_host)
            SwapInt(q, big);
        else
            SwapIntOut(q, big);
    };
    auto address = [&](uint8_t *q) {
        uint8_t tmp[128];
        if (to_host)
            SockAddrToHost(q, tmp, 128);
        else
            SockAddrToTarget(q, tmp, 128);
        std::memcpy(q, tmp, 128);
    };
    // The length alone selects the layout. 136 is an integer, four bytes left as they are, and a
    // 128-byte address at offset 8; 264 adds a second address at 136. Lengths 1 and 12 pass
    // through unchanged.
    switch (length) {
    case 1:
    case 12:
        return true;
    case 4:
        swap(p);
        return true;
    case 8:
        swap(p);
        swap(p + 4);
        return true;
    case 136:
        swap(p);
        address(p + 8);
        return true;
    case 264:
        swap(p);
        address(p + 8);
        address(p + 136);
        return true;
    default:
        return false;
    }
}

// Generic conversion of one argument between the target bytes and its host
// form, in either direction.
bool ConvertGeneric(SockCallInfo *info, uint32_t type, uint8_t *target, uint8_t *host,
                    uint64_t host_size, uint64_t target_size, bool to_host)
{
    const bool big = info->swap != 0;
    const uint32_t ws = info->word_size;
    // Messages and ioctls never reach this switch, because CopyInArgument and CopyOutArgument send
    // them to their own routines first.
    switch (type) {
    case SOCKARG_LOCAL_ADDRESS:
    case SOCKARG_PEER_ADDRESS:
        if (to_host)
            SockAddrToHost(target, host, target_size);
        else
            SockAddrToTarget(host, target, target_size);
        return true;
    case SOCKARG_INT:
        if (to_host) {
            const uint32_t v = (uint32_t)GetWord(target, 4, big);
            std::memcpy(host, &v, 4);
        } else {
            uint32_t v;
            std::memcpy(&v, host, 4);
            PutWord(target, v, 4, big);
        }
        return true;
    case SOCKARG_FDSET:
    case SOCKARG_DATA:
        if (to_host)
            std::memcpy(host, target, target_size);
        else
            std::memcpy(target, host, target_size);
        return true;
    case SOCKARG_TIMEVAL:
        // The host form is two 32-bit integers, the target form two target words. With 8-byte
        // words the value is cut to 32 bits on the way in and sign-extended on the way out, so a
        // host -1 becomes eight FF bytes.
        for (int k = 0; k < 2; ++k) {
            if (to_host) {
                const int32_t v = (int32_t)GetWord(target + k * ws, ws, big);
                std::memcpy(host + 4 * k, &v, 4);
            } else {
                int32_t v;
                std::memcpy(&v, host + 4 * k, 4);
                PutWord(target + k * ws, (uint64_t)(int64_t)v, ws, big);
            }
        }
        return true;
    case SOCKARG_OPTION:
        // The bytes are copied first and converted in the destination, so the source buffer keeps
        // its own form in both directions.
        if (to_host) {
            std::memcpy(host, target, target_size);
            return ConvertOption(host, host_size, true, big);
        }
        std::memcpy(target, host, target_size);
        return ConvertOption(target, target_size, false, big);
    default:
        return false;
    }
}

bool ReadWords(SockCallInfo *info, uint64_t address, uint64_t *words, uint32_t n)
{
    // Room for 16 words of 8 bytes: n may not exceed 16. The caller's words are filled only when
    // the read succeeds, each zero-extended to 64 bits.
    uint8_t raw[16 * 8];
    const uint32_t ws = info->word_size;
    if (!SockEmuReadTarget(info, address, raw, n * ws))
        return false;
    for (uint32_t i = 0; i < n; ++i)
        words[i] = GetWord(raw + i * ws, ws, info->swap);
    return true;
}

bool WriteWords(SockCallInfo *info, uint64_t address, const uint64_t *words, uint32_t n)
{
    // The same limit of 16 words holds here. With a 4-byte word size the upper half of each value
    // is lost.
    uint8_t raw[16 * 8];
    const uint32_t ws = info->word_size;
    for (uint32_t i = 0; i < n; ++i)
        PutWord(raw + i * ws, words[i], ws, info->swap);
    return SockEmuWriteTarget(info, address, raw, n * ws);
}

void SwapGroups(uint8_t *p, uint64_t length, bool to_host, bool big)
{
    // Bytes after the last full group of four stay unchanged: a length of 10 swaps two groups and
    // leaves two bytes.
    for (uint64_t i = 0; i + 4 <= length; i += 4) {
        if (to_host)
            SwapInt(p + i, big);
        else
            SwapIntOut(p + i, big);
    }
}

bool CopyInMessage(SockCallInfo *info, uint8_t *host, uint64_t address, uint64_t host_size)
{
    // The record is constructed inside info->area, which owns the memory, so it must not be
    // deleted on its own. GetCallData's rounding of offsets to 8 keeps it aligned.
    SockMsg *m = new (host) SockMsg();
    // The record is read again here, after MessageSize has sized the buffer, so its lengths are
    // checked anew against the room left.
    if (!ReadWords(info, address, m->words, 14))
        return false;
    const uint32_t ws = info->word_size;
    m->entries = m->words[3];
    if (m->words[2] == 0 || m->entries == 0)
        return false;
    uint8_t *end = host + host_size;
    uint8_t *p = host + kMessageHeader;
    m->vector = reinterpret_cast<uint64_t *>(p);
    p += 32 * m->entries;
    const uint64_t name = m->words[0] ? m->words[1] : 0;
    const uint64_t control = m->words[4] ? m->words[5] : 0;
    // p is compared with end before the subtraction, since a negative difference cast to unsigned
    // would look like ample room.
    if (p > end || name > (uint64_t)(end - p))
        return false;
    if (name) {
        std::vector<uint8_t> raw(name);
        if (!SockEmuReadTarget(info, m->words[0], raw.data(), name))
            return false;
        SockAddrToHost(raw.data(), p, name);
        m->name = p;
        m->name_length = (uint32_t)name;
        p += name;
    }
    if (control > (uint64_t)(end - p))
        return false;
    if (control) {
        if (!SockEmuReadTarget(info, m->words[4], p, control))
            return false;
        // Control data is treated as a run of 4-byte integers, whatever it contains.
        SwapGroups(p, control, true, info->swap);
        m->control = p;
        m->control_length = (uint32_t)control;
        p += control;
    }
    std::vector<uint8_t> vec(m->entries * 2 * ws);
    if (!SockEmuReadTarget(info, m->words[2], vec.data(), vec.size()))
        return false;
    // The scattered pieces are gathered into one run that starts here, while the vector keeps
    // their target addresses and lengths so that CopyOutMessage can spread them again.
    m->data = p;
    for (uint64_t e = 0; e < m->entries; ++e) {
        const uint64_t base = GetWord(vec.data() + 2 * e * ws, ws, info->swap);
        const uint64_t len = GetWord(vec.data() + (2 * e + 1) * ws, ws, info->swap);
        m->vector[2 * e] = base;
        m->vector[2 * e + 1] = len;
        // The target may have changed nothing since sizing, but its word is
        // not trusted: every piece must still fit.
        if (len > (uint64_t)(end - p))
            return false;
        if (len && !SockEmuReadTarget(info, base, p, len))
            return false;
        p += len;
        m->total += len;
    }
    // The output fields start from the input values, so a field that the call leaves alone goes
    // back as it came.
    m->out_name_length = m->name_length;
    m->out_control_length = m->control_length;
    m->out_flags = (uint32_t)m->words[6];
    return true;
}

bool CopyOutMessage(SockCallInfo *info, uint8_t *host, uint64_t address)
{
    SockMsg *m = reinterpret_cast<SockMsg *>(host);
    const uint32_t ws = info->word_size;
    // Name, control data and vector are returned to the addresses in words 7, 11 and 9, not to
    // those in words 0, 4 and 2 from which they were read.
    if (m->name) {
        std::vector<uint8_t> raw(m->name_length);
        SockAddrToTarget(m->name, raw.data(), m->name_length);
        if (!SockEmuWriteTarget(info, m->words[7], raw.data(), raw.size()))
            return false;
    }
    if (m->control) {
        std::vector<uint8_t> raw(m->control, m->control + m->control_length);
        SwapGroups(raw.data(), raw.size(), false, info->swap);
        if (!SockEmuWriteTarget(info, m->words[11], raw.data(), raw.size()))
            return false;
    }
    // The pieces are taken from the run in the order in which they were gathered: with lengths 10
    // and 20 the second is read from data + 10. p must advance even when a length is 0 and nothing
    // is written.
    uint8_t *p = m->data;
    std::vector<uint8_t> vec(m->entries * 2 * ws);
    for (uint64_t e = 0; e < m->entries; ++e) {
        const uint64_t len = m->vector[2 * e + 1];
        if (len && !SockEmuWriteTarget(info, m->vector[2 * e], p, len))
            return false;
        p += len;
        PutWord(vec.data() + 2 * e * ws, m->vector[2 * e], ws, info->swap);
        PutWord(vec.data() + (2 * e + 1) * ws, len, ws, info->swap);
    }
    // The vector is returned only when the target gave an address for it in word 9.
    if (m->words[9] && !SockEmuWriteTarget(info, m->words[9], vec.data(), vec.size()))
        return false;
    // Only words 8, 12 and 13 change; the others are written back as read, from a copy that leaves
    // the host record untouched.
    uint64_t words[14];
    std::memcpy(words, m->words, sizeof words);
    words[8] = m->out_name_length;
    words[12] = m->out_control_length;
    words[13] = m->out_flags;
    return WriteWords(info, address, words, 14);
}

bool CopyInIoctl(SockCallInfo *info, uint8_t *host, uint64_t address, uint64_t host_size,
                 uint64_t target_size)
{
    // block[2] is the second call argument, the same word that ParseSocketParameters passes to
    // IoctlSize as args[1], so the layout chosen here matches the size.
    const uint32_t request = (uint32_t)info->block[2];
    if (request != SOCKIOCTL_IFCONF) {
        std::vector<uint8_t> raw(target_size);
        if (!SockEmuReadTarget(info, address, raw.data(), target_size))
            return false;
        // Apart from the configuration request, sizes are either 4, a single integer, or 32: 16
        // bytes copied unchanged and then a 16-byte address.
        if (target_size == 4) {
            std::memcpy(host, raw.data(), 4);
            SwapInt(host, info->swap);
        } else {
            std::memcpy(host, raw.data(), 16);
            SockAddrToHost(raw.data() + 16, host + 16, 16);
        }
        return true;
    }
    SockIfConf *c = new (host) SockIfConf();
    if (!ReadWords(info, address, c->words, 6))
        return false;
    const uint64_t length = host_size - kIfConfHeader;
    // The length is read a second time here. If it no longer equals the one used for sizing, the
    // call fails instead of using a buffer of the wrong size.
    if ((uint32_t)c->words[0] != length)
        return false;
    c->length = (int32_t)length;
    c->records = host + kIfConfHeader;
    // With a length but no input address the records stay zero, as GetCallData cleared the area.
    if (length && c->words[1]) {
        if (!SockEmuReadTarget(info, c->words[1], c->records, length))
            return false;
        // Each 32-byte record has its address in the second half. A partial record at the end
        // stays as raw bytes: a length of 70 converts two records and leaves 6 bytes.
        for (uint64_t r = 0; r + kIfReq <= length; r += kIfReq) {
            uint8_t tmp[16];
            SockAddrToHost(c->records + r + 16, tmp, 16);
            std::memcpy(c->records + r + 16, tmp, 16);
        }
    }
    return true;
}

bool CopyOutIoctl(SockCallInfo *info, uint8_t *host, uint64_t address, uint64_t host_size,
                  uint64_t target_size)
{
    const uint32_t request = (uint32_t)info->block[2];
    if (request != SOCKIOCTL_IFCONF) {
        std::vector<uint8_t> raw(target_size);
        if (target_size == 4) {
            std::memcpy(raw.data(), host, 4);
            SwapIntOut(raw.data(), info->swap);
        } else {
            std::memcpy(raw.data(), host, 16);
            SockAddrToTarget(host + 16, raw.data() + 16, 16);
        }
        return SockEmuWriteTarget(info, address, raw.data(), target_size);
    }
    SockIfConf *c = reinterpret_cast<SockIfConf *>(host);
    const uint64_t room = host_size - kIfConfHeader;
    // The length left in the host record is held between 0 and the room allotted, so a wrong value
    // cannot read past the buffer. With room 96 and length 64, two records go back.
    const uint64_t filled = c->length < 0 ? 0 : ((uint64_t)c->length > room ? room : c->length);
    uint64_t words[6];
    std::memcpy(words, c->words, sizeof words);
    // Word 3 reports the filled length even when word 4 gives no address and no records are
    // written.
    words[3] = filled;
    if (filled && words[4]) {
        std::vector<uint8_t> raw(c->records, c->records + filled);
        for (uint64_t r = 0; r + kIfReq <= filled; r += kIfReq)
            SockAddrToTarget(c->records + r + 16, raw.data() + r + 16, 16);
        if (!SockEmuWriteTarget(info, words[4], raw.data(), filled))
            return false;
    }
    return WriteWords(info, address, words, 6);
}

bool CopyInArgument(SockCallInfo *info, uint8_t *host, uint64_t address, uint64_t host_size,
                    uint64_t target_size, uint32_t type)
{
    if (type == SOCKARG_MESSAGE)
        return CopyInMessage(info, host, address, host_size);
    if (type == SOCKARG_IOCTL)
        return CopyInIoctl(info, host, address, host_size, target_size);
    std::vector<uint8_t> scratch(target_size);
    if (!SockEmuReadTarget(info, address, scratch.data(), target_size))
        return false;
    // For the types handled here, this fails when an option has a length that ConvertOption does
    // not know, such as 16.
    if (!ConvertGeneric(info, type, scratch.data(), host, host_size, target_size, true)) {
        Warn("Error translating user data");
        return false;
    }
    return true;
}

bool CopyOutArgument(SockCallInfo *info, uint8_t *host, uint64_t address, uint64_t host_size,
                     uint64_t target_size, uint32_t type)
{
    if (type == SOCKARG_MESSAGE)
        return CopyOutMessage(info, host, address);
    if (type == SOCKARG_IOCTL)
        return CopyOutIoctl(info, host, address, host_size, target_size);
    // target_size may be smaller than the host buffer: after a read that moved 40 of 100 bytes,
    // only 40 are converted and written.
    std::vector<uint8_t> scratch(target_size);
    if (!ConvertGeneric(info, type, scratch.data(), host, host_size, target_size, false)) {
        Warn("Error translating user data");
        return false;
    }
    if (!SockEmuWriteTarget(info, address, scratch.data(), target_size)) {
        Warn("Error copying out user data\n     (invalid return pointer(s) passed in by user?");
        return false;
    }
    return true;
}

}  // namespace

// ---- Memory ----

bool SockEmuReadTarget(SockCallInfo *info, uint64_t address, void *buffer, uint64_t length)
{
    // A zero length succeeds without looking at the address, so callers need no test of their own
    // for empty buffers.
    if (length == 0)
        return true;
    // A read routine set in the record replaces the memory unit altogether; there is no second try
    // through the other path.
    if (info->memory.read)
        return info->memory.read(info->thread, address, buffer, length);
    // The memory unit takes a 32-bit count. A longer request is refused, as the cast would
    // otherwise shorten it without notice.
    return length <= UINT32_MAX &&
           ReadBlockAt64(info->thread, kSpaceData, address, (uint32_t)length, 1, buffer) == 1;
}

bool SockEmuWriteTarget(SockCallInfo *info, uint64_t address, const void *buffer,
                        uint64_t length)
{
    if (length == 0)
        return true;
    if (info->memory.write)
        return info->memory.write(info->thread, address, buffer, length);
    return length <= UINT32_MAX &&
           WriteBlockAt64(info->thread, kSpaceData, address, (uint32_t)length, 1, buffer) == 1;
}

// ---- Records ----

SockCallInfo *NewSockCallInfo(void)
{
    SockCallInfo *info = new (std::nothrow) SockCallInfo();
    if (!info)
        return nullptr;
    // These pointers refer to the record itself, so it must stay at its address: a copy would
    // still point into the original.
    info->params.info = info;
    info->params.code = &info->block[0];
    info->params.args = info->args;
    info->params.result = &info->block[13];
    info->params.error = &info->block[14];
    return info;
}

void FreeSockCallInfo(SockCallInfo *info)
{
    // The host buffers in info->area go with the record, so pointers kept from info->args are
    // invalid afterwards. Null is accepted.
    delete info;
}

// ---- Addresses ----

void SockAddrToHost(const uint8_t *target, uint8_t *host, uint64_t length)
{
    // One byte cannot hold a family field, so it is merely cleared; length 0 touches nothing.
    if (length < 2) {
        if (length)
            host[0] = 0;
        return;
    }
    // The target keeps a length byte and then a one-byte family, the host a 16-bit family in its
    // own order. Target bytes 10 02 become 02 00 on a little-endian host; everything from offset 2
    // on is copied unchanged.
    const uint16_t family = target[1];
    std::memcpy(host, &family, 2);
    std::memmove(host + 2, target + 2, length - 2);
}

void SockAddrToTarget(const uint8_t *host, uint8_t *target, uint64_t length)
{
    if (length < 2) {
        if (length)
            target[0] = 16;
        return;
    }
    uint16_t family;
    std::memcpy(&family, host, 2);
    std::memmove(target + 2, host + 2, length - 2);
    // The length byte is 16 whatever the buffer's size, and the host family is cut to its low
    // byte.
    target[0] = 16;
    target[1] = (uint8_t)family;
}

// ---- Set-up ----

int32_t ParseSocketParameters(SockCallInfo *info, uint32_t code, const uint64_t *args,
                              uint32_t *types, uint64_t *host_size, uint64_t *target_size,
                              uint32_t *copy_in, uint32_t *copy_out)
{
    // Everything is reset first, so arguments that the table does not name come out as plain and
    // with no copying.
    for (uint32_t i = 0; i < kMaxArgs; ++i) {
        types[i] = SOCKARG_PLAIN;
        host_size[i] = target_size[i] = 0;
        copy_in[i] = copy_out[i] = 0;
    }
    const CallArgs *call = FindCall(code);
    if (!call)
        return 1;
    for (const TypedArg &a : call->args) {
        if (a.index == 0)
            break;
        types[a.index - 1] = a.type;
        copy_in[a.index - 1] = a.in;
        copy_out[a.index - 1] = a.out;
    }
    for (uint32_t i = 0; i < kMaxArgs; ++i) {
        // A null pointer keeps both sizes at 0, which makes GetCallData pass a null pointer on to
        // the host.
        if (types[i] == SOCKARG_PLAIN || args[i] == 0)
            continue;
        switch (types[i]) {
        case SOCKARG_INT:
            host_size[i] = target_size[i] = 4;
            break;
        case SOCKARG_FDSET:
            host_size[i] = target_size[i] = 32;
            break;
        case SOCKARG_TIMEVAL:
            host_size[i] = 8;
            target_size[i] = 2 * info->word_size;
            break;
        case SOCKARG_LOCAL_ADDRESS:
        case SOCKARG_PEER_ADDRESS:
        case SOCKARG_DATA:
        case SOCKARG_OPTION: {
            uint64_t length;
            if (!LengthFromNext(info, args, types, i, &length))
                return 0;
            host_size[i] = target_size[i] = length;
            break;
        }
        case SOCKARG_IOCTL:
            if (!IoctlSize(info, (uint32_t)args[1], args[i], &host_size[i], &target_size[i]))
                return 0;
            break;
        case SOCKARG_MESSAGE:
            if (!MessageSize(info, args[i], &host_size[i]))
                return 0;
            // This covers only the record itself; the name, control data and pieces are read and
            // written through addresses inside it.
            target_size[i] = 14 * info->word_size;
            break;
        default:
            return 0;
        }
    }
    return 1;
}

int32_t GetCallData(SockCallInfo *info, uint64_t block_address)
{
    if (!info) {
        Error("no parameter structure passed into GetCallData");
        errno = EINVAL;
        return 0;
    }
    // Block layout: word 0 is the call code, 1 to 6 the arguments, 7 to 12 the addresses for
    // returned data, 13 the result, 14 the error and 15 the address to which the finished block is
    // written.
    if (!ReadWords(info, block_address, info->block, 16)) {
        Warn("Couldn't retrieve user parameters\n     (invalid pointer(s) passed in by user?)");
        errno = EFAULT;
        return 0;
    }
    const uint32_t code = (uint32_t)info->block[0];
    if (SockArgCount(code) > (int32_t)kMaxArgs) {
        Warn("User specified too many arguments");
        errno = EINVAL;
        return 0;
    }
    const uint64_t *words = info->block + 1;
    if (!ParseSocketParameters(info, code, words, info->types, info->host_size,
                               info->target_size, info->copy_in, info->copy_out)) {
        Warn("problem parsing socket parameters\n     (bad parameter(s) passed in by user?)");
        errno = EINVAL;
        return 0;
    }
    // The lengths come from the target: together they may not make the
    // simulator hold more than the limit.
    uint64_t total = 0;
    uint64_t offset[kMaxArgs];
    for (uint32_t i = 0; i < kMaxArgs; ++i) {
        // Each size is checked before it is rounded and added, so neither step can overflow.
        // Leaving the loop early leaves later offsets unset, which is harmless because the
        // function returns below.
        if (info->host_size[i] > kSockEmuMaxArgBytes)
            total = kSockEmuMaxArgBytes + 1;
        if (total > kSockEmuMaxArgBytes)
            break;
        offset[i] = total;
        // Rounding up to 8 keeps each buffer aligned for the records built in it: a size of 334
        // takes 336 bytes.
        total += (info->host_size[i] + 7) & ~(uint64_t)7;
    }
    if (total > kSockEmuMaxArgBytes) {
        Error("allocating memory for request");
        errno = ENOMEM;
        return 0;
    }
    try {
        // Clearing matters for output-only arguments: bytes that the call does not fill reach the
        // target as zeros, not as stale simulator memory.
        info->area.assign(total / 8, 0);
    } catch (const std::bad_alloc &) {
        Error("allocating memory for request");
        errno = ENOMEM;
        return 0;
    }
    uint8_t *base = reinterpret_cast<uint8_t *>(info->area.data());
    for (uint32_t i = 0; i < kMaxArgs; ++i) {
        if (info->types[i] == SOCKARG_PLAIN) {
            info->args[i] = words[i];
            continue;
        }
        // A buffer the target gave no bytes for is no buffer: the host never
        // sees a target address as a pointer.
        if (info->target_size[i] == 0) {
            info->args[i] = 0;
            continue;
        }
        uint8_t *host = base + offset[i];
        info->args[i] = (uint64_t)(uintptr_t)host;
        if (info->copy_in[i] && !CopyInArgument(info, host, words[i], info->host_size[i],
                                                info->target_size[i], info->types[i])) {
            Warn("couldn't retrieve user data");
            errno = EFAULT;
            return 0;
        }
    }
    info->progress = 0;
    return 1;
}

// ---- Write-back ----

void ParseSocketResults(int64_t result, uint32_t code, uint64_t *copy_out_words,
                        const uint32_t *types, uint64_t *target_size, const uint32_t *copy_out)
{
    // Only the low 32 bits are compared, so 0xFFFFFFFF held in a wider word also counts as
    // failure. Setting the sizes to 0 makes CopyReturnData skip every argument; a failed
    // SOCKEMU_SELECT still returns its sets.
    if ((int32_t)result == -1 && code != SOCKEMU_SELECT) {
        for (uint32_t i = 0; i < kMaxArgs; ++i) {
            if (types[i] != SOCKARG_PLAIN && target_size[i] != 0)
                copy_out_words[i] = 0;
            target_size[i] = 0;
        }
        return;
    }
    // The return address of an argument that is not copied out is zeroed, and the target finds
    // that zero in the block written back.
    for (uint32_t i = 0; i < kMaxArgs; ++i)
        if (!copy_out[i])
            copy_out_words[i] = 0;
    switch (code) {
    case SOCKEMU_WRITE:
    case SOCKEMU_READ:
    case SOCKEMU_SENDTO:
    case SOCKEMU_RECVFROM:
    case SOCKEMU_TFTPRECV: {
        // Only the bytes the call moved reach the target.
        const uint64_t moved = result < 0 ? 0 : (uint64_t)result;
        // Index 1 is the data argument in all five calls. A result of 40 for a 100-byte buffer
        // cuts the copy to 40, and a result of 0 skips it.
        if (moved < target_size[1])
            target_size[1] = moved;
        break;
    }
    default:
        break;
    }
}

int32_t CopyReturnData(SockCallInfo *info)
{
    if (!info) {
        Error("no parameter structure passed into CopyReturnData");
        return 0;
    }
    // Work is done on copies, so info keeps the raw error and the full sizes and the conversion
    // below always starts from unconverted values.
    uint64_t block[16];
    std::memcpy(block, info->block, sizeof block);
    const uint32_t code = (uint32_t)block[0];
    uint64_t target_size[kMaxArgs];
    std::memcpy(target_size, info->target_size, sizeof target_size);
    ParseSocketResults((int64_t)block[13], code, block + 7, info->types, target_size,
                       info->copy_out);
    for (uint32_t i = 0; i < kMaxArgs; ++i) {
        if (!info->copy_out[i] || target_size[i] == 0 || info->args[i] == 0 ||
            info->types[i] == SOCKARG_PLAIN)
            continue;
        if (!CopyOutArgument(info, HostPointer(info->args[i]), block[7 + i], info->host_size[i],
                             target_size[i], info->types[i])) {
            Warn("couldn't return user parameters");
            return 0;
        }
    }
    // The result and error are adjusted only after the data is copied, since ParseSocketResults
    // must see the original -1 even where AdjustErrnoForCall turns it into 0.
    int64_t result = (int64_t)block[13];
    int32_t error = WsaErrorToErrno((int32_t)block[14]);
    AdjustErrnoForCall(&result, &error, code);
    block[13] = (uint64_t)result;
    block[14] = (uint64_t)(int64_t)error;
    // The block goes back last, so it is not written when returning an argument has failed.
    if (!WriteWords(info, block[15], block, 16)) {
        Warn("couldn't return user parameters");
        return 0;
    }
    return 1;
}

// ---- Errors ----

int32_t WsaErrorToErrno(int32_t error)
{
    // Listed values come first; the rest of 10036 to 10065 lose 10000, so 10061 becomes 61, and
    // anything else is returned unchanged. It must be applied just once: 36 gives 11, and a second
    // pass would turn that into 35.
    switch (error) {
    case 10004: return 4;
    case 10009: return 9;
    case 10013: return 13;
    case 10014: return 14;
    case 10022: return 22;
    case 10024: return 24;
    case 10035: return 135;
    case 11: return 35;
    case 36: return 11;
    case 38: return 63;
    case 39: return 77;
    case 40: return 78;
    case 41: return 66;
    case 42: return 85;
    default:
        if (error >= 10036 && error <= 10065)
            return error - 10000;
        return error;
    }
}

void AdjustErrnoForCall(int64_t *result, int32_t *error, uint32_t code)
{
    // The codes tested below are those that WsaErrorToErrno returns, so it must run first: 10035
    // becomes 135, and then 36 for SOCKEMU_CONNECT alone.
    const bool send = code == SOCKEMU_WRITE || code == SOCKEMU_SENDTO;
    if (*error == 135 && code == SOCKEMU_CONNECT)
        *error = 36;
    else if (*error == 53 && send)
        *error = 32;
    else if (*error == 58 && (send || code == SOCKEMU_SENDMSG))
        *error = 32;
    else if (*error == 58 &&
             (code == SOCKEMU_READ || code == SOCKEMU_RECVFROM || code == SOCKEMU_RECVMSG)) {
        *result = 0;
        *error = 0;
    }
}
