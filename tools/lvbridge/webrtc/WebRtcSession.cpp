/*
 * Answers a browser's SDP offer with a send-only GStreamer pipeline and pushes the device's
 * encoded frames into it. Answer does the blocking work in a fixed order: choose payload types,
 * build and start the pipeline, attach to the source, wait for video caps, then negotiate and
 * collect candidates. From the attachment on, OnVideo and OnAudio run on the source's threads,
 * while Check is polled for the state of the link and restarts the frames at the first connection.
 * GStreamer's callbacks and Answer meet at m_mutex and m_gathered; the destructor undoes it all,
 * also after an Answer that failed half way.
 */
#include "webrtc/WebRtcSession.h"

#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <sstream>

#include "BridgeLog.h"
#include "webrtc/OfferCodecs.h"

namespace lvbridge {

namespace {

// One millisecond is 90 ticks of the 90 kHz video clock and 8 ticks of an 8 kHz audio clock, so
// the step survives the rounding to RTP time.
constexpr int64_t kMinStepNs = 1000000;  // frames never share an RTP time
constexpr int kGatherMs = 5000;
constexpr int kCapsWaitMs = 3000;
// Queued toward the network at most this much; older frames go first when the browser lags.
constexpr guint64 kVideoQueueBytes = 4 * 1024 * 1024;
constexpr guint64 kAudioQueueBytes = 64 * 1024;

// The promise's reply once it is answered (the promise is unreffed).
const GstStructure* Wait(GstPromise* promise, GstPromiseResult& result) {
    // Blocks until the promise is replied to, interrupted or expired. The reply belongs to the
    // promise, so a caller has to finish reading it before its own gst_promise_unref. A null
    // return is no proof of failure, since a reply may carry no structure; that is why the result
    // goes out separately.
    result = gst_promise_wait(promise);
    return result == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
}

// The answer with the gathered candidates in its first section (the sections are bundled),
// when webrtcbin has not put them there itself.
std::string WithCandidates(const std::string& sdp,
                           const std::vector<std::pair<guint, std::string>>& candidates) {
    // A description that already lists candidates goes back untouched, so none is listed twice.
    if (sdp.find("a=candidate:") != std::string::npos || candidates.empty()) return sdp;
    std::istringstream in(sdp);
    std::string line;
    std::string out;
    int section = -1;
    // Ends the section with the given index: its candidates, then the end marker. A candidate
    // stored as (0, "candidate:1 ...") becomes the line "a=candidate:1 ..." at the end of the
    // first media section. A section without candidates gets the marker alone.
    auto flush = [&](int index) {
        for (const auto& [mline, text] : candidates) {
            if (static_cast<int>(mline) == index) out += "a=" + text + "\r\n";
        }
        if (index >= 0) out += "a=end-of-candidates\r\n";
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // An m= line closes the section before it. With section at -1 the lines so far were the
        // session's header, which gets no candidates; the last section has no m= line after it and
        // is closed behind the loop.
        if (line.rfind("m=", 0) == 0) {
            if (section >= 0) flush(section);
            ++section;
        }
        if (!line.empty()) out += line + "\r\n";
    }
    if (section >= 0) flush(section);
    return out;
}

}  // namespace

WebRtcSession::WebRtcSession(ConsumerSource& source, std::string id, std::string peer,
                             std::string stunServer, SessionLimits::Ticket ticket)
    : m_source(source),
      m_id(std::move(id)),
      m_peer(std::move(peer)),
      m_stun(std::move(stunServer)),
      m_ticket(std::move(ticket)) {}

WebRtcSession::~WebRtcSession() {
    // No frame reaches the pipeline while it is taken down.
    if (m_attached) m_source.RemoveConsumer(this);
    // Members are still null where Answer stopped early, hence the tests. The NULL state stops the
    // pipeline's threads before the references go. The elements have references of their own from
    // gst_bin_get_by_name, apart from the pipeline's.
    if (m_pipeline != nullptr) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    if (m_video != nullptr) gst_object_unref(m_video);
    if (m_audio != nullptr) gst_object_unref(m_audio);
    if (m_webrtc != nullptr) gst_object_unref(m_webrtc);
}

// Called by webrtcbin while Answer may be waiting or copying the list, hence the lock. The list
// stops growing at 64 entries; later candidates are dropped.
void WebRtcSession::OnIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer self) {
    auto* s = static_cast<WebRtcSession*>(self);
    std::lock_guard<std::mutex> guard(s->m_mutex);
    if (s->m_candidates.size() < 64) s->m_candidates.emplace_back(mline, candidate);
}

