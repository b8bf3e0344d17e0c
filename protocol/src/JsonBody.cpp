/*
 * Converts between body bytes and JSON values. On the way in, body_text cuts the received bytes at
 * the first NUL and parse_body turns that text into a value, without letting the reader's
 * exceptions out. On the way out, write_body and write_body_masked share the recursive
 * append_value, which builds the text in one string and differs only in whether secret members are
 * replaced.
 */
#include "JsonBody.h"

#include <json/reader.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace protocol {

namespace {

void append_quoted(std::string& out, const char* begin, const char* end) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char* p = begin; p != end; ++p) {
        // The unsigned copy matters: where char is signed, a byte of 0x80 or more would be
        // negative and fall below 0x20. As it is, such bytes pass through unchanged.
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void append_value(std::string& out, const Json::Value& value, bool mask) {
    switch (value.type()) {
        case Json::nullValue:
            out += "null";
            break;
        case Json::intValue:
            out += std::to_string(value.asLargestInt());
            break;
        case Json::uintValue:
            out += std::to_string(value.asLargestUInt());
            break;
        case Json::realValue: {
            const double d = value.asDouble();
            if (!std::isfinite(d)) {
                out += "null";  // JSON has no spelling for these
                break;
            }
            char text[32];
            // Sixteen significant digits need at most 23 characters, as in a negative number with
            // a three-digit exponent, so 32 bytes hold them. A whole real such as 2.0 is written
            // as 2 and reads back as an integer.
            const int n = std::snprintf(text, sizeof text, "%.16g", d);
            if (n > 0)
                out.append(text, static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1);
            break;
        }
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            // The begin and end pointers keep embedded NULs, which a C string would cut off.
            // getString returns false for a string value without a buffer, which is still written
            // as an empty string.
            if (value.getString(&begin, &end)) {
                append_quoted(out, begin, end);
            } else {
                out += "\"\"";
            }
            break;
        }
        case Json::booleanValue:
            out += value.asBool() ? "true" : "false";
            break;
        case Json::arrayValue: {
            out += "[ ";
            const Json::ArrayIndex n = value.size();
            for (Json::ArrayIndex i = 0; i < n; ++i) {
                if (i > 0) out += ", ";
                append_value(out, value[i], mask);
            }
            out += " ]";
            break;
        }
        case Json::objectValue: {
            out += "{ ";
            bool first = true;
            // jsoncpp keeps members in a map ordered by memcmp of the names: byte order.
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                const char* name_end = nullptr;
                const char* name = it.memberName(&name_end);
                append_quoted(out, name, name_end);
                out += " : ";
                // The whole value is replaced whatever its type, and the flag travels down the
                // recursion, so nested secrets are covered too. The bare *** is not valid JSON, so
                // masked text suits logs and cannot be parsed back.
                if (mask && is_secret_key(std::string_view(name, name_end - name))) {
                    out += "***";
                } else {
                    append_value(out, *it, mask);
                }
            }
            out += " }";
            break;
        }
    }
}

}  // namespace

// The match is exact and case-sensitive. The keyed binders use it as well, so a name added here is
// also hidden when a mistyped member is logged.
bool is_secret_key(std::string_view key) { return key == "PassWord" || key == "SessionID"; }

std::string write_body(const Json::Value& value) {
    std::string out;
    out.reserve(256);
    append_value(out, value, false);
    out += '\n';
    return out;
}

std::string write_body_masked(const Json::Value& value) {
    std::string out;
    append_value(out, value, true);
    out += '\n';
    return out;
}

Json::Value parse_body(std::string_view text) {
    Json::Value root;
    try {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        builder["collectComments"] = false;
        builder["stackLimit"] = kMaxJsonDepth;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        // The result and the error text are not examined: after a syntax error the caller gets
        // whatever the reader left in root.
        reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (...) {
        // The reader throws when the nesting is too deep; such a body reads as defaults.
        root = Json::Value();
    }
    return root;
}

std::string_view body_text(const std::uint8_t* body, std::size_t length) {
    // The early return keeps a null pointer away from memchr. The view returned below points into
    // `body` without copying, so it is valid only as long as those bytes are.
    if (body == nullptr || length == 0) return {};
    const void* nul = std::memchr(body, 0, length);
    const std::size_t n =
        nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - body) : length;
    return std::string_view(reinterpret_cast<const char*>(body), n);
}

}  // namespace protocol
