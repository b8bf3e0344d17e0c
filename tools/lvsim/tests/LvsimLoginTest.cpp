// lvsim as a login peer: digests checked, answers laid out as the client reads them, accounts
// from the environment and files, and no secret in its log.
#include <gtest/gtest.h>

#include <cctype>

#include <cstdio>
#include <fstream>

#include "tools/lvsim/tests/ClientRequests.h"
#include "tools/lvsim/tests/RawClient.h"
#include "tools/lvsim/tests/SimProcess.h"

namespace {

using namespace lvsim_test;

// Fixing the session id and channel count on the command line makes the whole answer predictable,
// so header and body can be compared byte for byte.
TEST(LvsimLoginTest, AcceptsTheRightDigestAndAnswersInTheProtocolLayout) {
    SimProcess sim({"--device-type", "NVS", "--channels", "8", "--session-id", "0x1234abcd"});
    // Port() is 0 when lvsim does not start listening, as the option tests below rely on. Stopping
    // here avoids a connection to nothing and shows the first output line instead.
    ASSERT_GT(sim.Port(), 0) << sim.FirstLine();
    RawClient client(sim.Port());
    client.Send(kLoginReq, 0, LoginBody("admin", kDigestKelpo));
    const auto answer = client.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->messageId, kLoginRsp);
    // Compared as exact text: the spaces around the colons, the blank inside the key "DeviceType
    // ", the key order and the final newline all count. The id was given in lower case and comes
    // back in upper case.
    const std::string expected =
        "{ \"AliveInterval\" : 20, \"ChannelNum\" : 8, \"DeviceType \" : \"NVS\", "
        "\"ExtraChannel\" : 0, \"Ret\" : 100, \"SessionID\" : \"0x1234ABCD\" }\n";
    EXPECT_EQ(answer->body, expected);
    EXPECT_LT(answer->body.size(), 200u);  // longer login answers are not read by the client
    // Multi-byte fields are low byte first. Bytes 4 to 7 hold the session, 0x1234ABCD as CD AB 34
    // 12; bytes 14 and 15 hold the message id, 0x03E9 = 1001; the last four hold the body length.
    // A body under 200 bytes needs just the first of those four.
    const uint8_t header[20] = {0xFF,
                                0,
                                0,
                                0,
                                0xCD,
                                0xAB,
                                0x34,
                                0x12,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0xE9,
                                0x03,
                                static_cast<uint8_t>(expected.size()),
                                0,
                                0,
                                0};
    EXPECT_EQ(std::memcmp(answer->header, header, 20), 0);
    EXPECT_TRUE(sim.WaitForLog("client=1 login ok user=admin device-type=NVS channels=8"));

    // A second login gets a session of its own.
    RawClient other(sim.Port());
    // The first client is still connected here. Ids count up from the configured one: 0x1234abcd +
    // 1 = 0x1234abce.
    const Json::Value second = Login(other, "admin", kDigestKelpo);
    EXPECT_EQ(second["Ret"].asInt(), 100);
    EXPECT_EQ(SessionOf(second), 0x1234abceu);
}