void WebRtcSession::OnGatheringState(GObject* webrtc, GParamSpec*, gpointer self) {
    auto* s = static_cast<WebRtcSession*>(self);
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    // The property also changes on the way to gathering; the completed state alone ends the wait
    // in Answer.
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    {
        std::lock_guard<std::mutex> guard(s->m_mutex);
        s->m_gatheringDone = true;
    }
    s->m_gathered.notify_all();
}

bool WebRtcSession::Answer(const std::string& offer, VideoCodec codec, AudioFormat audio,
                           std::string& answer, std::string& error, int& status) {
    // Stands for failures on this side, such as a pipeline that cannot be built. The paths that
    // blame the offer set 400 or 406, and success sets 201.
    status = 500;
    const OfferCodecs codecs = ChooseOfferCodecs(offer, codec, audio);
    if (codecs.videoPayload < 0) {
        error = codecs.problem;
        status = 406;
        return false;
    }
    m_codec = codec;
    // The names w, v and a are how the elements are found again below. Each payload number appears
    // twice: pt makes the payloader write it, and the caps behind it let webrtcbin match the
    // branch to the offer's media. WaitForCaps looks at sink_0, so the video branch has to stay
    // the first one linked to w.
    std::string line = "webrtcbin name=w bundle-policy=max-bundle latency=0";
    if (!m_stun.empty()) line += " stun-server=stun://" + m_stun;
    line += " appsrc name=v is-live=true format=time leaky-type=downstream max-bytes=" +
            std::to_string(kVideoQueueBytes) +
            " caps=video/x-h264,stream-format=byte-stream,alignment=au"
            " ! h264parse config-interval=-1 ! rtph264pay config-interval=-1"
            " aggregate-mode=zero-latency mtu=1200 pt=" +
            std::to_string(codecs.videoPayload) +
            " ! application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=" +
            std::to_string(codecs.videoPayload) + " ! w.";
    if (codecs.audioPayload >= 0) {
        // The sound is not transcoded: the payloader follows the device's codec, and m_audioFormat
        // keeps the format these caps were made for, so that OnAudio can drop anything else.
        const bool alaw = audio.codec == AudioCodec::Alaw;
        m_audioFormat = audio;
        line += " appsrc name=a is-live=true format=time leaky-type=downstream max-bytes=" +
                std::to_string(kAudioQueueBytes) + " caps=audio/" + (alaw ? "x-alaw" : "x-mulaw") +
                ",rate=" + std::to_string(audio.rate) +
                ",channels=" + std::to_string(audio.channels) + " ! " +
                (alaw ? "rtppcmapay" : "rtppcmupay") +
                " pt=" + std::to_string(codecs.audioPayload) +
                " ! application/x-rtp,media=audio,encoding-name=" + (alaw ? "PCMA" : "PCMU") +
                ",clock-rate=" + std::to_string(audio.rate) +
                ",payload=" + std::to_string(codecs.audioPayload) + " ! w.";
    }
    GError* err = nullptr;
    m_pipeline = gst_parse_launch(line.c_str(), &err);
    // gst_parse_launch can return a pipeline and still set an error; both cases count as failure.
    // A partial pipeline stays in m_pipeline for the destructor to release.
    if (m_pipeline == nullptr || err != nullptr) {
        error = std::string("the WebRTC pipeline cannot be built: ") +
                (err != nullptr ? err->message : "unknown");
        if (err != nullptr) g_error_free(err);
        return false;
    }
    m_webrtc = gst_bin_get_by_name(GST_BIN(m_pipeline), "w");
    m_video = GST_APP_SRC(gst_bin_get_by_name(GST_BIN(m_pipeline), "v"));
    if (codecs.audioPayload >= 0) {
        m_audio = GST_APP_SRC(gst_bin_get_by_name(GST_BIN(m_pipeline), "a"));
    }
    // Connected before the local description is set, which is what starts the gathering, so no
    // candidate or state change is missed.
    g_signal_connect(m_webrtc, "on-ice-candidate", G_CALLBACK(&WebRtcSession::OnIceCandidate),
                     this);
    g_signal_connect(m_webrtc, "notify::ice-gathering-state",
                     G_CALLBACK(&WebRtcSession::OnGatheringState), this);
    // Returning here leaves m_attached false, so the destructor does not remove a consumer that
    // was not added.
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        error = "the WebRTC pipeline does not start";
        return false;
    }
    // The frames flow from now on: webrtcbin names a stream's SSRC in the answer (how a browser
    // tells the bundle's streams apart) only when the stream's caps have come by then, and the
    // parser's come with its first picture.
    m_attached = true;
    // OnVideo and OnAudio may run on other threads from this call on. The codec, the audio format
    // and both appsrc pointers they read are therefore set above it.
    m_source.AddConsumer(this);
    WaitForCaps(kCapsWaitMs);
    // Nothing comes back from the browser but its reports.
    GArray* transceivers = nullptr;
    g_signal_emit_by_name(m_webrtc, "get-transceivers", &transceivers);
    if (transceivers != nullptr) {
        for (guint i = 0; i < transceivers->len; ++i) {
            GstWebRTCRTPTransceiver* t = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
            GstWebRTCRTPTransceiverDirection direction;
            g_object_get(t, "direction", &direction, nullptr);
            // The direction is written into the answer, so it is settled before create-answer.
            // Inactive transceivers keep their state.
            if (direction != GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE) {
                g_object_set(t, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                             nullptr);
            }
        }
        g_array_unref(transceivers);
    }

    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(offer.c_str(), &sdp) != GST_SDP_OK) {
        error = "the offer is not SDP";
        status = 400;
        return false;
    }
    // The description takes over the parsed message; freeing remote later frees sdp with it.
    GstWebRTCSessionDescription* remote =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(m_webrtc, "set-remote-description", remote, promise);
    GstPromiseResult result;
    const GstStructure* reply = Wait(promise, result);
    // webrtcbin also reports a rejected description as a reply, with an "error" field in it, so a
    // replied promise alone does not mean success. The field is looked up before the unref, which
    // may free the reply.
    const bool refused = reply != nullptr && gst_structure_has_field(reply, "error");
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(remote);
    if (result != GST_PROMISE_RESULT_REPLIED || refused) {
        error = "the offer was not taken";
        status = 400;
        return false;
    }
    promise = gst_promise_new();
    g_signal_emit_by_name(m_webrtc, "create-answer", nullptr, promise);
    reply = Wait(promise, result);
    GstWebRTCSessionDescription* local = nullptr;
    if (reply != nullptr) {
        // Gives a copy of the description that outlives the promise and is freed further down.
        // When the reply holds an error in place of an answer, local stays null.
        gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &local, nullptr);
    }
    gst_promise_unref(promise);
    if (local == nullptr) {
        error = "no answer to the offer";
        status = 400;
        return false;
    }
    promise = gst_promise_new();
    // Candidate gathering begins with the local description, so the wait for candidates has to
    // follow it.
    g_signal_emit_by_name(m_webrtc, "set-local-description", local, promise);
    Wait(promise, result);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(local);

    std::vector<std::pair<guint, std::string>> candidates;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Gathering that takes longer than 5000 ms is no error: the answer goes out with the
        // candidates known by then. The list is copied under the lock because OnIceCandidate may
        // still add to it.
        m_gathered.wait_for(lock, std::chrono::milliseconds(kGatherMs),
                            [this] { return m_gatheringDone; });
        candidates = m_candidates;
    }
    GstWebRTCSessionDescription* current = nullptr;
    // Read back from webrtcbin instead of reusing local, since its current description may have
    // gained the candidates meanwhile. The property hands out a copy, which is freed below.
    g_object_get(m_webrtc, "local-description", &current, nullptr);
    if (current == nullptr) {
        error = "no local description";
        return false;
    }
    gchar* text = gst_sdp_message_as_text(current->sdp);
    answer = WithCandidates(text, candidates);
    g_free(text);
    gst_webrtc_session_description_free(current);
    status = 201;
    return true;
}

