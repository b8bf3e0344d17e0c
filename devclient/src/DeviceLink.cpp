#include "DeviceLink.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "LossReason.h"
#include "platform/Clock.h"
#include "protocol/MessageBuilders.h"

namespace devclient {

using Guard = std::lock_guard<platform::CriticalSection>;
using LinkGuard = std::lock_guard<std::mutex>;

namespace {
// Connections of every link are numbered, so a readiness report taken before a reconnect is
// never applied to the new connection.
std::atomic<uint64_t> g_connectionSerial{0};
}  // namespace

std::unique_ptr<DeviceLink> DeviceLink::Create(LinkPollLock& pollLock) {
    try {
        return std::unique_ptr<DeviceLink>(new DeviceLink(pollLock));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

DeviceLink::DeviceLink(LinkPollLock& pollLock)
    : m_pollLock(pollLock), m_assembler(static_cast<protocol::PacketSink&>(*this)) {}

DeviceLink::~DeviceLink() {
    Guard poll(m_pollLock);
    CloseNow();
}

int32_t DeviceLink::Connect(const char* address, int32_t port, int32_t timeoutSeconds) {
    {
        Guard poll(m_pollLock);
        if (m_client != nullptr || m_connecting) return -1;
        m_connecting = true;
    }
    // The client is built and connected while no poll can see it, so the wait holds no lock.
    platform::RefPtr<transport::CThreadMutex> lock;
    transport::TPTCPClient* client = nullptr;
    bool ok = false;
    try {
        lock = platform::RefPtr<transport::CThreadMutex>::Share(new transport::CThreadMutex());
        client = new transport::TPTCPClient(this, 0, lock.get());
        ok = client->SetPollTimeout(timeoutSeconds, 0) == 0 &&
             client->SetReceiveBufferSize(kReceiveBufferSize) == 0 &&
             client->SetSocketBufferSizes(kSocketBufferSize, 0) == 0 &&
             client->SetKeepAlive(kTcpKeepAliveIdleS, kTcpKeepAliveIntervalS,
                                  kTcpKeepAliveProbes) == 0 &&
             port > 0 && port <= 65535 &&
             client->Connect(address, static_cast<uint16_t>(port)) >= 0;
        if (ok) client->SetPollTimeout(0, 0);
    } catch (const std::bad_alloc&) {
        ok = false;
    }

    Guard poll(m_pollLock);
    m_connecting = false;
    if (!ok) {
        delete client;
        return -1;
    }
    m_assembler.reset();  // no stale bytes of an earlier stream reach the new one
    m_client = client;
    m_clientLock = std::move(lock);
    m_broken = false;
    m_closeAfterPoll = false;
    m_disconnectReported = false;
    m_stallWatch = false;
    m_serial = ++g_connectionSerial;
    m_connected.store(true);
    m_pollLock.Wake();  // the link thread waits on the new socket from now on
    return 1;
}

void DeviceLink::Close() {
    Guard poll(m_pollLock);
    if (m_inPoll) {
        // The client's poll is on this thread's stack: close once it has returned.
        m_closeAfterPoll = true;
        m_connected.store(false);
        return;
    }
    CloseNow();
}

void DeviceLink::CloseNow() {
    m_connected.store(false);
    m_closeAfterPoll = false;
    m_stallWatch = false;
    transport::TPTCPClient* client = m_client;
    platform::RefPtr<transport::CThreadMutex> lock = std::move(m_clientLock);
    m_client = nullptr;
    delete client;  // closes the socket and drops the queued blocks that point into our packets
    lock.reset();
    if (client != nullptr) m_pollLock.Wake();
    LinkGuard guard(m_lock);
    m_pending.clear();
}

int32_t DeviceLink::Send(protocol::Packet packet) {
    if (!packet) return -1;
    Guard poll(m_pollLock);
    if (m_client == nullptr || m_closeAfterPoll) return -1;
    // The client's lock is held across queueing and recording, so its completion report (sent
    // under that lock) always finds the packet recorded.
    transport::MutexGuard clientGuard(*m_clientLock);
    const int32_t id = m_client->QueueSend(0, packet.data(), static_cast<uint32_t>(packet.length));
    if (id < 0) return -1;
    m_lastSendTicks.store(platform::GetTickCount());
    LinkGuard guard(m_lock);
    try {
        m_pending.push_back(PendingPacket{id, std::move(packet)});
    } catch (const std::bad_alloc&) {
        // Cannot keep the buffer the queued block points into: drop the whole queue.
        m_client->Close();
        m_pollLock.Wake();
        m_pending.clear();
        return -1;
    }
    m_pollLock.Wake();  // the link thread sends it as soon as the socket takes it
    return 0;
}

int32_t DeviceLink::SendLogin(const char* userName, const char* password) {
    m_loginEvent.Reset();
    m_loginEnd.store(0);
    {
        LinkGuard guard(m_lock);
        m_loginAnswerLength = 0;
        std::memset(m_loginAnswer, 0, sizeof m_loginAnswer);
    }
    {
        Guard poll(m_pollLock);
        if (m_disconnectReported) return kLoginClosed;  // gone before the request could go
    }
    if (Send(protocol::build_login_request(userName, password)) != 0) return -1;
    if (!m_loginEvent.Wait(kLoginAnswerWaitMs)) return -2;
    {
        LinkGuard guard(m_lock);
        if (m_loginAnswerLength > 0) return 0;
    }
    const int32_t end = m_loginEnd.load();
    return end != 0 ? end : -2;
}

namespace {
// Cleared even when an allocation inside a callback fails and unwinds through the pass.
struct InPollMark {
    bool& flag;
    explicit InPollMark(bool& f) : flag(f) { flag = true; }
    ~InPollMark() { flag = false; }
};
}  // namespace

int32_t DeviceLink::Poll(uint32_t sessionId) {
    Guard poll(m_pollLock);
    if (m_client == nullptr) return 0;
    if (KeepAliveDue(platform::GetTickCount())) SendKeepAlive(sessionId);
    int32_t rc;
    {
        InPollMark inPoll(m_inPoll);
        rc = m_client->Poll();
    }
    AfterPass();
    return rc;
}

int DeviceLink::PollDescriptor(short& events, uint64_t& serial) const {
    Guard poll(m_pollLock);
    if (m_client == nullptr || m_closeAfterPoll) return -1;
    const int fd = m_client->Socket();
    if (fd < 0) return -1;
    events = static_cast<short>(POLLIN | (m_client->HasQueuedBlocks() ? POLLOUT : 0));
    serial = m_serial;
    return fd;
}

int32_t DeviceLink::Service(uint64_t serial, short revents, bool& more) {
    Guard poll(m_pollLock);
    more = false;
    if (m_client == nullptr || serial != m_serial || m_closeAfterPoll) return 0;
    int32_t rc;
    {
        InPollMark inPoll(m_inPoll);
        rc = m_client->OnReady(revents, kReceivesPerTurn, &more);
    }
    AfterPass();
    return rc;
}

void DeviceLink::AfterPass() {
    if (m_broken && !m_closeAfterPoll && m_client != nullptr) {
        // A header announced more than the assembler can hold: the stream cannot be followed.
        m_client->Close();
        m_pollLock.Wake();
        ReportDisconnect(DEVCLIENT_LOSS_BAD_STREAM);
    }
    if (m_closeAfterPoll) CloseNow();
}

bool DeviceLink::KeepAliveDue(uint32_t nowTicks) const {
    Guard poll(m_pollLock);
    return m_client != nullptr && m_keepAlive.load() &&
           nowTicks - m_lastKeepAlive > m_keepAlivePeriodMs.load();
}

void DeviceLink::SendKeepAlive(uint32_t sessionId) {
    Guard poll(m_pollLock);
    if (Send(protocol::build_keepalive(sessionId)) != 0 && m_client != nullptr) {
        // A keep-alive that cannot even be queued means the link cannot carry anything.
        m_client->Close();
        m_pollLock.Wake();
        ReportDisconnect(DEVCLIENT_LOSS_SEND_FAILED);
    }
    m_lastKeepAlive = platform::GetTickCount();
}

void DeviceLink::WatchForStall() {
    Guard poll(m_pollLock);
    if (m_client == nullptr) return;
    m_stallWatch = true;
    m_lastReceiveTicks = platform::GetTickCount();
}

bool DeviceLink::Stalled(uint32_t nowTicks, uint32_t limitMs) const {
    Guard poll(m_pollLock);
    return m_stallWatch && m_client != nullptr && nowTicks - m_lastReceiveTicks > limitMs;
}

void DeviceLink::SetPacketHandler(PacketHandler handler, void* owner) {
    Guard poll(m_pollLock);
    m_handler = handler;
    m_handlerOwner = handler != nullptr ? owner : nullptr;
}

void DeviceLink::SetDisconnectHandler(DisconnectHandler handler, void* owner) {
    Guard poll(m_pollLock);
    m_disconnectHandler = handler;
    m_disconnectOwner = handler != nullptr ? owner : nullptr;
}

bool DeviceLink::HasPendingPackets() const {
    LinkGuard guard(m_lock);
    return !m_pending.empty();
}

size_t DeviceLink::PendingPacketCount() const {
    LinkGuard guard(m_lock);
    return m_pending.size();
}

size_t DeviceLink::CopyLoginAnswer(uint8_t* out, size_t capacity) const {
    LinkGuard guard(m_lock);
    const size_t n = std::min(capacity, m_loginAnswerLength);
    std::memcpy(out, m_loginAnswer, n);
    return n;
}

void DeviceLink::on_data(uint32_t, int, const uint8_t* data, int32_t length) {
    if (m_stallWatch) m_lastReceiveTicks = platform::GetTickCount();
    if (!m_closeAfterPoll) m_assembler.on_bytes(data, length);
}

void DeviceLink::on_disconnect(uint32_t, int) {
    m_pollLock.Wake();  // the socket is gone from the link thread's set
    const bool idle = platform::GetTickCount() - m_lastSendTicks.load() >
                      static_cast<uint32_t>(kTcpKeepAliveIdleS) * 1000u;
    ReportDisconnect(m_client != nullptr ? LossReasonFor(m_client->LastDisconnect(), idle)
                                         : DEVCLIENT_LOSS_LINK_FAILED);
}

int32_t DeviceLink::on_sent(uint32_t, uint32_t, int32_t sendId, int32_t bytes) {
    if (bytes == 0) OnSent(sendId);
    return 0;
}

void DeviceLink::OnSent(int32_t sendId) {
    LinkGuard guard(m_lock);
    const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                 [sendId](const PendingPacket& p) { return p.id == sendId; });
    if (it == m_pending.end()) return;
    m_pending.erase(m_pending.begin(), it + 1);
}

void DeviceLink::OnLoginAnswer(const uint8_t* packet, size_t length) {
    {
        LinkGuard guard(m_lock);
        const size_t n = std::min(length, sizeof m_loginAnswer - 1);
        std::memcpy(m_loginAnswer, packet, n);
        m_loginAnswer[n] = 0;
        m_loginAnswerLength = n;
    }
    m_loginEvent.Set();
}

void DeviceLink::OnPacket(const uint8_t* packet, size_t length) {
    if (m_handler != nullptr && !m_closeAfterPoll) m_handler(m_handlerOwner, this, packet, length);
}

void DeviceLink::OnStreamBroken() {
    m_broken = true;
    // Marked now: a peer that closes right after the bad bytes must not read as a plain close.
    int32_t none = 0;
    m_loginEnd.compare_exchange_strong(none, kLoginBadAnswer);
}

void DeviceLink::ReportDisconnect(int32_t reason) {
    // A login waiting on this link gets no answer now: end its wait at once.
    int32_t none = 0;
    m_loginEnd.compare_exchange_strong(none, kLoginClosed);
    m_loginEvent.Set();
    if (m_disconnectReported) return;
    m_disconnectReported = true;
    if (m_disconnectHandler != nullptr) m_disconnectHandler(m_disconnectOwner, this, reason);
}

}  // namespace devclient
