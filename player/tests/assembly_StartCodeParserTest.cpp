#include <gtest/gtest.h>

#include <vector>

#include "assembly_Fixtures.h"
#include "player/src/CInputBlockQueue.h"
#include "player/src/CStartCodeParser.h"
#include "player/CStreamDemuxer.h"

namespace {

using namespace assembly_test;
using Bytes = std::vector<uint8_t>;

// Real H.264 frames, encoded once for the whole file.
const std::vector<EncodedFrame>& H264Frames() {
    static const std::vector<EncodedFrame> frames = EncodeVideo("libx264", 704, 576, 12, 6);
    return frames;
}

struct Expected {
    uint32_t type;
    uint32_t subType;
    Bytes payload;
};

// A start-code stream of the real frames with an audio frame after every video frame.
Bytes BuildStream(const std::vector<EncodedFrame>& frames, std::vector<Expected>& expect) {
    Bytes s;
    uint8_t seq = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        if (f.key) {
            AppendStartCodeIFrame(s, f.bytes, 704, 576, 25, seq);
            expect.push_back({kFrameTypeVideo, kVideoI, f.bytes});
        } else {
            AppendStartCodePFrame(s, f.bytes, seq);
            expect.push_back({kFrameTypeVideo, kVideoP, f.bytes});
        }
        ++seq;
        const Bytes pcm = Pattern(320, static_cast<uint32_t>(i));
        AppendStartCodeAudio(s, pcm, 14, 9);
        expect.push_back({kFrameTypeAudio, 0, pcm});
    }
    return s;
}

TEST(AssemblyStartCode, RealH264FramesComeOutWholeAndInOrder) {
    const auto& frames = H264Frames();
    ASSERT_GE(frames.size(), 12u);
    ASSERT_TRUE(frames[0].key);
    // The I-frame of a 704x576 picture spans several 4096-byte blocks.
    ASSERT_GT(frames[0].bytes.size(), 3 * 4096u);
    std::vector<Expected> expect;
    const Bytes stream = BuildStream(frames, expect);

    int kind = 0;
    const std::vector<Delivered> got = RunDemuxer(stream, &kind);
    EXPECT_EQ(kind, kStreamKindStartCode);
    // The stream ends exactly after its last frame, which confirms that frame's end.
    ASSERT_EQ(got.size(), expect.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].info.nType, expect[i].type);
        EXPECT_EQ(got[i].info.nSubType, expect[i].subType);
        EXPECT_EQ(got[i].info.nPayloadLength, expect[i].payload.size());
        EXPECT_TRUE(got[i].payload == expect[i].payload);
        if (expect[i].type == kFrameTypeVideo) {
            EXPECT_EQ(got[i].info.nEncodeType, kEncodeH264Private);
            const uint32_t header = expect[i].subType == kVideoI ? 16 : 8;
            EXPECT_EQ(got[i].info.nFrameLength, expect[i].payload.size() + header);
        }
        if (expect[i].subType == kVideoI && expect[i].type == kFrameTypeVideo) {
            EXPECT_EQ(got[i].info.nWidth, 704u);
            EXPECT_EQ(got[i].info.nHeight, 576u);
            EXPECT_EQ(got[i].info.nFrameRate, 25u);
        } else {
            EXPECT_EQ(got[i].info.nWidth, 0u);  // records are cleared: no stale fields
        }
        if (expect[i].type == kFrameTypeAudio) {
            EXPECT_EQ(got[i].info.nAudioSampleRate, 48000u);
            EXPECT_EQ(got[i].info.nAudioBits, 16u);
            EXPECT_EQ(got[i].info.nAudioChannels, 1u);
            EXPECT_EQ(got[i].info.nEncodeType, 14u);
            EXPECT_EQ(got[i].info.nFrameLength, 328u);
        }
    }
}

