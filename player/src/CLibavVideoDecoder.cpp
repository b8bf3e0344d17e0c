/*
 * Turns H.264 or H.265 access units into pictures through libavcodec and lends each picture's
 * planes to a sink for the length of one call. An access unit passes from DecodeFrame, which on
 * key frames checks the size and picks the thread count, through Send, which stages and submits
 * the bytes, to Receive, which drains what is ready. Create has to succeed first: without an open
 * context, DecodeFrame and Flush return 0.
 */
#include "CLibavVideoDecoder.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstring>

namespace {

// Room for libavcodec's own packet check on top of the cap's pixels (coded sizes are rounded up
// to whole macroblocks or coding blocks).
int64_t MaxPixelsWithAlignment(const DecodeSettings& s) {
    // Widened before multiplying, so the product cannot overflow 32 bits. A 1920x1080 cap gives
    // 1984 * 1144 = 2269696, which leaves room for a coded size of 1920x1088.
    return (int64_t{s.nMaxWidth} + 64) * (int64_t{s.nMaxHeight} + 64);
}

}  // namespace

CLibavVideoDecoder::CLibavVideoDecoder(VideoCodec codec, const DecodeSettings& settings)
    : m_codec(codec), m_settings(settings) {}

CLibavVideoDecoder::~CLibavVideoDecoder() { Destroy(); }

bool CLibavVideoDecoder::Create() {
    Destroy();
    m_frame.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!m_frame || !m_packet) return false;
    return Open(1);
}

void CLibavVideoDecoder::Destroy() {
    // The context goes first, ending its threads' use of the staged bytes; the loop then drops
    // this class's own references.
    m_ctx.reset();
    for (AVBufferRef*& b : m_staging) av_buffer_unref(&b);
    m_staging.clear();
    m_bRefusing = false;
    m_bLastRefused = false;
    m_bDrained = false;
}

