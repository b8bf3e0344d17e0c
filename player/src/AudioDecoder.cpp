#include "player/AudioDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <array>
#include <cstring>
#include <vector>

#include "player/LibavOwners.h"

namespace {

// A record's payload is at most the parsers' largest frame; 16-bit samples from 8-bit G.711
// double it. Larger payloads are refused rather than grown for.
constexpr size_t kMaxPayload = 1 << 20;

AVCodecID LibavId(AudioCodec codec) {
    switch (codec) {
        case AudioCodec::Alaw:
            return AV_CODEC_ID_PCM_ALAW;
        case AudioCodec::Mulaw:
            return AV_CODEC_ID_PCM_MULAW;
        case AudioCodec::Pcm16:
            return AV_CODEC_ID_PCM_S16LE;
        default:
            return AV_CODEC_ID_NONE;
    }
}

}  // namespace

// The encode type is tested before the bits, so type 7 with 16 bits is still A-law; another type
// counts as PCM only when it has 16 bits.
AudioCodec AudioCodecOf(uint32_t encodeType, uint32_t bits) {
    if (encodeType == 7) return AudioCodec::Alaw;
    if (encodeType == 30) return AudioCodec::Mulaw;
    if (bits == 16) return AudioCodec::Pcm16;
    return AudioCodec::None;
}

namespace {

// G.711 is a fixed map from each code byte to a sample: libavcodec's decoder is asked once for
// the sample of every one of the 256 codes, and records are then decoded by looking them up.
// The samples are libavcodec's to the bit, without its per-packet allocations.
bool BuildG711Table(AudioCodec codec, std::array<int16_t, 256>& table) {
    const AVCodec* decoder = avcodec_find_decoder(LibavId(codec));
    if (decoder == nullptr) return false;
    AvCodecContextPtr ctx(avcodec_alloc_context3(decoder));
    if (!ctx) return false;
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->request_sample_fmt = AV_SAMPLE_FMT_S16;
    if (avcodec_open2(ctx.get(), decoder, nullptr) < 0 || ctx->sample_fmt != AV_SAMPLE_FMT_S16) {
        return false;
    }
    AvPacketPtr packet{av_packet_alloc()};
    AvFramePtr frame{av_frame_alloc()};
    if (!packet || !frame || av_new_packet(packet.get(), 256) < 0) return false;
    for (int code = 0; code < 256; ++code) packet->data[code] = static_cast<uint8_t>(code);
    if (avcodec_send_packet(ctx.get(), packet.get()) < 0) return false;
    size_t filled = 0;
    while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
        const auto* p = reinterpret_cast<const int16_t*>(frame->data[0]);
        for (int i = 0; i < frame->nb_samples && filled < table.size(); ++i) table[filled++] = p[i];
        av_frame_unref(frame.get());
    }
    return filled == table.size();
}

}  // namespace

struct CAudioDecoder::Impl {
    AvCodecContextPtr ctx;  // 16-bit PCM
    AvPacketPtr packet{av_packet_alloc()};
    AvFramePtr frame{av_frame_alloc()};
    std::array<int16_t, 256> g711{};  // G.711: the sample of each code
    std::vector<int16_t> samples;
};

CAudioDecoder::CAudioDecoder() : m_impl(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type, as the unique_ptr's deleter needs.
CAudioDecoder::~CAudioDecoder() = default;

bool CAudioDecoder::Reopen(AudioCodec codec, uint32_t rate, uint32_t channels) {
    m_impl->ctx.reset();
    m_codec = AudioCodec::None;
    if (codec == AudioCodec::Alaw || codec == AudioCodec::Mulaw) {
        if (!BuildG711Table(codec, m_impl->g711)) return false;
        m_codec = codec;
        m_rate = rate;
        m_channels = channels;
        return true;
    }
    const AVCodec* decoder = avcodec_find_decoder(LibavId(codec));
    if (decoder == nullptr) return false;
    AvCodecContextPtr ctx(avcodec_alloc_context3(decoder));
    if (!ctx) return false;
    ctx->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&ctx->ch_layout, static_cast<int>(channels));
    ctx->request_sample_fmt = AV_SAMPLE_FMT_S16;
    if (avcodec_open2(ctx.get(), decoder, nullptr) < 0) return false;
    // The G.711 and PCM decoders give interleaved 16-bit samples; anything else is not ours.
    if (ctx->sample_fmt != AV_SAMPLE_FMT_S16) return false;
    m_impl->ctx = std::move(ctx);
    m_codec = codec;
    m_rate = rate;
    m_channels = channels;
    return true;
}

bool CAudioDecoder::Decode(const FRAME_INFO& record, const int16_t*& samples, size_t& count) {
    if (record.nType != kFrameTypeAudio || record.bDamaged != 0 || record.pPayload == nullptr ||
        record.nPayloadLength == 0 || record.nPayloadLength > kMaxPayload) {
        return false;
    }
    const AudioCodec codec = AudioCodecOf(record.nEncodeType, record.nAudioBits);
    const uint32_t channels = record.nAudioChannels;
    const uint32_t rate = record.nAudioSampleRate;
    if (codec == AudioCodec::None || channels < 1 || channels > 8 || rate < 1000 || rate > 192000) {
        return false;
    }
    const bool g711 = codec == AudioCodec::Alaw || codec == AudioCodec::Mulaw;
    if (codec != m_codec || rate != m_rate || channels != m_channels || (!g711 && !m_impl->ctx)) {
        if (!Reopen(codec, rate, channels)) return false;
    }
    if (g711) {
        // Whole sample frames only, as libavcodec's decoder takes them.
        const size_t n = record.nPayloadLength / channels * channels;
        if (n == 0) return false;
        m_impl->samples.resize(n);
        const std::array<int16_t, 256>& table = m_impl->g711;
        int16_t* out = m_impl->samples.data();
        for (size_t i = 0; i < n; ++i) out[i] = table[record.pPayload[i]];
        samples = out;
        count = n;
        return true;
    }
    // libavcodec wants its input padded; the record's bytes are borrowed, so they are copied
    // into the packet's own buffer, which is kept between records.
    AVPacket* pkt = m_impl->packet.get();
    const int size = static_cast<int>(record.nPayloadLength);
    if (pkt->buf == nullptr || av_buffer_is_writable(pkt->buf) == 0 ||
        pkt->buf->size < static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE) {
        av_packet_unref(pkt);
        if (av_new_packet(pkt, size) < 0) return false;
    }
    pkt->data = pkt->buf->data;
    pkt->size = size;
    std::memcpy(pkt->data, record.pPayload, record.nPayloadLength);
    std::memset(pkt->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    if (avcodec_send_packet(m_impl->ctx.get(), pkt) < 0) return false;
    m_impl->samples.clear();
    AVFrame* frame = m_impl->frame.get();
    while (avcodec_receive_frame(m_impl->ctx.get(), frame) == 0) {
        const size_t n = static_cast<size_t>(frame->nb_samples) * channels;
        const auto* p = reinterpret_cast<const int16_t*>(frame->data[0]);
        m_impl->samples.insert(m_impl->samples.end(), p, p + n);
        av_frame_unref(frame);
    }
    samples = m_impl->samples.data();
    count = m_impl->samples.size();
    return count > 0;
}
