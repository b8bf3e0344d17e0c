#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/lvsim/FrameSource.h"

namespace lvsim {

// A recorded stream (start-code or ZXAV frames, as a live view delivers them) loaded once and
// cut into frame periods: each period ends with a video frame, so replaying one period per
// frame interval keeps the recording's pace. Bytes that form no known frame travel with the
// period they fall in; a file without video frames is cut into periods of a fixed size. Shared,
// read-only, by every link that replays it.
class ReplayFile {
public:
    static constexpr size_t kMaxFileSize = 256u * 1024 * 1024;

    static constexpr size_t kDefaultPlainPeriod = 4096;

    // Null with `error` set when the file cannot be read, is empty or is too large.
    // `plainPeriod`: the size of the periods cut from bytes that form no frames.
    static std::shared_ptr<const ReplayFile> Load(const std::string& path, std::string& error,
                                                  size_t plainPeriod = kDefaultPlainPeriod);
    // Cuts bytes held in memory (tests).
    static std::shared_ptr<const ReplayFile> FromBytes(std::vector<uint8_t> bytes,
                                                       size_t plainPeriod = kDefaultPlainPeriod);

    struct Period {
        size_t offset;
        size_t size;
    };
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    const std::vector<Period>& Periods() const { return m_periods; }
    size_t VideoFrames() const { return m_videoFrames; }

private:
    ReplayFile(std::vector<uint8_t> bytes, size_t plainPeriod);
    // Length of the frame starting at `at`, 0 when none starts there; sets `video`.
    size_t FrameAt(size_t at, bool& video) const;

    std::vector<uint8_t> m_bytes;
    std::vector<Period> m_periods;
    size_t m_videoFrames = 0;
};

// Replays a ReplayFile from its start, period by period, looping at the end.
class ReplaySource : public FrameSource {
public:
    explicit ReplaySource(std::shared_ptr<const ReplayFile> file) : m_file(std::move(file)) {}
    bool NextFrame(std::vector<uint8_t>& out) override;

private:
    std::shared_ptr<const ReplayFile> m_file;
    size_t m_next = 0;
};

}  // namespace lvsim
