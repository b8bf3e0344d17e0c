/*
 * Judges a status request by its first bytes alone, once enough of it has been read.
 */
#include "StatusRequest.h"

namespace lvbridge {

StatusRequest ParseStatusRequest(const std::string& request, bool ended) {
    const bool whole =
        request.find("\r\n\r\n") != std::string::npos || request.find("\n\n") != std::string::npos;
    if (!whole && !ended && request.size() < kMaxStatusRequest) return StatusRequest::Incomplete;
    // The space after the path is part of the match, so "GET /status2 " is Other.
    if (request.rfind("GET /status ", 0) == 0 || request.rfind("GET / ", 0) == 0) {
        return StatusRequest::Status;
    }
    return StatusRequest::Other;
}

}  // namespace lvbridge
