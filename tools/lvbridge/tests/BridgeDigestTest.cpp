// Digest authentication checked in full: the realm, the URI the digest was made for, a nonce of
// this server bound to its connection, and a request count that must rise; and no path told
// from another before a client is authenticated.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BridgeFixture.h"
#include "RtspWire.h"
#include "testsupport/SimProcess.h"

namespace lvbridge_test {
namespace {

// Lets a group of threads go on together, as often as they all arrive.
class Barrier {
public:
    explicit Barrier(int count) : m_count(count) {}
    void ArriveAndWait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int generation = m_generation;
        if (++m_arrived == m_count) {
            m_arrived = 0;
            ++m_generation;
            m_all.notify_all();
            return;
        }
        m_all.wait(lock, [&] { return m_generation != generation; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_all;
    int m_count;
    int m_arrived = 0;
    int m_generation = 0;
};

struct Challenge {
    std::string realm;
    std::string nonce;
    std::string qop;
};

std::string Request(const std::string& method, const std::string& uri, int cseq,
                    const std::string& authorization = "") {
    std::string r = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n";
    if (!authorization.empty()) r += "Authorization: " + authorization + "\r\n";
    return r + "\r\n";
}

// A DESCRIBE without credentials: the 401's challenge.
Challenge Challenged(RtspWire& wire, const std::string& uri, std::string* response = nullptr,
                     const std::string& method = "DESCRIBE") {
    Challenge c;
    if (!wire.Send(Request(method, uri, 1))) return c;
    const std::string answer = wire.Response();
    if (response != nullptr) *response = answer;
    if (StatusOf(answer) != 401) return c;
    const auto params = AuthParams(HeaderOf(answer, "WWW-Authenticate"));
    c.realm = params.count("realm") ? params.at("realm") : "";
    c.nonce = params.count("nonce") ? params.at("nonce") : "";
    c.qop = params.count("qop") ? params.at("qop") : "";
    return c;
}

class BridgeDigest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_sim.Start());
        m_files = std::make_unique<BridgeFiles>(m_sim.Port(), "digest", "[1, 2]");
        m_bridge = std::make_unique<BridgeProcess>(m_files->config);
        ASSERT_TRUE(m_bridge->Start()) << m_bridge->Child().Err();
        m_base = "rtsp://127.0.0.1:" + std::to_string(m_bridge->RtspPort());
    }
    devclient_test::SimProcess m_sim;
    std::unique_ptr<BridgeFiles> m_files;
    std::unique_ptr<BridgeProcess> m_bridge;
    std::string m_base;
};

// Each way a digest can be wrong for its request is refused with its own reason; the right
// one is taken once per count.
TEST_F(BridgeDigest, EveryFieldIsChecked) {
    const std::string cam1 = m_base + "/cam/1";
    const std::string cam2 = m_base + "/cam/2";
    RtspWire other(m_bridge->RtspPort());
    const Challenge foreign = Challenged(other, cam1);
    ASSERT_FALSE(foreign.nonce.empty());

    RtspWire wire(m_bridge->RtspPort());
    const Challenge c = Challenged(wire, cam1);
    ASSERT_EQ(c.realm, "lvbridge");
    ASSERT_EQ(c.qop, "auth");
    ASSERT_GE(c.nonce.size(), 32u);
    ASSERT_NE(c.nonce, foreign.nonce);

    struct Case {
        const char* name;
        std::string authorization;
        std::string uri;  // of the request line
        int status;
        const char* reason;  // of the refusal line; "" when admitted
    };
    const auto digest = [&](const std::string& realm, const std::string& nonce,
                            const std::string& uri, unsigned nc,
                            const std::string& password = kViewerPassword) {
        return DigestAuthorization(kViewer, password, realm, nonce, "DESCRIBE", uri, nc);
    };
    const Case cases[] = {
        {"right, count 1", digest(c.realm, c.nonce, cam1, 1), cam1, 200, ""},
        {"the same request again", digest(c.realm, c.nonce, cam1, 1), cam1, 401, "replayed"},
        {"right, count 2", digest(c.realm, c.nonce, cam1, 2), cam1, 200, ""},
        {"a count gone back", digest(c.realm, c.nonce, cam1, 1), cam1, 401, "replayed"},
        {"another realm", digest("elsewhere", c.nonce, cam1, 3), cam1, 401, "wrong-realm"},
        {"a digest for another path", digest(c.realm, c.nonce, cam2, 4), cam1, 401, "wrong-uri"},
        {"the path alone as uri", digest(c.realm, c.nonce, "/cam/1", 5), cam1, 200, ""},
        {"a wrong password", digest(c.realm, c.nonce, cam1, 6, "guess"), cam1, 401,
         "wrong-password"},
        {"another connection's nonce", digest(c.realm, foreign.nonce, cam1, 1), cam1, 401,
         "unknown-nonce"},
        {"a nonce never given", digest(c.realm, std::string(48, 'a'), cam1, 1), cam1, 401,
         "unknown-nonce"},
        {"without a count, as old clients send", digest(c.realm, c.nonce, cam1, 0), cam1, 200, ""},
    };
    int cseq = 10;
    size_t refusals = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(wire.Send(Request("DESCRIBE", k.uri, ++cseq, k.authorization)));
        const std::string answer = wire.Response(30000);
        EXPECT_EQ(StatusOf(answer), k.status) << answer;
        EXPECT_EQ(HeaderOf(answer, "CSeq"), std::to_string(cseq));
        if (k.status == 401) {
            ++refusals;
            EXPECT_GE(m_bridge->Child().WaitForErr(
                          {"auth refused", std::string("reason=") + k.reason}, 10000),
                      0)
                << m_bridge->Child().Err();
        }
    }
    size_t lines = 0;
    for (const std::string& line : m_bridge->Child().ErrLines()) {
        if (line.find("client=2 auth refused") != std::string::npos) ++lines;
    }
    EXPECT_EQ(lines, refusals) << m_bridge->Child().Err();
    EXPECT_EQ(m_bridge->Child().Err().find(kViewerPassword), std::string::npos);
}

