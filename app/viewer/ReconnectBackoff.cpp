/*
 * Returns the current step with jitter and doubles the stored one, up to the cap.
 */
#include "app/viewer/ReconnectBackoff.h"

#include <algorithm>
#include <cstdlib>

ReconnectBackoff::ReconnectBackoff(std::function<double()> random) : m_random(std::move(random)) {
    if (!m_random) {
        m_random = [] { return static_cast<double>(std::rand()) / (static_cast<double>(RAND_MAX) + 1.0); };
    }
}

int64_t ReconnectBackoff::NextDelayMs() {
    const int64_t base = m_nBaseMs;
    m_nBaseMs = std::min(base * 2, kLongestMs);
    const double r = std::clamp(m_random(), 0.0, 1.0);
    // r of 0, 0.5 and 1 gives 0.8, 1.0 and 1.2, so 1000 ms becomes 800 to 1200.
    const double factor = 1.0 + kJitter * (2.0 * r - 1.0);
    return std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(base) * factor));
}
