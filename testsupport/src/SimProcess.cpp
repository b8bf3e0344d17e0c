/*
 * Runs the simulator as a child process for tests, learns its port from the first line on stdout
 * and collects its stderr as lines that tests can search or wait for. A reader thread and the
 * query methods both drain the same non-blocking pipe, with the line store guarded by one mutex.
 * Start comes first; stopping or killing reaps the child and then joins the reader, which leaves
 * when the pipe ends. Helpers for a refusing port and for checking replayed bytes complete the
 * set.
 */
#include "testsupport/SimProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testsupport/ChildProcess.h"

namespace devclient_test {

namespace {

constexpr int kStopGraceMs = 20000;
constexpr int kListenLimitMs = 30000;

// An empty needle list matches every line.
bool ContainsAll(const std::string& line, const std::vector<std::string>& needles) {
    for (const std::string& n : needles) {
        if (line.find(n) == std::string::npos) return false;
    }
    return true;
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> args, Env env)
    : m_args(std::move(args)), m_env(std::move(env)) {}

// Destroying a std::thread that is still joinable ends the program, so the reader has to be joined
// here at the latest.
SimProcess::~SimProcess() { Stop(); }

// Port 0 lets the kernel choose a free port, so parallel tests do not collide. After a false
// return the child may still be running; Stop or the destructor ends it.
bool SimProcess::Start() {
    std::vector<std::string> argv = {LVSIM_PATH, "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), m_args.begin(), m_args.end());
    testsupport::ChildOutput output;
    m_pid = testsupport::SpawnChild(argv, testsupport::EnvironmentWith(m_env), output);
    if (m_pid < 0) return false;
    // DrainLocked reads until the pipe is empty while holding the mutex; a blocking descriptor
    // would stall every query there.
    fcntl(output.stderrFd, F_SETFL, fcntl(output.stderrFd, F_GETFL) | O_NONBLOCK);
    m_stderr = output.stderrFd;
    // m_stderr has to be set before the thread starts, since the reader drains it at once.
    m_reader = std::thread(&SimProcess::ReadStderr, this);

    // First stdout line: "listening 127.0.0.1:PORT", within a limit: a simulator that hangs
    // before it listens fails the start instead of the whole test run.
    std::string line;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kListenLimitMs);
    while (line.size() < 256 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{output.stdoutFd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char c;
        // Reading one byte at a time makes it possible to stop exactly at the newline. End of file
        // or an error also ends the loop, and the checks below judge what was read.
        if (read(output.stdoutFd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    close(output.stdoutFd);
    const size_t colon = line.rfind(':');
    if (colon == std::string::npos || line.rfind("listening ", 0) != 0) return false;
    m_port = std::atoi(line.c_str() + colon + 1);
    return m_port > 0;
}

// The caller must hold m_mutex. Moves whatever the pipe holds now into m_lines and never waits for
// more.
void SimProcess::DrainLocked() {
    if (m_stderr < 0) return;
    char buffer[4096];
    bool added = false;
    for (;;) {
        const ssize_t n = read(m_stderr, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // End of file and any other read error are handled alike: the stream is over.
        if (n <= 0) {
            close(m_stderr);
            m_stderr = -1;
            // A last line without a newline is still kept.
            if (!m_pending.empty()) m_lines.push_back(std::move(m_pending));
            m_pending.clear();
            m_eof = true;
            added = true;
            break;
        }
        // A read can end in mid-line: "ab\ncd" stores "ab" and leaves "cd" in m_pending for the
        // next read.
        m_pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = m_pending.find('\n')) != std::string::npos) {
            m_lines.push_back(m_pending.substr(0, end));
            m_pending.erase(0, end + 1);
            added = true;
        }
    }
    // Waiters wake for a complete line or the end of the stream, not for a partial line.
    if (added) m_cv.notify_all();
}

void SimProcess::ReadStderr() {
    for (;;) {
        int fd;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            DrainLocked();
            if (m_eof) return;
            // The descriptor is copied under the lock so that the poll can run without it; holding
            // the lock there would block queries for up to 100 ms.
            fd = m_stderr;
        }
        // A query may reach the end of the stream (and close the descriptor) while this polls;
        // the short poll ends soon after and the loop sees the end.
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 100);
    }
}

// Returns the index of the first match at or after from, or -1. Passing the result plus one as the
// next from finds the following match.
int SimProcess::WaitForLine(const std::vector<std::string>& needles, int timeoutMs, size_t from) {
    std::unique_lock<std::mutex> lock(m_mutex);
    DrainLocked();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Lines are only appended, so next keeps its place across wake-ups and no line is examined
    // twice.
    size_t next = from;
    for (;;) {
        for (; next < m_lines.size(); ++next) {
            if (ContainsAll(m_lines[next], needles)) return static_cast<int>(next);
        }
        // Tested after the scan, so lines that arrived together with the end of the stream are
        // still searched.
        if (m_eof) return -1;
        if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last drain catches output that reached the pipe but was not yet taken by the
            // reader.
            DrainLocked();
            for (; next < m_lines.size(); ++next) {
                if (ContainsAll(m_lines[next], needles)) return static_cast<int>(next);
            }
            return -1;
        }
    }
}

std::vector<std::string> SimProcess::Matching(const std::vector<std::string>& needles) {
    std::lock_guard<std::mutex> guard(m_mutex);
    DrainLocked();
    std::vector<std::string> found;
    for (const std::string& l : m_lines) {
        if (ContainsAll(l, needles)) found.push_back(l);
    }
    return found;
}

// Taken before an action, the count serves as from in WaitForLine, so that older lines cannot
// match.
size_t SimProcess::LineCount() {
    std::lock_guard<std::mutex> guard(m_mutex);
    DrainLocked();
    return m_lines.size();
}

std::string SimProcess::AllLines() {
    std::lock_guard<std::mutex> guard(m_mutex);
    DrainLocked();
    std::string all;
    for (const std::string& l : m_lines) all += l + "\n";
    return all;
}

// SIGSTOP cannot be caught, and the kernel keeps the stopped process's sockets open, so peers see
// silence rather than a closed connection.
void SimProcess::Freeze() {
    if (m_pid > 0) kill(m_pid, SIGSTOP);
}

void SimProcess::Thaw() {
    if (m_pid > 0) kill(m_pid, SIGCONT);
}

void SimProcess::Kill() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        testsupport::WaitChild(m_pid, kStopGraceMs, &status);
        // Once reaped, the pid may be reused by the system; -1 keeps later calls from signalling a
        // stranger.
        m_pid = -1;
    }
    if (m_reader.joinable()) m_reader.join();
}

