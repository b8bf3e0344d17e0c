#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "LiveRequest.h"
#include "ViewDelivery.h"
#include "devclient/DevClient.h"
#include "platform/RefCounted.h"
#include "platform/RefPtr.h"

namespace devclient {

// One running (or starting) live view of the live-view table: its request and its delivery
// (the view's bounded queue and its own thread, which runs the callback; see ViewDelivery).
//
// Reference counted (RefPtr): the table holds one reference while the view is listed.
// Threads: the table changes it on callers' threads under its locks; Deliver runs on the link
// thread with the live request's lock held (so it never overlaps the request's close) and only
// queues. Stop is called under the table's locks and never waits; Finish, which waits for a
// running callback, is called once those locks are given back.
class LiveViewEntry : public platform::RefCounted {
public:
    // Throws std::bad_alloc or std::system_error when the view's thread cannot start.
    LiveViewEntry(int32_t channelCount, size_t queueBytes, DevClientRealDataCallback callback,
                  void* user);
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

    // A null callback pauses delivery (what waits is dropped).
    void SetCallback(DevClientRealDataCallback callback, void* user) {
        m_delivery->SetCallback(callback, user);
    }
    // No more delivery; never waits.
    void Stop() { m_delivery->Stop(); }
    // Waits until no callback of the view runs any more (at once on the view's own thread).
    void Finish() { m_delivery->Finish(); }

    // Link thread: one live-data body, queued for the callback. Valid only during the call.
    void Deliver(DevClientHandle handle, const uint8_t* body, int32_t length);

    DevClientViewStats Stats() const { return m_delivery->Stats(); }
    size_t HeldBytes() const { return m_delivery->HeldBytes(); }
    uint64_t HeldDropped() const { return m_delivery->HeldDropped(); }

private:
    ~LiveViewEntry() override;

    // Set once under the registry and table locks, before data can flow; taken when the view ends.
    platform::RefPtr<LiveRequest> m_live;
    std::atomic<DevClientHandle> m_handle{0};
    const int32_t m_channelCount;
    const std::shared_ptr<ViewDelivery> m_delivery;
};

}  // namespace devclient
