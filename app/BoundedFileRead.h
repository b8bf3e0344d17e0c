#pragma once

#include <cstddef>
#include <string>

// Reads a small configuration file whole, refusing what is not one: a directory, a FIFO or a
// device (opened without blocking, then checked to be a regular file), or a file over maxBytes.
// Unless kRead, out is empty; kRefused comes with a one-line reason in why.
enum class BoundedRead { kRead, kMissing, kRefused };
BoundedRead ReadBoundedRegularFile(const std::string& path, size_t maxBytes, std::string& out, std::string& why);
