#pragma once

// The device client library's public interface: the C-style entry points, the record a login
// fills, the two callbacks and the error codes. No entry point throws; a failure answers 0 and
// records a 32-bit code for the calling thread, read back with DevClient_GetLastError.

#include <cstdint>

// Login and live-view handles are positive ids, never reused while the process runs; 0 is
// failure. The two kinds come from disjoint ranges (login handles below 0x40000000, live-view
// handles from there on), so a handle of one kind is never valid as the other: it is refused
// with DEVCLIENT_INVALID_HANDLE. (A pointer would not fit the interface's 32-bit handles on
// 64-bit Linux.)
using DevClientHandle = int32_t;

// Bodies that arrive before a live view has a callback (after DevClient_StartRealPlay, before
// the first DevClient_SetRealDataCallback) are held for it, at most this many bytes and bodies;
// beyond that the oldest go first. They are handed over, in order, ahead of the next body.
constexpr int32_t DEVCLIENT_START_HOLD_BYTES = 2 * 1024 * 1024;
constexpr int32_t DEVCLIENT_START_HOLD_BODIES = 4096;

// Filled as a whole by a successful DevClient_Login.
struct DevClientDeviceInfo {
    uint8_t reserved[60];  // always zero
    int32_t deviceType;    // 0 DVR, 1 NVS, 2 IPC
    int32_t channelCount;  // video channels the device reported
};
static_assert(sizeof(DevClientDeviceInfo) == 68, "DevClientDeviceInfo is 68 bytes");

extern "C" {

// Called once per lost session, on the library's link thread with no library lock held: a link
// closed or failed, a send failed, a started view received nothing for LIVEVIEW_STALL_SECONDS,
// or TCP keep-alive found the device gone. address is the device's dotted address (a 32-byte
// text) and port its port. The session's handles then fail cleanly: DevClient_Logout of it
// answers 1 and sends nothing. A logout is never reported as a loss.
typedef void (*DevClientDisconnectCallback)(DevClientHandle loginHandle, char* address,
                                            int32_t port, void* user);

// One live-data packet body (without its 20-byte header). Runs on the library's thread that
// reads the live link, never on a caller's thread; the bytes are valid only during the call.
// dataKind is always 0. The result is ignored. The callback may call DevClient_StopRealPlay or
// DevClient_SetRealDataCallback.
typedef int (*DevClientRealDataCallback)(DevClientHandle liveHandle, int32_t dataKind,
                                         const uint8_t* data, int32_t length, void* user);

// Counts its callers; the first starts the library's link thread. 1 on success, 0 on failure.
// May be called from a callback.
int32_t DevClient_Init(DevClientDisconnectCallback callback, void* user);

// Undoes one DevClient_Init; the last one logs every device out, stops the link thread and every
// live view. Always records its result (0 or DEVCLIENT_RELEASE_FAILED). From a callback the link
// thread is left to end when the callback returns; elsewhere it is waited for at most 10 s.
void DevClient_Cleanup(void);

// address: dotted IPv4 text of at most 119 bytes; port 1..65535; userName at most 64 bytes in
// the ANSI code page. info and reason may be null. Blocks up to 5 s (connect) + 10 s (answer).
// Answers the login handle, or 0. The reason is written whenever the login was attempted.
DevClientHandle DevClient_Login(const char* address, int32_t port, const char* userName,
                                const char* password, DevClientDeviceInfo* info, int32_t* reason);

// Stops the device's live views (their "Stop" goes out first) and closes its links. 1 or 0.
int32_t DevClient_Logout(DevClientHandle loginHandle);

// combination: 1..16 one camera, 17..25 a layout the device composes; reserved is ignored.
// streamType: 0 main, 1 extra. Blocks up to 10 s + 3 s + 10 s. Answers the live-view handle, or 0.
// The view is viewed on the channel number just past the device's last camera, which the stream
// packets' one-byte channel field must name: a device of more than 255 channels logs in, but its
// views are refused with DEVCLIENT_INVALID_PARAM. Until a callback is set, what arrives is held
// (DEVCLIENT_START_HOLD_BYTES).
DevClientHandle DevClient_StartRealPlay(DevClientHandle loginHandle, int32_t combination,
                                        int32_t reserved, int32_t streamType);

// DevClient_StartRealPlay with the view's callback and user value installed before the device is
// asked for the stream, so the callback gets every body from the first one on. The callback may
// run before this call returns (with the handle it is about to return); after a failed start it
// is not called any more. A null callback is DevClient_StartRealPlay.
DevClientHandle DevClient_StartRealPlayWithCallback(DevClientHandle loginHandle,
                                                    int32_t combination, int32_t reserved,
                                                    int32_t streamType,
                                                    DevClientRealDataCallback callback, void* user);

// Sends the device its "Stop" and closes the live link. 1 or 0.
int32_t DevClient_StopRealPlay(DevClientHandle liveHandle);

// Replaces the live view's callback and user value; a null callback stops delivery (and drops
// what was held for the view). 1 or 0.
int32_t DevClient_SetRealDataCallback(DevClientHandle liveHandle,
                                      DevClientRealDataCallback callback, void* user);

// arg1..arg3 are used as unsigned bytes; stop != 0 ends a repeated movement. 1 or 0. No PTZ
// message exists for these devices, so a start ends in DEVCLIENT_OPEN_FAILED and a stop in
// DEVCLIENT_INVALID_HANDLE after the checks.
int32_t DevClient_PTZControl(DevClientHandle loginHandle, int32_t channel, int32_t command,
                             int32_t arg1, int32_t arg2, int32_t arg3, int32_t stop);

// The last code recorded for the calling thread; 0 when it never had one.
uint32_t DevClient_GetLastError(void);

}  // extern "C"

