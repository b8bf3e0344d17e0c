// Byte-exact checks of the two private stream formats as the writers lay them out.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "lvmedia/ByteOrder.h"
#include "lvmedia/Crc32.h"
#include "lvmedia/DateTime.h"
#include "lvmedia/StartCodeStreamWriter.h"
#include "lvmedia/ZxavStreamWriter.h"

namespace {

using lvmedia::DateTime;
using lvmedia::StartCodeStreamWriter;
using lvmedia::ZxavStreamWriter;
using Bytes = std::vector<uint8_t>;

// 2026-12-18 10:35:07: year 26, month 12, day 18, hour 10, minute 35, second 7.
constexpr DateTime kWhen{2026, 12, 18, 10, 35, 7};
// From the top bit down: 26 << 26, 12 << 22, 18 << 17, 10 << 12, 35 << 6 and 7. The year counts
// from 2000.
constexpr uint32_t kWhenWord = 0x6B24A8C7;

TEST(DateTimeTest, PacksFieldsIntoTheirBits) {
    EXPECT_EQ(lvmedia::PackDateTime(kWhen), kWhenWord);
    EXPECT_EQ(lvmedia::PackDateTime(DateTime{2000, 1, 1, 0, 0, 0}), (1u << 22) | (1u << 17));
    // Every field at its largest value the reader allows.
    EXPECT_EQ(lvmedia::PackDateTime(DateTime{2063, 15, 31, 31, 63, 63}), 0xFFFFFFFFu);
    // Out of range values are clamped into their own bits and never spill into a neighbour.
    EXPECT_EQ(lvmedia::PackDateTime(DateTime{1999, 1, 1, 0, 0, 99}), 63u | (1u << 22) | (1u << 17));
}

// Three seconds from 23:59:58 end at 00:00:01, so the carry has to run through every field up to
// the year.
TEST(DateTimeTest, AddSecondsCarriesAcrossTheYear) {
    const DateTime t = lvmedia::AddSeconds(DateTime{2026, 12, 31, 23, 59, 58}, 3);
    EXPECT_EQ(t.year, 2027);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 1);
}

TEST(Crc32Test, MatchesTheCommonCheckValueInOneOrManyChunks) {
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(lvmedia::Crc32::Of(text, sizeof text), 0xCBF43926u);
    lvmedia::Crc32 crc;
    // Splitting the nine digits 4 and 5 must give the same value as one pass, which shows the
    // state carries over between calls.
    crc.Update(text, 4);
    crc.Update(text + 4, 5);
    EXPECT_EQ(crc.Value(), 0xCBF43926u);
    // Empty input gives zero, and a null pointer is accepted with length zero.
    EXPECT_EQ(lvmedia::Crc32::Of(nullptr, 0), 0u);
}

