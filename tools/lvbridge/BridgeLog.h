#pragma once

// One line per event on stderr, "lvbridge: TEXT", whole lines from any thread. Callers never
// pass a password, digest or token.
void BridgeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
