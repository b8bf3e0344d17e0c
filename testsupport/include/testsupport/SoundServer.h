#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace test_files {
class TempDir;
}

// A sound server of the test's own, for tests of programs that play sound on a machine without
// a sound card: a PulseAudio daemon with one null sink (it plays to nothing, and its monitor
// hears what it plays) in a private runtime folder, started through testsupport/ChildProcess.
namespace testsupport {

class SoundServer {
public:
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Whether pulseaudio, pactl and parec are installed.
    static bool Available();

    // Starts the daemon and waits until it answers. False when it did not come up.
    bool Start();
    // What a client's PULSE_SERVER takes to reach it ("unix:PATH").
    std::string Address() const { return "unix:" + m_socket; }

    // Records durationMs of what the sink plays, mono 16-bit at rate (the server converts);
    // empty when the recorder could not run, or when nothing played at all (an idle sink gives
    // its monitor nothing).
    std::vector<int16_t> Record(int durationMs, int rate = 8000) const;
    // Streams playing on the sink now (clients with an open output), -1 when it cannot tell.
    int PlayingStreams() const;
    // The largest magnitude of a recording, ignoring the loudest 1 % (resampling overshoot).
    static int Peak(const std::vector<int16_t>& samples);

    void Stop();
    // Why the last recording came back empty.
    const std::string& LastError() const { return m_lastError; }
    // The daemon's own log so far.
    std::string Log() const;

private:
    mutable std::string m_lastError;
    std::unique_ptr<test_files::TempDir> m_dir;
    std::string m_socket;
    pid_t m_pid = -1;
};

}  // namespace testsupport
