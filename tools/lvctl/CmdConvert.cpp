// lvctl convert IN OUT [--format F]: a recorded private-format stream file rewritten as a
// standard file through the frame parsers and the muxer, as lvctl live writes it, with the
// timestamps from the frames' rate alone (a file has no arrival clock).

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "InputFile.h"
#include "LvctlCommands.h"
#include "OutputFile.h"
#include "StreamFile.h"
#include "player/CFrameSource.h"
#include "player/StreamMuxer.h"

namespace lvctl {

namespace {

void PrintConvertHelp(FILE* out) {
    std::fprintf(
        out,
        "usage: lvctl convert IN OUT [--format private|es|ts|mkv|mp4]\n"
        "\n"
        "Rewrites the stream file IN (\"-\": stdin) as OUT (\"-\": stdout), as lvctl live writes\n"
        "it: es the video elementary stream, ts MPEG-TS, mkv Matroska, mp4 fragmented MP4\n"
        "(ts, mkv and mp4 with the G.711 or PCM audio), private the bytes unchanged.\n"
        "Default: by OUT's extension (.264 .265 .m4v .es, .ts, .mkv, .mp4, .bin); stdout ts.\n"
        "Timestamps follow the frames' rate. A stream that changes codec (for mkv and mp4\n"
        "also picture size) ends OUT before the key frame of the change, finished and\n"
        "playable, with status 1.\n");
}

}  // namespace

// Arguments are checked in full, then the format chosen, then IN opened, then OUT, so a usage
// error or an unreadable IN ends the command before OUT is touched. The loop starts at index 0, so
// argv holds only what follows the command's name.
int CmdConvert(int argc, char** argv) {
    std::string in, out, formatName;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            PrintConvertHelp(stdout);
            return kExitOk;
        }
        // A --format in last place has no value, fails this test and is reported by the next
        // branch as incomplete. A lone "-" passes that branch, since its second character is the
        // terminator, and is taken as stdin or stdout by position.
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
    // OUT is filled only once IN is non-empty, so this one test covers both missing names.
    if (out.empty()) {
        PrintConvertHelp(stderr);
        return kExitUsage;
    }
    MuxFormat format = MuxFormat::Ts;
    if (!ChooseOutputFormat("convert", formatName, out, MuxFormat::Ts, format)) return kExitUsage;

    const InputHandle file = OpenInput("convert", in, false);
    if (!file) return kExitFailure;
    const int fd = OpenOutput("convert", out);
    if (fd < 0) return kExitFailure;

    CFrameSource source;
    CStreamMuxer muxer;
    // Private output bypasses parser and muxer, so the muxer is opened only for the other formats;
    // the Close below has the same condition.
    bool ok = format == MuxFormat::Private || muxer.Open(format, fd);
    // Holds the first error met. The flag ok only ends the loop, while a non-empty text here
    // decides the exit status.
    std::string failure = ok ? "" : muxer.Error();
    std::vector<uint8_t> buffer(64 * 1024);
    uint64_t total = 0;
    while (ok) {
        // An endless input of no stream (a pipe of zeros) ends here, not at the disk's end.
        if (format != MuxFormat::Private && total >= kMaxBytesBeforeSignature &&
            muxer.VideoFrames() == 0) {
            // The test comes before each read, so up to one buffer (65536 bytes) past the limit
            // may have been read by the time it ends the loop.
            failure = "no video frame in the first " + std::to_string(kMaxBytesBeforeSignature) +
                      " bytes of " + in;
            ok = false;
            break;
        }
        // fread fills the buffer unless the input ends or fails, so a short count marks the last
        // round. A file of 131072 bytes takes three reads: 65536, 65536 and 0.
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        total += n;
        if (n > 0) {
            if (format == MuxFormat::Private) {
                if (!WriteFully(fd, buffer.data(), n)) {
                    failure = std::string("cannot write: ") + std::strerror(errno);
                    ok = false;
                }
            } else {
                // Parsed frames go straight from the source into the muxer, so write errors and
                // stream changes show up in the muxer's state and are asked for after each Feed.
                source.Feed(buffer.data(), n, false, muxer);
                if (muxer.Failed()) {
                    failure = muxer.Error();
                    ok = false;
                }
                // A change leaves ok true and the failure text empty: the output is still closed
                // normally, and the change is reported after the summary.
                if (muxer.Changed()) break;
            }
        }
        // Checked after the bytes were handled, so what was read before an error still reaches
        // OUT.
        if (n < buffer.size()) {
            if (std::ferror(file.get())) {
                failure = "cannot read " + in;
                ok = false;
            }
            break;
        }
    }
    // Close stands before the test of the failure text, so it also runs after a read error and
    // finishes what was written, while the earlier message is kept.
    if (format != MuxFormat::Private && !muxer.Close() && failure.empty()) failure = muxer.Error();
    // stdout is not closed here. For a file, close can still report a write error, which counts
    // only if nothing failed earlier.
    if (out != "-" && ::close(fd) != 0 && failure.empty()) {
        failure = std::string("cannot write: ") + std::strerror(errno);
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "lvctl convert: %s: %s\n", out.c_str(), failure.c_str());
        return kExitFailure;
    }
    if (format != MuxFormat::Private) {
        // Reached by an input that ended below the byte limit without a video frame; the failure
        // status keeps it from passing for a converted file.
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
