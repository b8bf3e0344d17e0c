#pragma once

#include <cstddef>
#include <cstdint>

// Where a player's sound goes: the decoded samples of each audio record, signed 16-bit,
// interleaved when there is more than one channel. Called on the player's parse thread, so it
// must hand the samples on and return; it must not block or call back into the player.
class IAudioSink {
public:
    virtual ~IAudioSink() = default;
    virtual void OnAudio(const int16_t* pSamples, size_t nCount, uint32_t nRate,
                         uint32_t nChannels) = 0;
};
