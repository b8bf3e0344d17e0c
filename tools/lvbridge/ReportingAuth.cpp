#include "ReportingAuth.h"

#include <algorithm>
#include <cstring>

namespace lvbridge {

namespace {

// A user name longer than this is cut in the report (it comes from the network).
constexpr size_t kMaxUserBytes = 64;

struct Reporting {
    std::set<std::string> users;
    GstRTSPAuthMethod method;
    AuthListener listener;
};

struct ReportingAuth {
    GstRTSPAuth parent;
    Reporting* reporting;
};

struct ReportingAuthClass {
    GstRTSPAuthClass parent_class;
};

GType reporting_auth_get_type();
G_DEFINE_TYPE(ReportingAuth, reporting_auth, GST_TYPE_RTSP_AUTH)

std::string Cut(const char* text, size_t length) {
    return std::string(text, std::min(length, kMaxUserBytes));
}

// The user a Basic authorization names: the decoded text up to its first ':'. The decoded
// bytes (the password among them) are wiped before they are freed.
std::string BasicUser(const char* authorization) {
    if (authorization == nullptr) return {};
    gsize length = 0;
    guchar* decoded = g_base64_decode(authorization, &length);
    if (decoded == nullptr) return {};
    const auto* colon = static_cast<const guchar*>(std::memchr(decoded, ':', length));
    std::string user = colon != nullptr
                           ? Cut(reinterpret_cast<const char*>(decoded),
                                 static_cast<size_t>(colon - decoded))
                           : std::string();
    std::memset(decoded, 0, length);
    g_free(decoded);
    return user;
}

std::string DigestUser(GstRTSPAuthParam** params) {
    for (GstRTSPAuthParam** p = params; p != nullptr && *p != nullptr; ++p) {
        if ((*p)->name != nullptr && g_ascii_strcasecmp((*p)->name, "username") == 0 &&
            (*p)->value != nullptr) {
            return Cut((*p)->value, std::strlen((*p)->value));
        }
    }
    return {};
}

// What the refused request's credentials were, and whose.
AuthOutcome Classify(const Reporting& r, GstRTSPMessage* request, std::string& user) {
    GstRTSPAuthCredential** credentials =
        request != nullptr
            ? gst_rtsp_message_parse_auth_credentials(request, GST_RTSP_HDR_AUTHORIZATION)
            : nullptr;
    if (credentials == nullptr || credentials[0] == nullptr) {
        if (credentials != nullptr) gst_rtsp_auth_credentials_free(credentials);
        return AuthOutcome::NoCredentials;
    }
    const GstRTSPAuthCredential* c = credentials[0];
    user = c->scheme == GST_RTSP_AUTH_BASIC    ? BasicUser(c->authorization)
           : c->scheme == GST_RTSP_AUTH_DIGEST ? DigestUser(c->params)
                                               : std::string();
    const bool sameMethod = (c->scheme == GST_RTSP_AUTH_BASIC && r.method == GST_RTSP_AUTH_BASIC) ||
                            (c->scheme == GST_RTSP_AUTH_DIGEST && r.method == GST_RTSP_AUTH_DIGEST);
    gst_rtsp_auth_credentials_free(credentials);
    if (!sameMethod) return AuthOutcome::WrongMethod;
    return r.users.count(user) != 0 ? AuthOutcome::WrongPassword : AuthOutcome::UnknownUser;
}

gboolean Authenticate(GstRTSPAuth* auth, GstRTSPContext* ctx) {
    auto* self = reinterpret_cast<ReportingAuth*>(auth);
    const gboolean ok =
        GST_RTSP_AUTH_CLASS(reporting_auth_parent_class)->authenticate(auth, ctx);
    const Reporting* r = self->reporting;
    if (r == nullptr || !r->listener || ctx == nullptr || ctx->client == nullptr) return ok;
    // The library refuses a request that comes out of here without a token.
    if (ok && ctx->token != nullptr) {
        r->listener(ctx->client, AuthOutcome::Admitted, std::string());
        return ok;
    }
    std::string user;
    const AuthOutcome outcome = Classify(*r, ctx->request, user);
    r->listener(ctx->client, outcome, user);
    return ok;
}

void Finalize(GObject* object) {
    auto* self = reinterpret_cast<ReportingAuth*>(object);
    delete self->reporting;
    self->reporting = nullptr;
    G_OBJECT_CLASS(reporting_auth_parent_class)->finalize(object);
}

void reporting_auth_class_init(ReportingAuthClass* klass) {
    GST_RTSP_AUTH_CLASS(klass)->authenticate = Authenticate;
    G_OBJECT_CLASS(klass)->finalize = Finalize;
}

void reporting_auth_init(ReportingAuth* self) { self->reporting = nullptr; }

}  // namespace

const char* AuthOutcomeName(AuthOutcome outcome) {
    switch (outcome) {
        case AuthOutcome::Admitted:
            return "admitted";
        case AuthOutcome::NoCredentials:
            return "no-credentials";
        case AuthOutcome::UnknownUser:
            return "unknown-user";
        case AuthOutcome::WrongPassword:
            return "wrong-password";
        case AuthOutcome::WrongMethod:
            return "wrong-method";
    }
    return "unknown";
}

GstRTSPAuth* NewReportingAuth(std::set<std::string> users, GstRTSPAuthMethod method,
                              AuthListener listener) {
    auto* auth = static_cast<ReportingAuth*>(g_object_new(reporting_auth_get_type(), nullptr));
    auth->reporting = new Reporting{std::move(users), method, std::move(listener)};
    return &auth->parent;
}

}  // namespace lvbridge
