#include "LiveRequest.h"

#include <mutex>

#include "DeviceSession.h"

namespace devclient {

LiveRequest::LiveRequest(DeviceSession* session, const RequestParams& params,
                         DevClientHandle handle)
    : DeviceRequest(session),
      m_sink(params.dataSink),
      m_sinkOwner(params.sinkOwner),
      m_channel(params.channel),
      m_streamType(params.streamType),
      m_combination(params.combination),
      m_handle(handle) {}

int32_t LiveRequest::Close() {
    {
        std::lock_guard<platform::CriticalSection> guard(m_lock);
        m_sink = nullptr;
        m_sinkOwner = nullptr;
        if (!m_stopOnClose) return -1;
        m_stopOnClose = false;
    }
    Session()->SendMonitorRequest(false, m_channel, m_streamType, m_combination);
    Session()->ForgetLiveRequest(m_channel, this);
    return 0;
}

int32_t LiveRequest::Deliver(const uint8_t* body, size_t length) {
    std::lock_guard<platform::CriticalSection> guard(m_lock);
    if (m_sink == nullptr || body == nullptr) return 0;
    return m_sink(m_handle, body, static_cast<int32_t>(length), 0, m_sinkOwner);
}

}  // namespace devclient
