#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lvsim {

constexpr int kRetOk = 100;
constexpr int kRetNoSession = 101;   // no logged-in session with that identifier
constexpr int kRetBadRequest = 102;  // a request the device cannot carry out

struct LoginAnswer {
    int ret = kRetOk;
    uint32_t sessionId = 0;
    int deviceType = 0;  // 0 DVR, 1 NVS, 2 IPC
    std::string deviceTypeText;  // sent instead of deviceType's name when not empty
    int channels = 0;
    int aliveInterval = 0;
    int extraChannel = 0;
};

// Appends a LOGIN_RSP packet (header session id = the answer's).
void AppendLoginAnswer(std::vector<uint8_t>& out, const LoginAnswer& answer);

// Appends a MONITOR_RSP or MONITOR_CLAIM_RSP packet: { "Name", "Ret", "SessionID" }.
void AppendOperationAnswer(std::vector<uint8_t>& out, uint16_t messageId, uint32_t sessionId,
                           int ret);

}  // namespace lvsim
