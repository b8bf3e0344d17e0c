// The viewer's sound path in steady state: one audio record decoded (G.711 A-law, 40 ms at
// 8 kHz, as the devices send it) and queued for the audio output, and the output's pull taking
// it out again. Heap allocations are counted over the loop: none are expected once warm.
//
// Not built with a sanitizer (it replaces malloc to count).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/viewer/SampleRing.h"
#include "bench/AllocationCount.h"
#include "lvmedia/AudioTone.h"
#include "player/AudioDecoder.h"

namespace {

constexpr size_t kSamplesPerRecord = 320;  // 40 ms at 8 kHz: one record per frame at 25 fps

void BM_AudioRecordDecodedQueuedAndPulled(benchmark::State& state) {
    lvmedia::AudioTone tone;
    std::vector<uint8_t> payload;
    tone.Next(kSamplesPerRecord, payload);
    FRAME_INFO record{};
    record.nType = kFrameTypeAudio;
    record.pFrame = record.pPayload = payload.data();
    record.nFrameLength = record.nPayloadLength = static_cast<uint32_t>(payload.size());
    record.nEncodeType = lvmedia::AudioTone::kEncodeType;
    record.nAudioBits = 8;
    record.nAudioChannels = 1;
    record.nAudioSampleRate = lvmedia::AudioTone::kSampleRate;

    CAudioDecoder decoder;
    // As the viewer's output makes it: room for a second and a quarter at 48 kHz stereo, held
    // back half a second.
    SampleRing ring(48000 * 2 * 1250 / 1000);
    ring.SetFormat(8000, 1);
    ring.SetTiming(500, 250);
    std::vector<int16_t> pulled(kSamplesPerRecord);
    auto once = [&] {
        const int16_t* samples = nullptr;
        size_t count = 0;
        if (!decoder.Decode(record, samples, count))
            state.SkipWithError("the decoder refused the record");
        ring.Push(samples, count);
        benchmark::DoNotOptimize(ring.Pop(pulled.data(), pulled.size()));
    };
    // Warm: the decoder made, the hold filled, libavcodec's frame pool primed.
    for (int i = 0; i < 50; ++i) once();
    const uint64_t before = benchalloc::Allocations();
    for (auto _ : state) once();
    const uint64_t allocs = benchalloc::Allocations() - before;
    state.counters["allocs_per_record"] =
        benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AudioRecordDecodedQueuedAndPulled);

}  // namespace

BENCHMARK_MAIN();
