#pragma once

#include "DeviceRequest.h"
#include "RequestParams.h"
#include "devclient/DevClient.h"
#include "platform/CriticalSection.h"

namespace devclient {

// A running live view: its claimed live link sits in the session's slot of its channel.
class LiveRequest : public DeviceRequest {
public:
    // handle: the live-view handle the caller sees.
    LiveRequest(DeviceSession* session, const RequestParams& params, DevClientHandle handle);

    DevClientHandle Handle() const { return m_handle; }
    int32_t Channel() const { return m_channel; }

    // Sends "Stop" with the start's parameters on the login link, then the session forgets the
    // view and closes its live link. Fails when the view was closed before.
    int32_t Close() override;
    // Hands one live-data body to the data sink.
    int32_t Deliver(const uint8_t* body, size_t length) override;

private:
    // Held while a body is queued for the view (the link thread) and while the request closes,
    // so the two never overlap. Re-entrant, as the registry's other link-side locks are.
    platform::CriticalSection m_lock;
    DataSink m_sink;
    void* m_sinkOwner;
    const int32_t m_channel;
    const int32_t m_streamType;
    const int32_t m_combination;
    const DevClientHandle m_handle;
    bool m_stopOnClose = true;
};

}  // namespace devclient
