#pragma once

#include <functional>

namespace testsupport {

// Polls cond every pollMs until it holds (true) or timeoutMs of real time have passed (its
// value then).
// The one way tests wait for something to happen: never a fixed sleep.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs, int pollMs = 10);

}  // namespace testsupport