// Meant for one polling thread: m_everConnected has no lock. A pipeline error outranks the
// connection state, so a broken pipeline reports Gone even while the peer still counts as
// connected.
WebRtcSession::Link WebRtcSession::Check(Clock::duration connectTimeout) {
    if (m_pipeline == nullptr) return Link::Gone;
    GstBus* bus = gst_element_get_bus(m_pipeline);
    // Does not wait. Messages of other types in front of an error are discarded, so polling also
    // keeps the bus from filling up.
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (message != nullptr) {
        GError* err = nullptr;
        gst_message_parse_error(message, &err, nullptr);
        BridgeLog("webrtc session=%s error: %s", m_id.c_str(), err != nullptr ? err->message : "");
        if (err != nullptr) g_error_free(err);
        gst_message_unref(message);
        return Link::Gone;
    }
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(m_webrtc, "connection-state", &state, nullptr);
    switch (state) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
            if (!m_everConnected) {
                // Again from the last key frame: what came before the connection was lost.
                m_everConnected = true;
                // The session leaves the source first so that m_needKey is set while no frame can
                // come in. Joining again brings the frames from the last key frame, which then
                // opens the gate in OnVideo. m_everConnected keeps this to the first connection.
                m_source.RemoveConsumer(this);
                m_needKey = true;
                m_source.AddConsumer(this);
            }
            return Link::Connected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
            return Link::Gone;
        default:
            // New, connecting, or disconnected for a while (the browser vanished).
            return Clock::now() - m_created > connectTimeout && !m_everConnected ? Link::Gone
                                                                                 : Link::Connecting;
    }
}

