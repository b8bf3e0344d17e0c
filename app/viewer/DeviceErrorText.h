#pragma once

#include <QString>
#include <cstdint>

// The device library's error codes and loss reasons for the person watching: its own sentence
// (DevClient_ErrorText, DevClient_LossText: the one table of words), and two words of the
// viewer's for a tile that has room for no more; and whether a retry can mend what a code says.
namespace DeviceErrorText {

// The library's sentence, as a clause ("the device refused the login: wrong password").
QString Describe(uint32_t code);
QString Brief(uint32_t code);
// A loss (DEVCLIENT_LOSS_*; 0 when the library told no reason).
QString DescribeLoss(int32_t reason);
QString BriefLoss(int32_t reason);
// False for refusals that only the user can mend (wrong password, unknown or locked user).
bool Retryable(uint32_t code);

}  // namespace DeviceErrorText
