#pragma once

#include "devclient/DeviceRequest.h"
#include "devclient/RequestParams.h"

namespace devclient {

// A request sent on the login link (kind 7): here the monitor start, whose answer (1411)
// reaches it while it is the session's current control request.
class ControlRequest : public DeviceRequest {
public:
    ControlRequest(DeviceSession* session, const RequestParams& params);

    // The session no longer has it as its current control request. Always succeeds.
    int32_t Close() override;
    // Parses the body as an operation answer and calls the answer callback with its Ret.
    int32_t Deliver(const uint8_t* body, size_t length) override;

private:
    const RequestParams m_params;
};

}  // namespace devclient
