// MPEG-4 part 2 elementary streams: frame boundaries, I-frame detection and the fields of
// I-frames, checked against real encoded frames and ffmpeg-made files.

#include <gtest/gtest.h>

#include "player/src/CMpeg4EsParser.h"
#include "player/CStreamDemuxer.h"
#include "player/src/Mpeg4VolReader.h"
#include "testsupport/TestMedia.h"
#include "player/tests/containers_Collect.h"
#include "player/tests/containers_Mpeg4Headers.h"
#include "player/tests/containers_StreamWriters.h"

namespace containers_test {

using namespace test_media;

namespace {

constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kFps = 15;
constexpr int kGop = 10;
constexpr int kCount = 40;

const std::vector<EncodedFrame>& Frames() {
    static const std::vector<EncodedFrame> frames = EncodeMpeg4(kW, kH, kFps, kCount, kGop);
    return frames;
}

// A boundary after the stream, so that its last frame is finished too.
const Bytes kFlush = {0x00, 0x00, 0x01, 0xB6, 0x00, 0x00, 0x00, 0x00};

Bytes WithFlush(Bytes es) {
    Append(es, kFlush);
    return es;
}

std::vector<Collected> ParsePlain(const Bytes& data, size_t chunk) {
    std::vector<uint8_t> hold(CStreamParser::kHoldingSize);
    CMpeg4EsParser parser(hold.data(), CMpeg4EsParser::Mode::Plain);
    return FeedParser(parser, data, chunk);
}

// The frames of the encoder come out whole, whatever the input's cutting; I-frames begin at
// their sequence header and carry the layer's size and rate.
TEST(ContainersMpeg4Es, FramesMatchTheEncoderWhateverTheInputPieces) {
    ASSERT_EQ(Frames().size(), size_t(kCount));
    const Bytes es = WithFlush(Concat(Frames()));
    for (size_t chunk : {size_t(1), size_t(7), size_t(1000), size_t(4096), es.size()}) {
        SCOPED_TRACE(chunk);
        const std::vector<Collected> video = VideoOnly(ParsePlain(es, chunk));
        ASSERT_EQ(video.size(), Frames().size());
        for (size_t i = 0; i < video.size(); ++i) {
            SCOPED_TRACE(i);
            const Collected& c = video[i];
            EXPECT_EQ(c.payload, Frames()[i].data);
            EXPECT_EQ(c.info.nEncodeType, kEncodeMpeg4);
            if (Frames()[i].key) {
                EXPECT_EQ(c.info.nSubType, kVideoI);
                EXPECT_EQ(c.frame[3], 0xB0);  // begins at the visual object sequence header
                EXPECT_EQ(c.info.nWidth, uint32_t(kW));
                EXPECT_EQ(c.info.nHeight, uint32_t(kH));
                EXPECT_EQ(c.info.nFrameRate, uint32_t(kFps));
            } else {
                EXPECT_EQ(c.info.nSubType, kVideoP);
                EXPECT_EQ(c.frame[3], 0xB6);
            }
        }
    }
}

TEST(ContainersMpeg4Es, LastFrameWaitsForTheNextBoundary) {
    const std::vector<Collected> video = VideoOnly(ParsePlain(Concat(Frames()), 4096));
    ASSERT_EQ(video.size(), Frames().size() - 1);
    EXPECT_EQ(video.back().payload, Frames()[Frames().size() - 2].data);
}

// The encoder writes a group-of-VOP header with the time code of each I-frame.
TEST(ContainersMpeg4Es, GroupOfVopGivesTheTimeOfDay) {
    const std::vector<Collected> video = VideoOnly(ParsePlain(WithFlush(Concat(Frames())), 4096));
    ASSERT_EQ(video.size(), Frames().size());
    int checked = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        if (video[i].info.nSubType != kVideoI) continue;
        EXPECT_EQ(video[i].info.nTimeOfDay, uint32_t(i / kFps)) << i;
        EXPECT_EQ(video[i].info.nSecond, uint32_t(i / kFps)) << i;
        ++checked;
    }
    EXPECT_EQ(checked, kCount / kGop);
}

TEST(ContainersMpeg4Es, FramesBeforeTheFirstIFrameAreDamaged) {
    // Start inside the first GOP: its P-frames cannot be decoded.
    const std::vector<EncodedFrame> tail(Frames().begin() + 3, Frames().end());
    const std::vector<Collected> video = VideoOnly(ParsePlain(WithFlush(Concat(tail)), 4096));
    ASSERT_EQ(video.size(), tail.size());
    for (size_t i = 0; i < video.size(); ++i) {
        const bool beforeI = i < size_t(kGop - 3);
        EXPECT_EQ(video[i].info.nPayloadLength == 0, beforeI) << i;
    }
    EXPECT_EQ(video[kGop - 3].info.nSubType, kVideoI);
}

// Builds an I-frame whose layer and user data are replaced by the given bytes.
Bytes IFrameWith(const Bytes& vol, const Bytes& userData) {
    Bytes f = ReplaceHeader(Frames()[0].data, 0x20, vol);
    if (userData.empty()) return RemoveHeader(f, 0xB2);
    return ReplaceHeader(f, 0xB2, userData);
}

uint32_t RateOf(const Bytes& iframe, uint32_t* pWidth = nullptr, uint32_t* pHeight = nullptr) {
    Bytes es = iframe;
    Append(es, kFlush);
    const std::vector<Collected> video = VideoOnly(ParsePlain(es, 4096));
    if (video.size() != 1 || video[0].info.nSubType != kVideoI) return 9999;
    if (pWidth != nullptr) *pWidth = video[0].info.nWidth;
    if (pHeight != nullptr) *pHeight = video[0].info.nHeight;
    return video[0].info.nFrameRate;
}

Bytes DeviceUserData(uint8_t rate) {
    return {0x00, 0x00, 0x01, 0xB2, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, rate, 0x00, 0x10};
}

TEST(ContainersMpeg4Es, UserDataGivesTheFrameRate) {
    const Bytes vol = MakeVol(VolFields{});  // resolution 25, not fixed
    struct Case {
        uint8_t byte;
        uint32_t rate;
    };
    for (const Case& c : {Case{30, 30}, Case{120, 25}, Case{255, 1}, Case{100, 100}}) {
        EXPECT_EQ(RateOf(IFrameWith(vol, DeviceUserData(c.byte))), c.rate) << int(c.byte);
    }
    // An encoder's text tag is no rate: the layer's timing gives it.
    const Bytes text = {0x00, 0x00, 0x01, 0xB2, 'L', 'a', 'v', 'c', '5', '9', '.', '3', '7'};
    EXPECT_EQ(RateOf(IFrameWith(vol, text)), 25u);
}

TEST(ContainersMpeg4Es, LayerBytesGiveTheFrameRate) {
    // Layers as the devices' encoders lay them out; their bytes after the start code select a
    // rule. Each is a complete layer, so the size is read as well.
    VolFields fixed;  // b2 = C8, b3 = 88: resolution / fixed increment
    fixed.layerId = true, fixed.verid = 2, fixed.priority = 1;
    fixed.resolution = 30000, fixed.fixedRate = true, fixed.increment = 1001;
    VolFields small;  // b2 = C8, b3 = 08, b4 = 80: the resolution's low bits
    small.layerId = true, small.verid = 2, small.priority = 0, small.resolution = 12;
    VolFields control;  // b2 = 86: the resolution, over 30 meaning 25
    control.controlParams = true, control.resolution = 30;
    VolFields controlHigh = control;
    controlHigh.resolution = 50;
    VolFields caKind;  // b2 = CA: b6 >> 3, and user data may not override it
    caKind.layerId = true, caKind.verid = 2, caKind.priority = 4, caKind.resolution = 0x1F;
    caKind.fixedRate = true, caKind.increment = 3;
    struct Case {
        const char* name;
        VolFields vol;
        uint32_t rate;
    };
    const Case cases[] = {{"C8 88", fixed, 29},
                          {"C8 08 80", small, 12},
                          {"86", control, 30},
                          {"86 high", controlHigh, 25},
                          {"CA", caKind, 0xE3 >> 3}};  // b6 = res bit 0, marker, fixed, increment
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes vol = MakeVol(c.vol);
        uint32_t w = 0, h = 0;
        EXPECT_EQ(RateOf(IFrameWith(vol, {}), &w, &h), c.rate);
        EXPECT_EQ(w, 320u);
        EXPECT_EQ(h, 240u);
    }
    // User data after a CA layer does not change the rate; after another kind it does.
    EXPECT_EQ(RateOf(IFrameWith(MakeVol(caKind), DeviceUserData(9))), 0xE3u >> 3);
    EXPECT_EQ(RateOf(IFrameWith(MakeVol(control), DeviceUserData(9))), 9u);
}

