/*
 * Hands a control request's answer to its callback until Close sets an atomic flag, after which
 * answers are dropped.
 */
#include "ControlRequest.h"

#include "DeviceSession.h"
#include "protocol/MessageParsers.h"

namespace devclient {

ControlRequest::ControlRequest(DeviceSession* session, const RequestParams& params)
    : DeviceRequest(session), m_params(params) {}

int32_t ControlRequest::Close() {
    m_closed.store(true);
    return 0;
}

int32_t ControlRequest::Deliver(const uint8_t* body, size_t length) {
    if (m_params.answerCallback == nullptr || m_closed.load()) return 0;
    const protocol::OperationAnswer answer = protocol::parse_operation_answer(body, length);
    // m_params shares ownership of the slot, so the raw pointer stays valid during the call.
    return m_params.answerCallback(this, 0, 0, &answer.ret, m_params.answerSlot.get());
}

}  // namespace devclient
