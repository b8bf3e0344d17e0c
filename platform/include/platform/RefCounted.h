#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Base of objects shared between threads through RefPtr. The count starts at 1, the creator's
// reference (RefPtr<T>::Adopt takes it over); the release that brings it to 0 destroys the
// object. A new reference is only ever taken through one already held (a RefPtr copied), so
// the count never climbs back from 0.
class RefCounted {
public:
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    // Only with a reference already held.
    void AddRef() const noexcept { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void Release() const noexcept {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // For tests and diagnostics; it may change right after it is read.
    int32_t RefCount() const noexcept { return m_refs.load(std::memory_order_relaxed); }

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;

private:
    mutable std::atomic<int32_t> m_refs{1};
};

}  // namespace platform
