#include "app/viewer/SampleRing.h"

#include <algorithm>

SampleRing::SampleRing(size_t capacity) : m_samples(capacity), m_limit(capacity) {}

bool SampleRing::SetFormat(uint32_t rate, uint32_t channels, uint32_t limitMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (rate == m_rate && channels == m_channels) return false;
    m_rate = rate;
    m_channels = channels;
    m_head = 0;
    m_size = 0;
    const uint64_t wanted = static_cast<uint64_t>(rate) * channels * limitMs / 1000;
    m_limit = static_cast<size_t>(std::min<uint64_t>(wanted, m_samples.size()));
    if (channels > 1) m_limit -= m_limit % channels;
    return true;
}

void SampleRing::Format(uint32_t& rate, uint32_t& channels) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    rate = m_rate;
    channels = m_channels;
}

size_t SampleRing::FrameRound(size_t count) const {
    return m_channels > 1 ? count - count % m_channels : count;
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
    if (m_size + count > m_limit) {
        const size_t drop = m_size + count - m_limit;
        m_head = (m_head + drop) % m_samples.size();
        m_size -= drop;
        m_dropped += drop;
    }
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
    return take;
}

void SampleRing::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_head = 0;
    m_size = 0;
}

size_t SampleRing::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_size;
}

uint64_t SampleRing::Dropped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}
