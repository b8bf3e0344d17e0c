/*
 * Packs and unpacks the 20-byte packet header one byte at a time, so neither the host's byte order
 * nor the buffer's alignment matters. Reading checks nothing and leaves it to the caller to judge
 * the mark, the length and the reserved bytes.
 */
#include "tools/lvsim/WireHeader.h"

#include <cstring>

namespace lvsim {
namespace {

uint32_t Le32(const uint8_t* p) {
    // The bytes E8 03 00 00 give 0x3E8, which is 1000. Widening first keeps a high top byte out of
    // an int's sign bit.
    return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

WireHeader ReadHeader(const uint8_t* p) {
    WireHeader h;
    h.mark = p[0];
    h.sessionId = Le32(p + 4);
    h.channel = p[12];
    h.messageId = static_cast<uint16_t>(p[14] | p[15] << 8);
    h.bodyLength = Le32(p + 16);
    h.reservedSet = (p[1] | p[2] | p[3] | p[8] | p[9] | p[10] | p[11] | p[13]) != 0;
    return h;
}

void WriteHeader(uint8_t* p, uint16_t messageId, uint32_t sessionId, uint8_t channel,
                 uint32_t bodyLength) {
    std::memset(p, 0, kHeaderSize);
    p[0] = kMark;
    PutLe32(p + 4, sessionId);
    p[12] = channel;
    p[14] = static_cast<uint8_t>(messageId);
    p[15] = static_cast<uint8_t>(messageId >> 8);
    PutLe32(p + 16, bodyLength);
}

void AppendPacket(std::vector<uint8_t>& out, uint16_t messageId, uint32_t sessionId,
                  uint8_t channel, const uint8_t* body, size_t bodyLength) {
    const size_t at = out.size();
    // May move the buffer, so data() is taken afterwards.
    out.resize(at + kHeaderSize);
    WriteHeader(out.data() + at, messageId, sessionId, channel, static_cast<uint32_t>(bodyLength));
    if (bodyLength > 0) out.insert(out.end(), body, body + bodyLength);
}

}  // namespace lvsim
