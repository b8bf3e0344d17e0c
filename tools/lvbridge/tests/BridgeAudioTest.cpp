// The device's sound reaches RTSP clients as a second RTP stream of the same media: the A-law
// bytes lvsim sent, as sent, one run in order, beginning with the pictures, over TCP and over
// UDP alike; a device without sound gives a stream without an audio track.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "BridgeFixture.h"
#include "lvmedia/StartCodeStreamWriter.h"
#include "lvmedia/StreamSource.h"
#include "player/CStreamDemuxer.h"
#include "testsupport/SimProcess.h"
#include "testsupport/TestFiles.h"

namespace lvbridge_test {
namespace {

// A pitch that shares no factor with 8000 Hz: the tone repeats once a second only, so a lost or
// repeated record (320 samples at 25 frames a second) leaves a run that fits nowhere.
constexpr const char kTone[] = "997";
constexpr size_t kSamplesPerFrame = 8000 / 25;

// The sound bytes of every audio record of a recording, in order, as the player's parser
// finds them.
std::vector<uint8_t> RecordedSound(const std::string& path) {
    const std::string bytes = test_files::ReadFile(path);
    std::vector<uint8_t> sound;
    CStreamDemuxer demuxer;
    for (size_t at = 0; at < bytes.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, bytes.size() - at);
        demuxer.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + at, n);
        while (const FRAME_INFO* f = demuxer.NextFrame()) {
            if (f->nType == kFrameTypeAudio && f->nPayloadLength > 0) {
                sound.insert(sound.end(), f->pPayload, f->pPayload + f->nPayloadLength);
            }
        }
    }
    return sound;
}

// Where received begins in the looping sent sound, or -1 when it is not one run of it in order.
long SoundOffset(const std::vector<uint8_t>& sent, const std::vector<uint8_t>& received) {
    if (sent.empty() || received.empty()) return -1;
    for (size_t start = 0; start < sent.size(); ++start) {
        bool all = true;
        for (size_t k = 0; k < received.size() && all; ++k) {
            all = sent[(start + k) % sent.size()] == received[k];
        }
        if (all) return static_cast<long>(start);
    }
    return -1;
}

// The packets of every stream as ffmpeg's framemd5 lists them, with each stream's time base
// and kind from its header lines.
struct PacketList {
    std::map<int, double> timeBase;        // seconds per tick
    std::map<int, std::string> mediaType;  // "video", "audio"
    std::map<int, std::vector<long long>> pts;
};

PacketList ParsePackets(const std::string& text) {
    PacketList list;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        int index = 0;
        long long num = 0, den = 0, dts = 0, pts = 0;
        char kind[16] = {};
        if (std::sscanf(line.c_str(), "#tb %d: %lld/%lld", &index, &num, &den) == 3 && den > 0) {
            list.timeBase[index] = static_cast<double>(num) / static_cast<double>(den);
        } else if (std::sscanf(line.c_str(), "#media_type %d: %15s", &index, kind) == 2) {
            list.mediaType[index] = kind;
        } else if (!line.empty() && line[0] != '#' &&
                   std::sscanf(line.c_str(), "%d, %lld, %lld", &index, &dts, &pts) == 3) {
            list.pts[index].push_back(pts);
        }
    }
    return list;
}

// The first packet's time of the stream of this kind (NAN when there is none).
double FirstTime(const PacketList& list, const std::string& kind) {
    for (const auto& [index, type] : list.mediaType) {
        const auto pts = list.pts.find(index);
        const auto tb = list.timeBase.find(index);
        if (type == kind && pts != list.pts.end() && !pts->second.empty() &&
            tb != list.timeBase.end()) {
            return static_cast<double>(pts->second.front()) * tb->second;
        }
    }
    return NAN;
}

// What ffprobe finds in an RTSP URL: codec_type -> the stream's fields.
std::map<std::string, Json::Value> ProbeStreams(const std::string& url, std::string& err) {
    std::string out;
    const int status = RunProgram({LV_FFPROBE_EXECUTABLE, "-v", "error", "-rtsp_transport", "tcp",
                                   "-show_streams", "-of", "json", url},
                                  30000, out, err);
    std::map<std::string, Json::Value> streams;
    if (status != 0) return streams;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::istringstream in(out);
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors)) return streams;
    for (const Json::Value& s : root["streams"]) streams[s["codec_type"].asString()] = s;
    return streams;
}