// Waits until the video branch has told webrtcbin its caps, or waitMs has passed; Answer goes on
// in both cases. The condition variable is shared with the gathering, and each waiter's predicate
// tells the two apart.
void WebRtcSession::WaitForCaps(int waitMs) {
    GstPad* pad = gst_element_get_static_pad(m_webrtc, "sink_0");
    if (pad == nullptr) return;
    const gulong probe = gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer self) {
            if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS) {
                auto* s = static_cast<WebRtcSession*>(self);
                std::lock_guard<std::mutex> guard(s->m_mutex);
                s->m_capsCame = true;
                s->m_gathered.notify_all();
            }
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The flag covers caps that pass the probe during the wait, the pad query those that came
        // before the probe was in place.
        m_gathered.wait_for(lock, std::chrono::milliseconds(waitMs),
                            [&] { return m_capsCame || gst_pad_has_current_caps(pad); });
    }
    gst_pad_remove_probe(pad, probe);
    gst_object_unref(pad);
}

// Stamps a frame with the pipeline's running time on arrival, at least kMinStepNs after the one
// before. With last at 5,000,000 ns, a frame at 5,300,000 gets 6,000,000, and one at 9,000,000
// keeps its own time. Without a valid clock the time advances by the step. Video and audio each
// keep their own last value.
uint64_t WebRtcSession::NextPts(GstAppSrc* source, uint64_t& last) {
    const GstClockTime now = gst_element_get_current_running_time(GST_ELEMENT(source));
    uint64_t pts = GST_CLOCK_TIME_IS_VALID(now) ? now : last + kMinStepNs;
    if (last != 0 && pts < last + kMinStepNs) pts = last + kMinStepNs;
    last = pts;
    return pts;
}

void WebRtcSession::OnVideo(const uint8_t* data, size_t length, bool key, VideoCodec codec) {
    if (codec != m_codec) return;  // the device changed codec: the browser reconnects
    if (m_needKey) {
        // A decoder cannot start on a frame that refers to earlier ones, so frames are dropped
        // until a key frame comes.
        if (!key) return;
        m_needKey = false;
    }
    // Copied, because the pipeline holds the buffer after this call has returned.
    GstBuffer* buffer = gst_buffer_new_memdup(data, length);
    const uint64_t pts = NextPts(m_video, m_lastVideoPts);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = pts;
    if (!key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    // The push takes over the buffer whatever it returns. The count is of frames the appsrc
    // accepted; its leaky queue may still drop some before they reach the network.
    if (gst_app_src_push_buffer(m_video, buffer) == GST_FLOW_OK) m_framesSent.fetch_add(1);
}

void WebRtcSession::OnAudio(const uint8_t* data, size_t length, const AudioFormat& format) {
    // The pipeline's audio caps are fixed, so sound in another format is dropped. Sound also waits
    // for the first key frame, so that it does not run ahead of the picture.
    if (m_audio == nullptr || format != m_audioFormat || m_needKey) return;
    GstBuffer* buffer = gst_buffer_new_memdup(data, length);
    const uint64_t pts = NextPts(m_audio, m_lastAudioPts);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = pts;
    gst_app_src_push_buffer(m_audio, buffer);
}

}  // namespace lvbridge
