/*
 * Carries packets between a device session and one TCP client. Poll drives the receiving side: the
 * client hands bytes to on_data, the assembler cuts them into packets, and these come back through
 * OnLoginAnswer and OnPacket. Send queues blocks that point into packets kept in m_pending until
 * on_sent reports them finished. The poll lock guards the client, the handlers and the closing
 * flags, and it must be re-entrant because Poll calls Send while holding it. Locks are taken in
 * the order poll lock, client lock, m_lock.
 */
#include "devclient/DeviceLink.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/Clock.h"
#include "protocol/MessageBuilders.h"

namespace devclient {

using Guard = std::lock_guard<platform::CriticalSection>;

std::unique_ptr<DeviceLink> DeviceLink::Create(platform::CriticalSection& pollLock) {
    try {
        return std::unique_ptr<DeviceLink>(new DeviceLink(pollLock));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

DeviceLink::DeviceLink(platform::CriticalSection& pollLock)
    : m_pollLock(pollLock), m_assembler(static_cast<protocol::PacketSink&>(*this)) {}

DeviceLink::~DeviceLink() {
    Guard poll(m_pollLock);
    CloseNow();
}

int32_t DeviceLink::Connect(const char* address, int32_t port, int32_t timeoutSeconds) {
    {
        Guard poll(m_pollLock);
        if (m_client != nullptr || m_connecting) return -1;
        // Reserves the link while the lock is released, so a second Connect fails at once instead
        // of building another client.
        m_connecting = true;
    }
    // The client is built and connected while no poll can see it, so the wait holds no lock.
    transport::CThreadMutex* lock = nullptr;
    transport::TPTCPClient* client = nullptr;
    bool ok = false;
    try {
        lock = new transport::CThreadMutex();
        lock->AddRef();
        client = new transport::TPTCPClient(this, 0, lock);
        ok = client->SetPollTimeout(timeoutSeconds, 0) == 0 &&
             client->SetReceiveBufferSize(kReceiveBufferSize) == 0 && port > 0 && port <= 65535 &&
             client->Connect(address, static_cast<uint16_t>(port)) >= 0;
        // Later polls run under the poll lock, so the connect timeout must not stay in force and
        // hold up Send or Close.
        if (ok) client->SetPollTimeout(0, 0);
    } catch (const std::bad_alloc&) {
        ok = false;
    }

    Guard poll(m_pollLock);
    m_connecting = false;
    if (!ok) {
        delete client;
        if (lock != nullptr) lock->Release();
        return -1;
    }
    m_assembler.reset();  // no stale bytes of an earlier stream reach the new one
    m_client = client;
    m_clientLock = lock;
    m_broken = false;
    m_closeAfterPoll = false;
    m_disconnectReported = false;
    m_connected.store(true);
    return 1;
}

void DeviceLink::Close() {
    Guard poll(m_pollLock);
    // Another thread would still be waiting for the lock, so a set flag means that a callback
    // running inside Poll called Close.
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
    transport::TPTCPClient* client = m_client;
    transport::CThreadMutex* lock = m_clientLock;
    m_client = nullptr;
    m_clientLock = nullptr;
    delete client;  // closes the socket and drops the queued blocks that point into our packets
    if (lock != nullptr) lock->Release();
    Guard guard(m_lock);
    m_pending.clear();
}

// Returns 0 once the packet is queued, which does not mean it has been sent, and -1 for an empty
// packet or a link that is closed or closing.
int32_t DeviceLink::Send(protocol::Packet packet) {
    if (!packet) return -1;
    Guard poll(m_pollLock);
    if (m_client == nullptr || m_closeAfterPoll) return -1;
    // The client's lock is held across queueing and recording, so its completion report (sent
    // under that lock) always finds the packet recorded.
    transport::MutexGuard clientGuard(*m_clientLock);
    const int32_t id = m_client->QueueSend(0, packet.data(), static_cast<uint32_t>(packet.length));
    if (id < 0) return -1;
    Guard guard(m_lock);
    try {
        // The queued block keeps the address taken above, so moving a Packet must leave its bytes
        // where they are.
        m_pending.push_back(PendingPacket{id, std::move(packet)});
    } catch (const std::bad_alloc&) {
        // Cannot keep the buffer the queued block points into: drop the whole queue.
        m_client->Close();
        m_pending.clear();
        return -1;
    }
    return 0;
}

// Returns 0 when an answer arrived, -1 when nothing was queued and -2 on timeout. The answer
// arrives through Poll, so another thread must be polling during the wait. The event is reset
// before sending so that an earlier answer cannot end this wait.
int32_t DeviceLink::SendLogin(const char* userName, const char* password) {
    m_loginEvent.Reset();
    {
        Guard guard(m_lock);
        m_loginAnswerLength = 0;
        std::memset(m_loginAnswer, 0, sizeof m_loginAnswer);
    }
    if (Send(protocol::build_login_request(userName, password)) != 0) return -1;
    return m_loginEvent.Wait(kLoginAnswerWaitMs) ? 0 : -2;
}

int32_t DeviceLink::Poll(uint32_t sessionId) {
    Guard poll(m_pollLock);
    if (m_client == nullptr) return 0;
    if (m_keepAlive.load() && platform::GetTickCount() - m_lastKeepAlive > kKeepAlivePeriodMs) {
        Send(protocol::build_keepalive(sessionId));
        // Stamped even if Send failed, so the next attempt comes a full period later.
        m_lastKeepAlive = platform::GetTickCount();
    }
    int32_t rc;
    {
        // Cleared even when an allocation inside a callback fails and unwinds through here.
        struct InPoll {
            bool& flag;
            explicit InPoll(bool& f) : flag(f) { flag = true; }
            ~InPoll() { flag = false; }
        } inPoll(m_inPoll);
        rc = m_client->Poll();
    }
    if (m_broken && !m_closeAfterPoll) {
        // A header announced more than the assembler can hold: the stream cannot be followed.
        m_client->Close();
        // m_inPoll is already false, so a handler that calls Close destroys the client at once;
        // m_client may be null afterwards.
        ReportDisconnect();
    }
    if (m_closeAfterPoll) CloseNow();
    return rc;
}

void DeviceLink::SetPacketHandler(PacketHandler handler, void* owner) {
    // Waits for a poll on another thread to finish, so once this returns there the old handler is
    // no longer running.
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
    Guard guard(m_lock);
    return !m_pending.empty();
}

size_t DeviceLink::PendingPacketCount() const {
    Guard guard(m_lock);
    return m_pending.size();
}

size_t DeviceLink::CopyLoginAnswer(uint8_t* out, size_t capacity) const {
    Guard guard(m_lock);
    const size_t n = std::min(capacity, m_loginAnswerLength);
    std::memcpy(out, m_loginAnswer, n);
    return n;
}

void DeviceLink::on_data(uint32_t, int, const uint8_t* data, int32_t length) {
    if (!m_closeAfterPoll) m_assembler.on_bytes(data, length);
}

void DeviceLink::on_disconnect(uint32_t, int) { ReportDisconnect(); }

int32_t DeviceLink::on_sent(uint32_t, uint32_t, int32_t sendId, int32_t bytes) {
    if (bytes == 0) OnSent(sendId);
    return 0;
}

void DeviceLink::OnSent(int32_t sendId) {
    Guard guard(m_lock);
    const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                 [sendId](const PendingPacket& p) { return p.id == sendId; });
    if (it == m_pending.end()) return;
    // Blocks finish in queue order, so a report also covers the older entries: with 5, 6 and 7
    // pending, a report for 6 leaves only 7.
    m_pending.erase(m_pending.begin(), it + 1);
}

void DeviceLink::OnLoginAnswer(const uint8_t* packet, size_t length) {
    {
        Guard guard(m_lock);
        // A longer answer is cut to leave room for the closing zero, which the stored length does
        // not count.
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

// Only sets a flag, because the client is still inside its own poll; Poll closes it after that
// returns.
void DeviceLink::OnStreamBroken() { m_broken = true; }

void DeviceLink::ReportDisconnect() {
    if (m_disconnectReported) return;
    // Set before the call so that a handler causing another report is not called twice; Connect
    // clears it for the next connection.
    m_disconnectReported = true;
    if (m_disconnectHandler != nullptr) m_disconnectHandler(m_disconnectOwner, this);
}

}  // namespace devclient
