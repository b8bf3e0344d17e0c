#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "player/FRAME_INFO.h"

// Test fixtures of the frame assembly tests: real encoded frames (libavcodec) and the two
// private stream formats built from them, written here byte by byte.
namespace assembly_test {

struct EncodedFrame {
    std::vector<uint8_t> bytes;
    bool key = false;
};

// Encodes n frames of a moving test picture with libavcodec ("libx264" or "mpeg4"), one key
// frame every gop frames, no B-frames. Empty on failure.
std::vector<EncodedFrame> EncodeVideo(const char* codec, int width, int height, int frames, int gop,
                                      int bitRate = 0);

// Private start-code stream.
void AppendStartCodeIFrame(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload,
                           int width, int height, int rate, uint8_t seq, uint32_t dateTime = 0,
                           uint8_t imageMode = 0, uint8_t codecDetail = 0);
void AppendStartCodePFrame(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload,
                           uint8_t seq);
void AppendStartCodeAudio(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload,
                          uint8_t encode, uint8_t rateCode, uint8_t code = 0xFA);

// ZXAV stream. kind: 0xFD I, 0xFC P, 0xFE B, 0xF0 audio, 0xF1 data.
struct ZxavFrame {
    uint8_t kind = 0xFD;
    uint8_t subKind = 0;
    uint32_t seq = 0;
    uint32_t dateTime = 0;
    std::vector<uint8_t> ext;
    std::vector<uint8_t> payload;
    int frameLengthDelta = 0;  // added to the true frame length (to test the checks)
    bool badChecksum = false;
};
void AppendZxav(std::vector<uint8_t>& out, const ZxavFrame& f);
// Extension of a ZXAV I-frame: picture item then encoding item (or the other order).
std::vector<uint8_t> ZxavVideoExt(int width, int height, uint8_t imageMode, uint8_t encoding,
                                  uint8_t rate, bool encodingFirst = false);

std::vector<uint8_t> Pattern(size_t n, uint32_t seed);

// A frame as delivered, copied at once (the record is valid only until the next input).
struct Delivered {
    FRAME_INFO info{};
    std::vector<uint8_t> payload;
};

// Takes every frame `source` (a parser or the demuxer) has ready now, copying each onto the end
// of out.
template <typename Source>
void TakeFrames(Source& source, std::vector<Delivered>& out) {
    while (const FRAME_INFO* f = source.NextFrame()) {
        Delivered d;
        d.info = *f;
        if (f->nPayloadLength > 0) d.payload.assign(f->pPayload, f->pPayload + f->nPayloadLength);
        out.push_back(std::move(d));
    }
}

template <typename Source>
std::vector<Delivered> TakeFrames(Source& source) {
    std::vector<Delivered> out;
    TakeFrames(source, out);
    return out;
}

// Runs bytes through the input block queue and the demuxer in 4096-byte blocks, as the parse
// thread does; the last partial block is flushed when flushTail is set.
std::vector<Delivered> RunDemuxer(const std::vector<uint8_t>& stream, int* kind = nullptr,
                                  bool flushTail = true);

}  // namespace assembly_test
