#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lvmedia/DateTime.h"

namespace lvmedia {

// Packs frames into the ZXAV stream. Each frame: a 24-byte header, an extension of E bytes, the
// payload and an 8-byte trailer (written as zeros; readers skip it). Header, little-endian:
//   0 "ZXAV" | 4 frame kind (FD I-frame, FC P-frame, FE B-frame, F0 audio, F1 data) |
//   5 data sub-kind | 6-7 zero | 8 sequence (4) | 12 frame length, all parts (4) |
//   16 date-time word (4) | 20-21 zero | 22 E | 23 low 8 bits of the sum of bytes 0..22
// I-frame extension (E = 8): 80, image mode, width / 8, height / 8, 81, 0, encoding, frame rate.
// P-frames carry no extension. Audio extension (E = 4): 0, channels, audio encode type,
// sample-rate code. Video frames share one sequence counter (+1 per frame); audio frames and
// data frames count separately.
class ZxavStreamWriter {
public:
    // The encoding item's value. 1, 2 and 8 are the values readers know; H.265 has none of
    // its own among them, so it is written as 12, a value readers do not list (a reader that
    // sniffs the bitstream still plays it).
    enum class Encoding : uint8_t { Mpeg4 = 1, H264 = 2, H264Alt = 8, H265 = 12 };

    struct Settings {
        int width = 352;   // 8..8192; the picture item holds min(width / 8, 255)
        int height = 288;  // 8..8192; the picture item holds min(height / 8, 255)
        int fps = 25;      // 1..255
        Encoding encoding = Encoding::H264;
        uint8_t imageMode = 0;  // written as is (readers turn 0, 1, 2 into 2, 1, 0)
        uint32_t firstSequence = 1;
    };

    static constexpr size_t kHeaderSize = 24;
    static constexpr size_t kTrailerSize = 8;
    static constexpr size_t kIFrameExtensionSize = 8;
    static constexpr size_t kAudioExtensionSize = 4;
    static constexpr uint8_t kIFrameKind = 0xFD;
    static constexpr uint8_t kPFrameKind = 0xFC;
    static constexpr uint8_t kBFrameKind = 0xFE;
    static constexpr uint8_t kAudioKind = 0xF0;
    static constexpr uint8_t kDataKind = 0xF1;
    // Keeps the frame length inside its 32-bit field with room to spare.
    static constexpr size_t kMaxPayload = 64u * 1024 * 1024;

    // Throws std::invalid_argument for settings the header cannot carry.
    explicit ZxavStreamWriter(const Settings& settings);

    // Appends one video frame: I-frame when keyFrame, else P-frame. False when too long.
    bool WriteVideo(const uint8_t* payload, size_t size, bool keyFrame, const DateTime& when,
                    std::vector<uint8_t>& out);
    bool WriteAudio(const uint8_t* payload, size_t size, uint8_t channels, uint8_t audioEncodeType,
                    uint8_t sampleRateCode, const DateTime& when, std::vector<uint8_t>& out);
    // A data frame (kind F1) with the given sub-kind, no extension.
    bool WriteData(const uint8_t* payload, size_t size, uint8_t subKind, const DateTime& when,
                   std::vector<uint8_t>& out);

    uint32_t NextVideoSequence() const { return m_videoSequence; }

private:
    bool WriteFrame(uint8_t kind, uint8_t subKind, uint32_t sequence, const DateTime& when,
                    const uint8_t* extension, size_t extensionSize, const uint8_t* payload,
                    size_t size, std::vector<uint8_t>& out);

    Settings m_settings;
    uint32_t m_videoSequence;
    uint32_t m_audioSequence;
    uint32_t m_dataSequence;
};

}  // namespace lvmedia
