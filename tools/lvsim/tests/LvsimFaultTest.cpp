// lvsim's fault options and its checks of what a client sends.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tools/lvsim/tests/ClientRequests.h"
#include "tools/lvsim/tests/RawClient.h"
#include "tools/lvsim/tests/SimProcess.h"

namespace {

using namespace lvsim_test;

// The link has to outlive the use of the id: when it closes, the simulator ends the session and
// drops its live links.
struct LoggedIn {
    std::unique_ptr<RawClient> link;
    uint32_t id = 0;
};
LoggedIn LogIn(int port) {
    LoggedIn l;
    l.link = std::make_unique<RawClient>(port);
    const Json::Value answer = lvsim_test::Login(*l.link, "admin", kDigestKelpo);
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function that
    // returns void.
    EXPECT_EQ(answer["Ret"].asInt(), 100);
    l.id = SessionOf(answer);
    return l;
}

// The Ret of the answer to `request` on `link`, or -1000 when none came within timeoutMs.
int Answer(RawClient& link, uint16_t id, uint32_t session, const std::string& body,
           uint16_t expectedAnswer, int timeoutMs = 3000) {
    link.Send(id, session, body);
    const auto p = link.Receive(timeoutMs);
    // Lies outside the Ret values the tests expect, so silence cannot be mistaken for an answer.
    if (!p) return -1000;
    EXPECT_EQ(p->messageId, expectedAnswer);
    return ParseJson(p->body)["Ret"].asInt();
}

// Each case starts its own simulator and runs the same login, claim and start; the table gives the
// two answers and the log line that the fault should produce.
TEST(LvsimFaultTest, ClaimAndMonitorFaultsAnswerOrStaySilentWithoutStreaming) {
    struct Case {
        std::vector<std::string> args;
        int claimRet;    // -1000: no answer
        int monitorRet;  // -1000: no answer
        const char* log;
    };
    // In the first two cases the claim fails or stays unanswered, so the start finds no claimed
    // link and gets 102. In the last two the claim succeeds with 100 and the fault hits the start
    // itself.
    const Case cases[] = {
        {{"--claim-ret", "7"},
         7,
         102,
         "claim channel=4 stream=Main combin=COMBIN_1 trans=TCP ret=7"},
        {{"--no-claim-answer"}, -1000, 102, "ignored (fault: no answer)"},
        {{"--monitor-ret", "9"},
         100,
         9,
         "monitor start channel=4 stream=Main combin=COMBIN_1 trans=TCP link=2 ret=9"},
        {{"--ignore-monitor"},
         100,
         -1000,
         "monitor start channel=4 stream=Main combin=COMBIN_1 trans=TCP link=2 ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        SimProcess sim(c.args);
        LoggedIn l = LogIn(sim.Port());
        RawClient live(sim.Port());
        // Proving silence uses up the whole wait, so a case without an answer waits 500 ms and the
        // others up to 3000.
        EXPECT_EQ(Answer(live, kClaimReq, l.id, MonitorBody("Claim", 4, "COMBIN_1", "Main", l.id),
                         kClaimRsp, c.claimRet == -1000 ? 500 : 3000),
                  c.claimRet);
        EXPECT_EQ(
            Answer(*l.link, kMonitorReq, l.id, MonitorBody("Start", 4, "COMBIN_1", "Main", l.id),
                   kMonitorRsp, c.monitorRet == -1000 ? 500 : 3000),
            c.monitorRet);
        // The live connection is the second one made to this simulator, hence link=2 in the
        // expected lines.
        EXPECT_TRUE(sim.WaitForLog(c.log)) << sim.Log();
        EXPECT_TRUE(live.Silent(300));  // no stream
    }
}

TEST(LvsimFaultTest, DelayedAnswersArriveLateAndInOrder) {
    SimProcess sim(
        {"--login-delay-ms", "600", "--claim-delay-ms", "900", "--monitor-delay-ms", "1500"});
    using Clock = std::chrono::steady_clock;
    auto elapsedMs = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    RawClient login(sim.Port());
    // Each time is taken before its request goes out: a test thread that is put aside right
    // after the send must not make the delay look shorter than it was.
    auto t = Clock::now();
    login.Send(kLoginReq, 0, LoginBody("admin", kDigestKelpo));
    // Watches 400 of the 600 ms, which leaves room before the answer is due. The lower bounds
    // below sit 50 ms under the configured delays.
    EXPECT_TRUE(login.Silent(400));
    const auto answer = login.Receive(3000);
    ASSERT_TRUE(answer);
    EXPECT_GE(elapsedMs(t), 550);
    const uint32_t id = SessionOf(ParseJson(answer->body));

    RawClient live(sim.Port());
    t = Clock::now();
    live.Send(kClaimReq, id, MonitorBody("Claim", 4, "COMBIN_1", "Main", id));
    const auto claim = live.Receive(3000);
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->messageId, kClaimRsp);
    EXPECT_GE(elapsedMs(t), 850);
    EXPECT_EQ(ParseJson(claim->body)["Ret"].asInt(), 100);
    // The start's stream begins at once; its answer comes later.
    t = Clock::now();
    login.Send(kMonitorReq, id, MonitorBody("Start", 4, "COMBIN_1", "Main", id));
    const auto data = live.Receive(3000);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->messageId, kClaimData);
    // Taken before waiting for the start's answer, so the comparison at the end shows that the
    // stream data came first.
    const auto dataMs = elapsedMs(t);
    const auto start = login.Receive(3000);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->messageId, kMonitorRsp);
    EXPECT_GE(elapsedMs(t), 1450);
    EXPECT_LT(dataMs, elapsedMs(t));
    EXPECT_TRUE(sim.WaitForLog("answer delayed ms=900"));
}

