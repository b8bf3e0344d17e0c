/*
 * Carries stream bytes to decoded pictures within the caller's own call. Input queues at most one
 * block's worth at a time, and Drain feeds each ready block to the frame source, which calls back
 * into OnRecord and OnFrame; from there a frame goes to the decoder and its pictures to the sink.
 * The stop flag is tested between blocks and also handed to the source, so a sink can end the work
 * midway.
 */
#include "player/FramePipeline.h"

CFramePipeline::CFramePipeline(IPictureSink& sink, const DecodeSettings& settings)
    : m_sink(sink), m_decoder(settings) {}

void CFramePipeline::Input(const uint8_t* pData, size_t nLength) {
    while (pData != nullptr && nLength > 0 && !Stopped()) {
        // At most one block at a time, so the queue never runs out of blocks.
        const size_t n =
            nLength < CInputBlockQueue::kBlockSize ? nLength : CInputBlockQueue::kBlockSize;
        m_input.Append(pData, n);
        pData += n;
        nLength -= n;
        Drain();
    }
}

void CFramePipeline::Finish() {
    m_input.Flush();
    Drain();
    // Comes after Drain, since the last block may still add frames to those the decoder holds
    // back.
    if (!Stopped() && m_bDecode) m_decoder.Flush(m_sink);
}

void CFramePipeline::Drain() {
    while (!Stopped() && m_input.HasBlock()) {
        const uint8_t* block = m_input.FrontBlock();
        const size_t size = m_input.FrontSize();
        if (block != nullptr && size != 0) m_source.Feed(block, size, false, *this, &m_bStopped);
        // Released only after Feed, which reads the block in place.
        m_input.ReleaseFront();
    }
}

void CFramePipeline::OnRecord(const FRAME_INFO& record) {
    if (m_pObserver != nullptr) m_pObserver->OnRecord(record);
}

bool CFramePipeline::OnFrame(const RoutedVideoFrame& frame) {
    if (!m_bDecode) return true;
    m_decoder.Decode(frame.pData, frame.nLength, frame.bKeyFrame, frame.nEncodeType, m_sink);
    return true;
}

PlayerStats CFramePipeline::Stats() const {
    PlayerStats stats;
    stats.nFramesIn = m_source.FramesIn();
    stats.nFramesDropped = m_source.FramesDropped() + m_decoder.FramesRefused();
    stats.nPicturesDecoded = m_decoder.PicturesDecoded();
    return stats;
}

void CFramePipeline::Reset() {
    m_input.Clear();
    m_source.Reset();
    m_source.SetRate(0);
    m_decoder.Reset();
    // Lets a stopped pipeline take input again.
    m_bStopped.store(false);
}
