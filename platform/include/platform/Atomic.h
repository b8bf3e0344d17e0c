#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Interlocked increment and decrement: both answer the new value.
inline int32_t AtomicIncrement(std::atomic<int32_t>& value) { return value.fetch_add(1) + 1; }
inline int32_t AtomicDecrement(std::atomic<int32_t>& value) { return value.fetch_sub(1) - 1; }

}  // namespace platform
