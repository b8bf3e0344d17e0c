#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "devclient/DevClient.h"
#include "devclient/LastErrorStore.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"

namespace devclient {

// The library's one process-wide object: the logged-in devices, the use count of
// DevClient_Init / DevClient_Cleanup, the two polling threads and the last errors.
class DeviceRegistry {
public:
    static DeviceRegistry& Instance();

    bool Init(DevClientDisconnectCallback callback, void* user);
    void Cleanup();

    DevClientHandle Login(const char* address, int32_t port, const char* userName,
                          const char* password, DevClientDeviceInfo* info, int32_t* reason);
    int32_t Logout(DevClientHandle loginHandle);
    DevClientHandle StartRealPlay(DevClientHandle loginHandle, int32_t combination,
                                  int32_t streamType);
    int32_t StopRealPlay(DevClientHandle liveHandle);
    int32_t SetRealDataCallback(DevClientHandle liveHandle, DevClientRealDataCallback callback,
                                void* user);
    int32_t PtzControl(DevClientHandle loginHandle, int32_t channel, int32_t command, int32_t arg1,
                       int32_t arg2, int32_t arg3, int32_t stop);

    void SetLastError(uint32_t code) { m_lastErrors.Set(code); }
    uint32_t GetLastError() const { return m_lastErrors.Get(); }

    ~DeviceRegistry();

private:
    DeviceRegistry();
    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    uint32_t TearDown();
    void LinkPollLoop();
    void LivePollLoop();

    std::atomic<int32_t> m_useCount{0};
    DevClientDisconnectCallback m_disconnectCallback = nullptr;
    void* m_disconnectUser = nullptr;

    platform::CriticalSection m_lock;  // the registry lock
    platform::Event m_stopEvent{true, false};
    platform::Event m_disconnectEvent{false, false};
    platform::Event m_wakeEvent{false,
                                false};  // nothing sets it; kept so the live loop waits on three
    std::thread m_linkPollThread;
    std::thread m_livePollThread;

    LastErrorStore m_lastErrors;
};

}  // namespace devclient
