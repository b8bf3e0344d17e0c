#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// The sound waiting for the audio device: a bounded queue of 16-bit samples, interleaved, in one
// format. Live sound must stay live, so when more comes than the limit holds the oldest whole
// sample frames go. Any thread.
class SampleRing {
public:
    // capacity: samples (all channels) the ring can ever hold.
    explicit SampleRing(size_t capacity);

    // A new format: what waits is dropped, since it cannot be played in the new one. Answers
    // whether the format changed. The limit becomes limitMs of the format (at most the capacity).
    bool SetFormat(uint32_t rate, uint32_t channels, uint32_t limitMs);
    void Format(uint32_t& rate, uint32_t& channels) const;

    // Appends count samples (a whole number of frames), dropping the oldest beyond the limit.
    void Push(const int16_t* samples, size_t count);
    // Takes up to count samples (rounded down to whole frames) into out; answers how many.
    size_t Pop(int16_t* out, size_t count);
    void Clear();

    size_t Size() const;
    // Samples dropped to keep the limit, since the ring was made.
    uint64_t Dropped() const;

private:
    size_t FrameRound(size_t count) const;

    mutable std::mutex m_mutex;
    std::vector<int16_t> m_samples;
    size_t m_head = 0;  // oldest sample
    size_t m_size = 0;
    size_t m_limit = 0;
    uint32_t m_rate = 0;
    uint32_t m_channels = 0;
    uint64_t m_dropped = 0;
};
