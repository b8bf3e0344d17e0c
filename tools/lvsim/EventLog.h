#pragma once

#include <string>

namespace lvsim {

// One line per client event on stderr, "lvsim: client=N <event> ...", flushed at once so tests
// can follow it. Callers never pass a password, a digest or a session identifier.
void LogEvent(unsigned client, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A line without client number ("lvsim: ...").
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text from the network made safe for one log line: printable ASCII kept, other bytes as \xNN,
// at most 64 bytes of input shown.
std::string Printable(const std::string& text);

}  // namespace lvsim