TEST(AssemblyStartCode, HeaderBytesAsWrittenByHand) {
    // An I-frame header spelled out byte by byte, independent of the test's writer.
    Bytes s = {0x00, 0x00, 0x01, 0xFC,
               0x07,              // codec detail
               (3 << 5) | 30,     // image mode 3, 30 frames/s
               352 / 8, 288 / 8,  // width, height
               // 2024-05-17 13:45:59: s | m<<6 | h<<12 | d<<17 | mo<<22 | (y-2000)<<26
               0, 0, 0, 0, 0x05, 0x00, 0x00,  // payload length 5
               0x2A};                         // sequence
    const uint32_t dt = 59u | (45u << 6) | (13u << 12) | (17u << 17) | (5u << 22) | (24u << 26);
    for (int i = 0; i < 4; ++i) s[8 + i] = static_cast<uint8_t>(dt >> (8 * i));
    s.insert(s.end(), {0x11, 0x22, 0x33, 0x44, 0x55});
    // A P-frame after it: length 2, sequence 0x2B; then audio FA, G.711 (7), 8000 Hz code 2.
    s.insert(s.end(), {0x00, 0x00, 0x01, 0xFD, 0x02, 0x00, 0x00, 0x2B, 0xAA, 0xBB});
    s.insert(s.end(), {0x00, 0x00, 0x01, 0xFA, 0x07, 0x02, 0x03, 0x00, 0x01, 0x02, 0x03});
    s.insert(s.end(), {0x00, 0x00, 0x01, 0xF1});  // a boundary confirms the audio frame
    s.insert(s.end(), 12, 0x66);

    CStartCodeParser p(nullptr, CStreamParser::kHoldingSize);
    p.Input(s.data(), s.size());
    const FRAME_INFO* f = p.NextFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->pFrame, s.data());
    EXPECT_EQ(f->pPayload, s.data() + 16);
    EXPECT_EQ(f->nPayloadLength, 5u);
    EXPECT_EQ(f->nFrameLength, 21u);
    EXPECT_EQ(f->nCodecDetail, 7u);
    EXPECT_EQ(f->nImageMode, 3u);
    EXPECT_EQ(f->nFrameRate, 30u);
    EXPECT_EQ(f->nWidth, 352u);
    EXPECT_EQ(f->nHeight, 288u);
    EXPECT_EQ(f->nYear, 2024u);
    EXPECT_EQ(f->nMonth, 5u);
    EXPECT_EQ(f->nDay, 17u);
    EXPECT_EQ(f->nHour, 13u);
    EXPECT_EQ(f->nMinute, 45u);
    EXPECT_EQ(f->nSecond, 59u);
    f = p.NextFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nSubType, kVideoP);
    EXPECT_EQ(f->nPayloadLength, 2u);  // 0x2A -> 0x2B follows
    EXPECT_EQ(f->pPayload[0], 0xAA);
    f = p.NextFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nType, kFrameTypeAudio);
    EXPECT_EQ(f->nEncodeType, 7u);
    EXPECT_EQ(f->nAudioBits, 8u);
    EXPECT_EQ(f->nAudioSampleRate, 8000u);
    EXPECT_EQ(f->nPayloadLength, 3u);
    EXPECT_EQ(p.NextFrame(), nullptr);
}

TEST(AssemblyStartCode, SampleRateCodesAndBits) {
    const uint32_t rates[] = {8000,  4000,  8000,  11025, 16000, 20000,
                              22050, 32000, 44100, 48000, 8000};
    for (uint32_t code = 0; code < 11; ++code) {
        EXPECT_EQ(CStreamParser::SampleRateFromCode(code), rates[code]) << code;
    }
    EXPECT_EQ(CStreamParser::AudioBitsForEncode(7), 8u);
    EXPECT_EQ(CStreamParser::AudioBitsForEncode(30), 8u);
    EXPECT_EQ(CStreamParser::AudioBitsForEncode(14), 16u);
}

// Feeds the stream in the given chunk sizes (cycled) and collects every frame.
std::vector<Delivered> FeedInChunks(CStreamParser& p, const Bytes& s,
                                    const std::vector<size_t>& sizes) {
    std::vector<Delivered> out;
    size_t off = 0;
    for (size_t k = 0; off < s.size(); ++k) {
        const size_t n = std::min(sizes[k % sizes.size()], s.size() - off);
        p.Input(s.data() + off, n);
        off += n;
        TakeFrames(p, out);
    }
    return out;
}

