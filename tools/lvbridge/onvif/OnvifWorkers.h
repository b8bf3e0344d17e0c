#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lvbridge::onvif {

// A few threads that run the ONVIF requests, so a call that waits for a device (the first
// GetProfiles, a snapshot) never holds up the HTTP listener's thread. The queue is bounded:
// a job beyond it is refused at once.
class OnvifWorkers {
public:
    OnvifWorkers(int threads, size_t maxQueued);
    ~OnvifWorkers();
    OnvifWorkers(const OnvifWorkers&) = delete;
    OnvifWorkers& operator=(const OnvifWorkers&) = delete;

    // Queues job; false (job dropped) when the queue is full or the workers stopped. Any thread.
    bool Post(std::function<void()> job);
    // Runs the jobs queued, then ends the threads; jobs posted after it are refused.
    void Stop();

private:
    void Run();
    const size_t m_maxQueued;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace lvbridge::onvif
