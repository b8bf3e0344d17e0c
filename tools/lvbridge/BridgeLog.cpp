/*
 * Formats a message into a fixed buffer, cutting off longer text, then writes it under one mutex
 * shared by all callers.
 */
#include "BridgeLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

void BridgeLog(const char* format, ...) {
    static std::mutex mutex;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(mutex);
    std::fprintf(stderr, "lvbridge: %s\n", line);
    std::fflush(stderr);
}
