/*
 * Checks TPTCPClient over real loopback connections, with the test acting as the owner that
 * receives its reports. The ConnectedClient fixture opens a listening peer, connects a client to
 * it and then sets the poll time-out to zero. Tests queue blocks or write from the peer, drive the
 * client by Poll or OnReady, and compare what RecordingOwner stored. The reports run inside those
 * calls on the test's own thread, so the recorded fields need no lock even where other threads
 * queue blocks or read at the peer. SlowLinkClient shrinks the buffers at both ends to force
 * partial sends.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "platform/DebugConsole.h"
#include "transport/CThreadMutex.h"
#include "transport/TPTCPClient.h"
#include "transport/src/TransportResult.h"

namespace {

using Clock = std::chrono::steady_clock;
using transport::TPTCPClient;
using transport_test::LoopbackPeer;

// The steady clock keeps a change of the system time out of the measured wait. The cast drops the
// fraction: 299.9 ms counts as 299.
long long MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// One on_sent call kept as data, so that a whole sequence of reports can be compared with an
// expected vector.
struct SentReport {
    uint32_t tag;
    int32_t sendId;
    int32_t bytes;
    bool operator==(const SentReport& o) const {
        return tag == o.tag && sendId == o.sendId && bytes == o.bytes;
    }
};

// GoogleTest finds this by the argument's namespace and prints the three fields when a comparison
// fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const SentReport& r) {
    return os << "{tag " << r.tag << ", id " << r.sendId << ", bytes " << r.bytes << "}";
}

// Records every report; hooks let a test act from inside a callback.
class RecordingOwner : public transport::TransportOwner {
public:
    // Copies the bytes, because the next receive overwrites the client's buffer. The hook runs
    // last and so sees the counters and the text already updated.
    void on_data(uint32_t connectionId, int socket, const uint8_t* data, int32_t length) override {
        EXPECT_GT(length, 0);
        lastConnectionId = connectionId;
        lastSocket = socket;
        ++dataCalls;
        maxChunk = std::max(maxChunk, length);
        received.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        if (onData) onData();
    }
    void on_disconnect(uint32_t connectionId, int socket) override {
        lastConnectionId = connectionId;
        lastSocket = socket;
        ++disconnects;
        if (onDisconnect) onDisconnect();
    }
    int32_t on_sent(uint32_t connectionId, uint32_t tag, int32_t sendId, int32_t bytes) override {
        lastConnectionId = connectionId;
        sent.push_back({tag, sendId, bytes});
        // Without a hook the answer is 0, which keeps the queue. The hook gets a reference into
        // the vector, so it must not clear sent while it still reads the report.
        return onSent ? onSent(sent.back()) : 0;
    }

    std::string received;
    int dataCalls = 0;
    int32_t maxChunk = 0;
    int disconnects = 0;
    std::vector<SentReport> sent;
    // Start values that no report in these tests brings: the ids used are 0 and 7, and a closed
    // client answers -1 for its socket, not -2.
    uint32_t lastConnectionId = 0xFFFFFFFF;
    int lastSocket = -2;
    std::function<void()> onData;
    std::function<void()> onDisconnect;
    std::function<int32_t(const SentReport&)> onSent;
};

// A client with a real lock, connected to a loopback peer, polls never waiting.
class ConnectedClient : public ::testing::Test {
protected:
    void SetUp() override { Open(); }

    // Connect waits for at most the poll time-out, so that is two seconds at first and goes to
    // zero only once the link stands. A fatal failure here during SetUp keeps the test body from
    // running.
    void Open(int peerReceiveBuffer = 0) {
        peer = std::make_unique<LoopbackPeer>(8, peerReceiveBuffer);
        // No count is taken here: the client holds the only one, so this pointer is good only
        // while the client lives.
        lock = new transport::CThreadMutex;
        client = std::make_unique<TPTCPClient>(&owner, kConnectionId, lock);
        ASSERT_EQ(client->SetPollTimeout(2, 0), 0);
        fd = client->Connect("127.0.0.1", peer->Port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(client->SetPollTimeout(0, 0), 0);
        // The kernel completes the handshake for a listening socket, which is why Connect could
        // succeed before this call.
        ASSERT_TRUE(peer->Accept());
    }

    // Polls until done() or timeoutMs; answers done().
    bool PollUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
        const auto t0 = Clock::now();
        // The condition is tested before each pass, so nothing is polled once it holds. Only a
        // Poll that found nothing ready is followed by a sleep; after a pass with work the next
        // one starts at once.
        while (!done()) {
            if (MsSince(t0) > timeoutMs) return false;
            if (client->Poll() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    static constexpr uint32_t kConnectionId = 7;
    // Declared before client and therefore destroyed after it, because the client keeps a bare
    // pointer to its owner.
    RecordingOwner owner;
    std::unique_ptr<LoopbackPeer> peer;
    transport::CThreadMutex* lock = nullptr;  // counted by the client
    std::unique_ptr<TPTCPClient> client;
    int fd = -1;
};

// ---- connecting -----------------------------------------------------------------------------

TEST(TPTCPClientConnect, RefusedConnectFailsWithinTheTimeoutAndLeavesNoSocket) {
    transport_test::DeadPort dead;
    RecordingOwner owner;
    TPTCPClient client(&owner, 0, new transport::CThreadMutex);
    ASSERT_EQ(client.SetPollTimeout(2, 0), 0);
    const auto t0 = Clock::now();
    EXPECT_EQ(client.Connect("127.0.0.1", dead.Port()), transport::kGeneralFailure);
    // A refusal arrives at once on loopback. Taking the full two seconds would mean that the
    // client had waited for its time-out instead.
    EXPECT_LT(MsSince(t0), 2000);
    // The failed Connect closed its own socket, so Poll and QueueSend refuse. Close still succeeds
    // without one, and no disconnect is reported for a link that never stood.
    EXPECT_EQ(client.Socket(), -1);
    EXPECT_EQ(client.Poll(), -1);
    EXPECT_EQ(client.QueueSend(1, "x", 1), -1);
    EXPECT_EQ(client.Close(), 0);
    EXPECT_EQ(owner.disconnects, 0);
}

TEST(TPTCPClientConnect, UnansweredConnectGivesUpAfterThePollTimeout) {
    // A listener with a full accept queue drops further connection requests, so the
    // connection neither completes nor fails: only the time-out ends the wait.
    LoopbackPeer full(0);
    // Kept alive in the vector, since a destroyed filler would close its socket. On Linux a
    // backlog of 0 still admits one connection, so the second filler may already run into its
    // time-out; either result will do.
    std::vector<std::unique_ptr<TPTCPClient>> fillers;
    RecordingOwner owner;
    for (int i = 0; i < 2; ++i) {
        fillers.push_back(std::make_unique<TPTCPClient>(&owner, 0));
        fillers.back()->SetPollTimeout(0, 200000);
        fillers.back()->Connect("127.0.0.1", full.Port());
    }
    TPTCPClient client(&owner, 0, new transport::CThreadMutex);
    ASSERT_EQ(client.SetPollTimeout(0, 300000), 0);
    const auto t0 = Clock::now();
    EXPECT_EQ(client.Connect("127.0.0.1", full.Port()), transport::kGeneralFailure);
    const long long elapsed = MsSince(t0);
    // An answer well before 300 ms would mean that the connect had failed rather than stayed
    // unanswered. The 10 ms of slack absorb rounding.
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 3000);
    EXPECT_EQ(client.Socket(), -1);
}

TEST(TPTCPClientConnect, TheAddressMustBeDottedIPv4Text) {
    LoopbackPeer peer;
    RecordingOwner owner;
    TPTCPClient client(&owner, 0, new transport::CThreadMutex);
    client.SetPollTimeout(1, 0);
    // inet_pton takes only the strict form: no names, no missing part, no trailing blank, no
    // number above 255. Connect reads the address before it makes a socket, so a refusal leaves
    // none behind and the client can still connect afterwards.
    for (const char* address : {"localhost", "", "127.0.0", "::1", "127.0.0.1 ", "127.0.0.256"}) {
        EXPECT_EQ(client.Connect(address, peer.Port()), transport::kGeneralFailure) << address;
        EXPECT_EQ(client.Socket(), -1) << address;
    }
    EXPECT_EQ(client.Connect(nullptr, peer.Port()), transport::kGeneralFailure);
    EXPECT_GE(client.Connect("127.0.0.1", peer.Port()), 0);
}

TEST(TPTCPClientConnect, ConnectFromBindsTheLocalPort) {
    LoopbackPeer peer;
    RecordingOwner owner;
    TPTCPClient client(&owner, 0, new transport::CThreadMutex);
    client.SetPollTimeout(2, 0);
    const uint16_t local = transport_test::FreePort();
    // ConnectFrom only stores the local address and port; the bind happens when Connect creates
    // the socket. The port seen by the peer proves that it took effect.
    ASSERT_GE(client.ConnectFrom("127.0.0.1", local, "127.0.0.1", peer.Port()), 0);
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.RemotePort(), local);
}

// The transport's lines are debug lines: written only while the debug switch is on.
struct DebugSwitch {
    explicit DebugSwitch(bool on) { platform::SetDebugOutput(on); }
    // Switches the output off whatever it was set to, also when a failed assertion leaves the
    // scope early, so later tests start quiet.
    ~DebugSwitch() { platform::SetDebugOutput(false); }
};

TEST(TPTCPClientConnect, ABindFailureAnswersMinus10AndLogs) {
    for (const bool debug : {true, false}) {
        DebugSwitch debugSwitch(debug);
        LoopbackPeer peer;
        LoopbackPeer taken;  // listening on the port we shall try to bind
        RecordingOwner owner;
        TPTCPClient client(&owner, 0, new transport::CThreadMutex);
        client.SetPollTimeout(2, 0);
        // GoogleTest allows one capture at a time, so each round must fetch its text before the
        // next round starts a new capture.
        testing::internal::CaptureStderr();
        const int32_t rc = client.ConnectFrom("127.0.0.1", taken.Port(), "127.0.0.1", peer.Port());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  debug ? "bind local address error\n" : "");
        EXPECT_EQ(rc, transport::kLocalBindFailed);
        // The socket made for the bind is closed again on failure, so a later Connect would begin
        // with a new one.
        EXPECT_EQ(client.Socket(), -1);
    }
}

TEST(TPTCPClientConnect, ASocketThatExistsIsReused) {
    LoopbackPeer peer;
    RecordingOwner owner;
    TPTCPClient client(&owner, 0, new transport::CThreadMutex);
    client.SetPollTimeout(2, 0);
    const int32_t fd = client.Connect("127.0.0.1", peer.Port());
    ASSERT_GE(fd, 0);
    // Connect makes a socket only when it has none. On the linked one it calls connect again and
    // takes both 0 and EISCONN as success, so the same descriptor comes back.
    EXPECT_EQ(client.Connect("127.0.0.1", peer.Port()), fd);
    EXPECT_EQ(client.Socket(), fd);
}

// ---- receiving ------------------------------------------------------------------------------

TEST_F(ConnectedClient, ReceivedBytesReachTheOwnerWithTheIdAndSocket) {
    EXPECT_EQ(client->Poll(), 1);  // nothing yet, and a zero time-out does not wait
    ASSERT_TRUE(peer->Write("hello, device"));
    ASSERT_TRUE(PollUntil([&] { return owner.received.size() >= 13; }));
    EXPECT_EQ(owner.received, "hello, device");
    EXPECT_EQ(owner.lastConnectionId, kConnectionId);
    EXPECT_EQ(owner.lastSocket, fd);
    EXPECT_EQ(client->Poll(), 1);
}

TEST_F(ConnectedClient, OneReceiveTakesAtMostTheReceiveBufferSize) {
    ASSERT_EQ(client->SetReceiveBufferSize(3), 0);
    ASSERT_TRUE(peer->Write("abcdefghij"));
    ASSERT_TRUE(PollUntil([&] { return owner.received.size() >= 10; }));
    EXPECT_EQ(owner.received, "abcdefghij");
    EXPECT_EQ(owner.maxChunk, 3);
    // Poll makes one receive per call, and ten bytes in pieces of at most three need 3 + 3 + 3 +
    // 1. A stream that arrives in parts may need more.
    EXPECT_GE(owner.dataCalls, 4);
}

TEST_F(ConnectedClient, OnReadyReadsUntilTheSocketIsDrainedOrTheTurnEnds) {
    ASSERT_EQ(client->SetReceiveBufferSize(3), 0);
    ASSERT_TRUE(peer->Write("abcdefghij"));
    pollfd pfd{fd, POLLIN, 0};
    // OnReady does not wait for the socket itself, so the bytes must have arrived before it is
    // called.
    ASSERT_EQ(::poll(&pfd, 1, 2000), 1);
    // Loopback delivers the ten bytes at once; a turn of two receives takes six of them.
    bool more = false;
    EXPECT_EQ(client->OnReady(pfd.revents, 2, &more), 0);
    EXPECT_EQ(owner.received, "abcdef");
    // Both receives filled the three-byte buffer, so no short read ended the turn. The limit of
    // two ended it, and that is what sets more.
    EXPECT_TRUE(more);
    // One wake-up then takes everything that is there, however many receives that needs.
    EXPECT_EQ(client->OnReady(POLLIN, 100, &more), 0);
    EXPECT_EQ(owner.received, "abcdefghij");
    // The remaining four bytes come as 3 + 1. The short read ends the turn long before the limit
    // of 100, and OnReady had reset more at its start.
    EXPECT_FALSE(more);
    EXPECT_EQ(owner.maxChunk, 3);
    EXPECT_EQ(client->OnReady(0, 100, &more), 1) << "nothing reported ready";
    EXPECT_EQ(owner.disconnects, 0);
}

TEST_F(ConnectedClient, ASendThatFailsForGoodIsADisconnect) {
    // The connection can no longer carry bytes out (as after a reset): every send fails with
    // EPIPE, not with "would block".
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    // QueueSend stores only the pointer, so the string must live until its block is sent or
    // dropped.
    const std::string block = "keep-alive";
    ASSERT_GE(client->QueueSend(1, block.data(), static_cast<uint32_t>(block.size())), 0);
    ASSERT_TRUE(client->HasQueuedBlocks());
    // With POLLOUT alone the receive step is skipped, so the failure can come only from the send.
    // RawSend passes MSG_NOSIGNAL; without it this send would raise SIGPIPE and end the test
    // program.
    EXPECT_EQ(client->OnReady(POLLOUT, 16, nullptr), 0);
    EXPECT_EQ(owner.disconnects, 1);
    EXPECT_EQ(client->Socket(), -1);
    EXPECT_FALSE(client->HasQueuedBlocks());
    EXPECT_TRUE(owner.sent.empty()) << "a dropped block is not reported";
}

TEST_F(ConnectedClient, KeepAliveAndBufferWishesReachTheSocket) {
    RecordingOwner other;
    // Options are applied inside Connect, so a second client is needed: the one from the fixture
    // is connected already and serves below as the case without wishes.
    TPTCPClient fresh(&other, 0, new transport::CThreadMutex);
    ASSERT_EQ(fresh.SetKeepAlive(10, 5, 3), 0);
    // Refused as a whole: the options read back below are still 10, 5 and 3.
    EXPECT_EQ(fresh.SetKeepAlive(-1, 5, 3), -1);
    EXPECT_EQ(fresh.SetSocketBufferSizes(-1, 0), -1);
    // A wish of 0 leaves the send buffer as the system made it.
    ASSERT_EQ(fresh.SetSocketBufferSizes(200000, 0), 0);
    fresh.SetPollTimeout(2, 0);
    const int socket = fresh.Connect("127.0.0.1", peer->Port());
    ASSERT_GE(socket, 0);
    const auto option = [](int on, int level, int name) {
        // Starting at -1 keeps a failed query from looking like an option that is switched off.
        int value = -1;
        socklen_t length = sizeof value;
        getsockopt(on, level, name, &value, &length);
        return value;
    };
    EXPECT_EQ(option(socket, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_KEEPCNT), 3);
    // Idle time plus all probe intervals, in milliseconds: (10 + 5 * 3) * 1000.
    EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_USER_TIMEOUT), 25000);
    EXPECT_EQ(option(socket, SOL_SOCKET, SO_RCVBUF), 400000) << "the kernel doubles the wish";
    // Without the wish a connection has no keep-alive.
    EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
}

TEST_F(ConnectedClient, PeerCloseIsReportedOnceAndDropsTheQueueUnreported) {
    auto* clientLock = lock;
    std::atomic<bool> otherGotLock{false};
    bool lockFree = false;
    std::thread other;
    owner.onDisconnect = [&] {
        // The client must not hold its lock here: another thread can take it.
        other = std::thread([&] {
            // The polling thread can enter this lock again while holding it, as a Close from
            // inside on_data does. Only a second thread can therefore tell whether it is free.
            clientLock->Lock();
            otherGotLock = true;
            clientLock->Unlock();
        });
        const auto t0 = Clock::now();
        while (!otherGotLock && MsSince(t0) < 2000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Keeps the state of this moment, since otherGotLock would turn true later anyway once
        // Poll let go of the lock. The wait above is bounded, so a held lock gives a failed check
        // and not a hang.
        lockFree = otherGotLock;
    };
    peer->CloseConnection();
    pollfd pfd{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 2000), 1);  // the end of the stream has arrived
    const std::string block = "never sent";
    // Still accepted, because the socket on this side stays open until a receive notices the end
    // of the stream.
    ASSERT_EQ(client->QueueSend(5, block.data(), static_cast<uint32_t>(block.size())), 1);

    // Receiving comes before sending in a pass. The receive returns 0, the link is reported as
    // closed, and the queued block is never tried although the socket may be writable.
    EXPECT_EQ(client->Poll(), 0);
    if (other.joinable()) other.join();  // it got the lock by now at the latest
    EXPECT_EQ(owner.disconnects, 1);
    EXPECT_EQ(owner.lastConnectionId, kConnectionId);
    EXPECT_EQ(owner.lastSocket, fd);
    EXPECT_TRUE(lockFree);
    EXPECT_TRUE(owner.sent.empty());
    EXPECT_EQ(client->Socket(), -1);
    // The dropped block went back to the pool, even though the owner heard nothing of it.
    EXPECT_EQ(client->FreeBlockCount(), 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client->Poll(), -1);
    EXPECT_EQ(owner.disconnects, 1);

    // A new Connect brings the client back.
    client->SetPollTimeout(2, 0);
    // The longer time-out set just before is needed: with zero, a connect still in progress would
    // be given up at once.
    const int32_t again = client->Connect("127.0.0.1", peer->Port());
    ASSERT_GE(again, 0);
    client->SetPollTimeout(0, 0);
    ASSERT_TRUE(peer->Accept());
    ASSERT_TRUE(peer->Write("back"));
    ASSERT_TRUE(PollUntil([&] { return owner.received == "back"; }));
    EXPECT_EQ(owner.lastSocket, again);
}

TEST_F(ConnectedClient, OwnerMayCloseFromInsideOnData) {
    // This Close runs inside Poll with the lock held and enters it a second time. Afterwards the
    // client sees that its close count has changed and leaves without using the socket again, so
    // no disconnect is reported.
    owner.onData = [&] { client->Close(); };
    ASSERT_TRUE(peer->Write("bye"));
    ASSERT_TRUE(PollUntil([&] { return owner.dataCalls > 0; }));
    EXPECT_EQ(client->Socket(), -1);
    EXPECT_EQ(client->Poll(), -1);
    EXPECT_EQ(owner.disconnects, 0);
}

// ---- sending --------------------------------------------------------------------------------

TEST_F(ConnectedClient, ThreeBlocksAcceptedInOnePassAreReportedInQueueOrder) {
    const std::string blocks[3] = {"one", "two", "three"};
    for (uint32_t i = 0; i < 3; ++i) {
        // The id counter is raised before use, so the first block gets 1. Tags are the caller's
        // own and come back unchanged.
        EXPECT_EQ(
            client->QueueSend(11 + i, blocks[i].data(), static_cast<uint32_t>(blocks[i].size())),
            static_cast<int32_t>(i + 1));
    }
    // One pass handles as many blocks as were queued when it began, and an idle link takes these
    // eleven bytes whole.
    EXPECT_EQ(client->Poll(), 0);
    const std::vector<SentReport> expected = {{11, 1, 0}, {12, 2, 0}, {13, 3, 0}};
    EXPECT_EQ(owner.sent, expected);
    EXPECT_EQ(owner.lastConnectionId, kConnectionId);
    EXPECT_EQ(peer->Read(11), "onetwothree");
    EXPECT_EQ(client->FreeBlockCount(), 3u);

    // The blocks are reused: queueing three more takes them from the pool.
    owner.sent.clear();
    for (uint32_t i = 0; i < 3; ++i) {
        client->QueueSend(i, blocks[i].data(), static_cast<uint32_t>(blocks[i].size()));
    }
    EXPECT_EQ(client->FreeBlockCount(), 0u);
    EXPECT_EQ(client->Poll(), 0);
    EXPECT_EQ(owner.sent.size(), 3u);
    EXPECT_EQ(client->FreeBlockCount(), 3u);
    EXPECT_EQ(peer->Read(11), "onetwothree");
}

// The i / 251 term breaks the period of 256 that i * 7 alone would have, so a lost or repeated
// piece shows. Position 0 gives 0, but position 256 gives 1792 + 1, which is 1 in the low byte.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// Works on the connected socket, so it can follow Open. It returns void because a fatal assertion
// needs a function without a result.
void ShrinkSendBuffer(int fd) {
    const int size = 4096;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
}

// The peer's small receive buffer and the client's small send buffer together leave too little
// room for a block of a megabyte, so one send takes only part of it.
class SlowLinkClient : public ConnectedClient {
protected:
    void SetUp() override {
        Open(4096);
        ShrinkSendBuffer(fd);
    }
};

TEST_F(SlowLinkClient, APartialSendIsResumedFromWhereItStopped) {
    const std::string big = Pattern(1 << 20);
    const std::string small = "tail";
    ASSERT_EQ(client->QueueSend(1, big.data(), static_cast<uint32_t>(big.size())), 1);
    ASSERT_EQ(client->QueueSend(2, small.data(), static_cast<uint32_t>(small.size())), 2);

    // A slow reader: small reads with pauses, so the sender keeps finding the link full.
    std::string got;
    // Until the join, got belongs to this thread alone; the test reads it only afterwards.
    std::thread reader([&] {
        while (got.size() < big.size() + small.size()) {
            // Asks for no more than is still missing, so the last read does not sit out its
            // time-out. An empty answer means that the peer saw the end or waited in vain, and it
            // ends the loop so that the join returns.
            std::string part =
                peer->Read(std::min<size_t>(16384, big.size() + small.size() - got.size()));
            if (part.empty()) break;
            got += part;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const bool allSent =
        PollUntil([&] { return owner.sent.size() >= 2 && owner.sent.back().sendId == 2; }, 20000);
    // Joined before the assertion, because returning with a joinable thread would terminate the
    // program.
    reader.join();
    ASSERT_TRUE(allSent);

    // Reports for block 1: one or more partial sends, then exactly one completion, then block 2.
    ASSERT_GE(owner.sent.size(), 3u);
    int64_t partialBytes = 0;
    size_t i = 0;
    for (; i < owner.sent.size() && owner.sent[i].bytes > 0; ++i) {
        EXPECT_EQ(owner.sent[i].sendId, 1);
        EXPECT_EQ(owner.sent[i].tag, 1u);
        partialBytes += owner.sent[i].bytes;
    }
    EXPECT_GE(i, 1u) << "the first send was not partial: the link was not slow enough";
    // The last piece of a block is reported as 0 and not by its length, so the partial counts add
    // up to less than the block.
    EXPECT_LT(partialBytes, static_cast<int64_t>(big.size()));
    // i now stands at the completion of block 1: i partial reports and two completions are the
    // whole list.
    ASSERT_EQ(owner.sent.size(), i + 2);
    EXPECT_EQ(owner.sent[i], (SentReport{1, 1, 0}));
    EXPECT_EQ(owner.sent[i + 1], (SentReport{2, 2, 0}));
    // Every byte arrived once, in order: each pass went on where the previous one stopped.
    ASSERT_EQ(got.size(), big.size() + small.size());
    // Compared inside EXPECT_TRUE, so that a mismatch does not print a megabyte of bytes.
    EXPECT_TRUE(got == big + small) << "the stream was corrupted";
}

TEST_F(SlowLinkClient, AnsweringOneToAPartialSendDropsEveryQueuedBlock) {
    // Nobody reads at the peer in this test, so 4194304 bytes cannot leave in one send and the
    // first report has to be a partial one.
    const std::string big = Pattern(4 << 20);
    const std::string small = "next";
    client->QueueSend(1, big.data(), static_cast<uint32_t>(big.size()));
    client->QueueSend(2, small.data(), static_cast<uint32_t>(small.size()));
    client->QueueSend(3, small.data(), static_cast<uint32_t>(small.size()));
    // The client looks at the answer only for a partial send; for a completed block it is ignored.
    owner.onSent = [](const SentReport&) { return 1; };
    ASSERT_TRUE(PollUntil([&] { return !owner.sent.empty(); }));
    ASSERT_EQ(owner.sent.size(), 1u);
    EXPECT_EQ(owner.sent[0].sendId, 1);
    EXPECT_GT(owner.sent[0].bytes, 0);
    // The partly sent block and the two untouched ones are all back in the pool, although only the
    // first was ever reported.
    EXPECT_EQ(client->FreeBlockCount(), 3u);
    for (int k = 0; k < 5; ++k) client->Poll();
    EXPECT_EQ(owner.sent.size(), 1u);
}

TEST_F(ConnectedClient, OwnerMayCloseOrQueueFromInsideOnSent) {
    const std::string a = "aaaa";
    const std::string extra = "extra";
    // Queueing from inside the report waits for the next pass.
    owner.onSent = [&](const SentReport& r) {
        // Limited to the first report, as a hook that queued on every report would never let the
        // queue run empty. The id is 3 because both blocks below are queued before the pass.
        if (r.sendId == 1) {
            EXPECT_EQ(client->QueueSend(99, extra.data(), 5), 3);
        }
        return 0;
    };
    client->QueueSend(1, a.data(), 4);
    client->QueueSend(2, a.data(), 4);
    EXPECT_EQ(client->Poll(), 0);
    EXPECT_EQ(owner.sent, (std::vector<SentReport>{{1, 1, 0}, {2, 2, 0}}));
    EXPECT_EQ(client->Poll(), 0);
    EXPECT_EQ(owner.sent.back(), (SentReport{99, 3, 0}));
    // The stream holds 4 + 4 + 5 bytes, with the late block at its end.
    EXPECT_EQ(peer->Read(13), "aaaaaaaaextra");

    // Closing from inside the first report ends the pass; nothing is released twice.
    owner.sent.clear();
    owner.onSent = [&](const SentReport&) {
        client->Close();
        return 0;
    };
    for (uint32_t t = 0; t < 3; ++t) client->QueueSend(t, a.data(), 4);
    EXPECT_EQ(client->Poll(), 0);
    // The pass compares the close count after each report, so the two blocks behind the first are
    // not tried any more.
    EXPECT_EQ(owner.sent.size(), 1u);
    EXPECT_EQ(client->Socket(), -1);
    // Three blocks exist in all: extra was queued while block 1 was still being reported and not
    // yet free, and this round reused them. One came back after its report, two through Close.
    EXPECT_EQ(client->FreeBlockCount(), 3u);
}

TEST_F(ConnectedClient, SendIdsWrapFrom65535ToZero) {
    // One byte can serve all blocks, because each keeps only a pointer to it and nothing is polled
    // here.
    static const char byte = 'x';
    for (int32_t expected = 1; expected <= 65535; ++expected) {
        ASSERT_EQ(client->QueueSend(0, &byte, 1), expected);
    }
    // The counter is cut to 16 bits, so 65535 + 1 gives 0. An id of 0 is therefore a success, and
    // only a negative result means refusal. From here on ids repeat among the blocks still queued.
    EXPECT_EQ(client->QueueSend(0, &byte, 1), 0);
    EXPECT_EQ(client->QueueSend(0, &byte, 1), 1);
    EXPECT_EQ(client->Close(), 0);
    // 65535 blocks from the loop and two after it, all returned by the one Close.
    EXPECT_EQ(client->FreeBlockCount(), 65537u);
    EXPECT_TRUE(owner.sent.empty());
}

TEST_F(ConnectedClient, TheQueueLimitRefusesBlocksBeyondIt) {
    const std::string b = "b";
    client->SetQueueLimit(2);
    EXPECT_EQ(client->QueueSend(0, b.data(), 1), 1);
    EXPECT_EQ(client->QueueSend(0, b.data(), 1), 2);
    EXPECT_EQ(client->QueueSend(0, b.data(), 1), -1);
    // Sends both queued blocks and so makes room under the limit.
    EXPECT_EQ(client->Poll(), 0);
    EXPECT_EQ(client->QueueSend(0, b.data(), 1), 3);  // a refused block used no id
    // A limit of 0 means none, so ten more blocks join the one still queued.
    client->SetQueueLimit(0);
    for (int i = 0; i < 10; ++i) EXPECT_GT(client->QueueSend(0, b.data(), 1), 0);
}

TEST_F(ConnectedClient, QueueSendRefusesMissingDataButTakesAnEmptyBlock) {
    EXPECT_EQ(client->QueueSend(0, nullptr, 5), -1);
    // The send step gets 0 for this block, which equals what remains of it, so it counts as
    // complete. The owner gets the tag back although no byte leaves.
    EXPECT_EQ(client->QueueSend(4, nullptr, 0), 1);
    EXPECT_EQ(client->Poll(), 0);
    EXPECT_EQ(owner.sent, (std::vector<SentReport>{{4, 1, 0}}));
}

TEST_F(ConnectedClient, CloseDropsQueuedBlocksWithoutReportingThem) {
    const std::string b = "queued";
    client->QueueSend(0, b.data(), 6);
    client->QueueSend(0, b.data(), 6);
    EXPECT_EQ(client->Close(), 0);
    EXPECT_EQ(client->Socket(), -1);
    EXPECT_EQ(client->FreeBlockCount(), 2u);
    // Closing twice is allowed: the second call finds no socket and an empty queue and still
    // answers 0.
    EXPECT_EQ(client->Close(), 0);
    EXPECT_EQ(client->Poll(), -1);
    EXPECT_TRUE(owner.sent.empty());
    EXPECT_EQ(peer->Read(1, 500), "");  // the peer sees the end, no bytes
}

TEST_F(ConnectedClient, RawSendSendsAtOnceAndTakesNothingForNoData) {
    EXPECT_EQ(client->RawSend(0, "abc", 3), 3);
    // Missing data counts as nothing to send and gives 0, unlike QueueSend, which refuses the same
    // arguments with -1.
    EXPECT_EQ(client->RawSend(0, nullptr, 3), 0);
    EXPECT_EQ(client->RawSend(0, "abc", 0), 0);
    EXPECT_EQ(peer->Read(3), "abc");
}

TEST(TPTCPClient, RawSendWithoutASocketLogsAndFails) {
    for (const bool debug : {true, false}) {
        DebugSwitch debugSwitch(debug);
        RecordingOwner owner;
        // Made without a lock, so the client falls back to one that does nothing, which is enough
        // for a single thread.
        TPTCPClient client(&owner, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(client.RawSend(0, "abc", 3), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), debug ? "socket invalid\n" : "");
    }
}

// ---- settings -------------------------------------------------------------------------------

TEST(TPTCPClient, ReceiveBufferSizeLimits) {
    struct Case {
        int32_t bytes;
        int32_t result;
    };
    // Both ends of the range are allowed: 1 and 1048575 pass, 0 and 1048576 do not. A refused size
    // must leave the previous one in force, so current moves only on success.
    const Case cases[] = {{0, -1}, {-1, -1}, {1048576, -1}, {1048575, 0}, {1, 0}, {512000, 0}};
    RecordingOwner owner;
    TPTCPClient client(&owner, 0);
    EXPECT_EQ(client.ReceiveBufferSize(), 65536);
    int32_t current = 65536;
    for (const Case& c : cases) {
        EXPECT_EQ(client.SetReceiveBufferSize(c.bytes), c.result) << c.bytes;
        if (c.result == 0) current = c.bytes;
        EXPECT_EQ(client.ReceiveBufferSize(), current) << c.bytes;
    }
}

TEST_F(ConnectedClient, ANegativePollTimeoutIsRefusedAndTheOldOneKept) {
    ASSERT_EQ(client->SetPollTimeout(0, 150000), 0);
    EXPECT_EQ(client->SetPollTimeout(-1, 0), -1);
    EXPECT_EQ(client->SetPollTimeout(0, -5), -1);
    auto t0 = Clock::now();
    EXPECT_EQ(client->Poll(), 1);
    // After two refusals the wait still lasts about 150 ms, checked with 5 ms of slack.
    EXPECT_GE(MsSince(t0), 145);
    // Microseconds beyond a second carry into the seconds.
    ASSERT_EQ(client->SetPollTimeout(0, 1200000), 0);
    t0 = Clock::now();
    EXPECT_EQ(client->Poll(), 1);
    // Without the carry ppoll would reject a nanosecond field of 1200000000, and Poll would answer
    // -1 at once rather than 1 after the wait.
    EXPECT_GE(MsSince(t0), 1195);
    ASSERT_EQ(client->SetPollTimeout(0, 0), 0);
    t0 = Clock::now();
    EXPECT_EQ(client->Poll(), 1);
    EXPECT_LT(MsSince(t0), 100);
}

// ---- ownership and threads ------------------------------------------------------------------

class CountedMutex : public transport::CThreadMutex {
public:
    explicit CountedMutex(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}

protected:
    // Runs when the last count is released, as the test itself never deletes the mutex.
    ~CountedMutex() override { ++m_destroyed; }

private:
    // Refers to a counter in the test, which can still be read after the mutex is gone.
    std::atomic<int>& m_destroyed;
};

TEST(TPTCPClient, TheClientCountsItsLockAndItDiesWithTheClient) {
    std::atomic<int> destroyed{0};
    auto* mutex = new CountedMutex(destroyed);
    RecordingOwner owner;
    {
        TPTCPClient client(&owner, 0, mutex);
        // The client's count is the only one, so the pointer must not be used after the inner
        // block ends.
        EXPECT_EQ(mutex->RefCount(), 1);
        EXPECT_EQ(destroyed.load(), 0);
    }
    EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(ConnectedClient, BlocksQueuedFromAnotherThreadWhilePollingArriveInOrder) {
    constexpr int kBlocks = 3000;
    constexpr size_t kBlockSize = 97;
    // 3000 * 97 = 291000 bytes, built before the threads start and left unchanged, since the
    // queued blocks point into them.
    const std::string data = Pattern(kBlocks * kBlockSize);
    std::atomic<int> queued{0};
    std::thread producer([&] {
        for (int i = 0; i < kBlocks; ++i) {
            const int32_t id = client->QueueSend(static_cast<uint32_t>(i),
                                                 data.data() + i * kBlockSize, kBlockSize);
            // Only this thread queues, so its ids rise by one without gaps, and 3000 stays well
            // below the wrap to 0.
            EXPECT_EQ(id, i + 1);
            ++queued;
        }
    });
    std::string got;
    // Reads while the client sends, so that the link does not fill up and stall the passes.
    std::thread reader([&] { got = peer->Read(data.size(), 20000); });
    const bool done = PollUntil(
        [&] {
            int complete = 0;
            // Counts completions only, because a block may be reported as partly sent several
            // times before. The list is read between polls, on the same thread that fills it.
            for (const auto& r : owner.sent) complete += r.bytes == 0;
            return complete == kBlocks;
        },
        20000);
    producer.join();
    reader.join();
    ASSERT_TRUE(done);
    int expectedId = 1;
    for (const auto& r : owner.sent) {
        if (r.bytes != 0) continue;
        EXPECT_EQ(r.sendId, expectedId);
        // Tags were given from 0 and ids from 1, hence the difference of one.
        EXPECT_EQ(r.tag, static_cast<uint32_t>(expectedId - 1));
        ++expectedId;
    }
    EXPECT_TRUE(got == data) << "blocks arrived out of order or damaged";
}

}  // namespace
