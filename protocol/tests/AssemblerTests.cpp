// Cutting a TCP byte stream into packets and routing them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/MessageId.h"
#include "protocol/Packet.h"
#include "protocol/PacketAssembler.h"

namespace protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What the sink saw of one packet. The body is a copy, so it can be compared after the callback
// has returned.
struct Routed {
    bool login;
    std::uint16_t id;
    std::uint8_t channel;
    Bytes body;
};

// Keeps packets in the order of delivery and remembers which callback received each, so tests can
// check both routing and sequence. Broken-stream reports are counted rather than flagged, because
// some tests require exactly one.
class RecordingSink : public PacketSink {
public:
    void OnLoginAnswer(const std::uint8_t* packet, std::size_t length) override {
        record(true, packet, length);
    }
    void OnPacket(const std::uint8_t* packet, std::size_t length) override {
        record(false, packet, length);
    }
    void OnStreamBroken() override { ++broken; }

    std::vector<Routed> routed;
    int broken = 0;

private:
    void record(bool login, const std::uint8_t* packet, std::size_t length) {
        const PacketHeader h = read_header(packet);
        // Checked for every delivery: the sink must get one whole packet, with no bytes of the
        // next one attached.
        EXPECT_EQ(length, kPacketHeaderSize + h.body_length);
        routed.push_back(
            {login, h.message_id, h.channel, Bytes(packet + kPacketHeaderSize, packet + length)});
    }
};

