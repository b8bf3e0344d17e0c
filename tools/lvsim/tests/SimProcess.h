#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/WaitFor.h"

namespace lvsim_test {

// Runs the lvsim program on a free loopback port, with stderr in a temporary file that the
// test reads to follow the device's events.
class SimProcess {
public:
    // `env` entries are added to (or, with an empty value, removed from) the environment.
    explicit SimProcess(std::vector<std::string> args,
                        std::map<std::string, std::string> env = {}) {
        const std::string pattern =
            (std::filesystem::temp_directory_path() / "lvsim_test_XXXXXX").string();
        std::vector<char> tmpl(pattern.begin(), pattern.end());
        tmpl.push_back('\0');
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_dir = tmpl.data();
        m_stderrPath = m_dir + "/stderr.txt";

        std::vector<std::string> argv = {LVSIM_PATH};
        if (!HasListen(args)) {
            argv.push_back("--listen");
            argv.push_back("127.0.0.1:0");
        }
        argv.insert(argv.end(), args.begin(), args.end());

        // The caller's account settings never reach the simulator unless the test sets them.
        testsupport::EnvChanges changes = {{"LIVEVIEW_DEFAULT_PASSWORD", ""},
                                           {"LVSIM_ACCOUNTS", ""}};
        for (const auto& [k, v] : env) changes.emplace_back(k, v);
        testsupport::ChildOutput output;
        m_pid = testsupport::SpawnChild(argv, testsupport::EnvironmentWith(changes), output,
                                        m_stderrPath);
        if (m_pid < 0) throw std::runtime_error("cannot start lvsim");
        m_stdout = output.stdoutFd;
        m_firstLine = ReadLine(10000);
    }

    ~SimProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            testsupport::StopChild(m_pid, 0);
        }
        if (m_stdout >= 0) close(m_stdout);
        unlink(m_stderrPath.c_str());
        rmdir(m_dir.c_str());
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& FirstLine() const { return m_firstLine; }
    // The port of "listening 127.0.0.1:PORT", 0 when lvsim did not print it.
    int Port() const {
        const size_t colon = m_firstLine.rfind(':');
        if (m_firstLine.rfind("listening 127.0.0.1:", 0) != 0 || colon == std::string::npos) {
            return 0;
        }
        return std::atoi(m_firstLine.c_str() + colon + 1);
    }
    const std::string& Dir() const { return m_dir; }

    std::string Log() const {
        std::ifstream in(m_stderrPath);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits until stderr holds `text` (true) or the time is up (false).
    bool WaitForLog(const std::string& text, int timeoutMs = 5000) const {
        return testsupport::WaitFor([&] { return Log().find(text) != std::string::npos; },
                                    timeoutMs);
    }
    // Sends `signal` and returns the exit status (-1 when lvsim did not exit normally in 10 s).
    int Stop(int signal = SIGTERM) {
        if (m_pid <= 0) return -1;
        kill(m_pid, signal);
        int status = 0;
        if (!testsupport::WaitChild(m_pid, 10000, &status)) return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // For options that make lvsim exit at once: its exit status.
    int WaitExit() {
        int status = 0;
        if (waitpid(m_pid, &status, 0) != m_pid) return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string ReadStdoutRest() {
        std::string all = m_firstLine;
        char buf[4096];
        ssize_t n;
        while ((n = read(m_stdout, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
        return all;
    }

private:
    static bool HasListen(const std::vector<std::string>& args) {
        for (const auto& a : args) {
            if (a.rfind("--listen", 0) == 0 || a == "--help" || a == "--version") return true;
        }
        return false;
    }
    std::string ReadLine(int timeoutMs) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_stdout, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c;
            const ssize_t n = read(m_stdout, &c, 1);
            if (n <= 0 || c == '\n') break;
            line += c;
        }
        return line;
    }

    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_dir;
    std::string m_stderrPath;
    std::string m_firstLine;
};

}  // namespace lvsim_test
