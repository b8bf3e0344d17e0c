/*
 * Appends ZXAV frames to the caller's byte vector, each made of a header, an optional extension,
 * the payload and a zeroed trailer. The video, audio and data writers pick the kind, extension and
 * sequence counter, then leave the layout to WriteFrame. The three counters run independently, so
 * a gap in one stream's numbers says nothing about the others.
 */
#include "lvmedia/ZxavStreamWriter.h"

#include <stdexcept>

#include "lvmedia/ByteOrder.h"
#include "lvmedia/StartCodeStreamWriter.h"

namespace lvmedia {

ZxavStreamWriter::ZxavStreamWriter(const Settings& settings)
    : m_settings(settings),
      m_videoSequence(settings.firstSequence),
      m_audioSequence(1),
      m_dataSequence(1) {
    const auto sizeOk = [](int v) { return v >= 8 && v <= 8192; };
    // The frame rate must fit the single extension byte it is cast to.
    if (!sizeOk(settings.width) || !sizeOk(settings.height) || settings.fps < 1 ||
        settings.fps > 255) {
        throw std::invalid_argument("ZXAV stream: size or frame rate out of range");
    }
}

bool ZxavStreamWriter::WriteVideo(const uint8_t* payload, size_t size, bool keyFrame,
                                  const DateTime& when, std::vector<uint8_t>& out) {
    if (!keyFrame) {
        return WriteFrame(kPFrameKind, 0, m_videoSequence++, when, nullptr, 0, payload, size, out);
    }
    // P-frames carry no extension, so a reader learns size, encoding and rate from I-frames. Sizes
    // are sent in units of eight pixels: 704x576 becomes 88 and 72.
    const uint8_t extension[kIFrameExtensionSize] = {
        0x80,
        m_settings.imageMode,
        StartCodeStreamWriter::SizeByte(m_settings.width),
        StartCodeStreamWriter::SizeByte(m_settings.height),
        0x81,
        0x00,
        static_cast<uint8_t>(m_settings.encoding),
        static_cast<uint8_t>(m_settings.fps)};
    return WriteFrame(kIFrameKind, 0, m_videoSequence++, when, extension, sizeof extension, payload,
                      size, out);
}

bool ZxavStreamWriter::WriteAudio(const uint8_t* payload, size_t size, uint8_t channels,
                                  uint8_t audioEncodeType, uint8_t sampleRateCode,
                                  const DateTime& when, std::vector<uint8_t>& out) {
    const uint8_t extension[kAudioExtensionSize] = {0x00, channels, audioEncodeType,
                                                    sampleRateCode};
    return WriteFrame(kAudioKind, 0, m_audioSequence++, when, extension, sizeof extension, payload,
                      size, out);
}

bool ZxavStreamWriter::WriteData(const uint8_t* payload, size_t size, uint8_t subKind,
                                 const DateTime& when, std::vector<uint8_t>& out) {
    return WriteFrame(kDataKind, subKind, m_dataSequence++, when, nullptr, 0, payload, size, out);
}

bool ZxavStreamWriter::WriteFrame(uint8_t kind, uint8_t subKind, uint32_t sequence,
                                  const DateTime& when, const uint8_t* extension,
                                  size_t extensionSize, const uint8_t* payload, size_t size,
                                  std::vector<uint8_t>& out) {
    // Tested before out grows, so a refused frame leaves the vector as it was.
    if (size > kMaxPayload) return false;
    const size_t frameLength = kHeaderSize + extensionSize + size + kTrailerSize;
    const size_t at = out.size();
    // Zero filling matters: bytes 6, 7, 20 and 21 are not set below, yet they count in the
    // checksum.
    out.resize(at + kHeaderSize, 0);
    // This pointer dies once out grows again, so the header must be finished before the extension
    // and payload are inserted. For the same reason payload must not point into out.
    uint8_t* h = out.data() + at;
    h[0] = 'Z';
    h[1] = 'X';
    h[2] = 'A';
    h[3] = 'V';
    h[4] = kind;
    h[5] = subKind;
    PutLe32(h + 8, sequence);
    PutLe32(h + 12, static_cast<uint32_t>(frameLength));
    PutLe32(h + 16, PackDateTime(when));
    h[22] = static_cast<uint8_t>(extensionSize);
    uint32_t sum = 0;
    // Covers bytes 0 to 22, extension length included, so it has to come after every other header
    // field. Only the low eight bits of the sum are kept.
    for (size_t i = 0; i < 23; ++i) sum += h[i];
    h[23] = static_cast<uint8_t>(sum);
    if (extensionSize > 0) out.insert(out.end(), extension, extension + extensionSize);
    out.insert(out.end(), payload, payload + size);
    out.resize(out.size() + kTrailerSize, 0);
    return true;
}

}  // namespace lvmedia
