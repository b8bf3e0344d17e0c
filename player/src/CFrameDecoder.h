#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/DecodeSettings.h"
#include "player/DecoderRegistry.h"
#include "player/VideoDecoder.h"

// The back half of the frame pipeline: frame -> the decoder the registry chose -> pictures.
// Each key frame is probed: when another decoder takes it, the pictures the old one still holds
// are handed over first, so a codec switch loses no frame. Other frames go to the decoder of
// the last key frame; before any decoder took one they are stepped over.
//
// Threads: Decode and Flush run on one decoding thread at a time (the display timer's or a
// dedicated decode thread); Prepare and Reset on the owner's thread while nothing decodes;
// the counters may be read from any thread.
class CFrameDecoder {
public:
    explicit CFrameDecoder(const DecodeSettings& settings);
    ~CFrameDecoder();
    CFrameDecoder(const CFrameDecoder&) = delete;
    CFrameDecoder& operator=(const CFrameDecoder&) = delete;

    // Makes every decoder of the registry now rather than at its first key frame. Answers 0,
    // or the first failure's (negative) result; decoders that could be made still work.
    int Prepare();

    // Decodes one frame (payload borrowed for the call). nEncodeHint is the frame's own encode
    // type (kEncode*), carried with the frame from the parser, not the stream's latest.
    // Answers the pictures handed to sink.
    int Decode(const uint8_t* pData, uint32_t nLength, bool bKeyFrame, uint32_t nEncodeHint,
               IPictureSink& sink);

    // End of a stream: the pictures the current decoder still holds. Answers their number.
    int Flush(IPictureSink& sink);

    // A new stream: pictures still held back are dropped, and the next key frame chooses
    // afresh (the decoders are kept).
    void Reset();

    // Destroys every decoder (Player_Cleanup); Prepare or the next key frame makes them again.
    void Release();

    // The decoder of the last key frame: its registry row, or nullptr.
    const DecoderDescriptor* Current() const { return m_pCurrentRow; }

    const DecodeSettings& Settings() const { return m_settings; }

    uint64_t FramesDecoded() const { return m_nFramesDecoded.load(std::memory_order_relaxed); }
    // Frames that no decoder took, or that their decoder stepped over (over the size cap).
    uint64_t FramesRefused() const { return m_nFramesRefused.load(std::memory_order_relaxed); }
    uint64_t PicturesDecoded() const { return m_nPictures.load(std::memory_order_relaxed); }

private:
    IVideoDecoder* DecoderFor(const DecoderDescriptor& row);

    struct Slot {
        const DecoderDescriptor* row;
        std::unique_ptr<IVideoDecoder> decoder;
        bool tried;
    };

    const DecodeSettings m_settings;
    std::vector<Slot> m_slots;  // one per registry row
    IVideoDecoder* m_pCurrent = nullptr;
    const DecoderDescriptor* m_pCurrentRow = nullptr;
    std::atomic<uint64_t> m_nFramesDecoded{0};
    std::atomic<uint64_t> m_nFramesRefused{0};
    std::atomic<uint64_t> m_nPictures{0};
};
