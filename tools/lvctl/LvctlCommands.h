#pragma once

// One entry per lvctl command; each command lives in its own Cmd*.cpp file.
// argc/argv start after the command word. The result is the process exit status.
namespace lvctl {

struct Command {
    const char* name;
    const char* usage;  // one line shown by --help
    int (*run)(int argc, char** argv);
};

// Exit statuses shared by the commands.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;
constexpr int kExitUnavailable = 69;
constexpr int kExitLoginRefused = 77;

}  // namespace lvctl
