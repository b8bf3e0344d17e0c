#pragma once

#include <atomic>

#include "DeviceRequest.h"
#include "RequestParams.h"

namespace devclient {

// A request sent on the login link: here the monitor start. Its answer (1411) is the
// one the device gives in the request's place in the login link's answer order.
class ControlRequest : public DeviceRequest {
public:
    ControlRequest(DeviceSession* session, const RequestParams& params);

    // An answer that comes afterwards (its waiter gave up) is read and dropped. Always succeeds.
    int32_t Close() override;
    // Parses the body as an operation answer and calls the answer callback with its Ret.
    int32_t Deliver(const uint8_t* body, size_t length) override;

private:
    const RequestParams m_params;
    std::atomic<bool> m_closed{false};
};

}  // namespace devclient
