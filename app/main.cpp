#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/AppSettings.h"
#include "app/CLiveViewApp.h"
#include "platform/CoreDumps.h"

namespace {

void PrintHelp() {
    std::printf(
        "usage: liveview [--config-dir DIR] [-v]\n"
        "\n"
        "Live view of networked video recorders and cameras.\n"
        "\n"
        "options:\n"
        "  --config-dir DIR   folder of DeviceInfo.conf (the saved device list)\n"
        "  -v, --verbose      the library's debug lines on stderr (as LIVEVIEW_DEBUG=1)\n"
        "  --help             this text\n"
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
        "  LIVEVIEW_LATENCY           bounded|low|unbounded: bounded (default) keeps the display\n"
        "                             within half a second and two frames of the stream; low\n"
        "                             draws each picture as soon as it is decoded; unbounded\n"
        "                             paces every frame and never skips\n"
        "  LIVEVIEW_MAX_PICTURE=WxH   largest picture decoded, in pixels (default 4096x2304;\n"
        "                             700x500 drops what a pocket device could not show)\n"
        "  LIVEVIEW_DECODE_THREADS=N  frame threads from 1280x720 on (0 automatic, 1 none)\n"
        "\n"
        "Saved passwords are sealed with a key kept in $XDG_DATA_HOME/liveview/key.\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Saved passwords and their digests sit in memory in the clear.
    platform::DisableCoreDumps();
    QString configDir;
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
            setenv("LIVEVIEW_DEBUG", "1", 1);  // read by the library at its first debug line
        } else if (std::strcmp(argv[i], "--config-dir") == 0 && i + 1 < argc) {
            configDir = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strncmp(argv[i], "--config-dir=", 13) == 0) {
            configDir = QString::fromLocal8Bit(argv[i] + 13);
        } else if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "liveview: unknown option '%s' (see liveview --help)\n", argv[i]);
            return 64;
        }
    }
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("liveview"));
    if (!configDir.isEmpty()) AppSettings::SetConfigDir(configDir);
    CLiveViewApp app(configDir);
    app.InitInstance();
    return 0;
}