void SimProcess::Stop() {
    if (m_pid > 0) {
        // A simulator that does not end within the limit (seen under load: its leak check at
        // exit stuck in stopping its threads) is killed, so no test waits for ever.
        int status = 0;
        // A limit of 0 only collects a simulator that has already ended, which then needs no
        // signal.
        if (!testsupport::WaitChild(m_pid, 0, &status)) {
            kill(m_pid, SIGTERM);
            kill(m_pid, SIGCONT);  // a stopped process would keep the signal pending
            if (!testsupport::WaitChild(m_pid, kStopGraceMs, &status)) {
                std::fprintf(stderr, "lvsim %d did not end after SIGTERM; killed\n",
                             static_cast<int>(m_pid));
                // With no grace time this checks once more and then goes on to SIGKILL.
                testsupport::StopChild(m_pid, 0);
            }
        }
        m_pid = -1;
    }
    if (m_reader.joinable()) m_reader.join();
}

ClosedPort::ClosedPort() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t length = sizeof addr;
    // Bound but never listening: a connection to it is refused, and no other test can take it.
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
        m_port = ntohs(addr.sin_port);
    }
}

ClosedPort::~ClosedPort() {
    if (m_fd >= 0) close(m_fd);
}

std::string MakeReplayBytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 0x12345678u;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat quickly. The result
        // lies in 1 to 255, never 0: a top byte of 254 gives 255, and 255 gives 1. The fixed seed
        // makes every run produce the same bytes.
        c = static_cast<char>(1 + (state >> 24) % 255);
    }
    return bytes;
}

// Finds where received begins in a stream that is replayed in a loop. At least 64 bytes are
// needed, and the first 64 must occur unbroken in stream; only their first occurrence is tried.
size_t SliceOffset(const std::string& stream, const std::string& received) {
    if (received.size() < 64 || stream.empty()) return std::string::npos;
    const size_t offset = stream.find(received.substr(0, 64));
    if (offset == std::string::npos) return offset;
    for (size_t i = 0; i < received.size(); ++i) {
        // The index wraps at the end: with a 1000-byte stream and offset 900, received byte 100 is
        // compared with stream byte 0.
        if (received[i] != stream[(offset + i) % stream.size()]) return std::string::npos;
    }
    return offset;
}

}  // namespace devclient_test
