#pragma once

#include <gst/app/gstappsrc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StreamAudio.h"
#include "StreamConsumer.h"
#include "devclient/DevClient.h"
#include "player/BitstreamSniffer.h"
#include "player/CFrameSource.h"

namespace lvbridge {

// Where one served stream comes from.
struct StreamTarget {
    std::string device;  // the device's name in the configuration
    std::string address;
    int32_t port = 0;
    std::string user;
    std::string password;
    int32_t channel = 1;
    int32_t streamType = 0;  // 0 main, 1 sub (the library's extra stream)
    std::string path;        // the RTSP mount path, "/NAME/CH" or "/NAME/CH/sub"
};

struct StreamCounters {
    const char* state = "idle";
    uint64_t logins = 0;
    uint64_t reconnects = 0;
    uint64_t bytesIn = 0;
    uint64_t framesIn = 0;
    uint64_t framesOut = 0;
    uint64_t framesDropped = 0;
    int32_t sources = 0;  // pipelines fed (one per shared media)
    VideoCodec codec = VideoCodec::Unknown;
    AudioFormat audio;  // of the device's last audio record since its live view began
    uint64_t audioFramesIn = 0;
    uint64_t audioBytesIn = 0;  // the records' sound bytes
    uint64_t audioFramesOut = 0;
    uint64_t audioBytesOut = 0;
    uint64_t audioFramesDropped = 0;
};

// One device channel's live view, shared by every RTSP client of its path. The device is
// logged in while a pipeline is attached and for linger seconds after the last one left; a
// lost device is logged in again with back-off while pipelines stay attached. Frames are cut
// by the player's frame source (no decoding) and pushed, timestamped, into the attached appsrc.
class DeviceStream : public ConsumerSource, private IFrameSink {
public:
    DeviceStream(StreamTarget target, int lingerSeconds);
    ~DeviceStream() override;
    DeviceStream(const DeviceStream&) = delete;
    DeviceStream& operator=(const DeviceStream&) = delete;

    const StreamTarget& Target() const { return m_target; }

    // Lets the device go and ends the stream's thread (the destructor does it too).
    void Stop();

    // Wakes the device (held for the linger at least) and waits up to waitMs for the first key
    // frame, which tells the codec. Unknown when none came in time.
    VideoCodec WakeAndWaitForCodec(int waitMs);

    // After the codec is known: the stream has sound when an audio record has come since the
    // live view began, or comes before the first key frame is waitMs old (devices send their
    // sound with every frame or two, so a short wait settles it once per live view).
    AudioFormat WaitForAudio(int waitMs);

    // A pipeline's source begins or ends taking frames: from the frames since the device's
    // last key frame when it is streaming, else from its next key frame on.
    // codec: what the pipeline was built for. When the device's key frames show another codec
    // (its settings were changed), the pipeline gets its end of stream (its clients are told
    // the stream ended), the codec-change handler is called (on the library's live thread) so
    // that a new pipeline is built for the next client, and the frames are dropped and counted
    // until it is.
    // audioSource (may be null: the pipeline carries no sound) takes the audio records of
    // audio's format, timed on the pictures' clock. Sound of another format (or sound where the
    // pipeline was built without) is handled as a change of codec.
    void Attach(GstAppSrc* source, VideoCodec codec) { Attach(source, nullptr, codec, {}); }
    void Attach(GstAppSrc* source, GstAppSrc* audioSource, VideoCodec codec, AudioFormat audio);
    void Detach(GstAppSrc* source);

    // A consumer begins taking frames (the device is woken and held while any is attached):
    // first the frames since the last key frame, when the device streams, then the live ones.
    // After RemoveConsumer returns, no call reaches it. Any thread but the library's live one.
    void AddConsumer(StreamConsumer* consumer) override;
    void RemoveConsumer(StreamConsumer* consumer) override;
    const std::string& Path() const override { return m_target.path; }

    // Set before the stream is first woken.
    void SetCodecChangeHandler(std::function<void(DeviceStream&)> handler) {
        m_onCodecChange = std::move(handler);
    }

    StreamCounters Counters();

    // For snapshots: a copy of the last key frame's bytes, false while none is held. serial
    // changes with every key frame. Any thread.
    bool LastKeyFrame(std::vector<uint8_t>& bytes, uint64_t& serial);
    // Frames per second the stream announced (0: none yet); the device type its last login
    // reported (0 DVR, 1 NVS, 2 IPC; -1 before any). Any thread.
    int32_t FrameRate() const { return m_rate.load(); }
    int32_t DeviceType() const { return m_deviceType.load(); }

    // The library's callbacks find their stream through these: the live data, and the losses of
    // the stream's own library context (the library's link thread).
    static int OnLiveData(DevClientHandle live, int32_t kind, const uint8_t* data, int32_t length,
                          void* user);
    static void OnLoss(DevClientContext* context, DevClientHandle login, int32_t lossReason,
                       const char* address, int32_t port, void* user);
    void OnDeviceLost();
    DevClientHandle Login() const { return m_login.load(); }

private:
    using Clock = std::chrono::steady_clock;
    enum class State { Idle, Connecting, Streaming, Waiting };

