// Opening and forgetting the requests of a session: live views on claimed live links and
// control requests on the login link.

#include <algorithm>
#include <mutex>
#include <new>

#include "ControlRequest.h"
#include "DeviceSession.h"
#include "HandleAllocator.h"
#include "LiveRequest.h"
#include "platform/Clock.h"
#include "protocol/MessageBuilders.h"
#include "protocol/Messages.h"

namespace devclient {

using Guard = std::lock_guard<platform::CriticalSection>;
using RequestGuard = std::lock_guard<std::mutex>;
using platform::RefPtr;

namespace {
HandleAllocator g_liveHandles{HandleKind::Live};
}

RefPtr<ControlRequest> DeviceSession::OpenControl(const RequestParams& params) {
    if (params.control == ControlKind::MonitorStart) return OpenMonitorStart(params);
    // No message exists for any other control request (PTZ included): nothing is sent.
    return nullptr;
}

bool DeviceSession::SizeViewSlots(int32_t channelCount) {
    const size_t slots = static_cast<size_t>(std::min(channelCount, kMaxChannelCount)) + 1;
    try {
        m_liveRequests.assign(slots, nullptr);
        m_liveOpening.assign(slots, 0);
        m_liveLinks.resize(slots);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

RefPtr<LiveRequest> DeviceSession::OpenLiveView(const RequestParams& params) {
    const int32_t c = params.channel;
    DeviceLink* link = nullptr;
    {
        Guard poll(m_host.PollLock());
        RequestGuard guard(m_requestLock);
        if (!m_loggedIn || m_closing) return nullptr;
        if (c < 0 || c > m_channelCount || static_cast<size_t>(c) >= m_liveLinks.size())
            return nullptr;
        if (m_liveRequests[c] != nullptr || m_liveOpening[c] != 0) return nullptr;  // already open
        if (!m_liveLinks[c]) {
            m_liveLinks[c] = DeviceLink::Create(m_host.PollLock());
            if (!m_liveLinks[c]) {
                m_claimResult.store(static_cast<int32_t>(DEVCLIENT_NO_MEMORY));
                return nullptr;
            }
        }
        link = m_liveLinks[c].get();
        // Marks the channel busy, so a second start cannot reuse this link while it is claimed.
        m_liveOpening[c] = 1;
    }
    RefPtr<LiveRequest> request = ClaimLiveLink(link, params);
    RequestGuard guard(m_requestLock);
    m_liveOpening[c] = 0;
    return request;
}

RefPtr<LiveRequest> DeviceSession::ClaimLiveLink(DeviceLink* link, const RequestParams& params) {
    const int32_t c = params.channel;
    auto closeLink = [&] {
        Guard poll(m_host.PollLock());
        link->SetPacketHandler(nullptr, nullptr);
        link->SetDisconnectHandler(nullptr, nullptr);
        link->Close();
    };

    // The slot's link stays put while the channel is marked opening: nothing else replaces it.
    if (link->Connect(m_address, m_port, kLiveConnectTimeoutSeconds) != 1) {
        Guard poll(m_host.PollLock());
        m_liveLinks[c].reset();
        m_claimResult.store(static_cast<int32_t>(DEVCLIENT_LINK_CONNECT));
        return nullptr;
    }
    {
        Guard poll(m_host.PollLock());
        if (m_closing) {
            link->Close();
            return nullptr;
        }
        link->SetPacketHandler(&DeviceSession::OnPacket, this);
        RequestGuard guard(m_requestLock);
        // A late answer to an earlier claim cannot satisfy this one.
        m_claimResult.store(0);
        m_claimEvent.Reset();
        m_claimLink = link;
    }
    if (link->Send(protocol::build_claim_request(m_sessionId.load(), c, params.streamType,
                                                 params.combination)) != 0) {
        {
            RequestGuard guard(m_requestLock);
            m_claimLink = nullptr;
        }
        closeLink();
        m_claimResult.store(static_cast<int32_t>(DEVCLIENT_CLAIM_SEND));
        return nullptr;
    }
    const bool answered = m_claimEvent.Wait(kClaimWaitMs);
    m_claimEvent.Reset();
    int32_t result;
    {
        RequestGuard guard(m_requestLock);
        m_claimLink = nullptr;
        if (!answered) m_claimResult.store(static_cast<int32_t>(DEVCLIENT_TIMEOUT));
        result = m_claimResult.load();
    }
    if (result != protocol::kResultOk) {
        closeLink();
        return nullptr;
    }

    const DevClientHandle handle = g_liveHandles.Next();
    RefPtr<LiveRequest> request = RefPtr<LiveRequest>::Adopt(
        handle != 0 ? new (std::nothrow) LiveRequest(this, params, handle) : nullptr);
    if (!request) {
        m_claimResult.store(static_cast<int32_t>(DEVCLIENT_NO_MEMORY));
        closeLink();
        return nullptr;
    }
    {
        Guard poll(m_host.PollLock());
        RequestGuard guard(m_requestLock);
        if (!m_closing && static_cast<size_t>(c) < m_liveRequests.size()) {
            m_liveRequests[c] = request;  // the slot's reference
            link->SetDisconnectHandler(&DeviceSession::OnLinkLost, this);
            return request;
        }
    }
    m_claimResult.store(static_cast<int32_t>(DEVCLIENT_INVALID_PARAM));
    closeLink();
    return nullptr;
}

RefPtr<ControlRequest> DeviceSession::OpenMonitorStart(const RequestParams& params) {
    RefPtr<ControlRequest> request =
        RefPtr<ControlRequest>::Adopt(new (std::nothrow) ControlRequest(this, params));
    if (!request) return nullptr;
    if (QueueMonitorRequest(request, true, params.channel, params.streamType, params.combination) !=
        0)
        return nullptr;
    return request;
}

int32_t DeviceSession::SendMonitorRequest(bool start, int32_t channel, int32_t streamType,
                                          int32_t combination) {
    return QueueMonitorRequest(nullptr, start, channel, streamType, combination);
}

int32_t DeviceSession::QueueMonitorRequest(const RefPtr<ControlRequest>& start, bool isStart,
                                           int32_t channel, int32_t streamType,
                                           int32_t combination) {
    // Every MONITOR_REQ is queued and sent under the poll lock, so the queue's order is the
    // order on the wire, which is the order of the answers. Queued before it is sent, so an
    // answer that comes at once finds its entry.
    Guard poll(m_host.PollLock());
    if (!m_monitorAnswers.Push(start, platform::GetTickCount())) return -1;
    if (m_loginLink->Send(protocol::build_monitor_request(m_sessionId.load(), channel, combination,
                                                          streamType, isStart)) != 0) {
        m_monitorAnswers.PopNewest();
        return -1;
    }
    return 0;
}

void DeviceSession::OnMonitorAnswer(const uint8_t* body, size_t length) {
    RefPtr<ControlRequest> start;
    if (!m_monitorAnswers.TakeOldest(start)) return;  // nothing was asked: dropped
    if (!start) return;                               // a "Stop" was answered
    // A start whose waiter has given up has been closed: its answer stops here.
    start->Deliver(body, length);
}

void DeviceSession::ForgetLiveRequest(int32_t channel, LiveRequest* request) {
    Guard poll(m_host.PollLock());
    RefPtr<LiveRequest> slot;  // the slot's reference; the closer still holds the opener's
    {
        RequestGuard guard(m_requestLock);
        if (channel < 0 || static_cast<size_t>(channel) >= m_liveRequests.size() ||
            m_liveRequests[channel].get() != request)
            return;
        slot = std::move(m_liveRequests[channel]);
    }
    slot.reset();
    if (static_cast<size_t>(channel) < m_liveLinks.size()) RetireLiveLink(channel);
}

}  // namespace devclient
