#include "JpegEncoder.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixfmt.h>
}

#include "player/LibavOwners.h"

namespace lvbridge::onvif {

namespace {

std::string AvError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

}  // namespace

bool EncodeJpeg(const DecodedPicture& picture, std::string& jpeg, std::string& error) {
    if (picture.pY == nullptr || picture.nWidth < 2 || picture.nHeight < 2) {
        error = "no picture";
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) {
        error = "libavcodec has no MJPEG encoder";
        return false;
    }
    AvCodecContextPtr ctx(avcodec_alloc_context3(codec));
    AvFramePtr frame(av_frame_alloc());
    AvPacketPtr packet(av_packet_alloc());
    if (!ctx || !frame || !packet) {
        error = "out of memory";
        return false;
    }
    ctx->width = picture.nWidth;
    ctx->height = picture.nHeight;
    ctx->time_base = AVRational{1, 25};
    // The decoders give limited-range 4:2:0; the encoder takes it as such (marked in the file)
    // when told that is not the JPEG norm, so the levels stay as decoded.
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->color_range = AVCOL_RANGE_MPEG;
    ctx->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * 3;
    int rc = avcodec_open2(ctx.get(), codec, nullptr);
    if (rc < 0) {
        error = AvError("the JPEG encoder did not open", rc);
        return false;
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = picture.nWidth;
    frame->height = picture.nHeight;
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->quality = ctx->global_quality;
    // The decoder's planes are borrowed for the call; the encoder copies nothing it keeps.
    frame->data[0] = const_cast<uint8_t*>(picture.pY);
    frame->data[1] = const_cast<uint8_t*>(picture.pU);
    frame->data[2] = const_cast<uint8_t*>(picture.pV);
    frame->linesize[0] = picture.StrideY();
    frame->linesize[1] = picture.StrideUV();
    frame->linesize[2] = picture.StrideUV();
    rc = avcodec_send_frame(ctx.get(), frame.get());
    if (rc >= 0) rc = avcodec_send_frame(ctx.get(), nullptr);
    if (rc < 0) {
        error = AvError("the picture could not be encoded", rc);
        return false;
    }
    rc = avcodec_receive_packet(ctx.get(), packet.get());
    if (rc < 0) {
        error = AvError("the encoder gave no JPEG", rc);
        return false;
    }
    jpeg.assign(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
    return true;
}

}  // namespace lvbridge::onvif
