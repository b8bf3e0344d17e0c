// A set event taken by a timed wait (the path of every answered request and every wake of the
// player's threads), beside the same with a plain mutex and condition variable. The event adds
// its hand-over to WaitForAny callers (in Set) and, in the wait, one atomic load that finds no
// tick source; a test clock's path is shown for comparison.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Event.h"
#include "platform/TestClock.h"

namespace {

void BM_PlainConditionSetThenTimedWait(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    bool set = false;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            set = true;
            cv.notify_one();
        }
        std::unique_lock<std::mutex> lock(mutex);
        const bool got = cv.wait_for(lock, std::chrono::milliseconds(10000), [&] { return set; });
        set = false;
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_PlainConditionSetThenTimedWait);

void BM_EventSetThenTimedWait(benchmark::State& state) {
    platform::Event event(false, false);
    for (auto _ : state) {
        event.Set();
        benchmark::DoNotOptimize(event.Wait(10000));
    }
}
BENCHMARK(BM_EventSetThenTimedWait);

void BM_EventSetThenTimedWaitOnATestClock(benchmark::State& state) {
    platform::TestClock clock;
    platform::Event event(false, false);
    for (auto _ : state) {
        event.Set();
        benchmark::DoNotOptimize(event.Wait(10000));
    }
}
BENCHMARK(BM_EventSetThenTimedWaitOnATestClock);

}  // namespace

BENCHMARK_MAIN();
