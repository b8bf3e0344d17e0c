#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "devclient/DevClient.h"
#include "platform/Event.h"

namespace devclient {

class DeviceRequest;

// Request kinds a session opens, and the sub-kinds of a control request.
constexpr int32_t kRequestLive = 1;
constexpr int32_t kRequestControl = 7;
constexpr int32_t kSubKindMonitorStart = 0;
constexpr int32_t kSubKindPtz = 2;
constexpr int32_t kSubKindExclusive = 4;  // the only sub-kind that counts as "already open"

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

// What DeviceSession::OpenRequest receives; which fields count depends on kind and sub-kind.
struct RequestParams {
    DataSink dataSink = nullptr;              // kind 1
    void* sinkOwner = nullptr;                // kind 1: the LiveViewEntry
    AnswerCallback answerCallback = nullptr;  // kind 7, sub-kind 0
    std::shared_ptr<AnswerSlot> answerSlot;   // kind 7, sub-kind 0
    int32_t channel = 0;
    int32_t subKind = 0;  // kind 7
    int32_t streamType = 0;
    int32_t combination = 0;
    int32_t ptzCommand = 0;  // kind 7, sub-kind 2: the mapped command
    uint8_t ptzArg1 = 0;
    uint8_t ptzArg2 = 0;
    uint8_t ptzArg3 = 0;
    bool oneShot = false;
};

}  // namespace devclient
