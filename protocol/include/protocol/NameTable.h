#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace protocol {

// One row of a name table: a symbolic name and its value.
struct NameRow {
    const char* name;
    std::int32_t value;
};

// An ordered, constant list of rows. Names and values need not be unique: every lookup takes the
// first matching row in stored order. The table never owns its rows (they are static data).
class NameTable {
public:
    // Views a static array of rows; the array must outlive the table.
    template <std::size_t N>
    constexpr NameTable(const NameRow (&rows)[N]) : m_rows(rows), m_count(N) {}

    // Rows in stored order (static data, never null), for range-for.
    constexpr const NameRow* begin() const { return m_rows; }
    constexpr const NameRow* end() const { return m_rows + m_count; }
    // Number of rows (at least 1).
    constexpr std::size_t size() const { return m_count; }
    // The last row: the default of an enumerated field that matches nothing.
    constexpr const NameRow& last() const { return m_rows[m_count - 1]; }

private:
    const NameRow* m_rows;
    std::size_t m_count;
};

// Name of the first row holding `value`; "" when no row holds it. The pointer is static data.
const char* name_of(const NameTable& table, std::int32_t value);

// Value of the first row whose name equals `name` byte for byte; nullopt when none does.
std::optional<std::int32_t> value_of(const NameTable& table, std::string_view name);

}  // namespace protocol
