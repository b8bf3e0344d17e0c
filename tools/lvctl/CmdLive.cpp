// lvctl live HOST: start a live view and write its stream to a file or stdout until the time is
// up or a signal comes; then stop, log out, summarise. The private format is every live-data
// body, in order and unchanged; the standard ones go through the frame parsers and the muxer.
// Each body is written as it comes, so a pipe's reader sees the first frame at once. The
// writing runs on the library's thread of the view, behind the view's bounded queue: a reader
// that falls behind loses the oldest whole frames there (one warning, a count at the end), and
// never holds up the keep-alives or the end of the program.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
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

// Set by SIGINT and SIGTERM (a lock-free atomic is safe in a handler).
std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler's flag");

void OnStopSignal(int) { g_stopRequested.store(true); }

// Once set, a write that waits for a slow reader gives up: the output ends as far as it got.
std::atomic<bool> g_abandonWrites{false};

// Sets g_abandonWrites a while after the end begins, so a reader that reads gets the rest and
// one that does not cannot hold the program.
class AbandonTimer {
public:
    explicit AbandonTimer(std::chrono::milliseconds after)
        : m_thread([this, after] {
              std::unique_lock<std::mutex> guard(m_lock);
              if (!m_wake.wait_for(guard, after, [this] { return m_done; }))
                  g_abandonWrites.store(true);
          }) {}
    ~AbandonTimer() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    AbandonTimer(const AbandonTimer&) = delete;
    AbandonTimer& operator=(const AbandonTimer&) = delete;

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;  // last: starts once the rest is built
};

// How long the end of the program waits for a slow reader before the output is given up.
constexpr std::chrono::milliseconds kEndGrace{400};

struct LiveOptions {
    LoginOptions login;
    int32_t channel = 1;
    int32_t streamType = DEVCLIENT_STREAM_MAIN;
    double seconds = 0;  // 0: until interrupted
    std::string output = "-";
    bool outputGiven = false;  // --output - forces stdout even when it is a terminal
    std::string format;        // empty: by the output's extension (stdout: ts)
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
    std::atomic<bool> abandoned{false};  // a reader that took nothing more was given up
    std::atomic<DevClientHandle> login{0};
    std::atomic<bool> lost{false};
    std::atomic<int32_t> lossReason{0};
    // What the view's queue dropped because the output fell behind, over every view so far.
    uint64_t framesDropped = 0;
    uint64_t bytesDropped = 0;
    bool dropWarned = false;
};

