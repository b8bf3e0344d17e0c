/*
 * Drives OnvifService::Handle directly with requests built in memory and reads the SOAP answers
 * back. TableStreams stands in for the devices' streams, and the settings pin the clock, account,
 * RTSP port and firmware text that the expectations use. Ask builds, signs and sends a request,
 * and Find picks values out of the answer by element name and position. GoogleTest builds a new
 * fixture per test, so counters and nonces start again in each.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include "OnvifTestTokens.h"
#include "tools/lvbridge/onvif/OnvifService.h"
#include "tools/lvbridge/onvif/OnvifXml.h"

namespace {

using namespace lvbridge::onvif;

// The service's clock stands still at this second, so the parts of the date and the age of a token
// are known in advance.
constexpr int64_t kNow = 1799118656;  // 2027-01-05T03:10:56Z

// The facts a device's streams would give, per (device, channel, stream type).
class TableStreams : public IOnvifStreams {
public:
    StreamFacts Facts(const std::string& device, int channel, int type) override {
        ++asked;
        // The key joins device, channel and type, so yard, 1, 0 becomes yard/1/0. An entry not in
        // the table gives default facts, the state of a stream that has delivered nothing.
        const auto it =
            facts.find(device + "/" + std::to_string(channel) + "/" + std::to_string(type));
        return it != facts.end() ? it->second : StreamFacts{};
    }
    int DeviceType(const std::string& device) override {
        return device == "yard" ? 2 : device == "hall" ? 0 : -1;
    }
    std::map<std::string, StreamFacts> facts = {
        {"yard/1/0", {true, "H265", 1920, 1080, 25}},
        {"yard/1/1", {true, "H264", 640, 360, 15}},
        {"hall/3/0", {true, "MPEG4", 704, 576, 12}},
    };
    std::atomic<int> asked{0};
};

class ServiceTest : public ::testing::Test {
protected:
    // m_streams is declared before m_service, so it exists when the service is given it and is
    // destroyed after the service.
    ServiceTest()
        : m_service(VirtualDevicesOf({{"yard", {1}}, {"hall", {2, 3}}}), m_streams, Settings()) {}
    static OnvifService::Settings Settings() {
        OnvifService::Settings s;
        s.rtspPort = 18554;
        s.accounts = {{"viewer", "Pa55-word"}};
        s.clock = [] { return kNow; };
        s.firmware = "9.9";
        return s;
    }
    // The answer to body at path, with a fresh valid token when signed.
    OnvifReply Ask(const std::string& path, const std::string& body, bool signed_ = true,
                   const std::string& httpUser = "") {
        OnvifRequest r;
        r.path = path;
        // The nonce counter goes up with each signed request, so two requests in one test do not
        // share a nonce. The token is dated two seconds before the fixed clock, at 03:10:54Z.
        const std::string header =
            signed_ ? onvif_test::UsernameToken("viewer", "Pa55-word",
                                                "service-nonce-" + std::to_string(++m_nonce),
                                                onvif_test::UtcText(kNow - 2))
                    : "";
        r.body = onvif_test::Envelope(header, body);
        r.localHost = "127.0.0.9";
        r.localPort = 18556;
        r.authenticatedUser = httpUser;
        r.peer = "127.0.0.1";
        return m_service.Handle(r);
    }
    // The text of the first element of that local name anywhere in the answer ("" when none).
    static std::string Find(const OnvifReply& reply, const char* name, int nth = 0) {
        std::string error;
        XmlDocPtr doc = ParseXml(reply.body, error);
        if (!doc) return "<unparsable: " + error + ">";
        int seen = 0;
        std::string found;
        Walk(xmlDocGetRootElement(doc.get()), name, nth, seen, found);
        return found;
    }
    static void Walk(const xmlNode* node, const char* name, int nth, int& seen,
                     std::string& found) {
        for (const xmlNode* n = node; n != nullptr; n = n->next) {
            // The name is compared without its namespace. The && leaves seen alone until a name
            // fits, so seen counts matches in document order; for nth 1 the first match raises it
            // to 1 and the second is taken.
            if (n->type == XML_ELEMENT_NODE &&
                std::string(reinterpret_cast<const char*>(n->name)) == name && seen++ == nth) {
                found = TextOf(n);
                return;
            }
            Walk(n->children, name, nth, seen, found);
            // If the chosen element has empty text the walk goes on, but seen is already past nth,
            // so no later element is taken in its place.
            if (!found.empty()) return;
        }
    }
    static std::string Subcode(const OnvifReply& reply) {
        return Find(reply, "Value", 1);  // Code/Value, then Subcode/Value
    }
    TableStreams m_streams;
    OnvifService m_service;
    int m_nonce = 0;
};

TEST_F(ServiceTest, TheClockNeedsNoCredentials) {
    // Sent without a token, as a client may need the device's time before it can date one. The
    // numbers come without leading zeros, 3 and not 03.
    const OnvifReply reply = Ask("/onvif/device_service", "<tds:GetSystemDateAndTime/>", false);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Find(reply, "Year"), "2027");
    EXPECT_EQ(Find(reply, "Month"), "1");
    EXPECT_EQ(Find(reply, "Day"), "5");
    EXPECT_EQ(Find(reply, "Hour"), "3");
    EXPECT_EQ(Find(reply, "Minute"), "10");
    EXPECT_EQ(Find(reply, "Second"), "56");
}

// These requests have neither a token nor an HTTP user. SystemReboot is not served either, yet it
// gets 401 here and 500 when signed, so credentials are checked before the operation is looked up.
TEST_F(ServiceTest, EverythingElseIsRefusedWithoutCredentials) {
    const struct {
        const char* path;
        const char* body;
    } cases[] = {
        {"/onvif/device_service", "<tds:GetDeviceInformation/>"},
        {"/onvif/device_service", "<tds:GetCapabilities/>"},
        {"/onvif/device_service", "<tds:GetServices/>"},
        {"/onvif/device_service", "<tds:GetScopes/>"},
        {"/onvif/device_service", "<tds:GetNetworkInterfaces/>"},
        {"/onvif/device_service", "<tds:SystemReboot/>"},
        {"/onvif/media_service", "<trt:GetProfiles/>"},
        {"/onvif/media_service",
         "<trt:GetStreamUri><trt:ProfileToken>Profile_1</trt:ProfileToken></trt:GetStreamUri>"},
        {"/onvif/yard/1/media_service",
         "<trt:GetSnapshotUri><trt:ProfileToken>Profile_1</trt:ProfileToken></trt:GetSnapshotUri>"},
        // The clock's name in another namespace is not the clock.
        {"/onvif/device_service", "<trt:GetSystemDateAndTime/>"},
    };
    for (const auto& c : cases) {
        const OnvifReply reply = Ask(c.path, c.body, false);
        EXPECT_EQ(reply.status, 401) << c.body;
        EXPECT_EQ(Subcode(reply), "ter:NotAuthorized") << c.body;
    }
    EXPECT_EQ(m_streams.asked.load(), 0);  // no device was woken for a stranger
    const OnvifCounters counts = m_service.Counters();
    // One refused request raises all three counters by one, so ten cases give ten in each.
    EXPECT_EQ(counts.requests, std::size(cases));
    EXPECT_EQ(counts.faults, std::size(cases));
    EXPECT_EQ(counts.refused, std::size(cases));
}

TEST_F(ServiceTest, AnEmptyBodyAsksForCredentials) {
    // HTTP digest clients probe with an empty body: 401, so the listener's challenge follows.
    OnvifRequest r;
    // The body stays an empty string, without even an envelope. The same request changes from 401
    // to 400 once an HTTP user is known, because then the missing document is what is wrong.
    r.path = "/onvif/device_service";
    const OnvifReply probe = m_service.Handle(r);
    EXPECT_EQ(probe.status, 401);
    EXPECT_EQ(Subcode(probe), "ter:NotAuthorized");
    r.authenticatedUser = "viewer";
    const OnvifReply empty = m_service.Handle(r);
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(Subcode(empty), "ter:WellFormed");
}

TEST_F(ServiceTest, HttpCredentialsServeInsteadOfAToken) {
    const OnvifReply reply =
        Ask("/onvif/device_service", "<tds:GetDeviceInformation/>", false, "viewer");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Find(reply, "Manufacturer"), "LiveView");
}

TEST_F(ServiceTest, EachChannelIsADeviceOfItsOwn) {
    const struct {
        const char* path;
        const char* serial;
        const char* model;
    } cases[] = {
        {"/onvif/device_service", "yard-1", "IPC"},  // the first one, for clients given an address
        {"/onvif/yard/1/device_service", "yard-1", "IPC"},
        {"/onvif/hall/2/device_service", "hall-2", "DVR"},
        {"/onvif/hall/3/device_service", "hall-3", "DVR"},
    };
    for (const auto& c : cases) {
        const OnvifReply reply = Ask(c.path, "<tds:GetDeviceInformation/>");
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(Find(reply, "SerialNumber"), c.serial);
        EXPECT_EQ(Find(reply, "Model"), c.model);
        EXPECT_EQ(Find(reply, "FirmwareVersion"), "9.9");
    }
    // Both requests are signed, so 404 comes from the path: hall has no channel 4, and
    // other_service is no service name.
    EXPECT_EQ(Ask("/onvif/hall/4/device_service", "<tds:GetDeviceInformation/>").status, 404);
    EXPECT_EQ(Ask("/onvif/hall/2/other_service", "<tds:GetDeviceInformation/>").status, 404);
    // The identities stay apart and stable.
    const std::vector<VirtualDevice> devices = m_service.Devices();
    // Index 1 is hall channel 2 and index 2 is hall channel 3. The id is derived from the text
    // hall/2 and not from the position in the list; its length is 9 for urn:uuid: plus 36, which
    // is 45.
    EXPECT_NE(devices[1].uuid, devices[2].uuid);
    EXPECT_EQ(devices[1].uuid, StableUuid("hall/2"));
    EXPECT_EQ(devices[1].uuid.size(), std::string("urn:uuid:").size() + 36);
}

TEST_F(ServiceTest, ServiceAddressesAreOnTheAddressAsked) {
    OnvifReply reply = Ask("/onvif/hall/3/device_service", "<tds:GetCapabilities/>");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Without a category the answer lists the device service first and the media service second.
    // Host and port are those of the request, the path that of the device asked.
    EXPECT_EQ(Find(reply, "XAddr", 0), "http://127.0.0.9:18556/onvif/hall/3/device_service");
    EXPECT_EQ(Find(reply, "XAddr", 1), "http://127.0.0.9:18556/onvif/hall/3/media_service");
    reply = Ask("/onvif/hall/3/device_service",
                "<tds:GetCapabilities><tds:Category>Media</tds:Category></tds:GetCapabilities>");
    EXPECT_EQ(Find(reply, "XAddr", 0), "http://127.0.0.9:18556/onvif/hall/3/media_service");
    reply = Ask("/onvif/hall/3/device_service",
                "<tds:GetCapabilities><tds:Category>PTZ</tds:Category></tds:GetCapabilities>");
    EXPECT_EQ(reply.status, 500);
    // Position 2 is the subcode nested inside the one Subcode reads, and it names the exact cause.
    EXPECT_EQ(Find(reply, "Value", 2), "ter:NoSuchService");

    reply = Ask(
        "/onvif/hall/3/device_service",
        "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>");
    EXPECT_EQ(Find(reply, "Namespace", 0), ns::kDevice);
    EXPECT_EQ(Find(reply, "Namespace", 1), ns::kMedia);
    EXPECT_EQ(Find(reply, "XAddr", 1), "http://127.0.0.9:18556/onvif/hall/3/media_service");

    reply = Ask("/onvif/hall/3/device_service", "<tds:GetScopes/>");
    EXPECT_EQ(Find(reply, "ScopeItem", 2), "onvif://www.onvif.org/name/hall-3");
    reply = Ask("/onvif/hall/3/device_service", "<tds:GetNetworkInterfaces/>");
    EXPECT_EQ(Find(reply, "Address"), "127.0.0.9");
}

TEST_F(ServiceTest, ProfilesTellTheLiveStreams) {
    const struct {
        const char* prefix;
        int profile;
        const char* encoding;
        const char* width;
        const char* height;
        const char* fps;
    } cases[] = {
        {"/onvif/yard/1", 0, "H265", "1920", "1080", "25"},
        {"/onvif/yard/1", 1, "H264", "640", "360", "15"},
        {"/onvif/hall/3", 0, "MPEG4", "704", "576", "12"},
        // A stream that gave nothing yet: its codec unknown, a plain CIF picture shown.
        {"/onvif/hall/3", 1, "H264", "352", "288", "25"},
    };
    // Type 0 is the main stream and type 1 the sub stream. hall/3/1 is missing from the table, so
    // its row shows what the service fills in for default facts.
    for (const auto& c : cases) {
        const std::string media = std::string(c.prefix) + "/media_service";
        const OnvifReply all = Ask(media, "<trt:GetProfiles/>");
        ASSERT_EQ(all.status, 200) << all.body;
        // A profile is expected to hold three Name elements, its own first, so the sub profile's
        // name is at position 3.
        EXPECT_EQ(Find(all, "Name", c.profile * 3), c.profile == 0 ? "main" : "sub");
        EXPECT_EQ(Find(all, "Encoding", c.profile), c.encoding) << c.prefix;
        EXPECT_EQ(Find(all, "Width", c.profile), c.width) << c.prefix;
        EXPECT_EQ(Find(all, "Height", c.profile), c.height) << c.prefix;
        EXPECT_EQ(Find(all, "FrameRateLimit", c.profile), c.fps) << c.prefix;

        const std::string token = c.profile == 0 ? "Profile_1" : "Profile_2";
        const OnvifReply one = Ask(media, "<trt:GetProfile><trt:ProfileToken>" + token +
                                              "</trt:ProfileToken></trt:GetProfile>");
        ASSERT_EQ(one.status, 200) << one.body;
        EXPECT_EQ(Find(one, "Encoding"), c.encoding);
        EXPECT_EQ(Find(one, "Width"), c.width);
    }
    const OnvifReply sources = Ask("/onvif/yard/1/media_service", "<trt:GetVideoSources/>");
    EXPECT_EQ(Find(sources, "Width"), "1920");
    EXPECT_EQ(Find(sources, "Framerate"), "25");
}

// The RTSP port 18554 comes from the settings and the HTTP port 18556 from the request. The main
// stream has the bare path and Profile_2 adds /sub. No facts exist for hall channel 2, and its
// addresses are given all the same.
TEST_F(ServiceTest, UrisNameTheBridgesStreams) {
    const struct {
        const char* prefix;
        const char* op;
        const char* token;
        const char* uri;
    } cases[] = {
        {"/onvif/yard/1", "GetStreamUri", "Profile_1", "rtsp://127.0.0.9:18554/yard/1"},
        {"/onvif/yard/1", "GetStreamUri", "Profile_2", "rtsp://127.0.0.9:18554/yard/1/sub"},
        {"/onvif/hall/3", "GetStreamUri", "Profile_2", "rtsp://127.0.0.9:18554/hall/3/sub"},
        {"/onvif/hall/2", "GetSnapshotUri", "Profile_1",
         "http://127.0.0.9:18556/onvif/snapshot/hall/2"},
        {"/onvif/hall/2", "GetSnapshotUri", "Profile_2",
         "http://127.0.0.9:18556/onvif/snapshot/hall/2/sub"},
    };
    for (const auto& c : cases) {
        // Both operations get the same body, so GetSnapshotUri has to put up with a StreamSetup
        // element.
        const std::string body =
            std::string("<trt:") + c.op +
            "><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>"
            "<tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup>"
            "<trt:ProfileToken>" +
            c.token + "</trt:ProfileToken></trt:" + c.op + ">";
        const OnvifReply reply = Ask(std::string(c.prefix) + "/media_service", body);
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(Find(reply, "Uri"), c.uri);
    }
    const OnvifReply bad =
        Ask("/onvif/yard/1/media_service",
            "<trt:GetStreamUri><trt:ProfileToken>Profile_9</trt:ProfileToken></trt:GetStreamUri>");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(Find(bad, "Value", 2), "ter:NoProfile");
    // The profile exists, so the refusal comes from the multicast stream type.
    const OnvifReply multicast = Ask(
        "/onvif/yard/1/media_service",
        "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Multicast</tt:Stream></trt:StreamSetup>"
        "<trt:ProfileToken>Profile_1</trt:ProfileToken></trt:GetStreamUri>");
    EXPECT_EQ(multicast.status, 400);
}

// These requests are signed and so get past the credentials. An operation is known by namespace,
// name and service together: GetProfiles works on the media path and is unsupported on the device
// path.
TEST_F(ServiceTest, WhatIsNotServedIsAFault) {
    const struct {
        const char* path;
        const char* body;
    } cases[] = {
        {"/onvif/device_service", "<tds:SystemReboot/>"},
        {"/onvif/device_service", "<trt:GetProfiles/>"},  // a media call at the device service
        {"/onvif/media_service", "<tds:GetDeviceInformation/>"},
        {"/onvif/media_service", "<other xmlns=\"urn:x\"/>"},
    };
    for (const auto& c : cases) {
        const OnvifReply reply = Ask(c.path, c.body);
        EXPECT_EQ(reply.status, 500) << c.body;
        EXPECT_EQ(Find(reply, "Value", 0), "s:Receiver") << c.body;
        EXPECT_EQ(Subcode(reply), "ter:ActionNotSupported") << c.body;
    }
}

TEST_F(ServiceTest, HostileDocumentsGetAFault) {
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    // An entity repeats the one before it ten times: a is 10 characters, b 100, c 1000 and d
    // 10000, so the short body would grow to 30000 if expanded.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
        "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>&d;&d;&d;</s:Body>"
        "</s:Envelope>";
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE x SYSTEM \"file:///etc/passwd\">"
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body/></s:Envelope>";
    // The status tells an oversized document, 413, from a malformed one, 400; the subcode is the
    // same for both. The padding alone fills kMaxSoapBytes, so the envelope and element around it
    // push the text over the limit.
    const struct {
        const char* what;
        std::string body;
        int status;
    } cases[] = {
        {"not XML", "GET / HTTP/1.1", 400},
        {"unclosed", "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>",
         400},
        {"deep nesting", onvif_test::Envelope("", deep), 400},
        {"entity expansion", laughs, 400},
        {"external entity", external, 400},
        {"SOAP 1.1",
         "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
         "<tds:GetSystemDateAndTime xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"/>"
         "</e:Body></e:Envelope>",
         400},
        {"empty body", onvif_test::Envelope("", ""), 400},
        // The parser's message quotes the bad bytes; the answer must not.
        {"not UTF-8 in a namespace",
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:x=\"http://a\xaa*b\"><s:Body/></s:Envelope>",
         400},
        {"too large",
         onvif_test::Envelope("", std::string(kMaxSoapBytes, ' ') + "<tds:GetScopes/>"), 413},
    };
    for (const auto& c : cases) {
        // The body is set directly because Ask would wrap it in an envelope. No credentials are
        // given, yet the answer is 400 or 413 and not 401: an unacceptable document is reported
        // first.
        OnvifRequest r;
        r.path = "/onvif/device_service";
        r.body = c.body;
        const OnvifReply reply = m_service.Handle(r);
        EXPECT_EQ(reply.status, c.status) << c.what;
        // Find must parse the reply to read this, so a reply that repeated the invalid byte would
        // fail here as unparsable.
        EXPECT_EQ(Find(reply, "Value", 0), "s:Sender") << c.what;
        EXPECT_EQ(Subcode(reply), "ter:WellFormed") << c.what;
    }
}

}  // namespace
