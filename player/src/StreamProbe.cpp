/*
 * Looks for known signatures in one block of bytes and picks the stream kind they point to. A
 * register holds the last four bytes, so a signature is found at any offset, and several count
 * only if the fields after it are complete and plausible. An AVI header, or an ASF stream
 * description after its header, settles the kind at once; other finds are noted, and the chain at
 * the end picks the one that ranks highest. Nothing is kept between calls.
 */
#include "StreamProbe.h"

#include <cstring>

#include "CAsfParser.h"
#include "player/CStreamParser.h"
#include "CZxavParser.h"
#include "player/FRAME_INFO.h"

namespace {

// The scan compares the first four bytes of an identifier and, only when they match, all sixteen.
constexpr uint8_t kAsfHeaderId[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kAsfVideoMediaId[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                          0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
constexpr uint8_t kAsfAudioMediaId[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                          0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// These 131 bytes cover the packet size at 122 to 125, and the 81 below cover the stream number at
// 48.
constexpr size_t kAsfHeaderNeeds = 131;  // bytes from the identifier's start
constexpr size_t kAsfPacketSizeAt = 122;
constexpr size_t kAsfStreamNeeds = 81;
constexpr size_t kAsfStreamNumberAt = 48;

// Puts the first character in the top byte, the order in which the scan's register takes bytes in:
// RIFF gives 0x52494646.
constexpr uint32_t Code(char a, char b, char c, char d) {
    return (uint32_t{static_cast<uint8_t>(a)} << 24) | (uint32_t{static_cast<uint8_t>(b)} << 16) |
           (uint32_t{static_cast<uint8_t>(c)} << 8) | uint32_t{static_cast<uint8_t>(d)};
}

constexpr uint32_t FirstFour(const uint8_t* id) {
    return (uint32_t{id[0]} << 24) | (uint32_t{id[1]} << 16) | (uint32_t{id[2]} << 8) | id[3];
}

// Width and height are counted in units of 16 pixels inside one little-endian 16-bit field. For
// 0x4960, bits 3 to 8 hold 44 and bits 9 to 15 hold 36, which gives 704 x 576. The caller makes
// sure that b[7] can be read.
bool PacketHeaderPlausible(const uint8_t* b) {
    const uint32_t rate = b[5] >> 3;
    const uint32_t size = CStreamParser::ReadLE16(b + 6);
    const uint32_t width = ((size >> 3) & 0x3F) * 16;
    const uint32_t height = ((size >> 9) & 0x7F) * 16;
    const bool widthOk = width == 704 || width == 352 || width == 176 || width == 720;
    const bool heightOk =
        height == 576 || height == 480 || height == 288 || height == 240 || height == 144;
    return widthOk && heightOk && rate >= 1 && rate <= 100;
}

// The header holds width / 8 and height / 8 in one byte each, so a picture over 2040 pixels
// (1440p, 4K) is announced clamped or cut short: any size from the smallest picture up to what
// the bytes hold is plausible, and the bitstream tells the real one.
bool VideoHeaderPlausible(const uint8_t* b) {
    // The rate is in the low five bits here, while the packet header has it in the top five. A
    // width byte of 88 means 704 pixels, and 2 is the least that passes.
    const uint32_t rate = b[5] & 0x1F;
    const uint32_t width = uint32_t{b[6]} * 8;
    const uint32_t height = uint32_t{b[7]} * 8;
    return width >= 16 && height >= 16 && rate >= 1 && rate <= 100;
}

}  // namespace

// A null block and one shorter than four bytes give kind 0. The ASF fields can be filled although
// another kind wins, so callers should look at nKind first.
ProbeResult ProbeStream(const uint8_t* pBlock, size_t n) {
    ProbeResult r;
    if (pBlock == nullptr) return r;
    bool seen5 = false, seen9 = false, seen8 = false, seen4 = false, seen7 = false, seen1 = false,
         seen6 = false;
    bool asfHeader = false;
    uint32_t reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        reg = (reg << 8) | pBlock[i];
        // With fewer than four bytes read, start would wrap around below zero.
        if (i < 3) continue;
        const size_t start = i - 3;
        const uint8_t* const b = pBlock + start;
        // For a code at the start of a 16-byte block this is 12, and b[15] is the last byte that
        // may be read.
        const size_t follow = n - (i + 1);  // bytes after the four of the register
        if ((reg & 0xFFFFFF00u) == 0x00000100u) {
            const uint8_t c = static_cast<uint8_t>(reg);
            if (c == 0xF2) {
                if (follow >= 12 && PacketHeaderPlausible(b)) seen5 = true;
            } else if (c >= 0xFA && c <= 0xFE) {
                // Only 0xFB and 0xFC must also show a plausible size and rate; the other three
                // codes need just the bytes after them.
                if (follow >= 12 && ((c != 0xFB && c != 0xFC) || VideoHeaderPlausible(b))) {
                    seen4 = true;
                }
            } else if (c == 0xB6) {
                seen1 = true;
            } else if (c == 0xF0) {
                seen6 = true;
            } else if (c == 0xBA) {
                seen7 = true;
            }
            continue;
        }
        if (reg == CZxavParser::kMagic) {
            // Twenty more bytes leave 24 from b on for the checksum test.
            if (follow >= 20 && CZxavParser::ChecksumOk(b)) seen8 = true;
        } else if (reg == Code('R', 'I', 'F', 'F')) {
            if (follow >= 8 && std::memcmp(b + 8, "AVI ", 4) == 0) {
                r.nKind = kStreamKindMpeg4;
                r.bAvi = true;
                r.pAviData = b;
                r.nAviData = n - start;
                return r;  // decided at once: the AVI set-up reads the rest of this block
            }
        } else if (reg == FirstFour(kAsfHeaderId)) {
            if (n - start >= kAsfHeaderNeeds && std::memcmp(b, kAsfHeaderId, 16) == 0) {
                const uint32_t size = CStreamParser::ReadLE32(b + kAsfPacketSizeAt);
                // Exactly the sizes the ASF parser takes (its padding field is 16 bits wide).
                if (size >= CAsfParser::kMinPacketSize && size <= CAsfParser::kMaxPacketSize) {
                    asfHeader = true;
                    seen9 = true;
                    r.nAsfPacketSize = size;
                    // Stands unless a stream description later in this block gives the number.
                    r.nAsfVideoStream = 1;
                }
            }
        } else if (asfHeader && n - start >= kAsfStreamNeeds &&
                   (reg == FirstFour(kAsfVideoMediaId) || reg == FirstFour(kAsfAudioMediaId))) {
            // The length first: an identifier cut off by the block's end is not compared.
            const bool video = std::memcmp(b, kAsfVideoMediaId, 16) == 0;
            const bool audio = !video && std::memcmp(b, kAsfAudioMediaId, 16) == 0;
            if (video || audio) {
                const uint32_t stream = b[kAsfStreamNumberAt] & 0x7F;
                // An audio description gives the video's number by exclusion, taking the streams
                // to be 1 and 2: audio on 1 puts the video on 2, audio on any other number puts it
                // on 1.
                r.nAsfVideoStream = video ? stream : (stream == 1 ? 2 : 1);
                r.nKind = kStreamKindAsf;
                r.bAvi = false;
                return r;
            }
        }
    }
    // A block can match several signatures, and the first branch that holds wins: with both seen5
    // and seen1 set, the kind is kStreamKindPacket.
    if (seen5) {
        r.nKind = kStreamKindPacket;
        r.bAvi = false;
    } else if (seen9) {
        r.nKind = kStreamKindAsf;
        r.bAvi = false;
    } else if (r.bAvi) {
        r.nKind = kStreamKindMpeg4;
    } else if (seen8) {
        r.nKind = kStreamKindZxav;
    } else if (seen4) {
        r.nKind = kStreamKindStartCode;
    } else if (seen7) {
        r.nKind = kStreamKindProgram;
    } else if (seen1) {
        r.nKind = kStreamKindMpeg4;
    } else if (seen6) {
        r.nKind = kStreamKindStartCodeAudio;
    }
    return r;
}
