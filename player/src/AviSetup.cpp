/*
 * Fills a zeroed FRAME_INFO with the picture size, frame rate and audio format found in an AVI
 * header block. It searches byte by byte for the chunk tags instead of walking the chunk tree, and
 * flags make the first usable chunk of each kind count. The audio values are checked after the
 * scan, so missing headers still give usable defaults.
 */
#include "AviSetup.h"

#include <cstring>

#include "player/CStreamParser.h"

namespace {

// The four-byte tag and the 32-bit length before a chunk's data.
constexpr size_t kChunkHeader = 8;
constexpr size_t kAvihNeeds = 40;  // through the height at 36
// Counted from the end of the tag, so it includes the length field; the last read, 16 bits at data
// + 12, ends 18 bytes after the tag.
constexpr size_t kStrfNeedsAfterTag = 21;
constexpr size_t kStrhNeeds = 28;  // through dwRate at 24
constexpr size_t kStrhScaleAt = 20;
constexpr size_t kStrhRateAt = 24;
// Above this many frames a second a header's rate is no picture rate.
constexpr uint32_t kMaxExactRate = 1000;
constexpr uint32_t kMinSampleRate = 4000;
constexpr uint32_t kMaxSampleRate = 48000;
constexpr uint32_t kDefaultSampleRate = 8000;
constexpr uint32_t kDefaultBits = 8;

// The bound is tested before the compare, so an offset past the end just gives false.
bool TagAt(const uint8_t* p, size_t n, size_t i, const char* tag) {
    return i + 4 <= n && std::memcmp(p + i, tag, 4) == 0;
}

}  // namespace

FRAME_INFO BuildAviTemplate(const uint8_t* p, size_t n) {
    FRAME_INFO t{};
    uint32_t sampleRate = 0;
    uint32_t bits = 0;
    bool bAvih = false;
    bool bAuds = false;
    bool bStrf = false;
    bool bStrh = false;
    for (size_t i = 0; p != nullptr && i + 4 <= n; ++i) {
        if (!bAvih && TagAt(p, n, i, "avih")) {
            const size_t data = i + kChunkHeader;
            if (data + kAvihNeeds <= n && CStreamParser::ReadLE32(p + i + 4) >= kAvihNeeds) {
                const uint32_t usPerFrame = CStreamParser::ReadLE32(p + data);
                // Whole division drops the fraction: 40000 gives 25, but 33367 gives 29.
                t.nFrameRate = usPerFrame != 0 ? 1000000u / usPerFrame : 0;
                t.nWidth = CStreamParser::ReadLE32(p + data + 32);
                t.nHeight = CStreamParser::ReadLE32(p + data + 36);
                bAvih = true;
            }
        } else if (!bStrh && TagAt(p, n, i, "strh") && TagAt(p, n, i + kChunkHeader, "vids")) {
            // The video stream's rate / scale is exact where microseconds per frame are not
            // (29.97 frames a second is 30000 / 1001).
            const size_t data = i + kChunkHeader;
            if (data + kStrhNeeds <= n) {
                const uint32_t scale = CStreamParser::ReadLE32(p + data + kStrhScaleAt);
                const uint32_t rate = CStreamParser::ReadLE32(p + data + kStrhRateAt);
                // Whole rates such as 25 / 1 are left out, and nRateNum and nRateDen stay 0.
                if (scale != 0 && rate != 0 && rate % scale != 0 && rate / scale < kMaxExactRate) {
                    // Euclid's algorithm leaves the greatest common divisor in a: 60000 / 2002 has
                    // 2 and becomes 30000 / 1001.
                    uint32_t a = rate, b = scale;
                    while (b != 0) {
                        const uint32_t r = a % b;
                        a = b;
                        b = r;
                    }
                    t.nRateNum = rate / a;
                    t.nRateDen = scale / a;
                }
                // Set even when no exact rate was stored, so a later video stream cannot supply
                // one.
                bStrh = true;
            }
        } else if (TagAt(p, n, i, "auds")) {
            // The video stream has a "strf" too; waiting for "auds" keeps its fields from being
            // read as audio.
            bAuds = true;
        } else if (bAuds && !bStrf && TagAt(p, n, i, "strf") && n - (i + 4) >= kStrfNeedsAfterTag) {
            const size_t data = i + kChunkHeader;
            sampleRate = CStreamParser::ReadLE32(p + data + 4);
            // Offset 12 holds the bytes per sample block, not the bits: 1 gives 8 and 2 gives 16.
            bits = 8 * CStreamParser::ReadLE16(p + data + 12);
            bStrf = true;
        }
    }
    // Without a "strf" both values are still 0 and take the defaults here.
    if (sampleRate < kMinSampleRate || sampleRate > kMaxSampleRate) sampleRate = kDefaultSampleRate;
    if (bits != 8 && bits != 16) bits = kDefaultBits;
    t.nAudioSampleRate = sampleRate;
    t.nAudioBits = bits;
    t.nAudioChannels = 1;
    return t;
}
