/*
 * Checks SnapshotCache with key frames encoded in the test. The cache gets a stream key and a
 * fetch callback that fills in bytes and a serial, and it returns a JPEG with its size or an error
 * text. The tests decode the JPEG again and compare it with the source picture, count decodes
 * under sixteen threads, and feed in frames that are missing or undecodable.
 */
#include <gtest/gtest.h>

#include "tools/lvbridge/onvif/SnapshotCache.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <thread>
#include <vector>

#include "player/LibavOwners.h"
#include "testsupport/TestMedia.h"

// libx265 leaks a few kilobytes per encoder it opens; only that library's leaks are waived.
extern "C" __attribute__((weak, visibility("default"), used)) const char*
__lsan_default_suppressions() {
    // LeakSanitizer reads this text at run time and drops leaks whose call stack touches the named
    // library.
    return "leak:libx265.so\n";
}

namespace {

using lvbridge::onvif::Snapshot;
using lvbridge::onvif::SnapshotCache;

// The JPEG decoded by libavcodec: its size and luma plane (rows packed).
bool DecodeJpeg(const std::string& jpeg, int& width, int& height, std::vector<uint8_t>& luma) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AvCodecContextPtr ctx(avcodec_alloc_context3(codec));
    AvPacketPtr packet(av_packet_alloc());
    AvFramePtr frame(av_frame_alloc());
    if (!ctx || avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
    // The packet only borrows the string's bytes: it has no buffer reference, so freeing the
    // packet leaves jpeg alone.
    packet->data = reinterpret_cast<uint8_t*>(const_cast<char*>(jpeg.data()));
    packet->size = static_cast<int>(jpeg.size());
    if (avcodec_send_packet(ctx.get(), packet.get()) < 0) return false;
    if (avcodec_receive_frame(ctx.get(), frame.get()) < 0) return false;
    width = frame->width;
    height = frame->height;
    luma.resize(static_cast<size_t>(width) * height);
    // linesize may be larger than width because of row padding, so the rows are copied one at a
    // time.
    for (int y = 0; y < height; ++y) {
        std::copy_n(frame->data[0] + y * frame->linesize[0], width, luma.data() + y * width);
    }
    return true;
}

struct CodecCase {
    test_media::Codec codec;
    int width;
    int height;
};

TEST(SnapshotCache, AKeyFrameBecomesAJpegOfItsPicture) {
    const CodecCase cases[] = {
        {test_media::Codec::H264, 320, 240},
        {test_media::Codec::H265, 352, 288},
        {test_media::Codec::Mpeg4, 176, 144},
    };
    for (const CodecCase& c : cases) {
        // A key frame as a device sends it: its stream headers inside.
        std::vector<test_media::Bytes> frames;
        test_media::Picture source;
        // source must be the picture that was encoded, and the MPEG-4 branch pairs its encoder
        // with another picture than the branch below.
        if (c.codec == test_media::Codec::Mpeg4) {
            frames.push_back(test_media::EncodeMpeg4(c.width, c.height, 25, 1, 12).at(0).data);
            source = test_media::MakeTestPicture(c.width, c.height, 0, false);
        } else {
            frames = test_media::EncodePackets(c.codec, c.width, c.height, 1);
            source = test_media::MakePicture(c.width, c.height, 0, &test_media::DrawBlockPicture);
        }
        ASSERT_EQ(frames.size(), 1u);
        // A new cache per codec, so that the repeated key and serial cannot return the picture of
        // the previous round.
        SnapshotCache cache(DecodeSettings::Defaults());
        Snapshot shot;
        std::string error;
        ASSERT_TRUE(cache.Get(
            "s",
            [&](std::vector<uint8_t>& bytes, uint64_t& serial) {
                bytes.assign(frames[0].begin(), frames[0].end());
                serial = 1;
                return true;
            },
            shot, error))
            << error;
        EXPECT_EQ(shot.width, c.width);
        EXPECT_EQ(shot.height, c.height);
        int w = 0, h = 0;
        std::vector<uint8_t> luma;
        ASSERT_TRUE(DecodeJpeg(shot.jpeg, w, h, luma));
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        // The JPEG shows the picture encoded (a wrong plane, stride or range falls far below).
        EXPECT_GT(test_media::Psnr(luma.data(), source.Y(), luma.size()), 28.0);
    }
}

TEST(SnapshotCache, ManyCallersShareOneDecodeASecond) {
    const std::vector<test_media::Bytes> frames =
        test_media::EncodePackets(test_media::Codec::H264, 320, 240, 1);
    std::atomic<uint64_t> serial{1};
    std::atomic<int> fetches{0};
    // Handed to Get from several threads, so the count and the serial are atomic, while frames is
    // only read.
    auto fetch = [&](std::vector<uint8_t>& bytes, uint64_t& s) {
        fetches.fetch_add(1);
        bytes.assign(frames[0].begin(), frames[0].end());
        s = serial.load();
        return true;
    };
    // A long interval: every caller of this test falls within it.
    SnapshotCache cache(DecodeSettings::Defaults(), std::chrono::hours(1));
    std::vector<std::thread> callers;
    std::atomic<int> ok{0};
    for (int i = 0; i < 16; ++i) {
        callers.emplace_back([&] {
            Snapshot shot;
            std::string error;
            if (cache.Get("main", fetch, shot, error) && shot.width == 320) ok.fetch_add(1);
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(ok.load(), 16);
    // One decode and one fetch serve sixteen callers: within the interval the stored picture is
    // returned without asking for the frame again.
    EXPECT_EQ(cache.Decodes(), 1u);
    EXPECT_EQ(fetches.load(), 1);
    // Another stream has its own decode.
    Snapshot shot;
    std::string error;
    ASSERT_TRUE(cache.Get("sub", fetch, shot, error)) << error;
    EXPECT_EQ(cache.Decodes(), 2u);

    // With no interval: a new key frame is decoded, the same one is not.
    SnapshotCache eager(DecodeSettings::Defaults(), std::chrono::milliseconds(0));
    // The serial decides and not the bytes: the second call sees serial 1 again and decodes
    // nothing, while serial 2 causes a decode although the frame is the same.
    ASSERT_TRUE(eager.Get("main", fetch, shot, error));
    ASSERT_TRUE(eager.Get("main", fetch, shot, error));
    EXPECT_EQ(eager.Decodes(), 1u);
    serial = 2;
    ASSERT_TRUE(eager.Get("main", fetch, shot, error));
    EXPECT_EQ(eager.Decodes(), 2u);
}

TEST(SnapshotCache, NoKeyFrameOrAnUndecodableOneIsAnError) {
    SnapshotCache cache(DecodeSettings::Defaults());
    Snapshot shot;
    std::string error;
    EXPECT_FALSE(cache.Get(
        "none", [](std::vector<uint8_t>&, uint64_t&) { return false; }, shot, error));
    EXPECT_FALSE(error.empty());
    // Cleared so that the next check cannot pass on the message left by the first call.
    error.clear();
    EXPECT_FALSE(cache.Get(
        "junk",
        [](std::vector<uint8_t>& bytes, uint64_t& s) {
            // This fetch succeeds, so the failure has to come from decoding.
            bytes.assign(4000, 0x5A);
            s = 1;
            return true;
        },
        shot, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
