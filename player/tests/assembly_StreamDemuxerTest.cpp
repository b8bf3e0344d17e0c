#include <gtest/gtest.h>

#include <vector>

#include "assembly_Fixtures.h"
#include "player/src/CMpeg4EsParser.h"
#include "player/CStreamDemuxer.h"
#include "player/src/CStreamParserFactory.h"
#include "player/src/StreamProbe.h"

namespace {

using namespace assembly_test;
using Bytes = std::vector<uint8_t>;

std::vector<Delivered> FeedBlock(CStreamDemuxer& d, const Bytes& s, size_t off, int* result) {
    *result = d.Feed(s.data() + off, 4096);
    return TakeFrames(d);
}

// Blocks of F0 audio frames only: 4096 bytes, with no other signature.
Bytes AudioOnly(size_t blocks) {
    Bytes s;
    uint32_t i = 0;
    while (s.size() < blocks * 4096) {
        AppendStartCodeAudio(s, Pattern(500, i++), 14, 4, 0xF0);
    }
    s.resize(blocks * 4096);
    return s;
}

TEST(AssemblyStreamDemuxer, AudioOnlyStartIsProbedAgainUntilVideoShows) {
    // Three blocks of F0 audio frames only; the fourth brings a start-code I-frame. The same
    // parser goes on as kind 4, so the audio frame cut at the block boundary is not lost.
    Bytes s;
    uint32_t n = 0;
    while (s.size() < 3 * 4096) AppendStartCodeAudio(s, Pattern(500, n++), 14, 4, 0xF0);
    ASSERT_NE(s.size(), 3 * 4096u);
    const Bytes tail = Pattern(300, 77);
    AppendStartCodeIFrame(s, tail, 704, 576, 25, 0);
    AppendStartCodePFrame(s, Pattern(100, 78), 1);
    s.resize(4 * 4096, 0x70);

    CStreamDemuxer d;
    int result = 0;
    size_t audio = 0;
    for (int b = 0; b < 3; ++b) {
        const auto got = FeedBlock(d, s, 4096 * b, &result);
        EXPECT_GE(result, 0);
        EXPECT_EQ(d.Kind(), kStreamKindStartCodeAudio) << b;
        for (const auto& f : got) {
            EXPECT_EQ(f.info.nType, kFrameTypeAudio);
            EXPECT_EQ(f.info.nPayloadLength, 500u);
            EXPECT_EQ(f.info.nAudioSampleRate, 16000u);
            ++audio;
        }
    }
    EXPECT_GE(audio, 20u);
    const auto got = FeedBlock(d, s, 3 * 4096, &result);
    EXPECT_EQ(d.Kind(), kStreamKindStartCode);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].info.nType, kFrameTypeAudio);  // the frame that straddled the switch
    EXPECT_EQ(got[0].info.nPayloadLength, 500u);
    EXPECT_EQ(got[1].info.nSubType, kVideoI);
    EXPECT_TRUE(got[1].payload == tail);
    EXPECT_EQ(got[2].info.nSubType, kVideoP);
}

TEST(AssemblyStreamDemuxer, AudioOnlyThenAnotherFormatSwitchesParser) {
    Bytes s = AudioOnly(1);
    ZxavFrame z;
    z.kind = 0xFC;
    z.payload = Pattern(100, 5);
    Bytes block2;
    AppendZxav(block2, z);
    AppendZxav(block2, z);
    block2.resize(4096, 0x70);
    s.insert(s.end(), block2.begin(), block2.end());
    CStreamDemuxer d;
    int result = 0;
    FeedBlock(d, s, 0, &result);
    EXPECT_EQ(d.Kind(), kStreamKindStartCodeAudio);
    const auto got = FeedBlock(d, s, 4096, &result);
    EXPECT_EQ(d.Kind(), kStreamKindZxav);
    ASSERT_GE(got.size(), 1u);
    EXPECT_TRUE(got[0].payload == Pattern(100, 5));
    // Once chosen, a kind other than 6 is not probed again: F0 audio goes to the ZXAV parser.
    const Bytes audio = AudioOnly(1);
    EXPECT_GE(d.Feed(audio.data(), 4096), 0);
    EXPECT_EQ(d.Kind(), kStreamKindZxav);
}

TEST(AssemblyStreamDemuxer, UnknownBlocksAreDroppedAndResetProbesAfresh) {
    const Bytes junk(4096, 0x55);
    CStreamDemuxer d;
    EXPECT_EQ(d.Feed(junk.data(), junk.size()), -1);
    EXPECT_EQ(d.Kind(), kStreamKindNone);
    EXPECT_EQ(d.NextFrame(), nullptr);

    Bytes sc;
    AppendStartCodeIFrame(sc, Pattern(1000, 1), 352, 288, 25, 0);
    AppendStartCodePFrame(sc, Pattern(1000, 2), 1);
    sc.resize(4096, 0x70);
    EXPECT_GE(d.Feed(sc.data(), 4096), 0);
    EXPECT_EQ(d.Kind(), kStreamKindStartCode);
    ASSERT_NE(d.NextFrame(), nullptr);
    // Junk after a chosen kind goes to the parser, not dropped.
    EXPECT_GE(d.Feed(junk.data(), junk.size()), 0);

    d.Reset();
    EXPECT_EQ(d.Kind(), kStreamKindNone);
    EXPECT_EQ(d.Feed(junk.data(), junk.size()), -1);
    Bytes zx;
    ZxavFrame z;
    z.kind = 0xF1;
    z.payload = Pattern(50, 3);
    AppendZxav(zx, z);
    AppendZxav(zx, z);
    zx.resize(4096, 0x70);
    EXPECT_GE(d.Feed(zx.data(), 4096), 0);
    EXPECT_EQ(d.Kind(), kStreamKindZxav);
    const FRAME_INFO* f = d.NextFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nType, kFrameTypeData);
}

TEST(AssemblyStreamDemuxer, AnMpeg4ElementaryStreamGetsTheMpeg4Parser) {
    // A VOP start code in a block of junk: the MPEG-4 elementary-stream parser takes it.
    Bytes b(4096, 0x77);
    const uint8_t vop[4] = {0x00, 0x00, 0x01, 0xB6};
    std::copy(vop, vop + 4, b.begin() + 100);
    CStreamDemuxer d;
    const int r = d.Feed(b.data(), b.size());
    EXPECT_GE(r, 0);
    EXPECT_EQ(d.Kind(), kStreamKindMpeg4);
    EXPECT_NE(dynamic_cast<CMpeg4EsParser*>(d.Parser()), nullptr);
}

TEST(AssemblyStreamDemuxer, OnlyUnknownKindsGetNoParser) {
    // Every kind the probe can choose has a parser; an unknown kind has none.
    for (int kind : {kStreamKindMpeg4, kStreamKindStartCode, kStreamKindPacket,
                     kStreamKindStartCodeAudio, kStreamKindProgram, kStreamKindZxav, kStreamKindAsf}) {
        ProbeResult probe;
        probe.nKind = kind;
        probe.nAsfPacketSize = 1024;
        EXPECT_NE(CreateParserForKind(probe, nullptr, CStreamParser::kHoldingSize), nullptr) << kind;
    }
    for (int kind : {kStreamKindNone, 2, 3, 10}) {
        ProbeResult probe;
        probe.nKind = kind;
        EXPECT_EQ(CreateParserForKind(probe, nullptr, CStreamParser::kHoldingSize), nullptr) << kind;
    }
}

}  // namespace
