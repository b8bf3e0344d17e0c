// Contexts against real simulators: each context hears of its own losses only, and every loss
// says why (the device ended, was killed with bytes unread, froze behind a running view, or
// vanished behind a network partition).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "LibraryFixture.h"

namespace devclient_test {
namespace {

struct LossLog {
    std::atomic<int> calls{0};
    std::atomic<int32_t> reason{0};
    std::atomic<DevClientHandle> login{0};
    std::atomic<DevClientContext*> context{nullptr};
};

void RecordLoss(DevClientContext* context, DevClientHandle login, int32_t reason,
                const char* address, int32_t, void* user) {
    auto* log = static_cast<LossLog*>(user);
    if (address == nullptr || std::string(address) != "127.0.0.1") return;  // counted as wrong
    log->context.store(context);
    log->login.store(login);
    log->reason.store(reason);
    log->calls.fetch_add(1);
}

// Whether bytes of ours went out on the first socket to port within the last withinMs and the
// peer's kernel acknowledged all of them.
bool SentAndAckedWithin(int port, uint32_t withinMs) {
    for (const int fd : SocketsTo(port)) {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
            return info.tcpi_last_data_sent < withinMs && info.tcpi_unacked == 0;
    }
    return false;
}

class ContextLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LIVEVIEW_STALL_SECONDS", "1", 1);
        a = DevClient_CreateContext(&RecordLoss, &lossA, nullptr);
        b = DevClient_CreateContext(&RecordLoss, &lossB, nullptr);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
    }
    void TearDown() override {
        DevClient_DestroyContext(a);
        DevClient_DestroyContext(b);
        unsetenv("LIVEVIEW_STALL_SECONDS");
    }
    static DevClientHandle LoginIn(DevClientContext* context, SimProcess& sim) {
        int32_t reason = -1;
        const DevClientHandle h = DevClient_LoginInContext(context, "127.0.0.1", sim.Port(),
                                                           "admin", kPassword, nullptr, &reason);
        EXPECT_NE(h, 0) << "reason " << reason << " error " << std::hex << DevClient_GetLastError();
        return h;
    }

    DevClientContext* a = nullptr;
    DevClientContext* b = nullptr;
    LossLog lossA;
    LossLog lossB;
};

TEST_F(ContextLossTest, EachContextHearsOfItsOwnLossWithItsReason) {
    enum class Fault { End, KillWithBytesUnread, FreezeBehindAView };
    const struct {
        const char* name;
        Fault fault;
        int32_t reason;
    } cases[] = {
        {"device ends", Fault::End, DEVCLIENT_LOSS_CLOSED},
        {"device killed with bytes unread", Fault::KillWithBytesUnread, DEVCLIENT_LOSS_RESET},
        {"device frozen behind a view", Fault::FreezeBehindAView, DEVCLIENT_LOSS_STALLED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lossA.calls.store(0);
        lossB.calls.store(0);
        // A keep-alive a second, so a frozen device has unread bytes soon.
        SimProcess simA({"--alive-interval", "1"}, SimEnv());
        SimProcess simB({}, SimEnv());
        ASSERT_TRUE(simA.Start());
        ASSERT_TRUE(simB.Start());
        const DevClientHandle loginA = LoginIn(a, simA);
        const DevClientHandle loginB = LoginIn(b, simB);
        ASSERT_GT(loginA, 0);
        ASSERT_GT(loginB, 0);
        Received got;
        DevClientHandle live = 0;
        switch (c.fault) {
            case Fault::End:
                simA.Stop();
                break;
            case Fault::KillWithBytesUnread: {
                simA.Freeze();
                const auto frozen = std::chrono::steady_clock::now();
                // A keep-alive after the freeze: its kernel acknowledges what the frozen
                // process never reads.
                ASSERT_TRUE(WaitUntil(
                    [&] {
                        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - frozen)
                                               .count();
                        return since > 100 &&
                               SentAndAckedWithin(simA.Port(), static_cast<uint32_t>(since - 50));
                    },
                    10000));
                simA.Kill();
                break;
            }
            case Fault::FreezeBehindAView:
                live = DevClient_StartRealPlayWithCallback(loginA, 1, 0, DEVCLIENT_STREAM_MAIN,
                                                           &CountingCallback, &got);
                ASSERT_GT(live, 0) << std::hex << DevClient_GetLastError();
                ASSERT_TRUE(WaitUntil([&] { return got.bytes.load() > 0; }, 10000));
                simA.Freeze();
                break;
        }
        ASSERT_TRUE(WaitUntil([&] { return lossA.calls.load() > 0; }, 20000));
        EXPECT_EQ(lossA.calls.load(), 1);
        EXPECT_EQ(lossA.reason.load(), c.reason) << DevClient_LossText(lossA.reason.load());
        EXPECT_EQ(lossA.login.load(), loginA);
        EXPECT_EQ(lossA.context.load(), a);
        // The other context's device is untouched, and nobody told it of A's loss.
        const DevClientHandle liveB = DevClient_StartRealPlay(loginB, 1, 0, DEVCLIENT_STREAM_MAIN);
        EXPECT_GT(liveB, 0) << std::hex << DevClient_GetLastError();
        EXPECT_EQ(lossB.calls.load(), 0);
        if (live != 0) EXPECT_EQ(DevClient_StopRealPlay(live), 1);
        EXPECT_EQ(DevClient_StopRealPlay(liveB), 1);
        EXPECT_EQ(DevClient_Logout(loginA), 1);  // a lost login logs out quietly
        EXPECT_EQ(DevClient_Logout(loginB), 1);
        simA.Thaw();
    }
}

