#pragma once

#include <cstddef>
#include <cstdint>

#include "player/CInputBlockQueue.h"
#include "player/CStreamDemuxer.h"
#include "player/FrameRouter.h"
#include "player/H264Decoder.h"
#include "player/PictureBuffer.h"
#include "player/VideoDecoder.h"
#include "player/XvidDecoder.h"

namespace lvctl {

// The player's path from stream bytes to pictures without the pacing: 4096-byte blocks through
// the demuxer, every frame through the player's routing rules (a frame goes on only where the
// player would queue it for display), and each kept frame decoded at once by the decoder the
// last I-frame chose. Pictures go to the sink as the decoders complete them. One thread.
class DecodePipeline {
public:
    explicit DecodePipeline(IPictureSink& sink);
    DecodePipeline(const DecodePipeline&) = delete;
    DecodePipeline& operator=(const DecodePipeline&) = delete;

    // Creates both decoders; false (after a message on stderr) when neither could be made.
    bool Create();

    // Takes stream bytes in any chunking; whole blocks are decoded at once.
    void Input(const uint8_t* pData, size_t nLength);
    // End of the stream: the last, partly filled block is decoded too.
    void Finish();

    // Makes Input and Finish return without decoding more (the sink has what it wanted).
    void Stop() { m_bStopped = true; }
    bool Stopped() const { return m_bStopped; }

    uint64_t VideoFrames() const { return m_nVideoFrames; }
    uint64_t DecodedFrames() const { return m_nDecodedFrames; }
    int StreamKind() const { return m_demuxer.Kind(); }

private:
    void Drain();
    void HandleFrame(const FRAME_INFO& frame);

    IPictureSink& m_sink;
    CInputBlockQueue m_input;
    CStreamDemuxer m_demuxer;
    CFrameRouter m_router;
    CPictureBuffer m_picture;
    CXvidDecoder m_xvid{m_picture};
    CH264Decoder m_h264{m_picture};
    int32_t m_nRate = 0;  // the rate the player's display would run at; 0: no display yet
    bool m_bStopped = false;
    uint64_t m_nVideoFrames = 0;
    uint64_t m_nDecodedFrames = 0;
};

}  // namespace lvctl
