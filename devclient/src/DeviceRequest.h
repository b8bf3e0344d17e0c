#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/RefCounted.h"
#include "platform/RefPtr.h"

namespace devclient {

class DeviceSession;

// Base of the objects a session opens. Reference counted (RefPtr): the opener's reference when
// created; releasing the last one destroys it. Holds a reference on its session.
class DeviceRequest : public platform::RefCounted {
public:
    explicit DeviceRequest(DeviceSession* session);
    DeviceRequest(const DeviceRequest&) = delete;
    DeviceRequest& operator=(const DeviceRequest&) = delete;

    DeviceSession* Session() const { return m_session.get(); }

    // 0 on success, -1 on failure.
    virtual int32_t Close() = 0;
    // A packet body for this request; runs on a polling thread.
    virtual int32_t Deliver(const uint8_t* body, size_t length) = 0;

protected:
    ~DeviceRequest() override;

private:
    const platform::RefPtr<DeviceSession> m_session;
};

}  // namespace devclient
