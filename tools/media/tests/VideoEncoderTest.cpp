// The encoder's output decoded again by libavcodec: picture count, size, key frames, no
// reordering, and that the picture that comes back is the one that went in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "lvmedia/Picture.h"
#include "lvmedia/TestPattern.h"
#include "lvmedia/VideoEncoder.h"
#include "testsupport/AvDecoder.h"

namespace {

using lvmedia::Codec;
using lvmedia_test::AvDecoder;
using lvmedia_test::DecodedPicture;

// Averages the squared luma error over all pixels and turns it into decibels against the peak of
// 255. A mean squared error of 100 gives 10 * log10(65025 / 100), about 28.1, so the tests' bound
// of 28 allows an error of roughly 10 levels per pixel. Identical pictures would divide by zero,
// hence the fixed 99. Both pictures must have a's size, since b is indexed with a's pixel count.
double LumaPsnr(const lvmedia::Picture& a, const DecodedPicture& b) {
    double sum = 0;
    const size_t n = static_cast<size_t>(a.Width()) * a.Height();
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a.Plane(0)[i]) - double(b.luma[i]);
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(n);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Whether an Annex B access unit holds a NAL unit of the given type (H.264: 5 bits of the
// first header byte; H.265: 6 bits after the forbidden bit).
bool HasNal(const std::vector<uint8_t>& au, int type, bool hevc = false) {
    // The bound keeps the byte after the 00 00 01 prefix inside the buffer, and adding to i rather
    // than subtracting from size() keeps inputs under 4 bytes from wrapping around. A four-byte
    // start code is found through its last three bytes.
    for (size_t i = 0; i + 3 < au.size(); ++i) {
        if (au[i] != 0 || au[i + 1] != 0 || au[i + 2] != 1) continue;
        // H.264 byte 0x67 & 0x1F is 7 (SPS); H.265 byte 0x40 >> 1 is 32 (VPS).
        const int t = hevc ? (au[i + 3] >> 1) & 0x3F : au[i + 3] & 0x1F;
        if (t == type) return true;
    }
    return false;
}

// MPEG-4 counterpart of HasNal: here the whole byte after the prefix is the code, so it is
// compared unmasked.
bool HasStartCode(const std::vector<uint8_t>& es, uint8_t code) {
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == code) return true;
    }
    return false;
}

// One encoder configuration; decoder must be the libavcodec id that matches codec, and gop is the
// expected distance between key frames.
struct Case {
    Codec codec;
    AVCodecID decoder;
    int width, height, fps, gop;
};

class VideoEncoderTest : public ::testing::TestWithParam<Case> {};