    bool OnFrame(const RoutedVideoFrame& frame) override;
    bool FeedPipeline(const RoutedVideoFrame& frame);
    void FeedPipelineAudio(const FRAME_INFO& record, const AudioFormat& format);
    void OnRateChange(int32_t rate) override { m_rate.store(rate); }
    void OnRecord(const FRAME_INFO& record) override;

    void Run();
    bool Connect();
    void Disconnect();
    uint64_t NextTimestamp(GstAppSrc* source);
    static GstClockTime RunningTime(GstAppSrc* source);
    bool Push(const uint8_t* data, size_t length, bool key, uint64_t pts);
    void KeepInGroup(const RoutedVideoFrame& frame);
    void PushGroup();
    bool PushAudio(const uint8_t* data, size_t length, const AudioFormat& format);
    uint64_t NextAudioTimestamp(uint64_t samples, uint32_t rate);
    void EndSource();

    // The frames from the last key frame on, while they fit (kept in place: no allocation once
    // the buffers have grown to the stream's group size).
    struct GroupFrame {
        size_t offset;
        size_t length;
        bool key;
        AudioFormat audio;  // present for an audio record
    };
    std::vector<uint8_t> m_groupBytes;
    std::vector<GroupFrame> m_groupFrames;
    bool m_groupComplete = false;
    uint64_t m_keySerial = 0;  // key frames kept in the group

    StreamTarget m_target;
    const std::chrono::seconds m_linger;

    // The consumers, taken before m_mutex: held on the live thread while a frame is handed to
    // the pipeline and the consumers, so a consumer added meanwhile misses no frame and gets
    // none twice.
    std::mutex m_consumerMutex;
    std::vector<StreamConsumer*> m_consumers;

    std::mutex m_mutex;  // the fields below, and the attached source
    int32_t m_consumerCount = 0;
    std::condition_variable m_wake;
    std::condition_variable m_codecKnown;
    // Request threads (the server library's pool) waiting in WakeAndWaitForCodec or WaitForAudio;
    // the destructor waits for them to leave, so their last touch of the condition variables
    // comes before it frees them.
    int32_t m_waiters = 0;
    std::condition_variable m_waitersGone;
    bool m_quit = false;
    bool m_lost = false;
    State m_state = State::Idle;
    GstAppSrc* m_source = nullptr;  // one shared media at a time
    VideoCodec m_sourceCodec = VideoCodec::Unknown;
    int32_t m_sources = 0;
    bool m_needKey = true;
    bool m_sourceEnded = false;  // the attached pipeline got its end of stream
    Clock::time_point m_holdUntil{};
    Clock::time_point m_retryAt{};
    std::chrono::milliseconds m_backoff{500};
    uint64_t m_lastPts = 0;
    bool m_havePts = false;
    GstAppSrc* m_audioSource = nullptr;  // the attached pipeline's, when it carries sound
    AudioFormat m_sourceAudio;
    AudioFormat m_audio;  // of the last audio record since the live view began
    bool m_haveFirstKey = false;
    Clock::time_point m_firstKeyAt{};
    // The next audio record's time: m_audioBase plus m_audioSamples at its rate.
    uint64_t m_audioBase = 0;
    uint64_t m_audioSamples = 0;
    bool m_haveAudioPts = false;

    std::atomic<DevClientHandle> m_login{0};
    // The stream's own context: its loss reports reach this stream only. Made before the
    // thread starts, destroyed after it has ended.
    DevClientContext* m_context = nullptr;
    DevClientHandle m_live = 0;
    CFrameSource m_frames;  // fed on the library's live thread only
    std::atomic<int32_t> m_rate{0};
    std::atomic<int32_t> m_deviceType{-1};
    std::atomic<VideoCodec> m_codec{VideoCodec::Unknown};
    std::atomic<uint64_t> m_logins{0};
    std::atomic<uint64_t> m_reconnects{0};
    std::atomic<uint64_t> m_bytesIn{0};
    std::atomic<uint64_t> m_framesOut{0};
    std::atomic<uint64_t> m_framesRefused{0};
    std::atomic<uint64_t> m_audioIn{0};
    std::atomic<uint64_t> m_audioBytesIn{0};
    std::atomic<uint64_t> m_audioOut{0};
    std::atomic<uint64_t> m_audioBytesOut{0};
    std::atomic<uint64_t> m_audioDropped{0};
    std::atomic<bool> m_everStreamed{false};
    std::function<void(DeviceStream&)> m_onCodecChange;
    std::thread m_thread;
};

// Which codec a key frame's bytes are (the format's encode type tips the balance only where
// the bytes leave it level).
VideoCodec SniffCodec(const uint8_t* data, size_t length, uint32_t encodeHint);

}  // namespace lvbridge
