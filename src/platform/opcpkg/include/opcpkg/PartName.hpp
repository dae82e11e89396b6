#pragma once

#include <kivexport/Export.hpp>
#include <string>

namespace opcpkg {

// A part address as written in a relationship: absolute ("/runs/a.json") or
// relative to the package root ("runs/a.json"). Not checked until a PartName
// is made of it.
class KIV_EXPORT PartUri {
public:
    PartUri() = default;
    explicit PartUri(std::u16string uri);

    const std::u16string& toString() const { return uri_; }
    bool operator==(const PartUri& other) const { return uri_ == other.uri_; }
    bool operator!=(const PartUri& other) const { return uri_ != other.uri_; }

private:
    std::u16string uri_;
};

// The absolute name of a part ("/runs/a.json"). Refused
// ("opcpkg:package:InvalidPartName"): empty segments, "." and ".." segments,
// backslashes, a scheme or authority, a name ending "/", and the package's own
// items ("/[Content_Types].xml", anything under "/_rels/"). A last segment may
// end in ".".
class KIV_EXPORT PartName {
public:
    explicit PartName(const std::u16string& name);
    // A relative URI names the part under the package root.
    explicit PartName(const PartUri& uri);

    // The text after the last "." of the last segment, without the point;
    // empty when there is none.
    std::u16string getExtension() const;
    PartUri getURI() const { return PartUri(name_); }
    const std::u16string& toString() const { return name_; }

    bool operator==(const PartName& other) const { return name_ == other.name_; }
    bool operator!=(const PartName& other) const { return name_ != other.name_; }

private:
    std::u16string name_;
};

// A part's media type, kept as given.
class KIV_EXPORT ContentType {
public:
    explicit ContentType(std::u16string type);

    const std::u16string& toString() const { return type_; }

private:
    std::u16string type_;
};

}  // namespace opcpkg
