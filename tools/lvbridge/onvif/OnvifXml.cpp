/*
 * Turns request text into a libxml2 tree, finds elements and their text in such a tree, and builds
 * the SOAP answers. ParseXml yields a document that the caller owns; the find functions return
 * pointers into that document, which die with it. They take null and pass it on as null or an
 * empty string, so lookups can be chained without a check at each step. SoapWriter owns one
 * document whose envelope declares the prefixes, and Add looks a prefix up there for each element
 * it makes.
 */
#include "OnvifXml.h"

#include <glib.h>
#include <libxml/parser.h>

#include <cstring>

namespace lvbridge::onvif {

namespace {

struct ParserCtxtFree {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// A document type declaration is where entities come from (the exponential ones among them);
// SOAP forbids it, so the parse stops at its first sign.
void RefuseInternalSubset(void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxt*>(user);
    ctxt->_private = ctxt;  // marks the refusal for ParseXml
    xmlStopParser(ctxt);
}

// The prefixes Add accepts. The two WS-Security namespaces are not among them: they are read from
// requests and not declared on an envelope built here.
constexpr struct {
    const char* prefix;
    const char* uri;
} kPrefixes[] = {
    {"s", ns::kSoap},    {"tds", ns::kDevice},     {"trt", ns::kMedia},   {"tt", ns::kSchema},
    {"ter", ns::kError}, {"wsa", ns::kAddressing}, {"d", ns::kDiscovery}, {"dn", ns::kNetwork},
};

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

}  // namespace

XmlDocPtr ParseXml(const std::string& text, std::string& error) {
    if (text.size() > kMaxSoapBytes) {
        error = "the document is too large";
        return nullptr;
    }
    std::unique_ptr<xmlParserCtxt, ParserCtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) {
        error = "out of memory";
        return nullptr;
    }
    ctxt->sax->internalSubset = &RefuseInternalSubset;
    ctxt->sax->externalSubset = &RefuseInternalSubset;
    ctxt->_private = nullptr;
    // The size check above keeps the cast to int in range. Naming UTF-8 here overrides an encoding
    // the document declares for itself. The NOERROR and NOWARNING flags keep libxml2 from
    // printing; the error stays readable on the context.
    XmlDocPtr doc(xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()),
                                    "request.xml", "UTF-8",
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // Asked before the general failure below, because a stopped parse also counts as failed and
    // would otherwise be reported with libxml2's own message instead of the real cause.
    if (ctxt->_private != nullptr) {
        error = "a document type declaration is not allowed";
        return nullptr;
    }
    if (!doc || !ctxt->wellFormed) {
        // The error belongs to the context, so its text is copied into the string before the
        // context is freed on return.
        const xmlError* e = xmlCtxtGetLastError(ctxt.get());
        error = e != nullptr && e->message != nullptr ? e->message : "not well-formed XML";
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
        return nullptr;
    }
    if (xmlDocGetRootElement(doc.get()) == nullptr) {
        error = "no root element";
        return nullptr;
    }
    return doc;
}

bool IsElement(const xmlNode* node, const char* nsUri, const char* name) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE) return false;
    if (std::strcmp(reinterpret_cast<const char*>(node->name), name) != 0) return false;
    if (nsUri == nullptr) return true;
    // An element without a namespace does not match when one is asked for, even if its local name
    // fits.
    return node->ns != nullptr && node->ns->href != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), nsUri) == 0;
}

xmlNode* FindChild(const xmlNode* node, const char* nsUri, const char* name) {
    if (node == nullptr) return nullptr;
    // Looks at direct children only, so an element of the same name deeper in the tree is not
    // found.
    for (xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (IsElement(c, nsUri, name)) return c;
    }
    return nullptr;
}

xmlNode* FirstElement(const xmlNode* node) {
    if (node == nullptr) return nullptr;
    for (xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) return c;
    }
    return nullptr;
}

std::string TextOf(const xmlNode* node) {
    if (node == nullptr) return {};
    // Joins the text of the whole subtree, CDATA sections included, into a buffer that libxml2
    // allocates and xmlFree must release.
    xmlChar* content = xmlNodeGetContent(node);
    if (content == nullptr) return {};
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    // Values are tokens (names, dates, Base64): blanks around them are layout.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string ChildText(const xmlNode* node, const char* nsUri, const char* name) {
    return TextOf(FindChild(node, nsUri, name));
}

SoapWriter::SoapWriter() : m_doc(xmlNewDoc(X("1.0"))) {
    m_envelope = xmlNewDocNode(m_doc.get(), nullptr, X("Envelope"), nullptr);
    xmlDocSetRootElement(m_doc.get(), m_envelope);
    // The declarations must be on the envelope before the first Ns call, which searches for them
    // there; that is why the envelope is created without a namespace and gets its own afterwards.
    for (const auto& p : kPrefixes) xmlNewNs(m_envelope, X(p.uri), X(p.prefix));
    xmlSetNs(m_envelope, Ns("s"));
    m_body = xmlNewChild(m_envelope, Ns("s"), X("Body"), nullptr);
}

xmlNs* SoapWriter::Ns(const char* prefix) const {
    // Gives null for a prefix that is not declared, and xmlNewChild then lets the new element
    // inherit its parent's namespace.
    return xmlSearchNs(m_doc.get(), m_envelope, X(prefix));
}

xmlNode* SoapWriter::Header() {
    if (m_header == nullptr) {
        m_header = xmlNewDocNode(m_doc.get(), Ns("s"), X("Header"), nullptr);
        // SOAP wants Header before Body, and Body exists since the constructor, so the header is
        // made unattached and put in front of it.
        xmlAddPrevSibling(m_body, m_header);
    }
    return m_header;
}

xmlNode* SoapWriter::Add(xmlNode* parent, const char* prefix, const char* name, const char* text) {
    xmlNode* node = xmlNewChild(parent, Ns(prefix), X(name), nullptr);
    // xmlNodeAddContent escapes; xmlNewChild's content argument would not. Text that came
    // from a request (a token, a message id) is made valid UTF-8 without the characters XML
    // cannot carry, so every answer parses.
    if (text != nullptr) xmlNodeAddContent(node, X(XmlSafe(text).c_str()));
    return node;
}

std::string XmlSafe(const std::string& text) {
    // Bytes that are not UTF-8 become U+FFFD here, which the test below lets through. What remains
    // to replace is valid UTF-8 that XML 1.0 excludes: "a", the byte 0x01 and "b" come out as
    // "a?b", while tab, line feed and carriage return stay.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out;
    for (const gchar* p = valid; *p != '\0'; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
        if (allowed) {
            out.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
        } else {
            out += '?';
        }
    }
    g_free(valid);
    return out;
}

void SoapWriter::Attr(xmlNode* node, const char* name, const std::string& value) {
    xmlSetProp(node, X(name), X(value.c_str()));
}

std::string SoapWriter::ToString() const {
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(m_doc.get(), &out, &size, "UTF-8");
    std::string text(reinterpret_cast<const char*>(out), size > 0 ? static_cast<size_t>(size) : 0);
    xmlFree(out);
    return text;
}

}  // namespace lvbridge::onvif
