#include "DeviceStream.h"

#include <algorithm>

#include "BridgeLog.h"
#include "platform/HostResolver.h"
#include "player/DecoderRegistry.h"

namespace lvbridge {

namespace {

constexpr std::chrono::milliseconds kFirstBackoff{500};
constexpr std::chrono::milliseconds kLongestBackoff{30000};
constexpr size_t kFeedBlock = 4096;
constexpr int64_t kSecond = 1000000000;
// A group of pictures larger than this is not kept for a late first client.
constexpr size_t kGroupBytes = 8 * 1024 * 1024;
// Records (pictures and sound) of a group kept: 300 pictures with a sound record each.
constexpr size_t kGroupFrames = 600;

const char* StreamName(int32_t type) { return type == DEVCLIENT_STREAM_MAIN ? "main" : "sub"; }

// A time that runs on at the stream's own pace (expected), leaned toward the arrival clock when
// frames come late: by a sixteenth of the lag each time, or, after a gap of over a second, to
// the arrival time itself. Pictures and sound are steered alike, so they stay together.
int64_t SteerToArrival(int64_t expected, GstClockTime arrivalTime) {
    if (!GST_CLOCK_TIME_IS_VALID(arrivalTime)) return expected;
    const int64_t drift = static_cast<int64_t>(arrivalTime) - expected;
    if (drift > kSecond) return static_cast<int64_t>(arrivalTime);
    return drift > 0 ? expected + drift / 16 : expected;
}

}  // namespace

VideoCodec SniffCodec(const uint8_t* data, size_t length, uint32_t encodeHint) {
    // The player's own choice, so the bridge and the viewer agree on every stream.
    const DecoderDescriptor* decoder = ChooseDecoder(data, length, encodeHint);
    return decoder != nullptr ? decoder->codec : VideoCodec::Unknown;
}

DeviceStream::DeviceStream(StreamTarget target, int lingerSeconds)
    : m_target(std::move(target)), m_linger(lingerSeconds) {
    m_context = DevClient_CreateContext(&DeviceStream::OnLoss, this, nullptr);
    m_thread = std::thread(&DeviceStream::Run, this);
}

DeviceStream::~DeviceStream() {
    Stop();
    // Logs out what is left and waits for a loss report in progress: none reaches us after.
    if (m_context != nullptr) DevClient_DestroyContext(m_context);
    std::unique_lock<std::mutex> guard(m_mutex);
    // Stop set m_quit, so every waiter is on its way out.
    m_waitersGone.wait(guard, [this] { return m_waiters == 0; });
    if (m_source != nullptr) gst_object_unref(m_source);
    m_source = nullptr;
    if (m_audioSource != nullptr) gst_object_unref(m_audioSource);
    m_audioSource = nullptr;
}

void DeviceStream::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_codecKnown.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

VideoCodec DeviceStream::WakeAndWaitForCodec(int waitMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto now = Clock::now();
    const auto wait = std::chrono::milliseconds(waitMs);
    m_holdUntil = std::max(m_holdUntil, now + std::max<Clock::duration>(m_linger, wait));
    // A device waiting out its back-off is asked again at once: someone wants it now.
    if (m_state == State::Waiting || m_state == State::Idle) m_retryAt = now;
    m_wake.notify_all();
    ++m_waiters;
    m_codecKnown.wait_until(lock, now + wait,
                            [this] { return m_codec.load() != VideoCodec::Unknown || m_quit; });
    if (--m_waiters == 0) m_waitersGone.notify_all();
    return m_codec.load();
}

AudioFormat DeviceStream::WaitForAudio(int waitMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_haveFirstKey) {
        ++m_waiters;
        m_codecKnown.wait_until(lock, m_firstKeyAt + std::chrono::milliseconds(waitMs),
                                [this] { return m_audio.Present() || m_quit; });
        if (--m_waiters == 0) m_waitersGone.notify_all();
    }
    return m_audio;
}

void DeviceStream::Attach(GstAppSrc* source, GstAppSrc* audioSource, VideoCodec codec,
                          AudioFormat audio) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_source != nullptr) gst_object_unref(m_source);
        m_source = GST_APP_SRC(gst_object_ref(source));
        if (m_audioSource != nullptr) gst_object_unref(m_audioSource);
        m_audioSource = audioSource != nullptr && audio.Present()
                            ? GST_APP_SRC(gst_object_ref(audioSource))
                            : nullptr;
        m_sourceAudio = m_audioSource != nullptr ? audio : AudioFormat();
        m_haveAudioPts = false;
        m_sourceCodec = codec;
        m_sourceEnded = false;
        ++m_sources;
        m_needKey = true;
        m_havePts = false;
        // A device already streaming (a second pipeline, a client back within the linger):
        // its frames from the last key frame on start the new pipeline at once.
        PushGroup();
        // Under the lock: a request thread's notify must not outlive the stream's destructor.
        m_wake.notify_all();
    }
}

