#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ClientContext.h"
#include "DeviceLink.h"
#include "DeviceOps.h"
#include "MonitorAnswerQueue.h"
#include "SessionHost.h"
#include "devclient/DevClient.h"
#include "platform/Event.h"
#include "platform/RefCounted.h"
#include "platform/RefPtr.h"

namespace devclient {

class ControlRequest;
class LinkPoller;
class LiveRequest;

// One logged-in device: the object behind a login handle. Owns the login link and the live
// links (one slot per channel number), the claim slot, the live requests and the monitor
// request queue. Reference counted (RefPtr): the registry holds one reference while the session
// is listed, every request of it one more.
class DeviceSession : public platform::RefCounted, public DeviceOps {
public:
    // The largest channel number the stream packets' one-byte channel field can name: views
    // need a channel count up to this; a device reporting more logs in, but has no views.
    static constexpr int32_t kMaxChannelCount = 255;
    static constexpr int32_t kLiveLinkSlots = kMaxChannelCount + 1;  // the most a session has
    // The largest channel count a login answer may report: the biggest recorders have a few
    // hundred; a count past this is a broken or hostile answer and the login is refused
    // (DEVCLIENT_BAD_ANSWER) rather than the number handed on to be looped over or printed.
    static constexpr int32_t kMaxReportedChannels = 1024;
    static constexpr int32_t kConnectTimeoutSeconds = 5;
    static constexpr int32_t kLiveConnectTimeoutSeconds = 10;
    static constexpr uint32_t kClaimWaitMs = 3000;
    // Keep-alives follow a device's AliveInterval below this, but never more often than
    // kMinKeepAliveSeconds.
    static constexpr int32_t kKeepAliveSeconds = 30;
    static constexpr int32_t kMinKeepAliveSeconds = 1;

    // The keep-alive period for a login answer's AliveInterval (seconds), in milliseconds.
    static uint32_t KeepAlivePeriodMs(int32_t aliveInterval);

    // Caller's thread. userName is the converted (UTF-8) name. Answers the listed session with a
    // reference of the caller's, or null; reason as DevClient_Login reports it. error: 0, or
    // the library's own error for a failure no login reason names (DEVCLIENT_BAD_ANSWER).
    // context: the one the login was made in (null: none, its losses are not reported).
    static platform::RefPtr<DeviceSession> Login(SessionHost& host,
                                                 std::shared_ptr<DevClientContext> context,
                                                 const char* address, int32_t port,
                                                 const char* userName, const char* password,
                                                 DevClientDeviceInfo* info, int32_t& reason,
                                                 uint32_t& error);

    DevClientHandle Handle() const { return m_handle; }
    const std::shared_ptr<DevClientContext>& Context() const { return m_context; }
    // The bound of each view's queue: the context's setting.
    size_t ViewQueueBytes() const;

    // DeviceOps
    const char* Address() const override { return m_address; }
    int32_t Port() const override { return m_port; }
    int32_t DeviceType() const override { return m_deviceType; }
    void CloseAllLinks() override;
    int32_t ChannelCount() const override { return m_channelCount; }
    uint32_t SessionId() const override { return m_sessionId.load(); }
    platform::RefPtr<LiveRequest> OpenLiveView(const RequestParams& params) override;
    platform::RefPtr<ControlRequest> OpenControl(const RequestParams& params) override;

    // Sends MONITOR_REQ "Stop" (or a "Start" whose answer nobody reads) on the login link.
    // 0 queued, -1 not.
    int32_t SendMonitorRequest(bool start, int32_t channel, int32_t streamType,
                               int32_t combination);
    // A closing live request: empties its slot and closes and destroys its live link.
    void ForgetLiveRequest(int32_t channel, LiveRequest* request);
    // Logout: polls the login link until what is queued on it has gone out, at most about 1 s.
    void FlushLoginLink();

    // Link thread, registry lock held: the sockets of the connected links go into the set.
    void CollectPollSet(LinkPoller& poller);
    // Link thread, registry lock held: serves one link the set found ready (slot -1: the login
    // link). more: bytes may still wait on it.
    void ServiceLink(int32_t slot, uint64_t serial, short revents, bool& more);
    // Link thread, registry lock held: a keep-alive when due; a started live view that received
    // nothing for more than stallLimitMs (0: no limit) marks the session lost.
    void RunTimers(uint32_t nowTicks, uint32_t stallLimitMs);
    // Link thread, registry lock held, no request's lock: destroys the live links retired
    // during the pass.
    void ReleaseRetiredLinks();
    // Registry lock held: a started live view is watched for a stall from now on.
    void OnLiveViewStarted(DevClientHandle liveHandle);

