#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "StreamAudio.h"
#include "player/BitstreamSniffer.h"

namespace lvbridge {

// Takes a device stream's frames and sound beside its RTSP pipelines (a WebRTC session, an MSE
// socket). Called on the library's live thread, one call at a time; the bytes are valid only
// during the call, so a consumer copies what it keeps and hands it on without blocking.
class StreamConsumer {
public:
    virtual ~StreamConsumer() = default;
    // One access unit (H.264/H.265 Annex B, or an MPEG-4 frame) as the device sent it; codec as
    // the stream's last key frame showed it.
    virtual void OnVideo(const uint8_t* data, size_t length, bool key, VideoCodec codec) = 0;
    // One sound record of a servable format, as the device sent it.
    virtual void OnAudio(const uint8_t* /*data*/, size_t /*length*/,
                         const AudioFormat& /*format*/) {}
};

// What consumers attach to: a device stream, or a stream made from one (a transcoded one).
class ConsumerSource {
public:
    virtual ~ConsumerSource() = default;
    // The consumer takes frames from the last key frame on, until RemoveConsumer returns.
    // Any thread but the one that delivers the frames.
    virtual void AddConsumer(StreamConsumer* consumer) = 0;
    virtual void RemoveConsumer(StreamConsumer* consumer) = 0;
    // Its path: "/NAME/CH", "/NAME/CH/sub", "/NAME/CH/h264".
    virtual const std::string& Path() const = 0;
};

}  // namespace lvbridge
