#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace devclient_test {

// The device simulator lvsim as a child process on a free loopback port, started through
// testsupport/ChildProcess (it dies with the test). Its stderr lines (one per client event) are
// collected so tests can wait for and inspect them.
class SimProcess {
public:
    using Env = std::vector<std::pair<std::string, std::string>>;

    // args after "--listen 127.0.0.1:0"; env is added to the child's environment (an entry with
    // an empty value removes the name).
    explicit SimProcess(std::vector<std::string> args = {}, Env env = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts it and waits for its "listening" line. False when it did not come up.
    bool Start();
    int Port() const { return m_port; }

    // Waits until a line containing every needle has been seen (counting from line `from`).
    // Answers its index, or -1 on time-out.
    int WaitForLine(const std::vector<std::string>& needles, int timeoutMs, size_t from = 0);
    // Lines seen so far that contain every needle. Every query first takes in all the simulator
    // has written until now, so a line it printed before an answer the test has received is
    // always seen.
    std::vector<std::string> Matching(const std::vector<std::string>& needles);
    size_t LineCount();
    std::string AllLines();

    // SIGTERM, then waits for the exit (the simulator prints its reports on the way out), and
    // SIGKILL after 20 s. A frozen simulator is thawed first.
    void Stop();
    // A device that freezes (power cut, cable pulled): the process stops (SIGSTOP) without
    // closing anything; its kernel still holds the connections. Thaw lets it go on.
    void Freeze();
    void Thaw();
    // SIGKILL, frozen or not: the kernel closes its sockets as they are (a socket with unread
    // bytes ends with a reset).
    void Kill();

private:
    void ReadStderr();
    // Takes in what stderr holds now, without waiting; m_mutex is held.
    void DrainLocked();

    std::vector<std::string> m_args;
    Env m_env;
    pid_t m_pid = -1;
    int m_port = 0;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;
    std::string m_pending;  // a line not yet ended
    int m_stderr = -1;      // non-blocking; read by whoever holds m_mutex
    bool m_eof = false;
};

// A loopback port where nothing listens, for as long as the object lives.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A replay file for the simulator's --file: size deterministic pseudo-random bytes without a
// zero byte, so no start code appears and the simulator sends the bytes unchanged, looping.
std::string MakeReplayBytes(size_t size);

// Where received starts in stream: the offset of its first bytes, or npos when they are not
// found or the rest differs (bytes lost, added or out of order). stream is taken as looping.
size_t SliceOffset(const std::string& stream, const std::string& received);

}  // namespace devclient_test
