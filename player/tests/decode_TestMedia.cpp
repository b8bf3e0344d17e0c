/*
 * Makes moving pictures, encodes them with libavcodec, and gets a second opinion on the resulting
 * streams from the ffmpeg program. Encode draws each picture with MakePicture, and WriteFile joins
 * the packets into an elementary stream, usually inside a TempDir. FfmpegFrameMd5 and
 * FfmpegDecodeRaw then run ffmpeg on that file through RunCapture and parse its standard output.
 * Md5Hex and Psnr put a decoder's own output in a form that can be compared with those results.
 * Failures in the encoding and ffmpeg steps come back as empty results, so callers have to check
 * the counts before comparing.
 */
#include "decode_TestMedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace decode_test {

// The picture depends on nothing but its arguments, so the same index gives the same bytes on each
// run.
I420Picture MakePicture(int width, int height, int index) {
    I420Picture p;
    p.width = width;
    p.height = height;
    const int cw = width / 2;
    const int ch = height / 2;
    // One full-size plane plus two quarter-size ones: 352x288 needs 101376 + 2 * 25344 = 152064
    // bytes.
    p.planes.resize(static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch);
    uint8_t* y = p.planes.data();
    uint8_t* u = y + static_cast<size_t>(width) * height;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    // The 64x48 block moves 7 right and 3 down per picture and wraps before it would leave the
    // picture: at 352x288, index 10 puts it at (70, 30), and index 42 gives 294 % 288 = 6. Sides
    // too small for the block use modulo 1, which pins it to 0 and avoids a modulo by zero.
    const int bx = (index * 7) % (width > 64 ? width - 64 : 1);
    const int by = (index * 3) % (height > 48 ? height - 48 : 1);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // A ramp from left to right plus 8x8 squares that swap shade with each index. The
            // largest value is 16 + 199 + 12 = 227, so the cast to a byte loses nothing.
            int val = 16 + (c * 200) / width + ((r / 8 + c / 8 + index) % 2) * 12;
            if (c >= bx && c < bx + 64 && r >= by && r < by + 48) val = 220 - (r - by);
            y[static_cast<size_t>(r) * width + c] = static_cast<uint8_t>(val);
        }
    }
    for (int r = 0; r < ch; ++r) {
        for (int c = 0; c < cw; ++c) {
            u[static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>(64 + (r * 128) / ch);
            // The index term shifts V by 0 to 4, so chroma changes between neighbouring pictures
            // too.
            v[static_cast<size_t>(r) * cw + c] =
                static_cast<uint8_t>(200 - (c * 128) / cw + (index % 5));
        }
    }
    return p;
}

