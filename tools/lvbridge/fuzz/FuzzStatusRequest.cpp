// Feeds arbitrary bytes to the status endpoint's request parsing the way its connection loop
// does: in reads of at most 1024 bytes (the first input byte sets the piece size), until the
// request is judged. Aborts when the loop would read past its bound, when the end of input
// leaves it undecided, or when the answer depends on how the bytes were split.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/lvbridge/StatusRequest.h"

using lvbridge::ParseStatusRequest;
using lvbridge::StatusRequest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = std::min<size_t>(1024, size_t{data[0]} * 8 + 1);
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string request;
    size_t at = 0;
    StatusRequest asked = StatusRequest::Incomplete;
    while (asked == StatusRequest::Incomplete) {
        const size_t n = std::min(piece, input.size() - at);
        request.append(input, at, n);
        at += n;
        asked = ParseStatusRequest(request, n == 0);
        if (request.size() >= lvbridge::kMaxStatusRequest + 1024) std::abort();
    }
    if (ParseStatusRequest(input, true) != asked) std::abort();
    const bool status = input.rfind("GET /status ", 0) == 0 || input.rfind("GET / ", 0) == 0;
    if ((asked == StatusRequest::Status) != status) std::abort();
    return 0;
}
