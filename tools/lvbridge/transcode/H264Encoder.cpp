/*
 * Wraps one libx264 context, one reusable input picture and one packet. Open sets them up for a
 * fixed size; after that the caller fills Picture() and calls Encode, once per picture.
 */
#include "transcode/H264Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace lvbridge {

bool H264Encoder::Open(int width, int height, int fps, int bitRate, int gop) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return false;
    m_context.reset(avcodec_alloc_context3(codec));
    m_frame.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!m_context || !m_frame || !m_packet) return false;
    AVCodecContext* c = m_context.get();
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // Timestamps count pictures: at 25 fps one step of pts is 1/25 s, or 40 ms.
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    c->bit_rate = bitRate;
    c->gop_size = gop;
    c->max_b_frames = 0;
    c->thread_count = 1;
    // Private options of libx264 take effect only if set before avcodec_open2.
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "profile", "baseline", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) return false;
    m_frame->format = AV_PIX_FMT_YUV420P;
    m_frame->width = width;
    m_frame->height = height;
    if (av_frame_get_buffer(m_frame.get(), 0) < 0) return false;
    m_width = width;
    m_height = height;
    return true;
}

bool H264Encoder::Encode(bool forceKey, std::vector<uint8_t>& out, bool& key) {
    if (!m_context) return false;
    m_frame->pts = m_pts++;
    // NONE leaves the frame type to the encoder, which still places key frames by gop_size.
    m_frame->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(m_context.get(), m_frame.get()) < 0) return false;
    if (avcodec_receive_packet(m_context.get(), m_packet.get()) < 0) return false;
    // The bytes are copied out because the unref below gives up the packet's buffer.
    out.assign(m_packet->data, m_packet->data + m_packet->size);
    key = (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(m_packet.get());
    return true;
}

}  // namespace lvbridge
