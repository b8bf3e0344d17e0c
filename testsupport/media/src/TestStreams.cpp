/*
 * Builds test input in two steps: pictures drawn in code are encoded into frames, then the frames
 * are wrapped in one of two container layouts or simply joined into a bare elementary stream. The
 * writers append to a buffer the caller owns and keep a running video sequence number, so one
 * writer has to serve a whole stream in order. Numbers wider than a byte go out lowest byte first.
 * A heap gauge at the end lets a test compare memory use before and after a step.
 */
#include "testsupport/TestStreams.h"

#include <malloc.h>

#include <cstring>
#include <stdexcept>

#include "testsupport/TestMedia.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LV_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A compiler may pass both tests; repeating an identical macro definition is allowed.
#define LV_SANITIZER_HEAP 1
#endif
#ifdef LV_SANITIZER_HEAP
// The sanitizers' runtime counts every allocation it serves (libavcodec's included).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace pipeline_test {

std::vector<Frame> Encode(const Encoding& e) {
    test_media::EncoderSettings s;
    if (std::strcmp(e.encoder, "libx264") == 0) {
        s.codec = test_media::Codec::H264;
    } else if (std::strcmp(e.encoder, "libx265") == 0) {
        s.codec = test_media::Codec::H265;
    } else if (std::strcmp(e.encoder, "mpeg4") == 0) {
        s.codec = test_media::Codec::Mpeg4;
    } else {
        throw std::runtime_error(std::string("no encoder ") + e.encoder);
    }
    s.width = e.width;
    s.height = e.height;
    s.gop = e.gop;
    s.bitRate = e.bitRate;
    s.qscale = e.bitRate == 0 ? 3 : 0;  // MPEG-4 part 2 without a rate: a fine quantiser
    const bool flat = e.flat;
    const bool noise = e.noise;
    std::vector<Frame> out;
    for (test_media::EncodedFrame& f : test_media::EncodeFrames(
             s, e.frames, [flat, noise](int i, const test_media::PlaneRefs& dst) {
                 if (!flat) {
                     test_media::DrawSquarePicture(i, dst, noise);
                     return;
                 }
                 const uint8_t* planes[3] = {dst.y, dst.u, dst.v};
                 for (int p = 0; p < 3; ++p) {
                     // Chroma height rounds up: 35 luma rows give 18 chroma rows.
                     const int h = p == 0 ? dst.height : (dst.height + 1) / 2;
                     const int stride = p == 0 ? dst.yStride : dst.cStride;
                     // Picture 0 gets 90, 110 and 130 in its three planes, and each later picture
                     // adds one. memset keeps the low byte, so the third plane wraps to 0 at
                     // picture 126. The fill covers the whole stride, padding included.
                     std::memset(const_cast<uint8_t*>(planes[p]), 90 + 20 * p + i,
                                 static_cast<size_t>(stride) * h);
                 }
             })) {
        out.push_back(Frame{std::move(f.data), f.key});
    }
    return out;
}

Bytes Elementary(const std::vector<Frame>& frames) {
    Bytes es;
    for (const Frame& f : frames) es.insert(es.end(), f.data.begin(), f.data.end());
    return es;
}

