// The frame pipeline: the decoder registry's choice from the bitstream, the size cap with its
// memory bound, codec switches, empty records, and the front and back halves together.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "player/BitstreamSniffer.h"
#include "player/CFramePipeline.h"
#include "player/CStreamParser.h"
#include "player/DecoderRegistry.h"
#include "player/FRAME_INFO.h"
#include "player/HeadlessVideoWindow.h"
#include "player/PlayerSettings.h"
#include "player/src/CInputBlockQueue.h"
#include "player/src/CLibavVideoDecoder.h"
#include "player/src/CLivePlayer.h"
#include "player/tests/core_test_streams.h"
#include "testsupport/TestMedia.h"
#include "testsupport/TestStreams.h"

using namespace pipeline_test;

namespace {

// Size and MD5 of every picture (rows without the stride's padding, as ffmpeg's framemd5).
class Md5Sink : public IPictureSink {
public:
    void OnPicture(const DecodedPicture& p) override {
        Bytes planes;
        auto rows = [&planes](const uint8_t* plane, int stride, int w, int h) {
            for (int r = 0; r < h; ++r) {
                const uint8_t* row = plane + static_cast<ptrdiff_t>(r) * stride;
                planes.insert(planes.end(), row, row + w);
            }
        };
        const int cw = (p.nWidth + 1) / 2;
        const int ch = (p.nHeight + 1) / 2;
        rows(p.pY, p.StrideY(), p.nWidth, p.nHeight);
        rows(p.pU, p.StrideUV(), cw, ch);
        rows(p.pV, p.StrideUV(), cw, ch);
        sizes.push_back(std::to_string(p.nWidth) + "x" + std::to_string(p.nHeight));
        md5s.push_back(test_media::Md5Hex(planes.data(), planes.size()));
    }
    std::vector<std::string> sizes;
    std::vector<std::string> md5s;
};

DecodeSettings Settings(int threads, int maxW = 4096, int maxH = 2304) {
    DecodeSettings s;
    s.nThreads = threads;
    s.nMaxWidth = maxW;
    s.nMaxHeight = maxH;
    return s;
}

// Runs a whole stream through a pipeline in network-sized chunks.
PlayerStats RunStream(const Bytes& stream, IPictureSink& sink, const DecodeSettings& settings) {
    CFramePipeline pipeline(sink, settings);
    EXPECT_EQ(pipeline.Prepare(), 0);
    for (size_t off = 0; off < stream.size(); off += 1500) {
        pipeline.Input(stream.data() + off, std::min<size_t>(1500, stream.size() - off));
    }
    pipeline.Finish();
    return pipeline.Stats();
}

std::vector<std::string> FfmpegMd5(const std::vector<Frame>& frames, const char* format) {
    test_media::TempDir dir;
    const std::string file = dir.File("es");
    if (!test_media::WriteFile(file, Elementary(frames))) return {};
    return test_media::FfmpegFrameMd5(file, format);
}

// A copy of bytes that ends where readable memory ends: a read past it faults.
class PageEndCopy {
public:
    explicit PageEndCopy(const Bytes& bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        m_size = (bytes.size() + page - 1) / page * page + page;
        void* p = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        m_base = static_cast<uint8_t*>(p);
        mprotect(m_base + m_size - page, page, PROT_NONE);
        m_data = m_base + m_size - page - bytes.size();
        std::memcpy(m_data, bytes.data(), bytes.size());
    }
    ~PageEndCopy() {
        if (m_base) munmap(m_base, m_size);
    }
    const uint8_t* Data() const { return m_data; }

private:
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace

TEST(DecoderRegistry, KeyFramesChooseTheirDecoderWhateverTheEncodeType) {
    struct Case {
        const char* encoder;
        const char* decoder;
    } cases[] = {{"libx264", "h264"}, {"libx265", "h265"}, {"mpeg4", "mpeg4"}};
    // The private start-code format says 4 for every codec; 0 is ZXAV's unlisted encoding.
    const uint32_t hints[] = {kEncodeNone, kEncodeMpeg4, kEncodeH264, kEncodeH264Private, 99};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        Encoding e;
        e.encoder = c.encoder;
        e.width = 176;
        e.height = 144;
        e.frames = 3;
        e.gop = 3;
        const auto frames = Encode(e);
        ASSERT_EQ(frames.size(), 3u);
        ASSERT_TRUE(frames[0].key);
        for (uint32_t hint : hints) {
            const PageEndCopy key(frames[0].data);
            const DecoderDescriptor* row = ChooseDecoder(key.Data(), frames[0].data.size(), hint);
            ASSERT_NE(row, nullptr) << "hint " << hint;
            EXPECT_STREQ(row->pName, c.decoder) << "hint " << hint;
            // A P-frame's slices point the same way.
            const PageEndCopy p(frames[1].data);
            row = ChooseDecoder(p.Data(), frames[1].data.size(), hint);
            ASSERT_NE(row, nullptr) << "hint " << hint;
            EXPECT_STREQ(row->pName, c.decoder) << "P-frame, hint " << hint;
        }
    }
    // Bytes that show no start code at all: only the encode type can tell, and without one no
    // decoder takes them.
    const Bytes plain(300, 0x5A);
    struct HintCase {
        uint32_t hint;
        const char* decoder;
    } hintCases[] = {{kEncodeMpeg4, "mpeg4"},
                     {kEncodeH264, "h264"},
                     {kEncodeH264Private, "h264"},
                     {kEncodeNone, nullptr},
                     {77, nullptr}};
    for (const HintCase& c : hintCases) {
        const DecoderDescriptor* row = ChooseDecoder(plain.data(), plain.size(), c.hint);
        if (c.decoder == nullptr) {
            EXPECT_EQ(row, nullptr) << c.hint;
        } else {
            ASSERT_NE(row, nullptr) << c.hint;
            EXPECT_STREQ(row->pName, c.decoder) << c.hint;
        }
    }
    EXPECT_EQ(ChooseDecoder(nullptr, 10, kEncodeH264), nullptr);
    ASSERT_NE(FindDecoder("h265"), nullptr);
    EXPECT_EQ(FindDecoder("h265")->codec, VideoCodec::H265);
    EXPECT_EQ(FindDecoder("vp9"), nullptr);
}

TEST(DecoderRegistry, PictureSizeComesFromTheParameterSets) {
    // The decoded (cropped) size: 1080 lines are coded as 1088.
    struct Case {
        const char* encoder;
        int width, height;
    } cases[] = {{"libx264", 1920, 1080},
                 {"libx264", 178, 100},
                 {"libx265", 1000, 562},
                 {"libx265", 1280, 720},
                 {"mpeg4", 352, 288}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoder) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        Encoding e;
        e.encoder = c.encoder;
        e.width = c.width;
        e.height = c.height;
        e.frames = 2;
        e.gop = 2;
        e.flat = true;
        const auto frames = Encode(e);
        ASSERT_FALSE(frames.empty());
        const PageEndCopy key(frames[0].data);
        const size_t n = frames[0].data.size();
        int32_t w = 0, h = 0;
        bool found = false;
        if (std::strcmp(c.encoder, "libx264") == 0) {
            found = ReadH264PictureSize(key.Data(), n, w, h);
            int32_t w2 = 0, h2 = 0;
            EXPECT_FALSE(ReadH265PictureSize(key.Data(), n, w2, h2));
        } else if (std::strcmp(c.encoder, "libx265") == 0) {
            found = ReadH265PictureSize(key.Data(), n, w, h);
        } else {
            found = ReadMpeg4PictureSize(key.Data(), n, w, h);
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        // A P-frame holds no parameter set.
        if (frames.size() > 1 && std::strcmp(c.encoder, "mpeg4") != 0) {
            const PageEndCopy p(frames[1].data);
            int32_t pw = 0, ph = 0;
            EXPECT_FALSE(ReadH264PictureSize(p.Data(), frames[1].data.size(), pw, ph));
            EXPECT_FALSE(ReadH265PictureSize(p.Data(), frames[1].data.size(), pw, ph));
        }
    }
}

TEST(FramePipeline, ACodecSwitchMidStreamLosesNoFrame) {
    if (!test_media::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not found";
    // One start-code stream, encode type 4 throughout: H.264 at 720p (frame threads, whose
    // held-back pictures must come out at the switch), H.265, MPEG-4, then H.264 again.
    struct Segment {
        const char* encoder;
        const char* format;
        int width, height, frames;
    } segments[] = {{"libx264", "h264", 1280, 720, 4},
                    {"libx265", "hevc", 352, 288, 5},
                    {"mpeg4", nullptr, 352, 288, 4},
                    {"libx264", "h264", 352, 288, 3}};
    Bytes stream;
    StartCodeWriter writer;
    std::vector<std::string> expectedSizes;
    std::vector<std::string> expectedMd5;  // empty where ffmpeg's MPEG-4 decoder is no judge
    for (const Segment& s : segments) {
        Encoding e;
        e.encoder = s.encoder;
        e.width = s.width;
        e.height = s.height;
        e.frames = s.frames;
        e.gop = s.frames;
        const auto frames = Encode(e);
        ASSERT_EQ(frames.size(), static_cast<size_t>(s.frames));
        writer.width = s.width;
        writer.height = s.height;
        for (const Frame& f : frames) writer.Video(f, stream);
        std::vector<std::string> md5 =
            s.format ? FfmpegMd5(frames, s.format) : std::vector<std::string>(frames.size());
        ASSERT_EQ(md5.size(), frames.size());
        expectedMd5.insert(expectedMd5.end(), md5.begin(), md5.end());
        for (int i = 0; i < s.frames; ++i) {
            expectedSizes.push_back(std::to_string(s.width) + "x" + std::to_string(s.height));
        }
    }
    for (int threads : {4, 1}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Md5Sink sink;
        const PlayerStats stats = RunStream(stream, sink, Settings(threads));
        EXPECT_EQ(stats.nFramesIn, expectedSizes.size());
        EXPECT_EQ(stats.nFramesDropped, 0u);
        EXPECT_EQ(stats.nPicturesDecoded, expectedSizes.size());
        ASSERT_EQ(sink.sizes, expectedSizes);
        for (size_t i = 0; i < expectedMd5.size(); ++i) {
            if (!expectedMd5[i].empty()) {
                EXPECT_EQ(sink.md5s[i], expectedMd5[i]) << "picture " << i;
            }
        }
    }
}

TEST(FramePipeline, EmptyRecordsKeepTheVideoGoing) {
    // After every video frame: an empty information record, an empty text record and an empty
    // audio record (ZXAV), or an empty audio frame (start-code stream). Each is well formed;
    // none may stop the P-frames.
    Encoding e;
    e.width = 176;
    e.height = 144;
    e.frames = 12;
    e.gop = 6;
    const auto frames = Encode(e);
    ASSERT_EQ(frames.size(), 12u);
    Bytes zxav;
    ZxavWriter z;
    z.width = 176;
    z.height = 144;
    Bytes startCode;
    StartCodeWriter sc;
    sc.width = 176;
    sc.height = 144;
    for (const Frame& f : frames) {
        z.Video(f, zxav);
        z.Data(5, {}, zxav);
        z.Data(6, {}, zxav);
        z.Audio({}, zxav);
        sc.Video(f, startCode);
        sc.Audio({}, startCode);
    }
    for (const Bytes* stream : {&zxav, &startCode}) {
        SCOPED_TRACE(stream == &zxav ? "ZXAV" : "start-code stream");
        Md5Sink sink;
        const PlayerStats stats = RunStream(*stream, sink, Settings(1));
        EXPECT_EQ(stats.nFramesIn, 12u);
        EXPECT_EQ(stats.nFramesDropped, 0u);
        EXPECT_EQ(sink.sizes.size(), 12u);
    }
}

TEST(FramePipeline, UnlistedZxavEncodingsAreSniffedAndWhatNoDecoderTakesIsSteppedOver) {
    Encoding e;
    e.encoder = "libx265";
    e.width = 176;
    e.height = 144;
    e.frames = 4;
    e.gop = 4;
    const auto hevc = Encode(e);
    e.encoder = "libx264";
    const auto avc = Encode(e);
    ASSERT_EQ(hevc.size(), 4u);
    ASSERT_EQ(avc.size(), 4u);
    Bytes stream;
    ZxavWriter z;
    z.width = 176;
    z.height = 144;
    z.encoding = 12;  // not in the table
    for (const Frame& f : hevc) z.Video(f, stream);
    // A GOP of bytes no decoder takes (no start code anywhere), then H.264 labelled 12 too.
    const Bytes opaque(2000, 0x42);
    z.Video(opaque.data(), opaque.size(), true, stream);
    z.Video(opaque.data(), opaque.size(), false, stream);
    for (const Frame& f : avc) z.Video(f, stream);
    Md5Sink sink;
    const PlayerStats stats = RunStream(stream, sink, Settings(1));
    EXPECT_EQ(stats.nFramesIn, 10u);
    EXPECT_EQ(stats.nFramesDropped, 2u);
    EXPECT_EQ(stats.nPicturesDecoded, 8u);
    EXPECT_EQ(sink.sizes, std::vector<std::string>(8, "176x144"));
}

TEST(FramePipeline, OversizedBitstreamsAreRefusedWithinTheirMemoryBound) {
    // 8192x4320 behind a header announcing 352x288: refused from its parameter set, so the
    // decoder never allocates its 53 MB pictures. The bound covers the parser's holding buffer
    // and the decoders' contexts.
    constexpr size_t kBound = 16u * 1024 * 1024;
    struct Case {
        const char* encoder;
        int width, height;
        bool control;  // also decode it under a cap that takes it, to show what it would cost
    } cases[] = {{"libx264", 8192, 4320, true},
                 {"libx265", 8192, 4320, false},
                 {"mpeg4", 5120, 2880, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        Encoding e;
        e.encoder = c.encoder;
        e.width = c.width;
        e.height = c.height;
        e.frames = 2;
        e.gop = 2;
        e.flat = true;
        const auto frames = Encode(e);
        ASSERT_EQ(frames.size(), 2u);
        StartCodeWriter w;  // announces 352x288
        Bytes stream;
        for (const Frame& f : frames) w.Video(f, stream);

        Md5Sink sink;
        CFramePipeline pipeline(sink, Settings(1));
        ASSERT_EQ(pipeline.Prepare(), 0);
        const size_t before = HeapInUse();
        pipeline.Input(stream.data(), stream.size());
        pipeline.Finish();
        const size_t after = HeapInUse();
        const size_t grew = after > before ? after - before : 0;
        RecordProperty(std::string(c.encoder) + "_refused_heap_bytes", std::to_string(grew));
        EXPECT_LT(grew, kBound);
        EXPECT_TRUE(sink.sizes.empty());
        EXPECT_EQ(pipeline.Stats().nFramesIn, 2u);
        EXPECT_EQ(pipeline.Stats().nFramesDropped, 2u);

        if (c.control) {
            Md5Sink taken;
            CFramePipeline open(taken, Settings(1, 8192, 4320));
            ASSERT_EQ(open.Prepare(), 0);
            const size_t base = HeapInUse();
            open.Input(stream.data(), stream.size());
            const size_t held = HeapInUse() - base;
            RecordProperty(std::string(c.encoder) + "_taken_heap_bytes", std::to_string(held));
            open.Finish();
            EXPECT_EQ(taken.sizes.size(), 2u);
            EXPECT_GT(held, size_t{8192} * 4320 * 3 / 2);  // the measure sees a picture
        }
    }
}

TEST(DecodeSettings, SettingsAreParsedStrictly) {
    struct Case {
        const char* text;
        bool ok;
        int32_t w, h;
    } caps[] = {{"700x500", true, 700, 500},    {"4096X2304", true, 4096, 2304},
                {"16x16", true, 16, 16},        {"8192x8192", true, 8192, 8192},
                {"15x500", false, 0, 0},        {"700x8193", false, 0, 0},
                {"700x", false, 0, 0},          {"x500", false, 0, 0},
                {"700x500x2", false, 0, 0},     {"-700x500", false, 0, 0},
                {"700 x 500", false, 0, 0},     {"", false, 0, 0},
                {"99999999999x5", false, 0, 0}, {"1920*1080", false, 0, 0}};
    for (const Case& c : caps) {
        int32_t w = -1, h = -1;
        EXPECT_EQ(DecodeSettings::ParsePictureCap(c.text, w, h), c.ok) << c.text;
        EXPECT_EQ(w, c.ok ? c.w : -1) << c.text;
        EXPECT_EQ(h, c.ok ? c.h : -1) << c.text;
    }
    int32_t threads = -1;
    EXPECT_TRUE(DecodeSettings::ParseThreads("1", threads));
    EXPECT_EQ(threads, 1);
    EXPECT_TRUE(DecodeSettings::ParseThreads("16", threads));
    EXPECT_EQ(threads, 16);
    EXPECT_TRUE(DecodeSettings::ParseThreads("0", threads));  // automatic: 1 to 4
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, 4);
    for (const char* bad : {"17", "-1", "two", "", "4 "}) {
        threads = -1;
        EXPECT_FALSE(DecodeSettings::ParseThreads(bad, threads)) << bad;
        EXPECT_EQ(threads, -1) << bad;
    }
    // The cap counts pixels: what a picture costs, whatever its shape.
    DecodeSettings s;
    s.nMaxWidth = 700;
    s.nMaxHeight = 500;
    EXPECT_TRUE(s.Accepts(720, 480));
    EXPECT_FALSE(s.Accepts(704, 576));
    EXPECT_TRUE(s.Accepts(500, 700));
    EXPECT_FALSE(s.Accepts(15, 16));
    EXPECT_FALSE(DecodeSettings{}.Accepts(8192, 4320));
    EXPECT_TRUE(DecodeSettings{}.Accepts(3840, 2160));
    EXPECT_TRUE(DecodeSettings{}.Accepts(4096, 2304));
}

TEST(FramePipeline, AnEightMegabyteFramePassesThePlayersInputQueue) {
    // The player's limits: an 8 MB frame arriving at once is taken whole; beyond the stated
    // bound (kInputMaxBlocks blocks) input is refused.
    CInputBlockQueue queue(CLivePlayer::kInputKeepBlocks, CLivePlayer::kInputMaxBlocks);
    const Bytes frame(CStreamParser::kMaxFrameBytes + 24, 0x33);
    EXPECT_TRUE(queue.Append(frame.data(), frame.size()));
    EXPECT_EQ(queue.DataSize(), frame.size());
    const Bytes rest(CLivePlayer::kInputMaxBlocks * CInputBlockQueue::kBlockSize, 0x44);
    EXPECT_FALSE(queue.Append(rest.data(), rest.size()));
    EXPECT_LE(queue.QueuedBlocks(), CLivePlayer::kInputMaxBlocks);
}

TEST(FramePipeline, FrameThreadsFollowThePictureSizeAndGiveEveryPicture) {
    // 720p gets the frame threads, 352x288 none; each switch hands over what the old set-up
    // held back, so every picture comes out, in order.
    CLibavVideoDecoder decoder(VideoCodec::H264, Settings(4));
    ASSERT_TRUE(decoder.Create());
    EXPECT_EQ(decoder.ThreadCount(), 1);
    Md5Sink sink;
    std::vector<std::string> sizes;
    struct Part {
        int width, height, threads;
    } parts[] = {{1280, 720, 4}, {352, 288, 1}, {1280, 720, 4}};
    for (const Part& p : parts) {
        Encoding e;
        e.width = p.width;
        e.height = p.height;
        e.frames = 5;
        e.gop = 5;
        const auto frames = Encode(e);
        ASSERT_EQ(frames.size(), 5u);
        for (const Frame& f : frames) {
            decoder.DecodeFrame(f.data.data(), static_cast<uint32_t>(f.data.size()), f.key, sink);
            EXPECT_EQ(decoder.ThreadCount(), p.threads);
            sizes.push_back(std::to_string(p.width) + "x" + std::to_string(p.height));
        }
    }
    decoder.Flush(sink);
    EXPECT_EQ(sink.sizes, sizes);
    // After a flush the decoder takes a new stream from its key frame.
    Encoding e;
    const auto again = Encode(e);
    for (const Frame& f : again) {
        decoder.DecodeFrame(f.data.data(), static_cast<uint32_t>(f.data.size()), f.key, sink);
    }
    decoder.Flush(sink);
    EXPECT_EQ(sink.sizes.size(), sizes.size() + again.size());
}

// 4K H.265 at a high rate: I-frames of several hundred kilobytes, three groups of pictures of
// two frames each.
std::vector<Frame> Large4kFrames() {
    Encoding e;
    e.encoder = "libx265";
    e.width = 3840;
    e.height = 2160;
    e.frames = 6;
    e.gop = 2;
    e.bitRate = 24000000;
    e.noise = true;
    return Encode(e);
}

void ExpectLargeKeyFrames(const std::vector<Frame>& frames) {
    ASSERT_EQ(frames.size(), 6u);
    for (const Frame& f : frames) {
        if (f.key) {
            EXPECT_GT(f.data.size(), 600000u);
        }
    }
}

// The frames as a start-code stream in which the second key frame, padded with zero bytes (which
// the byte stream format allows after a unit), is as large as the parser's holding buffer (its
// first size, doubled until the first key frame fitted) and ends ten bytes before the end of a
// 4096-byte block, the frame before it padded to put it there: the next frame's start code then
// arrives while the key frame still fills the buffer.
Bytes FillingFrameStream(std::vector<Frame> frames) {
    size_t whole = CStreamParser::kHoldingInitial;
    while (whole < 16 + frames[0].data.size()) whole *= 2;
    const size_t block = CInputBlockQueue::kBlockSize;
    frames[2].data.resize(whole - 16, 0);
    const size_t before = 16 + frames[0].data.size() + 8 + frames[1].data.size();
    const size_t want = (block - (whole + 10) % block) % block;
    frames[1].data.resize(frames[1].data.size() + (want + block - before % block) % block, 0);
    return StartCodeStream(frames, 2040, 2040);
}

TEST(FramePipeline, EveryGroupOfPicturesOfLarge4kFramesIsDecoded) {
    if (!test_media::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not found";
    // The headers announce the clamped 2040x2040 the writers put there (or the real size's
    // wrapped bytes); the pictures are the bitstream's own size, and every one comes out.
    const auto frames = Large4kFrames();
    ExpectLargeKeyFrames(frames);
    const auto expected = FfmpegMd5(frames, "hevc");
    ASSERT_EQ(expected.size(), frames.size());
    struct Case {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"start-code, 2040x2040 hint", StartCodeStream(frames, 2040, 2040)},
        {"start-code, wrapped hint", StartCodeStream(frames, 3840, 2160)},
        {"ZXAV, 2040x2040 hint", ZxavStream(frames, 2040, 2040, 12)},
        {"ZXAV labelled H.264, 1920x1080 hint", ZxavStream(frames, 1920, 1080, 2)},
        {"start-code, an I-frame filling the holding buffer", FillingFrameStream(frames)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Md5Sink sink;
        const PlayerStats stats = RunStream(c.stream, sink, Settings(4));
        EXPECT_EQ(stats.nFramesIn, frames.size());
        EXPECT_EQ(stats.nFramesDropped, 0u);
        EXPECT_EQ(stats.nPicturesDecoded, frames.size());
        ASSERT_EQ(sink.md5s.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(sink.sizes[i], "3840x2160") << "picture " << i;
            EXPECT_EQ(sink.md5s[i], expected[i]) << "picture " << i;
        }
    }
}

TEST(FramePipeline, ThePlayerQueuesAndDecodesEveryGroupOfPicturesOfLarge4kFrames) {
    // The same frames through the whole player: input queue, parse thread, display queue,
    // decode thread. One decoding thread, so that no picture is held back at the stream's end.
    const auto frames = Large4kFrames();
    ExpectLargeKeyFrames(frames);
    const struct {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"start-code, 2040x2040 hint", StartCodeStream(frames, 2040, 2040)},
        {"ZXAV, 2040x2040 hint", ZxavStream(frames, 2040, 2040, 12)},
        {"start-code, an I-frame filling the holding buffer", FillingFrameStream(frames)},
    };
    const player::PlayerSettings saved = player::PlayerSettingsInUse();
    player::PlayerSettings oneThread = saved;
    oneThread.decodeThreads = "1";
    player::UsePlayerSettings(oneThread);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessVideoWindow window{640, 360};
        CLivePlayer player;
        ASSERT_EQ(player.Init(), 0);
        player.SetLatencyMode(LatencyMode::Low);
        ASSERT_EQ(player.Open(&window, 0), 0);
        for (size_t off = 0; off < c.stream.size();) {
            const size_t n = std::min<size_t>(1400, c.stream.size() - off);
            if (player.InputData(c.stream.data() + off, static_cast<uint32_t>(n)) == 0) {
                off += n;
            } else {
                // The input queue is full: wait until the parse thread has taken some of it.
                const size_t queued = player.InputQueuedBytes();
                ASSERT_TRUE(coretest::WaitFor([&] { return player.InputQueuedBytes() < queued; }));
            }
        }
        const bool all = coretest::WaitFor(
            [&] { return player.Stats().nPicturesDecoded >= frames.size(); }, 20000);
        const PlayerStats stats = player.Stats();
        EXPECT_TRUE(all);
        EXPECT_EQ(stats.nFramesIn, frames.size());
        EXPECT_EQ(stats.nFramesDropped, 0u);
        EXPECT_EQ(stats.nPicturesDecoded, frames.size());
        player.Close();
        player.Cleanup();
    }
    player::UsePlayerSettings(saved);
}