TEST(LvsimLoginTest, RefusalsCarryTheConfiguredRet) {
    struct Case {
        std::vector<std::string> args;
        std::string user, digest;
        int ret;
        const char* log;
    };
    // Without options a wrong password gives 1 and an unknown user gives 2; the two ret options
    // replace these with 203 and 205. With --no-default-account the right digest for admin gives
    // 2, not 1, because the account itself is gone.
    const Case cases[] = {
        {{}, "admin", kDigestSecret, 1, "login refused user=admin reason=wrong-password ret=1"},
        {{}, "nobody", kDigestKelpo, 2, "login refused user=nobody reason=unknown-user ret=2"},
        {{"--wrong-password-ret", "203"}, "admin", kDigestEmpty, 203, "reason=wrong-password"},
        {{"--unknown-user-ret", "205"}, "guest", kDigestKelpo, 205, "reason=unknown-user"},
        {{"--no-default-account"}, "admin", kDigestKelpo, 2, "reason=unknown-user ret=2"},
        // A digest is compared whole: the right one with a byte more is wrong.
        {{}, "admin", std::string(kDigestKelpo) + "x", 1, "reason=wrong-password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " " + c.digest);
        // The options are fixed when the process starts, so each row runs an lvsim of its own.
        SimProcess sim(c.args);
        RawClient client(sim.Port());
        const Json::Value answer = Login(client, c.user, c.digest);
        EXPECT_EQ(answer["Ret"].asInt(), c.ret);
        // A refusal keeps the SessionID field but fills it with zeros, so the body has the same
        // field whether or not a session was opened.
        EXPECT_EQ(answer["SessionID"].asString(), "0x00000000");
        EXPECT_TRUE(sim.WaitForLog(c.log)) << sim.Log();
    }
}

TEST(LvsimLoginTest, AccountsComeFromTheSettingTheEnvironmentAndAFile) {
    // Started for its directory alone: the accounts file has to exist before the lvsim under test
    // is launched with its path.
    SimProcess probe({});
    const std::string file = probe.Dir() + "/accounts.txt";
    {
        // The inner scope closes the stream, which flushes the file before the next process reads
        // it.
        std::ofstream out(file);
        // The comment and the empty line have to be skipped. A line is split at its first colon,
        // so the last one gives admin the password "p:w".
        out << "# test accounts\n\nviewer:secret\nadmin:p:w\n";
    }
    // Three sources at once: for admin the file wins over the default password setting, while the
    // variable adds two more accounts, separated by a newline. "empty:" is a valid entry although
    // nothing follows its colon.
    SimProcess sim({"--accounts", file}, {{"LIVEVIEW_DEFAULT_PASSWORD", "ignored-by-file"},
                                          {"LVSIM_ACCOUNTS", "empty:\nguest:kelpo"}});
    struct Case {
        const char* user;
        const char* digest;
        int ret;
    };
    // The two rows expecting 1 show that the accounts are known but the digest is not theirs:
    // admin no longer takes the built-in password, and viewer does not take the one of guest.
    for (const Case& c : {Case{"viewer", kDigestSecret, 100}, Case{"admin", kDigestPColonW, 100},
                          Case{"admin", kDigestKelpo, 1}, Case{"empty", kDigestEmpty, 100},
                          Case{"guest", kDigestKelpo, 100}, Case{"viewer", kDigestKelpo, 1}}) {
        RawClient client(sim.Port());
        EXPECT_EQ(Login(client, c.user, c.digest)["Ret"].asInt(), c.ret)
            << c.user << " " << c.digest;
    }
    // The setting replaces the built-in password of admin.
    SimProcess withSetting({}, {{"LIVEVIEW_DEFAULT_PASSWORD", "secret"}});
    RawClient a(withSetting.Port()), b(withSetting.Port());
    EXPECT_EQ(Login(a, "admin", kDigestSecret)["Ret"].asInt(), 100);
    EXPECT_EQ(Login(b, "admin", kDigestKelpo)["Ret"].asInt(), 1);
}

TEST(LvsimLoginTest, KeepAlivesAreCheckedAndTheLogHoldsNoSecret) {
    // The leading zeros matter: this id can also be written as 0xc0ffee, which the last keep-alive
    // below uses.
    SimProcess sim({"--session-id", "0x00C0FFEE"});
    RawClient client(sim.Port());
    const Json::Value answer = Login(client, "admin", kDigestKelpo);
    ASSERT_EQ(answer["Ret"].asInt(), 100);
    const uint32_t session = SessionOf(answer);
    client.Send(kKeepAlive, session, KeepAliveBody(session));
    EXPECT_TRUE(sim.WaitForLog("client=1 keepalive ok count=1"));
    client.Send(kKeepAlive, session, KeepAliveBody(session));
    EXPECT_TRUE(sim.WaitForLog("client=1 keepalive ok count=2"));
    // The header still carries the right session and only the id in the body is one too high, so
    // the refusal shows that the body is checked. The link stays usable for the next request.
    client.Send(kKeepAlive, session, KeepAliveBody(session + 1));
    EXPECT_TRUE(sim.WaitForLog("client=1 keepalive refused reason=unknown-session"));
    // The lower-case form of the monitor requests is accepted but noted.
    client.Send(kKeepAlive, session,
                "{ \"Name\" : \"KeepAlive\", \"SessionID\" : \"0xc0ffee\" }\n");
    // %08X is literal text in the log line, not a format to fill in.
    EXPECT_TRUE(sim.WaitForLog("warning KEEPALIVE_REQ: \"SessionID\" is not written as 0x%08X"));
    // Closing before the signal gives the disconnect the reason peer-closed; otherwise the
    // shutdown would end the link.
    client.Close();
    EXPECT_TRUE(sim.WaitForLog("client=1 disconnect role=login reason=peer-closed"));
    EXPECT_EQ(sim.Stop(SIGINT), 0);
    EXPECT_TRUE(sim.WaitForLog("lvsim: exit", 100));
    // Read after the exit line, so the search covers what is logged during shutdown too.
    const std::string log = sim.Log();
    // The digest, the password, and the session id in both hex cases and in decimal: 0x00C0FFEE is
    // 12648430. Matching parts of the text also catches padded or prefixed forms.
    for (const char* secret : {kDigestKelpo, "C0FFEE", "c0ffee", "kelpo", "12648430"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
}

TEST(LvsimLoginTest, KeepAliveTimeoutClosesTheLoginLink) {
    SimProcess sim({"--keepalive-timeout", "1"});
    RawClient client(sim.Port());
    ASSERT_EQ(Login(client, "admin", kDigestKelpo)["Ret"].asInt(), 100);
    // The client sends no keep-alive after its login, so the timeout is what ends the link.
    EXPECT_TRUE(client.WaitClosed(4000));
    EXPECT_TRUE(sim.WaitForLog("disconnect role=login reason=keepalive-timeout"));
}

TEST(LvsimLoginTest, CloseLoginAfterDropsTheSessionAndItsLiveLinks) {
    SimProcess sim({"--close-login-after-ms", "700"});
    RawClient client(sim.Port());
    const Json::Value answer = Login(client, "admin", kDigestKelpo);
    ASSERT_EQ(answer["Ret"].asInt(), 100);
    const uint32_t id = SessionOf(answer);
    RawClient live(sim.Port());
    // The claim has to be answered before the 700 ms are over; its 100 proves that the session was
    // alive, so the closing that follows comes from the option.
    live.Send(kClaimReq, id, MonitorBody("Claim", 4, "COMBIN_1", "Main", id));
    const auto claim = live.Receive();
    ASSERT_TRUE(claim);
    EXPECT_EQ(ParseJson(claim->body)["Ret"].asInt(), 100);  // the session is still there
    EXPECT_TRUE(client.WaitClosed(3000));
    EXPECT_TRUE(live.WaitClosed(1000));
    // Clients are numbered in the order they connect: 1 is the login link, 2 the live link. Each
    // logs its own reason.
    EXPECT_TRUE(sim.WaitForLog("client=1 disconnect role=login reason=close-login-after"));
    EXPECT_TRUE(sim.WaitForLog("client=2 disconnect role=live reason=session-ended"));
}

TEST(LvsimLoginTest, NeverAnswersTheLoginWhenAsked) {
    SimProcess sim({"--no-login-answer"});
    RawClient client(sim.Port());
    client.Send(kLoginReq, 0, LoginBody("admin", kDigestKelpo));
    // Waiting for this line first proves that the request was read, so the silence measured next
    // is a withheld answer and not a slow one.
    EXPECT_TRUE(sim.WaitForLog("login ignored user=admin"));
    EXPECT_TRUE(client.Silent(500));
    // The link has to stay open: a missing answer is a different failure for a client than a
    // dropped connection.
    EXPECT_FALSE(client.Closed());
}

TEST(LvsimOptionsTest, HelpUsageAndRefusedOptions) {
    SimProcess help({"--help"});
    EXPECT_EQ(help.WaitExit(), 0);
    const std::string text = help.ReadStdoutRest();
    // A selection, not the full list; "h265" is a value of --codec rather than an option.
    for (const char* option :
         {"--listen", "--channels", "--codec", "--format", "--close-after", "--report",
          "--no-login-answer", "--claim-ret", "--monitor-ret", "--ignore-monitor", "--file",
          "--accounts", "--size", "--bitrate", "--threads", "h265"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // A refused command line exits with 64, a file that cannot be opened with 1. Two sizes go just
    // past 3840x2160, which the stream tests do run, and --audio is a plain switch there, so a
    // value attached to it is an error.
    for (const Case& c :
         {Case{{"--bogus"}, 64}, Case{{"--password", "x"}, 64}, Case{{"--password=x"}, 64},
          Case{{"--listen", "10.1.2.3:0"}, 64}, Case{{"--fps", "0"}, 64},
          Case{{"--size", "351x288"}, 64}, Case{{"--size", "3842x2160"}, 64},
          Case{{"--size", "3840x2162"}, 64}, Case{{"--size", "14x16"}, 64},
          Case{{"--bitrate", "7k"}, 64}, Case{{"--bitrate", "51M"}, 64},
          Case{{"--threads", "65"}, 64}, Case{{"--codec", "vp8"}, 64}, Case{{"--audio=1"}, 64},
          Case{{"--file", "does-not-exist.bin"}, 1}}) {
        SimProcess sim(c.args);
        EXPECT_EQ(sim.Port(), 0);
        EXPECT_EQ(sim.WaitExit(), c.status) << c.args[0];
    }
}

TEST(LvsimOptionsTest, ShortHelpVersionAndAHostNameToListenOn) {
    SimProcess longHelp({"--help"});
    EXPECT_EQ(longHelp.WaitExit(), 0);
    SimProcess shortHelp({"-h"});
    EXPECT_EQ(shortHelp.WaitExit(), 0);
    const std::string text = shortHelp.ReadStdoutRest();
    // rfind with position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(text.rfind("usage: lvsim", 0), 0u) << text;
    EXPECT_EQ(text, longHelp.ReadStdoutRest());
    SimProcess version({"--version"});
    EXPECT_EQ(version.WaitExit(), 0);
    const std::string line = version.ReadStdoutRest();
    EXPECT_EQ(line.rfind("lvsim ", 0), 0u) << line;
    // "lvsim " is six characters long, so line[6] is the first one of the version. The size test
    // comes first to keep the index in range, and the cast is needed because isdigit is undefined
    // for negative values.
    EXPECT_TRUE(line.size() > 7 && std::isdigit(static_cast<unsigned char>(line[6]))) << line;
    // A host name where an address is: localhost is the loopback address.
    SimProcess named({"--listen", "localhost:0"});
    EXPECT_GT(named.Port(), 0);
    RawClient client(named.Port());
    // A login over the connection shows that the resolved address is really served, not merely
    // accepted as an option.
    client.Send(kLoginReq, 0, LoginBody("admin", kDigestKelpo));
    EXPECT_TRUE(named.WaitForLog("login ok"));
    // The .invalid domain is reserved and does not resolve, so the name fails like a malformed
    // option: no port and status 64.
    SimProcess far({"--listen", "no-such-host.invalid:0"});
    EXPECT_EQ(far.Port(), 0);
    EXPECT_EQ(far.WaitExit(), 64);
}

}  // namespace