TEST(AssemblyStartCode, AnyChunkingGivesTheSameFrames) {
    const auto& frames = H264Frames();
    std::vector<Expected> expect;
    Bytes s = BuildStream(frames, expect);
    // One more P-frame, so that chunkings ending anywhere inside it are covered too.
    const Bytes last = Pattern(40, 9);
    AppendStartCodePFrame(s, last, static_cast<uint8_t>(frames.size()));
    expect.push_back({kFrameTypeVideo, kVideoP, last});
    const std::vector<std::vector<size_t>> chunkings = {{4096},       {1},    {3},    {16, 15, 17},
                                                        {4095, 4097}, {9000}, {65536}};
    for (const auto& sizes : chunkings) {
        CStartCodeParser p(nullptr, CStreamParser::kHoldingSize);
        const std::vector<Delivered> got = FeedInChunks(p, s, sizes);
        SCOPED_TRACE(sizes[0]);
        ASSERT_EQ(got.size(), expect.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(got[i].payload == expect[i].payload) << i;
            EXPECT_EQ(got[i].info.nPayloadLength, expect[i].payload.size()) << i;
        }
    }
}

TEST(AssemblyStartCode, StartCodeSplitAcrossBlocksIsFound) {
    // A P-frame's start code split 00 00 | 01 FD at the 4096-byte block boundary.
    const Bytes first = Pattern(4096 - 16 - 2, 1);
    Bytes s;
    AppendStartCodeIFrame(s, first, 352, 288, 25, 1);
    ASSERT_EQ(s.size(), 4094u);
    const Bytes second = Pattern(100, 2);
    AppendStartCodePFrame(s, second, 2);
    ASSERT_EQ(s[4094], 0x00);
    ASSERT_EQ(s[4096], 0x01);
    AppendStartCodePFrame(s, Pattern(30, 3), 3);
    s.insert(s.end(), {0x00, 0x00, 0x01, 0xF1});
    s.resize(8192, 0x70);

    CStreamDemuxer d;
    ASSERT_GE(d.Feed(s.data(), 4096), 0);
    const FRAME_INFO* f = d.NextFrame();
    ASSERT_NE(f, nullptr);  // the I-frame ends exactly where "00 00" begins: confirmed
    EXPECT_EQ(f->nPayloadLength, first.size());
    EXPECT_EQ(d.NextFrame(), nullptr);
    ASSERT_GE(d.Feed(s.data() + 4096, 4096), 0);
    f = d.NextFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nSubType, kVideoP);
    ASSERT_EQ(f->nPayloadLength, second.size());
    EXPECT_TRUE(Bytes(f->pPayload, f->pPayload + f->nPayloadLength) == second);
    f = d.NextFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nPayloadLength, 30u);
}

TEST(AssemblyStartCode, SequenceJumpMarksTheFrameDamaged) {
    struct Step {
        uint8_t seq;
        bool damaged;
    };
    const std::vector<std::vector<Step>> runs = {
        {{6, false}, {7, false}, {9, true}, {10, false}},
        {{254, false}, {255, false}, {0, false}, {1, false}},
        {{7, false}, {7, false}, {8, false}, {6, true}},
    };
    for (const auto& run : runs) {
        Bytes s;
        AppendStartCodeIFrame(s, Pattern(50, 0), 352, 288, 25, run[0].seq);
        for (size_t i = 1; i < run.size(); ++i) {
            AppendStartCodePFrame(s, Pattern(50, static_cast<uint32_t>(i)), run[i].seq);
        }
        AppendStartCodePFrame(s, Pattern(50, 99), static_cast<uint8_t>(run.back().seq + 1));
        CStartCodeParser p(nullptr, CStreamParser::kHoldingSize);
        const auto got = FeedInChunks(p, s, {4096});
        ASSERT_EQ(got.size(), run.size() + 1);
        for (size_t i = 0; i < run.size(); ++i) {
            EXPECT_EQ(got[i].info.nPayloadLength == 0, run[i].damaged)
                << "seq " << int(run[i].seq) << " at " << i;
            EXPECT_EQ(got[i].info.nFrameLength, 50u + (i == 0 ? 16u : 8u));
        }
    }
}

