#pragma once

#include <array>
#include <cstdint>

// How late frames arrive against the stream's own period, and so how much the display should
// hold to play on through it. Each arrival's lateness is the backlog a display that shows one
// frame a period would have to absorb (W = max(0, W + gap - period)), counted from the least
// of the window (so a lasting shift or a slightly slow source clock is not jitter); the target is a
// high percentile of the last kWindow latenesses plus a margin, from one period up to kMaxHoldMs.
// A lateness above the target raises it at once; a target above what the window asks for comes
// down slowly. A gap longer than the longest hold is a stall, not jitter: lateness counts afresh
// after it. Not thread-safe (the pacer calls it under its lock).
class CArrivalJitter {
public:
    static constexpr uint32_t kWindow = 128;  // about five seconds at 25 frames/s
    static constexpr uint32_t kMaxHoldMs = 500;
    static constexpr uint32_t kMarginMs = 10;
    // Of the target's excess over what the window asks for, the share it comes down per
    // arrival (1/64: about two seconds for half of it at 25 frames/s).
    static constexpr uint32_t kShrinkShift = 6;

    // A new stream at periodMs a frame (at least 1): no history, the target one period.
    void Reset(uint32_t periodMs);
    // A frame arrived at nowMs (GetTickCount; wraps).
    void OnArrival(uint32_t nowMs);
    uint32_t TargetMs() const { return m_nTargetMs; }
    // The lateness of the last arrival.
    uint32_t LastLatenessMs() const { return m_nLateness; }

private:
    uint32_t Floor() const { return m_nPeriodMs < kMaxHoldMs ? m_nPeriodMs : kMaxHoldMs; }
    uint32_t Clamp(uint64_t ms) const;
    // The window's high percentile (the 95th) plus the margin, clamped.
    uint32_t WindowTarget() const;

    uint32_t m_nPeriodMs = 40;
    uint32_t m_nLastMs = 0;
    bool m_bStarted = false;
    uint32_t m_nLateness = 0;
    uint32_t m_nTargetMs = 40;
    std::array<uint32_t, kWindow> m_samples{};
    uint32_t m_nCount = 0;  // samples held, up to kWindow
    uint32_t m_nNext = 0;
};
