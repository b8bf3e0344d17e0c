/*
 * Paces a frame source against the clock, cuts its frames into packets in the connection's send
 * buffer and counts what was sent. Produce is meant to be called repeatedly with the current time;
 * NextDueMs tells when the next frame is due. The frame counter drives both the schedule and the
 * frame limit, and once the state leaves Running no more frames are made.
 */
#include "tools/lvsim/LiveStream.h"

#include <algorithm>

#include "tools/lvsim/Connection.h"
#include "tools/lvsim/WireHeader.h"

namespace lvsim {

LiveStream::LiveStream(std::unique_ptr<FrameSource> source, const LiveStreamSettings& settings,
                       int64_t nowMs)
    : m_source(std::move(source)), m_settings(settings), m_startMs(nowMs) {
    // A rate of 0 would divide by zero in NextDueMs, and a packet size of 0 would keep Packetize
    // looping forever.
    m_settings.fps = std::max(1, m_settings.fps);
    m_settings.packetSize = std::max<size_t>(1, m_settings.packetSize);
}

int64_t LiveStream::NextDueMs() const {
    // Computed from the start, not frame by frame, so rounding does not add up: at 30 fps the
    // frames fall at 0, 33, 66 and 100 ms.
    return m_startMs + static_cast<int64_t>(m_counters.frames) * 1000 / m_settings.fps;
}

double LinkCounters::MeasuredFps() const {
    if (frames < 2 || lastFrameMs <= firstFrameMs) return 0.0;
    return static_cast<double>(frames - 1) * 1000.0 /
           static_cast<double>(lastFrameMs - firstFrameMs);
}

LiveStream::State LiveStream::Produce(int64_t nowMs, Connection& conn) {
    const int64_t periodMs = 1000 / m_settings.fps;
    int made = 0;
    while (m_state == State::Running && NextDueMs() <= nowMs && made < kMaxFramesPerTurn) {
        if (conn.Backlog() >= kMaxBacklog) break;
        const int64_t behindMs = nowMs - NextDueMs();
        if (behindMs > 1000) {
            // After a stall, go on from now instead of sending the missed seconds in a burst.
            m_counters.skipped += static_cast<uint64_t>(behindMs * m_settings.fps / 1000);
            // Moves the start so that the next frame is due exactly now. At 25 fps, 2000 ms behind
            // counts 50 skipped slots.
            m_startMs = nowMs - static_cast<int64_t>(m_counters.frames) * 1000 / m_settings.fps;
        } else if (behindMs >= periodMs && periodMs > 0) {
            ++m_counters.late;
        }
        m_frame.clear();
        if (!m_source->NextFrame(m_frame)) {
            m_state = State::Failed;
            break;
        }
        if (m_counters.frames == 0) m_counters.firstFrameMs = nowMs;
        m_counters.lastFrameMs = nowMs;
        ++m_counters.frames;
        ++made;
        Packetize(conn);
        // Packetize may just have set CloseLink, which must not be overwritten by Finished.
        if (m_state == State::Running && m_settings.frameLimit != 0 &&
            m_counters.frames >= m_settings.frameLimit) {
            m_state = State::Finished;
        }
    }
    return m_state;
}

void LiveStream::Packetize(Connection& conn) {
    std::vector<uint8_t>& out = conn.Out();
    size_t at = 0;
    while (at < m_frame.size()) {
        const size_t n = std::min(m_settings.packetSize, m_frame.size() - at);
        AppendPacket(out, kMonitorClaimData, m_settings.sessionId, m_settings.channel,
                     m_frame.data() + at, n);
        m_counters.crc.Update(m_frame.data() + at, n);
        m_counters.bytes += n;
        ++m_counters.packets;
        at += n;
        // Tested after a whole packet, so the total can pass the limit by up to packetSize - 1
        // bytes; the rest of the frame is not sent.
        if (m_settings.closeAfterBytes != 0 && m_counters.bytes >= m_settings.closeAfterBytes) {
            m_state = State::CloseLink;
            return;
        }
    }
}

}  // namespace lvsim
