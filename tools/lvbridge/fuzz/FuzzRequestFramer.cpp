// Feeds arbitrary bytes to the RTSP front's request checks the way its connection loop does:
// in reads of a size the first input byte sets, judging the held bytes after each read. Aborts
// when the messages or the refusal depend on how the bytes were split, when a message passed
// on is longer than the limits allow, when the held bytes outgrow the front's buffer without a
// verdict, or when a refusal has a status the front does not answer with.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/lvbridge/RequestFramer.h"

using lvbridge::Frame;
using lvbridge::FrameKind;
using lvbridge::NextFrame;
using lvbridge::RequestLimits;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Verdict {
    FrameKind kind;
    size_t length;
    int status;
    bool operator==(const Verdict& o) const {
        return kind == o.kind && length == o.length && status == o.status;
    }
};

// The messages judged from input read piece bytes at a time, up to the first refusal.
std::vector<Verdict> Judge(const std::string& input, size_t piece, const RequestLimits& limits) {
    const size_t capacity = limits.maxHeadBytes + limits.maxBodyBytes + 65540;
    std::vector<Verdict> verdicts;
    std::string held;
    size_t at = 0;
    while (at < input.size()) {
        const size_t n = std::min({piece, input.size() - at, capacity - held.size()});
        held.append(input, at, n);
        at += n;
        size_t used = 0;
        while (used < held.size()) {
            const Frame f = NextFrame(reinterpret_cast<const uint8_t*>(held.data()) + used,
                                      held.size() - used, limits);
            if (f.kind == FrameKind::NeedMore) break;
            if (f.kind == FrameKind::Refused) {
                Check(f.status == 400 || f.status == 413 || f.status == 414 || f.status == 431 ||
                      f.status == 501 || f.status == 505);
                verdicts.push_back({f.kind, 0, f.status});
                return verdicts;
            }
            Check(f.length > 0 && f.length <= held.size() - used);
            if (f.kind == FrameKind::Request) {
                Check(f.length <= limits.maxHeadBytes + limits.maxBodyBytes);
                Check(!f.method.empty());
            }
            if (f.kind == FrameKind::Interleaved) Check(f.length <= 65539);
            // Line ends between messages are dropped however they were split.
            if (f.kind != FrameKind::Blank) verdicts.push_back({f.kind, f.length, f.status});
            used += f.length;
        }
        held.erase(0, used);
        // The front refuses a full buffer that holds no whole message; it never grows past it.
        Check(held.size() <= capacity);
        if (held.size() == capacity) {
            verdicts.push_back({FrameKind::Refused, 0, 431});
            return verdicts;
        }
    }
    return verdicts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    RequestLimits limits;
    // Small limits too, so that every limit is reached by short inputs.
    if (data[0] & 0x80) limits = RequestLimits{64, 256, 4, 16};
    const size_t piece = static_cast<size_t>(data[0] & 0x7f) + 1;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<Verdict> whole = Judge(input, input.size() + 1, limits);
    const std::vector<Verdict> split = Judge(input, piece, limits);
    const std::vector<Verdict> bytes = Judge(input, 1, limits);
    // A response or media data may end a judgement earlier only by a refusal, and only the
    // messages before it count: all three must agree.
    Check(whole == split && split == bytes);
    return 0;
}
