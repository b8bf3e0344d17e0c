/*
 * Decides from the bytes at the front of a stream whether they hold a whole RTSP message, need
 * more bytes or must be refused. NextFrame sorts them by their first bytes into interleaved data,
 * blank lines, responses and requests, and walks a request line by line with HeadScanner, testing
 * it against the limits. It keeps no state between calls, so the caller holds the bytes, calls
 * again from the same start when more arrive, and drops length bytes once a message is whole.
 */
#include "RequestFramer.h"

#include <algorithm>
#include <cstring>

namespace lvbridge {

namespace {

constexpr const char* kMethods[] = {"OPTIONS",       "DESCRIBE", "ANNOUNCE", "SETUP",
                                    "PLAY",          "PAUSE",    "TEARDOWN", "GET_PARAMETER",
                                    "SET_PARAMETER", "RECORD",   "REDIRECT"};

// A refusal leaves length at 0, since there is nothing to step over. When no CSeq has been read
// yet, cseq stays -1 and the answer goes out without one.
Frame Refuse(int status, const char* reason, long cseq = -1) {
    Frame f;
    f.kind = FrameKind::Refused;
    f.status = status;
    f.reason = reason;
    f.cseq = cseq;
    return f;
}

// Compares a slice that has no terminating null with a C string, folding only ASCII letters, so
// the result does not depend on the locale.
bool EqualsNoCase(const char* a, size_t n, const char* b) {
    if (std::strlen(b) != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        char y = b[i];
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

constexpr long kHuge = 1000000000L;

// A header value as a count: optional blanks around decimal digits (kHuge past nine of them);
// -1 otherwise.
long Count(const char* v, size_t n) {
    size_t i = 0;
    while (i < n && (v[i] == ' ' || v[i] == '\t')) ++i;
    size_t end = n;
    while (end > i && (v[end - 1] == ' ' || v[end - 1] == '\t')) --end;
    if (end == i) return -1;
    long value = 0;
    // The loop runs to the last character even past nine digits, so "12345678901x" is still -1 and
    // not kHuge. Leading zeros count as digits: "0000000005" gives kHuge.
    for (size_t k = i; k < end; ++k) {
        if (v[k] < '0' || v[k] > '9') return -1;
        // Past nine digits the number is larger than any limit: it is not computed.
        if (k - i < 9) value = value * 10 + (v[k] - '0');
    }
    return end - i > 9 ? kHuge : value;
}

struct Line {
    const char* text;
    size_t length;  // without the line end
};

// The message's lines up to the blank one. False while the head is incomplete; headEnd is the
// length of the head with its blank line.
class HeadScanner {
public:
    HeadScanner(const char* data, size_t size) : m_data(data), m_size(size) {}
    // The next line, or false when no whole line is left.
    bool Next(Line& line) {
        // When all is consumed the search length is 0 and finds nothing. A miss leaves m_at where
        // it was, so Left is then the size of the unfinished line. For "CSeq: 1\r\n" end is 8, the
        // length drops from 8 to 7 and m_at moves to 9.
        const void* nl = std::memchr(m_data + m_at, '\n', m_size - m_at);
        if (nl == nullptr) return false;
        const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - m_data);
        size_t length = end - m_at;
        if (length > 0 && m_data[end - 1] == '\r') --length;
        line = Line{m_data + m_at, length};
        m_at = end + 1;
        return true;
    }
    size_t At() const { return m_at; }
    size_t Left() const { return m_size - m_at; }

private:
    const char* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Frames a response without any limit check. Until its blank line and its body are there it yields
// NeedMore, so the caller has to bound what it buffers.
Frame Response(const char* d, size_t size) {
    HeadScanner scan(d, size);
    Line line{};
    if (!scan.Next(line)) return Frame{};
    Frame f;
    f.status = 0;
    if (line.length >= 12 && std::memcmp(line.text, "RTSP/1.0 ", 9) == 0) {
        f.status = (line.text[9] - '0') * 100 + (line.text[10] - '0') * 10 + (line.text[11] - '0');
    }
    long body = 0;
    while (scan.Next(line)) {
        if (line.length == 0) {
            if (size - scan.At() < static_cast<size_t>(body)) return Frame{};
            f.kind = FrameKind::Response;
            f.length = scan.At() + static_cast<size_t>(body);
            return f;
        }
        const char* colon = static_cast<const char*>(std::memchr(line.text, ':', line.length));
        if (colon != nullptr &&
            EqualsNoCase(line.text, static_cast<size_t>(colon - line.text), "content-length")) {
            body = std::max(0L, Count(colon + 1, line.length - (colon + 1 - line.text)));
        }
    }
    return Frame{};
}

}  // namespace

const char* StatusText(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 413:
            return "Request Entity Too Large";
        case 414:
            return "Request-URI Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "RTSP Version Not Supported";
        default:
            return "Error";
    }
}

Frame NextFrame(const uint8_t* data, size_t size, const RequestLimits& limits) {
    if (size == 0) return Frame{};
    const char* d = reinterpret_cast<const char*>(data);
    if (d[0] == '$') {
        if (size < 4) return Frame{};
        // The length is big-endian and excludes the four-byte prefix: bytes 0x01 0x2C give 300, so
        // the frame is 304. It is read through data, not d, because a plain char may be signed.
        const size_t length = 4 + (static_cast<size_t>(data[2]) << 8 | data[3]);
        if (size < length) return Frame{};
        Frame f;
        f.kind = FrameKind::Interleaved;
        f.length = length;
        return f;
    }
    if (d[0] == '\r' || d[0] == '\n') {
        size_t n = 0;
        while (n < size && (d[n] == '\r' || d[n] == '\n')) ++n;
        Frame f;
        f.kind = FrameKind::Blank;
        f.length = n;
        return f;
    }
    // Fewer than five bytes, such as "RTS", cannot be told from a request yet; they fall through
    // and, having no line end, come back as NeedMore.
    if (size >= 5 && std::memcmp(d, "RTSP/", 5) == 0) return Response(d, size);

    // Only what fits within the head limit is looked at; more without a blank line is refused.
    const size_t window = std::min(size, limits.maxHeadBytes);
    HeadScanner scan(d, window);
    Line line{};
    if (!scan.Next(line)) {
        if (window - scan.At() > limits.maxLineBytes) return Refuse(414, "request-line-too-long");
        if (size > limits.maxHeadBytes) return Refuse(431, "head-too-large");
        return Frame{};
    }
    if (line.length > limits.maxLineBytes) return Refuse(414, "request-line-too-long");
    // METHOD SP URI SP RTSP/1.0
    const char* sp1 = static_cast<const char*>(std::memchr(line.text, ' ', line.length));
    if (sp1 == nullptr || sp1 == line.text) return Refuse(400, "bad-request-line");
    const size_t methodLength = static_cast<size_t>(sp1 - line.text);
    const char* rest = sp1 + 1;
    const size_t restLength = line.length - methodLength - 1;
    const char* sp2 = static_cast<const char*>(std::memchr(rest, ' ', restLength));
    if (sp2 == nullptr || sp2 == rest) return Refuse(400, "bad-request-line");
    const char* version = sp2 + 1;
    // For "OPTIONS * RTSP/1.0" the line has 18 characters, the method 7 and the rest 10; the
    // version starts 2 into the rest, which leaves 8.
    const size_t versionLength = restLength - static_cast<size_t>(version - rest);
    for (size_t i = 0; i < methodLength; ++i) {
        const char c = line.text[i];
        if (!((c >= 'A' && c <= 'Z') || c == '_')) return Refuse(400, "bad-request-line");
    }
    for (const char* p = rest; p < sp2; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c >= 0x7f) return Refuse(400, "bad-request-line");
    }
    Frame f;
    f.method.assign(line.text, methodLength);
    if (versionLength != 8 || std::memcmp(version, "RTSP/1.0", 8) != 0) {
        if (versionLength >= 5 && std::memcmp(version, "HTTP/", 5) == 0) {
            return Refuse(501, "another-protocol");
        }
        return Refuse(505, "bad-version");
    }
    bool known = false;
    for (const char* m : kMethods) known = known || f.method == m;
    if (!known) return Refuse(501, "unknown-method");

