#include "platform/DebugConsole.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace platform {

void DebugPrintf(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    const char* text = line;
    std::vector<char> longLine;
    if (static_cast<size_t>(n) >= sizeof line) {
        // Rare long line: format it again in full rather than cutting off its end (and its line
        // feed).
        longLine.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(longLine.data(), longLine.size(), format, again);
        text = longLine.data();
    }
    va_end(again);
    // One write per line keeps lines of different threads from interleaving.
    std::fwrite(text, 1, static_cast<size_t>(n), stderr);
    std::fflush(stderr);
}

}  // namespace platform
