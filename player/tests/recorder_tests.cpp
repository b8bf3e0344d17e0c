// The recorder against a real device stream (the library and lvsim on loopback), its files
// judged by ffmpeg and ffprobe: one playable file with a gap across a device lost and back,
// files split by size each starting at a key frame with no frame lost, files split by the hour
// of a wall clock the test turns, a new file for each codec or picture size the device
// switches to, and drops counted.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devclient/DevClient.h"
#include "lvmedia/StreamSource.h"
#include "player/PreRecordBuffer.h"
#include "player/StreamRecorder.h"
#include "testsupport/SimProcess.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

#if defined(LV_FFMPEG_EXECUTABLE) && defined(LV_FFPROBE_EXECUTABLE)

namespace {

using devclient_test::SimProcess;
using Clock = std::chrono::steady_clock;

// Used at both ends: SimEnv hands it to the simulator as its password and View::Start logs in with
// it, so the two can't drift apart.
constexpr const char* kSecret = "rec-secret";

// Runs the command through the shell and returns its standard output; the exit status is not
// looked at, and a pipe that can't be opened gives an empty string. Callers put file paths in
// single quotes, so a path must not contain one.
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

// Blank lines are left out, so Packets never passes an empty string to std::stod, which would
// throw.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// "pts_time,flags" of each packet of one stream.
std::vector<std::pair<double, bool>> Packets(const std::string& file, const char* stream) {
    std::vector<std::pair<double, bool>> packets;
    for (const std::string& line :
         Lines(Capture(std::string(LV_FFPROBE_EXECUTABLE) + " -v error -select_streams " + stream +
                       " -show_entries packet=pts_time,flags -of csv=p=0 '" + file + "'"))) {
        const size_t comma = line.find(',');
        packets.emplace_back(std::stod(line.substr(0, comma)),
                             comma != std::string::npos && line[comma + 1] == 'K');
    }
    return packets;
}

// ffmpeg decodes the whole file and throws the result away. Its messages go to standard error, so
// 2>&1 is needed for Capture to see them; an empty string means it printed no error.
std::string DecodeErrors(const std::string& file) {
    return Capture(std::string(LV_FFMPEG_EXECUTABLE) + " -v error -i '" + file +
                   "' -f null - 2>&1");
}

// Directory iteration has no defined order, so the paths are sorted to give the same sequence on
// every run.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return testsupport::WaitFor(condition, static_cast<int>(limit.count()), 20);
}

// One live view of a simulator, its bodies handed to the recorder.
struct View {
    // Must be set before Start and stay alive until End, since OnData uses it without a null
    // check.
    CStreamRecorder* recorder = nullptr;
    // Atomic because the callbacks raise it while the test's thread polls it in WaitFor. It is
    // never reset, so a second view has to count from the value it found.
    std::atomic<uint64_t> bodies{0};
    std::atomic<bool> lost{false};
    DevClientHandle login = 0;
    DevClientHandle live = 0;

    static int OnData(DevClientHandle, int32_t, const uint8_t* data, int32_t length, void* user) {
        auto* self = static_cast<View*>(user);
        if (length > 0) self->recorder->Input(data, static_cast<size_t>(length));
        // Counted after Input, so a body the test has seen counted has already been offered to the
        // recorder.
        self->bodies.fetch_add(1);
        return 0;
    }
    // The user pointer here is the one given to DevClient_Init, not the one given with the live
    // view.
    static void OnLost(DevClientHandle, char*, int32_t, void* user) {
        static_cast<View*>(user)->lost.store(true);
    }

    // When the live view fails the login is kept, so End must still be called to log out.
    bool Start(int port) {
        DevClientDeviceInfo info{};
        int32_t reason = 0;
        login = DevClient_Login("127.0.0.1", port, "admin", kSecret, &info, &reason);
        if (login == 0) return false;
        live = DevClient_StartRealPlayWithCallback(login, 1, 0, 0, &OnData, this);
        return live != 0;
    }
    // The live view is stopped before the login it runs on. Zeroing the handles makes a second End
    // do nothing and lets Start be used again.
    void End() {
        if (live != 0) DevClient_StopRealPlay(live);
        if (login != 0) DevClient_Logout(login);
        live = login = 0;
    }
};

SimProcess::Env SimEnv() { return {{"LIVEVIEW_DEFAULT_PASSWORD", kSecret}}; }

