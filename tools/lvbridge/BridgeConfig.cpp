/*
 * Turns the bridge's JSON configuration into a BridgeConfig and collects mistakes as lines of
 * text, going on after one where it can. LoadBridgeConfig reads the file; ParseBridgeConfig hands
 * the text to ParseChecked, which checks fields through Checker and takes client accounts and
 * device passwords from files of their own. Problems go into a vector the caller owns, with
 * control characters escaped at the end. The returned configuration may be partly filled, so the
 * problems have to be looked at first.
 */
#include "BridgeConfig.h"

#include <json/json.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>

#include "platform/HostResolver.h"
#include "platform/SafeFile.h"

namespace lvbridge {

namespace {

// Problem lines quote names and keys from the file: they reach a terminal or the journal only
// with control characters escaped.
std::string Printable(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (const char c : line) {
        // Compared as unsigned: where char is signed, a UTF-8 byte such as 0xc3 would be negative,
        // fall below 0x20 and be escaped.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            // Backslash, x, two digits and the closing zero: an escape byte 0x1b becomes the four
            // characters \x1b.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

// The folder part of a path: "/etc/bridge.json" gives "/etc", "/bridge.json" gives "/", and a bare
// "bridge.json" gives ".", so that Resolve can put a slash and a name behind it.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Relative paths in the file are taken from the file's own folder, not the working directory.
std::string Resolve(const std::string& base, const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    return base + "/" + path;
}

// Takes off all trailing CR and LF, so files with Windows line ends work too. Blanks stay, as they
// may belong to a password.
void StripLineEnd(std::string& s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

// A device address: dotted IPv4 or a host name (letters, digits, '-' in dot-separated labels of
// at most 63), which is looked up at each login.
bool IsDeviceAddress(const std::string& s) {
    if (platform::HostResolver::IsDottedIpv4(s.c_str())) return true;
    if (s.empty() || s.size() > platform::HostResolver::kMaxHostLength) return false;
    // Characters in the current label. It is 0 at the start and after a dot, which is how empty
    // labels ("a..b") and a dot at the end are found.
    size_t label = 0;
    bool allDigits = true;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.') {
            // The label test comes first: at i = 0 label is 0, so s[i - 1] is not read there.
            if (label == 0 || s[i - 1] == '-') return false;
            label = 0;
            continue;
        }
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-') return false;
        if (c == '-' && label == 0) return false;
        allDigits = allDigits && (digit || c == '.');
        if (++label > 63) return false;
    }
    // "1.2.3" or "999.1.1.1" is a mistyped address, not a name.
    return label > 0 && s.back() != '-' && !allDigits;
}

// Checks single JSON values and writes a problem line for each bad one. Its String and Integer
// return true only when they have set out; otherwise out keeps its value, so defaults survive. It
// holds a reference to the caller's vector and must not outlive it.
class Checker {
public:
    Checker(const std::string& file, std::vector<std::string>& problems)
        : m_file(file), m_problems(problems) {}
    void Problem(const std::string& where, const std::string& what) {
        m_problems.push_back(m_file + ": " + where + ": " + what);
    }

    // Fields that no one reads are mistakes (a misspelt key would silently take a default).
    void OnlyKnown(const Json::Value& object, const std::string& where,
                   const std::set<std::string>& known) {
        for (const std::string& key : object.getMemberNames()) {
            if (known.count(key) == 0) Problem(where, "unknown field \"" + key + "\"");
        }
    }

    // False means a bad value or an absent key, and an absent key gives a problem line only when
    // required. A caller that must tell the two apart for an optional key asks isMember first, as
    // is done for "user".
    bool String(const Json::Value& object, const char* key, const std::string& where,
                std::string& out, bool required, size_t maxLength) {
        if (!object.isMember(key)) {
            if (required) Problem(where, std::string("missing \"") + key + "\"");
            return false;
        }
        const Json::Value& v = object[key];
        if (!v.isString()) {
            Problem(where, std::string("\"") + key + "\" must be a text");
            return false;
        }
        const std::string s = v.asString();
        // The length is counted in bytes. JSON can carry a zero character as an escape, and a C
        // string made from such a text would end early, so it is refused.
        if (s.empty() || s.size() > maxLength || s.find('\0') != std::string::npos) {
            Problem(where, std::string("\"") + key + "\" must be 1 to " +
                               std::to_string(maxLength) + " characters");
            return false;
        }
        out = s;
        return true;
    }

    // A whole number within [low, high]; any other value (a fraction, a text, one past the
    // 64-bit range) is a problem line, never an exception.
    bool Integer(const Json::Value& v, const std::string& where, const std::string& what,
                 int32_t low, int32_t high, int32_t& out) {
        // isInt goes first because asInt throws on a value it cannot convert. 554.0 counts as
        // whole and passes; 554.5 and the text "554" do not.
        if (!v.isInt() || v.asInt() < low || v.asInt() > high) {
            Problem(where, what + " must be a whole number from " + std::to_string(low) + " to " +
                               std::to_string(high));
            return false;
        }
        out = static_cast<int32_t>(v.asInt());
        return true;
    }

private:
    std::string m_file;
    std::vector<std::string>& m_problems;
};

}  // namespace

// Used for device names, which become the first segment of a stream's URL, and for client user
// names. Slash, dot and colon are excluded, so a name can neither add a path segment nor break the
// user:password split.
bool IsSafeName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '-') return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The result is the error text, so an empty string means success, the opposite sense of the bool
// that ReadSafeFile returns.
std::string ReadSecretFile(const std::string& path, std::string& content) {
    platform::SafeFileRules rules;
    rules.maxBytes = kMaxSecretBytes;
    rules.secret = true;
    std::string error;
    return platform::ReadSafeFile(path, rules, content, error) ? std::string() : error;
}

BridgeConfig LoadBridgeConfig(const std::string& path, std::vector<std::string>& problems) {
    std::string text;
    std::string error;
    platform::SafeFileRules rules;
    rules.maxBytes = kMaxConfigBytes;
    rules.trusted = true;
    if (!platform::ReadSafeFile(path, rules, text, error)) {
        // Escaped here because ParseBridgeConfig, which escapes its own lines, is not reached on
        // this path.
        problems.push_back(Printable(path + ": cannot read: " + error));
        return BridgeConfig{};
    }
    return ParseBridgeConfig(text, path, problems);
}

namespace {

BridgeConfig ParseChecked(const std::string& text, const std::string& path,
                          std::vector<std::string>& problems);

}  // namespace

BridgeConfig ParseBridgeConfig(const std::string& text, const std::string& path,
                               std::vector<std::string>& problems) {
    // Only lines added from here on are escaped; what the caller had in the vector is left as it
    // was. Doing it after ParseChecked covers each of its early returns.
    const size_t first = problems.size();
    BridgeConfig config = ParseChecked(text, path, problems);
    for (size_t i = first; i < problems.size(); ++i) problems[i] = Printable(problems[i]);
    return config;
}

namespace {

// Faults in the overall shape (size, syntax, no object, no device list) end the check at once;
// faults within one device are noted and the next device is still checked, so one run can report
// several. An unknown field or a bad "browser_transcode" is noted too but does not take the device
// out of the result.
BridgeConfig ParseChecked(const std::string& text, const std::string& path,
                          std::vector<std::string>& problems) {
    BridgeConfig config;
    Checker check(path, problems);
    // LoadBridgeConfig has this limit already; the test here covers text handed straight to
    // ParseBridgeConfig.
    if (text.size() > kMaxConfigBytes) {
        problems.push_back(path + ": cannot read: larger than " + std::to_string(kMaxConfigBytes) +
                           " bytes");
        return config;
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // A key given twice is an error rather than one value silently winning, and so is text after
    // the closing brace. The layout read here nests four deep (file, devices, device, channels),
    // well within the limit of 20.
    builder["rejectDupKeys"] = true;
    builder["failIfExtra"] = true;
    builder["stackLimit"] = 20;
    Json::Value root;
    std::string parseErrors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &parseErrors);
    } catch (const Json::Exception& e) {
        // The reader throws, rather than answers false, past its nesting limit.
        parseErrors = e.what();
    }
    if (!parsed) {
        StripLineEnd(parseErrors);
        // A problem is one line, but the parser's message can span several; left alone, its line
        // ends would show up as \x0a after escaping.
        for (char& c : parseErrors) {
            if (c == '\n') c = ' ';
        }
        problems.push_back(path + ": not valid JSON: " + parseErrors);
        return config;
    }
    if (!root.isObject()) {
        problems.push_back(path + ": the file must hold one JSON object");
        return config;
    }
    const std::string base = DirectoryOf(path);
    check.OnlyKnown(root, "top level", {"devices", "auth", "clients_file"});

