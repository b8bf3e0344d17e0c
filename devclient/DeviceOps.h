#pragma once

#include <cstdint>

#include "devclient/RequestParams.h"

namespace devclient {

class DeviceRequest;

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
    // The opened request with the opener's reference, or null. Blocks for a live request
    // (connect up to 10 s, claim up to 3 s). Only live views and monitor starts open: no
    // message exists for any other control request.
    virtual DeviceRequest* OpenRequest(RequestKind kind, const RequestParams& params) = 0;
    // Succeeds only while the object is alive (count at least 1).
    virtual bool AddRef() = 0;
    virtual void Release() = 0;

protected:
    virtual ~DeviceOps() = default;
};

}  // namespace devclient
