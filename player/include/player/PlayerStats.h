#pragma once

#include <cstdint>

// What became of the frames of one player since its last Open. Filled by the player on request
// (any thread); every count only grows during a period.
struct PlayerStats {
    uint64_t nFramesIn = 0;         // video frames the parsers delivered
    uint64_t nFramesDropped = 0;    // video frames never decoded: damaged, waiting for an I-frame,
                                    // over the size cap, no decoder takes them, or no room queued
    uint64_t nPicturesDecoded = 0;  // pictures the decoders completed
    uint64_t nPicturesShown = 0;    // pictures drawn
    uint64_t nPicturesSkipped = 0;  // decoded but never drawn, to keep the delay bounded
    uint64_t nPicturesLate = 0;     // drawn after the tick they were due at (display ticks
                                    // that found the decoder not yet done)
    uint64_t nRefills = 0;          // times the display ran dry and waited for its prefill
    uint32_t nDelayLastMs = 0;      // from a frame's arrival in the display queue to its picture
                                    // being drawn, for the last picture drawn
    uint32_t nDelayMaxMs = 0;       // the longest such delay
    uint32_t nHoldTargetMs = 0;     // LIVEVIEW_LATENCY=adaptive: what the display holds now
                                    // for the arrival jitter seen (0 in the other modes)
    bool bDecodingPaused = false;   // the window is hidden and its frames are kept, not decoded
};
