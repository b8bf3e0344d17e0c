/*
 * Runs a private PulseAudio daemon with one null sink, so a test can record what a program plays
 * and measure it without sound hardware. Start makes a temporary folder for socket, home and logs,
 * spawns the daemon and polls until the sink shows up. Record and PlayingStreams then reach it
 * through command line clients, and Peak reduces a recording to one number. A negative m_pid means
 * no server is running; Stop sets it so but keeps the folder, so Log still works afterwards.
 */
#include "testsupport/SoundServer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "testsupport/ChildProcess.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace testsupport {

namespace {
constexpr const char* kSinkName = "lvtest";
constexpr int kStartLimitMs = 20000;
}  // namespace

SoundServer::SoundServer() = default;

SoundServer::~SoundServer() { Stop(); }

bool SoundServer::Available() {
    return !FindProgram("pulseaudio").empty() && !FindProgram("pactl").empty() &&
           !FindProgram("parec").empty();
}

bool SoundServer::Start() {
    if (!Available()) return false;
    m_dir = std::make_unique<test_files::TempDir>();
    m_socket = m_dir->File("native");
    const std::string home = m_dir->Path();
    // Its own home and runtime folder: nothing of the user's sound setup is read or touched.
    const std::vector<std::string> env = EnvironmentWith({{"HOME", home},
                                                          {"XDG_RUNTIME_DIR", home},
                                                          {"XDG_CONFIG_HOME", home},
                                                          {"PULSE_RUNTIME_PATH", home},
                                                          {"PULSE_STATE_PATH", home},
                                                          {"DBUS_SESSION_BUS_ADDRESS", ""},
                                                          {"DISPLAY", ""}});
    // -n skips the default start-up script, so only the two modules named here are loaded; the
    // negative idle time keeps the daemon alive while no client is connected.
    const std::vector<std::string> argv = {
        FindProgram("pulseaudio"), "-n", "--daemonize=no", "--exit-idle-time=-1",
        "--use-pid-file=no", "--disallow-module-loading", "--log-target=stderr",
        "-L", "module-native-protocol-unix socket=" + m_socket + " auth-anonymous=1",
        "-L", std::string("module-null-sink sink_name=") + kSinkName};
    ChildOutput output;
    m_pid = SpawnChild(argv, env, output, m_dir->File("pulseaudio.log"), m_dir->File("out.log"));
    if (m_pid < 0) return false;
    const std::string pactl = FindProgram("pactl");
    const std::vector<std::string> clientEnv = EnvironmentWith({{"HOME", home}});
    // A running process is not enough: pactl must get an answer that names the sink, because the
    // socket module is loaded before the sink module.
    return WaitFor(
        [&] {
            const ChildRun r = RunChild({pactl, "-s", Address(), "info"}, clientEnv);
            return r.status == 0 && r.out.find(kSinkName) != std::string::npos;
        },
        kStartLimitMs, 50);
}

std::vector<int16_t> SoundServer::Record(int durationMs, int rate) const {
    std::vector<int16_t> samples;
    if (m_pid < 0) return samples;
    // The clock starts before parec does, so its start-up time counts against durationMs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
    const ChildRun r = RunChild(
        {FindProgram("parec"), "-s", Address(), "-d", std::string(kSinkName) + ".monitor", "--raw",
         "--format=s16le", "--channels=1", "--rate=" + std::to_string(rate), "--latency-msec=20"},
        EnvironmentWith({{"HOME", m_dir->Path()}}),
        [end] { return std::chrono::steady_clock::now() >= end; });
    if (r.out.size() < 2) {
        m_lastError = "parec status " + std::to_string(r.status) + ": " + r.err;
    }
    samples.resize(r.out.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Low byte first: 0x34 0x12 gives 0x1234, and 0xff 0xff gives 0xffff, which is -1 as
        // int16_t. An odd byte at the end was dropped by the division above.
        const auto lo = static_cast<uint8_t>(r.out[2 * i]);
        const auto hi = static_cast<uint8_t>(r.out[2 * i + 1]);
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    }
    return samples;
}

int SoundServer::Peak(const std::vector<int16_t>& samples) {
    if (samples.empty()) return 0;
    std::vector<int> magnitudes(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) magnitudes[i] = std::abs(static_cast<int>(samples[i]));
    // The 99th percentile stands for the peak, so a few stray clicks do not decide it: of 1000
    // samples index 990 is taken and the 9 values after it are ignored. The index stays below the
    // size, also for a single sample (0).
    const size_t at = magnitudes.size() * 99 / 100;
    std::nth_element(magnitudes.begin(), magnitudes.begin() + static_cast<std::ptrdiff_t>(at),
                     magnitudes.end());
    return magnitudes[at];
}

int SoundServer::PlayingStreams() const {
    if (m_pid < 0) return -1;
    const ChildRun r = RunChild({FindProgram("pactl"), "-s", Address(), "list", "short", "sink-inputs"},
                                EnvironmentWith({{"HOME", m_dir->Path()}}));
    // -1 says the count is unknown, which a test must keep apart from 0, no stream playing.
    if (r.status != 0) return -1;
    int lines = 0;
    for (char c : r.out) lines += c == '\n' ? 1 : 0;
    return lines;
}

std::string SoundServer::Log() const {
    return m_dir ? test_files::ReadFile(m_dir->File("pulseaudio.log")) : std::string();
}

void SoundServer::Stop() {
    if (m_pid > 0) StopChild(m_pid, 5000);
    m_pid = -1;
}

}  // namespace testsupport
