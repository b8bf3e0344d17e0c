#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/RefPtr.h"

namespace devclient {

class ControlRequest;

// The MONITOR_REQs of one login link that the device has not answered yet, oldest first. A
// device answers in order on one connection and its answers name no request, so the n-th answer
// belongs to the n-th unanswered request: a late answer to a Stop, or to a start whose waiter
// has given up, is matched to that request and never decides a later start.
//
// Threads: requests are queued by callers (with the request ordering held by the session, so
// queue order is send order); answers are taken on the thread that reads the login link.
class MonitorAnswerQueue {
public:
    // A request the device has left unanswered this long is taken as never answered, so one
    // lost answer cannot shift the matching of every later one.
    static constexpr uint32_t kGiveUpMs = 30000;
    // More unanswered requests than this are not kept (the oldest goes first).
    static constexpr size_t kMaxUnanswered = 64;

    MonitorAnswerQueue() = default;
    ~MonitorAnswerQueue() = default;
    MonitorAnswerQueue(const MonitorAnswerQueue&) = delete;
    MonitorAnswerQueue& operator=(const MonitorAnswerQueue&) = delete;

    // A request about to go out. start: the monitor start's request, which gets its answer (the
    // queue takes a reference on it); null for a Stop, whose answer is read and dropped. Drops
    // requests given up on (sent more than kGiveUpMs before nowMs) first. False when out of
    // memory (then nothing was queued and the request must not be sent).
    bool Push(const platform::RefPtr<ControlRequest>& start, uint32_t nowMs);
    // Takes back the newest entry: its request could not be sent.
    void PopNewest();
    // The answer that just came belongs to the oldest entry: true and the start's request (with
    // the queue's reference; null for a Stop); false when nothing was waiting for an answer.
    bool TakeOldest(platform::RefPtr<ControlRequest>& start);
    // The link closed: no answer comes any more.
    void Clear();

    size_t Size() const;

private:
    struct Entry {
        platform::RefPtr<ControlRequest> start;  // null for a Stop
        uint32_t sentMs;
    };

    mutable std::mutex m_lock;
    std::deque<Entry> m_entries;
};

}  // namespace devclient
