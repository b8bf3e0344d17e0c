#pragma once

#include <cstdint>

#include "transport/CNewMutex.h"
#include "transport/ITPObject.h"
#include "transport/TransportOwner.h"

namespace transport {

// One IPv4 TCP connection with a queue of outgoing blocks. It has no thread of its own: the
// owner drives it by calling Poll, and every owner callback runs on the thread calling Poll.
// Every operation takes the client's lock, so QueueSend may come from any thread while another
// polls, provided the lock is a real one (CThreadMutex).
//
// Typical use: construct with a new CThreadMutex; SetPollTimeout(connect seconds, 0);
// SetReceiveBufferSize; Connect; SetPollTimeout(0, 0); QueueSend from any thread and Poll from
// one polling thread; destroy (which closes).
class TPTCPClient : public ITPObject {
public:
    // owner: told about data, disconnects and sends; not counted, must outlive the client.
    // lock: the client holds a reference on it until it is destroyed; nullptr makes the client
    // use a CNullMutex of its own (only for a client that one thread uses alone).
    TPTCPClient(TransportOwner* owner, uint32_t connectionId, CNewMutex* lock = nullptr);
    ~TPTCPClient() override;

    // Stores the local address and port to bind to (port 0: no binding), then Connect.
    int32_t ConnectFrom(const char* localAddress, uint16_t localPort, const char* remoteAddress,
                        uint16_t remotePort) override;
    // Blocks the caller for at most the poll time-out. Answers the socket handle (>= 0),
    // kGeneralFailure when the address is not dotted IPv4 text or the connection failed or did
    // not complete in time, kLocalBindFailed, or kNonBlockingFailed. Every failure but an
    // unreadable address leaves no socket. An existing socket is reused.
    int32_t Connect(const char* address, uint16_t port) override;
    // Any thread. Queues length bytes at data (not copied: keep them unchanged until on_sent
    // reports this id complete or the client closes). Answers the send id (1, 2, ..., 65535,
    // 0, 1, ...) or kGeneralFailure when the queue limit is reached, there is no socket, or data
    // is null while length > 0.
    int32_t QueueSend(uint32_t tag, const void* data, uint32_t length) override;
    // Closes the socket if there is one and drops the queued blocks without reporting them.
    // Answers close's result (0 when there was no socket).
    int32_t Close() override;
    // One pass: wait (poll time-out) for input and, with blocks queued, for room to send;
    // receive once into the receive buffer (on_data); send queued blocks (on_sent).
    // Answers 1 when nothing was ready, 0 after activity (a disconnect included), -1 when there
    // is no socket or the wait failed ("client select error\n").
    int32_t Poll() override;
    // Like one Poll, for a caller that waits on many sockets at once and already knows what
    // poll(2) reported for this one (revents): receives until the socket has nothing more, at
    // most maxReceives times (more, when given, says that limit was reached and bytes may still
    // wait), then sends what is queued when revents has POLLOUT. A send that fails for any
    // reason but a full socket buffer counts as a disconnect. Answers 0 after activity, 1 when
    // nothing was there, -1 without socket or for an invalid descriptor.
    int32_t OnReady(short revents, uint32_t maxReceives, bool* more);
    // True while blocks wait to be sent (then the socket is worth polling for POLLOUT).
    bool HasQueuedBlocks() const;
    // One non-blocking send (MSG_NOSIGNAL). Answers the bytes sent, 0 without data, or -1 when
    // the socket would block or failed, or there is no socket ("socket invalid\n").
    int32_t RawSend(uint32_t tag, const void* data, uint32_t length) override;
    // Most blocks the queue may hold; 0 = no limit (the initial value).
    virtual void SetQueueLimit(uint32_t count);

    // Why the connection ended, as far as the socket said: read by the owner in on_disconnect.
    struct DisconnectCause {
        int error = 0;      // errno of the failed receive or send; 0: the peer closed
        bool send = false;  // a send failed (not a receive)
    };
    DisconnectCause LastDisconnect() const;

private:
    bool WaitUntilWritable(int fd);
    void ApplySocketOptions(int fd);
    // The work of Poll and OnReady, lock held by guard.
    int32_t Serve(MutexGuard& guard, short revents, uint32_t maxReceives, bool* more);
    // Lock held: records why the connection ended.
    void NoteDisconnect(int error, bool send);
    // The peer is gone: tells the owner (without the lock) and closes, unless the owner did.
    void Disconnected(MutexGuard& guard, int fd, uint64_t generation);
    // Answers false when a send failed for good.
    bool SendQueuedBlocks(uint64_t generation);

    uint32_t m_nQueueLimit = 0;
    // Counts closes, so a pass can tell that a callback closed (or reopened) the connection.
    uint64_t m_nCloseCount = 0;
    DisconnectCause m_lastDisconnect;  // the client's lock
};

}  // namespace transport
