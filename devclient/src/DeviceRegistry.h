#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ClientContext.h"
#include "LastErrorStore.h"
#include "LiveViewTable.h"
#include "SessionHost.h"
#include "devclient/DevClient.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "platform/RefPtr.h"

namespace devclient {

class DeviceSession;

// The library's one process-wide object: the logged-in devices, the use count of
// DevClient_Init / DevClient_Cleanup, the link thread, the last errors and the live-view table.
// Every entry point starts here.
//
// Threads and locks. One link thread waits (epoll) on the sockets of every link of every
// listed session and on the registry lock's wake-up descriptor; it holds no lock while it
// waits. When a socket is ready it takes the registry lock and serves that link: it reads
// until the socket is drained (a capped number of receives per turn), routes the packets and
// copies each live-data body into its view's queue; the view's own thread runs the callback
// without any library lock (ViewDelivery). Between passes it sends keep-alives, checks started
// views for a stall and closes lost sessions, also under the lock. Loss callbacks run on the
// link thread without any lock. Callers' threads take the registry lock for every change to
// the list or to a link; the use counts are atomic. A view that ends is waited for (its running
// callback) only after every library lock is given back.
//
// Lock order. The registry lock comes first: every path that takes another of the library's
// locks holds it already (or takes that lock alone, with nothing under it). Under it: the
// live-view table's lock, then a TCP client's lock, then a live request's lock, then the leaf
// locks. Leaf locks, under which no other lock is taken: a session's request lock, a link's
// lock, the monitor-answer queue's, a view delivery's (never held while a callback runs), the
// disconnect queue's, the context list's and the last-error store's (the last three taken
// alone). A context's report lock is held while its loss callback runs, with no other lock.
// Re-entrant, because a path really takes them twice: the registry lock (logout, cleanup and
// stop take it again inside), a live request's lock and a TCP client's lock (a link closed
// from inside its own poll), a context's report lock (a loss callback destroys its own
// context). Every other lock is a plain mutex.
//
// References. Sessions, requests and live-view entries are counted (platform::RefPtr): the
// session list holds one reference on each listed session, the link thread's snapshot one more
// for a pass, each request one on its session; a session's live-request slots and a
// live-view entry each hold one on their request, the table one on each entry.
class DeviceRegistry : public SessionHost {
public:
    static DeviceRegistry& Instance();

    // The default context: the first Init's callback is the one it keeps.
    bool Init(DevClientDisconnectCallback callback, void* user);
    void Cleanup();
    // Records DEVCLIENT_INIT_FAILED or DEVCLIENT_NO_MEMORY and answers null on failure.
    DevClientContext* CreateContext(DevClientLossCallback callback, void* user,
                                    const DevClientContextSettings* settings);
    void DestroyContext(DevClientContext* context);

    // Arguments already checked. Records the error of a failure. context: a context made by
    // CreateContext, or null for the default one.
    DevClientHandle Login(DevClientContext* context, const char* address, int32_t port,
                          const char* userName, const char* password, DevClientDeviceInfo* info,
                          int32_t* reason);
    int32_t Logout(DevClientHandle loginHandle);
    DevClientHandle StartRealPlay(DevClientHandle loginHandle, int32_t combination,
                                  int32_t streamType, DevClientRealDataCallback callback = nullptr,
                                  void* user = nullptr);
    int32_t StopRealPlay(DevClientHandle liveHandle);
    int32_t SetRealDataCallback(DevClientHandle liveHandle, DevClientRealDataCallback callback,
                                void* user);
    int32_t ViewStats(DevClientHandle liveHandle, DevClientViewStats* stats);
    int32_t PtzControl(DevClientHandle loginHandle, int32_t channel, int32_t command, int32_t arg1,
                       int32_t arg2, int32_t arg3, int32_t stop);

    void SetLastError(uint32_t code) { m_lastErrors.Set(code); }
    uint32_t GetLastError() const { return m_lastErrors.Get(); }

    // The listed session of a handle with a reference, or null (a session already dying counts
    // as not found).
    platform::RefPtr<DeviceSession> Find(DevClientHandle loginHandle);
    // Logout of one session: 0, DEVCLIENT_INVALID_HANDLE or DEVCLIENT_RELEASE_FAILED. Its views
    // go to retired, to be finished (LiveViewTable::Finish) without any lock held.
    uint32_t Unregister(DeviceSession* session, LiveViewTable::EntryList& retired);

