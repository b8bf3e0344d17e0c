#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "player/BitstreamSniffer.h"
#include "player/CFrameSource.h"

// The front half for standard files, beside the private parsers: libavformat's demuxers cut an
// H.264, H.265 or MPEG-4 part 2 elementary stream, MPEG-TS, Matroska or MP4 into video frames,
// handed on as the private parsers' frames are (Annex B with the parameter sets in front of
// each key frame; MPEG-4 with its VOL). Bytes come from the owner's read function, so the owner
// alone opens inputs and bounds them. One thread.
class CContainerFrameSource {
public:
    // Fills up to size bytes of data; answers the count, 0 at the end, negative on failure.
    using ReadFunction = std::function<int(uint8_t* data, int size)>;
    // Moves to offset from the start (whence SEEK_SET), the position (SEEK_CUR) or the end
    // (SEEK_END); with whence kSizeQuery answers the size. Negative when it cannot. Files that
    // keep their index at the end (MP4) need it; pipes have none (empty function).
    using SeekFunction = std::function<int64_t(int64_t offset, int whence)>;
    static constexpr int kSizeQuery = 0x10000;

    CContainerFrameSource();
    ~CContainerFrameSource();
    CContainerFrameSource(const CContainerFrameSource&) = delete;
    CContainerFrameSource& operator=(const CContainerFrameSource&) = delete;

    // The format libavformat finds in a file's first bytes when it is one this source reads
    // ("mpegts", "matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "hevc", "m4v"); null when not.
    static const char* Recognise(const uint8_t* head, size_t length);

    // Whether a name Recognise gives is an elementary stream's (no container around it).
    static bool IsElementaryStream(const char* format);

    // Opens the stream read reads and finds its first video stream. False with the reason.
    bool Open(ReadFunction read, SeekFunction seek, std::string& error);

    // Every video frame to sink (OnRateChange with the stream's rate first), until the end, a
    // failure (false, with the reason) or until stopped (may be empty) answers true.
    bool Run(IFrameSink& sink, std::string& error, const std::function<bool()>& stopped = {});

    // After Open: the container's name, the codec and the picture size it announces, the rate.
    const char* FormatName() const;
    VideoCodec Codec() const { return m_codec; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int32_t Rate() const { return m_rate; }
    uint64_t FramesIn() const { return m_framesIn; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    VideoCodec m_codec = VideoCodec::Unknown;
    int m_width = 0;
    int m_height = 0;
    int32_t m_rate = 0;
    uint64_t m_framesIn = 0;
};