TEST(ContainersMpeg4Es, LayerSizeOrItsFallback) {
    struct Case {
        const char* name;
        VolFields vol;
        uint32_t width, height;
    };
    VolFields plain;
    plain.width = 704, plain.height = 576;
    VolFields asp = plain;
    asp.objectType = 17;  // advanced simple: not read, stands for 352 x 288
    VolFields vbv = plain;
    vbv.controlParams = true, vbv.vbv = true, vbv.aspect = 15, vbv.layerId = true;
    vbv.verid = 1;
    VolFields binary = plain;
    binary.shape = 1;
    const Case cases[] = {{"plain", plain, 704, 576},
                          {"object type 17", asp, 352, 288},
                          {"vbv and extended aspect", vbv, 704, 576},
                          {"binary shape", binary, 352, 288}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t w = 0, h = 0;
        RateOf(IFrameWith(MakeVol(c.vol), {}), &w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    // The reader stops at its limit and at a VOP.
    const Bytes vol = MakeVol(plain);
    Mpeg4VolInfo info;
    EXPECT_TRUE(ReadVideoObjectLayer(vol.data(), vol.size(), info));
    EXPECT_FALSE(ReadVideoObjectLayer(vol.data(), vol.size() - 3, info));
    const Bytes vop = {0x00, 0x00, 0x01, 0xB6, 0x10, 0x20, 0x30, 0x40};
    EXPECT_FALSE(ReadVideoObjectLayer(vop.data(), vop.size(), info));
}

TEST(ContainersMpeg4Es, AudioAndDataBoundaries) {
    const Bytes pcm(320, 0x55);
    Bytes audio = {0x00, 0x00, 0x01, 0xF0, 0x0E, 0x07};
    Put16Le(audio, uint32_t(pcm.size()));
    Append(audio, pcm);
    Bytes badAudio = {0x00, 0x00, 0x01, 0xF0, 0x0E, 0x07};
    Put16Le(badAudio, 5000);  // more than the frame holds
    Append(badAudio, pcm);
    Bytes info = {0x00, 0x00, 0x01, 0xF1, 0x01, 0x01};
    Put16Le(info, 3);
    Put16Le(info, 704 / 16);
    Put16Le(info, 576 / 16);
    info.insert(info.end(), {'a', 'b', 'c'});
    Bytes clock = {0x00, 0x00, 0x01, 0xF1, 0x06, 0x01};
    Put16Le(clock, 2026), Put16Le(clock, 12), Put16Le(clock, 352), Put16Le(clock, 288);
    clock.insert(clock.end(), {10, 20, 30});
    const Bytes shortData = {0x00, 0x00, 0x01, 0xF1, 0x01, 0x01, 0x00};

    Bytes es;
    for (size_t i = 0; i < 5; ++i) {
        Append(es, Frames()[i].data);
        if (i == 1) Append(es, audio);
        if (i == 2) Append(es, info);
        if (i == 3) Append(es, clock);
        if (i == 4) Append(es, badAudio);
    }
    Append(es, shortData);
    Append(es, kFlush);
    const std::vector<Collected> all = ParsePlain(es, 4096);
    const std::vector<Collected> video = VideoOnly(all);
    ASSERT_EQ(video.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(video[i].payload, Frames()[i].data);

    const std::vector<Collected> sound = OfType(all, kFrameTypeAudio);
    ASSERT_EQ(sound.size(), 1u);
    EXPECT_EQ(sound[0].payload, pcm);
    EXPECT_EQ(sound[0].info.nAudioSampleRate, 32000u);
    EXPECT_EQ(sound[0].info.nEncodeType, 0x0Eu);
    EXPECT_EQ(sound[0].info.nAudioChannels, 1u);

    const std::vector<Collected> data = OfType(all, kFrameTypeData);
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[0].info.nSubType, 1u);
    EXPECT_EQ(data[0].info.nWidth, 704u);
    EXPECT_EQ(data[0].info.nHeight, 576u);
    EXPECT_EQ(data[0].info.nImageMode, 3u);
    EXPECT_EQ(data[0].payload, Bytes({'a', 'b', 'c'}));
    EXPECT_EQ(data[1].info.nSubType, uint32_t(kDataInfo));
    EXPECT_EQ(data[1].info.nYear, 2026u);
    EXPECT_EQ(data[1].info.nWidth, 352u);
    EXPECT_EQ(data[1].info.nMinute, 20u);
    EXPECT_EQ(data[1].payload, clock);
    // The audio record longer than its frame and the data record too short for its fields are
    // skipped (frame length 0), not damaged frames that would stop the video.
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(data[i].info.nFrameLength, 0u) << i;
        EXPECT_EQ(data[i].info.nPayloadLength, 0u) << i;
    }
    for (const Collected& c : all) {
        EXPECT_TRUE(c.info.nPayloadLength != 0 || c.info.nFrameLength == 0)
            << "a damaged record of type " << c.info.nType;
    }
}

// Every subtype's record, cut short of its fields by the next boundary, is skipped.
TEST(ContainersMpeg4Es, ShortAudioAndDataRecordsAreSkippedWhateverTheSubtype) {
    const std::vector<Bytes> records = {
        {0x00, 0x00, 0x01, 0xF0, 0x0E},                          // audio without its length
        {0x00, 0x00, 0x01, 0xF0, 0x0E, 0x07, 0x09, 0x00, 0x01},  // audio of 9 in a 1-byte frame
        {0x00, 0x00, 0x01, 0xF1},                                // data without a subtype
        {0x00, 0x00, 0x01, 0xF1, 0x02, 0x01, 0x00, 0x00, 0x00},  // subtype 2 needs 12 bytes
        {0x00, 0x00, 0x01, 0xF1, 0x06, 0x01, 0xEA, 0x07, 0x0C, 0x00, 0x60, 0x01},  // 6 needs 17
        {0x00, 0x00, 0x01, 0xF1, 0x09},                                            // others 6
    };
    for (size_t k = 0; k < records.size(); ++k) {
        Bytes es;
        Append(es, Frames()[0].data);
        Append(es, records[k]);
        Append(es, Frames()[1].data);
        Append(es, kFlush);
        const std::vector<Collected> all = ParsePlain(es, 4096);
        ASSERT_EQ(all.size(), 3u) << k;
        EXPECT_EQ(all[1].info.nFrameLength, 0u) << k;
        EXPECT_EQ(all[1].info.nType, kFrameTypeData) << k;
        EXPECT_EQ(all[2].payload, Frames()[1].data) << k;
    }
}

TEST(ContainersMpeg4Es, OversizedFrameIsDroppedAndParsingResumes) {
    Bytes es = {0x00, 0x00, 0x01, 0xB6};
    es.resize(CStreamParser::kHoldingSize + 10000, 0x5A);
    Append(es, WithFlush(Concat(Frames())));
    const std::vector<Collected> video = VideoOnly(ParsePlain(es, 4096));
    ASSERT_GE(video.size(), Frames().size());
    // Whatever the junk gave, the real frames follow it intact.
    const std::vector<Collected> tail(video.end() - long(Frames().size()), video.end());
    for (size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(tail[i].payload, Frames()[i].data) << i;
    for (size_t i = 0; i + Frames().size() < video.size(); ++i) {
        EXPECT_LT(video[i].info.nFrameLength, CStreamParser::kHoldingSize);
    }
}

// --- ffmpeg-made files ---------------------------------------------------------------------

class ContainersMpeg4File : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
    }
    TempDir m_dir;
};