TEST(AssemblyStartCode, CodesWithoutHeaderRuleAreSteppedOver) {
    // F1, FB and FE are boundaries without a readable header: the frames around them come
    // through and nothing piles up in the holding buffer.
    Bytes s;
    AppendStartCodeIFrame(s, Pattern(300, 1), 352, 288, 25, 0);
    s.insert(s.end(), {0x00, 0x00, 0x01, 0xF1});
    s.insert(s.end(), 40, 0x66);
    s.insert(s.end(), {0x00, 0x00, 0x01, 0xFB, 0x01, 25, 44, 36});
    s.insert(s.end(), 40, 0x67);
    s.insert(s.end(), {0x00, 0x00, 0x01, 0xFE});
    s.insert(s.end(), 40, 0x68);
    AppendStartCodePFrame(s, Pattern(200, 2), 1);
    AppendStartCodePFrame(s, Pattern(20, 3), 2);
    CStartCodeParser p(nullptr, CStreamParser::kHoldingSize);
    for (int round = 0; round < 5; ++round) {
        const auto got = FeedInChunks(p, s, {4096, 7});
        // F1 is a boundary, so the I-frame before it is whole.
        ASSERT_EQ(got.size(), 3u) << round;
        EXPECT_EQ(got[0].info.nPayloadLength, 300u);
        EXPECT_EQ(got[1].info.nPayloadLength, 200u);
        EXPECT_TRUE(got[1].payload == Pattern(200, 2));
        EXPECT_EQ(got[2].info.nPayloadLength, 20u);
        EXPECT_LT(p.HeldBytes(), 64u);
    }
}

TEST(AssemblyStartCode, WrongLengthIsDamagedAndTheNextFrameIsFound) {
    Bytes s;
    AppendStartCodeIFrame(s, Pattern(400, 1), 352, 288, 25, 0);
    Bytes p1;
    AppendStartCodePFrame(p1, Pattern(100, 2), 1);
    p1[4] = 60;  // claims 60 bytes of its 100
    s.insert(s.end(), p1.begin(), p1.end());
    AppendStartCodePFrame(s, Pattern(100, 3), 2);
    AppendStartCodePFrame(s, Pattern(100, 4), 3);
    CStartCodeParser p(nullptr, CStreamParser::kHoldingSize);
    const auto got = FeedInChunks(p, s, {4096});
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].info.nPayloadLength, 400u);
    EXPECT_EQ(got[1].info.nPayloadLength, 0u);
    EXPECT_EQ(got[1].info.nFrameLength, 68u);
    EXPECT_EQ(got[2].info.nPayloadLength, 100u);
    EXPECT_TRUE(got[2].payload == Pattern(100, 3));
    EXPECT_TRUE(got[3].payload == Pattern(100, 4));
}

TEST(AssemblyStartCode, OversizedPayloadIsDamagedAndTheStreamRecovers) {
    Bytes s;
    // A header announcing one byte more than any frame may have, then good frames.
    constexpr uint32_t kTooLong = CStreamParser::kDamagedPayload;
    AppendStartCodeIFrame(s, Pattern(1000, 1), 704, 576, 25, 0);
    s[12] = static_cast<uint8_t>(kTooLong);
    s[13] = static_cast<uint8_t>(kTooLong >> 8);
    s[14] = static_cast<uint8_t>(kTooLong >> 16);
    s.resize(8192, 0x71);
    AppendStartCodeIFrame(s, Pattern(5000, 2), 704, 576, 25, 1);
    AppendStartCodePFrame(s, Pattern(100, 3), 2);
    AppendStartCodePFrame(s, Pattern(100, 4), 3);
    const auto got = RunDemuxer(s);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0].info.nPayloadLength, 0u);
    EXPECT_EQ(got[0].info.nFrameLength, kTooLong + 16);
    EXPECT_EQ(got[1].info.nPayloadLength, 5000u);
    EXPECT_TRUE(got[1].payload == Pattern(5000, 2));
    EXPECT_EQ(got[2].info.nPayloadLength, 100u);
}

