/*
 * Puts a header and a body into one newly allocated buffer. The overload that takes a message id
 * fills in a header and hands over to the general one, which returns an empty Packet if the body
 * is too large or memory runs out.
 */
#include "protocol/Packet.h"

#include <cstring>
#include <limits>
#include <new>

namespace protocol {

Packet build_packet(const PacketHeader& header, const std::uint8_t* body, std::size_t body_size) {
    Packet packet;
    // Keeps header plus body within 32 bits; subtracting on this side avoids an overflow in the
    // sum.
    if (body_size > std::numeric_limits<std::uint32_t>::max() - kPacketHeaderSize) return packet;
    const std::size_t length = kPacketHeaderSize + body_size;
    packet.bytes.reset(new (std::nothrow) std::uint8_t[length]);
    if (!packet.bytes) return packet;
    PacketHeader h = header;
    // The caller's body_length is ignored in favour of the real size.
    h.body_length = static_cast<std::uint32_t>(body_size);
    write_header(h, packet.bytes.get());
    if (body_size > 0) std::memcpy(packet.bytes.get() + kPacketHeaderSize, body, body_size);
    packet.length = length;
    return packet;
}

Packet build_packet(std::uint16_t message_id, std::uint32_t session_id, std::string_view body) {
    PacketHeader header;
    header.mark = kPacketMark;
    header.session_id = session_id;
    header.message_id = message_id;
    return build_packet(header, reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
}

}  // namespace protocol