TEST(StreamRecorder, ADeviceLostAndBackLeavesOnePlayableFileWithAGap) {
    const std::string dir = test_files::TempPath("rec-gap");
    std::filesystem::create_directories(dir);
    RecorderSettings settings;
    settings.directory = dir;
    settings.name = "front door/../x";  // not a path: one file in dir whatever the name
    settings.channel = 1;
    CStreamRecorder recorder(settings);
    View view;
    view.recorder = &recorder;
    ASSERT_EQ(DevClient_Init(&View::OnLost, &view), 1);
    recorder.Start();

    auto first = std::make_unique<SimProcess>(std::vector<std::string>{"--audio"}, SimEnv());
    ASSERT_TRUE(first->Start());
    const int port = first->Port();
    ASSERT_TRUE(view.Start(port));
    ASSERT_TRUE(WaitFor([&] { return view.bodies.load() >= 60; }, std::chrono::seconds(20)));
    // Taken before Stop, and the matching time after the second simulator is up, so the measured
    // outage covers the whole absence.
    const auto killed = Clock::now();
    first->Stop();
    ASSERT_TRUE(WaitFor([&] { return view.lost.load(); }, std::chrono::seconds(30)));
    view.End();
    // Called after End and before the next Start, so it falls between the last body of the old
    // stream and the first of the new one.
    recorder.StreamRestarted();
    // The device stays away for a second and a half before it comes back on the same port.
    WaitFor([&] { return Clock::now() - killed >= std::chrono::milliseconds(1500); },
            std::chrono::seconds(5));
    SimProcess second({"--audio", "--listen", "127.0.0.1:" + std::to_string(port)}, SimEnv());
    ASSERT_TRUE(second.Start());
    const auto back = Clock::now();
    const uint64_t before = view.bodies.load();
    view.lost.store(false);
    ASSERT_TRUE(view.Start(port));
    ASSERT_TRUE(
        WaitFor([&] { return view.bodies.load() >= before + 60; }, std::chrono::seconds(20)));
    view.End();
    EXPECT_TRUE(recorder.Stop()) << recorder.Error();
    DevClient_Cleanup();
    const double outage = std::chrono::duration<double>(back - killed).count();

    EXPECT_EQ(recorder.DroppedBytes(), 0u);
    EXPECT_EQ(recorder.FilesStarted(), 1u);
    const std::vector<std::string> files = FilesIn(dir);
    ASSERT_EQ(files.size(), 1u);
    const std::string name = std::filesystem::path(files[0]).filename();
    // The space and each of the four characters in "/../" turn into an underscore, and the channel
    // follows the name.
    EXPECT_EQ(name.rfind("front_door____x-1-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".mkv");
    EXPECT_EQ(files[0], recorder.CurrentFile());
    EXPECT_EQ(DecodeErrors(files[0]), "");
    const auto video = Packets(files[0], "v");
    ASSERT_GE(video.size(), 100u);
    std::vector<double> steps;
    for (size_t i = 1; i < video.size(); ++i) {
        // Times must keep rising across the reconnection, so the second stream can't start again
        // from zero in the file.
        EXPECT_GT(video[i].first, video[i - 1].first) << i;
        steps.push_back(video[i].first - video[i - 1].first);
    }
    // After sorting, the last step is the largest and the one before it the second largest, so a
    // second gap of half a second or more fails the test. An outage of 1.8 s allows a gap from 1.0
    // up to 3.8 s.
    std::sort(steps.begin(), steps.end());
    // One gap: the device away, with the loss noticed and the new login; the rest frame steps.
    EXPECT_GE(steps.back(), 1.0);
    EXPECT_LT(steps.back(), outage + 2);
    EXPECT_LT(steps[steps.size() - 2], 0.5);
    const auto audio = Packets(files[0], "a");
    EXPECT_GE(audio.size(), 100u);
    EXPECT_NE(Capture(std::string(LV_FFPROBE_EXECUTABLE) +
                      " -v error -show_entries stream=codec_name -of csv=p=0 '" + files[0] + "'")
                  .find("pcm_alaw"),
              std::string::npos);
}

TEST(StreamRecorder, SplitsBySizeAtKeyFramesAndLosesNoFrame) {
    const std::string dir = test_files::TempPath("rec-split");
    std::filesystem::create_directories(dir);
    RecorderSettings settings;
    settings.directory = dir;
    settings.name = "cam";
    settings.channel = 2;
    settings.splitBytes = 60 * 1024;
    CStreamRecorder recorder(settings);
    View view;
    view.recorder = &recorder;
    ASSERT_EQ(DevClient_Init(&View::OnLost, &view), 1);
    recorder.Start();
    SimProcess sim({"--frames", "120", "--gop", "10", "--bitrate", "800k"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    ASSERT_TRUE(view.Start(sim.Port()));
    // The simulator reporting its end doesn't mean the client has received everything, hence the
    // further wait below.
    ASSERT_GE(sim.WaitForLine({"stream end", "frames-done"}, 30000), 0);
    // Every body the device queued has come once the data stops growing.
    uint64_t seen = 0;
    WaitFor(
        [&] {
            // Two polls in a row must see the same non-zero count: 0, 118, 120, 120 ends at the
            // fourth.
            const uint64_t now = view.bodies.load();
            const bool still = now == seen && now > 0;
            seen = now;
            return still;
        },
        std::chrono::seconds(10));
    view.End();
    // Stop comes before the files are listed and probed, so they are judged as the recorder leaves
    // them.
    EXPECT_TRUE(recorder.Stop()) << recorder.Error();
    DevClient_Cleanup();

    const std::vector<std::string> files = FilesIn(dir);
    ASSERT_GE(files.size(), 3u);
    EXPECT_EQ(files.size(), recorder.FilesStarted());
    size_t frames = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        EXPECT_EQ(DecodeErrors(f), "");
        const auto video = Packets(f, "v");
        ASSERT_FALSE(video.empty());
        EXPECT_TRUE(video.front().second) << "a file starts at a key frame";
        frames += video.size();
    }
    // The sum over all files catches both a frame lost at a split and one written to two files.
    EXPECT_EQ(frames, 120u);
}

// Hands each frame to the recorder at its time in a 25 frames a second stream, as a live view
// would: the recorder times frames by their arrival.
class PacedFeed {
public:
    explicit PacedFeed(CStreamRecorder& recorder) : m_recorder(recorder), m_start(Clock::now()) {}
    bool Frame(const std::vector<uint8_t>& bytes) {
        std::this_thread::sleep_until(m_start + std::chrono::milliseconds(40) * m_frames++);
        return m_recorder.Input(bytes.data(), bytes.size());
    }

private:
    CStreamRecorder& m_recorder;
    Clock::time_point m_start;
    int m_frames = 0;
};

// A local time as a recorder file name shows it.
std::string NameTime(time_t when) {
    struct tm t {};
    localtime_r(&when, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &t);
    return text;
}

// The recorder's clock turns the hour while a real encoded stream (one I-frame every ten) is fed
// frame by frame: the new file begins with the first key frame that came in the new hour, never
// before the hour turned and never on a P-frame, it is named by that frame's time, and ffprobe
// finds every frame in exactly one file.
TEST(StreamRecorder, SplitsHourlyAtTheFirstKeyFrameOfTheNewHour) {
    struct Case {
        const char* name;
        int turnAt;       // the first frame that comes in the new hour
        int expectSplit;  // the first frame of the second file; 0: one file
    };
    const Case cases[] = {
        {"mid-group", 15, 20},
        {"on a key frame", 20, 20},
        {"just after a key frame", 21, 30},
        {"on the frame before a key frame", 29, 30},
        {"no turn", 100, 0},
    };
    constexpr int kFrames = 40;
    struct tm hour {};
    hour.tm_year = 2026 - 1900;
    hour.tm_mon = 0;
    hour.tm_mday = 14;
    hour.tm_hour = 10;
    hour.tm_isdst = -1;
    const time_t turn = mktime(&hour);  // 10:00:00 local
    ASSERT_NE(turn, static_cast<time_t>(-1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = test_files::TempPath("rec-hour");
        std::filesystem::create_directories(dir);
        std::atomic<time_t> now{0};
        RecorderSettings settings;
        settings.directory = dir;
        settings.name = "cam";
        settings.channel = 3;
        settings.splitHourly = true;
        settings.wallClock = [&now] { return now.load(); };
        CStreamRecorder recorder(settings);
        recorder.Start();

        lvmedia::StreamSettings stream;
        stream.video.gop = 10;
        stream.video.bitRate = 200000;
        lvmedia::StreamSource source(stream);
        std::vector<uint8_t> bytes;
        // The wall clock moves a second a frame, frame turnAt at 10:00:00.
        const auto timeOf = [&](int k) { return turn + (k - c.turnAt); };
        PacedFeed feed(recorder);
        for (int k = 0; k < kFrames; ++k) {
            bytes.clear();
            ASSERT_TRUE(source.Next(lvmedia::DateTime{}, bytes));
            now.store(timeOf(k));
            ASSERT_TRUE(feed.Frame(bytes));
        }
        ASSERT_TRUE(recorder.Stop()) << recorder.Error();

        const std::vector<std::string> files = FilesIn(dir);
        const size_t expectFiles = c.expectSplit == 0 ? 1 : 2;
        ASSERT_EQ(files.size(), expectFiles);
        EXPECT_EQ(recorder.FilesStarted(), expectFiles);
        std::vector<int> firsts = {0};
        if (c.expectSplit != 0) firsts.push_back(c.expectSplit);
        size_t frames = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i]);
            EXPECT_EQ(std::filesystem::path(files[i]).filename().string(),
                      "cam-3-" + NameTime(timeOf(firsts[i])) + ".mkv");
            EXPECT_EQ(DecodeErrors(files[i]), "");
            const auto video = Packets(files[i], "v");
            ASSERT_FALSE(video.empty());
            EXPECT_TRUE(video.front().second) << "a file starts at a key frame";
            const int last = i + 1 < firsts.size() ? firsts[i + 1] : kFrames;
            EXPECT_EQ(video.size(), static_cast<size_t>(last - firsts[i]));
            frames += video.size();
        }
        EXPECT_EQ(frames, static_cast<size_t>(kFrames));
        std::filesystem::remove_all(dir);
    }
}

// Segments of a set length: with the clock a second a frame and a key frame every ten, a new
// file begins at the first key frame once the file spans the length, and no frame is lost.
TEST(StreamRecorder, SplitsBySegmentLengthAtKeyFrames) {
    struct Case {
        uint32_t seconds;
        std::vector<int> firsts;  // the first frame of each file
    };
    const Case cases[] = {
        {10, {0, 10, 20, 30}}, {15, {0, 20}}, {25, {0, 30}}, {1, {0, 10, 20, 30}}, {100, {0}}};
    constexpr int kFrames = 40;
    const time_t start = 1700000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const std::string dir = test_files::TempPath("rec-segment");
        std::filesystem::create_directories(dir);
        std::atomic<time_t> now{start};
        RecorderSettings settings;
        settings.directory = dir;
        settings.name = "cam";
        settings.splitSeconds = c.seconds;
        settings.wallClock = [&now] { return now.load(); };
        CStreamRecorder recorder(settings);
        recorder.Start();
        lvmedia::StreamSettings stream;
        stream.video.gop = 10;
        stream.video.bitRate = 200000;
        lvmedia::StreamSource source(stream);
        std::vector<uint8_t> bytes;
        PacedFeed feed(recorder);
        for (int k = 0; k < kFrames; ++k) {
            bytes.clear();
            ASSERT_TRUE(source.Next(lvmedia::DateTime{}, bytes));
            now.store(start + k);
            ASSERT_TRUE(feed.Frame(bytes));
        }
        ASSERT_TRUE(recorder.Stop()) << recorder.Error();
        const std::vector<std::string> files = FilesIn(dir);
        ASSERT_EQ(files.size(), c.firsts.size());
        size_t frames = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i]);
            EXPECT_EQ(std::filesystem::path(files[i]).filename().string(),
                      "cam-1-" + NameTime(start + c.firsts[i]) + ".mkv");
            const auto video = Packets(files[i], "v");
            ASSERT_FALSE(video.empty());
            EXPECT_TRUE(video.front().second) << "a file starts at a key frame";
            const int last = i + 1 < c.firsts.size() ? c.firsts[i + 1] : kFrames;
            EXPECT_EQ(video.size(), static_cast<size_t>(last - c.firsts[i]));
            frames += video.size();
        }
        EXPECT_EQ(frames, static_cast<size_t>(kFrames));
        std::filesystem::remove_all(dir);
    }
}

