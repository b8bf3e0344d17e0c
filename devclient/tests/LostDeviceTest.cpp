// Devices that go away: a frozen device behind a running view, a device that closes the login
// link, the keep-alive options every link carries, and what the old handles do afterwards.

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "LibraryFixture.h"
#include "testsupport/WaitFor.h"

namespace devclient_test {
namespace {

struct Losses {
    std::atomic<int> calls{0};
    std::atomic<DevClientHandle> login{0};
    std::atomic<int32_t> port{0};
    std::mutex lock;
    std::string address;
};

void RecordLoss(DevClientHandle login, char* address, int32_t port, void* user) {
    auto* l = static_cast<Losses*>(user);
    {
        std::lock_guard<std::mutex> guard(l->lock);
        l->address = address;
    }
    l->port.store(port);
    l->login.store(login);
    l->calls.fetch_add(1);
}

// The library with a disconnect callback and a short stall limit.
class LostDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LIVEVIEW_STALL_SECONDS", "1", 1);
        ASSERT_EQ(DevClient_Init(&RecordLoss, &losses), 1);
    }
    void TearDown() override {
        DevClient_Cleanup();
        unsetenv("LIVEVIEW_STALL_SECONDS");
    }
    DevClientHandle LoginTo(SimProcess& sim) {
        const DevClientHandle h =
            DevClient_Login("127.0.0.1", sim.Port(), "admin", kPassword, nullptr, nullptr);
        EXPECT_NE(h, 0) << std::hex << DevClient_GetLastError();
        return h;
    }
    void ExpectOneLossOf(DevClientHandle login, const SimProcess& sim) {
        EXPECT_EQ(losses.calls.load(), 1);
        EXPECT_EQ(losses.login.load(), login);
        EXPECT_EQ(losses.port.load(), sim.Port());
        std::lock_guard<std::mutex> guard(losses.lock);
        EXPECT_EQ(losses.address, "127.0.0.1");
    }

    Losses losses;
};

TEST_F(LostDeviceTest, AFrozenDeviceBehindARunningViewIsLostOnceAndItsHandlesEndQuietly) {
    SimProcess sim({}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    Received got;
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    ASSERT_GT(live, 0);
    ASSERT_EQ(DevClient_SetRealDataCallback(live, &CountingCallback, &got), 1);
    // A view that streams is no stall, however long it runs past the limit.
    ASSERT_TRUE(WaitUntil([&] { return got.bytes.load() > 0; }, 5000));
    const uint64_t early = got.bytes.load();
    ASSERT_TRUE(WaitUntil([&] { return got.bytes.load() > early + 20000; }, 5000));
    EXPECT_TRUE(testsupport::HoldsFor([&] { return losses.calls.load() == 0; }, 1500));

    sim.Freeze();
    ASSERT_TRUE(WaitUntil([&] { return losses.calls.load() > 0; }, 6000))
        << "a view that receives nothing for the stall limit means the device is lost";
    const uint64_t atLoss = got.bytes.load();
    sim.Thaw();
    // The library closed every link of the lost session: the device sees its login link end.
    ASSERT_GE(sim.WaitForLine({"disconnect role=login"}, 5000), 0) << sim.AllLines();
    EXPECT_TRUE(testsupport::HoldsFor([&] { return got.bytes.load() == atLoss; }, 200))
        << "nothing is delivered after the loss";
    ExpectOneLossOf(h, sim);

    // The old handles: no new view, the old one and the login end without a byte sent.
    const size_t before = sim.LineCount();
    EXPECT_EQ(DevClient_StartRealPlay(h, 1, 0, 0), 0);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
    EXPECT_EQ(DevClient_StopRealPlay(live), 1);
    EXPECT_EQ(DevClient_Logout(h), 1);
    EXPECT_EQ(DevClient_Logout(h), 0);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
    EXPECT_TRUE(testsupport::HoldsFor([&] { return sim.LineCount() == before; }, 300))
        << sim.AllLines();
    EXPECT_TRUE(sim.Matching({"monitor stop"}).empty());
    EXPECT_EQ(losses.calls.load(), 1);
}

TEST_F(LostDeviceTest, ADeviceThatClosesTheLoginLinkIsReportedOnceWithItsAddress) {
    SimProcess sim({"--close-login-after-ms", "600"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    Received got;
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    ASSERT_GT(live, 0);
    ASSERT_EQ(DevClient_SetRealDataCallback(live, &CountingCallback, &got), 1);
    // Both links end (the device drops the session's live link with it): one report.
    ASSERT_TRUE(WaitUntil([&] { return losses.calls.load() > 0; }, 5000)) << sim.AllLines();
    ASSERT_GE(sim.WaitForLine({"disconnect role=live"}, 2000), 0);
    EXPECT_TRUE(testsupport::HoldsFor([&] { return losses.calls.load() == 1; }, 300));
    ExpectOneLossOf(h, sim);
    const size_t before = sim.LineCount();
    EXPECT_EQ(DevClient_Logout(h), 1);
    EXPECT_EQ(DevClient_StopRealPlay(live), 0) << "the logout ended the view";
    EXPECT_TRUE(testsupport::HoldsFor([&] { return sim.LineCount() == before; }, 200))
        << sim.AllLines();
}

TEST_F(LostDeviceTest, ALogoutIsNoLoss) {
    SimProcess sim({}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    ASSERT_GT(live, 0);
    EXPECT_EQ(DevClient_StopRealPlay(live), 1);
    EXPECT_EQ(DevClient_Logout(h), 1);
    ASSERT_GE(sim.WaitForLine({"disconnect role=login"}, 2000), 0);
    EXPECT_TRUE(testsupport::HoldsFor([&] { return losses.calls.load() == 0; }, 300));
}

int IntOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(fd, level, name, &value, &length);
    return value;
}

TEST_F(LostDeviceTest, EveryLinkHasTcpKeepAliveAndALargeReceiveBuffer) {
    SimProcess sim({}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    ASSERT_GT(live, 0);
    const std::vector<int> links = SocketsTo(sim.Port());
    ASSERT_EQ(links.size(), 2u) << "the login link and the live link";
    // The kernel caps an unprivileged wish at its limit; a privileged process gets it whole.
    long limit = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> limit;
    const long wanted = 1 << 20;
    const long expected = geteuid() == 0 ? wanted : std::min(wanted, limit);
    for (const int fd : links) {
        EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 10);
        EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
        EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
        EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 25000);
        // The kernel reports twice what it keeps for data.
        EXPECT_GE(IntOption(fd, SOL_SOCKET, SO_RCVBUF) / 2, expected);
    }
    EXPECT_EQ(DevClient_Logout(h), 1);
}

}  // namespace
}  // namespace devclient_test
