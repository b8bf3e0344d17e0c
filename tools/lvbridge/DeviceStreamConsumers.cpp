// The stream's consumers beside its RTSP pipeline (browsers, snapshots) and what a late joiner
// gets: the frames kept since the last key frame.
#include <algorithm>

#include "DeviceStream.h"

namespace lvbridge {

// Holds m_consumerMutex to the end but m_mutex only while the state is changed and the group
// copied, so the consumer's callbacks run without m_mutex. A callback must not add or remove a
// consumer, since this thread already holds m_consumerMutex.
void DeviceStream::AddConsumer(StreamConsumer* consumer) {
    std::lock_guard<std::mutex> consumers(m_consumerMutex);
    std::vector<uint8_t> bytes;
    std::vector<GroupFrame> frames;
    VideoCodec codec = VideoCodec::Unknown;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_consumerCount;
        const auto now = Clock::now();
        m_holdUntil = std::max(m_holdUntil, now + m_linger);
        // Cuts short a back-off still running, so a new consumer does not sit out the retry delay;
        // a stream that is connecting or streaming is left alone.
        if (m_state == State::Waiting || m_state == State::Idle) m_retryAt = now;
        if (m_groupComplete) {
            bytes = m_groupBytes;
            frames = m_groupFrames;
        }
        codec = m_codec.load();
        m_wake.notify_all();
    }
    for (const GroupFrame& f : frames) {
        if (f.audio.Present()) {
            consumer->OnAudio(bytes.data() + f.offset, f.length, f.audio);
        } else {
            consumer->OnVideo(bytes.data() + f.offset, f.length, f.key, codec);
        }
    }
    // Joins the list after the replay, so no live frame can reach the consumer ahead of the older
    // ones.
    m_consumers.push_back(consumer);
}

void DeviceStream::RemoveConsumer(StreamConsumer* consumer) {
    {
        std::lock_guard<std::mutex> consumers(m_consumerMutex);
        const auto it = std::find(m_consumers.begin(), m_consumers.end(), consumer);
        // A consumer that is not listed changes nothing, which keeps m_consumerCount right when
        // one is removed twice.
        if (it == m_consumers.end()) return;
        m_consumers.erase(it);
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_consumerCount > 0) --m_consumerCount;
        // Only the last taker's leaving restarts the linger; while a pipeline or another consumer
        // remains, the hold time stays as it was.
        if (m_sources == 0 && m_consumerCount == 0) m_holdUntil = Clock::now() + m_linger;
        m_wake.notify_all();
    }
}

bool DeviceStream::LastKeyFrame(std::vector<uint8_t>& bytes, uint64_t& serial) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_groupComplete || m_groupFrames.empty() || !m_groupFrames.front().key) return false;
    const GroupFrame& key = m_groupFrames.front();
    bytes.assign(m_groupBytes.begin() + static_cast<std::ptrdiff_t>(key.offset),
                 m_groupBytes.begin() + static_cast<std::ptrdiff_t>(key.offset + key.length));
    serial = m_keySerial;
    return true;
}

// Under m_mutex, with a source attached.
void DeviceStream::PushGroup() {
    // Each early return leaves m_needKey as it was, so a source of another codec, or one whose
    // Push failed, is not marked as having its key frame.
    if (!m_groupComplete || m_groupFrames.empty() || m_codec.load() != m_sourceCodec) return;
    // One frame period apart, as they came; the live frames follow at the same pace.
    for (const GroupFrame& f : m_groupFrames) {
        if (f.audio.Present()) {
            PushAudio(m_groupBytes.data() + f.offset, f.length, f.audio);
            continue;
        }
        if (!Push(m_groupBytes.data() + f.offset, f.length, f.key, NextTimestamp(m_source))) {
            return;
        }
    }
    m_needKey = false;
}

}  // namespace lvbridge
