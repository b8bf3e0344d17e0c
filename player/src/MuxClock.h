#pragma once

#include <cstdint>

// Presentation times of one track of a live stream, in microseconds on the file's clock. Each frame is due one step (its duration by the stream's rate) after the one before;
// the arrival clock keeps that honest: a frame that comes late (jitter, a slow camera clock) moves
// the times a sixteenth of the way toward its arrival, by at most half a step; frames that come
// early (a burst after a stall) keep the rate until they are kAheadUs ahead (a camera clock that
// runs fast), then the steps shorten by at most an eighth; and a frame that comes more than
// kResyncUs after it was due (an outage, a reconnect) starts again at its arrival, so the gap
// in the file is the outage. Times always increase.
// One thread.
class CMuxClock {
public:
    static constexpr int64_t kResyncUs = 500000;
    static constexpr int64_t kAheadUs = 250000;

    // The time of the next frame. stepUs: its duration by the rate (> 0). arrivalUs: when it
    // came, on the clock the tracks of one file share (0: the file's start), so a track that
    // begins later starts at its arrival; negative: no clock (a recorded file), the steps alone
    // decide and every track starts at 0.
    int64_t Next(int64_t stepUs, int64_t arrivalUs);

    // The time the next frame is due by the steps alone; 0 before the first.
    int64_t Due() const { return m_due; }

private:
    bool m_started = false;
    int64_t m_last = 0;
    int64_t m_due = 0;
};