struct ProbeCase {
    const char* name;
    std::vector<std::string> simArgs;
    bool audio;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class BridgeAudioProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(BridgeAudioProbe, TheStreamHasAnAudioTrackExactlyWhenTheDeviceSendsSound) {
    const ProbeCase& c = GetParam();
    devclient_test::SimProcess sim(c.simArgs);
    ASSERT_TRUE(sim.Start());
    BridgeFiles files(sim.Port());
    BridgeProcess bridge(files.config);
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();

    std::string err;
    const auto streams = ProbeStreams(bridge.Url("/cam/1"), err);
    ASSERT_EQ(streams.count("video"), 1u) << err << "\nlvbridge:\n" << bridge.Child().Err();
    EXPECT_EQ(streams.at("video")["codec_name"].asString(), "h264");
    EXPECT_EQ(streams.size(), c.audio ? 2u : 1u);
    if (c.audio) {
        ASSERT_EQ(streams.count("audio"), 1u);
        const Json::Value& a = streams.at("audio");
        EXPECT_EQ(a["codec_name"].asString(), "pcm_alaw");
        EXPECT_EQ(a["sample_rate"].asString(), "8000");
        EXPECT_EQ(a["channels"].asInt(), 1);
    }
    const Json::Value status = bridge.StreamStatus("/cam/1");
    ASSERT_TRUE(status.isObject());
    EXPECT_EQ(status["audio"].asString(), c.audio ? "pcma" : "none");
    EXPECT_EQ(status["audio_rate"].asUInt(), c.audio ? 8000u : 0u);
    EXPECT_EQ(status["audio_channels"].asUInt(), c.audio ? 1u : 0u);
    if (!c.audio) {
        EXPECT_EQ(status["audio_frames_in"].asUInt64(), 0u);
    }
    EXPECT_EQ(bridge.Stop(), 0) << bridge.Child().Err();
}

INSTANTIATE_TEST_SUITE_P(Devices, BridgeAudioProbe,
                         ::testing::Values(ProbeCase{"sound", {"--audio"}, true},
                                           ProbeCase{"silent", {}, false}),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) {
                             return info.param.name;
                         });

struct TransportCase {
    const char* name;
    const char* transport;  // ffmpeg's -rtsp_transport
};

void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class BridgeAudioTransport : public ::testing::TestWithParam<TransportCase> {};

