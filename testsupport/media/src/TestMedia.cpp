/*
 * Draws synthetic I420 pictures, encodes and decodes them through libavcodec, and compares the
 * results by PSNR or MD5. A PictureSource draws either into a Picture's own buffer or straight
 * into the encoder's frame, so the same drawing code gives both the encoder's input and the
 * reference to compare with. The ffmpeg and ffprobe helpers go through RunProgram, which starts
 * the child and collects its output; raw video that comes back is cut up by SplitI420. All
 * pictures share one packed layout, with chroma sizes rounded down, and the size and pointer
 * helpers must agree on it.
 */
#include "testsupport/TestMedia.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "player/LibavOwners.h"
#include "testsupport/ChildProcess.h"

extern char** environ;

namespace test_media {

namespace {

#ifdef LV_FFMPEG_EXECUTABLE
const char* const kFfmpeg = LV_FFMPEG_EXECUTABLE;
#else
const char* const kFfmpeg = "";
#endif
#ifdef LV_FFPROBE_EXECUTABLE
const char* const kFfprobe = LV_FFPROBE_EXECUTABLE;
#else
const char* const kFfprobe = "";
#endif

// 352x288 gives 101376 bytes of luma and twice 25344 of chroma, 152064 in all. Halves round down,
// so an odd last column or row has no chroma of its own.
size_t I420Size(int width, int height) {
    return static_cast<size_t>(width) * height + 2 * static_cast<size_t>(width / 2) * (height / 2);
}

// The pointers lead into p.planes, which must already have its full size and must not be resized
// while they are in use.
PlaneRefs RefsOf(Picture& p) {
    PlaneRefs r;
    r.y = p.planes.data();
    r.u = r.y + static_cast<size_t>(p.width) * p.height;
    r.v = r.u + static_cast<size_t>(p.width / 2) * (p.height / 2);
    r.yStride = p.width;
    r.cStride = p.width / 2;
    r.width = p.width;
    r.height = p.height;
    return r;
}

Picture FromFrame(const AVFrame* f) {
    Picture p;
    p.width = f->width;
    p.height = f->height;
    p.planes.resize(I420Size(f->width, f->height));
    uint8_t* dst = p.planes.data();
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? f->width : f->width / 2;
        const int h = plane == 0 ? f->height : f->height / 2;
        for (int r = 0; r < h; ++r) {
            // The decoder's rows may be padded to linesize, while dst moves on by the visible
            // width only. The planes thus end up packed one after the other and fill exactly the
            // I420Size bytes reserved above.
            std::copy_n(f->data[plane] + static_cast<size_t>(r) * f->linesize[plane], w, dst);
            dst += w;
        }
    }
    return p;
}

}  // namespace

void DrawBlockPicture(int index, const PlaneRefs& dst) {
    const int width = dst.width;
    const int height = dst.height;
    // The 64x48 block moves 7 right and 3 down per picture and wraps before it would leave the
    // picture: at width 352 the range is 288, so picture 42 is at 294 % 288 = 6. A picture no
    // larger than the block takes modulo 1, which pins it to 0 and avoids a zero or negative
    // divisor.
    const int bx = (index * 7) % (width > 64 ? width - 64 : 1);
    const int by = (index * 3) % (height > 48 ? height - 48 : 1);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // The gradient adds at most 199 and the checker 12, so the sum stays at or below 227
            // and fits a byte. Adding index swaps the checker's light and dark squares with every
            // picture.
            int val = 16 + (c * 200) / width + ((r / 8 + c / 8 + index) % 2) * 12;
            if (c >= bx && c < bx + 64 && r >= by && r < by + 48) val = 220 - (r - by);
            dst.y[static_cast<size_t>(r) * dst.yStride + c] = static_cast<uint8_t>(val);
        }
    }
    const int cw = width / 2;
    const int ch = height / 2;
    for (int r = 0; r < ch; ++r) {
        for (int c = 0; c < cw; ++c) {
            dst.u[static_cast<size_t>(r) * dst.cStride + c] =
                static_cast<uint8_t>(64 + (r * 128) / ch);
            dst.v[static_cast<size_t>(r) * dst.cStride + c] =
                static_cast<uint8_t>(200 - (c * 128) / cw + (index % 5));
        }
    }
}

