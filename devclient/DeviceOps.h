#pragma once

#include <cstdint>

#include "devclient/RequestParams.h"

namespace devclient {

class DeviceRequest;

// Property ids of DeviceOps::GetProperty / SetProperty.
constexpr int32_t kPropertySessionId = 5;     // get / set
constexpr int32_t kPropertyChannelCount = 9;  // get
constexpr int32_t kPropertyPollLogin = 15;    // set: poll the login link once
constexpr int32_t kPropertyPollLive = 17;     // set: poll every connected live link once
constexpr int32_t kPropertyFlag18 = 18;       // get / set, 1 from creation on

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
    // kind 1: the live request of that channel; kind 7: the current control request. The
    // result carries a new reference, which the caller releases.
    virtual DeviceRequest* GetRequest(int32_t kind, int32_t channel) = 0;
    // The opened request with the opener's reference, or null. Blocks for a live request
    // (connect up to 10 s, claim up to 3 s).
    virtual DeviceRequest* OpenRequest(int32_t kind, const RequestParams& params) = 0;
    virtual bool IsRequestOpen(int32_t kind, const RequestParams& params) = 0;
    // Both answer 0 for the known ids, except set 17, which answers how many polls were busy.
    virtual int32_t GetProperty(int32_t id, int32_t* out) = 0;
    virtual int32_t SetProperty(int32_t id, int32_t value) = 0;
    // Succeeds only while the object is alive (count at least 1).
    virtual bool AddRef() = 0;
    virtual void Release() = 0;

protected:
    virtual ~DeviceOps() = default;
};

}  // namespace devclient
