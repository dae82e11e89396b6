#pragma once
// UTF-8 <-> UTF-16 conversion for the text kinds of host arrays.

#include <cstddef>
#include <string>

#include <intl/Utf.hpp>

namespace hostarray {
namespace detail {

// Malformed input (bad lead or continuation bytes, overlong forms, encoded
// surrogates, code points past U+10FFFF) becomes U+FFFD, one per bad byte.
inline std::u16string utf8ToUtf16(const char* text, std::size_t length) {
    std::u16string out;
    intl::utf::decodeUtf8(text, length, out, {intl::utf::BadUtf8::ReplaceByte, false});
    return out;
}

// Unpaired surrogates become U+FFFD.
inline std::string utf16ToUtf8(const char16_t* text, std::size_t length) {
    std::string out;
    intl::utf::encodeUtf8(text, length, out, intl::utf::LoneSurrogate::Replace);
    return out;
}

}  // namespace detail
}  // namespace hostarray
