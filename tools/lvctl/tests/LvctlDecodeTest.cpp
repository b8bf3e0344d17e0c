// lvctl decode and snapshot, run as programs over stream files made at test time, checked
// against ffmpeg's decode of the same elementary stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "lvmedia/StartCodeStreamWriter.h"
#include "lvmedia/TestPattern.h"
#include "lvmedia/VideoEncoder.h"
#include "lvmedia/ZxavStreamWriter.h"
#include "player/CStreamDemuxer.h"
#include "player/CVideoRenderer.h"
#include "player/HeadlessVideoWindow.h"
#include "testsupport/SimProcess.h"
#include "testsupport/TestMedia.h"
#include "testsupport/TestStreams.h"

namespace {

// The password both lvsim's admin account and lvctl's default take in these tests.
constexpr const char* kTestPassword = "core-test-secret";

std::string BuiltProgram(const char* relative) {
    const char* dir = std::getenv("LV_BINARY_DIR");
    return dir ? std::string(dir) + "/" + relative : std::string();
}

// The environment of the programs run here: the password comes from the default setting only.
const std::vector<std::string>& TestEnvironment() {
    static const std::vector<std::string> env = [] {
        std::vector<std::string> e;
        for (char** p = environ; *p != nullptr; ++p) {
            const std::string entry = *p;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "LIVEVIEW_PASSWORD" && name != "LVSIM_ACCOUNTS" &&
                name != "LIVEVIEW_DEFAULT_PASSWORD") {
                e.push_back(entry);
            }
        }
        e.push_back(std::string("LIVEVIEW_DEFAULT_PASSWORD=") + kTestPassword);
        return e;
    }();
    return env;
}

// Runs a program, answering its standard output; its exit status goes to status.
std::string RunProgram(const std::vector<std::string>& args, int& status) {
    std::string out;
    status = test_media::RunProgram(args, &out, &TestEnvironment());
    return out;
}

// As RunProgram, with more "NAME=value" settings in the program's environment.
std::string RunProgramWith(const std::vector<std::string>& args,
                           const std::vector<std::string>& settings, int& status,
                           std::string* err = nullptr) {
    std::vector<std::string> env = TestEnvironment();
    env.insert(env.end(), settings.begin(), settings.end());
    std::string out;
    if (err == nullptr) {
        status = test_media::RunProgram(args, &out, &env);
        return out;
    }
    // The standard error goes to a file, read back.
    test_media::TempDir dir;
    const std::string errFile = dir.File("stderr");
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>" + errFile};
    shell.insert(shell.end(), args.begin(), args.end());
    status = test_media::RunProgram(shell, &out, &env);
    const test_media::Bytes bytes = test_media::ReadFile(errFile);
    err->assign(bytes.begin(), bytes.end());
    return out;
}

// ffmpeg's reading of an image file as packed RGB24; empty when it fails.
std::string ImageAsRgb24(const std::string& path) {
    test_media::Bytes rgb;
    if (!test_media::RunFfmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}, &rgb)) {
        return {};
    }
    return std::string(rgb.begin(), rgb.end());
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// One encoded stream twice: as the bare elementary stream and packed in a private format.
struct Streams {
    std::vector<uint8_t> elementary;
    std::vector<uint8_t> packed;
};

Streams Make(lvmedia::Codec codec, bool zxav, int w, int h, int frames, int gop) {
    lvmedia::EncoderSettings es;
    es.codec = codec;
    es.width = w;
    es.height = h;
    es.gop = gop;
    lvmedia::VideoEncoder encoder(es);
    lvmedia::TestPattern pattern(w, h);
    lvmedia::Picture picture(w, h);
    lvmedia::EncodedFrame frame;
    lvmedia::DateTime clock;
    clock.year = 2024;
    lvmedia::StartCodeStreamWriter::Settings ss;
    ss.width = w;
    ss.height = h;
    lvmedia::StartCodeStreamWriter startCode(ss);
    lvmedia::ZxavStreamWriter::Settings zs;
    zs.width = w;
    zs.height = h;
    zs.encoding = codec == lvmedia::Codec::H264 ? lvmedia::ZxavStreamWriter::Encoding::H264
                                                : lvmedia::ZxavStreamWriter::Encoding::Mpeg4;
    lvmedia::ZxavStreamWriter zxavWriter(zs);
    Streams s;
    for (int i = 0; i < frames; ++i) {
        pattern.Render(static_cast<uint32_t>(i), 1, clock, picture);
        if (!encoder.Encode(picture, frame)) continue;
        s.elementary.insert(s.elementary.end(), frame.data.begin(), frame.data.end());
        if (zxav) {
            zxavWriter.WriteVideo(frame.data.data(), frame.data.size(), frame.keyFrame, clock,
                                  s.packed);
        } else {
            startCode.WriteVideo(frame.data.data(), frame.data.size(), frame.keyFrame, clock,
                                 s.packed);
        }
    }
    return s;
}

