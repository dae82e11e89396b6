#pragma once

#include <filesystem>
#include <string>

#include <intl/convert.hpp>

namespace fsys {

// std::filesystem paths from our text forms and back; UTF-8 is the
// platform's file-name encoding.
inline std::filesystem::path toPath(const std::string& p) { return std::filesystem::path(p); }
inline std::filesystem::path toPath(const std::u16string& p) { return std::filesystem::path(intl::to_string(p)); }
inline std::u16string toU16(const std::filesystem::path& p) { return intl::to_ustring(p.native()); }
inline std::string toU8(const std::string& p) { return p; }
inline std::string toU8(const std::u16string& p) { return intl::to_string(p); }

}  // namespace fsys
