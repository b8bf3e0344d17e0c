#pragma once

#include <atomic>
#include <cstddef>

#include "devclient/DevClient.h"
#include "platform/CriticalSection.h"

// One component's instance of the library (the public header's opaque DevClientContext): its
// loss callback and user value and its views' settings. Shared (shared_ptr) by the registry's
// list of contexts, every session logged in through it and every queued loss report, so a
// report never reaches a freed context.
struct DevClientContext {
    DevClientLossCallback lossCallback = nullptr;
    // The default context (DevClient_Init) reports through the older callback instead.
    DevClientDisconnectCallback disconnectCallback = nullptr;
    void* user = nullptr;
    size_t viewQueueBytes = DEVCLIENT_DEFAULT_VIEW_QUEUE_BYTES;
    // Held while one of the context's loss callbacks runs, so that destroying the context can
    // wait for it. Re-entrant: a callback may destroy its own context.
    platform::CriticalSection reportLock;
    std::atomic<bool> closed{false};  // destroyed: nothing more is reported or logged in

    // The bound of a view's queue for a setting (0: the default; else moved into the bounds).
    static size_t QueueBytesFor(int32_t setting) {
        if (setting <= 0) return DEVCLIENT_DEFAULT_VIEW_QUEUE_BYTES;
        if (setting < DEVCLIENT_MIN_VIEW_QUEUE_BYTES) return DEVCLIENT_MIN_VIEW_QUEUE_BYTES;
        if (setting > DEVCLIENT_MAX_VIEW_QUEUE_BYTES) return DEVCLIENT_MAX_VIEW_QUEUE_BYTES;
        return static_cast<size_t>(setting);
    }
};
