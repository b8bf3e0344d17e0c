#include "app/viewer/DeviceErrorText.h"

#include <cstring>

#include "devclient/DevClient.h"

namespace DeviceErrorText {

QString Describe(uint32_t code) {
    const char* text = DevClient_ErrorText(code);
    QString words = QString::fromUtf8(text);
    // A code the library has no words for is named by its number.
    if (std::strcmp(text, DevClient_ErrorText(0xFFFFFFFEu)) == 0)
        words += QStringLiteral(" (error 0x%1)").arg(code, 8, 16, QLatin1Char('0'));
    return words;
}

bool Retryable(uint32_t code) {
    switch (code) {
        case DEVCLIENT_LOGIN_PASSWORD:
        case DEVCLIENT_LOGIN_NO_USER:
        case DEVCLIENT_LOGIN_LOCKED:
        case DEVCLIENT_LOGIN_USER_INVALID:
        case DEVCLIENT_INVALID_PARAM:
            return false;
        default:
            return true;
    }
}

}  // namespace DeviceErrorText
