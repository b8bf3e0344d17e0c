/*
 * Turns HTTP requests into WebRTC sessions and keeps them until they end. OnRequest checks a
 * request on the listener's thread and queues the offer; a worker takes it, waits for the device,
 * lets a WebRtcSession answer and puts that session in the map. The watchdog polls the map and
 * removes sessions that are gone, as a DELETE does at once. One mutex guards the queue, the map
 * and the quit flag, and it is released around slow work: answering, checking and destroying
 * sessions.
 */
#include "webrtc/WhepEndpoint.h"

#include <openssl/rand.h>

#include "BridgeLog.h"

namespace lvbridge {

namespace {

// A worker is held for the whole of an offer, up to 15 s of it waiting for the codec, so at most
// four offers are being answered at a time and the others wait in the queue.
constexpr int kWorkers = 4;
constexpr size_t kMaxQueuedOffers = 64;
constexpr int kCodecWaitMs = 15000;
constexpr int kAudioWaitMs = 500;
constexpr auto kConnectTimeout = std::chrono::seconds(20);
// Also bounds how late the end of a session is noticed: one that does not connect goes about 100
// ms after its 20 s at the latest, if the checks themselves are quick.
constexpr auto kWatchPeriod = std::chrono::milliseconds(100);
constexpr const char kSessionPath[] = "/whep/session/";

std::string NewId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static const char kDigits[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char b : bytes) {
        // High half first: the byte 0xA7 gives 10 and 7, written "a7". Sixteen bytes make an id of
        // 32 characters, which needs no escaping in the session's URL.
        id.push_back(kDigits[b >> 4]);
        id.push_back(kDigits[b & 15]);
    }
    return id;
}

HttpResponse Text(int status, const std::string& text) {
    HttpResponse r;
    r.status = status;
    r.contentType = "text/plain; charset=utf-8";
    r.body = text + "\n";
    return r;
}

}  // namespace

WhepEndpoint::WhepEndpoint(HttpListener& http,
                           const std::vector<std::unique_ptr<DeviceStream>>& streams,
                           const std::vector<std::unique_ptr<TranscodedStream>>& transcoded,
                           std::string stunServer)
    : m_http(http), m_stun(std::move(stunServer)) {
    // The map is filled before the handler and the threads exist and is not changed afterwards,
    // which is why OnRequest reads it without the lock. It holds plain pointers, so the streams
    // have to outlive this object's work.
    for (const auto& s : streams) m_streams[s->Path()] = Served{s.get(), s.get(), false};
    for (const auto& t : transcoded) m_streams[t->Path()] = Served{t.get(), &t->Device(), true};
    http.AddAsyncHandler(
        kPrefix, HttpAuth::Required,
        [this](const HttpRequest& request, HttpDone done) { OnRequest(request, std::move(done)); });
    for (int i = 0; i < kWorkers; ++i) m_workers.emplace_back(&WhepEndpoint::Work, this);
    m_watchdog = std::thread(&WhepEndpoint::Watch, this);
}

WhepEndpoint::~WhepEndpoint() { Stop(); }

// The order matters. With m_quit set under the lock, no further offer is queued; those still
// waiting get their 503 here, and the joins let the workers finish the offers in hand. The
// sessions go last, when no worker or watchdog can use them. A second call, as from the
// destructor, finds nothing left to do.
void WhepEndpoint::Stop() {
    std::deque<Offer> offers;
    std::map<std::string, std::shared_ptr<WebRtcSession>> sessions;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_quit = true;
        offers.swap(m_offers);
    }
    m_wake.notify_all();
    for (Offer& o : offers) o.done(Text(503, "lvbridge is stopping"));
    for (std::thread& t : m_workers) {
        if (t.joinable()) t.join();
    }
    if (m_watchdog.joinable()) m_watchdog.join();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        sessions.swap(m_sessions);
    }
    // Destroying a session takes its pipeline down, so it is done on a local map with the mutex
    // free.
    sessions.clear();
}

int WhepEndpoint::SessionsOf(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_mutex);
    int n = 0;
    // Offers that are queued or still being answered are not in the map and so not counted.
    for (const auto& [id, s] : m_sessions) {
        if (s->Source().Path() == path) ++n;
    }
    return n;
}

// On the listener's thread: nothing here waits.
void WhepEndpoint::OnRequest(const HttpRequest& request, HttpDone done) {
    if (request.method == "DELETE" && request.path.rfind(kSessionPath, 0) == 0) {
        // sizeof counts the terminating null, so the prefix is 14 characters long and
        // "/whep/session/ab12" leaves "ab12".
        const std::string id = request.path.substr(sizeof kSessionPath - 1);
        std::shared_ptr<WebRtcSession> ended;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            const auto it = m_sessions.find(id);
            if (it != m_sessions.end()) {
                // Keeps the session alive past the erase, so its destructor does not run under the
                // mutex. If the watchdog is checking it just then, the last reference is dropped
                // there.
                ended = it->second;
                m_sessions.erase(it);
            }
        }
        if (!ended) {
            done(Text(404, "no such session"));
            return;
        }
        BridgeLog("webrtc session=%s ended by its client path=%s", id.c_str(),
                  ended->Source().Path().c_str());
        done(HttpResponse{200, "", {}, ""});
        return;
    }
    if (request.method != "POST") {
        HttpResponse r = Text(405, "POST an SDP offer, DELETE a session");
        r.headers.emplace_back("Allow", "POST, DELETE");
        done(std::move(r));
        return;
    }
    // Cuts five characters and keeps the slash after them, as the map's keys have it:
    // "/whep/cam/1" looks up "/cam/1".
    const auto stream = m_streams.find(request.path.substr(sizeof "/whep" - 1));
    if (stream == m_streams.end()) {
        done(Text(404, "no such stream"));
        return;
    }
    const auto type = request.headers.find("content-type");
    // Compares the beginning only, so a type with parameters behind it passes too.
    if (type == request.headers.end() || type->second.rfind("application/sdp", 0) != 0) {
        done(Text(415, "the offer goes as application/sdp"));
        return;
    }
    // Taken before the offer is queued, so waiting offers count towards the limit as well. The
    // ticket travels with the offer and then into the session.
    SessionLimits::Ticket ticket = m_http.Sessions().Acquire(request.peerAddress);
    if (!ticket) {
        BridgeLog("webrtc refused peer=%s path=%s reason=too-many-sessions",
                  request.peerAddress.c_str(), stream->first.c_str());
        done(Text(503, "too many sessions"));
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_quit && m_offers.size() < kMaxQueuedOffers) {
            m_offers.push_back(Offer{request, stream->second, std::move(ticket), std::move(done)});
            // Workers and the watchdog wait on the same condition variable; waking just one could
            // reach the watchdog and leave the offer lying.
            m_wake.notify_all();
            return;
        }
    }
    // Reached with done still intact, because it is moved away only in the branch that returns.
    done(Text(503, "too many offers at once"));
}

