// AVI files from ffmpeg through the demuxer: the set-up from the first block, video frames
// between VOPs, "01wb" audio chunks.

#include <gtest/gtest.h>

#include <cstring>

#include "player/src/AviSetup.h"
#include "player/src/CMpeg4EsParser.h"
#include "player/CStreamDemuxer.h"
#include "testsupport/TestMedia.h"
#include "player/tests/containers_Collect.h"
#include "player/tests/containers_StreamWriters.h"

namespace containers_test {

using namespace test_media;

namespace {

// Each test gets its own source: 45 raw 320x240 pictures at 15 fps, three seconds, in a temporary
// directory. The helpers build ffmpeg arguments around that file, and ExpectVideo checks the
// records against the same size, rate and key frame interval, so these numbers have to change
// together.
class ContainersAviFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
        m_src = m_dir.File("src.yuv");
        ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15", "-frames:v",
                               "45", "-pix_fmt", "yuv420p", "-f", "rawvideo", m_src}));
    }
    std::vector<std::string> VideoInput() const {
        return {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "320x240", "-r", "15", "-i", m_src};
    }
    static std::vector<std::string> Mpeg4Out() {
        return {"-c:v", "mpeg4", "-q:v", "5", "-g", "12"};
    }
    // The output name goes last, because ffmpeg applies options to the file named after them and
    // because the streamed test inserts its own options just before the final element.
    std::vector<std::string> WithAudio(const std::string& out) const {
        std::vector<std::string> a = VideoInput();
        for (const char* s :
             {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=3", "-map", "0:v",
              "-map", "1:a"}) {
            a.push_back(s);
        }
        for (const std::string& s : Mpeg4Out()) a.push_back(s);
        for (const char* s : {"-c:a", "pcm_s16le", "-ac", "1"}) a.push_back(s);
        a.push_back(out);
        return a;
    }
    CMpeg4EsParser::Mode ModeOf(const CStreamDemuxer& d) {
        // The cast gives null when the demuxer's parser is of another class; Plain is returned
        // then, so a comparison with Avi fails.
        auto* p = dynamic_cast<CMpeg4EsParser*>(d.Parser());
        return p != nullptr ? p->GetMode() : CMpeg4EsParser::Mode::Plain;
    }
    void ExpectVideo(const std::vector<Collected>& video) {
        int iFrames = 0;
        for (const Collected& c : video) {
            EXPECT_EQ(c.info.nEncodeType, kEncodeMpeg4);
            if (c.info.nSubType != kVideoI) continue;
            ++iFrames;
            EXPECT_EQ(c.info.nWidth, 320u);
            EXPECT_EQ(c.info.nHeight, 240u);
            EXPECT_EQ(c.info.nFrameRate, 15u);
        }
        // With -g 12 the key frames of the 45 pictures are numbers 0, 12, 24 and 36. The last
        // picture, 44, is not one of them, so the count also holds when that frame is held back.
        EXPECT_EQ(iFrames, 4);
    }
    TempDir m_dir;
    std::string m_src;
};

TEST_F(ContainersAviFile, VideoWithPcmAudio) {
    const std::string avi = m_dir.File("av.avi");
    const std::string pcm = m_dir.File("av.pcm");
    const std::string ref = m_dir.File("ref.yuv");
    ASSERT_TRUE(RunFfmpeg(WithAudio(avi)));
    ASSERT_TRUE(RunFfmpeg({"-i", avi, "-map", "0:a", "-f", "s16le", pcm}));
    ASSERT_TRUE(
        RunFfmpeg({"-i", avi, "-map", "0:v", "-f", "rawvideo", "-pix_fmt", "yuv420p", ref}));

    CStreamDemuxer demuxer;
    const std::vector<Collected> all = FeedDemuxer(demuxer, ReadFile(avi));
    EXPECT_EQ(demuxer.Kind(), kStreamKindMpeg4);
    EXPECT_EQ(ModeOf(demuxer), CMpeg4EsParser::Mode::Avi);
    const std::vector<Collected> video = VideoOnly(all);
    // The index's "01wb" entries follow the last frame, so every frame is finished.
    EXPECT_EQ(int(video.size()), ProbeVideoPacketCount(avi));
    ExpectVideo(video);

    Bytes sound;
    // The chunks are joined in order and compared with ffmpeg's own extraction, so a lost,
    // repeated or misplaced byte fails the test wherever the chunk borders lie.
    for (const Collected& c : OfType(all, kFrameTypeAudio)) {
        EXPECT_EQ(c.info.nEncodeType, 31u);
        EXPECT_EQ(c.info.nAudioChannels, 1u);
        Append(sound, c.payload);
    }
    EXPECT_EQ(sound, ReadFile(pcm));
    for (const Collected& c : OfType(all, kFrameTypeData)) EXPECT_EQ(c.info.nFrameLength, 0u);

    const std::vector<Picture> source = ReadRawI420(m_src, 320, 240);
    const std::vector<Picture> theirs = ReadRawI420(ref, 320, 240);
    const std::vector<Picture> ours = DecodeWithPlayer(video);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        // Both decodes are measured against the uncompressed source, since two MPEG-4 decoders may
        // round differently and need not match bit for bit. If ffmpeg reaches 38 dB on a picture,
        // the player needs at least 37.
        EXPECT_GE(Psnr(ours[i], source[i]), Psnr(theirs[i], source[i]) - 1.0) << i;
    }
}