// What a view keeps of its stream, replayed into a recording: the file starts at the last key
// frame kept (the last one fed too) and holds every frame from there, whether blocks cut frames
// apart or hold several; bytes without a key frame replay nothing.
TEST(PreRecordBuffer, AReplayStartsAtTheLastKeyFrameKeptAndLosesNoFrameAfterIt) {
    const struct {
        size_t block;  // bytes per block; 0: one frame a block
        int frames;    // fed, with a key frame every 10
        size_t fromFrame;
    } cases[] = {{0, 25, 20}, {4096, 25, 20}, {777, 19, 10},
                 {0, 30, 20}, {65536, 9, 0},  {0, 21, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block << " frames " << c.frames);
        const std::string dir = test_files::TempPath("prerec");
        std::filesystem::create_directories(dir);
        CPreRecordBuffer kept(8u << 20);
        lvmedia::StreamSettings stream;
        stream.video.gop = 10;
        stream.video.bitRate = 200000;
        lvmedia::StreamSource source(stream);
        const auto start = Clock::now();
        std::vector<uint8_t> bytes;
        for (int k = 0; k < c.frames; ++k) {
            // Paced as a device sends, since the file's times come from the arrivals.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(40) * k);
            bytes.clear();
            ASSERT_TRUE(source.Next(lvmedia::DateTime{}, bytes));
            const size_t block = c.block == 0 ? bytes.size() : c.block;
            for (size_t at = 0; at < bytes.size(); at += block) {
                kept.Input(bytes.data() + at, std::min(block, bytes.size() - at));
            }
        }
        // One more frame, so the parsers see where the last kept one ends.
        bytes.clear();
        ASSERT_TRUE(source.Next(lvmedia::DateTime{}, bytes));
        RecorderSettings settings;
        settings.directory = dir;
        settings.name = "cam";
        CStreamRecorder recorder(settings);
        recorder.Start();
        ASSERT_TRUE(kept.ReplayInto(recorder));
        recorder.Input(bytes.data(), bytes.size());
        ASSERT_TRUE(recorder.Stop()) << recorder.Error();
        const std::vector<std::string> files = FilesIn(dir);
        ASSERT_EQ(files.size(), 1u);
        const auto video = Packets(files[0], "v");
        ASSERT_FALSE(video.empty());
        EXPECT_TRUE(video.front().second) << "the file starts at a key frame";
        EXPECT_EQ(video.size(), static_cast<size_t>(c.frames) + 1 - c.fromFrame);
        EXPECT_EQ(DecodeErrors(files[0]), "");
        std::filesystem::remove_all(dir);
    }
    // Nothing kept, or bytes that hold no key frame: nothing to replay.
    CPreRecordBuffer empty(1u << 20);
    RecorderSettings settings;
    settings.directory = test_files::TempPath("prerec-none");
    CStreamRecorder recorder(settings);
    EXPECT_FALSE(empty.ReplayInto(recorder));
    const std::vector<uint8_t> noise(50000, 0x5a);
    empty.Input(noise.data(), noise.size());
    EXPECT_FALSE(empty.ReplayInto(recorder));
}

