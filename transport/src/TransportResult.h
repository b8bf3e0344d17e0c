#pragma once

#include <cstdint>

namespace transport {

// Results of the transport's operations: 0 or a positive value is success.
constexpr int32_t kGeneralFailure = -1;
constexpr int32_t kAllocationFailed = -2;     // SetReceiveBufferSize kept the old buffer
constexpr int32_t kLocalBindFailed = -10;     // Connect could not bind the local address
constexpr int32_t kNotSupported = -101;       // operation not offered by this object
constexpr int32_t kNonBlockingFailed = -103;  // socket not made (or not made non-blocking)

}  // namespace transport
