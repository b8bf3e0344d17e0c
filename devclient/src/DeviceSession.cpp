#include "DeviceSession.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "ControlRequest.h"
#include "DeviceRequest.h"
#include "LinkPoller.h"
#include "LinkThread.h"
#include "LiveRequest.h"
#include "platform/Clock.h"
#include "protocol/MessageId.h"
#include "protocol/MessageParsers.h"
#include "protocol/PacketHeader.h"

namespace devclient {

using Guard = std::lock_guard<platform::CriticalSection>;
using RequestGuard = std::lock_guard<std::mutex>;

namespace {
constexpr int kFlushPolls = 1000;  // about 1 s of 1 ms steps
}

DeviceSession::DeviceSession(SessionHost& host, std::shared_ptr<DevClientContext> context,
                             DevClientHandle handle, const char* address, int32_t port,
                             std::unique_ptr<DeviceLink> loginLink)
    : m_host(host),
      m_context(std::move(context)),
      m_handle(handle),
      m_port(port),
      m_loginLink(std::move(loginLink)) {
    std::strncpy(m_address, address, sizeof m_address - 1);
}

DeviceSession::~DeviceSession() {
    Guard poll(m_host.PollLock());
    // Live and control requests hold a reference on their session, so none is left in a slot
    // by the time the last reference goes.
    m_loginLink.reset();
    for (auto& link : m_liveLinks) link.reset();
    m_retiredLinks.clear();
}

void DeviceSession::CloseAllLinks() {
    Guard poll(m_host.PollLock());
    m_closing = true;
    m_loginLink->SetPacketHandler(nullptr, nullptr);
    m_loginLink->SetDisconnectHandler(nullptr, nullptr);
    m_loginLink->Close();
    m_monitorAnswers.Clear();  // no answer comes any more; gives back the requests' references
    for (const std::unique_ptr<DeviceLink>& link : m_liveLinks) {
        if (link) {
            link->SetPacketHandler(nullptr, nullptr);
            link->SetDisconnectHandler(nullptr, nullptr);
            link->Close();
        }
    }
}

void DeviceSession::FlushLoginLink() {
    Guard poll(m_host.PollLock());
    // This thread holds the poll lock, so it drives the login link itself until the queued
    // requests (a view's "Stop") have left.
    for (int i = 0;
         i < kFlushPolls && m_loginLink->IsConnected() && m_loginLink->HasPendingPackets(); ++i) {
        if (m_loginLink->Poll(m_sessionId.load()) < 0) break;
        platform::Sleep(1);
    }
}

void DeviceSession::RetireLiveLink(int32_t channel) {
    // Poll lock held by the caller.
    std::unique_ptr<DeviceLink>& slot = m_liveLinks[channel];
    if (!slot) return;
    slot->SetPacketHandler(nullptr, nullptr);
    slot->SetDisconnectHandler(nullptr, nullptr);
    if (slot->InPoll() || OnLinkThread()) {
        // Stopped from inside its own poll, or from a callback on the link thread, which holds
        // a request's lock: a link is closed and destroyed under its TCP client's lock, which
        // comes before a request's lock. It delivers nothing more (no handler, no slot) and
        // dies when the pass is over.
        if (slot->InPoll()) slot->Close();  // only marks it: the poll on the stack closes it
        try {
            m_retiredLinks.push_back(std::move(slot));
            return;
        } catch (const std::bad_alloc&) {
            // Keep it in its slot, closed; the next open of the channel connects it again.
            slot->Close();
            return;
        }
    }
    slot.reset();
}

void DeviceSession::ReleaseRetiredLinks() {
    Guard poll(m_host.PollLock());
    if (!m_retiredLinks.empty()) DestroyRetiredLinks();
}

void DeviceSession::DestroyRetiredLinks() {
    m_retiredLinks.erase(
        std::remove_if(m_retiredLinks.begin(), m_retiredLinks.end(),
                       [](const std::unique_ptr<DeviceLink>& l) { return !l->InPoll(); }),
        m_retiredLinks.end());
}

void DeviceSession::OnLinkLost(void* owner, DeviceLink*, int32_t reason) {
    static_cast<DeviceSession*>(owner)->NoteLoss(reason);
}

void DeviceSession::NoteLoss(int32_t reason) {
    if (m_lost.load()) return;
    int32_t none = 0;
    m_lossReason.compare_exchange_strong(none, reason);
    // Dealt with by the link thread outside any link's pass, where closing every link is safe.
    if (!m_lossPending.exchange(true)) m_host.PollLock().Wake();
}

size_t DeviceSession::ViewQueueBytes() const {
    return m_context ? m_context->viewQueueBytes
                     : static_cast<size_t>(DEVCLIENT_DEFAULT_VIEW_QUEUE_BYTES);
}

uint32_t DeviceSession::KeepAlivePeriodMs(int32_t aliveInterval) {
    // 0 or less is taken as "not given": such devices get the usual period.
    if (aliveInterval <= 0 || aliveInterval >= kKeepAliveSeconds)
        return static_cast<uint32_t>(kKeepAliveSeconds) * 1000u;
    return static_cast<uint32_t>(std::max(aliveInterval, kMinKeepAliveSeconds)) * 1000u;
}

void DeviceSession::CollectPollSet(LinkPoller& poller) {
    short events = 0;
    uint64_t serial = 0;
    int fd = m_loginLink->PollDescriptor(events, serial);
    if (fd >= 0) poller.Add(this, -1, fd, events, serial);
    for (size_t c = 0; c < m_liveLinks.size(); ++c) {
        const DeviceLink* link = m_liveLinks[c].get();
        if (link == nullptr) continue;
        fd = link->PollDescriptor(events, serial);
        if (fd >= 0) poller.Add(this, static_cast<int32_t>(c), fd, events, serial);
    }
}

void DeviceSession::ServiceLink(int32_t slot, uint64_t serial, short revents, bool& more) {
    more = false;
    DeviceLink* link = nullptr;
    if (slot < 0) {
        link = m_loginLink.get();
    } else if (static_cast<size_t>(slot) < m_liveLinks.size()) {
        link = m_liveLinks[static_cast<size_t>(slot)].get();
    }
    if (link == nullptr) return;
    // A callback may stop the view and retire this very link: it lives on until the pass ends.
    link->Service(serial, revents, more);
    if (!m_retiredLinks.empty()) DestroyRetiredLinks();
}

void DeviceSession::RunTimers(uint32_t nowTicks, uint32_t stallLimitMs) {
    Guard poll(m_host.PollLock());
    if (m_lost.load()) return;
    if (m_loginLink->KeepAliveDue(nowTicks)) m_loginLink->SendKeepAlive(m_sessionId.load());
    if (stallLimitMs == 0) return;
    for (const std::unique_ptr<DeviceLink>& link : m_liveLinks) {
        if (link && link->Stalled(nowTicks, stallLimitMs)) {
            NoteLoss(DEVCLIENT_LOSS_STALLED);
            return;
        }
    }
}

void DeviceSession::OnLiveViewStarted(DevClientHandle liveHandle) {
    Guard poll(m_host.PollLock());
    RequestGuard guard(m_requestLock);
    for (size_t c = 0; c < m_liveRequests.size() && c < m_liveLinks.size(); ++c) {
        if (m_liveRequests[c] != nullptr && m_liveRequests[c]->Handle() == liveHandle &&
            m_liveLinks[c]) {
            m_liveLinks[c]->WatchForStall();
        }
    }
}

bool DeviceSession::MarkLost() {
    Guard poll(m_host.PollLock());
    m_lossPending.store(false);
    if (m_lost.exchange(true)) return false;
    // Nothing goes out any more: a later stop or logout finds every link closed.
    CloseAllLinks();
    return true;
}

void DeviceSession::OnPacket(void* owner, DeviceLink* link, const uint8_t* packet, size_t length) {
    auto* self = static_cast<DeviceSession*>(owner);
    if (length < protocol::kPacketHeaderSize) return;
    const protocol::PacketHeader header = protocol::read_header(packet);
    const uint8_t* body = packet + protocol::kPacketHeaderSize;
    const size_t bodyLength = length - protocol::kPacketHeaderSize;

    switch (header.message_id) {
        case protocol::MONITOR_RSP:
            if (link == self->m_loginLink.get()) self->OnMonitorAnswer(body, bodyLength);
            return;
        case protocol::MONITOR_CLAIM_DATA: {
            const int32_t c = header.channel;
            platform::RefPtr<LiveRequest> request;
            {
                RequestGuard guard(self->m_requestLock);
                if (static_cast<size_t>(c) < self->m_liveLinks.size() &&
                    self->m_liveLinks[c].get() == link)
                    request = self->m_liveRequests[c];
            }
            if (request) request->Deliver(body, bodyLength);
            return;
        }
        case protocol::MONITOR_CLAIM_RSP: {
            RequestGuard guard(self->m_requestLock);
            if (link != self->m_claimLink || self->m_claimLink == nullptr) return;
            const protocol::OperationAnswer answer =
                protocol::parse_operation_answer(body, bodyLength);
            self->m_claimResult.store(answer.ret);
            self->m_claimEvent.Set();
            return;
        }
        default:
            return;
    }
}

}  // namespace devclient
