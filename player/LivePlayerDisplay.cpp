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
    if (m_displayQueue.Pop(m_holder) == 1 && m_holder.nLength != 0 && m_bDecode.load() != 0) {
        DecodeAndDraw();
    }
}

void CLivePlayer::DecodeAndDraw() {
    // The display queue does not carry each frame's encode type yet: the latest I-frame's
    // stands in. It matters only where a key frame's bytes cannot tell the codec.
    m_decoder.Decode(m_holder.Data(), m_holder.nLength, m_holder.bKeyFrame != 0,
                     m_source.Router().Codec(), m_sink);
}

void CLivePlayer::RendererSink::OnPicture(const DecodedPicture& picture) {
    if (!m_player.m_renderer) return;
    const DecodedPicture packed = m_packer.Pack(picture);
    if (packed.pY == nullptr) return;
    m_player.m_renderer->Draw(m_player.m_bFullScreen.load() != 0, packed.pY, packed.pU, packed.pV,
                              packed.nWidth, packed.nHeight);
}
