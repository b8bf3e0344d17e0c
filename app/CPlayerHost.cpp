#include "app/CPlayerHost.h"

#include "app/CClientFacade.h"
#include "player/Player.h"

int32_t g_nRateSamples = 0;
int32_t g_nRateAverage = 0;
int32_t g_nRateReset = 0;

CPlayerHost::CPlayerHost() { Player_Init(); }

CPlayerHost::~CPlayerHost() { Player_Cleanup(); }

bool CPlayerHost::OpenLive(int value, VideoWindow* window) {
    CClientFacade* facade = CClientFacade::Instance();
    // The player is open and the handler set before the device is asked for the stream, so its
    // first bytes, the opening I-frame among them, are played; a player that cannot open asks
    // the device for nothing.
    if (Player_Open(window, 0) != 0) return false;
    facade->SetDataHandler(&CPlayerHost::OnLiveData, this);
    if (!facade->StartRealPlay(value)) {
        Player_Close();
        return false;
    }
    return true;
}

void CPlayerHost::CloseLive() {
    CClientFacade::Instance()->StopRealPlay();
    Player_Close();
    g_nRateReset = 3;
}

int CPlayerHost::OnLiveData(const unsigned char* bytes, int length, void* user) {
    auto* host = static_cast<CPlayerHost*>(user);
    if (length <= 0) return 1;  // the player takes an unsigned count
    const int result = Player_InputData(bytes, static_cast<uint32_t>(length));
    if (!host->m_bFullScreen.load() && host->m_bDecode.load()) host->m_nBytes.fetch_add(length);
    return result;
}

int CPlayerHost::FrameRate() { return Player_GetFrameRate(); }

long CPlayerHost::BitRateKbps() {
    const int32_t b = m_nBytes.exchange(0);
    if (b == 0) {
        if (g_nRateReset >= 1) {
            g_nRateSamples = 0;
            g_nRateAverage = 0;
        }
        g_nRateReset = 0;
    }
    // 64-bit intermediate: the product of a large average and five samples must not overflow.
    g_nRateAverage = static_cast<int32_t>(
        (static_cast<int64_t>(g_nRateAverage) * g_nRateSamples + b) / (g_nRateSamples + 1));
    if (g_nRateSamples < 5) ++g_nRateSamples;
    return static_cast<long>(static_cast<int64_t>(g_nRateAverage) * 8 / 1024);
}

void CPlayerHost::SetFullScreen(bool on) {
    Player_SetFullScreen(on ? 1 : 0);
    m_bFullScreen.store(on);
}

void CPlayerHost::EnableDecode(bool on) {
    Player_EnableDecode(on ? 1 : 0);
    m_bDecode.store(on);
}

void CPlayerHost::PtzPulse(int command) {
    CClientFacade* facade = CClientFacade::Instance();
    facade->PtzControl(command, 0, 0);
    facade->PtzControl(command, 0, 1);
}
