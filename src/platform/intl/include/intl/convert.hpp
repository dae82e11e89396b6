#pragma once

#include <cstddef>
#include <string>

#include <intl/codecvt_string_to_ustring.hpp>
#include <intl/codecvt_ustring_to_string.hpp>

namespace intl {

// 8-bit text is UTF-8 unless a converter says otherwise. Ill-formed input
// never fails these plain forms: it becomes U+FFFD.
std::string to_string(const std::u16string& text);
std::string to_string(const char16_t* text);  // null gives ""
std::string to_string(const char16_t* text, std::size_t count);
std::string to_string(const std::u16string& text, const codecvt_ustring_to_string& conv);

std::u16string to_ustring(const std::string& text);
std::u16string to_ustring(const char* text);  // null gives u""
std::u16string to_ustring(const char* text, std::size_t count);
std::u16string to_ustring(const std::string& text, const codecvt_string_to_ustring& conv);

// Latin-1 (ISO-8859-1): every byte is the code point of the same value;
// characters above U+00FF become '?'.
std::string to_latin1(const std::u16string& text);
std::u16string from_latin1(const std::string& text);

// UTF-32 code points, for callers that walk characters rather than units.
std::u32string to_u32string(const std::u16string& text);
std::u16string from_u32string(const std::u32string& text);

}  // namespace intl