TEST(LvsimFaultTest, MonitorFaultListsPickPerRequestAndAnswersKeepTheirOrder) {
    // The first start is refused 600 ms late; the Stop and the second start, answered at once
    // by themselves, wait behind it; the Stop is refused.
    SimProcess sim(
        {"--monitor-ret", "7,100", "--monitor-delay-ms", "600,0", "--monitor-stop-ret", "9"});
    // Starts alone step through the Ret list, while every monitor request steps through the delay
    // list. The first start gets Ret 7 after 600 ms, the Stop gets 9 with delay 0, and the second
    // start gets 100 with the last delay, 0, repeated.
    LoggedIn l = LogIn(sim.Port());
    RawClient live(sim.Port());
    ASSERT_EQ(
        Answer(live, kClaimReq, l.id, MonitorBody("Claim", 4, "COMBIN_1", "Main", l.id), kClaimRsp),
        100);
    using Clock = std::chrono::steady_clock;
    const auto t = Clock::now();
    // All three go out without reading in between, so the later two are already waiting while the
    // first answer is held back.
    l.link->Send(kMonitorReq, l.id, MonitorBody("Start", 4, "COMBIN_1", "Main", l.id));
    l.link->Send(kMonitorReq, l.id, MonitorBody("Stop", 4, "COMBIN_1", "Main", l.id));
    l.link->Send(kMonitorReq, l.id, MonitorBody("Start", 4, "COMBIN_1", "Main", l.id));
    EXPECT_TRUE(l.link->Silent(400)) << "nothing overtakes the answer held back";
    std::vector<int> rets;
    while (rets.size() < 3) {
        const auto p = l.link->Receive(3000);
        // A missing answer ends the loop; the comparison of the lists then fails and shows which
        // ones came.
        if (!p) break;
        EXPECT_EQ(p->messageId, kMonitorRsp);
        rets.push_back(ParseJson(p->body)["Ret"].asInt());
    }
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count(), 550);
    EXPECT_EQ(rets, (std::vector<int>{7, 9, 100}));
    EXPECT_TRUE(sim.WaitForLog("(fault: monitor stop ret)"));
    const auto data = live.Receive(3000);  // the second start streams
    ASSERT_TRUE(data);
    EXPECT_EQ(data->messageId, kClaimData);

    // An empty item at either end or in the middle, or one that is not a number, refuses the whole
    // list. The process then exits with 64 and has no port to report.
    for (const char* bad : {"7,", ",7", "7,,100", "x"}) {
        SimProcess refused({"--monitor-ret", bad});
        EXPECT_EQ(refused.Port(), 0) << bad;
        EXPECT_EQ(refused.WaitExit(), 64) << bad;
    }
    // The bad value stands second, so the check has to cover the whole list and not just its first
    // item.
    SimProcess negative({"--monitor-delay-ms", "100,-1"});
    EXPECT_EQ(negative.WaitExit(), 64);
}

