/*
 * Moves single fields between C++ variables and the members or elements of a JSON value, in the
 * direction the caller passes, so one call serves both reading and writing. The public binders
 * resolve a key or index to a reference through member_of or element_of, then hand it to the field
 * routine for the type. Where the holder cannot contain the slot, the reference is to a per-thread
 * scratch value, so the field routines need no null checks. Text-based reads go through
 * member_text, which logs a mistyped member.
 */
#include "protocol/FieldBinder.h"

#include <cmath>
#include <cstdio>

#include "platform/DebugConsole.h"
#include "JsonBody.h"

namespace protocol {

namespace {

// The next call on the same thread resets the value, so a caller must finish with one result
// before asking for another. Anything written here never reaches the message.
Json::Value& scratch() {
    thread_local Json::Value value;
    value = Json::Value();
    return value;
}

// Looking a member up creates it as null, the way the value model's member access does; a holder
// that cannot have members yields a fresh null instead of the model's assertion.
Json::Value& member_of(Json::Value& holder, const char* key) {
    // Even a Read leaves a null member behind for a missing key and turns a null holder into an
    // object, so the holder must be modifiable in both directions.
    if (holder.isObject() || holder.isNull()) return holder[key];
    return scratch();
}

// Same for an array element; a null holder becomes an array. A read past the end does not grow
// the array.
Json::Value& element_of(BindDirection dir, Json::Value& holder, Json::ArrayIndex index) {
    if (dir == BindDirection::Read) {
        // With 3 elements, a Read at index 3 uses the scratch value, while a Write at index 3
        // grows the array to 4.
        if (holder.isArray() && index < holder.size()) return holder[index];
        return scratch();
    }
    if (holder.isArray() || holder.isNull()) return holder[index];
    return scratch();
}

// The member's characters when it is a string; otherwise the two diagnostic lines and "".
std::string member_text(const Json::Value& holder, bool secret, const Json::Value& member) {
    if (member.isString()) return member.asCString();
    // Secrets never reach the log: the session identifier or a password is shown as ***.
    const std::string holder_text = write_body_masked(holder);
    platform::DebugTrace("1111111111 stream:%s\n", holder_text.c_str());
    const std::string member_text = secret ? "***\n" : member.toStyledString();
    platform::DebugTrace("Value::asCString:%s failed!\n", member_text.c_str());
    return {};
}

std::int32_t read_int(const Json::Value& member) {
    switch (member.type()) {
        case Json::intValue:
        case Json::uintValue:
            // asInt throws outside the signed 32-bit range, so isInt is asked first: an unsigned
            // 3000000000 gives 0.
            return member.isInt() ? member.asInt() : 0;
        case Json::realValue: {
            // Truncating before the range test lets 2147483647.9 pass as 2147483647, and -3.7
            // becomes -3. The test must precede the cast, which is undefined for a value that does
            // not fit; NaN fails the comparison and gives 0.
            const double d = std::trunc(member.asDouble());
            return (d >= -2147483648.0 && d <= 2147483647.0) ? static_cast<std::int32_t>(d) : 0;
        }
        case Json::booleanValue:
            return member.asBool() ? 1 : 0;
        default:
            return 0;
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void int_field(BindDirection dir, Json::Value& member, std::int32_t& field) {
    if (dir == BindDirection::Write) {
        member = Json::Value(field);
    } else {
        field = read_int(member);
    }
}

void enum_field(BindDirection dir, const Json::Value& holder, Json::Value& member, bool secret,
                std::int32_t& field, const NameTable& table) {
    if (dir == BindDirection::Write) {
        const char* name = name_of(table, field);
        if (*name == '\0') {
            platform::DebugTrace("!!!!!!!@1 find value:%d failed!\n", field);
            name = table.last().name;
        }
        member = Json::Value(name);
        return;
    }
    const std::string text = member_text(holder, secret, member);
    // A mistyped member arrives here as empty text and is looked up like any other name.
    if (const auto value = value_of(table, text)) {
        field = *value;
    } else {
        platform::DebugTrace("!!!!!!!@2 find str:%s failed!\n", text.c_str());
        field = table.last().value;
    }
}

void hex_field(BindDirection dir, const Json::Value& holder, Json::Value& member, bool secret,
               std::uint32_t& field) {
    if (dir == BindDirection::Write) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", field);
        member = Json::Value(text);
        return;
    }
    const std::string text = member_text(holder, secret, member);
    if (text.size() < 2 || text[0] != '0' || text[1] != 'x') return;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    // Stops after eight digits or at the first other character: "0x1Fz" gives 31 and "0x123456789"
    // gives 0x12345678. A ninth digit would shift the first one out.
    for (std::size_t i = 2; i < text.size() && digits < 8; ++i, ++digits) {
        const int d = hex_digit(text[i]);
        if (d < 0) break;
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    // A bare "0x" keeps the old value, whereas "0x0" sets it to 0.
    if (digits > 0) field = value;
}

void string_field(BindDirection dir, const Json::Value& holder, Json::Value& member, bool secret,
                  std::string& field) {
    if (dir == BindDirection::Write) {
        member = Json::Value(field);
    } else {
        field = member_text(holder, secret, member);
    }
}

}  // namespace

void bind_int(BindDirection dir, Json::Value& holder, const char* key, std::int32_t& field) {
    int_field(dir, member_of(holder, key), field);
}

void bind_enum(BindDirection dir, Json::Value& holder, const char* key, std::int32_t& field,
               const NameTable& table) {
    enum_field(dir, holder, member_of(holder, key), is_secret_key(key), field, table);
}

void bind_hex(BindDirection dir, Json::Value& holder, const char* key, std::uint32_t& field) {
    hex_field(dir, holder, member_of(holder, key), is_secret_key(key), field);
}

void bind_string(BindDirection dir, Json::Value& holder, const char* key, std::string& field) {
    string_field(dir, holder, member_of(holder, key), is_secret_key(key), field);
}

void bind_int(BindDirection dir, Json::Value& holder, Json::ArrayIndex index, std::int32_t& field) {
    int_field(dir, element_of(dir, holder, index), field);
}

void bind_enum(BindDirection dir, Json::Value& holder, Json::ArrayIndex index, std::int32_t& field,
               const NameTable& table) {
    // An element has no key of its own, so `secret` is false; masking inside the logged holder
    // still goes by member name.
    enum_field(dir, holder, element_of(dir, holder, index), false, field, table);
}

void bind_hex(BindDirection dir, Json::Value& holder, Json::ArrayIndex index,
              std::uint32_t& field) {
    hex_field(dir, holder, element_of(dir, holder, index), false, field);
}

void bind_string(BindDirection dir, Json::Value& holder, Json::ArrayIndex index,
                 std::string& field) {
    string_field(dir, holder, element_of(dir, holder, index), false, field);
}

Json::Value& nested_holder(Json::Value& message, const char* key) {
    return member_of(message, key);
}

}  // namespace protocol
