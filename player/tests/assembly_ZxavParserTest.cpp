/*
 * Builds ZXAV streams from fixture frames, or byte by byte, and checks what CZxavParser delivers
 * from them. Most streams go through Parse, which feeds a new parser in chunks and gathers the
 * delivered frames in order; tests that need raw pointers, a single frame or the count of held
 * bytes drive a parser directly. Expected results depend on the order of frames in a stream, since
 * the parser carries the last I-frame's encoding and the last sequence number forward. Bad frames
 * are therefore numbered so that skipping them leaves no gap.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assembly_Fixtures.h"
#include "player/src/CZxavParser.h"

namespace {

using namespace assembly_test;
using Bytes = std::vector<uint8_t>;

// The static local is encoded on the first call and shared by later ones, so tests get the same
// frames without encoding again.
const std::vector<EncodedFrame>& Mpeg4Frames() {
    static const std::vector<EncodedFrame> frames = EncodeVideo("mpeg4", 352, 288, 10, 5);
    return frames;
}

// A key frame gets an extension with size, encoding and rate. Other frames carry none, so for them
// the encoding argument has no effect and the parser has to use what it learned from the I-frame.
ZxavFrame VideoFrame(const EncodedFrame& f, uint32_t seq, uint8_t encoding) {
    ZxavFrame z;
    z.kind = f.key ? 0xFD : 0xFC;
    z.seq = seq;
    if (f.key) z.ext = ZxavVideoExt(352, 288, 0, encoding, 25);
    z.payload = f.bytes;
    return z;
}

// The chunk must not be 0, or the loop would not advance. Frames are taken after each Input, and
// nothing is flushed at the end, so the last frame has to be recognised from the bytes already
// fed.
std::vector<Delivered> Parse(const Bytes& s, size_t chunk = 4096) {
    CZxavParser p(nullptr, CStreamParser::kHoldingSize);
    std::vector<Delivered> out;
    for (size_t off = 0; off < s.size(); off += chunk) {
        // The last piece is whatever is left: 1000 bytes in chunks of 333 go in as 333, 333, 333
        // and 1.
        p.Input(s.data() + off, std::min(chunk, s.size() - off));
        TakeFrames(p, out);
    }
    return out;
}

// Video and audio alternate, so video frame i is delivered at index 2 * i and its audio at 2 * i +
// 1, with the text frame last.
TEST(AssemblyZxav, RealMpeg4FramesWithAudioAndText) {
    const auto& frames = Mpeg4Frames();
    ASSERT_GE(frames.size(), 10u);
    ASSERT_TRUE(frames[0].key);
    Bytes s;
    for (size_t i = 0; i < frames.size(); ++i) {
        AppendZxav(s, VideoFrame(frames[i], static_cast<uint32_t>(1000 + i), 1));
        ZxavFrame a;
        a.kind = 0xF0;
        a.ext = {0x00, 2, 10, 8};  // 2 channels, encode 10 (recorded as 22), 44100 Hz
        a.payload = Pattern(160, static_cast<uint32_t>(i));
        AppendZxav(s, a);
    }
    ZxavFrame t;
    t.kind = 0xF1;
    t.subKind = 6;
    // The length field says 5, so the two bytes after "hello" belong to the payload but must not
    // be delivered as text.
    t.payload = {'T', 'E', 'X', 'T', 0, 0, 0, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', '!', '!'};
    AppendZxav(s, t);
    // A chunk of 1 cuts headers, extensions and payloads at every possible byte; the result must
    // be the same as with large chunks.
    for (size_t chunk : {4096u, 1u, 333u}) {
        SCOPED_TRACE(chunk);
        const auto got = Parse(s, chunk);
        ASSERT_EQ(got.size(), 2 * frames.size() + 1);
        for (size_t i = 0; i < frames.size(); ++i) {
            const Delivered& v = got[2 * i];
            EXPECT_EQ(v.info.nType, kFrameTypeVideo);
            EXPECT_EQ(v.info.nSubType, frames[i].key ? kVideoI : kVideoP);
            EXPECT_EQ(v.info.nEncodeType, kEncodeMpeg4);
            EXPECT_TRUE(v.payload == frames[i].bytes) << i;
            // The frame length counts 24 header bytes, the extension, the payload and an 8-byte
            // trailer, hence 32 plus 8 on key frames.
            const uint32_t ext = frames[i].key ? 8 : 0;
            EXPECT_EQ(v.info.nFrameLength, frames[i].bytes.size() + 32 + ext);
            if (frames[i].key) {
                EXPECT_EQ(v.info.nWidth, 352u);
                EXPECT_EQ(v.info.nHeight, 288u);
                EXPECT_EQ(v.info.nFrameRate, 25u);
                EXPECT_EQ(v.info.nImageMode, 2u);  // 0 is recorded as 2
            }
            const Delivered& a = got[2 * i + 1];
            EXPECT_EQ(a.info.nType, kFrameTypeAudio);
            EXPECT_EQ(a.info.nAudioChannels, 2u);
            EXPECT_EQ(a.info.nEncodeType, 22u);
            EXPECT_EQ(a.info.nAudioSampleRate, 44100u);
            EXPECT_EQ(a.info.nPayloadLength, 160u);
        }
        const Delivered& text = got.back();
        EXPECT_EQ(text.info.nType, kFrameTypeData);
        EXPECT_EQ(text.info.nSubType, kDataText);
        EXPECT_EQ(Bytes(text.payload.begin(), text.payload.end()),
                  Bytes({'h', 'e', 'l', 'l', 'o'}));
    }
}

TEST(AssemblyZxav, HeaderBytesAsWrittenByHand) {
    // A P-frame written byte by byte: magic, kind FC, sequence 7, length 32 + 3, date-time,
    // extension length 0, checksum.
    Bytes s = {'Z', 'X', 'A', 'V', 0xFC, 0, 0,    0,    7,    0,
               0,   0,   35,  0,   0,    0, 0x3B, 0xDB, 0x22, 0x60,  // 2024-...: word 0x6022DB3B
               0,   0,   0,   0};
    uint32_t sum = 0;
    // The checksum is the low byte of the sum of the 23 bytes before it. Here the sum is 1031, so
    // byte 23 becomes 7.
    for (int i = 0; i < 23; ++i) sum += s[i];
    s[23] = static_cast<uint8_t>(sum);
    s.insert(s.end(), {0xA1, 0xA2, 0xA3});
    s.insert(s.end(), 8, 0xEE);  // trailer
    // The trailer above is plain filler, so the magic of a following header is what confirms where
    // this frame ends.
    s.insert(s.end(), {'Z', 'X', 'A', 'V'});
    const uint32_t word = 0x6022DB3B;
    CZxavParser p(nullptr, CStreamParser::kHoldingSize);
    p.Input(s.data(), s.size());
    const FRAME_INFO* f = p.NextFrame();
    ASSERT_NE(f, nullptr);
    // The frame arrived whole in one Input, and the parser points into the caller's buffer instead
    // of a copy. The buffer must stay alive and unchanged while the frame is read.
    EXPECT_EQ(f->pFrame, s.data());
    EXPECT_EQ(f->pPayload, s.data() + 24);
    EXPECT_EQ(f->nPayloadLength, 3u);
    EXPECT_EQ(f->nFrameLength, 35u);
    EXPECT_EQ(f->nSubType, kVideoP);
    EXPECT_EQ(f->nEncodeType, kEncodeMpeg4);  // before any I-frame
    // The top six bits of the word are 24, which gives 2024. The fields are passed on as they
    // stand: the month bits here are 0 and are delivered as 0.
    EXPECT_EQ(f->nYear, 2000 + (word >> 26));
    EXPECT_EQ(f->nMonth, (word >> 22) & 0xF);
    EXPECT_EQ(f->nDay, (word >> 17) & 0x1F);
    EXPECT_EQ(f->nHour, (word >> 12) & 0x1F);
    EXPECT_EQ(f->nMinute, (word >> 6) & 0x3F);
    EXPECT_EQ(f->nSecond, word & 0x3F);
}

TEST(AssemblyZxav, WrongChecksumIsNoFrameAndTheNextHeaderIsFound) {
    const auto& frames = Mpeg4Frames();
    Bytes s;
    AppendZxav(s, VideoFrame(frames[0], 1, 1));
    ZxavFrame bad = VideoFrame(frames[1], 2, 1);
    bad.badChecksum = true;
    AppendZxav(s, bad);
    // Takes the same number 2 as the bad frame. With 3 here, the parser would see a jump from 1
    // and deliver the frame as damaged with no payload.
    AppendZxav(s, VideoFrame(frames[2], 2, 1));
    AppendZxav(s, VideoFrame(frames[3], 3, 1));
    const auto got = Parse(s);
    ASSERT_EQ(got.size(), 3u);
    // The magic alone confirms the end of the frame before; the bad header yields nothing.
    EXPECT_TRUE(got[0].payload == frames[0].bytes);
    EXPECT_TRUE(got[1].payload == frames[2].bytes);
    EXPECT_TRUE(got[2].payload == frames[3].bytes);
}

TEST(AssemblyZxav, LengthsOutsideTheFrameAreSteppedOver) {
    struct Case {
        const char* name;
        int delta;
        size_t payload;
    };
    // The first two frames have a 6-byte extension and no payload, so their true length is 24 + 6
    // + 8 = 38. The deltas turn it into 29 and 35, both too short to hold the parts. The third
    // claims far more than its 100 payload bytes.
    const Case cases[] = {
        {"frame length below header, extension and trailer", -9, 0},
        {"frame length one byte short of the extension", -3, 0},
        {"frame length over the largest frame", static_cast<int>(CStreamParser::kDamagedPayload),
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes s;
        ZxavFrame bad;
        bad.kind = 0xFC;
        bad.seq = 1;
        bad.ext = {1, 2, 3, 4, 5, 6};
        bad.payload = Pattern(c.payload, 1);
        bad.frameLengthDelta = c.delta;
        AppendZxav(s, bad);
        ZxavFrame good;
        good.kind = 0xFC;
        // Repeats the bad frame's number, so the sequence runs on without a gap whether or not the
        // parser counted the bad one.
        good.seq = 1;
        good.payload = Pattern(500, 2);
        AppendZxav(s, good);
        good.seq = 2;
        good.payload = Pattern(40, 3);
        AppendZxav(s, good);
        CZxavParser p(nullptr, CStreamParser::kHoldingSize);
        p.Input(s.data(), s.size());
        const auto got = TakeFrames(p);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_TRUE(got[0].payload == Pattern(500, 2));
        EXPECT_TRUE(got[1].payload == Pattern(40, 3));
        // The last good frame is 72 bytes long, so fewer than 64 held bytes shows that the parser
        // is not still waiting for the body a false length promised.
        EXPECT_LT(p.HeldBytes(), 64u);
    }
}

TEST(AssemblyZxav, TextLengthIsCheckedAgainstThePayload) {
    struct Case {
        uint32_t textLength;
        uint32_t subType;
        uint32_t delivered;
    };
    // 20-byte payload: "TEXT", 4 bytes, length, 8 bytes of text.
    const Case cases[] = {
        {8, kDataText, 8}, {1, kDataText, 1}, {0, 0, 20}, {9, 0, 20}, {0xFFFFFFF8u, 0, 20}};
    for (const Case& c : cases) {
        ZxavFrame t;
        t.kind = 0xF1;
        t.subKind = 6;
        t.payload = {'T', 'E', 'X', 'T', 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i)
            t.payload.push_back(static_cast<uint8_t>(c.textLength >> (8 * i)));
        t.payload.insert(t.payload.end(), {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
        Bytes s;
        AppendZxav(s, t);
        CZxavParser p(nullptr, CStreamParser::kHoldingSize);
        p.Input(s.data(), s.size());
        const FRAME_INFO* f = p.NextFrame();
        ASSERT_NE(f, nullptr) << c.textLength;
        EXPECT_EQ(f->nType, kFrameTypeData);
        EXPECT_EQ(f->nSubType, c.subType) << c.textLength;
        EXPECT_EQ(f->nPayloadLength, c.delivered) << c.textLength;
        if (c.subType == kDataText) {
            // The payload pointer has moved past the 12 bytes in front of the text.
            EXPECT_EQ(f->pPayload[0], 'a');
        }
    }
}

TEST(AssemblyZxav, IFrameItemsEncodingsAndSequence) {
    const auto h264 = EncodeVideo("libx264", 176, 144, 4, 4);
    ASSERT_GE(h264.size(), 4u);
    Bytes s;
    // Encoding item first, encoding 8 (H.264, detail 1), image mode 1 kept as 1.
    ZxavFrame i1;
    i1.kind = 0xFD;
    // Two below the 32-bit wrap: the next two frames are numbered 0xFFFFFFFF and 0, and neither
    // may count as a gap.
    i1.seq = 0xFFFFFFFE;
    i1.ext = ZxavVideoExt(176, 144, 1, 8, 30, true);
    i1.payload = h264[0].bytes;
    AppendZxav(s, i1);
    ZxavFrame p;
    p.kind = 0xFC;
    p.seq = 0xFFFFFFFF;
    p.payload = h264[1].bytes;
    AppendZxav(s, p);
    p.kind = 0xFE;  // B-frame; 32-bit numbers wrap plainly
    p.seq = 0;
    p.payload = h264[2].bytes;
    AppendZxav(s, p);
    // An I-frame of an encoding the table does not list (5) is delivered for the decoders to
    // judge by its bytes, with no encode type; an unknown item layout is stepped over by its
    // length.
    ZxavFrame unknown = i1;
    // This copy keeps the number 0xFFFFFFFE although the frame before it was 0. An I-frame is
    // still delivered with its payload after such a jump.
    unknown.ext = ZxavVideoExt(176, 144, 0, 5, 30);
    AppendZxav(s, unknown);
    unknown.ext = {0x82, 0, 0, 0, 0x81, 0, 2, 25};
    AppendZxav(s, unknown);
    // Encoding 2 (H.264, detail 2), image mode 2 recorded as 0.
    ZxavFrame i2 = i1;
    i2.seq = 10;
    i2.ext = ZxavVideoExt(176, 144, 2, 2, 12);
    AppendZxav(s, i2);
    p.kind = 0xFC;
    p.seq = 12;  // jump from 10
    p.payload = h264[3].bytes;
    AppendZxav(s, p);
    // Follows 12 directly, so the same payload that was withheld for the jump is now delivered
    // whole.
    p.seq = 13;
    AppendZxav(s, p);

    const auto got = Parse(s, 1000);
    // Eight frames went in; the I-frame with the unknown item layout is the one that yields
    // nothing.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0].info.nEncodeType, kEncodeH264Private);
    EXPECT_EQ(got[0].info.nCodecDetail, 1u);
    EXPECT_EQ(got[0].info.nImageMode, 1u);
    EXPECT_EQ(got[0].info.nFrameRate, 30u);
    EXPECT_EQ(got[0].info.nWidth, 176u);
    EXPECT_TRUE(got[0].payload == h264[0].bytes);
    EXPECT_EQ(got[1].info.nEncodeType, kEncodeH264Private);  // remembered from the I-frame
    EXPECT_TRUE(got[1].payload == h264[1].bytes);
    EXPECT_EQ(got[2].info.nSubType, kVideoB);
    EXPECT_TRUE(got[2].payload == h264[2].bytes);
    EXPECT_EQ(got[3].info.nType, kFrameTypeVideo);
    EXPECT_EQ(got[3].info.nSubType, kVideoI);
    EXPECT_EQ(got[3].info.nEncodeType, kEncodeNone);
    // For an encoding outside the table, the raw number 5 is kept as the detail.
    EXPECT_EQ(got[3].info.nCodecDetail, 5u);
    EXPECT_EQ(got[3].info.nWidth, 176u);
    EXPECT_EQ(got[3].info.nFrameRate, 30u);
    EXPECT_TRUE(got[3].payload == h264[0].bytes);
    EXPECT_EQ(got[4].info.nSubType, kVideoI);
    EXPECT_EQ(got[4].info.nEncodeType, kEncodeH264);
    EXPECT_EQ(got[4].info.nCodecDetail, 2u);
    EXPECT_EQ(got[4].info.nImageMode, 0u);
    EXPECT_EQ(got[5].info.nPayloadLength, 0u);  // 10 -> 12
    EXPECT_EQ(got[5].info.bDamaged, 1u);
    // The remembered encoding is now that of the second I-frame, and a damaged frame carries it
    // too.
    EXPECT_EQ(got[5].info.nEncodeType, kEncodeH264);
    EXPECT_EQ(got[6].info.nPayloadLength, h264[3].bytes.size());  // 12 -> 13
    EXPECT_EQ(got[6].info.bDamaged, 0u);
}

}  // namespace
