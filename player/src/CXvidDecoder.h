#pragma once

#include <cstdint>
#include <memory>

#include "CPictureBuffer.h"
#include "player/VideoDecoder.h"

// MPEG-4 part 2 over xvidcore, decoding straight into a picture buffer. The buffer's size
// follows the video object layers the decoder reports. A key frame whose layer announces more
// than the buffer's cap is refused before xvidcore sees it (xvidcore sizes its own frames from
// the layer), and so are the frames after it until a key frame with an acceptable layer.
class CXvidDecoder : public IVideoDecoder {
public:
    explicit CXvidDecoder(CPictureBuffer& picture);
    ~CXvidDecoder() override;
    CXvidDecoder(const CXvidDecoder&) = delete;
    CXvidDecoder& operator=(const CXvidDecoder&) = delete;

    // Caller's thread (Player_Init): initialises xvidcore (bOptimised false: its plain routines
    // only; true: it detects the processor) and creates a decoder sized by the stream.
    // Answers xvidcore's create result: 0 on success, a negative xvidcore error otherwise.
    int Create(bool bOptimised, int nDebug);
    // Caller's thread (Player_Cleanup): destroys the decoder when there is one.
    void Destroy();

    bool IsReady() const override { return m_handle != nullptr; }
    // A key frame is decoded once whole (its headers set the picture size), then, key frame or
    // not, whatever is left when it is at least 7 bytes; each call that completes a picture
    // hands the picture buffer to sink.
    int DecodeFrame(const uint8_t* pData, uint32_t nLength, bool bKeyFrame,
                    IPictureSink& sink) override;
    bool LastFrameRefused() const override { return m_bLastRefused; }

private:
    // One decode call; answers the bytes consumed (0 or less: none) and whether a picture
    // was completed.
    int DecodeOnce(const uint8_t* pData, int32_t nLength, bool& bPicture);

    struct HandleDestroyer {
        void operator()(void* h) const;
    };
    // Copies the frame into m_input, followed by kInputPadding zero bytes; false when no room
    // could be had.
    bool StageInput(const uint8_t* pData, uint32_t nLength);

    // xvidcore reads its input in whole aligned words, up to a few bytes past the frame's end.
    static constexpr size_t kInputPadding = 16;

    CPictureBuffer& m_picture;
    std::unique_ptr<void, HandleDestroyer> m_handle;
    // The frame as xvidcore reads it; grows to the largest frame seen, never shrinks.
    std::unique_ptr<uint8_t[]> m_input;
    size_t m_nInputCapacity = 0;
    // False while the decoder's layer has a size the picture buffer refuses: its pictures are
    // decoded (to keep the references) but not written out.
    bool m_bSizeFits = true;
    bool m_bRefusing = false;
    bool m_bLastRefused = false;
};