TEST_F(ContainersMpeg4File, RawElementaryStreamPlaysLikeFfmpegDecodesIt) {
    const std::string src = m_dir.File("src.yuv");
    const std::string m4v = m_dir.File("a.m4v");
    const std::string ref = m_dir.File("ref.yuv");
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15", "-frames:v", "45",
                           "-pix_fmt", "yuv420p", "-f", "rawvideo", src}));
    ASSERT_TRUE(RunFfmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "320x240", "-r", "15",
                           "-i", src, "-c:v", "mpeg4", "-q:v", "5", "-g", "12", "-f", "m4v", m4v}));
    ASSERT_TRUE(RunFfmpeg({"-i", m4v, "-f", "rawvideo", "-pix_fmt", "yuv420p", ref}));
    const int expected = ProbeVideoPacketCount(m4v);
    ASSERT_EQ(expected, 45);

    CStreamDemuxer demuxer;
    const Bytes file = ReadFile(m4v);
    std::vector<Collected> video = VideoOnly(FeedDemuxer(demuxer, WithFlush(file)));
    EXPECT_EQ(demuxer.Kind(), kStreamKindMpeg4);
    ASSERT_EQ(int(video.size()), expected);
    CStreamDemuxer noFlush;
    EXPECT_EQ(int(VideoOnly(FeedDemuxer(noFlush, file)).size()), expected - 1);

    int iFrames = 0;
    for (const Collected& c : video) {
        if (c.info.nSubType == kVideoI) {
            ++iFrames;
            EXPECT_EQ(c.info.nWidth, 320u);
            EXPECT_EQ(c.info.nHeight, 240u);
            EXPECT_EQ(c.info.nFrameRate, 15u);
        }
    }
    EXPECT_EQ(iFrames, 4);

    const std::vector<Picture> source = ReadRawI420(src, 320, 240);
    const std::vector<Picture> theirs = ReadRawI420(ref, 320, 240);
    const std::vector<Picture> ours = DecodeWithPlayer(video);
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_EQ(source.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_GE(Psnr(ours[i], source[i]), Psnr(theirs[i], source[i]) - 1.0) << i;
    }
}

