/*
 * Turns a Json::Value into one line of text by walking it recursively into a single string, and
 * parses a request body into a Json::Value with jsoncpp. Spacing, member order and number format
 * are spelled out here instead of being left to a library writer. That lets a caller parse a body,
 * write it again and compare the two texts byte for byte.
 */
#include "tools/lvsim/JsonText.h"

#include <json/reader.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace lvsim {
namespace {

// Bytes of 0x80 and above pass unchanged, so UTF-8 text stays as it is. The switch works on an
// unsigned value because a negative char would pass the test for control characters below 0x20.
void AppendString(std::string& out, const std::string& s) {
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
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
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void Append(std::string& out, const Json::Value& v) {
    switch (v.type()) {
        case Json::nullValue:
            out += "null";
            break;
        case Json::intValue:
            out += std::to_string(v.asLargestInt());
            break;
        case Json::uintValue:
            out += std::to_string(v.asLargestUInt());
            break;
        case Json::realValue: {
            char text[40];
            // Trailing zeros are dropped, so 2.0 is written as 2, and 16 digits keep 0.1 from
            // showing as 0.10000000000000001.
            std::snprintf(text, sizeof text, "%.16g", v.asDouble());
            out += text;
            break;
        }
        case Json::stringValue:
            AppendString(out, v.asString());
            break;
        case Json::booleanValue:
            out += v.asBool() ? "true" : "false";
            break;
        case Json::arrayValue: {
            // An empty array comes out as both brackets with two spaces between them; empty
            // objects follow the same pattern.
            out += "[ ";
            for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
                if (i > 0) out += ", ";
                Append(out, v[i]);
            }
            out += " ]";
            break;
        }
        case Json::objectValue: {
            std::vector<std::string> names = v.getMemberNames();
            std::sort(names.begin(), names.end());  // byte order, whatever the map keeps
            out += "{ ";
            for (size_t i = 0; i < names.size(); ++i) {
                if (i > 0) out += ", ";
                AppendString(out, names[i]);
                out += " : ";
                Append(out, v[names[i]]);
            }
            out += " }";
            break;
        }
    }
}

}  // namespace

std::string WriteJsonText(const Json::Value& value) {
    std::string out;
    Append(out, value);
    out += '\n';
    return out;
}

bool ParseJsonBody(const uint8_t* body, size_t size, Json::Value& root, std::string& error) {
    const char* text = reinterpret_cast<const char*>(body);
    const void* nul = std::memchr(text, '\0', size);
    // A 4-byte body of "{}", a line feed and a NUL is parsed as its first 3 bytes.
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : size;
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string message;
    root = Json::Value();
    if (!reader->parse(text, text + length, &root, &message)) {
        error = "body is not JSON";
        return false;
    }
    // A bare number, null or array is valid JSON but is refused, so after true the caller can look
    // up members of root without testing its type.
    if (!root.isObject()) {
        error = "body is not a JSON object";
        return false;
    }
    return true;
}

}  // namespace lvsim
