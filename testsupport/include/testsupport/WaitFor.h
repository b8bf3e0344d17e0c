#pragma once

#include <functional>

namespace testsupport {

// Polls cond every pollMs until it holds (true) or timeoutMs of real time have passed (its
// value then).
// The one way tests wait for something to happen: never a fixed sleep.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs, int pollMs = 10);

// For what must not happen: checks cond every pollMs for windowMs and answers false at the
// first check where it fails (true when it held throughout). The window is the point: how long
// the code under test is given to do the wrong thing.
bool HoldsFor(const std::function<bool()>& cond, int windowMs, int pollMs = 10);

}  // namespace testsupport
