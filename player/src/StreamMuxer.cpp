/*
 * Writes one live stream to a descriptor as a bare video stream, MPEG-TS, Matroska or MP4. Open
 * sets up libavformat with I/O callbacks that end in WriteAll; afterwards audio comes in through
 * OnRecord and pictures through OnFrame. The first key frame makes OnFrame call Start, which fixes
 * the codec, the size and the tracks, so audio gets a track only if a usable record came before
 * it. A later key frame that no longer fits marks a change, after which input is only counted as
 * skipped. Close drains the AAC encoder and writes the trailer.
 */
#include "player/StreamMuxer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "AacEncoder.h"
#include "MuxClock.h"
#include "ParameterSets.h"
#include "player/AudioDecoder.h"
#include "player/BitstreamSniffer.h"

namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr AVRational kMicroseconds = {1, 1000000};
// Used for the steps and the track's nominal rate until OnRateChange brings a rate above 0.
constexpr int32_t kDefaultRate = 25;

AVCodecID LibavAudioId(AudioCodec codec) {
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

// The highest score wins, and a tie goes to H.264 first, then to H.265: scores of 2, 3 and 3 give
// H.265. When nothing scores, the record's own encode type decides, and whatever is not
// kEncodeMpeg4 counts as H.264.
VideoCodec SniffCodec(const RoutedVideoFrame& frame) {
    const int h264 = ScoreH264(frame.pData, frame.nLength);
    const int h265 = ScoreH265(frame.pData, frame.nLength);
    const int mpeg4 = ScoreMpeg4(frame.pData, frame.nLength);
    if (h264 > 0 && h264 >= h265 && h264 >= mpeg4) return VideoCodec::H264;
    if (h265 > 0 && h265 >= mpeg4) return VideoCodec::H265;
    if (mpeg4 > 0) return VideoCodec::Mpeg4;
    return frame.nEncodeType == kEncodeMpeg4 ? VideoCodec::Mpeg4 : VideoCodec::H264;
}

// The codec a key frame's bytes show beyond doubt; Unknown when no parser recognises them (a
// damaged frame must not end an output as a codec change).
VideoCodec SureCodec(const RoutedVideoFrame& frame) {
    const int h264 = ScoreH264(frame.pData, frame.nLength);
    const int h265 = ScoreH265(frame.pData, frame.nLength);
    const int mpeg4 = ScoreMpeg4(frame.pData, frame.nLength);
    return h264 > 0 || h265 > 0 || mpeg4 > 0 ? SniffCodec(frame) : VideoCodec::Unknown;
}

bool ReadPictureSize(VideoCodec codec, const RoutedVideoFrame& key, int32_t& w, int32_t& h) {
    switch (codec) {
        case VideoCodec::H265:
            return ReadH265PictureSize(key.pData, key.nLength, w, h);
        case VideoCodec::Mpeg4:
            return ReadMpeg4PictureSize(key.pData, key.nLength, w, h);
        default:
            return ReadH264PictureSize(key.pData, key.nLength, w, h);
    }
}

const char* CodecText(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::H265:
            return "H.265";
        case VideoCodec::Mpeg4:
            return "MPEG-4";
        default:
            return "H.264";
    }
}

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

// Owns the format context, the I/O context and the packet; the two streams belong to the format
// context and go with it.
struct CStreamMuxer::Impl {
    AVFormatContext* ctx = nullptr;
    AVIOContext* io = nullptr;
    AVPacket* packet = nullptr;
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    bool started = false;
    VideoCodec codec = VideoCodec::Unknown;  // the track's, from the first key frame
    int32_t width = 0;
    int32_t height = 0;
    bool flushEachFrame = false;  // a pipe or socket: its reader waits for every frame
    // Both tracks measure their arrivals from here, which keeps them in step. It is negative
    // before the start and when frames come without an arrival time.
    int64_t origin = -1;          // arrival of the first key frame
    CMuxClock videoClock;
    CMuxClock audioClock;
    // The audio the records before the first key frame announced.
    AudioCodec audioCodec = AudioCodec::None;
    uint32_t audioRate = 0;
    uint32_t audioChannels = 0;
    uint32_t audioBytesPerSample = 0;
    // The libavformat and encoder callbacks are given only the Impl, so they reach the descriptor
    // and the error state through this pointer.
    CStreamMuxer* owner = nullptr;
    // MPEG-TS and MP4 carry no G.711: their audio is decoded and encoded again as AAC.
    bool transcode = false;
    // Added to every time written: the AAC encoder's first packet comes this much before its
    // first sample (its priming), and no track may start before zero.
    int64_t offsetUs = 0;  // video
    int64_t audioOffsetUs = 0;
    bool dropEarlyAudio = false;
    CAudioDecoder audioDecoder;
    CAacEncoder aac;

