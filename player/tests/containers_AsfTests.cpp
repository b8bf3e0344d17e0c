// ASF data packets as the devices send them (our writer, around real encoded MPEG-4 behind
// the private video headers), and ffmpeg's own ASF files.

#include <gtest/gtest.h>

#include "player/src/CAsfParser.h"
#include "player/CStreamDemuxer.h"
#include "player/src/StreamProbe.h"
#include "testsupport/TestMedia.h"
#include "player/tests/containers_Collect.h"
#include "player/tests/containers_StreamWriters.h"

namespace containers_test {

using namespace test_media;

namespace {

constexpr int kW = 352;
constexpr int kH = 288;
constexpr int kFps = 25;

const std::vector<EncodedFrame>& Frames() {
    static const std::vector<EncodedFrame> frames = EncodeMpeg4(kW, kH, kFps, 30, 10);
    return frames;
}

Bytes AudioBlock(size_t i) { return Bytes(320, uint8_t(0x40 + i)); }

// Video frames in the private framing, with an audio object after every third frame.
std::vector<AsfObject> Objects(uint8_t video, uint8_t audio) {
    std::vector<AsfObject> objects;
    for (size_t i = 0; i < Frames().size(); ++i) {
        objects.push_back({video, StartCodeVideoFrame(Frames()[i], kW, kH, kFps, uint8_t(i))});
        if (audio != 0 && i % 3 == 2) objects.push_back({audio, AudioBlock(i)});
    }
    return objects;
}

void ExpectStream(const std::vector<Collected>& all, bool withAudio) {
    const std::vector<Collected> video = VideoOnly(all);
    ASSERT_EQ(video.size(), Frames().size());
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(video[i].payload, Frames()[i].data);
        EXPECT_EQ(video[i].info.nEncodeType, kEncodeMpeg4);
        EXPECT_EQ(video[i].info.nSubType, Frames()[i].key ? kVideoI : kVideoP);
        if (!Frames()[i].key) continue;
        EXPECT_EQ(video[i].info.nWidth, uint32_t(kW));
        EXPECT_EQ(video[i].info.nHeight, uint32_t(kH));
        EXPECT_EQ(video[i].info.nFrameRate, uint32_t(kFps));
    }
    const std::vector<Collected> sound = OfType(all, kFrameTypeAudio);
    if (!withAudio) {
        EXPECT_TRUE(sound.empty());
        return;
    }
    ASSERT_EQ(sound.size(), Frames().size() / 3);
    for (size_t k = 0; k < sound.size(); ++k) {
        EXPECT_EQ(sound[k].payload, AudioBlock(k * 3 + 2)) << k;
        EXPECT_EQ(sound[k].info.nAudioSampleRate, 8000u);
        EXPECT_EQ(sound[k].info.nEncodeType, 0x0Eu);
    }
}

TEST(ContainersAsf, PacketLayoutsThroughTheDemuxer) {
    struct Case {
        const char* name;
        uint32_t packetSize;
        bool multiple;
        uint8_t video, audio;
    };
    const Case cases[] = {
        {"single payloads", 1600, false, 1, 2},
        {"multiple payloads", 1600, true, 1, 2},
        {"small multiple-payload packets", 400, true, 1, 2},
        {"video as stream 2 after audio 1", 1024, true, 2, 1},
        {"video only", 4000, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsfOptions o;
        o.packetSize = c.packetSize;
        o.multiplePayloads = c.multiple;
        o.videoStream = c.video;
        o.audioStream = c.audio;
        CStreamDemuxer demuxer;
        const std::vector<Collected> all =
            FeedDemuxer(demuxer, WriteAsf(Objects(c.video, c.audio), o));
        EXPECT_EQ(demuxer.Kind(), kStreamKindAsf);
        ExpectStream(all, c.audio != 0);
    }
}

TEST(ContainersAsf, DecodesLikeTheReference) {
    AsfOptions o;
    o.multiplePayloads = true;
    o.audioStream = 2;
    CStreamDemuxer demuxer;
    const std::vector<Collected> video =
        VideoOnly(FeedDemuxer(demuxer, WriteAsf(Objects(1, 2), o)));
    ExpectDecodesLikeTheReference(video, Frames(), kW, kH, false);
}

// Where the packets of a stream start (after the header and data objects).
size_t FirstPacket(const Bytes& asf) {
    for (size_t i = 0; i + 1 < asf.size(); ++i) {
        if ((asf[i] == 0x10 || asf[i] == 0x11) && asf[i + 1] == 0x5D) return i;
    }
    return asf.size();
}

TEST(ContainersAsf, PacketFieldsThatDoNotFit) {
    AsfOptions o;
    o.packetSize = 1000;
    o.multiplePayloads = true;
    o.audioStream = 2;
    const Bytes good = WriteAsf(Objects(1, 2), o);
    const size_t first = FirstPacket(good);
    ASSERT_LT(first, good.size());
    struct Case {
        const char* name;
        size_t offset;  // in the packet
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"padding longer than the packet", 2, {0xF0, 0xFF}},
        {"payload count beyond the payloads", 10, {0x9F}},
        {"payload length beyond the packet", 11 + 15, {0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        const size_t packet = first + 3 * o.packetSize;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + long(packet + c.offset));
        std::vector<uint8_t> hold(CStreamParser::kHoldingSize);
        CAsfParser parser(hold.data(), o.packetSize, 1);
        const std::vector<Collected> video = VideoOnly(FeedParser(parser, bad, 4096));
        // What the broken packet carried may be lost, nothing else: the second group of
        // pictures comes out whole.
        ASSERT_GE(video.size(), 20u);
        const std::vector<Collected> tail(video.end() - 20, video.end());
        for (size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(tail[i].payload, Frames()[10 + i].data);
    }
    // Packet sizes outside 26..65535 accept nothing.
    for (uint32_t size : {0u, 25u, 65536u}) {
        std::vector<uint8_t> hold(CStreamParser::kHoldingSize);
        CAsfParser parser(hold.data(), size, 1);
        EXPECT_TRUE(FeedParser(parser, good, 4096).empty()) << size;
    }
}

TEST(ContainersAsf, FfmpegFilesAreHandled) {
    // ffmpeg puts error-correction data in every packet, a layout these packets do not have:
    // the file is recognised and read without harm.
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
    TempDir dir;
    const std::string out = dir.File("a.asf");
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                           "sine=sample_rate=16000", "-t", "2", "-c:v", "mpeg4", "-c:a",
                           "pcm_s16le", out}));
    CStreamDemuxer demuxer;
    const std::vector<Collected> all = FeedDemuxer(demuxer, ReadFile(out));
    EXPECT_EQ(demuxer.Kind(), kStreamKindAsf);
    for (const Collected& c : all) EXPECT_LE(c.info.nFrameLength, CStreamParser::kHoldingSize);
}

