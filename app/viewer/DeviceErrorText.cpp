/*
 * Turns the device library's error and loss codes into words for the user, in a long and a short
 * form, and says which errors are worth another attempt. The long forms take the library's own
 * sentence and reshape it through Clause; the short forms map known codes to a few fixed words.
 * Nothing here keeps state, and codes without a case of their own get a general answer.
 */
#include "app/viewer/DeviceErrorText.h"

#include <cstring>

#include "devclient/DevClient.h"

namespace DeviceErrorText {

namespace {

// "The device closed the connection." as a clause that follows a dash or a colon.
QString Clause(const char* sentence) {
    // Drops one closing full stop and lowers the first letter, giving "the device closed the
    // connection" for the example above. The empty check guards the access to text[0].
    QString text = QString::fromUtf8(sentence);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    if (!text.isEmpty()) text[0] = text[0].toLower();
    return text;
}

}  // namespace

// Code 0 is answered here without asking the library, as it names no error to describe.
QString Describe(uint32_t code) {
    if (code == 0) return QStringLiteral("failed for an unknown reason");
    const char* text = DevClient_ErrorText(code);
    // The sentence for 0xFFFFFFFE serves as a sample of what the library says about a code it does
    // not know. The texts are compared by content, since equal words need not share one pointer.
    QString words = Clause(text);
    // A code the library has no words for is named by its number.
    if (std::strcmp(text, DevClient_ErrorText(0xFFFFFFFEu)) == 0) {
        // The number is padded to eight hex digits: 31 becomes "(error 0x0000001f)".
        words += QStringLiteral(" (error 0x%1)").arg(code, 8, 16, QLatin1Char('0'));
    }
    return words;
}

// Several codes share one answer where the short wording need not tell them apart, as with the
// three timeout and login failures. Code 0 and codes not listed come out as "failed".
QString Brief(uint32_t code) {
    switch (code) {
        case DEVCLIENT_LOGIN_PASSWORD:
            return QStringLiteral("wrong password");
        case DEVCLIENT_LOGIN_NO_USER:
            return QStringLiteral("unknown user");
        case DEVCLIENT_LOGIN_LOCKED:
            return QStringLiteral("user locked");
        case DEVCLIENT_LOGIN_USER_INVALID:
            return QStringLiteral("user barred");
        case DEVCLIENT_LOGIN_ALREADY:
            return QStringLiteral("already in");
        case DEVCLIENT_LOGIN_BUSY:
            return QStringLiteral("device busy");
        case DEVCLIENT_LOGIN_NO_DEVICE:
            return QStringLiteral("unreachable");
        case DEVCLIENT_LOGIN_TIMEOUT:
        case DEVCLIENT_LOGIN_FAILED:
        case DEVCLIENT_TIMEOUT:
            return QStringLiteral("no answer");
        case DEVCLIENT_OPEN_FAILED:
            return QStringLiteral("view refused");
        case DEVCLIENT_BAD_ANSWER:
            return QStringLiteral("bad answer");
        case DEVCLIENT_INVALID_PARAM:
            return QStringLiteral("bad channel");
        case DEVCLIENT_LINK_CONNECT:
        case DEVCLIENT_CLAIM_SEND:
            return QStringLiteral("no stream link");
        default:
            return QStringLiteral("failed");
    }
}

// Loss reasons are a separate, signed set of codes with their own library text, so they must not
// be passed to Describe.
QString DescribeLoss(int32_t reason) {
    if (reason == 0) return QStringLiteral("the connection to the device was lost");
    return Clause(DevClient_LossText(reason));
}

QString BriefLoss(int32_t reason) {
    switch (reason) {
        case DEVCLIENT_LOSS_CLOSED:
            return QStringLiteral("closed");
        case DEVCLIENT_LOSS_RESET:
            return QStringLiteral("reset");
        case DEVCLIENT_LOSS_KEEPALIVE:
        case DEVCLIENT_LOSS_USER_TIMEOUT:
            return QStringLiteral("no answer");
        case DEVCLIENT_LOSS_STALLED:
            return QStringLiteral("stream stalled");
        case DEVCLIENT_LOSS_BAD_STREAM:
            return QStringLiteral("bad stream");
        default:
            return QStringLiteral("lost");
    }
}

// Works as a list of exceptions: a code not named here, including 0 and a busy or unreachable
// device, counts as worth retrying. A new permanent refusal has to be added by hand, or it will be
// reported as retryable.
bool Retryable(uint32_t code) {
    switch (code) {
        case DEVCLIENT_LOGIN_PASSWORD:
        case DEVCLIENT_LOGIN_NO_USER:
        case DEVCLIENT_LOGIN_LOCKED:
        case DEVCLIENT_LOGIN_USER_INVALID:
        case DEVCLIENT_INVALID_PARAM:
        case DEVCLIENT_BAD_ANSWER:  // the same device gives the same answer again
            return false;
        default:
            return true;
    }
}

}  // namespace DeviceErrorText
