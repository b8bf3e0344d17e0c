/*
 * Prepares the process, then hands the arguments to the command named by the first word. Core
 * dumps are turned off and the settings installed before any command runs, and the verbose flag is
 * taken out before the arguments are interpreted. Help and version are answered next, and what
 * remains is looked up in a table of names and functions. The chosen command's result becomes the
 * exit status.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LvctlCommands.h"
#include "platform/CoreDumps.h"
#include "platform/DebugConsole.h"
#include "platform/PlatformSettings.h"
#include "player/PlayerSettings.h"

namespace lvctl {
// Commands register here: declare the entry and add a row to kCommands.
int CmdProbe(int argc, char** argv);
int CmdInfo(int argc, char** argv);
int CmdLive(int argc, char** argv);
int CmdDecode(int argc, char** argv);
int CmdSnapshot(int argc, char** argv);
int CmdConvert(int argc, char** argv);
}  // namespace lvctl

namespace {

// Filled in by the command files as they arrive.
const lvctl::Command kCommands[] = {
    {"probe", "probe FILE                  frame records that the player finds in a stream file",
     lvctl::CmdProbe},
    {"info", "info HOST[:PORT] [options]  log in, print the device type and the channel count",
     lvctl::CmdInfo},
    {"live", "live HOST[:PORT] [options]  write a live view's stream to a file or stdout (-)",
     lvctl::CmdLive},
    {"decode",
     "decode FILE [--md5] [--frames N] [--stats]  decode every video frame, a line per picture",
     lvctl::CmdDecode},
    {"snapshot",
     "snapshot (FILE | HOST[:PORT] [options] [--channel V]) --output PNG|-  the first picture as "
     "PNG",
     lvctl::CmdSnapshot},
    {"convert", "convert IN OUT [--format F]  a stream file rewritten as es, ts, mkv or mp4",
     lvctl::CmdConvert},
    {nullptr, nullptr, nullptr},
};

// The caller picks the stream: stdout when help was asked for, stderr when the command word is
// missing.
void PrintUsage(FILE* out) {
    std::fprintf(out, "usage: lvctl COMMAND [options]\n\ncommands:\n");
    for (const auto& c : kCommands) {
        // The closing row of the table has no name and is skipped.
        if (c.name != nullptr) std::fprintf(out, "  %s\n", c.usage);
    }
    std::fprintf(out,
                 "\n  lvctl --help | --version\n"
                 "\noptions of every command:\n"
                 "  -v, --verbose   the library's debug lines on stderr (as LIVEVIEW_DEBUG=1)\n"
                 "  -h, --help      the command's usage\n"
                 "  --version       the version\n"
                 "HOST may carry its port as HOST:PORT; --output - means stdout.\n"
                 "\nsettings (environment):\n"
                 "  LIVEVIEW_DEBUG=1             the library's debug lines on stderr (default: "
                 "none)\n"
                 "  LIVEVIEW_STALL_SECONDS       a live view that receives nothing this long "
                 "means\n"
                 "                               the device is lost (default 10, 0: never)\n"
                 "  LIVEVIEW_MAX_PICTURE=WxH     largest picture decoded, in pixels (4096x2304)\n"
                 "  LIVEVIEW_DECODE_THREADS=N    frame threads from 1280x720 on (0 automatic, "
                 "1 none)\n"
                 "  LIVEVIEW_PASSWORD            the password when no --password-file is given\n"
                 "  LIVEVIEW_DEFAULT_PASSWORD    the password when neither is given and stdin is\n"
                 "                               no terminal (default: the shipped setting)\n"
                 "  LIVEVIEW_CODEPAGE            character set of the devices' 8-bit texts\n"
                 "                               (default: the locale's)\n\n");
    lvctl::PrintExitStatuses(out);
}

// Takes -v / --verbose out of the arguments, wherever it stands, and switches the library's
// debug lines on; answers the new argument count.
int TakeVerbose(int argc, char** argv) {
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        // Index 0 is the program's name and is kept whatever it says.
        if (i > 0 && (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--verbose") == 0)) {
            platform::SetDebugOutput(true);
            continue;
        }
        // kept never runs ahead of i, so compacting in place overwrites only entries already read:
        // "lvctl -v probe a.ps" becomes "lvctl probe a.ps" and the count drops from 4 to 3.
        argv[kept++] = argv[i];
    }
    // Keeps the list null-terminated at its new end; if nothing was removed, this is the slot that
    // already held the null.
    argv[kept] = nullptr;
    return kept;
}

}  // namespace

int main(int argc, char** argv) {
    // The password and its digest sit in memory in the clear.
    platform::DisableCoreDumps();
    // The libraries' settings, read here once and handed down; they read no environment.
    platform::UsePlatformSettings(platform::PlatformSettings::FromLookup(std::getenv));
    player::UsePlayerSettings(player::PlayerSettings::FromLookup(std::getenv));
    // Must come before argv[1] is examined, or "lvctl -v probe FILE" would take -v for the
    // command.
    argc = TakeVerbose(argc, argv);
    if (argc < 2) {
        PrintUsage(stderr);
        return lvctl::kExitUsage;
    }
    // Only the first word counts here; after a command word, --help goes on to that command, which
    // prints its own usage.
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage(stdout);
        return lvctl::kExitOk;
    }
    // --version answers wherever it stands, after a command word too.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("lvctl %s\n", LV_VERSION);
            return lvctl::kExitOk;
        }
    }
    for (const auto& c : kCommands) {
        // The null name is tested first because strcmp may not be given one. The command gets what
        // follows its word: for "lvctl probe a.ps" that is a count of 1 and "a.ps".
        if (c.name != nullptr && std::strcmp(argv[1], c.name) == 0)
            return c.run(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "lvctl: unknown command '%s' (see lvctl --help)\n", argv[1]);
    return lvctl::kExitUsage;
}