// A nonce used without a count (which a client may send again) is good on its own connection
// only: taken to another, it is refused.
TEST_F(BridgeDigest, NonceIsBoundToItsConnection) {
    const std::string cam1 = m_base + "/cam/1";
    RtspWire first(m_bridge->RtspPort());
    const Challenge c = Challenged(first, cam1);
    const std::string authorization =
        DigestAuthorization(kViewer, kViewerPassword, c.realm, c.nonce, "DESCRIBE", cam1, 0);
    ASSERT_TRUE(first.Send(Request("DESCRIBE", cam1, 2, authorization)));
    EXPECT_EQ(StatusOf(first.Response(30000)), 200);
    RtspWire second(m_bridge->RtspPort());
    ASSERT_TRUE(second.Send(Request("DESCRIBE", cam1, 1, authorization)));
    EXPECT_EQ(StatusOf(second.Response()), 401);
}

// Until a client is authenticated, a path that is not served answers as one that is, for every
// method: 401 with a challenge, nothing more.
TEST_F(BridgeDigest, UnknownPathsAnswerAsKnownOnes) {
    const char* methods[] = {"DESCRIBE", "SETUP", "PLAY",     "GET_PARAMETER", "SET_PARAMETER",
                             "TEARDOWN", "PAUSE", "ANNOUNCE", "RECORD"};
    for (const char* method : methods) {
        SCOPED_TRACE(method);
        std::vector<std::string> shapes;
        for (const std::string path : {"/cam/1", "/nothing/9", "/cam/7", "/cam/1/sub"}) {
            RtspWire wire(m_bridge->RtspPort());
            ASSERT_TRUE(wire.Send(Request(method, m_base + path, 3)));
            const std::string answer = wire.Response();
            EXPECT_EQ(StatusOf(answer), 401) << path << ": " << answer;
            // The answer's shape: its header names in order (the nonce differs each time).
            std::string shape;
            for (const std::string& header : {"CSeq", "WWW-Authenticate", "Content-Length"}) {
                shape += header + "=" + std::to_string(!HeaderOf(answer, header).empty()) + ";";
            }
            shapes.push_back(shape);
        }
        for (const std::string& s : shapes) EXPECT_EQ(s, shapes[0]);
    }
    // OPTIONS names no stream: it needs no credentials.
    RtspWire wire(m_bridge->RtspPort());
    ASSERT_TRUE(wire.Send(Request("OPTIONS", m_base + "/nothing/9", 1)));
    EXPECT_EQ(StatusOf(wire.Response()), 200);
}

// Digest clients that all arrive at once are all let in: 16 connections released together
// take their challenges and answer them at the same moment, LVBRIDGE_TEST_DIGEST_ROUNDS times
// (default 3). GET_PARAMETER (a keep-alive) is what they ask, so that only authentication is
// measured, not the start of a stream.
TEST_F(BridgeDigest, ClientsArrivingTogetherAreAllAdmitted) {
    const char* rounds = std::getenv("LVBRIDGE_TEST_DIGEST_ROUNDS");
    const int count = rounds != nullptr ? std::atoi(rounds) : 3;
    constexpr int kClients = 16;
    const std::string cam1 = m_base + "/cam/1";
    for (int round = 0; round < count; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<RtspWire>> wires;
        for (int i = 0; i < kClients; ++i) {
            wires.push_back(std::make_unique<RtspWire>(m_bridge->RtspPort()));
            ASSERT_TRUE(wires.back()->Connected());
        }
        Barrier start(kClients);
        std::atomic<int> admitted{0};
        std::vector<std::string> failures(kClients);
        std::vector<std::thread> threads;
        for (int i = 0; i < kClients; ++i) {
            threads.emplace_back([&, i] {
                RtspWire& w = *wires[static_cast<size_t>(i)];
                start.ArriveAndWait();
                std::string first;
                const Challenge c = Challenged(w, cam1, &first, "GET_PARAMETER");
                // Every thread arrives twice, a failed one too: the others never wait in vain.
                start.ArriveAndWait();
                if (c.nonce.empty()) {
                    failures[static_cast<size_t>(i)] = "no challenge: " + first;
                    return;
                }
                w.Send(
                    Request("GET_PARAMETER", cam1, 2,
                            DigestAuthorization(kViewer, kViewerPassword, c.realm, c.nonce,
                                                "GET_PARAMETER", cam1, c.qop == "auth" ? 1 : 0)));
                const std::string answer = w.Response(30000);
                if (StatusOf(answer) == 200) {
                    ++admitted;
                } else {
                    failures[static_cast<size_t>(i)] = answer.substr(0, answer.find("\r\n"));
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(admitted.load(), kClients) << m_bridge->Child().Err();
        for (const std::string& f : failures) EXPECT_EQ(f, "");
        if (admitted.load() != kClients) break;
    }
    EXPECT_EQ(m_bridge->Child().Err().find("auth refused"), std::string::npos)
        << m_bridge->Child().Err();
}

}  // namespace
}  // namespace lvbridge_test