// Builds a whole packet whose body follows a pattern: byte i is seed + 7 * i, modulo 256. With
// seed 1 the body starts 1, 8, 15. Different seeds give different bodies, so a mixed-up, shifted
// or lost piece shows in the comparison.
Bytes packet_bytes(std::uint16_t id, std::size_t body_size, std::uint8_t channel = 0,
                   std::uint8_t mark = 0xFF, std::uint8_t seed = 1) {
    Bytes body(body_size);
    for (std::size_t i = 0; i < body_size; ++i) body[i] = static_cast<std::uint8_t>(seed + i * 7);
    PacketHeader h;
    h.mark = mark;
    h.channel = channel;
    h.message_id = id;
    const Packet p = build_packet(h, body.data(), body.size());
    return Bytes(p.data(), p.data() + p.length);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The header takes 20 bytes; the packet must be at least that long.
Bytes body_of(const Bytes& packet) { return Bytes(packet.begin() + 20, packet.end()); }

class Assembler : public testing::Test {
protected:
    void feed(const Bytes& bytes) { assembler.on_bytes(bytes.data(), bytes.size()); }
    // Cuts the stream into chunks of step bytes, the last one possibly shorter. A step of 0 would
    // never end.
    void feed_in_steps(const Bytes& bytes, std::size_t step) {
        for (std::size_t pos = 0; pos < bytes.size(); pos += step) {
            assembler.on_bytes(bytes.data() + pos, std::min(step, bytes.size() - pos));
        }
    }

    // Declared before the assembler, which is given a reference to it, so it is built first and
    // destroyed last.
    RecordingSink sink;
    PacketAssembler assembler{sink};
};

// One assembler serves all cases, so a packet that left bytes behind would also disturb the next
// case. The size limit concerns login answers alone: a body of 199 bytes is delivered and one of
// 200 is dropped, while live data of 8192 bytes passes.
TEST_F(Assembler, RoutingByIdMarkAndLoginSize) {
    const struct {
        const char* what;
        Bytes packet;
        bool routed;
        bool login;
    } cases[] = {
        {"login answer 199", packet_bytes(LOGIN_RSP, 199), true, true},
        {"login answer 0", packet_bytes(LOGIN_RSP, 0), true, true},
        {"login answer 200", packet_bytes(LOGIN_RSP, 200), false, false},
        {"monitor answer", packet_bytes(MONITOR_RSP, 30), true, false},
        {"live data", packet_bytes(MONITOR_CLAIM_DATA, 8192, 4), true, false},
        {"claim answer", packet_bytes(MONITOR_CLAIM_RSP, 12), true, false},
        {"empty live data", packet_bytes(MONITOR_CLAIM_DATA, 0), true, false},
        {"wrong mark", packet_bytes(MONITOR_RSP, 10, 0, 0xFE), false, false},
        {"request id", packet_bytes(LOGIN_REQ, 10), false, false},
        {"unknown id", packet_bytes(1234, 10), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sink.routed.clear();
        feed(c.packet);
        EXPECT_EQ(assembler.fill_count(), 0u) << "a whole packet is always consumed";
        ASSERT_EQ(sink.routed.size(), c.routed ? 1u : 0u);
        if (c.routed) {
            EXPECT_EQ(sink.routed[0].login, c.login);
            EXPECT_EQ(sink.routed[0].body, body_of(c.packet));
        }
    }
}

// Calls the router directly, without the assembler's buffering. 19 bytes are one short of a
// header, while 20 bytes with an empty body make a complete packet.
TEST(RoutePacket, RejectsTruncatedInput) {
    RecordingSink sink;
    const Bytes p = packet_bytes(MONITOR_RSP, 0);
    route_packet(nullptr, 20, sink);
    route_packet(p.data(), 19, sink);
    EXPECT_TRUE(sink.routed.empty());
    route_packet(p.data(), p.size(), sink);
    EXPECT_EQ(sink.routed.size(), 1u);
}

TEST_F(Assembler, ManyPacketsInOneChunkInOrderDroppedOnesStillConsumed) {
    const Bytes a = packet_bytes(MONITOR_CLAIM_DATA, 100, 4, 0xFF, 1);
    const Bytes skipped = packet_bytes(MONITOR_CLAIM_DATA, 50, 4, 0x00, 2);
    const Bytes b = packet_bytes(MONITOR_RSP, 0);
    const Bytes c = packet_bytes(MONITOR_CLAIM_DATA, 300, 5, 0xFF, 3);
    // The second packet has the wrong mark and must be stepped over by its length, or the packets
    // after it would be cut at the wrong place. The final 11 bytes are part of a header and stay
    // held.
    feed(concat({a, skipped, b, c, Bytes(a.begin(), a.begin() + 11)}));
    ASSERT_EQ(sink.routed.size(), 3u);
    EXPECT_EQ(sink.routed[0].body, body_of(a));
    EXPECT_EQ(sink.routed[1].id, MONITOR_RSP);
    EXPECT_TRUE(sink.routed[1].body.empty());
    EXPECT_EQ(sink.routed[2].body, body_of(c));
    EXPECT_EQ(sink.routed[2].channel, 5);
    EXPECT_EQ(assembler.fill_count(), 11u);
}

TEST_F(Assembler, AnySplitOfTheStreamGivesTheSamePackets) {
    const Bytes stream =
        concat({packet_bytes(MONITOR_CLAIM_DATA, 1000, 1, 0xFF, 1),
                packet_bytes(LOGIN_RSP, 40, 0, 0xFF, 2), packet_bytes(MONITOR_CLAIM_DATA, 0, 2),
                packet_bytes(MONITOR_CLAIM_RSP, 19, 0, 0xFF, 3),
                packet_bytes(MONITOR_CLAIM_DATA, 5000, 3, 0xFF, 4)});
    feed(stream);
    // The result of feeding everything at once is the reference for each split below.
    const std::vector<Routed> whole = sink.routed;
    ASSERT_EQ(whole.size(), 5u);
    // The steps sit around the boundaries: 19, 20 and 21 surround the header size, 39 is the full
    // size of the packet with a 19-byte body, and 1019 ends one byte before the first packet does.
    for (std::size_t step : {1, 2, 7, 19, 20, 21, 39, 1019, 4096}) {
        SCOPED_TRACE(step);
        sink.routed.clear();
        feed_in_steps(stream, step);
        ASSERT_EQ(sink.routed.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(sink.routed[i].body, whole[i].body);
            EXPECT_EQ(sink.routed[i].login, whole[i].login);
        }
        // An empty buffer is also what lets the next step size start cleanly on the same
        // assembler.
        EXPECT_EQ(assembler.fill_count(), 0u);
    }
}

// The packet has 45 bytes. The first cut at 13 falls inside the header, before the length is
// known, and the second at 30 falls inside the body, so both waiting states are covered.
TEST_F(Assembler, SplitHeaderIsHeldUntilCompleted) {
    const Bytes p = packet_bytes(MONITOR_RSP, 25);
    feed(Bytes(p.begin(), p.begin() + 13));
    EXPECT_EQ(assembler.fill_count(), 13u);
    EXPECT_TRUE(sink.routed.empty());
    feed(Bytes(p.begin() + 13, p.begin() + 30));
    EXPECT_EQ(assembler.fill_count(), 30u);
    EXPECT_TRUE(sink.routed.empty());
    feed(Bytes(p.begin() + 30, p.end()));
    ASSERT_EQ(sink.routed.size(), 1u);
    EXPECT_EQ(sink.routed[0].body, body_of(p));
}

TEST_F(Assembler, LargestPacketFitsExactly) {
    // With its 20-byte header this packet is exactly kCapacity bytes long, the largest size
    // accepted.
    const Bytes largest = packet_bytes(MONITOR_CLAIM_DATA, PacketAssembler::kCapacity - 20, 4);
    // Held in the buffer (after a one-byte start) and straight from the chunk.
    feed(Bytes(largest.begin(), largest.begin() + 1));
    feed(Bytes(largest.begin() + 1, largest.end()));
    feed(largest);
    ASSERT_EQ(sink.routed.size(), 2u);
    EXPECT_EQ(sink.routed[0].body, body_of(largest));
    EXPECT_EQ(sink.routed[1].body, body_of(largest));
    EXPECT_EQ(sink.broken, 0);
}

TEST_F(Assembler, ChunkLargerThanFreeSpaceIsTakenInPieces) {
    // 512000 bytes in one chunk, as one receive of the link's buffer can return, starting while
    // the buffer already holds an unfinished packet.
    const Bytes first = packet_bytes(MONITOR_CLAIM_DATA, 200000, 1, 0xFF, 1);
    std::vector<Bytes> packets;
    Bytes rest(first.begin() + 150000, first.end());
    // Packets are added until the rest exceeds one chunk. It starts with 50000 bytes, and eight
    // packets of 60020 to 60111 bytes bring it to 530524. The 512000-byte chunk therefore ends
    // inside the eighth packet, and 18524 bytes remain for the last feed.
    while (rest.size() < 512000) {
        packets.push_back(packet_bytes(MONITOR_CLAIM_DATA, 60000 + packets.size() * 13, 2, 0xFF,
                                       static_cast<std::uint8_t>(packets.size())));
        rest.insert(rest.end(), packets.back().begin(), packets.back().end());
    }
    const std::size_t chunk = 512000;
    feed(Bytes(first.begin(), first.begin() + 150000));
    feed(Bytes(rest.begin(), rest.begin() + chunk));
    feed(Bytes(rest.begin() + chunk, rest.end()));
    ASSERT_EQ(sink.routed.size(), packets.size() + 1);
    EXPECT_EQ(sink.routed[0].body, body_of(first));
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(sink.routed[i + 1].body, body_of(packets[i])) << i;
    }
    EXPECT_EQ(assembler.fill_count(), 0u);
    EXPECT_EQ(sink.broken, 0);
}

// The first length gives a total of kCapacity + 1, one byte too many. The last, 0xFFFFFFEC, plus
// 20 is exactly 2^32, which would wrap to 0 in 32-bit arithmetic and look small.
TEST_F(Assembler, OversizedHeaderBreaksTheStreamOnce) {
    for (std::uint32_t body_length :
         {static_cast<std::uint32_t>(PacketAssembler::kCapacity - 19), 0xFFFFFFFFu, 0xFFFFFFECu}) {
        SCOPED_TRACE(body_length);
        assembler.reset();
        sink.broken = 0;
        sink.routed.clear();
        Bytes bad = packet_bytes(MONITOR_CLAIM_DATA, 0);
        // The length is patched in by hand, low byte first, because packet_bytes writes one that
        // matches the body.
        bad[16] = static_cast<std::uint8_t>(body_length);
        bad[17] = static_cast<std::uint8_t>(body_length >> 8);
        bad[18] = static_cast<std::uint8_t>(body_length >> 16);
        bad[19] = static_cast<std::uint8_t>(body_length >> 24);
        feed(concat({packet_bytes(MONITOR_RSP, 4), bad}));
        // The good packet ahead of the bad header is still delivered.
        EXPECT_EQ(sink.routed.size(), 1u);
        EXPECT_EQ(sink.broken, 1);
        EXPECT_TRUE(assembler.broken());
        feed(packet_bytes(MONITOR_RSP, 4));  // ignored until reset
        EXPECT_EQ(sink.routed.size(), 1u);
        EXPECT_EQ(sink.broken, 1);
    }
    // Detected also when the header arrives byte by byte into the buffer.
    assembler.reset();
    sink.broken = 0;
    Bytes bad = packet_bytes(MONITOR_CLAIM_DATA, 0);
    // Sets the top length byte, giving 0x7F000000. It is also the last header byte, so the length
    // is complete only with the final one-byte chunk.
    bad[19] = 0x7F;
    feed_in_steps(bad, 1);
    EXPECT_EQ(sink.broken, 1);
    assembler.reset();
    EXPECT_FALSE(assembler.broken());
    feed(packet_bytes(MONITOR_RSP, 4));
    EXPECT_EQ(sink.routed.back().id, MONITOR_RSP);
}

TEST_F(Assembler, IgnoresEmptyAndNullChunksAndResetDropsHeldBytes) {
    const Bytes p = packet_bytes(MONITOR_RSP, 10);
    // The length is signed, so a negative count has to be ignored just like a null pointer or
    // zero.
    assembler.on_bytes(nullptr, 10);
    assembler.on_bytes(p.data(), 0);
    assembler.on_bytes(p.data(), -5);
    EXPECT_EQ(assembler.fill_count(), 0u);
    // 25 of the 30 bytes are held. If reset kept them, the full packet fed next would be taken as
    // their continuation and the body would not match.
    feed(Bytes(p.begin(), p.begin() + 25));
    assembler.reset();
    EXPECT_EQ(assembler.fill_count(), 0u);
    feed(p);
    ASSERT_EQ(sink.routed.size(), 1u);
    EXPECT_EQ(sink.routed[0].body, body_of(p));
}

// A sink that resets the assembler from inside a call, as a link closing on an answer would.
class ResettingSink : public PacketSink {
public:
    void OnLoginAnswer(const std::uint8_t*, std::size_t) override { ++calls; }
    void OnPacket(const std::uint8_t*, std::size_t) override {
        ++calls;
        assembler->reset();
    }
    // The assembler needs the sink when it is constructed, so this is filled in afterwards, before
    // any bytes are fed.
    PacketAssembler* assembler = nullptr;
    int calls = 0;
};

TEST(AssemblerReset, ResetFromTheSinkEndsTheChunk) {
    ResettingSink sink;
    PacketAssembler assembler(sink);
    sink.assembler = &assembler;
    const Bytes stream = concat(
        {packet_bytes(MONITOR_RSP, 3), packet_bytes(LOGIN_RSP, 3), packet_bytes(MONITOR_RSP, 3)});
    assembler.on_bytes(stream.data(), stream.size());
    // The first packet triggers the reset, and the two behind it in the same chunk are discarded
    // rather than delivered or held.
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(assembler.fill_count(), 0u);
    // Same when the packet completes inside the buffer.
    const Bytes p = packet_bytes(MONITOR_RSP, 3);
    // Holding five bytes first makes the packet complete in the buffer instead of directly in the
    // chunk. The login packet behind it must not be delivered, so the count rises only from 1 to
    // 2.
    assembler.on_bytes(p.data(), 5);
    const Bytes tail = concat({Bytes(p.begin() + 5, p.end()), packet_bytes(LOGIN_RSP, 3)});
    assembler.on_bytes(tail.data(), tail.size());
    EXPECT_EQ(sink.calls, 2);
    EXPECT_EQ(assembler.fill_count(), 0u);
}

}  // namespace
}  // namespace protocol
