#include "CArrivalJitter.h"

#include <algorithm>

void CArrivalJitter::Reset(uint32_t periodMs) {
    m_nPeriodMs = periodMs == 0 ? 1 : periodMs;
    m_bStarted = false;
    m_nLateness = 0;
    m_nCount = 0;
    m_nNext = 0;
    m_nTargetMs = Floor();
}

uint32_t CArrivalJitter::Clamp(uint64_t ms) const {
    if (ms < Floor()) return Floor();
    return ms > kMaxHoldMs ? kMaxHoldMs : static_cast<uint32_t>(ms);
}

uint32_t CArrivalJitter::WindowTarget() const {
    if (m_nCount == 0) return Floor();
    std::array<uint32_t, kWindow> sorted = m_samples;
    const uint32_t k = (m_nCount * 95) / 100;  // index of the 95th percentile
    std::nth_element(sorted.begin(), sorted.begin() + k, sorted.begin() + m_nCount);
    return Clamp(uint64_t{std::min(sorted[k], kMaxHoldMs)} + kMarginMs);
}

void CArrivalJitter::OnArrival(uint32_t nowMs) {
    if (!m_bStarted) {
        m_bStarted = true;
        m_nLastMs = nowMs;
        return;
    }
    const uint32_t gap = nowMs - m_nLastMs;  // unsigned: the tick count wraps
    m_nLastMs = nowMs;
    // A gap longer than the longest hold (a stall, a pause) is no jitter the hold could ride
    // through: the display refills after it anyway, and holding for it would only delay every
    // picture after it. Lateness counts afresh from it.
    if (gap > kMaxHoldMs + m_nPeriodMs) {
        m_nLateness = 0;
        return;
    }
    const int64_t lateness = static_cast<int64_t>(m_nLateness) + gap - m_nPeriodMs;
    m_nLateness = lateness <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(lateness, 1u << 30));
    m_samples[m_nNext] = m_nLateness;
    m_nNext = (m_nNext + 1) % kWindow;
    if (m_nCount < kWindow) ++m_nCount;
    // Lateness counts from the earliest arrival of the window: a lasting step in the network's
    // delay, or a source clock a little slower than its rate, is no jitter and would otherwise
    // add up without end.
    const uint32_t least = *std::min_element(m_samples.begin(), m_samples.begin() + m_nCount);
    if (least > 0) {
        for (uint32_t i = 0; i < m_nCount; ++i) m_samples[i] -= least;
        m_nLateness -= least;
    }
    const uint32_t sample = std::min(m_nLateness, kMaxHoldMs);
    const uint32_t now = Clamp(uint64_t{sample} + kMarginMs);
    if (now >= m_nTargetMs) {
        m_nTargetMs = now;  // late: at once, and no shrinking while as late
        return;
    }
    const uint32_t wanted = WindowTarget();
    if (wanted < m_nTargetMs) {
        const uint32_t step = std::max(1u, (m_nTargetMs - wanted) >> kShrinkShift);
        m_nTargetMs -= step;
    } else {
        m_nTargetMs = wanted;
    }
}
