#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lvmedia/Crc32.h"
#include "tools/lvsim/FrameSource.h"

namespace lvsim {

class Connection;

// What one live link has been sent: live-data bodies and their CRC-32, in order.
struct LinkCounters {
    uint64_t bytes = 0;
    uint64_t packets = 0;
    uint64_t frames = 0;
    lvmedia::Crc32 crc;
    // Whether the stream kept the rate it announces: frames made a whole frame period or more
    // after their time (a source slower than the rate), frame slots given up when the stream
    // fell more than a second behind (a slow source or a client that does not read), and when
    // the first and the last frame were made.
    uint64_t late = 0;
    uint64_t skipped = 0;
    int64_t firstFrameMs = 0;
    int64_t lastFrameMs = 0;

    // Frames per second over the frames made (0 before the second frame).
    double MeasuredFps() const;
};

struct LiveStreamSettings {
    int fps = 25;
    size_t packetSize = 8192;      // largest MONITOR_CLAIM_DATA body
    uint64_t frameLimit = 0;       // 0: none
    uint64_t closeAfterBytes = 0;  // 0: none
    uint32_t sessionId = 0;        // header field of every data packet
    uint8_t channel = 0;           // header channel byte: the claimed channel
    bool stamp = false;            // bodies start with their queueing time (CLOCK_MONOTONIC ns)
};

// The real-time stream of one claimed live link: frame k is due at start + k / fps; each due
// frame is cut into MONITOR_CLAIM_DATA packets appended to the link's send buffer. A client
// that does not read holds the stream back (no frame is made while the backlog is large), so
// what is counted is always a whole, unbroken stream. A source too slow for the rate is not
// hidden: its late frames and given-up slots are counted.
class LiveStream {
public:
    enum class State {
        Running,
        Finished,   // the frame limit was reached
        CloseLink,  // the close-after byte count was reached: close once flushed
        Failed,     // the source could not make a frame
    };

    LiveStream(std::unique_ptr<FrameSource> source, const LiveStreamSettings& settings,
               int64_t nowMs);

    // Produces every frame due by nowMs into conn's send buffer.
    State Produce(int64_t nowMs, Connection& conn);
    int64_t NextDueMs() const;
    const LinkCounters& Counters() const { return m_counters; }
    State CurrentState() const { return m_state; }

    static constexpr size_t kMaxBacklog = 1024 * 1024;
    // A source that falls behind catches up a few frames per turn of the poll loop, so other
    // links and requests are still served meanwhile.
    static constexpr int kMaxFramesPerTurn = 3;

private:
    void Packetize(Connection& conn);

    std::unique_ptr<FrameSource> m_source;
    LiveStreamSettings m_settings;
    int64_t m_startMs;
    State m_state = State::Running;
    LinkCounters m_counters;
    std::vector<uint8_t> m_frame;  // reused for every frame
};

}  // namespace lvsim
