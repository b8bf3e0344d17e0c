// The player's drawing (1:1 and scaled, each vector loop) beside libswscale, on camera-like
// pictures from libx264 and on noise; its H.264 decode-and-draw path beside libavcodec.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <exception>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "player/CColourTables.h"
#include "player/src/CH264Decoder.h"
#include "player/LibavOwners.h"
#include "player/src/CPictureBuffer.h"
#include "player/CVideoRenderer.h"
#include "player/YuvToBgr.h"
#include "testsupport/TestMedia.h"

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

// --- drawing into a window: 1:1 and scaled, each vector path, beside libswscale ------------

// A window of a fixed target size in the Qt widget's format that shows the image nowhere, so
// only the renderer's own work counts.
class TargetWindow : public VideoWindow {
public:
    TargetWindow(int w, int h) : m_w(w), m_h(h) {}
    void GetClientSize(int32_t& w, int32_t& h) const override {
        w = m_w;
        h = m_h;
    }
    PresentFormat Format() const override { return PresentFormat::Bgrx32TopDown; }
    bool Present(const uint8_t* pPixels, int32_t, int32_t) override {
        benchmark::DoNotOptimize(pPixels);
        return true;
    }

private:
    int m_w, m_h;
};

constexpr int kDrawFrames = 8;

// A handful of decoded pictures of a size: camera-like (a moving test picture through libx264
// and back through libavcodec) or sensor noise (every pixel random, which no encoder would
// leave). Empty without the encoder.
const std::vector<test_media::Picture>& DrawPictures(int w, int h, bool noise) {
    static std::map<std::tuple<int, int, bool>, std::vector<test_media::Picture>> cache;
    auto& pictures = cache[{w, h, noise}];
    if (!pictures.empty()) return pictures;
    if (noise) {
        std::mt19937 rng(7);
        for (int i = 0; i < kDrawFrames; ++i) {
            pictures.push_back(
                test_media::MakePicture(w, h, i, [&](int, const test_media::PlaneRefs& f) {
                    for (int r = 0; r < f.height; ++r)
                        for (int c = 0; c < f.width; ++c) f.y[r * f.yStride + c] = uint8_t(rng());
                    for (int r = 0; r < f.height / 2; ++r)
                        for (int c = 0; c < f.width / 2; ++c) {
                            f.u[r * f.cStride + c] = uint8_t(rng());
                            f.v[r * f.cStride + c] = uint8_t(rng());
                        }
                }));
        }
        return pictures;
    }
    test_media::EncoderSettings settings;
    settings.codec = test_media::Codec::H264;
    settings.width = w;
    settings.height = h;
    settings.gop = 25;
    settings.bitRate = w >= 1280 ? 4000000 : 1500000;
    settings.threads = 0;
    try {
        std::vector<test_media::Bytes> packets;
        for (auto& f : test_media::EncodeFrames(settings, kDrawFrames, [](int i, const auto&d) {
                 test_media::DrawSquarePicture(i, d, false);
             })) {
            packets.push_back(std::move(f.data));
        }
        pictures = test_media::DecodeReference(test_media::Codec::H264, packets);
    } catch (const std::exception&) {
        pictures.clear();
    }
    return pictures;
}

struct DrawCase {
    const char* name;
    int w, h, tw, th;
};
const DrawCase kDrawCases[] = {
    {"720x480_to_1to1", 720, 480, 720, 480},
    {"720x480_to_1280x730", 720, 480, 1280, 730},
    {"1920x1080_to_1280x720", 1920, 1080, 1280, 720},
};

DecodedPicture AsDecoded(const test_media::Picture& p) {
    DecodedPicture d;
    d.pY = p.Y();
    d.pU = p.U();
    d.pV = p.V();
    d.nWidth = p.width;
    d.nHeight = p.height;
    return d;
}

