// Whole streams from StreamSource: walked frame by frame with the test's own reader, the video
// payloads decoded again (libavcodec, and xvidcore for MPEG-4 as the player uses it).
#include <gtest/gtest.h>
#include <xvid.h>

#include <cstdint>
#include <vector>

#include "lvmedia/DateTime.h"
#include "lvmedia/StreamSource.h"
#include "testsupport/AvDecoder.h"
#include "testsupport/StreamWalker.h"

namespace {

using lvmedia::Codec;
using lvmedia::StreamFormat;
using lvmedia_test::WalkedFrame;

// One combination of container, video codec and audio for the parameterized test.
struct Case {
    StreamFormat format;
    Codec codec;
    bool audio;
};

class StreamSourceTest : public ::testing::TestWithParam<Case> {};

// Builds a 30-frame stream, splits it with the walker for its format, checks each header and feeds
// each video payload to a decoder. Header checks and decoding share one pass because the expected
// frame kind and sequence depend on the position among the video frames.
TEST_P(StreamSourceTest, FramesWalkDecodeAndCarryTheirHeaders) {
    const Case c = GetParam();
    lvmedia::StreamSettings s;
    s.format = c.format;
    s.video.codec = c.codec;
    s.video.gop = 12;
    s.audio = c.audio;
    s.channelValue = 3;
    constexpr int kFrames = 30;
    const lvmedia::DateTime start{2026, 12, 18, 23, 59, 59};
    const std::vector<uint8_t> stream = lvmedia::StreamSource::MakeStream(s, kFrames, start);

    std::vector<WalkedFrame> frames;
    const bool walked = c.format == StreamFormat::StartCode
                            ? lvmedia_test::WalkStartCode(stream, frames)
                            : lvmedia_test::WalkZxav(stream, frames);
    // Fatal, since the checks below mean nothing on a partly walked stream.
    ASSERT_TRUE(walked);
    const bool zxav = c.format == StreamFormat::Zxav;
    // The two formats use 0xFC and 0xFD with opposite meanings: 0xFD is an I-frame in ZXAV but a
    // P-frame in the start-code format.
    const uint8_t iCode = zxav ? 0xFD : 0xFC, pCode = zxav ? 0xFC : 0xFD,
                  aCode = zxav ? 0xF0 : 0xFA;

    lvmedia_test::AvDecoder decoder(c.codec == Codec::H264   ? AV_CODEC_ID_H264
                                    : c.codec == Codec::H265 ? AV_CODEC_ID_HEVC
                                                             : AV_CODEC_ID_MPEG4);
    std::vector<lvmedia_test::DecodedPicture> pictures;
    int video = 0, audio = 0;
    uint32_t lastSequence = 0;
    for (const WalkedFrame& f : frames) {
        if (f.code == aCode) {
            ++audio;
            EXPECT_EQ(f.payload.size(), 320u);  // 8000 samples / 25 frames
            // For audio frames this field holds the audio type; for ZXAV I-frames it holds the
            // video encoding.
            EXPECT_EQ(f.encoding, 7);
            // Skipping the rest keeps audio out of lastSequence and the video count, so both
            // describe video frames alone.
            continue;
        }
        ASSERT_TRUE(f.code == iCode || f.code == pCode);
        // Checks both directions: with a GOP of 12, frames 0, 12 and 24 must be I-frames and the
        // others must not be.
        EXPECT_EQ(f.code == iCode, video % 12 == 0) << "frame " << video;
        if (video > 0) {
            // The start-code format has one byte for the sequence, so 255 is followed by 0; ZXAV
            // counts on in 32 bits.
            EXPECT_EQ(f.sequence, zxav ? lastSequence + 1 : (lastSequence + 1) & 0xFF);
        }
        lastSequence = f.sequence;
        // Size, rate and time are compared on I-frames only, as P-frame headers do not carry all
        // of them in both formats.
        if (f.code == iCode) {
            EXPECT_EQ(f.width, 352);
            EXPECT_EQ(f.height, 288);
            EXPECT_EQ(f.fps, 25);
            // The clock moves with the frames: the first second, then past midnight.
            const lvmedia::DateTime when = lvmedia::AddSeconds(start, video / s.video.fps);
            EXPECT_EQ(f.dateTime, lvmedia::PackDateTime(when));
            if (zxav) {
                EXPECT_EQ(f.encoding, c.codec == Codec::H264 ? 2 : c.codec == Codec::H265 ? 12 : 1);
            }
        }
        ASSERT_TRUE(decoder.Decode(f.payload.data(), f.payload.size(), pictures));
        ++video;
    }
    // A decoder may hold pictures back, so the total is compared only after flushing.
    decoder.Flush(pictures);
    EXPECT_EQ(video, kFrames);
    // One audio frame accompanies each video frame when audio is on.
    EXPECT_EQ(audio, c.audio ? kFrames : 0);
    // Fatal, because front() below needs at least one picture.
    ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(pictures.front().width, 352);
    EXPECT_EQ(pictures.front().height, 288);
}

// Not a full cross product: MPEG-4 runs in ZXAV only, while both formats run with and without
// audio.
INSTANTIATE_TEST_SUITE_P(Formats, StreamSourceTest,
                         ::testing::Values(Case{StreamFormat::StartCode, Codec::H264, true},
                                           Case{StreamFormat::StartCode, Codec::H264, false},
                                           Case{StreamFormat::Zxav, Codec::H264, true},
                                           Case{StreamFormat::Zxav, Codec::Mpeg4, false},
                                           Case{StreamFormat::StartCode, Codec::H265, false},
                                           Case{StreamFormat::Zxav, Codec::H265, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Test names must be unique and may hold only letters, digits and
                             // underscores, which the encoder names satisfy. The first case
                             // becomes startcode_libx264_audio.
                             const Case& c = info.param;
                             return std::string(c.format == StreamFormat::Zxav ? "zxav_"
                                                                               : "startcode_") +
                                    lvmedia::EncoderName(c.codec) + (c.audio ? "_audio" : "");
                         });

// The player decodes MPEG-4 with xvidcore in low-delay mode: a key frame first gives the VOL
// (the picture size), then every frame a picture.
TEST(StreamSourceXvidTest, XvidDecodesTheMpeg4Frames) {
    lvmedia::StreamSettings s;
    s.format = StreamFormat::Zxav;
    s.video.codec = Codec::Mpeg4;
    s.video.gop = 10;
    const auto stream = lvmedia::StreamSource::MakeStream(s, 20, lvmedia::DateTime{});
    std::vector<WalkedFrame> frames;
    ASSERT_TRUE(lvmedia_test::WalkZxav(stream, frames));
    // Exactly 20 frames for 20 pictures means there is no audio among them, so the loop can hand
    // every payload to xvid.
    ASSERT_EQ(frames.size(), 20u);

    // The library must be initialised before a decoder is created, and xvid checks the version
    // field of its structures. XVID_CPU_FORCE without further CPU flags turns detection off and
    // selects the plain C routines.
    xvid_gbl_init_t init{};
    init.version = XVID_VERSION;
    init.cpu_flags = XVID_CPU_FORCE;
    ASSERT_GE(xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr), 0);
    xvid_dec_create_t create{};
    create.version = XVID_VERSION;
    ASSERT_GE(xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr), 0);
    // Holds a 704x576 I420 picture, 608256 bytes, where a 352x288 one needs 152064. Each decoded
    // picture overwrites the last, as only their number and size are tested.
    std::vector<uint8_t> picture(704 * 576 * 3 / 2);
    int width = 0, height = 0, pictures = 0;
    for (WalkedFrame& f : frames) {
        f.payload.resize(f.payload.size() + 16, 0);  // xvid may read a little past the end
        size_t at = 0;
        // Leaves the 16 padding bytes out of the length given to the decoder.
        const size_t size = f.payload.size() - 16;
        // One payload can take several calls: a key frame reports its VOL first, and the next call
        // continues at the byte where that one stopped.
        while (at + 1 < size) {
            xvid_dec_frame_t frame{};
            frame.version = XVID_VERSION;
            frame.general = XVID_LOWDELAY;
            frame.bitstream = f.payload.data() + at;
            frame.length = static_cast<int>(size - at);
            frame.output.csp = XVID_CSP_I420;
            frame.output.plane[0] = picture.data();
            frame.output.stride[0] = 352;
            xvid_dec_stats_t stats{};
            stats.version = XVID_VERSION;
            const int used = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
            // Without progress the loop would never end, so an error or zero bytes used leaves
            // this payload; the picture count at the end then shows the loss.
            if (used <= 0) break;
            // Stream information has a negative type, nothing decoded is zero, and real pictures
            // are positive, hence the separate tests.
            if (stats.type == XVID_TYPE_VOL) {
                width = stats.data.vol.width;
                height = stats.data.vol.height;
            } else if (stats.type > 0) {
                ++pictures;
            }
            at += static_cast<size_t>(used);
        }
    }
    // A fatal assertion inside the loop would return past this call and leak the decoder.
    xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
    EXPECT_EQ(width, 352);
    EXPECT_EQ(height, 288);
    EXPECT_EQ(pictures, 20);
}

}  // namespace