// The probe chooses ASF only for packet sizes the ASF parser takes, so a header with a size
// the parser refuses never leaves the stream with a parser that accepts nothing.
TEST(ContainersAsf, ProbeAndParserAgreeOnThePacketSizes) {
    AsfOptions o;
    o.packetSize = 1600;
    const Bytes good = WriteAsf(Objects(1, 0), o);
    constexpr uint8_t kHeaderId[4] = {0x30, 0x26, 0xB2, 0x75};
    const auto at = std::search(good.begin(), good.end(), kHeaderId, kHeaderId + 4);
    ASSERT_NE(at, good.end());
    const size_t sizeAt = size_t(at - good.begin()) + 122;  // minimum data packet size
    for (uint32_t size : {25u, 26u, 1600u, 65535u, 65536u, 514097u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(size);
        Bytes block(good.begin(), good.begin() + 4096);
        for (int i = 0; i < 4; ++i) block[sizeAt + i] = uint8_t(size >> (8 * i));
        const ProbeResult probe = ProbeStream(block.data(), block.size());
        const bool parserTakes =
            size >= CAsfParser::kMinPacketSize && size <= CAsfParser::kMaxPacketSize;
        EXPECT_EQ(probe.nKind == kStreamKindAsf, parserTakes) << probe.nKind;
        if (probe.nKind == kStreamKindAsf) {
            EXPECT_EQ(probe.nAsfPacketSize, size);
        }
    }
}

}  // namespace
}  // namespace containers_test
