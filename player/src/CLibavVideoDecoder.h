#pragma once

#include <cstdint>
#include <vector>

#include "player/BitstreamSniffer.h"
#include "player/DecodeSettings.h"
#include "player/LibavOwners.h"
#include "player/VideoDecoder.h"

struct AVBufferRef;

// H.264 or H.265 through libavcodec. Pictures are handed over as libavcodec's own planes with
// their strides (no copy). Key frames are checked before decoding: a sequence parameter set
// announcing more than the settings' cap refuses the frame and the stream's following frames,
// so the decoder never allocates for it; libavcodec's max_pixels backs that up. Pictures of
// 1280x720 and more are decoded with the settings' frame threads (bit-exact; each picture then
// comes a few calls later, and Flush hands over the rest).
class CLibavVideoDecoder : public IVideoDecoder {
public:
    // codec: VideoCodec::H264 or VideoCodec::H265.
    CLibavVideoDecoder(VideoCodec codec, const DecodeSettings& settings);
    ~CLibavVideoDecoder() override;
    CLibavVideoDecoder(const CLibavVideoDecoder&) = delete;
    CLibavVideoDecoder& operator=(const CLibavVideoDecoder&) = delete;

    // Opens the decoder (one thread until a large picture comes). False when libavcodec has no
    // such decoder or refused to open it.
    bool Create();
    void Destroy();

    bool IsReady() const override { return m_ctx != nullptr; }
    int DecodeFrame(const uint8_t* pData, uint32_t nLength, bool bKeyFrame,
                    IPictureSink& sink) override;
    int Flush(IPictureSink& sink) override;
    bool LastFrameRefused() const override { return m_bLastRefused; }

    // Frame threads of the open decoder (1: none).
    int ThreadCount() const { return m_nThreads; }
    VideoCodec Codec() const { return m_codec; }

    // The largest access unit taken; longer ones are refused as damaged.
    static constexpr uint32_t kMaxAccessUnitBytes = 8u * 1024 * 1024;

private:
    bool Open(int threads);
    // Sends one access unit and hands over what comes out.
    int Send(const uint8_t* pData, uint32_t nLength, bool bKeyFrame, IPictureSink& sink);
    // Hands over every picture the decoder has ready.
    int Receive(IPictureSink& sink);
    // A padded, reference-counted copy of the frame that libavcodec may keep while its threads
    // decode; a free one is reused, so steady decoding allocates nothing.
    AVBufferRef* Stage(const uint8_t* pData, uint32_t nLength);

    const VideoCodec m_codec;
    const DecodeSettings m_settings;
    AvCodecContextPtr m_ctx;
    AvFramePtr m_frame;
    AvPacketPtr m_packet;
    std::vector<AVBufferRef*> m_staging;  // at most threads + 2
    int m_nThreads = 1;
    bool m_bRefusing = false;  // the stream's size is over the cap until the next good key frame
    bool m_bLastRefused = false;
    bool m_bDrained = false;  // sent the end of stream: reset before the next packet
};
