// The player's colour conversion and decode path against libswscale and libavcodec, on 704x576.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <exception>
#include <memory>
#include <random>
#include <vector>

#include "player/ColourTables.h"
#include "player/H264Decoder.h"
#include "player/LibavOwners.h"
#include "player/PictureBuffer.h"
#include "player/VideoRenderer.h"
#include "player/YuvToBgr.h"
#include "player/tests/TestMedia.h"

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kStreamFrames = 100;

struct SwsFree {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};

// A camera-like picture: smooth gradients, moving blocks and sensor noise.
void FillPicture(int index, const test_media::PlaneRefs& f, std::mt19937& rng) {
    for (int r = 0; r < f.height; ++r) {
        uint8_t* y = f.y + r * f.yStride;
        for (int c = 0; c < f.width; ++c) {
            int val = 30 + (c + r + index * 4) % 180 + static_cast<int>(rng() % 8);
            if (((c + index * 6) / 96 + r / 72) % 3 == 0) val = 200 - r / 8;
            y[c] = static_cast<uint8_t>(val);
        }
    }
    for (int k = 1; k < 3; ++k) {
        for (int r = 0; r < f.height / 2; ++r) {
            uint8_t* p = (k == 1 ? f.u : f.v) + r * f.cStride;
            for (int c = 0; c < f.width / 2; ++c) {
                p[c] = static_cast<uint8_t>(k == 1 ? 80 + (c + index) % 96 : 170 - r % 80);
            }
        }
    }
}

test_media::PictureSource CameraPictures(unsigned seed) {
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng](int index, const test_media::PlaneRefs& dst) { FillPicture(index, dst, *rng); };
}

const test_media::Picture& TestPicture() {
    static const test_media::Picture picture =
        test_media::MakePicture(kWidth, kHeight, 0, CameraPictures(1));
    return picture;
}

// 100 frames of 704x576 H.264 from libx264 (key frame every 25, no B-frames), one access
// unit per entry; empty without the encoder.
const std::vector<std::vector<uint8_t>>& TestStream() {
    static const std::vector<std::vector<uint8_t>> stream = [] {
        test_media::EncoderSettings settings;
        settings.codec = test_media::Codec::H264;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.gop = 25;
        settings.bitRate = 3000000;
        settings.preset = "veryfast";
        settings.threads = 0;
        std::vector<std::vector<uint8_t>> packets;
        try {
            for (auto& f : test_media::EncodeFrames(settings, kStreamFrames, CameraPictures(2))) {
                packets.push_back(std::move(f.data));
            }
        } catch (const std::exception&) {
            packets.clear();
        }
        return packets;
    }();
    return stream;
}

// The time column is the time per picture; pictures/s beside it.
void SetPictureCounters(benchmark::State& state) { state.SetItemsProcessed(state.iterations()); }

