#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceStream.h"
#include "http/HttpListener.h"
#include "transcode/TranscodedStream.h"
#include "webrtc/WebRtcSession.h"

namespace lvbridge {

// WebRTC by WHEP on the HTTP listener: "POST /whep/NAME/CH[/sub]" with an SDP offer answers 201
// with the SDP answer and the session's URL in Location; "DELETE" of that URL ends it. Offers are
// answered on worker threads of its own (the first one of a stream waits for the device); a
// watchdog thread hands each session the stream once its browser is connected and ends the
// sessions whose browser left or never came.
class WhepEndpoint {
public:
    // stunServer "HOST:PORT" or empty for host candidates only.
    // transcoded: the H.265 streams made H.264 for browsers, at their own paths.
    WhepEndpoint(HttpListener& http, const std::vector<std::unique_ptr<DeviceStream>>& streams,
                 const std::vector<std::unique_ptr<TranscodedStream>>& transcoded,
                 std::string stunServer);
    ~WhepEndpoint();
    WhepEndpoint(const WhepEndpoint&) = delete;
    WhepEndpoint& operator=(const WhepEndpoint&) = delete;

    // Ends every session and the threads; before the streams stop.
    void Stop();
    // Sessions of a stream path (connecting or connected).
    int SessionsOf(const std::string& path);

    static constexpr const char* kPrefix = "/whep/";

private:
    struct Served {
        ConsumerSource* source;
        DeviceStream* device;  // the source's device (itself, but for a transcoded stream)
        bool transcoded;
    };
    struct Offer {
        HttpRequest request;
        Served stream;
        SessionLimits::Ticket ticket;
        HttpDone done;
    };
    void OnRequest(const HttpRequest& request, HttpDone done);
    void Work();
    void Watch();
    void AnswerOffer(Offer& offer);

    HttpListener& m_http;
    std::map<std::string, Served> m_streams;  // by path
    const std::string m_stun;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::deque<Offer> m_offers;
    std::map<std::string, std::shared_ptr<WebRtcSession>> m_sessions;  // by id
    std::vector<std::thread> m_workers;
    std::thread m_watchdog;
};

}  // namespace lvbridge
