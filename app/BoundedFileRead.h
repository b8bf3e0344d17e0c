#pragma once

#include <cstddef>
#include <string>

// Reads a small configuration file whole, refusing what is not one: a directory, a FIFO or a
// device (opened without blocking, then checked to be a regular file), or a file over maxBytes.
// Unless kRead, out is empty; kRefused comes with a one-line reason in why ("is a FIFO, not a
// regular file").
enum class BoundedRead { kRead, kMissing, kRefused };
BoundedRead ReadBoundedRegularFile(const std::string& path, size_t maxBytes, std::string& out,
                                   std::string& why);

// A settings file that a settings library opens by name: true when it is missing or a regular
// file of at most maxBytes; else it is renamed to PATH.refused with one line on stderr, and true
// only when that worked (the library then starts without it).
bool SettingsFileUsable(const std::string& path, size_t maxBytes);
