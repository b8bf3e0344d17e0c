/*
 * Starts programs with fork and exec, captures their output through pipes or files, and ends and
 * reaps them. A spawned pid must be reaped once, by one of the waiting functions, and the
 * descriptors handed back belong to the caller. The blocking run helper does all of this itself,
 * while long-lived children are driven through the separate spawn, wait and stop steps. Wait
 * statuses stay in raw waitpid form until they are converted to a shell-style exit code.
 */
#include "testsupport/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace testsupport {

// Copies this process's environment with the changes applied. An empty value removes the variable
// instead of setting it to nothing.
std::vector<std::string> EnvironmentWith(const EnvChanges& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        bool changed = false;
        for (const auto& kv : changes) {
            // The "=" is part of the comparison, so a change to PATH does not also drop PATHEXT.
            changed |= std::strncmp(*e, (kv.first + "=").c_str(), kv.first.size() + 1) == 0;
        }
        if (!changed) env.emplace_back(*e);
    }
    bool leakWaivers = false;
    for (const auto& [name, value] : changes) {
        if (!value.empty()) env.push_back(name + "=" + value);
        // Naming the variable counts even with an empty value, so a caller can remove it without
        // getting the default list below.
        leakWaivers |= name == "LSAN_OPTIONS";
    }
#ifdef LV_LSAN_SUPPRESSIONS
    // The programs under test waive only the leaks of libraries they do not build (x265, GLib),
    // from the one list in scripts/, however the test was started.
    for (const std::string& e : env) leakWaivers |= e.rfind("LSAN_OPTIONS=", 0) == 0;
    if (!leakWaivers) env.emplace_back("LSAN_OPTIONS=suppressions=" LV_LSAN_SUPPRESSIONS);
#endif
    return env;
}

namespace {

// The read end of a new pipe in *readEnd and its write end as the answer, or, with a path, the
// file opened for writing (and *readEnd -1). -1 on failure.
int OpenOutput(const std::string& path, int* readEnd) {
    *readEnd = -1;
    if (!path.empty()) return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int fds[2];
    // Close-on-exec keeps other children from inheriting the pipe. A stray copy of the write end
    // would hold back end of file for the reader.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    *readEnd = fds[0];
    return fds[1];
}

void CloseIfOpen(int fd) {
    if (fd >= 0) close(fd);
}

}  // namespace

// Returns the pid, or -1 if no child was made. A failed exec is not seen here: the child then
// exits with 127. An output sent to a file leaves its descriptor in output at -1.
pid_t SpawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 ChildOutput& output, const std::string& stderrPath,
                 const std::string& stdoutPath) {
    output = ChildOutput{};
    if (argv.empty()) return -1;
    int outRead = -1;
    int errRead = -1;
    const int childOut = OpenOutput(stdoutPath, &outRead);
    const int childErr = childOut >= 0 ? OpenOutput(stderrPath, &errRead) : -1;
    if (childOut < 0 || childErr < 0) {
        CloseIfOpen(childOut);
        CloseIfOpen(outRead);
        return -1;
    }
    // Everything the child needs is built before fork: only exec-safe calls happen after it.
    std::vector<std::string> args = argv;
    // The raw pointer arrays below point into args and envCopy, so neither may change before
    // execve.
    std::vector<std::string> envCopy = env;
    std::vector<char*> rawArgs;
    for (std::string& a : args) rawArgs.push_back(a.data());
    rawArgs.push_back(nullptr);
    std::vector<char*> rawEnv;
    for (std::string& e : envCopy) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Linux sends this signal when the thread that forked ends, not only when the whole
        // process does, so spawn from a thread that outlives the child.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the parent died before the line above
        const int nullIn = open("/dev/null", O_RDONLY);
        if (nullIn < 0) _exit(127);
        // dup2 clears close-on-exec on the copies; the originals close at exec.
        dup2(nullIn, STDIN_FILENO);
        dup2(childOut, STDOUT_FILENO);
        dup2(childErr, STDERR_FILENO);
        // execve does not search PATH: argv[0] must be a usable path, such as FindProgram returns.
        // It comes back only on failure.
        execve(rawArgs[0], rawArgs.data(), rawEnv.data());
        _exit(127);
    }
    // The parent has to drop its write ends, or reading the pipes would never reach end of file.
    close(childOut);
    close(childErr);
    if (pid < 0) {
        CloseIfOpen(outRead);
        CloseIfOpen(errRead);
        return -1;
    }
    output.stdoutFd = outRead;
    output.stderrFd = errRead;
    return pid;
}

// Death by signal maps to 128 plus its number, so SIGKILL (9) gives 137.
int ExitStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

// Polls every 5 ms. The child is checked before the clock, so a timeout of 0 still reaps one that
// has already ended. False means either a timeout or a waitpid error.
bool WaitChild(pid_t pid, int timeoutMs, int* waitStatus) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (waitStatus != nullptr) *waitStatus = status;
            return true;
        }
        if (r < 0 || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Returns the raw wait status, not an exit code; pass it to ExitStatus. The result is -1 for an
// invalid pid or a failed wait.
int StopChild(pid_t pid, int graceMs) {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);  // a stopped process would keep the signal pending
    int status = 0;
    if (WaitChild(pid, graceMs, &status)) return status;
    kill(pid, SIGKILL);
    // This wait has no limit, as SIGKILL cannot be caught or ignored.
    return waitpid(pid, &status, 0) == pid ? status : -1;
}

// Reads both pipes in one loop, because a child blocked on a full pipe that nobody reads would
// never finish. The loop ends once both streams are closed, and only then is the child reaped.
ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::function<bool()>& terminateWhen) {
    ChildRun result;
    ChildOutput output;
    const pid_t pid = SpawnChild(argv, env, output);
    if (pid < 0) return result;
    bool terminated = false;
    pollfd fds[2] = {{output.stdoutFd, POLLIN, 0}, {output.stderrFd, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // The 50 ms limit lets terminateWhen be asked even while the child is silent.
        if (poll(fds, 2, 50) < 0 && errno != EINTR) break;
        for (pollfd& f : fds) {
            // A writer that closed without leaving data may report only POLLHUP, so that must lead
            // to the read that sees the end.
            if (f.fd < 0 || (f.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[65536];
            const ssize_t n = read(f.fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(f.fd);
                f.fd = -1;
                --open;
                continue;
            }
            std::string& into = &f == &fds[0] ? result.out : result.err;
            into.append(buffer, static_cast<size_t>(n));
        }
        if (!terminated && terminateWhen && terminateWhen()) {
            // The pid is not yet reaped, so it cannot have been reused. The signal is sent once,
            // and reading goes on to collect the last output.
            kill(pid, SIGTERM);
            terminated = true;
        }
    }
    for (pollfd& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) result.status = ExitStatus(status);
    return result;
}

std::string FindProgram(const std::string& argv0) {
    if (argv0.empty() || argv0.find('/') != std::string::npos) return argv0;
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The "<=" admits an empty last entry: with "/a:" the second pass starts at 3, equal to the
    // size, and tries the current directory.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + argv0;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace testsupport