// Writes an I-frame, a P-frame and an audio frame into one vector, which also proves that each
// call appends. The frames take 19, 10 and 308 bytes, so they start at offsets 0, 19 and 29.
TEST(StartCodeStreamWriterTest, IFramePFrameAndAudioHeadersByteByByte) {
    StartCodeStreamWriter::Settings s;
    s.width = 352;
    s.height = 288;
    s.fps = 25;
    s.codecDetail = 1;
    s.imageMode = 3;
    s.firstSequence = 7;
    StartCodeStreamWriter writer(s);
    const Bytes payload = {0xAA, 0xBB, 0xCC};
    Bytes out;
    ASSERT_TRUE(writer.WriteVideo(payload.data(), payload.size(), true, kWhen, out));
    ASSERT_TRUE(writer.WriteVideo(payload.data(), 2, false, kWhen, out));
    // A length of 300 needs both length bytes, 0x2C and 0x01, so swapped byte order would show.
    const Bytes audio(300, 0xD5);
    ASSERT_TRUE(writer.WriteAudio(audio.data(), audio.size(), 7, 2, out));

    // Byte 5 shares frame rate and image mode: 25 in the low five bits and 3 in the top three.
    // Then come 352 / 8 and 288 / 8, the packed time in little-endian order, a 24-bit payload
    // length and the sequence.
    const Bytes expectedI = {0x00, 0x00, 0x01, 0xFC, 0x01, 25 | (3 << 5), 44,
                             36,   0xC7, 0xA8, 0x24, 0x6B, 0x03,          0x00,
                             0x00, 7,    0xAA, 0xBB, 0xCC};
    // The P-frame header is only 8 bytes: start code, kind, 24-bit length and sequence 8, one
    // after the I-frame's 7.
    const Bytes expectedP = {0x00, 0x00, 0x01, 0xFD, 0x02, 0x00, 0x00, 8, 0xAA, 0xBB};
    const Bytes expectedAudioHeader = {0x00, 0x00, 0x01, 0xFA, 7, 2, 0x2C, 0x01};
    ASSERT_EQ(out.size(), expectedI.size() + expectedP.size() + 8 + audio.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 19), expectedI);
    EXPECT_EQ(Bytes(out.begin() + 19, out.begin() + 29), expectedP);
    EXPECT_EQ(Bytes(out.begin() + 29, out.begin() + 37), expectedAudioHeader);
    EXPECT_EQ(Bytes(out.begin() + 37, out.end()), audio);
    EXPECT_EQ(writer.NextSequence(), 9);  // audio frames take no sequence number
}

// One counter serves both frame kinds, so the wrap is tested with an I-frame between two P-frames.
TEST(StartCodeStreamWriterTest, SequenceWrapsFrom255ToZeroAcrossFrameKinds) {
    StartCodeStreamWriter::Settings s;
    s.firstSequence = 254;
    StartCodeStreamWriter writer(s);
    const uint8_t payload[1] = {0x42};
    Bytes out;
    ASSERT_TRUE(writer.WriteVideo(payload, 1, false, kWhen, out));  // 254
    ASSERT_TRUE(writer.WriteVideo(payload, 1, true, kWhen, out));   // 255
    ASSERT_TRUE(writer.WriteVideo(payload, 1, false, kWhen, out));  // 0
    EXPECT_EQ(out[7], 254);
    // The first P-frame takes 8 + 1 bytes, so the I-frame starts at 9 and has its sequence in
    // header byte 15.
    EXPECT_EQ(out[9 + 15], 255);
    // The I-frame takes 16 + 1 bytes, which puts the second P-frame at 26; its sequence is in byte
    // 7.
    EXPECT_EQ(out[9 + 17 + 7], 0);
}

TEST(StartCodeStreamWriterTest, RefusesWhatTheHeaderCannotCarry) {
    StartCodeStreamWriter writer(StartCodeStreamWriter::Settings{});
    Bytes big(StartCodeStreamWriter::kMaxVideoPayload + 1, 0);
    // Existing content makes a partial write visible: a refused call must leave these bytes and
    // the sequence number alone.
    Bytes out = {1, 2, 3};
    EXPECT_FALSE(writer.WriteVideo(big.data(), big.size(), true, kWhen, out));
    EXPECT_FALSE(
        writer.WriteAudio(big.data(), StartCodeStreamWriter::kMaxAudioPayload + 1, 7, 2, out));
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
    EXPECT_EQ(writer.NextSequence(), 0);
    // The largest payload that fits is written with its full 24-bit length.
    big.resize(StartCodeStreamWriter::kMaxVideoPayload);
    out.clear();
    ASSERT_TRUE(writer.WriteVideo(big.data(), big.size(), false, kWhen, out));
    EXPECT_EQ(out[4], 0xFF);
    EXPECT_EQ(out[5], 0xFF);
    EXPECT_EQ(out[6], 0xFF);

    struct Bad {
        int width, height, fps, imageMode;
    };
    // Each entry breaks one limit: width too small, height too large, a rate of 32 that needs a
    // sixth bit, a rate of zero, and an image mode of 8 that needs a fourth bit.
    for (const Bad& b : {Bad{6, 288, 25, 0}, Bad{352, 8194, 25, 0}, Bad{352, 288, 32, 0},
                         Bad{352, 288, 0, 0}, Bad{352, 288, 25, 8}}) {
        StartCodeStreamWriter::Settings s;
        s.width = b.width;
        s.height = b.height;
        s.fps = b.fps;
        s.imageMode = static_cast<uint8_t>(b.imageMode);
        // The braces matter: with parentheses the statement would declare a new variable named s
        // instead of building a writer from the settings.
        EXPECT_THROW(StartCodeStreamWriter{s}, std::invalid_argument) << b.width << "x" << b.height;
    }
}