void DeviceStream::Detach(GstAppSrc* source) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_source == source) {
            gst_object_unref(m_source);
            m_source = nullptr;
            if (m_audioSource != nullptr) gst_object_unref(m_audioSource);
            m_audioSource = nullptr;
        }
        if (m_sources > 0) --m_sources;
        if (m_sources == 0 && m_consumerCount == 0) m_holdUntil = Clock::now() + m_linger;
        m_wake.notify_all();
    }
}

StreamCounters DeviceStream::Counters() {
    StreamCounters c;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        switch (m_state) {
            case State::Idle:
                c.state = "idle";
                break;
            case State::Connecting:
                c.state = "connecting";
                break;
            case State::Streaming:
                c.state = "streaming";
                break;
            case State::Waiting:
                c.state = "reconnecting";
                break;
        }
        c.sources = m_sources;
        c.audio = m_audio;
    }
    c.logins = m_logins.load();
    c.reconnects = m_reconnects.load();
    c.bytesIn = m_bytesIn.load();
    c.framesIn = m_frames.FramesIn();
    c.framesOut = m_framesOut.load();
    c.framesDropped = m_frames.FramesDropped() + m_framesRefused.load();
    c.codec = m_codec.load();
    c.audioFramesIn = m_audioIn.load();
    c.audioBytesIn = m_audioBytesIn.load();
    c.audioFramesOut = m_audioOut.load();
    c.audioBytesOut = m_audioBytesOut.load();
    c.audioFramesDropped = m_audioDropped.load();
    return c;
}

int DeviceStream::OnLiveData(DevClientHandle, int32_t, const uint8_t* data, int32_t length,
                             void* user) {
    auto* self = static_cast<DeviceStream*>(user);
    if (data == nullptr || length <= 0) return 0;
    self->m_bytesIn.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
    size_t left = static_cast<size_t>(length);
    while (left > 0) {
        const size_t n = std::min(left, kFeedBlock);
        self->m_frames.Feed(data, n, false, *self);
        data += n;
        left -= n;
    }
    return 0;
}

void DeviceStream::OnLoss(DevClientContext*, DevClientHandle login, int32_t lossReason, const char*,
                          int32_t, void* user) {
    auto* self = static_cast<DeviceStream*>(user);
    if (login == 0 || login != self->m_login.load()) return;  // an earlier login of the stream
    BridgeLog("device lost device=%s: %s", self->m_target.device.c_str(),
              DevClient_LossText(lossReason));
    self->OnDeviceLost();
}

void DeviceStream::OnDeviceLost() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lost = true;
        m_wake.notify_all();
    }
}

bool DeviceStream::OnFrame(const RoutedVideoFrame& frame) {
    std::lock_guard<std::mutex> consumers(m_consumerMutex);
    const bool fed = FeedPipeline(frame);
    const VideoCodec codec = m_codec.load();
    for (StreamConsumer* c : m_consumers)
        c->OnVideo(frame.pData, frame.nLength, frame.bKeyFrame, codec);
    return fed;
}

bool DeviceStream::FeedPipeline(const RoutedVideoFrame& frame) {
    if (frame.bKeyFrame) {
        const VideoCodec codec = SniffCodec(frame.pData, frame.nLength, frame.nEncodeType);
        if (codec != VideoCodec::Unknown) {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!m_haveFirstKey) {
                m_haveFirstKey = true;
                m_firstKeyAt = Clock::now();  // the sound's wait counts from here
                m_codecKnown.notify_all();
            }
            if (codec != m_codec.load()) {
                m_codec.store(codec);
                m_codecKnown.notify_all();
            }
        }
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    KeepInGroup(frame);
    if (m_source == nullptr) return true;  // no one watching during the linger: not a loss
    if (m_codec.load() != m_sourceCodec) {
        m_needKey = true;
        m_framesRefused.fetch_add(1, std::memory_order_relaxed);
        if (!m_sourceEnded) {
            // The pipeline's payloader and its clients' SDP are for the old codec: they cannot
            // carry these frames. Its clients get the end of the stream (RTCP BYE) and come back
            // to a pipeline built for the new codec.
            EndSource();
            lock.unlock();
            if (m_onCodecChange) m_onCodecChange(*this);
        }
        return false;
    }
    if (m_needKey) {
        if (!frame.bKeyFrame) return true;
        m_needKey = false;
    }
    return Push(frame.pData, frame.nLength, frame.bKeyFrame, NextTimestamp(m_source));
}

