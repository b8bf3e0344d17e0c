#pragma once

#include <QtTest/QTest>
#include <functional>

// The Qt form of testsupport::WaitFor for the application's tests: waits for cond while the
// event loop runs (timers, queued signals, paints), so a widget's state can change meanwhile.
// True once cond holds, else its value when timeoutMs have passed. Never a fixed sleep.
inline bool QtWaitFor(const std::function<bool()>& cond, int timeoutMs) {
    return QTest::qWaitFor(cond, timeoutMs);
}
