#include "app/CClientFacade.h"

#include <new>

#include "devclient/DevClient.h"

CClientFacade* CClientFacade::Instance() {
    // Created on first use and never destroyed: the library's own process-exit tear-down applies.
    static CClientFacade* facade = new (std::nothrow) CClientFacade();
    return facade;
}

CClientFacade::~CClientFacade() {
    if (m_context != nullptr) DevClient_DestroyContext(m_context);
}

void CClientFacade::Init() {
    if (m_context == nullptr)
        m_context = DevClient_CreateContext(&CClientFacade::OnLoss, this, nullptr);
}

int CClientFacade::Login(const char* address, int port, const char* user, const char* password) {
    DevClientDeviceInfo info{};
    int32_t reason = 0;
    const DevClientHandle handle =
        DevClient_LoginInContext(m_context, address, port, user, password, &info, &reason);
    if (handle == 0) {
        // No handle is a failure whatever the reason says: reason 0 then reads as "Error!".
        return reason != 0 ? reason : -1;
    }
    m_hLogin = handle;
    m_nChannels = info.channelCount;
    return 0;
}

int CClientFacade::Logout() {
    if (m_hLogin <= 0) return 1;
    return DevClient_Logout(m_hLogin);
}

bool CClientFacade::StartRealPlay(int value) {
    // The callback comes with the start: the stream's first bytes (its opening I-frame) reach
    // the data handler, which the caller sets beforehand.
    const DevClientHandle handle = DevClient_StartRealPlayWithCallback(
        m_hLogin, value, 0, DEVCLIENT_STREAM_MAIN, &CClientFacade::OnRealData, this);
    if (handle == 0) return false;
    m_hLive = handle;
    return true;
}

bool CClientFacade::StopRealPlay() {
    if (m_hLive > 0) {
        if (DevClient_StopRealPlay(m_hLive) == 0) return false;
    }
    m_hLive = 0;
    return true;
}

void CClientFacade::SetDataHandler(DataHandler handler, void* user) {
    m_pUser.store(user);
    m_pfnData.store(handler);
}

CClientFacade::PtzArgs CClientFacade::PtzParameters(int command) {
    if (command >= 0 && command <= 9) return {0, 8, 0};
    if (command >= 32 && command <= 35) return {8, 8, 0};
    return {0, 0, 0};
}

void CClientFacade::PtzControl(int command, int channel, int stop) {
    if (m_hLogin == 0) return;
    const PtzArgs args = PtzParameters(command);
    DevClient_PTZControl(m_hLogin, channel, command, args.first, args.second, args.third, stop);
}

void CClientFacade::SetLossHandler(LossHandler handler, void* user) {
    std::lock_guard<std::mutex> lock(m_lossMutex);
    m_pfnLoss = handler;
    m_pLossUser = user;
}

int CClientFacade::OnRealData(int32_t, int32_t, const uint8_t* bytes, int32_t length, void* user) {
    auto* facade = static_cast<CClientFacade*>(user);
    const DataHandler handler = facade->m_pfnData.load();
    if (handler == nullptr) return 0;
    return handler(bytes, length, facade->m_pUser.load());
}

void CClientFacade::OnLoss(DevClientContext*, int32_t login, int32_t lossReason, const char*,
                           int32_t, void* user) {
    // The library calls this with none of its locks held, so the handler may call into it.
    auto* facade = static_cast<CClientFacade*>(user);
    if (facade == nullptr) return;
    std::lock_guard<std::mutex> lock(facade->m_lossMutex);
    if (facade->m_pfnLoss != nullptr) facade->m_pfnLoss(login, lossReason, facade->m_pLossUser);
}
