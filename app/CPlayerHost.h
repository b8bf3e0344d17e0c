#pragma once

#include <atomic>
#include <cstdint>

class VideoWindow;

// Owns the application's use of the player: starts a live view and opens the player into the
// video window, feeds it, counts bytes for the bit rate, passes flags on. A member of the dialog;
// everything runs on the user-interface thread except OnLiveData (the library's receive thread).
class CPlayerHost {
public:
    CPlayerHost();   // Player_Init
    ~CPlayerHost();  // Player_Cleanup
    CPlayerHost(const CPlayerHost&) = delete;
    CPlayerHost& operator=(const CPlayerHost&) = delete;

    bool OpenLive(int value, VideoWindow* window);
    void CloseLive();
    static int OnLiveData(const unsigned char* bytes, int length, void* user);
    int FrameRate();
    // Called once per status tick: advances the process-wide average; kbit/s (1 kbit = 1024 bits).
    long BitRateKbps();
    void SetFullScreen(bool on);
    void EnableDecode(bool on);
    void PtzPulse(int command);

    // Bytes counted since the last tick (tests).
    int32_t PendingBytes() const { return m_nBytes.load(); }

private:
    std::atomic<int32_t> m_nBytes{0};
    std::atomic<bool> m_bFullScreen{false};
    std::atomic<bool> m_bDecode{true};
};

// The process-wide bit-rate state, one set for the whole program (user-interface thread only).
extern int32_t g_nRateSamples;
extern int32_t g_nRateAverage;
extern int32_t g_nRateReset;
