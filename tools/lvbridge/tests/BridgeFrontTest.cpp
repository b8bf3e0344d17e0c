// What a stranger can make the bridge hold before it is authenticated: requests past a limit
// are answered and closed at once, slow or silent connections are closed after the request
// time-out, each address keeps to its share, and one that keeps failing must wait.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BridgeFixture.h"
#include "RtspWire.h"
#include "testsupport/SimProcess.h"
#include "testsupport/WaitFor.h"

namespace lvbridge_test {
namespace {

// The bridge's resident memory in KiB, from /proc.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

class BridgeFront : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& extra) {
        ASSERT_TRUE(m_sim.Start());
        m_files = std::make_unique<BridgeFiles>(m_sim.Port());
        m_bridge = std::make_unique<BridgeProcess>(m_files->config, 1, extra);
        ASSERT_TRUE(m_bridge->Start()) << m_bridge->Child().Err();
        m_uri = "rtsp://127.0.0.1:" + std::to_string(m_bridge->RtspPort()) + "/cam/1";
    }
    // A legitimate client still gets its answer: OPTIONS, then the challenge.
    void ExpectServes(const std::string& from = "127.0.0.1") {
        RtspWire wire(m_bridge->RtspPort(), from);
        ASSERT_TRUE(wire.Send("OPTIONS " + m_uri + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
        EXPECT_EQ(StatusOf(wire.Response()), 200) << from;
        ASSERT_TRUE(wire.Send("DESCRIBE " + m_uri + " RTSP/1.0\r\nCSeq: 2\r\n\r\n"));
        EXPECT_EQ(StatusOf(wire.Response()), 401) << from;
    }
    devclient_test::SimProcess m_sim;
    std::unique_ptr<BridgeFiles> m_files;
    std::unique_ptr<BridgeProcess> m_bridge;
    std::string m_uri;
};

// Requests past a limit, or not RTSP at all, get their answer as soon as their head shows it
// (a body announced is never waited for) and the connection is closed.
TEST_F(BridgeFront, RequestsPastALimitAreAnsweredAndClosed) {
    Start({"--request-timeout", "30"});
    const std::string line = "SET_PARAMETER " + m_uri + " RTSP/1.0\r\nCSeq: 7\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        const char* reason;
    };
    std::string manyHeaders;
    for (int i = 0; i < 40; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
    const Case cases[] = {
        {"a body of 1 GiB", line + "Content-Length: 1073741824\r\n\r\n", 413, "body-too-large"},
        {"a body of 20 digits", line + "Content-Length: 99999999999999999999\r\n\r\n", 413,
         "body-too-large"},
        {"a negative length", line + "Content-Length: -5\r\n\r\n", 400, "bad-content-length"},
        {"two lengths that differ", line + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400,
         "bad-content-length"},
        {"a header line of 3000 bytes", line + "X-Pad: " + std::string(3000, 'p'), 431,
         "header-too-long"},
        {"40 headers", line + manyHeaders + "\r\n", 431, "too-many-headers"},
        {"a head of 9000 bytes",
         line +
             [] {
                 std::string h;
                 for (int i = 0; i < 9; ++i)
                     h += "X-P" + std::to_string(i) + ": " + std::string(1000, 'q') + "\r\n";
                 return h;
             }(),
         431, "head-too-large"},
        {"a request line of 3000 bytes", "DESCRIBE rtsp://h/" + std::string(3000, 'a'), 414,
         "request-line-too-long"},
        {"HTTP", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 501, "another-protocol"},
        {"an unknown method", "FETCH " + m_uri + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", 501,
         "unknown-method"},
        {"another version", "OPTIONS " + m_uri + " RTSP/2.0\r\nCSeq: 1\r\n\r\n", 505,
         "bad-version"},
        {"a control byte in a header",
         line + "X-A: a\x01"
                "b\r\n\r\n",
         400, "bad-header"},
        {"media data before authentication",
         std::string("$\x00\x00\x04"
                     "abcd",
                     8),
         400, "data-before-authentication"},
    };
    const long before = ResidentKiB(m_bridge->Child().Pid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtspWire wire(m_bridge->RtspPort());
        ASSERT_TRUE(wire.Send(c.bytes));
        const std::string answer = wire.Response();
        EXPECT_EQ(StatusOf(answer), c.status) << answer;
        EXPECT_TRUE(wire.ClosedWithin(10000));
        EXPECT_GE(m_bridge->Child().WaitForErr({"client refused", c.reason}, 10000), 0)
            << m_bridge->Child().Err();
    }
    // Eight clients announce 200 MB each and send 1 MB of it: none of it is held.
    std::vector<std::unique_ptr<RtspWire>> big;
    for (int i = 0; i < 8; ++i) {
        big.push_back(std::make_unique<RtspWire>(m_bridge->RtspPort()));
        big.back()->Send(line + "Content-Length: 200000000\r\n\r\n" + std::string(1 << 20, 'b'));
    }
    for (auto& w : big) EXPECT_TRUE(w->ClosedWithin(10000));
    const long after = ResidentKiB(m_bridge->Child().Pid());
    EXPECT_LT(after - before, 50 * 1024) << before << " KiB before, " << after << " after";
    ExpectServes();
    EXPECT_EQ(m_bridge->Stop(), 0) << m_bridge->Child().Err();
}

// A request sent a byte at a time, split at every place (between CR and LF too), is answered
// as a whole one is.
TEST_F(BridgeFront, RequestSplitAtEveryByteIsAnswered) {
    Start({});
    const std::string requests[] = {
        "OPTIONS " + m_uri + " RTSP/1.0\r\nCSeq: 5\r\nUser-Agent: slow\r\n\r\n",
        "DESCRIBE " + m_uri + " RTSP/1.0\r\nCSeq: 6\r\nAccept: application/sdp\r\n\r\n",
        "SET_PARAMETER " + m_uri + " RTSP/1.0\r\nCSeq: 7\r\nContent-Length: 4\r\n\r\nab\r\n",
    };
    const int expected[] = {200, 401, 401};
    for (size_t k = 0; k < 3; ++k) {
        RtspWire wire(m_bridge->RtspPort());
        for (const char byte : requests[k]) ASSERT_TRUE(wire.Send(std::string(1, byte)));
        const std::string answer = wire.Response();
        EXPECT_EQ(StatusOf(answer), expected[k]) << requests[k];
        EXPECT_EQ(HeaderOf(answer, "CSeq"), std::to_string(5 + k));
    }
}

// Connections that send nothing, or never finish their request, are closed after the request
// time-out; the bridge goes on serving.
TEST_F(BridgeFront, SlowAndSilentConnectionsAreClosed) {
    Start({"--request-timeout", "1"});
    RtspWire silent(m_bridge->RtspPort());
    RtspWire slow(m_bridge->RtspPort());
    ASSERT_TRUE(slow.Send("OPTIONS " + m_uri + " RTSP/1.0\r\nCSeq: 1\r\nX-"));
    RtspWire challenged(m_bridge->RtspPort());
    ASSERT_TRUE(challenged.Send("DESCRIBE " + m_uri + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    EXPECT_EQ(StatusOf(challenged.Response()), 401);
    EXPECT_TRUE(silent.ClosedWithin(15000));
    EXPECT_EQ(StatusOf(slow.Response(15000)), 408);
    EXPECT_TRUE(slow.ClosedWithin(15000));
    // The challenge is not answered in time: the connection goes.
    EXPECT_TRUE(challenged.ClosedWithin(15000));
    EXPECT_GE(m_bridge->Child().WaitForErr({"reason=request-timeout"}, 10000), 0);
    EXPECT_GE(m_bridge->Child().WaitForErr({"reason=no-request-in-time"}, 10000), 0);
    ExpectServes();
}

// One address holds at most its share of connections; others are served beside it.
TEST_F(BridgeFront, EachAddressKeepsToItsShare) {
    Start({"--max-clients-per-peer", "4", "--request-timeout", "30"});
    std::vector<std::unique_ptr<RtspWire>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RtspWire>(m_bridge->RtspPort(), "127.0.0.2"));
        ASSERT_TRUE(held.back()->Connected());
    }
    RtspWire fifth(m_bridge->RtspPort(), "127.0.0.2");
    EXPECT_TRUE(fifth.ClosedWithin(10000));
    EXPECT_GE(
        m_bridge->Child().WaitForErr({"peer=127.0.0.2", "too-many-connections-from-peer"}, 10000),
        0);
    ExpectServes("127.0.0.3");
    held.pop_back();
    // A place freed is taken again.
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            RtspWire again(m_bridge->RtspPort(), "127.0.0.2");
            again.Send("OPTIONS " + m_uri + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
            return StatusOf(again.Response(2000)) == 200;
        },
        20000, 100));
}