TEST(AssemblyStartCode, FramesUpToTheLargestPassWholeInBlocks) {
    // 600 kB (a 1080p I-frame at 16 Mbit/s) and 8 MB (4K H.265 at 16 Mbit/s) fit; one byte more
    // is damaged. Fed in 4096-byte blocks, so the holding buffer grows from its first size.
    for (const size_t size :
         {size_t{600000}, CStreamParser::kMaxFrameBytes, CStreamParser::kMaxFrameBytes + 1}) {
        SCOPED_TRACE(size);
        Bytes s;
        AppendStartCodeIFrame(s, Pattern(size, 5), 1920, 1080, 25, 0);
        AppendStartCodePFrame(s, Pattern(100, 6), 1);
        AppendStartCodePFrame(s, Pattern(100, 7), 2);
        const auto got = RunDemuxer(s);
        const bool fits = size <= CStreamParser::kMaxFrameBytes;
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[0].info.nFrameLength, size + 16);
        EXPECT_EQ(got[0].info.bDamaged, fits ? 0u : 1u);
        if (fits) {
            EXPECT_EQ(got[0].info.nPayloadLength, size);
            EXPECT_TRUE(got[0].payload == Pattern(size, 5));
        }
        EXPECT_TRUE(got.back().payload == Pattern(100, 6) || got.back().payload == Pattern(100, 7));
    }
}

TEST(AssemblyStartCode, ManySmallFramesInOneInputOutgrowThePool) {
    // 300 audio frames in one input: more than the pool's 100 records, all distinct.
    Bytes s;
    for (int i = 0; i < 300; ++i) {
        AppendStartCodeAudio(s, Bytes(4, static_cast<uint8_t>(0x60 + i % 64)), 14,
                             static_cast<uint8_t>(i % 10));
    }
    AppendStartCodeAudio(s, Bytes(4, 0x61), 14, 0);
    CStartCodeParser p(nullptr, CStreamParser::kHoldingSize);
    EXPECT_EQ(p.Input(s.data(), s.size()), 300);
    for (int i = 0; i < 300; ++i) {
        const FRAME_INFO* f = p.NextFrame();
        ASSERT_NE(f, nullptr) << i;
        EXPECT_EQ(f->nPayloadLength, 4u);
        EXPECT_EQ(f->pPayload[0], 0x60 + i % 64);
        EXPECT_EQ(f->nAudioSampleRate, CStreamParser::SampleRateFromCode(i % 10));
    }
    EXPECT_EQ(p.NextFrame(), nullptr);
    // Finished records not taken before the next input are dropped, not delivered late.
    p.Input(s.data(), s.size());
    p.Input(s.data(), 8);
    const FRAME_INFO* f = p.NextFrame();  // the one frame that the 8 bytes confirmed
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->pPayload[0], 0x61);
    EXPECT_EQ(p.NextFrame(), nullptr);
}

TEST(AssemblyStartCode, FrameLargerThanTheHoldingBufferIsReportedDamaged) {
    // A parser with a 256-byte holding buffer (inner parsers have small ones of their own).
    CStartCodeParser p(nullptr, 256);
    Bytes s;
    AppendStartCodePFrame(s, Pattern(100, 1), 1);
    AppendStartCodePFrame(s, Pattern(400, 2), 2);  // straddles the input and cannot be held
    const size_t cut = s.size() - 50;
    AppendStartCodePFrame(s, Pattern(60, 3), 3);
    AppendStartCodePFrame(s, Pattern(60, 4), 4);
    p.Input(s.data(), cut);
    auto got = TakeFrames(p);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].info.nPayloadLength, 100u);
    EXPECT_EQ(got[1].info.nPayloadLength, 0u);
    EXPECT_EQ(got[1].info.nFrameLength, 408u);
    EXPECT_LE(p.HeldBytes(), 256u);
    // The frame's tail is scanned as stream bytes; the frames after it come through.
    p.Input(s.data() + cut, s.size() - cut);
    got = TakeFrames(p);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].payload == Pattern(60, 3));
    EXPECT_TRUE(got[1].payload == Pattern(60, 4));
}

