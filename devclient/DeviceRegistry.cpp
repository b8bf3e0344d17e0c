/*
 * Keeps the list of logged-in sessions, runs the two threads that poll them, and turns
 * handle-based calls into calls on a session or the live-view table. The first Init starts the
 * threads, whose passes poll a referenced copy of the list under m_lock; the last Cleanup empties
 * the list and joins them. Entry points given a login handle resolve it with Validate and hold the
 * reference it takes until the work is done. Disconnect notices go through a queue with its own
 * lock to the live-polling thread, which calls the user's callback. Nested calls take m_lock again
 * on the same thread, so it has to be re-entrant.
 */
#include "devclient/DeviceRegistry.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "devclient/DeviceOps.h"
#include "devclient/DeviceSession.h"
#include "devclient/LoginArguments.h"
#include "platform/Atomic.h"
#include "platform/Clock.h"

namespace devclient {

using Guard = std::lock_guard<platform::CriticalSection>;

namespace {
// Login links get at most 50 passes a second (1000 / 20), fewer when a pass itself takes time.
constexpr uint32_t kLinkPollWaitMs = 20;
constexpr uint32_t kLivePollWaitMs = 100;
constexpr size_t kDisconnectAddressSize = 32;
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
        // A Cleanup that still arrives after this counts as surplus and does not tear down a
        // second time.
        m_useCount.store(0);
        TearDown();
    }
    // Sessions of logins made without DevClient_Init are released with their links.
    for (;;) {
        DeviceSession* session = nullptr;
        {
            Guard guard(m_lock);
            if (m_sessions.empty()) break;
            session = m_sessions.front();
        }
        Remove(session);
    }
}

bool DeviceRegistry::Init(DevClientDisconnectCallback callback, void* user) {
    if (m_exiting.load()) {
        // The process is ending: no thread may start any more.
        SetLastError(DEVCLIENT_INIT_FAILED);
        return false;
    }
    // Only the step from 0 to 1 starts anything: a second Init makes the count 2 and returns, and
    // its callback and user are ignored.
    if (platform::AtomicIncrement(m_useCount) > 1) return true;
    // Stored before the threads start, so the live loop can read both without a lock.
    m_disconnectCallback = callback;
    m_disconnectUser = user;
    try {
        m_linkPollThread = std::thread(&DeviceRegistry::LinkPollLoop, this);
        m_livePollThread = std::thread(&DeviceRegistry::LivePollLoop, this);
    } catch (const std::system_error&) {
        // The first thread may already be running when the second fails to start. It has to be
        // joined here, because assigning to a joinable std::thread in a later Init would terminate
        // the process.
        StopThreads();
        platform::AtomicDecrement(m_useCount);
        SetLastError(DEVCLIENT_INIT_FAILED);
        return false;
    }
    return true;
}

void DeviceRegistry::Cleanup() {
    // After two Inits the first Cleanup leaves 1 and changes nothing; the second reaches 0 and
    // tears down.
    const int32_t count = platform::AtomicDecrement(m_useCount);
    if (count > 0) {
        SetLastError(0);
        return;
    }
    if (count < 0) {
        // More cleanups than inits: nothing runs, nothing to undo.
        m_useCount.store(0);
        SetLastError(0);
        return;
    }
    SetLastError(TearDown());
}

uint32_t DeviceRegistry::TearDown() {
    bool failed = false;
    for (;;) {
        DeviceSession* session = nullptr;
        {
            Guard guard(m_lock);
            if (m_sessions.empty()) break;
            session = m_sessions.front();
            // A refused reference means the session is already being destroyed, so its entry is
            // erased without a Release: there is no count left to give back.
            if (!session->AddRef()) {
                m_sessions.erase(m_sessions.begin());
                continue;
            }
        }
        // m_lock is free again here, so other threads may change the list; that is why each round
        // reads the front anew. The reference taken above keeps the session valid after the
        // registry's own is released.
        if (Unregister(session) != 0) {
            failed = true;
            Remove(session);  // off the list even when its logout failed
        }
        session->Release();
    }
    StopThreads();
    if (m_table.StopAll() != 0) failed = true;
    return failed ? DEVCLIENT_RELEASE_FAILED : 0;
}

