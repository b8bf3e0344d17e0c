#include "tools/lvsim/EventLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/TerminalText.h"

namespace lvsim {
namespace {

void Emit(const char* prefix, const char* format, va_list args) {
    char line[1024];
    const int n = std::vsnprintf(line, sizeof line, format, args);
    if (n < 0) return;
    // Texts from clients are made printable where they are logged; this makes sure of it for
    // every line. One write per line keeps lines whole when several processes share the stream.
    const std::string safe = platform::TerminalSafe(line, std::strlen(line));
    std::fprintf(stderr, "lvsim: %s%s\n", prefix, safe.c_str());
    std::fflush(stderr);
}

}  // namespace

void LogEvent(unsigned client, const char* format, ...) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "client=%u ", client);
    va_list args;
    va_start(args, format);
    Emit(prefix, format, args);
    va_end(args);
}

void LogLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit("", format, args);
    va_end(args);
}

std::string Printable(const std::string& text) {
    std::string out;
    const size_t n = text.size() < 64 ? text.size() : 64;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x21 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    if (text.size() > n) out += "...";
    return out;
}

}  // namespace lvsim
