/*
 * Reads the JSON bodies of login, monitor and keep-alive requests into plain structs and collects
 * departures from the protocol as warnings. Each reader parses the body, checks the member names,
 * copies the values and then compares them with what the protocol expects. Only a body that is not
 * a JSON object makes a reader return false; after true, fields may still be empty or the session
 * invalid, so the caller has to check them. The warning texts are built from fixed words and
 * expected names, not from what the client sent.
 */
#include "tools/lvsim/Requests.h"

#include <json/value.h>

#include <cstdio>
#include <set>

#include "tools/lvsim/JsonText.h"
#include "tools/lvsim/NameTables.h"

namespace lvsim {
namespace {

// Writes the parsed value again and compares it with the whole body. Other spacing, another member
// order, a missing final line feed or a trailing NUL gives a warning, yet the request is still
// accepted.
bool Parse(const uint8_t* body, size_t size, Json::Value& root, Warnings& warnings) {
    std::string error;
    if (!ParseJsonBody(body, size, root, error)) {
        warnings.push_back(error);
        return false;
    }
    // The protocol writes one fixed layout; anything else means the client's writer differs.
    if (WriteJsonText(root) != std::string(reinterpret_cast<const char*>(body), size)) {
        warnings.push_back("body layout is not the protocol's one-line form");
    }
    return true;
}

// Compares the names in both directions. Something that is not an object gets one warning instead
// of one for every missing name.
void CheckMembers(const Json::Value& object, const std::set<std::string>& expected,
                  const std::string& where, Warnings& warnings) {
    if (!object.isObject()) {
        warnings.push_back(where + " is not an object");
        return;
    }
    for (const std::string& name : object.getMemberNames()) {
        if (expected.count(name) == 0) warnings.push_back(where + " has an unexpected member");
    }
    for (const std::string& name : expected) {
        if (!object.isMember(name)) warnings.push_back(where + " lacks \"" + name + "\"");
    }
}

std::string Text(const Json::Value& object, const char* key, Warnings& warnings) {
    // A missing member gives "" without a warning, because CheckMembers has reported it already.
    if (!object.isObject() || !object.isMember(key)) return "";
    const Json::Value& v = object[key];
    if (!v.isString()) {
        warnings.push_back(std::string("\"") + key + "\" is not a string");
        return "";
    }
    return v.asString();
}

// Reads the number first and then checks its spelling by printing it again with form, a printf
// format that must take exactly one unsigned value. For "0x%x", the text "0x1F" is valid and gives
// 31, but draws a warning because "0x1f" was expected.
void ReadSession(const Json::Value& root, const char* form, bool& valid, uint32_t& id,
                 Warnings& warnings) {
    const std::string text = Text(root, "SessionID", warnings);
    valid = ParseSessionText(text, id);
    if (!valid) {
        warnings.push_back("\"SessionID\" is not 0x and hexadecimal digits");
        return;
    }
    char expected[16];
    std::snprintf(expected, sizeof expected, form, id);
    if (text != expected) {
        warnings.push_back(std::string("\"SessionID\" is not written as ") + form);
    }
}

}  // namespace

// The length limits allow 1 to 8 digits, so the value fits 32 bits. Digits of either case are
// taken, but the x must be lower case. On failure value is left untouched.
bool ParseSessionText(const std::string& text, uint32_t& value) {
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || text[1] != 'x') return false;
    uint32_t v = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        uint32_t d;
        if (c >= '0' && c <= '9') {
            d = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        v = v << 4 | d;
    }
    value = v;
    return true;
}

