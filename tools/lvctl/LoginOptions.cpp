/*
 * Turns a command's login arguments into a logged-in handle or a message and an exit status. A
 * command passes each argument to TakeLoginOption and later calls LoginOrReport, which splits off
 * the port, resolves the host, obtains the password and logs in, in that order. The options are
 * only collected while parsing; a password file is not opened until the login needs it. Messages
 * and the password prompt go to stderr, which leaves stdout to the command's own output.
 */
#include "LoginOptions.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LvctlCommands.h"
#include "platform/HostResolver.h"
#include "platform/SafeFile.h"

namespace lvctl {

namespace {

constexpr const char* kDefaultPassword = "kelpo";

// Cuts at the first CR or LF, so "abc\r\nxyz" becomes "abc"; spaces are part of the password and
// stay.
void StripLineEnd(std::string& s) {
    const size_t end = s.find_first_of("\r\n");
    if (end != std::string::npos) s.erase(end);
}

// The first line of a secret file (the user's or root's, mode 0600 or stricter), or of a pipe
// (a shell's process substitution). A directory, a read error, a NUL byte, a pipe with nothing
// in it or more than the longest password taken is an error, never an empty or a cut password.
bool ReadPasswordFile(const std::string& path, std::string& password) {
    platform::SafeFileRules rules;
    rules.maxBytes = 512;
    rules.secret = true;
    rules.streamAllowed = true;
    std::string error;
    platform::SafeFile file = platform::SafeFile::Open(path, rules, error);
    std::string content;
    const bool read = file.IsOpen() && file.ReadAll(content, error);
    std::string problem = read ? std::string() : error;
    if (read && file.IsStream() && content.empty()) problem = "nothing came through it";
    password = content;
    // The password now has its own copy, so the file's text is wiped at once, whether or not the
    // checks below succeed.
    WipeSecret(content);
    StripLineEnd(password);
    // Looks at the first line only, as the rest is already cut off. The login receives the
    // password as a C string, which would end at a NUL.
    if (problem.empty() && password.find('\0') != std::string::npos)
        problem = "it holds a NUL byte";
    if (!problem.empty()) {
        WipeSecret(password);
        std::fprintf(stderr, "lvctl: cannot read the password file %s: %s\n", path.c_str(),
                     problem.c_str());
        return false;
    }
    return true;
}

bool PromptPassword(std::string& password) {
    std::fprintf(stderr, "Password: ");
    std::fflush(stderr);
    termios saved{};
    // When stdin has no terminal settings to read, the line is still taken, just without switching
    // the echo off.
    const bool haveTerm = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerm) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    char buffer[512];
    const bool ok = std::fgets(buffer, sizeof buffer, stdin) != nullptr;
    // Restored before the result is looked at, so end of input does not leave the user's terminal
    // without echo.
    if (haveTerm) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
    if (!ok) {
        std::fprintf(stderr, "lvctl: no password given\n");
        return false;
    }
    password = buffer;
    std::memset(buffer, 0, sizeof buffer);
    StripLineEnd(password);
    return true;
}

// The exit status a failed login's reason leads to: no answer or no connection is a device
// that is not there; anything else the device refused.
int ReasonExitStatus(int32_t reason) {
    return reason == DEVCLIENT_REASON_NONE || reason == DEVCLIENT_REASON_NO_CONNECTION
               ? kExitUnavailable
               : kExitLoginRefused;
}

}  // namespace

// Changes value only on success. errno is cleared first because strtol sets it on overflow but
// never resets it; "80x" fails because the parse stops at the x, and an empty text is refused up
// front.
bool ParseNumber(const char* text, long low, long high, long& value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    value = v;
    return true;
}

int TakeLoginOption(const char* command, int argc, char** argv, int& i, LoginOptions& options) {
    const char* arg = argv[i];
    // Moves i onto the value, so with "--port" at 2 and "8000" at 3 the caller continues from 3
    // and its own ++i reaches the next argument.
    auto value = [&]() -> const char* {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "lvctl %s: %s needs a value\n", command, arg);
            return nullptr;
        }
        return argv[++i];
    };
    if (std::strcmp(arg, "--port") == 0) {
        const char* v = value();
        long port = 0;
        if (v == nullptr) return -1;
        if (!ParseNumber(v, 1, 65535, port)) {
            std::fprintf(stderr, "lvctl %s: --port must be a number from 1 to 65535\n", command);
            return -1;
        }
        options.port = static_cast<int32_t>(port);
        options.portGiven = true;
        return 1;
    }
    if (std::strcmp(arg, "--user") == 0) {
        const char* v = value();
        if (v == nullptr) return -1;
        options.user = v;
        return 1;
    }
    if (std::strcmp(arg, "--password-file") == 0) {
        const char* v = value();
        if (v == nullptr) return -1;
        options.passwordFile = v;
        return 1;
    }
    // The first 11 characters cover "--password=x"; "--password-file" differs in the eleventh, and
    // was handled above.
    if (std::strcmp(arg, "--password") == 0 || std::strncmp(arg, "--password=", 11) == 0) {
        std::fprintf(
            stderr,
            "lvctl %s: a password is never taken from the command line (it would show in the "
            "process list); use --password-file or LIVEVIEW_PASSWORD\n",
            command);
        return -1;
    }
    return 0;
}

