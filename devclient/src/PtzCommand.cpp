#include "PtzCommand.h"

namespace devclient {

bool MapPtzCommand(uint32_t command, int32_t& mapped) {
    // 6..13 are renumbered for the device; 14 and the rest of 0..127 pass unchanged.
    static constexpr int32_t kRenumbered[] = {7, 8, 9, 10, 16, 17, 18, 15};
    if (command == 51 || command >= 128) return false;
    if (command >= 6 && command <= 13) {
        mapped = kRenumbered[command - 6];
    } else {
        mapped = static_cast<int32_t>(command);
    }
    return true;
}

bool IsOneShotPtzCommand(uint32_t command) {
    const bool repeating =
        command <= 9 || (command >= 32 && command <= 35) || (command >= 112 && command <= 127);
    return !repeating;
}

}  // namespace devclient
