#include <rowvault/Utf.hpp>

#include <intl/Utf.hpp>

namespace rowvault::utf {

// The pair is lossless for UTF-16: a lone surrogate goes out in its own
// 3-byte form and comes back as itself, so any 16-bit text survives the
// store's 8-bit text columns.

std::u16string toUtf16(const char* text, std::size_t size) {
    std::u16string out;
    intl::utf::decodeUtf8(text, size, out, {intl::utf::BadUtf8::Latin1Byte, true});
    return out;
}

std::string toUtf8(const char16_t* text, std::size_t size) {
    std::string out;
    intl::utf::encodeUtf8(text, size, out, intl::utf::LoneSurrogate::Encode);
    return out;
}

}  // namespace rowvault::utf
