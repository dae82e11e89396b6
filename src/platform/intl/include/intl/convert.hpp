#pragma once

#include <cstddef>
#include <string>

#include <intl/codecvt_string_to_ustring.hpp>
#include <intl/codecvt_ustring_to_string.hpp>
#include <kivexport/Export.hpp>

namespace intl {

// 8-bit text is UTF-8 unless a converter says otherwise. Ill-formed input
// never fails these plain forms: it becomes U+FFFD.
KIV_EXPORT std::string to_string(const std::u16string& text);
KIV_EXPORT std::string to_string(const char16_t* text);  // null gives ""
KIV_EXPORT std::string to_string(const char16_t* text, std::size_t count);
KIV_EXPORT std::string to_string(const std::u16string& text, const codecvt_ustring_to_string& conv);

KIV_EXPORT std::u16string to_ustring(const std::string& text);
KIV_EXPORT std::u16string to_ustring(const char* text);  // null gives u""
KIV_EXPORT std::u16string to_ustring(const char* text, std::size_t count);
KIV_EXPORT std::u16string to_ustring(const std::string& text, const codecvt_string_to_ustring& conv);

// Latin-1 (ISO-8859-1): every byte is the code point of the same value;
// characters above U+00FF become '?'.
KIV_EXPORT std::string to_latin1(const std::u16string& text);
KIV_EXPORT std::u16string from_latin1(const std::string& text);

// UTF-32 code points, for callers that walk characters rather than units.
KIV_EXPORT std::u32string to_u32string(const std::u16string& text);
KIV_EXPORT std::u16string from_u32string(const std::u32string& text);

}  // namespace intl
