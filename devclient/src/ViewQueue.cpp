#include "ViewQueue.h"

#include <utility>

#include "FrameStart.h"

namespace devclient {

bool ViewQueue::Push(const uint8_t* body, size_t length) {
    const bool starts = StartsFrame(body, length);
    if (starts) {
        m_framed = true;
        m_skipToFrame = false;
    } else if (m_skipToFrame) {
        ++m_bodiesDropped;
        m_bytesDropped += length;
        return false;
    }
    if (Cost(length) > m_limit) {
        // Larger than the whole queue: this one cannot wait, and neither can the rest of it.
        ++m_framesDropped;
        ++m_bodiesDropped;
        m_bytesDropped += length;
        m_skipToFrame = m_framed;
        return false;
    }
    while (m_count > 0 && m_bytes + Cost(length) > m_limit) DropOldestFrame();
    if (starts) {
        m_skipToFrame = false;
    } else if (m_skipToFrame) {
        // The frame this body continues has just been dropped whole.
        ++m_bodiesDropped;
        m_bytesDropped += length;
        return false;
    }
    if (m_count == m_ring.size()) Grow();
    Slot& slot = m_ring[(m_head + m_count) % m_ring.size()];
    slot.bytes.assign(body, body + length);
    slot.startsFrame = starts;
    ++m_count;
    m_bytes += Cost(length);
    return true;
}

bool ViewQueue::Pop(std::vector<uint8_t>& out) {
    if (m_count == 0) return false;
    Slot& slot = m_ring[m_head];
    m_bytes -= Cost(slot.bytes.size());
    out.swap(slot.bytes);  // the caller's old buffer is the slot's spare now
    m_head = (m_head + 1) % m_ring.size();
    --m_count;
    return true;
}

void ViewQueue::Clear() {
    while (m_count > 0) {
        m_ring[m_head].bytes.clear();
        m_head = (m_head + 1) % m_ring.size();
        --m_count;
    }
    m_bytes = 0;
    m_skipToFrame = false;
}

void ViewQueue::DropFront() {
    Slot& slot = m_ring[m_head];
    ++m_bodiesDropped;
    m_bytesDropped += slot.bytes.size();
    m_bytes -= Cost(slot.bytes.size());
    slot.bytes.clear();
    m_head = (m_head + 1) % m_ring.size();
    --m_count;
}

void ViewQueue::DropOldestFrame() {
    ++m_framesDropped;
    DropFront();
    if (!m_framed) return;
    while (m_count > 0 && !m_ring[m_head].startsFrame) DropFront();
    // The whole queue was one frame still arriving: what follows of it goes too.
    if (m_count == 0) m_skipToFrame = true;
}

void ViewQueue::Grow() {
    const size_t size = m_ring.empty() ? 16 : m_ring.size() * 2;
    std::vector<Slot> ring(size);
    for (size_t i = 0; i < m_count; ++i) ring[i] = std::move(m_ring[(m_head + i) % m_ring.size()]);
    // The spare buffers of the old ring are kept too, for later bodies.
    for (size_t i = m_count; i < m_ring.size(); ++i)
        ring[i] = std::move(m_ring[(m_head + i) % m_ring.size()]);
    m_ring = std::move(ring);
    m_head = 0;
}

}  // namespace devclient
