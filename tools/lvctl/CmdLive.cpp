// lvctl live HOST: start a live view and write its stream to a file or stdout until the time is
// up or a signal comes; then stop, log out, summarise. The private format is every live-data
// body, in order and unchanged; the standard ones go through the frame parsers and the muxer.
// Each body is written as it comes, so a pipe's reader sees the first frame at once.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "LoginOptions.h"
#include "LvctlCommands.h"
#include "OutputFile.h"
#include "devclient/DevClient.h"
#include "player/CFrameSource.h"
#include "player/StreamMuxer.h"

namespace lvctl {

namespace {

volatile sig_atomic_t g_stopRequested = 0;

void OnStopSignal(int) { g_stopRequested = 1; }

struct LiveOptions {
    LoginOptions login;
    int32_t channel = 1;
    int32_t streamType = 0;
    double seconds = 0;  // 0: until interrupted
    std::string output = "-";
    std::string format;  // empty: by the output's extension (stdout: ts)
    bool reconnect = false;
};

// Shared between the library's polling thread (the data callback) and the main thread.
struct LiveSink {
    int fd = -1;
    MuxFormat format = MuxFormat::Private;
    CFrameSource source;  // standard formats: parse the bodies into frames for the muxer
    CStreamMuxer muxer;
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> packets{0};
    std::atomic<bool> writeFailed{false};
    std::atomic<bool> changed{false};  // the stream's codec or size changed: the output ended
    std::atomic<int> writeErrno{0};
    std::atomic<DevClientHandle> login{0};
    std::atomic<bool> lost{false};
};

int OnLiveData(DevClientHandle, int32_t, const uint8_t* data, int32_t length, void* user) {
    auto* sink = static_cast<LiveSink*>(user);
    if (length <= 0 || sink->writeFailed.load() || sink->changed.load()) return 0;
    if (sink->format == MuxFormat::Private) {
        if (!WriteFully(sink->fd, data, static_cast<size_t>(length))) {
            sink->writeErrno.store(errno);
            sink->writeFailed.store(true);
            return 0;
        }
    } else {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        sink->muxer.SetArrival(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
        sink->source.Feed(data, static_cast<size_t>(length), false, sink->muxer);
        if (sink->muxer.Failed()) {
            sink->writeErrno.store(sink->muxer.WriteErrno());
            sink->writeFailed.store(true);
            return 0;
        }
        if (sink->muxer.Changed()) sink->changed.store(true);
    }
    sink->bytes.fetch_add(static_cast<uint64_t>(length));
    sink->packets.fetch_add(1);
    return 0;
}

void OnDisconnect(DevClientHandle login, char*, int32_t, void* user) {
    auto* sink = static_cast<LiveSink*>(user);
    if (sink != nullptr && login == sink->login.load()) sink->lost.store(true);
}

void PrintLiveHelp(FILE* out) {
    std::fprintf(
        out,
        "usage: lvctl live HOST[:PORT] [--port N] [--user U] [--password-file FILE]\n"
        "                  [--channel V] [--stream main|extra1] [--seconds S] [--output FILE|-]\n"
        "                  [--format private|es|ts|mkv|mp4] [--reconnect]\n"
        "\n"
        "Starts the live view of channel value V (default 1; 17-25 are the device's layouts)\n"
        "and writes its stream to FILE (default: stdout), each piece as it comes.\n"
        "  --format    private: every live-data body, in order and unchanged; es: the video\n"
        "              elementary stream (H.264/H.265 Annex B or MPEG-4 part 2); ts: MPEG-TS;\n"
        "              mkv: Matroska; mp4: fragmented MP4 (ts, mkv and mp4 carry G.711 or PCM\n"
        "              audio too). Default: by FILE's extension (.bin private, .264 .265 .m4v "
        ".es,\n"
        "              .ts, .mkv, .mp4; any other private); for stdout ts\n"
        "  --reconnect a lost device is logged in again (after 0.5 s, doubling up to 8 s) and\n"
        "              the output goes on, its timestamps across the gap\n"
        "A stream that changes codec (for mkv and mp4 also picture size) ends the output\n"
        "before the key frame of the change, finished and playable, with status 1.\n"
        "Stops and logs out after S seconds (default: until SIGINT or SIGTERM); a view\n"
        "that got no live data in those S seconds ends with status 69.\n"
        "The password comes from --password-file, LIVEVIEW_PASSWORD, a prompt when stdin\n"
        "is a terminal, or LIVEVIEW_DEFAULT_PASSWORD (default setting).\n");
    PrintExitStatuses(out);
}

// 1 parsed, 0 --help shown, -1 usage error.
int ParseLiveOptions(int argc, char** argv, LiveOptions& options) {
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            PrintLiveHelp(stdout);
            return 0;
        }
        const int taken = TakeLoginOption("live", argc, argv, i, options.login);
        if (taken < 0) return -1;
        if (taken > 0) continue;
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(arg, "--channel") == 0 && hasValue) {
            long v = 0;
            if (!ParseNumber(argv[++i], 0, 255, v)) {
                std::fprintf(stderr, "lvctl live: --channel must be a number from 0 to 255\n");
                return -1;
            }
            options.channel = static_cast<int32_t>(v);
        } else if (std::strcmp(arg, "--stream") == 0 && hasValue) {
            const char* v = argv[++i];
            if (std::strcmp(v, "main") == 0) {
                options.streamType = 0;
            } else if (std::strcmp(v, "extra1") == 0) {
                options.streamType = 1;
            } else {
                std::fprintf(stderr, "lvctl live: --stream must be main or extra1\n");
                return -1;
            }
        } else if (std::strcmp(arg, "--seconds") == 0 && hasValue) {
            const char* v = argv[++i];
            char* end = nullptr;
            const double s = std::strtod(v, &end);
            if (*v == '\0' || *end != '\0' || !(s > 0) || s > 1e7) {
                std::fprintf(stderr, "lvctl live: --seconds must be a positive number\n");
                return -1;
            }
            options.seconds = s;
        } else if (std::strcmp(arg, "--output") == 0 && hasValue) {
            options.output = argv[++i];
        } else if (std::strcmp(arg, "--format") == 0 && hasValue) {
            options.format = argv[++i];
            MuxFormat ignored;
            if (!ChooseOutputFormat("live", options.format, "-", MuxFormat::Ts, ignored)) {
                return -1;
            }
        } else if (std::strcmp(arg, "--reconnect") == 0) {
            options.reconnect = true;
        } else if (arg[0] == '-' && std::strcmp(arg, "-") != 0) {
            std::fprintf(stderr,
                         "lvctl live: unknown or incomplete option '%s' (see lvctl live --help)\n",
                         arg);
            return -1;
        } else if (options.login.host.empty()) {
            options.login.host = arg;
        } else {
            std::fprintf(stderr, "lvctl live: unexpected argument '%s'\n", arg);
            return -1;
        }
    }
    if (options.login.host.empty()) {
        PrintLiveHelp(stderr);
        return -1;
    }
    return 1;
}

void InstallSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed pipe on stdout is a write error we report, not a silent death.
    signal(SIGPIPE, SIG_IGN);
}

double Kbits(uint64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) * 8 / 1000 / seconds : 0;
}

using Clock = std::chrono::steady_clock;

bool TimeIsUp(const LiveOptions& options, Clock::time_point start) {
    return options.seconds > 0 &&
           std::chrono::duration<double>(Clock::now() - start).count() >= options.seconds;
}

// Waits until the time is up, a signal came, the device was lost or writing failed.
void WaitWhileStreaming(const LiveOptions& options, Clock::time_point start, LiveSink& sink) {
    const bool progress = isatty(STDERR_FILENO) != 0;
    auto nextProgress = Clock::now() + std::chrono::seconds(1);
    while (!g_stopRequested && !sink.lost.load() && !sink.writeFailed.load() &&
           !sink.changed.load()) {
        const auto now = Clock::now();
        if (TimeIsUp(options, start)) break;
        if (progress && now >= nextProgress) {
            const double elapsed = std::chrono::duration<double>(now - start).count();
            std::fprintf(stderr, "\r%llu bytes, %.0f kbit/s   ",
                         static_cast<unsigned long long>(sink.bytes.load()),
                         Kbits(sink.bytes.load(), elapsed));
            nextProgress += std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (progress) std::fprintf(stderr, "\n");
}

// The back-off before the next login: false when the wait was cut short (a signal, the time).
bool WaitBeforeRetry(const LiveOptions& options, Clock::time_point start,
                     std::chrono::milliseconds delay) {
    const auto until = Clock::now() + delay;
    while (Clock::now() < until) {
        if (g_stopRequested || TimeIsUp(options, start)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One login and live view until it ends. Answers the exit status of this attempt; `live`
// tells whether a stream was started.
int StreamOnce(const LiveOptions& options, Clock::time_point start, LiveSink& sink, bool& live) {
    int status = kExitOk;
    DevClientDeviceInfo info{};
    const DevClientHandle login = LoginOrReport(options.login, info, status);
    sink.login.store(login);
    live = false;
    if (login == 0) return status;
    // The callback comes with the start, so the file begins with the stream's first byte.
    const DevClientHandle view = DevClient_StartRealPlayWithCallback(
        login, options.channel, 0, options.streamType, &OnLiveData, &sink);
    if (view == 0) {
        const uint32_t error = DevClient_GetLastError();
        std::fprintf(stderr, "live view failed: %s (error 0x%08X)\n", ErrorText(error), error);
        status = (error == DEVCLIENT_TIMEOUT || error == DEVCLIENT_OPEN_FAILED) ? kExitUnavailable
                                                                                : kExitFailure;
    } else {
        live = true;
        WaitWhileStreaming(options, start, sink);
        // Stop before logout, so the device gets its "Stop" on a link that is still open.
        DevClient_StopRealPlay(view);
    }
    DevClient_Logout(login);
    sink.login.store(0);
    return status;
}

}  // namespace

int CmdLive(int argc, char** argv) {
    LiveOptions options;
    const int parsed = ParseLiveOptions(argc, argv, options);
    if (parsed <= 0) return parsed == 0 ? kExitOk : kExitUsage;

    LiveSink sink;
    const bool toStdout = options.output == "-";
    if (!ChooseOutputFormat("live", options.format, options.output,
                            toStdout ? MuxFormat::Ts : MuxFormat::Private, sink.format)) {
        return kExitUsage;
    }
    sink.fd = OpenOutput("live", options.output);
    if (sink.fd < 0) return kExitFailure;
    if (sink.format != MuxFormat::Private && !sink.muxer.Open(sink.format, sink.fd)) {
        std::fprintf(stderr, "lvctl live: %s\n", sink.muxer.Error().c_str());
        if (!toStdout) ::close(sink.fd);
        return kExitFailure;
    }
    InstallSignals();

    int status = kExitOk;
    bool everStreamed = false;
    const auto started = Clock::now();
    if (DevClient_Init(&OnDisconnect, &sink) == 0) {
        std::fprintf(stderr, "lvctl live: the library could not start (error 0x%08X)\n",
                     DevClient_GetLastError());
        status = kExitFailure;
    } else {
        auto delay = std::chrono::milliseconds(500);
        for (;;) {
            bool live = false;
            status = StreamOnce(options, started, sink, live);
            everStreamed = everStreamed || live;
            const bool lost = sink.lost.load() || (live == false && status == kExitUnavailable);
            if (!options.reconnect || !lost || sink.writeFailed.load() || sink.changed.load() ||
                g_stopRequested ||
                TimeIsUp(options, started) || status == kExitLoginRefused) {
                break;
            }
            if (live) delay = std::chrono::milliseconds(500);
            std::fprintf(stderr, "lvctl live: device lost, logging in again in %.1f s\n",
                         static_cast<double>(delay.count()) / 1000);
            if (!WaitBeforeRetry(options, started, delay)) {
                sink.lost.store(false);
                status = kExitOk;
                break;
            }
            delay = std::min(delay * 2, std::chrono::milliseconds(8000));
            sink.lost.store(false);
            // The next stream is probed afresh; the muxer's clocks carry on across the gap.
            sink.source.Reset();
        }
    }
    DevClient_Cleanup();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

    if (sink.format != MuxFormat::Private && !sink.muxer.Close() && !sink.writeFailed.load()) {
        sink.writeErrno.store(sink.muxer.WriteErrno());
        sink.writeFailed.store(true);
    }
    if (!toStdout && ::close(sink.fd) != 0 && !sink.writeFailed.load()) {
        sink.writeErrno.store(errno);
        sink.writeFailed.store(true);
    }
    if (!everStreamed && status != kExitOk) return status;

    const uint64_t bytes = sink.bytes.load();
    std::fprintf(stderr, "received %llu bytes in %llu packets over %.1f s (%.0f kbit/s)\n",
                 static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(sink.packets.load()), elapsed,
                 Kbits(bytes, elapsed));
    if (sink.format != MuxFormat::Private) {
        std::fprintf(stderr, "wrote %s: %llu video and %llu audio frames (%llu skipped)\n",
                     MuxFormatName(sink.format),
                     static_cast<unsigned long long>(sink.muxer.VideoFrames()),
                     static_cast<unsigned long long>(sink.muxer.AudioFrames()),
                     static_cast<unsigned long long>(sink.muxer.SkippedFrames()));
    }
    if (sink.writeFailed.load()) {
        const int error = sink.writeErrno.load();
        std::fprintf(stderr, "lvctl live: cannot write %s: %s\n",
                     toStdout ? "the output" : options.output.c_str(),
                     error != 0 ? std::strerror(error) : sink.muxer.Error().c_str());
        return kExitFailure;
    }
    if (sink.changed.load()) {
        std::fprintf(stderr, "lvctl live: the stream changed %s; the output ends before it\n",
                     sink.muxer.Change().c_str());
        return kExitFailure;
    }
    if (sink.lost.load() && status == kExitOk) {
        std::fprintf(stderr, "live view lost: the device closed the connection\n");
        return kExitUnavailable;
    }
    // A device that keeps its link busy (bytes trickling in) without a whole body is not
    // stalled, yet the user got nothing: not a success.
    if (TimeIsUp(options, started) && bytes == 0 && status == kExitOk) {
        std::fprintf(stderr, "live view failed: no live data arrived in %.1f s\n", elapsed);
        return kExitUnavailable;
    }
    return status;
}

}  // namespace lvctl
