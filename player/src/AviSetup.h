#pragma once

#include <cstddef>
#include <cstdint>

#include "player/FRAME_INFO.h"

// The AVI set-up: reads the headers in the first block of an AVI file (p: from "RIFF" to the
// block's end) for what the MPEG-4 parser copies into its frames. Width, height and frame rate
// come from "avih" (microseconds per frame 0: no rate), and where the video stream's header
// ("strh" of "vids") gives a rate / scale that is not a whole number, that exact rate in
// nRateNum / nRateDen; the sample rate and bits of "01wb"
// audio from the first "strf" after "auds". A sample rate outside 4000..48000 becomes 8000 and
// bits other than 8 or 16 become 8. Reads only [p, p + n).
FRAME_INFO BuildAviTemplate(const uint8_t* p, size_t n);
