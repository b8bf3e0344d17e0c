/*
 * Runs a child program and gathers its output while the test goes on. Start spawns it and gives
 * each output pipe a reader thread, which splits the bytes into lines and wakes whoever waits for
 * one. The two line lists and their end marks are shared under one mutex and one condition
 * variable. The process id and exit status are not under that mutex: Wait reaps the child, stores
 * the status and joins the readers, and Stop, Running and RunProgram are built on it.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "testsupport/ChildProcess.h"
#include "testsupport/WaitFor.h"

namespace lvbridge_test {

namespace {

bool ContainsAll(const std::string& line, const std::vector<std::string>& needles) {
    for (const std::string& n : needles) {
        if (line.find(n) == std::string::npos) return false;
    }
    return true;
}

// Follows the shell's convention, so a normal exit 3 gives 3 and a death by SIGKILL (9) gives 137.
int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, Env env)
    : m_argv(std::move(argv)), m_env(std::move(env)) {}

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start() {
    testsupport::ChildOutput output;
    m_pid = testsupport::SpawnChild(m_argv, testsupport::EnvironmentWith(m_env), output);
    if (m_pid < 0) return false;
    // The streams go by std::ref because std::thread copies its arguments otherwise. The readers
    // use this object's members, so they must be joined before it is destroyed.
    m_outReader = std::thread(&ChildProcess::Read, this, output.stdoutFd, std::ref(m_out));
    m_errReader = std::thread(&ChildProcess::Read, this, output.stderrFd, std::ref(m_err));
    return true;
}

// Reads may end anywhere in a line: "ab\ncd" stores "ab" and keeps "cd" until its newline comes.
// The mutex is taken after read returns, so a silent child never blocks those who look at the
// lines.
void ChildProcess::Read(int fd, Stream& stream) {
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        std::lock_guard<std::mutex> guard(m_mutex);
        while ((end = pending.find('\n')) != std::string::npos) {
            stream.lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        m_cv.notify_all();
    }
    close(fd);
    std::lock_guard<std::mutex> guard(m_mutex);
    // A last line without a newline still counts, and is stored before eof is set so that waiters
    // see it.
    if (!pending.empty()) stream.lines.push_back(pending);
    stream.eof = true;
    m_cv.notify_all();
}

int ChildProcess::Wait(int timeoutMs) {
    if (m_pid <= 0) return m_status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_status = DecodeStatus(status);
            // Once reaped, the process id may be reused by the system; clearing it keeps Signal
            // and Stop off a stranger. Later calls of Wait return the stored status.
            m_pid = -1;
            // The readers finish at the end of their pipes, so after a successful Wait the
            // collected output is complete.
            if (m_outReader.joinable()) m_outReader.join();
            if (m_errReader.joinable()) m_errReader.join();
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        usleep(10000);
    }
}

// Not a mere query: Wait(0) reaps a child that has ended and stores its status.
bool ChildProcess::Running() { return m_pid > 0 && Wait(0) == -1; }

void ChildProcess::Signal(int sig) {
    if (m_pid > 0) kill(m_pid, sig);
}

int ChildProcess::Stop() {
    if (m_pid > 0) {
        // A child halted by SIGSTOP would not act on SIGTERM until continued.
        kill(m_pid, SIGCONT);
        kill(m_pid, SIGTERM);
        // Long enough for a sanitizer's report to be written out.
        if (Wait(60000) == -1) {
            kill(m_pid, SIGKILL);
            Wait(10000);
        }
    }
    if (m_outReader.joinable()) m_outReader.join();
    if (m_errReader.joinable()) m_errReader.join();
    return m_status;
}

// Every call searches from the first line, so a line printed before the call is found too, and the
// same needles give the same index again. Within a call, from skips lines already looked at.
int ChildProcess::WaitFor(Stream& stream, const std::vector<std::string>& needles, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t from = 0;
    for (;;) {
        for (; from < stream.lines.size(); ++from) {
            if (ContainsAll(stream.lines[from], needles)) return static_cast<int>(from);
        }
        if (stream.eof) return -1;
        if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            // Lines may have arrived just as the time ran out, so the unseen ones are checked once
            // more.
            for (; from < stream.lines.size(); ++from) {
                if (ContainsAll(stream.lines[from], needles)) return static_cast<int>(from);
            }
            return -1;
        }
    }
}

int ChildProcess::WaitForOut(const std::vector<std::string>& needles, int timeoutMs) {
    return WaitFor(m_out, needles, timeoutMs);
}

int ChildProcess::WaitForErr(const std::vector<std::string>& needles, int timeoutMs) {
    return WaitFor(m_err, needles, timeoutMs);
}

std::vector<std::string> ChildProcess::OutLines() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_out.lines;
}

std::vector<std::string> ChildProcess::ErrLines() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_err.lines;
}

std::string ChildProcess::Err() {
    std::string all;
    for (const std::string& line : ErrLines()) all += line + "\n";
    return all;
}

// If the program cannot be started, the answer is -1 and out and err keep their old contents.
// Otherwise each line is given back with a newline, even a last one that had none.
int RunProgram(const std::vector<std::string>& argv, int timeoutMs, std::string& out,
               std::string& err) {
    ChildProcess child(argv);
    if (!child.Start()) return -1;
    int status = child.Wait(timeoutMs);
    if (status == -1) {
        child.Signal(SIGKILL);
        status = child.Wait(10000);
    }
    out.clear();
    for (const std::string& line : child.OutLines()) out += line + "\n";
    err = child.Err();
    return status;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    return testsupport::WaitFor(condition, timeoutMs, 50);
}

}  // namespace lvbridge_test
