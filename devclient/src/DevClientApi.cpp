// The entry points: argument checks here, the work in the registry.

#include <cstring>

#include "DeviceRegistry.h"
#include "LoginArguments.h"
#include "devclient/DevClient.h"

using devclient::DeviceRegistry;

namespace {

// The entry points never throw: an allocation that fails anywhere below is a 0 result with
// DEVCLIENT_NO_MEMORY recorded.
template <typename Result, typename Work>
Result Guarded(Result failure, Work work) {
    // The work runs on the calling thread before this returns, so the lambdas can capture the
    // entry points' arguments by reference. Its result passes through unchanged: a 0 it returns
    // itself keeps whatever code the registry recorded.
    try {
        return work();
    } catch (...) {
        // Recording the code can throw as well, and an exception must not leave through the C
        // interface. If it does throw, the caller still gets the failure value, but the code may
        // not have been recorded.
        try {
            DeviceRegistry::Instance().SetLastError(DEVCLIENT_NO_MEMORY);
        } catch (...) {
        }
        return failure;
    }
}

}  // namespace

extern "C" {

int32_t DevClient_Init(DevClientDisconnectCallback callback, void* user) {
    // The registry's bool becomes the interface's 1 or 0; an exception also gives 0.
    return Guarded<int32_t>(
        0, [&] { return DeviceRegistry::Instance().Init(callback, user) ? 1 : 0; });
}

void DevClient_Cleanup(void) {
    Guarded<int32_t>(0, [] {
        DeviceRegistry::Instance().Cleanup();
        // Guarded needs a result to return, so this value only satisfies the template and is
        // discarded.
        return 0;
    });
}

DevClientHandle DevClient_Login(const char* address, int32_t port, const char* userName,
                                const char* password, DevClientDeviceInfo* info, int32_t* reason) {
    return Guarded<DevClientHandle>(0, [&]() -> DevClientHandle {
        DeviceRegistry& registry = DeviceRegistry::Instance();
        if (!devclient::LoginArgumentsValid(address, port, userName, password)) {
            registry.SetLastError(DEVCLIENT_INVALID_PARAM);
            return 0;
        }
        return registry.Login(nullptr, address, port, userName, password, info, reason);
    });
}

DevClientContext* DevClient_CreateContext(DevClientLossCallback callback, void* user,
                                          const DevClientContextSettings* settings) {
    return Guarded<DevClientContext*>(nullptr, [&] {
        return DeviceRegistry::Instance().CreateContext(callback, user, settings);
    });
}

void DevClient_DestroyContext(DevClientContext* context) {
    Guarded<int32_t>(0, [&] {
        DeviceRegistry::Instance().DestroyContext(context);
        return 0;
    });
}

DevClientHandle DevClient_LoginInContext(DevClientContext* context, const char* address,
                                         int32_t port, const char* userName, const char* password,
                                         DevClientDeviceInfo* info, int32_t* reason) {
    return Guarded<DevClientHandle>(0, [&]() -> DevClientHandle {
        DeviceRegistry& registry = DeviceRegistry::Instance();
        if (context == nullptr) {
            registry.SetLastError(DEVCLIENT_INVALID_HANDLE);
            return 0;
        }
        if (!devclient::LoginArgumentsValid(address, port, userName, password)) {
            registry.SetLastError(DEVCLIENT_INVALID_PARAM);
            return 0;
        }
        return registry.Login(context, address, port, userName, password, info, reason);
    });
}

int32_t DevClient_GetViewStats(DevClientHandle liveHandle, DevClientViewStats* stats) {
    return Guarded<int32_t>(
        0, [&] { return DeviceRegistry::Instance().ViewStats(liveHandle, stats); });
}

int32_t DevClient_Logout(DevClientHandle loginHandle) {
    return DeviceRegistry::Instance().Logout(loginHandle);
}

DevClientHandle DevClient_StartRealPlay(DevClientHandle loginHandle, int32_t combination,
                                        int32_t /*reserved*/, int32_t streamType) {
    return Guarded<DevClientHandle>(0, [&] {
        return DeviceRegistry::Instance().StartRealPlay(loginHandle, combination, streamType);
    });
}

DevClientHandle DevClient_StartRealPlayWithCallback(DevClientHandle loginHandle,
                                                    int32_t combination, int32_t /*reserved*/,
                                                    int32_t streamType,
                                                    DevClientRealDataCallback callback,
                                                    void* user) {
    return Guarded<DevClientHandle>(0, [&] {
        // The callback travels with the start instead of being set afterwards, which leaves no gap
        // in which bodies would have to be held for it.
        return DeviceRegistry::Instance().StartRealPlay(loginHandle, combination, streamType,
                                                        callback, user);
    });
}

int32_t DevClient_StopRealPlay(DevClientHandle liveHandle) {
    return Guarded<int32_t>(0, [&] { return DeviceRegistry::Instance().StopRealPlay(liveHandle); });
}

int32_t DevClient_SetRealDataCallback(DevClientHandle liveHandle,
                                      DevClientRealDataCallback callback, void* user) {
    return Guarded<int32_t>(0, [&] {
        // A null callback is passed on like any other, since here it is a request to stop delivery
        // and not a bad argument.
        return DeviceRegistry::Instance().SetRealDataCallback(liveHandle, callback, user);
    });
}

int32_t DevClient_PTZControl(DevClientHandle loginHandle, int32_t channel, int32_t command,
                             int32_t arg1, int32_t arg2, int32_t arg3, int32_t stop) {
    return DeviceRegistry::Instance().PtzControl(loginHandle, channel, command, arg1, arg2, arg3,
                                                 stop);
}

uint32_t DevClient_GetLastError(void) {
    // The failure value is itself an error code, because 0 would tell the caller that no error was
    // ever recorded. Guarded also tries to record the same code, so a later call can still read
    // it.
    return Guarded<uint32_t>(DEVCLIENT_NO_MEMORY,
                             [] { return DeviceRegistry::Instance().GetLastError(); });
}

}  // extern "C"
