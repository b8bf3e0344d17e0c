/*
 * Checks the WS-Discovery messages for virtual devices as plain text, with no socket involved.
 * Probe wraps a body in a SOAP envelope, DiscoveryMessages turns it into answers, and Text parses
 * an answer back so that elements are found by namespace and not by prefix. The fixture holds
 * three devices, which the tests index in the order they were configured.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/lvbridge/onvif/OnvifXml.h"
#include "tools/lvbridge/onvif/WsDiscovery.h"

namespace {

using namespace lvbridge::onvif;

// Binds e, w, d and dn on the envelope, so a body can use d: and dn: directly; a body with another
// prefix must pass its declaration in extraNs. The fixed message id is what a match has to repeat
// in RelatesTo.
std::string Probe(const std::string& probeBody, const std::string& extraNs = "") {
    return "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" " +
           extraNs +
           "><e:Header><w:MessageID>uuid:probe-1</w:MessageID>"
           "<w:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>"
           "<w:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action></e:Header>"
           "<e:Body>" +
           probeBody + "</e:Body></e:Envelope>";
}

// The named element's text in a message (first match in document order).
std::string Text(const std::string& message, const char* nsUri, const char* name) {
    // Returns a marker for a message that does not parse, so a comparison fails with a visible
    // reason, and an empty string when the element is absent.
    std::string error;
    XmlDocPtr doc = ParseXml(message, error);
    if (!doc) return "<unparsable>";
    std::string found;
    // Held in a std::function because the lambda calls itself. An element is tested before its
    // children, and the search ends once some text is found, so a matching element with empty text
    // does not stop it.
    std::function<void(const xmlNode*)> walk = [&](const xmlNode* n) {
        for (; n != nullptr && found.empty(); n = n->next) {
            if (IsElement(n, nsUri, name)) found = TextOf(n);
            walk(n->children);
        }
    };
    walk(xmlDocGetRootElement(doc.get()));
    return found;
}

class DiscoveryTest : public ::testing::Test {
protected:
    DiscoveryTest() {
        // Gives one device per channel: index 0 is yard channel 1, index 1 is hall channel 2 and
        // index 2 is hall channel 3.
        m_messages.devices = VirtualDevicesOf({{"yard", {1}}, {"hall", {2, 3}}});
        m_messages.instanceId = 77;
    }
    DiscoveryMessages m_messages;
};

// Types are compared by namespace, whatever prefix the probe uses, and scopes by whole path
// segments: name/hall-2 fits one device, while name/hal fits none although hall begins with it.
TEST_F(DiscoveryTest, AProbeGetsAMatchPerVirtualDevice) {
    const struct {
        const char* what;
        std::string probe;
        size_t matches;
    } cases[] = {
        {"the clients' usual probe",
         Probe("<d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes/></d:Probe>"), 3},
        {"any type", Probe("<d:Probe/>"), 3},
        {"the device type under another prefix",
         Probe("<d:Probe><d:Types>x:Device</d:Types></d:Probe>",
               "xmlns:x=\"http://www.onvif.org/ver10/device/wsdl\""),
         3},
        {"a type of another namespace",
         Probe("<d:Probe><d:Types>x:NetworkVideoTransmitter</d:Types></d:Probe>",
               "xmlns:x=\"urn:other\""),
         0},
        {"a printer", Probe("<d:Probe><d:Types>dn:Printer</d:Types></d:Probe>"), 0},
        {"one device by name",
         Probe("<d:Probe><d:Scopes>onvif://www.onvif.org/name/hall-2</d:Scopes></d:Probe>"), 1},
        {"a scope prefix on a segment",
         Probe("<d:Probe><d:Scopes>onvif://www.onvif.org/type</d:Scopes></d:Probe>"), 3},
        {"a prefix inside a segment",
         Probe("<d:Probe><d:Scopes>onvif://www.onvif.org/name/hal</d:Scopes></d:Probe>"), 0},
        {"an unknown match rule",
         Probe("<d:Probe><d:Scopes MatchBy=\"urn:odd\">onvif://www.onvif.org</d:Scopes></d:Probe>"),
         0},
        {"not a probe", Probe("<d:Resolve/>"), 0},
        {"not XML", "probe please", 0},
    };
    for (const auto& c : cases) {
        // The counter is passed by reference and moves on by one per answer: three matches take it
        // from 10 to 13, and a probe without matches leaves it at 10.
        uint64_t number = 10;
        const std::vector<std::string> answers =
            m_messages.AnswerProbe(c.probe, "http://127.0.0.1:18556", number);
        EXPECT_EQ(answers.size(), c.matches) << c.what;
        EXPECT_EQ(number, 10 + c.matches) << c.what;
    }
}

TEST_F(DiscoveryTest, AMatchNamesTheDeviceAndItsServices) {
    uint64_t number = 0;
    const std::vector<std::string> answers = m_messages.AnswerProbe(
        Probe("<d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>"),
        "http://10.1.2.3:8556", number);
    // Stops the test on a wrong count, since the loop below uses the same index for answers and
    // devices.
    ASSERT_EQ(answers.size(), 3u);
    for (size_t i = 0; i < answers.size(); ++i) {
        const VirtualDevice& d = m_messages.devices[i];
        const std::string& a = answers[i];
        EXPECT_EQ(Text(a, ns::kAddressing, "RelatesTo"), "uuid:probe-1");
        EXPECT_EQ(Text(a, ns::kAddressing, "Action"),
                  "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches");
        EXPECT_EQ(Text(a, ns::kAddressing, "Address"), d.uuid);
        EXPECT_EQ(Text(a, ns::kDiscovery, "XAddrs"),
                  "http://10.1.2.3:8556" + d.Prefix() + "/device_service");
        EXPECT_NE(Text(a, ns::kDiscovery, "Types").find("dn:NetworkVideoTransmitter"),
                  std::string::npos);
        EXPECT_NE(Text(a, ns::kDiscovery, "Scopes").find("onvif://www.onvif.org/name/" + d.device),
                  std::string::npos);
    }
}

TEST_F(DiscoveryTest, HelloAndByeAnnounceTheDevice) {
    const VirtualDevice& d = m_messages.devices[2];
    const std::string hello = m_messages.Hello(d, "http://10.1.2.3:8556", 4);
    EXPECT_EQ(Text(hello, ns::kAddressing, "Action"),
              "http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello");
    EXPECT_EQ(Text(hello, ns::kAddressing, "Address"), d.uuid);
    EXPECT_EQ(Text(hello, ns::kDiscovery, "XAddrs"),
              "http://10.1.2.3:8556/onvif/hall/3/device_service");
    // Text reads elements only, so these attributes are looked up in the raw message; 77 is the
    // fixture's instanceId and 4 the number handed to Hello.
    EXPECT_NE(hello.find("MessageNumber=\"4\""), std::string::npos);
    EXPECT_NE(hello.find("InstanceId=\"77\""), std::string::npos);
    const std::string bye = m_messages.Bye(d, 5);
    EXPECT_EQ(Text(bye, ns::kAddressing, "Action"),
              "http://schemas.xmlsoap.org/ws/2005/04/discovery/Bye");
    EXPECT_EQ(Text(bye, ns::kAddressing, "Address"), d.uuid);
    EXPECT_EQ(Text(bye, ns::kDiscovery, "XAddrs"), "");
}

}  // namespace
