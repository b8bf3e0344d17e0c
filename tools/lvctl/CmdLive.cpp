// lvctl live HOST: start a live view and write every live-data body, in order and unchanged,
// to a file or stdout until the time is up or a signal comes; then stop, log out, summarise.

#include <signal.h>
#include <unistd.h>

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
#include "devclient/DevClient.h"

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
};

// Shared between the library's polling thread (the data callback) and the main thread.
struct LiveSink {
    FILE* out = nullptr;
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> packets{0};
    std::atomic<bool> writeFailed{false};
    std::atomic<int> writeErrno{0};
    std::atomic<DevClientHandle> login{0};
    std::atomic<bool> lost{false};
};

int OnLiveData(DevClientHandle, int32_t, const uint8_t* data, int32_t length, void* user) {
    auto* sink = static_cast<LiveSink*>(user);
    if (length <= 0 || sink->writeFailed.load()) return 0;
    if (std::fwrite(data, 1, static_cast<size_t>(length), sink->out) !=
        static_cast<size_t>(length)) {
        sink->writeErrno.store(errno);
        sink->writeFailed.store(true);
        return 0;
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
        "usage: lvctl live HOST [--port N] [--user U] [--password-file FILE]\n"
        "                  [--channel V] [--stream main|extra1] [--seconds S] [--output FILE|-]\n"
        "\n"
        "Starts the live view of channel value V (default 1; 17-25 are the device's layouts)\n"
        "and writes every live-data body, in order and unchanged, to FILE (default: stdout).\n"
        "Stops and logs out after S seconds (default: until SIGINT or SIGTERM); a view\n"
        "that got no live data in those S seconds ends with status 69.\n"
        "The password comes from --password-file, LIVEVIEW_PASSWORD, a prompt when stdin\n"
        "is a terminal, or LIVEVIEW_DEFAULT_PASSWORD (default setting).\n"
        "Exit status: 0 ok, 64 usage, 69 device unreachable or lost, 77 login refused, 1 other.\n");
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

// Waits until the time is up, a signal came, the device was lost or writing failed.
// True when the time was up.
bool WaitWhileStreaming(const LiveOptions& options, LiveSink& sink) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const bool progress = isatty(STDERR_FILENO) != 0;
    auto nextProgress = start + std::chrono::seconds(1);
    bool timeUp = false;
    while (!g_stopRequested && !sink.lost.load() && !sink.writeFailed.load()) {
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        if (options.seconds > 0 && elapsed >= options.seconds) {
            timeUp = true;
            break;
        }
        if (progress && now >= nextProgress) {
            std::fprintf(stderr, "\r%llu bytes, %.0f kbit/s   ",
                         static_cast<unsigned long long>(sink.bytes.load()),
                         Kbits(sink.bytes.load(), elapsed));
            nextProgress += std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (progress) std::fprintf(stderr, "\n");
    return timeUp;
}

}  // namespace

int CmdLive(int argc, char** argv) {
    LiveOptions options;
    const int parsed = ParseLiveOptions(argc, argv, options);
    if (parsed <= 0) return parsed == 0 ? kExitOk : kExitUsage;

    LiveSink sink;
    const bool toStdout = options.output == "-";
    sink.out = toStdout ? stdout : std::fopen(options.output.c_str(), "wb");
    if (sink.out == nullptr) {
        std::fprintf(stderr, "lvctl live: cannot create %s: %s\n", options.output.c_str(),
                     std::strerror(errno));
        return kExitFailure;
    }
    static char buffer[1 << 20];
    setvbuf(sink.out, buffer, _IOFBF, sizeof buffer);
    InstallSignals();

    int status = kExitOk;
    if (DevClient_Init(&OnDisconnect, &sink) == 0) {
        std::fprintf(stderr, "lvctl live: the library could not start (error 0x%08X)\n",
                     DevClient_GetLastError());
        status = kExitFailure;
    }
    DevClientDeviceInfo info{};
    const DevClientHandle login =
        status == kExitOk ? LoginOrReport(options.login, info, status) : 0;
    sink.login.store(login);
    const auto started = std::chrono::steady_clock::now();
    bool timeUp = false;
    if (login != 0) {
        // The callback comes with the start, so the file begins with the stream's first byte.
        const DevClientHandle live = DevClient_StartRealPlayWithCallback(
            login, options.channel, 0, options.streamType, &OnLiveData, &sink);
        if (live == 0) {
            const uint32_t error = DevClient_GetLastError();
            std::fprintf(stderr, "live view failed: %s (error 0x%08X)\n", ErrorText(error), error);
            status = (error == DEVCLIENT_TIMEOUT || error == DEVCLIENT_OPEN_FAILED)
                         ? kExitUnavailable
                         : kExitFailure;
        } else {
            timeUp = WaitWhileStreaming(options, sink);
            // Stop before logout, so the device gets its "Stop" on a link that is still open.
            DevClient_StopRealPlay(live);
        }
        DevClient_Logout(login);
    }
    DevClient_Cleanup();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (std::fflush(sink.out) != 0 && !sink.writeFailed.load()) {
        sink.writeErrno.store(errno);
        sink.writeFailed.store(true);
    }
    if (!toStdout && std::fclose(sink.out) != 0 && !sink.writeFailed.load()) {
        sink.writeErrno.store(errno);
        sink.writeFailed.store(true);
    }
    if (login == 0) return status;

    const uint64_t bytes = sink.bytes.load();
    std::fprintf(stderr, "received %llu bytes in %llu packets over %.1f s (%.0f kbit/s)\n",
                 static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(sink.packets.load()), elapsed,
                 Kbits(bytes, elapsed));
    if (sink.writeFailed.load()) {
        std::fprintf(stderr, "lvctl live: cannot write %s: %s\n",
                     toStdout ? "the output" : options.output.c_str(),
                     std::strerror(sink.writeErrno.load()));
        return kExitFailure;
    }
    if (sink.lost.load() && status == kExitOk) {
        std::fprintf(stderr, "live view lost: the device closed the connection\n");
        return kExitUnavailable;
    }
    // A device that keeps its link busy (bytes trickling in) without a whole body is not
    // stalled, yet the user got nothing: not a success.
    if (timeUp && bytes == 0 && status == kExitOk) {
        std::fprintf(stderr, "live view failed: no live data arrived in %.1f s\n", elapsed);
        return kExitUnavailable;
    }
    return status;
}

}  // namespace lvctl
