/*
 * Turns interleaved 16-bit samples into AAC packets and passes them to the caller's callback. Open
 * sets up the codec and one frame that is reused; Push fills that frame across calls, and each
 * time it is full Send gives it to the encoder and drains the packets that are ready. Flush sends
 * the part-filled frame and then ends the stream, so it comes last.
 */
#include "AacEncoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

bool CAacEncoder::Open(uint32_t rate, uint32_t channels) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) return false;
    m_ctx.reset(avcodec_alloc_context3(codec));
    m_frame.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!m_ctx || !m_frame || !m_packet) return false;
    m_ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_ctx->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&m_ctx->ch_layout, static_cast<int>(channels));
    // 32 kbit/s for each channel, so stereo gets 64000.
    m_ctx->bit_rate = 32000 * static_cast<int64_t>(channels);
    m_ctx->time_base = AVRational{1, static_cast<int>(rate)};
    // The containers take the decoder's setup from the stream's parameters, not from each frame.
    m_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(m_ctx.get(), codec, nullptr) < 0) return false;
    m_frame->format = AV_SAMPLE_FMT_FLTP;
    m_frame->sample_rate = m_ctx->sample_rate;
    // The encoder sets frame_size while it is opened, so the frame's buffers can only be sized
    // after avcodec_open2.
    m_frame->nb_samples = m_ctx->frame_size;
    if (av_channel_layout_copy(&m_frame->ch_layout, &m_ctx->ch_layout) < 0 ||
        av_frame_get_buffer(m_frame.get(), 0) < 0) {
        return false;
    }
    m_rate = rate;
    m_channels = channels;
    return true;
}

bool CAacEncoder::FillParameters(AVCodecParameters* par) const {
    return m_ctx && avcodec_parameters_from_context(par, m_ctx.get()) >= 0;
}

// A null frame tells the encoder to drain. EAGAIN (it wants more input) and EOF (drained) both end
// the loop as success.
bool CAacEncoder::Send(AVFrame* frame, Emit emit, void* user) {
    if (avcodec_send_frame(m_ctx.get(), frame) < 0) return false;
    for (;;) {
        const int rc = avcodec_receive_packet(m_ctx.get(), m_packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        const bool ok = emit(m_packet.get(), user);
        av_packet_unref(m_packet.get());
        if (!ok) return false;
    }
}

bool CAacEncoder::Push(const int16_t* samples, size_t count, int64_t ptsUs, Emit emit, void* user) {
    if (!m_ctx) return false;
    const size_t perChannel = count / m_channels;
    for (size_t i = 0; i < perChannel; ++i) {
        if (m_fill == 0) {
            // The encoder may still hold a reference to the last frame's buffers, so they must be
            // writable before new samples go in.
            if (av_frame_make_writable(m_frame.get()) < 0) return false;
            // The frame may start in the middle of this call's samples, so i is added: at 8000 Hz,
            // 500000 us and i = 24 give 4000 + 24 = 4024.
            int64_t pts = av_rescale(ptsUs, m_rate, 1000000) + static_cast<int64_t>(i);
            // Times never overlap the previous frame: after 1024 samples from 0, m_lastPts is 1023
            // and the next frame starts at 1024 or later. Gaps are kept.
            if (pts <= m_lastPts) pts = m_lastPts + 1;
            m_frame->pts = pts;
        }
        for (uint32_t c = 0; c < m_channels; ++c) {
            reinterpret_cast<float*>(m_frame->data[c])[m_fill] =
                static_cast<float>(samples[i * m_channels + c]) / 32768.0f;
        }
        if (++m_fill == m_ctx->frame_size) {
            m_fill = 0;
            m_lastPts = m_frame->pts + m_ctx->frame_size - 1;
            if (!Send(m_frame.get(), emit, user)) return false;
        }
    }
    return true;
}

bool CAacEncoder::Flush(Emit emit, void* user) {
    if (!m_ctx) return true;
    if (m_fill > 0) {
        m_frame->nb_samples = m_fill;
        m_fill = 0;
        if (!Send(m_frame.get(), emit, user)) return false;
    }
    return Send(nullptr, emit, user);
}
