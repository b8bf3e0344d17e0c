#pragma once

// Small writers for the stream layouts that live devices send and general tools do not write:
// the 00 00 01 F2 packet stream, MPEG program streams with a system header or map in every
// I-frame's pack, and ASF data packets without error-correction data. They wrap real encoded
// MPEG-4 frames so that the parsers' output can be compared byte for byte with what went in.

#include <cstdint>
#include <vector>

#include "testsupport/TestMedia.h"

namespace containers_test {

using test_media::Bytes;
using test_media::EncodedFrame;

void Put16Le(Bytes& out, uint32_t v);
void Put32Le(Bytes& out, uint32_t v);
void Put16Be(Bytes& out, uint32_t v);
void Append(Bytes& out, const Bytes& more);

// The elementary stream of the frames, one after the other.
Bytes Concat(const std::vector<EncodedFrame>& frames);

// --- 00 00 01 F2 packet stream ---------------------------------------------------------------

constexpr size_t kF2Slice = 1024;

// The elementary stream cut into 1024-byte slices, the last one padded with zero bytes.
std::vector<Bytes> SliceElementaryStream(const Bytes& es);

// One 16-byte video packet header followed by its 1024-byte slice.
Bytes F2VideoPacket(const Bytes& slice, int width, int height, int fps, uint32_t sequence);
// One 16-byte audio header (00 00 01 F0) followed by its payload.
Bytes F2AudioPacket(const Bytes& payload, uint8_t encodeType, uint8_t rateCode);

// --- MPEG program stream ------------------------------------------------------------------------

enum class PsIFrameHeaders { SystemAndMap, MapOnly, SystemOnly };

struct PsOptions {
    PsIFrameHeaders headers = PsIFrameHeaders::SystemAndMap;
    int fps = 25;
    // Frames whose payload is too long for one packet go out in several video PES packets of
    // the device's lengths.
};

// The byte offset from a pack's first byte at which a device puts the I-frame's frame rate.
constexpr size_t kPsFrameRateOffset = 81;

// A stream of frames, each behind its own pack; I-frames carry the configured headers.
Bytes WriteProgramStream(const std::vector<EncodedFrame>& frames, const PsOptions& options);
// One pack holding one audio PES packet with the given payload.
Bytes PsAudioPack(const Bytes& payload);

// --- private start-code framing (the payload of the device's ASF video stream) -----------------

Bytes StartCodeVideoFrame(const EncodedFrame& frame, int width, int height, int fps,
                          uint8_t sequence);

// --- ASF -------------------------------------------------------------------------------------

struct AsfObject {
    uint8_t stream = 1;
    Bytes data;
};

struct AsfOptions {
    uint32_t packetSize = 1600;
    bool multiplePayloads = false;
    uint8_t videoStream = 1;
    int audioStream = 0;  // 0: no audio stream declared
};

// Header object (file properties and stream properties), data object header and data packets
// carrying the media objects in order, fragmented over packets as needed.
Bytes WriteAsf(const std::vector<AsfObject>& objects, const AsfOptions& options);

}  // namespace containers_test
