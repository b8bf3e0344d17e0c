#include "app/viewer/SampleRing.h"

#include <algorithm>

SampleRing::SampleRing(size_t capacity) : m_samples(capacity) {}

bool SampleRing::SetFormat(uint32_t rate, uint32_t channels) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (rate == m_rate && channels == m_channels) return false;
    m_rate = rate;
    m_channels = channels;
    m_head = 0;
    m_size = 0;
    m_bRefilling = true;
    ApplyTimingLocked();
    return true;
}

void SampleRing::Format(uint32_t& rate, uint32_t& channels) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    rate = m_rate;
    channels = m_channels;
}

void SampleRing::SetTiming(uint32_t holdMs, uint32_t slackMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdMs = holdMs;
    m_slackMs = slackMs;
    ApplyTimingLocked();
}

size_t SampleRing::SamplesOf(uint32_t ms) const {
    const uint64_t n = static_cast<uint64_t>(m_rate) * m_channels * ms / 1000;
    return FrameRound(static_cast<size_t>(std::min<uint64_t>(n, m_samples.size())));
}

void SampleRing::ApplyTimingLocked() {
    m_limit = SamplesOf(m_holdMs + m_slackMs);
    m_hold = std::min(SamplesOf(m_holdMs), m_limit);
    if (m_size > m_limit) DropOldestLocked(m_size - m_limit);
}

size_t SampleRing::FrameRound(size_t count) const {
    return m_channels > 1 ? count - count % m_channels : count;
}

void SampleRing::DropOldestLocked(size_t count) {
    m_head = (m_head + count) % m_samples.size();
    m_size -= count;
    m_dropped += count;
}

void SampleRing::Push(const int16_t* samples, size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_limit == 0 || samples == nullptr) return;
    if (count > m_limit) {
        // Only the newest part of a burst can be kept.
        const size_t skip = count - m_limit;
        m_dropped += skip;
        samples += skip;
        count = m_limit;
    }
    if (m_size + count > m_limit) DropOldestLocked(m_size + count - m_limit);
    const size_t capacity = m_samples.size();
    size_t tail = (m_head + m_size) % capacity;
    size_t left = count;
    while (left > 0) {
        const size_t n = std::min(left, capacity - tail);
        std::copy(samples, samples + n, m_samples.begin() + static_cast<std::ptrdiff_t>(tail));
        samples += n;
        left -= n;
        tail = (tail + n) % capacity;
    }
    m_size += count;
}

size_t SampleRing::Pop(int16_t* out, size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bRefilling) {
        if (m_size == 0 || m_size < m_hold) return 0;
        m_bRefilling = false;
    }
    const size_t take = FrameRound(std::min(count, m_size));
    const size_t capacity = m_samples.size();
    size_t left = take;
    while (left > 0) {
        const size_t n = std::min(left, capacity - m_head);
        std::copy(m_samples.begin() + static_cast<std::ptrdiff_t>(m_head),
                  m_samples.begin() + static_cast<std::ptrdiff_t>(m_head + n), out);
        out += n;
        left -= n;
        m_head = (m_head + n) % capacity;
    }
    m_size -= take;
    // Ran dry: wait for the hold again rather than play each packet as it trickles in.
    if (m_size == 0 && take < FrameRound(count)) m_bRefilling = true;
    return take;
}

void SampleRing::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_head = 0;
    m_size = 0;
    m_bRefilling = true;
}

size_t SampleRing::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_size;
}

size_t SampleRing::Limit() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_limit;
}

size_t SampleRing::Hold() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hold;
}

uint64_t SampleRing::Dropped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}
