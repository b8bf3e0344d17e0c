#pragma once

#include <cerrno>
#include <cstdint>

#include "devclient/DevClient.h"
#include "transport/TPTCPClient.h"

namespace devclient {

// The loss reason (DEVCLIENT_LOSS_*) of a connection that ended as the socket reported it.
inline int32_t LossReasonFor(const transport::TPTCPClient::DisconnectCause& cause) {
    switch (cause.error) {
        case 0:
            return cause.send ? DEVCLIENT_LOSS_SEND_FAILED : DEVCLIENT_LOSS_CLOSED;
        case ECONNRESET:
            return DEVCLIENT_LOSS_RESET;
        case ETIMEDOUT:
            return cause.probesOut ? DEVCLIENT_LOSS_KEEPALIVE : DEVCLIENT_LOSS_USER_TIMEOUT;
        default:
            return cause.send ? DEVCLIENT_LOSS_SEND_FAILED : DEVCLIENT_LOSS_LINK_FAILED;
    }
}

}  // namespace devclient
