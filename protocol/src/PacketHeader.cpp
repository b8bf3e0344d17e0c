/*
 * Converts a packet header between its wire form and the struct, with both directions sharing the
 * same fixed offsets. Integers are assembled byte by byte, low byte first, so host byte order and
 * alignment do not matter. Neither direction checks a length, so the caller must supply a whole
 * header's worth of bytes.
 */
#include "protocol/PacketHeader.h"

#include <cstring>

namespace protocol {

namespace {

std::uint32_t read_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void write_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

PacketHeader read_header(const std::uint8_t* bytes) {
    PacketHeader h;
    h.mark = bytes[0];
    h.session_id = read_u32(bytes + 4);
    h.channel = bytes[12];
    h.message_id = static_cast<std::uint16_t>(bytes[14] | bytes[15] << 8);
    h.body_length = read_u32(bytes + 16);
    return h;
}

void write_header(const PacketHeader& header, std::uint8_t* out) {
    // Offsets 1-3, 8-11 and 13 carry no field, so clearing first makes them zero.
    std::memset(out, 0, kPacketHeaderSize);
    out[0] = header.mark;
    write_u32(out + 4, header.session_id);
    out[12] = header.channel;
    out[14] = static_cast<std::uint8_t>(header.message_id);
    out[15] = static_cast<std::uint8_t>(header.message_id >> 8);
    write_u32(out + 16, header.body_length);
}

}  // namespace protocol
