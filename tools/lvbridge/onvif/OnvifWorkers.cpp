/*
 * Runs posted jobs on a fixed set of threads over one bounded queue: Post adds a job and wakes one
 * thread, Run takes jobs from the front, and m_mutex guards both the queue and the stop flag.
 */
#include "OnvifWorkers.h"

namespace lvbridge::onvif {

OnvifWorkers::OnvifWorkers(int threads, size_t maxQueued) : m_maxQueued(maxQueued) {
    for (int i = 0; i < threads; ++i) m_threads.emplace_back(&OnvifWorkers::Run, this);
}

OnvifWorkers::~OnvifWorkers() { Stop(); }

bool OnvifWorkers::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_stopping || m_jobs.size() >= m_maxQueued) return false;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void OnvifWorkers::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads) {
        if (t.joinable()) t.join();
    }
    m_threads.clear();
}

void OnvifWorkers::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty()) return;  // stopping, nothing left
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // The job runs without the lock, so Post and the other threads go on meanwhile; Run takes
        // it again before it looks at the queue.
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace lvbridge::onvif
