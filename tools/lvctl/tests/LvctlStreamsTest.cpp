// lvctl live --format, lvctl convert and lvctl decode --audio-md5, judged by ffmpeg and ffprobe:
// every standard file decodes to the pictures the player decodes from the private stream the
// simulator sent, its timestamps increase, the audio is the audio sent, and a device that is
// lost and back leaves one playable file with a gap, and a stream that changes codec or picture
// size ends an output that cannot hold the change, cleanly and with one line.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lvmedia/StreamSource.h"
#include "testsupport/LvctlRun.h"
#include "testsupport/SimProcess.h"

namespace lvctl_test {
namespace {

using devclient_test::SimProcess;

constexpr const char* kSecret = "s3cret-pass";

SimProcess::Env SimEnv() { return {{"LIVEVIEW_DEFAULT_PASSWORD", kSecret}}; }
RunOptions WithPassword() { return {{{"LIVEVIEW_PASSWORD", kSecret}}, {}}; }

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A shell command's stdout (its stderr goes to the test's log).
std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The MD5 of each decoded picture, in order: ffmpeg's framemd5 of a file's video as yuv420p.
std::vector<std::string> FfmpegPictureMd5(const std::string& file) {
    std::vector<std::string> md5;
    for (const std::string& line :
         Lines(Capture(std::string(LV_FFMPEG_EXECUTABLE) + " -v error -i " + Quote(file) +
                       " -map 0:v:0 -f framemd5 -pix_fmt yuv420p -"))) {
        if (line[0] == '#') continue;
        md5.push_back(line.substr(line.find_last_of(' ') + 1));
    }
    return md5;
}

// The same from the player, over the private stream.
std::vector<std::string> PlayerPictureMd5(const std::string& file) {
    std::vector<std::string> md5;
    const RunResult r = RunLvctl({"decode", file, "--md5"});
    for (const std::string& line : Lines(r.out)) md5.push_back(line.substr(line.rfind('\t') + 1));
    return md5;
}

// ffprobe's packet times of one stream ("v" or "a"), in decoding order.
std::vector<double> PacketTimes(const std::string& file, const char* stream) {
    std::vector<double> times;
    for (const std::string& line :
         Lines(Capture(std::string(LV_FFPROBE_EXECUTABLE) + " -v error -select_streams " + stream +
                       " -show_entries packet=pts_time -of csv=p=0 " + Quote(file)))) {
        times.push_back(std::stod(line));
    }
    return times;
}

std::string Probe(const std::string& file, const std::string& entries) {
    return Capture(std::string(LV_FFPROBE_EXECUTABLE) + " -v error -show_entries " + entries +
                   " -of csv=p=0 " + Quote(file));
}

bool StrictlyIncreasing(const std::vector<double>& t) {
    return std::adjacent_find(t.begin(), t.end(), [](double a, double b) { return b <= a; }) ==
           t.end();
}

// The private stream of a simulator that sends `frames` video frames (and, with audio, an
// A-law frame before each), captured by lvctl live --format private.
// Whole video frames (00 00 01 FC or FD records) at the start of a private start-code stream.
size_t VideoFramesIn(const std::string& stream) {
    auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(stream[i])); };
    size_t at = 0;
    size_t frames = 0;
    while (at + 16 <= stream.size() && byte(at) == 0 && byte(at + 1) == 0 && byte(at + 2) == 1) {
        size_t header = 8;
        size_t length = 0;
        switch (byte(at + 3)) {
            case 0xFC:
                header = 16;
                length = byte(at + 12) | byte(at + 13) << 8 | byte(at + 14) << 16;
                break;
            case 0xFD:
                length = byte(at + 4) | byte(at + 5) << 8 | byte(at + 6) << 16;
                break;
            case 0xFA:
                length = byte(at + 6) | byte(at + 7) << 8;
                break;
            default:
                return frames;
        }
        if (at + header + length > stream.size()) break;
        frames += byte(at + 3) != 0xFA;
        at += header + length;
    }
    return frames;
}