TEST(AssemblyStartCode, NextKeyFrameSkipsToTheIFrame) {
    Bytes s;
    AppendStartCodePFrame(s, Pattern(30, 1), 1);
    AppendStartCodeAudio(s, Pattern(30, 2), 14, 9);
    AppendStartCodeIFrame(s, Pattern(30, 3), 352, 288, 25, 2);
    AppendStartCodePFrame(s, Pattern(30, 4), 3);
    CStartCodeParser p(nullptr, CStreamParser::kHoldingSize);
    p.Input(s.data(), s.size());
    const FRAME_INFO* f = p.NextKeyFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nSubType, kVideoI);
    EXPECT_EQ(f->pPayload[0], Pattern(30, 3)[0]);
    f = p.NextFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nSubType, kVideoP);
    EXPECT_EQ(p.NextKeyFrame(), nullptr);
}

}  // namespace

namespace {

TEST(AssemblyStartCode, OversizedFrameInsideOneLargeInputIsDamagedAndSkipped) {
    // One input holding all of a frame longer than the largest: still damaged, and the frame
    // after it, in the same input, is found.
    Bytes s;
    AppendStartCodeIFrame(s, Pattern(CStreamParser::kDamagedPayload, 1), 704, 576, 25, 0);
    AppendStartCodePFrame(s, Pattern(100, 2), 1);
    AppendStartCodePFrame(s, Pattern(100, 3), 2);
    CStartCodeParser p(nullptr, CStreamParser::kHoldingSize);
    EXPECT_EQ(p.Input(s.data(), s.size()), 3);
    const FRAME_INFO* f = p.NextFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nPayloadLength, 0u);
    EXPECT_EQ(f->nFrameLength, CStreamParser::kDamagedPayload + 16);
    f = p.NextFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nPayloadLength, 100u);
    EXPECT_EQ(f->pPayload[0], Pattern(100, 2)[0]);
}

}  // namespace

TEST(AssemblyStartCode, BytesAfterAFrameThatFillsTheHoldingBufferAreKept) {
    // A frame exactly as large as the holding buffer's first size, ending ten bytes before the
    // end of a block: those ten bytes (the next I-frame's start code and the first bytes of its
    // header) must be kept for the next block although the finished frame still fills the
    // buffer. Losing them loses that I-frame, and its P-frames fail the sequence rule.
    const size_t whole = CStreamParser::kHoldingInitial;
    const size_t tail = 10;
    const size_t blocks = (whole + tail) / CInputBlockQueue::kBlockSize + 1;
    const size_t start = blocks * CInputBlockQueue::kBlockSize - tail - whole;
    ASSERT_GT(start, 16u);
    Bytes s;
    AppendStartCodeIFrame(s, Pattern(start - 16, 1), 2040, 2040, 25, 0);
    AppendStartCodeIFrame(s, Pattern(whole - 16, 2), 2040, 2040, 25, 1);
    AppendStartCodeIFrame(s, Pattern(100, 3), 2040, 2040, 25, 2);
    AppendStartCodePFrame(s, Pattern(100, 4), 3);
    const auto got = RunDemuxer(s);
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].info.bDamaged, 0u) << "frame " << i;
    EXPECT_TRUE(got[1].payload == Pattern(whole - 16, 2));
    EXPECT_EQ(got[2].info.nSubType, uint32_t{kVideoI});
    EXPECT_TRUE(got[2].payload == Pattern(100, 3));
    EXPECT_TRUE(got[3].payload == Pattern(100, 4));
}