// The renderer draws one picture per iteration into the target, with the loop asked for.
void RunDraw(benchmark::State& state, DrawCase c, bool noise, SimdLevel level) {
    if (SupportedSimdLevel(level) != level) {
        state.SkipWithError("this processor lacks the vector path");
        return;
    }
    const auto& pictures = DrawPictures(c.w, c.h, noise);
    if (pictures.empty()) {
        state.SkipWithError("no H.264 encoder");
        return;
    }
    TargetWindow window(c.tw, c.th);
    CVideoRenderer renderer;
    renderer.SetTurnSetting(TurnSetting::Never);
    renderer.SetSimdLevel(level);
    renderer.Init(&window, 320, 240);
    size_t i = 0;
    for (auto _ : state) {
        renderer.Draw(AsDecoded(pictures[i]), false);
        benchmark::ClobberMemory();
        i = (i + 1) % pictures.size();
    }
    SetPictureCounters(state);
}

// libswscale doing the same: yuv420p to BGRA at the picture's rectangle of the target
// (bilinear), into the same target buffer.
void RunSwscaleDraw(benchmark::State& state, DrawCase c, bool noise) {
    const auto& pictures = DrawPictures(c.w, c.h, noise);
    if (pictures.empty()) {
        state.SkipWithError("no H.264 encoder");
        return;
    }
    const TargetRect r = FitPicture(c.w, c.h, c.tw, c.th);
    std::unique_ptr<SwsContext, SwsFree> sws(
        sws_getContext(c.w, c.h, AV_PIX_FMT_YUV420P, r.nWidth, r.nHeight, AV_PIX_FMT_BGRA,
                       SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws) {
        state.SkipWithError("no swscale context");
        return;
    }
    std::vector<uint8_t> target(static_cast<size_t>(c.tw) * c.th * 4);
    uint8_t* dst[4] = {target.data() + (static_cast<size_t>(r.y) * c.tw + r.x) * 4, nullptr,
                       nullptr, nullptr};
    const int dstStride[4] = {c.tw * 4, 0, 0, 0};
    size_t i = 0;
    for (auto _ : state) {
        const test_media::Picture& p = pictures[i];
        const uint8_t* src[4] = {p.Y(), p.U(), p.V(), nullptr};
        const int srcStride[4] = {c.w, c.w / 2, c.w / 2, 0};
        sws_scale(sws.get(), src, srcStride, 0, c.h, dst, dstStride);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        i = (i + 1) % pictures.size();
    }
    SetPictureCounters(state);
}

// Side by side per case and content: the renderer with each loop, then libswscale.
const bool kDrawRegistered = [] {
    const struct {
        const char* name;
        SimdLevel level;
    } levels[] = {
        {"tables", SimdLevel::None}, {"sse2", SimdLevel::Sse2}, {"avx2", SimdLevel::Avx2}};
    for (const bool noise : {false, true}) {
        const std::string content = noise ? "noise" : "camera";
        for (const DrawCase& c : kDrawCases) {
            for (const auto& l : levels) {
                benchmark::RegisterBenchmark(
                    ("BM_Draw/" + content + "/" + c.name + "/player_" + l.name).c_str(),
                    [c, noise, level = l.level](benchmark::State& s) {
                        RunDraw(s, c, noise, level);
                    });
            }
            benchmark::RegisterBenchmark(
                ("BM_Draw/" + content + "/" + c.name + "/swscale_bilinear").c_str(),
                [c, noise](benchmark::State& s) { RunSwscaleDraw(s, c, noise); });
        }
    }
    return true;
}();

// A window that takes the picture and shows it nowhere (the decode benches below).
class NullWindow : public VideoWindow {
public:
    void GetClientSize(int32_t& w, int32_t& h) const override {
        w = kWidth;
        h = kHeight;
    }
    bool Present(const uint8_t* pBgr, int32_t, int32_t) override {
        benchmark::DoNotOptimize(pBgr);
        return true;
    }
};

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
        void OnPicture(const DecodedPicture& p) override { renderer->Draw(p, false); }
    } sink;
    sink.renderer = &renderer;
    RunPlayerDecode(state, sink);
}
BENCHMARK(BM_H264_PlayerDecodeAndConvert);

}  // namespace

BENCHMARK_MAIN();