TEST_F(ContextLossTest, ALoginInADestroyedOrUnknownContextIsRefused) {
    SimProcess sim({}, SimEnv());
    ASSERT_TRUE(sim.Start());
    DevClientContext* gone = DevClient_CreateContext(nullptr, nullptr, nullptr);
    ASSERT_NE(gone, nullptr);
    const DevClientHandle h = LoginIn(gone, sim);
    ASSERT_GT(h, 0);
    DevClient_DestroyContext(gone);
    EXPECT_EQ(DevClient_GetLastError(), 0u);
    // Its login went with it.
    EXPECT_EQ(DevClient_Logout(h), 0);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
    EXPECT_EQ(DevClient_LoginInContext(gone, "127.0.0.1", sim.Port(), "admin", kPassword, nullptr,
                                       nullptr),
              0);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
    DevClient_DestroyContext(gone);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
}

// A network namespace of the test's own: simulators started from it listen on its loopback,
// and sockets made while the thread is in it stay in it. Dropping every packet there with
// nftables is a partition: nothing is closed, nothing answers.
class Partition {
public:
    Partition() : m_name("lvt" + std::to_string(getpid())) {
        m_home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_home < 0 || !Run("ip netns add " + m_name)) return;
        m_made = true;
        m_ns = open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        m_ok = m_ns >= 0 && Run("ip -n " + m_name + " link set lo up") &&
               Run("nft --version >/dev/null");
    }
    ~Partition() {
        Leave();
        if (m_ns >= 0) close(m_ns);
        if (m_home >= 0) close(m_home);
        if (m_made) Run("ip netns delete " + m_name);
    }
    bool Usable() const { return m_ok; }
    bool Enter() { return setns(m_ns, CLONE_NEWNET) == 0; }
    void Leave() {
        if (m_home >= 0) setns(m_home, CLONE_NEWNET);
    }
    bool DropEverything() {
        return Run("ip netns exec " + m_name + " nft add table inet lvt") &&
               Run("ip netns exec " + m_name +
                   " nft 'add chain inet lvt in { type filter hook input priority 0; policy "
                   "drop; }'");
    }

private:
    static bool Run(const std::string& command) {
        return std::system((command + " 2>/dev/null").c_str()) == 0;
    }
    std::string m_name;
    int m_home = -1;
    int m_ns = -1;
    bool m_made = false;
    bool m_ok = false;
};

TEST_F(ContextLossTest, APartitionedDeviceIsLostByKeepAliveProbesOrByTheUserTimeOut) {
    Partition partition;
    if (!partition.Usable())
        GTEST_SKIP() << "no network namespace with nftables here (needs root, iproute2, nft)";
    ASSERT_TRUE(partition.Enter());
    // Idle: the login link carries nothing (keep-alives every 30 s), so TCP keep-alive probes
    // find the device gone. Busy: a keep-alive a second goes unacknowledged.
    SimProcess idle({"--alive-interval", "60"}, SimEnv());
    SimProcess busy({"--alive-interval", "1"}, SimEnv());
    const bool started = idle.Start() && busy.Start();
    const DevClientHandle idleLogin = started ? LoginIn(a, idle) : 0;
    const DevClientHandle busyLogin = started ? LoginIn(b, busy) : 0;
    partition.Leave();
    ASSERT_TRUE(started);
    ASSERT_GT(idleLogin, 0);
    ASSERT_GT(busyLogin, 0);
    ASSERT_TRUE(partition.DropEverything());
    // 10 s idle, then three probes 5 s apart; the user time-out is the same 25 s.
    ASSERT_TRUE(WaitUntil([&] { return lossA.calls.load() > 0 && lossB.calls.load() > 0; }, 90000));
    EXPECT_EQ(lossA.reason.load(), DEVCLIENT_LOSS_KEEPALIVE)
        << DevClient_LossText(lossA.reason.load());
    EXPECT_EQ(lossB.reason.load(), DEVCLIENT_LOSS_USER_TIMEOUT)
        << DevClient_LossText(lossB.reason.load());
    EXPECT_EQ(lossA.login.load(), idleLogin);
    EXPECT_EQ(lossB.login.load(), busyLogin);
    idle.Kill();
    busy.Kill();
}

}  // namespace
}  // namespace devclient_test
