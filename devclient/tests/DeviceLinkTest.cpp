// DeviceLink against a plain loopback TCP peer: connecting, sending, completion bookkeeping,
// lost peers, broken streams, reconnects and a close from inside the link's own poll.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devclient/DevClient.h"
#include "devclient/src/DeviceLink.h"
#include "devclient/src/LinkPollLock.h"
#include "protocol/MessageId.h"
#include "protocol/Packet.h"
#include "protocol/PacketHeader.h"

namespace {

using devclient::DeviceLink;

// A listening loopback socket that accepts one connection at a time.
class RawPeer {
public:
    // addr starts zeroed, so bind gets port 0 and the kernel picks a free port; getsockname reads
    // it back. Several peers can therefore listen at once, as some tests need.
    RawPeer() {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(m_listen, 4);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &length);
        m_port = ntohs(addr.sin_port);
    }
    ~RawPeer() {
        CloseClient();
        close(m_listen);
    }
    int Port() const { return m_port; }
    void Accept() {
        m_client = accept(m_listen, nullptr, nullptr);
        // A read never waits long: a missing close shows as a failed check, not a hang.
        timeval limit{2, 0};
        setsockopt(m_client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    void Write(const std::string& bytes) {
        // A failed ASSERT returns from this helper only; the test that called it goes on.
        ASSERT_EQ(send(m_client, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
    // Reads exactly n bytes (or less when the peer closes).
    std::string Read(size_t n) {
        std::string got;
        char buffer[4096];
        while (got.size() < n) {
            // The min caps each read at what is still wanted, so bytes beyond n stay in the socket
            // for the next Read.
            const ssize_t r = recv(m_client, buffer, std::min(sizeof buffer, n - got.size()), 0);
            if (r <= 0) break;
            got.append(buffer, static_cast<size_t>(r));
        }
        return got;
    }
    // True when a read sees the end of the stream (or a reset) within the read time-out.
    bool ReadEnd() {
        char byte;
        // A pending byte is consumed and gives false, so call this only when no more data is
        // expected. A read time-out also gives false, since its errno is not ECONNRESET.
        const ssize_t r = recv(m_client, &byte, 1, 0);
        return r == 0 || (r < 0 && errno == ECONNRESET);
    }
    void CloseClient() {
        if (m_client >= 0) close(m_client);
        // Marks the socket as gone, so the destructor can call this again after a test has already
        // closed the client, without closing a descriptor number that may have been reused.
        m_client = -1;
    }
    // Closes with a reset (RST) instead of an orderly end.
    void ResetClient() {
        // Linger switched on with a time of zero makes close drop the connection with a reset at
        // once.
        const linger hard{1, 0};
        setsockopt(m_client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        CloseClient();
    }

private:
    int m_listen = -1;
    int m_client = -1;
    int m_port = 0;
};

// body_length counts the body alone, so the whole packet is kPacketHeaderSize longer: a 10-byte
// body gives 30 bytes with the 20-byte header.
std::string Packet(uint16_t id, const std::string& body, uint8_t channel = 0) {
    protocol::PacketHeader header;
    header.message_id = id;
    header.channel = channel;
    header.body_length = static_cast<uint32_t>(body.size());
    std::string bytes(protocol::kPacketHeaderSize, '\0');
    protocol::write_header(header, reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes + body;
}

// Filled by the two handlers below through their owner pointer. The fields are plain, not atomic:
// the tests poll the link on their own thread and read the record there between polls.
struct Seen {
    std::vector<std::string> packets;
    int disconnects = 0;
    int32_t reason = 0;                 // of the last disconnect
    DeviceLink* closeInside = nullptr;  // closes this link from inside the first packet
};

void RecordPacket(void* owner, DeviceLink*, const uint8_t* packet, size_t length) {
    auto* seen = static_cast<Seen*>(owner);
    // The bytes are copied, so the record does not depend on the packet pointer after the handler
    // returns. The packet is stored before the size check, so Close is called for the first packet
    // only.
    seen->packets.emplace_back(reinterpret_cast<const char*>(packet), length);
    if (seen->closeInside != nullptr && seen->packets.size() == 1) seen->closeInside->Close();
}

void RecordDisconnect(void* owner, DeviceLink*, int32_t reason) {
    ++static_cast<Seen*>(owner)->disconnects;
    static_cast<Seen*>(owner)->reason = reason;
}

class DeviceLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        link = DeviceLink::Create(pollLock);
        ASSERT_TRUE(link);
        link->SetPacketHandler(&RecordPacket, &seen);
        link->SetDisconnectHandler(&RecordDisconnect, &seen);
    }
    void ConnectTo(RawPeer& peer) {
        // accept blocks until a connection arrives, so it runs beside Connect on its own thread.
        // The join ensures m_client is set before the test reads or writes through the peer.
        std::thread accept([&] { peer.Accept(); });
        ASSERT_EQ(link->Connect("127.0.0.1", peer.Port(), 2), 1);
        accept.join();
    }
    // Polls until cond holds (each poll is non-blocking).
    bool PollUntil(const std::function<bool()>& cond) {
        // At most 2000 rounds with a sleep of at least 1 ms each, so roughly two seconds or more
        // before giving up. cond is checked before each poll, so polling stops as soon as it
        // holds; the check after the loop covers the last poll.
        for (int i = 0; i < 2000 && !cond(); ++i) {
            link->Poll(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return cond();
    }

    // For steps that leave nothing to wait on, such as half a packet, which reaches no handler.
    void PollFor(int ms) {
        for (int i = 0; i < ms; ++i) {
            link->Poll(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Declared before link, so it is destroyed after the link that was created with it.
    devclient::LinkPollLock pollLock;
    std::unique_ptr<DeviceLink> link;
    Seen seen;
};

TEST_F(DeviceLinkTest, SendsQueuedPacketsAndFreesThemOnCompletion) {
    RawPeer peer;
    ConnectTo(peer);
    const std::string a = Packet(protocol::MONITOR_REQ, "first");
    const std::string b = Packet(protocol::MONITOR_REQ, "second");
    // Each call allocates a fresh copy that the Packet owns, so the same string can be sent more
    // than once.
    auto toPacket = [](const std::string& s) {
        protocol::Packet p;
        p.bytes.reset(new uint8_t[s.size()]);
        std::memcpy(p.bytes.get(), s.data(), s.size());
        p.length = s.size();
        return p;
    };
    ASSERT_EQ(link->Send(toPacket(a)), 0);
    ASSERT_EQ(link->Send(toPacket(b)), 0);
    // Both packets still count as pending because the link has not been polled since they were
    // queued.
    EXPECT_EQ(link->PendingPacketCount(), 2u);
    EXPECT_TRUE(PollUntil([&] { return !link->HasPendingPackets(); }));
    EXPECT_EQ(peer.Read(a.size() + b.size()), a + b);

    // A completion report for an id that is not pending changes nothing.
    ASSERT_EQ(link->Send(toPacket(a)), 0);
    link->OnSent(-5);
    link->OnSent(40000);
    EXPECT_EQ(link->PendingPacketCount(), 1u);

    // A link that already has a connection refuses another and keeps the first.
    RawPeer other;
    EXPECT_EQ(link->Connect("127.0.0.1", other.Port(), 1), -1);
    // The packet queued before the refused Connect must still go out, and to the first peer.
    EXPECT_TRUE(PollUntil([&] { return !link->HasPendingPackets(); }));
    EXPECT_EQ(peer.Read(a.size()), a);

    link->Close();
    EXPECT_FALSE(link->IsConnected());
    EXPECT_EQ(link->Send(toPacket(a)), -1) << "no client, nothing queued";
    EXPECT_EQ(link->PendingPacketCount(), 0u);
}

TEST_F(DeviceLinkTest, RoutesPacketsAndCatchesTheLoginAnswer) {
    RawPeer peer;
    ConnectTo(peer);
    const std::string answer = Packet(protocol::LOGIN_RSP, std::string(199, 'x'));
    const std::string data = Packet(protocol::MONITOR_CLAIM_DATA, "live bytes", 4);
    const std::string unknown = Packet(4242, "ignored");
    // One write holding several packets, the last one split across two writes.
    peer.Write(answer + unknown + data.substr(0, 25));
    uint8_t copy[DeviceLink::kLoginAnswerBufferSize];
    EXPECT_TRUE(
        PollUntil([&] { return link->CopyLoginAnswer(copy, sizeof copy) == answer.size(); }));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy), answer.size()), answer);
    // The login answer is fetched by CopyLoginAnswer and must not reach the packet handler as
    // well.
    EXPECT_TRUE(seen.packets.empty());
    peer.Write(data.substr(25));
    EXPECT_TRUE(PollUntil([&] { return seen.packets.size() == 1; }));
    // The packet with the unknown id came earlier in the stream, so finding data first and alone
    // shows that the unknown one was skipped.
    EXPECT_EQ(seen.packets.at(0), data);
    EXPECT_EQ(seen.disconnects, 0);
}

TEST_F(DeviceLinkTest, APeerThatClosesIsReportedOnceWithItsReason) {
    const struct {
        bool reset;
        int32_t reason;
    } cases[] = {{false, DEVCLIENT_LOSS_CLOSED}, {true, DEVCLIENT_LOSS_RESET}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reset ? "reset" : "orderly close");
        // Both cases share one fixture, so the record is cleared and the link closed before each;
        // a link that still had a connection would refuse the next Connect.
        seen.disconnects = 0;
        seen.reason = 0;
        link->Close();
        RawPeer peer;
        ConnectTo(peer);
        if (c.reset) {
            peer.ResetClient();
        } else {
            peer.CloseClient();
        }
        EXPECT_TRUE(PollUntil([&] { return seen.disconnects > 0; }));
        // Polling on after the loss must keep failing without calling the disconnect handler
        // again, so the count stays at 1.
        for (int i = 0; i < 5; ++i) EXPECT_LT(link->Poll(0), 0) << "no socket any more";
        EXPECT_EQ(seen.disconnects, 1);
        EXPECT_EQ(seen.reason, c.reason);
    }
}

TEST_F(DeviceLinkTest, AHeaderBeyondTheAssemblerClosesTheLink) {
    RawPeer peer;
    ConnectTo(peer);
    std::string huge = Packet(protocol::MONITOR_CLAIM_DATA, "");
    // The length is little-endian from byte 16: 01 E8 03 00 is 0x0003E801, or 256001. Byte 19 is
    // already zero from the empty body.
    huge[16] = '\x01';  // body_length 256001: 20 + it can never fit
    huge[17] = '\xE8';
    huge[18] = '\x03';
    peer.Write(huge + Packet(protocol::MONITOR_CLAIM_DATA, "after"));
    EXPECT_TRUE(PollUntil([&] { return seen.disconnects > 0; }));
    EXPECT_EQ(seen.reason, DEVCLIENT_LOSS_BAD_STREAM);
    EXPECT_TRUE(seen.packets.empty());
    EXPECT_LT(link->Poll(0), 0);
    // The device sees the connection end instead of a client that silently drops everything.
    EXPECT_TRUE(peer.ReadEnd());
}

TEST_F(DeviceLinkTest, AReconnectStartsWithAnEmptyAssembler) {
    RawPeer first;
    ConnectTo(first);
    const std::string whole = Packet(protocol::MONITOR_CLAIM_DATA, std::string(100, 'a'), 1);
    first.Write(whole.substr(0, 60));  // half a packet, then the connection goes
    // Gives the link time to take in the 60 bytes before Close; otherwise there might be nothing
    // stale to discard.
    PollFor(200);
    link->Close();
    RawPeer second;
    ConnectTo(second);
    const std::string fresh = Packet(protocol::MONITOR_CLAIM_DATA, std::string(50, 'b'), 1);
    second.Write(fresh);
    // Were the 60 old bytes kept, the assembler would still want 60 more for the 120-byte packet
    // and would take them from the 70 bytes of fresh, delivering a mixture.
    EXPECT_TRUE(PollUntil([&] { return !seen.packets.empty(); }));
    ASSERT_EQ(seen.packets.size(), 1u);
    EXPECT_EQ(seen.packets[0], fresh) << "no stale bytes of the first stream in front";
}

TEST_F(DeviceLinkTest, ACloseFromInsideItsOwnPollTakesEffectWhenThePollReturns) {
    RawPeer peer;
    ConnectTo(peer);
    seen.closeInside = link.get();
    const std::string p1 = Packet(protocol::MONITOR_CLAIM_DATA, "one", 1);
    const std::string p2 = Packet(protocol::MONITOR_CLAIM_DATA, "two", 1);
    // Both packets go out in one write so that a single read can hold them, leaving p2 waiting
    // when the handler closes the link on p1.
    peer.Write(p1 + p2);
    EXPECT_TRUE(PollUntil([&] { return !seen.packets.empty(); }));
    EXPECT_FALSE(link->IsConnected());
    EXPECT_FALSE(link->InPoll());
    EXPECT_EQ(seen.packets.size(), 1u) << "the rest of that read is not delivered";
    // Zero here, unlike the negative result after a lost peer: this link was closed by its own
    // side.
    EXPECT_EQ(link->Poll(0), 0) << "a closed link without client polls as nothing";
    EXPECT_TRUE(peer.ReadEnd()) << "the socket was closed";
}

}  // namespace
