// Delay from a frame's arrival to its picture on the screen, with frames fed in real time into a
// whole player (parse thread, decode thread, pacer, renderer into a headless window): a camera
// whose clock runs 4 % fast, a 4 s network stall whose frames then come at once, and the
// low-latency mode, each beside the first design's unbounded pacing for the same source; and the
// adaptive mode on a steady link, with those sources, and with network jitter (frames delayed
// 50 +- 30 ms, in order) beside bounded and low on the same jitter. The
// delay is measured by the player from a frame's arrival in its display queue to the end of its
// drawing; the percentiles are over every picture drawn after the first.
//
// Each case runs --lv_seconds (default 12) of stream time; --lv_seconds=600 is the ten-minute run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lvmedia/StreamSource.h"
#include "player/HeadlessVideoWindow.h"
#include "player/src/CLivePlayer.h"
#include "player/src/DisplayTiming.h"

namespace {

using Clock = std::chrono::steady_clock;

int g_seconds = 12;
constexpr int kRate = 25;

// Ten seconds of 640x360 H.264 at 25 frames/s, one chunk per frame; played round and round
// (each turn starts with an I-frame).
const std::vector<std::vector<uint8_t>>& Frames() {
    static const std::vector<std::vector<uint8_t>> frames = [] {
        lvmedia::StreamSettings settings;
        settings.video.codec = lvmedia::Codec::H264;
        settings.video.width = 640;
        settings.video.height = 360;
        settings.video.fps = kRate;
        settings.video.bitRate = 1500000;
        settings.video.gop = kRate;
        lvmedia::StreamSource source(settings);
        std::vector<std::vector<uint8_t>> out(10 * kRate);
        lvmedia::DateTime clock;
        for (auto& f : out) source.Next(clock, f);
        return out;
    }();
    return frames;
}

struct Scenario {
    LatencyMode mode;
    double sourceSpeed;  // 1.04: the source's clock runs 4 % fast
    double stallAt;      // seconds into the run; 0: no stall
    double stallSeconds;
    // Network delay of each frame: mean +- spread ms, uniform; frames stay in order (a late one
    // holds back those behind it, as on one TCP connection). 0: none.
    int jitterMeanMs = 0;
    int jitterSpreadMs = 0;
};

struct ShownLog {
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, uint32_t>> shown;
    static void Hook(void* user, uint32_t delayMs) {
        auto* self = static_cast<ShownLog*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->shown.emplace_back(Clock::now(), delayMs);
    }
};

double Percentile(std::vector<uint32_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

void BM_ArrivalToPicture(benchmark::State& state, Scenario sc) {
    const auto& frames = Frames();
    for (auto _ : state) {
        CLivePlayer player;
        player.Init();
        player.SetLatencyMode(sc.mode);
        ShownLog log;
        log.shown.reserve(static_cast<size_t>(g_seconds) * kRate * 2);
        player.SetShownHook(&ShownLog::Hook, &log);
        HeadlessVideoWindow window(640, 360);
        player.Open(&window, 0);

        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(g_seconds);
        const auto stallFrom =
            start + std::chrono::milliseconds(static_cast<int>(sc.stallAt * 1000));
        const auto stallTo =
            stallFrom + std::chrono::milliseconds(static_cast<int>(sc.stallSeconds * 1000));
        const double periodS = 1.0 / (kRate * sc.sourceSpeed);
        std::vector<size_t> held;  // frames the stall holds back
        uint64_t refused = 0;
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> spread(-sc.jitterSpreadMs, sc.jitterSpreadMs);
        Clock::time_point sent = start;
        for (size_t i = 0;; ++i) {
            const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(i * periodS));
            if (due >= end) break;
            if (sc.jitterMeanMs > 0) {
                const auto at = due + std::chrono::milliseconds(sc.jitterMeanMs + spread(rng));
                sent = std::max(sent, at);
                std::this_thread::sleep_until(sent);
            } else {
                std::this_thread::sleep_until(due);
            }
            const bool stalled = sc.stallSeconds > 0 && due >= stallFrom && due < stallTo;
            if (stalled) {
                held.push_back(i);
                continue;
            }
            held.push_back(i);
            for (size_t k : held) {
                const auto& f = frames[k % frames.size()];
                if (player.InputData(f.data(), static_cast<uint32_t>(f.size())) != 0) ++refused;
            }
            held.clear();
        }
        const PlayerStats stats = player.Stats();
        player.Close();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());

        std::vector<uint32_t> all, beforeStall, afterRecovery;
        {
            std::lock_guard<std::mutex> lock(log.mutex);
            for (size_t k = 1; k < log.shown.size(); ++k) {
                const auto& [at, delay] = log.shown[k];
                all.push_back(delay);
                if (sc.stallSeconds > 0 && at < stallFrom) beforeStall.push_back(delay);
                if (sc.stallSeconds > 0 && at >= stallTo + std::chrono::seconds(2)) {
                    afterRecovery.push_back(delay);
                }
            }
        }
        state.counters["p50_ms"] = Percentile(all, 0.50);
        state.counters["p90_ms"] = Percentile(all, 0.90);
        state.counters["p99_ms"] = Percentile(all, 0.99);
        state.counters["max_ms"] = Percentile(all, 1.0);
        // The target: the prefill and two frames (bounded), one period (low latency).
        state.counters["bound_ms"] =
            sc.mode == LatencyMode::Low ? 1000.0 / kRate : DisplayHoldBound(kRate) * 1000.0 / kRate;
        if (sc.stallSeconds > 0) {
            state.counters["max_before_stall_ms"] = Percentile(beforeStall, 1.0);
            state.counters["max_2s_after_stall_ms"] = Percentile(afterRecovery, 1.0);
        }
        state.counters["shown"] = static_cast<double>(stats.nPicturesShown);
        state.counters["skipped"] = static_cast<double>(stats.nPicturesSkipped);
        state.counters["late"] = static_cast<double>(stats.nPicturesLate);
        state.counters["dropped"] = static_cast<double>(stats.nFramesDropped);
        state.counters["refused_input"] = static_cast<double>(refused);
        state.counters["refills"] = static_cast<double>(stats.nRefills);
        // What a viewer sees as stutter: pictures not shown on their tick, per minute.
        state.counters["stutter_per_min"] =
            static_cast<double>(stats.nPicturesLate + stats.nPicturesSkipped + stats.nRefills) *
            60.0 / g_seconds;
        if (sc.mode == LatencyMode::Adaptive) {
            state.counters["hold_target_ms"] = static_cast<double>(stats.nHoldTargetMs);
        }
    }
}

