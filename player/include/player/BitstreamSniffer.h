#pragma once

#include <cstddef>
#include <cstdint>

// What a video frame's own bytes say about its codec. The private formats label every frame
// H.264 whatever the camera encodes, so the decoder is chosen from the bitstream: H.264 and
// H.265 NAL unit headers and MPEG-4 part 2 start codes differ in bits that each codec fixes.
// Pure functions over borrowed bytes; any thread.

enum class VideoCodec : uint8_t { Unknown, H264, H265, Mpeg4 };

const char* VideoCodecName(VideoCodec codec);

// Only this many bytes from a frame's start are looked at: parameter sets and the first slice
// come first in every access unit.
constexpr size_t kSniffBytes = 64 * 1024;

// 0 (no sign of the codec, or signs against it) to 100 (parameter sets and pictures that only
// this codec has). Every start code 00 00 01 in the first kSniffBytes counts: one that the codec
// cannot have lowers the score, since none of the three codecs lets a start code appear inside
// its units.
int ScoreH264(const uint8_t* p, size_t n);
int ScoreH265(const uint8_t* p, size_t n);
int ScoreMpeg4(const uint8_t* p, size_t n);

// The picture size the first sequence parameter set (H.264, H.265) or video object layer
// (MPEG-4 part 2) within the first kSniffBytes announces, after cropping. False when the frame
// holds none or it cannot be read; w and h are then untouched.
bool ReadH264PictureSize(const uint8_t* p, size_t n, int32_t& w, int32_t& h);
bool ReadH265PictureSize(const uint8_t* p, size_t n, int32_t& w, int32_t& h);
bool ReadMpeg4PictureSize(const uint8_t* p, size_t n, int32_t& w, int32_t& h);
