// The whole frame pipeline against libavcodec's decode alone, on the same frames in the same
// run: 1920x1080 H.264 at 4 Mbit/s through parse (private start-code stream, 4096-byte blocks),
// the decoder the registry chooses, and the renderer's scaled conversion into a 1280x720 window;
// and 3840x2160 H.265 at 8 Mbit/s on 4 decoding threads. Both sides use the same frame threads
// and count the CPU time of every thread of the process. "core_pct_at_25fps" is the share of
// one core the stream costs at 25 frames/s; "fps" is the rate it decodes at (real time), which
// must be at least 25 to keep up. The same 1080p scene is also encoded as a camera sends it
// (high profile, CABAC, 6 Mbit/s). BM_Ratio reports pipeline / decode alone.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <map>
#include <memory>
#include <string>

#include "bench/BenchStreams.h"
#include "player/CFramePipeline.h"
#include "player/CVideoRenderer.h"
#include "player/HeadlessVideoWindow.h"
#include "player/LibavOwners.h"
#include "player/src/CPictureQueue.h"

namespace {

const benchstreams::EncodedStream& Stream1080() {
    static const auto s = benchstreams::Encode("libx264", 1920, 1080, 25, 100, 4000000, 50);
    return s;
}

// As a camera sends it: high profile with CABAC at 6 Mbit/s, a key frame every 2 s.
const benchstreams::EncodedStream& Stream1080Camera() {
    static const auto s =
        benchstreams::Encode("libx264", 1920, 1080, 25, 100, 6000000, 50, "veryfast");
    return s;
}

const benchstreams::EncodedStream& Stream2160() {
    static const auto s = benchstreams::Encode("libx265", 3840, 2160, 25, 50, 8000000, 25);
    return s;
}

// CPU seconds per frame of each case, for the ratio.
std::map<std::string, double>& CpuPerFrame() {
    static std::map<std::string, double> m;
    return m;
}

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

void Report(benchmark::State& state, const std::string& name, size_t frames, double cpuSeconds) {
    const double perFrame = frames ? cpuSeconds / frames : 0;
    CpuPerFrame()[name] = perFrame;
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_frame"] = perFrame * 1000;
    state.counters["core_pct_at_25fps"] = perFrame * 25 * 100;
}

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void DecodeAlone(benchmark::State& state, const benchstreams::EncodedStream& s, AVCodecID id,
                 int threads, const std::string& name) {
    if (s.frames.empty()) {
        state.SkipWithError("encoder missing");
        return;
    }
    const AVCodec* dec = avcodec_find_decoder(id);
    size_t frames = 0;
    double cpu = 0;
    for (auto _ : state) {
        std::unique_ptr<AVCodecContext, CodecFree> c(avcodec_alloc_context3(dec));
        c->thread_count = threads;
        c->thread_type = threads > 1 ? FF_THREAD_FRAME : 0;
        avcodec_open2(c.get(), dec, nullptr);
        AVFrame* f = av_frame_alloc();
        AVPacket* pkt = av_packet_alloc();
        const double t0 = ProcessCpuSeconds();
        const auto drain = [&] {
            while (avcodec_receive_frame(c.get(), f) == 0) {
                benchmark::DoNotOptimize(f->data[0]);
                ++frames;
                av_frame_unref(f);
            }
        };
        for (const auto& frame : s.frames) {
            pkt->data = const_cast<uint8_t*>(frame.data());
            pkt->size = static_cast<int>(frame.size());
            avcodec_send_packet(c.get(), pkt);
            drain();
        }
        avcodec_send_packet(c.get(), nullptr);
        drain();
        cpu += ProcessCpuSeconds() - t0;
        av_packet_free(&pkt);
        av_frame_free(&f);
    }
    Report(state, name, frames, cpu);
}

// The player's pipeline from stream bytes to BGR in the window, as the decode thread and the
// display tick do it between them (without the pacing's waits).
void Pipeline(benchmark::State& state, const benchstreams::EncodedStream& s, int threads,
              const std::string& name, bool draw = true, bool queue = false) {
    if (s.frames.empty()) {
        state.SkipWithError("encoder missing");
        return;
    }
    // The viewer's tiles let the renderer draw into the image they paint from.
    HeadlessVideoWindow window(1280, 720, PresentFormat::Bgrx32TopDown);
    window.SetDirect(true);
    CVideoRenderer renderer;
    renderer.Init(&window, 1280, 720);
    struct Draw : IPictureSink {
        CVideoRenderer* renderer = nullptr;
        size_t pictures = 0;
        bool draw = true;
        CPictureQueue* queue = nullptr;
        void OnPicture(const DecodedPicture& p) override {
            if (queue != nullptr) {
                // The player's way: the decode thread puts the picture into the picture
                // queue (by reference), the display tick draws it from there.
                queue->Put(p, 0, true);
                QueuedPicture q;
                if (queue->AcquireOldest(q)) {
                    renderer->Draw(q.Picture(), false);
                    queue->Release();
                }
            } else if (draw) {
                renderer->Draw(p, false);
            }
            benchmark::DoNotOptimize(p.pY);
            ++pictures;
        }
    } sink;
    sink.renderer = &renderer;
    sink.draw = draw;
    CPictureQueue pictures(3);
    if (queue) sink.queue = &pictures;
    DecodeSettings settings = DecodeSettings::Defaults();
    settings.nThreads = threads;
    double cpu = 0;
    for (auto _ : state) {
        CFramePipeline pipeline(sink, settings);
        pipeline.Prepare();
        const double t0 = ProcessCpuSeconds();
        pipeline.Input(s.privateStream.data(), s.privateStream.size());
        pipeline.Finish();
        cpu += ProcessCpuSeconds() - t0;
    }
    state.counters["window_presents"] = static_cast<double>(window.PresentCount());
    Report(state, name, sink.pictures, cpu);
}

constexpr int k1080Threads = 4;  // the player's automatic count on a machine of 4 or more cores
constexpr int k2160Threads = 4;

void BM_H264_1080p_LibavcodecDecodeAlone(benchmark::State& state) {
    DecodeAlone(state, Stream1080(), AV_CODEC_ID_H264, k1080Threads, "h264_alone");
}
void BM_H264_1080p_PipelineParseDecodeScaleTo720p(benchmark::State& state) {
    Pipeline(state, Stream1080(), k1080Threads, "h264_pipeline");
}
// With the player's picture queue between decoding and drawing.
void BM_H264_1080p_PlayerPathWithPictureQueue(benchmark::State& state) {
    Pipeline(state, Stream1080(), k1080Threads, "h264_player_path", true, true);
}
// The same without drawing: what parsing and the registry add to the decode.
void BM_H264_1080p_PipelineParseDecode(benchmark::State& state) {
    Pipeline(state, Stream1080(), k1080Threads, "h264_pipeline_nodraw", false);
}
void BM_H264_1080p_HighProfile6Mbit_LibavcodecDecodeAlone(benchmark::State& state) {
    DecodeAlone(state, Stream1080Camera(), AV_CODEC_ID_H264, k1080Threads, "camera_alone");
}
void BM_H264_1080p_HighProfile6Mbit_PlayerPathWithPictureQueue(benchmark::State& state) {
    Pipeline(state, Stream1080Camera(), k1080Threads, "camera_player_path", true, true);
}
void BM_H265_2160p_LibavcodecDecodeAlone(benchmark::State& state) {
    DecodeAlone(state, Stream2160(), AV_CODEC_ID_HEVC, k2160Threads, "h265_alone");
}
void BM_H265_2160p_PipelineParseDecodeScaleTo720p(benchmark::State& state) {
    Pipeline(state, Stream2160(), k2160Threads, "h265_pipeline");
}

// The display side alone, from decoded 1080p pictures to the 1280x720 image a window paints:
// pictures copied into the picture queue or kept there by reference (the decoder's frame), and
// drawn into the renderer's own image that the window copies or straight into the window's
// buffer. Same pictures, same run; four pictures, so they stay in the cache as a picture just
// decoded is.
void DisplayPath(benchmark::State& state, bool byReference, bool direct) {
    const benchstreams::EncodedStream& s = Stream1080();
    if (s.frames.empty()) {
        state.SkipWithError("encoder missing");
        return;
    }
    std::vector<AvFramePtr> decoded;
    {
        const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
        std::unique_ptr<AVCodecContext, CodecFree> c(avcodec_alloc_context3(dec));
        avcodec_open2(c.get(), dec, nullptr);
        AvPacketPtr pkt(av_packet_alloc());
        for (size_t i = 0; i < s.frames.size() && decoded.size() < 4; ++i) {
            pkt->data = const_cast<uint8_t*>(s.frames[i].data());
            pkt->size = static_cast<int>(s.frames[i].size());
            avcodec_send_packet(c.get(), pkt.get());
            AvFramePtr f(av_frame_alloc());
            while (avcodec_receive_frame(c.get(), f.get()) == 0) {
                decoded.push_back(std::move(f));
                f.reset(av_frame_alloc());
            }
        }
    }
    HeadlessVideoWindow window(1280, 720, PresentFormat::Bgrx32TopDown);
    window.SetDirect(direct);
    CVideoRenderer renderer;
    renderer.Init(&window, 1280, 720);
    CPictureQueue queue(3);
    AvFramePtr given(av_frame_alloc());
    size_t pictures = 0;
    const double t0 = ProcessCpuSeconds();
    for (auto _ : state) {
        const AVFrame* f = decoded[pictures++ % decoded.size()].get();
        DecodedPicture p;
        p.pY = f->data[0];
        p.pU = f->data[1];
        p.pV = f->data[2];
        p.nWidth = f->width;
        p.nHeight = f->height;
        p.nStrideY = f->linesize[0];
        p.nStrideUV = f->linesize[1];
        if (byReference) {
            av_frame_ref(given.get(), f);  // what the decoder hands over
            p.pFrame = given.get();
        }
        queue.Put(p, 0, true);
        av_frame_unref(given.get());
        QueuedPicture q;
        if (queue.AcquireOldest(q)) {
            renderer.Draw(q.Picture(), false);
            queue.Release();
        }
    }
    const double cpu = ProcessCpuSeconds() - t0;
    state.counters["cpu_ms_per_picture"] = pictures ? cpu * 1000 / pictures : 0;
    const std::string name = std::string("display_") + (byReference ? "ref" : "copy") +
                             (direct ? "_direct" : "_present");
    CpuPerFrame()[name] = pictures ? cpu / pictures : 0;
}
void BM_DisplayPath_1080pTo720p_CopiedTwice(benchmark::State& state) {
    DisplayPath(state, false, false);
}
void BM_DisplayPath_1080pTo720p_ByReferenceDrawnIntoWindow(benchmark::State& state) {
    DisplayPath(state, true, true);
}
void BM_DisplayPath_1080pTo720p_ByReferenceWindowCopies(benchmark::State& state) {
    DisplayPath(state, true, false);
}
void BM_DisplayPath_1080pTo720p_CopiedDrawnIntoWindow(benchmark::State& state) {
    DisplayPath(state, false, true);
}

void BM_Ratio(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(CpuPerFrame().size());
    auto& m = CpuPerFrame();
    if (m["h264_alone"] > 0)
        state.counters["h264_pipeline_over_alone"] = m["h264_pipeline"] / m["h264_alone"];
    if (m["h264_alone"] > 0) {
        state.counters["h264_player_path_over_alone"] = m["h264_player_path"] / m["h264_alone"];
        state.counters["h264_parse_decode_over_alone"] =
            m["h264_pipeline_nodraw"] / m["h264_alone"];
    }
    if (m["h265_alone"] > 0)
        state.counters["h265_pipeline_over_alone"] = m["h265_pipeline"] / m["h265_alone"];
    if (m["camera_alone"] > 0)
        state.counters["camera_player_path_over_alone"] =
            m["camera_player_path"] / m["camera_alone"];
    if (m["display_copy_present"] > 0) {
        for (const char* k : {"display_ref_direct", "display_ref_present", "display_copy_direct"}) {
            state.counters[std::string(k) + "_over_copied_twice"] =
                m[k] / m["display_copy_present"];
        }
    }
}

BENCHMARK(BM_H264_1080p_LibavcodecDecodeAlone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_H264_1080p_PipelineParseDecodeScaleTo720p)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_H264_1080p_PlayerPathWithPictureQueue)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_H264_1080p_PipelineParseDecode)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_H264_1080p_HighProfile6Mbit_LibavcodecDecodeAlone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_H264_1080p_HighProfile6Mbit_PlayerPathWithPictureQueue)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_H265_2160p_LibavcodecDecodeAlone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_H265_2160p_PipelineParseDecodeScaleTo720p)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_DisplayPath_1080pTo720p_CopiedTwice)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DisplayPath_1080pTo720p_ByReferenceDrawnIntoWindow)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_DisplayPath_1080pTo720p_ByReferenceWindowCopies)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_DisplayPath_1080pTo720p_CopiedDrawnIntoWindow)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_Ratio)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
