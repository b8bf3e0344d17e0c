/*
 * Keeps one libavcodec decoder with a frame and a packet that are reused from call to call. Decode
 * feeds an access unit and Drain then empties the decoder, copying only the luma of each ready
 * picture, so the results do not depend on the decoder's buffers. Flush ends the stream and
 * fetches what is still held back; the context takes no packets after that.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace lvmedia_test {

struct DecodedPicture {
    int width = 0;
    int height = 0;
    bool keyFrame = false;
    int pictType = 0;
    std::vector<uint8_t> luma;  // width x height, tightly packed
};

// The tests' libavcodec decoder for checking what an encoder wrote: one packet in, the pictures
// out (TestMedia's DecodeReference decodes whole sequences to I420 pictures).
class AvDecoder {
public:
    explicit AvDecoder(AVCodecID id) {
        const AVCodec* codec = avcodec_find_decoder(id);
        if (codec == nullptr) throw std::runtime_error("no decoder");
        m_context = avcodec_alloc_context3(codec);
        // Frame threading would hold pictures back for several packets; one thread gives them out
        // sooner.
        m_context->thread_count = 1;
        m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(m_context, codec, nullptr) < 0) throw std::runtime_error("open failed");
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
    }
    ~AvDecoder() {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_context);
    }
    AvDecoder(const AvDecoder&) = delete;
    AvDecoder& operator=(const AvDecoder&) = delete;

    // Decodes one access unit; the pictures it completes are appended to `out`.
    bool Decode(const uint8_t* data, size_t size, std::vector<DecodedPicture>& out) {
        // libavcodec may read past the end of its input, so it gets a copy with zeroed padding;
        // the packet's size leaves the padding out.
        std::vector<uint8_t> padded(data, data + size);
        padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        m_packet->data = padded.data();
        m_packet->size = static_cast<int>(size);
        const int sent = avcodec_send_packet(m_context, m_packet);
        // The packet only borrowed padded's memory, so the pointer is cleared before that buffer
        // goes.
        m_packet->data = nullptr;
        m_packet->size = 0;
        if (sent < 0) return false;
        Drain(out);
        return true;
    }
    void Flush(std::vector<DecodedPicture>& out) {
        avcodec_send_packet(m_context, nullptr);
        Drain(out);
    }

private:
    void Drain(std::vector<DecodedPicture>& out) {
        while (avcodec_receive_frame(m_context, m_frame) == 0) {
            DecodedPicture p;
            p.width = m_frame->width;
            p.height = m_frame->height;
            p.keyFrame = m_frame->key_frame != 0;
            p.pictType = m_frame->pict_type;
            p.luma.resize(static_cast<size_t>(p.width) * p.height);
            for (int y = 0; y < p.height; ++y) {
                // Rows are copied singly because linesize may be larger than the width.
                const uint8_t* row =
                    m_frame->data[0] + static_cast<ptrdiff_t>(y) * m_frame->linesize[0];
                std::copy(row, row + p.width, p.luma.begin() + static_cast<ptrdiff_t>(y) * p.width);
            }
            out.push_back(std::move(p));
            av_frame_unref(m_frame);
        }
    }

    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
};

}  // namespace lvmedia_test