// ffmpeg writes no fixed rate into the layer (29.97 frames a second is 30000 ticks, 1001 a
// frame): the rate comes from the VOPs' times, or in AVI from the stream header, and is exact.
TEST_F(ContainersMpeg4File, RatesThatAreNoWholeNumberComeExactFromTheStream) {
    struct Case {
        const char* rate;
        const char* format;  // ffmpeg's muxer
        uint32_t frameRate, num, den;
    };
    const Case cases[] = {
        {"30000/1001", "m4v", 29, 30000, 1001},
        {"30000/1001", "avi", 29, 30000, 1001},
        {"24000/1001", "m4v", 23, 24000, 1001},
        {"25", "m4v", 25, 0, 0},
        {"30", "avi", 30, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " " + c.format);
        const std::string file = m_dir.File(std::string("rate.") + c.format);
        ASSERT_TRUE(
            RunFfmpeg({"-f", "lavfi", "-i", std::string("testsrc=size=176x144:rate=") + c.rate,
                       "-frames:v", "30", "-c:v", "mpeg4", "-g", "10", "-f", c.format, file}));
        CStreamDemuxer demuxer;
        const std::vector<Collected> video =
            VideoOnly(FeedDemuxer(demuxer, WithFlush(ReadFile(file))));
        ASSERT_EQ(video.size(), 30u);
        int iFrames = 0;
        for (const Collected& v : video) {
            if (v.info.nSubType != kVideoI) continue;
            ++iFrames;
            EXPECT_EQ(v.info.nFrameRate, c.frameRate);
            EXPECT_EQ(v.info.nRateNum, c.num);
            EXPECT_EQ(v.info.nRateDen, c.den);
            EXPECT_EQ(v.info.nWidth, 176u);
        }
        EXPECT_EQ(iFrames, 3);
    }
}

