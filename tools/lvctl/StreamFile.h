#pragma once

#include <cstdint>

#include "player/CFramePipeline.h"

namespace lvctl {

// The largest count a --frames style option takes.
constexpr long kMaxCount = 1000000000L;

// Parses a whole decimal number from 1 to kMaxCount.
bool ParseCount(const char* text, long& value);

// Input that shows no stream signature within this many bytes is no stream: reading stops
// (an endless source such as /dev/zero ends here).
constexpr uint64_t kMaxBytesBeforeSignature = 16u * 1024 * 1024;
// A device file (character or block) is read for at most this many bytes.
constexpr uint64_t kMaxDeviceFileBytes = 1024u * 1024 * 1024;

// Reads a stream file ("-": standard input) into the pipeline until its end or until the
// pipeline stops, then finishes it. A directory, or input past a limit above, is an error.
// False after a message on stderr naming the command.
bool FeedStreamFile(const char* path, CFramePipeline& pipeline, const char* command);

}  // namespace lvctl
