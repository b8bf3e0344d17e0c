// How the end of a connection, as the socket reported it, becomes a loss reason.

#include <gtest/gtest.h>

#include <cerrno>

#include "devclient/src/LossReason.h"

namespace {

TEST(LossReason, EverySocketEndHasItsReason) {
    const struct {
        int error;
        bool send;
        bool idle;
        int32_t reason;
    } cases[] = {
        {0, false, false, DEVCLIENT_LOSS_CLOSED},  // the peer closed in order
        {ECONNRESET, false, false, DEVCLIENT_LOSS_RESET},
        {ECONNRESET, true, false, DEVCLIENT_LOSS_RESET},
        {ETIMEDOUT, false, true, DEVCLIENT_LOSS_KEEPALIVE},      // probes on an idle link
        {ETIMEDOUT, false, false, DEVCLIENT_LOSS_USER_TIMEOUT},  // sent bytes unacknowledged
        {ETIMEDOUT, true, false, DEVCLIENT_LOSS_USER_TIMEOUT},
        {EPIPE, true, false, DEVCLIENT_LOSS_SEND_FAILED},
        {EHOSTUNREACH, false, false, DEVCLIENT_LOSS_LINK_FAILED},
        {EHOSTUNREACH, true, false, DEVCLIENT_LOSS_SEND_FAILED},
    };
    for (const auto& c : cases) {
        transport::TPTCPClient::DisconnectCause cause;
        cause.error = c.error;
        cause.send = c.send;
        EXPECT_EQ(devclient::LossReasonFor(cause, c.idle), c.reason)
            << "errno " << c.error << " send " << c.send << " idle " << c.idle;
    }
}

}  // namespace
