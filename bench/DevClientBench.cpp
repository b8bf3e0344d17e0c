// The device client receiving live data from many simulated devices at once: bytes delivered
// per second and CPU time of this process per delivered megabyte. The devices are one
// simulator process replaying a 2 Mbit/s recording to every claimed link.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devclient/DevClient.h"
#include "devclient/tests/SimProcess.h"
#include "tools/media/StreamSource.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int kFps = 25;
constexpr int kBitRate = 2000000;
constexpr int kRecordedFrames = 100;
constexpr const char* kPassword = "bench-secret";

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The recording and the simulator, made once for every run of the benchmark.
struct Devices {
    std::filesystem::path dir;
    std::unique_ptr<devclient_test::SimProcess> sim;
    double bytesPerSecondPerDevice = 0;
    bool ok = false;

    Devices() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lv-bench-devclient-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        dir = pattern;
        av_log_set_level(AV_LOG_ERROR);
        lvmedia::StreamSettings settings;
        settings.video.bitRate = kBitRate;
        settings.video.fps = kFps;
        // The test pattern compresses well: intra-only pictures bring it near the bit rate.
        settings.video.gop = 1;
        const std::vector<uint8_t> stream =
            lvmedia::StreamSource::MakeStream(settings, kRecordedFrames, lvmedia::DateTime{});
        const std::filesystem::path file = dir / "recording.bin";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()),
                   static_cast<std::streamsize>(stream.size()));
        bytesPerSecondPerDevice = static_cast<double>(stream.size()) * kFps / kRecordedFrames;
        sim = std::make_unique<devclient_test::SimProcess>(
            std::vector<std::string>{"--file", file.string(), "--fps", std::to_string(kFps),
                                     "--max-clients", "512"},
            devclient_test::SimProcess::Env{{"LIVEVIEW_DEFAULT_PASSWORD", kPassword}});
        ok = sim->Start();
    }
    ~Devices() {
        sim.reset();
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
};

Devices& SharedDevices() {
    static Devices devices;
    return devices;
}

std::atomic<uint64_t> g_delivered{0};

int CountBytes(DevClientHandle, int32_t, const uint8_t* data, int32_t length, void*) {
    benchmark::DoNotOptimize(data);
    g_delivered.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
    return 0;
}

void BM_LiveDataFromManyDevices(benchmark::State& state) {
    Devices& devices = SharedDevices();
    if (!devices.ok) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    DevClient_Init(nullptr, nullptr);
    std::vector<DevClientHandle> logins;
    std::vector<DevClientHandle> views;
    for (int i = 0; i < count; ++i) {
        const DevClientHandle login =
            DevClient_Login("127.0.0.1", devices.sim->Port(), "admin", kPassword, nullptr, nullptr);
        const DevClientHandle live = login != 0 ? DevClient_StartRealPlay(login, 1, 0, 0) : 0;
        if (live == 0) {
            state.SkipWithError("a login or a live view failed");
            break;
        }
        DevClient_SetRealDataCallback(live, &CountBytes, nullptr);
        logins.push_back(login);
        views.push_back(live);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // every stream under way

    uint64_t bytes = 0;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const uint64_t b0 = g_delivered.load();
        const double c0 = ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        bytes += g_delivered.load() - b0;
        cpu += ProcessCpuSeconds() - c0;
        wall += seconds;
        state.SetIterationTime(seconds);
    }

    for (DevClientHandle v : views) DevClient_StopRealPlay(v);
    for (DevClientHandle l : logins) DevClient_Logout(l);
    DevClient_Cleanup();

    const double megabytes = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["devices"] = count;
    state.counters["sent_MB_per_s"] = devices.bytesPerSecondPerDevice * count / 1e6;
    state.counters["delivered_MB_per_s"] = wall > 0 ? megabytes / wall : 0;
    state.counters["cpu_ms_per_MB"] = megabytes > 0 ? cpu * 1000 / megabytes : 0;
    state.counters["cpu_percent"] = wall > 0 ? cpu * 100 / wall : 0;
}

BENCHMARK(BM_LiveDataFromManyDevices)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
