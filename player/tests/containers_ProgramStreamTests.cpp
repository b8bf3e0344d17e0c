// MPEG program streams: the devices' layout from our own writer, and ffmpeg's own files.

#include <gtest/gtest.h>

#include <algorithm>

#include "player/src/CProgramStreamParser.h"
#include "player/CStreamDemuxer.h"
#include "testsupport/TestMedia.h"
#include "player/tests/containers_Collect.h"
#include "player/tests/containers_StreamWriters.h"

namespace containers_test {

using namespace test_media;

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

const std::vector<EncodedFrame>& SmallFrames() {
    static const std::vector<EncodedFrame> frames = EncodeMpeg4(kW, kH, 25, 30, 10);
    return frames;
}

// Large frames: the noisy I-frames need several PES packets, some P-frames too.
const std::vector<EncodedFrame>& LargeFrames() {
    static const std::vector<EncodedFrame> frames = EncodeMpeg4(704, 576, 25, 12, 6, 3, true);
    return frames;
}

std::vector<Collected> ParsePs(const Bytes& data, size_t chunk) {
    std::vector<uint8_t> hold(CStreamParser::kHoldingSize);
    CProgramStreamParser parser(hold.data());
    return FeedParser(parser, data, chunk);
}

void ExpectFrames(const std::vector<Collected>& video, const std::vector<EncodedFrame>& frames,
                  uint32_t width, uint32_t height, uint32_t fps) {
    ASSERT_EQ(video.size(), frames.size());
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(video[i].payload, frames[i].data);
        EXPECT_EQ(video[i].info.nEncodeType, kEncodeMpeg4);
        EXPECT_EQ(video[i].info.nSubType, frames[i].key ? kVideoI : kVideoP);
        if (!frames[i].key) continue;
        EXPECT_EQ(video[i].info.nWidth, width);
        EXPECT_EQ(video[i].info.nHeight, height);
        EXPECT_EQ(video[i].info.nFrameRate, fps);
        // The frame starts at its pack.
        ASSERT_GE(video[i].frame.size(), 4u);
        EXPECT_EQ(video[i].frame[3], 0xBA);
    }
}

TEST(ContainersProgramStream, IFrameHeaderLayoutsThroughTheDemuxer) {
    struct Case {
        const char* name;
        PsIFrameHeaders headers;
    };
    for (const Case& c : {Case{"system header and map", PsIFrameHeaders::SystemAndMap},
                          Case{"map only", PsIFrameHeaders::MapOnly},
                          Case{"system header only", PsIFrameHeaders::SystemOnly}}) {
        SCOPED_TRACE(c.name);
        PsOptions o;
        o.headers = c.headers;
        o.fps = 12;
        CStreamDemuxer demuxer;
        const std::vector<Collected> all =
            FeedDemuxer(demuxer, WriteProgramStream(SmallFrames(), o));
        EXPECT_EQ(demuxer.Kind(), kStreamKindProgram);
        ExpectFrames(VideoOnly(all), SmallFrames(), kW, kH, 12);
        EXPECT_TRUE(OfType(all, kFrameTypeData).empty());
    }
}

// A pack's search goes on where the last piece ended: small pieces give the frames, their kind
// (the system header or map seen in an earlier piece marks the I-frame) and their rate.
TEST(ContainersProgramStream, PacksArrivingInSmallPiecesGiveTheSameFrames) {
    for (const PsIFrameHeaders headers :
         {PsIFrameHeaders::SystemAndMap, PsIFrameHeaders::MapOnly, PsIFrameHeaders::SystemOnly}) {
        PsOptions o;
        o.headers = headers;
        o.fps = 12;
        const Bytes ps = WriteProgramStream(SmallFrames(), o);
        for (const size_t chunk : {size_t{1}, size_t{3}, size_t{7}, size_t{100}, size_t{4096}}) {
            SCOPED_TRACE(chunk);
            ExpectFrames(VideoOnly(ParsePs(ps, chunk)), SmallFrames(), kW, kH, 12);
        }
    }
}

TEST(ContainersProgramStream, AudioPacketsAndTheirRate) {
    Bytes ps;
    const Bytes longPcm(288, 0x21), shortPcm(160, 0x43);
    for (size_t i = 0; i < SmallFrames().size(); ++i) {
        Append(ps, WriteProgramStream({SmallFrames()[i]}, PsOptions{}));
        Append(ps, PsAudioPack(i % 2 == 0 ? longPcm : shortPcm));
    }
    const std::vector<Collected> all = ParsePs(ps, 4096);
    ExpectFrames(VideoOnly(all), SmallFrames(), kW, kH, 25);
    const std::vector<Collected> sound = OfType(all, kFrameTypeAudio);
    ASSERT_EQ(sound.size(), SmallFrames().size());
    for (size_t i = 0; i < sound.size(); ++i) {
        const bool isLong = i % 2 == 0;
        EXPECT_EQ(sound[i].payload, isLong ? longPcm : shortPcm);
        EXPECT_EQ(sound[i].info.nAudioSampleRate, isLong ? 32000u : 16000u);
        EXPECT_EQ(sound[i].info.nEncodeType, 21u);
        EXPECT_EQ(sound[i].info.nAudioBits, 16u);
    }
}

