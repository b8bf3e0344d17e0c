/*
 * Makes GetTickCount answer from this object while it lives, starting at the tick count read
 * before installation.
 */
#include "platform/TestClock.h"

#include "platform/Clock.h"

namespace platform {

TestClock::TestClock() : m_now(GetTickCount()) { SetTickSource(&TestClock::Read, this); }

TestClock::~TestClock() { SetTickSource(nullptr, nullptr); }

uint32_t TestClock::Read(void* self) { return static_cast<TestClock*>(self)->Now(); }

}  // namespace platform
