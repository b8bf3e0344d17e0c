#pragma once

#include <cstdio>
#include <cstring>

// One entry per lvctl command; each command lives in its own Cmd*.cpp file.
// argc/argv start after the command word. The result is the process exit status.
namespace lvctl {

struct Command {
    const char* name;
    const char* usage;  // one line shown by --help
    int (*run)(int argc, char** argv);
};

// --help and -h ask every command for its usage (on stdout, exit 0).
inline bool IsHelpOption(const char* arg) {
    return arg[0] == '-' && ((arg[1] == 'h' && arg[2] == '\0') || std::strcmp(arg, "--help") == 0);
}

// Exit statuses shared by the commands.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;
constexpr int kExitUnavailable = 69;
constexpr int kExitLoginRefused = 77;

// The one table of what each status means: lvctl --help, the commands' help and so the manual
// page print it.
struct ExitStatus {
    int code;
    const char* meaning;
};
constexpr ExitStatus kExitStatuses[] = {
    {kExitOk, "success"},
    {kExitUsage, "usage error (unknown option, missing or bad value)"},
    {kExitUnavailable, "device unreachable, or the live view lost"},
    {kExitLoginRefused, "login refused (user or password)"},
    {kExitFailure, "anything else (a file, the stream, the output)"},
};

// "Exit status:" and one line per status of kExitStatuses.
inline void PrintExitStatuses(FILE* out) {
    std::fputs("Exit status:\n", out);
    for (const ExitStatus& s : kExitStatuses) std::fprintf(out, "  %-3d %s\n", s.code, s.meaning);
}

}  // namespace lvctl
