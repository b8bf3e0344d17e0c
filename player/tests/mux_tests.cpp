// The muxer's parts on their own: the track clock over arrival patterns, the stream headers cut
// from real key frames, the format names, and the audio decoder judged by ffmpeg's MD5 of the
// same bytes for each codec the private formats carry.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "lvmedia/AudioTone.h"
#include "lvmedia/StartCodeStreamWriter.h"
#include "player/AudioDecoder.h"
#include "player/CFrameSource.h"
#include "player/MuxFormat.h"
#include "player/src/MuxClock.h"
#include "player/src/ParameterSets.h"
#include "testsupport/TestMedia.h"

namespace {

using test_media::Bytes;

TEST(MuxClock, TimesFollowTheRateAndTheArrivalClock) {
    struct Case {
        const char* name;
        int64_t stepUs;
        std::vector<int64_t> arrivals;  // -1: no clock
        // Each time's bounds.
        std::vector<std::pair<int64_t, int64_t>> expected;
    };
    const Case cases[] = {
        {"steady",
         40000,
         {0, 40000, 80000, 120000},
         {{0, 0}, {40000, 40000}, {80000, 80000}, {120000, 120000}}},
        // A track that begins after the file's start begins at its arrival.
        {"later track", 128000, {2000000, 2128000}, {{2000000, 2000000}, {2128000, 2128000}}},
        {"no clock", 40000, {-1, -1, -1}, {{0, 0}, {40000, 40000}, {80000, 80000}}},
        // Frames that come late (within the resync bound) move the times toward their
        // arrivals, by at most half a step each: no jump.
        {"late",
         40000,
         {0, 200000, 200100, 200200},
         {{0, 0}, {40001, 60000}, {80002, 120000}, {120003, 180000}}},
        // An outage longer than the resync bound starts again at the arrival: the gap is real.
        {"outage",
         40000,
         {0, 40000, 3040000, 3080000},
         {{0, 0}, {40000, 40000}, {3040000, 3040000}, {3080000, 3080000}}},
        // Frames that come early (a burst after a stall) keep the rate's steps.
        {"burst", 40000, {0, 0, 0, 0}, {{0, 0}, {40000, 40000}, {80000, 80000}, {120000, 120000}}},
        // Far ahead of the arrivals (a clock that runs fast), the steps shorten by an eighth.
        {"far ahead",
         40000,
         {0, 0, 0, 0, 0, 0, 0, 0, 0},
         {{0, 0},
          {40000, 40000},
          {80000, 80000},
          {120000, 120000},
          {160000, 160000},
          {200000, 200000},
          {240000, 240000},
          {275000, 275000},
          {310000, 310000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMuxClock clock;
        int64_t last = -1;
        for (size_t i = 0; i < c.arrivals.size(); ++i) {
            const int64_t t = clock.Next(c.stepUs, c.arrivals[i]);
            EXPECT_GE(t, c.expected[i].first) << i;
            EXPECT_LE(t, c.expected[i].second) << i;
            EXPECT_GT(t, last) << i;
            last = t;
        }
    }
}

TEST(MuxClock, ACameraClockThatRunsFastStaysNearTheArrivals) {
    // 25 frames a second announced, 26 sent: ten minutes later the times are still within the
    // resync bound of the arrivals, with no jump.
    CMuxClock clock;
    int64_t last = -1, first = -1;
    for (int i = 0; i < 26 * 600; ++i) {
        const int64_t arrival = static_cast<int64_t>(i) * 1000000 / 26;
        const int64_t t = clock.Next(40000, arrival);
        if (first < 0) first = t;
        ASSERT_GT(t, last);
        if (last >= 0) {
            ASSERT_LE(t - last, 60000) << i;
        }
        EXPECT_LE(std::llabs((t - first) - arrival), CMuxClock::kResyncUs) << i;
        last = t;
    }
}

TEST(ParameterSets, TheHeadersBeforeTheFirstPictureOfRealKeyFrames) {
    struct Case {
        test_media::Codec codec;
        VideoCodec kind;
        uint8_t pictureCode;  // what follows the cut: a slice's NAL byte or the VOP code
    };
    const Case cases[] = {{test_media::Codec::H264, VideoCodec::H264, 0},
                          {test_media::Codec::Mpeg4, VideoCodec::Mpeg4, 0xB6}};
    for (const Case& c : cases) {
        const std::vector<Bytes> frames = test_media::EncodePackets(c.codec, 320, 240, 2, 12);
        ASSERT_FALSE(frames.empty());
        const Bytes& key = frames[0];
        const size_t n = ParameterSetBytes(c.kind, key.data(), key.size());
        ASSERT_GT(n, 4u);
        ASSERT_LT(n + 4, key.size());
        // The cut ends right before a start code of a picture.
        size_t at = n;
        while (at < key.size() && key[at] == 0) ++at;
        ASSERT_LT(at, key.size());
        EXPECT_EQ(key[at], 1);
        if (c.pictureCode != 0) {
            EXPECT_EQ(key[at + 1], c.pictureCode);
        } else {
            const int type = key[at + 1] & 0x1F;
            EXPECT_TRUE(type >= 1 && type <= 5) << type;
        }
        // A P-frame has no headers before its picture; neither has a bare picture.
        EXPECT_EQ(ParameterSetBytes(c.kind, frames[1].data(), frames[1].size()), 0u);
    }
    EXPECT_EQ(ParameterSetBytes(VideoCodec::H264, nullptr, 10), 0u);
}

TEST(MuxFormat, NamesAndExtensions) {
    struct Case {
        const char* text;
        bool byName;
        bool ok;
        MuxFormat format;
    };
    const Case cases[] = {
        {"ts", true, true, MuxFormat::Ts},
        {"mp4", true, true, MuxFormat::Mp4},
        {"private", true, true, MuxFormat::Private},
        {"avi", true, false, MuxFormat::Ts},
        {"TS", true, false, MuxFormat::Ts},
        {"out.MKV", false, true, MuxFormat::Mkv},
        {"a/b.c/x.264", false, true, MuxFormat::Es},
        {"a.d/noext", false, false, MuxFormat::Ts},
        {"cam.bin", false, true, MuxFormat::Private},
        {"x.hevc", false, true, MuxFormat::Es},
    };
    for (const Case& c : cases) {
        MuxFormat f = MuxFormat::Ts;
        const bool ok = c.byName ? ParseMuxFormat(c.text, f) : MuxFormatForPath(c.text, f);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok) {
            EXPECT_EQ(f, c.format) << c.text;
        }
    }
}

// Collects the decoder's samples over every audio record of a stream.
class AudioCollector : public IFrameSink {
public:
    void OnRecord(const FRAME_INFO& record) override {
        if (record.nType != kFrameTypeAudio) return;
        const int16_t* s = nullptr;
        size_t n = 0;
        if (!decoder.Decode(record, s, n)) {
            ++refused;
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s[i]) & 0xFF));
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s[i]) >> 8));
        }
    }
    bool OnFrame(const RoutedVideoFrame&) override { return true; }

    CAudioDecoder decoder;
    Bytes bytes;
    int refused = 0;
};

