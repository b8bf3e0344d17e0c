#include "MonitorAnswerQueue.h"

#include <new>
#include <utility>
#include <vector>

#include "ControlRequest.h"

namespace devclient {

bool MonitorAnswerQueue::Push(const platform::RefPtr<ControlRequest>& start, uint32_t nowMs) {
    // Requests dropped here are released outside the lock: the last reference may destroy one.
    std::vector<platform::RefPtr<ControlRequest>> dropped;
    std::lock_guard<std::mutex> guard(m_lock);
    // Entries are in send order, so the ones given up on are at the front.
    while (!m_entries.empty() &&
           (nowMs - m_entries.front().sentMs > kGiveUpMs || m_entries.size() >= kMaxUnanswered)) {
        if (m_entries.front().start) {
            try {
                dropped.push_back(std::move(m_entries.front().start));
            } catch (const std::bad_alloc&) {
                break;
            }
        }
        m_entries.pop_front();
    }
    if (m_entries.size() >= kMaxUnanswered) return false;
    try {
        // The caller still holds its own reference: a failed push never destroys the request.
        m_entries.push_back(Entry{start, nowMs});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void MonitorAnswerQueue::PopNewest() {
    platform::RefPtr<ControlRequest> start;  // outlives the guard: released without the lock
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_entries.empty()) return;
    start = std::move(m_entries.back().start);
    m_entries.pop_back();
}

bool MonitorAnswerQueue::TakeOldest(platform::RefPtr<ControlRequest>& start) {
    std::lock_guard<std::mutex> guard(m_lock);
    start.reset();
    if (m_entries.empty()) return false;
    start = std::move(m_entries.front().start);
    m_entries.pop_front();
    return true;
}

void MonitorAnswerQueue::Clear() {
    std::deque<Entry> entries;  // outlives the guard: released without the lock
    std::lock_guard<std::mutex> guard(m_lock);
    entries.swap(m_entries);
}

size_t MonitorAnswerQueue::Size() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.size();
}

}  // namespace devclient