// Every picture comes back, Delay() calls later (at once for all but H.265 from 640x360 up).
TEST_P(VideoEncoderTest, EveryPictureComesBackAtOnceWithKeyFramesOnTheGop) {
    const Case c = GetParam();
    lvmedia::EncoderSettings s;
    s.codec = c.codec;
    s.width = c.width;
    s.height = c.height;
    s.fps = c.fps;
    s.gop = c.gop;
    s.bitRate = 800000;
    lvmedia::VideoEncoder encoder(s);
    lvmedia::TestPattern pattern(c.width, c.height);
    const int delay = encoder.Delay();
    // 640 * 360 is 230400 pixels, so the H.265 case at 352x288 (101376) must have no delay while
    // the one at 1280x720 may.
    ASSERT_TRUE(delay == 0 || (c.codec == Codec::H265 && c.width * c.height >= 640 * 360));
    // The pictures still in the encoder, oldest first.
    std::vector<lvmedia::Picture> pictures(static_cast<size_t>(delay) + 1,
                                           lvmedia::Picture(c.width, c.height));
    AvDecoder decoder(c.decoder);
    lvmedia::EncodedFrame frame;
    std::vector<DecodedPicture> decoded;
    size_t totalBytes = 0;
    constexpr int kFrames = 30;
    // The extra delay rounds only push the last pictures out: with a delay of 2, inputs 30 and 31
    // bring out frames 28 and 29.
    for (int in = 0; in < kFrames + delay; ++in) {
        // The ring has delay + 1 slots, so a picture is overwritten only after its frame was
        // compared. With a delay of 2, input 5 goes to slot 2 while frame 3 is still intact in
        // slot 0.
        lvmedia::Picture& picture = pictures[static_cast<size_t>(in) % pictures.size()];
        pattern.Render(static_cast<uint32_t>(in), 5, lvmedia::DateTime{2026, 1, 2, 3, 4, in % 60},
                       picture);
        const bool got = encoder.Encode(picture, frame);
        if (in < delay) {
            EXPECT_FALSE(got) << "picture " << in;
            continue;
        }
        const int i = in - delay;  // the picture this frame codes
        const lvmedia::Picture& coded = pictures[static_cast<size_t>(i) % pictures.size()];
        ASSERT_TRUE(got) << "frame " << i;
        EXPECT_EQ(frame.index, i);
        // With a gop of 7 the key frames are 0, 7, 14, 21 and 28; with a gop of 1 every frame is
        // one.
        EXPECT_EQ(frame.keyFrame, i % c.gop == 0) << "frame " << i;
        if (c.codec == Codec::H264) {
            // SPS and PPS travel with every IDR so a viewer can join at any key frame.
            EXPECT_EQ(HasNal(frame.data, 7) && HasNal(frame.data, 8) && HasNal(frame.data, 5),
                      frame.keyFrame)
                << "frame " << i;
        } else if (c.codec == Codec::H265) {
            // VPS, SPS and PPS before every IDR (IDR_W_RADL 19 or IDR_N_LP 20).
            const bool idr = HasNal(frame.data, 19, true) || HasNal(frame.data, 20, true);
            // Comparing with keyFrame checks both directions: a key frame must hold all of these
            // units, and another frame must not hold the full set.
            EXPECT_EQ(HasNal(frame.data, 32, true) && HasNal(frame.data, 33, true) &&
                          HasNal(frame.data, 34, true) && idr,
                      frame.keyFrame)
                << "frame " << i;
        } else {
            // 0xB0 starts a visual object sequence and 0x20 a video object layer, the headers a
            // decoder needs to start; 0xB6 below starts a coded picture, so each frame must have
            // it.
            EXPECT_EQ(HasStartCode(frame.data, 0xB0) || HasStartCode(frame.data, 0x20),
                      frame.keyFrame)
                << "frame " << i;
            EXPECT_TRUE(HasStartCode(frame.data, 0xB6));
        }
        totalBytes += frame.data.size();
        const size_t before = decoded.size();
        ASSERT_TRUE(decoder.Decode(frame.data.data(), frame.data.size(), decoded));
        // Low delay: the picture is out as soon as its frame went in.
        ASSERT_EQ(decoded.size(), before + 1) << "frame " << i;
        const DecodedPicture& d = decoded.back();
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        // B pictures refer to later ones, so they would force reordering and added latency.
        EXPECT_NE(d.pictType, AV_PICTURE_TYPE_B);
        EXPECT_EQ(d.keyFrame, frame.keyFrame);
        EXPECT_GT(LumaPsnr(coded, d), 28.0) << "frame " << i;
    }
    decoder.Flush(decoded);
    // The loop already saw one picture per frame, so the flush must add nothing.
    EXPECT_EQ(decoded.size(), static_cast<size_t>(kFrames));
    // Rate control keeps well under twice the target (simple pictures may need far less).
    EXPECT_LT(totalBytes * 8.0 * c.fps / kFrames, 2.0 * s.bitRate);
}

