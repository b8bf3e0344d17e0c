#include "MuxClock.h"

#include <algorithm>

int64_t CMuxClock::Next(int64_t stepUs, int64_t arrivalUs) {
    stepUs = std::max<int64_t>(stepUs, 2);
    int64_t pts = 0;
    if (!m_started) {
        m_started = true;
        pts = std::max<int64_t>(arrivalUs, 0);
    } else {
        pts = m_due;
        if (arrivalUs >= 0) {
            const int64_t real = arrivalUs;
            const int64_t error = real - m_due;
            if (error > kResyncUs) {
                pts = real;
            } else if (error > 0) {
                pts += std::min(stepUs / 2, error / 16);
            } else if (error < -kAheadUs) {
                // Shorter steps than the rate's only for a clock that runs fast, and only a
                // little: readers that retime to the rate would see two frames in one slot.
                pts -= std::min(stepUs / 8, -error / 16);
            }
        }
        pts = std::max(pts, m_last + 1);
    }
    m_last = pts;
    m_due = pts + stepUs;
    return pts;
}
