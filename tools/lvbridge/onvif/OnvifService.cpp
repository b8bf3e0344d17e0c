/*
 * Takes a SOAP request from path to reply: finds the virtual device and service, checks size and
 * credentials, parses the XML and lets Device or Media fill in the answer. Refusals and errors go
 * through Fault, which builds the SOAP fault and counts it; Handle then sets a more exact HTTP
 * status where one fits. The device list is fixed at construction, and the counters and RTSP port
 * are atomic, since several requests may run at once. The file also makes the virtual devices and
 * their stable identifiers.
 */
#include "OnvifService.h"

#include <glib.h>

#include <cstdio>
#include <ctime>

#include "BridgeLog.h"
#include "OnvifCall.h"

namespace lvbridge::onvif {

// Makes one entry per channel, so "cam" with channels 1 and 2 becomes two devices. The order
// matters: the first entry also answers on the short "/onvif/" paths.
std::vector<VirtualDevice> VirtualDevicesOf(
    const std::vector<std::pair<std::string, std::vector<int32_t>>>& channelsByDevice) {
    std::vector<VirtualDevice> devices;
    for (const auto& [name, channels] : channelsByDevice) {
        for (const int32_t channel : channels) {
            VirtualDevice d;
            d.device = name;
            d.channel = channel;
            // The identity rests on this exact text, such as "cam/2"; another format, or a renamed
            // device, gives a new identity.
            d.uuid = StableUuid(name + "/" + std::to_string(channel));
            devices.push_back(std::move(d));
        }
    }
    return devices;
}

std::string StableUuid(const std::string& name) {
    GChecksum* sha = g_checksum_new(G_CHECKSUM_SHA1);
    // Hashed ahead of the name to keep these identifiers apart from other hashes of the same name.
    // Changing it changes every device's identity. The size less one leaves out the closing zero
    // byte.
    static const char kSpace[] = "lvbridge onvif device ";
    g_checksum_update(sha, reinterpret_cast<const guchar*>(kSpace), sizeof kSpace - 1);
    g_checksum_update(sha, reinterpret_cast<const guchar*>(name.data()), name.size());
    // SHA-1 yields 20 bytes; the UUID uses the first 16 and ignores the rest.
    guint8 b[20];
    gsize length = sizeof b;
    g_checksum_get_digest(sha, b, &length);
    g_checksum_free(sha);
    // Replaces the high four bits and keeps the low ones: 0xAB becomes 0x5B.
    b[6] = static_cast<guint8>((b[6] & 0x0F) | 0x50);  // version 5
    // Replaces the top two bits: 0xFF becomes 0xBF, so the byte lies between 0x80 and 0xBF.
    b[8] = static_cast<guint8>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    // The text takes 9 characters of prefix, 36 of UUID and the closing zero, 46 in all.
    char text[64];
    std::snprintf(text, sizeof text,
                  "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                  b[13], b[14], b[15]);
    return text;
}

// The token checker and the port are initialised from m_settings and not from the parameter, which
// has been moved from by then. This needs m_settings to stay declared before them.
OnvifService::OnvifService(std::vector<VirtualDevice> devices, IOnvifStreams& streams,
                           Settings settings)
    : m_devices(std::move(devices)),
      m_streams(streams),
      m_settings(std::move(settings)),
      m_tokens(m_settings.accounts, m_settings.tokenWindowSeconds),
      m_rtspPort(m_settings.rtspPort) {
    // Filled in once here, so Handle can call the clock without testing it.
    if (!m_settings.clock)
        m_settings.clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
}

// "/onvif/device_service" and "/onvif/media_service" are the first virtual device's, for
// clients given only an address; each virtual device has its own under its prefix.
const VirtualDevice* OnvifService::DeviceOf(const std::string& path, bool& media) const {
    // Needed before front() below, which is undefined on an empty vector.
    if (m_devices.empty()) return nullptr;
    // Writes media only when a path matches, so the caller's value stays as it was if nothing
    // does.
    auto service = [&](const std::string& prefix) {
        if (path == prefix + "/device_service") {
            media = false;
            return true;
        }
        if (path == prefix + "/media_service") {
            media = true;
            return true;
        }
        return false;
    };
    if (service("/onvif")) return &m_devices.front();
    for (const VirtualDevice& d : m_devices) {
        if (service(d.Prefix())) return &d;
    }
    return nullptr;
}

bool OnvifService::Serves(const std::string& path) const {
    bool media = false;
    return DeviceOf(path, media) != nullptr;
}

OnvifCounters OnvifService::Counters() const {
    return {m_requests.load(), m_faults.load(), m_refused.load()};
}

// Nests the codes as SOAP 1.2 does: Sender or Receiver outermost, subcode inside it and subsubcode
// inside that. A subsubcode without a subcode is left out.
OnvifReply OnvifService::Fault(bool sender, const char* subcode, const std::string& reason,
                               const char* subsubcode) {
    m_faults.fetch_add(1);
    SoapWriter out;
    xmlNode* fault = out.Add(out.Body(), "s", "Fault");
    xmlNode* code = out.Add(fault, "s", "Code");
    out.Add(code, "s", "Value", sender ? "s:Sender" : "s:Receiver");
    if (subcode != nullptr) {
        xmlNode* sub = out.Add(code, "s", "Subcode");
        out.Add(sub, "s", "Value", subcode);
        if (subsubcode != nullptr) out.Add(out.Add(sub, "s", "Subcode"), "s", "Value", subsubcode);
    }
    xmlNode* text = out.Add(out.Add(fault, "s", "Reason"), "s", "Text", reason);
    xmlNodeSetLang(text, reinterpret_cast<const xmlChar*>("en"));
    OnvifReply reply;
    // SOAP over HTTP: the sender's faults are 400, the receiver's 500.
    reply.status = sender ? 400 : 500;
    reply.body = out.ToString();
    return reply;
}

// The checks run from cheap to costly, and the size limit comes before parsing so that an
// oversized body is never turned into a tree. Fault's 400 is replaced by 404, 413 or 401 where
// HTTP has a closer answer.
OnvifReply OnvifService::Handle(const OnvifRequest& request) {
    m_requests.fetch_add(1);
    bool media = false;
    const VirtualDevice* device = DeviceOf(request.path, media);
    if (device == nullptr) {
        OnvifReply reply = Fault(true, "ter:InvalidArgVal", "no such service");
        reply.status = 404;
        return reply;
    }
    if (request.body.size() > kMaxSoapBytes) {
        OnvifReply reply = Fault(true, "ter:WellFormed", "the request is too large");
        reply.status = 413;
        return reply;
    }
    // HTTP digest clients first send the request without a body to learn the challenge.
    if (request.body.empty() && request.authenticatedUser.empty()) {
        m_refused.fetch_add(1);
        OnvifReply reply = Fault(true, "ter:NotAuthorized", "the sender is not authorized");
        reply.status = 401;
        return reply;
    }
    std::string error;
    // The document owns the envelope, header and operation nodes used below, so it has to stay
    // alive until the reply is built.
    XmlDocPtr doc = ParseXml(request.body, error);
    if (!doc) return Fault(true, "ter:WellFormed", "the request is not well-formed XML: " + error);
    const xmlNode* envelope = xmlDocGetRootElement(doc.get());
    if (!IsElement(envelope, ns::kSoap, "Envelope")) {
        return Fault(true, "ter:WellFormed", "not a SOAP 1.2 envelope");
    }
    const xmlNode* header = FindChild(envelope, ns::kSoap, "Header");
    const xmlNode* operation = FirstElement(FindChild(envelope, ns::kSoap, "Body"));
    if (operation == nullptr) return Fault(true, "ter:WellFormed", "the body holds no request");

    // Clients need the clock before they can make a token whose time is accepted, so this
    // operation must work without credentials.
    const bool open = IsElement(operation, ns::kDevice, "GetSystemDateAndTime");
    if (!open && request.authenticatedUser.empty()) {
        std::string user;
        const TokenOutcome outcome = m_tokens.Check(header, m_settings.clock(), user);
        if (outcome != TokenOutcome::Admitted) {
            // Fault counts the same request too, which makes refused a part of faults.
            m_refused.fetch_add(1);
            BridgeLog("onvif auth refused peer=%s reason=%s", request.peer.c_str(),
                      TokenOutcomeName(outcome));
            OnvifReply reply =
                Fault(true, "ter:NotAuthorized", "the sender is not authorized", nullptr);
            // No credentials at all: 401, so that the HTTP layer's challenge may follow.
            if (outcome == TokenOutcome::NoToken) reply.status = 401;
            return reply;
        }
    }
    // Holds references to the request, the device and the parsed operation, so it must not outlive
    // this function.
    Call call(request, *device, operation);
    const bool known = media ? Media(call) : Device(call);
    // False means that the operation is not known here. One that is known but fails returns true
    // and sets call.fault, and whatever it wrote to call.out is dropped.
    if (!known) {
        return Fault(
            false, "ter:ActionNotSupported",
            std::string("not supported: ") + reinterpret_cast<const char*>(operation->name));
    }
    // The names shift by one level: the call's faultCode becomes Fault's subcode, and its
    // faultSubcode the subsubcode.
    if (call.fault)
        return Fault(call.faultSender, call.faultCode, call.faultReason, call.faultSubcode);
    OnvifReply reply;
    reply.body = call.out.ToString();
    return reply;
}

// Uses the address the client itself reached, so the URLs in the answer work from its side of the
// network. A colon in the host marks IPv6, which needs brackets to keep its colons apart from the
// port's.
std::string OnvifService::BaseUrl(const Call& call) const {
    const std::string& host = call.request.localHost;
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" +
           std::to_string(call.request.localPort);
}

}  // namespace lvbridge::onvif