TEST_P(BridgeAudioTransport, PicturesAndSoundAreTheDevicesInOrderAndTogether) {
    const std::string transport = GetParam().transport;
    Recording recording;
    std::string err;
    ASSERT_TRUE(MakeRecording({"--audio", "--tone", kTone, "--gop", "10"},
                              std::string("rec-sound-") + GetParam().name + ".bin", recording, err))
        << err;
    const std::vector<uint8_t> sent = RecordedSound(recording.path);
    ASSERT_GE(sent.size(), 2u * 8000u) << "the recording holds too little sound";

    devclient_test::SimProcess sim({"--file", recording.path});
    ASSERT_TRUE(sim.Start());
    BridgeFiles files(sim.Port());
    BridgeProcess bridge(files.config);
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();

    // One client, three outputs: the decoded pictures, the sound as it came, the first packets.
    // Counted, not timed: ffmpeg moves a stream's times when its first sender report comes.
    test_files::TempDir dir;
    const std::string pictures = dir.File("pictures.md5");
    const std::string sound = dir.File("sound.alaw");
    const std::string packets = dir.File("packets.md5");
    std::string out;
    const int status = RunProgram(
        {LV_FFMPEG_EXECUTABLE, "-nostdin", "-loglevel", "error", "-rtsp_transport", transport,
         // A socket buffer of seconds, not ffmpeg's 64 KiB: over UDP a client that falls behind
         // for a moment (a loaded machine) loses what the kernel could not hold.
         "-buffer_size", "4194304", "-i", bridge.Url("/cam/1"), "-map", "0:v", "-frames:v", "60",
         "-pix_fmt", "yuv420p", "-f", "framemd5", pictures, "-map", "0:a", "-frames:a", "75",
         "-c:a", "copy", "-f", "alaw", sound, "-map", "0", "-frames:v", "10", "-frames:a", "10",
         "-c", "copy", "-f", "framemd5", packets},
        60000, out, err);
    ASSERT_EQ(status, 0) << err << "\nlvbridge:\n" << bridge.Child().Err();

    const std::vector<FrameHash> received = ParseFrameMd5(test_files::ReadFile(pictures));
    ASSERT_EQ(received.size(), 60u) << err;
    EXPECT_GE(RunOffset(recording.md5, received), 0)
        << "the pictures over " << transport << " are not the recording's, in order";
    for (size_t i = 1; i < received.size(); ++i) {
        EXPECT_GT(received[i].pts, received[i - 1].pts) << "picture " << i;
    }

    const std::string got = test_files::ReadFile(sound);
    const std::vector<uint8_t> heard(got.begin(), got.end());
    EXPECT_GE(heard.size(), 8000u * 2) << "less than two seconds of sound over " << transport;
    EXPECT_GE(SoundOffset(sent, heard), 0)
        << "the sound over " << transport << " is not one run of what lvsim sent, in order";
    // The judge tells a lost record: the same sound with one record's samples left out fits
    // nowhere.
    std::vector<uint8_t> gap(heard);
    if (gap.size() > 2 * kSamplesPerFrame) {
        gap.erase(gap.begin() + static_cast<long>(gap.size() / 2),
                  gap.begin() + static_cast<long>(gap.size() / 2 + kSamplesPerFrame));
        EXPECT_LT(SoundOffset(sent, gap), 0);
    }

    const PacketList list = ParsePackets(test_files::ReadFile(packets));
    const double video = FirstTime(list, "video");
    const double audio = FirstTime(list, "audio");
    ASSERT_FALSE(std::isnan(video));
    ASSERT_FALSE(std::isnan(audio));
    EXPECT_LT(std::fabs(audio - video), 0.2)
        << "first video packet at " << video << " s, first audio packet at " << audio << " s\n"
        << test_files::ReadFile(packets);

    const Json::Value s = bridge.StreamStatus("/cam/1");
    ASSERT_TRUE(s.isObject());
    EXPECT_EQ(s["audio"].asString(), "pcma");
    EXPECT_GE(s["audio_frames_out"].asUInt64(), heard.size() / kSamplesPerFrame);
    EXPECT_GE(s["audio_bytes_out"].asUInt64(), heard.size());
    EXPECT_GE(s["audio_bytes_in"].asUInt64(), s["audio_bytes_out"].asUInt64());
    // Counted like the pictures: every record in is out, dropped (one refused by the pipeline
    // as the client leaves), or came while no picture had started it.
    EXPECT_GE(s["audio_frames_in"].asUInt64(),
              s["audio_frames_out"].asUInt64() + s["audio_frames_dropped"].asUInt64())
        << s.toStyledString();
    EXPECT_EQ(bridge.Stop(), 0) << bridge.Child().Err();
}

INSTANTIATE_TEST_SUITE_P(Transports, BridgeAudioTransport,
                         ::testing::Values(TransportCase{"tcp", "tcp"},
                                           TransportCase{"udp", "udp"}),
                         [](const ::testing::TestParamInfo<TransportCase>& info) {
                             return info.param.name;
                         });

// One stretch of a made stream: pictures, each after one sound record of noise.
struct SoundStretch {
    int frames;
    uint8_t encodeType;  // the start-code audio header's
    uint8_t rateCode;
    size_t recordBytes;
};