TEST(ContainersProgramStream, LongFramesAreJoinedAcrossPesPackets) {
    size_t joined = 0;
    for (const EncodedFrame& f : LargeFrames()) joined += f.data.size() > 65524 ? 1 : 0;
    ASSERT_GE(joined, 3u) << "the noisy frames should need several packets";
    const Bytes ps = WriteProgramStream(LargeFrames(), PsOptions{});
    // Inputs of a block or a few: the parser keeps the last two joined frames, enough for any
    // input that completes at most one of them.
    for (size_t chunk : {size_t(4096), size_t(50000)}) {
        SCOPED_TRACE(chunk);
        const std::vector<Collected> all = ParsePs(ps, chunk);
        ExpectFrames(VideoOnly(all), LargeFrames(), 704, 576, 25);
        // Every packet that keeps a frame open is a record the player skips.
        for (const Collected& c : OfType(all, kFrameTypeData)) {
            EXPECT_EQ(c.info.nFrameLength, 0u);
        }
        EXPECT_GE(OfType(all, kFrameTypeData).size(), joined);
    }

    CStreamDemuxer demuxer;
    const std::vector<Collected> video = VideoOnly(FeedDemuxer(demuxer, ps));
    ExpectDecodesLikeTheReference(video, LargeFrames(), 704, 576, true);
}

// A PES header as the writer makes it, with a given PES_packet_length.
Bytes RawVideoPes(uint32_t length, size_t payloadBytes) {
    Bytes p = {0x00, 0x00, 0x01, 0xE0};
    Put16Be(p, length);
    p.insert(p.end(), {0x81, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01});
    p.resize(p.size() + payloadBytes, 0x77);
    return p;
}

TEST(ContainersProgramStream, LengthsThatDoNotFit) {
    const Bytes good = WriteProgramStream({SmallFrames()[0], SmallFrames()[1]}, PsOptions{});
    {
        // A PES_packet_length smaller than its own header is skipped; the next frame is found.
        Bytes ps = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                    0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
        Append(ps, RawVideoPes(6, 32));
        Append(ps, good);
        ExpectFrames(VideoOnly(ParsePs(ps, 4096)), {SmallFrames()[0], SmallFrames()[1]}, kW, kH,
                     25);
    }
    {
        // A pack with no video or audio packet anywhere near it is given up on, not kept until
        // the holding buffer overflows.
        Bytes ps = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                    0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
        ps.resize(ps.size() + 200000, 0x99);
        Append(ps, good);
        std::vector<uint8_t> hold(CStreamParser::kHoldingSize);
        CProgramStreamParser parser(hold.data());
        size_t maxHeld = 0;
        std::vector<Collected> all;
        for (size_t off = 0; off < ps.size(); off += 4096) {
            const size_t n = std::min<size_t>(4096, ps.size() - off);
            parser.Input(ps.data() + off, n);
            maxHeld = std::max(maxHeld, parser.HeldBytes());
            while (const FRAME_INFO* rec = parser.NextFrame()) CollectFrom(*rec, all);
        }
        EXPECT_LT(maxHeld, 80000u);
        ExpectFrames(VideoOnly(all), {SmallFrames()[0], SmallFrames()[1]}, kW, kH, 25);
    }
    {
        // A frame that keeps going past the joining area is finished as damaged and joining
        // stops; the frames after it come out whole.
        Bytes ps = RawVideoPes(CProgramStreamParser::kJoinPacketLength, 65524);
        for (int i = 0; i < 9; ++i) {
            Bytes cont = {0x00, 0x00, 0x01, 0xE0};
            Put16Be(cont, CProgramStreamParser::kJoinPacketLength);
            cont.insert(cont.end(), {0x81, 0x80, 19});
            cont.resize(cont.size() + 19 + 65510, 0x66);
            Append(ps, cont);
        }
        Append(ps, good);
        const std::vector<Collected> video = VideoOnly(ParsePs(ps, 4096));
        ASSERT_GE(video.size(), 3u);
        EXPECT_EQ(video[0].info.nPayloadLength, 0u);
        const std::vector<Collected> tail(video.end() - 2, video.end());
        ExpectFrames(tail, {SmallFrames()[0], SmallFrames()[1]}, kW, kH, 25);
    }
}

class ContainersProgramStreamFile : public ::testing::TestWithParam<const char*> {};

// ffmpeg writes one system header per file and cuts frames into packets of its own sizes; such
// files are recognised and read without harm, though not as whole frames.
TEST_P(ContainersProgramStreamFile, FfmpegFilesAreHandled) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
    TempDir dir;
    const std::string out = dir.File("a.mpg");
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                           "sine=sample_rate=32000", "-t", "2", "-c:v", "mpeg4", "-c:a", "mp2",
                           "-f", GetParam(), out}));
    CStreamDemuxer demuxer;
    const std::vector<Collected> all = FeedDemuxer(demuxer, ReadFile(out));
    EXPECT_EQ(demuxer.Kind(), kStreamKindProgram);
    EXPECT_FALSE(VideoOnly(all).empty());
    for (const Collected& c : all) EXPECT_LE(c.info.nFrameLength, CStreamParser::kHoldingSize);
}

INSTANTIATE_TEST_SUITE_P(Muxers, ContainersProgramStreamFile, ::testing::Values("vob", "mpeg"));

}  // namespace
}  // namespace containers_test
