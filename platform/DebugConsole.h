#pragma once

namespace platform {

// Writes to standard error exactly what the printf-style format gives (no prefix, no added line feed).
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