// 1080, 642 and 362 are not multiples of 16, so those cases also check that the padding to whole
// macroblocks is cropped off again by the decoder.
INSTANTIATE_TEST_SUITE_P(Codecs, VideoEncoderTest,
                         ::testing::Values(Case{Codec::H264, AV_CODEC_ID_H264, 352, 288, 25, 10},
                                           Case{Codec::Mpeg4, AV_CODEC_ID_MPEG4, 352, 288, 25, 10},
                                           Case{Codec::H264, AV_CODEC_ID_H264, 176, 144, 10, 1},
                                           Case{Codec::Mpeg4, AV_CODEC_ID_MPEG4, 704, 576, 30, 7},
                                           Case{Codec::H265, AV_CODEC_ID_HEVC, 352, 288, 25, 10},
                                           Case{Codec::H265, AV_CODEC_ID_HEVC, 1280, 720, 25, 12},
                                           Case{Codec::H264, AV_CODEC_ID_H264, 1920, 1080, 25, 15},
                                           Case{Codec::H264, AV_CODEC_ID_H264, 642, 362, 25, 8}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Test names must be unique and may hold only letters, digits and
                             // underscores; codec, size and gop together tell the cases apart.
                             const Case& c = info.param;
                             return std::string(lvmedia::EncoderName(c.codec)) + "_" +
                                    std::to_string(c.width) + "x" + std::to_string(c.height) +
                                    "_gop" + std::to_string(c.gop);
                         });

TEST(VideoEncoderSettingsTest, ForceKeyFrameRestartsTheGopAndBadInputIsRefused) {
    lvmedia::EncoderSettings s;
    // Longer than the six pictures encoded, so a second key frame can only come from
    // ForceKeyFrame.
    s.gop = 50;
    lvmedia::VideoEncoder encoder(s);
    lvmedia::TestPattern pattern(s.width, s.height);
    lvmedia::Picture picture(s.width, s.height);
    lvmedia::EncodedFrame frame;
    std::vector<bool> keys;
    for (int i = 0; i < 6; ++i) {
        // Requested before picture 3 is encoded, so that very picture becomes the key frame.
        if (i == 3) encoder.ForceKeyFrame();
        pattern.Render(static_cast<uint32_t>(i), 1, lvmedia::DateTime{}, picture);
        ASSERT_TRUE(encoder.Encode(picture, frame));
        keys.push_back(frame.keyFrame);
    }
    EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false, false}));

    lvmedia::Picture wrongSize(176, 144);
    // A picture of another size is refused by the return value; bad settings make the constructor
    // throw instead.
    EXPECT_FALSE(encoder.Encode(wrongSize, frame));
    s.fps = 0;
    // The braces matter: with parentheses this statement would declare a new variable named s.
    EXPECT_THROW(lvmedia::VideoEncoder{s}, std::runtime_error);
}

// The sizes go just past 4096 in width, just past 2304 in height, below 16, and to an odd width.
TEST(VideoEncoderSettingsTest, SizesNoEncoderTakesAreRefusedWithTheSizeInTheMessage) {
    for (auto [w, h] :
         {std::pair{4098, 2304}, std::pair{4096, 2306}, std::pair{14, 16}, std::pair{353, 288}}) {
        lvmedia::EncoderSettings s;
        s.codec = Codec::H265;
        s.width = w;
        s.height = h;
        try {
            lvmedia::VideoEncoder encoder(s);
            // Reached only if the constructor did not throw. The explicit try block, unlike
            // EXPECT_THROW, gives access to the message.
            ADD_FAILURE() << w << "x" << h << " was taken";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(std::to_string(w) + "x" + std::to_string(h)),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_EQ(lvmedia::DefaultEncoderThreads(Codec::H264, 352, 288), 1);
    EXPECT_EQ(lvmedia::DefaultEncoderThreads(Codec::H265, 352, 288), 1);
    // 704x576 is above the pixel count from which H.265 may delay pictures, yet H.264 must still
    // default to one thread.
    EXPECT_EQ(lvmedia::DefaultEncoderThreads(Codec::H264, 704, 576), 1);
}

}  // namespace
