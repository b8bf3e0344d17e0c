/*
 * Turns the numeric codes of the device library into short English phrases and sorts them into
 * those worth retrying and those not. The two functions switch over the codes independently, so a
 * new code has to be considered in both. A code that neither lists still works: it gets a generic
 * text with its number and counts as retryable.
 */
#include "app/viewer/DeviceErrorText.h"

#include "devclient/DevClient.h"

namespace DeviceErrorText {

// The phrases start in lower case and have no full stop, so they can be set into a longer
// sentence.
QString Describe(uint32_t code) {
    switch (code) {
        case DEVCLIENT_LOGIN_PASSWORD:
            return QStringLiteral("wrong password");
        case DEVCLIENT_LOGIN_NO_USER:
            return QStringLiteral("no such user on the device");
        case DEVCLIENT_LOGIN_TIMEOUT:
            return QStringLiteral("the device did not answer the login in time");
        case DEVCLIENT_LOGIN_ALREADY:
            return QStringLiteral("this user is already logged in");
        case DEVCLIENT_LOGIN_LOCKED:
            return QStringLiteral("the user is locked on the device");
        case DEVCLIENT_LOGIN_USER_INVALID:
            return QStringLiteral("the user is not allowed to log in");
        case DEVCLIENT_LOGIN_BUSY:
            return QStringLiteral("the device is busy (no free connections)");
        case DEVCLIENT_LOGIN_NO_DEVICE:
            return QStringLiteral("the device cannot be reached");
        // Both codes share one text, so the reader cannot tell from it which of them came.
        case DEVCLIENT_LOGIN_REASON_8:
        case DEVCLIENT_LOGIN_FAILED:
            return QStringLiteral("the device refused the login");
        case DEVCLIENT_OPEN_FAILED:
            return QStringLiteral("the device refused the live view");
        case DEVCLIENT_INVALID_PARAM:
            return QStringLiteral("the device does not have this channel or stream");
        case DEVCLIENT_INVALID_HANDLE:
            return QStringLiteral("the session with the device has ended");
        case DEVCLIENT_NO_MEMORY:
            return QStringLiteral("out of memory");
        case DEVCLIENT_INIT_FAILED:
            return QStringLiteral("the device library could not start");
        case DEVCLIENT_TIMEOUT:
            return QStringLiteral("the device did not answer in time");
        case DEVCLIENT_LINK_CONNECT:
            return QStringLiteral("the connection for the live view could not be made");
        case 0:
            return QStringLiteral("failed for an unknown reason");
        default:
            // Eight hex digits padded with zeros: code 31 reads "error 0x0000001f".
            return QStringLiteral("the device library failed (error 0x%1)")
                .arg(code, 8, 16, QLatin1Char('0'));
    }
}

bool Retryable(uint32_t code) {
    switch (code) {
        case DEVCLIENT_LOGIN_PASSWORD:
        case DEVCLIENT_LOGIN_NO_USER:
        case DEVCLIENT_LOGIN_LOCKED:
        case DEVCLIENT_LOGIN_USER_INVALID:
        case DEVCLIENT_INVALID_PARAM:
            return false;
        // Timeouts, a busy or unreachable device and an ended session land here, as do 0 and
        // unknown codes.
        default:
            return true;
    }
}

}  // namespace DeviceErrorText
