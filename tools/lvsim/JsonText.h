#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace lvsim {

// JSON text in the one-line layout both sides of the protocol write: members in ascending byte
// order of their names, "{ " and " }" around objects, ", " between members, " : " after a
// name, "[ " and " ]" around arrays, then one line feed at the end of the document.
std::string WriteJsonText(const Json::Value& value);

// Parses a request body: the text ends at its first NUL byte or at the end of the body;
// comments are allowed. False with `error` set when it does not parse or is not an object.
bool ParseJsonBody(const uint8_t* body, size_t size, Json::Value& root, std::string& error);

}  // namespace lvsim
