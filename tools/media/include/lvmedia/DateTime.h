#pragma once

#include <cstdint>

namespace lvmedia {

// A wall-clock time as the device's frame headers carry it (whole seconds, no time zone).
struct DateTime {
    int year = 2000;  // 2000..2063 fit the packed word
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;

    // The local time now.
    static DateTime Now();
};

// The 32-bit date-time word of the frame headers: bits 0-5 second, 6-11 minute, 12-16 hour,
// 17-21 day, 22-25 month, 26-31 year - 2000. Fields out of range are clamped into their bits.
uint32_t PackDateTime(const DateTime& t);

// t moved by `seconds` (may be negative), carrying into minutes, days, months and years.
DateTime AddSeconds(const DateTime& t, long seconds);

}  // namespace lvmedia
