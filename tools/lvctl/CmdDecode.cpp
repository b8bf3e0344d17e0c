// lvctl decode FILE [--md5] [--frames N] [--stats]: every video frame of a stream file routed
// and decoded as the player does, without pacing; one line per picture.
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "player/CFramePipeline.h"
#include "tools/lvctl/AudioMd5.h"
#include "tools/lvctl/LvctlCommands.h"
#include "tools/lvctl/StreamFile.h"

namespace lvctl {
namespace {

constexpr const char* kUsage =
    "usage: lvctl decode FILE [--md5] [--frames N] [--stats] [--audio-md5]\n"
    "  --md5       the MD5 of each picture's Y, U and V planes (as ffmpeg's framemd5)\n"
    "  --audio-md5 instead of the pictures: \"MD5=\" of all audio decoded (G.711 A-law, mu-law,\n"
    "              16-bit PCM) as s16le at the stream's rate, as ffmpeg -f md5 prints it\n"
    "  --frames N  stop after N pictures\n"
    "  --stats     the pipeline's counters on stderr at the end\n"
    "Reading stops with an error after 16 MiB without a stream signature, and after 1 GiB\n"
    "of a device file (such as /dev/zero).\n"
    "settings: LIVEVIEW_MAX_PICTURE=WxH (largest picture decoded, default 4096x2304),\n"
    "          LIVEVIEW_DECODE_THREADS=N (frame threads from 1280x720 on; 0: automatic, 1: none)\n";

struct DigestContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Prints "index<TAB>width<TAB>height[<TAB>md5]" per picture; the MD5 covers the Y, U and V planes
// row by row without the stride's padding, as ffmpeg's framemd5 of yuv420p does.
class PrintingSink : public IPictureSink {
public:
    // A limit of 0 means no limit.
    PrintingSink(bool md5, uint64_t limit) : m_md5(md5), m_limit(limit) {}

    // The pipeline's constructor needs the sink, so the way back can only be set afterwards.
    // Without it the sink still prints and counts but cannot stop the pipeline.
    void Attach(CFramePipeline* pipeline) { m_pipeline = pipeline; }
    bool Ok() const { return m_ok; }
    uint64_t Pictures() const { return m_count; }

    void OnPicture(const DecodedPicture& picture) override {
        // Pictures that still come after Stop() are dropped here, so --frames 3 prints the indexes
        // 0, 1 and 2 and nothing more.
        if (m_limit != 0 && m_count >= m_limit) return;
        if (m_md5) {
            char hex[2 * EVP_MAX_MD_SIZE + 1];
            // A picture that cannot be hashed gets no line and no count; CmdDecode sees the
            // failure through Ok().
            if (!Digest(picture, hex)) {
                m_ok = false;
                if (m_pipeline) m_pipeline->Stop();
                return;
            }
            std::printf("%llu\t%d\t%d\t%s\n", static_cast<unsigned long long>(m_count),
                        picture.nWidth, picture.nHeight, hex);
        } else {
            std::printf("%llu\t%d\t%d\n", static_cast<unsigned long long>(m_count), picture.nWidth,
                        picture.nHeight);
        }
        ++m_count;
        // Checked after the count goes up, so the pipeline is stopped by the last wanted picture
        // and not by the one after it.
        if (m_limit != 0 && m_count >= m_limit && m_pipeline) m_pipeline->Stop();
    }

private:
    // hex: room for 2 * EVP_MAX_MD_SIZE digits and the terminating NUL.
    bool Digest(const DecodedPicture& p, char* hex) {
        if (p.pY == nullptr || p.pU == nullptr || p.pV == nullptr || p.nWidth <= 0 ||
            p.nHeight <= 0) {
            return false;
        }
        // One context serves all pictures: it is made on first use, and EVP_DigestInit_ex starts
        // it afresh each time, so no digest depends on the picture before.
        if (!m_ctx) m_ctx.reset(EVP_MD_CTX_new());
        // The chroma size is rounded up, so an odd last column or row keeps its samples: a 5x3
        // picture has U and V planes of 3x2, and 15 + 6 + 6 = 27 bytes are hashed.
        const int32_t cw = (p.nWidth + 1) / 2;
        const int32_t ch = (p.nHeight + 1) / 2;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        // The chain runs from left to right and ends at the first failure. The order Y, U, V is
        // part of the result: swapping two planes gives another MD5.
        if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), EVP_md5(), nullptr) != 1 ||
            !Rows(p.pY, p.StrideY(), p.nWidth, p.nHeight) || !Rows(p.pU, p.StrideUV(), cw, ch) ||
            !Rows(p.pV, p.StrideUV(), cw, ch) || EVP_DigestFinal_ex(m_ctx.get(), digest, &n) != 1) {
            std::fprintf(stderr, "lvctl decode: MD5 failed\n");
            return false;
        }
        static const char kHex[] = "0123456789abcdef";
        for (unsigned int i = 0; i < n; ++i) {
            // High half first: the byte 0xA7 becomes "a7".
            hex[2 * i] = kHex[digest[i] >> 4];
            hex[2 * i + 1] = kHex[digest[i] & 15];
        }
        hex[2 * n] = '\0';
        return true;
    }

    bool Rows(const uint8_t* plane, int32_t stride, int32_t w, int32_t h) {
        for (int32_t row = 0; row < h; ++row) {
            // Only w bytes of each row are hashed, while the step to the next row is the full
            // stride. The cast comes before the product, so a large plane's offset is worked out
            // in pointer width rather than in 32 bits.
            if (EVP_DigestUpdate(m_ctx.get(), plane + static_cast<ptrdiff_t>(row) * stride,
                                 static_cast<size_t>(w)) != 1) {
                return false;
            }
        }
        return true;
    }

    const bool m_md5;
    const uint64_t m_limit;
    CFramePipeline* m_pipeline = nullptr;
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> m_ctx;
    uint64_t m_count = 0;
    bool m_ok = true;
};

}  // namespace

