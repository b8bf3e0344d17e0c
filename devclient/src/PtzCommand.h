#pragma once

#include <cstdint>

namespace devclient {

// The code a PTZ command is sent as; false when the command is refused (51, 128 and above).
bool MapPtzCommand(uint32_t command, int32_t& mapped);

// Commands that keep a movement going until a stop (0-9, 32-35, 112-127) are not one-shot.
bool IsOneShotPtzCommand(uint32_t command);

}  // namespace devclient