// The first source that is present decides. A password file that cannot be read is a failure and
// does not fall through to the next source, and a LIVEVIEW_PASSWORD that is set but empty gives an
// empty password.
bool ObtainPassword(const LoginOptions& options, std::string& password) {
    if (!options.passwordFile.empty()) return ReadPasswordFile(options.passwordFile, password);
    if (const char* env = std::getenv("LIVEVIEW_PASSWORD"); env != nullptr) {
        password = env;
        return true;
    }
    if (isatty(STDIN_FILENO)) return PromptPassword(password);
    const char* fallback = std::getenv("LIVEVIEW_DEFAULT_PASSWORD");
    password = fallback != nullptr ? fallback : kDefaultPassword;
    return true;
}

bool ResolveHost(const std::string& host, std::string& address) {
    std::string error;
    if (platform::HostResolver::ResolveIpv4(host, address, error)) return true;
    std::fprintf(stderr, "lvctl: cannot resolve %s: %s\n", host.c_str(), error.c_str());
    return false;
}

bool SplitHostPort(LoginOptions& options) {
    // Addresses are IPv4 or host names, so one colon can only be HOST:PORT.
    const size_t colon = options.host.find(':');
    if (colon == std::string::npos) return true;
    long port = 0;
    const std::string host = options.host.substr(0, colon);
    // "cam1:8000" gives cam1 and 8000. A second colon fails here too: in "a:1:2" the text after
    // the first colon is "1:2", which is no number.
    if (host.empty() || !ParseNumber(options.host.c_str() + colon + 1, 1, 65535, port)) {
        std::fprintf(stderr, "lvctl: '%s' is not HOST or HOST:PORT (port 1 to 65535)\n",
                     options.host.c_str());
        return false;
    }
    // Naming the same port both ways is accepted. portGiven is needed because the default in
    // options.port looks just like a typed one.
    if (options.portGiven && options.port != port) {
        std::fprintf(stderr, "lvctl: the port is given twice, as %s and as --port %d\n",
                     options.host.c_str(), options.port);
        return false;
    }
    options.host = host;
    options.port = static_cast<int32_t>(port);
    return true;
}

// Answers 0 on failure, with exitStatus set on each such path; on success exitStatus is left
// alone. The host is resolved before the password is obtained, so nobody is prompted for a host
// that has no address.
DevClientHandle LoginOrReport(DevClientContext* context, const LoginOptions& given,
                              DevClientDeviceInfo& info, int& exitStatus) {
    LoginOptions options = given;
    if (!SplitHostPort(options)) {
        exitStatus = kExitUsage;
        return 0;
    }
    std::string address;
    if (!ResolveHost(options.host, address)) {
        exitStatus = kExitUnavailable;
        return 0;
    }
    std::string password;
    if (!ObtainPassword(options, password)) {
        exitStatus = kExitFailure;
        return 0;
    }
    int32_t reason = 0;
    const DevClientHandle login =
        DevClient_LoginInContext(context, address.c_str(), options.port, options.user.c_str(),
                                 password.c_str(), &info, &reason);
    // Wiped before the result is examined, so that success and failure both leave no copy in this
    // string.
    WipeSecret(password);
    if (login != 0) return login;
    const uint32_t error = DevClient_GetLastError();
    // Tested before the reason is used: a refused parameter is the user's input error and has its
    // own exit status.
    if (error == DEVCLIENT_INVALID_PARAM) {
        std::fprintf(stderr, "login failed (error 0x%08X): %s\n", error,
                     DevClient_ErrorText(error));
        exitStatus = kExitUsage;
        return 0;
    }
    exitStatus = ReasonExitStatus(reason);
    std::fprintf(stderr, "login failed (reason %d, error 0x%08X): %s\n", reason, error,
                 DevClient_ErrorText(error));
    return 0;
}

// The volatile pointer keeps the zeroing from being optimized away as writes nobody reads. clear
// comes last because the loop runs over size().
void WipeSecret(std::string& secret) {
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

}  // namespace lvctl
