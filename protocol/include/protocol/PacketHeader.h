#pragma once

#include <cstddef>
#include <cstdint>

namespace protocol {

constexpr std::size_t kPacketHeaderSize = 20;  // bytes before every body
constexpr std::uint8_t kPacketMark = 0xFF;     // first byte of every valid packet

// The fields of the 20-byte packet header; every other byte of it is reserved and zero.
// Layout (little-endian): 0 mark, 4-7 session_id, 12 channel, 14-15 message_id, 16-19 body_length.
struct PacketHeader {
    std::uint8_t mark = kPacketMark;
    std::uint32_t session_id = 0;
    std::uint8_t channel = 0;
    std::uint16_t message_id = 0;
    std::uint32_t body_length = 0;  // bytes of body after the header
};

// Decodes the header in the 20 bytes at `bytes` (caller guarantees 20 readable bytes).
PacketHeader read_header(const std::uint8_t* bytes);

// Encodes `header` into the 20 bytes at `out`: all cleared first, so reserved bytes are zero.
void write_header(const PacketHeader& header, std::uint8_t* out);

// Reads only body_length (bytes 16-19) of the header at `bytes`; the framing's hot path.
inline std::uint32_t read_body_length(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[16]) | static_cast<std::uint32_t>(bytes[17]) << 8 |
           static_cast<std::uint32_t>(bytes[18]) << 16 |
           static_cast<std::uint32_t>(bytes[19]) << 24;
}

}  // namespace protocol
