#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace devclient {

// One (thread, code) entry per thread that ever had a code recorded. Entries live until the
// process ends. Guarded by its own lock, which is taken alone, so recording never waits on
// the registry or a table.
class LastErrorStore {
public:
    // Records code for the calling thread; when the entry cannot be allocated nothing is kept.
    void Set(uint32_t code);
    // The calling thread's code, 0 when it never had one.
    uint32_t Get() const;
    size_t ThreadCount() const;

private:
    struct Entry {
        uint32_t threadId;
        uint32_t code;
    };

    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
};

}  // namespace devclient
