/*
 * Authenticates RTSP requests through a subclass of GstRTSPAuth and tells a listener how each
 * judged request of a client came out. Check runs first and calls Authenticate, which judges
 * digests itself through CheckDigest and leaves Basic to the parent class, working out the reason
 * for a refusal afterwards. A refused request gets a 401 whose challenge GenerateChallenge writes,
 * with a nonce from the shared NonceStore. Nonces are bound to the client's address, so
 * ForgetAuthClient has to be called when a client goes. A null ctx->token is what marks a request
 * as refused, whatever Authenticate returns.
 */
#include "ReportingAuth.h"

#include <algorithm>
#include <cstring>

#include "DigestCheck.h"

namespace lvbridge {

namespace {

// A user name longer than this is cut in the report (it comes from the network).
constexpr size_t kMaxUserBytes = 64;

// The C++ state of one auth object, kept behind a pointer because GObject allocates instances as
// plain memory and runs no C++ constructors. It has no destructor that drops the token, so
// Finalize does that by hand.
struct Reporting {
    AuthSettings settings;
    GstRTSPToken* token;
    AuthListener listener;
    NonceStore nonces;
};

// Set on a client whose last digest had an expired nonce: its next challenge says stale=TRUE.
constexpr const char kStaleKey[] = "lvbridge-stale-nonce";

// parent must stay the first member: the casts between GstRTSPAuth and ReportingAuth rely on both
// starting at the same address.
struct ReportingAuth {
    GstRTSPAuth parent;
    Reporting* reporting;
};

struct ReportingAuthClass {
    GstRTSPAuthClass parent_class;
};

GType reporting_auth_get_type();
// The macro also defines reporting_auth_parent_class, through which the overrides below reach the
// library's own behaviour.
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
    // A decoded "alice:pw" gives "alice"; text without a colon names nobody and gives an empty
    // user. memchr is bounded by length because decoded bytes may contain zeros.
    const auto* colon = static_cast<const guchar*>(std::memchr(decoded, ':', length));
    std::string user = colon != nullptr ? Cut(reinterpret_cast<const char*>(decoded),
                                              static_cast<size_t>(colon - decoded))
                                        : std::string();
    std::memset(decoded, 0, length);
    g_free(decoded);
    return user;
}

// Returns the first username parameter, matched without regard to case, or an empty string if
// there is none. The list ends at a null pointer.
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
    // Parses the header a second time, since the parent's authenticate gives no reason for a
    // refusal. The result is a null-terminated array, of which only the first credential is
    // considered.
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
    const bool sameMethod =
        (c->scheme == GST_RTSP_AUTH_BASIC && r.settings.method == GST_RTSP_AUTH_BASIC) ||
        (c->scheme == GST_RTSP_AUTH_DIGEST && r.settings.method == GST_RTSP_AUTH_DIGEST);
    // c points into credentials, so user and sameMethod have to be worked out before this.
    gst_rtsp_auth_credentials_free(credentials);
    if (!sameMethod) return AuthOutcome::WrongMethod;
    // The password is not looked at here: the request is already known to be refused, so a known
    // name leaves the password as the reason reported.
    return r.settings.accounts.count(user) != 0 ? AuthOutcome::WrongPassword
                                                : AuthOutcome::UnknownUser;
}

AuthOutcome FromVerdict(DigestVerdict v) {
    switch (v) {
        case DigestVerdict::Admitted:
            return AuthOutcome::Admitted;
        case DigestVerdict::Malformed:
            return AuthOutcome::Malformed;
        case DigestVerdict::UnknownUser:
            return AuthOutcome::UnknownUser;
        case DigestVerdict::WrongPassword:
            return AuthOutcome::WrongPassword;
        case DigestVerdict::WrongRealm:
            return AuthOutcome::WrongRealm;
        case DigestVerdict::WrongUri:
            return AuthOutcome::WrongUri;
        case DigestVerdict::StaleNonce:
            return AuthOutcome::StaleNonce;
        case DigestVerdict::UnknownNonce:
            return AuthOutcome::UnknownNonce;
        case DigestVerdict::Replayed:
            return AuthOutcome::Replayed;
    }
    // A value outside the enumerators counts as a refusal, never as an admission.
    return AuthOutcome::Malformed;
}

DigestFields FieldsOf(GstRTSPAuthParam** params) {
    DigestFields f;
    // Pairs each parameter name with the member of f it fills. The pointers lead into the local f,
    // so the table must not outlive this call.
    const std::pair<const char*, std::string*> names[] = {
        {"username", &f.username}, {"realm", &f.realm},
        {"nonce", &f.nonce},       {"uri", &f.uri},
        {"response", &f.response}, {"algorithm", &f.algorithm},
        {"qop", &f.qop},           {"nc", &f.nc},
        {"cnonce", &f.cnonce}};
    for (GstRTSPAuthParam** p = params; p != nullptr && *p != nullptr; ++p) {
        if ((*p)->name == nullptr || (*p)->value == nullptr) continue;
        for (const auto& [name, field] : names) {
            // Names match in any letter case and unknown ones are ignored. If a name comes twice
            // the later value wins; a field that never comes stays as DigestFields starts it.
            if (g_ascii_strcasecmp((*p)->name, name) == 0) *field = (*p)->value;
        }
    }
    return f;
}

