// Decoding 1080p H.264 and 4K H.265 through CFrameDecoder (the pipeline's back half: the
// registry's choice per key frame, the size check, libavcodec's planes handed over) beside
// libavcodec's decode loop alone, each with 1 and 4 frame threads. One frame per iteration;
// items are pictures.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "player/FRAME_INFO.h"
#include "player/src/CFrameDecoder.h"
#include "player/LibavOwners.h"
#include "testsupport/TestStreams.h"

namespace {

using pipeline_test::Frame;

// One GOP (its first frame the only key frame), decoded over and over.
const std::vector<Frame>& Stream(bool hevc) {
    // Function statics keep each encoded stream for the whole process, so both benchmarks of a
    // codec and both thread counts decode identical bytes and the encoding is paid for once,
    // outside the timed loops.
    static std::vector<Frame> h264;
    static std::vector<Frame> h265;
    std::vector<Frame>& s = hevc ? h265 : h264;
    // A failed encode leaves the vector empty: the next call tries again, and the callers skip
    // their run on an empty stream.
    if (s.empty()) {
        pipeline_test::Encoding e;
        e.encoder = hevc ? "libx265" : "libx264";
        e.width = hevc ? 3840 : 1920;
        e.height = hevc ? 2160 : 1080;
        e.frames = hevc ? 16 : 50;
        // With the GOP as long as the stream, going from the last frame back to frame 0 lands on a
        // key frame, so decoding can continue round the loop without a flush.
        e.gop = e.frames;
        e.bitRate = hevc ? 8000000 : 4000000;
        try {
            s = pipeline_test::Encode(e);
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "%s\n", ex.what());
        }
    }
    return s;
}

void BM_Libavcodec(benchmark::State& state, bool hevc) {
    const auto& stream = Stream(hevc);
    const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    // A missing decoder gives a null context, which the check before the loop turns into a skipped
    // run.
    AvCodecContextPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    const int threads = static_cast<int>(state.range(0));
    if (ctx) {
        // Thread settings take effect only when made before avcodec_open2.
        ctx->thread_count = threads;
        ctx->thread_type = threads > 1 ? FF_THREAD_FRAME : 0;
    }
    if (stream.empty() || !ctx || avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        state.SkipWithError("no encoder or decoder");
        return;
    }
    AvFramePtr f(av_frame_alloc());
    AvPacketPtr pkt(av_packet_alloc());
    size_t i = 0;
    int64_t pictures = 0;
    for (auto _ : state) {
        pkt->data = const_cast<uint8_t*>(stream[i].data.data());
        pkt->size = static_cast<int>(stream[i].data.size());
        avcodec_send_packet(ctx.get(), pkt.get());
        // Taking every ready picture after each packet keeps the decoder able to accept the next
        // one. With 4 frame threads the first packets give no picture yet, hence a count of
        // pictures rather than of iterations.
        while (avcodec_receive_frame(ctx.get(), f.get()) == 0) {
            benchmark::DoNotOptimize(f->data[0]);
            av_frame_unref(f.get());
            ++pictures;
        }
        i = (i + 1) % stream.size();
    }
    state.SetItemsProcessed(pictures);
}

void BM_FrameDecoder(benchmark::State& state, bool hevc) {
    const auto& stream = Stream(hevc);
    DecodeSettings settings;
    settings.nThreads = static_cast<int32_t>(state.range(0));
    CFrameDecoder decoder(settings);
    if (stream.empty() || decoder.Prepare() != 0) {
        state.SkipWithError("no encoder or decoder");
        return;
    }
    // Counts what the decoder hands over, so its items compare directly with those of
    // BM_Libavcodec.
    struct Count : IPictureSink {
        int64_t pictures = 0;
        void OnPicture(const DecodedPicture& p) override {
            benchmark::DoNotOptimize(p.pY);
            ++pictures;
        }
    } sink;
    size_t i = 0;
    for (auto _ : state) {
        // Encode type 4, as the private start-code format labels every codec.
        decoder.Decode(stream[i].data.data(), static_cast<uint32_t>(stream[i].data.size()),
                       stream[i].key, kEncodeH264Private, sink);
        i = (i + 1) % stream.size();
    }
    state.SetItemsProcessed(sink.pictures);
}

// The last argument picks the codec (false is H.264) and Arg the thread count. Real time is used
// because CPU time of the benchmark's own thread would miss the work of the frame threads.
BENCHMARK_CAPTURE(BM_Libavcodec, h264_1080p, false)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("threads")
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FrameDecoder, h264_1080p, false)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("threads")
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Libavcodec, h265_2160p, true)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("threads")
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FrameDecoder, h265_2160p, true)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("threads")
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
