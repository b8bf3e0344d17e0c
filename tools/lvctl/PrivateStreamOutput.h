#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lvmedia/StartCodeStreamWriter.h"
#include "lvmedia/ZxavStreamWriter.h"
#include "player/CFrameSource.h"

namespace lvctl {

// Frames written in one of the devices' private formats (start-code or ZXAV), as lvsim --file
// replays them: a standard file's frames become a device's stream. The header's size, codec and
// rate come from the first key frame and the rate the source announced; frames before it are
// skipped. Clock: one second of frame headers per second of frames, from 2026-01-01 00:00:00.
class PrivateStreamOutput : public IFrameSink {
public:
    enum class Kind { StartCode, Zxav };
    PrivateStreamOutput(Kind kind, int fd) : m_kind(kind), m_fd(fd) {}

    void OnRateChange(int32_t rate) override { m_rate = rate; }
    bool OnFrame(const RoutedVideoFrame& frame) override;

    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }
    uint64_t VideoFrames() const { return m_frames; }
    uint64_t SkippedFrames() const { return m_skipped; }

private:
    bool Start(const RoutedVideoFrame& key);

    const Kind m_kind;
    const int m_fd;
    int32_t m_rate = 25;
    std::unique_ptr<lvmedia::StartCodeStreamWriter> m_startCode;
    std::unique_ptr<lvmedia::ZxavStreamWriter> m_zxav;
    std::vector<uint8_t> m_out;
    std::string m_error;
    uint64_t m_frames = 0;
    uint64_t m_skipped = 0;
};

}  // namespace lvctl
