/*
 * Turns stream bytes into decoded pictures on the caller's thread. Input queues the bytes in
 * pieces, Drain passes each ready block to the demuxer, and HandleFrame routes and decodes the
 * frames that come out. The display rate is kept from frame to frame, and nothing is decoded while
 * it is 0. The sink may set the stop flag in the middle of a decode, so the loops test it on every
 * round. Create belongs before the first Input, and Finish after the last.
 */
#include "tools/lvctl/DecodePipeline.h"

#include <cstdio>

#include "player/DisplayQueue.h"

namespace lvctl {

DecodePipeline::DecodePipeline(IPictureSink& sink) : m_sink(sink) {}

bool DecodePipeline::Create() {
    const int xvid = m_xvid.Create(false, 0);
    const bool h264 = m_h264.Create();
    if (xvid != 0) std::fprintf(stderr, "lvctl: the MPEG-4 decoder could not be made (%d)\n", xvid);
    if (!h264) std::fprintf(stderr, "lvctl: the H.264 decoder could not be made\n");
    // One decoder is enough to go on: HandleFrame drops the frames meant for the one that is not
    // ready.
    return xvid == 0 || h264;
}

void DecodePipeline::Input(const uint8_t* pData, size_t nLength) {
    while (nLength > 0 && !m_bStopped) {
        // At most one block at a time, so the queue never runs out of blocks.
        const size_t n =
            nLength < CInputBlockQueue::kBlockSize ? nLength : CInputBlockQueue::kBlockSize;
        m_input.Append(pData, n);
        pData += n;
        nLength -= n;
        Drain();
    }
}

void DecodePipeline::Finish() {
    m_input.Flush();
    Drain();
}

void DecodePipeline::Drain() {
    while (!m_bStopped && m_input.HasBlock()) {
        const uint8_t* block = m_input.FrontBlock();
        const size_t size = m_input.FrontSize();
        if (block != nullptr && size != 0) {
            m_demuxer.Feed(block, size);
            while (!m_bStopped) {
                const FRAME_INFO* frame = m_demuxer.NextFrame();
                if (frame == nullptr) break;
                HandleFrame(*frame);
            }
        }
        // Empty blocks are released too; one left at the front would keep this loop running
        // forever.
        m_input.ReleaseFront();
    }
}

void DecodePipeline::HandleFrame(const FRAME_INFO& frame) {
    // Counted before routing, so the total includes video frames that are then dropped.
    if (frame.nType == kFrameTypeVideo && frame.nFrameLength != 0) ++m_nVideoFrames;
    const FrameRoute route = m_router.Route(RoutedFrameFrom(frame), m_nRate, false);
    if (route.bRebuild) m_nRate = route.nRate;
    // The player queues a frame only into an existing display, and no frame longer than a slot
    // may grow to.
    if (!route.bPush || m_nRate == 0 || frame.pPayload == nullptr ||
        frame.nPayloadLength > kLargestFrameBytes) {
        return;
    }
    IVideoDecoder& decoder = IsH264Codec(m_router.Codec()) ? static_cast<IVideoDecoder&>(m_h264)
                                                           : static_cast<IVideoDecoder&>(m_xvid);
    if (!decoder.IsReady()) return;
    ++m_nDecodedFrames;
    decoder.DecodeFrame(frame.pPayload, frame.nPayloadLength, route.bKeyFrame != 0, m_sink);
}

}  // namespace lvctl
