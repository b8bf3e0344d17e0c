#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace protocol {

// The wire text of `value`: "{ " / " }" around objects, "[ " / " ]" around arrays, ", " between
// items, " : " after a member name, members in ascending byte order of their names, reals as
// "%.16g", strings escaped as JSON requires; then one line feed. Nothing else is white space.
std::string write_body(const Json::Value& value);

// Same text, but every member whose name is a secret (see is_secret_key) shows *** in place of
// its value; used only for log lines.
std::string write_body_masked(const Json::Value& value);

// True for the member names whose values must never reach a log: "PassWord", "SessionID".
bool is_secret_key(std::string_view key);

// Parses a body text with jsoncpp's reader, comments allowed. Never throws: a text that does not
// parse gives whatever the reader built before it stopped, or null if the reader gave up
// (nesting deeper than kMaxJsonDepth, or any reader exception).
Json::Value parse_body(std::string_view text);

constexpr unsigned kMaxJsonDepth = 64;  // deepest nesting parse_body accepts

// The JSON text of a received body of `length` bytes: up to its first NUL byte or its end.
std::string_view body_text(const std::uint8_t* body, std::size_t length);

}  // namespace protocol