void DrawSquarePicture(int index, const PlaneRefs& dst, bool noise) {
    const int width = dst.width;
    const int height = dst.height;
    // Both moduli below must be positive, so the height has to exceed a sixth of the width. At
    // 352x288 the square is 58 wide and travels over 294 columns and 230 rows.
    const int sq = width / 6;
    const int sx = (index * 5) % (width - sq);
    const int sy = (index * 3) % (height - sq);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // The mask wraps sums over 255, which adds hard edges: the bottom right corner of
            // 352x288 can reach 254 + 63 + 40 = 357, which becomes 101.
            int val = (c * 255 / width + r * 64 / height + ((c + index * 4) / 16 % 2) * 40) & 0xFF;
            if (c >= sx && c < sx + sq && r >= sy && r < sy + sq) val = 235;
            if (noise) {
                // The noise is a hash of position and index instead of a random generator, so
                // drawing the same picture again gives the same bytes. That lets MakeTestPicture
                // reproduce what EncodeMpeg4 encoded. h % 25 - 12 shifts a pixel by -12 to 12, and
                // the clamp keeps it within 16 to 235.
                uint32_t h = uint32_t(r * 7919 + c * 104729 + index * 15485863);
                h ^= h >> 13;
                h *= 0x5bd1e995u;
                h ^= h >> 15;
                val = std::clamp(val + int(h % 25) - 12, 16, 235);
            }
            dst.y[r * dst.yStride + c] = uint8_t(val);
        }
    }
    for (int r = 0; r < height / 2; ++r) {
        for (int c = 0; c < width / 2; ++c) {
            dst.u[r * dst.cStride + c] = uint8_t(64 + (c * 128 / (width / 2) + index) % 128);
            dst.v[r * dst.cStride + c] = uint8_t(192 - (r * 128 / (height / 2) + index * 2) % 128);
        }
    }
}

Picture MakePicture(int width, int height, int index, const PictureSource& source) {
    Picture p;
    p.width = width;
    p.height = height;
    p.planes.resize(I420Size(width, height));
    source(index, RefsOf(p));
    return p;
}

Picture MakeTestPicture(int width, int height, int index, bool noise) {
    return MakePicture(width, height, index,
                       [noise](int i, const PlaneRefs& dst) { DrawSquarePicture(i, dst, noise); });
}

std::vector<Picture> SplitI420(const uint8_t* data, size_t length, int width, int height) {
    std::vector<Picture> pictures;
    const size_t size = I420Size(width, height);
    // A zero size would never move off forward, and the loop below would not end.
    if (size == 0) return pictures;
    for (size_t off = 0; off + size <= length; off += size) {
        Picture p;
        p.width = width;
        p.height = height;
        p.planes.assign(data + off, data + off + size);
        pictures.push_back(std::move(p));
    }
    return pictures;
}

std::vector<EncodedFrame> EncodeFrames(const EncoderSettings& settings, int count,
                                       const PictureSource& source) {
    // The log level belongs to the whole process, so it also holds for later libavcodec calls
    // outside this function.
    av_log_set_level(AV_LOG_ERROR);
    // H.264 and H.265 are looked up by encoder name, because the private options set below are
    // those of libx264 and libx265; a lookup by codec id could answer another encoder.
    const AVCodec* codec = settings.codec == Codec::H264 ? avcodec_find_encoder_by_name("libx264")
                           : settings.codec == Codec::H265
                               ? avcodec_find_encoder_by_name("libx265")
                               : avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (codec == nullptr) throw std::runtime_error("no encoder");
    AvCodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) throw std::runtime_error("encoder context");
    ctx->width = settings.width;
    ctx->height = settings.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick lasts one picture, so the picture index serves directly as pts.
    ctx->time_base = AVRational{1, settings.fps};
    ctx->framerate = AVRational{settings.fps, 1};
    ctx->gop_size = settings.gop;
    // Without B-frames, packets leave in the order the pictures went in, so entry i of the result
    // belongs to picture i.
    ctx->max_b_frames = 0;
    if (settings.threads > 0) ctx->thread_count = settings.threads;
    if (settings.codec == Codec::H264) {
        av_opt_set(ctx->priv_data, "preset", settings.preset, 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        if (settings.x264Params != nullptr) {
            av_opt_set(ctx->priv_data, "x264-params", settings.x264Params, 0);
        }
        if (settings.bitRate > 0) ctx->bit_rate = settings.bitRate;
    } else if (settings.codec == Codec::H265) {
        av_opt_set(ctx->priv_data, "preset", settings.preset, 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        // With repeat-headers the parameter sets come again at every key frame, so decoding can
        // start at any of them.
        av_opt_set(ctx->priv_data, "x265-params", "log-level=error:repeat-headers=1", 0);
        if (settings.bitRate > 0) ctx->bit_rate = settings.bitRate;
    } else if (settings.qscale > 0) {
        // A fixed quantiser takes precedence over bitRate here: with the default qscale of 2, the
        // default 2 Mbit/s has no effect on MPEG-4. FF_QP2LAMBDA converts the quantiser to the
        // lambda units global_quality is given in.
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = FF_QP2LAMBDA * settings.qscale;
    } else if (settings.bitRate > 0) {
        ctx->bit_rate = settings.bitRate;
    }
    // Size, rate control and private options must all be set before this call, which configures
    // the encoder from them.
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) throw std::runtime_error("encoder open");

    AvFramePtr frame(av_frame_alloc());
    AvPacketPtr pkt(av_packet_alloc());
    if (!frame || !pkt) throw std::runtime_error("frame or packet");
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = settings.width;
    frame->height = settings.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::runtime_error("frame buffer");

    std::vector<EncodedFrame> out;
    auto drain = [&]() {
        // One picture sent may yield no packet yet or several, so this reads until the encoder has
        // nothing more to give.
        while (avcodec_receive_packet(ctx.get(), pkt.get()) == 0) {
            EncodedFrame f;
            f.data.assign(pkt->data, pkt->data + pkt->size);
            f.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            out.push_back(std::move(f));
            av_packet_unref(pkt.get());
        }
    };
    for (int i = 0; i < count; ++i) {
        // The encoder may still hold a reference to the picture sent last. In that case this call
        // gives the frame a fresh buffer, so drawing does not alter a picture still being encoded.
        // The plane pointers are taken afterwards because they may have changed.
        if (av_frame_make_writable(frame.get()) < 0) throw std::runtime_error("frame writable");
        PlaneRefs dst;
        dst.y = frame->data[0];
        dst.u = frame->data[1];
        dst.v = frame->data[2];
        dst.yStride = frame->linesize[0];
        dst.cStride = frame->linesize[1];
        dst.width = settings.width;
        dst.height = settings.height;
        source(i, dst);
        frame->pts = i;
        if (avcodec_send_frame(ctx.get(), frame.get()) < 0) throw std::runtime_error("encode");
        drain();
    }
    // A null frame marks the end of the input and makes the encoder release the packets it held
    // back, as it may with several threads.
    avcodec_send_frame(ctx.get(), nullptr);
    drain();
    return out;
}

