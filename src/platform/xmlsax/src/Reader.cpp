/*
 * Reads an XML file whole into memory, parses it with Xerces-C++ and hands its elements to a
 * Handler. In parseFile, readRegularFile fetches the bytes, Scanner parses them and Bridge turns
 * the parser's callbacks into Handler calls. Refusals of policy, such as an external entity, are
 * thrown through raiseSchema without asking the handler, while unreadable or malformed input goes
 * to Handler::failed, which may throw or return. resolveInclude is separate and works on paths
 * without reading the file they name.
 */
#include "xmlsax/Reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLErrorCodes.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <pndiag/except/ExceptionWithCauses.hpp>

#include "xmlsax/Errors.hpp"
#include "xmlsax/Hardened.hpp"

namespace xmlsax {

namespace {

namespace xc = XERCES_CPP_NAMESPACE;
namespace fs = std::filesystem;

static_assert(sizeof(XMLCh) == sizeof(char16_t), "XMLCh is expected to be 16 bits");

// Schema files declare no entities of their own; a handful of expansions is
// plenty, and the bound stops a document that multiplies them.
constexpr XMLSize_t kEntityExpansionLimit = 1000;

const char16_t* u16(const XMLCh* s) { return reinterpret_cast<const char16_t*>(s); }
const XMLCh* xml(const char16_t* s) { return reinterpret_cast<const XMLCh*>(s); }

// A null pointer becomes an empty string, since constructing a u16string from null is undefined.
std::u16string text(const XMLCh* s) { return s ? std::u16string(u16(s)) : std::u16string(); }

// Each byte becomes one code unit, which is right only for 7-bit text; the one use is a decimal
// line number.
std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Closes the descriptor on every way out of the scope, which matters because raiseSchema and
// handler.failed can throw. It cannot be copied, so nothing is closed twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The file's bytes, or false after telling the handler it cannot be read.
// The type is checked before opening, so a pipe or device is never opened,
// and again on the open descriptor, so a file swapped in between is caught;
// opening without blocking keeps a pipe swapped in from hanging the open.
bool readRegularFile(const std::string& path, bool followLinks, Handler& handler, std::vector<char>& bytes) {
    struct stat st {};
    const int found = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    // A failed stat is not reported here: the open below normally fails too and tells the handler.
    if (found == 0 && !S_ISREG(st.st_mode)) raiseSchema(msgid::orqschema::NotRegularFile, {path});
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        // With O_NOFOLLOW, open gives ELOOP when the last component is a link, so one put there
        // after lstat gets the same refusal as one seen by it.
        if (errno == ELOOP && !followLinks) raiseSchema(msgid::orqschema::NotRegularFile, {path});
        handler.failed(Failure::Unreadable, path, std::u16string());
        return false;
    }
    Descriptor file(fd);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) raiseSchema(msgid::orqschema::NotRegularFile, {path});
    bytes.clear();
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A read interrupted by a signal is retried, not taken for an unreadable file.
            if (errno == EINTR) continue;
            handler.failed(Failure::Unreadable, path, std::u16string());
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return true;
}

// A view of the parser's own name and attributes, without copies. It is good only during the
// startElement call, so a handler must copy what it wants to keep.
class ElementView final : public Element {
public:
    ElementView(const XMLCh* name, const xc::Attributes& attributes, std::size_t line)
        : name_(u16(name)), attributes_(attributes), line_(line) {}
    std::u16string_view name() const override { return name_; }
    const char16_t* attribute(const char16_t* name) const override {
        // getValue gives null for an absent attribute, and the cast keeps it null, as the
        // interface promises.
        return u16(attributes_.getValue(xml(name)));
    }
    std::size_t line() const override { return line_; }

private:
    std::u16string_view name_;
    const xc::Attributes& attributes_;
    std::size_t line_;
};

// Passes the document's events on and refuses every external entity: no
// file or address a document names is ever opened.
class Bridge final : public xc::DefaultHandler, public xc::XMLEntityResolver {
public:
    Bridge(Handler& handler, const std::string& path) : handler_(handler), path_(path) {}

    void setDocumentLocator(const xc::Locator* const locator) override { locator_ = locator; }
    void startDocument() override { handler_.startDocument(); }
    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                      const xc::Attributes& attributes) override {
        handler_.startElement(ElementView(qname, attributes, line()));
    }
    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname) override {
        // The qualified name is passed, prefix included, to match what ElementView gave at the
        // start of the element.
        handler_.endElement(u16(qname));
    }

    void warning(const xc::SAXParseException&) override {}
    void error(const xc::SAXParseException& e) override { report(Failure::Invalid, e); }
    void fatalError(const xc::SAXParseException& e) override { report(Failure::Malformed, e); }

    xc::InputSource* resolveEntity(xc::XMLResourceIdentifier* entity) override {
        // raiseSchema does not return, so there is no input source to hand back and the parse ends
        // at the first external entity.
        raiseSchema(msgid::orqschema::ExternalEntity, {path_, text(entity ? entity->getSystemId() : nullptr)});
    }

