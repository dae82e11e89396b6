#pragma once

// The encodings the converters know by name, and the single-byte ones.

#include <cstddef>
#include <string>

#include <intl/Utf.hpp>

namespace intl {
namespace utf {

enum class Kind { Utf8, Latin1, Ascii };

// Raises "intl:UnknownEncoding".
Kind kindOf(const std::string& encoding);

// Each returns false at the first character out of range when substitute is
// false (out then holds the text before it); otherwise it replaces.
bool encodeSingleByte(const char16_t* s, std::size_t n, char32_t limit, std::string& out, bool substitute);
bool decodeSingleByte(const char* s, std::size_t n, char32_t limit, std::u16string& out, bool substitute);

}  // namespace utf
}  // namespace intl