// Runs in two modes: --audio-md5 hands the file to PrintAudioMd5, otherwise the file goes through
// the pipeline into a PrintingSink. Failure is answered when the file cannot be fed, when a digest
// fails and when no picture comes out.
int CmdDecode(int argc, char** argv) {
    const char* file = nullptr;
    bool md5 = false;
    bool stats = false;
    bool audioMd5 = false;
    uint64_t limit = 0;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--md5") == 0) {
            md5 = true;
        } else if (std::strcmp(a, "--stats") == 0) {
            stats = true;
        } else if (std::strcmp(a, "--audio-md5") == 0) {
            audioMd5 = true;
        } else if (std::strcmp(a, "--frames") == 0) {
            long n = 0;
            // The value is read at i + 1 and the index moves only once it has parsed. Without the
            // option the limit stays 0, which the sink takes as no limit.
            if (i + 1 >= argc || !ParseCount(argv[i + 1], n)) {
                std::fprintf(stderr, "lvctl decode: --frames needs a number from 1 to %ld\n",
                             kMaxCount);
                return kExitUsage;
            }
            limit = static_cast<uint64_t>(n);
            ++i;
        } else if (IsHelpOption(a)) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "lvctl decode: unknown option '%s'\n%s", a, kUsage);
            return kExitUsage;
        } else if (file == nullptr) {
            file = a;
        } else {
            std::fprintf(stderr, "lvctl decode: one file only\n%s", kUsage);
            return kExitUsage;
        }
    }
    if (file == nullptr) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }

    // The picture options --md5, --frames and --stats are accepted together with --audio-md5 but
    // have no effect on it.
    if (audioMd5) return PrintAudioMd5(file);

    // The sink is declared before the pipeline that refers to it, so it is destroyed after it.
    PrintingSink sink(md5, limit);
    CFramePipeline pipeline(sink);
    sink.Attach(&pipeline);
    // Only a warning: the stream may not need the decoder that is missing, and a run without any
    // picture still fails at the end.
    if (pipeline.Prepare() != 0) {
        std::fprintf(stderr, "lvctl decode: not every decoder could be made\n");
    }
    if (!FeedStreamFile(file, pipeline, "decode")) return kExitFailure;
    // Picture lines may still be buffered when stdout is a file or a pipe; flushing puts them out
    // before the summary on stderr.
    std::fflush(stdout);
    if (!sink.Ok()) return kExitFailure;
    const PlayerStats counts = pipeline.Stats();
    std::fprintf(stderr, "lvctl decode: %llu pictures from %llu video frames\n",
                 static_cast<unsigned long long>(sink.Pictures()),
                 static_cast<unsigned long long>(counts.nFramesIn));
    if (stats) {
        std::fprintf(stderr, "frames_in\t%llu\nframes_dropped\t%llu\npictures_decoded\t%llu\n",
                     static_cast<unsigned long long>(counts.nFramesIn),
                     static_cast<unsigned long long>(counts.nFramesDropped),
                     static_cast<unsigned long long>(counts.nPicturesDecoded));
    }
    // Tested last, so the summary and the --stats counters are printed for a file without pictures
    // too.
    if (sink.Pictures() == 0) return kExitFailure;
    return kExitOk;
}

}  // namespace lvctl
