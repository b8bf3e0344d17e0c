#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// Replaces the file at path with bytes as one step: a reader sees the old file or the whole new
// one, never a part, and a crash leaves one of the two. The bytes go to a fresh temporary file
// beside path (path.XXXXXX, mode given), are flushed to the disk, renamed over path, and the
// folder is flushed so the rename lasts. False, with the failing step in *why when given, if any
// step fails; the old file is then untouched and no temporary file is left.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode = 0600,
                         std::string* why = nullptr);

}  // namespace platform
