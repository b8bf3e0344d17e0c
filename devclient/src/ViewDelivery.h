#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ViewQueue.h"
#include "devclient/DevClient.h"

namespace devclient {

// The path from the link thread to one live view's callback: a bounded queue (ViewQueue) and a
// thread of the view's own that calls the callback with no library lock held, one body at a
// time, in order. A callback that falls behind costs only its own queue's oldest frames.
//
// Until a callback is set for the first time the bodies are held (at most
// DEVCLIENT_START_HOLD_BYTES and _BODIES); a callback set to null later pauses the view: what
// waits is dropped and nothing is queued until a callback comes again.
//
// Threads: Push runs on the link thread; the other calls on any thread. The delivery thread
// keeps the object alive (shared_ptr) and ends once Stop was called and no callback runs.
// Stop never waits; Finish waits for the thread to end, except on the delivery thread itself
// (a callback that stops its own view), where it returns at once and the thread ends as soon as
// the callback returns. After Finish no callback of the view runs any more.
class ViewDelivery : public std::enable_shared_from_this<ViewDelivery> {
public:
    // Starts the view's thread. Throws std::system_error or std::bad_alloc when it cannot.
    static std::shared_ptr<ViewDelivery> Start(size_t limitBytes,
                                               DevClientRealDataCallback callback, void* user);
    ~ViewDelivery();
    ViewDelivery(const ViewDelivery&) = delete;
    ViewDelivery& operator=(const ViewDelivery&) = delete;

    // Link thread: one body of the view with this handle; copied, the caller keeps its buffer.
    // The view's thread is woken at the end of the link thread's pass (WakeQueued), once for
    // all the bodies the pass brought: one wake-up per burst, not per body.
    void Push(DevClientHandle handle, const uint8_t* body, size_t length);
    // Link thread, after a pass: wakes the views that got bodies in it.
    static void WakeQueued();
    void SetCallback(DevClientRealDataCallback callback, void* user);
    void Stop();
    void Finish();
    // Whether the calling thread is this view's delivery thread.
    bool OnDeliveryThread() const { return std::this_thread::get_id() == m_threadId; }

    DevClientViewStats Stats() const;
    // What is held for a view that has never had a callback, and what its bound dropped.
    size_t HeldBytes() const;
    uint64_t HeldDropped() const;

private:
    ViewDelivery(size_t limitBytes, DevClientRealDataCallback callback, void* user);
    void Run();
    void Wake();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;      // bodies came, a callback was set, or a stop
    std::condition_variable m_finished;  // the thread has ended
    ViewQueue m_queue;
    const size_t m_limit;
    DevClientRealDataCallback m_callback;
    void* m_user;
    bool m_holding;  // no callback was ever set
    bool m_stopped = false;
    bool m_ended = false;
    bool m_waiting = false;     // the thread sleeps on m_wake: a push must wake it
    bool m_wakeQueued = false;  // in the link thread's list of views to wake
    DevClientHandle m_handle = 0;
    uint64_t m_bodiesDelivered = 0;
    uint64_t m_bytesDelivered = 0;
    std::thread::id m_threadId;
};

}  // namespace devclient
