#include "player/H264Dec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstring>
#include <memory>
#include <new>

#include "player/LibavOwners.h"
#include "player/PictureBuffer.h"

namespace {

// An access unit longer than this is refused: the parsers never deliver one, and the bound keeps
// a damaged length from turning into a huge copy.
constexpr int32_t kMaxAccessUnitBytes = 4 * 1024 * 1024;

size_t PackedI420Bytes(int32_t w, int32_t h) {
    const size_t cw = static_cast<size_t>(w + 1) / 2;
    const size_t ch = static_cast<size_t>(h + 1) / 2;
    return static_cast<size_t>(w) * static_cast<size_t>(h) + 2 * cw * ch;
}

void CopyPlane(uint8_t* dst, int32_t w, int32_t h, const uint8_t* src, int srcStride) {
    for (int32_t row = 0; row < h; ++row) {
        std::memcpy(dst + static_cast<size_t>(row) * w,
                    src + static_cast<ptrdiff_t>(row) * srcStride, static_cast<size_t>(w));
    }
}

}  // namespace

struct H264DecContext {
    AvCodecContextPtr codec;
    AvFramePtr frame;
    AvPacketPtr packet;
    // The packed picture handed to the caller; grows with the picture size, never shrinks.
    std::unique_ptr<uint8_t[]> picture;
    size_t capacity = 0;
    int32_t width = 0;
    int32_t height = 0;

    // Copies the decoder's frame into the packed buffer; false when the frame does not fit the
    // rules (format, size) and is skipped.
    bool TakeFrame() {
        const AVFrame* f = frame.get();
        if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) return false;
        if (f->width <= 0 || f->height <= 0 || f->width > kPictureMaxWidth ||
            f->height > kPictureMaxHeight) {
            return false;
        }
        const size_t need = PackedI420Bytes(f->width, f->height);
        if (need > capacity) {
            std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[need]);
            if (!grown) return false;
            picture = std::move(grown);
            capacity = need;
        }
        const int32_t cw = (f->width + 1) / 2;
        const int32_t ch = (f->height + 1) / 2;
        uint8_t* y = picture.get();
        uint8_t* u = y + static_cast<size_t>(f->width) * f->height;
        uint8_t* v = u + static_cast<size_t>(cw) * ch;
        CopyPlane(y, f->width, f->height, f->data[0], f->linesize[0]);
        CopyPlane(u, cw, ch, f->data[1], f->linesize[1]);
        CopyPlane(v, cw, ch, f->data[2], f->linesize[2]);
        width = f->width;
        height = f->height;
        return true;
    }

    // Takes every picture the decoder has ready; the newest one that fits stays in the buffer.
    bool Drain() {
        bool got = false;
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            if (TakeFrame()) got = true;
            av_frame_unref(frame.get());
        }
        return got;
    }
};

int H264_Dec_Init(int32_t) { return 0; }

int H264_Dec_DeInit(int32_t) { return 0; }

H264_DEC_HANDLE H264_Dec_Open(const H264_DEC_PARAM* pParam) {
    if (pParam == nullptr) return nullptr;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return nullptr;
    std::unique_ptr<H264DecContext> ctx(new (std::nothrow) H264DecContext);
    if (!ctx) return nullptr;
    ctx->codec.reset(avcodec_alloc_context3(codec));
    ctx->frame.reset(av_frame_alloc());
    ctx->packet.reset(av_packet_alloc());
    if (!ctx->codec || !ctx->frame || !ctx->packet) return nullptr;
    // One thread and no frame threading: a decode call hands back the picture it completes.
    ctx->codec->thread_count = 1;
    ctx->codec->thread_type = 0;
    if (avcodec_open2(ctx->codec.get(), codec, nullptr) < 0) return nullptr;

    int32_t w = pParam->nMaxWidth;
    int32_t h = pParam->nMaxHeight;
    if (w <= 0 || h <= 0 || w > kPictureMaxWidth || h > kPictureMaxHeight) {
        w = kPictureDefaultWidth;
        h = kPictureDefaultHeight;
    }
    ctx->capacity = PackedI420Bytes(w, h);
    ctx->picture.reset(new (std::nothrow) uint8_t[ctx->capacity]);
    if (!ctx->picture) return nullptr;
    return ctx.release();
}

int H264_Dec_Decode(H264_DEC_HANDLE hDecoder, const H264_DEC_INPUT* pInput,
                    H264_DEC_OUTPUT* pOutput) {
    if (hDecoder == nullptr || pInput == nullptr || pOutput == nullptr ||
        pInput->pData == nullptr || pInput->nLength <= 0 || pInput->nLength > kMaxAccessUnitBytes) {
        return -1;
    }
    AVPacket* pkt = hDecoder->packet.get();
    // Not reference counted: libavcodec copies the bytes (with its padding) before reading them.
    pkt->data = const_cast<uint8_t*>(pInput->pData);
    pkt->size = pInput->nLength;
    int ret = avcodec_send_packet(hDecoder->codec.get(), pkt);
    bool got = false;
    if (ret == AVERROR(EAGAIN)) {
        got = hDecoder->Drain();
        ret = avcodec_send_packet(hDecoder->codec.get(), pkt);
    }
    pkt->data = nullptr;
    pkt->size = 0;
    if (hDecoder->Drain()) got = true;
    if (!got) return 0;

    const int32_t cw = (hDecoder->width + 1) / 2;
    const int32_t ch = (hDecoder->height + 1) / 2;
    pOutput->pY = hDecoder->picture.get();
    pOutput->pU = pOutput->pY + static_cast<size_t>(hDecoder->width) * hDecoder->height;
    pOutput->pV = pOutput->pU + static_cast<size_t>(cw) * ch;
    pOutput->nWidth = hDecoder->width;
    pOutput->nHeight = hDecoder->height;
    return 1;
}

void H264_Dec_Close(H264_DEC_HANDLE hDecoder) { delete hDecoder; }
