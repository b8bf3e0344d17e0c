#include "platform/DebugConsole.h"

#include <cstdarg>
#include <cstdio>

namespace platform {

void DebugPrintf(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return;
    // One write per line keeps lines of different threads from interleaving.
    std::fwrite(line, 1, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1,
                stderr);
    std::fflush(stderr);
}

}  // namespace platform
