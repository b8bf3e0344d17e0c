// RTSP clients must authenticate with an account of the clients file, by the configured method;
// each refused client has one log line naming its address, the user it gave and why (the
// challenge that every client gets first is not a refusal); no password shows in the log.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "BridgeFixture.h"
#include "testsupport/SimProcess.h"

namespace lvbridge_test {
namespace {

// The name becomes part of the gtest name, so it must be unique and hold letters, digits and
// underscores only. The refusal is appended to the peer address as it stands, which is why each
// non-empty one begins with a blank.
struct AuthCase {
    const char* name;
    const char* auth;
    std::string user;
    std::string password;
    bool admitted;
    const char* refusal;  // what the log line says after the address; "" for none
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of AuthCase;
// without it a failing case would be printed as raw bytes.
void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

class BridgeAuthTest : public ::testing::TestWithParam<AuthCase> {};

// Each case runs a real client against its own device simulator and bridge, then judges three
// things: what the client received, whether the device was logged in to, and what the bridge wrote
// to its log.
TEST_P(BridgeAuthTest, OnlyKnownAccountsGetPictures) {
    const AuthCase& c = GetParam();
    devclient_test::SimProcess sim;
    ASSERT_TRUE(sim.Start());
    BridgeFiles files(sim.Port(), c.auth);
    BridgeProcess bridge(files.config);
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();

    std::vector<FrameHash> received;
    std::string err;
    const bool ok = ReadRtspFrames(bridge.Url("/cam/1", c.user, c.password), 5, received, err);
    if (c.admitted) {
        EXPECT_TRUE(ok) << err;
        EXPECT_EQ(received.size(), 5u);
    } else {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(received.empty());
        // The 401 tells a refusal from other failures, such as a refused connection or a stream
        // without pictures, which would also leave received empty.
        EXPECT_NE(err.find("401"), std::string::npos) << err;
        // A refused client never wakes the device.
        EXPECT_EQ(bridge.StreamStatus("/cam/1")["logins"].asUInt64(), 0u);
    }
    // The client's whole exchange is over once its connection is closed.
    EXPECT_GE(bridge.Child().WaitForErr({"client=1 closed"}, 10000), 0) << bridge.Child().Err();
    // Copied only after the wait for the closing line; an earlier copy could lack the refusal and
    // let the checks for absent text pass too soon.
    const std::string log = bridge.Child().Err();
    std::vector<std::string> refusals;
    for (const std::string& line : bridge.Child().ErrLines()) {
        if (line.find("auth refused") != std::string::npos) refusals.push_back(line);
    }
    if (c.admitted) {
        EXPECT_TRUE(refusals.empty()) << log;
    } else {
        // An assertion, not an expectation, because refusals[0] is read next. Exactly one line is
        // due even for a client without credentials, whose refusal is logged as no-credentials.
        ASSERT_EQ(refusals.size(), 1u) << log;
        EXPECT_EQ(refusals[0],
                  std::string("lvbridge: client=1 auth refused peer=127.0.0.1") + c.refusal);
    }
    EXPECT_EQ(log.find(kViewerPassword), std::string::npos) << log;
    EXPECT_EQ(log.find("kelpo"), std::string::npos) << log;
    EXPECT_NE(log.find("client=1 connect peer=127.0.0.1"), std::string::npos) << log;
}

// The unknown-user cases carry the password of a real account and the wrong-password cases a real
// user name, so each has a single reason to be refused. Both methods run the same four situations.
INSTANTIATE_TEST_SUITE_P(
    Accounts, BridgeAuthTest,
    ::testing::Values(AuthCase{"digest_right", "digest", kViewer, kViewerPassword, true, ""},
                      AuthCase{"digest_wrong_password", "digest", kViewer, "guess", false,
                               " user=viewer reason=wrong-password"},
                      AuthCase{"digest_unknown_user", "digest", "admin", kViewerPassword, false,
                               " user=admin reason=unknown-user"},
                      AuthCase{"digest_none", "digest", "", "", false, " reason=no-credentials"},
                      AuthCase{"basic_right", "basic", kViewer, kViewerPassword, true, ""},
                      AuthCase{"basic_wrong_password", "basic", kViewer, "guess", false,
                               " user=viewer reason=wrong-password"},
                      AuthCase{"basic_unknown_user", "basic", "admin", kViewerPassword, false,
                               " user=admin reason=unknown-user"},
                      AuthCase{"basic_none", "basic", "", "", false, " reason=no-credentials"}),
    [](const ::testing::TestParamInfo<AuthCase>& info) { return info.param.name; });

// One DESCRIBE with the given Authorization header on a connection of its own, which is closed
// after the answer: the answer's status line.
std::string DescribeWith(int port, const std::string& authorization) {
    // Close-on-exec keeps the descriptor out of programs this process starts; a copy there would
    // hold the connection open after close() and delay the bridge's closing line.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "no socket";
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request =
            "DESCRIBE rtsp://127.0.0.1:" + std::to_string(port) +
            "/cam/1 RTSP/1.0\r\nCSeq: 1\r\nAuthorization: " + authorization + "\r\n\r\n";
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise
        // SIGPIPE would end the whole test program. After a failed or short send nothing is read
        // and the answer stays empty.
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t n;
            // TCP may deliver the status line in pieces, so reading goes on until a line end has
            // come, or until the peer closes or an error occurs.
            while (answer.find("\r\n") == std::string::npos &&
                   (n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
                answer.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    close(fd);
    // Without a line end find gives npos and substr returns all that came; after a failed connect
    // that is an empty string, which matches no expected status line.
    return answer.substr(0, answer.find("\r\n"));
}

// Base64 by hand, three bytes to four digits: "a:b" is 0x613A62, cut into 24, 19, 41 and 34,
// giving "YTpi". A lone "a" gives "YQ==".
std::string Basic(const std::string& userAndPassword) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    const std::string& in = userAndPassword;
    for (size_t i = 0; i < in.size(); i += 3) {
        const auto byte = [&](size_t k) {
            // Positions past the end count as zero bits. The cast through uint8_t matters where
            // char is signed: a byte from 0x80 up would otherwise be sign-extended and overwrite
            // its neighbours in v.
            return k < in.size() ? static_cast<uint32_t>(static_cast<uint8_t>(in[k])) : 0u;
        };
        const uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        // Shifts bind tighter than &, so this takes the top six bits of the 24.
        text += kDigits[v >> 18 & 63];
        text += kDigits[v >> 12 & 63];
        text += i + 1 < in.size() ? kDigits[v >> 6 & 63] : '=';
        text += i + 2 < in.size() ? kDigits[v & 63] : '=';
    }
    return "Basic " + text;
}

// Nonce and response are fixed text, not computed from a challenge or a password, so this header
// can never be admitted; the tests use it to see which reason is given first.
std::string Digest(const std::string& user) {
    return "Digest username=\"" + user +
           "\", realm=\"lvbridge\", nonce=\"0123456789abcdef\", uri=\"/cam/1\", "
           "response=\"00112233445566778899aabbccddeeff\"";
}

// Credentials as clients send them, right or wrong in every way ffmpeg never tries: each
// refusal has its line, the user name shown safely and cut, the password never.
TEST(BridgeAuthLog, EachRefusedCredentialHasOneSafeLine) {
    struct Case {
        const char* name;
        const char* auth;
        std::string authorization;
        std::string refusal;
    };
    const std::string longUser(100, 'u');
    // The expected reasons also fix an order: a wrong method is reported before the account is
    // looked at, and an unknown user before the unknown nonce that the same header carries. In the
    // control byte case the blank, 0x01 and the backslash become \x20, \x01 and \x5C, so the name
    // stays one field of the line. Without a colon no user name is logged at all.
    const Case cases[] = {
        {"basic to a digest server", "digest", Basic(std::string(kViewer) + ":" + kViewerPassword),
         " user=viewer reason=wrong-method"},
        {"digest to a basic server", "basic", Digest(kViewer), " user=viewer reason=wrong-method"},
        {"digest of a known user with a nonce never given", "digest", Digest(kViewer),
         " user=viewer reason=unknown-nonce"},
        {"digest of an unknown user", "digest", Digest("admin"), " user=admin reason=unknown-user"},
        {"blanks and control bytes", "basic", Basic(std::string("we ird\x01\\:") + kViewerPassword),
         " user=we\\x20ird\\x01\\x5C reason=unknown-user"},
        {"a long name", "basic", Basic(longUser + ":" + kViewerPassword),
         " user=" + std::string(64, 'u') + " reason=unknown-user"},
        {"basic without a colon", "basic", Basic("viewer"), " reason=unknown-user"},
    };
    // One simulator serves all cases, but each gets a new bridge: the method is set in its
    // configuration, and a new process starts again at client=1 with an empty log.
    devclient_test::SimProcess sim;
    ASSERT_TRUE(sim.Start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeFiles files(sim.Port(), c.auth);
        BridgeProcess bridge(files.config);
        ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();
        EXPECT_EQ(DescribeWith(bridge.RtspPort(), c.authorization), "RTSP/1.0 401 Unauthorized");
        EXPECT_GE(bridge.Child().WaitForErr({"client=1 closed"}, 10000), 0) << bridge.Child().Err();
        std::vector<std::string> refusals;
        for (const std::string& line : bridge.Child().ErrLines()) {
            if (line.find("auth refused") != std::string::npos) refusals.push_back(line);
        }
        // A failure here leaves the whole test, so the cases after it do not run; the trace names
        // the one that failed.
        ASSERT_EQ(refusals.size(), 1u) << bridge.Child().Err();
        EXPECT_EQ(refusals[0], "lvbridge: client=1 auth refused peer=127.0.0.1" + c.refusal);
        EXPECT_EQ(bridge.Child().Err().find(kViewerPassword), std::string::npos);
        // The beginning of the response that Digest() sends: the client's proof must stay out of
        // the log just as the password does.
        EXPECT_EQ(bridge.Child().Err().find("00112233445566778899"), std::string::npos);
        EXPECT_EQ(bridge.Stop(), 0) << bridge.Child().Err();
    }
}

}  // namespace
}  // namespace lvbridge_test