namespace {

// The libav free functions take the address of the pointer and null it; here that is the deleter's
// own copy.
struct CodecContextFree {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameFree {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Takes packets until the encoder wants more input or is drained. The bytes are copied out before
// the unref, because pkt is reused for the next packet.
void Collect(AVCodecContext* ctx, AVPacket* pkt, std::vector<std::vector<uint8_t>>& out) {
    while (avcodec_receive_packet(ctx, pkt) == 0) {
        out.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
}

// Runs argv, answering its standard output; the exit status goes to status.
std::string RunCapture(const std::vector<std::string>& args, int& status) {
    int fds[2];
    // Stays -1 unless the child exits normally, so a failed pipe or fork and a death by signal all
    // differ from an exit status of 0.
    status = -1;
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers
        // inherited from the parent, and 127 is the shell's usual status for a command not found.
        _exit(127);
    }
    // The parent has to drop its write end, or the read loop would never see end of file.
    close(fds[1]);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int ws = 0;
    // The wait comes after the pipe is read to its end; waiting first could deadlock with a child
    // blocked on a full pipe.
    if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) status = WEXITSTATUS(ws);
    return out;
}

}  // namespace

// Gives no packets when setup fails, and drops those already collected when a picture fails
// midway, so a partial stream is not mistaken for a whole one.
std::vector<std::vector<uint8_t>> Encode(Codec codec, int width, int height, int frames, int gop) {
    std::vector<std::vector<uint8_t>> packets;
    const AVCodec* enc = codec == Codec::H264 ? avcodec_find_encoder_by_name("libx264")
                                              : avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (enc == nullptr) return packets;
    std::unique_ptr<AVCodecContext, CodecContextFree> ctx(avcodec_alloc_context3(enc));
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->gop_size = gop;
    // Without B-frames, packets leave in picture order, so packet i belongs to picture i.
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    if (codec == Codec::H264) {
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        ctx->bit_rate = 2000000;
    } else {
        // A fine quantiser, so a correct decode lies far above 40 dB from any other.
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = FF_QP2LAMBDA * 2;
    }
    if (avcodec_open2(ctx.get(), enc, nullptr) < 0) return packets;
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return packets;
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold a reference to the last picture's buffer; this gives the
        // frame a buffer of its own before it is overwritten.
        if (av_frame_make_writable(frame.get()) < 0) return {};
        const I420Picture p = MakePicture(width, height, i);
        const uint8_t* src[3] = {p.planes.data(), p.planes.data() + width * height,
                                 p.planes.data() + width * height * 5 / 4};
        const int w[3] = {width, width / 2, width / 2};
        const int h[3] = {height, height / 2, height / 2};
        for (int k = 0; k < 3; ++k) {
            for (int r = 0; r < h[k]; ++r) {
                // Copied row by row because linesize may include padding that the packed source
                // lacks.
                std::memcpy(frame->data[k] + r * frame->linesize[k], src[k] + r * w[k], w[k]);
            }
        }
        frame->pts = i;
        if (avcodec_send_frame(ctx.get(), frame.get()) < 0) return {};
        Collect(ctx.get(), pkt.get(), packets);
    }
    // A null frame starts draining, so the Collect after it gets whatever the encoder still holds.
    avcodec_send_frame(ctx.get(), nullptr);
    Collect(ctx.get(), pkt.get(), packets);
    return packets;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lv_decode_XXXXXX").string();
    // mkdtemp fills in the X's in place, so tmpl holds the real name afterwards. On failure m_path
    // stays empty and the destructor removes nothing.
    if (mkdtemp(tmpl.data()) != nullptr) m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

bool WriteFile(const std::string& path, const std::vector<std::vector<uint8_t>>& packets) {
    std::ofstream out(path, std::ios::binary);
    for (const auto& p : packets) out.write(reinterpret_cast<const char*>(p.data()), p.size());
    return static_cast<bool>(out);
}

std::string FfmpegExecutable() {
    // The path CMake found, read from the build tree's cache; else whatever PATH holds.
    if (const char* dir = std::getenv("LV_BINARY_DIR")) {
        std::ifstream cache(std::string(dir) + "/CMakeCache.txt");
        std::string line;
        const std::string key = "FFMPEG_EXECUTABLE:FILEPATH=";
        while (std::getline(cache, line)) {
            if (line.compare(0, key.size(), key) == 0) {
                const std::string path = line.substr(key.size());
                if (!path.empty() && path.find("NOTFOUND") == std::string::npos) return path;
            }
        }
    }
    int status = -1;
    // A missing program makes the child exit with 127, which gives the empty answer below.
    RunCapture({"ffmpeg", "-hide_banner", "-version"}, status);
    return status == 0 ? "ffmpeg" : "";
}

// Passthrough keeps ffmpeg from repeating or dropping pictures to suit timestamps, so the hashes
// line up one to one with the decoded pictures.
std::vector<std::string> FfmpegFrameMd5(const std::string& file, const std::string& format) {
    int status = -1;
    const std::string out =
        RunCapture({FfmpegExecutable(), "-hide_banner", "-loglevel", "error", "-f", format, "-i",
                    file, "-vsync", "passthrough", "-f", "framemd5", "-pix_fmt", "yuv420p", "-"},
                   status);
    std::vector<std::string> md5s;
    if (status != 0) return md5s;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The hash is the last comma-separated field of a framemd5 line, with blanks in front of
        // it.
        const size_t comma = line.rfind(',');
        if (comma == std::string::npos) continue;
        size_t start = line.find_first_not_of(' ', comma + 1);
        if (start == std::string::npos) continue;
        md5s.push_back(line.substr(start));
    }
    return md5s;
}

std::vector<std::vector<uint8_t>> FfmpegDecodeRaw(const std::string& file,
                                                  const std::string& format, int width,
                                                  int height) {
    int status = -1;
    const std::string out =
        RunCapture({FfmpegExecutable(), "-hide_banner", "-loglevel", "error", "-f", format, "-i",
                    file, "-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
                   status);
    std::vector<std::vector<uint8_t>> pictures;
    // The bytes of one picture: 352x288 gives 152064. A zero size is turned away below, since the
    // loop would not advance; an incomplete picture at the end is dropped.
    const size_t size = static_cast<size_t>(width) * height * 3 / 2;
    if (status != 0 || size == 0) return pictures;
    for (size_t pos = 0; pos + size <= out.size(); pos += size) {
        pictures.emplace_back(out.begin() + pos, out.begin() + pos + size);
    }
    return pictures;
}

// Lower-case hex, high digit first, as framemd5 prints it, so the two compare as plain strings:
// byte 0xAF becomes "af".
std::string Md5Hex(const uint8_t* data, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data, length, digest, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < n; ++i) {
        s += hex[digest[i] >> 4];
        s += hex[digest[i] & 15];
    }
    return s;
}

// Equal buffers, and empty ones, return early, as the formula would divide by zero. If each byte
// is off by 1, the mean square error is 1 and the result is about 48.1 dB; off by 3 gives about
// 38.6 dB.
double Psnr(const uint8_t* a, const uint8_t* b, size_t length) {
    double sum = 0;
    for (size_t i = 0; i < length; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0) return INFINITY;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(length) / sum);
}

}  // namespace decode_test
