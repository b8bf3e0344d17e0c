/*
 * Rewrites bytes for printing on a terminal: printable ASCII, tabs and well-formed UTF-8 text pass
 * through, while control characters and malformed bytes become visible \xNN text. TerminalSafe
 * walks the input once, handling ASCII itself and asking Utf8Length about anything from 0x80 up.
 */
#include "platform/TerminalText.h"

#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

void AppendEscaped(std::string& out, uint8_t c) {
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\x%02X", c);
    out += esc;
}

// Length of the well-formed UTF-8 sequence at p (at most n bytes), 0 when there is none.
size_t Utf8Length(const uint8_t* p, size_t n, uint32_t& code) {
    const uint8_t c = p[0];
    size_t len;
    uint32_t min;
    // C0 and C1 could only start overlong two-byte forms, so the lead bytes begin at C2.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        code = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        code = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        code = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF: E0 80 80 decodes to 0, below
    // the three-byte minimum of 0x800.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string TerminalSafe(const char* text, size_t n, LineFeeds lineFeeds) {
    std::string out;
    out.reserve(n);
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    for (size_t i = 0; i < n;) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            // A newline at the very end is kept whatever lineFeeds says; an earlier one needs
            // kKeep or turns into \x0A.
            const bool keptNewline = c == '\n' && (i + 1 == n || lineFeeds == LineFeeds::kKeep);
            if ((c < 0x20 && c != '\t' && !keptNewline) || c == 0x7F) {
                AppendEscaped(out, c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        uint32_t code = 0;
        const size_t len = Utf8Length(p + i, n - i, code);
        if (len == 0 || (code >= 0x80 && code <= 0x9F)) {
            // Not UTF-8, or a C1 control written in UTF-8: every byte escaped.
            const size_t k = len == 0 ? 1 : len;
            // C2 9B decodes to 0x9B and comes out as \xC2\x9B; a malformed byte advances by one,
            // so the next may still start a sequence.
            for (size_t j = 0; j < k; ++j) AppendEscaped(out, p[i + j]);
            i += k;
            continue;
        }
        out.append(text + i, len);
        i += len;
    }
    return out;
}

}  // namespace platform
