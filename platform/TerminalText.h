#pragma once

#include <cstddef>
#include <string>

namespace platform {

// A line for a terminal that may hold text from outside (a device, a file): control characters
// (C0, DEL, and C1 whether as UTF-8 or as single bytes) and bytes that are not UTF-8 become
// \xNN, so nothing outside can move the cursor, recolour or retitle the terminal, or forge a
// line. One line feed at the very end is kept; tabs are kept; all else passes unchanged.
std::string TerminalSafe(const char* text, size_t n);

}  // namespace platform
