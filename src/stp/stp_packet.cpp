/*
 * Keeps the header words in `header` and the payload in the inherited buffer until a packet is
 * sent. The sending constructor leaves room for the header and lets the payload be appended behind
 * it; finishForSend and writeHeader later fill that room, which has to happen before the image
 * from wireBytes is used. The receiving constructor goes the other way, decoding the words from
 * the copied bytes and leaving the reader at the payload.
 */
#include "stp/stp_packet.h"

#include <cstring>

namespace {

constexpr int32_t kInitialPacketBytes = 108;

}  // namespace

STPPacket::STPPacket(int32_t senderRN, int32_t receiverRN, int32_t cls, int32_t messageNumber,
                     uint32_t answeredSequence, uint32_t flags, uint32_t callChain,
                     uint32_t depth)
    : STPBuffer(kInitialPacketBytes), header{}, delayed(0), fieldScopeStart(0),
      fieldScopeEnd(0), textNext(nullptr), source(0)
{
    header[STP_HDR_LENGTH] = STP_HEADER_BYTES;
    header[STP_HDR_PAYLOAD] = 0;
    header[STP_HDR_SENDER] = static_cast<uint32_t>(senderRN);
    header[STP_HDR_RECEIVER] = static_cast<uint32_t>(receiverRN);
    header[STP_HDR_SEQUENCE] = 0;
    header[STP_HDR_ANSWERED] = answeredSequence;
    header[STP_HDR_CLASS] = static_cast<uint32_t>(cls);
    header[STP_HDR_MESSAGE] = static_cast<uint32_t>(messageNumber);
    header[STP_HDR_FLAGS] = flags;
    header[STP_HDR_CALLCHAIN] = callChain;
    header[STP_HDR_DEPTH] = depth;
    setWriteOffset(STP_HEADER_BYTES);
    // Bit 9 is STP_FLAG_LAYOUT64: flags 0x201 give 1, flags 0x41 give 0.
    layout64 = (flags >> 9) & 1;
}

// The base is built before the body runs, so negative lengths must be clamped here as well as
// below.
STPPacket::STPPacket(const void *bytes, int32_t headerLength, int32_t payloadLength)
    : STPBuffer(bytes,
                static_cast<int32_t>((headerLength > 0 ? headerLength : 0) +
                                     static_cast<int64_t>(payloadLength > 0 ? payloadLength : 0))),
      header{}, delayed(0), fieldScopeStart(0), fieldScopeEnd(0), textNext(nullptr), source(0)
{
    if (headerLength < 0)
        headerLength = 0;
    if (payloadLength < 0)
        payloadLength = 0;
    // Whole words only, and no more than `header` can hold: 32 bytes give 8 words, so flags, call
    // chain and depth stay 0, while 44 and 128 bytes both give 11.
    int32_t words = headerLength <= STP_HEADER_BYTES ? headerLength / 4 : STP_HDR_WORDS;
    layout64 = 0;
    for (int32_t i = 0; i < words; ++i)
        header[i] = stpFromLittleEndian32(getU32());
    // The lengths this packet was cut with are the ones it holds.
    header[STP_HDR_LENGTH] = static_cast<uint32_t>(headerLength);
    header[STP_HDR_PAYLOAD] = static_cast<uint32_t>(payloadLength);
    layout64 = (header[STP_HDR_FLAGS] >> 9) & 1;
    // Skips whatever a longer header holds past the words just read.
    setReadOffset(headerLength);
    fieldScopeStart = static_cast<uint32_t>(headerLength);
    fieldScopeEnd = static_cast<uint32_t>(headerLength + payloadLength);
    textNext = reinterpret_cast<char *>(readPos);
}

void STPPacket::finishForSend(uint32_t sequence)
{
    header[STP_HDR_SEQUENCE] = sequence;
    // Must come before writeHeader, which takes the payload length from the write offset and so
    // counts this word.
    putU32(0);
    writeHeader();
}

void STPPacket::writeHeader()
{
    header[STP_HDR_LENGTH] = STP_HEADER_BYTES;
    // A write offset of 60 gives a payload length of 16.
    header[STP_HDR_PAYLOAD] = static_cast<uint32_t>(writeOffset() - STP_HEADER_BYTES);
    layout64 = 0;
    int32_t offset = 0;
    putBlockAt(offset, header, STP_HDR_WORDS, 4);
    layout64 = (header[STP_HDR_FLAGS] >> 9) & 1;
}

const uint8_t *STPPacket::wireBytes(int32_t *headerLength, int32_t *payloadLength) const
{
    if (headerLength)
        *headerLength = static_cast<int32_t>(header[STP_HDR_LENGTH]);
    if (payloadLength)
        *payloadLength = static_cast<int32_t>(header[STP_HDR_PAYLOAD]);
    // Points into the packet's own buffer, so it is of use only while the packet lives.
    return start;
}
