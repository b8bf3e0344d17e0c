#include "tools/lvctl/StreamFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "player/CContainerFrameSource.h"
#include "tools/lvctl/InputFile.h"

namespace lvctl {
namespace {

// Enough of a file to tell its kind: the private parsers' signatures and libavformat's probes
// both decide within it.
constexpr size_t kHeadBytes = 256 * 1024;

// Takes the private parsers' frames and drops them: whether they find a signature is all.
class Discard : public IFrameSink {
public:
    bool OnFrame(const RoutedVideoFrame&) override { return true; }
};

// Reads the file, counting, with the device file's limit.
class LimitedReader {
public:
    LimitedReader(FILE* file, bool device, const char* path, const char* command)
        : m_file(file), m_device(device), m_path(path), m_command(command) {}

    // 0 at the end, -1 after a message.
    long Read(uint8_t* data, size_t size) {
        if (m_device && m_total >= kMaxDeviceFileBytes) {
            std::fprintf(stderr, "lvctl %s: %s is a device: stopped after %llu bytes\n", m_command,
                         m_path, static_cast<unsigned long long>(kMaxDeviceFileBytes));
            return -1;
        }
        const size_t n = std::fread(data, 1, size, m_file);
        m_total += n;
        if (n < size && std::ferror(m_file)) {
            std::fprintf(stderr, "lvctl %s: cannot read %s\n", m_command, m_path);
            return -1;
        }
        return static_cast<long>(n);
    }
    uint64_t Total() const { return m_total; }

private:
    FILE* m_file;
    const bool m_device;
    const char* m_path;
    const char* m_command;
    uint64_t m_total = 0;
};

// A regular file is read from its start again, with seeking (MP4 keeps its index at the end);
// anything else is read on after the head, which is served first.
bool ReadStandard(std::vector<uint8_t> head, FILE* file, bool regular, LimitedReader& reader,
                  IStreamFileInput& input, const char* path, const char* command,
                  StreamFileInfo* info) {
    size_t served = 0;
    bool failed = false;
    CContainerFrameSource source;
    CContainerFrameSource::SeekFunction seek;
    if (regular && ::fseeko(file, 0, SEEK_SET) == 0) {
        head.clear();
        seek = [file](int64_t offset, int whence) -> int64_t {
            if (whence == CContainerFrameSource::kSizeQuery) {
                struct stat st {};
                return ::fstat(::fileno(file), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
            }
            if (::fseeko(file, static_cast<off_t>(offset), whence) != 0) return -1;
            return static_cast<int64_t>(::ftello(file));
        };
    }
    auto read = [&](uint8_t* data, int size) -> int {
        if (served < head.size()) {
            const size_t n = std::min(head.size() - served, static_cast<size_t>(size));
            std::memcpy(data, head.data() + served, n);
            served += n;
            return static_cast<int>(n);
        }
        const long n = reader.Read(data, static_cast<size_t>(size));
        if (n < 0) failed = true;
        return static_cast<int>(n);
    };
    std::string error;
    bool ok = source.Open(read, seek, error);
    if (ok) {
        if (info != nullptr) {
            info->standard = true;
            info->format = source.FormatName();
            info->codec = source.Codec();
            info->width = source.Width();
            info->height = source.Height();
            info->rate = source.Rate();
        }
        ok = source.Run(input.Frames(), error, [&input] { return input.Stopped(); });
        if (info != nullptr) info->frames = source.FramesIn();
    }
    if (failed) return false;  // the reader said why
    if (!ok) std::fprintf(stderr, "lvctl %s: %s: %s\n", command, path, error.c_str());
    return ok;
}

}  // namespace

bool ParseCount(const char* text, long& value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 1 || v > kMaxCount) return false;
    value = v;
    return true;
}

bool ReadStreamFile(const char* path, IStreamFileInput& input, const char* command,
                    StreamFileInfo* info, bool devicesAllowed) {
    const InputHandle file = OpenInput(command, path, devicesAllowed);
    if (!file) return false;
    struct stat st {};
    if (::fstat(::fileno(file.get()), &st) != 0) {
        std::fprintf(stderr, "lvctl %s: cannot read %s: %s\n", command, path, std::strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "lvctl %s: cannot read %s: it is a directory\n", command, path);
        return false;
    }
    LimitedReader reader(file.get(), S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode), path, command);

    // The head decides: a private signature in it, else a standard file libavformat knows.
    std::vector<uint8_t> head(kHeadBytes);
    size_t have = 0;
    while (have < head.size()) {
        const long n = reader.Read(head.data() + have, head.size() - have);
        if (n < 0) return false;
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    head.resize(have);
    // Containers (TS, Matroska, MP4) go to libavformat whatever else their bytes hold; an
    // elementary stream unless a device format's own signature (start codes, ZXAV) is in it:
    // libavformat's probe may take those for a plain elementary stream.
    const char* standard = CContainerFrameSource::Recognise(head.data(), head.size());
    bool privateFirst = false;
    if (standard != nullptr && CContainerFrameSource::IsElementaryStream(standard)) {
        CFrameSource privateProbe;
        Discard discard;
        privateProbe.Feed(head.data(), head.size(), false, discard);
        const int kind = privateProbe.StreamKind();
        privateFirst = kind != kStreamKindNone && kind != kStreamKindMpeg4;
    }
    if (standard != nullptr && !privateFirst) {
        return ReadStandard(std::move(head), file.get(), S_ISREG(st.st_mode), reader, input, path,
                            command, info);
    }

    if (!head.empty()) input.Bytes(head.data(), head.size());
    std::vector<uint8_t> buffer(64 * 1024);
    while (!input.Stopped()) {
        if (input.StreamKind() == kStreamKindNone && reader.Total() >= kMaxBytesBeforeSignature) {
            std::fprintf(stderr, "lvctl %s: %s\n", command, input.NothingFound(path).c_str());
            return false;
        }
        const long n = reader.Read(buffer.data(), buffer.size());
        if (n < 0) return false;
        if (n == 0) break;
        input.Bytes(buffer.data(), static_cast<size_t>(n));
    }
    return true;
}

namespace {

// Private bytes into the pipeline's parsers, standard frames to its back half.
class PipelineInput : public IStreamFileInput, private IFrameSink {
public:
    explicit PipelineInput(CFramePipeline& pipeline) : m_pipeline(pipeline) {}
    void Bytes(const uint8_t* data, size_t length) override { m_pipeline.Input(data, length); }
    IFrameSink& Frames() override { return *this; }
    bool Stopped() const override { return m_pipeline.Stopped(); }
    int StreamKind() const override { return m_pipeline.StreamKind(); }

private:
    bool OnFrame(const RoutedVideoFrame& frame) override {
        m_pipeline.InputFrame(frame);
        return true;
    }
    CFramePipeline& m_pipeline;
};

}  // namespace

bool FeedStreamFile(const char* path, CFramePipeline& pipeline, const char* command,
                    StreamFileInfo* info) {
    PipelineInput input(pipeline);
    if (!ReadStreamFile(path, input, command, info, true)) return false;
    pipeline.Finish();
    return true;
}

}  // namespace lvctl