    ~Impl() {
        // Freeing the format context leaves the custom I/O alone, so that is released separately
        // below.
        if (ctx != nullptr) avformat_free_context(ctx);
        if (io != nullptr) {
            // The buffer is freed through io because libavformat may have replaced the one Open
            // allocated.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        av_packet_free(&packet);
    }

    // libavformat calls this when its buffer is full or flushed. WriteAll writes everything or
    // fails, so a short count is never returned, and the saved errno becomes libavformat's
    // negative error code.
    static int WritePacket(void* opaque, uint8_t* buf, int size) {
        auto* self = static_cast<Impl*>(opaque);
        if (size <= 0) return 0;
        if (!self->owner->WriteAll(buf, static_cast<size_t>(size))) {
            return AVERROR(self->owner->m_writeErrno != 0 ? self->owner->m_writeErrno : EIO);
        }
        return size;
    }

    // Only a regular file seeks (Matroska's index and duration at the end).
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<Impl*>(opaque);
        const int fd = self->owner->m_fd;
        // With AVSEEK_SIZE libavformat asks for the file's size and the position must not move.
        if ((whence & AVSEEK_SIZE) != 0) {
            struct stat st {};
            return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
        }
        // AVSEEK_FORCE is a flag of libavformat's own that lseek does not know, so it is masked
        // out.
        const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
    }

    static bool EmitAac(AVPacket* pkt, void* user) {
        auto* self = static_cast<Impl*>(user);
        // Leaving out a priming packet is no failure, so the encoder is told to go on.
        if (self->dropEarlyAudio && pkt->pts < 0) return true;
        // The encoder counts time in samples, while the container may have chosen another time
        // base: 1024 samples at 8000 Hz become 11520 ticks in MPEG-TS's 1/90000.
        const AVRational from = {1, static_cast<int>(self->audioRate)};
        av_packet_rescale_ts(pkt, from, self->audio->time_base);
        // The priming is kept, not skipped (see offsetUs): no skip note for the containers.
        av_packet_free_side_data(pkt);
        pkt->stream_index = self->audio->index;
        return self->owner->WritePacket(pkt);
    }

    // A negative result tells CMuxClock that there is no arrival time, and the steps alone then
    // set the times.
    int64_t Relative(int64_t arrival) const {
        return (arrival < 0 || origin < 0) ? -1 : arrival - origin;
    }
};

CStreamMuxer::CStreamMuxer() : m_impl(std::make_unique<Impl>()) { m_impl->owner = this; }

CStreamMuxer::~CStreamMuxer() = default;

// The first message is kept, because later errors tend to follow from it: a failed write says more
// than the libavformat error it causes.
void CStreamMuxer::Fail(const std::string& message) {
    if (m_error.empty()) m_error = message;
}

