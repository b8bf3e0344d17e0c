/*
 * Reads the local clock, packs a time into the header word and shifts a time by seconds, using the
 * C library for the calendar work.
 */
#include "lvmedia/DateTime.h"

#include <algorithm>
#include <ctime>

namespace lvmedia {

DateTime DateTime::Now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    DateTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = std::min(local.tm_sec, 59);  // a leap second does not fit the 0..59 reader
    return t;
}

uint32_t PackDateTime(const DateTime& t) {
    // Clamping keeps a bad field from spilling into its neighbour's bits; a year before 2000 is
    // stored as 0. The time part of 12:34:56 packs to 0xC8B8.
    auto field = [](int v, int lo, int hi) { return static_cast<uint32_t>(std::clamp(v, lo, hi)); };
    return field(t.second, 0, 63) | field(t.minute, 0, 63) << 6 | field(t.hour, 0, 31) << 12 |
           field(t.day, 0, 31) << 17 | field(t.month, 0, 15) << 22 |
           field(t.year - 2000, 0, 63) << 26;
}

DateTime AddSeconds(const DateTime& t, long seconds) {
    // Calendar arithmetic only: the fields are read and written as UTC, so no zone shifts them.
    std::tm fields{};
    fields.tm_year = t.year - 1900;
    fields.tm_mon = t.month - 1;
    fields.tm_mday = t.day;
    fields.tm_hour = t.hour;
    fields.tm_min = t.minute;
    fields.tm_sec = t.second;
    // Going through a seconds count does every carry, leap days included: 2024-12-31 23:59:59 plus
    // 1 gives 2025-01-01 00:00:00.
    const std::time_t moved = timegm(&fields) + seconds;
    std::tm out{};
    gmtime_r(&moved, &out);
    DateTime r;
    r.year = out.tm_year + 1900;
    r.month = out.tm_mon + 1;
    r.day = out.tm_mday;
    r.hour = out.tm_hour;
    r.minute = out.tm_min;
    r.second = out.tm_sec;
    return r;
}

}  // namespace lvmedia