// One byte of width / 8 cannot announce every size: what fits is written, truncated and at most
// 255, in both formats.
TEST(StreamWriterSizeTest, SizesBeyondTheHeaderByteAreClampedInBothFormats) {
    // w8 and h8 are the size bytes expected in the header.
    struct Case {
        int width, height;
        uint8_t w8, h8;
    };
    // 350 / 8 is 43.75 and is cut to 43; 2040 / 8 is 255, the last size that fits; 3840 / 8 would
    // be 480 and is held at 255.
    for (const Case& c :
         {Case{352, 288, 44, 36}, Case{350, 286, 43, 35}, Case{2040, 2040, 255, 255},
          Case{1920, 1080, 240, 135}, Case{3840, 2160, 255, 255}, Case{4096, 2304, 255, 255},
          Case{16, 16, 2, 2}}) {
        StartCodeStreamWriter::Settings s;
        s.width = c.width;
        s.height = c.height;
        StartCodeStreamWriter startCode(s);
        ZxavStreamWriter::Settings z;
        z.width = c.width;
        z.height = c.height;
        z.encoding = ZxavStreamWriter::Encoding::H265;
        ZxavStreamWriter zxav(z);
        const uint8_t payload[4] = {0, 0, 1, 0x40};
        Bytes a, b;
        ASSERT_TRUE(startCode.WriteVideo(payload, sizeof payload, true, kWhen, a));
        ASSERT_TRUE(zxav.WriteVideo(payload, sizeof payload, true, kWhen, b));
        EXPECT_EQ(a[6], c.w8) << c.width << "x" << c.height;
        EXPECT_EQ(a[7], c.h8) << c.width << "x" << c.height;
        // ZXAV keeps the size in the extension, which starts right after the 24-byte header; the
        // start-code format has it in the header itself.
        EXPECT_EQ(b[24 + 2], c.w8) << c.width << "x" << c.height;
        EXPECT_EQ(b[24 + 3], c.h8) << c.width << "x" << c.height;
        EXPECT_EQ(b[24 + 6], 12);  // the H.265 encoding value
    }
}

// Recomputes the ZXAV header checksum apart from the writer: the first 23 bytes added up, cut to
// eight bits. The caller must supply at least those 23 bytes.
uint8_t HeaderSum(const uint8_t* h) {
    uint32_t sum = 0;
    for (int i = 0; i < 23; ++i) sum += h[i];
    return static_cast<uint8_t>(sum);
}

