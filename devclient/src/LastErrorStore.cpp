/*
 * Keeps one code per thread in a vector, searched by thread id under a mutex. Set overwrites a
 * matching entry and appends only when there is none, so an id never has two entries.
 */
#include "LastErrorStore.h"

#include <new>

#include "platform/Clock.h"

namespace devclient {

void LastErrorStore::Set(uint32_t code) {
    const uint32_t self = platform::CurrentThreadId();
    std::lock_guard<std::mutex> guard(m_lock);
    for (Entry& e : m_entries) {
        if (e.threadId == self) {
            e.code = code;
            return;
        }
    }
    try {
        m_entries.push_back(Entry{self, code});
    } catch (const std::bad_alloc&) {
        // Nothing recorded: the caller still gets its 0 result.
    }
}

uint32_t LastErrorStore::Get() const {
    const uint32_t self = platform::CurrentThreadId();
    std::lock_guard<std::mutex> guard(m_lock);
    for (const Entry& e : m_entries) {
        if (e.threadId == self) return e.code;
    }
    // A recorded 0 looks the same to the caller.
    return 0;
}

size_t LastErrorStore::ThreadCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.size();
}

}  // namespace devclient
