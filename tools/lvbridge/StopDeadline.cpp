/*
 * Runs a watchdog thread that ends the process unless the destructor sets m_finished within the
 * limit.
 */
#include "StopDeadline.h"

#include <unistd.h>

#include "BridgeLog.h"

namespace lvbridge {

StopDeadline::StopDeadline(std::chrono::milliseconds limit) {
    m_thread = std::thread([this, limit] {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked before waiting, so a notify sent earlier is not missed.
        if (m_done.wait_for(lock, limit, [this] { return m_finished; })) return;
        BridgeLog("stop: the clean-up took longer than %lld ms; exiting without it",
                  static_cast<long long>(limit.count()));
        // Skips static destructors and atexit handlers, which could block in turn.
        _exit(0);
    });
}

StopDeadline::~StopDeadline() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_finished = true;
    }
    m_done.notify_all();
    m_thread.join();
}

}  // namespace lvbridge