// lvsim on a free loopback port with the tests' password, stopped with the object; Port() is 0
// when it did not start.
class Simulator : public devclient_test::SimProcess {
public:
    explicit Simulator(std::vector<std::string> options)
        : SimProcess(std::move(options), {{"LIVEVIEW_PASSWORD", ""},
                                          {"LVSIM_ACCOUNTS", ""},
                                          {"LIVEVIEW_DEFAULT_PASSWORD", kTestPassword}}) {
        Start();
    }
};

// The video payloads of a recorded stream, in order, as the player's demuxer cuts them.
std::vector<uint8_t> VideoPayloads(const std::string& path, size_t& frames) {
    const test_media::Bytes bytes = test_media::ReadFile(path);
    CStreamDemuxer demuxer;
    std::vector<uint8_t> es;
    frames = 0;
    for (size_t off = 0; off < bytes.size(); off += 4096) {
        demuxer.Feed(bytes.data() + off, std::min<size_t>(4096, bytes.size() - off));
        while (const FRAME_INFO* f = demuxer.NextFrame()) {
            if (f->nType != kFrameTypeVideo || f->nPayloadLength == 0) continue;
            es.insert(es.end(), f->pPayload, f->pPayload + f->nPayloadLength);
            ++frames;
        }
    }
    return es;
}

class LvctlTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvctl = BuiltProgram("tools/lvctl/lvctl");
        if (lvctl.empty() || access(lvctl.c_str(), X_OK) != 0) GTEST_SKIP() << "no lvctl built";
        ASSERT_FALSE(dir.Path().empty());
    }
    std::string lvctl;
    test_media::TempDir dir;
};

TEST_F(LvctlTest, DecodeMd5OfEveryH264PictureEqualsFfmpegs) {
    if (!test_media::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not found";
    constexpr int kFrames = 60;
    for (bool zxav : {false, true}) {
        SCOPED_TRACE(zxav ? "ZXAV" : "start-code stream");
        const Streams s = Make(lvmedia::Codec::H264, zxav, 352, 288, kFrames, 25);
        const std::string es = dir.File("es.h264"), packed = dir.File("packed.bin");
        ASSERT_TRUE(test_media::WriteFile(es, s.elementary));
        ASSERT_TRUE(test_media::WriteFile(packed, s.packed));

        const auto expected = test_media::FfmpegFrameMd5(es, "h264");
        ASSERT_EQ(expected.size(), size_t(kFrames));
        int status = -1;
        const auto lines = Lines(RunProgram({lvctl, "decode", packed, "--md5"}, status));
        EXPECT_EQ(status, 0);
        ASSERT_EQ(lines.size(), size_t(kFrames));
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i], std::to_string(i) + "\t352\t288\t" + expected[i])
                << "picture " << i;
        }

        // --frames stops after that many pictures; without --md5 the hash column is left out.
        const auto first = Lines(RunProgram({lvctl, "decode", "--frames", "7", packed}, status));
        EXPECT_EQ(status, 0);
        ASSERT_EQ(first.size(), 7u);
        EXPECT_EQ(first[6], "6\t352\t288");
    }
}

