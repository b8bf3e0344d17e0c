// The device's answers to each request: login, keep-alive, claim, monitor start and stop.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/lvsim/Answers.h"
#include "tools/lvsim/EventLog.h"
#include "tools/lvsim/NameTables.h"
#include "tools/lvsim/PatternSource.h"
#include "tools/lvsim/SimServer.h"

namespace lvsim {
namespace {

// Names the request for warning lines. HandlePacket calls it before it dispatches, so ids that no
// handler takes arrive here too and need the default.
const char* MessageName(uint16_t id) {
    switch (id) {
        case kLoginReq:
            return "LOGIN_REQ";
        case kKeepAliveReq:
            return "KEEPALIVE_REQ";
        case kMonitorReq:
            return "MONITOR_REQ";
        case kMonitorClaimReq:
            return "MONITOR_CLAIM_REQ";
        default:
            return "unknown";
    }
}

// The n-th value of a per-request fault list (counting from 1); its last value repeats.
int NthValue(const std::vector<int>& values, unsigned n, int otherwise) {
    // An empty list means the option was not given, so the caller's `otherwise` stands.
    if (values.empty()) return otherwise;
    // `n` must be at least 1, since 0 would wrap below the first index; callers increment their
    // counter before passing it. With {7, 100}, n=1 gives 7, n=2 gives 100, and n=3 is capped to 2
    // and gives 100 again.
    return values[std::min<size_t>(n, values.size()) - 1];
}

// The three texts come straight from the client's JSON, so they go through Printable before they
// reach the one-line event log. A channel of -1 here means the request had none or it was no
// integer.
std::string Params(const MonitorRequest& r) {
    return "channel=" + std::to_string(r.channel) + " stream=" + Printable(r.streamType) +
           " combin=" + Printable(r.combinMode) + " trans=" + Printable(r.transMode);
}

}  // namespace

// Logs each warning on its own line and, with --strict, closes the client after the last one.
// Callers must look at `c.closing` afterwards and stop, or they would go on to change state and
// queue an answer for a closing link.
void SimServer::Warn(Client& c, const char* message, const Warnings& warnings) {
    for (const std::string& w : warnings) LogEvent(c.id, "warning %s: %s", message, w.c_str());
    if (!warnings.empty() && m_options.strict) Close(c, "strict");
}

// Checks the header first and then hands the packet to the handler for its message id. `body` must
// hold `h.bodyLength` bytes, because the handlers pass that length on to the JSON readers.
void SimServer::HandlePacket(Client& c, const WireHeader& h, const uint8_t* body, int64_t nowMs) {
    Warnings header;
    if (h.mark != kMark) {
        // Such a packet is no packet of the protocol; it only takes up its bytes.
        LogEvent(c.id, "warning message=%u: mark is not FF, packet ignored", unsigned{h.messageId});
        if (m_options.strict) Close(c, "strict");
        return;
    }
    if (h.reservedSet) header.push_back("reserved header bytes are not zero");
    if (h.channel != 0) header.push_back("header channel byte is not zero");
    Warn(c, MessageName(h.messageId), header);
    // A header warning has closed the link in strict mode, so the request must not be carried out
    // any more.
    if (c.closing) return;
    switch (h.messageId) {
        case kLoginReq:
            HandleLogin(c, h, body, nowMs);
            break;
        case kKeepAliveReq:
            HandleKeepAlive(c, h, body, nowMs);
            break;
        case kMonitorClaimReq:
            HandleClaim(c, h, body, nowMs);
            break;
        case kMonitorReq:
            HandleMonitor(c, h, body, nowMs);
            break;
        default:
            Warn(c, "packet", {"message id " + std::to_string(h.messageId) + " is unknown"});
    }
}

// Checks the account and, on success, opens a session tied to this link. Success and refusal share
// the answer at the end; a live link, a strict close and the no-answer fault leave early without
// one.
void SimServer::HandleLogin(Client& c, const WireHeader& h, const uint8_t* body, int64_t nowMs) {
    LoginRequest r;
    Warnings warnings;
    const bool parsed = ReadLoginRequest(body, h.bodyLength, r, warnings);
    if (h.sessionId != 0) warnings.push_back("header session id is not 0");
    if (c.role == Role::Live) warnings.push_back("login on a live link");
    Warn(c, "LOGIN_REQ", warnings);
    // A live link keeps its role and its claim: going on would turn it into a login link, and
    // HandleMonitor would no longer find its stream.
    if (c.closing || c.role == Role::Live) return;
    const std::string user = Printable(r.user);
    // This returns before the role changes, so the link is not logged in and its later keep-alives
    // are refused.
    if (m_options.noLoginAnswer) {
        LogEvent(c.id, "login ignored user=%s (fault: no answer)", user.c_str());
        return;
    }
    if (c.role == Role::Login && c.sessionId != 0) {
        // The id is kept in a local because the link's own copy is cleared before the session is
        // ended. This happens before the password check, so a refused second login also leaves the
        // link without a session.
        const uint32_t old = c.sessionId;
        c.sessionId = 0;
        EndSession(old, "login-again");
    }
    // The role is set whatever the verdict. A link can therefore be a login link with session id
    // 0, which is why the other handlers test both the role and the id.
    c.role = Role::Login;
    LoginAnswer a;
    a.deviceType = m_options.deviceType;
    a.deviceTypeText = m_options.deviceTypeText;
    const LoginVerdict verdict =
        parsed ? m_accounts.Check(r.user, r.digest) : LoginVerdict::UnknownUser;
    if (verdict == LoginVerdict::Ok) {
        Session s;
        s.id = NewSessionId();
        s.loginClient = c.id;
        s.user = r.user;
        s.loginMs = nowMs;
        // Starts at the login time, so that a client that never sends a keep-alive still has a
        // time to be measured from.
        s.lastKeepAliveMs = nowMs;
        m_sessions[s.id] = s;
        c.sessionId = s.id;
        a.ret = kRetOk;
        a.sessionId = s.id;
        a.channels = m_options.channels;
        a.aliveInterval = m_options.aliveInterval;
        a.extraChannel = m_options.extraChannel;
        const std::string type = m_options.deviceTypeText.empty()
                                     ? std::string(DeviceTypeName(m_options.deviceType))
                                     : Printable(m_options.deviceTypeText);
        LogEvent(c.id, "login ok user=%s device-type=%s channels=%d", user.c_str(), type.c_str(),
                 m_options.channels);
    } else {
        const bool unknown = verdict == LoginVerdict::UnknownUser;
        // Both values come from the options, so a test can choose what a client sees for each kind
        // of refusal. A body that did not parse counts as an unknown user.
        a.ret = unknown ? m_options.unknownUserRet : m_options.wrongPasswordRet;
        LogEvent(c.id, "login refused user=%s reason=%s ret=%d", user.c_str(),
                 unknown ? "unknown-user" : "wrong-password", a.ret);
    }
    std::vector<uint8_t> answer;
    AppendLoginAnswer(answer, a);
    Answer(c, std::move(answer), m_options.loginDelayMs, nowMs);
}

// Renews the session's keep-alive time. The result is only logged; no packet goes back to the
// client.
void SimServer::HandleKeepAlive(Client& c, const WireHeader& h, const uint8_t* body,
                                int64_t nowMs) {
    KeepAliveRequest r;
    Warnings warnings;
    ReadKeepAliveRequest(body, h.bodyLength, r, warnings);
    if (c.role != Role::Login) warnings.push_back("keep-alive on a link that is not logged in");
    // The test for a nonzero `c.sessionId` matters after a refused login: without it a request
    // naming session 0x0 would match the link's empty id.
    const bool known =
        c.role == Role::Login && c.sessionId != 0 && r.sessionValid && r.sessionId == c.sessionId;
    // A wrong id in the header is only a warning; the \"SessionID\" in the body decides whether
    // the keep-alive counts.
    if (c.sessionId != 0 && h.sessionId != c.sessionId) {
        warnings.push_back("header session id is not the session's");
    }
    Warn(c, "KEEPALIVE_REQ", warnings);
    if (c.closing) return;
    if (!known) {
        LogEvent(c.id, "keepalive refused reason=unknown-session");
        return;
    }
    // operator[] would create an entry for a missing key, so this relies on a nonzero
    // `c.sessionId` naming a session that is still in the map.
    Session& s = m_sessions[c.sessionId];
    s.lastKeepAliveMs = nowMs;
    LogEvent(c.id, "keepalive ok count=%u", ++s.keepAlives);
}

// Turns a fresh connection into the live link of a session and channel. No stream starts here: the
// claim is stored in the client, and a later monitor start on the login link looks it up.
void SimServer::HandleClaim(Client& c, const WireHeader& h, const uint8_t* body, int64_t nowMs) {
    MonitorRequest r;
    Warnings warnings;
    const bool parsed = ReadMonitorRequest(body, h.bodyLength, r, warnings);
    if (r.action != "Claim") warnings.push_back("\"Action\" is not \"Claim\"");
    if (c.role != Role::Fresh) warnings.push_back("claim on a link that is not fresh");
    if (r.sessionValid && h.sessionId != r.sessionId) {
        warnings.push_back("header session id differs from \"SessionID\"");
    }
    Warn(c, "MONITOR_CLAIM_REQ", warnings);
    if (c.closing) return;
    const std::string params = Params(r);
    int ret = kRetOk;
    const char* why = "";
    const auto session = m_sessions.find(r.sessionId);
    if (!parsed || c.role != Role::Fresh || r.action != "Claim") {
        ret = kRetBadRequest;
        why = " reason=bad-request";
    } else if (!r.sessionValid || session == m_sessions.end()) {
        ret = kRetNoSession;
        why = " reason=unknown-session";
    } else if (r.channel < 0 || r.channel > 255 ||
               (m_options.channels >= 0 && r.channel > m_options.channels)) {
        // The upper bound is inclusive: with --channels 4, channels 0 to 4 pass and 5 is refused.
        // A negative --channels switches that bound off, but 255 still holds because StartStream
        // puts the channel in one byte.
        ret = kRetBadRequest;
        why = " reason=channel-out-of-range";
    } else if (m_options.claimRetSet) {
        // The fault value applies only to a claim that passed all checks, so real refusals keep
        // their own Ret.
        ret = m_options.claimRet;
        why = " (fault: claim ret)";
    }
    if (m_options.noClaimAnswer) {
        LogEvent(c.id, "claim %s ignored (fault: no answer)", params.c_str());
        return;
    }
    if (ret == kRetOk) {
        // The claim holds from now on, even if its answer is delayed below, so a monitor start
        // that arrives meanwhile finds the link.
        c.role = Role::Live;
        c.claim.sessionId = r.sessionId;
        c.claim.channel = r.channel;
        c.claim.streamType = r.streamType;
        c.claim.transMode = r.transMode;
        c.claim.combinMode = r.combinMode;
    }
    LogEvent(c.id, "claim %s ret=%d%s", params.c_str(), ret, why);
    std::vector<uint8_t> answer;
    AppendOperationAnswer(answer, kMonitorClaimRsp, ret == kRetOk ? r.sessionId : 0, ret);
    Answer(c, std::move(answer), m_options.claimDelayMs, nowMs);
}

// Handles start and stop, which arrive on the login link but act on the stream of another
// connection, the claimed live link. It first finds that link, then treats Stop in a branch of its
// own, and the rest is a start or a bad action.
void SimServer::HandleMonitor(Client& c, const WireHeader& h, const uint8_t* body, int64_t nowMs) {
    MonitorRequest r;
    Warnings warnings;
    const bool parsed = ReadMonitorRequest(body, h.bodyLength, r, warnings);
    const bool loggedIn = c.role == Role::Login && c.sessionId != 0;
    if (!loggedIn) warnings.push_back("monitor request on a link that is not logged in");
    if (r.action != "Start" && r.action != "Stop") {
        warnings.push_back("\"Action\" is neither \"Start\" nor \"Stop\"");
    }
    if (loggedIn && (!r.sessionValid || r.sessionId != c.sessionId)) {
        warnings.push_back("\"SessionID\" is not the session's");
    }
    if (loggedIn && h.sessionId != c.sessionId) {
        warnings.push_back("header session id is not the session's");
    }
    Warn(c, "MONITOR_REQ", warnings);
    if (c.closing) return;
    const std::string params = Params(r);
    const bool sessionOk = loggedIn && r.sessionValid && r.sessionId == c.sessionId;
    // Counts each request that gets this far, start or stop, so the n-th entry of
    // --monitor-delay-ms belongs to the n-th of them on this login link.
    const int delayMs = NthValue(m_options.monitorDelaysMs, ++c.monitorAnswers, 0);
    // The live link this request is about: claimed by this session for the same channel.
    Client* live = nullptr;
    for (auto& [id, other] : m_clients) {
        // The last condition pairs the action with the link's state: Stop matches only a link that
        // is streaming, Start only one that is claimed but idle. A second Start for a running
        // channel therefore finds no link unless another claim is waiting.
        if (!other.closing && other.role == Role::Live && sessionOk &&
            other.claim.sessionId == c.sessionId && other.claim.channel == r.channel &&
            (r.action == "Stop") == (other.stream != nullptr)) {
            live = &other;  // the most recent claim wins
        }
    }
    const std::string link = live ? std::to_string(live->id) : std::string("none");

    if (r.action == "Stop" && parsed) {
        // A stop needs only a valid session: if no stream matches, `live` is null and the answer
        // is still kRetOk.
        int ret = sessionOk ? kRetOk : kRetNoSession;
        const char* why = "";
        if (sessionOk && m_options.monitorStopRetSet) {
            ret = m_options.monitorStopRet;
            why = " (fault: monitor stop ret)";
        }
        LogEvent(c.id, "monitor stop %s link=%s ret=%d%s", params.c_str(), link.c_str(), ret, why);
        if (live != nullptr) EndStream(*live, "stop");
        std::vector<uint8_t> answer;
        AppendOperationAnswer(answer, kMonitorRsp, c.sessionId, ret);
        Answer(c, std::move(answer), delayMs, nowMs);
        return;
    }
    int ret = kRetOk;
    const char* why = "";
    if (!parsed || r.action != "Start") {
        ret = kRetBadRequest;
        why = " reason=bad-request";
    } else if (!sessionOk) {
        ret = kRetNoSession;
        why = " reason=unknown-session";
    } else if (live == nullptr) {
        ret = kRetBadRequest;
        why = " reason=no-claimed-link";
    } else if (!m_options.monitorRets.empty()) {
        // The counter moves only for starts that passed the checks above, so bad requests use up
        // no entry. With 7,100 the first valid start is refused with 7 and the second one streams.
        ret = NthValue(m_options.monitorRets, ++c.monitorStarts, kRetOk);
        if (ret != kRetOk) why = " (fault: monitor ret)";
    }
    if (m_options.ignoreMonitor && r.action == "Start") {
        LogEvent(c.id, "monitor start %s link=%s ignored (fault: no answer)", params.c_str(),
                 link.c_str());
        return;
    }
    if (r.action == "Start") {
        LogEvent(c.id, "monitor start %s link=%s ret=%d%s", params.c_str(), link.c_str(), ret, why);
    } else {
        LogEvent(c.id, "monitor action=%s %s ret=%d%s", Printable(r.action).c_str(), params.c_str(),
                 ret, why);
    }
    // kRetOk is left only when the `live == nullptr` branch was not taken, so the pointer is set
    // here. The stream starts at once; `delayMs` holds back the answer alone.
    if (ret == kRetOk) StartStream(c, *live, r, nowMs);
    std::vector<uint8_t> answer;
    AppendOperationAnswer(answer, kMonitorRsp, c.sessionId, ret);
    Answer(c, std::move(answer), delayMs, nowMs);
}

void SimServer::Answer(Client& c, std::vector<uint8_t> packet, int delayMs, int64_t nowMs) {
    // A device answers in order on one connection: an answer never overtakes one held back.
    int64_t dueMs = nowMs + std::max(delayMs, 0);
    // Example: if an answer of this client is due at 500 and a new one without delay comes at 200,
    // the new one is also due at 500 and waits 300 ms.
    for (const Delayed& d : m_delayed) {
        if (d.client == c.id) dueMs = std::max(dueMs, d.dueMs);
    }
    delayMs = static_cast<int>(dueMs - nowMs);
    if (delayMs <= 0) {
        c.conn->Out().insert(c.conn->Out().end(), packet.begin(), packet.end());
        return;
    }
    // Bounded: a client that floods requests must not make the device grow without end.
    if (m_delayed.size() >= kMaxDelayed) {
        // The limit counts the held answers of all clients together, and the client whose answer
        // no longer fits is the one closed.
        Close(c, "too-many-delayed-answers");
        return;
    }
    LogEvent(c.id, "answer delayed ms=%d (fault)", delayMs);
    m_delayed.push_back(Delayed{c.id, dueMs, std::move(packet)});
}

// Moves the answers that are due to their connections. Answer never gives a client an earlier due
// time than its last held one, so going front to back keeps each client's order.
void SimServer::SendDelayed(int64_t nowMs) {
    for (auto it = m_delayed.begin(); it != m_delayed.end();) {
        if (it->dueMs > nowMs) {
            ++it;
            continue;
        }
        // The client may have gone while its answer was held; the packet is then dropped.
        if (Client* c = FindClient(it->client)) {
            c->conn->Out().insert(c->conn->Out().end(), it->packet.begin(), it->packet.end());
        }
        it = m_delayed.erase(it);
    }
}

// Builds the frame source, a replay of the recorded file or the test picture, and attaches the
// stream to the live link. If building the source throws, the failure is logged and `live.stream`
// stays null.
void SimServer::StartStream(Client& login, Client& live, const MonitorRequest& r, int64_t nowMs) {
    (void)login;
    std::unique_ptr<FrameSource> source;
    try {
        if (m_replay) {
            source = std::make_unique<ReplaySource>(m_replay);
        } else {
            lvmedia::StreamSettings s = StreamSettingsOf(m_options);
            const int combin = CombinModeValue(r.combinMode);
            // The caption shows the CombinMode value; when that is negative the channel number
            // takes its place.
            s.channelValue = combin >= 0 ? combin : static_cast<int>(r.channel);
            if (m_options.subWidth > 0 && StreamTypeValue(live.claim.streamType) == 1) {
                // The sub stream: its own size, the bit rate scaled by area (at least the least).
                const double area = static_cast<double>(m_options.subWidth) * m_options.subHeight /
                                    (static_cast<double>(s.video.width) * s.video.height);
                // Must come before the size is overwritten, as `area` compares the sub size with
                // the main one. A 176x144 sub stream of a 352x288 main stream has area 0.25, so
                // 512000 bit/s becomes 128000.
                s.video.bitRate = std::max(kMinBitRate, static_cast<int>(s.video.bitRate * area));
                s.video.width = m_options.subWidth;
                s.video.height = m_options.subHeight;
            }
            source = std::make_unique<PatternSource>(s);
        }
    } catch (const std::exception& e) {
        LogEvent(live.id, "stream failed: %s", e.what());
        return;
    }
    LiveStreamSettings s;
    s.fps = m_options.fps;
    s.packetSize = static_cast<size_t>(m_options.packetSize);
    s.frameLimit = m_options.frames;
    s.closeAfterBytes = m_options.closeAfterBytes;
    s.sessionId = live.claim.sessionId;
    // The cast loses nothing, because HandleClaim accepts only channels 0 to 255.
    s.channel = static_cast<uint8_t>(live.claim.channel);
    s.stamp = m_options.stamp;
    live.stream = std::make_unique<LiveStream>(std::move(source), s, nowMs);
    live.streamParams = Params(r);
}

// Logs the totals and then drops the stream, leaving the claim in place. It does nothing on a link
// without a stream, so calling it twice reports once.
void SimServer::EndStream(Client& live, const char* why) {
    if (!live.stream) return;
    // `n` refers to counters inside the stream, so the reset has to stay after the last log line.
    const LinkCounters& n = live.stream->Counters();
    LogEvent(live.id, "stream end reason=%s frames=%" PRIu64, why, n.frames);
    if (m_options.report) {
        LogLine("rate link=%u frames=%" PRIu64 " ms=%" PRId64 " fps=%.2f claimed=%d late=%" PRIu64
                " skipped=%" PRIu64,
                live.id, n.frames, n.lastFrameMs - n.firstFrameMs, n.MeasuredFps(), m_options.fps,
                n.late, n.skipped);
        LogLine("sent link=%u bytes=%" PRIu64 " packets=%" PRIu64 " crc32=%08x", live.id, n.bytes,
                n.packets, n.crc.Value());
    }
    live.stream.reset();
}

}  // namespace lvsim