// A start-code stream of the stretches one after the other, in a file for lvsim --file; each
// stretch's sound bytes in sent.
std::string MakeSoundStream(const std::string& name, const std::vector<SoundStretch>& stretches,
                            std::vector<std::vector<uint8_t>>& sent) {
    lvmedia::StreamSettings settings;
    settings.video.gop = 10;
    lvmedia::StreamSource pictures(settings);
    lvmedia::StartCodeStreamWriter writer{lvmedia::StartCodeStreamWriter::Settings()};
    std::vector<uint8_t> stream;
    uint32_t noise = 12345;
    sent.assign(stretches.size(), {});
    for (size_t p = 0; p < stretches.size(); ++p) {
        for (int frame = 0; frame < stretches[p].frames; ++frame) {
            std::vector<uint8_t> record(stretches[p].recordBytes);
            for (uint8_t& b : record) {
                noise = noise * 1103515245u + 12345u;
                b = static_cast<uint8_t>(noise >> 16);
            }
            if (!writer.WriteAudio(record.data(), record.size(), stretches[p].encodeType,
                                   stretches[p].rateCode, stream) ||
                !pictures.Next(lvmedia::DateTime(), stream)) {
                return {};
            }
            sent[p].insert(sent[p].end(), record.begin(), record.end());
        }
    }
    const std::string file = test_files::TempPath(name);
    test_files::WriteFile(file, std::string(stream.begin(), stream.end()));
    return file;
}

