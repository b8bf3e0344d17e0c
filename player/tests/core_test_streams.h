#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "lvmedia/StreamSource.h"
#include "player/PlayerInstance.h"
#include "testsupport/WaitFor.h"

// Real encoded streams for the player's tests, made at test time by lvmedia's encoder and
// stream writers.
namespace coretest {

// audio: an A-law record of the simulator's tone before each frame.
inline std::vector<uint8_t> MakeStream(lvmedia::Codec codec, lvmedia::StreamFormat format,
                                       int width, int height, int fps, int frames, int gop = 25,
                                       bool audio = false) {
    lvmedia::StreamSettings s;
    s.video.codec = codec;
    s.video.width = width;
    s.video.height = height;
    s.video.fps = fps;
    s.video.gop = gop;
    s.format = format;
    s.audio = audio;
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

// Feeds bytes [from, to) in network-sized pieces, each piece once the player's input takes it
// (a full input refuses until the player has parsed some).
inline void FeedInPieces(IPlayerInstance& player, const std::vector<uint8_t>& bytes,
                         size_t from = 0, size_t to = SIZE_MAX) {
    constexpr size_t kChunk = 1400;
    to = std::min(to, bytes.size());
    for (size_t off = from; off < to;) {
        const size_t n = std::min(kChunk, to - off);
        testsupport::WaitFor(
            [&] { return player.InputData(bytes.data() + off, static_cast<uint32_t>(n)) == 0; },
            60000, 2);
        off += n;
    }
}

}  // namespace coretest
