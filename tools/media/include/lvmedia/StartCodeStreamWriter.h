#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lvmedia/DateTime.h"

namespace lvmedia {

// Packs frames into the device's private start-code stream. Layouts (little-endian, offsets
// from the first start-code byte):
//   I-frame, 16-byte header: 00 00 01 FC | codec detail | frame rate (bits 0-4) + image mode
//     (bits 5-7) | width / 8 | height / 8 | date-time word (4) | payload length (3) | sequence
//   P-frame, 8-byte header: 00 00 01 FD | payload length (3) | sequence
//   audio, 8-byte header: 00 00 01 FA | audio encode type | sample-rate code | payload length (2)
// Video frames share one sequence byte that grows by one per frame and wraps from 255 to 0.
// The header says nothing of the codec: a reader labels every video payload of this stream
// encode type 4 and has to tell H.264 from H.265 by the bitstream. One byte of width / 8 cannot
// announce a picture wider or higher than 2040: the header then says 255 (2040), and the reader
// learns the real size from the decoded picture.
class StartCodeStreamWriter {
public:
    struct Settings {
        int width = 352;   // 8..8192; the header holds min(width / 8, 255)
        int height = 288;  // 8..8192; the header holds min(height / 8, 255)
        int fps = 25;      // 1..31
        uint8_t codecDetail = 1;
        uint8_t imageMode = 0;  // 0..7
        uint8_t firstSequence = 0;
    };

    static constexpr uint8_t kIFrameCode = 0xFC;
    static constexpr uint8_t kPFrameCode = 0xFD;
    static constexpr uint8_t kAudioCode = 0xFA;
    static constexpr size_t kIFrameHeaderSize = 16;
    static constexpr size_t kPFrameHeaderSize = 8;
    static constexpr size_t kAudioHeaderSize = 8;
    static constexpr size_t kMaxVideoPayload = 0xFFFFFF;
    static constexpr size_t kMaxAudioPayload = 0xFFFF;

    // Throws std::invalid_argument for settings the header cannot carry.
    explicit StartCodeStreamWriter(const Settings& settings);

    // Appends one video frame (header and payload) to `out`. False, with nothing appended,
    // when the payload is longer than the header's 24-bit length field.
    bool WriteVideo(const uint8_t* payload, size_t size, bool keyFrame, const DateTime& when,
                    std::vector<uint8_t>& out);

    // Appends one audio frame to `out`; false when the payload exceeds 65535 bytes.
    bool WriteAudio(const uint8_t* payload, size_t size, uint8_t audioEncodeType,
                    uint8_t sampleRateCode, std::vector<uint8_t>& out);

    // The header's width / 8 or height / 8 byte for a size: truncated, at most 255.
    static uint8_t SizeByte(int pixels);

    // The sequence byte the next video frame will carry.
    uint8_t NextSequence() const { return m_sequence; }

private:
    Settings m_settings;
    uint8_t m_sequence;
};

}  // namespace lvmedia