TEST(ZxavStreamWriterTest, IFrameLayoutChecksumExtensionAndTrailer) {
    ZxavStreamWriter::Settings s;
    s.width = 704;
    s.height = 576;
    s.fps = 30;
    s.encoding = ZxavStreamWriter::Encoding::H264Alt;
    s.imageMode = 1;
    // Four different bytes reveal the byte order; they must appear as 04 03 02 01.
    s.firstSequence = 0x01020304;
    ZxavStreamWriter writer(s);
    const Bytes payload = {0x11, 0x22, 0x33, 0x44, 0x55};
    Bytes out;
    ASSERT_TRUE(writer.WriteVideo(payload.data(), payload.size(), true, kWhen, out));

    // Header, extension, payload and trailer add up to 45. As a constant that fits one byte it can
    // stand in the byte list below; one above 255 would be a narrowing error there.
    const uint32_t frameLength = 24 + 8 + 5 + 8;
    Bytes expected = {'Z',         'X', 'A', 'V', 0xFD, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01,
                      frameLength, 0,   0,   0,   0xC7, 0xA8, 0x24, 0x6B, 0x00, 0x00, 8};
    // The list above holds exactly the 23 bytes that are summed, so the checksum lands at index 23
    // and completes the header.
    expected.push_back(HeaderSum(expected.data()));
    // 704 / 8 and 576 / 8 give 88 and 72; the last two bytes are the H264Alt encoding value and
    // the frame rate.
    const Bytes extension = {0x80, 1, 88, 72, 0x81, 0x00, 8, 30};
    expected.insert(expected.end(), extension.begin(), extension.end());
    expected.insert(expected.end(), payload.begin(), payload.end());
    expected.resize(expected.size() + 8, 0);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(out.size(), frameLength);
}

// Interleaves the frame kinds in one vector and notes where each starts, so headers can be checked
// at p, q and r. Video starts at 41 while audio starts at 1, which would expose a shared counter.
TEST(ZxavStreamWriterTest, PFrameAudioAndDataFramesKeepTheirOwnCounters) {
    ZxavStreamWriter::Settings s;
    s.firstSequence = 41;
    ZxavStreamWriter writer(s);
    const Bytes payload(10, 0x77);
    Bytes out;
    ASSERT_TRUE(writer.WriteVideo(payload.data(), payload.size(), true, kWhen, out));
    const size_t p = out.size();
    ASSERT_TRUE(writer.WriteAudio(payload.data(), 4, 1, 7, 2, kWhen, out));
    const size_t q = out.size();
    ASSERT_TRUE(writer.WriteVideo(payload.data(), payload.size(), false, kWhen, out));
    const size_t r = out.size();
    ASSERT_TRUE(writer.WriteData(payload.data(), 3, 5, kWhen, out));

    // Audio: kind F0, its own sequence, a 4-byte extension with channels, type and rate code.
    EXPECT_EQ(out[p + 4], 0xF0);
    EXPECT_EQ(lvmedia::GetLe32(&out[p + 8]), 1u);
    // The length field counts the whole frame, 40 bytes here, and must equal the distance to the
    // next frame.
    EXPECT_EQ(lvmedia::GetLe32(&out[p + 12]), 24u + 4 + 4 + 8);
    EXPECT_EQ(out[p + 22], 4);
    EXPECT_EQ(out[p + 23], HeaderSum(&out[p]));
    EXPECT_EQ(Bytes(out.begin() + p + 24, out.begin() + p + 28), (Bytes{0, 1, 7, 2}));
    EXPECT_EQ(q - p, 24u + 4 + 4 + 8);
    // P-frame: kind FC, the video sequence following the I-frame's, no extension.
    EXPECT_EQ(out[q + 4], 0xFC);
    EXPECT_EQ(lvmedia::GetLe32(&out[q + 8]), 42u);
    // A zero here tells a reader that the payload follows the header directly.
    EXPECT_EQ(out[q + 22], 0);
    EXPECT_EQ(out[q + 23], HeaderSum(&out[q]));
    EXPECT_EQ(r - q, 24u + 10 + 8);
    // Data: kind F1 with its sub-kind.
    EXPECT_EQ(out[r + 4], 0xF1);
    EXPECT_EQ(out[r + 5], 5);
    EXPECT_EQ(out.size() - r, 24u + 3 + 8);
    // Two video frames used 41 and 42; the audio and data frames must not have moved this counter.
    EXPECT_EQ(writer.NextVideoSequence(), 43u);
}

}  // namespace
