#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Starting the programs under test (lvsim, lvctl, liveview) as child processes, one way for
// every layer's tests: fork and exec with only exec-safe calls in between, stdin from
// /dev/null, and the parent-death signal so a test that crashes or is killed never leaves a
// process behind.
namespace testsupport {

// Name and value; in EnvironmentWith an empty value removes the name.
using EnvChanges = std::vector<std::pair<std::string, std::string>>;

// This process's environment with changes applied, as NAME=VALUE strings.
std::vector<std::string> EnvironmentWith(const EnvChanges& changes);

struct ChildOutput {
    int stdoutFd = -1;  // read ends of the child's stdout and stderr (the caller closes them)
    int stderrFd = -1;
};

// Starts argv[0] with exactly env. With stderrPath (stdoutPath) set, stderr (stdout) goes to
// that file (created 0600) and its fd in output stays -1. The child gets SIGKILL when this
// process ends, however it ends; the signal follows the thread that started the child, so start
// children from a thread that outlives them (a test's main thread). Answers the pid, or -1
// (pipes closed) when it could not start.
pid_t SpawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 ChildOutput& output, const std::string& stderrPath = {},
                 const std::string& stdoutPath = {});

// The exit status of a wait status: the code, or 128 + signal.
int ExitStatus(int waitStatus);

// SIGTERM (a stopped child is continued so it sees it), then SIGKILL when it has not ended
// within graceMs. Answers the wait status, or -1 when pid is not a child.
int StopChild(pid_t pid, int graceMs);

// Waits up to timeoutMs for the child to end; true with its wait status in *waitStatus.
bool WaitChild(pid_t pid, int timeoutMs, int* waitStatus);

struct ChildRun {
    int status = -1;  // exit status, or 128 + signal; -1 when it did not start
    std::string out;
    std::string err;
};

// Runs argv[0] (a path) with exactly env to its end, collecting stdout and stderr. Once
// terminateWhen (asked every 50 ms) answers true, the child gets SIGTERM.
ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::function<bool()>& terminateWhen = {});

// argv0 itself when it holds a slash, else the first executable of that name in PATH (empty
// when there is none).
std::string FindProgram(const std::string& argv0);

}  // namespace testsupport
