// lvctl info HOST: log in, print the device type and the channel count, log out.

#include <cstdio>
#include <cstring>

#include "LoginOptions.h"
#include "LvctlCommands.h"
#include "devclient/DevClient.h"

namespace lvctl {

namespace {

void PrintInfoHelp(FILE* out) {
    std::fprintf(out,
                 "usage: lvctl info HOST[:PORT] [--port N] [--user U] [--password-file FILE]\n"
                 "\n"
                 "Logs in to the device at HOST (default port 34567, user admin), prints\n"
                 "\"device-type: DVR|NVS|IPC\" and \"channels: N\" and logs out.\n"
                 "The password comes from --password-file, LIVEVIEW_PASSWORD, a prompt when stdin\n"
                 "is a terminal, or LIVEVIEW_DEFAULT_PASSWORD (default setting).\n");
    PrintExitStatuses(out);
}

// Takes the raw number from the device info; a value outside the three constants still gives a
// printable word, so the output keeps its two lines.
const char* DeviceTypeName(int32_t type) {
    switch (type) {
        case DEVCLIENT_DEVICE_DVR:
            return "DVR";
        case DEVCLIENT_DEVICE_NVS:
            return "NVS";
        case DEVCLIENT_DEVICE_IPC:
            return "IPC";
        default:
            return "unknown";
    }
}

}  // namespace

int CmdInfo(int argc, char** argv) {
    LoginOptions options;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintInfoHelp(stdout);
            return kExitOk;
        }
        // A negative answer ends with the usage status, a positive one means the argument was a
        // login option, and zero leaves it to the host test below.
        const int taken = TakeLoginOption("info", argc, argv, i, options);
        if (taken < 0) return kExitUsage;
        if (taken > 0) continue;
        // Refuses a second host as well as a leftover option. Unlike in lvctl convert, a lone "-"
        // is refused too, as there is no stream to name.
        if (argv[i][0] == '-' || !options.host.empty()) {
            std::fprintf(stderr, "lvctl info: unexpected argument '%s' (see lvctl info --help)\n",
                         argv[i]);
            return kExitUsage;
        }
        options.host = argv[i];
    }
    if (options.host.empty()) {
        PrintInfoHelp(stderr);
        return kExitUsage;
    }

    // The first two arguments, the loss callback and its user pointer in lvctl live, are null
    // here: the command logs in once and keeps no view open.
    DevClientContext* context = DevClient_CreateContext(nullptr, nullptr, nullptr);
    if (context == nullptr) {
        const uint32_t error = DevClient_GetLastError();
        std::fprintf(stderr, "lvctl info: the library could not start (error 0x%08X): %s\n", error,
                     DevClient_ErrorText(error));
        return kExitFailure;
    }
    DevClientDeviceInfo info{};
    int status = kExitOk;
    // A zero handle means the login failed; the reason is then in status, which is returned at the
    // end. Otherwise info holds what is printed.
    const DevClientHandle login = LoginOrReport(context, options, info, status);
    if (login != 0) {
        std::printf("device-type: %s\nchannels: %d\n", DeviceTypeName(info.deviceType),
                    info.channelCount);
        // Pushes both lines out before the logout, so a reader on a pipe need not wait for it.
        std::fflush(stdout);
        DevClient_Logout(login);
    }
    // Runs whether or not the login worked, and after the logout, since the login was made through
    // this context.
    DevClient_DestroyContext(context);
    return status;
}

}  // namespace lvctl
