#include "devclient/DeviceRegistry.h"

#include <system_error>

#include "devclient/LoginArguments.h"
#include "platform/Atomic.h"
#include "platform/Clock.h"

namespace devclient {

namespace {
constexpr uint32_t kLinkPollWaitMs = 20;
constexpr uint32_t kLivePollWaitMs = 100;
}  // namespace

DeviceRegistry& DeviceRegistry::Instance() {
    static DeviceRegistry registry;
    return registry;
}

DeviceRegistry::DeviceRegistry() = default;

DeviceRegistry::~DeviceRegistry() {
    // A process that ends without DevClient_Cleanup still gets the tear-down first, so no
    // polling thread outlives the state it reads and no joinable thread is destroyed.
    if (m_useCount.load() > 0) {
        m_useCount.store(1);
        TearDown();
        m_useCount.store(0);
    }
}

bool DeviceRegistry::Init(DevClientDisconnectCallback callback, void* user) {
    if (platform::AtomicIncrement(m_useCount) > 1) return true;
    m_disconnectCallback = callback;
    m_disconnectUser = user;
    try {
        m_linkPollThread = std::thread(&DeviceRegistry::LinkPollLoop, this);
        m_livePollThread = std::thread(&DeviceRegistry::LivePollLoop, this);
    } catch (const std::system_error&) {
        TearDown();
        platform::AtomicDecrement(m_useCount);
        SetLastError(DEVCLIENT_INIT_FAILED);
        return false;
    }
    return true;
}

void DeviceRegistry::Cleanup() {
    if (platform::AtomicDecrement(m_useCount) > 0) {
        SetLastError(0);
        return;
    }
    if (m_useCount.load() < 0) m_useCount.store(0);  // a Cleanup without Init changes nothing
    SetLastError(TearDown());
}

uint32_t DeviceRegistry::TearDown() {
    m_stopEvent.Set();
    if (m_livePollThread.joinable()) m_livePollThread.join();
    if (m_linkPollThread.joinable()) m_linkPollThread.join();
    m_stopEvent.Reset();
    return 0;
}

void DeviceRegistry::LinkPollLoop() {
    while (!m_stopEvent.Wait(kLinkPollWaitMs)) {
        std::lock_guard<platform::CriticalSection> guard(m_lock);
    }
}

void DeviceRegistry::LivePollLoop() {
    platform::Event* events[] = {&m_disconnectEvent, &m_wakeEvent, &m_stopEvent};
    for (;;) {
        { std::lock_guard<platform::CriticalSection> guard(m_lock); }
        platform::Sleep(1);
        if (platform::Event::WaitForAny(events, 3, kLivePollWaitMs) == 2) break;
    }
}

DevClientHandle DeviceRegistry::Login(const char* /*address*/, int32_t /*port*/,
                                      const char* userName, const char* /*password*/,
                                      DevClientDeviceInfo* /*info*/, int32_t* reason) {
    char converted[kUserNameBufferSize];
    if (!ConvertUserName(userName, converted)) {
        SetLastError(DEVCLIENT_INVALID_PARAM);
        return 0;
    }
    // Sessions arrive with the transport; until then no device can be reached.
    if (reason != nullptr) *reason = DEVCLIENT_REASON_NO_CONNECTION;
    SetLastError(DevClientLoginReasonToError(DEVCLIENT_REASON_NO_CONNECTION));
    return 0;
}

int32_t DeviceRegistry::Logout(DevClientHandle) {
    SetLastError(DEVCLIENT_INVALID_HANDLE);
    return 0;
}

DevClientHandle DeviceRegistry::StartRealPlay(DevClientHandle, int32_t, int32_t) {
    SetLastError(DEVCLIENT_INVALID_HANDLE);
    return 0;
}

int32_t DeviceRegistry::StopRealPlay(DevClientHandle) {
    SetLastError(DEVCLIENT_INVALID_HANDLE);
    return 0;
}

int32_t DeviceRegistry::SetRealDataCallback(DevClientHandle, DevClientRealDataCallback, void*) {
    SetLastError(DEVCLIENT_INVALID_HANDLE);
    return 0;
}

int32_t DeviceRegistry::PtzControl(DevClientHandle, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   int32_t) {
    SetLastError(DEVCLIENT_INVALID_HANDLE);
    return 0;
}

}  // namespace devclient
