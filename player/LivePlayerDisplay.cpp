// The player's display tick: paces frames out of the display queue, decodes and draws them.
#include "player/DisplayTiming.h"
#include "player/LivePlayer.h"

void CLivePlayer::OnDisplayTick(uint32_t /*timerId*/, void* user) {
    static_cast<CLivePlayer*>(user)->DisplayTick();
}

void CLivePlayer::DisplayTick() {
    const bool showing =
        NextShowingState(m_bShowing.load(), m_displayQueue.FilledCount(), m_nFrameRate.load());
    m_bShowing.store(showing);
    if (!showing) return;  // waiting for the queue to refill

    m_holder.Clear();
    // Pop comes before the decode switch is tested, so with decoding off each showing tick still
    // takes a frame and the queue keeps draining.
    if (m_displayQueue.Pop(m_holder) == 1 && m_holder.nLength != 0 && m_bDecode.load() != 0) {
        DecodeAndDraw();
    }
}

void CLivePlayer::DecodeAndDraw() {
    const uint32_t codec = m_router.Codec();
    // The casts give both branches one common type, which the conditional operator needs to yield
    // a reference.
    IVideoDecoder& decoder = IsH264Codec(codec) ? static_cast<IVideoDecoder&>(m_h264)
                                                : static_cast<IVideoDecoder&>(m_xvid);
    // The frame has already left the queue, so it is dropped here.
    if (!decoder.IsReady()) return;
    decoder.DecodeFrame(m_holder.Data(), m_holder.nLength, m_holder.bKeyFrame != 0, m_sink);
}

void CLivePlayer::RendererSink::OnPicture(const DecodedPicture& picture) {
    if (!m_player.m_renderer) return;
    // The flag is read per picture, so SetFullScreen takes effect from the next one.
    m_player.m_renderer->Draw(picture, m_player.m_bFullScreen.load() != 0);
}