std::string CapturePrivate(const std::string& name, std::vector<std::string> simArgs) {
    SimProcess sim(simArgs, SimEnv());
    if (!sim.Start()) return {};
    const std::string file = TempPath(name);
    RunOptions options = WithPassword();
    // The simulator has sent its last frame when it logs the end; lvctl may not have written it
    // yet (a slow sanitizer build), so with a frame count the file must hold them all first.
    size_t expected = 0;
    for (size_t i = 0; i + 1 < simArgs.size(); ++i) {
        if (simArgs[i] == "--frames") expected = std::stoul(simArgs[i + 1]);
    }
    options.terminateWhen = [&] {
        if (sim.Matching({"stream end", "frames-done"}).empty()) return false;
        return expected == 0 || VideoFramesIn(ReadFile(file)) >= expected;
    };
    const RunResult r = RunLvctl({"live", "127.0.0.1", "--port", std::to_string(sim.Port()),
                                  "--format", "private", "--output", file, "--seconds", "60"},
                                 options);
    EXPECT_EQ(r.status, 0) << r.err;
    return file;
}

// The video and audio payloads of a private start-code stream, read here frame by frame from
// the headers (independently of the player's parsers): 00 00 01 FC I-frame, 16-byte header with
// a 24-bit length at 12; FD P-frame, 8 bytes, 24-bit length at 4; FA audio, 8 bytes, 16-bit
// length at 6; all little-endian. False when the stream holds anything else.
bool SplitStartCodeStream(const std::string& stream, std::string& video, std::string& audio) {
    auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(stream[i])); };
    size_t at = 0;
    while (at + 8 <= stream.size()) {
        if (byte(at) != 0 || byte(at + 1) != 0 || byte(at + 2) != 1) return false;
        size_t header = 8, length = 0;
        std::string* into = &video;
        switch (byte(at + 3)) {
            case 0xFC:
                if (at + 16 > stream.size()) return true;
                header = 16;
                length = byte(at + 12) | byte(at + 13) << 8 | byte(at + 14) << 16;
                break;
            case 0xFD:
                length = byte(at + 4) | byte(at + 5) << 8 | byte(at + 6) << 16;
                break;
            case 0xFA:
                length = byte(at + 6) | byte(at + 7) << 8;
                into = &audio;
                break;
            default:
                return false;
        }
        if (at + header + length > stream.size()) return true;  // cut off at the end
        into->append(stream, at + header, length);
        at += header + length;
    }
    return true;
}

// ffmpeg's pictures of the video the simulator sent, from its elementary stream.
std::vector<std::string> SentPictureMd5(const std::string& privateFile, const char* codec) {
    std::string video, audio;
    EXPECT_TRUE(SplitStartCodeStream(ReadFile(privateFile), video, audio));
    const std::string es = privateFile + ".es";
    WriteFile(es, video);
    const std::string demuxer = std::string(codec) == "h264"   ? "h264"
                                : std::string(codec) == "h265" ? "hevc"
                                                               : "m4v";
    std::vector<std::string> md5;
    for (const std::string& line :
         Lines(Capture(std::string(LV_FFMPEG_EXECUTABLE) + " -v error -f " + demuxer + " -i " +
                       Quote(es) + " -f framemd5 -pix_fmt yuv420p -"))) {
        if (line[0] != '#') md5.push_back(line.substr(line.find_last_of(' ') + 1));
    }
    return md5;
}