    // A link of the session failed, its peer went or a view stalled; the link thread has not
    // yet dealt with it.
    bool LossPending() const { return m_lossPending.load(); }
    // Why the session was lost (DEVCLIENT_LOSS_*), 0 while it is not.
    int32_t LossReason() const { return m_lossReason.load(); }
    // Link thread, registry lock held: the session is lost for good: every link is closed, no
    // request is sent any more. True the first time only (the one loss to report).
    bool MarkLost();
    bool IsLost() const { return m_lost.load(); }

    // The claim slot's result (for tests and diagnostics).
    int32_t ClaimResult() const { return m_claimResult.load(); }
    DeviceLink* LoginLink() const { return m_loginLink.get(); }

private:
    DeviceSession(SessionHost& host, std::shared_ptr<DevClientContext> context,
                  DevClientHandle handle, const char* address, int32_t port,
                  std::unique_ptr<DeviceLink> loginLink);
    ~DeviceSession() override;

    // Login: one live-request and live-link slot per channel number 0 .. channel count, for the
    // numbers a view can have. False when out of memory.
    bool SizeViewSlots(int32_t channelCount);
    platform::RefPtr<LiveRequest> ClaimLiveLink(DeviceLink* link, const RequestParams& params);
    platform::RefPtr<ControlRequest> OpenMonitorStart(const RequestParams& params);
    // Sends a MONITOR_REQ and queues it for its answer, in send order. start: the request that
    // gets the answer of a "Start" (null: the answer is dropped). 0 queued, -1 not.
    int32_t QueueMonitorRequest(const platform::RefPtr<ControlRequest>& start, bool isStart,
                                int32_t channel, int32_t streamType, int32_t combination);
    // A MONITOR_RSP on the login link: the answer of the oldest unanswered MONITOR_REQ.
    void OnMonitorAnswer(const uint8_t* body, size_t length);
    void RetireLiveLink(int32_t channel);
    void DestroyRetiredLinks();

    static void OnPacket(void* owner, DeviceLink* link, const uint8_t* packet, size_t length);
    static void OnLinkLost(void* owner, DeviceLink* link, int32_t reason);
    // The first reason a loss was noted for is the one reported.
    void NoteLoss(int32_t reason);

    SessionHost& m_host;
    const std::shared_ptr<DevClientContext> m_context;
    const DevClientHandle m_handle;
    char m_address[120] = {};
    const int32_t m_port;
    bool m_loggedIn = false;
    int32_t m_deviceType = 0;
    int32_t m_channelCount = 0;
    std::atomic<uint32_t> m_sessionId{0};
    bool m_closing = false;  // logout or a loss closed the links: no live link opens any more
    std::atomic<bool> m_lossPending{false};
    std::atomic<int32_t> m_lossReason{0};  // DEVCLIENT_LOSS_*, 0 until a loss is noted
    std::atomic<bool> m_lost{false};

    std::unique_ptr<DeviceLink> m_loginLink;
    std::vector<std::unique_ptr<DeviceLink>> m_liveLinks;     // one per live-request slot
    std::vector<std::unique_ptr<DeviceLink>> m_retiredLinks;  // closed inside their own poll

    // Claim slot: cleared before each claim; only the link being claimed may answer it.
    std::atomic<int32_t> m_claimResult{0};
    platform::Event m_claimEvent{true, false};
    DeviceLink* m_claimLink = nullptr;

    // The live requests and the opening marks. Taken after the poll lock, for bookkeeping only:
    // nothing under it runs a callback or takes it again, so a plain mutex.
    std::mutex m_requestLock;
    std::vector<platform::RefPtr<LiveRequest>> m_liveRequests;  // one a channel number
    std::vector<uint8_t> m_liveOpening;   // a start is connecting or claiming that channel
    MonitorAnswerQueue m_monitorAnswers;  // the login link's unanswered MONITOR_REQs
};

}  // namespace devclient
