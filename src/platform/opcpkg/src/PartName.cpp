/*
 * Checks and takes apart the names of parts. A PartName is checked as it is constructed, so one
 * that exists has passed acceptable; a PartUri is kept as given and checked when a PartName is
 * made from it.
 */
#include "opcpkg/PartName.hpp"

#include <string_view>

#include "opcpkg/Errors.hpp"

namespace opcpkg {

namespace {

// The package's own items are never parts.
// Whether name starts with the lower-case text, ASCII letters folded.
bool startsFolded(const std::u16string& name, std::u16string_view lower) {
    if (name.size() < lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        char16_t c = name[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// The first name must match in full, the second as a prefix: "/_RELS/x" is reserved, "/_relsx" and
// "/a/_rels/x" are not.
bool isReserved(const std::u16string& name) {
    static constexpr std::u16string_view kContentTypes = u"/[content_types].xml";
    return (name.size() == kContentTypes.size() && startsFolded(name, kContentTypes)) || startsFolded(name, u"/_rels/");
}

bool acceptable(const std::u16string& name) {
    if (name.size() < 2 || name[0] != u'/' || name.back() == u'/') return false;
    if (name[1] == u'/') return false;  // an authority, not a path
    if (isReserved(name)) return false;
    std::size_t start = 1;
    // Running to start == size() is harmless, as the segment is then empty. In "/a//b" the second
    // segment starts and ends at 3, so the name is refused.
    while (start <= name.size()) {
        std::size_t end = name.find(u'/', start);
        if (end == std::u16string::npos) end = name.size();
        const std::u16string_view segment(name.data() + start, end - start);
        if (segment.empty() || segment == u"." || segment == u"..") return false;
        // Only the last segment may end in "." (a file without extension).
        if (end != name.size() && segment.back() == u'.') return false;
        start = end + 1;
    }
    for (char16_t c : name) {
        if (c == u'\\' || c == u':' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

PartUri::PartUri(std::u16string uri) : uri_(std::move(uri)) {}

PartName::PartName(const std::u16string& name) : name_(name) {
    if (!acceptable(name_)) raise(msgid::opcpkg::InvalidPartName, {name});
}

// "a/b" becomes "/a/b"; an empty uri becomes "/", which the other constructor refuses.
PartName::PartName(const PartUri& uri)
    : PartName(!uri.toString().empty() && uri.toString()[0] == u'/' ? uri.toString() : u"/" + uri.toString()) {}

std::u16string PartName::getExtension() const {
    const std::size_t slash = name_.rfind(u'/');
    const std::size_t point = name_.rfind(u'.');
    // A point before the last slash belongs to a folder: "/a.b/c" has no extension, "/a/b.tar.gz"
    // has "gz".
    if (point == std::u16string::npos || point < slash) return std::u16string();
    return name_.substr(point + 1);
}

ContentType::ContentType(std::u16string type) : type_(std::move(type)) {}

}  // namespace opcpkg
