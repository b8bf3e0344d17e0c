#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lvbridge_test {

// A program run as a child through the test-support library (stdin from /dev/null, killed when
// the test process dies), its stdout and stderr collected line by line for waiting and inspection.
class ChildProcess {
public:
    using Env = std::vector<std::pair<std::string, std::string>>;
    explicit ChildProcess(std::vector<std::string> argv, Env env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start();
    // Waits for the exit; the status (128 + signal for a signal) or -1 on time-out.
    int Wait(int timeoutMs);
    bool Running();
    pid_t Pid() const { return m_pid; }
    void Signal(int sig);
    // SIGTERM, then SIGKILL after a grace period; waits. The exit status (128 + signal).
    int Stop();

    // Waits until a line of stdout (or of stderr) contains every needle; its index or -1.
    int WaitForOut(const std::vector<std::string>& needles, int timeoutMs);
    int WaitForErr(const std::vector<std::string>& needles, int timeoutMs);
    std::vector<std::string> OutLines();
    std::vector<std::string> ErrLines();
    std::string Err();

private:
    struct Stream {
        std::vector<std::string> lines;
        bool eof = false;
    };
    void Read(int fd, Stream& stream);
    int WaitFor(Stream& stream, const std::vector<std::string>& needles, int timeoutMs);

    std::vector<std::string> m_argv;
    Env m_env;
    pid_t m_pid = -1;
    int m_status = -1;
    std::thread m_outReader;
    std::thread m_errReader;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    Stream m_out;
    Stream m_err;
};

// Runs a program to its end (or kills it after timeoutMs) and answers its exit status and
// stdout; stderr goes to err.
int RunProgram(const std::vector<std::string>& argv, int timeoutMs, std::string& out,
               std::string& err);

// Polls until condition answers true or the time is up; answers the last result.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

}  // namespace lvbridge_test
