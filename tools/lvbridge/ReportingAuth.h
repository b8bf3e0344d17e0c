#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <functional>
#include <set>
#include <string>

namespace lvbridge {

// Why a request's credentials were refused; Admitted when they were taken.
enum class AuthOutcome { Admitted, NoCredentials, UnknownUser, WrongPassword, WrongMethod };

// The name of an outcome as the log shows it ("wrong-password").
const char* AuthOutcomeName(AuthOutcome outcome);

// What a request's credentials say of the user: its name ("" when none is given or it cannot
// be read), never the password or the digest response.
using AuthListener =
    std::function<void(GstRTSPClient* client, AuthOutcome outcome, const std::string& user)>;

// The server library's authentication (the accounts added to it as usual), reporting each
// request's outcome to listener on the client's thread: the library answers a refusal with 401
// by itself and says nothing of it. users: the accounts' names, to tell an unknown user from a
// wrong password.
GstRTSPAuth* NewReportingAuth(std::set<std::string> users, GstRTSPAuthMethod method,
                              AuthListener listener);

}  // namespace lvbridge
