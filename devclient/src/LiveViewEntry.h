#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "devclient/DevClient.h"
#include "LiveRequest.h"
#include "platform/RefCounted.h"
#include "platform/RefPtr.h"

namespace devclient {

// One running (or starting) live view of the live-view table: its request, its callback, and
// the bodies that arrived before a callback was ever set, held for it (bounded; the oldest go
// first) and handed over, in order, on the link thread once a callback is set (at the latest
// ahead of the next body).
//
// Reference counted (RefPtr): the table holds one reference; a hand-over in progress takes
// another, so a callback that stops its own view leaves the entry alive until the delivery has
// returned.
// Threads: the table changes it on callers' threads; Deliver runs on the thread that reads the
// live link, with the live request's lock held (so it never overlaps the request's close).
class LiveViewEntry : public platform::RefCounted {
public:
    LiveViewEntry(int32_t channelCount, DevClientRealDataCallback callback, void* user);
    LiveViewEntry(const LiveViewEntry&) = delete;
    LiveViewEntry& operator=(const LiveViewEntry&) = delete;

    // Set once the session has opened the view, with the opener's reference; the handle the
    // caller sees.
    void SetLive(platform::RefPtr<LiveRequest> live);
    LiveRequest* Live() const { return m_live.get(); }
    // The view's request with the entry's reference; the entry has none afterwards.
    platform::RefPtr<LiveRequest> TakeLive() { return std::move(m_live); }
    DevClientHandle Handle() const { return m_handle.load(); }
    int32_t ChannelCount() const { return m_channelCount; }

    // A null callback stops delivery (and ends holding: nothing is kept for a paused view).
    void SetCallback(DevClientRealDataCallback callback, void* user);
    // No more delivery: the callback and the held bodies go.
    void Stop();

    // One live-data body: to the callback, after any held ones; held while no callback was ever
    // set. The body is valid only during the call. A null body only hands over what is held.
    void Deliver(DevClientHandle handle, const uint8_t* body, int32_t length);

    size_t HeldBytes() const;
    uint64_t HeldDropped() const;

private:
    ~LiveViewEntry() override = default;

    void HoldLocked(const uint8_t* body, size_t length);
    // Hands the held bodies over one by one, the lock free during each call. False when the
    // view stopped or lost its callback meanwhile (then the current body is not delivered).
    bool HandOver(DevClientHandle handle);

    // Set once under the registry and table locks, before data can flow; taken when the view ends.
    platform::RefPtr<LiveRequest> m_live;
    std::atomic<DevClientHandle> m_handle{0};
    const int32_t m_channelCount;

    mutable std::mutex m_lock;  // never held while a callback runs
    DevClientRealDataCallback m_callback;
    void* m_user;
    bool m_holding;  // no callback has been set yet
    bool m_stopped = false;
    std::deque<std::vector<uint8_t>> m_held;
    size_t m_heldBytes = 0;
    uint64_t m_heldDropped = 0;
};

}  // namespace devclient
