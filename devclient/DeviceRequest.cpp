#include "devclient/DeviceRequest.h"

#include "devclient/DeviceSession.h"

namespace devclient {

DeviceRequest::DeviceRequest(DeviceSession* session) : m_session(session) {
    // The opener holds a session reference while it opens, so this one cannot fail.
    m_session->AddRef();
}

DeviceRequest::~DeviceRequest() { m_session->Release(); }

int32_t DeviceRequest::CloseAndRelease() {
    const int32_t rc = Close();
    Release();
    return rc;
}

bool DeviceRequest::AddRef() { return TryAddRef(m_refs); }

void DeviceRequest::Release() {
    if (m_refs.fetch_sub(1) == 1) delete this;
}

}  // namespace devclient
