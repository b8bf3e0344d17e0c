#pragma once

// Camera-like streams for the player's benches, encoded at start-up with libavcodec (libx264,
// libx265) and packed into the private start-code stream: a gradient that pans, with moving
// blocks, so that P-frames carry real motion and the I-frames real detail.

#include <cstdint>
#include <string>
#include <vector>

namespace benchstreams {

struct EncodedStream {
    std::vector<std::vector<uint8_t>> frames;  // elementary stream, one access unit each
    std::vector<bool> keyFrames;
    std::vector<uint8_t> privateStream;  // the same frames in the private start-code format
    int width = 0;
    int height = 0;
    int fps = 0;
};

// encoder: "libx264" or "libx265"; preset: the encoder's ("ultrafast" gives constrained
// baseline H.264; "veryfast" high profile with CABAC, as cameras send). Empty frames when the
// encoder is missing.
EncodedStream Encode(const std::string& encoder, int width, int height, int fps, int frames,
                     int bitRate, int gop, const std::string& preset = "ultrafast");

// Resident set size of this process in bytes (/proc/self/status), 0 when unknown.
uint64_t ResidentBytes();

}  // namespace benchstreams
