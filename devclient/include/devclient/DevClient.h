#pragma once

// The device client library's public interface: the C-style entry points, the record a login
// fills, the callbacks, the named values and the error codes. No entry point throws; a failure
// answers 0 and records a 32-bit code for the calling thread, read back with
// DevClient_GetLastError and put into words by DevClient_ErrorText.
//
// Contexts. Each component of a program makes its own context (DevClient_CreateContext) with its
// own loss callback and user value, logs in through it (DevClient_LoginInContext) and is told
// of the losses of its own logins only. DevClient_Init, DevClient_Login and DevClient_Cleanup
// are the default context: the first DevClient_Init's callback is the one it keeps.
//
// Threads and locks, as a caller sees them:
// - Every entry point may be called from any thread, a callback's included.
// - One library thread (the link thread) reads every device's links, parses the packets, sends
//   keep-alives and watches for stalls and losses. It never runs a data callback, so nothing a
//   callback does holds up another device, a keep-alive or the detection of a loss.
// - Each live view has its own delivery thread and a bounded queue between the link thread and
//   it. The view's data callback runs on that thread only, with no library lock held, one body
//   at a time, in the order the device sent them. A callback that falls behind loses the oldest
//   whole frames of its own queue (counted: DevClient_GetViewStats); no other view waits.
// - A data callback may call any entry point: DevClient_StopRealPlay of its own view (it is not
//   called again once that returns), DevClient_Logout of its device, DevClient_Cleanup or
//   DevClient_DestroyContext. DevClient_StopRealPlay (and a logout or tear-down that ends the
//   view) on another thread waits until a running call of the view's callback has returned;
//   afterwards the callback is never called again, so its user value may be freed.
// - Loss callbacks run on the link thread with no library lock held, one at a time; they may
//   call any entry point. A loss callback that blocks holds up the reports of other losses, not
//   data.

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

// The bytes a view's queue keeps for a callback that has fallen behind, unless a context's
// settings say otherwise: about 4 s of an 8 Mbit/s stream. Bounds of the setting.
constexpr int32_t DEVCLIENT_DEFAULT_VIEW_QUEUE_BYTES = 4 * 1024 * 1024;
constexpr int32_t DEVCLIENT_MIN_VIEW_QUEUE_BYTES = 64 * 1024;
constexpr int32_t DEVCLIENT_MAX_VIEW_QUEUE_BYTES = 256 * 1024 * 1024;

// Stream types (DevClient_StartRealPlay's streamType).
constexpr int32_t DEVCLIENT_STREAM_MAIN = 0;
constexpr int32_t DEVCLIENT_STREAM_EXTRA1 = 1;  // the sub stream

// Device types (DevClientDeviceInfo::deviceType).
constexpr int32_t DEVCLIENT_DEVICE_DVR = 0;
constexpr int32_t DEVCLIENT_DEVICE_NVS = 1;
constexpr int32_t DEVCLIENT_DEVICE_IPC = 2;

// Combination values (DevClient_StartRealPlay's combination): one camera, or a picture the
// device composes from several cameras.
constexpr int32_t DEVCLIENT_COMBINATION_NONE = 0;
constexpr int32_t DEVCLIENT_COMBINATION_FIRST_CAMERA = 1;  // camera 1 ..
constexpr int32_t DEVCLIENT_COMBINATION_LAST_CAMERA = 16;  // .. camera 16
constexpr int32_t DEVCLIENT_COMBINATION_FIRST_LAYOUT = 17;
constexpr int32_t DEVCLIENT_COMBINATION_LAST_LAYOUT = 25;
// The combination that shows camera n (1-based) alone.
constexpr int32_t DevClientCameraCombination(int32_t camera) { return camera; }

// Data kinds (the data callback's dataKind): the device's stream bytes.
constexpr int32_t DEVCLIENT_DATA_STREAM = 0;

// Why a logged-in device was lost (a context's loss callback, DevClient_LossText).
constexpr int32_t DEVCLIENT_LOSS_CLOSED = 1;        // the device closed the connection
constexpr int32_t DEVCLIENT_LOSS_RESET = 2;         // the connection was reset
constexpr int32_t DEVCLIENT_LOSS_SEND_FAILED = 3;   // a request could not be sent
constexpr int32_t DEVCLIENT_LOSS_KEEPALIVE = 4;     // TCP keep-alive probes went unanswered
constexpr int32_t DEVCLIENT_LOSS_STALLED = 5;       // a started view received nothing too long
constexpr int32_t DEVCLIENT_LOSS_USER_TIMEOUT = 6;  // sent bytes unacknowledged too long
constexpr int32_t DEVCLIENT_LOSS_LINK_FAILED = 7;   // another socket error
constexpr int32_t DEVCLIENT_LOSS_BAD_STREAM = 8;    // the device's bytes could not be followed