int OnLiveData(DevClientHandle, int32_t, const uint8_t* data, int32_t length, void* user) {
    auto* sink = static_cast<LiveSink*>(user);
    if (length <= 0) return 0;
    // What came from the device, written or not.
    sink->bytes.fetch_add(static_cast<uint64_t>(length));
    sink->packets.fetch_add(1);
    if (sink->writeFailed.load() || sink->changed.load() || sink->abandoned.load()) return 0;
    if (sink->format == MuxFormat::Private) {
        if (!WriteFully(sink->fd, data, static_cast<size_t>(length), &g_abandonWrites)) {
            if (errno == ECANCELED) {
                sink->abandoned.store(true);
            } else {
                sink->writeErrno.store(errno);
                sink->writeFailed.store(true);
            }
            return 0;
        }
    } else {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        sink->muxer.SetArrival(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
        sink->source.Feed(data, static_cast<size_t>(length), false, sink->muxer);
        if (sink->muxer.Failed()) {
            if (sink->muxer.WriteErrno() == ECANCELED) {
                sink->abandoned.store(true);
            } else {
                sink->writeErrno.store(sink->muxer.WriteErrno());
                sink->writeFailed.store(true);
            }
            return 0;
        }
        if (sink->muxer.Changed()) sink->changed.store(true);
    }
    return 0;
}

void OnLoss(DevClientContext*, DevClientHandle login, int32_t reason, const char*, int32_t,
            void* user) {
    auto* sink = static_cast<LiveSink*>(user);
    if (sink == nullptr || login != sink->login.load()) return;
    sink->lossReason.store(reason);
    sink->lost.store(true);
}

void PrintLiveHelp(FILE* out) {
    std::fprintf(
        out,
        "usage: lvctl live HOST[:PORT] [--port N] [--user U] [--password-file FILE]\n"
        "                  [--channel V] [--stream main|sub] [--seconds S] [--output FILE|-]\n"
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
        "              the output goes on, its timestamps across the gap; one line says when\n"
        "              the view is back\n"
        "  --stream    main (default) or sub (the device's second stream; extra1 is the same)\n"
        "  --output    FILE, or - for stdout (the default); a binary stream is not written to a\n"
        "              terminal unless --output - is given\n"
        "The output is written on a thread of its own behind the view's queue (4 MiB): a\n"
        "reader that falls behind loses the oldest whole frames, with one warning and a\n"
        "count at the end. SIGINT, SIGTERM or the end of --seconds finish the output as far\n"
        "as a slow reader took it within a second.\n"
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
                options.streamType = DEVCLIENT_STREAM_MAIN;
            } else if (std::strcmp(v, "sub") == 0 || std::strcmp(v, "extra1") == 0) {
                options.streamType = DEVCLIENT_STREAM_EXTRA1;
            } else {
                std::fprintf(stderr, "lvctl live: --stream must be main or sub (or extra1)\n");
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
            options.outputGiven = true;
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
    // The braces zero the structure, so sa_flags holds no SA_RESTART and a blocking call may
    // return early with EINTR when a signal comes.
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed pipe on stdout is a write error we report, not a silent death.
    signal(SIGPIPE, SIG_IGN);
}

double Kbits(uint64_t bytes, double seconds) {
    // 1,000,000 bytes in 4 s are 8,000 kbit over 4 s, so 2,000 kbit/s. A zero time gives 0 instead
    // of a division by zero.
    return seconds > 0 ? static_cast<double>(bytes) * 8 / 1000 / seconds : 0;
}

using Clock = std::chrono::steady_clock;

bool TimeIsUp(const LiveOptions& options, Clock::time_point start) {
    // With seconds at 0 the time is never up. The start is that of the whole command, so logins,
    // gaps and back-offs use up --seconds too.
    return options.seconds > 0 &&
           std::chrono::duration<double>(Clock::now() - start).count() >= options.seconds;
}

// One warning, the first time the view's queue drops frames the output could not take.
void WarnOfDrops(DevClientHandle view, LiveSink& sink) {
    DevClientViewStats stats{};
    if (sink.dropWarned || DevClient_GetViewStats(view, &stats) == 0 || stats.framesDropped == 0)
        return;
    sink.dropWarned = true;
    std::fprintf(stderr,
                 "lvctl live: warning: the output is not keeping up; the oldest frames are "
                 "dropped (counted at the end)\n");
}

// Waits until the time is up, a signal came, the device was lost or writing failed.
void WaitWhileStreaming(const LiveOptions& options, Clock::time_point start, LiveSink& sink,
                        DevClientHandle view) {
    const bool progress = isatty(STDERR_FILENO) != 0;
    auto nextProgress = Clock::now() + std::chrono::seconds(1);
    while (!g_stopRequested && !sink.lost.load() && !sink.writeFailed.load() &&
           !sink.changed.load()) {
        const auto now = Clock::now();
        if (TimeIsUp(options, start)) break;
        WarnOfDrops(view, sink);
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
        // Waiting in short slices lets a signal or the end of the time cut even the 8 s back-off
        // short.
        if (g_stopRequested || TimeIsUp(options, start)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One login and live view until it ends. Answers the exit status of this attempt; `live`
// tells whether a stream was started.
int StreamOnce(DevClientContext* context, const LiveOptions& options, Clock::time_point start,
               LiveSink& sink, bool& live) {
    int status = kExitOk;
    DevClientDeviceInfo info{};
    const DevClientHandle login = LoginOrReport(context, options.login, info, status);
    sink.login.store(login);
    live = false;
    if (login == 0) return status;
    // The callback comes with the start, so the file begins with the stream's first byte.
    const DevClientHandle view = DevClient_StartRealPlayWithCallback(
        login, options.channel, 0, options.streamType, &OnLiveData, &sink);
    if (view == 0) {
        const uint32_t error = DevClient_GetLastError();
        std::fprintf(stderr, "live view failed (error 0x%08X): %s\n", error,
                     DevClient_ErrorText(error));
        status = (error == DEVCLIENT_TIMEOUT || error == DEVCLIENT_OPEN_FAILED) ? kExitUnavailable
                                                                                : kExitFailure;
    } else {
        live = true;
        WaitWhileStreaming(options, start, sink, view);
        DevClientViewStats stats{};
        if (DevClient_GetViewStats(view, &stats) != 0) {
            sink.framesDropped += stats.framesDropped;
            sink.bytesDropped += stats.bytesDropped;
        }
        {
            // The stop waits for a write in progress; a reader that takes nothing more has
            // a moment (kEndGrace), unless the view is to go on after a loss.
            const bool ending = g_stopRequested.load() || TimeIsUp(options, start) ||
                                !options.reconnect || !sink.lost.load();
            std::unique_ptr<AbandonTimer> abandon;
            if (ending) abandon = std::make_unique<AbandonTimer>(kEndGrace);
            // Stop before logout, so the device gets its "Stop" on a link that is still open.
            DevClient_StopRealPlay(view);
        }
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
    if (toStdout && !options.outputGiven && isatty(STDOUT_FILENO) != 0) {
        std::fprintf(stderr,
                     "lvctl live: will not write a binary stream to a terminal; use --output "
                     "FILE, or --output - to write it there all the same\n");
        return kExitUsage;
    }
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
    const NonBlockingOutput nonBlocking(sink.fd);
    sink.muxer.SetAbandon(&g_abandonWrites);

    int status = kExitOk;
    bool everStreamed = false;
    const auto started = Clock::now();
    DevClientContext* context = DevClient_CreateContext(&OnLoss, &sink, nullptr);
    if (context == nullptr) {
        const uint32_t error = DevClient_GetLastError();
        std::fprintf(stderr, "lvctl live: the library could not start (error 0x%08X): %s\n", error,
                     DevClient_ErrorText(error));
        status = kExitFailure;
    } else {
        auto delay = std::chrono::milliseconds(500);
        Clock::time_point lostAt{};
        for (;;) {
            bool live = false;
            status = StreamOnce(context, options, started, sink, live);
            if (live && lostAt != Clock::time_point{}) {
                std::fprintf(stderr, "lvctl live: the view is back after %.1f s\n",
                             std::chrono::duration<double>(Clock::now() - lostAt).count());
                lostAt = Clock::time_point{};
            }
            everStreamed = everStreamed || live;
            const bool lost = sink.lost.load() || (live == false && status == kExitUnavailable);
            if (!options.reconnect || !lost || sink.writeFailed.load() || sink.changed.load() ||
                g_stopRequested || TimeIsUp(options, started) || status == kExitLoginRefused) {
                break;
            }
            if (live) delay = std::chrono::milliseconds(500);
            if (lostAt == Clock::time_point{}) lostAt = Clock::now();
            std::fprintf(stderr, "lvctl live: device lost, logging in again in %.1f s%s%s\n",
                         static_cast<double>(delay.count()) / 1000, sink.lost.load() ? ": " : "",
                         sink.lost.load() ? DevClient_LossText(sink.lossReason.load()) : "");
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
        DevClient_DestroyContext(context);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

    std::unique_ptr<AbandonTimer> abandon;
    if (!g_abandonWrites.load()) abandon = std::make_unique<AbandonTimer>(kEndGrace);
    if (sink.format != MuxFormat::Private && !sink.muxer.Close() && !sink.writeFailed.load()) {
        if (sink.muxer.WriteErrno() == ECANCELED) {
            sink.abandoned.store(true);
        } else {
            sink.writeErrno.store(sink.muxer.WriteErrno());
            sink.writeFailed.store(true);
        }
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
    if (sink.abandoned.load()) {
        std::fprintf(
            stderr, "lvctl live: the reader took nothing more; the output ends as far as it got\n");
    }
    if (sink.framesDropped != 0) {
        std::fprintf(stderr,
                     "lvctl live: dropped %llu frames (%llu bytes) the output could not take in "
                     "time\n",
                     static_cast<unsigned long long>(sink.framesDropped),
                     static_cast<unsigned long long>(sink.bytesDropped));
    }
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
        std::fprintf(stderr, "live view lost: %s\n", DevClient_LossText(sink.lossReason.load()));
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
