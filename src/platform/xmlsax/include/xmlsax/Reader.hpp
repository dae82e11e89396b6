#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <kivexport/Export.hpp>

namespace xmlsax {

// One element as the reader meets it.
class KIV_EXPORT Element {
public:
    virtual std::u16string_view name() const = 0;  // the qualified name
    // The value of the named attribute, or null when the element has none.
    virtual const char16_t* attribute(const char16_t* name) const = 0;
    virtual std::size_t line() const = 0;

protected:
    ~Element() = default;
};

// Why a file gave no (or no complete) document.
enum class Failure {
    Unreadable,  // missing or not readable
    Malformed,   // not well-formed: the parse ends
    Invalid,     // a recoverable error: the parse goes on
};

// Receives the elements of one file. Exceptions thrown here end the parse and
// pass on to the caller of parseFile.
class KIV_EXPORT Handler {
public:
    virtual ~Handler() = default;
    virtual void startDocument() {}
    virtual void startElement(const Element& element) = 0;
    virtual void endElement(std::u16string_view name) {}
    // By default raises "orq:schema:SchemaNotFound" (path) for an unreadable
    // file and "orq:schema:InvalidSchema" (path, reason) otherwise.
    virtual void failed(Failure kind, const std::string& path, const std::u16string& reason);
};

// Reads the XML file at path (the system's own byte text). Only a regular
// file is read ("orq:schema:NotRegularFile"); external entities are refused
// ("orq:schema:ExternalEntity"), external DTDs are not loaded, and a document
// expanding more than a thousand entities is refused ("orq:schema:EntityLimit").
// With followLinks false, a symbolic link in the last component is refused.
void parseFile(const std::string& path, Handler& handler, bool followLinks = true);

// The file an include path names: relative to root (never absolute), with
// "." and ".." and symbolic links resolved, and inside root, or
// "orq:schema:IncludeOutsideRoot" (include, root). The file need not exist.
std::string resolveInclude(const std::string& root, const std::string& include);

}  // namespace xmlsax
