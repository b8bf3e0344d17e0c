/*
 * Produces and checks media for the tests, in process through libavcodec and out of process
 * through the ffmpeg and ffprobe programs. The same drawing routine feeds the encoder and
 * MakeTestPicture, so the source of encoded frame i can be rebuilt from its index and compared
 * with a decoded picture by Psnr. Pictures hold their Y, U and V planes back to back without row
 * padding, whichever way they were made. Library setup failures mostly throw std::runtime_error,
 * while program runs report failure through their return values.
 */
#include "player/tests/containers_TestMedia.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

extern char** environ;

namespace containers_test {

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

// The FFmpeg free functions take the address of a pointer and clear it. Here they clear only the
// deleter's own copy, which is enough because unique_ptr drops its pointer anyway.
struct CodecContextDeleter {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Runs a program with the given arguments; its standard output goes to *out when asked for.
int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* out) {
    // Every failure to start or finish the program is reported as -1, which a normal exit status
    // cannot be.
    if (program.empty()) return -1;
    // The array borrows the strings' storage, so program and args must outlive the spawn call. The
    // casts only satisfy the signature; posix_spawn does not write to the strings.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out != nullptr) {
        if (pipe(pipeFds) != 0) return -1;
        // The child's actions run in the order they are added, so the write end has to be
        // duplicated onto standard output before both original descriptors are closed.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out != nullptr) {
        // The parent must give up its own write end before reading. While it stays open, read
        // would never see the end of the data and the loop would hang after the child exits.
        close(pipeFds[1]);
        if (rc == 0) {
            char buf[4096];
            // The pipe is emptied before waiting for the child. The other way round, a child with
            // more output than the pipe holds would block on writing while the parent blocks in
            // waitpid.
            ssize_t got;
            while ((got = read(pipeFds[0], buf, sizeof buf)) > 0) out->append(buf, size_t(got));
        }
        close(pipeFds[0]);
    }
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal has no exit status and counts as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void FillTestPicture(uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int cStride, int width,
                     int height, int index, bool noise) {
    // A gradient with a moving bright square and moving bars: enough texture and motion for
    // both intra and predicted frames to matter.
    const int sq = width / 6;
    // The square moves 5 pixels right and 3 down per picture and wraps before it would cross the
    // edge. At width 320 it is 53 wide and sx stays below 267, so index 54 gives 270 % 267 = 3.
    // The height must be larger than the square, or the modulo has no valid range.
    const int sx = (index * 5) % (width - sq);
    const int sy = (index * 3) % (height - sq);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // The mask lets the sum wrap instead of saturating: 254 + 63 + 40 = 357 becomes 101,
            // which adds sharp edges to the gradient. The bars are 16 pixels wide and shift by 4
            // per picture.
            int val = (c * 255 / width + r * 64 / height + ((c + index * 4) / 16 % 2) * 40) & 0xFF;
            if (c >= sx && c < sx + sq && r >= sy && r < sy + sq) val = 235;
            if (noise) {
                // The noise is a hash of position and picture index, not a random generator, so
                // the same index gives the same picture on every call. It changes a pixel by at
                // most 12 either way, before the clamp to 16..235.
                uint32_t h = uint32_t(r * 7919 + c * 104729 + index * 15485863);
                h ^= h >> 13;
                h *= 0x5bd1e995u;
                h ^= h >> 15;
                val = std::clamp(val + int(h % 25) - 12, 16, 235);
            }
            y[r * yStride + c] = uint8_t(val);
        }
    }
    for (int r = 0; r < height / 2; ++r) {
        for (int c = 0; c < width / 2; ++c) {
            // Chroma has half the size in both directions. U stays within 64..191 and V within
            // 65..192.
            u[r * cStride + c] = uint8_t(64 + (c * 128 / (width / 2) + index) % 128);
            v[r * cStride + c] = uint8_t(192 - (r * 128 / (height / 2) + index * 2) % 128);
        }
    }
}

Picture FromFrame(const AVFrame* f) {
    Picture p;
    p.width = f->width;
    p.height = f->height;
    p.planes.resize(size_t(f->width) * f->height * 3 / 2);
    uint8_t* dst = p.planes.data();
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? f->width : f->width / 2;
        const int h = plane == 0 ? f->height : f->height / 2;
        for (int r = 0; r < h; ++r) {
            // Rows are copied one at a time because linesize may be larger than the visible width.
            // The copy assumes 8-bit planar 4:2:0, as the chroma halving above does.
            std::copy_n(f->data[plane] + size_t(r) * f->linesize[plane], w, dst);
            dst += w;
        }
    }
    return p;
}

}  // namespace

TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/lv_containers_XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated copy
    // of the template.
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_strPath = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_strPath, ec);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty result, the same as an empty file.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

bool HaveFfmpeg() {
    // Both programs are required, and access looks at the given path itself, without a PATH
    // search.
    return kFfmpeg[0] != '\0' && kFfprobe[0] != '\0' && access(kFfmpeg, X_OK) == 0 &&
           access(kFfprobe, X_OK) == 0;
}

bool RunFfmpeg(const std::vector<std::string>& args) {
    // -nostdin keeps ffmpeg from reading the test runner's input, and -y lets it overwrite an
    // existing output without asking.
    std::vector<std::string> all = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(kFfmpeg, all, nullptr) == 0;
}

bool RunFfmpegToPipe(const std::vector<std::string>& args, Bytes* out) {
    std::vector<std::string> all = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    std::string text;
    const bool ok = RunProgram(kFfmpeg, all, &text) == 0;
    // The output is handed over even when the run failed, so callers must look at the return value
    // before using it.
    out->assign(text.begin(), text.end());
    return ok;
}

