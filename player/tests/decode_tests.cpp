/*
 * Checks the player's H.264, H.265 and MPEG-4 part 2 decoders and their picture buffer with
 * streams encoded on the spot. Packets go to DecodeFrame one at a time, and RecordingSink keeps a
 * packed copy of each picture that comes back. H.264 pictures must match ffmpeg's hashes exactly,
 * while MPEG-4 pictures need only lie within 40 dB of ffmpeg's decode. Other tests feed bad
 * arguments, noise, oversized pictures or a decoder without a handle, and several then require the
 * same decoder to handle a good stream. The two tests that compare with ffmpeg are skipped when it
 * is not found.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "player/src/CH264Decoder.h"
#include "player/src/CLibavVideoDecoder.h"
#include "player/src/CPictureBuffer.h"
#include "player/src/CXvidDecoder.h"
#include "testsupport/TestMedia.h"

using namespace test_media;

namespace {

// Keeps what every picture looked like: size, MD5 of the planes and the planes themselves.
class RecordingSink : public IPictureSink {
public:
    struct Seen {
        int width;
        int height;
        std::string md5;
        std::vector<uint8_t> planes;
    };
    // Copies the pixels during the call and so does not depend on the decoder's planes staying
    // valid afterwards. Rows are packed without stride padding in the order Y, U, V, which is the
    // layout ffmpeg hashes and writes for yuv420p.
    void OnPicture(const DecodedPicture& p) override {
        // Chroma sizes round up, so an odd width of 351 would give 176 chroma columns.
        const int cw = (p.nWidth + 1) / 2;
        const int ch = (p.nHeight + 1) / 2;
        Seen s{p.nWidth, p.nHeight, {}, {}};
        auto rows = [&s](const uint8_t* plane, int stride, int w, int h) {
            for (int r = 0; r < h; ++r) {
                const uint8_t* row = plane + static_cast<ptrdiff_t>(r) * stride;
                s.planes.insert(s.planes.end(), row, row + w);
            }
        };
        rows(p.pY, p.StrideY(), p.nWidth, p.nHeight);
        rows(p.pU, p.StrideUV(), cw, ch);
        rows(p.pV, p.StrideUV(), cw, ch);
        s.md5 = Md5Hex(s.planes.data(), s.planes.size());
        seen.push_back(std::move(s));
    }
    std::vector<Seen> seen;
};

// Packets as the parsers deliver them: each in a buffer of exactly its size, so that a read past
// the payload's end is caught.
int DecodeAll(IVideoDecoder& decoder, const std::vector<std::vector<uint8_t>>& packets,
              IPictureSink& sink, bool firstIsKey = true) {
    // Adds up what DecodeFrame returns, which the tests take as the number of pictures given to
    // the sink. Only the first packet can be flagged as a key frame; streams with later key frames
    // that need the flag are fed by their own loops.
    int pictures = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const std::vector<uint8_t> exact(packets[i]);
        pictures += decoder.DecodeFrame(exact.data(), static_cast<uint32_t>(exact.size()),
                                        firstIsKey && i == 0, sink);
    }
    return pictures;
}

}  // namespace

// --- H.264 -------------------------------------------------------------------------------

TEST(H264Decode, EveryPictureHashesLikeFfmpeg) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not found";
    struct Case {
        // 178x100 is not a multiple of the 16x16 macroblock in either direction: it is coded as
        // 192x112 and must be cropped back. A decoder that ignored the cropping would fail on both
        // size and hash.
        int width, height, frames, gop;
    } cases[] = {{352, 288, 30, 10}, {704, 576, 8, 4}, {178, 100, 6, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto packets = EncodePackets(Codec::H264, c.width, c.height, c.frames, c.gop);
        // One packet per picture is what lets the loops below pair packet i, picture i and hash i.
        ASSERT_EQ(packets.size(), static_cast<size_t>(c.frames));
        TempDir dir;
        ASSERT_TRUE(WriteFile(dir.File("s.h264"), packets));
        const auto expected = FfmpegFrameMd5(dir.File("s.h264"), "h264");
        // Checked before decoding, so an ffmpeg run that failed and gave no hashes cannot pass as
        // a comparison of nothing.
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.frames));

        CPictureBuffer buffer;
        CH264Decoder decoder(buffer);
        ASSERT_TRUE(decoder.Create());
        RecordingSink sink;
        // Each decode call gives its own picture at once: one per access unit.
        for (size_t i = 0; i < packets.size(); ++i) {
            const std::vector<uint8_t> exact(packets[i]);
            ASSERT_EQ(decoder.DecodeFrame(exact.data(), exact.size(), i == 0, sink), 1)
                << "frame " << i;
        }
        ASSERT_EQ(sink.seen.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(sink.seen[i].width, c.width);
            EXPECT_EQ(sink.seen[i].height, c.height);
            EXPECT_EQ(sink.seen[i].md5, expected[i]) << "frame " << i;
        }
    }
}

TEST(H264Decode, PicturesAreTheDecodersOwnPlanesWithTheirStrides) {
    const auto packets = EncodePackets(Codec::H264, 320, 240, 3, 3);
    ASSERT_EQ(packets.size(), 3u);
    CPictureBuffer buffer;
    // Fills the caller's buffer with a marker before the decoder exists, so a later write into it
    // shows up as a changed byte.
    std::memset(buffer.Y(), 0xAB, buffer.Capacity());
    CH264Decoder decoder(buffer);
    ASSERT_TRUE(decoder.Create());
    // Keeps the picture descriptions, not the pixels. The plane pointers may be stale once
    // decoding has moved on, so the checks below compare them as addresses and do not read through
    // them.
    struct StrideSink : IPictureSink {
        void OnPicture(const DecodedPicture& p) override { seen.push_back(p); }
        std::vector<DecodedPicture> seen;
    } sink;
    DecodeAll(decoder, packets, sink);
    ASSERT_EQ(sink.seen.size(), 3u);
    for (const DecodedPicture& p : sink.seen) {
        EXPECT_EQ(p.nWidth, 320);
        EXPECT_EQ(p.nHeight, 240);
        // The decoder may pad its rows, so a stride has to be at least the plane's width: 320 for
        // luma and 160 for chroma.
        EXPECT_GE(p.nStrideY, 320);
        EXPECT_GE(p.nStrideUV, 160);
        // Not a copy into the caller's buffer.
        EXPECT_TRUE(p.pY < buffer.Y() || p.pY >= buffer.Y() + buffer.Capacity());
    }
    // The picture buffer is not written to.
    for (size_t i = 0; i < buffer.Capacity(); i += 4099) ASSERT_EQ(buffer.Y()[i], 0xAB) << i;
}

TEST(H264Decode, BadArgumentsAndDamagedData) {
    // The checks in this loop run for both codecs with a new decoder each time, so damage done by
    // one does not carry over to the other.
    for (VideoCodec codec : {VideoCodec::H264, VideoCodec::H265}) {
        SCOPED_TRACE(VideoCodecName(codec));
        CLibavVideoDecoder decoder(codec, DecodeSettings{});
        ASSERT_TRUE(decoder.Create());
        RecordingSink sink;
        const uint8_t byte = 0;
        EXPECT_EQ(decoder.DecodeFrame(nullptr, 10, true, sink), 0);
        EXPECT_EQ(decoder.DecodeFrame(&byte, 0, true, sink), 0);
        // Only one byte stands behind the pointer, so the length alone must cause the refusal,
        // before the data is read.
        EXPECT_EQ(
            decoder.DecodeFrame(&byte, CLibavVideoDecoder::kMaxAccessUnitBytes + 1, true, sink), 0);
        // Noise with start codes: no picture, no crash.
        std::mt19937 rng(7);
        std::vector<uint8_t> noise(5000);
        for (auto& b : noise) b = static_cast<uint8_t>(rng());
        // Start codes at 0, 100 and 200 split the noise into units, so that the decoder has
        // something to parse.
        noise[0] = 0, noise[1] = 0, noise[2] = 0, noise[3] = 1;
        noise[100] = 0, noise[101] = 0, noise[102] = 1, noise[103] = 0x67, noise[104] = 0x42;
        noise[200] = 0, noise[201] = 0, noise[202] = 1, noise[203] = 0x42, noise[204] = 0x01;
        for (int i = 0; i < 5; ++i) decoder.DecodeFrame(noise.data(), noise.size(), i == 0, sink);
        // Brings out any picture the decoder is still holding back, so the empty sink below covers
        // delayed output too.
        decoder.Flush(sink);
        EXPECT_TRUE(sink.seen.empty());
    }
    // A stream cut short, then the good stream: every picture of it is decoded.
    CLibavVideoDecoder decoder(VideoCodec::H264, DecodeSettings{});
    ASSERT_TRUE(decoder.Create());
    const auto packets = EncodePackets(Codec::H264, 176, 144, 4, 4);
    ASSERT_EQ(packets.size(), 4u);
    RecordingSink sink;
    // The first third of the key frame. What the decoder makes of it is not checked; it only has
    // to leave the decoder usable.
    const std::vector<uint8_t> cut(packets[0].begin(), packets[0].begin() + packets[0].size() / 3);
    decoder.DecodeFrame(cut.data(), cut.size(), true, sink);
    // A separate sink keeps anything drawn from the cut packet apart from the good stream's
    // pictures.
    RecordingSink good;
    EXPECT_EQ(DecodeAll(decoder, packets, good), 4);
}

TEST(H264Decode, PicturesOverTheCapAreRefusedWithTheirStream) {
    // Pixels count, not sides: 288x352 passes a 352x288 cap, 640x480 does not.
    DecodeSettings cap;
    // The cap comes to 352 * 288 = 101376 pixels. 288x352 has just as many and passes, although
    // its height is over nMaxHeight; 368x288 has 105984 and is refused.
    cap.nMaxWidth = 352;
    cap.nMaxHeight = 288;
    cap.nThreads = 1;
    struct Case {
        int width, height;
        bool shown;
    } cases[] = {
        {352, 288, true}, {640, 480, false}, {288, 352, true}, {368, 288, false}, {176, 144, true}};
    // One decoder takes all the streams in turn. As refused sizes come between accepted ones, this
    // also shows that a refusal ends with its stream and the next key frame is judged afresh.
    CLibavVideoDecoder decoder(VideoCodec::H264, cap);
    ASSERT_TRUE(decoder.Create());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto packets = EncodePackets(Codec::H264, c.width, c.height, 3, 3);
        ASSERT_EQ(packets.size(), 3u);
        RecordingSink sink;
        for (size_t i = 0; i < packets.size(); ++i) {
            decoder.DecodeFrame(packets[i].data(), packets[i].size(), i == 0, sink);
            // The key frame and the P-frames after it are stepped over, not decoded.
            EXPECT_EQ(decoder.LastFrameRefused(), !c.shown) << "frame " << i;
        }
        ASSERT_EQ(sink.seen.size(), c.shown ? 3u : 0u);
        for (const auto& s : sink.seen) {
            EXPECT_EQ(s.width, c.width);
            EXPECT_EQ(s.height, c.height);
        }
    }
}

// Covers both ways of having no handle: before Create and after Destroy. In each state DecodeFrame
// must return 0 instead of failing.
TEST(H264Decode, WithoutAHandleFramesAreTakenAndNotDecoded) {
    CPictureBuffer buffer;
    CH264Decoder decoder(buffer);
    EXPECT_FALSE(decoder.IsReady());
    const auto packets = EncodePackets(Codec::H264, 176, 144, 1, 1);
    RecordingSink sink;
    EXPECT_EQ(DecodeAll(decoder, packets, sink), 0);
    ASSERT_TRUE(decoder.Create());
    decoder.Destroy();
    EXPECT_FALSE(decoder.IsReady());
    EXPECT_EQ(DecodeAll(decoder, packets, sink), 0);
}

// --- MPEG-4 part 2 -----------------------------------------------------------------------

TEST(Mpeg4Decode, EveryPictureWithin40dBOfFfmpeg) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not found";
    struct Case {
        int width, height, frames, gop;
        // Create(true, 0) is called on the live decoder and nothing switches it back, so optimised
        // cases belong at the end of the table; a plain case after one would still run optimised.
        bool optimised;  // the library's processor-specific routines instead of the plain ones
    } cases[] = {{352, 288, 25, 10, false},
                 {704, 576, 6, 3, false},
                 {720, 480, 4, 2, false},
                 {704, 576, 6, 3, true}};
    CPictureBuffer buffer;
    CXvidDecoder decoder(buffer);
    ASSERT_EQ(decoder.Create(false, 0), 0);
    // One decoder for every stream, as the player keeps it between streams.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                     (c.optimised ? " optimised" : ""));
        if (c.optimised) {
            ASSERT_EQ(decoder.Create(true, 0), 0);
        }
        const auto packets = EncodePackets(Codec::Mpeg4, c.width, c.height, c.frames, c.gop);
        ASSERT_EQ(packets.size(), static_cast<size_t>(c.frames));
        TempDir dir;
        ASSERT_TRUE(WriteFile(dir.File("s.m4v"), packets));
        // Compared by PSNR and not by hash, because MPEG-4 part 2 lets decoders differ slightly in
        // the rounding of their inverse transform.
        const auto reference = FfmpegDecodeRaw(dir.File("s.m4v"), "m4v", c.width, c.height);
        ASSERT_EQ(reference.size(), static_cast<size_t>(c.frames));

        RecordingSink sink;
        for (size_t i = 0; i < packets.size(); ++i) {
            const std::vector<uint8_t> exact(packets[i]);
            // Follows the encoder's key frame interval: with a gop of 10, pictures 0, 10 and 20
            // are flagged.
            const bool key = i % c.gop == 0;
            ASSERT_EQ(decoder.DecodeFrame(exact.data(), exact.size(), key, sink), 1)
                << "frame " << i;
        }
        ASSERT_EQ(sink.seen.size(), reference.size());
        EXPECT_EQ(buffer.Width(), c.width);
        EXPECT_EQ(buffer.Height(), c.height);
        for (size_t i = 0; i < reference.size(); ++i) {
            ASSERT_EQ(sink.seen[i].width, c.width);
            ASSERT_EQ(sink.seen[i].height, c.height);
            // Has to hold before Psnr is called, which reads both buffers up to the reference's
            // length.
            ASSERT_EQ(sink.seen[i].planes.size(), reference[i].planes.size());
            EXPECT_GE(Psnr(sink.seen[i].planes.data(), reference[i].planes.data(),
                           reference[i].planes.size()),
                      40.0)
                << "frame " << i;
        }
    }
}

TEST(Mpeg4Decode, KeyFrameHeadersSetThePictureSize) {
    CPictureBuffer buffer;
    CXvidDecoder decoder(buffer);
    ASSERT_EQ(decoder.Create(false, 0), 0);
    // The size right after Create, before any stream. It differs from the 352x288 stream below, so
    // the later checks prove that the size came from the key frame.
    ASSERT_EQ(buffer.Width(), 704);
    ASSERT_EQ(buffer.Height(), 576);
    // With a gop of 100 and five pictures, packet 0 is the only key frame and so the only one
    // carrying the headers.
    const auto packets = EncodePackets(Codec::Mpeg4, 352, 288, 5, 100);
    ASSERT_EQ(packets.size(), 5u);
    RecordingSink sink;
    EXPECT_EQ(DecodeAll(decoder, packets, sink), 5);
    EXPECT_EQ(buffer.Width(), 352);
    EXPECT_EQ(buffer.Height(), 288);
    for (const auto& s : sink.seen) {
        EXPECT_EQ(s.width, 352);
        EXPECT_EQ(s.height, 288);
    }
    // The P-frames of that stream, fed again after playing stopped, are still drawn at 352x288.
    buffer.Clear();
    RecordingSink later;
    // Starts at 1 to leave out the key frame: the decoder must still know the size from the first
    // pass. Four of the five packets remain, hence four pictures.
    for (size_t i = 1; i < packets.size(); ++i) {
        decoder.DecodeFrame(packets[i].data(), packets[i].size(), false, later);
    }
    ASSERT_EQ(later.seen.size(), 4u);
    EXPECT_EQ(later.seen[0].width, 352);
}

TEST(Mpeg4Decode, LargerLayersGrowTheBufferAndTooLargeOnesAreNotWritten) {
    struct Case {
        int width, height;
        // Pictures expected from the two packets. The cap is 1920 * 1216 = 2334720 pixels;
        // 2048x1152 has 2359296 and gives none. The accepted sizes after it show that the decoder
        // recovers.
        int pictures;
    } cases[] = {{1280, 720, 2}, {2048, 1152, 0}, {1920, 1216, 2}, {352, 288, 2}};
    CPictureBuffer buffer;
    DecodeSettings cap;
    cap.nMaxWidth = 1920;
    cap.nMaxHeight = 1216;
    // Set before the first stream, so the buffer may grow up to the cap and no further.
    buffer.SetLimits(cap);
    CXvidDecoder decoder(buffer);
    ASSERT_EQ(decoder.Create(false, 0), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto packets = EncodePackets(Codec::Mpeg4, c.width, c.height, 2, 2);
        ASSERT_EQ(packets.size(), 2u);
        RecordingSink sink;
        EXPECT_EQ(DecodeAll(decoder, packets, sink), c.pictures);
        // Over the cap: refused from the layer header, before xvidcore sizes itself by it.
        EXPECT_EQ(decoder.LastFrameRefused(), c.pictures == 0);
        for (const auto& s : sink.seen) EXPECT_EQ(s.width, c.width);
    }
    // The buffer keeps the room it grew for 1920x1216 even after the small last stream, and the
    // refused 2048x1152 stream must not have enlarged it.
    EXPECT_GE(buffer.Capacity(), I420Bytes(1920, 1216));
    EXPECT_LT(buffer.Capacity(), I420Bytes(2048, 1152));
}

TEST(Mpeg4Decode, ShortAndDamagedFrames) {
    CPictureBuffer buffer;
    CXvidDecoder decoder(buffer);
    RecordingSink sink;
    const auto packets = EncodePackets(Codec::Mpeg4, 176, 144, 3, 3);
    // Makes the zero below mean that the decoder refused real packets, not that there were none.
    ASSERT_EQ(packets.size(), 3u);
    // No decoder yet: nothing decoded.
    EXPECT_EQ(DecodeAll(decoder, packets, sink), 0);
    ASSERT_EQ(decoder.Create(false, 0), 0);
    EXPECT_TRUE(decoder.IsReady());
    // A non-key frame shorter than 7 bytes is not decoded; nulls and empty frames are ignored.
    const uint8_t tiny[6] = {0, 0, 1, 0xB6, 0x40, 0x00};
    EXPECT_EQ(decoder.DecodeFrame(tiny, sizeof tiny, false, sink), 0);
    EXPECT_EQ(decoder.DecodeFrame(nullptr, 100, true, sink), 0);
    EXPECT_EQ(decoder.DecodeFrame(tiny, 0, true, sink), 0);
    // Noise with start codes, then the good stream again.
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        // Lengths run from 300 to 1250 bytes, so damaged frames end at many different points.
        std::vector<uint8_t> noise(300 + round * 50);
        for (auto& b : noise) b = static_cast<uint8_t>(rng());
        // The fourth byte alternates by round while the key flag below is set every third round,
        // so both kinds of start code are tried with and without the flag.
        noise[0] = 0, noise[1] = 0, noise[2] = 1, noise[3] = round % 2 ? 0xB6 : 0x20;
        decoder.DecodeFrame(noise.data(), noise.size(), round % 3 == 0, sink);
    }
    // Pictures drawn from noise, if there are any, stay in the other sink, and the count of 3
    // concerns the good stream alone.
    RecordingSink good;
    EXPECT_EQ(DecodeAll(decoder, packets, good), 3);
    for (const auto& s : good.seen) EXPECT_EQ(s.width, 176);
}

TEST(PictureBuffer, GrowsWithinLimitsAndRefusesOthers) {
    CPictureBuffer buffer;
    EXPECT_EQ(buffer.Capacity(), kPictureDefaultBytes);
    // A new buffer is laid out for 704x576 with tightly packed planes: U starts at 405504 and V a
    // quarter of that further on, at 506880.
    EXPECT_EQ(buffer.U() - buffer.Y(), 704 * 576);
    EXPECT_EQ(buffer.V() - buffer.Y(), 704 * 576 * 5 / 4);
    const struct {
        int w, h;
        bool ok;
    } cases[] = {{352, 288, true},   {1920, 1216, true},  {1922, 2, false},   {2, 1218, false},
                 {351, 288, false},  {352, 287, false},   {0, 0, false},      {-2, 4, false},
                 {4096, 2304, true}, {4098, 2304, false}, {8192, 1152, true}, {8194, 16, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(buffer.Fit(c.w, c.h), c.ok) << c.w << "x" << c.h;
        if (c.ok) {
            EXPECT_EQ(buffer.Width(), c.w);
            EXPECT_GE(buffer.Capacity(), I420Bytes(c.w, c.h));
        }
    }
    // The last entry, 8194x16, is refused and must leave the size of the last accepted one in
    // place.
    EXPECT_EQ(buffer.Width(), 8192);
    // Exactly the size for 4096x2304: the 8192x1152 picture after it needs the same number of
    // bytes, so the buffer had no reason to grow again.
    EXPECT_EQ(buffer.Capacity(), I420Bytes(4096, 2304));
    // Writes a non-zero byte first, so that the zero read back can only come from Clear.
    buffer.Y()[0] = 9;
    buffer.Clear();
    EXPECT_EQ(buffer.Y()[0], 0);
}