TEST_F(ContainersAviFile, StreamedAviCarriesTheAudioFormatInItsFirstBlock) {
    // Written to a pipe, ffmpeg leaves out the index placeholders, so the audio stream's
    // headers fall into the first block.
    std::vector<std::string> args = WithAudio("pipe:1");
    // A pipe has no file extension to choose the container from, so it is named here, ahead of the
    // output that must stay last.
    args.insert(args.end() - 1, {"-f", "avi"});
    Bytes file;
    ASSERT_TRUE(RunFfmpeg(args, &file));
    const FRAME_INFO t = BuildAviTemplate(file.data(), std::min<size_t>(4096, file.size()));
    EXPECT_EQ(t.nAudioSampleRate, 16000u);
    EXPECT_EQ(t.nAudioBits, 16u);
    EXPECT_EQ(t.nFrameRate, 15u);

    CStreamDemuxer demuxer;
    const std::vector<Collected> all = FeedDemuxer(demuxer, file);
    const std::vector<Collected> sound = OfType(all, kFrameTypeAudio);
    ASSERT_FALSE(sound.empty());
    EXPECT_EQ(sound[0].info.nAudioSampleRate, 16000u);
    EXPECT_EQ(sound[0].info.nAudioBits, 16u);
    ExpectVideo(VideoOnly(all));
}

TEST_F(ContainersAviFile, VideoOnlyLastFrameWaits) {
    const std::string avi = m_dir.File("v.avi");
    std::vector<std::string> args = VideoInput();
    for (const std::string& s : Mpeg4Out()) args.push_back(s);
    args.push_back(avi);
    ASSERT_TRUE(RunFfmpeg(args));
    CStreamDemuxer demuxer;
    const std::vector<Collected> video = VideoOnly(FeedDemuxer(demuxer, ReadFile(avi)));
    EXPECT_EQ(ModeOf(demuxer), CMpeg4EsParser::Mode::Avi);
    // No audio chunk or audio index entry follows the last frame here, so the parser has no
    // boundary to finish it on and gives one frame fewer than ffmpeg counts.
    EXPECT_EQ(int(video.size()), ProbeVideoPacketCount(avi) - 1);
    ExpectVideo(video);
}

// A hand-made header block: RIFF, avih with its values, and an audio stream's strh and strf.
Bytes AviHeader(uint32_t usPerFrame, uint32_t sampleRate, uint16_t blockAlign, bool strfFirst) {
    Bytes b = {'R', 'I', 'F', 'F', 0,   0,   0,   0,   'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T',
               0,   0,   0,   0,   'h', 'd', 'r', 'l', 'a', 'v', 'i', 'h', 56,  0,   0,   0};
    Bytes avih(56, 0);
    std::memcpy(avih.data(), &usPerFrame, 4);
    avih[32] = 0x60, avih[33] = 0x01;  // 352
    avih[36] = 0x20, avih[37] = 0x01;  // 288
    Append(b, avih);
    // The bit depth field is 16 in every block. The 8-bit case therefore passes only when the
    // depth is worked out from the other fields: alignment 1 gives 8 bits, 2 gives 16, and 3 falls
    // back to 8.
    Bytes strf = {'s', 't', 'r', 'f', 18, 0, 0, 0, 1, 0, 1, 0};
    Put32Le(strf, sampleRate);
    Put32Le(strf, sampleRate * blockAlign);
    Put16Le(strf, blockAlign);
    Put16Le(strf, 16);
    Put16Le(strf, 0);
    const Bytes strh = {'s', 't', 'r', 'h', 56, 0, 0, 0, 'a', 'u', 'd', 's'};
    if (strfFirst) Append(b, strf);
    Append(b, strh);
    b.resize(b.size() + 48, 0);
    Append(b, strf);
    return b;
}

TEST(ContainersAviSetup, HeaderValuesAndTheirLimits) {
    struct Case {
        const char* name;
        Bytes block;
        uint32_t rate, width, sampleRate, bits;
    };
    Bytes truncated = AviHeader(40000, 16000, 2, false);
    // After 24 bytes of RIFF and LIST and 8 of avih tag and size, 30 bytes of avih data are left.
    // The frame time at their start is still there, yet the expected rate is 0: a cut avih gives
    // no values at all.
    truncated.resize(24 + 8 + 30);  // avih cut before its height
    Bytes strfCut = AviHeader(40000, 16000, 2, false);
    // Keeps 13 of the 18 format bytes, so the sample rate is whole but the block alignment, bytes
    // 12 and 13, loses its second half. The defaults of 8000 Hz and 8 bits are expected for both.
    strfCut.resize(strfCut.size() - 18 + 13);  // fewer than 21 bytes after the last "strf"
    // The frame rate is 1000000 divided by the frame time, as a whole number: 40000 gives 25 and
    // 66666 gives 15.
    const Case cases[] = {
        {"plain", AviHeader(40000, 16000, 2, false), 25, 352, 16000, 16},
        {"no rate", AviHeader(0, 16000, 2, false), 0, 352, 16000, 16},
        {"8-bit", AviHeader(66666, 8000, 1, false), 15, 352, 8000, 8},
        {"rate out of range", AviHeader(40000, 96000, 2, false), 25, 352, 8000, 16},
        {"odd bits", AviHeader(40000, 22050, 3, false), 25, 352, 22050, 8},
        {"strf before auds is the video's", AviHeader(40000, 16000, 2, true), 25, 352, 16000, 16},
        {"avih cut short", truncated, 0, 0, 8000, 8},
        {"strf cut short", strfCut, 25, 352, 8000, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FRAME_INFO t = BuildAviTemplate(c.block.data(), c.block.size());
        EXPECT_EQ(t.nFrameRate, c.rate);
        EXPECT_EQ(t.nWidth, c.width);
        EXPECT_EQ(t.nHeight, c.width == 0 ? 0u : 288u);
        EXPECT_EQ(t.nAudioSampleRate, c.sampleRate);
        EXPECT_EQ(t.nAudioBits, c.bits);
    }
}

}  // namespace
}  // namespace containers_test