bool ReadLoginRequest(const uint8_t* body, size_t size, LoginRequest& out, Warnings& warnings) {
    Json::Value root;
    if (!Parse(body, size, root, warnings)) return false;
    CheckMembers(root, {"EncryptType", "LoginType", "PassWord", "UserName"}, "login request",
                 warnings);
    out.user = Text(root, "UserName", warnings);
    out.digest = Text(root, "PassWord", warnings);
    out.encryptType = Text(root, "EncryptType", warnings);
    out.loginType = Text(root, "LoginType", warnings);
    // A missing member reads as "" and so is reported here as well as by CheckMembers.
    if (out.encryptType != "MD5") warnings.push_back("\"EncryptType\" is not \"MD5\"");
    if (out.loginType != "DVRIP-Web") warnings.push_back("\"LoginType\" is not \"DVRIP-Web\"");
    return true;
}

bool ReadMonitorRequest(const uint8_t* body, size_t size, MonitorRequest& out, Warnings& warnings) {
    Json::Value root;
    if (!Parse(body, size, root, warnings)) return false;
    CheckMembers(root, {"Name", "OPMonitor", "SessionID"}, "monitor request", warnings);
    out.name = Text(root, "Name", warnings);
    if (out.name != "OPMonitor") warnings.push_back("\"Name\" is not \"OPMonitor\"");
    ReadSession(root, "0x%x", out.sessionValid, out.sessionId, warnings);
    // get returns a value, which the const reference keeps alive to the end of the function. A
    // missing member becomes null, and CheckMembers then reports it as not an object.
    const Json::Value& op = root.get("OPMonitor", Json::Value());
    CheckMembers(op, {"Action", "Parameter"}, "\"OPMonitor\"", warnings);
    out.action = Text(op, "Action", warnings);
    // Asking a Json::Value that is, say, a string for a member is an error in jsoncpp, so the type
    // is tested first.
    const Json::Value& param = op.isObject() ? op.get("Parameter", Json::Value()) : Json::Value();
    CheckMembers(param, {"Channel", "CombinMode", "StreamType", "TransMode"}, "\"Parameter\"",
                 warnings);
    if (param.isObject() && param.isMember("Channel")) {
        const Json::Value& channel = param["Channel"];
        // isIntegral also accepts a real number without a fraction, such as 3.0. An integer too
        // large for int64 becomes -1; in the other failing cases out.channel keeps the value it
        // came with.
        if (channel.isIntegral() && !channel.isBool()) {
            out.channel = channel.isInt64() ? channel.asInt64() : -1;
        } else {
            warnings.push_back("\"Channel\" is not an integer");
        }
    }
    out.streamType = Text(param, "StreamType", warnings);
    out.transMode = Text(param, "TransMode", warnings);
    out.combinMode = Text(param, "CombinMode", warnings);
    // Names outside the protocol's tables (a missing member is reported above).
    if (!out.action.empty() && MonitorActionValue(out.action) < 0) {
        warnings.push_back("\"Action\" is not a monitor action");
    }
    if (!out.streamType.empty() && StreamTypeValue(out.streamType) < 0) {
        warnings.push_back("\"StreamType\" is not a stream type");
    }
    // Stricter than the name table: "UDP" is a known mode there but still draws a warning here.
    if (!out.transMode.empty() && out.transMode != "TCP") {
        warnings.push_back("\"TransMode\" is not \"TCP\"");
    }
    if (!out.combinMode.empty() && CombinModeValue(out.combinMode) < 0) {
        warnings.push_back("\"CombinMode\" is not a combination mode");
    }
    return true;
}

bool ReadKeepAliveRequest(const uint8_t* body, size_t size, KeepAliveRequest& out,
                          Warnings& warnings) {
    Json::Value root;
    if (!Parse(body, size, root, warnings)) return false;
    CheckMembers(root, {"Name", "SessionID"}, "keep-alive", warnings);
    out.name = Text(root, "Name", warnings);
    if (out.name != "KeepAlive") warnings.push_back("\"Name\" is not \"KeepAlive\"");
    // Here the identifier is expected with eight upper-case digits: session 31 is "0x0000001F",
    // where a monitor request has "0x1f".
    ReadSession(root, "0x%08X", out.sessionValid, out.sessionId, warnings);
    return true;
}

}  // namespace lvsim