// An address that keeps failing to authenticate waits; the others do not.
TEST_F(BridgeFront, RepeatedFailuresMakeTheAddressWait) {
    Start({"--auth-failures", "3"});
    for (int i = 0; i < 3; ++i) {
        RtspWire wire(m_bridge->RtspPort(), "127.0.0.4");
        ASSERT_TRUE(wire.Send("DESCRIBE " + m_uri + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
        const auto params = AuthParams(HeaderOf(wire.Response(), "WWW-Authenticate"));
        ASSERT_EQ(params.count("nonce"), 1u);
        ASSERT_TRUE(wire.Send("DESCRIBE " + m_uri + " RTSP/1.0\r\nCSeq: 2\r\nAuthorization: " +
                              DigestAuthorization(kViewer, "guess", params.at("realm"),
                                                  params.at("nonce"), "DESCRIBE", m_uri, 1) +
                              "\r\n\r\n"));
        EXPECT_EQ(StatusOf(wire.Response()), 401);
    }
    EXPECT_GE(m_bridge->Child().WaitForErr({"peer=127.0.0.4 waits 2s after 3 failed"}, 10000), 0)
        << m_bridge->Child().Err();
    RtspWire refused(m_bridge->RtspPort(), "127.0.0.4");
    EXPECT_TRUE(refused.ClosedWithin(1500));
    EXPECT_GE(m_bridge->Child().WaitForErr({"peer=127.0.0.4", "backing-off"}, 10000), 0);
    ExpectServes("127.0.0.5");
    // After the wait the address is served again.
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            RtspWire again(m_bridge->RtspPort(), "127.0.0.4");
            again.Send("OPTIONS " + m_uri + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
            return StatusOf(again.Response(1000)) == 200;
        },
        20000, 100));
}

