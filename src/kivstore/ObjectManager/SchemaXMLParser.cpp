// The schema reader is a SAX2 handler by design, so the Xerces-C headers
// stay in this file; the public header shows only the private implementation.
#include "kivstore/ObjectManager/SchemaXMLParser.hpp"

#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <hk/hkString.hpp>
#include <hostsvc/sv.hpp>
#include <pnsv/feval.hpp>

namespace kiv {

namespace {

namespace xc = XERCES_CPP_NAMESPACE;

// Element and attribute names, made once at load and kept for the process.
const XMLCh* const kMetamodel = hkLocalToUtf16("Metamodel");
const XMLCh* const kMetamodelVersion = hkLocalToUtf16("metamodelVersion");
const XMLCh* const kPackage = hkLocalToUtf16("Package");
const XMLCh* const kName = hkLocalToUtf16("name");
const XMLCh* const kFile = hkLocalToUtf16("file");
const XMLCh* const kPath = hkLocalToUtf16("path");

const char* const kNoVersion = "none";

// An attribute's value as local-code-page text; empty when it is missing.
std::string attributeText(const xc::Attributes& attrs, const XMLCh* name) {
    const XMLCh* value = attrs.getValue(name);
    if (value == nullptr) {
        return std::string();
    }
    char* local = hkUtf16ToLocal(value);
    std::string text = local != nullptr ? local : "";
    hkFree(local);
    return text;
}

// Two spellings of one file must compare equal, or an include cycle written
// with "./" or ".." would slip past the check.
std::string fileKey(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    if (ec) {
        p = std::filesystem::path(path).lexically_normal();
    }
    return p.string();
}

}  // namespace

class SchemaXMLParser::Impl : public xc::DefaultHandler {
public:
    explicit Impl(const std::string& schemaFilePath) : m_schemaFilePath(schemaFilePath) {}

    std::string parse() {
        // Files whose parse is under way on this chain of includes; a file
        // that includes itself, directly or through others, is read once.
        std::set<std::string>& reading = m_reading != nullptr ? *m_reading : m_ownReading;
        const std::string key = fileKey(m_schemaFilePath);
        const bool entered = reading.insert(key).second;
        struct Leave {
            std::set<std::string>& set;
            const std::string& key;
            bool entered;
            ~Leave() {
                if (entered) {
                    set.erase(key);
                }
            }
        } leave{reading, key, entered};
        m_activeReading = &reading;

        std::unique_ptr<xc::SAX2XMLReader> reader(
            xc::XMLReaderFactory::createXMLReader(xc::XMLPlatformUtils::fgMemoryManager));
        reader->setContentHandler(this);
        reader->setErrorHandler(this);
        // Freed on every way out, an included file's failure passing through
        // included.
        std::unique_ptr<char16_t, void (*)(void*)> path(hkLocalToUtf16(m_schemaFilePath.c_str()),
                                                        &hkFree);
        try {
            // A local file source: the path is never taken for a URL.
            xc::LocalFileInputSource source(path.get());
            reader->parse(source);
        } catch (const xc::OutOfMemoryException&) {
            throw;
        } catch (const xc::XMLException&) {
            m_metamodelVersion = kNoVersion;
        } catch (const xc::SAXException&) {
            m_metamodelVersion = kNoVersion;
        }
        path.reset();
        reader.reset();
        m_activeReading = nullptr;
        return m_packageName + "_" + m_metamodelVersion + m_includedVersions;
    }

    void startDocument() override {
        m_metamodelVersion.clear();
        m_packageName.clear();
        m_includedVersions.clear();
    }

    void startElement(const XMLCh* const /*uri*/, const XMLCh* const /*localname*/, const XMLCh* const qname,
                      const xc::Attributes& attrs) override {
        if (xc::XMLString::equals(qname, kMetamodel)) {
            m_metamodelVersion = attributeText(attrs, kMetamodelVersion);
        } else if (xc::XMLString::equals(qname, kPackage)) {
            if (m_packageName.empty()) {
                m_packageName = attributeText(attrs, kName);
            }
        } else if (xc::XMLString::equals(qname, kFile)) {
            const std::string path = attributeText(attrs, kPath);
            if (!path.empty()) {
                readIncludedFile(path);
            }
        }
    }

    void warning(const xc::SAXParseException&) override {}
    void error(const xc::SAXParseException&) override {}
    void fatalError(const xc::SAXParseException&) override { m_metamodelVersion = kNoVersion; }

    std::set<std::string>* m_reading = nullptr;  // set by the including parser

private:
    void readIncludedFile(const std::string& relativePath) {
        std::filesystem::path full(svTessaronRoot());
        if (svIsStandaloneMode() && pnsvIsTessaronAvailable()) {
            full /= "rtk";
        }
        // The path names a file under the installation root, never outside it.
        full /= std::filesystem::path(relativePath).relative_path();
        const std::string fullPath = full.string();
        if (m_activeReading->count(fileKey(fullPath)) != 0) {
            return;
        }
        SchemaXMLParser included(fullPath);
        included.m_impl->m_reading = m_activeReading;
        m_includedVersions += "_" + included.parse();
    }

    std::string m_schemaFilePath;
    std::string m_metamodelVersion;
    std::string m_packageName;
    std::string m_includedVersions;
    std::set<std::string> m_ownReading;
    std::set<std::string>* m_activeReading = nullptr;
};

SchemaXMLParser::SchemaXMLParser(const std::string& schemaFilePath)
    : m_impl(std::make_unique<Impl>(schemaFilePath)) {
    // Initialisation is counted by the platform, so parsers may nest; a
    // failure here frees the handler through m_impl and passes on.
    xc::XMLPlatformUtils::Initialize();
}

SchemaXMLParser::~SchemaXMLParser() {
    m_impl.reset();
    xc::XMLPlatformUtils::Terminate();
}

std::string SchemaXMLParser::parse() {
    return m_impl->parse();
}

}  // namespace kiv