// The old context is gone before the new one is tried, so a failure leaves m_ctx null and
// m_nThreads unchanged.
bool CLibavVideoDecoder::Open(int threads) {
    m_ctx.reset();
    const AVCodec* codec =
        avcodec_find_decoder(m_codec == VideoCodec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (codec == nullptr) return false;
    AvCodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return false;
    ctx->max_pixels = MaxPixelsWithAlignment(m_settings);
    ctx->thread_count = threads;
    ctx->thread_type = threads > 1 ? FF_THREAD_FRAME : 0;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
    m_ctx = std::move(ctx);
    m_nThreads = threads;
    m_bDrained = false;
    return true;
}

AVBufferRef* CLibavVideoDecoder::Stage(const uint8_t* pData, uint32_t nLength) {
    const size_t need = size_t{nLength} + AV_INPUT_BUFFER_PADDING_SIZE;
    // Half again as much, so a slowly growing frame size does not reallocate each time; never
    // more than the largest access unit takes. At most threads + 2 such buffers exist.
    constexpr size_t kLargest = size_t{kMaxAccessUnitBytes} + AV_INPUT_BUFFER_PADDING_SIZE;
    // A need of 100000 bytes reserves 150000; near the cap the extra is cut off at kLargest.
    const size_t roomy = std::max(need, std::min(need + need / 2, kLargest));
    AVBufferRef* chosen = nullptr;
    for (AVBufferRef*& b : m_staging) {
        // Writable means m_staging holds the only reference, so overwriting cannot change bytes
        // still being decoded.
        if (av_buffer_is_writable(b) == 0) continue;  // still held by a decoding thread
        if (b->size < need && av_buffer_realloc(&b, roomy) < 0) return nullptr;
        chosen = b;
        break;
    }
    if (chosen == nullptr) {
        if (m_staging.size() >= static_cast<size_t>(m_nThreads) + 2) return nullptr;
        AVBufferRef* b = av_buffer_alloc(roomy);
        if (b == nullptr) return nullptr;
        m_staging.push_back(b);
        chosen = b;
    }
    std::memcpy(chosen->data, pData, nLength);
    // libavcodec may read past the end of the data, and a reused buffer still has older bytes
    // there.
    std::memset(chosen->data + nLength, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return chosen;
}

// The planes belong to m_frame and are released after each OnPicture, so a sink that needs them
// longer has to copy them. Only pictures handed over are counted.
int CLibavVideoDecoder::Receive(IPictureSink& sink) {
    int pictures = 0;
    AVFrame* f = m_frame.get();
    while (avcodec_receive_frame(m_ctx.get(), f) == 0) {
        // DecodedPicture carries one stride for both chroma planes, so they must match.
        const bool planar420 = f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P;
        // A picture beyond the cap that slipped past the parameter set check is not shown.
        if (planar420 && m_settings.Accepts(f->width, f->height) && f->linesize[0] > 0 &&
            f->linesize[1] > 0 && f->linesize[1] == f->linesize[2]) {
            DecodedPicture picture;
            picture.pY = f->data[0];
            picture.pU = f->data[1];
            picture.pV = f->data[2];
            picture.nWidth = f->width;
            picture.nHeight = f->height;
            picture.nStrideY = f->linesize[0];
            picture.nStrideUV = f->linesize[1];
            picture.pFrame = f;
            sink.OnPicture(picture);
            ++pictures;
        }
        av_frame_unref(f);
    }
    return pictures;
}

int CLibavVideoDecoder::DecodeFrame(const uint8_t* pData, uint32_t nLength, bool bKeyFrame,
                                    IPictureSink& sink) {
    m_bLastRefused = false;
    if (!m_ctx || pData == nullptr || nLength == 0 || nLength > kMaxAccessUnitBytes) return 0;

    if (bKeyFrame) {
        int32_t w = 0;
        int32_t h = 0;
        const bool sized = m_codec == VideoCodec::H265 ? ReadH265PictureSize(pData, nLength, w, h)
                                                       : ReadH264PictureSize(pData, nLength, w, h);
        // When no size can be read, the earlier verdict stands: a refused stream stays refused.
        if (sized) {
            m_bRefusing = !m_settings.Accepts(w, h);
            if (!m_bRefusing) {
                const int want = int64_t{w} * h >= DecodeSettings::kThreadedPixels
                                     ? (m_settings.nThreads > 1 ? m_settings.nThreads : 1)
                                     : 1;
                int pictures = 0;
                // Switching happens only on a key frame, because a new context has no reference
                // pictures. After a fallback to one thread, the next large key frame tries again.
                if (want != m_nThreads) {
                    // The held-back pictures of the old set-up are shown before it goes.
                    pictures = Flush(sink);
                    if (!Open(want) && !Open(1)) return pictures;
                }
                return pictures + Send(pData, nLength, true, sink);
            }
        }
    }
    if (m_bRefusing) {
        m_bLastRefused = true;
        return 0;
    }
    return Send(pData, nLength, bKeyFrame, sink);
}

int CLibavVideoDecoder::Send(const uint8_t* pData, uint32_t nLength, bool bKeyFrame,
                             IPictureSink& sink) {
    // Once drained, the decoder takes no packets until its buffers are flushed.
    if (m_bDrained) {
        avcodec_flush_buffers(m_ctx.get());
        m_bDrained = false;
    }

    AVPacket* pkt = m_packet.get();
    AVBufferRef* staged = Stage(pData, nLength);
    if (staged != nullptr) {
        // The packet gets its own reference, so unreferencing it below leaves the staging buffer
        // in the pool.
        pkt->buf = av_buffer_ref(staged);
        if (pkt->buf == nullptr) return 0;
        pkt->data = pkt->buf->data;
    } else {
        // Every staging buffer busy (or no memory): libavcodec copies the bytes itself.
        pkt->data = const_cast<uint8_t*>(pData);
    }
    pkt->size = static_cast<int>(nLength);
    if (bKeyFrame) pkt->flags |= AV_PKT_FLAG_KEY;
    int pictures = 0;
    int ret = avcodec_send_packet(m_ctx.get(), pkt);
    // EAGAIN means the packet was not taken because output is waiting, so that is drained and the
    // same packet sent again.
    if (ret == AVERROR(EAGAIN)) {
        pictures += Receive(sink);
        ret = avcodec_send_packet(m_ctx.get(), pkt);
    }
    // Also resets the flags, so the key mark does not carry over to the next packet.
    av_packet_unref(pkt);
    pictures += Receive(sink);
    return pictures;
}

int CLibavVideoDecoder::Flush(IPictureSink& sink) {
    if (!m_ctx || m_bDrained) return 0;
    int pictures = 0;
    // A null packet signals end of stream and releases the pictures held back by frame threading.
    if (avcodec_send_packet(m_ctx.get(), nullptr) == 0) {
        pictures = Receive(sink);
        m_bDrained = true;
    }
    return pictures;
}
