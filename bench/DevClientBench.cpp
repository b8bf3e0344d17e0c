// The device client against lvsim on loopback: how fast a live view starts, how many bits one
// link carries, and 64 devices at once, each with every byte checked.
//
// The simulator replays known bytes (a --file of pseudo-random bytes without zeros) at the
// rate asked for, ends each stream after a fixed number of frame periods and reports per link
// the bytes and the CRC-32 it sent (--report); every body also carries the time it was queued
// (--stamp). Each view's callback compares every body with the file at its running position,
// keeps the CRC of what arrived and the delay from queueing to the callback. A run counts as
// lossless only when every view received exactly the reported bytes with the reported CRC.
// The time the callbacks spend on these checks is measured on their thread and taken off the
// process's CPU time: what is left is the library's.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devclient/DevClient.h"
#include "testsupport/SimProcess.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

extern "C" {
#include <libavutil/crc.h>
}

namespace {

constexpr const char* kPassword = "bench-secret";
constexpr int kFps = 25;
constexpr int kFrames = 75;  // three seconds of stream
// A whole number of frame periods at every rate used (8, 16, 64 and 128 Mbit/s at 25 periods a
// second), so each stream sends exactly the rate it is asked for.
constexpr size_t kFileSize = 3840000;

uint64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

double CpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const std::string& ReplayBytes() {
    static const std::string bytes = devclient_test::MakeReplayBytes(kFileSize);
    return bytes;
}

const std::string& ReplayPath() {
    static const std::string path = [] {
        const std::string p = test_files::TempPath("bench-replay.bin");
        test_files::WriteFile(p, ReplayBytes());
        return p;
    }();
    return path;
}

// Queueing-to-callback delays in 10 µs steps up to 100 ms (the last step holds the rest).
struct DelayHistogram {
    static constexpr size_t kSteps = 10000;
    std::array<uint32_t, kSteps> counts{};
    uint64_t total = 0;
    uint64_t maxNs = 0;
    void Add(uint64_t ns) {
        ++counts[std::min<uint64_t>(ns / 10000, kSteps - 1)];
        ++total;
        maxNs = std::max(maxNs, ns);
    }
    void Merge(const DelayHistogram& o) {
        for (size_t i = 0; i < kSteps; ++i) counts[i] += o.counts[i];
        total += o.total;
        maxNs = std::max(maxNs, o.maxNs);
    }
    double QuantileMs(double q) const {
        const uint64_t rank = static_cast<uint64_t>(q * static_cast<double>(total));
        uint64_t seen = 0;
        for (size_t i = 0; i < kSteps; ++i) {
            seen += counts[i];
            if (seen > rank) return static_cast<double>(i + 1) * 0.01;
        }
        return static_cast<double>(kSteps) * 0.01;
    }
};

// What one view received; written by the library's thread only, read once it is quiet.
struct Receiver {
    const std::string* file = nullptr;
    size_t position = 0;  // in the (looping) file
    uint64_t bytes = 0;
    uint32_t crcState = 0xFFFFFFFFu;
    uint64_t mismatches = 0;
    uint64_t firstNs = 0;
    uint64_t lastNs = 0;
    double checkCpu = 0;    // seconds the checks below took on the callback's thread
    uint64_t maxGapNs = 0;  // the longest wait between two bodies
    int sleepMs = 0;        // a slow consumer: sleeps this long in every call
    DelayHistogram delays;
    std::atomic<uint64_t> seen{0};  // bytes, for the waiting thread

    uint32_t Crc() const { return ~crcState; }
};

int CheckBody(DevClientHandle, int32_t, const uint8_t* data, int32_t length, void* user) {
    const uint64_t arrived = NowNs();
    const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    auto* r = static_cast<Receiver*>(user);
    const auto n = static_cast<size_t>(length);
    if (n >= 8) {
        uint64_t stamp = 0;
        for (int i = 0; i < 8; ++i) stamp |= uint64_t{data[i]} << (8 * i);
        r->delays.Add(arrived > stamp ? arrived - stamp : 0);
    }
    // The first 8 bytes are the stamp; the rest must be the file's bytes at this position.
    const std::string& file = *r->file;
    for (size_t at = std::min<size_t>(8, n); at < n;) {
        const size_t offset = (r->position + at) % file.size();
        const size_t run = std::min(n - at, file.size() - offset);
        if (std::memcmp(data + at, file.data() + offset, run) != 0) ++r->mismatches;
        at += run;
    }
    r->position = (r->position + n) % file.size();
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
    r->crcState = av_crc(table, r->crcState, data, n);
    if (r->bytes == 0) r->firstNs = arrived;
    if (r->bytes != 0) r->maxGapNs = std::max(r->maxGapNs, arrived - r->lastNs);
    r->lastNs = arrived;
    r->bytes += n;
    r->checkCpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    r->seen.store(r->bytes, std::memory_order_release);
    if (r->sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r->sleepMs));
    return 0;
}

