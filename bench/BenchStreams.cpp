/*
 * Paints a synthetic moving picture, encodes it frame by frame with libavcodec and packs the
 * resulting packets into the private start-code stream. Encode sets up the codec, feeds it painted
 * frames, drains its packets as it goes and flushes it at the end; only then does it write the
 * private stream from the collected frames. A separate helper reads the process's resident memory
 * from procfs.
 */
#include "bench/BenchStreams.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lvmedia/DateTime.h"
#include "lvmedia/StartCodeStreamWriter.h"

namespace benchstreams {

namespace {

// The libav free functions take the address of a pointer and null it, so each deleter passes its
// own parameter; with these, every early return in Encode releases what was allocated.
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

void Paint(AVFrame* f, int k) {
    const int w = f->width, h = f->height;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
        for (int x = 0; x < w; ++x) {
            // The gradient moves 3 pixels left and 1 up per frame.
            int v = ((x + 3 * k) >> 2) + ((y + k) >> 3);
            // Blocks that wander over the picture, with a little texture in them.
            if ((((x + 8 * k) >> 6) ^ ((y + 2 * k) >> 6)) & 1) v += ((x * 7) ^ (y * 13)) & 31;
            // The mask clears bit 6, which folds the gradient into bands and keeps luma within 16
            // to 207: v = 70 becomes 6 and is stored as 22.
            row[x] = static_cast<uint8_t>(16 + (v & 0xBF));
        }
    }
    for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < h / 2; ++y) {
            uint8_t* row = f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p];
            for (int x = 0; x < w / 2; ++x) {
                // Chroma stays within 96 to 159; plane 1 varies with x, plane 2 with y.
                row[x] = static_cast<uint8_t>(128 + (((p == 1 ? x : y) + k) & 63) - 32);
            }
        }
    }
}

}  // namespace

EncodedStream Encode(const std::string& encoder, int width, int height, int fps, int frames,
                     int bitRate, int gop, const std::string& preset) {
    EncodedStream out;
    out.width = width;
    out.height = height;
    out.fps = fps;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
    if (codec == nullptr) return out;
    std::unique_ptr<AVCodecContext, CodecFree> c(avcodec_alloc_context3(codec));
    c->width = width;
    c->height = height;
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->bit_rate = bitRate;
    c->gop_size = gop;
    // Without B-frames, packets leave the encoder in the order the pictures went in.
    c->max_b_frames = 0;
    av_opt_set(c->priv_data, "preset", preset.c_str(), 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    // Equal keyint and min-keyint with scene cuts off put a key frame at every gop-th picture;
    // repeated headers let decoding start at any of them.
    if (encoder == "libx265") {
        av_opt_set(c->priv_data, "x265-params",
                   ("log-level=error:keyint=" + std::to_string(gop) + ":min-keyint=" +
                    std::to_string(gop) + ":scenecut=0:open-gop=0:repeat-headers=1")
                       .c_str(),
                   0);
    } else {
        av_opt_set(c->priv_data, "x264-params", "scenecut=0:repeat-headers=1", 0);
    }
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return out;

    std::unique_ptr<AVFrame, FrameFree> f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 0) < 0) return out;
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    // Copies the bytes out before the packet is reused, and grows both vectors together so that
    // one index serves both.
    const auto take = [&] {
        while (avcodec_receive_packet(c.get(), pkt.get()) == 0) {
            out.frames.emplace_back(pkt->data, pkt->data + pkt->size);
            out.keyFrames.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
            av_packet_unref(pkt.get());
        }
    };
    for (int k = 0; k < frames; ++k) {
        // The encoder may still hold a reference to the last picture's buffer; this gives the
        // frame its own before it is repainted.
        av_frame_make_writable(f.get());
        Paint(f.get(), k);
        f->pts = k;
        if (avcodec_send_frame(c.get(), f.get()) < 0) break;
        take();
    }
    // A null frame starts the flush, so the next drain collects packets still held back.
    avcodec_send_frame(c.get(), nullptr);
    take();

    // The header holds width / 8 and height / 8 in a byte each: beyond 2040 it carries a hint
    // (1920x1080, as cameras announce their large streams), the decoder finds the real size in
    // the bitstream.
    lvmedia::StartCodeStreamWriter::Settings s;
    const bool fits = width <= 2040 && height <= 2040;
    // Rounds down to a multiple of 8: a width of 700 is announced as 696.
    s.width = fits ? width / 8 * 8 : 1920;
    s.height = fits ? height / 8 * 8 : 1080;
    s.fps = std::min(fps, 31);
    lvmedia::StartCodeStreamWriter writer(s);
    lvmedia::DateTime when;
    for (size_t i = 0; i < out.frames.size(); ++i) {
        writer.WriteVideo(out.frames[i].data(), out.frames[i].size(), out.keyFrames[i], when,
                          out.privateStream);
    }
    return out;
}

uint64_t ResidentBytes() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    uint64_t kb = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            // Parsing skips the padding and stops at the unit: "VmRSS: 12345 kB" gives 12345,
            // returned as 12641280 bytes.
            kb = std::strtoull(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kb * 1024;
}

}  // namespace benchstreams
