#include "lvmedia/VideoEncoder.h"

#include <algorithm>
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
};

VideoEncoder::VideoEncoder(const EncoderSettings& s) : m_settings(s), m_impl(new Impl) {
    if (s.width < 16 || s.height < 16 || s.width > EncoderSettings::kMaxWidth ||
        s.height > EncoderSettings::kMaxHeight || s.width % 2 || s.height % 2 || s.fps < 1 ||
        s.fps > 100 || s.bitRate < 1000 || s.gop < 1 || s.threads < 0 || s.threads > 64) {
        throw std::runtime_error("encoder settings out of range (" + SizeText(s) +
                                 "; sizes are even, 16x16 up to 4096x2304)");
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

    const int threads =
        s.threads > 0 ? s.threads : DefaultEncoderThreads(s.codec, s.width, s.height);
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, s.fps};
    c->framerate = AVRational{s.fps, 1};
    c->bit_rate = s.bitRate;
    c->gop_size = s.gop;
    c->max_b_frames = 0;
    c->thread_count = 1;
    // No global header: stream headers go in front of each key frame, as a live device sends
    // them, so a viewer can start at any I-frame.
    c->flags &= ~AV_CODEC_FLAG_GLOBAL_HEADER;
    c->rc_max_rate = s.bitRate;
    c->rc_buffer_size = s.bitRate;  // one second of buffer keeps the rate near the target
    const std::string gop = std::to_string(s.gop);
    if (s.codec == Codec::H264) {
        c->profile = FF_PROFILE_H264_CONSTRAINED_BASELINE;
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set(c->priv_data, "profile", "baseline", 0);
        // Slice threads keep one frame out per picture in; frame threads would hold pictures
        // back. Small pictures stay in one slice.
        const std::string params =
            "scenecut=0:aud=0:" +
            std::string(threads > 1 ? "sliced-threads=1" : "sliced-threads=0");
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
        const std::string params = "keyint=" + gop + ":min-keyint=" + gop +
                                   ":scenecut=0:open-gop=0:bframes=0:frame-threads=" +
                                   std::string(frameThreads ? "2" : "1") +
                                   ":pools=" + std::to_string(threads) +
                                   ":repeat-headers=1:info=0:log-level=error";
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
    bool got = false;
    while (avcodec_receive_packet(c, p) == 0) {
        out.data.insert(out.data.end(), p->data, p->data + p->size);
        out.keyFrame = out.keyFrame || (p->flags & AV_PKT_FLAG_KEY) != 0;
        out.index = p->pts;
        got = true;
        av_packet_unref(p);
    }
    ++m_next;
    return got;
}

}  // namespace lvmedia