struct SentReport {
    unsigned long long bytes = 0;
    unsigned crc = 0;
};

std::vector<SentReport> Reports(devclient_test::SimProcess& sim) {
    std::vector<SentReport> reports;
    for (const std::string& line : sim.Matching({"sent link=", "crc32="})) {
        SentReport r;
        const size_t at = line.find("bytes=");
        unsigned long long packets = 0;
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "bytes=%llu packets=%llu crc32=%x", &r.bytes, &packets,
                        &r.crc) == 3)
            reports.push_back(r);
    }
    return reports;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    return testsupport::WaitFor(done, timeoutMs, 5);
}

// `devices` logins to one simulator replaying at `megabits` each; streams of kFrames periods.
// With slow set, the first view's callback sleeps 200 ms in every call: it loses frames (its
// queue's drops are counted), the others must lose nothing and never wait long.
void RunStreams(benchmark::State& state, int devices, int megabits, bool slow = false) {
    const std::string& file = ReplayBytes();
    devclient_test::SimProcess sim(
        {"--file", ReplayPath(), "--fps", std::to_string(kFps), "--bitrate",
         std::to_string(megabits) + "M", "--packet-size", "8192", "--frames",
         std::to_string(kFrames), "--report", "--stamp", "--max-clients", "1024"},
        {{"LIVEVIEW_DEFAULT_PASSWORD", kPassword}});
    if (!sim.Start()) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    std::vector<std::unique_ptr<Receiver>> receivers;
    for (int i = 0; i < devices; ++i) {
        receivers.push_back(std::make_unique<Receiver>());
        receivers.back()->file = &file;
    }
    if (slow) receivers.front()->sleepMs = 200;
    DevClientViewStats slowStats{};
    double processCpu = 0, checkCpu = 0, wall = 0;
    for (auto _ : state) {
        DevClient_Init(nullptr, nullptr);
        // The slow run's views keep 1 MiB each (about a second of stream), so that the slow
        // one's drops show within the run.
        const DevClientContextSettings settings{1024 * 1024};
        DevClientContext* context =
            slow ? DevClient_CreateContext(nullptr, nullptr, &settings) : nullptr;
        std::vector<DevClientHandle> logins;
        for (int i = 0; i < devices; ++i) {
            const DevClientHandle login =
                context != nullptr ? DevClient_LoginInContext(context, "127.0.0.1", sim.Port(),
                                                              "admin", kPassword, nullptr, nullptr)
                                   : DevClient_Login("127.0.0.1", sim.Port(), "admin", kPassword,
                                                     nullptr, nullptr);
            if (login == 0) break;
            logins.push_back(login);
        }
        if (static_cast<int>(logins.size()) != devices) {
            state.SkipWithError("a login failed");
            break;
        }
        const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<DevClientHandle> views;
        for (int i = 0; i < devices; ++i) {
            views.push_back(DevClient_StartRealPlayWithCallback(
                logins[i], 1, 0, DEVCLIENT_STREAM_MAIN, &CheckBody, receivers[i].get()));
        }
        // Every stream ends by itself after kFrames periods; then the last bytes arrive.
        const bool reported =
            WaitFor([&] { return static_cast<int>(Reports(sim).size()) >= devices; },
                    kFrames * 1000 / kFps * 4 + 10000);
        std::vector<SentReport> reports = Reports(sim);
        const unsigned long long expected = reports.empty() ? 0 : reports.front().bytes;
        WaitFor(
            [&] {
                for (const auto& r : receivers)
                    if (r->sleepMs == 0 && r->seen.load(std::memory_order_acquire) < expected)
                        return false;
                return true;
            },
            5000);
        if (slow) DevClient_GetViewStats(views.front(), &slowStats);
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        processCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        for (DevClientHandle v : views) DevClient_StopRealPlay(v);
        for (DevClientHandle l : logins) DevClient_Logout(l);
        if (context != nullptr) DevClient_DestroyContext(context);
        DevClient_Cleanup();  // the thread has ended: its receivers are ours to read
        if (!reported || std::find(views.begin(), views.end(), 0) != views.end()) {
            state.SkipWithError("a view did not start or a stream did not end");
            break;
        }

        uint64_t lost = 0, wrong = 0, received = 0, maxGapNs = 0;
        DelayHistogram delays;
        double spanSeconds = 0;
        for (const auto& r : receivers) {
            if (r->sleepMs > 0) continue;  // judged by its queue's counts below
            maxGapNs = std::max(maxGapNs, r->maxGapNs);
            lost += expected > r->bytes ? expected - r->bytes : 0;
            // Each link's stamps differ, so each view must match one report of its own exactly
            // (same bytes, same CRC); a report matches one view only.
            const auto own = std::find_if(reports.begin(), reports.end(), [&](const SentReport& s) {
                return s.bytes == r->bytes && s.crc == r->Crc();
            });
            if (own == reports.end() || r->mismatches != 0) {
                ++wrong;
            } else {
                reports.erase(own);
            }
            received += r->bytes;
            delays.Merge(r->delays);
            checkCpu += r->checkCpu;
            spanSeconds = std::max(spanSeconds, static_cast<double>(r->lastNs - r->firstNs) / 1e9);
        }
        state.SetIterationTime(wall);
        const double streamSeconds = static_cast<double>(kFrames) / kFps;
        state.counters["devices"] = devices;
        state.counters["sent_Mbit_s_per_device"] =
            static_cast<double>(expected) * 8 / streamSeconds / 1e6;
        state.counters["delivered_Mbit_s"] =
            spanSeconds > 0 ? static_cast<double>(received) * 8 / spanSeconds / 1e6 : 0;
        state.counters["views_not_exact"] = static_cast<double>(wrong);
        state.counters["bytes_lost"] = static_cast<double>(lost);
        state.counters["cpu_process_pct"] = processCpu * 100 / wall;
        state.counters["cpu_checks_pct"] = checkCpu * 100 / wall;
        state.counters["cpu_library_pct"] = (processCpu - checkCpu) * 100 / wall;
        state.counters["delay_p50_ms"] = delays.QuantileMs(0.50);
        state.counters["delay_p99_ms"] = delays.QuantileMs(0.99);
        state.counters["delay_max_ms"] = static_cast<double>(delays.maxNs) / 1e6;
        state.counters["gap_max_ms"] = static_cast<double>(maxGapNs) / 1e6;
        if (slow) {
            state.counters["slow_frames_dropped"] = static_cast<double>(slowStats.framesDropped);
            state.counters["slow_bodies_delivered"] =
                static_cast<double>(slowStats.bodiesDelivered);
        }
        state.SetBytesProcessed(static_cast<int64_t>(received));
        if (wrong != 0) state.SkipWithError("bytes lost or changed (views_not_exact > 0)");
    }
}

