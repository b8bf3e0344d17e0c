#pragma once

#include <cstdint>

#include "platform/PeriodicTimer.h"

// The arithmetic of the paced display: how many slots a rate gets, how often the display timer
// fires, and when the display takes frames. Rates come from the stream, so every function takes
// them through BoundFrameRate first: no division by zero, no overflow, nothing above 100.

constexpr int32_t kMaxFrameRate = 100;

// A rate below 0 counts as 0 (no display), a rate above 100 counts as 100.
constexpr int32_t BoundFrameRate(int64_t rate) {
    return rate < 0 ? 0 : (rate > kMaxFrameRate ? kMaxFrameRate : static_cast<int32_t>(rate));
}

// Display slots for a rate: one second of frames, but 2 at 1 frame/s; 0 means no queue.
constexpr uint32_t DisplaySlotCount(int64_t rate) {
    const int32_t r = BoundFrameRate(rate);
    return r == 1 ? 2u : static_cast<uint32_t>(r);
}

// Display timer period in whole milliseconds: 1000 / (r + 1) up to 3 frames/s, else 1000 / r.
// 0 for rate 0: no timer is started then.
constexpr uint32_t DisplayTimerPeriodMs(int64_t rate) {
    const int32_t r = BoundFrameRate(rate);
    if (r == 0) return 0;
    return r <= 3 ? 1000u / static_cast<uint32_t>(r + 1) : 1000u / static_cast<uint32_t>(r);
}

// The showing rule, evaluated on every display tick with q frames queued at rate r: an empty
// queue stops the display, which then waits until more than half a second of frames is queued;
// at 2 frames/s or less it never waits. Otherwise the display keeps its state.
constexpr bool NextShowingState(bool showing, uint32_t queued, int64_t rate) {
    const int32_t r = BoundFrameRate(rate);
    if (queued == 0) showing = false;
    if (queued > static_cast<uint32_t>(r / 2)) showing = true;
    if (r <= 2) showing = true;
    return showing;
}

// Frames queued when the display starts again after running dry: more than half a second's
// worth; at 2 frames/s or less the display never waits, so one frame is enough.
constexpr uint32_t DisplayPrefill(int64_t rate) {
    const int32_t r = BoundFrameRate(rate);
    return r <= 2 ? 1u : static_cast<uint32_t>(r / 2 + 1);
}

// The most frames held between arrival and display (queued and decoded, not yet shown) before
// the display catches up: the prefill and two frames of slack for a source clock that runs fast
// or a burst after a stall.
constexpr uint32_t DisplayHoldBound(int64_t rate) { return DisplayPrefill(rate) + 2; }

// The display timer's exact period for a stream at rate frames/s, or at rateNum / rateDen
// frames/s where the stream gives that (29.97 frames/s is 30000 / 1001). Up to 3 frames/s the
// timer runs at rate + 1 ticks a second, as the whole-millisecond rule does; the exact rate is
// taken only above that and up to 100 frames/s, else the whole rate counts. Invalid (0 ns) for
// rate 0.
constexpr platform::TimerPeriod DisplayTimerPeriod(int64_t rate, uint32_t rateNum = 0,
                                                   uint32_t rateDen = 0) {
    const int32_t r = BoundFrameRate(rate);
    if (r == 0) return platform::TimerPeriod{0, 1};
    if (r <= 3) return platform::TimerPeriod{1000000000ull, static_cast<uint32_t>(r + 1)};
    const uint64_t num = rateNum;
    const uint64_t den = rateDen;
    if (num != 0 && den != 0 && num > 3 * den && num <= kMaxFrameRate * den) {
        return platform::TimerPeriod{den * 1000000000ull, rateNum};
    }
    return platform::TimerPeriod{1000000000ull, static_cast<uint32_t>(r)};
}