// The kept stream stays within its size: the oldest blocks go, a block larger than the whole
// ring empties it, a restart forgets the old stream.
TEST(PreRecordBuffer, KeepsWithinItsSizeOldestFirst) {
    CPreRecordBuffer kept(10000);
    std::vector<uint8_t> block(1000, 1);
    for (int i = 0; i < 50; ++i) {
        kept.Input(block.data(), block.size());
        EXPECT_LE(kept.KeptBytes() + kept.KeptBlocks() * 24, kept.Capacity());
    }
    EXPECT_GE(kept.KeptBlocks(), 8u);
    const std::vector<uint8_t> huge(20000, 2);
    kept.Input(huge.data(), huge.size());
    EXPECT_EQ(kept.KeptBlocks(), 0u);
    kept.Input(block.data(), block.size());
    EXPECT_EQ(kept.KeptBytes(), 1000u);
    kept.Restart();
    EXPECT_EQ(kept.KeptBytes(), 0u);
    CPreRecordBuffer none(0);
    none.Input(block.data(), block.size());
    EXPECT_EQ(none.KeptBlocks(), 0u);
}

std::string StreamInfo(const std::string& file) {
    return Capture(std::string(LV_FFPROBE_EXECUTABLE) +
                   " -v error -select_streams v -show_entries stream=codec_name,width,height -of "
                   "csv=p=0 '" +
                   file + "'");
}

