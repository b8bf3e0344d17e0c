#pragma once

#include <cstdint>
#include <string>

#include "devclient/DevClient.h"

namespace lvctl {

// The options every command that logs in shares: HOST [--port N] [--user U] [--password-file F].
struct LoginOptions {
    std::string host;
    int32_t port = 34567;
    bool portGiven = false;  // --port was on the command line
    std::string user = "admin";
    std::string passwordFile;
};

// Takes argv[i] (and its value) when it is one of the login options. Answers 1 when taken
// (i advanced past the value), 0 when it is not a login option, -1 after a usage message.
int TakeLoginOption(const char* command, int argc, char** argv, int& i, LoginOptions& options);

// Parses a whole decimal number within [low, high].
bool ParseNumber(const char* text, long low, long high, long& value);

// The password: --password-file, else LIVEVIEW_PASSWORD, else a prompt when stdin is a
// terminal, else the DefaultPassword setting (LIVEVIEW_DEFAULT_PASSWORD, default "kelpo").
// Never from an argument. False after a message on stderr.
bool ObtainPassword(const LoginOptions& options, std::string& password);

// HOST:PORT in the host takes the port from there (1..65535; not with a different --port).
// False after a usage message on stderr.
bool SplitHostPort(LoginOptions& options);

// Resolves the host to dotted IPv4 text. False after a message on stderr.
bool ResolveHost(const std::string& host, std::string& address);

// Logs in within the command's context; on failure prints "login failed (reason R, error 0xE):
// <the library's sentence>" and answers the exit status through exitStatus.
DevClientHandle LoginOrReport(DevClientContext* context, const LoginOptions& options,
                              DevClientDeviceInfo& info, int& exitStatus);

// Overwrites a secret in memory before it is dropped.
void WipeSecret(std::string& secret);

}  // namespace lvctl
