/*
 * Starts the program as either the viewer window or, with --classic, the dialog of one device.
 * Process-wide settings come first, then the command line, then the pre-record size and latency
 * default, and only then the Qt application, so help and refused options end before any Qt
 * start-up. What the options collect travels in one ViewerOptions value to the viewer window,
 * while the dialog receives just the configuration folder. The viewer path claims that folder, has
 * viewer.ini checked, runs the event loop, and waits for the views' jobs after the window is gone.
 */
#include <malloc.h>

#include <QApplication>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/AppSettings.h"
#include "app/BoundedFileRead.h"
#include "app/CLiveViewApp.h"
#include "app/SingleInstance.h"
#include "app/viewer/ViewSession.h"
#include "app/viewer/ViewerWindow.h"
#include "devclient/ClientSettings.h"
#include "platform/CoreDumps.h"
#include "platform/DebugConsole.h"
#include "platform/PlatformSettings.h"
#include "player/PlayerSettings.h"

namespace {

// The accepted layouts and the 0 to 256 MB range are written out again in main's own checks, so a
// change to either belongs in both places.
void PrintHelp() {
    // This text is printf's format string with no arguments after it, so a percent sign added here
    // has to be doubled.
    std::printf(
        "usage: liveview [--config-dir DIR] [-v] [--devices FILE] [--layout N] [--view LIST]\n"
        "                [--info] [--stats FILE] | --classic\n"
        "\n"
        "Live view of networked video recorders and cameras: a device list beside a grid of\n"
        "views that reconnect by themselves.\n"
        "\n"
        "options:\n"
        "  --classic          the dialog of one device instead of the viewer\n"
        "  --config-dir DIR   folder of devices.json and viewer.ini (the viewer's devices,\n"
        "                     layout, tiles and window place) and DeviceInfo.conf (the\n"
        "                     dialog's saved list, which the viewer offers for import)\n"
        "  --devices FILE     the viewer's devices file instead of DIR/devices.json\n"
        "  --layout N         tiles of the grid: 1, 4 (2x2), 6 (1+5), 8 (1+7), 9 (3x3), 16 (4x4)\n"
        "  --view LIST        tiles to open, comma-separated: NAME:CHANNEL, NAME (channel 1)\n"
        "                     or NAME:* (every channel of the device)\n"
        "  --info             the stream line (codec, size, fps, bit rate) on every view\n"
        "  --stats FILE       rewrite FILE ten times a second with one line per tile (state,\n"
        "                     fps, bit rate, picture size, pictures drawn), for scripts\n"
        "  -v, --verbose      the library's debug lines on stderr (as LIVEVIEW_DEBUG=1)\n"
        "  -h, --help         this text\n"
        "  --version          the version\n"
        "\n"
        "settings (environment):\n"
        "  LIVEVIEW_CONFIG_DIR        folder of DeviceInfo.conf when --config-dir is not given\n"
        "                             (default $XDG_CONFIG_HOME/liveview, ~/.config/liveview)\n"
        "  LIVEVIEW_DEFAULT_PASSWORD  the password new entries and the password field start with\n"
        "  LIVEVIEW_CODEPAGE          the 8-bit character set of device texts (default: the "
        "locale's)\n"
        "  LIVEVIEW_DEBUG=1           the library's debug lines on stderr (default: none)\n"
        "  LIVEVIEW_STALL_SECONDS     a live view that receives nothing this long means the "
        "device\n"
        "                             is lost (default 10, 0: never)\n"
        "  LIVEVIEW_ROTATE            auto|always|never: whether full screen turns the picture a\n"
        "                             quarter turn (auto: only a landscape picture on a portrait\n"
        "                             screen; always: every picture, as on a pocket device)\n"
        "  LIVEVIEW_LATENCY           adaptive|bounded|low|unbounded: adaptive (the viewer's\n"
        "                             default) holds what the arrival jitter of the last seconds\n"
        "                             needs, one frame up to half a second; bounded (the dialog's\n"
        "                             default) keeps the display within half a second and two\n"
        "                             frames of the stream; low draws each picture as soon as it\n"
        "                             is decoded; unbounded paces every frame and never skips\n"
        "  LIVEVIEW_MAX_PICTURE=WxH   largest picture decoded, in pixels (default 4096x2304;\n"
        "                             700x500 drops what a pocket device could not show)\n"
        "  LIVEVIEW_DECODE_THREADS=N  frame threads from 1280x720 on (0 automatic, 1 none)\n"
        "  LIVEVIEW_PRERECORD_MB=N    stream each view keeps so that R records from the key\n"
        "                             frame before the press, 0..256 MB (default 8; 0 none)\n"
        "  XDG_VIDEOS_DIR             recordings go to its LiveView folder (else the\n"
        "                             user-dirs.dirs entry, else ~/Videos/LiveView), unless\n"
        "                             Recording > Recording folder chose one (viewer.ini)\n"
        "  XDG_PICTURES_DIR           snapshots go to its LiveView folder (else\n"
        "                             ~/Pictures/LiveView)\n"
        "  PULSE_SERVER               the sound server the focused view's sound plays on\n"
        "                             (default: the system's)\n"
        "\n"
        "keys of the focused view: F full screen, R record (again: stop), S snapshot,\n"
        "M sound on or off (muted at first), arrows PTZ. viewer.ini keeps recording/folder,\n"
        "recording/splitMB (a new file past that size, 0 never), recording/splitHourly (a new\n"
        "file each hour), sound/muted and sound/volume (0-100); for devices set to record\n"
        "continuously, continuous/segmentSeconds (2-86400, default 600), continuous/maxAgeHours\n"
        "(0 any, up to 87600, default 168) and continuous/maxTotalMB (1-16777216, default\n"
        "10240) of the recording folder's continuous/ folder.\n"
        "\n"
        "The server box takes HOST or HOST:PORT.\n"
        "Saved passwords are sealed with a key kept in $XDG_DATA_HOME/liveview/key.\n");
}

}  // namespace

