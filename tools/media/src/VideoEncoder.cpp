#include "lvmedia/VideoEncoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace lvmedia {
namespace {

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

std::string AvError(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

std::string SizeText(const EncoderSettings& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

}  // namespace

const char* EncoderName(Codec codec) {
    switch (codec) {
        case Codec::H264:
            return "libx264";
        case Codec::H265:
            return "libx265";
        case Codec::Mpeg4:
            break;
    }
    return "mpeg4";
}

int DefaultEncoderThreads(Codec codec, int width, int height) {
    const long pixels = static_cast<long>(width) * height;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // libx265 takes about three times libx264's time: it needs a second thread from D1 up.
    if (pixels < 1280L * 720)
        return codec == Codec::H265 && pixels >= 640L * 360 ? std::min(2, cores) : 1;
    return std::min(pixels <= 1920L * 1088 ? 4 : 8, cores);
}

struct VideoEncoder::Impl {
    std::unique_ptr<AVCodecContext, CodecContextDeleter> context;
    std::unique_ptr<AVFrame, FrameDeleter> frame;
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    static constexpr size_t kRing = 8;
    std::array<EncodedFrame, kRing> ring;  // frames out of the encoder not yet given
    size_t head = 0;
    size_t ready = 0;
};

VideoEncoder::VideoEncoder(const EncoderSettings& s) : m_settings(s), m_impl(new Impl) {
    if (s.width < 16 || s.height < 16 || s.width > EncoderSettings::kMaxWidth ||
        s.height > EncoderSettings::kMaxHeight || s.width % 2 || s.height % 2 || s.fps < 1 ||
        s.fps > 100 || s.bitRate < 1000 || s.gop < 1 || s.threads < 0 || s.threads > 64 ||
        s.slices < 0 || s.slices > EncoderSettings::kMaxSlices || s.bframes < 0 ||
        s.bframes > EncoderSettings::kMaxBFrames) {
        throw std::runtime_error("encoder settings out of range (" + SizeText(s) +
                                 "; sizes are even, 16x16 up to 4096x2304)");
    }
    if ((s.slices > 1 || s.bframes > 0) && s.codec == Codec::Mpeg4) {
        throw std::runtime_error("mpeg4 is encoded in one slice a picture, without B-frames");
    }
    const char* name = EncoderName(s.codec);
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (codec == nullptr) {
        throw std::runtime_error(std::string("this build's libavcodec has no encoder ") + name);
    }

    m_impl->context.reset(avcodec_alloc_context3(codec));
    m_impl->frame.reset(av_frame_alloc());
    m_impl->packet.reset(av_packet_alloc());
    AVCodecContext* c = m_impl->context.get();
    if (c == nullptr || !m_impl->frame || !m_impl->packet) throw std::runtime_error("no memory");

    int threads = s.threads > 0 ? s.threads : DefaultEncoderThreads(s.codec, s.width, s.height);
    // libx264's slice threads make one slice each, whatever else it is told: one thread a slice.
    if (s.codec == Codec::H264 && s.slices > 0) threads = s.slices;
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, s.fps};
    c->framerate = AVRational{s.fps, 1};
    c->bit_rate = s.bitRate;
    c->gop_size = s.gop;
    c->max_b_frames = s.bframes;
    c->thread_count = 1;
    // No global header: stream headers go in front of each key frame, as a live device sends
    // them, so a viewer can start at any I-frame.
    c->flags &= ~AV_CODEC_FLAG_GLOBAL_HEADER;
    c->rc_max_rate = s.bitRate;
    c->rc_buffer_size = s.bitRate;  // one second of buffer keeps the rate near the target
    const std::string gop = std::to_string(s.gop);
    if (s.codec == Codec::H264) {
        const bool b = s.bframes > 0;
        c->profile = b ? FF_PROFILE_H264_MAIN : FF_PROFILE_H264_CONSTRAINED_BASELINE;
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set(c->priv_data, "profile", b ? "main" : "baseline", 0);
        // Slice threads keep one frame out per picture in; frame threads would hold pictures
        // back. Small pictures stay in one slice. B-frames in a fixed pattern, no look-ahead:
        // the delay is the B-frames' count.
        std::string params = "scenecut=0:aud=0:" +
                             std::string(threads > 1 ? "sliced-threads=1" : "sliced-threads=0");
        if (s.slices > 0) params += ":slices=" + std::to_string(s.slices);
        if (b) {
            params += ":bframes=" + std::to_string(s.bframes) + ":b-adapt=0:b-pyramid=none";
            m_delay = s.bframes;
        }
        av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
        c->thread_count = threads;
    } else if (s.codec == Codec::H265) {
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set_int(c->priv_data, "forced-idr", 1, 0);  // a forced key frame is an IDR
        // Rows in parallel on a pool of `threads`, and with more than one a second frame
        // thread, which holds two pictures back but is what keeps 1080p at 25 frames a second
        // on a busy machine (a third gains little more). Headers repeat before every IDR; no
        // encoder banner on stderr.
        const bool frameThreads = threads > 1;
        m_delay = frameThreads ? 2 : 0;
        std::string params =
            "keyint=" + gop + ":min-keyint=" + gop +
            ":scenecut=0:open-gop=0:frame-threads=" + std::string(frameThreads ? "2" : "1") +
            ":pools=" + std::to_string(threads) + ":repeat-headers=1:info=0:log-level=error";
        if (s.slices > 0) params += ":slices=" + std::to_string(s.slices);
        if (s.bframes > 0) {
            // A fixed pattern with the look-ahead it needs, and no more.
            params += ":bframes=" + std::to_string(s.bframes) +
                      ":b-adapt=0:b-pyramid=0:rc-lookahead=" + std::to_string(s.bframes + 1);
            m_delay += s.bframes + 8;  // the look-ahead's own frames and a margin
        } else {
            params += ":bframes=0";
        }
        av_opt_set(c->priv_data, "x265-params", params.c_str(), 0);
    } else {
        c->flags |= AV_CODEC_FLAG_BITEXACT;  // no encoder version text in the stream
        av_opt_set_int(c->priv_data, "sc_threshold", 1000000000, 0);  // I-frames only by the GOP
    }
    const int err = avcodec_open2(c, codec, nullptr);
    if (err < 0) {
        throw std::runtime_error(std::string("cannot open ") + name + " at " + SizeText(s) + ": " +
                                 AvError(err));
    }

    AVFrame* f = m_impl->frame.get();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = s.width;
    f->height = s.height;
    if (av_frame_get_buffer(f, 0) < 0) throw std::runtime_error("no memory for the frame");
}

VideoEncoder::~VideoEncoder() = default;

bool VideoEncoder::Encode(const Picture& picture, EncodedFrame& out) {
    out.data.clear();
    out.keyFrame = false;
    if (picture.Width() != m_settings.width || picture.Height() != m_settings.height) return false;
    AVCodecContext* c = m_impl->context.get();
    AVFrame* f = m_impl->frame.get();
    // The encoder may still reference the previous picture's buffer.
    if (av_frame_make_writable(f) < 0) return false;
    for (int plane = 0; plane < 3; ++plane) {
        const int rowBytes = picture.Stride(plane);
        for (int row = 0; row < picture.PlaneHeight(plane); ++row) {
            std::memcpy(f->data[plane] + static_cast<ptrdiff_t>(row) * f->linesize[plane],
                        picture.Plane(plane) + static_cast<size_t>(row) * rowBytes,
                        static_cast<size_t>(rowBytes));
        }
    }
    const bool key = m_forceKey || m_sinceKey % m_settings.gop == 0;
    if (key) m_sinceKey = 0;
    f->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    f->key_frame = key ? 1 : 0;
    f->pts = m_next;
    m_forceKey = false;
    ++m_sinceKey;

    if (avcodec_send_frame(c, f) < 0) return false;
    AVPacket* p = m_impl->packet.get();
    // Each frame apart: an encoder with B-frames may give two at once now and then, which wait
    // in the ring for the next calls.
    Impl& m = *m_impl;
    while (avcodec_receive_packet(c, p) == 0) {
        if (m.ready == Impl::kRing) {
            av_packet_unref(p);
            return false;  // cannot happen with the delays above; not a merged frame either
        }
        EncodedFrame& slot = m.ring[(m.head + m.ready) % Impl::kRing];
        slot.data.assign(p->data, p->data + p->size);
        slot.keyFrame = (p->flags & AV_PKT_FLAG_KEY) != 0;
        slot.index = p->pts;
        ++m.ready;
        av_packet_unref(p);
    }
    ++m_next;
    if (m.ready == 0) return false;
    EncodedFrame& first = m.ring[m.head];
    out.data.swap(first.data);
    out.keyFrame = first.keyFrame;
    out.index = first.index;
    m.head = (m.head + 1) % Impl::kRing;
    --m.ready;
    return true;
}

}  // namespace lvmedia
