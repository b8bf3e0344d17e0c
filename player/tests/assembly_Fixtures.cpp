/*
 * Makes input for player tests and runs it through the demuxer. EncodeVideo supplies real coded
 * frames and Pattern supplies filler bytes. The Append functions wrap such payloads in one of two
 * framings, start code or ZXAV, and add them to the end of the caller's vector, so successive
 * calls build one stream. RunDemuxer then passes a stream through the block queue and the demuxer
 * and returns the frames that come out.
 */
#include "assembly_Fixtures.h"

#include <cstring>
#include <exception>

#include "player/src/CInputBlockQueue.h"
#include "player/CStreamDemuxer.h"
#include "testsupport/TestMedia.h"

namespace assembly_test {

namespace {

// A moving test picture: bands of luma crossed by a product texture, flat moving chroma.
void DrawBandPicture(int i, const test_media::PlaneRefs& dst) {
    for (int y = 0; y < dst.height; ++y) {
        for (int x = 0; x < dst.width; ++x) {
            // The cast keeps the low eight bits, so the bands wrap around; i shifts them from
            // frame to frame.
            dst.y[y * dst.yStride + x] =
                static_cast<uint8_t>((x * 3 + y * 2 + i * 5) ^ (x * y >> 4));
        }
    }
    for (int y = 0; y < dst.height / 2; ++y) {
        for (int x = 0; x < dst.width / 2; ++x) {
            dst.u[y * dst.cStride + x] = static_cast<uint8_t>(128 + y + i);
            dst.v[y * dst.cStride + x] = static_cast<uint8_t>(64 + x - i);
        }
    }
}

// Writes the lowest byte first and drops what does not fit: 0x1234 in 3 bytes becomes 34 12 00.
void Le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// An unknown codec name and a failing encoder both give an empty vector, so callers must check for
// that before using the frames.
std::vector<EncodedFrame> EncodeVideo(const char* codecName, int width, int height, int frames,
                                      int gop, int bitRate) {
    test_media::EncoderSettings settings;
    settings.codec =
        std::strcmp(codecName, "libx264") == 0 ? test_media::Codec::H264 : test_media::Codec::Mpeg4;
    // Every name but libx264 was mapped to Mpeg4 above, so this is where unknown names are turned
    // away.
    if (settings.codec == test_media::Codec::Mpeg4 && std::strcmp(codecName, "mpeg4") != 0) {
        return {};
    }
    settings.width = width;
    settings.height = height;
    settings.gop = gop;
    settings.qscale = 0;
    settings.bitRate = bitRate;
    // Key frames exactly every gop frames, each with its parameter sets.
    settings.x264Params = "scenecut=0:repeat-headers=1";
    std::vector<EncodedFrame> out;
    try {
        for (test_media::EncodedFrame& f :
             test_media::EncodeFrames(settings, frames, DrawBandPicture)) {
            out.push_back({std::move(f.data), f.key});
        }
    } catch (const std::exception&) {
        // Drops the frames already moved, so a partial sequence is not returned.
        out.clear();
    }
    return out;
}

void AppendStartCodeIFrame(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload,
                           int width, int height, int rate, uint8_t seq, uint32_t dateTime,
                           uint8_t imageMode, uint8_t codecDetail) {
    // Rate takes the low 5 bits and imageMode the upper 3: rate 25 with mode 2 gives 0x59. Sizes
    // are stored in units of 8, so 352x288 becomes 44 and 36, and one byte reaches 2040 at most.
    // The whole header is 16 bytes.
    const uint8_t h[8] = {0x00,
                          0x00,
                          0x01,
                          0xFC,
                          codecDetail,
                          static_cast<uint8_t>((rate & 0x1F) | (imageMode << 5)),
                          static_cast<uint8_t>(width / 8),
                          static_cast<uint8_t>(height / 8)};
    out.insert(out.end(), h, h + 8);
    Le(out, dateTime, 4);
    Le(out, static_cast<uint32_t>(payload.size()), 3);
    out.push_back(seq);
    out.insert(out.end(), payload.begin(), payload.end());
}

void AppendStartCodePFrame(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload,
                           uint8_t seq) {
    const uint8_t h[4] = {0x00, 0x00, 0x01, 0xFD};
    out.insert(out.end(), h, h + 4);
    Le(out, static_cast<uint32_t>(payload.size()), 3);
    out.push_back(seq);
    out.insert(out.end(), payload.begin(), payload.end());
}

void AppendStartCodeAudio(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload,
                          uint8_t encode, uint8_t rateCode, uint8_t code) {
    const uint8_t h[6] = {0x00, 0x00, 0x01, code, encode, rateCode};
    out.insert(out.end(), h, h + 6);
    // The length field has two bytes, so a payload must stay below 65536 bytes for it to be true.
    Le(out, static_cast<uint32_t>(payload.size()), 2);
    out.insert(out.end(), payload.begin(), payload.end());
}

void AppendZxav(std::vector<uint8_t>& out, const ZxavFrame& f) {
    const size_t start = out.size();
    // Counts the whole frame: 24 header bytes, extension, payload and the 8-byte trailer. An
    // extension of 8 and a payload of 100 give 140. A nonzero frameLengthDelta makes the field
    // disagree with the real size.
    const uint32_t length =
        static_cast<uint32_t>(24 + f.ext.size() + f.payload.size() + 8 + f.frameLengthDelta);
    out.insert(out.end(), {'Z', 'X', 'A', 'V'});
    out.push_back(f.kind);
    out.push_back(f.subKind);
    out.push_back(0);
    out.push_back(0);
    Le(out, f.seq, 4);
    Le(out, length, 4);
    Le(out, f.dateTime, 4);
    out.push_back(0);
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(f.ext.size()));
    uint32_t sum = 0;
    // The checksum is the low byte of the sum of the 23 header bytes before it, counted from start
    // because out may already hold frames. Adding 1 for badChecksum always changes that byte.
    for (size_t i = start; i < start + 23; ++i) sum += out[i];
    out.push_back(static_cast<uint8_t>(sum + (f.badChecksum ? 1 : 0)));
    out.insert(out.end(), f.ext.begin(), f.ext.end());
    out.insert(out.end(), f.payload.begin(), f.payload.end());
    out.insert(out.end(), {'T', 'R', 'A', 'I', 'L', 'E', 'R', '!'});
}

std::vector<uint8_t> ZxavVideoExt(int width, int height, uint8_t imageMode, uint8_t encoding,
                                  uint8_t rate, bool encodingFirst) {
    const std::vector<uint8_t> pic = {0x80, imageMode, static_cast<uint8_t>(width / 8),
                                      static_cast<uint8_t>(height / 8)};
    const std::vector<uint8_t> enc = {0x81, 0x00, encoding, rate};
    // Each entry is four bytes led by its own tag, 0x80 or 0x81; encodingFirst changes only their
    // order.
    std::vector<uint8_t> ext = encodingFirst ? enc : pic;
    const auto& second = encodingFirst ? pic : enc;
    ext.insert(ext.end(), second.begin(), second.end());
    return ext;
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    // Never 0x00 or 0x5A, so no start code or magic can appear inside by chance.
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        // Gives 0x60 to 0xEF. The shift skips the low bits of the generator, which repeat after
        // short periods. The same seed gives the same bytes.
        b = static_cast<uint8_t>(0x60 + ((x >> 16) % 0x90));
    }
    return v;
}

