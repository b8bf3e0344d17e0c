// lvctl convert IN OUT [--format F]: a recorded private-format stream file, or a standard one
// (ES, TS, Matroska, MP4), rewritten through the frame parsers (libavformat's demuxers for
// standard files) and the muxer, as lvctl live writes it, with the timestamps from the frames'
// rate alone (a file has no arrival clock).

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LvctlCommands.h"
#include "OutputFile.h"
#include "player/CFrameSource.h"
#include "player/StreamMuxer.h"
#include "tools/lvctl/StreamFile.h"

namespace lvctl {

namespace {

void PrintConvertHelp(FILE* out) {
    std::fprintf(
        out,
        "usage: lvctl convert IN OUT [--format private|es|ts|mkv|mp4]\n"
        "\n"
        "Rewrites the stream file IN (\"-\": stdin; a private format, or an H.264, H.265 or\n"
        "MPEG-4 elementary stream, TS, Matroska or MP4, told by its content) as OUT (\"-\":\n"
        "stdout), as lvctl live writes\n"
        "it: es the video elementary stream, ts MPEG-TS, mkv Matroska, mp4 fragmented MP4\n"
        "(ts, mkv and mp4 with the G.711 or PCM audio), private the bytes unchanged.\n"
        "Default: by OUT's extension (.264 .265 .m4v .es, .ts, .mkv, .mp4, .bin); stdout ts.\n"
        "Timestamps follow the frames' rate. A stream that changes codec (for mkv and mp4\n"
        "also picture size) ends OUT before the key frame of the change, finished and\n"
        "playable, with status 1.\n");
}

// Private bytes through the parsers into the muxer (or unchanged for private output), a
// standard file's frames into the muxer.
class ConvertInput : public IStreamFileInput {
public:
    ConvertInput(MuxFormat format, int fd, CStreamMuxer& muxer)
        : m_format(format), m_fd(fd), m_muxer(muxer) {}

    void Bytes(const uint8_t* data, size_t length) override {
        if (Stopped()) return;
        if (m_format == MuxFormat::Private) {
            if (!WriteFully(m_fd, data, length)) {
                m_failure = std::string("cannot write: ") + std::strerror(errno);
            }
            return;
        }
        m_source.Feed(data, length, false, Frames());
    }
    IFrameSink& Frames() override {
        if (m_format != MuxFormat::Private) return m_muxer;
        m_failure = "a standard file has no private form (the private output is the input's bytes)";
        return m_refuse;
    }
    bool Stopped() const override { return !Failure().empty() || m_muxer.Changed(); }
    // A private output of the bytes takes any bytes; the others need video frames: an endless
    // input of no stream (a pipe of zeros) ends after kMaxBytesBeforeSignature without one.
    int StreamKind() const override {
        if (m_format == MuxFormat::Private) return kStreamKindNone + 1;
        return m_muxer.VideoFrames() > 0 ? m_source.StreamKind() : kStreamKindNone;
    }
    std::string NothingFound(const char* path) const override {
        return "no video frame in the first " + std::to_string(kMaxBytesBeforeSignature) +
               " bytes of " + path;
    }
    const std::string& Failure() const {
        if (m_failure.empty() && m_muxer.Failed()) m_failure = m_muxer.Error();
        return m_failure;
    }

private:
    const MuxFormat m_format;
    const int m_fd;
    CStreamMuxer& m_muxer;
    CFrameSource m_source;
    mutable std::string m_failure;
    struct Refuse : IFrameSink {
        bool OnFrame(const RoutedVideoFrame&) override { return false; }
    } m_refuse;
};

}  // namespace

int CmdConvert(int argc, char** argv) {
    std::string in, out, formatName;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            PrintConvertHelp(stdout);
            return kExitOk;
        }
        if (std::strcmp(arg, "--format") == 0 && i + 1 < argc) {
            formatName = argv[++i];
        } else if (arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr,
                         "lvctl convert: unknown or incomplete option '%s' (see lvctl convert "
                         "--help)\n",
                         arg);
            return kExitUsage;
        } else if (in.empty()) {
            in = arg;
        } else if (out.empty()) {
            out = arg;
        } else {
            std::fprintf(stderr, "lvctl convert: unexpected argument '%s'\n", arg);
            return kExitUsage;
        }
    }
    if (out.empty()) {
        PrintConvertHelp(stderr);
        return kExitUsage;
    }
    MuxFormat format = MuxFormat::Ts;
    if (!ChooseOutputFormat("convert", formatName, out, MuxFormat::Ts, format)) return kExitUsage;

    const int fd = OpenOutput("convert", out);
    if (fd < 0) return kExitFailure;

    CStreamMuxer muxer;
    bool ok = format == MuxFormat::Private || muxer.Open(format, fd);
    std::string failure = ok ? "" : muxer.Error();
    if (ok) {
        ConvertInput input(format, fd, muxer);
        ok = ReadStreamFile(in.c_str(), input, "convert", nullptr, false);
        if (failure.empty()) failure = input.Failure();
        if (!ok && failure.empty()) failure = "cannot read " + in;
    }
    if (format != MuxFormat::Private && !muxer.Close() && failure.empty()) failure = muxer.Error();
    if (out != "-" && ::close(fd) != 0 && failure.empty()) {
        failure = std::string("cannot write: ") + std::strerror(errno);
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "lvctl convert: %s: %s\n", out.c_str(), failure.c_str());
        return kExitFailure;
    }
    if (format != MuxFormat::Private) {
        if (muxer.VideoFrames() == 0) {
            std::fprintf(stderr, "lvctl convert: %s holds no video frame the player can use\n",
                         in.c_str());
            return kExitFailure;
        }
        std::fprintf(stderr, "wrote %s: %llu video and %llu audio frames (%llu skipped)\n",
                     MuxFormatName(format), static_cast<unsigned long long>(muxer.VideoFrames()),
                     static_cast<unsigned long long>(muxer.AudioFrames()),
                     static_cast<unsigned long long>(muxer.SkippedFrames()));
        if (muxer.Changed()) {
            std::fprintf(stderr, "lvctl convert: the stream changed %s; %s ends before it\n",
                         muxer.Change().c_str(), out.c_str());
            return kExitFailure;
        }
    }
    return kExitOk;
}

}  // namespace lvctl
