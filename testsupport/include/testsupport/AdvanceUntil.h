#pragma once

#include <cstdint>
#include <functional>

#include "platform/TestClock.h"

namespace testsupport {

// Moves clock on by stepMs every real millisecond until done() holds or timeoutMs of real time
// have passed; answers how far it moved the clock. A test of a long limit runs this on a thread
// while the code under test waits: the limit passes in milliseconds, and the answer shows that
// the wait did not end before the clock had passed it.
uint32_t AdvanceUntil(platform::TestClock& clock, const std::function<bool()>& done,
                      int timeoutMs, uint32_t stepMs = 100);

}  // namespace testsupport