void WhepEndpoint::Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        if (m_offers.empty()) {
            // May wake for nothing, or for an offer another worker has already taken; the loop
            // looks at both conditions again.
            m_wake.wait(lock);
            continue;
        }
        Offer offer = std::move(m_offers.front());
        m_offers.pop_front();
        lock.unlock();
        AnswerOffer(offer);
        lock.lock();
    }
}

// Runs without the mutex and calls done exactly once on every path, since the HTTP request stays
// open until then.
void WhepEndpoint::AnswerOffer(Offer& offer) {
    DeviceStream& device = *offer.stream.device;
    ConsumerSource& source = *offer.stream.source;
    VideoCodec codec = device.WakeAndWaitForCodec(kCodecWaitMs);
    if (codec == VideoCodec::Unknown) {
        offer.done(Text(504, "the device sent no picture in time"));
        return;
    }
    if (offer.stream.transcoded) {
        // A transcoded path serves H.265 devices only. If the device sends H.264, the client gets
        // 406 and is pointed to the plain path; otherwise the session is set up for the
        // transcoder's output, not the device's codec.
        if (codec != VideoCodec::H265) {
            offer.done(Text(406, "the stream is not H.265: play it as it is"));
            return;
        }
        codec = VideoCodec::H264;  // what the transcoder makes of it
    }
    const AudioFormat audio = device.WaitForAudio(kAudioWaitMs);
    const std::string id = NewId();
    // The session owns the ticket from here on. On an early return the last reference goes with
    // this function, which takes down whatever Answer had built.
    auto session = std::make_shared<WebRtcSession>(source, id, offer.request.peerAddress, m_stun,
                                                   std::move(offer.ticket));
    std::string answer;
    std::string error;
    int status = 500;
    if (!session->Answer(offer.request.body, codec, audio, answer, error, status)) {
        BridgeLog("webrtc refused peer=%s path=%s status=%d reason=%s",
                  offer.request.peerAddress.c_str(), source.Path().c_str(), status, error.c_str());
        offer.done(Text(status, error));
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Stop may have begun while the offer was being answered. Checked under the lock that
        // guards the map, so no session is added after m_quit is set.
        if (m_quit) {
            offer.done(Text(503, "lvbridge is stopping"));
            return;
        }
        // Entered before the 201 goes out, so a client that sends its DELETE right away finds the
        // session.
        m_sessions[id] = session;
    }
    BridgeLog("webrtc session=%s peer=%s path=%s user=%s", id.c_str(),
              offer.request.peerAddress.c_str(), source.Path().c_str(),
              offer.request.authenticatedUser.c_str());
    HttpResponse r;
    r.status = 201;
    r.contentType = "application/sdp";
    r.body = answer;
    r.headers.emplace_back("Location", std::string(kSessionPath) + id);
    offer.done(std::move(r));
}

void WhepEndpoint::Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        // A queued offer wakes this wait too, which merely brings the next check forward.
        m_wake.wait_for(lock, kWatchPeriod);
        if (m_quit) break;
        std::vector<std::shared_ptr<WebRtcSession>> all;
        // The copies keep the sessions alive while they are checked without the lock; Check calls
        // into GStreamer and the source, and requests should not wait for that.
        for (const auto& [id, s] : m_sessions) all.push_back(s);
        lock.unlock();
        std::vector<std::string> gone;
        for (const auto& s : all) {
            if (s->Check(kConnectTimeout) == WebRtcSession::Link::Gone) gone.push_back(s->Id());
        }
        // Dropped before locking again: if a DELETE came during the checks, this may be the last
        // reference and destroy the session.
        all.clear();
        lock.lock();
        for (const std::string& id : gone) {
            const auto it = m_sessions.find(id);
            // A DELETE may have removed the session since it was checked.
            if (it == m_sessions.end()) continue;
            BridgeLog("webrtc session=%s gone path=%s frames=%llu", id.c_str(),
                      it->second->Source().Path().c_str(),
                      static_cast<unsigned long long>(it->second->FramesSent()));
            std::shared_ptr<WebRtcSession> ended = it->second;
            m_sessions.erase(it);
            // The teardown runs unlocked, so the map may change meanwhile; each id is therefore
            // looked up afresh and no iterator is kept.
            lock.unlock();
            ended.reset();
            lock.lock();
        }
    }
}

}  // namespace lvbridge
