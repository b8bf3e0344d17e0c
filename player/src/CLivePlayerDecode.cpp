// The player's decode thread: frames out of the display queue, decoded a few pictures ahead of
// the display into the picture queue; in low-latency mode each picture is drawn at once. A
// hidden window's pictures are not drawn, and after a while not decoded either: the frames of
// the current group are kept instead and decoded at once when the window is shown again.
#include "CLivePlayer.h"
#include "platform/Clock.h"

void CLivePlayer::DecodeThreadMain(CLivePlayer* self) { self->DecodeLoop(); }

void CLivePlayer::DecodeLoop() {
    while (!m_bStop.load()) {
        const bool low = m_latency == LatencyMode::Low;
        const bool decode = m_bDecode.load() != 0;
        if (!decode && !low) {
            // The display tick takes the frames at the stream's pace.
            m_decodeWake.Wait(kDecodeWaitMs);
            continue;
        }
        FollowVisibility();
        const uint32_t waiting = m_pictures.Waiting();
        const uint32_t ahead = CPicturePacer::PicturesAhead(m_nLastPixels.load());
        // Large pictures: the slot no longer needed gives its memory back (once; then no-op).
        if (ahead < CPicturePacer::kPicturesAhead) m_pictures.Trim(ahead + 1);
        const bool room = waiting < ahead && m_pictures.HasRoom();
        const CPicturePacer::DecodeStep step =
            m_pacer.NextDecode(m_displayQueue.FilledCount(), waiting, room);
        if (step == CPicturePacer::DecodeStep::Wait) {
            m_decodeWake.Wait(kDecodeWaitMs);
            continue;
        }
        m_holder.Clear();
        if (m_displayQueue.Pop(m_holder) != 1 || m_holder.nLength == 0) continue;
        if (!decode) continue;  // low latency, decoding off: the frame is taken, nothing drawn
        if (m_bHidden && KeepHeld()) continue;
        if (m_bWaitKey) {
            if (m_holder.bKeyFrame == 0) continue;
            m_bWaitKey = false;
        }
        DecodeHeld();
    }
}

void CLivePlayer::FollowVisibility() {
    const bool shown = m_pWindow == nullptr || m_pWindow->IsShown();
    if (shown == !m_bHidden) return;
    if (shown) {
        m_bHidden = false;
        m_pictureUse = PictureUse::Show;
        if (m_bDecodingPaused.load()) CatchUp();
        m_bDecodingPaused.store(false);
        m_gop.Clear();
        return;
    }
    m_bHidden = true;
    m_nHiddenSinceMs = platform::GetTickCount();
    m_pictureUse = PictureUse::Drop;  // decoded, not drawn
    m_gop.Clear();
}

bool CLivePlayer::KeepHeld() {
    // While hidden the group is kept from its key frame on, so that a pause can begin as soon
    // as there is one to come back from.
    const bool kept = m_gop.Add(m_holder.Data(), m_holder.nLength, m_holder.bKeyFrame != 0,
                                m_holder.nCodec, m_holder.nArrivalMs);
    if (m_bDecodingPaused.load()) {
        // A group too long to keep: when shown, decoding waits for the next key frame.
        if (!kept) m_bWaitKey = true;
        return true;
    }
    if (kept && platform::GetTickCount() - m_nHiddenSinceMs >= kPauseDecodeAfterMs) {
        m_bDecodingPaused.store(true);
        return true;
    }
    return false;
}

void CLivePlayer::CatchUp() {
    // Decoded as fast as it goes; only the newest picture is left for the display, and it counts
    // as having arrived now.
    if (m_gop.Empty()) return;  // nothing kept: decoding goes on from the next key frame
    m_pictureUse = PictureUse::Newest;
    const uint32_t arrival = m_holder.nArrivalMs;
    m_holder.nArrivalMs = platform::GetTickCount();
    for (size_t i = 0; i < m_gop.Count(); ++i) {
        const CGopBuffer::Frame f = m_gop.At(i);
        m_decoder.Decode(f.pData, f.nLength, f.bKeyFrame, f.nCodec, m_sink);
    }
    m_holder.nArrivalMs = arrival;
    m_pictureUse = PictureUse::Show;
    m_bWaitKey = false;
    // Drawn at once, without waiting for the display's prefill (low latency has no display
    // tick at all); the queue lets one thread draw at a time.
    ShowOldestPicture();
}

void CLivePlayer::DecodeHeld() {
    // The frame's own encode type travels with it through the queue: a codec switch mid-stream
    // reaches the decoder with the frames it belongs to.
    m_decoder.Decode(m_holder.Data(), m_holder.nLength, m_holder.bKeyFrame != 0, m_holder.nCodec,
                     m_sink);
}

void CLivePlayer::OnDecodedPicture(const DecodedPicture& picture) {
    m_nPictureWidth.store(picture.nWidth);
    m_nPictureHeight.store(picture.nHeight);
    if (const DecoderDescriptor* row = m_decoder.Current()) {
        m_nPictureCodec.store(static_cast<uint8_t>(row->codec));
    }
    m_nLastPixels.store(static_cast<uint64_t>(picture.nWidth > 0 ? picture.nWidth : 0) *
                        static_cast<uint64_t>(picture.nHeight > 0 ? picture.nHeight : 0));
    if (m_pictureUse == PictureUse::Drop) return;
    if (m_pictureUse == PictureUse::Newest) {
        m_pictures.Clear();
        m_pictures.Put(picture, m_holder.nArrivalMs, true);
        return;
    }
    if (m_latency == LatencyMode::Low) {
        // Drawn straight from the decoder's planes, unless a newer frame already waits.
        if (!m_pacer.ShowDecodedNow(m_displayQueue.FilledCount())) return;
        if (m_renderer) m_renderer->Draw(picture, m_bFullScreen.load() != 0);
        CountShown(m_holder.nArrivalMs);
        return;
    }
    // The slot was checked before decoding; a decoder that leaves more than one picture for a
    // frame replaces the oldest waiting one.
    const CPictureQueue::PutResult put = m_pictures.Put(picture, m_holder.nArrivalMs, true);
    if (put == CPictureQueue::PutResult::Replaced || put == CPictureQueue::PutResult::Refused) {
        m_pacer.OnSkipped(1);
    }
}

void CLivePlayer::RendererSink::OnPicture(const DecodedPicture& picture) {
    m_player.OnDecodedPicture(picture);
}
