/*
 * Keeps unanswered monitor starts in send order. Push appends at the back, TakeOldest hands out
 * the front and PopNewest takes back the last entry. A non-null entry owns one counted reference:
 * TakeOldest passes it to its caller, while the other removals release it after unlocking.
 */
#include "devclient/MonitorAnswerQueue.h"

#include <new>
#include <vector>

#include "devclient/ControlRequest.h"

namespace devclient {

MonitorAnswerQueue::~MonitorAnswerQueue() { Clear(); }

// False means the queue stayed full, AddRef refused or memory ran out; no reference to start is
// kept then.
bool MonitorAnswerQueue::Push(ControlRequest* start, uint32_t nowMs) {
    std::vector<ControlRequest*> dropped;
    bool queued = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Entries are in send order, so the ones given up on are at the front.
        while (!m_entries.empty() && (nowMs - m_entries.front().sentMs > kGiveUpMs ||
                                      m_entries.size() >= kMaxUnanswered)) {
            if (m_entries.front().start != nullptr) {
                try {
                    dropped.push_back(m_entries.front().start);
                } catch (const std::bad_alloc&) {
                    // Popping without having saved the pointer would lose its reference, so the
                    // entry stays. If the queue is still full, the new start is refused below.
                    break;
                }
            }
            m_entries.pop_front();
        }
        if (m_entries.size() < kMaxUnanswered && (start == nullptr || start->AddRef())) {
            try {
                m_entries.push_back(Entry{start, nowMs});
                queued = true;
            } catch (const std::bad_alloc&) {
                // The caller still holds its own reference: this release never destroys it.
                if (start != nullptr) start->Release();
            }
        }
    }
    // Released outside the lock: the last reference may destroy the request.
    for (ControlRequest* r : dropped) r->Release();
    return queued;
}

void MonitorAnswerQueue::PopNewest() {
    ControlRequest* start = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_entries.empty()) return;
        start = m_entries.back().start;
        m_entries.pop_back();
    }
    if (start != nullptr) start->Release();
}

// True with a null start means an entry without a request was consumed; false means nothing was
// waiting.
bool MonitorAnswerQueue::TakeOldest(ControlRequest*& start) {
    std::lock_guard<std::mutex> guard(m_lock);
    start = nullptr;
    if (m_entries.empty()) return false;
    start = m_entries.front().start;
    m_entries.pop_front();
    return true;
}

void MonitorAnswerQueue::Clear() {
    std::deque<Entry> entries;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Swapping empties the queue in one step, so the releases below run unlocked.
        entries.swap(m_entries);
    }
    for (const Entry& e : entries) {
        if (e.start != nullptr) e.start->Release();
    }
}

size_t MonitorAnswerQueue::Size() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.size();
}

}  // namespace devclient
