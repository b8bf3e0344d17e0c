#pragma once

#include <cerrno>
#include <cstdint>

#include "devclient/DevClient.h"
#include "transport/TPTCPClient.h"

namespace devclient {

// The loss reason (DEVCLIENT_LOSS_*) of a connection that ended as the socket reported it.
// idle: nothing was sent on it for longer than TCP keep-alive waits before its first probe, so
// a time-out means the probes went unanswered; otherwise sent bytes went unacknowledged.
inline int32_t LossReasonFor(const transport::TPTCPClient::DisconnectCause& cause, bool idle) {
    switch (cause.error) {
        case 0:
            return cause.send ? DEVCLIENT_LOSS_SEND_FAILED : DEVCLIENT_LOSS_CLOSED;
        case ECONNRESET:
            return DEVCLIENT_LOSS_RESET;
        case ETIMEDOUT:
            return idle ? DEVCLIENT_LOSS_KEEPALIVE : DEVCLIENT_LOSS_USER_TIMEOUT;
        default:
            return cause.send ? DEVCLIENT_LOSS_SEND_FAILED : DEVCLIENT_LOSS_LINK_FAILED;
    }
}

}  // namespace devclient
