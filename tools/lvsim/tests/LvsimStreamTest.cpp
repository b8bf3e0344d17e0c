// lvsim as a live-stream peer: claim, start, data packets on the claimed link, stop, reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "lvmedia/Crc32.h"
#include "lvmedia/StreamSource.h"
#include "testsupport/AvDecoder.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Sanitizer.h"
#include "testsupport/StreamWalker.h"
#include "tools/lvsim/tests/ClientRequests.h"
#include "tools/lvsim/tests/RawClient.h"
#include "tools/lvsim/tests/SimProcess.h"

namespace {

using namespace lvsim_test;

// One logged-in viewer, tied together by the session id that the login answer gives. Both links
// must stay open while the stream is read: closing `login` ends the session and takes `live` down
// with it. lvsim numbers its clients in order of connection, so for the first Session of a test
// the log calls `login` client=1 and `live` client=2, also written link=2.
struct Session {
    std::unique_ptr<RawClient> login;
    std::unique_ptr<RawClient> live;
    uint32_t id = 0;
};

// Logs in, claims a live link for `channel` and starts it; asserts each answer is 100.
// answerMs: how long to wait for the start's answer (lvsim sends it after the first frame,
// which takes long for a 4K picture in a sanitised build).
Session StartView(int port, int channel, const char* combin = "COMBIN_1",
                  const char* stream = "Main", int answerMs = 5000) {
    // The order matters. The id from the login answer goes into both later requests, the claim
    // travels on the new `live` link, and the start goes back over `login` once the claim is
    // answered. The checks are EXPECT, as gtest's ASSERT macros cannot be used in a function that
    // returns a value. The `if` guards keep a missing answer from being dereferenced.
    Session s;
    s.login = std::make_unique<RawClient>(port);
    const Json::Value answer = Login(*s.login, "admin", kDigestKelpo);
    EXPECT_EQ(answer["Ret"].asInt(), 100);
    s.id = SessionOf(answer);
    s.live = std::make_unique<RawClient>(port);
    s.live->Send(kClaimReq, s.id, MonitorBody("Claim", channel, combin, stream, s.id));
    const auto claim = s.live->Receive();
    EXPECT_TRUE(claim && claim->messageId == kClaimRsp);
    if (claim) {
        EXPECT_EQ(ParseJson(claim->body)["Ret"].asInt(), 100);
    }
    s.login->Send(kMonitorReq, s.id, MonitorBody("Start", channel, combin, stream, s.id));
    const auto start = s.login->Receive(answerMs);
    EXPECT_TRUE(start && start->messageId == kMonitorRsp);
    if (start) {
        EXPECT_EQ(ParseJson(start->body)["Ret"].asInt(), 100);
    }
    return s;
}

// Reads data packets until `bytes` body bytes or the link ends; checks every header.
std::vector<uint8_t> ReceiveData(RawClient& live, size_t bytes, uint8_t channel, uint32_t session,
                                 size_t* packets = nullptr, int timeoutMs = 8000) {
    // Whole packets are appended, so the result can be longer than `bytes`; it has exactly that
    // size only when a packet ends there. It is shorter when the link ends or stays quiet too
    // long, so callers check the size. `timeoutMs` applies to each packet, not to the whole read.
    std::vector<uint8_t> data;
    size_t count = 0;
    while (data.size() < bytes) {
        const auto p = live.Receive(timeoutMs);
        if (!p) break;
        EXPECT_EQ(p->messageId, kClaimData);
        EXPECT_EQ(p->channel, channel);
        EXPECT_EQ(p->sessionId, session);
        EXPECT_EQ(p->header[0], 0xFF);
        EXPECT_LE(p->body.size(), 8192u);
        data.insert(data.end(), p->body.begin(), p->body.end());
        ++count;
    }
    if (packets) *packets = count;
    return data;
}

// The totals lvsim logs for one live link when its stream is over and --report is set. `bytes` and
// `crc` cover the packet bodies without their headers, which is why they can be compared with what
// ReceiveData returns.
struct Report {
    unsigned link = 0;
    uint64_t bytes = 0, packets = 0;
    uint32_t crc = 0;
};
std::vector<Report> Reports(const std::string& log) {
    std::vector<Report> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("lvsim: sent link=");
        // The mark is searched for anywhere in the line, so text in front of it does no harm.
        if (at == std::string::npos) continue;
        unsigned link = 0;
        unsigned long long bytes = 0, packets = 0;
        unsigned crc = 0;
        char tail = 0;
        // Exactly eight hex digits end the line; anything else is not a report line.
        if (std::sscanf(line.c_str() + at,
                        "lvsim: sent link=%u bytes=%llu packets=%llu crc32=%8x%c", &link, &bytes,
                        &packets, &crc, &tail) == 4 &&
            line.size() - line.find("crc32=") == 6 + 8) {
            out.push_back(Report{link, bytes, packets, static_cast<uint32_t>(crc)});
        }
    }
    return out;
}

