// One message of the transport: the packet and its wire layout.
//
// On the wire a packet is a header of little-endian u32 words followed by a
// payload; packets follow one another on the byte stream, each occupying
// header length + payload length bytes rounded up to 4. Header words:
//   0 header length (44 here; 32..128 and divisible by 4 accepted)
//   1 payload length (signed; negative is invalid)
//   2 sender RN        3 receiver RN
//   4 sequence (stamped when queued; never 0)
//   5 answered sequence (0 except in a reply)
//   6 class            7 message number (-1 and -1 in a reply)
//   8 flags            9 call chain (origin << 16 | call number)
//  10 depth
// A shorter header supplies only its first words (the rest read as 0); the
// words of a longer one past word 10 are ignored.
//
// An STPPacket is an STPBuffer (stp/stp_buffer.h) holding the wire image;
// the header words are kept apart in `header` and written into the buffer
// when the packet is queued. Whoever holds the pointer owns the packet.
// A received packet names the notices of the connection it came on
// (source), so that what it causes is charged there whenever it is read.
#ifndef OSTRIX_STP_STP_PACKET_H
#define OSTRIX_STP_STP_PACKET_H

#include <cstdint>

#include "stp/stp_buffer.h"

enum STPHeaderWord : int32_t {
    STP_HDR_LENGTH = 0,
    STP_HDR_PAYLOAD = 1,
    STP_HDR_SENDER = 2,
    STP_HDR_RECEIVER = 3,
    STP_HDR_SEQUENCE = 4,
    STP_HDR_ANSWERED = 5,
    STP_HDR_CLASS = 6,
    STP_HDR_MESSAGE = 7,
    STP_HDR_FLAGS = 8,
    STP_HDR_CALLCHAIN = 9,
    STP_HDR_DEPTH = 10,
    STP_HDR_WORDS = 11,
};

// The header this program writes, and the bounds a receiver accepts.
constexpr int32_t STP_HEADER_BYTES = 44;
constexpr int32_t STP_MIN_HEADER_BYTES = 32;
constexpr int32_t STP_MAX_HEADER_BYTES = 128;

// Packet classes (header word 6).
enum : int32_t {
    STP_CLASS_DROP = 4,
    STP_CLASS_SYNC = 5,
    STP_CLASS_CHANNEL = 6,
    STP_CLASS_CONTROL = 12,
    STP_CLASS_COMMAND = 13,
    STP_CLASS_TEXT = 14,
    STP_CLASS_BINARY = 15,
    STP_CLASS_REPLY = -1,
};

// Flag bits (header word 8).
enum : uint32_t {
    STP_FLAG_REPLY_WANTED = 0x1,
    STP_FLAG_ONE_WAY = 0x2,
    STP_FLAG_NESTED_ONLY = 0x4,
    STP_FLAG_ANY_TIME = 0x10,
    STP_FLAG_EXCLUSIVE_WAIT = 0x40,
    STP_FLAG_LAYOUT64 = 0x200,
};

class STPPacket : public STPBuffer {
public:
    uint32_t header[STP_HDR_WORDS];
    // The receiving virtual connection postponed its delivery.
    uint8_t delayed;
    // Reader state of a received packet: the current field scope (tagged
    // fields) and the next text item.
    uint32_t fieldScopeStart;
    uint32_t fieldScopeEnd;
    char *textNext;
    // The notices (STPPeerNotices::id) of the connection whose peer sent
    // it, where the warnings it causes go; 0 for a packet made here.
    uint64_t source;

    // An outgoing packet: 108 bytes of storage, the first 44 set aside for
    // the header, the sequence still unset; layout64 from flag 0x200.
    STPPacket(int32_t senderRN, int32_t receiverRN, int32_t cls, int32_t messageNumber,
              uint32_t answeredSequence, uint32_t flags, uint32_t callChain, uint32_t depth);
    // A received packet: a copy of headerLength + payloadLength bytes. The
    // words of the header are read in the standard layout (headerLength / 4
    // of them, at most 11); layout64 then follows the flags word, and the
    // cursor and both reader positions stand at the payload. Negative
    // lengths count as 0; the transport has checked them already.
    STPPacket(const void *bytes, int32_t headerLength, int32_t payloadLength);
    ~STPPacket() = default;

    // Stamps the sequence, appends the trailing zero word (aligned) and
    // writes the 44-byte header into the buffer.
    void finishForSend(uint32_t sequence);
    // The header into the buffer, without sequence and trailing word.
    void writeHeader();
    // The wire image and its two lengths (header words 0 and 1).
    const uint8_t *wireBytes(int32_t *headerLength, int32_t *payloadLength) const;

    int32_t headerLength() const { return static_cast<int32_t>(header[STP_HDR_LENGTH]); }
    int32_t payloadLength() const { return static_cast<int32_t>(header[STP_HDR_PAYLOAD]); }
    int32_t senderRN() const { return static_cast<int32_t>(header[STP_HDR_SENDER]); }
    int32_t receiverRN() const { return static_cast<int32_t>(header[STP_HDR_RECEIVER]); }
    uint32_t sequence() const { return header[STP_HDR_SEQUENCE]; }
    uint32_t answeredSequence() const { return header[STP_HDR_ANSWERED]; }
    int32_t packetClass() const { return static_cast<int32_t>(header[STP_HDR_CLASS]); }
    int32_t messageNumber() const { return static_cast<int32_t>(header[STP_HDR_MESSAGE]); }
    uint32_t flags() const { return header[STP_HDR_FLAGS]; }
    uint32_t callChain() const { return header[STP_HDR_CALLCHAIN]; }
    uint32_t depth() const { return header[STP_HDR_DEPTH]; }
};

#endif  // OSTRIX_STP_STP_PACKET_H
