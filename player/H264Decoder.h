#pragma once

#include <cstdint>
#include <memory>

#include "player/H264Dec.h"
#include "player/PictureBuffer.h"
#include "player/VideoDecoder.h"

// The H.264 path of the player over the H264_Dec_* library. The pictures come from the
// library's own buffer; the player's picture buffer only supplies the plane addresses preset
// in the output record.
class CH264Decoder : public IVideoDecoder {
public:
    explicit CH264Decoder(CPictureBuffer& picture);
    ~CH264Decoder() override;
    CH264Decoder(const CH264Decoder&) = delete;
    CH264Decoder& operator=(const CH264Decoder&) = delete;

    // Caller's thread (Player_Init): H264_Dec_Init(0), then H264_Dec_Open for 704 x 576.
    // True when the library gave a handle; without one, frames are taken and not decoded.
    bool Create();
    // Caller's thread (Player_Cleanup): closes the handle (when there is one) and de-initialises.
    void Destroy();

    bool IsReady() const override { return m_hDecoder != nullptr; }
    // One library call per frame; at most one picture.
    int DecodeFrame(const uint8_t* pData, uint32_t nLength, bool bKeyFrame,
                    IPictureSink& sink) override;

private:
    struct HandleCloser {
        void operator()(H264DecContext* h) const { H264_Dec_Close(h); }
    };
    CPictureBuffer& m_picture;
    std::unique_ptr<H264DecContext, HandleCloser> m_hDecoder;
    bool m_bInitialised = false;
};
