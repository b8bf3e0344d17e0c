#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceStream.h"
#include "StreamConsumer.h"

namespace lvbridge {

// A device's H.265 stream made playable by browsers: decoded by the player's decoder, halved
// until it is at most kMaxWidth wide, and encoded again as H.264 (H264Encoder: libx264,
// constrained baseline, no B-frames) for the browsers' WebRTC and media source sessions; its sound
// passes through as it came. The device's stream is taken only while a consumer is attached, and
// the work runs on a thread of its own fed by a bounded queue (a full one drops to the next key
// frame), so the device's other clients never wait for it. Path: the device stream's + "/h264".
class TranscodedStream : public ConsumerSource, private StreamConsumer {
public:
    explicit TranscodedStream(DeviceStream& device);
    ~TranscodedStream() override;
    TranscodedStream(const TranscodedStream&) = delete;
    TranscodedStream& operator=(const TranscodedStream&) = delete;

    void AddConsumer(StreamConsumer* consumer) override;
    void RemoveConsumer(StreamConsumer* consumer) override;
    const std::string& Path() const override { return m_path; }
    DeviceStream& Device() { return m_device; }

    // Processor time spent decoding and encoding, in microseconds, and the pictures made.
    uint64_t WorkUs() const { return m_workUs.load(); }
    uint64_t FramesOut() const { return m_framesOut.load(); }

    static constexpr int kMaxWidth = 640;
    static constexpr int kBitRate = 1000000;
    static constexpr size_t kMaxQueued = 30;

private:
    struct Impl;
    void OnVideo(const uint8_t* data, size_t length, bool key, VideoCodec codec) override;
    void OnAudio(const uint8_t* data, size_t length, const AudioFormat& format) override;
    void Run();

    DeviceStream& m_device;
    const std::string m_path;
    std::unique_ptr<Impl> m_impl;  // the work thread's decoder and encoder

    std::mutex m_consumerMutex;  // m_consumers; held while a frame is handed out
    std::vector<StreamConsumer*> m_consumers;
    bool m_attached = false;  // to the device (under m_consumerMutex)

    std::mutex m_mutex;  // the queue and m_quit
    std::condition_variable m_wake;
    struct Frame {
        std::vector<uint8_t> bytes;
        bool key;
    };
    std::deque<Frame> m_queue;
    bool m_needKey = true;
    bool m_quit = false;
    bool m_forceKey = false;  // a consumer came: the next picture out is a key frame

    std::atomic<uint64_t> m_workUs{0};
    std::atomic<uint64_t> m_framesOut{0};
    std::thread m_thread;
};

}  // namespace lvbridge