// The layer's fixed increment: the devices' layout rule keeps its whole part, the exact rate
// comes with it.
TEST(ContainersMpeg4Es, FixedIncrementGivesTheExactRate) {
    VolFields fixed;
    fixed.layerId = true, fixed.verid = 2, fixed.priority = 1;
    fixed.resolution = 30000, fixed.fixedRate = true, fixed.increment = 1001;
    VolFields whole = fixed;
    whole.increment = 1200;  // 25 frames a second
    struct Case {
        VolFields vol;
        uint32_t rate, num, den;
    };
    for (const Case& c : {Case{fixed, 29, 30000, 1001}, Case{whole, 25, 0, 0}}) {
        Bytes es = IFrameWith(MakeVol(c.vol), {});
        Append(es, kFlush);
        const std::vector<Collected> video = VideoOnly(ParsePlain(es, 4096));
        ASSERT_EQ(video.size(), 1u);
        EXPECT_EQ(video[0].info.nFrameRate, c.rate);
        EXPECT_EQ(video[0].info.nRateNum, c.num);
        EXPECT_EQ(video[0].info.nRateDen, c.den);
    }
}

TEST(ContainersMpeg4Es, VopTimeIsReadWithinItsBytesOrNotAtAll) {
    // P-VOP, two whole seconds, marker, 1001 in the 15 bits of resolution 30000, marker.
    const Bytes vop = {0x00, 0x00, 0x01, 0xB6, 0x74, 0x1F, 0x4C};
    Mpeg4VopTime t;
    ASSERT_TRUE(ReadVopTime(vop.data(), vop.size(), 30000, t));
    EXPECT_EQ(t.nCodingType, 1u);
    EXPECT_EQ(t.nModulo, 2u);
    EXPECT_EQ(t.nIncrement, 1001u);
    struct Case {
        const char* name;
        Bytes bytes;
        size_t n;
        uint32_t resolution;
    };
    const Bytes badMarker = {0x00, 0x00, 0x01, 0xB6, 0x70, 0x1F, 0x4C};
    // Increment 1000 of resolution 1000 (10 bits): no time within the second.
    const Bytes tooLarge = {0x00, 0x00, 0x01, 0xB6, 0x5F, 0xA2, 0x00};
    const Bytes notAVop = {0x00, 0x00, 0x01, 0xB3, 0x74, 0x1F, 0x4C};
    const Bytes ones = {0x00, 0x00, 0x01, 0xB6, 0x7F, 0xFF, 0xFF,
                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const Case cases[] = {{"cut before the last marker", vop, 6, 30000},
                          {"marker 0", badMarker, 7, 30000},
                          {"increment not below the resolution", tooLarge, 7, 1000},
                          {"resolution 0", vop, 7, 0},
                          {"not a VOP", notAVop, 7, 30000},
                          {"seconds that never end", ones, ones.size(), 30000}};
    for (const Case& c : cases) {
        // The reader is given exactly n bytes: ASan sees any read beyond them.
        const std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.begin() + long(c.n));
        EXPECT_FALSE(ReadVopTime(exact.data(), exact.size(), c.resolution, t)) << c.name;
    }
}

}  // namespace
}  // namespace containers_test
