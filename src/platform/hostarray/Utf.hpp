#pragma once
// UTF-8 <-> UTF-16 conversion for the text kinds of host arrays.

#include <cstddef>
#include <string>

namespace hostarray {
namespace detail {

// Malformed input (bad lead or continuation bytes, overlong forms, encoded
// surrogates, code points past U+10FFFF) becomes U+FFFD, one per bad byte.
std::u16string utf8ToUtf16(const char* text, std::size_t length);
// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(const char16_t* text, std::size_t length);

}  // namespace detail
}  // namespace hostarray