// `format` and `codec` are passed to lvsim as option values and also become part of the test's
// name, so they may hold only letters, digits and underscores.
struct FormatCase {
    const char* format;
    const char* codec;
    bool audio;
};

class LvsimStreamTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LvsimStreamTest, ClaimedLinkCarriesADecodableStreamUntilStop) {
    const FormatCase c = GetParam();
    std::vector<std::string> args = {"--format", c.format, "--codec", c.codec, "--fps", "25"};
    if (c.audio) args.push_back("--audio");
    SimProcess sim(args);
    Session s = StartView(sim.Port(), 4, "COMBIN_2");
    // About a second of video.
    const std::vector<uint8_t> data = ReceiveData(*s.live, 30000, 4, s.id);
    ASSERT_GE(data.size(), 30000u);

    // Stop goes over the login link, like the start, while the stream is still running. Packets
    // sent in the meantime stay unread on the live link; the checks below use only `data`.
    s.login->Send(kMonitorReq, s.id, MonitorBody("Stop", 4, "COMBIN_2", "Main", s.id));
    const auto stop = s.login->Receive();
    ASSERT_TRUE(stop);
    EXPECT_EQ(ParseJson(stop->body)["Ret"].asInt(), 100);
    // The log shows the stop with the start's parameters.
    const char* params = "channel=4 stream=Main combin=COMBIN_2 trans=TCP link=2";
    // Both lines must show the same parameters. client=1 is the login link that made the requests,
    // and link=2 is the live link they act on.
    EXPECT_TRUE(sim.WaitForLog(std::string("client=1 monitor start ") + params + " ret=100"));
    EXPECT_TRUE(sim.WaitForLog(std::string("client=1 monitor stop ") + params + " ret=100"));
    EXPECT_TRUE(sim.WaitForLog("client=2 stream end reason=stop"));

    // Whole frames from the first byte on: cut the received bytes at the last whole frame.
    const bool zxav = std::string(c.format) == "zxav";
    std::vector<uint8_t> whole = data;
    std::vector<lvmedia_test::WalkedFrame> walked;
    // ReceiveData stops at the end of a packet, which is seldom the end of a frame. Bytes are
    // dropped from the end, one at a time, until the walker accepts the rest as whole frames.
    // `walked` is cleared before each try so that frames from a failed walk are not counted twice.
    while (!whole.empty()) {
        walked.clear();
        if (zxav ? lvmedia_test::WalkZxav(whole, walked)
                 : lvmedia_test::WalkStartCode(whole, walked)) {
            break;
        }
        whole.pop_back();
    }
    ASSERT_GE(walked.size(), 10u);
    // The two formats mark their frames with different codes: key frames are 0xFC in startcode and
    // 0xFD in zxav, audio frames 0xFA and 0xF0.
    const uint8_t iCode = zxav ? 0xFD : 0xFC, aCode = zxav ? 0xF0 : 0xFA;
    size_t first = 0;
    // With audio on, an audio frame opens the stream and the first key frame comes second; without
    // it the key frame is at index 0. A viewer can thus decode from the first video frame.
    if (c.audio) {
        EXPECT_EQ(walked[0].code, aCode);
        first = 1;
    }
    EXPECT_EQ(walked[first].code, iCode);
    // No --size was given, so 352 x 288 is the simulator's default, while 25 is the --fps passed
    // above.
    EXPECT_EQ(walked[first].width, 352);
    EXPECT_EQ(walked[first].height, 288);
    EXPECT_EQ(walked[first].fps, 25);
    lvmedia_test::AvDecoder decoder(std::string(c.codec) == "h264" ? AV_CODEC_ID_H264
                                                                   : AV_CODEC_ID_MPEG4);
    std::vector<lvmedia_test::DecodedPicture> pictures;
    size_t video = 0, audio = 0;
    for (const auto& f : walked) {
        if (f.code == aCode) {
            ++audio;
            continue;
        }
        ++video;
        ASSERT_TRUE(decoder.Decode(f.payload.data(), f.payload.size(), pictures));
    }
    // A decoder may hold pictures back until it knows that no more input comes, so the counts
    // match only after the flush.
    decoder.Flush(pictures);
    EXPECT_EQ(pictures.size(), video);
    EXPECT_EQ(audio > 0, c.audio);
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures[0].width, 352);
}

