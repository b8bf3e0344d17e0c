/*
 * Answers ticks from a replaceable process-wide source, else from the steady clock, and numbers
 * threads in order of their first call. Source and user are separate atomics, so store order
 * matters.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {

std::atomic<TickSource> g_source{nullptr};
std::atomic<void*> g_sourceUser{nullptr};
std::atomic<uint32_t> g_nextThreadId{1};

}  // namespace

uint32_t GetTickCount() {
    if (TickSource source = g_source.load(std::memory_order_acquire)) {
        return source(g_sourceUser.load(std::memory_order_acquire));
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // The cast keeps the count modulo 2^32: from 4294967290 to 4 the unsigned difference is still
    // 10.
    return static_cast<uint32_t>(ms.count());
}

void SetTickSource(TickSource source, void* user) {
    // Installing sets the user first, removing clears the source first: a reader that sees a
    // source sees its user.
    if (source != nullptr) {
        g_sourceUser.store(user, std::memory_order_release);
        g_source.store(source, std::memory_order_release);
    } else {
        g_source.store(nullptr, std::memory_order_release);
        g_sourceUser.store(nullptr, std::memory_order_release);
    }
}

bool TickSourceInstalled() { return g_source.load(std::memory_order_acquire) != nullptr; }

// Sleeps in real time even while a tick source is installed.
void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t CurrentThreadId() {
    // Initialised once per thread; later calls reuse the number.
    thread_local uint32_t id = g_nextThreadId.fetch_add(1);
    return id;
}

}  // namespace platform