TEST_F(LvctlTest, DecodeMd5EqualsFfmpegForCameraSizesCodecsAndFormats) {
    if (!test_media::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not found";
    // Every picture of real camera sizes in both private formats; the start-code format says
    // encode type 4 for both codecs, ZXAV says what the encoding value says (12 is unlisted, and
    // one H.265 stream is labelled H.264). With frame threads (the default) and without.
    struct Case {
        const char* name;
        const char* encoder;
        const char* format;  // ffmpeg's name of the elementary stream
        int width, height, frames;
        int bitRate;
        bool zxav;
        uint8_t encoding;
        size_t minKeyBytes;
    } cases[] = {
        {"D1 H.264, start-code", "libx264", "h264", 704, 576, 4, 0, false, 0, 0},
        {"720p H.264, ZXAV", "libx264", "h264", 1280, 720, 4, 0, true, 2, 0},
        {"1080p H.264, start-code", "libx264", "h264", 1920, 1080, 3, 0, false, 0, 0},
        {"1080p H.264 at 16 Mbit/s, ZXAV", "libx264", "h264", 1920, 1080, 3, 16000000, true, 8,
         600000},
        {"D1 H.265, ZXAV labelled H.264", "libx265", "hevc", 704, 576, 4, 0, true, 2, 0},
        {"720p H.265, start-code", "libx265", "hevc", 1280, 720, 4, 0, false, 0, 0},
        {"1080p H.265, ZXAV unlisted encoding", "libx265", "hevc", 1920, 1080, 3, 0, true, 12, 0},
        // 3840 / 8 does not fit the header's byte: the announced size is wrong, the picture not.
        {"2160p H.265, ZXAV unlisted encoding", "libx265", "hevc", 3840, 2160, 2, 0, true, 12, 0},
        // The start-code header's height byte wraps to 112 lines: the stream is still recognised
        // at its first block, so the opening I-frame is not lost.
        {"2160p H.265, start-code", "libx265", "hevc", 3840, 2160, 2, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipeline_test::Encoding e;
        e.encoder = c.encoder;
        e.width = c.width;
        e.height = c.height;
        e.frames = c.frames;
        e.gop = 2;
        e.bitRate = c.bitRate;
        e.noise = c.minKeyBytes > 0;
        const auto frames = pipeline_test::Encode(e);
        ASSERT_EQ(frames.size(), static_cast<size_t>(c.frames));
        EXPECT_GE(frames[0].data.size(), c.minKeyBytes);
        const std::string es = dir.File("es"), packed = dir.File("packed.bin");
        ASSERT_TRUE(test_media::WriteFile(es, pipeline_test::Elementary(frames)));
        ASSERT_TRUE(test_media::WriteFile(
            packed, c.zxav ? pipeline_test::ZxavStream(frames, c.width, c.height, c.encoding)
                           : pipeline_test::StartCodeStream(frames, c.width, c.height)));
        const auto expected = test_media::FfmpegFrameMd5(es, c.format);
        ASSERT_EQ(expected.size(), frames.size());
        for (const char* threads : {"LIVEVIEW_DECODE_THREADS=0", "LIVEVIEW_DECODE_THREADS=1"}) {
            SCOPED_TRACE(threads);
            int status = -1;
            const auto lines =
                Lines(RunProgramWith({lvctl, "decode", packed, "--md5"}, {threads}, status));
            EXPECT_EQ(status, 0);
            ASSERT_EQ(lines.size(), expected.size());
            for (size_t i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(lines[i], std::to_string(i) + "\t" + std::to_string(c.width) + "\t" +
                                        std::to_string(c.height) + "\t" + expected[i])
                    << "picture " << i;
            }
        }
    }
}

TEST_F(LvctlTest, DecodeRoutesAsThePlayerDoes) {
    // MPEG-4 part 2 in ZXAV: one line per frame, every picture of the layer's size.
    const Streams mpeg4 = Make(lvmedia::Codec::Mpeg4, true, 352, 288, 30, 12);
    ASSERT_TRUE(test_media::WriteFile(dir.File("mpeg4.zxav"), mpeg4.packed));
    int status = -1;
    auto lines = Lines(RunProgram({lvctl, "decode", dir.File("mpeg4.zxav")}, status));
    EXPECT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines.back(), "29\t352\t288");

    // 704 x 576 is shown; with the old cap (LIVEVIEW_MAX_PICTURE=700x500) it leaves no picture,
    // and a cap of exactly its size shows it again.
    const Streams big = Make(lvmedia::Codec::H264, false, 704, 576, 10, 5);
    ASSERT_TRUE(test_media::WriteFile(dir.File("big.bin"), big.packed));
    lines = Lines(RunProgram({lvctl, "decode", dir.File("big.bin")}, status));
    EXPECT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.back(), "9\t704\t576");
    std::string err;
    lines = Lines(RunProgramWith({lvctl, "decode", dir.File("big.bin"), "--stats"},
                                 {"LIVEVIEW_MAX_PICTURE=700x500"}, status, &err));
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(lines.empty());
    EXPECT_NE(err.find("frames_in\t10\nframes_dropped\t10\npictures_decoded\t0\n"),
              std::string::npos)
        << err;
    lines = Lines(RunProgramWith({lvctl, "decode", dir.File("big.bin")},
                                 {"LIVEVIEW_MAX_PICTURE=704x576"}, status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines.size(), 10u);

    // A damaged frame (its payload cut short, so the next start code comes early) stops the
    // P-frames after it until the next I-frame.
    Streams cut = Make(lvmedia::Codec::H264, false, 352, 288, 20, 10);
    std::vector<uint8_t> damaged;
    {
        // Frame 3 loses its last 10 bytes: payload length now reaches into frame 4's header.
        size_t frameStart[21] = {};
        int found = 0;
        for (size_t i = 0; i + 3 < cut.packed.size() && found < 21; ++i) {
            if (cut.packed[i] == 0 && cut.packed[i + 1] == 0 && cut.packed[i + 2] == 1 &&
                (cut.packed[i + 3] == 0xFC || cut.packed[i + 3] == 0xFD)) {
                frameStart[found++] = i;
            }
        }
        ASSERT_EQ(found, 20);
        damaged.assign(cut.packed.begin(), cut.packed.begin() + frameStart[4] - 10);
        damaged.insert(damaged.end(), cut.packed.begin() + frameStart[4], cut.packed.end());
    }
    ASSERT_TRUE(test_media::WriteFile(dir.File("damaged.bin"), damaged));
    lines = Lines(
        RunProgramWith({lvctl, "decode", dir.File("damaged.bin"), "--stats"}, {}, status, &err));
    EXPECT_EQ(status, 0);
    // Frames 0-2 decode; 3 is damaged; 4-9 are P-frames dropped; 10-19 decode.
    EXPECT_EQ(lines.size(), 13u);
    EXPECT_NE(err.find("frames_in\t20\nframes_dropped\t7\npictures_decoded\t13\n"),
              std::string::npos)
        << err;

    // Usage and file errors.
    RunProgram({lvctl, "decode"}, status);
    EXPECT_EQ(status, 64);
    RunProgram({lvctl, "decode", dir.File("missing.bin")}, status);
    EXPECT_EQ(status, 1);
    RunProgram({lvctl, "decode", dir.File("mpeg4.zxav"), "--frames", "0"}, status);
    EXPECT_EQ(status, 64);
}

TEST_F(LvctlTest, SnapshotIsTheRenderersFirstPictureAsPng) {
    if (!test_media::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not found";
    const Streams s = Make(lvmedia::Codec::H264, false, 352, 288, 5, 25);
    const std::string es = dir.File("es.h264"), packed = dir.File("packed.bin"),
                      png = dir.File("shot.png");
    ASSERT_TRUE(test_media::WriteFile(es, s.elementary));
    ASSERT_TRUE(test_media::WriteFile(packed, s.packed));
    int status = -1;
    RunProgram({lvctl, "snapshot", packed, "--output", png}, status);
    ASSERT_EQ(status, 0);

    // ffmpeg reads the PNG back; it must hold exactly the renderer's conversion of the first
    // picture (as ffmpeg decodes it, which the MD5 test shows is the same picture).
    const std::string rgb = ImageAsRgb24(png);
    ASSERT_EQ(rgb.size(), size_t(352) * 288 * 3);
    const auto raw = test_media::FfmpegDecodeRaw(es, "h264", 352, 288);
    ASSERT_FALSE(raw.empty());
    HeadlessVideoWindow window(352, 288);
    CVideoRenderer renderer;
    ASSERT_EQ(renderer.Init(&window, 320, 240), 0);
    DecodedPicture first;
    first.pY = raw[0].Y();
    first.pU = raw[0].U();
    first.pV = raw[0].V();
    first.nWidth = 352;
    first.nHeight = 288;
    ASSERT_EQ(renderer.Draw(first, false), 0);
    const uint8_t* bgr = renderer.Bitmap();
    size_t mismatches = 0;
    for (int row = 0; row < 288; ++row) {
        const uint8_t* src = bgr + size_t(287 - row) * 352 * 3;
        const uint8_t* got = reinterpret_cast<const uint8_t*>(rgb.data()) + size_t(row) * 352 * 3;
        for (int x = 0; x < 352; ++x) {
            mismatches += got[3 * x] != src[3 * x + 2] || got[3 * x + 1] != src[3 * x + 1] ||
                          got[3 * x + 2] != src[3 * x];
        }
    }
    EXPECT_EQ(mismatches, 0u);

    RunProgram({lvctl, "snapshot", packed}, status);
    EXPECT_EQ(status, 64);
    RunProgram({lvctl, "snapshot", dir.File("none.bin"), "--output", png}, status);
    EXPECT_NE(status, 0);
}

TEST_F(LvctlTest, LiveRecordingFromTheSimulatorDecodesAsFfmpegDoes) {
    if (!test_media::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not found";
    Simulator sim({"--frames", "60", "--fps", "25", "--gop", "10"});
    if (sim.Port() == 0) GTEST_SKIP() << "no lvsim built";
    const std::string port = std::to_string(sim.Port());
    const std::string live = dir.File("live.bin"), rec = dir.File("from-i.bin"),
                      es = dir.File("live.h264");
    int status = -1;
    RunProgram({lvctl, "live", "127.0.0.1", "--port", port, "--seconds", "4", "--output", live},
               status);
    ASSERT_EQ(status, 0);
    // Bodies that came before lvctl set its callback are dropped by design, so on a loaded
    // machine the recording may begin inside a group of pictures: both decoders are given the
    // recording from its first I-frame header on.
    const test_media::Bytes recorded = test_media::ReadFile(live);
    const uint8_t iFrame[] = {0, 0, 1, 0xFC};
    const auto firstI = std::search(recorded.begin(), recorded.end(), iFrame, iFrame + 4);
    ASSERT_NE(firstI, recorded.end());
    ASSERT_TRUE(test_media::WriteFile(rec, test_media::Bytes(firstI, recorded.end())));

    size_t frames = 0;
    ASSERT_TRUE(test_media::WriteFile(es, VideoPayloads(rec, frames)));
    // 60 frames take 2.4 s; a loaded machine may start the view late, so ask for fewer.
    ASSERT_GE(frames, 20u);
    const auto expected = test_media::FfmpegFrameMd5(es, "h264");
    ASSERT_EQ(expected.size(), frames);
    const auto lines = Lines(RunProgram({lvctl, "decode", rec, "--md5"}, status));
    EXPECT_EQ(status, 0);
    ASSERT_EQ(lines.size(), frames);  // one line per frame
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], std::to_string(i) + "\t352\t288\t" + expected[i]) << "picture " << i;
    }
}

TEST_F(LvctlTest, SnapshotFromTheSimulatorsLiveView) {
    if (!test_media::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not found";
    Simulator sim({"--codec", "mpeg4", "--format", "zxav", "--size", "320x240"});
    if (sim.Port() == 0) GTEST_SKIP() << "no lvsim built";
    const std::string port = std::to_string(sim.Port());
    const std::string png = dir.File("live.png");
    int status = -1;
    RunProgram({lvctl, "snapshot", "127.0.0.1", "--port", port, "--channel", "2", "--output", png},
               status);
    ASSERT_EQ(status, 0);
    const std::string rgb = ImageAsRgb24(png);
    ASSERT_EQ(rgb.size(), size_t(320) * 240 * 3);
    double sum = 0;
    for (unsigned char c : rgb) sum += c;
    EXPECT_GT(sum / rgb.size(), 40.0);  // the test pattern, not a black picture

    // A device that refuses the live view: the failure is the exit status, and no file is made.
    const std::string missing = dir.File("none.png");
    Simulator closed({"--monitor-ret", "102"});
    RunProgram({lvctl, "snapshot", "127.0.0.1", "--port", std::to_string(closed.Port()), "--output",
                missing},
               status);
    EXPECT_NE(status, 0);
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

}  // namespace
