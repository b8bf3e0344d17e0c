#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/CriticalSection.h"

namespace devclient {

class DeviceSession;

// Base of the objects a session opens. Reference counted: 1 for the opener when created;
// releasing the last reference destroys it. Holds a reference on its session.
class DeviceRequest {
public:
    explicit DeviceRequest(DeviceSession* session);
    virtual ~DeviceRequest();
    DeviceRequest(const DeviceRequest&) = delete;
    DeviceRequest& operator=(const DeviceRequest&) = delete;

    DeviceSession* Session() const { return m_session; }

    // Close, then give back the opener's reference. Answers Close's result.
    int32_t CloseAndRelease();
    // 0 on success, -1 on failure.
    virtual int32_t Close() = 0;
    // A packet body for this request; runs on a polling thread.
    virtual int32_t Deliver(const uint8_t* body, size_t length) = 0;

    bool AddRef();
    void Release();

protected:
    platform::CriticalSection m_lock;

private:
    DeviceSession* const m_session;
    std::atomic<int32_t> m_refs{1};
};

// Takes a reference unless the count is already 0; a reference on a dying object is refused.
inline bool TryAddRef(std::atomic<int32_t>& refs) {
    int32_t current = refs.load();
    do {
        if (current < 1) return false;
    } while (!refs.compare_exchange_weak(current, current + 1));
    return true;
}

}  // namespace devclient