// A device reconfigured mid-stream (another codec, then another picture size), each change at a
// key frame with its new parameter sets: every stream lands in a file of its own whose track
// says what its frames are, and ffmpeg decodes each without an error.
TEST(StreamRecorder, ACodecOrSizeChangeStartsANewFile) {
    struct Part {
        lvmedia::Codec codec;
        int width;
        int height;
        const char* probe;  // ffprobe's codec_name,width,height
    };
    const Part parts[] = {
        {lvmedia::Codec::H264, 352, 288, "h264,352,288"},
        {lvmedia::Codec::H265, 352, 288, "hevc,352,288"},
        {lvmedia::Codec::H265, 320, 240, "hevc,320,240"},
        {lvmedia::Codec::H264, 320, 240, "h264,320,240"},
    };
    constexpr int kFramesEach = 15;
    const std::string dir = test_files::TempPath("rec-codec");
    std::filesystem::create_directories(dir);
    RecorderSettings settings;
    settings.directory = dir;
    settings.name = "cam";
    settings.wallClock = [] { return static_cast<time_t>(1700000000); };
    CStreamRecorder recorder(settings);
    recorder.Start();
    std::vector<uint8_t> bytes;
    PacedFeed feed(recorder);
    for (const Part& part : parts) {
        lvmedia::StreamSettings stream;
        stream.video.codec = part.codec;
        stream.video.width = part.width;
        stream.video.height = part.height;
        stream.video.gop = 5;
        stream.video.bitRate = 200000;
        stream.audio = true;
        lvmedia::StreamSource source(stream);
        for (int k = 0; k < kFramesEach; ++k) {
            bytes.clear();
            ASSERT_TRUE(source.Next(lvmedia::DateTime{}, bytes));
            ASSERT_TRUE(feed.Frame(bytes));
        }
    }
    ASSERT_TRUE(recorder.Stop()) << recorder.Error();

    // All in one second: the later files are numbered.
    const std::string base = dir + "/cam-1-" + NameTime(1700000000);
    const std::vector<std::string> expected = {base + ".mkv", base + "-2.mkv", base + "-3.mkv",
                                               base + "-4.mkv"};
    std::vector<std::string> files = FilesIn(dir);
    std::sort(files.begin(), files.end());
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(files, sorted);
    EXPECT_EQ(recorder.FilesStarted(), 4u);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(StreamInfo(expected[i]), std::string(parts[i].probe) + "\n");
        EXPECT_EQ(DecodeErrors(expected[i]), "");
        const auto video = Packets(expected[i], "v");
        ASSERT_FALSE(video.empty());
        EXPECT_TRUE(video.front().second);
        EXPECT_EQ(video.size(), static_cast<size_t>(kFramesEach));
        // The audio known before the change goes on in the new file.
        EXPECT_FALSE(Packets(expected[i], "a").empty());
    }
}

