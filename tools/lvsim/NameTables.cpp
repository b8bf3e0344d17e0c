/*
 * Translates protocol names to numbers by searching small constant tables, and device type numbers
 * to names by array index.
 */
#include "tools/lvsim/NameTables.h"

#include <iterator>

namespace lvsim {
namespace {

struct Row {
    const char* name;
    int value;
};

// N is taken from the array, so a row can be added without updating a count. The comparison is
// exact, so "tcp" gives -1. That answer is unambiguous as long as no row holds a negative value.
template <size_t N>
int Lookup(const Row (&rows)[N], const std::string& name) {
    for (const Row& r : rows) {
        if (name == r.name) return r.value;
    }
    return -1;
}

constexpr Row kActions[] = {{"Start", 0}, {"Stop", 1}, {"Claim", 2}};
constexpr Row kStreamTypes[] = {{"Main", 0}, {"Extra1", 1}};
constexpr Row kTransModes[] = {{"TCP", 0}, {"UDP", 1}, {"MCAST", 2}, {"RTP", 3}};
// NONE is 0, a valid answer, so callers must test for an unknown name with < 0.
constexpr Row kCombinModes[] = {
    {"COMBIN_1", 1},     {"COMBIN_2", 2},     {"COMBIN_3", 3},     {"COMBIN_4", 4},
    {"COMBIN_5", 5},     {"COMBIN_6", 6},     {"COMBIN_7", 7},     {"COMBIN_8", 8},
    {"COMBIN_9", 9},     {"COMBIN_10", 10},   {"COMBIN_11", 11},   {"COMBIN_12", 12},
    {"COMBIN_13", 13},   {"COMBIN_14", 14},   {"COMBIN_15", 15},   {"COMBIN_16", 16},
    {"COMBIN_1_4", 17},  {"COMBIN_5_8", 18},  {"COMBIN_9_12", 19}, {"COMBIN_13_16", 20},
    {"COMBIN_1_8", 21},  {"COMBIN_9_16", 22}, {"COMBIN_1_9", 23},  {"COMBIN_8_16", 24},
    {"COMBIN_1_16", 25}, {"NONE", 0}};
// The position is the value, so reordering the entries changes what DeviceTypeName answers: 0 is
// "DVR", 3 is out of range.
constexpr const char* kDeviceTypes[] = {"DVR", "NVS", "IPC"};

}  // namespace

int MonitorActionValue(const std::string& name) { return Lookup(kActions, name); }
int StreamTypeValue(const std::string& name) { return Lookup(kStreamTypes, name); }
int TransModeValue(const std::string& name) { return Lookup(kTransModes, name); }
int CombinModeValue(const std::string& name) { return Lookup(kCombinModes, name); }

const char* DeviceTypeName(int value) {
    return value >= 0 && value < static_cast<int>(std::size(kDeviceTypes)) ? kDeviceTypes[value]
                                                                           : "";
}

}  // namespace lvsim