void Register() {
    const struct {
        const char* name;
        Scenario sc;
    } cases[] = {
        {"bounded/fast_source_4pct", {LatencyMode::Bounded, 1.04, 0, 0}},
        {"unbounded/fast_source_4pct", {LatencyMode::Unbounded, 1.04, 0, 0}},
        {"bounded/stall_4s", {LatencyMode::Bounded, 1.0, 3.0, 4.0}},
        {"unbounded/stall_4s", {LatencyMode::Unbounded, 1.0, 3.0, 4.0}},
        {"low/steady", {LatencyMode::Low, 1.0, 0, 0}},
        {"low/stall_4s", {LatencyMode::Low, 1.0, 3.0, 4.0}},
        {"adaptive/steady", {LatencyMode::Adaptive, 1.0, 0, 0}},
        {"adaptive/fast_source_4pct", {LatencyMode::Adaptive, 1.04, 0, 0}},
        {"adaptive/stall_4s", {LatencyMode::Adaptive, 1.0, 3.0, 4.0}},
        {"bounded/jitter_50ms_30ms", {LatencyMode::Bounded, 1.0, 0, 0, 50, 30}},
        {"adaptive/jitter_50ms_30ms", {LatencyMode::Adaptive, 1.0, 0, 0, 50, 30}},
        {"low/jitter_50ms_30ms", {LatencyMode::Low, 1.0, 0, 0, 50, 30}},
    };
    for (const auto& c : cases) {
        benchmark::RegisterBenchmark((std::string("BM_ArrivalToPicture/") + c.name).c_str(),
                                     BM_ArrivalToPicture, c.sc)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Our own option first; Google Benchmark refuses flags it does not know.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--lv_seconds=", 13) == 0) {
            g_seconds = std::max(8, std::atoi(argv[i] + 13));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