// Error codes recorded as the calling thread's last error.
constexpr uint32_t DEVCLIENT_GENERAL_FAILURE = 0xFFFFFFFFu;  // -1
constexpr uint32_t DEVCLIENT_NO_MEMORY = 0x80000001u;
constexpr uint32_t DEVCLIENT_INVALID_HANDLE = 0x80000004u;
constexpr uint32_t DEVCLIENT_OPEN_FAILED = 0x80000005u;
constexpr uint32_t DEVCLIENT_CLOSE_FAILED = 0x80000006u;
constexpr uint32_t DEVCLIENT_INVALID_PARAM = 0x80000007u;
constexpr uint32_t DEVCLIENT_INIT_FAILED = 0x80000008u;
constexpr uint32_t DEVCLIENT_RELEASE_FAILED = 0x80000009u;
constexpr uint32_t DEVCLIENT_TIMER_FAILED = 0x80000014u;
constexpr uint32_t DEVCLIENT_LOGIN_PASSWORD = 0x80000064u;      // reason 1
constexpr uint32_t DEVCLIENT_LOGIN_NO_USER = 0x80000065u;       // reason 2
constexpr uint32_t DEVCLIENT_LOGIN_TIMEOUT = 0x80000066u;       // reason 3
constexpr uint32_t DEVCLIENT_LOGIN_ALREADY = 0x80000067u;       // reason 4
constexpr uint32_t DEVCLIENT_LOGIN_LOCKED = 0x80000068u;        // reason 5
constexpr uint32_t DEVCLIENT_LOGIN_USER_INVALID = 0x80000069u;  // reason 6
constexpr uint32_t DEVCLIENT_LOGIN_BUSY = 0x8000006Au;          // reason 7
constexpr uint32_t DEVCLIENT_LOGIN_NO_DEVICE = 0x8000006Bu;     // reason 9
constexpr uint32_t DEVCLIENT_LOGIN_FAILED = 0x8000006Cu;        // any other reason
constexpr uint32_t DEVCLIENT_LOGIN_REASON_8 = 0x8000006Du;      // reason 8
// Kept in the session's claim slot, not reported as a last error.
constexpr uint32_t DEVCLIENT_LINK_CONNECT = 0x8000006Eu;
constexpr uint32_t DEVCLIENT_CLAIM_SEND = 0x8000006Fu;
constexpr uint32_t DEVCLIENT_TIMEOUT = 0x80000070u;

// Login reasons passed back by DevClient_Login. Any other non-zero value is the device's "Ret".
constexpr int32_t DEVCLIENT_REASON_NONE = 0;           // success, or no usable answer came
constexpr int32_t DEVCLIENT_REASON_PASSWORD = 1;       // wrong password
constexpr int32_t DEVCLIENT_REASON_NO_USER = 2;        // no such user
constexpr int32_t DEVCLIENT_REASON_NO_RESOURCES = 7;   // device busy, or the library ran out
constexpr int32_t DEVCLIENT_REASON_NO_CONNECTION = 9;  // the TCP connection could not be made

// The error code DevClient_Login records for a login reason. Reasons 8 and 9 are not in numeric
// order: 8 gives 0x8000006D and 9 gives 0x8000006B.
constexpr uint32_t DevClientLoginReasonToError(int32_t reason) {
    switch (reason) {
        case 1:
            return DEVCLIENT_LOGIN_PASSWORD;
        case 2:
            return DEVCLIENT_LOGIN_NO_USER;
        case 3:
            return DEVCLIENT_LOGIN_TIMEOUT;
        case 4:
            return DEVCLIENT_LOGIN_ALREADY;
        case 5:
            return DEVCLIENT_LOGIN_LOCKED;
        case 6:
            return DEVCLIENT_LOGIN_USER_INVALID;
        case 7:
            return DEVCLIENT_LOGIN_BUSY;
        case 8:
            return DEVCLIENT_LOGIN_REASON_8;
        case 9:
            return DEVCLIENT_LOGIN_NO_DEVICE;
        default:
            return DEVCLIENT_LOGIN_FAILED;
    }
}
