#pragma once

#include <cstddef>
#include <string>

namespace lvbridge {

// What a client of the status endpoint asks for, judged from the bytes read so far.
enum class StatusRequest { Incomplete, Status, Other };

// The most of a request read before it is judged.
constexpr size_t kMaxStatusRequest = 4096;

// Incomplete until the head's blank line, kMaxStatusRequest bytes or the end of the input
// (ended); then Status for "GET /status " or "GET / ", else Other.
StatusRequest ParseStatusRequest(const std::string& request, bool ended);

}  // namespace lvbridge
