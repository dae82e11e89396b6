#pragma once

#include <map>
#include <string>
#include <vector>

// The package's XML items: written as text, read through a hardened SAX
// parser (no DOCTYPE, no external entities, bounded entity expansion).
namespace opcpkg::detail {

struct XmlElement {
    std::u16string localName;
    std::map<std::u16string, std::u16string> attributes;
};

// Why a document was refused.
struct XmlRefused {
    std::u16string reason;
};

// The elements of a document, in order; XmlRefused when it is not a
// well-formed document without DOCTYPE.
std::vector<XmlElement> parseXml(const std::string& bytes, const std::string& systemId);

}  // namespace opcpkg::detail
