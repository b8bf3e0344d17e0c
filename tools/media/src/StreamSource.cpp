/*
 * Drives one stream from picture to bytes: each Next() renders a picture, encodes it and hands the
 * result to the one writer chosen at construction, with an optional audio frame in front. Picture,
 * encoded frame and audio buffers are members reused from call to call. The counters for rendered
 * pictures, finished frames and audio samples carry over too, so calls must be made in stream
 * order.
 */
#include "lvmedia/StreamSource.h"

#include <stdexcept>

#include "lvmedia/Timecode.h"

namespace lvmedia {

uint8_t StreamSource::CodecDetailFor(Codec codec) {
    switch (codec) {
        case Codec::H264:
            return 1;
        case Codec::H265:
            return 2;
        case Codec::Mpeg4:
            break;
    }
    return 0;
}

ZxavStreamWriter::Encoding StreamSource::ZxavEncodingFor(Codec codec) {
    switch (codec) {
        case Codec::H264:
            return ZxavStreamWriter::Encoding::H264;
        case Codec::H265:
            return ZxavStreamWriter::Encoding::H265;
        case Codec::Mpeg4:
            break;
    }
    return ZxavStreamWriter::Encoding::Mpeg4;
}

StreamSource::StreamSource(const StreamSettings& settings)
    : m_settings(settings),
      m_pattern(settings.video.width, settings.video.height),
      m_picture(settings.video.width, settings.video.height),
      m_encoder(settings.video),
      m_tone(settings.toneHz) {
    // Exactly one writer is created, and Next() picks its path by testing whether m_startCode is
    // set. The start-code writer throws above 31 fps, although the encoder settings allow up to
    // 100.
    if (settings.format == StreamFormat::StartCode) {
        StartCodeStreamWriter::Settings s;
        s.width = settings.video.width;
        s.height = settings.video.height;
        s.fps = settings.video.fps;
        s.codecDetail = CodecDetailFor(settings.video.codec);
        m_startCode = std::make_unique<StartCodeStreamWriter>(s);
    } else {
        ZxavStreamWriter::Settings s;
        s.width = settings.video.width;
        s.height = settings.video.height;
        s.fps = settings.video.fps;
        s.encoding = ZxavEncodingFor(settings.video.codec);
        m_zxav = std::make_unique<ZxavStreamWriter>(s);
    }
}

bool StreamSource::Next(const DateTime& clock, std::vector<uint8_t>& out) {
    // An encoder that holds pictures back is given that many more at the first frame, so each
    // call still gives one frame.
    for (int tries = 0;; ++tries) {
        // The picture is numbered by m_rendered, not m_frames, so the numbers keep moving while
        // the encoder is still filling up and run ahead of the output by its delay.
        m_pattern.Render(m_rendered, m_settings.channelValue, clock, m_picture);
        if (m_settings.timecode) timecode::Draw(m_picture, m_rendered, timecode::WallClockMs());
        ++m_rendered;
        if (m_encoder.Encode(m_picture, m_encoded)) break;
        // With a delay of 1, the first call may fail once and succeeds on the second picture; with
        // a delay of 0, the first failure ends the call.
        if (tries >= m_encoder.Delay()) return false;
    }
    // Remembered so that a failed write can be undone without losing what the caller already had
    // in the buffer.
    const size_t before = out.size();
    bool ok = true;
    if (m_settings.audio) {
        // Whole samples per frame, spread so that the total keeps to 8000 per second.
        const uint64_t fps = static_cast<uint64_t>(m_settings.video.fps);
        // Computed from the running total rather than per frame, so rounding never accumulates: at
        // 30 fps the totals 266, 533 and 800 give blocks of 266, 267 and 267 samples.
        const uint64_t due = (static_cast<uint64_t>(m_frames) + 1) * AudioTone::kSampleRate / fps;
        m_tone.Next(static_cast<size_t>(due - m_audioSamples), m_audio);
        m_audioSamples = due;
        ok = m_startCode
                 ? m_startCode->WriteAudio(m_audio.data(), m_audio.size(), AudioTone::kEncodeType,
                                           AudioTone::kSampleRateCode, out)
                 : m_zxav->WriteAudio(m_audio.data(), m_audio.size(), 1, AudioTone::kEncodeType,
                                      AudioTone::kSampleRateCode, clock, out);
    }
    if (ok) {
        const auto& e = m_encoded;
        ok = m_startCode
                 ? m_startCode->WriteVideo(e.data.data(), e.data.size(), e.keyFrame, clock, out)
                 : m_zxav->WriteVideo(e.data.data(), e.data.size(), e.keyFrame, clock, out);
    }
    if (!ok) {
        // The audio frame may already be in the buffer when the video frame is refused, so both
        // are dropped together.
        out.resize(before);
        return false;
    }
    ++m_frames;
    return true;
}

std::vector<uint8_t> StreamSource::MakeStream(const StreamSettings& settings, int frames,
                                              const DateTime& start) {
    StreamSource source(settings);
    std::vector<uint8_t> out;
    for (int i = 0; i < frames; ++i) {
        // Integer division moves the clock in whole seconds: at 25 fps, frames 0 to 24 carry the
        // start time and frame 25 is one second later.
        const DateTime clock = AddSeconds(start, i / settings.video.fps);
        if (!source.Next(clock, out)) throw std::runtime_error("encoding failed");
    }
    return out;
}

}  // namespace lvmedia