namespace {

// With v = 320 and bytes = 2 this appends 0x40, 0x01. Bits above the requested width are dropped
// silently.
void Le(Bytes& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// 2024-05-17 12:00:00 as the private formats pack it.
constexpr uint32_t kDateTime = (24u << 26) | (5u << 22) | (17u << 17) | (12u << 12);

}  // namespace

// The header takes 16 bytes for a key frame and 8 for any other. Rate and picture size travel only
// with key frames, so a reader learns them at the first one.
void StartCodeWriter::Video(const Frame& f, Bytes& out) {
    const uint8_t code = f.key ? 0xFC : 0xFD;
    out.insert(out.end(), {0, 0, 1, code});
    if (f.key) {
        out.push_back(1);  // codec detail
        // Five bits remain: 25 stays 25, but 60 becomes 28.
        out.push_back(static_cast<uint8_t>(fps & 0x1F));
        out.push_back(static_cast<uint8_t>(width / 8));  // one byte: 4096 / 8 wraps
        out.push_back(static_cast<uint8_t>(height / 8));
        Le(out, kDateTime, 4);
    }
    // Three bytes hold sizes up to 16777215.
    Le(out, static_cast<uint32_t>(f.data.size()), 3);
    out.push_back(seq++);
    out.insert(out.end(), f.data.begin(), f.data.end());
}

void StartCodeWriter::Audio(const Bytes& payload, Bytes& out, uint8_t encode, uint8_t rateCode) {
    out.insert(out.end(), {0, 0, 1, 0xFA, encode, rateCode});
    // Two bytes hold payload sizes up to 65535.
    Le(out, static_cast<uint32_t>(payload.size()), 2);
    out.insert(out.end(), payload.begin(), payload.end());
}

void ZxavWriter::Record(uint8_t kind, uint8_t subKind, uint32_t sequence, const Bytes& ext,
                        const uint8_t* payload, size_t n, Bytes& out) {
    const size_t start = out.size();
    out.insert(out.end(), {'Z', 'X', 'A', 'V', kind, subKind, 0, 0});
    Le(out, sequence, 4);
    // The length covers the whole record: header, ext, payload and the 8 zero bytes at the end. An
    // 8-byte ext with a 100-byte payload gives 24 + 8 + 100 + 8 = 140.
    Le(out, static_cast<uint32_t>(24 + ext.size() + n + 8), 4);
    Le(out, kDateTime, 4);
    out.insert(out.end(), {0, 0, static_cast<uint8_t>(ext.size())});
    uint32_t sum = 0;
    // Sums the 23 header bytes written so far; the low byte of the sum becomes the 24th. Counting
    // from start keeps earlier records in out from affecting it, and ext must not be appended
    // before this.
    for (size_t i = start; i < out.size(); ++i) sum += out[i];
    out.push_back(static_cast<uint8_t>(sum));
    out.insert(out.end(), ext.begin(), ext.end());
    if (n > 0) out.insert(out.end(), payload, payload + n);
    out.insert(out.end(), 8, 0);
}

void ZxavWriter::Video(const uint8_t* payload, size_t n, bool key, Bytes& out) {
    Bytes ext;
    if (key) {
        ext = {
            0x80, 0,        static_cast<uint8_t>(width / 8), static_cast<uint8_t>(height / 8), 0x81,
            0,    encoding, static_cast<uint8_t>(fps)};
    }
    // The key and non-key codes are the reverse of those StartCodeWriter uses.
    Record(key ? 0xFD : 0xFC, 0, seq++, ext, payload, n, out);
}

void ZxavWriter::Video(const Frame& f, Bytes& out) {
    Video(f.data.data(), f.data.size(), f.key, out);
}

void ZxavWriter::Data(uint8_t subKind, const Bytes& payload, Bytes& out) {
    // The sequence is a constant 0 and seq is untouched, so data and audio records placed between
    // frames leave no gap in the video numbering.
    Record(0xF1, subKind, 0, {}, payload.data(), payload.size(), out);
}

void ZxavWriter::Audio(const Bytes& payload, Bytes& out) {
    Record(0xF0, 0, 0, {0, 1, 14, 9}, payload.data(), payload.size(), out);
}

Bytes StartCodeStream(const std::vector<Frame>& frames, int width, int height) {
    StartCodeWriter w;
    w.width = width;
    w.height = height;
    Bytes out;
    for (const Frame& f : frames) w.Video(f, out);
    return out;
}

// The encoding value reaches the output only through the ext of key frames.
Bytes ZxavStream(const std::vector<Frame>& frames, int width, int height, uint8_t encoding) {
    ZxavWriter w;
    w.width = width;
    w.height = height;
    w.encoding = encoding;
    Bytes out;
    for (const Frame& f : frames) w.Video(f, out);
    return out;
}

size_t HeapInUse() {
#ifdef LV_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    // glibc counts large blocks served by mmap apart from the arenas, so both figures are needed.
    return m.uordblks + m.hblkhd;
#endif
}

}  // namespace pipeline_test
