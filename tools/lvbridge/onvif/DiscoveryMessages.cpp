#include <glib.h>

#include <cstring>

#include "OnvifXml.h"
#include "WsDiscovery.h"

namespace lvbridge::onvif {

namespace {

constexpr const char* kProbeAction = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe";
constexpr const char* kProbeMatchesAction =
    "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches";
constexpr const char* kHelloAction = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello";
constexpr const char* kByeAction = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Bye";
constexpr const char* kAnonymous =
    "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
constexpr const char* kDiscoveryUrn = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
constexpr const char* kTypes = "dn:NetworkVideoTransmitter tds:Device";

std::string NewMessageId() {
    gchar* uuid = g_uuid_string_random();
    std::string id = std::string("urn:uuid:") + uuid;
    g_free(uuid);
    return id;
}

std::string ScopeList(const VirtualDevice& d) {
    std::string list;
    for (const std::string& s : ScopesOf(d)) list += (list.empty() ? "" : " ") + s;
    return list;
}

// The header every discovery message carries; relatesTo may be empty.
void AddHeader(SoapWriter& out, const char* action, const char* to, const std::string& relatesTo,
               uint32_t instance, uint64_t number) {
    xmlNode* h = out.Header();
    out.Add(h, "wsa", "MessageID", NewMessageId());
    if (!relatesTo.empty()) out.Add(h, "wsa", "RelatesTo", relatesTo);
    out.Add(h, "wsa", "To", to);
    out.Add(h, "wsa", "Action", action);
    xmlNode* seq = out.Add(h, "d", "AppSequence");
    SoapWriter::Attr(seq, "InstanceId", std::to_string(instance));
    SoapWriter::Attr(seq, "MessageNumber", std::to_string(number));
}

void AddEndpoint(SoapWriter& out, xmlNode* parent, const VirtualDevice& d, bool withAddresses,
                 const std::string& baseUrl) {
    out.Add(out.Add(parent, "wsa", "EndpointReference"), "wsa", "Address", d.uuid);
    if (!withAddresses) return;
    out.Add(parent, "d", "Types", kTypes);
    out.Add(parent, "d", "Scopes", ScopeList(d));
    out.Add(parent, "d", "XAddrs", baseUrl + d.Prefix() + "/device_service");
    out.Add(parent, "d", "MetadataVersion", "1");
}

// A probe's scopes match when each is a prefix of one of the device's, on segment bounds (the
// default RFC 3986 rule).
bool ScopesMatch(const std::string& wanted, const VirtualDevice& d) {
    const std::vector<std::string> ours = ScopesOf(d);
    size_t at = 0;
    while (at < wanted.size()) {
        const size_t end = wanted.find_first_of(" \t\r\n", at);
        const std::string scope = wanted.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? wanted.size() : end + 1;
        if (scope.empty()) continue;
        bool found = false;
        for (const std::string& s : ours) {
            if (s.compare(0, scope.size(), scope) == 0 &&
                (s.size() == scope.size() || scope.back() == '/' || s[scope.size()] == '/')) {
                found = true;
            }
        }
        if (!found) return false;
    }
    return true;
}

}  // namespace

bool TypesMatch(const std::vector<std::pair<std::string, std::string>>& types) {
    if (types.empty()) return true;
    for (const auto& [uri, name] : types) {
        if ((uri == ns::kNetwork && name == "NetworkVideoTransmitter") ||
            (uri == ns::kDevice && name == "Device")) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> DiscoveryMessages::AnswerProbe(const std::string& probe,
                                                        const std::string& baseUrl,
                                                        uint64_t& messageNumber) const {
    std::vector<std::string> answers;
    std::string error;
    XmlDocPtr doc = ParseXml(probe, error);
    if (!doc) return answers;
    const xmlNode* envelope = xmlDocGetRootElement(doc.get());
    if (!IsElement(envelope, ns::kSoap, "Envelope")) return answers;
    const xmlNode* header = FindChild(envelope, ns::kSoap, "Header");
    const xmlNode* body = FindChild(envelope, ns::kSoap, "Body");
    const xmlNode* request = FindChild(body, ns::kDiscovery, "Probe");
    if (request == nullptr) return answers;
    const std::string action = ChildText(header, ns::kAddressing, "Action");
    if (!action.empty() && action != kProbeAction) return answers;
    const std::string messageId = ChildText(header, ns::kAddressing, "MessageID");
    if (messageId.size() > 256) return answers;

    // Types are QNames: each prefix is resolved against the probe's own declarations.
    std::vector<std::pair<std::string, std::string>> types;
    xmlNode* typesNode = FindChild(request, ns::kDiscovery, "Types");
    const std::string typeText = TextOf(typesNode);
    for (size_t at = 0; at < typeText.size();) {
        const size_t end = typeText.find_first_of(" \t\r\n", at);
        const std::string qname = typeText.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? typeText.size() : end + 1;
        if (qname.empty()) continue;
        const size_t colon = qname.find(':');
        const std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
        const std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
        xmlNs* n = xmlSearchNs(
            doc.get(), typesNode,
            prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.c_str()));
        types.emplace_back(n != nullptr ? reinterpret_cast<const char*>(n->href) : "", local);
    }
    if (!TypesMatch(types)) return answers;
    const xmlNode* scopesNode = FindChild(request, ns::kDiscovery, "Scopes");
    const std::string scopes = TextOf(scopesNode);
    if (xmlChar* rule = xmlGetProp(scopesNode, reinterpret_cast<const xmlChar*>("MatchBy"))) {
        const bool rfc =
            std::strcmp(reinterpret_cast<const char*>(rule),
                        "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986") == 0;
        xmlFree(rule);
        if (!rfc) return answers;  // a rule not known matches nothing
    }
    for (const VirtualDevice& d : devices) {
        if (!ScopesMatch(scopes, d)) continue;
        SoapWriter out;
        AddHeader(out, kProbeMatchesAction, kAnonymous, messageId, instanceId, ++messageNumber);
        xmlNode* match = out.Add(out.Add(out.Body(), "d", "ProbeMatches"), "d", "ProbeMatch");
        AddEndpoint(out, match, d, true, baseUrl);
        answers.push_back(out.ToString());
    }
    return answers;
}

std::string DiscoveryMessages::Hello(const VirtualDevice& d, const std::string& baseUrl,
                                     uint64_t messageNumber) const {
    SoapWriter out;
    AddHeader(out, kHelloAction, kDiscoveryUrn, "", instanceId, messageNumber);
    AddEndpoint(out, out.Add(out.Body(), "d", "Hello"), d, true, baseUrl);
    return out.ToString();
}

std::string DiscoveryMessages::Bye(const VirtualDevice& d, uint64_t messageNumber) const {
    SoapWriter out;
    AddHeader(out, kByeAction, kDiscoveryUrn, "", instanceId, messageNumber);
    AddEndpoint(out, out.Add(out.Body(), "d", "Bye"), d, false, "");
    return out.ToString();
}

}  // namespace lvbridge::onvif
