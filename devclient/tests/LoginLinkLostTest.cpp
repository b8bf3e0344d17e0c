// A login whose link dies before the answer (the device closes, or sends bytes that cannot be
// followed) ends at once with its reason, not after the 10 s answer wait.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "LibraryFixture.h"
#include "platform/TestClock.h"
#include "testsupport/AdvanceUntil.h"
#include "testsupport/ChildProcess.h"

namespace devclient_test {
namespace {

using LoginLinkLostTest = LibraryTest;

struct LoginOutcome {
    DevClientHandle handle = -1;
    int32_t reason = -1;
    uint32_t error = 0;
    uint32_t clockMoved = 0;  // test-clock ms it took the login to return
};

// The answer wait runs on a test clock that stands still: a login that returns has ended its
// wait by itself. One that does not within 5 s is freed by moving the clock, so a fault shows as
// a failed check, not a hang. breakLink runs on another thread once the login is under way.
LoginOutcome LoginWhile(int port, const std::function<void()>& breakLink) {
    platform::TestClock clock;
    std::atomic<bool> returned{false};
    LoginOutcome out;
    std::thread helper([&] {
        breakLink();
        if (testsupport::WaitFor([&] { return returned.load(); }, 5000)) return;
        out.clockMoved = testsupport::AdvanceUntil(clock, [&] { return returned.load(); }, 20000);
    });
    out.handle = DevClient_Login("127.0.0.1", port, "admin", kPassword, nullptr, &out.reason);
    out.error = DevClient_GetLastError();
    returned = true;
    helper.join();
    return out;
}

TEST_F(LoginLinkLostTest, ADeviceThatClosesDuringTheLoginEndsItAtOnce) {
    SimProcess sim({"--no-login-answer"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const LoginOutcome out = LoginWhile(sim.Port(), [&] {
        ASSERT_GE(sim.WaitForLine({"login ignored"}, 10000), 0);
        sim.Stop();  // closes every connection it holds
    });
    EXPECT_EQ(out.handle, 0);
    EXPECT_EQ(out.clockMoved, 0u) << "the login waited for its answer after the link closed";
    EXPECT_EQ(out.reason, DEVCLIENT_REASON_NO_CONNECTION);
    EXPECT_EQ(out.error, DevClientLoginReasonToError(DEVCLIENT_REASON_NO_CONNECTION));
}

// The fault proxy between the library and a simulator, breaking the first connection's answer.
class FaultProxy {
public:
    FaultProxy(int devicePort, const std::vector<std::string>& fault) {
        std::vector<std::string> argv = {testsupport::FindProgram("python3"), LV_FAULT_PROXY,
                                         "--to", "127.0.0.1:" + std::to_string(devicePort),
                                         "--conn", "1"};
        argv.insert(argv.end(), fault.begin(), fault.end());
        testsupport::ChildOutput output;
        // Its event log goes nowhere: a closed pipe would end its writes, and with them the proxy.
        m_pid = testsupport::SpawnChild(argv, testsupport::EnvironmentWith({}), output, "/dev/null");
        m_out = output.stdoutFd;
    }
    ~FaultProxy() {
        if (m_pid > 0) testsupport::StopChild(m_pid, 5000);
        if (m_out >= 0) close(m_out);
    }
    // Waits for "listening HOST:PORT"; 0 when it did not come within timeoutMs.
    int WaitForPort(int timeoutMs) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_out >= 0 && std::chrono::steady_clock::now() < deadline) {
            const size_t nl = text.find('\n');
            if (nl != std::string::npos) {
                const size_t colon = text.rfind(':', nl);
                if (text.compare(0, 10, "listening ") != 0 || colon == std::string::npos) return 0;
                return std::atoi(text.substr(colon + 1, nl - colon - 1).c_str());
            }
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) return 0;
            text.append(buf, static_cast<size_t>(n));
        }
        return 0;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

TEST_F(LoginLinkLostTest, AnAnswerThatCannotBeFollowedEndsTheLoginAtOnce) {
    const struct {
        const char* name;
        std::vector<std::string> fault;
    } cases[] = {
        {"impossible body_length", {"--fault", "badlength"}},
        {"garbage bytes", {"--fault", "garbage"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim({}, SimEnv());
        ASSERT_TRUE(sim.Start());
        FaultProxy proxy(sim.Port(), c.fault);
        const int port = proxy.WaitForPort(10000);
        ASSERT_GT(port, 0) << "the fault proxy did not start";
        const LoginOutcome out = LoginWhile(port, [] {});
        EXPECT_EQ(out.handle, 0);
        EXPECT_EQ(out.clockMoved, 0u) << "the login waited for its answer after a broken one";
        EXPECT_EQ(out.reason, DEVCLIENT_REASON_NONE);
        EXPECT_EQ(out.error, DevClientLoginReasonToError(DEVCLIENT_REASON_NONE));
    }
}

}  // namespace
}  // namespace devclient_test
