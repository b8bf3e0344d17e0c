/*
 * Reads a video file or elementary stream through the caller's read and seek functions, lets
 * libavformat demux it, and hands the chosen video stream to a sink one packet at a time. Open
 * must succeed before Run: it sets up the I/O, finds the stream, and fixes the codec, size and
 * rate that Run reports. H.264 and H.265 packets pass through a bitstream filter in Run; MPEG-4
 * packets skip it and get their key flag and headers repaired in the deliver step. Recognise needs
 * no open source and judges a format from its first bytes alone.
 */
#include "player/CContainerFrameSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A frame larger than this is refused: no camera picture comes near it.
constexpr int kMaxFrameBytes = 32 * 1024 * 1024;
constexpr int kIoBufferBytes = 64 * 1024;
// libavformat's own probe: how much it may read to find the streams.
constexpr int64_t kProbeBytes = 8 * 1024 * 1024;

// The formats this source reads (libavformat's names), and the least probe score it takes.
constexpr const char* kFormats[] = {"mpegts", "matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2",
                                    "h264",   "hevc",          "m4v"};
// AVPROBE_SCORE_MAX is 100, so a score of 25 is accepted and 24 is refused.
constexpr int kLeastScore = AVPROBE_SCORE_MAX / 4;

// A code libavutil does not know still gets a generic text, so the result of av_strerror needs no
// check.
std::string AvError(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

// The range lo to hi includes both ends. A start code counts only if its fourth byte lies inside
// the buffer, so fewer than four bytes give false.
bool HasStartCode(const uint8_t* p, size_t n, uint8_t lo, uint8_t hi) {
    for (size_t i = 0; i + 3 < n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] >= lo && p[i + 3] <= hi) {
            return true;
        }
    }
    return false;
}

struct Io {
    CContainerFrameSource::ReadFunction read;
    CContainerFrameSource::SeekFunction seek;
};

// The bytes before the first VOP (or group of VOPs) start code: the stream's headers.
size_t HeadersLength(const uint8_t* p, size_t n) {
    for (size_t i = 0; i + 3 < n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (p[i + 3] == 0xB6 || p[i + 3] == 0xB3)) {
            return i;
        }
    }
    // With no VOP the answer is 0, which leaves the caller's config empty, so a later packet with
    // a VOL is tried again.
    return 0;
}

// The top two bits after 00 00 01 B6 are the coding type: 0x10 >> 6 is 0, an intra picture, while
// 0x56 >> 6 is 1, a predicted one. Without a complete VOP start code and the byte after it, the
// packet does not count as a key frame.
bool FirstVopIsIntra(const uint8_t* p, size_t n) {
    for (size_t i = 0; i + 4 < n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6) {
            return (p[i + 4] >> 6) == 0;
        }
    }
    return false;
}

// Translates the caller's convention into libavformat's: 0 bytes means the end and must become
// AVERROR_EOF, and any negative result becomes a plain I/O error.
int ReadPacket(void* opaque, uint8_t* data, int size) {
    auto* io = static_cast<Io*>(opaque);
    const int n = io->read(data, size);
    if (n == 0) return AVERROR_EOF;
    return n < 0 ? AVERROR(EIO) : n;
}

int64_t SeekPacket(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<Io*>(opaque);
    // AVSEEK_FORCE is a flag mixed into whence; it has to go before the comparison and before the
    // caller sees the value.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return io->seek(0, CContainerFrameSource::kSizeQuery);
    return io->seek(offset, whence);
}

}  // namespace