// Must be called without m_lock: both loops take it in their passes, so a join under it could wait
// forever.
void DeviceRegistry::StopThreads() {
    // Threads stop cooperatively: each sees the stop event within one pass.
    m_stopEvent.Set();
    if (m_livePollThread.joinable()) m_livePollThread.join();
    m_stopEvent.Set();
    if (m_linkPollThread.joinable()) m_linkPollThread.join();
    // Without the reset, the loops of a later Init would end at their first wait.
    m_stopEvent.Reset();
    std::lock_guard<std::mutex> guard(m_disconnectLock);
    // Notices left over from this run must not reach the callback of the next Init.
    m_disconnects.clear();
}

// The caller holds m_lock. A session that is dying, or that does not fit for want of memory, is
// left out of this pass only and stays listed.
void DeviceRegistry::TakeSnapshot(std::vector<DeviceSession*>& snapshot) {
    snapshot.clear();
    for (DeviceSession* s : m_sessions) {
        if (!s->AddRef()) continue;
        try {
            snapshot.push_back(s);
        } catch (const std::bad_alloc&) {
            s->Release();
        }
    }
}

void DeviceRegistry::ReleaseSnapshot(std::vector<DeviceSession*>& snapshot) {
    for (DeviceSession* s : snapshot) s->Release();
    snapshot.clear();
}

void DeviceRegistry::LinkPollLoop() {
    while (!m_stopEvent.Wait(kLinkPollWaitMs)) {
        Guard guard(m_lock);
        TakeSnapshot(m_linkSnapshot);
        // Walks the copy, because a callback that logs out on this thread erases from m_sessions
        // and would invalidate an iterator over it. Logouts from other threads wait for m_lock
        // until the pass ends.
        for (DeviceSession* s : m_linkSnapshot) {
            try {
                s->SetProperty(kPropertyPollLogin, 0);
            } catch (const std::bad_alloc&) {
                // An answer that could not be parsed for want of memory counts as not come.
            }
        }
        ReleaseSnapshot(m_linkSnapshot);
    }
}

void DeviceRegistry::LivePollLoop() {
    platform::Event* events[] = {&m_disconnectEvent, &m_wakeEvent, &m_stopEvent};
    for (;;) {
        int busySessions = 0;
        {
            Guard guard(m_lock);
            TakeSnapshot(m_liveSnapshot);
            for (DeviceSession* s : m_liveSnapshot) {
                try {
                    if (s->SetProperty(kPropertyPollLive, 0) > 0) ++busySessions;
                } catch (const std::bad_alloc&) {
                    // Counting it as busy only skips the short sleep below. Catching it here lets
                    // the other sessions be polled and keeps the exception from leaving the thread
                    // function, which would end the process.
                    ++busySessions;
                }
            }
            ReleaseSnapshot(m_liveSnapshot);
        }
        if (busySessions == 0) platform::Sleep(1);
        const int woken = platform::Event::WaitForAny(events, 3, kLivePollWaitMs);
        if (woken == 2) break;
        // The result is an index into events, so the order of that array matters: 0 is a
        // disconnect, 2 is stop.
        if (woken == 0) {
            DevClientHandle handle = 0;
            bool more = false;
            {
                std::lock_guard<std::mutex> guard(m_disconnectLock);
                if (!m_disconnects.empty()) {
                    handle = m_disconnects.front();
                    m_disconnects.pop_front();
                    more = !m_disconnects.empty();
                }
            }
            // Several Sets can merge into one signal, and each wake takes one handle. With handles
            // 5 and 7 queued, this pass takes 5 and signals again so that the next one takes 7.
            if (more) m_disconnectEvent.Set();
            // The handle is still 0 when the signal outlived its queue entry, as after StopThreads
            // cleared the queue. No lock is held during the callback.
            if (handle != 0 && m_disconnectCallback != nullptr) {
                char address[kDisconnectAddressSize] = {};
                m_disconnectCallback(handle, address, 0, m_disconnectUser);
            }
        }
    }
}

void DeviceRegistry::QueueDisconnect(DevClientHandle loginHandle) {
    {
        std::lock_guard<std::mutex> guard(m_disconnectLock);
        try {
            m_disconnects.push_back(loginHandle);
        } catch (const std::bad_alloc&) {
            // The notice is lost, and without an entry there is nothing to signal.
            return;
        }
    }
    m_disconnectEvent.Set();
}