TEST(LvctlStreams, ConvertedFilesDecodeToThePicturesSent) {
    struct Output {
        std::vector<std::string> args;  // after IN OUT
        const char* extension;
        const char* audioCodec;  // "" for none
    };
    const Output outputs[] = {
        {{}, "es", ""},
        {{}, "ts", "aac"},
        {{}, "mkv", "pcm_alaw"},
        {{}, "mp4", "aac"},
        {{"--format", "mkv"}, "video", "pcm_alaw"},  // the option over an unknown extension
    };
    for (const char* codec : {"h264", "h265", "mpeg4"}) {
        SCOPED_TRACE(codec);
        const std::string input = CapturePrivate(
            std::string("sent-") + codec + ".bin",
            {"--codec", codec, "--audio", "--frames", "60", "--gop", "20", "--fps", "25"});
        const std::vector<std::string> sent = SentPictureMd5(input, codec);
        ASSERT_EQ(sent.size(), 60u);
        // The player decodes the same pictures (its MPEG-4 part 2 decoder is another one, whose
        // rounding differs from ffmpeg's).
        if (std::string(codec) != "mpeg4") {
            EXPECT_EQ(PlayerPictureMd5(input), sent);
        }
        for (const Output& o : outputs) {
            SCOPED_TRACE(o.extension);
            const std::string out = TempPath(std::string("conv-") + codec + "." + o.extension);
            std::vector<std::string> args = {"convert", input, out};
            args.insert(args.end(), o.args.begin(), o.args.end());
            const RunResult r = RunLvctl(args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(FfmpegPictureMd5(out), sent);
            if (std::string(o.extension) == "es") continue;
            const std::vector<double> video = PacketTimes(out, "v");
            EXPECT_EQ(video.size(), 60u);
            EXPECT_TRUE(StrictlyIncreasing(video));
            // 25 frames a second from the frames' rate: 59 steps of 40 ms.
            ASSERT_FALSE(video.empty());
            EXPECT_NEAR(video.back() - video.front(), 59 * 0.040, 0.002);
            const std::string audio = Probe(out, "stream=codec_name");
            EXPECT_NE(audio.find(o.audioCodec), std::string::npos) << audio;
            const std::vector<double> audioTimes = PacketTimes(out, "a");
            EXPECT_TRUE(StrictlyIncreasing(audioTimes));
            ASSERT_FALSE(audioTimes.empty());
            // The audio track spans the video's time.
            EXPECT_LT(audioTimes.front(), video.front() + 0.2);
            EXPECT_GT(audioTimes.back(), video.back() - 0.3);
        }
    }
}

TEST(LvctlStreams, AudioIsTheAudioSent) {
    const std::string input = CapturePrivate("audio.bin", {"--audio", "--frames", "50"});
    std::string video, sent;
    ASSERT_TRUE(SplitStartCodeStream(ReadFile(input), video, sent));
    ASSERT_GE(sent.size(), 50u * 320);
    const std::string raw = TempPath("sent.alaw");
    WriteFile(raw, sent);
    // The player's decoding of every audio record equals ffmpeg's of the bytes sent.
    const RunResult r = RunLvctl({"decode", input, "--audio-md5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected =
        Capture(std::string(LV_FFMPEG_EXECUTABLE) + " -v error -f alaw -ar 8000 -ac 1 -i " +
                Quote(raw) + " -f md5 -");
    ASSERT_EQ(expected.rfind("MD5=", 0), 0u) << expected;
    EXPECT_EQ(r.out, expected);
    // Matroska keeps the A-law bytes: those from the first key frame on, unchanged.
    const std::string mkv = TempPath("audio.mkv");
    ASSERT_EQ(RunLvctl({"convert", input, mkv}).status, 0);
    const std::string copied = TempPath("copied.alaw");
    Capture(std::string(LV_FFMPEG_EXECUTABLE) + " -v error -i " + Quote(mkv) +
            " -map 0:a -c copy -f alaw -y " + Quote(copied));
    const std::string kept = ReadFile(copied);
    ASSERT_GE(kept.size(), sent.size() - 2 * 320);
    EXPECT_EQ(sent.compare(sent.size() - kept.size(), kept.size(), kept), 0);
}

TEST(LvctlStreams, LiveFormatsPlayAsTheyAreWritten) {
    struct Case {
        const char* extension;
        std::vector<std::string> args;
    };
    const Case cases[] = {{"ts", {}}, {"mkv", {}}, {"mp4", {}}, {"es", {"--format", "es"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        SimProcess sim({"--audio", "--frames", "40"}, SimEnv());
        ASSERT_TRUE(sim.Start());
        const std::string file = TempPath(std::string("live.") + c.extension);
        RunOptions options = WithPassword();
        options.terminateWhen = [&] {
            return !sim.Matching({"stream end", "frames-done"}).empty();
        };
        std::vector<std::string> args = {
            "live",     "127.0.0.1", "--port",    std::to_string(sim.Port()),
            "--output", file,        "--seconds", "60"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunLvctl(args, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("40 video"), std::string::npos) << r.err;
        EXPECT_EQ(FfmpegPictureMd5(file).size(), 40u);
        if (std::string(c.extension) != "es") {
            EXPECT_TRUE(StrictlyIncreasing(PacketTimes(file, "v")));
            EXPECT_TRUE(StrictlyIncreasing(PacketTimes(file, "a")));
        }
    }
}

TEST(LvctlStreams, FramesArriveThroughAPipe) {
    SimProcess sim({}, SimEnv());
    ASSERT_TRUE(sim.Start());
    // ffmpeg reads the default (MPEG-TS) from the pipe and stops after five pictures; lvctl then
    // finds the pipe closed and ends.
    const std::string command = "LIVEVIEW_PASSWORD=" + std::string(kSecret) + " " + LVCTL_PATH +
                                " live 127.0.0.1 --port " + std::to_string(sim.Port()) +
                                " --seconds 60 --output - 2>/dev/null | " + LV_FFMPEG_EXECUTABLE +
                                " -v error -i - -frames:v 5 -f framemd5 -pix_fmt yuv420p -";
    int pictures = 0;
    for (const std::string& line : Lines(Capture(command))) pictures += line[0] != '#';
    EXPECT_EQ(pictures, 5);
}

TEST(LvctlStreams, ThePrivateStreamReachesAPipeAsItComes) {
    // The device sends 200 kB, then closes the live link. Held back in large blocks, the first
    // bytes would reach the reader only when lvctl ends, after that close.
    SimProcess sim({"--close-after", "200000"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const std::string command = "LIVEVIEW_PASSWORD=" + std::string(kSecret) + " " + LVCTL_PATH +
                                " live 127.0.0.1 --port " + std::to_string(sim.Port()) +
                                " --seconds 60 --format private --output - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[1000];
    const size_t n = fread(buffer, 1, sizeof buffer, pipe);
    const bool closedBefore = !sim.Matching({"stream end", "close-after"}).empty();
    pclose(pipe);
    EXPECT_EQ(n, sizeof buffer);
    EXPECT_FALSE(closedBefore) << "the first bytes came only after the device had sent them all";
    // The stream's first bytes: a start-code frame.
    EXPECT_EQ(std::string(buffer, 3), std::string("\x00\x00\x01", 3));
}

TEST(LvctlStreams, ALostDeviceLeavesOnePlayableFileWithAGap) {
    auto first = std::make_unique<SimProcess>(std::vector<std::string>{"--audio"}, SimEnv());
    ASSERT_TRUE(first->Start());
    const int port = first->Port();
    std::unique_ptr<SimProcess> second;
    const std::string file = TempPath("reconnect.mkv");
    RunOptions options = WithPassword();
    using Clock = std::chrono::steady_clock;
    Clock::time_point killed{}, restarted{}, streaming{};
    bool failed = false;
    // Streams a while, the device goes away for about two seconds, comes back on the same port,
    // streams again, then lvctl is stopped.
    options.terminateWhen = [&] {
        const auto now = Clock::now();
        if (failed) return true;
        if (killed == Clock::time_point{}) {
            if (first->Matching({"monitor start", "ret=100"}).empty()) return false;
            if (streaming == Clock::time_point{}) streaming = now;
            if (now - streaming < std::chrono::seconds(2)) return false;
            first->Stop();
            killed = now;
            return false;
        }
        if (!second) {
            if (now - killed < std::chrono::seconds(2)) return false;
            second = std::make_unique<SimProcess>(
                std::vector<std::string>{"--audio", "--listen",
                                         "127.0.0.1:" + std::to_string(port)},
                SimEnv());
            failed = !second->Start();
            restarted = now;
            return false;
        }
        if (second->Matching({"monitor start", "ret=100"}).empty()) {
            failed = now - restarted > std::chrono::seconds(30);
            return failed;
        }
        if (streaming < restarted) streaming = now;
        return now - streaming >= std::chrono::seconds(2);
    };
    const RunResult r = RunLvctl(
        {"live", "127.0.0.1", "--port", std::to_string(port), "--output", file, "--reconnect"},
        options);
    ASSERT_FALSE(failed) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("device lost, logging in again"), std::string::npos) << r.err;
    // One line when the view is back, however many logins it took.
    const size_t back = r.err.find("lvctl live: the view is back after ");
    EXPECT_NE(back, std::string::npos) << r.err;
    EXPECT_EQ(back, r.err.rfind("lvctl live: the view is back after ")) << r.err;
    const double outage = std::chrono::duration<double>(restarted - killed).count();
    // One file: ffmpeg decodes every picture of both streams without an error.
    const std::string errors = Capture(std::string(LV_FFMPEG_EXECUTABLE) + " -v error -i " +
                                       Quote(file) + " -f null - 2>&1");
    EXPECT_EQ(errors, "");
    const std::vector<double> video = PacketTimes(file, "v");
    ASSERT_GE(video.size(), 2u * 25 * 2 * 3 / 4);
    EXPECT_TRUE(StrictlyIncreasing(video));
    EXPECT_TRUE(StrictlyIncreasing(PacketTimes(file, "a")));
    // One gap, at least as long as the device was away and no longer than the whole loss
    // (noticed, the back-off, the new login); the other steps are the frame period.
    std::vector<double> steps;
    for (size_t i = 1; i < video.size(); ++i) steps.push_back(video[i] - video[i - 1]);
    std::sort(steps.begin(), steps.end());
    EXPECT_GE(steps.back(), outage - 0.1);
    EXPECT_LT(steps.back(), outage + 5);
    EXPECT_LT(steps[steps.size() - 2], 0.5);
}

struct StreamPart {
    lvmedia::Codec codec;
    int width;
    int height;
};

// A private start-code stream of `frames` frames of each part in turn, as a device reconfigured
// between them sends it: each part starts at a key frame with its own parameter sets.
std::string SwitchingStream(const std::vector<StreamPart>& parts, int frames) {
    std::vector<uint8_t> bytes;
    for (const StreamPart& part : parts) {
        lvmedia::StreamSettings settings;
        settings.video.codec = part.codec;
        settings.video.width = part.width;
        settings.video.height = part.height;
        settings.video.gop = 10;
        settings.video.bitRate = 200000;
        lvmedia::StreamSource source(settings);
        for (int k = 0; k < frames; ++k) {
            if (!source.Next(lvmedia::DateTime{}, bytes)) return {};
        }
    }
    return std::string(bytes.begin(), bytes.end());
}

std::string DecodeErrors(const std::string& file) {
    return Capture(std::string(LV_FFMPEG_EXECUTABLE) + " -v error -i " + Quote(file) +
                   " -f null - 2>&1");
}

// The codecs ffprobe names for a file's streams, each once (MPEG-TS lists its program's too).
std::vector<std::string> CodecsIn(const std::string& file) {
    std::vector<std::string> codecs = Lines(Probe(file, "stream=codec_name"));
    std::sort(codecs.begin(), codecs.end());
    codecs.erase(std::unique(codecs.begin(), codecs.end()), codecs.end());
    return codecs;
}

// Lines of text that contain `what`.
size_t LinesWith(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (const std::string& line : Lines(text)) n += line.find(what) != std::string::npos;
    return n;
}

TEST(LvctlStreams, ACodecOrSizeChangeEndsAnOutputThatCannotHoldIt) {
    constexpr int kFrames = 20;
    const std::string toH265 = TempPath("to-h265.bin");
    WriteFile(toH265,
              SwitchingStream({{lvmedia::Codec::H264, 352, 288}, {lvmedia::Codec::H265, 352, 288}},
                              kFrames));
    const std::string toSmaller = TempPath("to-smaller.bin");
    WriteFile(toSmaller,
              SwitchingStream({{lvmedia::Codec::H264, 352, 288}, {lvmedia::Codec::H264, 320, 240}},
                              kFrames));
    struct Case {
        const std::string* input;
        const char* format;
        bool ends;  // the output stops before the change
    };
    const Case cases[] = {
        {&toH265, "es", true},
        {&toH265, "ts", true},
        {&toH265, "mkv", true},
        {&toH265, "mp4", true},
        // The size is in the stream itself: MPEG-TS and es go on; Matroska's and MP4's header
        // holds the first size and parameter sets.
        {&toSmaller, "es", false},
        {&toSmaller, "ts", false},
        {&toSmaller, "mkv", true},
        {&toSmaller, "mp4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.input + " " + c.format);
        const std::string out = *c.input + "." + c.format;
        const RunResult r = RunLvctl({"convert", *c.input, out, "--format", c.format});
        EXPECT_EQ(DecodeErrors(out), "");
        EXPECT_EQ(FfmpegPictureMd5(out).size(),
                  static_cast<size_t>(c.ends ? kFrames : 2 * kFrames));
        if (std::string(c.format) != "es") {
            EXPECT_EQ(CodecsIn(out), std::vector<std::string>{"h264"});
        }
        if (c.ends) {
            EXPECT_EQ(r.status, 1) << r.err;
            const std::string change = c.input == &toH265 ? "from H.264 352x288 to H.265 352x288"
                                                          : "from H.264 352x288 to H.264 320x240";
            EXPECT_EQ(LinesWith(r.err, "lvctl convert: the stream changed " + change + "; " + out +
                                           " ends before it"),
                      1u)
                << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(LinesWith(r.err, "changed"), 0u) << r.err;
        }
    }

    // Live, to a file and through a pipe: the device switches codec after its first part.
    SimProcess sim({"--file", toH265}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const std::string file = TempPath("live-switch.mkv");
    const RunResult r = RunLvctl({"live", "127.0.0.1", "--port", std::to_string(sim.Port()),
                                  "--output", file, "--seconds", "60"},
                                 WithPassword());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(LinesWith(r.err,
                        "lvctl live: the stream changed from H.264 352x288 to H.265 "
                        "352x288; the output ends before it"),
              1u)
        << r.err;
    EXPECT_EQ(DecodeErrors(file), "");
    EXPECT_EQ(CodecsIn(file), std::vector<std::string>{"h264"});
    EXPECT_EQ(FfmpegPictureMd5(file).size(), static_cast<size_t>(kFrames));

    const std::string piped = TempPath("live-switch-pipe.ts");
    const std::string status =
        Capture("bash -c " + Quote("LIVEVIEW_PASSWORD=" + std::string(kSecret) + " " + LVCTL_PATH +
                                   " live 127.0.0.1 --port " + std::to_string(sim.Port()) +
                                   " --seconds 60 --output - 2>/dev/null | cat > " + Quote(piped) +
                                   "; echo ${PIPESTATUS[0]}"));
    EXPECT_EQ(status, "1\n");
    EXPECT_EQ(DecodeErrors(piped), "");
    EXPECT_EQ(FfmpegPictureMd5(piped).size(), static_cast<size_t>(kFrames));
}

TEST(LvctlStreams, BadArgumentsGiveOneLineAndAStatus) {
    const std::string input = TempPath("tiny.bin");
    WriteFile(input, std::string(1000, 'x'));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"live", "127.0.0.1", "--format", "avi"},
         64,
         "lvctl live: --format must be private, es, ts, mkv or mp4"},
        {{"convert", input, TempPath("x.ts"), "--format", "flv"},
         64,
         "lvctl convert: --format must be private, es, ts, mkv or mp4"},
        {{"convert", input, "/nonexistent/dir/x.ts"},
         1,
         "lvctl convert: cannot create /nonexistent/dir/x.ts"},
        {{"convert", TempPath("missing.bin"), TempPath("y.ts")}, 1, "lvctl convert: cannot open"},
        {{"convert", input, TempPath("z.mkv")}, 1, "holds no video frame the player can use"},
        {{"convert", input}, 64, "usage: lvctl convert"},
        {{"decode", input, "--audio-md5"}, 1, "holds no audio the player decodes"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunLvctl(c.args, WithPassword());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A live view into an unwritable place is refused before logging in.
    SimProcess sim({}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const RunResult r = RunLvctl({"live", "127.0.0.1", "--port", std::to_string(sim.Port()),
                                  "--format", "ts", "--output", "/nonexistent/dir/x.ts"},
                                 WithPassword());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("lvctl live: cannot create /nonexistent/dir/x.ts"), std::string::npos);
}

}  // namespace
}  // namespace lvctl_test
