#pragma once

#include "player/FramePipeline.h"

namespace lvctl {

// The largest count a --frames style option takes.
constexpr long kMaxCount = 1000000000L;

// Parses a whole decimal number from 1 to kMaxCount.
bool ParseCount(const char* text, long& value);

// Reads a stream file ("-": standard input) into the pipeline until its end or until the
// pipeline stops, then finishes it. False after a message on stderr naming the command.
bool FeedStreamFile(const char* path, CFramePipeline& pipeline, const char* command);

}  // namespace lvctl
