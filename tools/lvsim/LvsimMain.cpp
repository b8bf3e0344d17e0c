// lvsim: the device simulator (see lvsim --help).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "lvmedia/StreamSource.h"
#include "tools/lvsim/Accounts.h"
#include "tools/lvsim/ReplayFile.h"
#include "tools/lvsim/SimOptions.h"
#include "tools/lvsim/SimServer.h"

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitFailure = 1;
// The password of "admin" when the default-password setting is not given.
constexpr const char kBuiltInDefaultPassword[] = "kelpo";

// OnSignal writes to the second descriptor and main hands the first to server.Run. They are global
// because a signal handler receives nothing but the signal number.
int g_stopPipe[2] = {-1, -1};

// Sticks to write(), which is async-signal-safe. errno is put back because the interrupted code
// may be about to read it. A failed write is ignored: if the pipe is full, earlier bytes are
// already waiting there.
void OnSignal(int) {
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(g_stopPipe[1], &byte, 1);
    errno = saved;
}

// The pipe has to exist before the handlers do, since OnSignal writes into it. O_NONBLOCK keeps a
// full pipe from blocking the handler. With SIGPIPE ignored, writing to a peer that has gone fails
// with EPIPE instead of ending the process.
bool InstallSignals() {
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

// Sources are applied in a fixed order: the default account, the LVSIM_ACCOUNTS text, then the
// accounts file. The first one that does not parse stops the start, and main turns that into exit
// status 64.
bool LoadAccounts(const lvsim::SimOptions& o, lvsim::Accounts& accounts) {
    if (o.defaultAccount) {
        const char* setting = std::getenv("LIVEVIEW_DEFAULT_PASSWORD");
        accounts.Add("admin", setting != nullptr ? setting : kBuiltInDefaultPassword);
    }
    std::string error;
    if (const char* env = std::getenv("LVSIM_ACCOUNTS")) {
        if (!accounts.AddFromText(env, error)) {
            std::fprintf(stderr, "lvsim: LVSIM_ACCOUNTS: %s\n", error.c_str());
            return false;
        }
    }
    if (!o.accountsFile.empty() && !accounts.AddFromFile(o.accountsFile, error)) {
        std::fprintf(stderr, "lvsim: %s\n", error.c_str());
        return false;
    }
    return true;
}

// A codec or size this build cannot encode is said once, at start, not at every stream.
bool CheckStreamSettings(const lvsim::SimOptions& o) {
    // Constructing the source is the whole test: it throws for settings it cannot encode, and the
    // object is discarded at once.
    try {
        lvmedia::StreamSource source(lvsim::StreamSettingsOf(o));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lvsim: cannot stream %s at %dx%d: %s\n",
                     lvmedia::EncoderName(o.codec), o.width, o.height, e.what());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    lvsim::SimOptions options;
    switch (lvsim::ParseSimOptions(argc, argv, options)) {
        case lvsim::ParseResult::Exit:
            return 0;
        case lvsim::ParseResult::Usage:
            return kExitUsage;
        case lvsim::ParseResult::Run:
            break;
    }
    lvsim::Accounts accounts;
    if (!LoadAccounts(options, accounts)) return kExitUsage;
    // Stays null without a file to replay, and only then is the encoder tried below.
    std::shared_ptr<const lvsim::ReplayFile> replay;
    if (!options.file.empty()) {
        std::string error;
        // Unframed bytes go out at the --bitrate, one period per frame interval.
        const size_t plain = static_cast<size_t>(options.bitRate) / 8 / options.fps;
        // At a bit rate of 4,000,000 and 25 frames a second, plain is 4,000,000 / 8 / 25 = 20,000
        // bytes per period.
        replay = lvsim::ReplayFile::Load(options.file, error, plain);
        if (!replay) {
            std::fprintf(stderr, "lvsim: %s\n", error.c_str());
            return kExitFailure;
        }
    }
    av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics would mix with the event lines
    if (!replay && !CheckStreamSettings(options)) return kExitFailure;
    // Done before the listening line is printed, so a parent that waits for that line can send
    // SIGTERM straight away and the handler is already there.
    if (!InstallSignals()) {
        std::perror("lvsim: pipe");
        return kExitFailure;
    }

    lvsim::SimServer server(options, std::move(accounts), replay);
    std::string error;
    if (!server.Listen(error)) {
        std::fprintf(stderr, "lvsim: cannot listen on %s\n", error.c_str());
        return kExitFailure;
    }
    // Printed only after Listen has succeeded, with the port the server reports. The flush matters
    // because stdout is fully buffered on a pipe, and Run would otherwise start with the line
    // still unsent.
    std::printf("listening %s:%u\n", options.listenAddress.c_str(), unsigned{server.Port()});
    std::fflush(stdout);
    server.Run(g_stopPipe[0]);
    return 0;
}