INSTANTIATE_TEST_SUITE_P(Formats, LvsimStreamTest,
                         ::testing::Values(FormatCase{"startcode", "h264", false},
                                           FormatCase{"startcode", "h264", true},
                                           FormatCase{"zxav", "mpeg4", true},
                                           FormatCase{"zxav", "h264", false}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             // gtest needs a different name for each case. The first two cases
                             // differ only in `audio`, so the suffix is what separates
                             // startcode_h264 from startcode_h264_audio.
                             return std::string(info.param.format) + "_" + info.param.codec +
                                    (info.param.audio ? "_audio" : "");
                         });

// What ffprobe reads from an elementary stream file: "codec_name=hevc", "width=..." lines.
std::string Ffprobe(const std::string& file) {
#ifdef LV_FFPROBE_EXECUTABLE
    // Run without a shell: the path is one argument whatever it holds.
    const testsupport::ChildRun run = testsupport::RunChild(
        {LV_FFPROBE_EXECUTABLE, "-v", "error", "-count_frames", "-select_streams", "v:0",
         "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of", "default=nw=1",
         file},
        testsupport::EnvironmentWith({}));
    // A failed run yields an empty string, in which none of the caller's searches can succeed, so
    // the test fails rather than passing on partial output.
    const std::string out = run.status == 0 ? run.out : std::string();
    return out;
#else
    (void)file;
    return {};
#endif
}

struct LargeCase {
    const char* format;
    int width, height;
    // Must be even, as the test passes half of it as --gop and expects two key frames: 20 frames
    // give --gop 10 and key frames at 0 and 10. With 21 the group would still be 10 long and a
    // third key frame would come at 20.
    int frames;  // two groups of pictures
};

class LvsimLargeStreamTest : public ::testing::TestWithParam<LargeCase> {};

// The headers hold width / 8 in one byte: 1080p fits, 4K is announced as 2040 x 2040, and the
// bitstream carries the real size, which ffprobe reads.
TEST_P(LvsimLargeStreamTest, H265StreamDecodesToItsSizeInBothFormats) {
#ifndef LV_FFPROBE_EXECUTABLE
    // GTEST_SKIP returns from the test, so no simulator is started and Ffprobe is not reached.
    GTEST_SKIP() << "ffprobe not available";
#endif
    const LargeCase c = GetParam();
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string frames = std::to_string(c.frames), gop = std::to_string(c.frames / 2);
    SimProcess sim({"--codec", "h265", "--format", c.format, "--size", size, "--bitrate", "4M",
                    "--fps", "25", "--gop", gop, "--frames", frames, "--report"});
    // Encoding 4K H.265 takes the simulator seconds, many more under ThreadSanitizer.
    constexpr int kEncodeMs = 60000 * testsupport::kTimeScale;
    Session s = StartView(sim.Port(), 4, "COMBIN_1", "Main", kEncodeMs);
    // The report is awaited before anything is read, because its byte count tells ReceiveData how
    // much to fetch. Until then the stream waits in the socket buffers and in lvsim.
    ASSERT_TRUE(sim.WaitForLog("lvsim: sent link=2 ", kEncodeMs)) << sim.Log();
    const auto reports = Reports(sim.Log());
    ASSERT_EQ(reports.size(), 1u);
    // The space after the count keeps "frames=20" from matching "frames=200".
    EXPECT_TRUE(sim.WaitForLog("lvsim: rate link=2 frames=" + frames + " "));
    const auto data = ReceiveData(*s.live, reports[0].bytes, 4, s.id);
    ASSERT_EQ(data.size(), reports[0].bytes);

    const bool zxav = std::string(c.format) == "zxav";
    std::vector<lvmedia_test::WalkedFrame> walked;
    // This is the complete stream, so the walk must succeed without cutting anything off the end.
    ASSERT_TRUE(zxav ? lvmedia_test::WalkZxav(data, walked)
                     : lvmedia_test::WalkStartCode(data, walked));
    ASSERT_EQ(walked.size(), size_t(c.frames));
    const uint8_t iCode = zxav ? 0xFD : 0xFC;
    std::vector<uint8_t> es;
    int keys = 0;
    for (const auto& f : walked) {
        if (f.code == iCode) {
            ++keys;
            // 1920 / 8 = 240 fits in a byte and comes back as 1920. 3840 / 8 = 480 and 2160 / 8 =
            // 270 do not, so both stop at 255, which reads as 255 * 8 = 2040.
            EXPECT_EQ(f.width, std::min(c.width, 2040));
            EXPECT_EQ(f.height, std::min(c.height, 2040));
            EXPECT_EQ(f.fps, 25);
            if (zxav) {
                EXPECT_EQ(f.encoding, 12);
            }
        }
        // The payloads joined without their frame headers form the plain elementary stream that
        // ffprobe can open.
        es.insert(es.end(), f.payload.begin(), f.payload.end());
    }
    EXPECT_EQ(keys, 2);
    const std::string file = sim.Dir() + "/video.hevc";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before ffprobe opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(es.data()), static_cast<std::streamsize>(es.size()));
    const std::string probe = Ffprobe(file);
    // Removed before the checks, as SimProcess deletes its directory with rmdir, which works only
    // on an empty one.
    std::remove(file.c_str());
    // Each searched text includes the line end, so that "width=1920" cannot match a longer number.
    EXPECT_NE(probe.find("codec_name=hevc\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=" + std::to_string(c.width) + "\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=" + std::to_string(c.height) + "\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=" + frames + "\n"), std::string::npos) << probe;
}

