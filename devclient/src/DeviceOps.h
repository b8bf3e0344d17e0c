#pragma once

#include <cstdint>

#include "RequestParams.h"
#include "platform/RefPtr.h"

namespace devclient {

class ControlRequest;
class LiveRequest;

// How the registry and the live-view table reach a device session. Operations that do not
// say otherwise may be called from any thread.
class DeviceOps {
public:
    virtual const char* Address() const = 0;
    virtual int32_t Port() const = 0;
    virtual int32_t DeviceType() const = 0;
    // Empties the handlers and closes the login link and every live link (logout).
    virtual void CloseAllLinks() = 0;
    virtual int32_t ChannelCount() const = 0;
    // The session id of the login answer, sent in every later request.
    virtual uint32_t SessionId() const = 0;
    // The live view of params.channel on a claimed live link, with the opener's reference, or
    // null. Blocks (connect up to 10 s, claim up to 3 s).
    virtual platform::RefPtr<LiveRequest> OpenLiveView(const RequestParams& params) = 0;
    // The control request of params.control on the login link, with the opener's reference, or
    // null. Only the monitor start has a message: for anything else (PTZ) nothing is sent.
    virtual platform::RefPtr<ControlRequest> OpenControl(const RequestParams& params) = 0;

protected:
    virtual ~DeviceOps() = default;
};

}  // namespace devclient
