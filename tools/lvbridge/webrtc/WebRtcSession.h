#pragma once

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceStream.h"
#include "StreamConsumer.h"
#include "http/SessionLimits.h"

namespace lvbridge {

// One browser's WebRTC view of a device stream: a webrtcbin pipeline answering the browser's
// offer, fed from the stream's shared live view (the device's H.264 as it came, its G.711 as
// PCMA/PCMU), on host ICE candidates unless a STUN server is set. Once the browser is connected
// the stream's frames come again from the last key frame on, so the picture starts at once.
// Answer runs on a worker thread; the frames come on the library's live thread.
class WebRtcSession : public StreamConsumer {
public:
    using Clock = std::chrono::steady_clock;
    WebRtcSession(ConsumerSource& source, std::string id, std::string peer, std::string stunServer,
                  SessionLimits::Ticket ticket);
    ~WebRtcSession() override;
    WebRtcSession(const WebRtcSession&) = delete;
    WebRtcSession& operator=(const WebRtcSession&) = delete;

    // Builds the pipeline for the stream (its codec and sound known) and answers the offer with
    // every host candidate in the answer (no trickle). False with the reason in error.
    bool Answer(const std::string& offer, VideoCodec codec, AudioFormat audio, std::string& answer,
                std::string& error, int& status);

    enum class Link { Connecting, Connected, Gone };
    // Takes the stream's frames once connected; Gone when the browser left or never came.
    Link Check(Clock::duration connectTimeout);

    const std::string& Id() const { return m_id; }
    const std::string& Peer() const { return m_peer; }
    ConsumerSource& Source() { return m_source; }
    uint64_t FramesSent() const { return m_framesSent.load(); }

    void OnVideo(const uint8_t* data, size_t length, bool key, VideoCodec codec) override;
    void OnAudio(const uint8_t* data, size_t length, const AudioFormat& format) override;

private:
    static void OnIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer self);
    static void OnGatheringState(GObject*, GParamSpec*, gpointer self);
    uint64_t NextPts(GstAppSrc* source, uint64_t& last);
    void WaitForCaps(int waitMs);

    ConsumerSource& m_source;
    const std::string m_id;
    const std::string m_peer;
    const std::string m_stun;
    SessionLimits::Ticket m_ticket;
    const Clock::time_point m_created = Clock::now();
    GstElement* m_pipeline = nullptr;
    GstElement* m_webrtc = nullptr;
    GstAppSrc* m_video = nullptr;
    GstAppSrc* m_audio = nullptr;
    VideoCodec m_codec = VideoCodec::Unknown;
    AudioFormat m_audioFormat;
    bool m_attached = false;  // a consumer of the stream (worker, then watchdog thread)
    bool m_everConnected = false;

    std::mutex m_mutex;                  // the candidates, the gathering state, the video's caps
    std::condition_variable m_gathered;  // any of them changed
    bool m_capsCame = false;
    std::vector<std::pair<guint, std::string>> m_candidates;
    bool m_gatheringDone = false;

    // The live thread's (the watchdog's while the session is no consumer): a picture stream
    // starts at a key frame.
    std::atomic<bool> m_needKey{true};  // sound may come on another thread than pictures
    uint64_t m_lastVideoPts = 0;
    uint64_t m_lastAudioPts = 0;
    std::atomic<uint64_t> m_framesSent{0};
};

}  // namespace lvbridge
