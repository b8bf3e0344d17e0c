#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

struct DevClientContext;

// The application's one way into the device client library: it keeps what the library hands back
// and turns each request into the library call with the right arguments, in a library context of
// its own (so the viewer's or any other component's losses never reach it). One per process,
// never destroyed by the application. Everything runs on the user-interface thread except
// OnRealData.
class CClientFacade {
public:
    using DataHandler = int (*)(const unsigned char* bytes, int length, void* user);

    static CClientFacade* Instance();
    virtual ~CClientFacade();

    void Init();
    // address, user and password are 8-bit text. 0 on success; else the library's reason code.
    int Login(const char* address, int port, const char* user, const char* password);
    // The library's result (non-zero success); 1 when no login is held. m_hLogin is kept.
    int Logout();
    // Starts the view with its callback: data may reach the data handler before this returns.
    bool StartRealPlay(int value);
    bool StopRealPlay();
    void SetDataHandler(DataHandler handler, void* user);
    void PtzControl(int command, int channel, int stop);

    int32_t m_hLogin = 0;
    int32_t m_nChannels = 0;
    int32_t m_hLive = 0;

    // The three PTZ parameters that go with a command code.
    struct PtzArgs {
        int first, second, third;
    };
    static PtzArgs PtzParameters(int command);

    // Told of each session the library reports lost, on the library's link thread. Once a call
    // that replaces the handler has returned, the old one is not running and is not called again.
    // lossReason: DEVCLIENT_LOSS_*.
    using LossHandler = void (*)(int32_t login, int32_t lossReason, void* user);
    void SetLossHandler(LossHandler handler, void* user);

private:
    CClientFacade() = default;
    static int OnRealData(int32_t live, int32_t kind, const uint8_t* bytes, int32_t length,
                          void* user);
    static void OnLoss(DevClientContext* context, int32_t login, int32_t lossReason,
                       const char* address, int32_t port, void* user);

    DevClientContext* m_context = nullptr;  // made by Init

    // Written on the user-interface thread, read on the library's receiving thread.
    std::atomic<DataHandler> m_pfnData{nullptr};
    std::atomic<void*> m_pUser{nullptr};
    std::mutex m_lossMutex;  // held while the loss handler runs or is replaced
    LossHandler m_pfnLoss = nullptr;
    void* m_pLossUser = nullptr;
};
