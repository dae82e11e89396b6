/*
 * Parses an XML document in memory into a flat list of its elements, keeping local names and
 * attributes but neither nesting nor character data. parseXml sets up a Xerces SAX2 reader and
 * registers one Collector for all its callbacks; the Collector appends to the caller's list as
 * elements start. A refusal leaves as XmlRefused, thrown either from a callback or from the
 * translation of Xerces exceptions, and the partial list is then dropped.
 */
#include "Xml.hpp"

#include <mutex>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <textcatalog/BaseMsgID.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xmlsax/Hardened.hpp>

namespace opcpkg::detail {

namespace {

namespace xc = XERCES_CPP_NAMESPACE;

// The casts in text() read XMLCh strings as char16_t and depend on this.
static_assert(sizeof(XMLCh) == sizeof(char16_t), "XMLCh is expected to be 16 bits");

// Package XML declares no entities; the bound stops one that multiplies them.
constexpr XMLSize_t kEntityExpansionLimit = 100;

// Copies the string, as the parser may reuse its buffers after a callback returns; null becomes
// empty.
std::u16string text(const XMLCh* s) { return s ? std::u16string(reinterpret_cast<const char16_t*>(s)) : u""; }

class Collector final : public xc::DefaultHandler, public xc::XMLEntityResolver {
public:
    explicit Collector(std::vector<XmlElement>& out) : out_(out) {}

    // Called at each start tag, so a parent comes before its children in the list. Prefixes are
    // dropped from element and attribute names.
    void startElement(const XMLCh* const, const XMLCh* const localName, const XMLCh* const,
                      const xc::Attributes& attributes) override {
        XmlElement e;
        e.localName = text(localName);
        e.attributes.reserve(attributes.getLength());
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
            e.attributes.emplace_back(text(attributes.getLocalName(i)), text(attributes.getValue(i)));
        }
        out_.push_back(std::move(e));
    }
    // A package's XML never has a DOCTYPE; one is refused before its
    // declarations are looked at.
    void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
        throw XmlRefused{u"the document has a DOCTYPE"};
    }
    // Warnings do not stop the parse, whereas both kinds of error below end it at the first one.
    void warning(const xc::SAXParseException&) override {}
    void error(const xc::SAXParseException& e) override { fail(e); }
    void fatalError(const xc::SAXParseException& e) override { fail(e); }

    // No file or address a document names is ever opened.
    xc::InputSource* resolveEntity(xc::XMLResourceIdentifier*) override {
        throw XmlRefused{u"the document names an external entity"};
    }

private:
    [[noreturn]] void fail(const xc::SAXParseException& e) {
        // The number is ASCII digits, so widening it char by char is correct.
        const std::string line = std::to_string(e.getLineNumber());
        throw XmlRefused{u"line " + std::u16string(line.begin(), line.end()) + u": " + text(e.getMessage())};
    }

    std::vector<XmlElement>& out_;
};

}  // namespace

// Searches from the back so that the last of several equal local names wins. A missing attribute
// gives a reference to a static empty string, so the result is never dangling on that path; a
// found value lives as long as the element's list is unchanged.
const std::u16string& XmlElement::attribute(std::u16string_view name) const {
    static const std::u16string none;
    for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) {
        if (it->first == name) return it->second;
    }
    return none;
}

std::vector<XmlElement> parseXml(const std::string& bytes, const std::string& systemId) {
    // Xerces must be initialised before any of its objects is created.
    xmlsax::initialiseParser();
    std::vector<XmlElement> elements;
    Collector collector(elements);
    // Declared outside the try block, like the collector, so that both outlive the reader that
    // refers to them.
    xc::SecurityManager security;
    try {
        xc::SAX2XMLReaderImpl reader;
        xmlsax::harden(reader, security, kEntityExpansionLimit);
        reader.setFeature(xc::XMLUni::fgSAX2CoreNameSpaces, true);
        reader.setContentHandler(&collector);
        reader.setErrorHandler(&collector);
        // Needed for startDTD to be called, as the DOCTYPE event belongs to the lexical handler
        // and not to the content handler.
        reader.setLexicalHandler(&collector);
        reader.setXMLEntityResolver(&collector);
        // The false leaves the buffer with the caller: the source reads straight from bytes
        // without owning them.
        xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), systemId.c_str(),
                                     false);
        reader.parse(source);
    } catch (const xc::OutOfMemoryException&) {
        throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(msgid::core::OutOfMemory));
    } catch (const xc::XMLException& e) {
        throw XmlRefused{text(e.getMessage())};
    } catch (const xc::SAXException& e) {
        throw XmlRefused{text(e.getMessage())};
    }
    return elements;
}

}  // namespace opcpkg::detail
