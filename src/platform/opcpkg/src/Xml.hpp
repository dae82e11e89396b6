#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The package's XML items: written as text, read through a hardened SAX
// parser (no DOCTYPE, no external entities, bounded entity expansion).
namespace opcpkg::detail {

struct XmlElement {
    std::u16string localName;
    // By local name, in document order: an element has a handful, so a list
    // costs less to fill and search than a tree.
    std::vector<std::pair<std::u16string, std::u16string>> attributes;

    // The value of the attribute with this local name, empty when there is
    // none; of two in different namespaces, the later one.
    const std::u16string& attribute(std::u16string_view name) const;
};

// Why a document was refused.
struct XmlRefused {
    std::u16string reason;
};

// The elements of a document, in order; XmlRefused when it is not a
// well-formed document without DOCTYPE.
std::vector<XmlElement> parseXml(const std::string& bytes, const std::string& systemId);

}  // namespace opcpkg::detail
