#include "kivstore/ObjectManager/SchemaXMLParser.hpp"

#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include <hk/hkString.hpp>
#include <hostsvc/sv.hpp>
#include <pnsv/feval.hpp>
#include <xmlsax/Errors.hpp>
#include <xmlsax/Reader.hpp>

namespace kiv {

namespace {

// Element and attribute names, made once at load and kept for the process.
const char16_t* const kMetamodel = hkLocalToUtf16("Metamodel");
const char16_t* const kMetamodelVersion = hkLocalToUtf16("metamodelVersion");
const char16_t* const kPackage = hkLocalToUtf16("Package");
const char16_t* const kName = hkLocalToUtf16("name");
const char16_t* const kFile = hkLocalToUtf16("file");
const char16_t* const kPath = hkLocalToUtf16("path");

const char* const kNoVersion = "none";

// The version text names the persistent file; bounded like the store's
// names, the file name stays well below the system's file-name limit.
constexpr std::size_t kMaxVersionText = 200;

// An attribute's value as local-code-page text; empty when it is missing.
std::string attributeText(const xmlsax::Element& element, const char16_t* name) {
    const char16_t* value = element.attribute(name);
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

class SchemaXMLParser::Impl : public xmlsax::Handler {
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

        // An included file is named by its resolved path, which holds no
        // link a later swap could turn outside the root.
        xmlsax::parseFile(m_schemaFilePath, *this, m_reading == nullptr);
        m_activeReading = nullptr;
        std::string text = m_packageName + "_" + m_metamodelVersion + m_includedVersions;
        if (text.size() > kMaxVersionText) {
            xmlsax::raiseSchema("VersionTooLong", {m_schemaFilePath, kMaxVersionText});
        }
        return text;
    }

    void startDocument() override {
        m_metamodelVersion.clear();
        m_packageName.clear();
        m_includedVersions.clear();
    }

    void startElement(const xmlsax::Element& element) override {
        const std::u16string_view name = element.name();
        if (name == kMetamodel) {
            m_metamodelVersion = attributeText(element, kMetamodelVersion);
        } else if (name == kPackage) {
            if (m_packageName.empty()) {
                m_packageName = attributeText(element, kName);
            }
        } else if (name == kFile) {
            const std::string path = attributeText(element, kPath);
            if (!path.empty()) {
                readIncludedFile(path);
            }
        }
    }

    // A missing or malformed file gives the version "none"; the refusals of
    // the reader (a pipe, an external entity, an include leaving the root)
    // pass on.
    void failed(xmlsax::Failure kind, const std::string&, const std::u16string&) override {
        if (kind != xmlsax::Failure::Invalid) {
            m_metamodelVersion = kNoVersion;
        }
    }

    std::set<std::string>* m_reading = nullptr;  // set by the including parser

private:
    void readIncludedFile(const std::string& relativePath) {
        std::filesystem::path root(svTessaronRoot());
        if (svIsStandaloneMode() && pnsvIsTessaronAvailable()) {
            root /= "rtk";
        }
        const std::string fullPath = xmlsax::resolveInclude(root.string(), relativePath);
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
    : m_impl(std::make_unique<Impl>(schemaFilePath)) {}

SchemaXMLParser::~SchemaXMLParser() = default;

std::string SchemaXMLParser::parse() {
    return m_impl->parse();
}

}  // namespace kiv
