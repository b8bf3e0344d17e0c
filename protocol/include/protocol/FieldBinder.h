#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "protocol/NameTable.h"

namespace protocol {

// Which way a binding routine moves data: record -> JSON object, or JSON object -> record.
enum class BindDirection { Write, Read };

// The binders never fail and never throw. On Read a missing or mistyped member gives the default
// (0, "", the table's last row, or the unchanged hexadecimal field) after the member-text log
// lines; a holder that is not an object reads as if every member were missing.

// Integer member. Read: integer as is, real truncated toward zero, true as 1; anything else, and
// a number outside the signed 32-bit range, as 0.
void bind_int(BindDirection dir, Json::Value& holder, const char* key, std::int32_t& field);

// Enumerated member: the JSON string is the name of a row of `table`. Write of a value no row
// holds logs and writes the last row's name; Read of an unknown name logs and gives the last
// row's value.
void bind_enum(BindDirection dir, Json::Value& holder, const char* key, std::int32_t& field,
               const NameTable& table);

// Hexadecimal member "0x" + 8 upper-case digits. Read accepts "0x" and up to 8 digits of either
// case; a text not starting with "0x" leaves `field` unchanged.
void bind_hex(BindDirection dir, Json::Value& holder, const char* key, std::uint32_t& field);

// String member (8-bit text; Read stops at an embedded NUL, as the text is a C string).
void bind_string(BindDirection dir, Json::Value& holder, const char* key, std::string& field);

// The same four binders addressing element `index` of an array holder (a null holder becomes an
// array when written; a holder that is not an array reads as defaults). No message uses them.
void bind_int(BindDirection dir, Json::Value& holder, Json::ArrayIndex index, std::int32_t& field);
void bind_enum(BindDirection dir, Json::Value& holder, Json::ArrayIndex index, std::int32_t& field,
               const NameTable& table);
void bind_hex(BindDirection dir, Json::Value& holder, Json::ArrayIndex index, std::uint32_t& field);
void bind_string(BindDirection dir, Json::Value& holder, Json::ArrayIndex index,
                 std::string& field);

// The holder of a nested field: member `key` of `message`, created (as null, becoming an object
// when written) if missing. When `message` is neither object nor null the result is a null
// scratch value owned by the calling thread, so reads give defaults and nothing throws.
Json::Value& nested_holder(Json::Value& message, const char* key);

}  // namespace protocol
