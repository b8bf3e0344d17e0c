#pragma once

#include <atomic>
#include <cstddef>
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

// Writes all n bytes (a pipe may take fewer at a time). On a non-blocking descriptor it waits
// for room; once abandon is set it gives up (errno ECANCELED). False with errno set.
bool WriteFully(int fd, const void* data, size_t n, const std::atomic<bool>* abandon = nullptr);

// A pipe, socket or terminal made non-blocking for as long as this lives (a regular file is
// left as it is), so a writer that waits for its reader can still be told to stop.
class NonBlockingOutput {
public:
    explicit NonBlockingOutput(int fd);
    ~NonBlockingOutput();
    NonBlockingOutput(const NonBlockingOutput&) = delete;
    NonBlockingOutput& operator=(const NonBlockingOutput&) = delete;

private:
    int m_fd = -1;
    int m_flags = 0;
};

}  // namespace lvctl