INSTANTIATE_TEST_SUITE_P(Sizes, LvsimLargeStreamTest,
                         ::testing::Values(LargeCase{"startcode", 1920, 1080, 20},
                                           LargeCase{"zxav", 1920, 1080, 20},
                                           LargeCase{"startcode", 3840, 2160, 10},
                                           LargeCase{"zxav", 3840, 2160, 10}),
                         [](const ::testing::TestParamInfo<LargeCase>& info) {
                             return std::string(info.param.format) + "_" +
                                    std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

TEST(LvsimStreamReportTest, ReportMatchesEveryByteOfAFiniteStream) {
    SimProcess sim({"--frames", "20", "--fps", "30", "--report", "--packet-size", "1000"});
    Session s = StartView(sim.Port(), 4);
    // The end of the stream is logged with its reason first; the report is awaited separately, so
    // that Reports finds it in the log.
    ASSERT_TRUE(sim.WaitForLog("client=2 stream end reason=frames-done frames=20", 8000));
    ASSERT_TRUE(sim.WaitForLog("lvsim: sent link=2 "));
    const auto reports = Reports(sim.Log());
    ASSERT_EQ(reports.size(), 1u);
    size_t packets = 0;
    const auto data = ReceiveData(*s.live, reports[0].bytes, 4, s.id, &packets);
    EXPECT_EQ(data.size(), reports[0].bytes);
    // Reading exactly the reported number of bytes ends with the last packet, so the packet counts
    // can be compared too.
    EXPECT_EQ(packets, reports[0].packets);
    EXPECT_EQ(lvmedia::Crc32::Of(data.data(), data.size()), reports[0].crc);
    EXPECT_TRUE(s.live->Silent(300));  // nothing after the last frame
    std::vector<lvmedia_test::WalkedFrame> walked;
    ASSERT_TRUE(lvmedia_test::WalkStartCode(data, walked));
    EXPECT_EQ(walked.size(), 20u);
}

TEST(LvsimStreamReportTest, ReplaysARecordedFileFrameByFrame) {
    // This simulator only lends its directory for the recording. It is declared before `sim`, so
    // it is destroyed after it and the directory outlives the replay.
    SimProcess probe({});
    lvmedia::StreamSettings settings;
    settings.format = lvmedia::StreamFormat::Zxav;
    settings.video.codec = lvmedia::Codec::Mpeg4;
    settings.audio = true;
    const auto recorded = lvmedia::StreamSource::MakeStream(settings, 12, lvmedia::DateTime{});
    const std::string file = probe.Dir() + "/recorded.zxav";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(recorded.data()),
               static_cast<std::streamsize>(recorded.size()));
    // 18 frames from a 12-frame file: the whole file, then the first half again.
    SimProcess sim({"--file", file, "--frames", "18", "--report"});
    Session s = StartView(sim.Port(), 4);
    ASSERT_TRUE(sim.WaitForLog("lvsim: sent link=2 ", 8000));
    const auto reports = Reports(sim.Log());
    ASSERT_EQ(reports.size(), 1u);
    const auto data = ReceiveData(*s.live, reports[0].bytes, 4, s.id);
    std::vector<lvmedia_test::WalkedFrame> original, replayed;
    ASSERT_TRUE(lvmedia_test::WalkZxav(recorded, original));
    ASSERT_TRUE(lvmedia_test::WalkZxav(data, replayed));
    ASSERT_EQ(original.size(), 24u);  // audio and video
    ASSERT_EQ(replayed.size(), 36u);
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), data.begin()));
    // Whatever follows the first full pass must equal the start of the file again, with nothing
    // lost or added where the replay wraps round.
    EXPECT_TRUE(std::equal(recorded.begin(),
                           recorded.begin() + static_cast<ptrdiff_t>(data.size() - recorded.size()),
                           data.begin() + static_cast<ptrdiff_t>(recorded.size())));
}