// Returns 64 for a refused option and the event loop's status after a viewer run. Help, version,
// the dialog and a start that finds the folder already claimed all return 0.
int main(int argc, char** argv) {
    // Every reconnect frees a session's 1 MiB link buffers and a decoder's frames and makes new
    // ones. With glibc's moving threshold, freeing a mapped block raises the threshold, so the
    // next ones come from the heap, which fragments: the process grew a megabyte or more at
    // each reconnect. A fixed threshold keeps large blocks mapped and gives them back on free.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Saved passwords and their digests sit in memory in the clear.
    platform::DisableCoreDumps();
    // The libraries' settings, read here once and handed down; they read no environment.
    platform::UsePlatformSettings(platform::PlatformSettings::FromLookup(std::getenv));
    player::UsePlayerSettings(player::PlayerSettings::FromLookup(std::getenv));
    devclient::UseClientSettings(devclient::ClientSettings::FromLookup(std::getenv));
    QString configDir;
    bool classic = false;
    ViewerOptions options;
    // Arguments are handled strictly in order: a bad option before --help is refused first, and a
    // repeated option overwrites its earlier value. Options with a separate value match only if
    // another argument follows, so a trailing --stats drops through to the unknown-option branch.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintHelp();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("liveview %s\n", LV_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--verbose") == 0) {
            platform::SetDebugOutput(true);
        } else if (std::strcmp(argv[i], "--config-dir") == 0 && i + 1 < argc) {
            configDir = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strncmp(argv[i], "--config-dir=", 13) == 0) {
            // 13 is the length of "--config-dir=". This is the one option with a joined form;
            // --layout=4, for instance, is refused as unknown. Nothing after the equals sign
            // leaves configDir empty, which counts as not given further down.
            configDir = QString::fromLocal8Bit(argv[i] + 13);
        } else if (std::strcmp(argv[i], "--classic") == 0) {
            classic = true;
        } else if (std::strcmp(argv[i], "--info") == 0) {
            options.showInfo = true;
        } else if (std::strcmp(argv[i], "--stats") == 0 && i + 1 < argc) {
            options.statsPath = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--devices") == 0 && i + 1 < argc) {
            options.devicesPath = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--layout") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that does not begin with a number, and 0 is not in the list,
            // so such text is refused too.
            const int n = std::atoi(argv[++i]);
            if (n != 1 && n != 4 && n != 6 && n != 8 && n != 9 && n != 16) {
                std::fprintf(stderr, "liveview: --layout takes 1, 4, 6, 8, 9 or 16\n");
                return 64;
            }
            options.layout = n;
        } else if (std::strcmp(argv[i], "--view") == 0 && i + 1 < argc) {
            const QString list = QString::fromLocal8Bit(argv[++i]);
            // Empty parts are dropped, so "A:1,,B" gives two entries. A device name containing a
            // comma cannot be given here, as it would be split.
            options.views = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
            // Counts the entries as typed: NAME:* is still one entry at this point, however many
            // channels it stands for.
            if (options.views.size() > ViewerWindow::kMaxTiles * 2) {
                std::fprintf(stderr, "liveview: --view names too many tiles\n");
                return 64;
            }
        } else if (std::strncmp(argv[i], "--", 2) == 0) {
            // Only a leading double dash is refused. Single-dash arguments such as Qt's -platform
            // pass through the loop and reach QApplication below.
            std::fprintf(stderr, "liveview: unknown option '%s' (see liveview --help)\n", argv[i]);
            return 64;
        }
    }
    // Unlike a bad option, a bad value here does not end the program: it is reported, and
    // preRecordBytes keeps the value ViewerOptions starts with.
    if (const char* text = std::getenv("LIVEVIEW_PRERECORD_MB")) {
        char* end = nullptr;
        const long mb = std::strtol(text, &end, 10);
        // The first test catches text without digits, including an empty value, and the second
        // catches trailing characters such as "8MB". A number too large for long is clamped by
        // strtol and so fails the upper bound.
        if (end == text || *end != '\0' || mb < 0 || mb > 256) {
            std::fprintf(stderr, "liveview: LIVEVIEW_PRERECORD_MB must be 0 to 256; ignored\n");
        } else {
            // Megabytes to bytes: 8 becomes 8 << 20 = 8388608. The range check keeps the shift
            // within 268435456.
            options.preRecordBytes = static_cast<size_t>(mb) << 20;
        }
    }
    // The viewer's pictures follow the network unless LIVEVIEW_LATENCY says otherwise; the
    // player takes it at each open.
    if (!classic) {
        // Works on a copy of the settings taken from the environment above and hands the whole
        // copy back, so the other player settings survive. A latency that is already set is left
        // alone.
        player::PlayerSettings settings = player::PlayerSettingsInUse();
        if (settings.latency.empty()) {
            settings.latency = "adaptive";
            player::UsePlayerSettings(settings);
        }
    }
    // QApplication removes the arguments it recognises from argc and argv, so the option loop has
    // to see them before this.
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("liveview"));
    // Every window and message box is titled alike; the name above keeps the folders' names.
    QApplication::setApplicationDisplayName(QStringLiteral("LiveView"));
    // Has to come before the first use of AppSettings::ConfigDir() below, or the claim and the
    // viewer.ini check would go to a different folder than the one asked for.
    if (!configDir.isEmpty()) AppSettings::SetConfigDir(configDir);
    // The viewer's options have been parsed and checked by now, but they have no effect on the
    // dialog.
    if (classic) {
        CLiveViewApp app(configDir);
        app.InitInstance();
        return 0;
    }
    // Declared outside the block because the block's end destroys the window and then the
    // instance: the folder stays claimed until the window is gone, and the wait for jobs starts
    // after both.
    int status = 0;
    {
        // One viewer per configuration folder, as for the dialog: both write its files.
        SingleInstance instance(AppSettings::ConfigDir());
        // Another viewer holds the folder and is asked to come forward, so ending here counts as
        // success.
        if (!instance.Acquire()) return 0;
        // Called for its effect, with the result unused: a viewer.ini over the limit is moved
        // aside, so the settings start from their defaults. It runs after the claim, so a second
        // start never touches the running viewer's file, and before the window is built.
        SettingsFileUsable(
            QFile::encodeName(AppSettings::ConfigDir() + QStringLiteral("/viewer.ini"))
                .toStdString(),
            AppSettings::kMaxViewerIniBytes);
        ViewerWindow window(options);
        // The window is the connection's context object, so Qt drops the connection when the
        // window is destroyed and the captured reference is not used afterwards. showNormal also
        // brings back a minimised window, which raise alone would not.
        QObject::connect(&instance, &SingleInstance::activateRequested, &window, [&window] {
            window.showNormal();
            window.raise();
            window.activateWindow();
        });
        window.show();
        status = QApplication::exec();
    }
    // The views' stops and logouts finish before the library's own tear-down at exit.
    ViewSession::WaitForJobs(15000);
    return status;
}