    if (root.isMember("auth")) {
        std::string auth;
        // Not required: without the key, or with a bad value, config.auth keeps its default.
        if (check.String(root, "auth", "top level", auth, false, 16)) {
            if (auth == "digest" || auth == "basic") {
                config.auth = auth;
            } else {
                check.Problem("top level", "\"auth\" must be \"digest\" or \"basic\"");
            }
        }
    }

    // RTSP clients always prove who they are; their accounts live in a file of their own.
    std::string clientsFile;
    if (check.String(root, "clients_file", "top level", clientsFile, true, 4096)) {
        std::string content;
        const std::string bad = ReadSecretFile(Resolve(base, clientsFile), content);
        if (!bad.empty()) {
            check.Problem("clients_file", Resolve(base, clientsFile) + ": " + bad);
        } else {
            std::istringstream lines(content);
            std::string line;
            int number = 0;
            std::set<std::string> seen;
            while (std::getline(lines, line)) {
                // Blank and comment lines are counted too, so the number matches what an editor
                // shows.
                ++number;
                StripLineEnd(line);
                if (line.empty() || line[0] == '#') continue;
                // The first colon splits the line, so a password may contain more of them:
                // "viewer:a:b" is user "viewer" with password "a:b".
                const size_t colon = line.find(':');
                const std::string where = "clients_file line " + std::to_string(number);
                // In order: no colon, no user before it, no password after it.
                if (colon == std::string::npos || colon == 0 || colon + 1 == line.size()) {
                    check.Problem(where, "must be user:password");
                    continue;
                }
                const std::string user = line.substr(0, colon);
                if (!IsSafeName(user)) {
                    check.Problem(where, "the user name must be letters, digits, '-' or '_'");
                    continue;
                }
                if (!seen.insert(user).second) {
                    check.Problem(where, "user \"" + user + "\" appears twice");
                    continue;
                }
                config.clients.emplace_back(user, line.substr(colon + 1));
            }
            std::fill(content.begin(), content.end(), '\0');
            // True for a file of nothing but blanks and comments. A file with only malformed lines
            // gets this line in addition to theirs; one whose user was accepted does not.
            if (config.clients.empty() && seen.empty()) {
                check.Problem("clients_file", "no user:password line");
            }
        }
    }