// Feeds the recorder directly, without a device: the bytes are plain filler, so no key frame ever
// arrives and no file is opened.
TEST(StreamRecorder, InputNeverWaitsAndDropsAreCounted) {
    const std::string dir = test_files::TempPath("rec-drop");
    std::filesystem::create_directories(dir);
    RecorderSettings settings;
    settings.directory = dir;
    // 65536 bytes: the 1000-byte input fits, while the 102400-byte one is too big even for an
    // empty queue.
    settings.queueBytes = 64 * 1024;
    CStreamRecorder recorder(settings);
    const std::vector<uint8_t> small(1000, 0x11), large(100 * 1024, 0x22);
    EXPECT_FALSE(recorder.Input(small.data(), small.size()));  // not started
    recorder.Start();
    EXPECT_TRUE(recorder.Input(small.data(), small.size()));
    EXPECT_FALSE(recorder.Input(large.data(), large.size()));  // more than the queue holds
    EXPECT_TRUE(recorder.Stop());
    // 1000 + 102400 = 103400, so just one of the two small inputs counts as dropped.
    EXPECT_EQ(recorder.DroppedBytes(), small.size() + large.size());
    EXPECT_TRUE(FilesIn(dir).empty()) << "no file before a key frame";
}

}  // namespace

#endif
