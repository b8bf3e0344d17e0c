#include "DeviceRegistry.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "DeviceOps.h"
#include "DeviceSession.h"
#include "LinkPoller.h"
#include "LinkThread.h"
#include "LiveViewEntry.h"
#include "LoginArguments.h"
#include "ViewDelivery.h"
#include "platform/Atomic.h"
#include "platform/Clock.h"
#include "platform/DebugConsole.h"

namespace devclient {

using Guard = std::lock_guard<platform::CriticalSection>;
using platform::RefPtr;

namespace {
// The longest wait of the link thread when nothing is ready: the pace of keep-alives and stall
// checks (data never waits for it; a socket that is ready ends the wait at once).
constexpr uint32_t kLinkWaitMs = 20;
constexpr uint32_t kTimerStepMs = 10;
}  // namespace

namespace {

// Runs the registry's exit-time tear-down when static objects are destroyed.
struct ExitTearDown {
    DeviceRegistry& registry;
    ~ExitTearDown() { registry.TearDownAtExit(); }
};

}  // namespace

DeviceRegistry& DeviceRegistry::Instance() {
    // Never freed, so a call from another static object's destructor still finds a live
    // registry; what runs is torn down when the process ends.
    static DeviceRegistry* const registry = new DeviceRegistry();
    static ExitTearDown exitTearDown{*registry};
    return *registry;
}

DeviceRegistry::DeviceRegistry() = default;

DeviceRegistry::~DeviceRegistry() { TearDownAtExit(); }

void DeviceRegistry::TearDownAtExit() {
    m_exiting.store(true);
    // A process that ends without DevClient_Cleanup still gets the tear-down first, so no
    // polling thread outlives the state it reads and no joinable thread is destroyed.
    if (m_useCount.load() > 0 || PollingThreadsRunning()) {
        m_useCount.store(0);
        m_defaultCount.store(0);
        TearDown();
    }
    // Sessions of logins made without DevClient_Init are released with their links.
    for (;;) {
        DeviceSession* session = nullptr;
        {
            Guard guard(m_lock);
            if (m_sessions.empty()) break;
            session = m_sessions.front().get();
        }
        Remove(session);
    }
}

// What the link thread of one Init shares with its starter. A thread that Cleanup had to leave
// behind (it was running a callback) still owns its state and ends on its own.
struct DeviceRegistry::LinkThreadState {
    std::atomic<bool> stop{false};
    platform::Event finished{true, false};
    uint32_t stallLimitMs = 0;
    LinkPoller poller;
    std::vector<RefPtr<DeviceSession>> sessions;  // registry lock
    uint64_t listVersion = ~uint64_t{0};
    bool more = false;                     // a link had more to read than one turn took
    uint64_t builtChanges = ~uint64_t{0};  // the lock's change count the poll set was built at
    bool rebuild = true;
    std::chrono::steady_clock::time_point lastTimers{};
};

void DeviceRegistry::UseSettings(const ClientSettings& settings) {
    m_stallLimitMs.store(settings.stallLimitMs);
    m_stopWaitMs.store(settings.stopWaitMs);
}

bool DeviceRegistry::Acquire() {
    if (m_exiting.load()) {
        // The process is ending: no thread may start any more.
        SetLastError(DEVCLIENT_INIT_FAILED);
        return false;
    }
    if (platform::AtomicIncrement(m_useCount) > 1) return true;
    try {
        auto state = std::make_shared<LinkThreadState>();
        state->stallLimitMs = m_stallLimitMs.load();
        m_linkThread = std::thread(&DeviceRegistry::LinkThreadLoop, this, state);
        m_linkThreadState = std::move(state);
    } catch (const std::exception&) {
        platform::AtomicDecrement(m_useCount);
        SetLastError(DEVCLIENT_INIT_FAILED);
        return false;
    }
    return true;
}

uint32_t DeviceRegistry::Release() {
    const int32_t count = platform::AtomicDecrement(m_useCount);
    if (count > 0) return 0;
    if (count < 0) {
        m_useCount.store(0);  // more releases than users: nothing runs, nothing to undo
        return 0;
    }
    return TearDown();
}

uint32_t DeviceRegistry::TearDown() {
    bool failed = false;
    LiveViewTable::EntryList retired;
    for (;;) {
        RefPtr<DeviceSession> session;
        {
            Guard guard(m_lock);
            if (m_sessions.empty()) break;
            session = m_sessions.front();
        }
        if (Unregister(session.get(), retired) != 0) {
            failed = true;
            Remove(session.get());  // off the list even when its logout failed
        }
    }
    StopLinkThread();
    if (m_table.StopAll(retired) != 0) failed = true;
    LiveViewTable::Finish(retired);
    return failed ? DEVCLIENT_RELEASE_FAILED : 0;
}

void DeviceRegistry::StopLinkThread() {
    std::shared_ptr<LinkThreadState> state = std::move(m_linkThreadState);
    m_linkThreadState.reset();
    if (state) {
        state->stop.store(true);
        m_lock.Wake();
        if (m_linkThread.get_id() == std::this_thread::get_id()) {
            // Cleanup (or exit) from a callback: the thread cannot wait for itself. It sees the
            // stop as soon as the callback returns and ends by itself.
            m_linkThread.detach();
        } else if (m_linkThread.joinable()) {
            const uint32_t stopWaitMs = m_stopWaitMs.load();
            if (state->finished.Wait(stopWaitMs)) {
                m_linkThread.join();
            } else {
                // Threads are not forced to end: this one is left to finish its callback.
                platform::DebugPrintf(
                    "devclient: link thread still running %u ms after stop; left detached\n",
                    stopWaitMs);
                m_linkThread.detach();
            }
        }
    }
    std::lock_guard<std::mutex> guard(m_disconnectLock);
    m_disconnects.clear();
}

void DeviceRegistry::TakeSnapshot(std::vector<RefPtr<DeviceSession>>& snapshot) {
    snapshot.clear();
    for (const RefPtr<DeviceSession>& s : m_sessions) {
        try {
            snapshot.push_back(s);
        } catch (const std::bad_alloc&) {
            // This pass goes without the rest; the next one tries again.
        }
    }
}

void DeviceRegistry::LinkThreadLoop(std::shared_ptr<LinkThreadState> state) {
    MarkLinkThread();
    for (;;) {
        bool goOn = false;
        try {
            goOn = LinkThreadPass(*state);
        } catch (const std::bad_alloc&) {
            // A pass that ran out of memory is given up; the next one tries again.
            goOn = !state->stop.load();
        }
        ViewDelivery::WakeQueued();  // the views that got bodies in this pass
        if (!goOn) break;
        DeliverDisconnects(*state);
    }
    {
        Guard guard(m_lock);
        state->sessions.clear();
    }
    state->finished.Set();
}

bool DeviceRegistry::LinkThreadPass(LinkThreadState& state) {
    LinkPoller& poller = state.poller;
    {
        Guard guard(m_lock);
        if (state.stop.load()) return false;
        if (state.listVersion != m_listVersion) {
            TakeSnapshot(state.sessions);
            state.listVersion = m_listVersion;
            state.rebuild = true;  // the set names the sessions of the old snapshot
        }
        // The set is built again only when something changed: a Wake, or a pass that sent or
        // saw a socket end (its wish to send, or the socket itself, may have gone).
        const uint64_t changes = m_lock.Changes();
        if (state.rebuild || changes != state.builtChanges) {
            state.builtChanges = changes;
            state.rebuild = false;
            poller.Begin(m_lock.Wakeup().Fd());
            for (const RefPtr<DeviceSession>& s : state.sessions) s->CollectPollSet(poller);
            if (!poller.Commit()) state.rebuild = true;
        }
    }
    // No lock while waiting: callers connect, queue and log out meanwhile, and wake us.
    if (poller.Wait(state.more ? 0 : static_cast<int>(kLinkWaitMs)) < 0) state.rebuild = true;

    Guard guard(m_lock);
    if (state.stop.load()) return false;
    if (poller.Woken()) m_lock.Wakeup().Drain();
    state.more = false;
    for (size_t i = 0; i < poller.ReadyCount(); ++i) {
        const LinkPoller::Ready r = poller.ReadyAt(i);
        if ((r.revents & ~POLLIN) != 0) state.rebuild = true;
        bool more = false;
        r.session->ServiceLink(r.slot, r.serial, r.revents, more);
        state.more |= more;
        // A callback may have run Cleanup: nothing of this thread's pass goes on.
        if (state.stop.load()) return false;
    }
    // Timers by the real clock's pace; what is due is judged by the tick count.
    const auto now = std::chrono::steady_clock::now();
    if (now - state.lastTimers >= std::chrono::milliseconds(kTimerStepMs)) {
        state.lastTimers = now;
        const uint32_t ticks = platform::GetTickCount();
        for (const RefPtr<DeviceSession>& s : state.sessions) {
            s->RunTimers(ticks, state.stallLimitMs);
            if (state.stop.load()) return false;
        }
    }
    for (const RefPtr<DeviceSession>& s : state.sessions) {
        if (s->LossPending()) LoseSession(s.get());
        s->ReleaseRetiredLinks();
    }
    return true;
}

void DeviceRegistry::LoseSession(DeviceSession* session) {
    if (!session->MarkLost() || !IsRegistered(session)) return;
    LostDevice lost{};
    lost.login = session->Handle();
    // The callback's text buffer holds 32 bytes: a longer address is cut, NUL-terminated.
    const char* address = session->Address();
    const size_t n = std::min(std::strlen(address), sizeof lost.address - 1);
    std::memcpy(lost.address, address, n);
    lost.port = session->Port();
    lost.reason = session->LossReason() != 0 ? session->LossReason() : DEVCLIENT_LOSS_LINK_FAILED;
    lost.context = session->Context();
    if (!lost.context) return;  // a login without a context: nobody to tell
    std::lock_guard<std::mutex> guard(m_disconnectLock);
    try {
        m_disconnects.push_back(lost);
    } catch (const std::bad_alloc&) {
        // Not reported; the session is closed all the same.
    }
}

void DeviceRegistry::DeliverDisconnects(LinkThreadState& state) {
    for (;;) {
        LostDevice lost{};
        {
            std::lock_guard<std::mutex> guard(m_disconnectLock);
            if (m_disconnects.empty() || state.stop.load()) return;
            lost = m_disconnects.front();
            m_disconnects.pop_front();
        }
        // Only the context's report lock is held: the callback may call any entry point,
        // Cleanup, the destruction of its own context and exit included.
        DevClientContext& context = *lost.context;
        std::lock_guard<platform::CriticalSection> report(context.reportLock);
        if (context.closed.load()) continue;
        if (context.lossCallback != nullptr) {
            context.lossCallback(&context, lost.login, lost.reason, lost.address, lost.port,
                                 context.user);
        } else if (context.disconnectCallback != nullptr) {
            context.disconnectCallback(lost.login, lost.address, lost.port, context.user);
        }
    }
}

bool DeviceRegistry::Register(DeviceSession* session) {
    Guard guard(m_lock);
    try {
        m_sessions.push_back(RefPtr<DeviceSession>::Share(session));
    } catch (const std::bad_alloc&) {
        return false;
    }
    ++m_listVersion;
    m_lock.Wake();
    return true;
}

bool DeviceRegistry::Remove(DeviceSession* session) {
    RefPtr<DeviceSession> removed;  // the registry's reference, given back without the lock
    {
        Guard guard(m_lock);
        const auto it =
            std::find_if(m_sessions.begin(), m_sessions.end(),
                         [session](const RefPtr<DeviceSession>& s) { return s.get() == session; });
        if (it == m_sessions.end()) return false;
        removed = std::move(*it);
        m_sessions.erase(it);
        ++m_listVersion;
        m_lock.Wake();  // the link thread lets go of its reference soon
    }
    return true;
}

bool DeviceRegistry::IsRegistered(const DeviceSession* session) {
    Guard guard(m_lock);
    return std::any_of(m_sessions.begin(), m_sessions.end(),
                       [session](const RefPtr<DeviceSession>& s) { return s.get() == session; });
}

RefPtr<DeviceSession> DeviceRegistry::Find(DevClientHandle loginHandle) {
    if (loginHandle <= 0) return nullptr;
    Guard guard(m_lock);
    for (const RefPtr<DeviceSession>& s : m_sessions) {
        if (s->Handle() == loginHandle) return s;
    }
    return nullptr;
}

size_t DeviceRegistry::SessionCount() {
    Guard guard(m_lock);
    return m_sessions.size();
}

uint32_t DeviceRegistry::Unregister(DeviceSession* session, LiveViewTable::EntryList& retired) {
    Guard guard(m_lock);
    if (!IsRegistered(session)) return DEVCLIENT_INVALID_HANDLE;
    if (m_table.DropDevice(session, retired) != 0) return DEVCLIENT_RELEASE_FAILED;
    // The views' "Stop" requests leave before the links close.
    session->FlushLoginLink();
    session->CloseAllLinks();
    Remove(session);
    return 0;
}

DevClientHandle DeviceRegistry::Login(DevClientContext* context, const char* address, int32_t port,
                                      const char* userName, const char* password,
                                      DevClientDeviceInfo* info, int32_t* reason) {
    std::shared_ptr<DevClientContext> owner = FindContext(context);
    if (context != nullptr && !owner) {
        SetLastError(DEVCLIENT_INVALID_HANDLE);
        return 0;
    }
    char converted[kUserNameBufferSize];
    if (!ConvertUserName(userName, converted)) {
        SetLastError(DEVCLIENT_INVALID_PARAM);
        return 0;
    }
    int32_t why = DEVCLIENT_REASON_NONE;
    uint32_t error = 0;
    const RefPtr<DeviceSession> session =
        DeviceSession::Login(*this, owner, address, port, converted, password, info, why, error);
    if (reason != nullptr) *reason = why;
    if (!session) {
        SetLastError(error != 0 ? error : DevClientLoginReasonToError(why));
        return 0;
    }
    if (owner && owner->closed.load()) {
        // The context was destroyed while the login ran: the login goes with it.
        LiveViewTable::EntryList retired;
        Unregister(session.get(), retired);
        LiveViewTable::Finish(retired);
        SetLastError(DEVCLIENT_INVALID_HANDLE);
        return 0;
    }
    return session->Handle();  // the registry keeps its reference
}

int32_t DeviceRegistry::Logout(DevClientHandle loginHandle) {
    const RefPtr<DeviceSession> session = Find(loginHandle);
    if (!session) {
        SetLastError(DEVCLIENT_INVALID_HANDLE);
        return 0;
    }
    LiveViewTable::EntryList retired;
    const uint32_t code = Unregister(session.get(), retired);
    LiveViewTable::Finish(retired);  // no lock held: a running callback may need one
    if (code != 0) {
        SetLastError(code);
        return 0;
    }
    return 1;
}

DevClientHandle DeviceRegistry::StartRealPlay(DevClientHandle loginHandle, int32_t combination,
                                              int32_t streamType,
                                              DevClientRealDataCallback callback, void* user) {
    const RefPtr<DeviceSession> session = Find(loginHandle);
    // A lost device takes nothing but the logout.
    if (!session || session->IsLost()) {
        SetLastError(DEVCLIENT_INVALID_HANDLE);
        return 0;
    }
    return m_table.Start(session.get(), combination, streamType, session->ViewQueueBytes(),
                         callback, user);
}

int32_t DeviceRegistry::StopRealPlay(DevClientHandle liveHandle) {
    const uint32_t code = m_table.Stop(liveHandle);
    if (code != 0) {
        SetLastError(code);
        return 0;
    }
    return 1;
}

int32_t DeviceRegistry::SetRealDataCallback(DevClientHandle liveHandle,
                                            DevClientRealDataCallback callback, void* user) {
    const uint32_t code = m_table.SetCallback(liveHandle, callback, user);
    if (code != 0) {
        SetLastError(code);
        return 0;
    }
    return 1;
}

int32_t DeviceRegistry::ViewStats(DevClientHandle liveHandle, DevClientViewStats* stats) {
    if (stats == nullptr) {
        SetLastError(DEVCLIENT_INVALID_PARAM);
        return 0;
    }
    const uint32_t code = m_table.Stats(liveHandle, *stats);
    if (code != 0) {
        SetLastError(code);
        return 0;
    }
    return 1;
}

int32_t DeviceRegistry::PtzControl(DevClientHandle loginHandle, int32_t channel, int32_t command,
                                   int32_t arg1, int32_t arg2, int32_t arg3, int32_t stop) {
    const RefPtr<DeviceSession> session = Find(loginHandle);
    if (!session || session->IsLost()) {
        SetLastError(DEVCLIENT_INVALID_HANDLE);
        return 0;
    }
    const uint32_t code = m_table.Ptz(session.get(), channel, command, arg1, arg2, arg3, stop);
    if (code != 0) {
        SetLastError(code);
        return 0;
    }
    return 1;
}

}  // namespace devclient
