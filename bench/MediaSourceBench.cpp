// What one frame of lvsim's stream costs: the test picture alone, and the picture encoded and
// packed (StreamSource::Next), per codec and size. At 25 frames a second a stream has 40 ms a
// frame; the "fps" counter is the rate one stream could keep on this machine.
#include <benchmark/benchmark.h>

#include <vector>

#include "lvmedia/StreamSource.h"

namespace {

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{704, 576}, {1920, 1080}, {3840, 2160}};

void BM_TestPicture(benchmark::State& state) {
    const Size size = kSizes[state.range(0)];
    lvmedia::TestPattern pattern(size.width, size.height);
    lvmedia::Picture picture(size.width, size.height);
    uint32_t frame = 0;
    for (auto _ : state) {
        pattern.Render(frame++, 1, lvmedia::DateTime{}, picture);
        benchmark::DoNotOptimize(picture.Plane(0));
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height));
}

void BM_StreamFrame(benchmark::State& state) {
    const lvmedia::Codec codec = static_cast<lvmedia::Codec>(state.range(0));
    const Size size = kSizes[state.range(1)];
    lvmedia::StreamSettings settings;
    settings.video.codec = codec;
    settings.video.width = size.width;
    settings.video.height = size.height;
    settings.video.fps = 25;
    settings.video.gop = 25;
    settings.video.bitRate = size.width >= 3840 ? 16000000 : size.width >= 1920 ? 8000000 : 2000000;
    settings.format = lvmedia::StreamFormat::StartCode;
    lvmedia::StreamSource source(settings);
    std::vector<uint8_t> out;
    out.reserve(4u << 20);
    for (auto _ : state) {
        out.clear();
        if (!source.Next(lvmedia::DateTime{}, out)) {
            state.SkipWithError("encoding failed");
            break;
        }
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(lvmedia::EncoderName(codec)) + " " + std::to_string(size.width) +
                   "x" + std::to_string(size.height));
}

BENCHMARK(BM_TestPicture)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time: the encoders run threads of their own.
BENCHMARK(BM_StreamFrame)
    ->ArgsProduct({{static_cast<int>(lvmedia::Codec::H264), static_cast<int>(lvmedia::Codec::H265),
                    static_cast<int>(lvmedia::Codec::Mpeg4)},
                   {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
