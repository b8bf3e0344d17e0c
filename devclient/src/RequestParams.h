#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "devclient/DevClient.h"
#include "platform/Event.h"

namespace devclient {

class DeviceRequest;

// What a control request on the login link asks for.
enum class ControlKind : int32_t { MonitorStart = 0, Ptz = 2 };

// Where a monitor-start answer lands. Shared by the waiting start and the control request, so
// a late answer never writes into a slot its waiter has already given up.
struct AnswerSlot {
    platform::Event event{true, false};
    std::atomic<int32_t> result{-1};
};

// Live data for one view: (live handle, body, length, 0, owner). Runs on the link thread. A null
// body (length 0) brings no data: the sink hands over what it held for the view, if anything.
using DataSink = int32_t (*)(DevClientHandle liveHandle, const uint8_t* body, int32_t length,
                             int32_t reserved, void* owner);
// A control answer: (request, 0, 0, pointer to the answer's Ret, slot). Runs on the login-link
// polling thread.
using AnswerCallback = int32_t (*)(DeviceRequest* request, int32_t, int32_t, const int32_t* ret,
                                   AnswerSlot* slot);

// What DeviceSession::OpenLiveView and OpenControl receive; which fields count depends on
// what is opened.
struct RequestParams {
    DataSink dataSink = nullptr;              // live
    void* sinkOwner = nullptr;                // live: the LiveViewEntry
    AnswerCallback answerCallback = nullptr;  // monitor start
    std::shared_ptr<AnswerSlot> answerSlot;   // monitor start
    int32_t channel = 0;
    ControlKind control = ControlKind::MonitorStart;  // control requests
    int32_t streamType = 0;
    int32_t combination = 0;
    int32_t ptzCommand = 0;  // PTZ: the mapped command
    uint8_t ptzArg1 = 0;
    uint8_t ptzArg2 = 0;
    uint8_t ptzArg3 = 0;
    bool oneShot = false;
};

}  // namespace devclient
