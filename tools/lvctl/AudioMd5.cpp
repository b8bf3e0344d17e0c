/*
 * Prints the MD5 of a recording's decoded sound. PrintAudioMd5 reads the file in blocks and feeds
 * them to a CFrameSource, which hands the records it finds to AudioDigestSink; the sink decodes
 * the audio ones and adds their samples to the digest. The digest context belongs to PrintAudioMd5
 * and has to outlive the sink. The result goes to stdout, the counts and errors to stderr.
 */
#include "tools/lvctl/AudioMd5.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "InputFile.h"
#include "player/AudioDecoder.h"
#include "player/CFrameSource.h"
#include "tools/lvctl/LvctlCommands.h"

namespace lvctl {
namespace {

struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Takes the audio records; the video frames are let go.
class AudioDigestSink : public IFrameSink {
public:
    explicit AudioDigestSink(EVP_MD_CTX* ctx) : m_ctx(ctx) {}

    void OnRecord(const FRAME_INFO& record) override {
        if (record.nType != kFrameTypeAudio) return;
        const int16_t* samples = nullptr;
        size_t count = 0;
        // A record the decoder refuses adds nothing to the digest and does not stop the run; it
        // shows up in the refused count.
        if (!m_decoder.Decode(record, samples, count)) {
            ++m_refused;
            return;
        }
        m_bytes.resize(count * 2);
        for (size_t i = 0; i < count; ++i) {
            // Low byte first whatever the host's byte order, so the digest is the same on every
            // machine. The sample -2 is 0xFFFE and goes in as FE FF; the unsigned cast keeps the
            // sign out of the shift.
            const auto v = static_cast<uint16_t>(samples[i]);
            m_bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
            m_bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        // A failure is remembered and not reset by later records; PrintAudioMd5 asks for it once,
        // after the last block.
        if (EVP_DigestUpdate(m_ctx, m_bytes.data(), m_bytes.size()) != 1) m_ok = false;
        m_samples += count;
        ++m_records;
    }
    bool OnFrame(const RoutedVideoFrame&) override { return true; }

    bool Ok() const { return m_ok; }
    uint64_t Records() const { return m_records; }
    uint64_t Refused() const { return m_refused; }
    uint64_t Samples() const { return m_samples; }
    const CAudioDecoder& Decoder() const { return m_decoder; }

private:
    // Borrowed, not freed here.
    EVP_MD_CTX* m_ctx;
    CAudioDecoder m_decoder;
    std::vector<uint8_t> m_bytes;
    bool m_ok = true;
    uint64_t m_records = 0;
    uint64_t m_refused = 0;
    uint64_t m_samples = 0;
};

}  // namespace

int PrintAudioMd5(const char* path) {
    const InputHandle file = OpenInput("decode", path, false);
    if (!file) return kExitFailure;
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        std::fprintf(stderr, "lvctl decode: MD5 is not available\n");
        return kExitFailure;
    }
    AudioDigestSink sink(ctx.get());
    CFrameSource source;
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (n > 0) source.Feed(buffer.data(), n, false, sink);
        // A short read means the end of the file or an error, and ferror tells which. A file of
        // exactly 128 KiB takes a third read, which returns 0 and feeds nothing.
        if (n < buffer.size()) {
            if (std::ferror(file.get())) {
                std::fprintf(stderr, "lvctl decode: cannot read %s\n", path);
                return kExitFailure;
            }
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Finishing the digest closes the context for further data, so it waits until the whole file
    // has been fed.
    if (!sink.Ok() || EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) {
        std::fprintf(stderr, "lvctl decode: MD5 failed\n");
        return kExitFailure;
    }
    // MD5 of no data is a well-formed digest too, so a file without decodable sound is reported as
    // a failure instead of printing one.
    if (sink.Records() == 0) {
        std::fprintf(stderr, "lvctl decode: %s holds no audio the player decodes (%llu refused)\n",
                     path, static_cast<unsigned long long>(sink.Refused()));
        return kExitFailure;
    }
    // The digest stands alone on stdout, so a script can compare it without the counts below.
    std::printf("MD5=");
    for (unsigned int i = 0; i < size; ++i) std::printf("%02x", digest[i]);
    std::printf("\n");
    std::fprintf(stderr,
                 "lvctl decode: %llu audio records, %llu samples of s16le, %u Hz, %u channel(s)"
                 " (%llu refused)\n",
                 static_cast<unsigned long long>(sink.Records()),
                 static_cast<unsigned long long>(sink.Samples()), sink.Decoder().SampleRate(),
                 sink.Decoder().Channels(), static_cast<unsigned long long>(sink.Refused()));
    return kExitOk;
}

}  // namespace lvctl