// Sound goes with the pictures: from the first picture a pipeline is given on, in the order the
// device sent it, into the same group for a late client's fast start.
void DeviceStream::OnRecord(const FRAME_INFO& record) {
    if (record.nType != kFrameTypeAudio) return;
    m_audioIn.fetch_add(1, std::memory_order_relaxed);
    const AudioFormat format = ServableAudioOf(record);
    if (!format.Present()) {
        m_audioDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::lock_guard<std::mutex> consumers(m_consumerMutex);
    FeedPipelineAudio(record, format);
    for (StreamConsumer* c : m_consumers)
        c->OnAudio(record.pPayload, record.nPayloadLength, format);
}

void DeviceStream::FeedPipelineAudio(const FRAME_INFO& record, const AudioFormat& format) {
    const size_t length = record.nPayloadLength;
    m_audioBytesIn.fetch_add(length, std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (format != m_audio) {
        const bool first = !m_audio.Present();
        m_audio = format;
        if (first) m_codecKnown.notify_all();
    }
    if (m_groupComplete) {
        if (m_groupBytes.size() + length > kGroupBytes || m_groupFrames.size() >= kGroupFrames) {
            m_groupComplete = false;
            m_groupBytes.clear();
            m_groupFrames.clear();
        } else {
            m_groupFrames.push_back({m_groupBytes.size(), length, false, format});
            m_groupBytes.insert(m_groupBytes.end(), record.pPayload, record.pPayload + length);
        }
    }
    if (m_source == nullptr) return;  // no one watching during the linger: not a loss
    if (m_sourceEnded) {
        m_audioDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (format != m_sourceAudio) {
        // The pipeline and its clients' SDP are for other sound, or none (the device's settings
        // were changed, or its sound was turned on): as for a change of codec, its clients are
        // told the stream ended and come back to a pipeline built for this sound. A silent
        // track instead would hold up clients that keep their tracks in step.
        m_audioDropped.fetch_add(1, std::memory_order_relaxed);
        EndSource();
        lock.unlock();
        if (m_onCodecChange) m_onCodecChange(*this);
        return;
    }
    if (m_needKey) return;  // the pictures have not begun: neither does their sound
    PushAudio(record.pPayload, length, format);
}

// Under m_mutex, with a source attached: the end of the stream for its pipeline, whose frames
// are dropped and counted from here on.
void DeviceStream::EndSource() {
    m_sourceEnded = true;
    m_needKey = true;
    gst_app_src_end_of_stream(m_source);
    if (m_audioSource != nullptr) gst_app_src_end_of_stream(m_audioSource);
}

// Under m_mutex, with a source attached. The record's bytes as they came (G.711), or in network
// byte order (16-bit PCM comes little-endian).
bool DeviceStream::PushAudio(const uint8_t* data, size_t length, const AudioFormat& format) {
    if (m_audioSource == nullptr || format != m_sourceAudio) {
        // Group records from before a change of format.
        m_audioDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const uint64_t samples = length / format.FrameBytes();
    const uint64_t pts = NextAudioTimestamp(samples, format.rate);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, length, nullptr);
    if (buffer == nullptr) {
        m_audioDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (format.codec == AudioCodec::Pcm16) {
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            gst_buffer_unref(buffer);
            m_audioDropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        for (size_t i = 0; i + 1 < length; i += 2) {
            map.data[i] = data[i + 1];
            map.data[i + 1] = data[i];
        }
        gst_buffer_unmap(buffer, &map);
    } else {
        gst_buffer_fill(buffer, 0, data, length);
    }
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = static_cast<uint64_t>(kSecond) * samples / format.rate;
    if (gst_app_src_push_buffer(m_audioSource, buffer) != GST_FLOW_OK) {
        m_audioDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    m_audioOut.fetch_add(1, std::memory_order_relaxed);
    m_audioBytesOut.fetch_add(length, std::memory_order_relaxed);
    return true;
}

// The sound's time on the pictures' clock: it begins at the picture pushed last (the one it came
// with), then runs on by its samples, without gaps or overlaps, so every sample plays. Like the
// pictures' times it leans toward the arrival clock when records come late, and after a gap of
// over a second takes the arrival clock as it is.
uint64_t DeviceStream::NextAudioTimestamp(uint64_t samples, uint32_t rate) {
    if (!m_haveAudioPts) {
        m_audioBase = m_havePts ? m_lastPts : 0;
        m_audioSamples = 0;
        m_haveAudioPts = true;
    }
    const int64_t expected =
        static_cast<int64_t>(m_audioBase + static_cast<uint64_t>(kSecond) * m_audioSamples / rate);
    const int64_t pts = SteerToArrival(expected, RunningTime(m_source));
    if (pts != expected) {
        m_audioBase = static_cast<uint64_t>(pts);
        m_audioSamples = 0;
    }
    m_audioSamples += samples;
    return static_cast<uint64_t>(pts);
}

void DeviceStream::KeepInGroup(const RoutedVideoFrame& frame) {
    if (frame.bKeyFrame) {
        m_groupBytes.clear();
        m_groupFrames.clear();
        m_groupComplete = true;
        ++m_keySerial;
    }
    if (!m_groupComplete) return;
    if (m_groupBytes.size() + frame.nLength > kGroupBytes || m_groupFrames.size() >= kGroupFrames) {
        m_groupComplete = false;  // too long a group: a late client waits for the next key frame
        m_groupBytes.clear();
        m_groupFrames.clear();
        return;
    }
    m_groupFrames.push_back({m_groupBytes.size(), frame.nLength, frame.bKeyFrame, {}});
    m_groupBytes.insert(m_groupBytes.end(), frame.pData, frame.pData + frame.nLength);
}

// Under m_mutex, with a source attached.
bool DeviceStream::Push(const uint8_t* data, size_t length, bool key, uint64_t pts) {
    const int32_t rate = m_rate.load();
    const uint64_t duration = rate > 0 ? static_cast<uint64_t>(kSecond / rate) : kSecond / 25;
    // A buffer of its own for each frame, not one of a pool: the payloaders put the frame's
    // memory itself into their packets, so a pooled buffer comes back shared and the pool
    // frees it (lv_bench_lvbridge_push: with a pool, the allocations per frame stayed the same
    // and their bytes grew to the pool's buffer size).
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, length, nullptr);
    if (buffer == nullptr) {
        m_framesRefused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    gst_buffer_fill(buffer, 0, data, length);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = pts;  // no B-frames come from these devices' live streams
    GST_BUFFER_DURATION(buffer) = duration;
    if (!key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    if (gst_app_src_push_buffer(m_source, buffer) != GST_FLOW_OK) {
        m_framesRefused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    m_framesOut.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// The pipeline's running time, only while it plays: before that (and while it prerolls or
// pauses) an element's clock minus a base time not yet set is no running time at all, and a
// frame stamped with it would make the sinks wait for ever.
GstClockTime DeviceStream::RunningTime(GstAppSrc* source) {
    GstElement* element = GST_ELEMENT(source);
    GstState state = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    if (gst_element_get_state(element, &state, &pending, 0) == GST_STATE_CHANGE_FAILURE ||
        state != GST_STATE_PLAYING || pending != GST_STATE_VOID_PENDING ||
        gst_element_get_base_time(element) == 0) {
        return GST_CLOCK_TIME_NONE;
    }
    return gst_element_get_current_running_time(element);
}

// The frame's time in the pipeline's running time: one frame period after the last, stretched
// toward the arrival clock when frames come late (a slow device clock, jitter), and after a gap
// of over a second (a reconnect, a stall) the arrival clock as it is. Never less than a period
// after the last frame: players that count frames by their times would merge closer ones.
uint64_t DeviceStream::NextTimestamp(GstAppSrc* source) {
    const int32_t rate = m_rate.load();
    const int64_t step = rate > 0 ? kSecond / rate : kSecond / 25;
    const GstClockTime arrivalTime = RunningTime(source);
    if (!m_havePts) {
        m_lastPts = GST_CLOCK_TIME_IS_VALID(arrivalTime) ? arrivalTime : 0;
        m_havePts = true;
        return m_lastPts;
    }
    const int64_t expected = static_cast<int64_t>(m_lastPts) + step;
    m_lastPts = static_cast<uint64_t>(SteerToArrival(expected, arrivalTime));
    return m_lastPts;
}

void DeviceStream::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        const auto now = Clock::now();
        const bool watched = m_sources > 0 || m_consumerCount > 0;
        const bool wanted = watched || now < m_holdUntil;
        if (m_state == State::Streaming && (m_lost || !wanted)) {
            const bool lost = m_lost;
            lock.unlock();
            Disconnect();
            lock.lock();
            m_lost = false;
            if (lost && wanted) {
                BridgeLog("device lost device=%s channel=%d stream=%s retry-ms=%lld",
                          m_target.device.c_str(), m_target.channel,
                          StreamName(m_target.streamType),
                          static_cast<long long>(m_backoff.count()));
                m_state = State::Waiting;
                m_retryAt = Clock::now() + m_backoff;
                m_reconnects.fetch_add(1);
            } else {
                BridgeLog("device released device=%s channel=%d stream=%s%s",
                          m_target.device.c_str(), m_target.channel,
                          StreamName(m_target.streamType), lost ? " (lost)" : "");
                m_state = State::Idle;
            }
            continue;
        }
        if (m_state != State::Streaming && wanted && now >= m_retryAt) {
            m_state = State::Connecting;
            m_lost = false;
            lock.unlock();
            const bool ok = Connect();
            lock.lock();
            if (ok) {
                m_state = State::Streaming;
                m_backoff = kFirstBackoff;
            } else {
                m_state = State::Waiting;
                m_retryAt = Clock::now() + m_backoff;
                m_backoff = std::min(m_backoff * 2, kLongestBackoff);
            }
            continue;
        }
        if (m_state == State::Waiting && !wanted) {
            m_state = State::Idle;
            m_backoff = kFirstBackoff;
        }
        Clock::time_point until = now + std::chrono::hours(1);
        if (m_state == State::Streaming && !watched) until = m_holdUntil;
        if (m_state == State::Waiting) {
            until = !watched ? std::min(m_retryAt, m_holdUntil) : m_retryAt;
        }
        m_wake.wait_until(lock, until);
    }
    if (m_state == State::Streaming) {
        lock.unlock();
        Disconnect();
    }
}

bool DeviceStream::Connect() {
    // No live view runs now, so the frame source may start afresh on this thread.
    m_frames.Reset();
    m_frames.SetRate(0);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_needKey = true;
        m_groupComplete = false;
        m_groupBytes.clear();
        m_groupFrames.clear();
        m_audio = AudioFormat();
        m_haveFirstKey = false;
    }
    // A host name is looked up at each login: the device may have moved.
    std::string address;
    std::string lookup;
    if (!platform::HostResolver::ResolveIpv4(m_target.address, address, lookup)) {
        BridgeLog("device login failed device=%s address=%s:%d reason=%s", m_target.device.c_str(),
                  m_target.address.c_str(), m_target.port, lookup.c_str());
        return false;
    }
    DevClientDeviceInfo info{};
    int32_t reason = 0;
    const DevClientHandle login =
        DevClient_LoginInContext(m_context, address.c_str(), m_target.port, m_target.user.c_str(),
                                 m_target.password.c_str(), &info, &reason);
    if (login == 0) {
        const uint32_t error = DevClient_GetLastError();
        BridgeLog("device login failed device=%s address=%s:%d reason=%d error=0x%08X: %s",
                  m_target.device.c_str(), m_target.address.c_str(), m_target.port, reason, error,
                  DevClient_ErrorText(error));
        return false;
    }
    m_login.store(login);
    m_deviceType.store(info.deviceType);
    m_logins.fetch_add(1);
    const DevClientHandle live = DevClient_StartRealPlayWithCallback(
        login, m_target.channel, 0, m_target.streamType, &DeviceStream::OnLiveData, this);
    if (live == 0) {
        const uint32_t error = DevClient_GetLastError();
        BridgeLog("device live view failed device=%s channel=%d stream=%s error=0x%08X: %s",
                  m_target.device.c_str(), m_target.channel, StreamName(m_target.streamType), error,
                  DevClient_ErrorText(error));
        DevClient_Logout(login);
        m_login.store(0);
        return false;
    }
    m_live = live;
    BridgeLog("device streaming device=%s address=%s:%d channel=%d stream=%s login=%llu",
              m_target.device.c_str(), m_target.address.c_str(), m_target.port, m_target.channel,
              StreamName(m_target.streamType), static_cast<unsigned long long>(m_logins.load()));
    return true;
}

void DeviceStream::Disconnect() {
    if (m_live != 0) DevClient_StopRealPlay(m_live);
    m_live = 0;
    const DevClientHandle login = m_login.exchange(0);
    if (login != 0) DevClient_Logout(login);
}

}  // namespace lvbridge