    if (!root.isMember("devices") || !root["devices"].isArray() || root["devices"].empty()) {
        check.Problem("top level", "\"devices\" must be a list of at least one device");
        return config;
    }
    const Json::Value& devices = root["devices"];
    // Tested before the loop, so no password file is read for a list that is too long.
    if (devices.size() > kMaxDevices) {
        check.Problem("devices", "more than " + std::to_string(kMaxDevices) + " devices");
        return config;
    }
    std::set<std::string> names;
    for (Json::ArrayIndex i = 0; i < devices.size(); ++i) {
        const Json::Value& d = devices[i];
        // Counted from 1 for the reader. Once the name is known it is added, and later problems
        // read "device 2 (door)".
        std::string where = "device " + std::to_string(i + 1);
        if (!d.isObject()) {
            check.Problem(where, "must be an object");
            continue;
        }
        DeviceConfig device;
        // Cleared by a fault that makes the device unusable. The remaining fields are still
        // checked so that their problems are reported in the same run.
        bool ok = true;
        if (check.String(d, "name", where, device.name, true, 64)) {
            where += " (" + device.name + ")";
            if (!IsSafeName(device.name)) {
                check.Problem(where,
                              "\"name\" must be letters, digits, '-' or '_' (it is part "
                              "of the URL)");
                ok = false;
            } else if (!names.insert(device.name).second) {
                check.Problem(where, "the name is used by another device");
                ok = false;
            }
        } else {
            ok = false;
        }
        check.OnlyKnown(
            d, where,
            {"name", "address", "port", "user", "password_file", "channels", "browser_transcode"});
        if (!check.String(d, "address", where, device.address, true, 119)) {
            ok = false;
        } else if (!IsDeviceAddress(device.address)) {
            check.Problem(where, "\"address\" must be a dotted IPv4 address or a host name");
            ok = false;
        }
        if (d.isMember("browser_transcode")) {
            if (!d["browser_transcode"].isBool()) {
                check.Problem(where, "\"browser_transcode\" must be true or false");
            } else {
                device.browserTranscode = d["browser_transcode"].asBool();
            }
        }
        if (d.isMember("port") &&
            !check.Integer(d["port"], where, "\"port\"", 1, 65535, device.port)) {
            ok = false;
        }
        // The isMember test is needed because String also answers false for an absent key, which
        // is fine here and leaves the default user.
        if (d.isMember("user") && !check.String(d, "user", where, device.user, false, 64)) {
            ok = false;
        }
        std::string passwordFile;
        if (check.String(d, "password_file", where, passwordFile, true, 4096)) {
            const std::string full = Resolve(base, passwordFile);
            // Read straight into the device; the line end an editor leaves at the end of the file
            // is then stripped, or it would be sent as part of the password.
            const std::string bad = ReadSecretFile(full, device.password);
            if (!bad.empty()) {
                check.Problem(where, "password_file " + full + ": " + bad);
                ok = false;
            }
            StripLineEnd(device.password);
        } else {
            ok = false;
        }
        // Channel numbers run from 1 to 25 and may not repeat, so a longer list could not be
        // valid.
        if (!d.isMember("channels") || !d["channels"].isArray() || d["channels"].empty() ||
            d["channels"].size() > 25) {
            check.Problem(where, "\"channels\" must be a list of 1 to 25 channel numbers");
            ok = false;
        } else {
            // A repeated channel would give two streams with the same URL path, since the path is
            // made of device name and channel.
            std::set<int32_t> seen;
            for (const Json::Value& c : d["channels"]) {
                int32_t channel = 0;
                if (!check.Integer(c, where, "a channel", 1, 25, channel)) {
                    ok = false;
                } else if (!seen.insert(channel).second) {
                    check.Problem(where, "channel " + std::to_string(channel) + " is listed twice");
                    ok = false;
                } else {
                    device.channels.push_back(channel);
                }
            }
        }
        if (ok) config.devices.push_back(std::move(device));
    }
    return config;
}

}  // namespace

}  // namespace lvbridge