// 500 connections from many addresses, some mid-request, past the client cap: the newest
// push out the oldest that never authenticated, so a real client still gets in and plays;
// SIGTERM then ends the bridge promptly.
TEST_F(BridgeFront, ServesAndStopsWithFiveHundredConnections) {
    Start({"--max-clients", "256", "--request-timeout", "60"});
    ChildProcess playing(FfmpegFrameMd5Args(m_bridge->Url("/cam/1"), 100000));
    ASSERT_TRUE(playing.Start());
    EXPECT_GE(playing.WaitForOut({","}, 30000), 0) << "a picture reached the first client";
    std::vector<std::unique_ptr<RtspWire>> wires;
    for (int i = 0; i < 500; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i / 25);
        wires.push_back(std::make_unique<RtspWire>(m_bridge->RtspPort(), from));
        if (i % 3 == 0) wires.back()->Send("DESCRIBE " + m_uri + " RTSP/1.0\r\nCSeq: 1\r\nX-");
    }
    EXPECT_GE(m_bridge->Child().WaitForErr({"evicted-for-a-newer-client"}, 20000), 0);
    ChildProcess ffmpeg(FfmpegFrameMd5Args(m_bridge->Url("/cam/1"), 100000));
    ASSERT_TRUE(ffmpeg.Start());
    EXPECT_GE(ffmpeg.WaitForOut({","}, 30000), 0) << "a picture reached the new client";
    EXPECT_TRUE(playing.Running()) << "the first client plays on";
    const auto start = std::chrono::steady_clock::now();
    m_bridge->Child().Signal(SIGTERM);
    const int status = m_bridge->Child().Wait(20000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(status, 0) << m_bridge->Child().Err();
    std::printf("stopped with 500 connections in %.2f s\n", seconds);
    // The bound itself: well within the 2 s a service manager waits, on a loaded machine too.
    EXPECT_LT(seconds, 2.0);
    ffmpeg.Stop();
    playing.Stop();
}

}  // namespace
}  // namespace lvbridge_test