TEST(LvsimFaultTest, CloseAfterEndsTheLiveLinkAtAPacketBoundary) {
    SimProcess sim({"--close-after", "20000", "--report"});
    LoggedIn l = LogIn(sim.Port());
    RawClient live(sim.Port());
    ASSERT_EQ(
        Answer(live, kClaimReq, l.id, MonitorBody("Claim", 4, "COMBIN_1", "Main", l.id), kClaimRsp),
        100);
    ASSERT_EQ(Answer(*l.link, kMonitorReq, l.id, MonitorBody("Start", 4, "COMBIN_1", "Main", l.id),
                     kMonitorRsp),
              100);
    size_t bytes = 0, lastBody = 0;
    // Ends on a close as well as on five seconds of silence; the Closed check below tells the two
    // apart.
    while (auto p = live.Receive(5000)) {
        EXPECT_EQ(p->messageId, kClaimData);
        bytes += p->body.size();
        lastBody = p->body.size();
    }
    EXPECT_TRUE(live.Closed());
    // Packets are sent whole, so the total may pass the limit. Bodies of 8192 bytes, for example,
    // would stop at 24576 after the third, with 16384 before it.
    EXPECT_GE(bytes, 20000u);
    EXPECT_LT(bytes - lastBody, 20000u);  // the last packet is the one that reached the count
    EXPECT_TRUE(sim.WaitForLog("reason=close-after"));
    // The reported count covers bodies without their headers. The space after the number keeps a
    // total such as 2457 from matching a logged 24576.
    EXPECT_TRUE(sim.WaitForLog("lvsim: sent link=2 bytes=" + std::to_string(bytes) + " "));
    // The login link stays up.
    l.link->Send(kKeepAlive, l.id, KeepAliveBody(l.id));
    EXPECT_TRUE(sim.WaitForLog("client=1 keepalive ok"));
}

TEST(LvsimFaultTest, RequestsOutOfOrderOrForAnotherSessionAreRefused) {
    SimProcess sim({"--channels", "4"});
    // The sole login of this simulator, so l.id + 1 further down names a session that does not
    // exist.
    LoggedIn l = LogIn(sim.Port());
    // Start before any claim.
    EXPECT_EQ(Answer(*l.link, kMonitorReq, l.id, MonitorBody("Start", 4, "COMBIN_1", "Main", l.id),
                     kMonitorRsp),
              102);
    EXPECT_TRUE(sim.WaitForLog("link=none ret=102 reason=no-claimed-link"));
    // A claim belongs on a fresh link, not on the login link.
    EXPECT_EQ(Answer(*l.link, kMonitorReq, l.id, MonitorBody("Claim", 4, "COMBIN_1", "Main", l.id),
                     kMonitorRsp),
              102);
    EXPECT_TRUE(sim.WaitForLog("monitor action=Claim channel=4"));
    struct Claim {
        int channel;
        uint32_t session;
        int ret;
    };
    // An unknown session gives 101 and a channel out of range 102; with four channels, 4 is still
    // accepted while 5 and -1 are not. The final claim has nothing wrong, which shows that the
    // refusals come from the changed value.
    for (const Claim& c : {Claim{4, l.id + 1, 101}, Claim{5, l.id, 102}, Claim{-1, l.id, 102},
                           Claim{4, l.id, 100}}) {
        RawClient live(sim.Port());
        EXPECT_EQ(Answer(live, kClaimReq, c.session,
                         MonitorBody("Claim", c.channel, "COMBIN_1", "Main", c.session), kClaimRsp),
                  c.ret)
            << c.channel;
    }
    // A monitor request naming another session.
    EXPECT_EQ(Answer(*l.link, kMonitorReq, l.id,
                     MonitorBody("Start", 4, "COMBIN_1", "Main", l.id + 1), kMonitorRsp),
              101);
    // The packet header carries the right session id and the body alone names another, so this
    // warning has to come from reading the body.
    EXPECT_TRUE(sim.WaitForLog("warning MONITOR_REQ: \"SessionID\" is not the session's"));
}

