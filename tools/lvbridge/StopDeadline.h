#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lvbridge {

// Once the bridge is told to stop, its clean-up (clients closed, devices logged out) gets this
// long; past it the process ends anyway with one line, so that a service manager's stop never
// needs SIGKILL whatever the clients or the libraries are doing.
class StopDeadline {
public:
    explicit StopDeadline(std::chrono::milliseconds limit);
    // The clean-up is done in time.
    ~StopDeadline();
    StopDeadline(const StopDeadline&) = delete;
    StopDeadline& operator=(const StopDeadline&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

}  // namespace lvbridge
