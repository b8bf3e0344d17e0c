#include "DeviceRequest.h"

#include "DeviceSession.h"

namespace devclient {

// The opener holds a session reference while it opens, so this one is a plain share.
DeviceRequest::DeviceRequest(DeviceSession* session)
    : m_session(platform::RefPtr<DeviceSession>::Share(session)) {}

DeviceRequest::~DeviceRequest() = default;

}  // namespace devclient