std::string Md5Hex(const Bytes& b) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(b.data(), b.size(), d, &n, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", d[i]);
        hex += two;
    }
    return hex;
}

TEST(AudioDecoder, SamplesEqualFfmpegsForEachCodec) {
    if (!test_media::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    struct Case {
        const char* name;
        uint8_t encodeType;
        uint8_t rateCode;
        const char* ffmpegFormat;
        const char* rate;
        AudioCodec codec;
    };
    const Case cases[] = {
        {"A-law 8 kHz", 7, 2, "alaw", "8000", AudioCodec::Alaw},
        {"mu-law 16 kHz", 30, 4, "mulaw", "16000", AudioCodec::Mulaw},
        {"PCM 48 kHz", 14, 9, "s16le", "48000", AudioCodec::Pcm16},
    };
    test_media::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tone for A-law; every byte value for the others (PCM: any 16-bit sample).
        std::mt19937 random(c.encodeType);
        Bytes sent, stream;
        lvmedia::StartCodeStreamWriter writer({});
        lvmedia::AudioTone tone;
        std::vector<uint8_t> payload;
        for (int frame = 0; frame < 40; ++frame) {
            if (c.codec == AudioCodec::Alaw) {
                tone.Next(320, payload);
            } else {
                payload.resize(640);
                for (uint8_t& b : payload) b = static_cast<uint8_t>(random());
            }
            sent.insert(sent.end(), payload.begin(), payload.end());
            ASSERT_TRUE(writer.WriteAudio(payload.data(), payload.size(), c.encodeType, c.rateCode,
                                          stream));
        }
        // A trailing record closes the last one for the parser.
        ASSERT_TRUE(writer.WriteAudio(payload.data(), 2, c.encodeType, c.rateCode, stream));
        AudioCollector collector;
        CFrameSource source;
        source.Feed(stream.data(), stream.size(), false, collector);
        EXPECT_EQ(collector.refused, 0);
        EXPECT_EQ(collector.decoder.Codec(), c.codec);
        EXPECT_EQ(std::to_string(collector.decoder.SampleRate()), c.rate);
        const size_t perByte = c.codec == AudioCodec::Pcm16 ? 1 : 2;
        ASSERT_GE(collector.bytes.size(), sent.size() * perByte);
        collector.bytes.resize(sent.size() * perByte);

        const std::string raw = dir.File(std::string("sent.") + c.ffmpegFormat);
        ASSERT_TRUE(test_media::WriteFile(raw, sent));
        Bytes md5;
        ASSERT_TRUE(test_media::RunFfmpeg(
            {"-f", c.ffmpegFormat, "-ar", c.rate, "-ac", "1", "-i", raw, "-f", "md5", "-"}, &md5));
        EXPECT_EQ(std::string(md5.begin(), md5.end()), "MD5=" + Md5Hex(collector.bytes) + "\n");
    }
}

TEST(AudioDecoder, RefusesWhatItCannotDecode) {
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    FRAME_INFO good{};
    good.nType = kFrameTypeAudio;
    good.pPayload = good.pFrame = bytes;
    good.nPayloadLength = sizeof bytes;
    good.nEncodeType = 7;
    good.nAudioBits = 8;
    good.nAudioChannels = 1;
    good.nAudioSampleRate = 8000;
    struct Case {
        const char* name;
        void (*change)(FRAME_INFO&);
    };
    const Case cases[] = {
        {"video", [](FRAME_INFO& r) { r.nType = kFrameTypeVideo; }},
        {"damaged", [](FRAME_INFO& r) { r.bDamaged = 1; }},
        {"empty", [](FRAME_INFO& r) { r.nPayloadLength = 0; }},
        {"8-bit unknown code", [](FRAME_INFO& r) { r.nEncodeType = 3; }},
        {"no channels", [](FRAME_INFO& r) { r.nAudioChannels = 0; }},
        {"absurd rate", [](FRAME_INFO& r) { r.nAudioSampleRate = 1u << 30; }},
    };
    CAudioDecoder decoder;
    const int16_t* s = nullptr;
    size_t n = 0;
    ASSERT_TRUE(decoder.Decode(good, s, n));
    EXPECT_EQ(n, sizeof bytes);
    for (const Case& c : cases) {
        FRAME_INFO r = good;
        c.change(r);
        EXPECT_FALSE(decoder.Decode(r, s, n)) << c.name;
    }
}

}  // namespace
