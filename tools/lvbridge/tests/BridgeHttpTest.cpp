// lvbridge's HTTP side with curl as the client: the accounts of the RTSP side by the configured
// method, the bounds that hold before any credentials are looked at (body, headers, requests in
// flight), the Origin check, the login cookie, and TLS with a certificate made at test time.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "BridgeFixture.h"
#include "testsupport/TestFiles.h"

namespace lvbridge_test {
namespace {

// The status curl got, or -1 when it failed to get one; its headers in headers.
int Curl(const std::vector<std::string>& args, std::string* headers = nullptr) {
    std::vector<std::string> argv = {
        LV_CURL_EXECUTABLE,        "-s",         "-o", "/dev/null", "-D", "-", "-w",
        "\nstatus=%{http_code}\n", "--max-time", "30"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    std::string err;
    // A refusal in the middle of an upload ends curl with a send error, after the status came.
    RunProgram(argv, 60000, out, err);
    const size_t at = out.rfind("status=");
    if (headers != nullptr) *headers = out.substr(0, at);
    const int status = at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 7);
    return status > 0 ? status : -1;
}

std::string Account(const std::string& password = kViewerPassword) {
    return std::string(kViewer) + ":" + password;
}

struct HttpCase {
    const char* name;
    const char* auth;  // the configuration's
    std::vector<std::string> args;
    const char* path;
    int status;
    const char* logReason;  // the refusal's log line, "" when none
};

void PrintTo(const HttpCase& c, std::ostream* os) { *os << c.name; }

class BridgeHttpTest : public ::testing::TestWithParam<HttpCase> {};

TEST_P(BridgeHttpTest, AnswersAsTheRulesSay) {
    const HttpCase& c = GetParam();
    // No device runs: none of these may wake one.
    BridgeFiles files(1, c.auth);
    BridgeProcess bridge(files.config);
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
        const size_t at = a.find("ORIGIN");
        if (at != std::string::npos) a.replace(at, 6, bridge.HttpUrl(""));
        if (a == "@BIG") {
            a = "@" + files.dir + "/big";
            test_files::WriteFile(files.dir + "/big", std::string(300 * 1024, 'v'));
        }
    }
    args.push_back(bridge.HttpUrl(c.path));
    std::string headers;
    EXPECT_EQ(Curl(args, &headers), c.status) << headers;
    if (c.status == 401) {
        const std::string scheme = std::string(c.auth) == "basic" ? "Basic" : "Digest";
        EXPECT_NE(headers.find("WWW-Authenticate: " + scheme), std::string::npos) << headers;
    }
    if (*c.logReason != '\0') {
        EXPECT_GE(bridge.Child().WaitForErr({"http refused", c.logReason}, 10000), 0)
            << bridge.Child().Err();
    }
    // No password, right or wrong, reaches the log.
    EXPECT_EQ(bridge.Child().Err().find(kViewerPassword), std::string::npos);
    EXPECT_EQ(bridge.Child().Err().find("Wr0ng"), std::string::npos);
    EXPECT_EQ(bridge.StreamStatus("/cam/1")["logins"].asUInt64(), 0u);
    EXPECT_EQ(bridge.Stop(), 0) << bridge.Child().Err();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, BridgeHttpTest,
    ::testing::Values(
        HttpCase{"NoCredentials", "digest", {}, "/", 401, "reason=no-credentials"},
        HttpCase{"Digest", "digest", {"--digest", "-u", Account()}, "/", 200, ""},
        HttpCase{"DigestWrongPassword",
                 "digest",
                 {"--digest", "-u", Account("Wr0ng")},
                 "/",
                 401,
                 "reason=wrong-credentials"},
        HttpCase{"BasicWhereDigestIsAsked",
                 "digest",
                 {"--basic", "-u", Account()},
                 "/",
                 401,
                 "reason=wrong-credentials"},
        HttpCase{"Basic", "basic", {"--basic", "-u", Account()}, "/api/streams", 200, ""},
        HttpCase{"BasicWrongPassword",
                 "basic",
                 {"--basic", "-u", Account("Wr0ng")},
                 "/",
                 401,
                 "reason=wrong-credentials"},
        HttpCase{"UnknownUser",
                 "basic",
                 {"--basic", "-u", "nobody:x"},
                 "/",
                 401,
                 "reason=wrong-credentials"},
        // Refused on its headers alone, before the credentials or the body are read.
        HttpCase{"BodyTooLarge",
                 "digest",
                 {"-H", "Content-Length: 1000000000", "-X", "POST"},
                 "/whep/cam/1",
                 413,
                 "reason=body-too-large"},
        HttpCase{"BodyTooLargeSent",
                 "digest",
                 {"--data-binary", "@BIG"},
                 "/whep/cam/1",
                 413,
                 "reason=body-too-large"},
        HttpCase{"BodyOfUnknownLength",
                 "digest",
                 {"-H", "Transfer-Encoding: chunked", "--data-binary", "v=1"},
                 "/whep/cam/1",
                 411,
                 "reason=length-required"},
        HttpCase{"HeadersTooLarge",
                 "digest",
                 {"-H", "X-Filler: " + std::string(20000, 'h')},
                 "/",
                 431,
                 "reason=headers-too-large"},
        HttpCase{"ForeignOrigin",
                 "digest",
                 {"--digest", "-u", Account(), "-H", "Origin: http://elsewhere.example"},
                 "/api/streams",
                 403,
                 "reason=foreign-origin"},
        HttpCase{"OwnOrigin",
                 "digest",
                 {"--digest", "-u", Account(), "-H", "Origin: ORIGIN"},
                 "/api/streams",
                 200,
                 ""},
        HttpCase{"NoSuchFile", "digest", {"--digest", "-u", Account()}, "/js/none.js", 404, ""}),
    [](const ::testing::TestParamInfo<HttpCase>& info) { return std::string(info.param.name); });

// A browser that logged in once comes back with its cookie alone (its WebSockets carry no
// credentials); a cookie the listener did not hand out is no login.
TEST(BridgeHttpCookieTest, LoginCookieStandsForTheCredentials) {
    BridgeFiles files(1);
    BridgeProcess bridge(files.config);
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();
    const std::string jar = files.dir + "/cookies";
    ASSERT_EQ(Curl({"--digest", "-u", Account(), "-H", "Accept: text/html", "-c", jar,
                    bridge.HttpUrl("/")}),
              200);
    EXPECT_EQ(Curl({"-b", jar, bridge.HttpUrl("/api/streams")}), 200);
    EXPECT_EQ(Curl({"-b", "lvsession=" + std::string(48, 'a'), bridge.HttpUrl("/api/streams")}),
              401);
    // Clients that do not ask for a page get no cookie.
    std::string headers;
    ASSERT_EQ(Curl({"--digest", "-u", Account(), bridge.HttpUrl("/api/streams")}, &headers), 200);
    EXPECT_EQ(headers.find("Set-Cookie"), std::string::npos) << headers;
}

int OpenPartialRequest(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    const char start[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (send(fd, start, sizeof start - 1, MSG_NOSIGNAL) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One client may have 16 requests in flight; the next one is refused without a look at its
// credentials, and served again once the others are gone.
TEST(BridgeHttpLimitTest, RequestsInFlightPerClientAreBounded) {
    BridgeFiles files(1);
    BridgeProcess bridge(files.config);
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();
    std::vector<int> open;
    for (int i = 0; i < 16; ++i) {
        const int fd = OpenPartialRequest(bridge.HttpPort());
        ASSERT_GE(fd, 0);
        open.push_back(fd);
    }
    // The listener has seen every partial request begin once a 17th is refused.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Curl({"--digest", "-u", Account(), bridge.HttpUrl("/api/streams")}) == 503;
        },
        20000));
    for (const int fd : open) close(fd);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Curl({"--digest", "-u", Account(), bridge.HttpUrl("/api/streams")}) == 200;
        },
        20000));
    EXPECT_GE(bridge.Child().WaitForErr({"http refused", "status=503", "reason=busy"}, 10000), 0);
}

