#pragma once

#include <cstddef>
#include <cstdint>

#include "player/BitstreamSniffer.h"

// The stream headers at the start of a key frame: the parameter sets (H.264 SPS/PPS, H.265
// VPS/SPS/PPS) or the MPEG-4 part 2 sequence and object layer headers, with their start codes,
// as a container's codec private data wants them. Answers how many bytes from p they take: the
// bytes before the first picture (slice or VOP) start code; 0 when there is no such picture in
// the first kSniffBytes or no header before it. Pure; any thread.
size_t ParameterSetBytes(VideoCodec codec, const uint8_t* p, size_t n);
