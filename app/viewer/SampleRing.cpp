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

size_t SampleRing::CopyOutLocked(int16_t* out, size_t frames, int direction) {
    // direction: -1 leaves a frame out, +1 plays one twice, every kCompensateEvery frames.
    const size_t channels = m_channels > 0 ? m_channels : 1;
    const size_t capacity = m_samples.size();
    size_t written = 0;
    while (written < frames && m_size >= channels) {
        const bool step = direction != 0 && ++m_nSinceStep >= kCompensateEvery;
        if (step) m_nSinceStep = 0;
        if (step && direction < 0 && m_size >= 2 * channels) {
            m_head = (m_head + channels) % capacity;
            m_size -= channels;
            ++m_squeezed;
        }
        for (size_t c = 0; c < channels; ++c)
            out[written * channels + c] = m_samples[(m_head + c) % capacity];
        ++written;
        if (step && direction > 0 && written < frames) {
            for (size_t c = 0; c < channels; ++c)
                out[written * channels + c] = out[(written - 1) * channels + c];
            ++written;
            ++m_stretched;
        }
        m_head = (m_head + channels) % capacity;
        m_size -= channels;
    }
    return written * channels;
}

size_t SampleRing::Pop(int16_t* out, size_t count, size_t queued) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // What should wait here and in the card together: the hold, and most of the card's buffer
    // so that a late packet finds it with something left to play.
    const size_t cushion = m_downstreamMs > 0 ? SamplesOf(m_downstreamMs * 3 / 4) : 0;
    const size_t target = m_hold + cushion;
    if (m_bRefilling) {
        if (m_size == 0 || m_size + queued < target) return 0;
        m_bRefilling = false;
    }
    const size_t channels = m_channels > 0 ? m_channels : 1;
    const size_t frames = FrameRound(count) / channels;
    int direction = 0;
    if (m_downstreamMs > 0) {
        // The level follows slowly (about a second of asks), so a burst or a late packet does
        // not move it; only a lasting difference of the clocks does.
        const double level = static_cast<double>(m_size + queued);
        m_level = m_level < 0 ? level : m_level + (level - m_level) * 0.05;
        const double high =
            static_cast<double>(SamplesOf(m_holdMs + m_downstreamMs + kHighMarginMs));
        if (m_level > high) direction = -1;
        if (m_level < static_cast<double>(target)) direction = 1;
    }
    const size_t take = CopyOutLocked(out, frames, direction);
    if (take > 0) m_bPlayed = true;
    // Ran dry: wait for the hold again rather than play each packet as it trickles in. With the
    // card's buffer known, only once the card holds nothing either (it plays a gap now): before
    // that the drift's repeats fill it back.
    if (m_size == 0 && take < frames * channels && (m_downstreamMs == 0 || queued == 0)) {
        m_bRefilling = true;
        if (m_downstreamMs > 0 && m_bPlayed && take == 0) ++m_underruns;
    }
    return take;
}

void SampleRing::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_head = 0;
    m_size = 0;
    m_bRefilling = true;
    m_level = -1;
    m_bPlayed = false;
}

void SampleRing::SetDownstream(uint32_t bufferMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_downstreamMs = bufferMs;
    m_level = -1;
}

uint64_t SampleRing::Squeezed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_squeezed;
}

uint64_t SampleRing::Stretched() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stretched;
}

uint64_t SampleRing::Underruns() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_underruns;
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
