/*
 * Cuts a byte stream, arriving in chunks of arbitrary size, into packets and hands them to a sink
 * by message id. Whole packets are routed straight from the chunk, and an unfinished one waits in
 * m_buffer for the next call. A declared size above kCapacity marks the stream broken, and input
 * is then ignored until reset(). The sink may call reset() from a callback; m_generation lets the
 * running loops notice that and stop.
 */
#include "protocol/PacketAssembler.h"

#include <algorithm>
#include <cstring>

#include "protocol/MessageId.h"
#include "protocol/PacketHeader.h"

namespace protocol {

// Other message ids, a wrong mark byte and oversized login answers are dropped silently. The sink
// gets a pointer into the chunk or m_buffer, not a copy.
void route_packet(const std::uint8_t* packet, std::size_t length, PacketSink& sink) {
    if (packet == nullptr || length < kPacketHeaderSize) return;
    if (packet[0] != kPacketMark) return;
    const PacketHeader header = read_header(packet);
    switch (header.message_id) {
        case LOGIN_RSP:
            if (header.body_length <= PacketAssembler::kMaxLoginAnswerBody) {
                sink.OnLoginAnswer(packet, length);
            }
            break;
        case MONITOR_RSP:
        case MONITOR_CLAIM_DATA:
        case MONITOR_CLAIM_RSP:
            sink.OnPacket(packet, length);
            break;
        default:
            break;
    }
}

PacketAssembler::PacketAssembler(PacketSink& sink)
    : m_sink(sink), m_buffer(new std::uint8_t[kCapacity]()) {}

void PacketAssembler::reset() {
    m_fill = 0;
    m_broken = false;
    ++m_generation;
}

// State is settled before the callback, so a reset() made inside OnStreamBroken is not overwritten
// afterwards.
void PacketAssembler::mark_broken() {
    m_broken = true;
    m_fill = 0;
    m_sink.OnStreamBroken();
}

// Returns how many bytes were used up; the caller keeps the rest. With packets of 50 and 70 bytes
// in a 100-byte chunk, it routes the first and returns 50.
std::size_t PacketAssembler::cut(const std::uint8_t* data, std::size_t length) {
    const std::uint32_t generation = m_generation;
    std::size_t pos = 0;
    while (length - pos >= kPacketHeaderSize) {
        // 64-bit sum: a body_length near 4 GiB must not wrap into a small packet.
        const std::uint64_t total = kPacketHeaderSize + std::uint64_t{read_body_length(data + pos)};
        if (total > kCapacity) {
            mark_broken();
            return pos;
        }
        if (length - pos < total) break;
        route_packet(data + pos, static_cast<std::size_t>(total), m_sink);
        if (generation != m_generation) return length;  // the sink reset us: drop the rest
        pos += static_cast<std::size_t>(total);
    }
    return pos;
}

void PacketAssembler::on_bytes(const std::uint8_t* data, std::ptrdiff_t length) {
    if (data == nullptr || length <= 0 || m_broken) return;
    const std::uint32_t generation = m_generation;
    std::size_t left = static_cast<std::size_t>(length);
    while (left > 0 && !m_broken && generation == m_generation) {
        if (m_fill == 0) {
            // Nothing held: route whole packets straight from the chunk and keep only the tail,
            // which is shorter than its packet and so always fits.
            const std::size_t used = cut(data, left);
            // Both checks are needed: a sink that resets inside OnStreamBroken leaves m_broken
            // false, and only the generation shows it.
            if (m_broken || generation != m_generation) return;
            data += used;
            left -= used;
            std::memcpy(m_buffer.get(), data, left);
            m_fill = left;
            return;
        }
        // Complete the held header first, then the held packet, taking only what it needs.
        if (m_fill < kPacketHeaderSize) {
            const std::size_t take = std::min(kPacketHeaderSize - m_fill, left);
            std::memcpy(m_buffer.get() + m_fill, data, take);
            m_fill += take;
            data += take;
            left -= take;
            if (m_fill < kPacketHeaderSize) return;
        }
        const std::uint64_t total =
            kPacketHeaderSize + std::uint64_t{read_body_length(m_buffer.get())};
        if (total > kCapacity) {
            mark_broken();
            return;
        }
        // m_fill cannot exceed total here, because just the header has been read or an earlier
        // call stopped short of total.
        const std::size_t take = std::min(static_cast<std::size_t>(total) - m_fill, left);
        std::memcpy(m_buffer.get() + m_fill, data, take);
        m_fill += take;
        data += take;
        left -= take;
        if (m_fill < total) return;
        // Cleared before routing, so a reset() in the sink is not undone and leftover bytes go
        // through cut() on the next pass.
        m_fill = 0;
        route_packet(m_buffer.get(), static_cast<std::size_t>(total), m_sink);
    }
}

}  // namespace protocol
