#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// The sound waiting for the audio device: a bounded queue of 16-bit samples, interleaved, in one
// format. After running dry it gives nothing until it holds the hold again, so that the sound
// comes as late as its pictures; beyond the hold and the slack the oldest whole sample frames
// go, so that it never comes later. Any thread.
class SampleRing {
public:
    // capacity: samples (all channels) the ring can ever hold.
    explicit SampleRing(size_t capacity);

    // A new format: what waits is dropped, since it cannot be played in the new one. Answers
    // whether the format changed.
    bool SetFormat(uint32_t rate, uint32_t channels);
    void Format(uint32_t& rate, uint32_t& channels) const;
    // The hold and the slack beyond it, in milliseconds of the format (together at most the
    // capacity). A lower limit drops the oldest samples at once.
    void SetTiming(uint32_t holdMs, uint32_t slackMs);

    // Appends count samples (a whole number of frames), dropping the oldest beyond the limit.
    void Push(const int16_t* samples, size_t count);
    // Takes up to count samples (rounded down to whole frames) into out; answers how many.
    // None while refilling to the hold.
    size_t Pop(int16_t* out, size_t count);
    // Drops what waits; the next samples wait for the hold.
    void Clear();

    size_t Size() const;
    size_t Limit() const;
    size_t Hold() const;
    // Samples dropped to keep the limit, since the ring was made.
    uint64_t Dropped() const;

private:
    size_t FrameRound(size_t count) const;
    size_t SamplesOf(uint32_t ms) const;
    void ApplyTimingLocked();
    void DropOldestLocked(size_t count);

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
};
