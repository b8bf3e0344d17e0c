#pragma once

#include <cstddef>
#include <string>

namespace platform {

// A line for a terminal that may hold text from outside (a device, a file): control characters
// (C0, DEL, and C1 whether as UTF-8 or as single bytes) and bytes that are not UTF-8 become
// \xNN, so nothing outside can move the cursor, recolour or retitle the terminal. Tabs are
// kept; line feeds too with kKeepLineFeeds (text whose layout has lines of its own), else only
// one at the very end, so that no line can be forged. All else passes unchanged.
enum class LineFeeds { kLastOnly, kKeep };
std::string TerminalSafe(const char* text, size_t n, LineFeeds lineFeeds = LineFeeds::kLastOnly);

}  // namespace platform