TEST(LvsimStreamReportTest, ReplaysBytesWithoutFramesAtTheBitRate) {
    SimProcess probe({});
    std::vector<uint8_t> bytes(50000);
    // i * 7 alone would repeat every 256 bytes. Adding i >> 8 shifts each block by one, so byte 0
    // is 0 but byte 256 is 1, and a skipped or repeated block changes the data.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    const std::string file = probe.Dir() + "/plain.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // 800 kbit/s at 25 periods a second: 4000 bytes a period, 5 periods.
    SimProcess sim(
        {"--file", file, "--bitrate", "800000", "--fps", "25", "--frames", "5", "--report"});
    Session s = StartView(sim.Port(), 4);
    ASSERT_TRUE(sim.WaitForLog("lvsim: sent link=2 ", 8000));
    const auto reports = Reports(sim.Log());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].bytes, 20000u);
    // 20000 bytes are less than the 50000 of the file, so the replay does not wrap and the data
    // must equal the file's beginning.
    const auto data = ReceiveData(*s.live, 20000, 4, s.id);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin()));
    EXPECT_EQ(lvmedia::Crc32::Of(data.data(), data.size()), reports[0].crc);
}

TEST(LvsimStreamReportTest, AClientThatDoesNotReadHoldsTheStreamBackWithoutLoss) {
    SimProcess probe({});
    std::vector<uint8_t> bytes(300000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    const std::string file = probe.Dir() + "/plain.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // 40 Mbit/s fills the socket buffers and lvsim's backlog within a few seconds.
    SimProcess sim({"--file", file, "--bitrate", "40000000", "--fps", "25"});
    Session s = StartView(sim.Port(), 4);
    ASSERT_TRUE(sim.WaitForLog("client=2 stream held back backlog=", 20000)) << sim.Log();
    // Now read: every byte comes, in order, the file looping without a gap.
    const auto data = ReceiveData(*s.live, 4 * bytes.size(), 4, s.id);
    // Four passes over the file, 1200000 bytes. Equality also shows that a packet ends exactly
    // where the file does.
    ASSERT_EQ(data.size(), 4 * bytes.size());
    // Checking each 997th byte keeps the loop short. 997 shares no factor with the file's 300000
    // bytes, so each pass samples different offsets.
    for (size_t i = 0; i < data.size(); i += 997) {
        ASSERT_EQ(data[i], bytes[i % bytes.size()]) << "at " << i;
    }
    // Checked after the read, since it is the reading that lets the held-back stream go on.
    EXPECT_TRUE(sim.WaitForLog("client=2 stream resumed"));
}

TEST(LvsimStreamReportTest, TwoSessionsStreamAtOnceAndOneEndingLeavesTheOther) {
    SimProcess sim({"--report"});
    Session a = StartView(sim.Port(), 4, "COMBIN_1");
    Session b = StartView(sim.Port(), 4, "COMBIN_3");
    EXPECT_NE(a.id, b.id);
    EXPECT_GE(ReceiveData(*a.live, 5000, 4, a.id).size(), 5000u);
    EXPECT_GE(ReceiveData(*b.live, 5000, 4, b.id).size(), 5000u);
    // Closing a's login link ends a's session and its live link, not b's.
    a.login->Close();
    // Here a's links are clients 1 and 2, and b's are 3 and 4, so the log line below names a's
    // live link.
    EXPECT_TRUE(a.live->WaitClosed(3000));
    EXPECT_TRUE(sim.WaitForLog("client=2 disconnect role=live reason=session-ended"));
    const auto more = ReceiveData(*b.live, 20000, 4, b.id);
    EXPECT_GE(more.size(), 20000u);
    // lvsim ends cleanly on SIGTERM and reports the stream still running.
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    EXPECT_TRUE(sim.WaitForLog("lvsim: exit", 100));
    EXPECT_EQ(Reports(sim.Log()).size(), 2u);
}

}  // namespace
