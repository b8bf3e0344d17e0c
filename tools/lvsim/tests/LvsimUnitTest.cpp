// The device-side pieces on their own: digest, JSON layout, request reading, replay cutting.
#include <gtest/gtest.h>

#include "lvmedia/StreamSource.h"
#include "tools/lvsim/Connection.h"
#include "tools/lvsim/DeviceDigest.h"
#include "tools/lvsim/JsonText.h"
#include "tools/lvsim/LiveStream.h"
#include "tools/lvsim/ReplayFile.h"
#include "tools/lvsim/Requests.h"
#include "tools/lvsim/SimOptions.h"
#include "tools/lvsim/tests/ClientRequests.h"

namespace {

TEST(DeviceDigestTest, KnownPasswords) {
    EXPECT_EQ(lvsim::DeviceDigest(""), lvsim_test::kDigestEmpty);
    EXPECT_EQ(lvsim::DeviceDigest("kelpo"), lvsim_test::kDigestKelpo);
    EXPECT_EQ(lvsim::DeviceDigest("secret"), lvsim_test::kDigestSecret);
    EXPECT_EQ(lvsim::DeviceDigest("p:w"), lvsim_test::kDigestPColonW);
}

TEST(SessionTextTest, AcceptsOnly0xAndUpToEightHexDigits) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    };
    for (const Case& c :
         {Case{"0x0", true, 0}, Case{"0x00C0FFEE", true, 0xC0FFEE},
          Case{"0xc0ffee", true, 0xC0FFEE}, Case{"0xFFFFFFFF", true, 0xFFFFFFFF},
          Case{"0x", false, 0}, Case{"0x123456789", false, 0}, Case{"12", false, 0},
          Case{"0X12", false, 0}, Case{"0x12g", false, 0}, Case{" 0x1", false, 0}}) {
        uint32_t v = 0;
        EXPECT_EQ(lvsim::ParseSessionText(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// A source that counts its frames; one byte a frame.
class CountingSource : public lvsim::FrameSource {
public:
    bool NextFrame(std::vector<uint8_t>& out) override {
        out.push_back(static_cast<uint8_t>(m_made++));
        return true;
    }
    int m_made = 0;
};

// The stream's clock is the time it is given: frames due at 40 ms steps, a source that falls
// behind counted as late, a stall of more than a second counted as given-up slots.
TEST(LiveStreamTest, KeepsTimeAndCountsLateFramesAndSkippedSlots) {
    auto owned = std::make_unique<CountingSource>();
    CountingSource* source = owned.get();
    lvsim::LiveStreamSettings settings;
    settings.fps = 25;
    lvsim::LiveStream stream(std::move(owned), settings, 0);
    lvsim::Connection conn(-1, "test");
    struct Step {
        int64_t nowMs;
        int made;  // frames in all after this turn
        uint64_t late, skipped;
    };
    const Step steps[] = {
        {0, 1, 0, 0},      // frame 0 at once
        {39, 1, 0, 0},     // frame 1 is due at 40
        {40, 2, 0, 0},     // on time
        {200, 5, 3, 0},    // frames 2, 3, 4 (due 80, 120, 160) late; a turn makes at most 3
        {200, 6, 3, 0},    // frame 5 (due 200) on time
        {1500, 7, 3, 31},  // 1260 ms behind: 31 slots given up, the clock goes on from now
        {1540, 8, 3, 31},  // and frame 7 is due one period later, on time
    };
    for (const Step& s : steps) {
        EXPECT_EQ(stream.Produce(s.nowMs, conn), lvsim::LiveStream::State::Running);
        EXPECT_EQ(source->m_made, s.made) << "at " << s.nowMs;
        EXPECT_EQ(stream.Counters().late, s.late) << "at " << s.nowMs;
        EXPECT_EQ(stream.Counters().skipped, s.skipped) << "at " << s.nowMs;
    }
    EXPECT_EQ(stream.Counters().frames, 8u);
    EXPECT_EQ(stream.Counters().firstFrameMs, 0);
    EXPECT_EQ(stream.Counters().lastFrameMs, 1540);
    EXPECT_DOUBLE_EQ(stream.Counters().MeasuredFps(), 7 * 1000.0 / 1540);
}

TEST(BitRateTextTest, KbitPerSecondSuffixesAndTheOlderBitsPerSecond) {
    struct Case {
        const char* text;
        bool ok;
        int bps;
    };
    for (const Case& c : {Case{"512", true, 512000},
                          Case{"800k", true, 800000},
                          Case{"800K", true, 800000},
                          Case{"16M", true, 16000000},
                          Case{"8k", true, 8000},
                          Case{"50M", true, 50000000},
                          Case{"50000", true, 50000000},
                          Case{"960000", true, 960000},
                          Case{"40000000", true, 40000000},
                          Case{"7", false, 0},
                          Case{"7k", false, 0},
                          Case{"51M", false, 0},
                          Case{"50000001", false, 0},
                          Case{"16m", false, 0},
                          Case{"k", false, 0},
                          Case{"", false, 0},
                          Case{"-5k", false, 0},
                          Case{"1.5M", false, 0},
                          Case{"0x10k", false, 0},
                          Case{"99999999999M", false, 0}}) {
        int v = -1;
        EXPECT_EQ(lvsim::ParseBitRate(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.bps) << c.text;
        }
    }
}

TEST(JsonTextTest, WritesTheOneLineLayoutWithSortedMembersAndEscapes) {
    Json::Value v(Json::objectValue);
    v["b"] = 1;
    v["Z"] = "q\"\\\n\x01";
    v["a"]["y"] = Json::Value(Json::arrayValue);
    v["a"]["y"].append(-2);
    v["a"]["y"].append(true);
    v["a"]["x"] = Json::Value();
    EXPECT_EQ(lvsim::WriteJsonText(v),
              "{ \"Z\" : \"q\\\"\\\\\\n\\u0001\", \"a\" : { \"x\" : null, \"y\" : [ -2, true ] }, "
              "\"b\" : 1 }\n");
}

TEST(RequestsTest, ReadsTheClientsRequestsAndNamesEveryDeviation) {
    struct Case {
        std::string body;
        size_t warnings;
        const char* first;
    };
    const Case cases[] = {
        {lvsim_test::MonitorBody("Start", 4, "COMBIN_1", "Main", 0xab), 0, ""},
        {lvsim_test::MonitorBody("Claim", 4, "COMBIN_1", "Main", 0xab), 0, ""},
        // Upper-case digits in a monitor request.
        {"{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Start\", \"Parameter\" : { "
         "\"Channel\" : 4, \"CombinMode\" : \"COMBIN_1\", \"StreamType\" : \"Main\", "
         "\"TransMode\" : \"TCP\" } }, \"SessionID\" : \"0x000000AB\" }\n",
         1, "\"SessionID\" is not written as 0x%x"},
        // Channel as text and a member missing.
        {"{ \"Name\" : \"OPMonitor\", \"OPMonitor\" : { \"Action\" : \"Start\", \"Parameter\" : { "
         "\"Channel\" : \"4\", \"StreamType\" : \"Main\", \"TransMode\" : \"TCP\" } }, "
         "\"SessionID\" : \"0xab\" }\n",
         2, "\"Parameter\" lacks \"CombinMode\""},
        // Names the tables do not hold.
        {lvsim_test::MonitorBody("Begin", 4, "COMBIN_0", "Sub", 0xab), 3,
         "\"Action\" is not a monitor action"},
    };
    for (const Case& c : cases) {
        lvsim::MonitorRequest r;
        lvsim::Warnings w;
        ASSERT_TRUE(lvsim::ReadMonitorRequest(reinterpret_cast<const uint8_t*>(c.body.data()),
                                              c.body.size(), r, w));
        ASSERT_EQ(w.size(), c.warnings) << c.body << (w.empty() ? "" : w[0]);
        if (!w.empty()) {
            EXPECT_EQ(w[0], c.first);
        }
        EXPECT_TRUE(r.sessionValid);
        EXPECT_EQ(r.sessionId, 0xabu);
    }
    lvsim::MonitorRequest r;
    lvsim::Warnings w;
    EXPECT_TRUE(lvsim::ReadMonitorRequest(reinterpret_cast<const uint8_t*>(cases[0].body.data()),
                                          cases[0].body.size(), r, w));
    EXPECT_EQ(r.action, "Start");
    EXPECT_EQ(r.channel, 4);
    EXPECT_EQ(r.combinMode, "COMBIN_1");
    EXPECT_EQ(r.streamType, "Main");
    EXPECT_EQ(r.transMode, "TCP");

    // The body ends at its first NUL; what follows does not count.
    std::string login = lvsim_test::LoginBody("admin", "ABCDEFGH");
    login.push_back('\0');
    login += "garbage";
    lvsim::LoginRequest l;
    lvsim::Warnings lw;
    EXPECT_TRUE(lvsim::ReadLoginRequest(reinterpret_cast<const uint8_t*>(login.data()),
                                        login.size(), l, lw));
    EXPECT_EQ(l.user, "admin");
    EXPECT_EQ(l.digest, "ABCDEFGH");
    // The layout check sees the trailing bytes; nothing else is wrong.
    EXPECT_EQ(lw.size(), 1u);
    const std::string broken = "{ \"UserName\" : ";
    EXPECT_FALSE(lvsim::ReadLoginRequest(reinterpret_cast<const uint8_t*>(broken.data()),
                                         broken.size(), l, lw));
}

TEST(ReplayFileTest, PeriodsEndWithVideoFramesAndCoverEveryByte) {
    lvmedia::StreamSettings s;
    s.audio = true;
    std::vector<uint8_t> bytes = lvmedia::StreamSource::MakeStream(s, 10, lvmedia::DateTime{});
    // Junk in front (as when a recording starts inside a frame) travels with the first period.
    bytes.insert(bytes.begin(), {0x01, 0x02, 0x00, 0x00});
    const auto file = lvsim::ReplayFile::FromBytes(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->VideoFrames(), 10u);
    ASSERT_EQ(file->Periods().size(), 10u);
    size_t next = 0;
    for (const auto& p : file->Periods()) {
        EXPECT_EQ(p.offset, next);
        next = p.offset + p.size;
        // Each period ends right before the next start code (or at the end).
        if (next < bytes.size()) {
            EXPECT_EQ(bytes[next + 3], 0xFA);  // audio opens each period
        }
    }
    EXPECT_EQ(next, bytes.size());

    // A frame whose length runs past the end takes the rest; a file without frames is cut in
    // pieces, so replay never stalls.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 5);
    const auto truncated = lvsim::ReplayFile::FromBytes(cut);
    EXPECT_EQ(truncated->Periods().back().offset + truncated->Periods().back().size, cut.size());
    const auto plain = lvsim::ReplayFile::FromBytes(std::vector<uint8_t>(10000, 0x55));
    EXPECT_EQ(plain->VideoFrames(), 0u);
    EXPECT_EQ(plain->Periods().size(), 3u);
    const auto paced = lvsim::ReplayFile::FromBytes(std::vector<uint8_t>(10000, 0x55), 1000);
    ASSERT_EQ(paced->Periods().size(), 10u);
    EXPECT_EQ(paced->Periods()[9].size, 1000u);
    // Unframed bytes at a rate above 1 MiB a period (a 1 Gbit/s offer at 25 frames/s is 5 MB):
    // the periods take the rate, not a cap below it; up to 8 MiB.
    const struct {
        size_t period, want;
    } rates[] = {{5000000, 5000000}, {2u << 20, 2u << 20}, {64u << 20, 8u << 20}};
    for (const auto& r : rates) {
        const auto fast =
            lvsim::ReplayFile::FromBytes(std::vector<uint8_t>(20u << 20, 0x55), r.period);
        ASSERT_TRUE(fast);
        EXPECT_EQ(fast->Periods()[0].size, r.want) << r.period;
    }
    EXPECT_FALSE(lvsim::ReplayFile::FromBytes({}));
}

}  // namespace
