/*
 * Puts counting versions of the C allocation functions in front of glibc's and keeps two running
 * totals for the process, calls and bytes asked for. Each wrapper counts first and then forwards,
 * so failed requests are included.
 */
#include "bench/AllocationCount.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {
// Constant-initialised, so allocations made before main() are counted correctly.
std::atomic<uint64_t> g_allocs{0};
std::atomic<uint64_t> g_bytes{0};
void Count(size_t size) {
    // Relaxed order is enough: the totals guard no other data.
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
}
}  // namespace

namespace benchalloc {
uint64_t Allocations() { return g_allocs.load(); }
uint64_t AllocatedBytes() { return g_bytes.load(); }
}  // namespace benchalloc

extern "C" void* malloc(size_t size) {
    Count(size);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    Count(count * size);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
    // Adds the whole new size, not the growth: 100 to 150 bytes counts 150.
    Count(size);
    return __libc_realloc(p, size);
}
extern "C" void* memalign(size_t alignment, size_t size) {
    Count(size);
    return __libc_memalign(alignment, size);
}
extern "C" void* aligned_alloc(size_t alignment, size_t size) {
    Count(size);
    return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t size) {
    Count(size);
    *out = __libc_memalign(alignment, size);
    return *out != nullptr ? 0 : ENOMEM;
}
// Frees are not subtracted, so the totals are not memory in use.
extern "C" void free(void* p) { __libc_free(p); }
