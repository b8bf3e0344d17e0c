#pragma once

#include <cstdint>
#include <mutex>

#include "CArrivalJitter.h"

// How the display trades smoothness for delay.
enum class LatencyMode {
    // The showing rule and refill after running dry, but never more than the prefill and two
    // frames held: beyond that the decoder catches up and the older pictures are skipped.
    Bounded,
    // Every picture is drawn as soon as it is decoded; no display timer, no prefill.
    Low,
    // The showing rule and refill alone: the delay grows with a fast source clock.
    Unbounded,
    // As bounded, but the prefill follows the arrival jitter measured over the last seconds
    // (CArrivalJitter), from one frame period up to bounded's half second.
    Adaptive,
};

// "bounded", "low", "unbounded" or "adaptive" (any case); anything else, or null, is Bounded.
LatencyMode LatencyModeFromText(const char* text);
// The LIVEVIEW_LATENCY setting of the player's settings in use (PlayerSettings.h).
LatencyMode LatencyModeFromSettings();

// What the pacer has counted since its counters were last reset.
struct PacerCounters {
    uint64_t nShown = 0;    // pictures drawn
    uint64_t nSkipped = 0;  // decoded, never drawn, to keep the delay bounded
    uint64_t nLate = 0;     // display ticks that were due a picture the decoder had not finished
    uint64_t nRefills = 0;  // times the display ran dry and waited for the prefill again
    uint32_t nDelayLastMs = 0;   // arrival to drawing of the last picture drawn
    uint32_t nDelayMaxMs = 0;    // the longest of those
    uint32_t nHoldTargetMs = 0;  // adaptive: what the display holds now for the jitter seen
};

// The decisions between the decode thread and the display: when the decoder works ahead, when
// it must catch up, what a display tick shows. It holds no frames and reads no clock; callers
// pass the counts and times (GetTickCount milliseconds), so its rules can be checked exactly.
// Every operation may be called from any thread.
class CPicturePacer {
public:
    // What the decode thread does with the next queued frame.
    enum class DecodeStep {
        Wait,     // nothing to do: no frame, or enough pictures are decoded ahead
        Ahead,    // decode it into a free picture slot
        CatchUp,  // decode it; its picture replaces the oldest one waiting, which is skipped
    };
    // What a display tick does.
    enum class TickStep {
        Nothing,  // waiting for the prefill, or nothing queued
        Show,     // draw the oldest decoded picture
        Late,     // a picture was due, but the decoder has not finished it yet
    };

    // How many decoded pictures may wait for the display: two, or one for pictures larger than
    // 1920x1088, whose 12 MB each the memory budget of a 4K stream cannot spare.
    static constexpr uint32_t kPicturesAhead = 2;
    static constexpr uint32_t PicturesAhead(uint64_t pixels) {
        return pixels > 1920u * 1088u ? 1u : kPicturesAhead;
    }

    // Caller's or parse thread: a display for rate frames/s starts (open, or a rate change). The
    // display waits for its prefill again; the counters are kept.
    void Start(int32_t rate, LatencyMode mode);
    void ResetCounters();

    LatencyMode Mode() const;
    uint32_t Prefill() const;
    uint32_t HoldBound() const;
    bool IsShowing() const;
    bool IsCatchingUp() const;

    // Decode thread, before taking a frame: queued compressed frames, decoded pictures waiting,
    // and whether a picture slot is free.
    DecodeStep NextDecode(uint32_t queued, uint32_t waiting, bool room);

    // Decode thread in low-latency mode, with a picture just decoded: draw it, or skip it
    // because a newer frame already waits (counted).
    bool ShowDecodedNow(uint32_t queued);

    // Display timer thread, once per tick.
    TickStep OnTick(uint32_t queued, uint32_t waiting);
    // Parse thread: a frame was queued nowMs. In adaptive mode the prefill follows.
    void OnArrival(uint32_t nowMs);

    // A picture was drawn nowMs, its frame having arrived arrivalMs.
    void OnShown(uint32_t arrivalMs, uint32_t nowMs);
    // Decoded pictures dropped without being drawn (replaced, or thrown away at a rebuild).
    void OnSkipped(uint32_t count);

    PacerCounters Counters() const;

private:
    // Adaptive: prefill and hold bound from the jitter target.
    void AdaptLocked();

    mutable std::mutex m_mutex;
    LatencyMode m_mode = LatencyMode::Bounded;
    int32_t m_nRate = 0;
    uint32_t m_nPrefill = 1;
    uint32_t m_nHoldBound = 3;
    bool m_bShowing = false;
    bool m_bCatchingUp = false;
    CArrivalJitter m_jitter;
    PacerCounters m_counters;
};
