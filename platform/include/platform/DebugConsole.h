#pragma once

namespace platform {

// Writes to standard error exactly what the printf-style format gives (no prefix, no added line
// feed). For lines the user must see whatever the debug switch says.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The debug switch: on when the environment has LIVEVIEW_DEBUG=1 (read at the first call), or
// after SetDebugOutput(true). Any thread.
bool DebugOutputEnabled();
void SetDebugOutput(bool on);

// A debug line: written like DebugPrintf, but only while the debug switch is on.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
