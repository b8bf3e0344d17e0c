/*
 * Turns stream bytes, or frames already cut, into pictures for the caller's sink. Input fills a
 * block queue, Drain feeds each queued block to the frame source with Impl as the receiver, and
 * OnFrame passes a frame on to the decoder; InputFrame enters at OnFrame directly. Finish must
 * follow the last bytes, or a partly filled block and the pictures still held by the decoder stay
 * behind. Stop holds until Reset.
 */
#include "player/CFramePipeline.h"

#include <atomic>

#include "CFrameDecoder.h"
#include "CInputBlockQueue.h"
#include "player/CFrameSource.h"

struct CFramePipeline::Impl : IFrameSink {
    Impl(IPictureSink& s, const DecodeSettings& settings) : sink(s), decoder(settings) {}

    void Drain() {
        // Tested before each block, so after a Stop the remaining blocks stay queued until Reset
        // clears them.
        while (!stopped.load() && input.HasBlock()) {
            const uint8_t* block = input.FrontBlock();
            const size_t size = input.FrontSize();
            if (block != nullptr && size != 0) source.Feed(block, size, false, *this, &stopped);
            input.ReleaseFront();
        }
    }

    void OnRecord(const FRAME_INFO& record) override {
        if (observer != nullptr) observer->OnRecord(record);
    }

    bool OnFrame(const RoutedVideoFrame& frame) override {
        if (decode) {
            decoder.Decode(frame.pData, frame.nLength, frame.bKeyFrame, frame.nEncodeType, sink);
        }
        return true;
    }

    IPictureSink& sink;
    CInputBlockQueue input;
    CFrameSource source;
    CFrameDecoder decoder;
    IFrameRecordObserver* observer = nullptr;
    bool decode = true;
    std::atomic<bool> stopped{false};
    uint64_t framesCut = 0;  // given by InputFrame
};

CFramePipeline::CFramePipeline(IPictureSink& sink, const DecodeSettings& settings)
    : m_impl(std::make_unique<Impl>(sink, settings)) {}

CFramePipeline::~CFramePipeline() = default;

int CFramePipeline::Prepare() { return m_impl->decoder.Prepare(); }

void CFramePipeline::SetDecoding(bool bDecode) { m_impl->decode = bDecode; }

void CFramePipeline::SetRecordObserver(IFrameRecordObserver* observer) {
    m_impl->observer = observer;
}

void CFramePipeline::Input(const uint8_t* pData, size_t nLength) {
    while (pData != nullptr && nLength > 0 && !Stopped()) {
        // At most one block at a time, so the queue never runs out of blocks.
        const size_t n =
            nLength < CInputBlockQueue::kBlockSize ? nLength : CInputBlockQueue::kBlockSize;
        // 10000 bytes into an empty queue go in as 4096, 4096 and 1808; the last piece completes
        // no block and waits for more input or Finish.
        m_impl->input.Append(pData, n);
        pData += n;
        nLength -= n;
        m_impl->Drain();
    }
}

void CFramePipeline::InputFrame(const RoutedVideoFrame& frame) {
    if (Stopped()) return;
    ++m_impl->framesCut;
    m_impl->OnFrame(frame);
}

void CFramePipeline::Finish() {
    m_impl->input.Flush();
    m_impl->Drain();
    // After a Stop, or with decoding off, the decoder's held pictures are not delivered.
    if (!Stopped() && m_impl->decode) m_impl->decoder.Flush(m_impl->sink);
}

void CFramePipeline::Reset() {
    m_impl->input.Clear();
    m_impl->source.Reset();
    m_impl->source.SetRate(0);
    m_impl->decoder.Reset();
    m_impl->stopped.store(false);
}

void CFramePipeline::Stop() { m_impl->stopped.store(true); }

bool CFramePipeline::Stopped() const { return m_impl->stopped.load(); }

PlayerStats CFramePipeline::Stats() const {
    PlayerStats stats;
    // Frames given to InputFrame bypass the source, so its count lacks them and framesCut adds
    // them.
    stats.nFramesIn = m_impl->source.FramesIn() + m_impl->framesCut;
    stats.nFramesDropped = m_impl->source.FramesDropped() + m_impl->decoder.FramesRefused();
    stats.nPicturesDecoded = m_impl->decoder.PicturesDecoded();
    return stats;
}

int CFramePipeline::StreamKind() const { return m_impl->source.StreamKind(); }
