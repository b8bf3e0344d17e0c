// lvpack IN OUT startcode|zxav: the video frames of a standard file (an H.264, H.265 or MPEG-4
// part 2 elementary stream, TS, Matroska or MP4) written in one of the devices' two formats with
// the one pair of writers the simulator uses, so lvsim --file replays a stream a real encoder
// made. From the first key frame on; sound is not carried. A corpus tool, not a product program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lvmedia/DateTime.h"
#include "lvmedia/StartCodeStreamWriter.h"
#include "lvmedia/ZxavStreamWriter.h"
#include "player/CContainerFrameSource.h"
#include "player/DecoderRegistry.h"

namespace {

// Frames into a device format. The headers' size, codec and rate come from the first key frame
// and the rate the source announced; frames before it are skipped. Clock: one second of frame
// headers per second of frames, from 2026-01-01 00:00:00.
class DeviceFormatSink : public IFrameSink {
public:
    DeviceFormatSink(bool zxav, FILE* out) : m_zxav(zxav), m_file(out) {}

    void OnRateChange(int32_t rate) override { m_rate = std::clamp<int32_t>(rate, 1, 31); }

    bool OnFrame(const RoutedVideoFrame& frame) override {
        if (!m_error.empty()) return false;
        if (!m_startCode && !m_zxavWriter) {
            if (!frame.bKeyFrame) {
                ++m_skipped;
                return true;
            }
            if (!Start(frame)) return false;
        }
        const lvmedia::DateTime when = lvmedia::AddSeconds(lvmedia::DateTime{2026, 1, 1, 0, 0, 0},
                                                           static_cast<long>(m_frames / m_rate));
        m_out.clear();
        const bool ok = m_startCode ? m_startCode->WriteVideo(frame.pData, frame.nLength,
                                                              frame.bKeyFrame, when, m_out)
                                    : m_zxavWriter->WriteVideo(frame.pData, frame.nLength,
                                                               frame.bKeyFrame, when, m_out);
        if (!ok) {
            m_error = "a frame of " + std::to_string(frame.nLength) + " bytes does not fit";
            return false;
        }
        if (std::fwrite(m_out.data(), 1, m_out.size(), m_file) != m_out.size()) {
            m_error = std::string("cannot write: ") + std::strerror(errno);
            return false;
        }
        ++m_frames;
        return true;
    }

    const std::string& Error() const { return m_error; }
    uint64_t Frames() const { return m_frames; }
    uint64_t Skipped() const { return m_skipped; }

private:
    bool Start(const RoutedVideoFrame& key) {
        const DecoderDescriptor* decoder = ChooseDecoder(key.pData, key.nLength, key.nEncodeType);
        const VideoCodec codec = decoder != nullptr ? decoder->codec : VideoCodec::Unknown;
        if (codec == VideoCodec::Unknown) {
            m_error = "the first key frame is of no codec the player knows";
            return false;
        }
        const int width = static_cast<int>(std::max<uint32_t>(8, key.nWidth));
        const int height = static_cast<int>(std::max<uint32_t>(8, key.nHeight));
        try {
            if (!m_zxav) {
                lvmedia::StartCodeStreamWriter::Settings s;
                s.width = width;
                s.height = height;
                s.fps = m_rate;
                s.codecDetail = codec == VideoCodec::H264 ? 1 : codec == VideoCodec::H265 ? 2 : 0;
                m_startCode = std::make_unique<lvmedia::StartCodeStreamWriter>(s);
            } else {
                using Encoding = lvmedia::ZxavStreamWriter::Encoding;
                lvmedia::ZxavStreamWriter::Settings s;
                s.width = width;
                s.height = height;
                s.fps = m_rate;
                s.encoding = codec == VideoCodec::H264   ? Encoding::H264
                             : codec == VideoCodec::H265 ? Encoding::H265
                                                         : Encoding::Mpeg4;
                m_zxavWriter = std::make_unique<lvmedia::ZxavStreamWriter>(s);
            }
        } catch (const std::exception& e) {
            m_error = e.what();
            return false;
        }
        return true;
    }

    const bool m_zxav;
    FILE* m_file;
    int32_t m_rate = 25;
    std::unique_ptr<lvmedia::StartCodeStreamWriter> m_startCode;
    std::unique_ptr<lvmedia::ZxavStreamWriter> m_zxavWriter;
    std::vector<uint8_t> m_out;
    std::string m_error;
    uint64_t m_frames = 0;
    uint64_t m_skipped = 0;
};

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 ||
        (std::strcmp(argv[3], "startcode") != 0 && std::strcmp(argv[3], "zxav") != 0)) {
        std::fprintf(stderr, "usage: lvpack IN OUT startcode|zxav\n");
        return 64;
    }
    // A regular file only: the corpus is made of files, and MP4 needs seeking.
    struct stat st {};
    if (::stat(argv[1], &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "lvpack: %s is no regular file\n", argv[1]);
        return 1;
    }
    std::unique_ptr<FILE, FileCloser> in(std::fopen(argv[1], "rb"));
    std::unique_ptr<FILE, FileCloser> out(std::fopen(argv[2], "wb"));
    if (!in || !out) {
        std::fprintf(stderr, "lvpack: cannot open %s\n", !in ? argv[1] : argv[2]);
        return 1;
    }
    FILE* file = in.get();
    CContainerFrameSource source;
    std::string error;
    const bool opened = source.Open(
        [file](uint8_t* data, int size) -> int {
            const size_t n = std::fread(data, 1, static_cast<size_t>(size), file);
            return std::ferror(file) ? -1 : static_cast<int>(n);
        },
        [file, &st](int64_t offset, int whence) -> int64_t {
            if (whence == CContainerFrameSource::kSizeQuery) return st.st_size;
            if (::fseeko(file, static_cast<off_t>(offset), whence) != 0) return -1;
            return ::ftello(file);
        },
        error);
    DeviceFormatSink sink(std::strcmp(argv[3], "zxav") == 0, out.get());
    if (!opened || !source.Run(sink, error) || !sink.Error().empty()) {
        std::fprintf(stderr, "lvpack: %s: %s\n", argv[1],
                     !sink.Error().empty() ? sink.Error().c_str() : error.c_str());
        return 1;
    }
    if (std::fflush(out.get()) != 0 || sink.Frames() == 0) {
        std::fprintf(stderr, "lvpack: %s: nothing written\n", argv[2]);
        return 1;
    }
    std::fprintf(stderr, "wrote %s: %llu video frames (%llu before the first key frame skipped)\n",
                 argv[3], static_cast<unsigned long long>(sink.Frames()),
                 static_cast<unsigned long long>(sink.Skipped()));
    return 0;
}