// A digest request: judged here, the user named in the report whatever the verdict.
AuthOutcome DigestOutcome(Reporting& r, GstRTSPContext* ctx, std::string& user) {
    GstRTSPAuthCredential** credentials =
        gst_rtsp_message_parse_auth_credentials(ctx->request, GST_RTSP_HDR_AUTHORIZATION);
    if (credentials == nullptr || credentials[0] == nullptr) {
        if (credentials != nullptr) gst_rtsp_auth_credentials_free(credentials);
        return AuthOutcome::NoCredentials;
    }
    const GstRTSPAuthCredential* c = credentials[0];
    if (c->scheme != GST_RTSP_AUTH_DIGEST) {
        // A Basic header sent to a digest server is still decoded, so that the report can name the
        // user along with WrongMethod.
        user = c->scheme == GST_RTSP_AUTH_BASIC ? BasicUser(c->authorization) : std::string();
        gst_rtsp_auth_credentials_free(credentials);
        return AuthOutcome::WrongMethod;
    }
    // FieldsOf copies the values into strings, which is why the credentials can be freed on the
    // next line.
    const DigestFields fields = FieldsOf(c->params);
    gst_rtsp_auth_credentials_free(credentials);
    // Only the reported name is cut; CheckDigest gets the full one in fields.
    user = Cut(fields.username.c_str(), fields.username.size());
    GstRTSPMethod method = GST_RTSP_INVALID;
    const gchar* uri = nullptr;
    GstRTSPVersion version = GST_RTSP_VERSION_INVALID;
    if (gst_rtsp_message_parse_request(ctx->request, &method, &uri, &version) != GST_RTSP_OK ||
        uri == nullptr) {
        return AuthOutcome::Malformed;
    }
    // The method and uri come from the request line, while fields carries the uri the client put
    // in its digest. ctx->client is the same pointer that GenerateChallenge gave to Issue, as the
    // nonce's binding requires.
    const DigestVerdict verdict =
        CheckDigest(fields, gst_rtsp_method_as_text(method), uri, r.settings.realm,
                    r.settings.accounts, r.nonces, ctx->client);
    // Written after each verdict, so a later one clears the mark. Storing 0 means storing a null
    // pointer, which GObject treats as no data, and GenerateChallenge tests for exactly that.
    g_object_set_data(G_OBJECT(ctx->client), kStaleKey,
                      GINT_TO_POINTER(verdict == DigestVerdict::StaleNonce ? 1 : 0));
    return FromVerdict(verdict);
}

gboolean Authenticate(GstRTSPAuth* auth, GstRTSPContext* ctx) {
    auto* self = reinterpret_cast<ReportingAuth*>(auth);
    Reporting* digest = self->reporting;
    // Digest requests are settled entirely in this branch; the parent's authenticate is not called
    // for them.
    if (digest != nullptr && digest->settings.method == GST_RTSP_AUTH_DIGEST &&
        ctx->request != nullptr && ctx->client != nullptr) {
        std::string user;
        const AuthOutcome outcome = DigestOutcome(*digest, ctx, user);
        // The context borrows the token without a reference of its own; the one held by Reporting
        // keeps it alive until Finalize.
        if (outcome == AuthOutcome::Admitted) ctx->token = digest->token;
        if (digest->listener) digest->listener(ctx->client, outcome, user);
        // TRUE is returned for refusals too; Check looks at the token instead.
        return TRUE;
    }
    const gboolean ok = GST_RTSP_AUTH_CLASS(reporting_auth_parent_class)->authenticate(auth, ctx);
    const Reporting* r = self->reporting;
    // Without a listener or a client there is nobody to report to or about, so the parent's answer
    // goes back unchanged.
    if (r == nullptr || !r->listener || ctx == nullptr || ctx->client == nullptr) return ok;
    // The library refuses a request that comes out of here without a token.
    if (ok && ctx->token != nullptr) {
        // On this path an admitted request is reported with an empty user, unlike in the digest
        // branch, where the name is passed on.
        r->listener(ctx->client, AuthOutcome::Admitted, std::string());
        return ok;
    }
    std::string user;
    const AuthOutcome outcome = Classify(*r, ctx->request, user);
    r->listener(ctx->client, outcome, user);
    return ok;
}

