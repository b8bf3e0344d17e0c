// The player's parsers against the simulator's stream writers: two independent readings of
// the same formats must agree on every frame.
#include <gtest/gtest.h>

#include <vector>

#include "assembly_Fixtures.h"
#include "lvmedia/StartCodeStreamWriter.h"
#include "lvmedia/ZxavStreamWriter.h"

namespace {

using namespace assembly_test;

// What was handed to a writer, kept in writing order so that it can be compared index by index
// with what the demuxer delivers.
struct Sent {
    uint32_t type;
    uint32_t subType;
    std::vector<uint8_t> payload;
};

// The size check comes first because the loop indexes both lists by got's size. A failed ASSERT
// leaves only this helper, not the test that called it, so callers still have to check got before
// indexing it.
void ExpectSame(const std::vector<Delivered>& got, const std::vector<Sent>& sent) {
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].info.nType, sent[i].type);
        EXPECT_EQ(got[i].info.nSubType, sent[i].subType);
        EXPECT_TRUE(got[i].payload == sent[i].payload);
    }
}

TEST(AssemblyLvmediaStreams, StartCodeWriterOutputParsesBack) {
    // 270 video frames: the one-byte sequence number wraps from 255 to 0 on the way.
    const auto frames = EncodeVideo("libx264", 176, 144, 270, 50);
    // EncodeVideo answers an empty list on failure, so the test stops here instead of comparing
    // nothing with nothing.
    ASSERT_EQ(frames.size(), 270u);
    lvmedia::StartCodeStreamWriter::Settings settings;
    settings.width = 176;
    settings.height = 144;
    settings.fps = 12;
    lvmedia::StartCodeStreamWriter writer(settings);
    std::vector<uint8_t> s;
    std::vector<Sent> sent;
    // All six parts differ, so a parser that swapped two of the fields checked below would be
    // noticed.
    const lvmedia::DateTime when{2025, 3, 9, 21, 5, 44};
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(writer.WriteVideo(frames[i].bytes.data(), frames[i].bytes.size(), frames[i].key,
                                      when, s));
        // Video and audio alternate: video frame i is entry 2i and its audio 2i + 1, which makes
        // 540 entries for 270 frames.
        sent.push_back({kFrameTypeVideo, frames[i].key ? kVideoI : kVideoP, frames[i].bytes});
        // Seeded with the frame index, so that audio payloads delivered in the wrong order do not
        // compare equal.
        const std::vector<uint8_t> pcm = Pattern(160, static_cast<uint32_t>(i));
        ASSERT_TRUE(writer.WriteAudio(pcm.data(), pcm.size(), 7, 2, s));
        sent.push_back({kFrameTypeAudio, 0, pcm});
    }
    int kind = 0;
    // The tail is flushed by default; without that, frames ending in the last partial 4096-byte
    // block would be missing.
    const auto got = RunDemuxer(s, &kind);
    EXPECT_EQ(kind, kStreamKindStartCode);
    ExpectSame(got, sent);
    ASSERT_FALSE(got.empty());
    // Entry 0 is the opening I-frame, whose header carries rate, picture size and time.
    EXPECT_EQ(got[0].info.nFrameRate, 12u);
    EXPECT_EQ(got[0].info.nWidth, 176u);
    EXPECT_EQ(got[0].info.nYear, 2025u);
    EXPECT_EQ(got[0].info.nMinute, 5u);
    EXPECT_EQ(got[0].info.nSecond, 44u);
}

TEST(AssemblyLvmediaStreams, ZxavWriterOutputParsesBack) {
    const auto frames = EncodeVideo("mpeg4", 352, 288, 30, 10);
    ASSERT_EQ(frames.size(), 30u);
    lvmedia::ZxavStreamWriter::Settings settings;
    settings.encoding = lvmedia::ZxavStreamWriter::Encoding::Mpeg4;
    settings.fps = 25;
    lvmedia::ZxavStreamWriter writer(settings);
    std::vector<uint8_t> s;
    std::vector<Sent> sent;
    const lvmedia::DateTime when{2024, 12, 31, 23, 59, 58};
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(writer.WriteVideo(frames[i].bytes.data(), frames[i].bytes.size(), frames[i].key,
                                      when, s));
        sent.push_back({kFrameTypeVideo, frames[i].key ? kVideoI : kVideoP, frames[i].bytes});
        const std::vector<uint8_t> pcm = Pattern(320, static_cast<uint32_t>(i));
        ASSERT_TRUE(writer.WriteAudio(pcm.data(), pcm.size(), 1, 7, 2, when, s));
        sent.push_back({kFrameTypeAudio, 0, pcm});
    }
    int kind = 0;
    const auto got = RunDemuxer(s, &kind);
    EXPECT_EQ(kind, kStreamKindZxav);
    ExpectSame(got, sent);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].info.nEncodeType, kEncodeMpeg4);
    EXPECT_EQ(got[0].info.nFrameRate, 25u);
    // Entry 1 is the first audio frame: rate code 2 stands for 8000 Hz, and encoding 7 has 8-bit
    // samples.
    EXPECT_EQ(got[1].info.nAudioSampleRate, 8000u);
    EXPECT_EQ(got[1].info.nAudioBits, 8u);
    EXPECT_EQ(got[0].info.nMonth, 12u);
    EXPECT_EQ(got[0].info.nDay, 31u);
}

}  // namespace
