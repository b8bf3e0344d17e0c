/*
 * Maps protocol names to numbers and back by scanning a table's rows in order, so the first match
 * wins.
 */
#include "protocol/NameTable.h"

namespace protocol {

// An unlisted value gives an empty string, not null.
const char* name_of(const NameTable& table, std::int32_t value) {
    for (const NameRow& row : table) {
        if (row.value == value) return row.name;
    }
    return "";
}

// The match is exact, including case and blanks.
std::optional<std::int32_t> value_of(const NameTable& table, std::string_view name) {
    for (const NameRow& row : table) {
        if (name == row.name) return row.value;
    }
    return std::nullopt;
}

}  // namespace protocol
