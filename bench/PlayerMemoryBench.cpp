// Resident memory of a whole player showing a 3840x2160 H.265 stream (8 Mbit/s, fed in real
// time, two seconds of frames played round and round): after a warm-up (a tenth of the run, at
// least 5 s: the display queue's slots grow to the I-frames within it), at its highest and at the
// end; the growth from the warm-up to the end and over the second half. --lv_seconds (default
// 20) sets the run; --lv_seconds=600 is the ten-minute run. The encoder and the encoded stream
// are gone before the player starts (only the chunks it is fed stay), so player_mb is what the
// player costs; heap_in_use_mb is what malloc has handed out and not had back, so a resident size
// that grows while it stays flat is the allocator's fragmentation, not a leak.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bench/BenchStreams.h"
#include "lvmedia/StartCodeStreamWriter.h"
#include "player/HeadlessVideoWindow.h"
#include "player/src/CLivePlayer.h"

namespace {

using Clock = std::chrono::steady_clock;
int g_seconds = 20;
constexpr int kWarmUpSeconds = 5;

// Bytes malloc has handed out in all arenas, mapped blocks included.
uint64_t HeapInUseBytes() {
    const struct mallinfo2 mi = mallinfo2();
    return static_cast<uint64_t>(mi.uordblks) + static_cast<uint64_t>(mi.hblkhd);
}

void BM_Rss_2160pH265(benchmark::State& state) {
    auto stream = benchstreams::Encode("libx265", 3840, 2160, 25, 50, 8000000, 25);
    if (stream.frames.empty()) {
        state.SkipWithError("no H.265 encoder");
        return;
    }
    // One private-stream chunk per frame.
    std::vector<std::vector<uint8_t>> chunks;
    size_t largest = 0;
    {
        lvmedia::StartCodeStreamWriter::Settings s;
        s.width = 1920;
        s.height = 1080;
        lvmedia::StartCodeStreamWriter writer(s);
        lvmedia::DateTime when;
        for (size_t i = 0; i < stream.frames.size(); ++i) {
            chunks.emplace_back();
            writer.WriteVideo(stream.frames[i].data(), stream.frames[i].size(), stream.keyFrames[i],
                              when, chunks.back());
            largest = std::max(largest, stream.frames[i].size());
        }
    }
    // The encoder's memory and the stream's other copies go back before the player is measured.
    benchstreams::EncodedStream().frames.swap(stream.frames);
    std::vector<uint8_t>().swap(stream.privateStream);
    malloc_trim(0);
    for (auto _ : state) {
        const uint64_t before = benchstreams::ResidentBytes();
        CLivePlayer player;
        player.Init();
        HeadlessVideoWindow window(1280, 720);
        player.Open(&window, 0);
        const auto start = Clock::now();
        uint64_t warm = 0, half = 0, most = 0, last = 0, heapHalf = 0, heapLast = 0;
        const int warmUp = std::max(kWarmUpSeconds, g_seconds / 10);
        int nextSample = 1;
        for (size_t i = 0;; ++i) {
            const auto due = start + std::chrono::milliseconds(40 * i);
            if (due >= start + std::chrono::seconds(g_seconds)) break;
            std::this_thread::sleep_until(due);
            const auto& c = chunks[i % chunks.size()];
            player.InputData(c.data(), static_cast<uint32_t>(c.size()));
            if (Clock::now() - start >= std::chrono::seconds(nextSample)) {
                last = benchstreams::ResidentBytes();
                heapLast = HeapInUseBytes();
                if (nextSample == warmUp) warm = last;
                if (nextSample == g_seconds / 2) {
                    half = last;
                    heapHalf = heapLast;
                }
                if (nextSample >= warmUp) most = std::max(most, last);
                ++nextSample;
            }
        }
        const PlayerStats stats = player.Stats();
        const double queueMb = player.DisplayQueue().CapacityBytes() / (1024.0 * 1024.0);
        const double picturesMb = player.PictureQueue().CapacityBytes() / (1024.0 * 1024.0);
        player.Close();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        constexpr double kMb = 1024.0 * 1024.0;
        state.counters["rss_before_mb"] = before / kMb;
        state.counters["rss_after_warmup_mb"] = warm / kMb;
        state.counters["rss_max_mb"] = most / kMb;
        state.counters["rss_end_mb"] = last / kMb;
        state.counters["player_mb"] =
            (static_cast<double>(last) - static_cast<double>(before)) / kMb;
        state.counters["heap_in_use_mb"] = heapLast / kMb;
        state.counters["heap_growth_second_half_mb"] =
            (static_cast<double>(heapLast) - static_cast<double>(heapHalf)) / kMb;
        state.counters["growth_mb"] = (static_cast<double>(last) - static_cast<double>(warm)) / kMb;
        state.counters["growth_second_half_mb"] =
            (static_cast<double>(last) - static_cast<double>(half)) / kMb;
        state.counters["queue_slots_mb"] = queueMb;
        state.counters["picture_slots_mb"] = picturesMb;
        state.counters["largest_frame_kb"] = largest / 1024.0;
        state.counters["frames_in"] = static_cast<double>(stats.nFramesIn);
        state.counters["decoded"] = static_cast<double>(stats.nPicturesDecoded);
        state.counters["shown"] = static_cast<double>(stats.nPicturesShown);
        state.counters["skipped"] = static_cast<double>(stats.nPicturesSkipped);
        state.counters["late"] = static_cast<double>(stats.nPicturesLate);
        state.counters["dropped"] = static_cast<double>(stats.nFramesDropped);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--lv_seconds=", 13) == 0) {
            g_seconds = std::max(kWarmUpSeconds + 2, std::atoi(argv[i] + 13));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::RegisterBenchmark("BM_Rss_2160pH265", BM_Rss_2160pH265)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