// One link at the offered rate (Mbit/s).
void BM_OneLink(benchmark::State& state) { RunStreams(state, 1, static_cast<int>(state.range(0))); }
BENCHMARK(BM_OneLink)
    ->Arg(8)
    ->Arg(64)
    ->Arg(128)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Many devices at 8 Mbit/s each.
void BM_ManyDevices(benchmark::State& state) {
    RunStreams(state, static_cast<int>(state.range(0)), 8);
}
BENCHMARK(BM_ManyDevices)
    ->Arg(16)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 64 devices at 8 Mbit/s, one of whose callbacks sleeps 200 ms per body.
void BM_ManyDevicesOneSlow(benchmark::State& state) {
    RunStreams(state, static_cast<int>(state.range(0)), 8, true);
}
BENCHMARK(BM_ManyDevicesOneSlow)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// DevClient_StartRealPlay on a logged-in device, each start followed by its stop.
void BM_StartRealPlay(benchmark::State& state) {
    devclient_test::SimProcess sim({}, {{"LIVEVIEW_DEFAULT_PASSWORD", kPassword}});
    if (!sim.Start()) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    DevClient_Init(nullptr, nullptr);
    const DevClientHandle login =
        DevClient_Login("127.0.0.1", sim.Port(), "admin", kPassword, nullptr, nullptr);
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const DevClientHandle live = DevClient_StartRealPlay(login, 1, 0, DEVCLIENT_STREAM_MAIN);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (live == 0) {
            state.SkipWithError("a start failed");
            break;
        }
        state.SetIterationTime(took);
        ms.push_back(took * 1000);
        DevClient_StopRealPlay(live);
    }
    DevClient_Logout(login);
    DevClient_Cleanup();
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_StartRealPlay)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
