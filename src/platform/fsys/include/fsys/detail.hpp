#pragma once

#include <string>

#include <kivexport/Export.hpp>

namespace fsys {
namespace detail {

// Pure text operations on paths; none of them touches the disk.

// dir and name joined by exactly one separator; either part may be empty.
KIV_EXPORT std::u16string concatenate_pathname(const std::u16string& dir, const std::u16string& name);
// The last component: "a/b/c.txt" gives "c.txt", "a/b/" gives "".
KIV_EXPORT std::u16string extract_filename(const std::u16string& p);
// The extension of the last component with its dot: "a/c.tar.gz" gives
// ".gz"; "a/c", "a/.profile" and "a/c." give "" (resp. "." for "c.").
KIV_EXPORT std::u16string extract_extension(const std::u16string& p);
// The last component without its extension.
KIV_EXPORT std::u16string extract_stem(const std::u16string& p);
// Everything before the last component, without the trailing separator.
KIV_EXPORT std::u16string extract_parent(const std::u16string& p);
// Separators in the platform's form ('/' here; '\\' is taken as one too)
// and runs of separators collapsed to one.
KIV_EXPORT std::u16string make_native_form(const std::u16string& p);

}  // namespace detail
}  // namespace fsys
