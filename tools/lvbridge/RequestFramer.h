#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lvbridge {

// How large an RTSP client's request may be before it is refused. Every byte a client sends
// before it is authenticated is held by the server: these bound it.
struct RequestLimits {
    size_t maxLineBytes = 2048;  // the request line and each header line
    size_t maxHeadBytes = 8192;  // request line, headers and the blank line
    size_t maxHeaders = 32;
    size_t maxBodyBytes = 4096;  // Content-Length
};

// What the bytes at the front of a stream hold.
enum class FrameKind {
    NeedMore,     // no complete message yet (nothing is wrong so far)
    Blank,        // line ends between messages (keep-alives): length bytes to drop
    Request,      // a whole request, head and body: length bytes
    Interleaved,  // "$", channel, 16-bit length, data: length bytes
    Response,     // a whole response (the server's side of the stream): length bytes
    Refused,      // a request that will not be taken: status and reason say why
};

struct Frame {
    FrameKind kind = FrameKind::NeedMore;
    size_t length = 0;
    int status = 0;  // Refused: the answer (400, 413, 414, 431, 501, 505); Response: its code
    const char* reason = "";     // Refused: a word for the log ("head-too-large")
    std::string method;          // Request
    long cseq = -1;              // Request or Refused, when it could be read
    bool authorization = false;  // Request: it carries credentials
};

// Judges the first message of data[0, size). Requests are checked against limits (a head or
// body past them, a malformed line or length, a method of another protocol are refused as soon
// as the bytes show it, without waiting for the rest); responses and interleaved data are only
// framed. The same bytes give the same verdict however they were split.
Frame NextFrame(const uint8_t* data, size_t size, const RequestLimits& limits);

// The status line's words for a code NextFrame refuses with.
const char* StatusText(int status);

}  // namespace lvbridge