// A request without a client's credentials is answered 401 here, for every path alike: the
// library would look the path up first and tell a stranger which ones exist (404).
gboolean Check(GstRTSPAuth* auth, GstRTSPContext* ctx, const gchar* check) {
    // Taken from the object's class, so the calls below reach Authenticate and GenerateChallenge,
    // or a further subclass's overrides.
    GstRTSPAuthClass* klass = GST_RTSP_AUTH_GET_CLASS(auth);
    // OPTIONS goes on to the parent without credentials being asked for. A request that already
    // has a token is not judged again: a digest's count is used up by the first judgement, and a
    // second would find it replayed.
    if (g_str_equal(check, GST_RTSP_AUTH_CHECK_URL) && ctx->method != GST_RTSP_OPTIONS &&
        ctx->token == nullptr) {
        klass->authenticate(auth, ctx);
        if (ctx->token == nullptr) {
            // Comes before the header is generated, because initialising the response clears what
            // it held, the challenge included.
            gst_rtsp_message_init_response(ctx->response, GST_RTSP_STS_UNAUTHORIZED,
                                           gst_rtsp_status_as_text(GST_RTSP_STS_UNAUTHORIZED),
                                           ctx->request);
            klass->generate_authenticate_header(auth, ctx);
            gst_rtsp_client_send_message(ctx->client, ctx->session, ctx->response);
            // The 401 has been sent by now, so FALSE stops the request without a second answer.
            return FALSE;
        }
    }
    // Reached with a token in place, for OPTIONS, or for checks other than the URL one; the parent
    // then applies its own rules.
    return GST_RTSP_AUTH_CLASS(reporting_auth_parent_class)->check(auth, ctx, check);
}

void GenerateChallenge(GstRTSPAuth* auth, GstRTSPContext* ctx) {
    auto* self = reinterpret_cast<ReportingAuth*>(auth);
    Reporting* r = self->reporting;
    // Basic challenges, and contexts without a client to bind a nonce to, are left to the parent.
    if (r == nullptr || r->settings.method != GST_RTSP_AUTH_DIGEST || ctx->client == nullptr) {
        GST_RTSP_AUTH_CLASS(reporting_auth_parent_class)->generate_authenticate_header(auth, ctx);
        return;
    }
    // stale=TRUE tells the client that only its nonce was too old, so it can retry with the new
    // one without asking its user for the password again.
    const bool stale = g_object_get_data(G_OBJECT(ctx->client), kStaleKey) != nullptr;
    const std::string challenge = "Digest realm=\"" + r->settings.realm + "\", nonce=\"" +
                                  r->nonces.Issue(ctx->client) + "\", algorithm=MD5, qop=\"auth\"" +
                                  (stale ? ", stale=TRUE" : "");
    // The header value is copied into the message, so the local string may end with this function.
    gst_rtsp_message_add_header(ctx->response, GST_RTSP_HDR_WWW_AUTHENTICATE, challenge.c_str());
}

// Runs when the last reference to the auth object is dropped. The parent's finalize comes last
// because the instance may not be used after it.
void Finalize(GObject* object) {
    auto* self = reinterpret_cast<ReportingAuth*>(object);
    if (self->reporting != nullptr && self->reporting->token != nullptr) {
        gst_rtsp_token_unref(self->reporting->token);
    }
    delete self->reporting;
    self->reporting = nullptr;
    G_OBJECT_CLASS(reporting_auth_parent_class)->finalize(object);
}

void reporting_auth_class_init(ReportingAuthClass* klass) {
    GST_RTSP_AUTH_CLASS(klass)->authenticate = Authenticate;
    GST_RTSP_AUTH_CLASS(klass)->check = Check;
    GST_RTSP_AUTH_CLASS(klass)->generate_authenticate_header = GenerateChallenge;
    G_OBJECT_CLASS(klass)->finalize = Finalize;
}

// reporting stays null until NewReportingAuth fills it, which is why the methods above test it
// before use.
void reporting_auth_init(ReportingAuth* self) { self->reporting = nullptr; }

}  // namespace

// Gives fixed names for reports, as string literals the caller must not free. A value outside the
// enumerators gives "unknown".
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
        case AuthOutcome::WrongRealm:
            return "wrong-realm";
        case AuthOutcome::WrongUri:
            return "wrong-uri";
        case AuthOutcome::StaleNonce:
            return "stale-nonce";
        case AuthOutcome::UnknownNonce:
            return "unknown-nonce";
        case AuthOutcome::Replayed:
            return "replayed";
        case AuthOutcome::Malformed:
            return "malformed";
    }
    return "unknown";
}

// The caller owns the returned reference and keeps its own reference to token, since another is
// taken here.
GstRTSPAuth* NewReportingAuth(AuthSettings settings, GstRTSPToken* token, AuthListener listener) {
    auto* auth = static_cast<ReportingAuth*>(g_object_new(reporting_auth_get_type(), nullptr));
    // Copied out first, so that nothing is read from settings once it has been moved from.
    const std::chrono::seconds lifetime = settings.nonceLifetime;
    // NonceStore holds a mutex and can be neither copied nor moved, so it is written as a
    // temporary that is constructed directly in its member.
    auth->reporting = new Reporting{std::move(settings), gst_rtsp_token_ref(token),
                                    std::move(listener), NonceStore(lifetime)};
    return &auth->parent;
}

// Call this when the client closes and before its memory can be reused: a later client at the same
// address would otherwise pass as the owner of the old nonces.
void ForgetAuthClient(GstRTSPAuth* auth, GstRTSPClient* client) {
    auto* self = reinterpret_cast<ReportingAuth*>(auth);
    if (self->reporting != nullptr) self->reporting->nonces.Forget(client);
}

}  // namespace lvbridge