// Takes no reference itself, yet Remove releases one, so the caller hands one over with a
// successful call. On false the list is unchanged.
bool DeviceRegistry::Register(DeviceSession* session) {
    Guard guard(m_lock);
    try {
        m_sessions.push_back(session);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool DeviceRegistry::Remove(DeviceSession* session) {
    bool found = false;
    {
        Guard guard(m_lock);
        const auto end = std::remove(m_sessions.begin(), m_sessions.end(), session);
        found = end != m_sessions.end();
        m_sessions.erase(end, m_sessions.end());
    }
    // Of two threads removing the same session only one finds it, so the registry's reference is
    // released once.
    if (found) session->Release();  // the registry's reference
    return found;
}

// Compares pointers without dereferencing them. The answer holds only while the caller keeps
// m_lock, as Unregister does.
bool DeviceRegistry::IsRegistered(const DeviceSession* session) {
    Guard guard(m_lock);
    return std::find(m_sessions.begin(), m_sessions.end(), session) != m_sessions.end();
}

DeviceSession* DeviceRegistry::Validate(DevClientHandle loginHandle, bool takeRef) {
    if (loginHandle <= 0) return nullptr;
    Guard guard(m_lock);
    for (DeviceSession* s : m_sessions) {
        if (s->Handle() != loginHandle) continue;
        // Taken under m_lock, so the session cannot leave the list between the match and the
        // reference.
        if (takeRef && !s->AddRef()) return nullptr;
        return s;
    }
    return nullptr;
}

size_t DeviceRegistry::SessionCount() {
    Guard guard(m_lock);
    return m_sessions.size();
}

// The caller needs its own reference, since Remove gives up the registry's. When two threads log
// out the same session, the later one gets DEVCLIENT_INVALID_HANDLE.
uint32_t DeviceRegistry::Unregister(DeviceSession* session) {
    Guard guard(m_lock);
    if (!IsRegistered(session)) return DEVCLIENT_INVALID_HANDLE;
    // On failure the session stays listed with its links open, so the logout can be tried again;
    // TearDown removes it regardless.
    if (m_table.DropDevice(session) != 0) return DEVCLIENT_RELEASE_FAILED;
    // The views' "Stop" requests leave before the links close.
    session->FlushLoginLink();
    session->CloseAllLinks();
    Remove(session);
    return 0;
}

DevClientHandle DeviceRegistry::Login(const char* address, int32_t port, const char* userName,
                                      const char* password, DevClientDeviceInfo* info,
                                      int32_t* reason) {
    char converted[kUserNameBufferSize];
    if (!ConvertUserName(userName, converted)) {
        SetLastError(DEVCLIENT_INVALID_PARAM);
        return 0;
    }
    int32_t why = DEVCLIENT_REASON_NONE;
    DeviceSession* session =
        DeviceSession::Login(*this, address, port, converted, password, info, why);
    // Written on success too, but left untouched when the user name could not be converted.
    if (reason != nullptr) *reason = why;
    if (session == nullptr) {
        SetLastError(DevClientLoginReasonToError(why));
        return 0;
    }
    // Read before the Release: another thread may already have logged this session out, making
    // ours the last reference.
    const DevClientHandle handle = session->Handle();
    session->Release();  // the login's own reference; the registry keeps its one
    return handle;
}

int32_t DeviceRegistry::Logout(DevClientHandle loginHandle) {
    DeviceSession* session = Validate(loginHandle, true);
    if (session == nullptr) {
        SetLastError(DEVCLIENT_INVALID_HANDLE);
        return 0;
    }
    const uint32_t code = Unregister(session);
    session->Release();
    if (code != 0) {
        SetLastError(code);
        return 0;
    }
    return 1;
}

DevClientHandle DeviceRegistry::StartRealPlay(DevClientHandle loginHandle, int32_t combination,
                                              int32_t streamType,
                                              DevClientRealDataCallback callback, void* user) {
    DeviceSession* session = Validate(loginHandle, true);
    if (session == nullptr) {
        SetLastError(DEVCLIENT_INVALID_HANDLE);
        return 0;
    }
    // A 0 from Start is passed on without recording an error here; the table was given
    // m_lastErrors at construction.
    const DevClientHandle handle = m_table.Start(session, combination, streamType, callback, user);
    session->Release();
    return handle;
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

int32_t DeviceRegistry::PtzControl(DevClientHandle loginHandle, int32_t channel, int32_t command,
                                   int32_t arg1, int32_t arg2, int32_t arg3, int32_t stop) {
    DeviceSession* session = Validate(loginHandle, true);
    if (session == nullptr) {
        SetLastError(DEVCLIENT_INVALID_HANDLE);
        return 0;
    }
    const uint32_t code = m_table.Ptz(session, channel, command, arg1, arg2, arg3, stop);
    session->Release();
    if (code != 0) {
        SetLastError(code);
        return 0;
    }
    return 1;
}

}  // namespace devclient