TEST(LvsimFaultTest, DeviationsFromTheWireFormatAreReported) {
    SimProcess sim({});
    RawClient client(sim.Port());
    // Valid JSON, but not the protocol's one-line layout, and a reserved header byte set.
    std::string body = "{\"EncryptType\":\"MD5\",\"LoginType\":\"DVRIP-Web\",\"PassWord\":\"" +
                       std::string(kDigestKelpo) + "\",\"UserName\":\"admin\"}";
    std::string header = RawClient::Header(kLoginReq, 0, body.size());
    // Byte 9 lies in the range 8-11 that the format keeps zero.
    header[9] = 1;
    client.SendRaw(header + body);
    const auto answer = client.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(ParseJson(answer->body)["Ret"].asInt(), 100);  // still served
    EXPECT_TRUE(sim.WaitForLog("warning LOGIN_REQ: reserved header bytes are not zero"));
    EXPECT_TRUE(
        sim.WaitForLog("warning LOGIN_REQ: body layout is not the protocol's one-line form"));
    // A packet with another mark is skipped whole; the next one is read.
    RawClient second(sim.Port());
    // The length field still counts with a wrong mark: the 20 header bytes and the 3 body bytes
    // must both be skipped for the next header to be found at byte 23.
    std::string bad = RawClient::Header(kLoginReq, 0, 3) + "xyz";
    bad[0] = 0x7F;
    // Both packets go out in one send, so the good one may already be in the buffer when the bad
    // one is skipped.
    second.SendRaw(bad + RawClient::Header(kLoginReq, 0, LoginBody("admin", kDigestKelpo).size()) +
                   LoginBody("admin", kDigestKelpo));
    const auto ok = second.Receive();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ParseJson(ok->body)["Ret"].asInt(), 100);
    EXPECT_TRUE(sim.WaitForLog("mark is not FF, packet ignored"));
    // A body longer than any request ends the connection.
    RawClient third(sim.Port());
    // Just the header is sent. The announced 1048576 body bytes never follow, so the close shows
    // that the length alone is enough to end the connection.
    third.SendRaw(RawClient::Header(kLoginReq, 0, 1u << 20));
    EXPECT_TRUE(third.WaitClosed(3000));
    EXPECT_TRUE(sim.WaitForLog("disconnect role=fresh reason=protocol-error"));
}

TEST(LvsimFaultTest, StrictModeClosesOnTheFirstWarning) {
    SimProcess sim({"--strict"});
    RawClient good(sim.Port());
    // A login in the proper form raises no warning, so it gets its answer even in strict mode.
    EXPECT_EQ(Login(good, "admin", kDigestKelpo)["Ret"].asInt(), 100);
    RawClient client(sim.Port());
    // Leaves out the other fields of a login body, which is enough for a warning.
    client.Send(kLoginReq, 0, "{ \"UserName\" : \"admin\" }\n");
    EXPECT_TRUE(client.WaitClosed(3000));
    EXPECT_TRUE(sim.WaitForLog("reason=strict"));
    // Strict mode closes the link that sent the faulty request and leaves the other one open.
    EXPECT_FALSE(good.Closed());
}

}  // namespace
