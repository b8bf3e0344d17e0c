#pragma once

#include <string>

#include "player/MuxFormat.h"

namespace lvctl {

// The format of --format NAME, or (NAME empty) the one the output's extension stands for;
// stdout ("-") and a name without a known extension take `fallback`. False after one line on
// stderr naming the command.
bool ChooseOutputFormat(const char* command, const std::string& name, const std::string& output,
                        MuxFormat fallback, MuxFormat& format);

// A descriptor for writing the output: stdout for "-", else the file created (or emptied) with
// mode 0644. -1 after one line on stderr naming the command.
int OpenOutput(const char* command, const std::string& output);

// Writes all n bytes (a pipe may take fewer at a time). False with errno set.
bool WriteFully(int fd, const void* data, size_t n);

}  // namespace lvctl