struct CContainerFrameSource::Impl {
    ~Impl() {
        // The format context goes first because it still refers to io. AVFMT_FLAG_CUSTOM_IO keeps
        // that call from closing io, so it is released here.
        if (format != nullptr) avformat_close_input(&format);
        if (io != nullptr) {
            // The buffer is freed through io because libavformat may have replaced the one Open
            // allocated, and avio_context_free does not free it.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        av_bsf_free(&bsf);
        av_packet_free(&packet);
    }

    // The AVIOContext keeps a pointer to this member, so it must stay in place as long as io is in
    // use.
    Io callbacks;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVBSFContext* bsf = nullptr;
    AVPacket* packet = nullptr;
    int stream = -1;
    std::vector<uint8_t> config;  // MPEG-4: the VOL from the container's header
    std::vector<uint8_t> frame;   // MPEG-4: a key frame with the VOL put in front
};

CContainerFrameSource::CContainerFrameSource() : m_impl(std::make_unique<Impl>()) {}

CContainerFrameSource::~CContainerFrameSource() = default;

const char* CContainerFrameSource::Recognise(const uint8_t* head, size_t length) {
    if (head == nullptr || length == 0) return nullptr;
    // Probing may read past the given length, so libavformat requires zeroed padding behind the
    // data.
    std::vector<uint8_t> padded(length + AVPROBE_PADDING_SIZE, 0);
    std::memcpy(padded.data(), head, length);
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = padded.data();
    probe.buf_size = static_cast<int>(length);
    int score = 0;
    const AVInputFormat* format = av_probe_input_format2(&probe, 1, &score);
    if (format == nullptr || score < kLeastScore) return nullptr;
    for (const char* name : kFormats) {
        // The name must match the whole string, aliases included: "mov,mp4,m4a,3gp,3g2,mj2", not
        // "mp4". The pointer returned is to a constant and outlives the probe buffer.
        if (std::strcmp(format->name, name) == 0) return name;
    }
    return nullptr;
}

bool CContainerFrameSource::IsElementaryStream(const char* format) {
    return format != nullptr &&
           (std::strcmp(format, "h264") == 0 || std::strcmp(format, "hevc") == 0 ||
            std::strcmp(format, "m4v") == 0);
}

bool CContainerFrameSource::Open(ReadFunction read, SeekFunction seek, std::string& error) {
    Impl& m = *m_impl;
    m.callbacks.read = std::move(read);
    m.callbacks.seek = std::move(seek);
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) {
        error = "no memory";
        return false;
    }
    // Without a seek function libavformat gets none either and treats the input as unseekable.
    m.io = avio_alloc_context(buffer, kIoBufferBytes, 0, &m.callbacks, &ReadPacket, nullptr,
                              m.callbacks.seek ? &SeekPacket : nullptr);
    m.format = avformat_alloc_context();
    m.packet = av_packet_alloc();
    if (m.io == nullptr || m.format == nullptr || m.packet == nullptr) {
        // Until the AVIOContext exists the buffer has no other owner; afterwards Impl's destructor
        // frees it.
        if (m.io == nullptr) av_free(buffer);
        error = "no memory";
        return false;
    }
    m.format->pb = m.io;
    m.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    m.format->probesize = kProbeBytes;
    int err = avformat_open_input(&m.format, nullptr, nullptr, nullptr);
    if (err < 0) {
        m.format = nullptr;  // freed by the failed open
        error = "not a file libavformat reads: " + AvError(err);
        return false;
    }
    err = avformat_find_stream_info(m.format, nullptr);
    if (err < 0) {
        error = "no stream found: " + AvError(err);
        return false;
    }
    m.stream = av_find_best_stream(m.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m.stream < 0) {
        error = "no video stream";
        return false;
    }
    const AVStream* stream = m.format->streams[m.stream];
    const AVCodecParameters* par = stream->codecpar;
    const char* filter = nullptr;
    switch (par->codec_id) {
        case AV_CODEC_ID_H264:
            m_codec = VideoCodec::H264;
            filter = "h264_mp4toannexb";
            break;
        case AV_CODEC_ID_HEVC:
            m_codec = VideoCodec::H265;
            filter = "hevc_mp4toannexb";
            break;
        case AV_CODEC_ID_MPEG4:
            m_codec = VideoCodec::Mpeg4;
            if (par->extradata != nullptr && par->extradata_size > 0) {
                m.config.assign(par->extradata, par->extradata + par->extradata_size);
            }
            break;
        default:
            error = std::string("the video is ") + avcodec_get_name(par->codec_id) +
                    ", not H.264, H.265 or MPEG-4 part 2";
            return false;
    }
    if (filter != nullptr) {
        // Length-prefixed NAL units (MP4, Matroska) become Annex B with the parameter sets in
        // front of each key frame; Annex B input passes as it is.
        const AVBitStreamFilter* f = av_bsf_get_by_name(filter);
        if (f == nullptr || av_bsf_alloc(f, &m.bsf) < 0 ||
            avcodec_parameters_copy(m.bsf->par_in, par) < 0) {
            error = std::string("no ") + filter;
            return false;
        }
        // The filter needs its input parameters and time base before av_bsf_init.
        m.bsf->time_base_in = stream->time_base;
        err = av_bsf_init(m.bsf);
        if (err < 0) {
            error = std::string(filter) + ": " + AvError(err);
            return false;
        }
    }
    m_width = par->width;
    m_height = par->height;
    const AVRational rate = av_guess_frame_rate(m.format, const_cast<AVStream*>(stream), nullptr);
    const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
    // Rates outside 1 to 120, or unknown, become 25; others are rounded, so 30000/1001 gives 30
    // and 12.5 gives 13.
    m_rate = fps >= 1.0 && fps <= 120.0 ? static_cast<int32_t>(std::lround(fps)) : 25;
    return true;
}

