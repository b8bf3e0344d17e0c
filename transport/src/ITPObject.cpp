/*
 * Keeps the state that a connection and its derived client share: owner, counted lock, settings,
 * receive buffer and the queue of blocks to send. Its connect and close operations are defaults
 * for a derived class to override. The setters check their arguments before they lock, so a
 * refused call changes nothing. Buffer and keep-alive wishes for the socket are only stored;
 * TPTCPClient applies them in Connect.
 */
#include "transport/ITPObject.h"

#include <new>

#include "TransportResult.h"

namespace transport {

ITPObject::ITPObject(TransportOwner* owner, uint32_t connectionId, CNewMutex* lock)
    : m_pOwner(owner),
      m_pLock(platform::RefPtr<CNewMutex>::Share(lock)),
      m_nConnectionId(connectionId),
      m_pRecvBuf(new uint8_t[kDefaultBufferSize]) {}

// The queue holds one count on each block, which has to be given back here.
ITPObject::~ITPObject() { ReleaseQueuedBlocks(); }

int32_t ITPObject::ConnectFrom(const char*, uint16_t, const char*, uint16_t) {
    return kNotSupported;
}

int32_t ITPObject::Connect(const char*, uint16_t) { return kNotSupported; }

int32_t ITPObject::Close() { return 0; }

void ITPObject::ReleaseQueuedBlocks() {
    while (DataRow* row = m_sendQueue.PopFront()) row->Release();
}

int32_t ITPObject::SetPollTimeout(int32_t seconds, int32_t microseconds) {
    if (seconds < 0 || microseconds < 0) return kGeneralFailure;
    MutexGuard guard(*m_pLock);
    m_nPollSeconds = seconds;
    m_nPollMicroseconds = microseconds;
    return 0;
}

// Takes no lock; Poll and the connect wait already hold it. 2 s and 1500000 us give 3 s and
// 500000000 ns.
timespec ITPObject::PollTimeout() const {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(m_nPollSeconds) + m_nPollMicroseconds / 1000000;
    ts.tv_nsec = static_cast<long>(m_nPollMicroseconds % 1000000) * 1000L;
    return ts;
}

int32_t ITPObject::SetReceiveBufferSize(int32_t bytes) {
    if (bytes < 1 || bytes > kMaxReceiveBufferSize) return kGeneralFailure;
    // Allocated before locking and moved in only on success, so a failure keeps the old buffer
    // together with its size.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    if (!buffer) return kAllocationFailed;
    MutexGuard guard(*m_pLock);
    m_pRecvBuf = std::move(buffer);
    m_nRecvBufSize = bytes;
    return 0;
}

int32_t ITPObject::SetSocketBufferSizes(int32_t receiveBytes, int32_t sendBytes) {
    if (receiveBytes < 0 || sendBytes < 0) return kGeneralFailure;
    MutexGuard guard(*m_pLock);
    m_nSocketRecvBufSize = receiveBytes;
    m_nSocketSendBufSize = sendBytes;
    return 0;
}

int32_t ITPObject::SetKeepAlive(int32_t idleSeconds, int32_t intervalSeconds, int32_t probes) {
    if (idleSeconds < 0 || intervalSeconds < 0 || probes < 0) return kGeneralFailure;
    MutexGuard guard(*m_pLock);
    m_nKeepAliveIdle = idleSeconds;
    m_nKeepAliveInterval = intervalSeconds;
    m_nKeepAliveProbes = probes;
    return 0;
}

int ITPObject::Socket() const {
    MutexGuard guard(*m_pLock);
    return m_socket.Get();
}

int32_t ITPObject::ReceiveBufferSize() const {
    MutexGuard guard(*m_pLock);
    return m_nRecvBufSize;
}

}  // namespace transport
