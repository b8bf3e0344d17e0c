#include "ViewDelivery.h"

#include <algorithm>

#include "LinkThread.h"

namespace devclient {

namespace {
// The views the link thread's current pass brought bodies to; each holds a reference.
thread_local std::vector<std::shared_ptr<ViewDelivery>> t_toWake;
}  // namespace

void ViewDelivery::WakeQueued() {
    for (const std::shared_ptr<ViewDelivery>& view : t_toWake) view->Wake();
    t_toWake.clear();  // keeps its capacity: no allocation in steady state
}

void ViewDelivery::Wake() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_wakeQueued = false;
    }
    m_wake.notify_one();
}

std::shared_ptr<ViewDelivery> ViewDelivery::Start(size_t limitBytes,
                                                  DevClientRealDataCallback callback, void* user) {
    std::shared_ptr<ViewDelivery> delivery(new ViewDelivery(limitBytes, callback, user));
    std::thread thread([self = delivery] { self->Run(); });
    {
        std::lock_guard<std::mutex> guard(delivery->m_lock);
        delivery->m_threadId = thread.get_id();
    }
    // Never joined: Finish waits for m_ended instead, so that the view's last reference may
    // be given up on any thread, its own included.
    thread.detach();
    return delivery;
}

ViewDelivery::ViewDelivery(size_t limitBytes, DevClientRealDataCallback callback, void* user)
    : m_queue(callback != nullptr
                  ? limitBytes
                  : std::min(limitBytes, static_cast<size_t>(DEVCLIENT_START_HOLD_BYTES))),
      m_limit(limitBytes),
      m_callback(callback),
      m_user(callback != nullptr ? user : nullptr),
      m_holding(callback == nullptr) {}

ViewDelivery::~ViewDelivery() = default;

void ViewDelivery::Push(DevClientHandle handle, const uint8_t* body, size_t length) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopped || (m_callback == nullptr && !m_holding)) return;
        m_handle = handle;
        // Held bodies are bounded in number too: the oldest frames go.
        while (m_holding && m_queue.Bodies() >= static_cast<size_t>(DEVCLIENT_START_HOLD_BODIES))
            m_queue.DropOldest();
        try {
            m_queue.Push(body, length);
        } catch (const std::bad_alloc&) {
            // Out of memory: this body is lost, as if the queue had dropped it.
        }
        wake = m_waiting && m_callback != nullptr && !m_wakeQueued;
        if (wake && OnLinkThread()) {
            try {
                t_toWake.push_back(shared_from_this());
                m_wakeQueued = true;
                return;
            } catch (const std::bad_alloc&) {
                // Woken now instead.
            }
        }
    }
    if (wake) m_wake.notify_one();
}

void ViewDelivery::SetCallback(DevClientRealDataCallback callback, void* user) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_callback = callback;
        m_user = callback != nullptr ? user : nullptr;
        if (m_holding) {
            m_holding = false;
            m_queue.SetLimit(m_limit);
        }
        if (callback == nullptr) m_queue.Clear();
    }
    m_wake.notify_one();
}

void ViewDelivery::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
        m_callback = nullptr;
        m_user = nullptr;
        m_holding = false;
        m_queue.Clear();
    }
    m_wake.notify_one();
}

void ViewDelivery::Finish() {
    Stop();
    if (OnDeliveryThread()) return;
    std::unique_lock<std::mutex> guard(m_lock);
    m_finished.wait(guard, [this] { return m_ended; });
}

void ViewDelivery::Run() {
    std::vector<uint8_t> body;
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        if (m_stopped) break;
        if (m_callback == nullptr || m_queue.Bodies() == 0) {
            m_waiting = true;
            m_wake.wait(guard);
            m_waiting = false;
            continue;
        }
        m_queue.Pop(body);
        const DevClientRealDataCallback callback = m_callback;
        void* const user = m_user;
        const DevClientHandle handle = m_handle;
        ++m_bodiesDelivered;
        m_bytesDelivered += body.size();
        guard.unlock();
        // No lock held: the callback may call any entry point, a stop of this view included.
        callback(handle, DEVCLIENT_DATA_STREAM, body.data(), static_cast<int32_t>(body.size()),
                 user);
        guard.lock();
    }
    m_ended = true;
    guard.unlock();
    m_finished.notify_all();
}

DevClientViewStats ViewDelivery::Stats() const {
    std::lock_guard<std::mutex> guard(m_lock);
    DevClientViewStats s{};
    s.bodiesDelivered = m_bodiesDelivered;
    s.bytesDelivered = m_bytesDelivered;
    s.framesDropped = m_queue.FramesDropped();
    s.bodiesDropped = m_queue.BodiesDropped();
    s.bytesDropped = m_queue.BytesDropped();
    s.queuedBodies = static_cast<uint32_t>(m_queue.Bodies());
    s.queuedBytes = static_cast<uint32_t>(m_queue.Bytes());
    s.queueLimitBytes = static_cast<uint32_t>(m_queue.Limit());
    return s;
}

size_t ViewDelivery::HeldBytes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_holding ? m_queue.Bytes() : 0;
}

uint64_t ViewDelivery::HeldDropped() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.BodiesDropped();
}

}  // namespace devclient
