#pragma once

// Shared by the converters: the one place that knows the UTF forms.

#include <cstddef>
#include <string>

namespace intl {
namespace utf {

constexpr char32_t kReplacement = 0xFFFD;

enum class Kind { Utf8, Latin1, Ascii };

// Raises "intl:UnknownEncoding".
Kind kindOf(const std::string& encoding);

// Each returns false at the first ill-formed sequence when substitute is
// false (out then holds the text before it); otherwise it replaces.
bool decodeUtf8(const char* s, std::size_t n, std::u16string& out, bool substitute);
bool encodeUtf8(const char16_t* s, std::size_t n, std::string& out, bool substitute);
bool encodeSingleByte(const char16_t* s, std::size_t n, char32_t limit, std::string& out, bool substitute);
bool decodeSingleByte(const char* s, std::size_t n, char32_t limit, std::u16string& out, bool substitute);

}  // namespace utf
}  // namespace intl