int ProbeVideoPacketCount(const std::string& path) {
    std::string out;
    const int rc = RunProgram(kFfprobe,
                              {"-v", "error", "-select_streams", "v:0", "-count_packets",
                               "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path},
                              &out);
    // The csv option strips the section name and leaves the bare number, which atoi reads up to
    // the line end.
    if (rc != 0 || out.empty()) return -1;
    return std::atoi(out.c_str());
}

std::vector<Picture> ReadRawI420(const std::string& path, int width, int height) {
    const Bytes all = ReadFile(path);
    const size_t size = size_t(width) * height * 3 / 2;
    std::vector<Picture> pictures;
    // An incomplete picture at the end is dropped: at 320x240 a picture takes 115200 bytes, so
    // 300000 bytes give two. Both dimensions must be above zero, or off would never advance.
    for (size_t off = 0; off + size <= all.size(); off += size) {
        Picture p;
        p.width = width;
        p.height = height;
        p.planes.assign(all.begin() + long(off), all.begin() + long(off + size));
        pictures.push_back(std::move(p));
    }
    return pictures;
}

Picture MakeTestPicture(int width, int height, int index, bool noise) {
    Picture p;
    p.width = width;
    p.height = height;
    p.planes.resize(size_t(width) * height * 3 / 2);
    uint8_t* y = p.planes.data();
    uint8_t* u = y + size_t(width) * height;
    uint8_t* v = u + size_t(width / 2) * (height / 2);
    // Tightly packed strides, width for luma and half of it for chroma, give the same layout as
    // FromFrame and ReadRawI420.
    FillTestPicture(y, width, u, v, width / 2, width, height, index, noise);
    return p;
}

std::vector<EncodedFrame> EncodeMpeg4(int width, int height, int fps, int count, int gop,
                                      int qscale, bool noise) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (codec == nullptr) throw std::runtime_error("no MPEG-4 encoder");
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    ctx->width = width;
    ctx->height = height;
    ctx->time_base = AVRational{1, fps};
    ctx->framerate = AVRational{fps, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->gop_size = gop;
    // Without B-frames the packets come out in picture order, so entry i of the result belongs to
    // picture i.
    ctx->max_b_frames = 0;
    // A fixed quantiser instead of a bit rate target: the frame size follows the content, which is
    // how noise leads to large frames. Global headers are not requested, so the decoder setup
    // stays inside the stream at the key frames.
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * qscale;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) throw std::runtime_error("encoder open");

    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::runtime_error("frame buffer");
    PacketPtr pkt(av_packet_alloc());

    std::vector<EncodedFrame> out;
    auto drain = [&]() {
        while (avcodec_receive_packet(ctx.get(), pkt.get()) == 0) {
            EncodedFrame f;
            f.data.assign(pkt->data, pkt->data + pkt->size);
            f.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            out.push_back(std::move(f));
            av_packet_unref(pkt.get());
        }
    };
    for (int i = 0; i < count; ++i) {
        // The encoder may still hold a reference to the previous picture's buffer; drawing into it
        // without this call could alter data that is still in use.
        if (av_frame_make_writable(frame.get()) < 0) throw std::runtime_error("frame writable");
        FillTestPicture(frame->data[0], frame->linesize[0], frame->data[1], frame->data[2],
                        frame->linesize[1], width, height, i, noise);
        frame->pts = i;
        if (avcodec_send_frame(ctx.get(), frame.get()) < 0) throw std::runtime_error("encode");
        drain();
    }
    // A null frame tells the encoder that the input has ended, and the second drain collects
    // whatever it still held back.
    avcodec_send_frame(ctx.get(), nullptr);
    drain();
    return out;
}

std::vector<Picture> DecodeMpeg4Reference(const std::vector<Bytes>& frames) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    if (codec == nullptr) throw std::runtime_error("no MPEG-4 decoder");
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    // One thread avoids the extra delay of frame threading and keeps the reference decode simple
    // to follow.
    ctx->thread_count = 1;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) throw std::runtime_error("decoder open");
    FramePtr frame(av_frame_alloc());
    PacketPtr pkt(av_packet_alloc());
    std::vector<Picture> out;
    auto drain = [&]() {
        while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
            out.push_back(FromFrame(frame.get()));
            av_frame_unref(frame.get());
        }
    };
    for (const Bytes& f : frames) {
        // libavcodec may read past the end of a packet, so the input needs zeroed padding behind
        // it. The packet size still states only the real length.
        std::vector<uint8_t> padded(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::copy(f.begin(), f.end(), padded.begin());
        pkt->data = padded.data();
        pkt->size = int(f.size());
        // A frame the decoder refuses is skipped without an error, so the result can hold fewer
        // pictures than there were frames.
        if (avcodec_send_packet(ctx.get(), pkt.get()) == 0) drain();
    }
    // The packet still points into a padded buffer that has been freed, so it is cleared before
    // the decoder is flushed.
    pkt->data = nullptr;
    pkt->size = 0;
    avcodec_send_packet(ctx.get(), nullptr);
    drain();
    return out;
}

double Psnr(const Picture& a, const Picture& b) {
    // Only the total plane size is compared, not width and height. Pictures that cannot be
    // compared score 0, which fails any minimum a test sets above that.
    if (a.planes.size() != b.planes.size() || a.planes.empty()) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.planes.size(); ++i) {
        const double d = double(a.planes[i]) - double(b.planes[i]);
        sum += d * d;
    }
    // Identical pictures would divide by zero below, so they get a fixed high score.
    if (sum == 0.0) return 99.0;
    // The mean runs over all three planes together, so luma makes up two thirds of it. If every
    // sample is off by 5, the mean is 25 and the result about 34.15 dB.
    const double mse = sum / double(a.planes.size());
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace containers_test
