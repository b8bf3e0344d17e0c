#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devclient/DevClient.h"

namespace devclient {

// The bodies of one live view waiting for its callback, in arrival order, bounded in bytes.
// When a body does not fit, the oldest whole frames go (a frame: a body that starts one, see
// StartsFrame, and the bodies after it up to the next start; a stream without any frame start
// counts each body as a frame) and every drop is counted. The bodies' buffers are kept and
// reused, so a queue that has reached its working size allocates nothing more.
// Not thread-safe: its owner (ViewDelivery) guards it.
class ViewQueue {
public:
    // Each body costs its bytes and this much bookkeeping against the bound, so a flood of
    // tiny bodies is bounded too.
    static constexpr size_t kBodyOverhead = 64;

    explicit ViewQueue(size_t limitBytes) : m_limit(limitBytes) {}

    // Copies the body in, dropping the oldest frames until it fits. A body that continues a
    // frame whose start was dropped goes too (its frame is lost already). False when the body
    // itself was dropped.
    bool Push(const uint8_t* body, size_t length);
    // The oldest body, moved into out (whose buffer becomes the queue's spare). False when empty.
    bool Pop(std::vector<uint8_t>& out);
    // Drops the oldest frame, counted (a bound on the number of bodies).
    void DropOldest() {
        if (m_count > 0) DropOldestFrame();
    }
    // Drops everything without counting it (a stop, a paused view).
    void Clear();

    void SetLimit(size_t limitBytes) { m_limit = limitBytes; }
    size_t Limit() const { return m_limit; }
    size_t Bodies() const { return m_count; }
    size_t Bytes() const { return m_bytes; }
    uint64_t FramesDropped() const { return m_framesDropped; }
    uint64_t BodiesDropped() const { return m_bodiesDropped; }
    uint64_t BytesDropped() const { return m_bytesDropped; }

private:
    struct Slot {
        std::vector<uint8_t> bytes;
        bool startsFrame = false;
    };
    // Drops the oldest frame: the front body and the continuations behind it.
    void DropOldestFrame();
    void DropFront();
    void Grow();
    size_t Cost(size_t length) const { return length + kBodyOverhead; }

    size_t m_limit;
    std::vector<Slot> m_ring;  // capacity only grows
    size_t m_head = 0;
    size_t m_count = 0;
    size_t m_bytes = 0;          // with the overhead of each body
    bool m_framed = false;       // a frame start was seen: drops follow frames
    bool m_skipToFrame = false;  // the frame in progress was dropped: skip to the next start
    uint64_t m_framesDropped = 0;
    uint64_t m_bodiesDropped = 0;
    uint64_t m_bytesDropped = 0;
};

}  // namespace devclient
