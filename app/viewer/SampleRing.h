#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// The sound waiting for the audio device: a bounded queue of 16-bit samples, interleaved, in one
// format. After running dry it gives nothing until it holds the hold again, so that the sound
// comes as late as its pictures; beyond the hold and the slack the oldest whole sample frames
// go, so that it never comes later. Told the card's buffer, it counts what the card still holds:
// it refills until both together hold the hold and three quarters of that buffer (the cushion a
// late packet needs), and it follows the drift between the device's clock and the card's: when
// what waits in both, on average, stays above the hold plus the whole buffer and a margin it
// leaves out one sample frame in kCompensateEvery, when it stays under the refill level it plays
// one twice, each counted. A dropout of the card is a short gap, never samples pushed later.
// Any thread.
class SampleRing {
public:
    // One frame in this many is left out or repeated while the level drifts (0.2 %).
    static constexpr uint32_t kCompensateEvery = 500;
    // How far above the target the average may go before frames are left out.
    static constexpr uint32_t kHighMarginMs = 60;

    // capacity: samples (all channels) the ring can ever hold.
    explicit SampleRing(size_t capacity);

    // A new format: what waits is dropped, since it cannot be played in the new one. Answers
    // whether the format changed.
    bool SetFormat(uint32_t rate, uint32_t channels);
    void Format(uint32_t& rate, uint32_t& channels) const;
    // The hold and the slack beyond it, in milliseconds of the format (together at most the
    // capacity). A lower limit drops the oldest samples at once.
    void SetTiming(uint32_t holdMs, uint32_t slackMs);
    // The card's own buffer, in milliseconds; 0 (the default) leaves the drift alone.
    void SetDownstream(uint32_t bufferMs);

    // Appends count samples (a whole number of frames), dropping the oldest beyond the limit.
    void Push(const int16_t* samples, size_t count);
    // Takes up to count samples (rounded down to whole frames) into out; answers how many.
    // None while refilling to the hold. queued: samples the card still holds from before.
    size_t Pop(int16_t* out, size_t count, size_t queued = 0);
    // Drops what waits; the next samples wait for the hold.
    void Clear();

    size_t Size() const;
    size_t Limit() const;
    size_t Hold() const;
    // Samples dropped to keep the limit, since the ring was made.
    uint64_t Dropped() const;
    // Sample frames left out and repeated to follow the clocks' drift.
    uint64_t Squeezed() const;
    uint64_t Stretched() const;
    // Times the card asked while nothing waited (after playing): real dropouts.
    uint64_t Underruns() const;

private:
    size_t FrameRound(size_t count) const;
    size_t SamplesOf(uint32_t ms) const;
    void ApplyTimingLocked();
    void DropOldestLocked(size_t count);
    size_t CopyOutLocked(int16_t* out, size_t frames, int direction);

    mutable std::mutex m_mutex;
    std::vector<int16_t> m_samples;
    size_t m_head = 0;  // oldest sample
    size_t m_size = 0;
    size_t m_limit = 0;
    size_t m_hold = 0;
    bool m_bRefilling = true;
    uint32_t m_holdMs = 0;
    uint32_t m_slackMs = 0;
    uint32_t m_rate = 0;
    uint32_t m_channels = 0;
    uint64_t m_dropped = 0;
    uint32_t m_downstreamMs = 0;
    double m_level = -1;        // average of what waits here and in the card, in samples; <0 unset
    uint32_t m_nSinceStep = 0;  // frames since the last left out or repeated
    uint64_t m_squeezed = 0;
    uint64_t m_stretched = 0;
    uint64_t m_underruns = 0;
    bool m_bPlayed = false;  // something was given since the last Clear
};
