#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "protocol/PacketSink.h"

namespace protocol {

// Routes one whole packet (20 + body_length bytes at `packet`) by its header: a wrong mark, an
// unknown id and a LOGIN_RSP with a body of 200 bytes or more are dropped; LOGIN_RSP goes to
// sink.OnLoginAnswer, MONITOR_RSP / MONITOR_CLAIM_DATA / MONITOR_CLAIM_RSP to sink.OnPacket.
void route_packet(const std::uint8_t* packet, std::size_t length, PacketSink& sink);

// Cuts the byte stream of one connection into packets and routes each to its sink, in stream
// order, synchronously. One per connection; used only by the thread that polls that connection.
// It never loses stream bytes: a chunk larger than the free space is taken in pieces. Whole
// packets are routed in place (from the chunk or the buffer), only an unfinished tail is copied.
class PacketAssembler {
public:
    static constexpr std::size_t kCapacity = 256000;  // largest packet, header included (bytes)
    static constexpr std::size_t kMaxLoginAnswerBody = 199;  // larger LOGIN_RSP bodies are dropped

    // `sink` must outlive the assembler. Allocates the accumulation buffer once (may throw
    // std::bad_alloc, like any constructor).
    explicit PacketAssembler(PacketSink& sink);
    PacketAssembler(const PacketAssembler&) = delete;
    PacketAssembler& operator=(const PacketAssembler&) = delete;

    // Takes one received chunk of `length` bytes (not kept after the call). A null pointer or a
    // length <= 0 is ignored, as is everything after the stream was reported broken.
    void on_bytes(const std::uint8_t* data, std::ptrdiff_t length);

    // Forgets held bytes and the broken state; call when the connection is opened again.
    void reset();

    // Bytes held that do not yet form a whole packet.
    std::size_t fill_count() const { return m_fill; }

    // True after OnStreamBroken was reported, until reset().
    bool broken() const { return m_broken; }

private:
    // Routes the whole packets at the front of [data, data + length); returns the bytes they
    // took. Stops at an unfinished packet, or marks the stream broken.
    std::size_t cut(const std::uint8_t* data, std::size_t length);
    void mark_broken();

    PacketSink& m_sink;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_fill = 0;
    bool m_broken = false;
    std::uint32_t m_generation = 0;  // bumped by reset(), so a reset from a sink ends the chunk
};

}  // namespace protocol
