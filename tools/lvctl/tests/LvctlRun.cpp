/*
 * Runs the lvctl program as a child process and collects its stdout, stderr and exit status. The
 * argument and environment arrays are built first, then the child is forked with both outputs on
 * pipes. The parent drains the two pipes together, so neither can fill up and block the child, and
 * reaps it once both have closed.
 */
#include "LvctlRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lvctl_test {

RunResult RunLvctl(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv = {LVCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // A clean environment: no password or default password leaks in from the caller's.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
        env.push_back(std::string("ASAN_OPTIONS=") + asan);
    for (const auto& [k, v] : options.env) env.push_back(k + "=" + v);
    // These pointers refer into argv and env, so neither may change before execve.
    std::vector<char*> rawArgs;
    for (std::string& a : argv) rawArgs.push_back(a.data());
    rawArgs.push_back(nullptr);
    std::vector<char*> rawEnv;
    for (std::string& e : env) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);

    int out[2];
    int err[2];
    RunResult result;
    if (pipe(out) != 0 || pipe(err) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int nullIn = open("/dev/null", O_RDONLY);
        dup2(nullIn, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        execve(rawArgs[0], rawArgs.data(), rawEnv.data());
        // _exit skips the stdio buffers and exit handlers copied from the test process.
        _exit(127);
    }
    // While the parent held a write end, read would never report end of file.
    close(out[1]);
    close(err[1]);
    bool terminated = false;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // The 50 ms limit lets terminateWhen be asked even while lvctl prints nothing.
        if (poll(fds, 2, 50) < 0) break;
        for (pollfd& f : fds) {
            if (f.fd < 0 || (f.revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[65536];
            const ssize_t n = read(f.fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(f.fd);
                // poll ignores negative descriptors, so the other pipe can still be drained.
                f.fd = -1;
                --open;
                continue;
            }
            (f.fd == out[0] ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        }
        if (!terminated && options.terminateWhen && options.terminateWhen()) {
            kill(pid, SIGTERM);
            terminated = true;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by signal gives 128 plus its number: SIGTERM, 15, becomes 143.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace lvctl_test
