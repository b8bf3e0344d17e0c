#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>

namespace lvbridge::onvif {

// The namespaces the services read and write.
namespace ns {
constexpr const char* kSoap = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kDevice = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* kMedia = "http://www.onvif.org/ver10/media/wsdl";
constexpr const char* kSchema = "http://www.onvif.org/ver10/schema";
constexpr const char* kError = "http://www.onvif.org/ver10/error";
constexpr const char* kSecurity =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kUtility =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* kAddressing = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr const char* kDiscovery = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr const char* kNetwork = "http://www.onvif.org/ver10/network/wsdl";
}  // namespace ns

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// The largest request document read; a larger one is refused before it is parsed.
constexpr size_t kMaxSoapBytes = 256 * 1024;

// Parses a request document from outside: no DTD (so no entity of any kind), no network, no
// more than libxml2's default nesting depth. nullptr with the cause in error.
XmlDocPtr ParseXml(const std::string& text, std::string& error);

// The first element child of node in namespace ns with that local name (ns null: any).
xmlNode* FindChild(const xmlNode* node, const char* ns, const char* name);
// The first element child, whatever its name.
xmlNode* FirstElement(const xmlNode* node);
// Whether node is an element of that namespace and local name.
bool IsElement(const xmlNode* node, const char* ns, const char* name);
// The text content of the named child ("" when there is none).
std::string ChildText(const xmlNode* node, const char* ns, const char* name);
std::string TextOf(const xmlNode* node);

// text as valid UTF-8 without the control characters XML 1.0 cannot hold (each becomes '?').
std::string XmlSafe(const std::string& text);

// Builds one SOAP 1.2 envelope with the namespaces above declared on it.
class SoapWriter {
public:
    SoapWriter();
    SoapWriter(const SoapWriter&) = delete;
    SoapWriter& operator=(const SoapWriter&) = delete;

    xmlNode* Header();  // made on first use
    xmlNode* Body() const { return m_body; }
    // A child element under parent with the prefix of one of the declared namespaces ("tt",
    // "tds", "trt", "s", "ter", "wsa", "d", "dn") and, when text is not null, that text.
    xmlNode* Add(xmlNode* parent, const char* prefix, const char* name, const char* text = nullptr);
    xmlNode* Add(xmlNode* parent, const char* prefix, const char* name, const std::string& text) {
        return Add(parent, prefix, name, text.c_str());
    }
    static void Attr(xmlNode* node, const char* name, const std::string& value);
    // The document as UTF-8 text with its XML declaration.
    std::string ToString() const;

private:
    xmlNs* Ns(const char* prefix) const;
    XmlDocPtr m_doc;
    xmlNode* m_envelope = nullptr;
    xmlNode* m_header = nullptr;
    xmlNode* m_body = nullptr;
};

}  // namespace lvbridge::onvif
