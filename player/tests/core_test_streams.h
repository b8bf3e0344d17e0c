#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "testsupport/WaitFor.h"
#include "tools/media/StreamSource.h"

// Real encoded streams for the player's tests, made at test time by lvmedia's encoder and
// stream writers.
namespace coretest {

inline std::vector<uint8_t> MakeStream(lvmedia::Codec codec, lvmedia::StreamFormat format,
                                       int width, int height, int fps, int frames, int gop = 25) {
    lvmedia::StreamSettings s;
    s.video.codec = codec;
    s.video.width = width;
    s.video.height = height;
    s.video.fps = fps;
    s.video.gop = gop;
    s.format = format;
    lvmedia::DateTime start;
    start.year = 2024;
    start.month = 5;
    start.day = 17;
    start.hour = 12;
    return lvmedia::StreamSource::MakeStream(s, frames, start);
}

inline std::vector<uint8_t> H264StartCode(int fps, int frames, int width = 352, int height = 288) {
    return MakeStream(lvmedia::Codec::H264, lvmedia::StreamFormat::StartCode, width, height, fps,
                      frames);
}

// Polls cond every 5 ms for up to timeoutMs; answers its last value.
inline bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 5000) {
    return testsupport::WaitFor(cond, timeoutMs, 5);
}

}  // namespace coretest