    size_t SessionCount();
    size_t LastErrorThreadCount() const { return m_lastErrors.ThreadCount(); }
    // What a view without a callback holds, and what its bound made it drop (diagnostics).
    size_t HeldBytes(DevClientHandle liveHandle) { return m_table.HeldBytes(liveHandle); }
    uint64_t HeldDropped(DevClientHandle liveHandle) { return m_table.HeldDropped(liveHandle); }
    bool PollingThreadsRunning() const { return m_linkThreadState != nullptr; }

    // How long Cleanup waits for the link thread to end before it leaves it detached (tests).
    static constexpr uint32_t kStopWaitMs = 10000;
    void SetStopWaitForTesting(uint32_t ms) { m_stopWaitMs = ms; }
    // The stall limit of a started live view: LIVEVIEW_STALL_SECONDS (default 10, 0: none).
    static constexpr uint32_t kDefaultStallSeconds = 10;
    static uint32_t StallLimitMsFromEnvironment();

    // SessionHost
    LinkPollLock& PollLock() override { return m_lock; }
    bool Register(DeviceSession* session) override;
    bool Remove(DeviceSession* session) override;
    bool IsRegistered(const DeviceSession* session) override;

    // Process exit: the cleanup tear-down (threads stopped and joined, devices logged out),
    // then every session still listed is released. Later DevClient_Init calls fail.
    void TearDownAtExit();

    ~DeviceRegistry() override;

private:
    DeviceRegistry();
    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    struct LinkThreadState;
    struct LostDevice {
        DevClientHandle login;
        char address[32];
        int32_t port;
        int32_t reason;
        std::shared_ptr<DevClientContext> context;
    };

    // One more user of the link thread (Init, a context): starts it for the first. False (and
    // DEVCLIENT_INIT_FAILED recorded) when it cannot.
    bool Acquire();
    // One user less; the last one tears everything down. The tear-down's code (0 or
    // DEVCLIENT_RELEASE_FAILED), 0 when others remain.
    uint32_t Release();
    // Logs out every listed session whose context is this one (null: the default context's
    // and those of no context). Answers false when a logout failed.
    bool LogoutContext(const DevClientContext* context, bool withoutContext);
    // The live context a caller names (null: the default one), or null.
    std::shared_ptr<DevClientContext> FindContext(DevClientContext* context);
    uint32_t TearDown();
    void StopLinkThread();
    void LinkThreadLoop(std::shared_ptr<LinkThreadState> state);
    // One wait and one pass over what became ready; false once the thread is to end.
    bool LinkThreadPass(LinkThreadState& state);
    // Registry lock held: closes a lost session and queues its one disconnect report.
    void LoseSession(DeviceSession* session);
    void DeliverDisconnects(LinkThreadState& state);
    // Copies the listed sessions, each with a reference, so a pass survives a logout from a
    // callback.
    void TakeSnapshot(std::vector<platform::RefPtr<DeviceSession>>& snapshot);

    std::atomic<int32_t> m_useCount{0};      // Init calls and live contexts
    std::atomic<int32_t> m_defaultCount{0};  // Init calls not yet undone
    std::atomic<bool> m_exiting{false};

    LinkPollLock m_lock;  // the registry lock: the session list and every poll
    std::vector<platform::RefPtr<DeviceSession>> m_sessions;  // each the registry's reference
    uint64_t m_listVersion = 0;  // registry lock; counts changes to m_sessions
    LastErrorStore m_lastErrors;
    LiveViewTable m_table{*this, m_lastErrors};

    std::mutex m_contextLock;  // taken alone
    std::vector<std::shared_ptr<DevClientContext>> m_contexts;
    std::shared_ptr<DevClientContext> m_defaultContext;

    std::mutex m_disconnectLock;  // taken alone
    std::deque<LostDevice> m_disconnects;
    // Set by Init and Cleanup (callers' threads; a callback's too).
    std::thread m_linkThread;
    std::shared_ptr<LinkThreadState> m_linkThreadState;
    uint32_t m_stopWaitMs = kStopWaitMs;
};

}  // namespace devclient