void SetFrameCounters(benchmark::State& state) {
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// --- colour conversion of one 704x576 picture ---------------------------------------------

using ConvertFunction = decltype(&ConvertI420ToBgr);

void RunPlayerConvert(benchmark::State& state, ConvertFunction convert) {
    const test_media::Picture& p = TestPicture();
    CColourTables tables;
    tables.Build();
    std::vector<uint8_t> bgr(static_cast<size_t>(kWidth) * kHeight * 3);
    for (auto _ : state) {
        convert(tables, p.Y(), p.U(), p.V(), kWidth, kHeight, bgr.data());
        benchmark::DoNotOptimize(bgr.data());
        benchmark::ClobberMemory();
    }
    SetPictureCounters(state);
}

void BM_Convert_Player(benchmark::State& state) { RunPlayerConvert(state, ConvertI420ToBgr); }
BENCHMARK(BM_Convert_Player);

void BM_Convert_PlayerTablesOnly(benchmark::State& state) {
    RunPlayerConvert(state, ConvertI420ToBgrTables);
}
BENCHMARK(BM_Convert_PlayerTablesOnly);

// libswscale's yuv420p -> bgr24 at the same size, written bottom-up like the player's bitmap.
void BM_Convert_Swscale(benchmark::State& state) {
    const test_media::Picture& p = TestPicture();
    std::unique_ptr<SwsContext, SwsFree> sws(
        sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_BGR24,
                       SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws) {
        state.SkipWithError("no swscale context");
        return;
    }
    std::vector<uint8_t> bgr(static_cast<size_t>(kWidth) * kHeight * 3);
    const uint8_t* src[4] = {p.Y(), p.U(), p.V(), nullptr};
    const int srcStride[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
    uint8_t* dst[4] = {bgr.data() + static_cast<size_t>(kHeight - 1) * kWidth * 3, nullptr, nullptr,
                       nullptr};
    const int dstStride[4] = {-kWidth * 3, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(sws.get(), src, srcStride, 0, kHeight, dst, dstStride);
        benchmark::DoNotOptimize(bgr.data());
        benchmark::ClobberMemory();
    }
    SetPictureCounters(state);
}
BENCHMARK(BM_Convert_Swscale);

// A window that takes the picture and shows it nowhere, so only the player's own work counts.
class NullWindow : public VideoWindow {
public:
    void GetClientSize(int32_t& w, int32_t& h) const override {
        w = 480;
        h = 320;
    }
    bool Present(const uint8_t* pBgr, int32_t, int32_t) override {
        benchmark::DoNotOptimize(pBgr);
        return true;
    }
};

// The whole draw of one picture, upright and turned a quarter turn (full screen).
void BM_Draw_Player(benchmark::State& state) {
    const test_media::Picture& p = TestPicture();
    NullWindow window;
    CVideoRenderer renderer;
    renderer.Init(&window, 320, 240);
    const bool turned = state.range(0) != 0;
    for (auto _ : state) {
        DecodedPicture pic;
        pic.pY = p.Y();
        pic.pU = p.U();
        pic.pV = p.V();
        pic.nWidth = kWidth;
        pic.nHeight = kHeight;
        renderer.Draw(pic, turned);
        benchmark::ClobberMemory();
    }
    SetPictureCounters(state);
}
BENCHMARK(BM_Draw_Player)->ArgName("turned")->Arg(0)->Arg(1);

// --- decode (and convert) a 704x576 H.264 stream, one frame per iteration -------------------

AvCodecContextPtr OpenLibavcodecH264() {
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AvCodecContextPtr ctx(avcodec_alloc_context3(dec));
    ctx->thread_count = 1;  // as the player's adapter decodes
    ctx->thread_type = 0;
    if (avcodec_open2(ctx.get(), dec, nullptr) < 0) ctx.reset();
    return ctx;
}

// One packet of the stream per iteration into libavcodec; onFrame sees every decoded frame.
template <typename OnFrame>
void RunLibavcodecDecode(benchmark::State& state, AVCodecContext* ctx, OnFrame onFrame) {
    const auto& stream = TestStream();
    AvFramePtr f(av_frame_alloc());
    AvPacketPtr pkt(av_packet_alloc());
    size_t i = 0;
    for (auto _ : state) {
        pkt->data = const_cast<uint8_t*>(stream[i].data());
        pkt->size = static_cast<int>(stream[i].size());
        avcodec_send_packet(ctx, pkt.get());
        while (avcodec_receive_frame(ctx, f.get()) == 0) {
            onFrame(f.get());
            av_frame_unref(f.get());
        }
        i = (i + 1) % stream.size();
    }
    SetFrameCounters(state);
}

void BM_H264_LibavcodecDecodeOnly(benchmark::State& state) {
    auto ctx = OpenLibavcodecH264();
    if (TestStream().empty() || !ctx) {
        state.SkipWithError("no H.264 encoder or decoder");
        return;
    }
    RunLibavcodecDecode(state, ctx.get(), [](AVFrame* f) { benchmark::DoNotOptimize(f->data[0]); });
}
BENCHMARK(BM_H264_LibavcodecDecodeOnly);

void BM_H264_LibavcodecDecodeSwscaleBgr24(benchmark::State& state) {
    auto ctx = OpenLibavcodecH264();
    std::unique_ptr<SwsContext, SwsFree> sws(
        sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_BGR24,
                       SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (TestStream().empty() || !ctx || !sws) {
        state.SkipWithError("no H.264 encoder, decoder or swscale");
        return;
    }
    std::vector<uint8_t> bgr(static_cast<size_t>(kWidth) * kHeight * 3);
    uint8_t* dst[4] = {bgr.data() + static_cast<size_t>(kHeight - 1) * kWidth * 3, nullptr, nullptr,
                       nullptr};
    const int dstStride[4] = {-kWidth * 3, 0, 0, 0};
    RunLibavcodecDecode(state, ctx.get(), [&](AVFrame* f) {
        sws_scale(sws.get(), f->data, f->linesize, 0, kHeight, dst, dstStride);
        benchmark::DoNotOptimize(bgr.data());
    });
}
BENCHMARK(BM_H264_LibavcodecDecodeSwscaleBgr24);

// One frame of the stream per iteration into the player's H.264 decoder, pictures to sink.
void RunPlayerDecode(benchmark::State& state, IPictureSink& sink) {
    const auto& stream = TestStream();
    CPictureBuffer buffer;
    CH264Decoder decoder(buffer);
    if (stream.empty() || !decoder.Create()) {
        state.SkipWithError("no H.264 encoder or decoder");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        decoder.DecodeFrame(stream[i].data(), static_cast<uint32_t>(stream[i].size()), i % 25 == 0,
                            sink);
        i = (i + 1) % stream.size();
    }
    SetFrameCounters(state);
}

// The adapter alone: libavcodec's decode plus the copy into tightly packed planes.
void BM_H264_PlayerDecodeOnly(benchmark::State& state) {
    struct Keep : IPictureSink {
        void OnPicture(const DecodedPicture& p) override { benchmark::DoNotOptimize(p.pY); }
    } sink;
    RunPlayerDecode(state, sink);
}
BENCHMARK(BM_H264_PlayerDecodeOnly);

// The player's path: H264_Dec_* adapter, then CVideoRenderer to bottom-up BGR.
void BM_H264_PlayerDecodeAndConvert(benchmark::State& state) {
    NullWindow window;
    CVideoRenderer renderer;
    renderer.Init(&window, 320, 240);
    struct Draw : IPictureSink {
        CVideoRenderer* renderer;
        void OnPicture(const DecodedPicture& p) override {
            renderer->Draw(p, false);
        }
    } sink;
    sink.renderer = &renderer;
    RunPlayerDecode(state, sink);
}
BENCHMARK(BM_H264_PlayerDecodeAndConvert);

}  // namespace

BENCHMARK_MAIN();
