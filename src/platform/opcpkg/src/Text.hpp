#pragma once

#include <optional>
#include <string>

// Text conversions of the package layer: UTF-16 names and paths, UTF-8 for
// the system and the container, percent-encoding for item names.
namespace opcpkg::detail {

// Unpaired surrogates become U+FFFD.
std::string toUtf8(const std::u16string& text);
// Empty when text is not valid UTF-8.
std::optional<std::u16string> fromUtf8(const std::string& text);

// The container item of a part: its name without the leading "/", as UTF-8
// with every byte outside printable ASCII, and "%", percent-encoded.
std::string itemName(const std::u16string& partName);
// The part name ("/" + decoded) of an item or relationship target; empty
// when the percent-encoding or the UTF-8 is broken.
std::optional<std::u16string> decodeUri(const std::string& encoded);

// The key under which names are unique: ASCII letters folded to lower case.
std::u16string foldCase(const std::u16string& name);

// XML character data with &, <, >, " escaped.
std::string xmlEscape(const std::string& text);

}  // namespace opcpkg::detail
