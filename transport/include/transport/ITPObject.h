#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

#include "platform/RefPtr.h"
#include "transport/CNewMutex.h"
#include "transport/DataRow.h"
#include "transport/DataRowPool.h"
#include "transport/SocketHandle.h"
#include "transport/TransportOwner.h"

namespace transport {

// State and operations of one connection object; TPTCPClient implements them for TCP.
// Operations the base does not offer answer kNotSupported. Addresses and ports are kept in
// network byte order.
class ITPObject {
public:
    static constexpr int32_t kDefaultBufferSize = 65536;
    static constexpr int32_t kMaxReceiveBufferSize = 1048575;

    virtual ~ITPObject();
    ITPObject(const ITPObject&) = delete;
    ITPObject& operator=(const ITPObject&) = delete;

    // localAddress, remoteAddress: dotted IPv4 text (no name lookup). Ports in host order.
    virtual int32_t ConnectFrom(const char* localAddress, uint16_t localPort,
                                const char* remoteAddress, uint16_t remotePort);
    virtual int32_t Connect(const char* address, uint16_t port);
    virtual int32_t QueueSend(uint32_t tag, const void* data, uint32_t length) = 0;
    virtual int32_t Close();
    virtual int32_t Poll() = 0;
    virtual int32_t RawSend(uint32_t tag, const void* data, uint32_t length) = 0;

    // Any thread. The time-out of Connect's completion wait and of Poll's wait. Both values must
    // be >= 0 (microseconds may exceed a second); else -1 and the old time-out stays. Answers 0.
    int32_t SetPollTimeout(int32_t seconds, int32_t microseconds);
    // Any thread, but not from inside on_data. 1 to kMaxReceiveBufferSize bytes, else -1;
    // kAllocationFailed keeps the old buffer. Answers 0 on success.
    int32_t SetReceiveBufferSize(int32_t bytes);
    // Any thread, before Connect makes the socket: the socket's SO_RCVBUF and SO_SNDBUF wishes in
    // bytes (0: leave the system's choice). Both must be >= 0, else -1 and nothing changes.
    int32_t SetSocketBufferSizes(int32_t receiveBytes, int32_t sendBytes);
    // Any thread, before Connect makes the socket: TCP keep-alive probes after idleSeconds
    // without traffic, every intervalSeconds, probes of them unanswered end the connection
    // (and so does data left unacknowledged that long). All 0: no keep-alive (the default).
    int32_t SetKeepAlive(int32_t idleSeconds, int32_t intervalSeconds, int32_t probes);

    // The socket handle, -1 when there is none.
    int Socket() const;
    int32_t ReceiveBufferSize() const;
    uint32_t ConnectionId() const { return m_nConnectionId; }
    // Free blocks waiting in the pool (for diagnostics and tests).
    size_t FreeBlockCount() const { return m_pool.FreeCount(); }

protected:
    // lock must not be null; the object holds a reference on it until it is destroyed.
    ITPObject(TransportOwner* owner, uint32_t connectionId, CNewMutex* lock);

    // Releases every queued block (back to the pool) without reporting it. Lock held.
    void ReleaseQueuedBlocks();
    timespec PollTimeout() const;

    uint32_t m_nRemoteAddr = 0;
    SocketHandle m_socket;
    uint16_t m_nRemotePort = 0;
    uint32_t m_nLocalAddr = 0;
    uint16_t m_nLocalPort = 0;
    TransportOwner* const m_pOwner;
    const platform::RefPtr<CNewMutex> m_pLock;
    DataRowList m_sendQueue;
    const uint32_t m_nConnectionId;
    uint16_t m_nSendId = 0;
    int32_t m_nSocketRecvBufSize = kDefaultBufferSize;
    int32_t m_nSocketSendBufSize = kDefaultBufferSize;
    int32_t m_nRecvBufSize = kDefaultBufferSize;
    int32_t m_nPollSeconds = 0;
    int32_t m_nPollMicroseconds = 1;
    int32_t m_nKeepAliveIdle = 0;
    int32_t m_nKeepAliveInterval = 0;
    int32_t m_nKeepAliveProbes = 0;
    std::unique_ptr<uint8_t[]> m_pRecvBuf;
    DataRowPool m_pool;
};

}  // namespace transport
