// The library's error codes and loss reasons in words: the one table every program shows.

#include "devclient/DevClient.h"

extern "C" {

const char* DevClient_ErrorText(uint32_t code) {
    switch (code) {
        case 0:
            return "No error was recorded.";
        case DEVCLIENT_GENERAL_FAILURE:
            return "The device refused the request.";
        case DEVCLIENT_NO_MEMORY:
            return "The library ran out of memory.";
        case DEVCLIENT_INVALID_HANDLE:
            return "The login, view or context is not (or no longer) valid.";
        case DEVCLIENT_OPEN_FAILED:
            return "The device did not open the live view (the channel or stream may not exist).";
        case DEVCLIENT_CLOSE_FAILED:
            return "The live view could not be closed.";
        case DEVCLIENT_INVALID_PARAM:
            return "An argument is outside what the library or the device accepts.";
        case DEVCLIENT_INIT_FAILED:
            return "The library could not start its threads.";
        case DEVCLIENT_RELEASE_FAILED:
            return "Not everything could be logged out and stopped.";
        case DEVCLIENT_TIMER_FAILED:
            return "The repeat timer could not be started.";
        case DEVCLIENT_LOGIN_PASSWORD:
            return "The device refused the login: wrong password.";
        case DEVCLIENT_LOGIN_NO_USER:
            return "The device refused the login: no such user.";
        case DEVCLIENT_LOGIN_TIMEOUT:
            return "The device timed out the login.";
        case DEVCLIENT_LOGIN_ALREADY:
            return "The device refused the login: the user is already logged in.";
        case DEVCLIENT_LOGIN_LOCKED:
            return "The device refused the login: the user is locked.";
        case DEVCLIENT_LOGIN_USER_INVALID:
            return "The device refused the login: the user is not allowed to log in.";
        case DEVCLIENT_LOGIN_BUSY:
            return "The device is busy (no free connections), or the library ran out of "
                   "resources.";
        case DEVCLIENT_LOGIN_NO_DEVICE:
            return "No connection to the device could be made (nothing listens, or it cannot "
                   "be reached).";
        case DEVCLIENT_LOGIN_FAILED:
            return "The device did not answer the login, or refused it.";
        case DEVCLIENT_LOGIN_REASON_8:
            return "The device refused the login (reason 8).";
        case DEVCLIENT_LINK_CONNECT:
            return "The connection for the live view could not be made.";
        case DEVCLIENT_CLAIM_SEND:
            return "The live view's claim could not be sent.";
        case DEVCLIENT_TIMEOUT:
            return "The device did not answer in time.";
        case DEVCLIENT_BAD_ANSWER:
            return "The device's answer was refused: it held a number out of range (more than "
                   "1024 channels).";
        default:
            return "The library reported an error it has no words for.";
    }
}

const char* DevClient_LossText(int32_t lossReason) {
    switch (lossReason) {
        case DEVCLIENT_LOSS_CLOSED:
            return "The device closed the connection.";
        case DEVCLIENT_LOSS_RESET:
            return "The connection was reset.";
        case DEVCLIENT_LOSS_SEND_FAILED:
            return "A request could not be sent to the device.";
        case DEVCLIENT_LOSS_KEEPALIVE:
            return "The device stopped answering keep-alive probes.";
        case DEVCLIENT_LOSS_STALLED:
            return "The live view received nothing for longer than the stall limit.";
        case DEVCLIENT_LOSS_USER_TIMEOUT:
            return "The device stopped acknowledging what was sent to it (TCP user time-out).";
        case DEVCLIENT_LOSS_LINK_FAILED:
            return "The connection failed.";
        case DEVCLIENT_LOSS_BAD_STREAM:
            return "The device sent bytes that could not be read as packets.";
        default:
            return "The device was lost for a reason the library has no words for.";
    }
}

}  // extern "C"
