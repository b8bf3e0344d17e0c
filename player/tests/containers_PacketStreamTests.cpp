// The 00 00 01 F2 packet stream, written by our own writer around real encoded MPEG-4.

#include <gtest/gtest.h>

#include <algorithm>

#include "player/src/CPacketMpeg4Parser.h"
#include "player/CStreamDemuxer.h"
#include "testsupport/TestMedia.h"
#include "player/tests/containers_Collect.h"
#include "player/tests/containers_StreamWriters.h"

namespace containers_test {

using namespace test_media;

namespace {

constexpr int kW = 352;
constexpr int kH = 288;
constexpr int kFps = 25;
constexpr int kGop = 10;

const std::vector<EncodedFrame>& Frames() {
    static const std::vector<EncodedFrame> frames = EncodeMpeg4(kW, kH, kFps, 40, kGop);
    return frames;
}

// Slices of the stream plus one that starts with a VOP, so that the last frame is finished.
std::vector<Bytes> Slices() {
    std::vector<Bytes> s = SliceElementaryStream(Concat(Frames()));
    Bytes flush(kF2Slice, 0);
    flush[2] = 0x01;
    flush[3] = 0xB6;
    s.push_back(flush);
    return s;
}

Bytes PacketStream(const std::vector<Bytes>& slices, const std::vector<uint32_t>& numbers,
                   const Bytes& audioEvery5 = {}) {
    Bytes out;
    for (size_t i = 0; i < slices.size(); ++i) {
        Append(out, F2VideoPacket(slices[i], kW, kH, kFps, numbers[i]));
        if (!audioEvery5.empty() && i % 5 == 4) Append(out, F2AudioPacket(audioEvery5, 0x0E, 7));
    }
    return out;
}

std::vector<uint32_t> Numbers(size_t count, uint32_t first) {
    std::vector<uint32_t> n(count);
    for (size_t i = 0; i < count; ++i) n[i] = first + uint32_t(i);
    return n;
}

// The last encoded frame is followed by the zero padding of its slice.
bool SameFrame(const Bytes& got, const Bytes& want) {
    if (got.size() < want.size() || !std::equal(want.begin(), want.end(), got.begin())) {
        return false;
    }
    return std::all_of(got.begin() + long(want.size()), got.end(),
                       [](uint8_t b) { return b == 0; });
}

TEST(ContainersPacketStream, FramesAudioAndFieldsThroughTheDemuxer) {
    const std::vector<Bytes> slices = Slices();
    const Bytes pcm(320, 0x33);
    CStreamDemuxer demuxer;
    const std::vector<Collected> all =
        FeedDemuxer(demuxer, PacketStream(slices, Numbers(slices.size(), 0xFFFFFFF0u), pcm));
    EXPECT_EQ(demuxer.Kind(), kStreamKindPacket);
    const std::vector<Collected> video = VideoOnly(all);
    ASSERT_EQ(video.size(), Frames().size());
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(SameFrame(video[i].payload, Frames()[i].data));
        EXPECT_EQ(video[i].info.nSubType, Frames()[i].key ? kVideoI : kVideoP);
        if (!Frames()[i].key) continue;
        EXPECT_EQ(video[i].info.nWidth, uint32_t(kW));
        EXPECT_EQ(video[i].info.nHeight, uint32_t(kH));
        EXPECT_EQ(video[i].info.nFrameRate, uint32_t(kFps));
        EXPECT_EQ(video[i].info.nImageMode, 2u);
    }
    const std::vector<Collected> sound = OfType(all, kFrameTypeAudio);
    ASSERT_EQ(sound.size(), slices.size() / 5);
    for (const Collected& c : sound) {
        EXPECT_EQ(c.payload, pcm);
        EXPECT_EQ(c.info.nAudioSampleRate, 32000u);
        EXPECT_EQ(c.info.nEncodeType, 0x0Eu);
    }

    ExpectDecodesLikeTheReference(video, Frames(), kW, kH, false);
}

// Numbers may repeat (the device resends a number) or step by one; anything else is a gap.
TEST(ContainersPacketStream, SequenceRule) {
    const std::vector<Bytes> slices = Slices();
    std::vector<uint32_t> repeat = Numbers(slices.size(), 5);
    for (size_t i = 2; i < repeat.size(); ++i) repeat[i] -= 1;  // 5, 6, 6, 7, 8 ...
    std::vector<uint32_t> gap = Numbers(slices.size(), 5);
    for (size_t i = 1; i < gap.size(); ++i) gap[i] += 1;  // 5, 7, 8 ...

    std::vector<uint8_t> hold(CStreamParser::kHoldingSize);
    {
        CPacketMpeg4Parser parser(hold.data());
        const std::vector<Collected> video =
            VideoOnly(FeedParser(parser, PacketStream(slices, repeat), 4096));
        ASSERT_EQ(video.size(), Frames().size());
        for (size_t i = 0; i < video.size(); ++i) {
            EXPECT_TRUE(SameFrame(video[i].payload, Frames()[i].data)) << i;
        }
    }
    {
        // The gap after the first slice drops the first I-frame in the making: the P-frames of
        // its group are delivered damaged, and playing resumes with the next I-frame.
        CPacketMpeg4Parser parser(hold.data());
        const std::vector<Collected> video =
            VideoOnly(FeedParser(parser, PacketStream(slices, gap), 4096));
        ASSERT_GE(video.size(), Frames().size() - kGop);
        const size_t skipped = video.size() - (Frames().size() - kGop);
        for (size_t i = 0; i < skipped; ++i) EXPECT_EQ(video[i].info.nPayloadLength, 0u) << i;
        for (size_t i = skipped; i < video.size(); ++i) {
            EXPECT_TRUE(SameFrame(video[i].payload, Frames()[i - skipped + kGop].data)) << i;
        }
        EXPECT_EQ(video[skipped].info.nSubType, kVideoI);
    }
}

TEST(ContainersPacketStream, BrokenPacketDropsTheFrameInTheMaking) {
    const std::vector<Bytes> slices = Slices();
    Bytes stream;
    const size_t breakAt = slices.size() / 2;
    for (size_t i = 0; i < slices.size(); ++i) {
        Append(stream, F2VideoPacket(slices[i], kW, kH, kFps, uint32_t(i + 1)));
        if (i == breakAt) stream.insert(stream.end(), {0x12, 0x34, 0x56});  // not a start code
    }
    std::vector<uint8_t> hold(CStreamParser::kHoldingSize);
    CPacketMpeg4Parser parser(hold.data());
    const std::vector<Collected> video = VideoOnly(FeedParser(parser, stream, 4096));
    // No delivered frame is a mix: each one with payload is one of the encoder's frames.
    size_t damaged = 0;
    for (const Collected& c : video) {
        if (c.info.nPayloadLength == 0) {
            ++damaged;
            continue;
        }
        EXPECT_TRUE(std::any_of(Frames().begin(), Frames().end(), [&](const EncodedFrame& f) {
            return SameFrame(c.payload, f.data);
        }));
    }
    EXPECT_GT(damaged, 0u);
    EXPECT_LT(video.size(), Frames().size());
}

}  // namespace
}  // namespace containers_test
