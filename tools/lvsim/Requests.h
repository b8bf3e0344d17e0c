#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lvsim {

// What the device reads from the client's requests. Each reader collects what it finds wrong
// in `warnings` (missing or extra members, wrong kinds, a layout other than the protocol's
// one-line form) and still fills what it can; false only when the body is no JSON object.
// Warnings never quote a password digest or a session identifier.

struct LoginRequest {
    std::string user;
    std::string digest;
    std::string encryptType;
    std::string loginType;
};

struct MonitorRequest {
    std::string name;
    std::string action;      // Start, Stop or Claim
    long long channel = -1;  // -1 when missing or not an integer
    std::string streamType;
    std::string transMode;
    std::string combinMode;
    bool sessionValid = false;
    uint32_t sessionId = 0;
};

struct KeepAliveRequest {
    std::string name;
    bool sessionValid = false;
    uint32_t sessionId = 0;
};

using Warnings = std::vector<std::string>;

bool ReadLoginRequest(const uint8_t* body, size_t size, LoginRequest& out, Warnings& warnings);
// `expectedAction` is "Claim" for the claim and "" for MONITOR_REQ (Start or Stop).
bool ReadMonitorRequest(const uint8_t* body, size_t size, MonitorRequest& out, Warnings& warnings);
bool ReadKeepAliveRequest(const uint8_t* body, size_t size, KeepAliveRequest& out,
                          Warnings& warnings);

// "0x" and 1 to 8 hexadecimal digits of either case, nothing else.
bool ParseSessionText(const std::string& text, uint32_t& value);

}  // namespace lvsim