// Loops because write may take only part of the bytes, as pipes and sockets often do.
bool CStreamMuxer::WriteAll(const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(m_fd, p, n);
        if (w < 0) {
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
                (m_abandon == nullptr || !m_abandon->load())) {
                // A non-blocking output whose reader is slow: wait for room, a tenth of a
                // second at a time, so that an abandon is seen soon.
                pollfd pfd{m_fd, POLLOUT, 0};
                ::poll(&pfd, 1, 100);
                continue;
            }
            // Reached with these codes only once the abandon flag is set; ECANCELED then reports a
            // cancelled write and not a busy output.
            if (errno == EAGAIN || errno == EWOULDBLOCK) errno = ECANCELED;
            m_writeErrno = errno;
            Fail(std::string("cannot write: ") + std::strerror(errno));
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool CStreamMuxer::Open(MuxFormat format, int fd) {
    m_format = format;
    m_fd = fd;
    struct stat st {};
    // Being a regular file decides two things: whether libavformat may seek back, and whether
    // every frame is pushed out at once.
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    m_impl->flushEachFrame = !regular;
    // The bare stream needs no libavformat, so ctx stays null and Close has no trailer to write.
    if (format == MuxFormat::Es) return true;
    // libavformat's and the encoder's notes would mix with the program's own lines.
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
    const char* name = format == MuxFormat::Ts    ? "mpegts"
                       : format == MuxFormat::Mkv ? "matroska"
                       : format == MuxFormat::Mp4 ? "mp4"
                                                  : nullptr;
    if (name == nullptr) {
        Fail("the muxer does not write this format");
        return false;
    }
    const int rc = avformat_alloc_output_context2(&m_impl->ctx, nullptr, name, nullptr);
    if (rc < 0 || m_impl->ctx == nullptr) {
        Fail(std::string("libavformat cannot write ") + name + ": " + AvError(rc));
        return false;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    // Without a seek callback libavformat treats the output as a one-way stream, which is what a
    // pipe or socket is.
    m_impl->io = buffer == nullptr
                     ? nullptr
                     : avio_alloc_context(buffer, kIoBufferBytes, 1, m_impl.get(), nullptr,
                                          &Impl::WritePacket, regular ? &Impl::Seek : nullptr);
    m_impl->packet = av_packet_alloc();
    if (m_impl->io == nullptr || m_impl->packet == nullptr) {
        // Until avio_alloc_context succeeds the buffer is still ours; afterwards it belongs to io
        // and the Impl destructor frees it. av_free accepts null, so a failed av_malloc needs no
        // case of its own.
        if (m_impl->io == nullptr) av_free(buffer);
        Fail("out of memory");
        return false;
    }
    m_impl->io->seekable = regular ? AVIO_SEEKABLE_NORMAL : 0;
    m_impl->ctx->pb = m_impl->io;
    m_impl->ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A track that falls silent holds the others back no more than this (memory and delay).
    m_impl->ctx->max_interleave_delta = 1000000;
    return true;
}

bool CStreamMuxer::Start(const RoutedVideoFrame& key) {
    Impl& d = *m_impl;
    d.started = true;
    d.origin = m_arrivalUs;
    const VideoCodec codec = SniffCodec(key);
    // The record's own size is only the starting value; one read from the stream's headers takes
    // its place.
    int32_t w = static_cast<int32_t>(key.nWidth), h = static_cast<int32_t>(key.nHeight);
    ReadPictureSize(codec, key, w, h);
    d.codec = codec;
    d.width = w;
    d.height = h;
    // The bare stream has no tracks to make; the codec and size noted above are still needed by
    // Fits and the change message.
    if (m_format == MuxFormat::Es) return true;

    d.video = avformat_new_stream(d.ctx, nullptr);
    if (d.video == nullptr) {
        Fail("out of memory");
        return false;
    }
    AVCodecParameters* par = d.video->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = codec == VideoCodec::H265    ? AV_CODEC_ID_HEVC
                    : codec == VideoCodec::Mpeg4 ? AV_CODEC_ID_MPEG4
                                                 : AV_CODEC_ID_H264;
    par->width = w;
    par->height = h;
    const int32_t rate = m_rate > 0 ? m_rate : kDefaultRate;
    d.video->avg_frame_rate = AVRational{rate, 1};
    // This is only a wish: avformat_write_header may set another time base. Packet times are
    // therefore rescaled to the stream's actual one: 40000 microseconds become 40 in Matroska's
    // milliseconds and 3600 in MPEG-TS.
    d.video->time_base = kMicroseconds;
    const size_t headers = ParameterSetBytes(codec, key.pData, key.nLength);
    if (headers > 0) {
        // libavformat frees the extradata with the stream, so it must come from av_malloc's
        // family, and the zeroed padding is required because bitstream readers may read past the
        // end.
        par->extradata = static_cast<uint8_t*>(av_mallocz(headers + AV_INPUT_BUFFER_PADDING_SIZE));
        if (par->extradata == nullptr) {
            Fail("out of memory");
            return false;
        }
        std::memcpy(par->extradata, key.pData, headers);
        par->extradata_size = static_cast<int>(headers);
    }

    if (d.audioCodec != AudioCodec::None) {
        d.audio = avformat_new_stream(d.ctx, nullptr);
        if (d.audio == nullptr) {
            Fail("out of memory");
            return false;
        }
        AVCodecParameters* a = d.audio->codecpar;
        // Matroska takes G.711 and 16-bit PCM as they are, so only the other containers go through
        // the encoder.
        d.transcode = m_format != MuxFormat::Mkv;
        if (d.transcode) {
            if (!d.aac.Open(d.audioRate, d.audioChannels) || !d.aac.FillParameters(a)) {
                Fail("the AAC encoder refused the audio's rate or channels");
                return false;
            }
            // The priming is not trimmed (no container here would trim it alike): every track
            // starts that much later instead, in step.
            d.audioOffsetUs = static_cast<int64_t>(d.aac.Priming()) * 1000000 / d.audioRate + 1;
            // Zero tells the container that there is nothing to trim, in keeping with the later
            // start.
            a->initial_padding = 0;
            if (m_format == MuxFormat::Mp4) {
                // A fragmented MP4 cannot start a track late (its first sample would just last
                // longer), so the encoder's priming packet, which would come before zero, is
                // left out; the audio stays in step with the video.
                d.audioOffsetUs = 0;
                d.dropEarlyAudio = true;
            } else {
                // The video moves by the same amount as the audio. With 1024 priming samples at
                // 8000 Hz that is 128001 microseconds; the extra one makes up for the division
                // rounding down, which could put the first packet just before zero.
                d.offsetUs = d.audioOffsetUs;
            }
        } else {
            a->codec_type = AVMEDIA_TYPE_AUDIO;
            a->codec_id = LibavAudioId(d.audioCodec);
            a->sample_rate = static_cast<int>(d.audioRate);
            av_channel_layout_default(&a->ch_layout, static_cast<int>(d.audioChannels));
            // For 16-bit mono this gives 16 bits a sample and a block of 2 bytes; in stereo the
            // block is 4.
            a->bits_per_coded_sample = static_cast<int>(d.audioBytesPerSample * 8);
            a->block_align = static_cast<int>(d.audioBytesPerSample * d.audioChannels);
        }
        d.audio->time_base = AVRational{1, static_cast<int>(d.audioRate)};
    }

    AVDictionary* options = nullptr;
    if (m_format == MuxFormat::Mp4) {
        // empty_moov writes the header at once and leaves the samples to fragments, so the MP4
        // needs no seeking and a cut-off file stays readable up to its last whole fragment. A
        // fragment per frame shortens the delay at the cost of more overhead; otherwise each
        // starts at a key frame.
        av_dict_set(&options, "movflags",
                    m_fragmentEveryFrame ? "frag_every_frame+empty_moov+default_base_moof"
                                         : "frag_keyframe+empty_moov+default_base_moof",
                    0);
    }
    const int rc = avformat_write_header(d.ctx, &options);
    // avformat_write_header leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    if (rc < 0) {
        Fail(m_error.empty() ? "cannot start the file: " + AvError(rc) : m_error);
        return false;
    }
    return true;
}

// A rate of 0 or less is ignored and the last good one stays. A change after the start alters the
// steps between frames but not the rate noted in the track.
void CStreamMuxer::OnRateChange(int32_t nRate) {
    if (nRate > 0) m_rate = nRate;
}

bool CStreamMuxer::Fits(const RoutedVideoFrame& key) const {
    const Impl& d = *m_impl;
    if (!d.started || !key.bKeyFrame) return true;
    const VideoCodec codec = SureCodec(key);
    if (codec == VideoCodec::Unknown) return true;
    if (codec != d.codec) return false;
    // MPEG-TS and the bare stream repeat the headers in the data, so a new size can pass. Matroska
    // and MP4 state the size once at the start.
    if (m_format != MuxFormat::Mkv && m_format != MuxFormat::Mp4) return true;
    int32_t w = 0, h = 0;
    // A key frame whose size cannot be read counts as fitting, so a damaged one does not end the
    // output.
    return !ReadPictureSize(codec, key, w, h) || (w == d.width && h == d.height);
}

void CStreamMuxer::OnRecord(const FRAME_INFO& record) {
    if (record.nType != kFrameTypeAudio || Failed()) return;
    if (Changed()) {
        ++m_skipped;
        return;
    }
    Impl& d = *m_impl;
    const AudioCodec codec = AudioCodecOf(record.nEncodeType, record.nAudioBits);
    const uint32_t bytes = record.nAudioBits / 8;
    const uint32_t channels = record.nAudioChannels;
    const bool usable = codec != AudioCodec::None && channels >= 1 && channels <= 8 &&
                        record.nAudioSampleRate >= 1000 && record.nAudioSampleRate <= 192000 &&
                        record.pPayload != nullptr && record.nPayloadLength >= bytes * channels &&
                        record.bDamaged == 0;
    if (!d.started) {
        // The latest usable record before the key frame decides the audio track; an unusable one
        // after it does not clear the choice. The samples themselves are skipped, as no track
        // exists yet.
        if (usable && m_format != MuxFormat::Es) {
            d.audioCodec = codec;
            d.audioRate = record.nAudioSampleRate;
            d.audioChannels = channels;
            d.audioBytesPerSample = bytes;
        }
        ++m_skipped;
        return;
    }
    // Only the kind of audio the track was made for goes into it.
    if (d.audio == nullptr || !usable || codec != d.audioCodec ||
        record.nAudioSampleRate != d.audioRate || channels != d.audioChannels) {
        ++m_skipped;
        return;
    }
    const uint32_t samples = record.nPayloadLength / (bytes * channels);
    // A payload of 320 bytes in 16-bit mono holds 160 samples, which at 8000 Hz last 20000
    // microseconds.
    const int64_t step = static_cast<int64_t>(samples) * 1000000 / d.audioRate;
    // The clock moves on before decoding, so a record that then fails to decode still takes up its
    // time and the following audio is not pulled forward.
    const int64_t pts = d.audioClock.Next(step, d.Relative(m_arrivalUs));
    if (d.transcode) {
        const int16_t* pcm = nullptr;
        size_t count = 0;
        if (!d.audioDecoder.Decode(record, pcm, count)) {
            ++m_skipped;
            return;
        }
        // One push may give no packet or several, since AAC frames need not line up with the
        // records; EmitAac writes whatever comes out.
        if (!d.aac.Push(pcm, count, pts + d.audioOffsetUs, &Impl::EmitAac, &d)) {
            Fail(m_error.empty() ? "the AAC encoder failed" : m_error);
            return;
        }
        ++m_audioFrames;
        return;
    }
    AVPacket* pkt = d.packet;
    // The packet borrows the caller's bytes without a reference count, so they need to last only
    // for this call: libavformat writes or copies them before it returns.
    pkt->data = const_cast<uint8_t*>(record.pPayload);
    // Counting whole samples drops an odd tail: 321 bytes of 16-bit mono give a packet of 320.
    pkt->size = static_cast<int>(samples * bytes * channels);
    pkt->stream_index = d.audio->index;
    const AVRational us = kMicroseconds;
    pkt->pts = pkt->dts = av_rescale_q(pts + d.audioOffsetUs, us, d.audio->time_base);
    pkt->duration = av_rescale_q(step, us, d.audio->time_base);
    pkt->flags = AV_PKT_FLAG_KEY;
    if (WritePacket(pkt)) ++m_audioFrames;
}

bool CStreamMuxer::WritePacket(AVPacket* pkt) {
    Impl& d = *m_impl;
    // The MP4 muxer times a track's first sample wrongly when another track's packets came
    // long before it, so its packets go through libavformat's interleaving (a copy each).
    const int rc = m_format == MuxFormat::Mp4 ? av_interleaved_write_frame(d.ctx, pkt)
                                              : av_write_frame(d.ctx, pkt);
    if (rc < 0) {
        Fail(m_error.empty() ? "cannot write a frame: " + AvError(rc) : m_error);
        return false;
    }
    // A null packet makes the muxer give up what it holds back itself; avio_flush then moves the
    // I/O buffer to the descriptor. Both are needed, in this order, for a waiting reader to get
    // the frame now.
    if (d.flushEachFrame) av_write_frame(d.ctx, nullptr);
    avio_flush(d.io);
    // avio_flush returns nothing, so a write that failed in it shows only through the error
    // WriteAll recorded.
    return !Failed();
}

// False means that this output takes no more, after an error or a change of stream. Frames skipped
// while waiting for the first key frame still answer true.
bool CStreamMuxer::OnFrame(const RoutedVideoFrame& frame) {
    if (Failed()) return false;
    Impl& d = *m_impl;
    // The text is made once, at the key frame that did not fit, for example "from H.264 1920x1080
    // to H.265 2560x1440".
    if (!Changed() && !Fits(frame)) {
        const VideoCodec codec = SureCodec(frame);
        int32_t w = static_cast<int32_t>(frame.nWidth), h = static_cast<int32_t>(frame.nHeight);
        ReadPictureSize(codec, frame, w, h);
        m_change = std::string("from ") + CodecText(d.codec) + " " + std::to_string(d.width) + "x" +
                   std::to_string(d.height) + " to " + CodecText(codec) + " " + std::to_string(w) +
                   "x" + std::to_string(h);
    }
    if (Changed()) {
        ++m_skipped;
        return false;
    }
    if (!d.started) {
        // Pictures before the first key frame refer to ones the output does not have, so no reader
        // could decode them.
        if (!frame.bKeyFrame) {
            ++m_skipped;
            return true;
        }
        if (!Start(frame)) return false;
    }
    if (m_format == MuxFormat::Es) {
        if (!WriteAll(frame.pData, frame.nLength)) return false;
        ++m_videoFrames;
        return true;
    }
    const int32_t rate = m_rate > 0 ? m_rate : kDefaultRate;
    // A rate of 25 gives 40000 microseconds; 30 gives 33333, rounded down.
    const int64_t step = 1000000 / rate;
    // For the first frame the arrival equals the origin, so the video starts at 0 before the
    // offset is added.
    const int64_t pts = d.videoClock.Next(step, d.Relative(m_arrivalUs));
    AVPacket* pkt = d.packet;
    pkt->data = const_cast<uint8_t*>(frame.pData);
    pkt->size = static_cast<int>(frame.nLength);
    pkt->stream_index = d.video->index;
    // Live cameras send no reordered pictures: decoding order is display order.
    pkt->pts = pkt->dts = av_rescale_q(pts + d.offsetUs, kMicroseconds, d.video->time_base);
    pkt->duration = av_rescale_q(step, kMicroseconds, d.video->time_base);
    pkt->flags = frame.bKeyFrame ? AV_PKT_FLAG_KEY : 0;
    if (!WritePacket(pkt)) return false;
    ++m_videoFrames;
    return true;
}

// Finishes the container but leaves the descriptor open. An output that never saw a key frame gets
// no trailer, since no header was written.
bool CStreamMuxer::Close() {
    Impl& d = *m_impl;
    if (d.started && d.ctx != nullptr && !Failed()) {
        // The encoder still holds samples short of a full frame, and its last packets must be
        // written before the trailer.
        if (d.transcode && !d.aac.Flush(&Impl::EmitAac, &d)) {
            Fail(m_error.empty() ? "the AAC encoder failed" : m_error);
            return false;
        }
        const int rc = av_write_trailer(d.ctx);
        if (rc < 0) Fail(m_error.empty() ? "cannot finish the file: " + AvError(rc) : m_error);
        // The trailer may still sit in the I/O buffer; flushing here lets the result below include
        // a failure to write it.
        avio_flush(d.io);
    }
    return !Failed();
}
