/*
 * Validates the stream settings once, then appends each frame as a header followed by its payload
 * to the caller's buffer. Only video frames use and advance the sequence counter.
 */
#include "lvmedia/StartCodeStreamWriter.h"

#include <algorithm>
#include <stdexcept>

#include "lvmedia/ByteOrder.h"

namespace lvmedia {

StartCodeStreamWriter::StartCodeStreamWriter(const Settings& settings)
    : m_settings(settings), m_sequence(settings.firstSequence) {
    // The upper size limit is above what the size byte can express, so large pictures are accepted
    // and SizeByte saturates.
    const auto sizeOk = [](int v) { return v >= 8 && v <= 8192; };
    if (!sizeOk(settings.width) || !sizeOk(settings.height) || settings.fps < 1 ||
        settings.fps > 31 || settings.imageMode > 7) {
        throw std::invalid_argument(
            "start-code stream: size, frame rate or image mode out of range");
    }
}

uint8_t StartCodeStreamWriter::SizeByte(int pixels) {
    // 1080 gives 135, while 4096 gives 512 and is held at 255; without the clamp the cast would
    // turn 512 into 0.
    return static_cast<uint8_t>(std::clamp(pixels / 8, 0, 255));
}

bool StartCodeStreamWriter::WriteVideo(const uint8_t* payload, size_t size, bool keyFrame,
                                       const DateTime& when, std::vector<uint8_t>& out) {
    // Checked before anything is touched, so a refused frame leaves both the buffer and the
    // sequence as they were.
    if (size > kMaxVideoPayload) return false;
    const size_t at = out.size();
    const size_t headerSize = keyFrame ? kIFrameHeaderSize : kPFrameHeaderSize;
    out.resize(at + headerSize);
    // Valid only until the insert below, which may reallocate, so the header is filled first. For
    // the same reason the payload must not lie inside `out`.
    uint8_t* h = out.data() + at;
    h[0] = 0x00;
    h[1] = 0x00;
    h[2] = 0x01;
    if (keyFrame) {
        h[3] = kIFrameCode;
        h[4] = m_settings.codecDetail;
        // The constructor's limits keep the two parts apart: 25 fps with image mode 1 gives 0x39.
        h[5] = static_cast<uint8_t>(m_settings.fps | (m_settings.imageMode << 5));
        h[6] = SizeByte(m_settings.width);
        h[7] = SizeByte(m_settings.height);
        PutLe32(h + 8, PackDateTime(when));
        PutLe24(h + 12, static_cast<uint32_t>(size));
        h[15] = m_sequence;
    } else {
        h[3] = kPFrameCode;
        PutLe24(h + 4, static_cast<uint32_t>(size));
        h[7] = m_sequence;
    }
    out.insert(out.end(), payload, payload + size);
    ++m_sequence;  // wraps 255 -> 0, which the reader counts as following
    return true;
}

bool StartCodeStreamWriter::WriteAudio(const uint8_t* payload, size_t size, uint8_t audioEncodeType,
                                       uint8_t sampleRateCode, std::vector<uint8_t>& out) {
    if (size > kMaxAudioPayload) return false;
    const size_t at = out.size();
    out.resize(at + kAudioHeaderSize);
    uint8_t* h = out.data() + at;
    h[0] = 0x00;
    h[1] = 0x00;
    h[2] = 0x01;
    h[3] = kAudioCode;
    h[4] = audioEncodeType;
    h[5] = sampleRateCode;
    PutLe16(h + 6, static_cast<uint32_t>(size));
    out.insert(out.end(), payload, payload + size);
    return true;
}

}  // namespace lvmedia
