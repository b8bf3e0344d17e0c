#pragma once

#include <cstdint>

namespace transport {

// What a TCP client reports to its owner. Every call runs on the thread that called Poll.
// The owner is not counted by the client and must outlive it. From inside a call the owner may
// QueueSend (the block goes out at a later pass) or Close, but must not destroy the client or
// change its receive buffer size.
class TransportOwner {
public:
    virtual ~TransportOwner() = default;

    // Bytes one receive returned. Called with the client's lock held; data is the client's
    // receive buffer, valid only during the call. length > 0.
    virtual void on_data(uint32_t connectionId, int socket, const uint8_t* data,
                         int32_t length) = 0;

    // The peer closed the connection or a receive failed. Called WITHOUT the client's lock;
    // the client closes the socket and drops its queued blocks (unreported) right after.
    virtual void on_disconnect(uint32_t connectionId, int socket) {
        (void)connectionId;
        (void)socket;
    }

    // Progress of the queued block sendId (tag as given to QueueSend). Called with the lock held.
    // bytes == 0: the block has been sent completely and the caller's buffer is free again.
    // bytes > 0: that many more bytes of it were sent, the rest waits for a later Poll; answer 1
    // to drop every queued block (unreported), 0 to go on.
    virtual int32_t on_sent(uint32_t connectionId, uint32_t tag, int32_t sendId, int32_t bytes) = 0;
};

}  // namespace transport
