#pragma once

// Streams for the player's and lvctl's tests, made at test time: the test encoder's frames
// (TestMedia) and the two private formats written here from their layouts, independently of
// the writers in tools/media (which cannot label H.265 or announce sizes over 2040).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pipeline_test {

using Bytes = std::vector<uint8_t>;

struct Frame {
    Bytes data;
    bool key = false;
};

struct Encoding {
    const char* encoder = "libx264";  // libx264, libx265 or mpeg4
    int width = 352;
    int height = 288;
    int frames = 4;
    int gop = 4;
    int bitRate = 0;     // 0: the encoder's default
    bool noise = false;  // a fine random texture, for large frames
    bool flat = false;   // one grey picture, for huge sizes that must encode fast
};

// One packet per picture, no B-frames, the parameter sets in every key frame. Throws
// std::runtime_error when the encoder is missing.
std::vector<Frame> Encode(const Encoding& e);

// The frames' bytes one after the other: the elementary stream ffmpeg reads.
Bytes Elementary(const std::vector<Frame>& frames);

// The private start-code format: I-frames 00 00 01 FC with width / 8 and height / 8 in one byte
// each (wrapping, as a 4K camera's would), P-frames 00 00 01 FD; encode type 4 for every codec.
// With emptyAudio, an audio frame without payload follows every video frame.
struct StartCodeWriter {
    int width = 352;
    int height = 288;
    int fps = 25;
    uint8_t seq = 0;
    void Video(const Frame& f, Bytes& out);
    // 00 00 01 FA with the audio encode type and rate code (14 and 9: G.711 at 8 kHz).
    void Audio(const Bytes& payload, Bytes& out, uint8_t encode = 14, uint8_t rateCode = 9);
};

// ZXAV: I-frames carry the picture and encoding items (encoding as given: 1 MPEG-4, 2 or 8
// H.264, any other value unlisted), P-frames none.
struct ZxavWriter {
    int width = 352;
    int height = 288;
    int fps = 25;
    uint8_t encoding = 2;
    uint32_t seq = 1;
    void Video(const Frame& f, Bytes& out);
    void Video(const uint8_t* payload, size_t n, bool key, Bytes& out);
    // kind F1 with the sub-kind (5 information, 6 text), or F0 audio with its extension.
    void Data(uint8_t subKind, const Bytes& payload, Bytes& out);
    void Audio(const Bytes& payload, Bytes& out);

private:
    void Record(uint8_t kind, uint8_t subKind, uint32_t sequence, const Bytes& ext,
                const uint8_t* payload, size_t n, Bytes& out);
};

Bytes StartCodeStream(const std::vector<Frame>& frames, int width, int height);
Bytes ZxavStream(const std::vector<Frame>& frames, int width, int height, uint8_t encoding);

// Bytes of heap in use now (the sanitizer's count under ASan or TSan, else malloc's).
size_t HeapInUse();

}  // namespace pipeline_test
