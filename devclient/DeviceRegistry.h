#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "devclient/DevClient.h"
#include "devclient/LastErrorStore.h"
#include "devclient/LiveViewTable.h"
#include "devclient/SessionHost.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"

namespace devclient {

class DeviceSession;

// The library's one process-wide object: the logged-in devices, the use count of
// DevClient_Init / DevClient_Cleanup, the two polling threads, the last errors and the
// live-view table. Every entry point starts here.
class DeviceRegistry : public SessionHost {
public:
    static DeviceRegistry& Instance();

    bool Init(DevClientDisconnectCallback callback, void* user);
    void Cleanup();

    // Arguments already checked. Records the error of a failure.
    DevClientHandle Login(const char* address, int32_t port, const char* userName,
                          const char* password, DevClientDeviceInfo* info, int32_t* reason);
    int32_t Logout(DevClientHandle loginHandle);
    DevClientHandle StartRealPlay(DevClientHandle loginHandle, int32_t combination,
                                  int32_t streamType, DevClientRealDataCallback callback = nullptr,
                                  void* user = nullptr);
    int32_t StopRealPlay(DevClientHandle liveHandle);
    int32_t SetRealDataCallback(DevClientHandle liveHandle, DevClientRealDataCallback callback,
                                void* user);
    int32_t PtzControl(DevClientHandle loginHandle, int32_t channel, int32_t command, int32_t arg1,
                       int32_t arg2, int32_t arg3, int32_t stop);

    void SetLastError(uint32_t code) { m_lastErrors.Set(code); }
    uint32_t GetLastError() const { return m_lastErrors.Get(); }

    // The listed session of a handle, or null. With takeRef the caller gets a reference
    // (a session already dying counts as not found) and releases it.
    DeviceSession* Validate(DevClientHandle loginHandle, bool takeRef);
    // Logout of one session: 0, DEVCLIENT_INVALID_HANDLE or DEVCLIENT_RELEASE_FAILED.
    uint32_t Unregister(DeviceSession* session);

    size_t SessionCount();
    size_t LastErrorThreadCount() const { return m_lastErrors.ThreadCount(); }
    bool PollingThreadsRunning() const { return m_linkPollThread.joinable(); }

    // SessionHost
    platform::CriticalSection& PollLock() override { return m_lock; }
    bool Register(DeviceSession* session) override;
    bool Remove(DeviceSession* session) override;
    bool IsRegistered(const DeviceSession* session) override;
    void QueueDisconnect(DevClientHandle loginHandle) override;

    // Process exit: the cleanup tear-down (threads stopped and joined, devices logged out),
    // then every session still listed is released. Later DevClient_Init calls fail.
    void TearDownAtExit();

    ~DeviceRegistry() override;

private:
    DeviceRegistry();
    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    uint32_t TearDown();
    void StopThreads();
    void LinkPollLoop();
    void LivePollLoop();
    // Copies the listed sessions, each with a reference, so a pass survives a logout from a
    // callback.
    void TakeSnapshot(std::vector<DeviceSession*>& snapshot);
    static void ReleaseSnapshot(std::vector<DeviceSession*>& snapshot);

    std::atomic<int32_t> m_useCount{0};
    std::atomic<bool> m_exiting{false};
    DevClientDisconnectCallback m_disconnectCallback = nullptr;
    void* m_disconnectUser = nullptr;

    platform::CriticalSection m_lock;  // the registry lock: the session list and every poll
    std::vector<DeviceSession*> m_sessions;
    LastErrorStore m_lastErrors;
    LiveViewTable m_table{*this, m_lastErrors};

    platform::Event m_stopEvent{true, false};
    platform::Event m_disconnectEvent{false, false};
    platform::Event m_wakeEvent{false, false};  // nothing sets it; the live loop waits on it too
    std::mutex m_disconnectLock;
    std::deque<DevClientHandle> m_disconnects;
    std::thread m_linkPollThread;
    std::thread m_livePollThread;
    std::vector<DeviceSession*> m_linkSnapshot;  // login-link polling thread only
    std::vector<DeviceSession*> m_liveSnapshot;  // live-link polling thread only
};

}  // namespace devclient
