#pragma once

// The sanitizer this build runs under, for tests whose limits depend on it. The limits are
// written for the AddressSanitizer build the suite runs in; ThreadSanitizer keeps shadow memory
// beside the memory a program touches and runs code several times slower, so its run
// multiplies them by these.
namespace testsupport {

#if defined(LV_SANITIZE_THREAD)
constexpr const char* kSanitizer = "thread";
constexpr int kMemoryScale = 2;
constexpr int kTimeScale = 3;
#elif defined(LV_SANITIZE_ADDRESS)
constexpr const char* kSanitizer = "address";
constexpr int kMemoryScale = 1;
constexpr int kTimeScale = 1;
#else
constexpr const char* kSanitizer = "";
constexpr int kMemoryScale = 1;
constexpr int kTimeScale = 1;
#endif

}  // namespace testsupport