std::vector<Bytes> EncodePackets(Codec codec, int width, int height, int frames, int gop) {
    EncoderSettings s;
    s.codec = codec;
    s.width = width;
    s.height = height;
    s.gop = gop;
    std::vector<Bytes> packets;
    for (EncodedFrame& f : EncodeFrames(s, frames, DrawBlockPicture)) {
        packets.push_back(std::move(f.data));
    }
    return packets;
}

std::vector<EncodedFrame> EncodeMpeg4(int width, int height, int fps, int count, int gop,
                                      int qscale, bool noise) {
    EncoderSettings s;
    s.codec = Codec::Mpeg4;
    s.width = width;
    s.height = height;
    s.fps = fps;
    s.gop = gop;
    s.qscale = qscale;
    s.threads = 0;
    return EncodeFrames(s, count,
                        [noise](int i, const PlaneRefs& dst) { DrawSquarePicture(i, dst, noise); });
}

std::vector<Picture> DecodeReference(Codec codec, const std::vector<Bytes>& frames) {
    const AVCodec* dec =
        avcodec_find_decoder(codec == Codec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
    if (dec == nullptr) throw std::runtime_error("no decoder");
    AvCodecContextPtr ctx(avcodec_alloc_context3(dec));
    if (!ctx) throw std::runtime_error("decoder context");
    ctx->thread_count = 1;
    if (avcodec_open2(ctx.get(), dec, nullptr) < 0) throw std::runtime_error("decoder open");
    AvFramePtr frame(av_frame_alloc());
    AvPacketPtr pkt(av_packet_alloc());
    if (!frame || !pkt) throw std::runtime_error("frame or packet");
    std::vector<Picture> out;
    auto drain = [&]() {
        while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
            out.push_back(FromFrame(frame.get()));
            av_frame_unref(frame.get());
        }
    };
    for (const Bytes& f : frames) {
        // The zeroed tail is the padding libavcodec requires behind its input; pkt->size leaves it
        // out.
        Bytes padded(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::copy(f.begin(), f.end(), padded.begin());
        pkt->data = padded.data();
        pkt->size = int(f.size());
        // A packet the decoder refuses adds nothing and decoding goes on with the next, so the
        // result can hold fewer pictures than there were frames.
        if (avcodec_send_packet(ctx.get(), pkt.get()) == 0) drain();
    }
    // The last padded buffer is gone by now, so the packet must not keep pointing at it.
    pkt->data = nullptr;
    pkt->size = 0;
    // A null packet ends the stream, and the drain after it fetches the pictures the decoder kept
    // for reordering.
    avcodec_send_packet(ctx.get(), nullptr);
    drain();
    return out;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, which ReadRawI420 turns into an empty list of
    // pictures.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return static_cast<bool>(out);
}

bool WriteFile(const std::string& path, const std::vector<Bytes>& packets) {
    std::ofstream out(path, std::ios::binary);
    for (const Bytes& p : packets) {
        out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
    }
    return static_cast<bool>(out);
}

int RunProgram(const std::vector<std::string>& argv, std::string* out,
               const std::vector<std::string>* env) {
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<std::string> args = argv;
    args[0] = testsupport::FindProgram(argv[0]);
    if (args[0].empty()) return -1;
    testsupport::ChildRun run =
        testsupport::RunChild(args, env != nullptr ? *env : testsupport::EnvironmentWith({}));
    if (!run.err.empty()) std::fwrite(run.err.data(), 1, run.err.size(), stderr);
    // Output is appended, so what the caller already had in *out stays; it is delivered whatever
    // the exit status.
    if (out != nullptr) out->append(run.out);
    // A child ended by a signal did not exit.
    return run.status >= 128 ? -1 : run.status;
}

// The check is made on every call. When it fails, RunProgram gets an empty argv[0] and answers -1,
// so RunFfmpeg returns false without starting anything.
std::string FfmpegExecutable() { return access(kFfmpeg, X_OK) == 0 ? kFfmpeg : ""; }

std::string FfprobeExecutable() { return access(kFfprobe, X_OK) == 0 ? kFfprobe : ""; }

bool HaveFfmpeg() { return !FfmpegExecutable().empty() && !FfprobeExecutable().empty(); }

bool RunFfmpeg(const std::vector<std::string>& args, Bytes* out) {
    std::vector<std::string> all = {FfmpegExecutable(), "-hide_banner", "-nostdin",
                                    "-loglevel",        "error",        "-y"};
    all.insert(all.end(), args.begin(), args.end());
    std::string text;
    const bool ok = RunProgram(all, out != nullptr ? &text : nullptr) == 0;
    // This replaces the old content of *out even when the run failed, so only the return value
    // tells whether the bytes are complete.
    if (out != nullptr) out->assign(text.begin(), text.end());
    return ok;
}

std::vector<std::string> FfmpegFrameMd5(const std::string& file, const std::string& format) {
    std::vector<std::string> md5s;
    Bytes out;
    // With passthrough, ffmpeg neither repeats nor drops pictures to suit a frame rate, so there
    // is one line per decoded picture.
    if (!RunFfmpeg({"-f", format, "-i", file, "-vsync", "passthrough", "-f", "framemd5", "-pix_fmt",
                    "yuv420p", "-"},
                   &out)) {
        return md5s;
    }
    std::istringstream lines(std::string(out.begin(), out.end()));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The hash is the last field of a comma-separated line: "0, 0, 0, 1, 152064, ab12" gives
        // "ab12". Lines starting with # are framemd5's header.
        const size_t comma = line.rfind(',');
        if (comma == std::string::npos) continue;
        const size_t start = line.find_first_not_of(' ', comma + 1);
        if (start == std::string::npos) continue;
        md5s.push_back(line.substr(start));
    }
    return md5s;
}

