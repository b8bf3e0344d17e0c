#include "platform/DebugConsole.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/TerminalText.h"

namespace platform {

namespace {

// -1: not decided yet (the environment is read at the first question), 0 off, 1 on.
std::atomic<bool> g_debug{false};

void WriteLine(const char* format, va_list args) {
    char line[1024];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(line, sizeof line, format, args);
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
    // Lines carry texts from devices: never a raw control character to the terminal. Line
    // feeds stay, as some debug lines print a styled (several-line) JSON text.
    const std::string safe = TerminalSafe(text, static_cast<size_t>(n), LineFeeds::kKeep);
    // One write per line keeps lines of different threads from interleaving.
    std::fwrite(safe.data(), 1, safe.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void DebugPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(format, args);
    va_end(args);
}

bool DebugOutputEnabled() { return g_debug.load(std::memory_order_relaxed); }

void SetDebugOutput(bool on) { g_debug.store(on); }

void DebugTrace(const char* format, ...) {
    if (!DebugOutputEnabled()) return;
    va_list args;
    va_start(args, format);
    WriteLine(format, args);
    va_end(args);
}

}  // namespace platform
