#include "assembly_Fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <memory>

#include "player/CInputBlockQueue.h"
#include "player/CStreamDemuxer.h"

namespace assembly_test {

namespace {

struct CodecCtxFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

void Drain(AVCodecContext* ctx, AVPacket* pkt, std::vector<EncodedFrame>& out) {
    while (avcodec_receive_packet(ctx, pkt) == 0) {
        EncodedFrame f;
        f.bytes.assign(pkt->data, pkt->data + pkt->size);
        f.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        out.push_back(std::move(f));
        av_packet_unref(pkt);
    }
}

void Le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<EncodedFrame> EncodeVideo(const char* codecName, int width, int height, int frames,
                                      int gop, int bitRate) {
    std::vector<EncodedFrame> out;
    const AVCodec* codec = avcodec_find_encoder_by_name(codecName);
    if (codec == nullptr) return out;
    std::unique_ptr<AVCodecContext, CodecCtxFree> ctx(avcodec_alloc_context3(codec));
    ctx->width = width;
    ctx->height = height;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->gop_size = gop;
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    if (bitRate > 0) ctx->bit_rate = bitRate;
    if (std::strcmp(codecName, "libx264") == 0) {
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        // Key frames exactly every gop frames, each with its parameter sets.
        av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:repeat-headers=1", 0);
    }
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return out;
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return out;
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    for (int i = 0; i < frames; ++i) {
        if (av_frame_make_writable(frame.get()) < 0) return {};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                frame->data[0][y * frame->linesize[0] + x] =
                    static_cast<uint8_t>((x * 3 + y * 2 + i * 5) ^ (x * y >> 4));
            }
        }
        for (int y = 0; y < height / 2; ++y) {
            for (int x = 0; x < width / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(128 + y + i);
                frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(64 + x - i);
            }
        }
        frame->pts = i;
        if (avcodec_send_frame(ctx.get(), frame.get()) < 0) return {};
        Drain(ctx.get(), pkt.get(), out);
    }
    avcodec_send_frame(ctx.get(), nullptr);
    Drain(ctx.get(), pkt.get(), out);
    return out;
}

void AppendStartCodeIFrame(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload,
                           int width, int height, int rate, uint8_t seq, uint32_t dateTime,
                           uint8_t imageMode, uint8_t codecDetail) {
    const uint8_t h[8] = {0x00,
                          0x00,
                          0x01,
                          0xFC,
                          codecDetail,
                          static_cast<uint8_t>((rate & 0x1F) | (imageMode << 5)),
                          static_cast<uint8_t>(width / 8),
                          static_cast<uint8_t>(height / 8)};
    out.insert(out.end(), h, h + 8);
    Le(out, dateTime, 4);
    Le(out, static_cast<uint32_t>(payload.size()), 3);
    out.push_back(seq);
    out.insert(out.end(), payload.begin(), payload.end());
}

void AppendStartCodePFrame(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload,
                           uint8_t seq) {
    const uint8_t h[4] = {0x00, 0x00, 0x01, 0xFD};
    out.insert(out.end(), h, h + 4);
    Le(out, static_cast<uint32_t>(payload.size()), 3);
    out.push_back(seq);
    out.insert(out.end(), payload.begin(), payload.end());
}

void AppendStartCodeAudio(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload,
                          uint8_t encode, uint8_t rateCode, uint8_t code) {
    const uint8_t h[6] = {0x00, 0x00, 0x01, code, encode, rateCode};
    out.insert(out.end(), h, h + 6);
    Le(out, static_cast<uint32_t>(payload.size()), 2);
    out.insert(out.end(), payload.begin(), payload.end());
}

void AppendZxav(std::vector<uint8_t>& out, const ZxavFrame& f) {
    const size_t start = out.size();
    const uint32_t length =
        static_cast<uint32_t>(24 + f.ext.size() + f.payload.size() + 8 + f.frameLengthDelta);
    out.insert(out.end(), {'Z', 'X', 'A', 'V'});
    out.push_back(f.kind);
    out.push_back(f.subKind);
    out.push_back(0);
    out.push_back(0);
    Le(out, f.seq, 4);
    Le(out, length, 4);
    Le(out, f.dateTime, 4);
    out.push_back(0);
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(f.ext.size()));
    uint32_t sum = 0;
    for (size_t i = start; i < start + 23; ++i) sum += out[i];
    out.push_back(static_cast<uint8_t>(sum + (f.badChecksum ? 1 : 0)));
    out.insert(out.end(), f.ext.begin(), f.ext.end());
    out.insert(out.end(), f.payload.begin(), f.payload.end());
    out.insert(out.end(), {'T', 'R', 'A', 'I', 'L', 'E', 'R', '!'});
}

std::vector<uint8_t> ZxavVideoExt(int width, int height, uint8_t imageMode, uint8_t encoding,
                                  uint8_t rate, bool encodingFirst) {
    const std::vector<uint8_t> pic = {0x80, imageMode, static_cast<uint8_t>(width / 8),
                                      static_cast<uint8_t>(height / 8)};
    const std::vector<uint8_t> enc = {0x81, 0x00, encoding, rate};
    std::vector<uint8_t> ext = encodingFirst ? enc : pic;
    const auto& second = encodingFirst ? pic : enc;
    ext.insert(ext.end(), second.begin(), second.end());
    return ext;
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    // Never 0x00 or 0x5A, so no start code or magic can appear inside by chance.
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(0x60 + ((x >> 16) % 0x90));
    }
    return v;
}

std::vector<Delivered> RunDemuxer(const std::vector<uint8_t>& stream, int* kind, bool flushTail) {
    std::vector<Delivered> out;
    CInputBlockQueue queue;
    CStreamDemuxer demuxer;
    size_t offset = 0;
    bool flushed = false;
    for (;;) {
        // Append in odd chunks, as the network delivers them, until a block is ready.
        while (!queue.HasBlock() && offset < stream.size()) {
            const size_t n = std::min<size_t>(1500, stream.size() - offset);
            if (!queue.Append(stream.data() + offset, n)) return {};
            offset += n;
        }
        if (!queue.HasBlock()) {
            if (!flushTail || flushed) break;
            queue.Flush();
            flushed = true;
            if (!queue.HasBlock()) break;
        }
        demuxer.Feed(queue.FrontBlock(), queue.FrontSize());
        while (const FRAME_INFO* f = demuxer.NextFrame()) {
            Delivered d;
            d.info = *f;
            if (f->nPayloadLength > 0) {
                d.payload.assign(f->pPayload, f->pPayload + f->nPayloadLength);
            }
            out.push_back(std::move(d));
        }
        queue.ReleaseFront();
    }
    if (kind != nullptr) *kind = demuxer.Kind();
    return out;
}

}  // namespace assembly_test
