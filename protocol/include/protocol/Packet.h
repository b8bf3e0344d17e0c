#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "protocol/PacketHeader.h"

namespace protocol {

// One outgoing packet: header and body in one block. The block is handed to a send queue
// uncopied, so it must stay put until the transport reports it sent; moving the Packet keeps it.
struct Packet {
    std::unique_ptr<std::uint8_t[]> bytes;  // owned block of `length` bytes, or null on failure
    std::size_t length = 0;                 // 20 + body length

    explicit operator bool() const { return bytes != nullptr; }
    const std::uint8_t* data() const { return bytes.get(); }
};

// Builds a client packet: header cleared, mark 0xFF, `session_id`, `message_id`, body_length =
// body size, then the body bytes. Empty Packet when the block cannot be allocated.
Packet build_packet(std::uint16_t message_id, std::uint32_t session_id, std::string_view body);

// Builds a packet from a full header (channel included, as a device writes it); body_length is
// taken from `body_size`. Empty Packet when the block cannot be allocated or the size overflows.
Packet build_packet(const PacketHeader& header, const std::uint8_t* body, std::size_t body_size);

}  // namespace protocol
