#pragma once

#include <string>

namespace lvsim {

// The symbolic names the device accepts in monitor requests. Each lookup answers -1 for a name
// it does not know; each name lookup answers "" for a value it does not know.
int MonitorActionValue(const std::string& name);  // Start 0, Stop 1, Claim 2
int StreamTypeValue(const std::string& name);     // Main 0, Extra1 1
int TransModeValue(const std::string& name);      // TCP 0, UDP 1, MCAST 2, RTP 3
int CombinModeValue(const std::string& name);     // COMBIN_1 .. COMBIN_1_16 = 1..25, NONE 0
const char* DeviceTypeName(int value);            // DVR 0, NVS 1, IPC 2

}  // namespace lvsim