const char* CContainerFrameSource::FormatName() const {
    return m_impl->format != nullptr && m_impl->format->iformat != nullptr
               ? m_impl->format->iformat->name
               : "";
}

bool CContainerFrameSource::Run(IFrameSink& sink, std::string& error,
                                const std::function<bool()>& stopped) {
    Impl& m = *m_impl;
    if (m.format == nullptr || m.stream < 0) {
        error = "not open";
        return false;
    }
    sink.OnRateChange(m_rate);
    AVPacket* p = m.packet;
    auto deliver = [&](AVPacket* out) -> bool {
        // An empty packet is skipped without ending the run.
        if (out->size <= 0) return true;
        if (out->size > kMaxFrameBytes) {
            error = "a frame of " + std::to_string(out->size) + " bytes";
            return false;
        }
        RoutedVideoFrame frame;
        frame.pData = out->data;
        frame.nLength = static_cast<uint32_t>(out->size);
        frame.bKeyFrame = (out->flags & AV_PKT_FLAG_KEY) != 0;
        frame.nWidth = static_cast<uint32_t>(m_width);
        frame.nHeight = static_cast<uint32_t>(m_height);
        const size_t size = static_cast<size_t>(out->size);
        // MPEG-4 in TS comes without key flags: the first VOP's coding type tells (00: I).
        if (m_codec == VideoCodec::Mpeg4) frame.bKeyFrame = FirstVopIsIntra(out->data, size);
        const bool hasVol =
            m_codec == VideoCodec::Mpeg4 && HasStartCode(out->data, size, 0x20, 0x2F);
        if (hasVol && m.config.empty()) {
            // No header VOL (an elementary stream, TS): the first in-band one, up to its VOP.
            m.config.assign(out->data, out->data + HeadersLength(out->data, size));
        }
        // A key frame that already carries a VOL goes out unchanged.
        if (m_codec == VideoCodec::Mpeg4 && frame.bKeyFrame && !m.config.empty() && !hasVol) {
            // The VOL lives in the container's header: the player needs it with the key frame.
            m.frame.assign(m.config.begin(), m.config.end());
            m.frame.insert(m.frame.end(), out->data, out->data + out->size);
            frame.pData = m.frame.data();
            frame.nLength = static_cast<uint32_t>(m.frame.size());
        }
        ++m_framesIn;
        // The data belongs to the packet or to m.frame, and both are reused for the next frame, so
        // the pointer holds only during this call.
        sink.OnFrame(frame);
        return true;
    };
    bool ok = true;
    bool end = false;
    while (ok && !end && !(stopped && stopped())) {
        const int err = av_read_frame(m.format, p);
        if (err == AVERROR_EOF) {
            end = true;
            // A null packet tells the filter that the input is over; the loop below then drains
            // what it still holds before the run ends.
            if (m.bsf != nullptr) av_bsf_send_packet(m.bsf, nullptr);
        } else if (err < 0) {
            error = "cannot read: " + AvError(err);
            return false;
        } else if (p->stream_index != m.stream) {
            av_packet_unref(p);
            continue;
        } else if (m.bsf == nullptr) {
            ok = deliver(p);
            av_packet_unref(p);
            continue;
        } else if (av_bsf_send_packet(m.bsf, p) < 0) {
            // A successful send takes over the packet's data and leaves p blank for receiving;
            // after a refusal it is still ours to release.
            av_packet_unref(p);
            error = "a frame the stream filter refused";
            return false;
        }
        // One packet sent may yield none or several, so the filter is emptied before the next
        // read.
        while (ok && m.bsf != nullptr && av_bsf_receive_packet(m.bsf, p) == 0) {
            ok = deliver(p);
            av_packet_unref(p);
        }
    }
    // A stop request ends the loop with ok still true, so it counts as success, like the end of
    // the file.
    return ok;
}
