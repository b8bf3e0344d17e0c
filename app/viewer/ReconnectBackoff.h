#pragma once

#include <cstdint>
#include <functional>

// The waits between reconnect attempts: 1, 2, 4, 8, 16 s, then 30 s for every later one, each
// moved by up to a fifth either way so views of many devices lost at once do not return in step.
class ReconnectBackoff {
public:
    static constexpr int64_t kFirstMs = 1000;
    static constexpr int64_t kLongestMs = 30000;
    static constexpr double kJitter = 0.2;

    // random answers a value in [0, 1); std::rand's by default.
    explicit ReconnectBackoff(std::function<double()> random = {});

    // The wait before the next attempt; each call goes one step further.
    int64_t NextDelayMs();
    // The step without jitter that the next call starts from (tests, the status line).
    int64_t BaseDelayMs() const { return m_nBaseMs; }
    void Reset() { m_nBaseMs = kFirstMs; }

private:
    std::function<double()> m_random;
    int64_t m_nBaseMs = kFirstMs;
};