std::vector<Picture> FfmpegDecodeRaw(const std::string& file, const std::string& format, int width,
                                     int height) {
    Bytes out;
    if (!RunFfmpeg({"-f", format, "-i", file, "-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt",
                    "yuv420p", "-"},
                   &out)) {
        return {};
    }
    return SplitI420(out.data(), out.size(), width, height);
}

int ProbeVideoPacketCount(const std::string& path) {
    std::string out;
    const int rc =
        RunProgram({FfprobeExecutable(), "-v", "error", "-select_streams", "v:0", "-count_packets",
                    "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path},
                   &out);
    if (rc != 0 || out.empty()) return -1;
    return std::atoi(out.c_str());
}

std::vector<Picture> ReadRawI420(const std::string& path, int width, int height) {
    const Bytes all = ReadFile(path);
    return SplitI420(all.data(), all.size(), width, height);
}

std::string Md5Hex(const uint8_t* data, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data, length, digest, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < n; ++i) {
        // Each byte gives two digits, high half first: 0x3a becomes "3a". MD5's 16 bytes make 32
        // characters.
        s += hex[digest[i] >> 4];
        s += hex[digest[i] & 15];
    }
    return s;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t length) {
    double sum = 0;
    for (size_t i = 0; i < length; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    // Equal buffers would divide by zero below; a length of 0 also ends here and counts as equal.
    if (sum == 0) return INFINITY;
    // This is 255 squared over the mean squared error, in decibels. If every byte is off by 1, the
    // mean is 1 and the result about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(length) / sum);
}

double Psnr(const Picture& a, const Picture& b) {
    if (a.planes.size() != b.planes.size() || a.planes.empty()) return 0.0;
    const double db = Psnr(a.planes.data(), b.planes.data(), a.planes.size());
    // A finite 99 in place of infinity keeps sums and averages over many pictures usable.
    return std::isinf(db) ? 99.0 : db;
}

}  // namespace test_media
