#pragma once

#include <QString>
#include <cstdint>

// The device library's error codes in the library's own words (DevClient_ErrorText), and
// whether a retry can mend what the code says.
namespace DeviceErrorText {

QString Describe(uint32_t code);
// False for refusals that only the user can mend (wrong password, unknown or locked user).
bool Retryable(uint32_t code);

}  // namespace DeviceErrorText
