#include "LiveViewEntry.h"

#include <utility>

#include "LiveRequest.h"

namespace devclient {

LiveViewEntry::LiveViewEntry(int32_t channelCount, size_t queueBytes,
                             DevClientRealDataCallback callback, void* user)
    : m_channelCount(channelCount), m_delivery(ViewDelivery::Start(queueBytes, callback, user)) {}

LiveViewEntry::~LiveViewEntry() {
    // The thread ends by itself once stopped; it keeps the delivery alive until then.
    m_delivery->Stop();
}

void LiveViewEntry::SetLive(platform::RefPtr<LiveRequest> live) {
    m_handle.store(live ? live->Handle() : 0);
    m_live = std::move(live);
}

void LiveViewEntry::Deliver(DevClientHandle handle, const uint8_t* body, int32_t length) {
    if (length < 0 || (body == nullptr && length > 0)) return;
    // Bodies are only taken for the handle of this entry (0 while the start is running).
    const DevClientHandle own = m_handle.load();
    if (own != 0 && own != handle) return;
    m_delivery->Push(handle, body, static_cast<size_t>(length));
}

}  // namespace devclient
