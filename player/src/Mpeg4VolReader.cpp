/*
 * Reads picture size and timing from MPEG-4 part 2 headers, bit by bit. ReadVideoObjectLayer steps
 * from one start code to the next until it meets a layer header, which ReadLayer decodes. The
 * resolution found there is what ReadVopTime needs to know how wide a VOP's increment field is, so
 * the layer has to be read first. Both public functions fill their output only after every check
 * has passed.
 */
#include "Mpeg4VolReader.h"

#include "BitReader.h"

namespace {

constexpr uint32_t kVisualObjectSequence = 0x000001B0u;
constexpr uint32_t kVisualObject = 0x000001B5u;
constexpr uint32_t kGroupOfVop = 0x000001B3u;
constexpr uint32_t kUserData = 0x000001B2u;
constexpr uint32_t kVop = 0x000001B6u;

constexpr uint32_t kExtendedPar = 15;
constexpr uint32_t kShapeRectangular = 0;
constexpr uint32_t kShapeGrayscale = 3;

// Bits needed to code values 0 .. resolution - 1 (at least 1).
unsigned IncrementBits(uint32_t resolution) {
    // The width is the smallest that holds resolution - 1: 25 ticks need 5 bits (16 < 25 <= 32),
    // 30000 need 15. It stops at 16, enough for a 16-bit resolution.
    unsigned bits = 1;
    while (bits < 16 && (1u << bits) < resolution) ++bits;
    return bits;
}

// The fields have no markers to resynchronise on, so each optional one must be consumed exactly
// when its flag is set; one bit too few shifts the width and height that follow.
bool ReadLayer(BitReader& br, Mpeg4VolInfo& info) {
    br.Skip(32);  // start code
    br.Read(1);   // random_accessible_vol
    const uint32_t objectType = br.Read(8);
    if (objectType != 0 && objectType != 1 && objectType != 3 && objectType != 4) return false;
    // Value used when the layer carries no identifier of its own.
    uint32_t verid = 1;
    if (br.Read(1) != 0) {  // is_object_layer_identifier
        verid = br.Read(4);
        br.Read(3);  // priority
    }
    if (br.Read(4) == kExtendedPar) br.Skip(16);
    if (br.Read(1) != 0) {                 // vol_control_parameters
        br.Read(2);                        // chroma_format
        br.Read(1);                        // low_delay
        if (br.Read(1) != 0) br.Skip(79);  // vbv_parameters
    }
    const uint32_t shape = br.Read(2);
    if (shape == kShapeGrayscale && verid != 1) br.Read(4);
    // Checked before going on because the fields below are laid out this way only for a
    // rectangular shape.
    if (!br.Ok() || shape != kShapeRectangular) return false;
    br.Read(1);  // marker
    const uint32_t resolution = br.Read(16);
    br.Read(1);  // marker
    uint32_t increment = 0;
    // The field width depends on the resolution just read. A resolution of 0 gives 1 bit here and
    // is turned down below.
    if (br.Read(1) != 0) increment = br.Read(IncrementBits(resolution));
    br.Read(1);  // marker
    const uint32_t width = br.Read(13);
    br.Read(1);  // marker
    const uint32_t height = br.Read(13);
    // Running out of bytes is tested once, after the last field, and before info is touched.
    if (!br.Ok() || resolution == 0 || width == 0 || height == 0) return false;
    info.nWidth = width;
    info.nHeight = height;
    info.nTimeResolution = resolution;
    info.nFixedIncrement = increment;
    return true;
}

}  // namespace

bool ReadVideoObjectLayer(const uint8_t* p, size_t nLimit, Mpeg4VolInfo& info) {
    if (p == nullptr || nLimit == 0) return false;
    BitReader br(p, nLimit);
    uint32_t code = 0;
    // Each branch that continues skips at least the 32 bits of the code, so the loop moves forward
    // until the bytes run out.
    while (br.Ok() && br.Peek32(code)) {
        if (code >= 0x00000120u && code <= 0x0000012Fu) return ReadLayer(br, info);
        if (code == kVop) return false;
        if (code == kVisualObjectSequence) {
            br.Skip(40);
        } else if (code == kVisualObject) {
            br.Skip(32);
            if (br.Read(1) != 0) br.Skip(7);       // identifier: version and priority
            if (br.Read(4) != 1) return false;     // only video objects are read
            if (br.Read(1) != 0) {                 // video_signal_type
                br.Skip(4);                        // format and range
                if (br.Read(1) != 0) br.Skip(24);  // colour description
            }
        } else if (code == kGroupOfVop) {
            // The 32-bit code and 20 bits of header; AlignToByte then rounds the 52 bits up to 7
            // bytes.
            br.Skip(52);
        } else if (code == kUserData) {
            br.Skip(48);
        } else {
            // Video object codes (00 to 1F), the sequence end code and anything else.
            br.Skip(32);
        }
        // Start codes begin on byte boundaries, while the fields above can end inside a byte.
        br.AlignToByte();
    }
    return false;
}

bool ReadVopTime(const uint8_t* p, size_t n, uint32_t resolution, Mpeg4VopTime& time) {
    // The seconds count is a run of 1 bits; a real stream never skips more than a minute.
    constexpr uint32_t kMaxModulo = 60;
    if (p == nullptr || n < 5 || resolution == 0) return false;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xB6) return false;
    BitReader br(p + 4, n - 4);
    Mpeg4VopTime t;
    t.nCodingType = br.Read(2);
    // Counts 1 bits up to the closing 0, which this loop also consumes: 110 gives 2 seconds. The
    // Ok test ends it when the bytes run out.
    while (br.Ok() && br.Read(1) != 0) {
        if (++t.nModulo > kMaxModulo) return false;
    }
    if (br.Read(1) != 1) return false;  // marker
    t.nIncrement = br.Read(IncrementBits(resolution));
    // The field can hold more than the resolution allows: at 25 ticks its 5 bits reach 31, so 25
    // to 31 are rejected.
    if (br.Read(1) != 1 || !br.Ok() || t.nIncrement >= resolution) return false;
    time = t;
    return true;
}
