#pragma once

#include <string>

// The files the muxer writes. Private is the devices' own stream, unchanged (not the muxer's).
enum class MuxFormat { Private, Es, Ts, Mkv, Mp4 };

// "private", "es", "ts", "mkv", "mp4". False for any other name.
bool ParseMuxFormat(const std::string& name, MuxFormat& format);
const char* MuxFormatName(MuxFormat format);

// The format a file name's extension stands for: .es .264 .h264 .265 .h265 .hevc .m4v (es),
// .ts, .mkv, .mp4, .bin .dav .private (private). False for another or no extension.
bool MuxFormatForPath(const std::string& path, MuxFormat& format);