std::vector<Delivered> RunDemuxer(const std::vector<uint8_t>& stream, int* kind, bool flushTail) {
    std::vector<Delivered> out;
    CInputBlockQueue queue;
    CStreamDemuxer demuxer;
    size_t offset = 0;
    bool flushed = false;
    for (;;) {
        // Append in odd chunks, as the network delivers them, until a block is ready.
        while (!queue.HasBlock() && offset < stream.size()) {
            const size_t n = std::min<size_t>(1500, stream.size() - offset);
            // A refused append returns no frames at all and leaves *kind unset.
            if (!queue.Append(stream.data() + offset, n)) return {};
            offset += n;
        }
        if (!queue.HasBlock()) {
            // The tail is flushed once at most; without the flag a flush that yields a block would
            // be repeated after it, and the loop might not end.
            if (!flushTail || flushed) break;
            queue.Flush();
            flushed = true;
            if (!queue.HasBlock()) break;
        }
        demuxer.Feed(queue.FrontBlock(), queue.FrontSize());
        // Frames are taken while their block is still at the front of the queue, so they are
        // collected before its release.
        TakeFrames(demuxer, out);
        queue.ReleaseFront();
    }
    if (kind != nullptr) *kind = demuxer.Kind();
    return out;
}

}  // namespace assembly_test