    size_t headers = 0;
    long body = 0;
    bool haveLength = false;
    while (true) {
        if (!scan.Next(line)) {
            // A header line longer than allowed is refused before its end arrives.
            if (scan.Left() > limits.maxLineBytes) return Refuse(431, "header-too-long", f.cseq);
            // With size past the limit the window is already cut at maxHeadBytes, so more bytes
            // could never bring the blank line into view and waiting would not end.
            if (size > limits.maxHeadBytes) return Refuse(431, "head-too-large", f.cseq);
            return Frame{};
        }
        if (line.length == 0) break;
        if (line.length > limits.maxLineBytes) return Refuse(431, "header-too-long", f.cseq);
        if (++headers > limits.maxHeaders) return Refuse(431, "too-many-headers", f.cseq);
        const char* colon = static_cast<const char*>(std::memchr(line.text, ':', line.length));
        if (colon == nullptr || colon == line.text) return Refuse(400, "bad-header", f.cseq);
        const size_t nameLength = static_cast<size_t>(colon - line.text);
        const char* value = colon + 1;
        const size_t valueLength = line.length - nameLength - 1;
        // The whole line is checked, name and value. A carriage return left inside it is refused
        // too, as another reader might end the line there; tabs and bytes from 0x80 up pass.
        for (size_t i = 0; i < line.length; ++i) {
            const auto c = static_cast<unsigned char>(line.text[i]);
            if ((c < 0x20 && c != '\t') || c == 0x7f) return Refuse(400, "bad-header", f.cseq);
        }
        if (EqualsNoCase(line.text, nameLength, "cseq")) {
            const long cseq = Count(value, valueLength);
            if (cseq < 0) return Refuse(400, "bad-cseq");
            f.cseq = cseq;
        } else if (EqualsNoCase(line.text, nameLength, "content-length")) {
            const long length = Count(value, valueLength);
            // Negative, not a number, or a second one that differs: no length to trust.
            if (length < 0 || (haveLength && length != body)) {
                return Refuse(400, "bad-content-length", f.cseq);
            }
            // The cast is sound because negative values are gone by now. A number of ten or more
            // digits arrives as kHuge and, under the default limit, is refused by this same
            // comparison.
            if (static_cast<size_t>(length) > limits.maxBodyBytes) {
                return Refuse(413, "body-too-large", f.cseq);
            }
            body = length;
            haveLength = true;
        } else if (EqualsNoCase(line.text, nameLength, "authorization")) {
            f.authorization = true;
        }
    }
    // All checks on the head are done before the body is waited for, so a bad request is refused
    // without its body. Until the body is whole, each call parses the head again from the start.
    const size_t total = scan.At() + static_cast<size_t>(body);
    if (size < total) return Frame{};
    f.kind = FrameKind::Request;
    f.length = total;
    return f;
}

}  // namespace lvbridge
