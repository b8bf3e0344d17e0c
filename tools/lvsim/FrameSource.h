#pragma once

#include <cstdint>
#include <vector>

namespace lvsim {

// What a live link streams: each call gives the stream bytes of one frame period (one video
// frame and whatever audio goes with it).
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Appends the next period's bytes to `out`. False when no more can be made.
    virtual bool NextFrame(std::vector<uint8_t>& out) = 0;
};

}  // namespace lvsim
