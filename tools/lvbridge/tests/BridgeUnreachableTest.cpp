// A device that cannot be reached: its clients are told 503 with when to come back, and the
// log has the bridge's own line, no library noise.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "BridgeFixture.h"
#include "RtspWire.h"

namespace lvbridge_test {
namespace {

// A loopback port that nothing listens on, held bound (never listening) for the test's length,
// so that no other program of a parallel run can take it and answer in the device's place.
class ClosedPort {
public:
    ClosedPort() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
            m_port = ntohs(addr.sin_port);
        }
    }
    ~ClosedPort() {
        if (m_fd >= 0) close(m_fd);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

TEST(BridgeUnreachable, ClientsAreToldToComeBack) {
    const ClosedPort closed;
    ASSERT_NE(closed.Port(), 0);
    BridgeFiles files(closed.Port());
    BridgeProcess bridge(files.config);
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();
    const std::string uri = "rtsp://127.0.0.1:" + std::to_string(bridge.RtspPort()) + "/cam/1";
    RtspWire wire(bridge.RtspPort());
    ASSERT_TRUE(wire.Send("DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    const auto params = AuthParams(HeaderOf(wire.Response(), "WWW-Authenticate"));
    ASSERT_EQ(params.count("nonce"), 1u);
    for (const char* method : {"DESCRIBE", "SETUP"}) {
        SCOPED_TRACE(method);
        static unsigned nc = 0;
        ASSERT_TRUE(wire.Send(std::string(method) + " " + uri + " RTSP/1.0\r\nCSeq: 2\r\n" +
                              "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" +
                              "Authorization: " +
                              DigestAuthorization(kViewer, kViewerPassword, params.at("realm"),
                                                  params.at("nonce"), method, uri, ++nc) +
                              "\r\n\r\n"));
        const std::string answer = wire.Response(30000);
        EXPECT_EQ(StatusOf(answer), 503) << answer;
        EXPECT_EQ(HeaderOf(answer, "Retry-After"), "5") << answer;
    }
    // ffmpeg, as a user would run it, hears the same.
    std::vector<FrameHash> frames;
    std::string err;
    EXPECT_FALSE(ReadRtspFrames(bridge.Url("/cam/1"), 1, frames, err));
    EXPECT_NE(err.find("503"), std::string::npos) << err;
    EXPECT_GE(bridge.Child().WaitForErr({"stream unavailable path=/cam/1"}, 10000), 0)
        << bridge.Child().Err();
    EXPECT_GE(bridge.Child().WaitForErr({"retry in 5 s"}, 10000), 0) << bridge.Child().Err();
    EXPECT_GE(bridge.Child().WaitForErr({"device login failed device=cam"}, 10000), 0);
    EXPECT_EQ(bridge.Stop(), 0) << bridge.Child().Err();
}

}  // namespace
}  // namespace lvbridge_test