private:
    // Without a locator from the parser the line is reported as 0.
    std::size_t line() const { return locator_ ? static_cast<std::size_t>(locator_->getLineNumber()) : 0; }

    void report(Failure kind, const xc::SAXParseException& e) {
        handler_.failed(kind, path_, u"line " + ascii(std::to_string(e.getLineNumber())) + u": " + text(e.getMessage()));
    }

    Handler& handler_;
    // Refers to parseFile's argument, which outlives the bridge.
    const std::string& path_;
    const xc::Locator* locator_ = nullptr;
};

// The reader, seeing the scanner's error codes so that the expansion limit is
// told apart from a malformed document.
class Scanner final : public xc::SAX2XMLReaderImpl {
public:
    explicit Scanner(const std::string& path) : path_(path) {}

    void error(const unsigned int code, const XMLCh* const domain, const xc::XMLErrorReporter::ErrTypes type,
               const XMLCh* const message, const XMLCh* const systemId, const XMLCh* const publicId,
               const XMLFileLoc line, const XMLFileLoc column) override {
        // Error codes are numbered separately in each message domain, so the code alone could
        // match an unrelated error.
        if (code == xc::XMLErrs::EntityExpansionLimitExceeded && xc::XMLString::equals(domain, xc::XMLUni::fgXMLErrDomain)) {
            raiseSchema(msgid::orqschema::EntityLimit, {path_, static_cast<std::uint64_t>(kEntityExpansionLimit)});
        }
        xc::SAX2XMLReaderImpl::error(code, domain, type, message, systemId, publicId, line, column);
    }

private:
    const std::string& path_;
};

}  // namespace

void raiseSchema(const textcatalog::MessageKey& id, std::vector<textcatalog::MsgArg> args) {
    throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(id, std::move(args)));
}

void Handler::failed(Failure kind, const std::string& path, const std::u16string& reason) {
    // raiseSchema never returns, so the line below is reached only for the Malformed and Invalid
    // kinds.
    if (kind == Failure::Unreadable) raiseSchema(msgid::orqschema::SchemaNotFound, {path});
    raiseSchema(msgid::orqschema::InvalidSchema, {path, reason});
}

void parseFile(const std::string& path, Handler& handler, bool followLinks) {
    std::vector<char> bytes;
    // The handler has already been told; if its failed returned instead of throwing, the parse is
    // skipped quietly.
    if (!readRegularFile(path, followLinks, handler, bytes)) return;
    initialiseParser();
    // The bridge and the security manager are declared outside the try block so that they outlive
    // the reader, which holds pointers to both.
    Bridge bridge(handler, path);
    xc::SecurityManager security;
    try {
        Scanner reader(path);
        harden(reader, security, kEntityExpansionLimit);
        reader.setContentHandler(&bridge);
        reader.setErrorHandler(&bridge);
        reader.setXMLEntityResolver(&bridge);
        // The source borrows the bytes (the last argument, false, leaves them with the vector), so
        // the vector must live until the parse ends. The path serves as the document's system id.
        xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), path.c_str(),
                                     false);
        reader.parse(source);
    } catch (const xc::OutOfMemoryException&) {
        // Running out of memory says nothing about the document, so it does not go through
        // handler.failed.
        throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(msgid::core::OutOfMemory));
    } catch (const xc::XMLException& e) {
        // The parser's own exceptions count as malformed input. If the handler does not throw,
        // parseFile returns normally.
        handler.failed(Failure::Malformed, path, text(e.getMessage()));
    } catch (const xc::SAXException& e) {
        handler.failed(Failure::Malformed, path, text(e.getMessage()));
    }
}

std::string resolveInclude(const std::string& root, const std::string& include) {
    const fs::path relative(include);
    // An include such as /a/b.xsd has to be stopped here, because joining an absolute path to base
    // would drop base altogether.
    if (relative.has_root_path()) raiseSchema(msgid::orqschema::IncludeOutsideRoot, {include, root});
    std::error_code ec;
    // An unset root is the working folder.
    const fs::path absoluteRoot = fs::absolute(root.empty() ? fs::path(".") : fs::path(root), ec);
    if (ec) raiseSchema(msgid::orqschema::IncludeOutsideRoot, {include, root});
    // weakly_canonical resolves links in the part of the path that exists and tidies the rest as
    // text, so a missing file is no error. If it fails, the path is tidied as text alone.
    fs::path base = fs::weakly_canonical(absoluteRoot, ec);
    if (ec) base = absoluteRoot.lexically_normal();
    // Links are followed before the test, so one pointing out is caught too.
    fs::path full = fs::weakly_canonical(base / relative, ec);
    if (ec) full = (base / relative).lexically_normal();
    const fs::path inside = full.lexically_relative(base);
    // The include is inside root when the relative path does not begin with "..". With base /r/s,
    // a/../b.xsd gives b.xsd and passes, while ../x.xsd gives ../x.xsd and is refused. Whole
    // components are compared, so a file named ..a passes.
    if (inside.empty() || *inside.begin() == "..") raiseSchema(msgid::orqschema::IncludeOutsideRoot, {include, root});
    return full.string();
}

}  // namespace xmlsax