// Filled as a whole by a successful DevClient_Login.
struct DevClientDeviceInfo {
    uint8_t reserved[60];  // always zero
    int32_t deviceType;    // DEVCLIENT_DEVICE_DVR, _NVS or _IPC
    int32_t channelCount;  // video channels the device reported
};
static_assert(sizeof(DevClientDeviceInfo) == 68, "DevClientDeviceInfo is 68 bytes");

// What a context is made with; a null pointer, or 0 in a field, takes the default.
struct DevClientContextSettings {
    // Bytes each view's queue keeps (DEVCLIENT_DEFAULT_VIEW_QUEUE_BYTES); values outside the
    // MIN..MAX bounds are moved to the nearest bound.
    int32_t viewQueueBytes;
};

// What a view's queue has done since the view started (DevClient_GetViewStats).
struct DevClientViewStats {
    uint64_t bodiesDelivered;  // bodies handed to the callback
    uint64_t bytesDelivered;
    uint64_t framesDropped;  // whole frames the queue gave up, oldest first
    uint64_t bodiesDropped;  // the bodies of those frames
    uint64_t bytesDropped;
    uint32_t queuedBodies;  // waiting now
    uint32_t queuedBytes;
    uint32_t queueLimitBytes;  // the queue's bound
    uint32_t reserved;
};

// A component's own instance of the library (opaque).
struct DevClientContext;

extern "C" {

// Called once per lost session of the default context, on the link thread with no library lock
// held: a link closed or failed, a send failed, a started view received nothing for
// LIVEVIEW_STALL_SECONDS, or TCP keep-alive found the device gone. address is the device's
// dotted address (a 32-byte text) and port its port. The session's handles then fail cleanly:
// DevClient_Logout of it answers 1 and sends nothing. A logout is never reported as a loss.
typedef void (*DevClientDisconnectCallback)(DevClientHandle loginHandle, char* address,
                                            int32_t port, void* user);

// A context's loss report: as DevClientDisconnectCallback, with the context, the reason
// (DEVCLIENT_LOSS_*; DevClient_LossText puts it into words) and the context's user value.
// address (at most 31 bytes) is valid during the call.
typedef void (*DevClientLossCallback)(DevClientContext* context, DevClientHandle loginHandle,
                                      int32_t lossReason, const char* address, int32_t port,
                                      void* user);

// One live-data packet body (without its 20-byte header). Runs on the view's delivery thread
// (see the thread rules at the top), never on a caller's thread; the bytes are valid only during
// the call. dataKind is DEVCLIENT_DATA_STREAM. The result is ignored.
typedef int (*DevClientRealDataCallback)(DevClientHandle liveHandle, int32_t dataKind,
                                         const uint8_t* data, int32_t length, void* user);

// A new context with its own loss callback (may be null) and user value; settings may be null.
// Starts the link thread when none runs. Null on failure (DEVCLIENT_INIT_FAILED or
// DEVCLIENT_NO_MEMORY recorded).
DevClientContext* DevClient_CreateContext(DevClientLossCallback callback, void* user,
                                          const DevClientContextSettings* settings);

// Logs out every login of the context (their views stopped first), then frees it; the last
// user of the library stops the link thread. Once it returns, none of the context's callbacks
// runs any more (unless it was called from one of them, which returns first). Records 0 or
// DEVCLIENT_RELEASE_FAILED; a null or unknown context records DEVCLIENT_INVALID_HANDLE.
void DevClient_DestroyContext(DevClientContext* context);

// DevClient_Login in a context: its losses go to the context's callback, its views get the
// context's settings. A null or destroyed context records DEVCLIENT_INVALID_HANDLE.
DevClientHandle DevClient_LoginInContext(DevClientContext* context, const char* address,
                                         int32_t port, const char* userName, const char* password,
                                         DevClientDeviceInfo* info, int32_t* reason);

// What the view's queue delivered and dropped so far. 1, or 0 (DEVCLIENT_INVALID_HANDLE, or
// DEVCLIENT_INVALID_PARAM for a null stats).
int32_t DevClient_GetViewStats(DevClientHandle liveHandle, DevClientViewStats* stats);

// One sentence, in English, for an error code (DevClient_GetLastError's); never null, static.
const char* DevClient_ErrorText(uint32_t code);
// One sentence for a loss reason (DEVCLIENT_LOSS_*); never null, static.
const char* DevClient_LossText(int32_t lossReason);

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

// combination: DEVCLIENT_COMBINATION_*; reserved is ignored.
// streamType: DEVCLIENT_STREAM_MAIN or DEVCLIENT_STREAM_EXTRA1. Blocks up to 10 s + 3 s + 10 s.
// Answers the live-view handle, or 0. The view is viewed on the channel number just past the
// device's last camera, which the stream packets' one-byte channel field must name: a device of
// more than 255 channels logs in, but its views are refused with DEVCLIENT_INVALID_PARAM. Until a
// callback is set, what arrives is held (DEVCLIENT_START_HOLD_BYTES).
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
// A device answer held a number outside what the library takes (a channel count over 1024).
constexpr uint32_t DEVCLIENT_BAD_ANSWER = 0x80000071u;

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