// HTTPS with a certificate and key made by openssl here; --check refuses a pair that does not
// belong together.
TEST(BridgeHttpTlsTest, ServesHttpsWithTheGivenPair) {
    BridgeFiles files(1);
    const std::string cert = files.dir + "/cert.pem";
    const std::string key = files.dir + "/key.pem";
    const std::string otherKey = files.dir + "/other.pem";
    std::string out;
    std::string err;
    ASSERT_EQ(RunProgram({LV_OPENSSL_EXECUTABLE, "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                          "-subj", "/CN=127.0.0.1", "-days", "2", "-keyout", key, "-out", cert},
                         60000, out, err),
              0)
        << err;
    ASSERT_EQ(
        RunProgram({LV_OPENSSL_EXECUTABLE, "genrsa", "-out", otherKey, "2048"}, 60000, out, err), 0)
        << err;
    EXPECT_EQ(RunProgram({LVBRIDGE_PATH, "--config", files.config, "--check", "--http-cert", cert,
                          "--http-key", otherKey},
                         30000, out, err),
              78);
    EXPECT_NE(err.find("http: the certificate"), std::string::npos) << err;
    EXPECT_EQ(RunProgram({LVBRIDGE_PATH, "--config", files.config, "--check", "--http-cert", cert},
                         30000, out, err),
              78);
    EXPECT_NE(err.find("both a certificate and a key"), std::string::npos) << err;
    EXPECT_EQ(RunProgram({LVBRIDGE_PATH, "--config", files.config, "--check", "--http-cert", cert,
                          "--http-key", key},
                         30000, out, err),
              0)
        << err;

    BridgeProcess bridge(files.config, 1, {"--http-cert", cert, "--http-key", key});
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();
    EXPECT_EQ(Curl({"--cacert", cert, "--digest", "-u", Account(), bridge.HttpUrl("/", true)}),
              200);
    EXPECT_EQ(Curl({"--cacert", cert, bridge.HttpUrl("/", true)}), 401);
    // Plain HTTP gets no page from the TLS port.
    EXPECT_NE(Curl({"--digest", "-u", Account(), bridge.HttpUrl("/")}), 200);
    std::string headers;
    ASSERT_EQ(Curl({"--cacert", cert, "--digest", "-u", Account(), "-H", "Accept: text/html",
                    bridge.HttpUrl("/", true)},
                   &headers),
              200);
    EXPECT_NE(headers.find("; Secure"), std::string::npos) << headers;
}

}  // namespace
}  // namespace lvbridge_test