// The other codecs the devices send, in a stream made here (lvsim's own sound is A-law): the
// bytes are noise, so a received run has one place in what was sent.
struct CodecCase {
    const char* name;
    uint8_t encodeType;  // the start-code audio header's
    uint8_t rateCode;
    uint32_t rate;
    size_t bytesPerSample;
    const char* probeCodec;   // what ffprobe names the RTP stream's codec
    const char* statusAudio;  // lvbridge's status
    // ffmpeg's output of the sound: for G.711 the bytes as they came, for L16 decoded to
    // little-endian, the device's own byte order, so they must be the bytes sent.
    std::vector<std::string> outputArgs;
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class BridgeAudioCodec : public ::testing::TestWithParam<CodecCase> {};

TEST_P(BridgeAudioCodec, TheSoundArrivesAsTheDeviceSentIt) {
    const CodecCase& c = GetParam();
    std::vector<std::vector<uint8_t>> stretches;
    const std::string file = MakeSoundStream(
        std::string("sound-") + c.name + ".bin",
        {{75, c.encodeType, c.rateCode, c.rate / 25 * c.bytesPerSample}}, stretches);
    ASSERT_FALSE(file.empty());
    const std::vector<uint8_t>& sent = stretches[0];

    devclient_test::SimProcess sim({"--file", file});
    ASSERT_TRUE(sim.Start());
    BridgeFiles files(sim.Port());
    BridgeProcess bridge(files.config);
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();

    std::string err;
    const auto streams = ProbeStreams(bridge.Url("/cam/1"), err);
    ASSERT_EQ(streams.count("audio"), 1u) << err << "\nlvbridge:\n" << bridge.Child().Err();
    EXPECT_EQ(streams.at("audio")["codec_name"].asString(), c.probeCodec);
    EXPECT_EQ(streams.at("audio")["sample_rate"].asString(), std::to_string(c.rate));
    EXPECT_EQ(streams.at("audio")["channels"].asInt(), 1);

    test_files::TempDir dir;
    const std::string sound = dir.File("sound.raw");
    std::vector<std::string> args = {LV_FFMPEG_EXECUTABLE,
                                     "-nostdin",
                                     "-loglevel",
                                     "error",
                                     "-rtsp_transport",
                                     "tcp",
                                     "-i",
                                     bridge.Url("/cam/1"),
                                     "-map",
                                     "0:a",
                                     "-t",
                                     "2"};
    args.insert(args.end(), c.outputArgs.begin(), c.outputArgs.end());
    args.push_back(sound);
    std::string out;
    ASSERT_EQ(RunProgram(args, 60000, out, err), 0) << err << "\nlvbridge:\n"
                                                    << bridge.Child().Err();
    const std::string got = test_files::ReadFile(sound);
    const std::vector<uint8_t> heard(got.begin(), got.end());
    EXPECT_GE(heard.size(), c.rate * c.bytesPerSample * 3 / 2) << "less than 1.5 s of sound";
    EXPECT_GE(SoundOffset(sent, heard), 0)
        << "the " << c.name << " sound is not one run of the bytes sent, in order";

    const Json::Value status = bridge.StreamStatus("/cam/1");
    ASSERT_TRUE(status.isObject());
    EXPECT_EQ(status["audio"].asString(), c.statusAudio);
    EXPECT_EQ(status["audio_rate"].asUInt(), c.rate);
    EXPECT_EQ(bridge.Stop(), 0) << bridge.Child().Err();
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, BridgeAudioCodec,
    ::testing::Values(
        CodecCase{"mulaw", 30, 2, 8000, 1, "pcm_mulaw", "pcmu", {"-c:a", "copy", "-f", "mulaw"}},
        CodecCase{"pcm16", 1, 4, 16000, 2, "pcm_s16be", "l16", {"-f", "s16le"}}),
    [](const ::testing::TestParamInfo<CodecCase>& info) { return info.param.name; });

// A device whose sound changes format while it streams (A-law, then mu-law) is handled as one
// that changes codec: the client of the A-law stream is told the stream ended (ffmpeg ends by
// itself, every sample it got A-law), and the next client gets PCMU. A silent A-law track in
// its place would hold up ffmpeg's pictures too: it keeps its outputs in step.
TEST(BridgeAudioChange, ClientsAreToldTheStreamEndedAndTheNextOneGetsTheNewSound) {
    std::vector<std::vector<uint8_t>> stretches;
    const std::string file =
        MakeSoundStream("sound-change.bin", {{50, 7, 2, 320}, {150, 30, 2, 320}}, stretches);
    ASSERT_FALSE(file.empty());
    devclient_test::SimProcess sim({"--file", file});
    ASSERT_TRUE(sim.Start());
    BridgeFiles files(sim.Port());
    BridgeProcess bridge(files.config);
    ASSERT_TRUE(bridge.Start()) << bridge.Child().Err();

    test_files::TempDir dir;
    const std::string pictures = dir.File("pictures.md5");
    const std::string sound = dir.File("sound.alaw");
    ChildProcess first({LV_FFMPEG_EXECUTABLE,
                        "-nostdin",
                        "-loglevel",
                        "error",
                        "-rtsp_transport",
                        "tcp",
                        "-i",
                        bridge.Url("/cam/1"),
                        "-map",
                        "0:v",
                        "-f",
                        "framemd5",
                        pictures,
                        "-map",
                        "0:a",
                        "-c:a",
                        "copy",
                        "-f",
                        "alaw",
                        sound});
    ASSERT_TRUE(first.Start());
    EXPECT_EQ(first.Wait(30000), 0) << "the first client was not told the stream ended\n"
                                    << first.Err() << "\nlvbridge:\n"
                                    << bridge.Child().Err();
    EXPECT_GE(
        bridge.Child().WaitForErr({"stream restarted path=/cam/1 codec=h264 audio=pcmu"}, 5000), 0)
        << bridge.Child().Err();
    EXPECT_GE(ParseFrameMd5(test_files::ReadFile(pictures)).size(), 40u);
    const std::string got = test_files::ReadFile(sound);
    const std::vector<uint8_t> heard(got.begin(), got.end());
    EXPECT_GE(heard.size(), 8000u);
    EXPECT_GE(SoundOffset(stretches[0], heard), 0)
        << "the first client got other sound than the A-law";

    std::string err;
    const auto streams = ProbeStreams(bridge.Url("/cam/1"), err);
    ASSERT_EQ(streams.count("audio"), 1u) << err << "\nlvbridge:\n" << bridge.Child().Err();
    EXPECT_EQ(streams.at("audio")["codec_name"].asString(), "pcm_mulaw");
    const Json::Value status = bridge.StreamStatus("/cam/1");
    EXPECT_EQ(status["audio"].asString(), "pcmu");
    EXPECT_GE(status["audio_frames_dropped"].asUInt64(), 1u);
    EXPECT_EQ(bridge.Stop(), 0) << bridge.Child().Err();
}

}  // namespace
}  // namespace lvbridge_test
