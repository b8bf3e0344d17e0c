#include "LiveViewEntry.h"

#include <new>
#include <utility>

#include "LiveRequest.h"

namespace devclient {

LiveViewEntry::LiveViewEntry(int32_t channelCount, DevClientRealDataCallback callback, void* user)
    : m_channelCount(channelCount),
      m_callback(callback),
      m_user(callback != nullptr ? user : nullptr),
      m_holding(callback == nullptr) {}

void LiveViewEntry::SetLive(platform::RefPtr<LiveRequest> live) {
    m_handle.store(live ? live->Handle() : 0);
    m_live = std::move(live);
}

void LiveViewEntry::SetCallback(DevClientRealDataCallback callback, void* user) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_callback = callback;
    m_user = callback != nullptr ? user : nullptr;
    // Holding ends with the first call, whatever it sets; what is held waits for a callback.
    m_holding = false;
    if (callback == nullptr) {
        m_held.clear();
        m_heldBytes = 0;
    }
}

void LiveViewEntry::Stop() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopped = true;
    m_callback = nullptr;
    m_user = nullptr;
    m_holding = false;
    m_held.clear();
    m_heldBytes = 0;
}

void LiveViewEntry::Deliver(DevClientHandle handle, const uint8_t* body, int32_t length) {
    if (length < 0 || (body == nullptr && length > 0)) return;
    DevClientRealDataCallback callback = nullptr;
    void* user = nullptr;
    bool handOver = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Bodies are only taken for the handle of this entry (0 while the start is running).
        const DevClientHandle own = m_handle.load();
        if (m_stopped || (own != 0 && own != handle)) return;
        if (body == nullptr && (m_callback == nullptr || m_held.empty())) return;
        if (m_callback == nullptr) {
            if (m_holding) HoldLocked(body, static_cast<size_t>(length));
            return;
        }
        callback = m_callback;
        user = m_user;
        handOver = !m_held.empty();
    }
    if (handOver) {
        bool still = false;
        {
            // The callback may stop this view, which gives up the table's reference.
            const platform::RefPtr<LiveViewEntry> keep = platform::RefPtr<LiveViewEntry>::Share(this);
            still = HandOver(handle);
            if (still) {
                std::lock_guard<std::mutex> guard(m_lock);
                callback = m_callback;
                user = m_user;
            }
        }
        if (!still || callback == nullptr) return;
    }
    if (body == nullptr) return;  // nothing new came: only the hand-over
    // The callback may stop this view and free the entry: nothing here touches it afterwards.
    callback(handle, 0, body, length, user);
}

bool LiveViewEntry::HandOver(DevClientHandle handle) {
    for (;;) {
        std::vector<uint8_t> bytes;
        DevClientRealDataCallback callback = nullptr;
        void* user = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopped || m_callback == nullptr) return false;
            if (m_held.empty()) return true;
            bytes = std::move(m_held.front());
            m_held.pop_front();
            m_heldBytes -= bytes.size();
            callback = m_callback;
            user = m_user;
        }
        callback(handle, 0, bytes.data(), static_cast<int32_t>(bytes.size()), user);
    }
}

void LiveViewEntry::HoldLocked(const uint8_t* body, size_t length) {
    if (length > DEVCLIENT_START_HOLD_BYTES) {
        ++m_heldDropped;
        return;
    }
    while (!m_held.empty() && (m_heldBytes + length > DEVCLIENT_START_HOLD_BYTES ||
                               m_held.size() >= DEVCLIENT_START_HOLD_BODIES)) {
        m_heldBytes -= m_held.front().size();
        m_held.pop_front();
        ++m_heldDropped;
    }
    try {
        m_held.emplace_back(body, body + length);
        m_heldBytes += length;
    } catch (const std::bad_alloc&) {
        ++m_heldDropped;  // out of memory: this body is lost, as it would be without holding
    }
}

size_t LiveViewEntry::HeldBytes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_heldBytes;
}

uint64_t LiveViewEntry::HeldDropped() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_heldDropped;
}

}  // namespace devclient
